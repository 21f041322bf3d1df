#include "engine/qvt/kernel/module.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/application.h"
#include "engine/zv/log.h"

#include "platform/win/clock.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace {

// Never destroyed: a module leaves the registry in its destructor, and
// static modules are destroyed at exit in an order the registry cannot
// outlive otherwise.
std::vector<Module_c*>& module_registry() {
    alignas(std::vector<Module_c*>) static unsigned char storage[sizeof(std::vector<Module_c*>)];
    static std::vector<Module_c*>* const modules = ::new (storage) std::vector<Module_c*>();
    return *modules;
}

}  // namespace

Module_c::Module_c(const char* name) : name_(name) {}

Module_c::~Module_c() {
    if (initialised_) std::printf("%s: still initialized!\n", name_);
    // A module made and destroyed at run time (the core, the logic server)
    // must not stay behind in the registry for the next start to call.
    auto& modules = module_registry();
    modules.erase(std::remove(modules.begin(), modules.end(), this), modules.end());
}

bool Module_c::Initialize() {
    initialised_ = true;
    return true;
}

void Module_c::Shutdown() {
    if (initialised_) {
        initialised_ = false;
        return;
    }
    ZV_LOG(zv::LOG_FATAL, u"QXE", u"Module_c::Shutdown",
           u"module '" << zv::Ansi{name_} << u"' already unloaded");
}

void Module_c::Update(double) {}

void Module_c::RegisterModule(Module_c* module) {
    if (module == nullptr) return;
    auto& modules = module_registry();
    if (std::find(modules.begin(), modules.end(), module) != modules.end()) return;
    if (modules.size() == modules.capacity()) modules.reserve(modules.empty() ? 64 : modules.size() * 2);
    modules.push_back(module);
    if (Module_c* const* deps = module->Dependencies())
        for (; *deps != nullptr; ++deps) RegisterModule(*deps);
}

bool Module_c::AreDependenciesReady(Module_c* module) {
    Module_c* const* deps = module->Dependencies();
    if (deps == nullptr) return true;
    for (; *deps != nullptr; ++deps)
        if (!(*deps)->initialised_) return false;
    return true;
}

namespace {

// Logs one Error record per module that never became ready, naming the
// dependencies it still waits for, and one per dependency cycle, naming its
// members in order. Every waiting module waits for another waiting one, so
// following the first such dependency from any of them ends in a cycle.
void reportUnready(const std::vector<Module_c*>& modules) {
    std::vector<Module_c*> waiting;
    for (Module_c* m : modules)
        if (m != nullptr && !m->IsInitialized()) waiting.push_back(m);
    auto firstUnready = [](Module_c* m) -> Module_c* {
        if (Module_c* const* deps = m->Dependencies())
            for (; *deps != nullptr; ++deps)
                if (!(*deps)->IsInitialized()) return *deps;
        return nullptr;
    };
    for (Module_c* m : waiting) {
        zv::FixedString<512> names;
        if (Module_c* const* deps = m->Dependencies())
            for (; *deps != nullptr; ++deps) {
                if ((*deps)->IsInitialized()) continue;
                if (!names.empty()) names << u", ";
                names << u"<" << zv::Ansi{(*deps)->GetName()} << u">";
            }
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"Module_c::InitializeAllModules",
               u"module <" << zv::Ansi{m->GetName()} << u"> never became ready: waits for "
                           << names.c_str());
    }
    std::vector<Module_c*> reported;
    for (Module_c* start : waiting) {
        std::vector<Module_c*> path;
        Module_c* m = start;
        while (m != nullptr && std::find(path.begin(), path.end(), m) == path.end()) {
            path.push_back(m);
            m = firstUnready(m);
        }
        if (m == nullptr || std::find(reported.begin(), reported.end(), m) != reported.end()) continue;
        const auto from = std::find(path.begin(), path.end(), m);
        reported.insert(reported.end(), from, path.end());
        zv::FixedString<512> cycle;
        for (auto it = from; it != path.end(); ++it) cycle << u"<" << zv::Ansi{(*it)->GetName()} << u"> -> ";
        cycle << u"<" << zv::Ansi{m->GetName()} << u">";
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"Module_c::InitializeAllModules",
               u"module dependency cycle: " << cycle.c_str());
    }
}

}  // namespace

