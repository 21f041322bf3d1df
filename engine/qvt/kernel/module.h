// Modules: one static singleton per engine or game service, derived from
// Module_c. A module names the modules it needs; registering a module pulls
// in its dependencies, and InitializeAllModules starts them in registry order
// over repeated passes, each only after its dependencies. Every frame the
// modules are updated and stepped; at the end they shut down in
// initialisation order.
#pragma once

#include <cstdint>

class Module_c {
public:
    explicit Module_c(const char* name);
    // Prints "<name>: still initialized!" when the module was never shut down.
    virtual ~Module_c();
    Module_c(const Module_c&) = delete;
    Module_c& operator=(const Module_c&) = delete;

    virtual void Reserved1() {}
    // Does the module's work and ends by calling the base, which marks it
    // initialised.
    virtual bool Initialize();
    // Called once per module, in reverse initialisation order, after the
    // InitializeAllModules call that started it has started all the others.
    virtual void PostInitialize() {}
    // Clears the initialised mark; a module not initialised logs
    // "module '<name>' already unloaded" instead.
    virtual void Shutdown();
    virtual void Update(double frameSeconds);
    // The per-frame step, from the game's render path.
    virtual void Render() {}
    // A null-terminated array of the modules this one needs, or null.
    virtual Module_c* const* Dependencies() { return nullptr; }

    const char* GetName() const { return name_; }
    bool IsInitialized() const { return initialised_; }
    std::int32_t GetOrder() const { return order_; }

    static void RegisterModule(Module_c* module);
    // Starts every registered module not yet started; false when one fails
    // or when some never become ready, each of which is then named in an
    // Error record on "QXE" with the modules it waits for (and every
    // dependency cycle with its members).
    static bool InitializeAllModules();
    static void UpdateAllModules(double frameSeconds);
    static void RenderAllModules();
    // Shuts every module down in registry order, then empties the registry.
    static void ShutdownAllModules();
    static bool AreDependenciesReady(Module_c* module);

    // The registry, in registration order until initialisation and in
    // initialisation order afterwards.
    static std::int32_t RegisteredCount();
    static Module_c* RegisteredAt(std::int32_t index);

private:
    const char* name_;
    bool initialised_ = false;
    std::int32_t order_ = -1;
};

// The engine's clock for frame times and durations: the performance counter
// in seconds.
double TimerGetSeconds();
// The engine's current-time query in seconds: TimerGetSeconds, or while the
// game clock runs in fixed steps a function answering that clock.
using TimeSourceFn = double (*)();
extern TimeSourceFn TimeSourceSeconds;

class ModuleTimer_c : public Module_c {
public:
    ModuleTimer_c() : Module_c("ModuleTimer_c") {}
    static ModuleTimer_c* Instance();
    bool Initialize() override;
    // Seconds since the timer module started.
    double GetTime() const { return TimerGetSeconds() - base_; }

private:
    double base_ = 0.0;
};

// The frame profiler. Nothing opens a section below its root or reads its
// statistics, so it keeps only its place in the dependency graph.
class ModuleProfiler_c : public Module_c {
public:
    ModuleProfiler_c() : Module_c("ModuleProfiler_c") {}
    static ModuleProfiler_c* Instance();
    Module_c* const* Dependencies() override;
};

// Listed as a dependency by the file module; does nothing of its own.
class ModuleLog_c : public Module_c {
public:
    ModuleLog_c() : Module_c("ModuleLog_c") {}
    static ModuleLog_c* Instance();
};