bool Module_c::InitializeAllModules() {
    auto& modules = module_registry();
    // Modules started by an earlier call keep their place: new ones are
    // numbered after them, and only new ones get the post-initialisation
    // call, so a second call never runs it twice on the same module.
    std::int32_t sequence = 0;
    for (const Module_c* m : modules)
        if (m != nullptr && m->initialised_) sequence = std::max(sequence, m->order_ + 1);
    const std::int32_t firstNew = sequence;
    bool progress = true;
    while (progress) {
        progress = false;
        for (std::size_t i = 0; i < modules.size(); ++i) {
            Module_c* m = modules[i];
            if (m == nullptr || m->initialised_ || !AreDependenciesReady(m)) continue;
            ZV_LOG(zv::LOG_FATAL, u"QXE", u"Module_c::InitializeAllModules",
                   u"module init <" << zv::Ansi{m->name_} << u">");
            const double start = TimerGetSeconds();
            if (!m->Initialize()) {
                Warning("Module [%s] failed to initialize", m->name_);
                return false;
            }
            const double took = TimerGetSeconds() - start;
            if (took > 0.1) std::printf("%s initialized in %.2f sec\n", m->name_, took);
            m->order_ = sequence++;
            progress = true;
        }
    }
    for (Module_c* m : modules)
        if (m != nullptr && !m->initialised_) {
            reportUnready(modules);
            return false;
        }
    std::sort(modules.begin(), modules.end(), [](const Module_c* a, const Module_c* b) {
        return a->order_ < b->order_;
    });
    for (auto it = modules.rbegin(); it != modules.rend(); ++it)
        if ((*it)->order_ >= firstNew) (*it)->PostInitialize();
    return true;
}

void Module_c::UpdateAllModules(double frameSeconds) {
    for (Module_c* m : module_registry())
        if (m != nullptr) m->Update(frameSeconds);
}

void Module_c::RenderAllModules() {
    for (Module_c* m : module_registry())
        if (m != nullptr) m->Render();
}

void Module_c::ShutdownAllModules() {
    auto& modules = module_registry();
    for (Module_c* m : modules)
        if (m != nullptr) m->Shutdown();
    std::vector<Module_c*>().swap(modules);
}

std::int32_t Module_c::RegisteredCount() { return static_cast<std::int32_t>(module_registry().size()); }

Module_c* Module_c::RegisteredAt(std::int32_t index) {
    auto& modules = module_registry();
    return index >= 0 && index < static_cast<std::int32_t>(modules.size())
               ? modules[static_cast<std::size_t>(index)]
               : nullptr;
}

TimeSourceFn TimeSourceSeconds = &TimerGetSeconds;

double TimerGetSeconds() {
    platform::LARGE_INTEGER counter{}, frequency{};
    platform::QueryPerformanceCounter(&counter);
    platform::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The engine core's module singletons, constructed before the entry point.
namespace {
ModuleTimer_c g_moduleTimer;
ModuleProfiler_c g_moduleProfiler;
ModuleLog_c g_moduleLog;
}  // namespace

ModuleTimer_c* ModuleTimer_c::Instance() { return &g_moduleTimer; }
ModuleProfiler_c* ModuleProfiler_c::Instance() { return &g_moduleProfiler; }
ModuleLog_c* ModuleLog_c::Instance() { return &g_moduleLog; }

bool ModuleTimer_c::Initialize() {
    base_ = TimerGetSeconds();
    return Module_c::Initialize();
}

Module_c* const* ModuleProfiler_c::Dependencies() {
    static Module_c* const deps[] = {ModuleTimer_c::Instance(), nullptr};
    return deps;
}
