/*
 * Exercises module registration, dependency-ordered start, per-frame calls and shutdown, then the
 * warning callbacks, the working directory and the fatal error exit. Test modules append a line to
 * g_events when they are called, so a test compares whole call sequences instead of single flags.
 * The module registry, the callback list and the log level are shared by the whole process, which
 * is why the fixtures put them back in TearDown. Log output is checked through tracer objects that
 * collect records just by being in scope.
 */
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/module.h"
#include "engine/zv/log.h"

#include "platform/win/clock.h"

#include "tests/platform/win/virtual_clock_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Shared call log of the test modules. Tests also clear it halfway, so that the next comparison
// covers one phase alone.
std::vector<std::string> g_events;

// Records each call before acting on it, so a start that fails still leaves its "init" line.
// Initialize and Shutdown go on to the base class, while the other overrides only record.
class TestModule : public Module_c {
public:
    explicit TestModule(const char* name) : Module_c(name) {}
    bool Initialize() override {
        g_events.push_back(std::string("init ") + GetName());
        if (initSleepMs != 0) platform::Sleep(initSleepMs);
        // Returns before the base Initialize, so a failing module does not reach the base class's
        // part of the start.
        if (fail) return false;
        return Module_c::Initialize();
    }
    void PostInitialize() override { g_events.push_back(std::string("post ") + GetName()); }
    void Shutdown() override {
        g_events.push_back(std::string("down ") + GetName());
        Module_c::Shutdown();
    }
    void Update(double dt) override { g_events.push_back(std::string("update ") + GetName() + " " + std::to_string(dt)); }
    void Render() override { g_events.push_back(std::string("render ") + GetName()); }
    // The answer is a null-terminated array, or null when there are no dependencies. It points
    // into deps, so a later dependOn may invalidate it.
    Module_c* const* Dependencies() override { return deps.empty() ? nullptr : deps.data(); }

    void dependOn(std::initializer_list<Module_c*> list) {
        deps.assign(list);
        // The list carries no length, so the reader stops at this null entry.
        deps.push_back(nullptr);
    }

    std::vector<Module_c*> deps;
    bool fail = false;
    unsigned initSleepMs = 0;
};

struct Sink : zv::ILogTracer {
    void write(const zv::LogRecord& r) override { lines.push_back(r.text); }
    std::vector<std::u16string> lines;
};

// Keeps errors alone. Lines such as "module init <C>" would otherwise upset a comparison of the
// complete list.
struct ErrorSink : zv::ILogTracer {
    void write(const zv::LogRecord& r) override {
        if (r.level == zv::LOG_ERROR) errors.push_back(r.text);
    }
    std::vector<std::u16string> errors;
};

class Modules : public testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
    }
    void TearDown() override {
        // Modules that ended up initialised are shut down by the test itself;
        // empty the registry for the next one.
        Module_c::ShutdownAllModules();
        zv::setLogLevel(zv::LOG_REPORT, nullptr);
    }
    // Members, so they outlive TearDown's shutdown.
    TestModule a{"A"}, b{"B"}, c{"C"};
};

TEST_F(Modules, DependencyOrderOverRepeatedPasses) {
    // A needs B and C, and B needs C, so C must start first, then B, then A. That is the exact
    // reverse of the registration order, so a start that ignored dependencies would show up.
    a.dependOn({&b, &c});
    b.dependOn({&c});
    Module_c::RegisterModule(&a);
    Module_c::RegisterModule(&a);  // once only
    // Registering A pulls in B and C as well. C is reached both through A and through B but is
    // counted once.
    ASSERT_EQ(Module_c::RegisteredCount(), 3);
    EXPECT_EQ(Module_c::RegisteredAt(0), &a);
    EXPECT_EQ(Module_c::RegisteredAt(1), &b);
    EXPECT_EQ(Module_c::RegisteredAt(2), &c);

    Sink sink;
    ASSERT_TRUE(Module_c::InitializeAllModules());
    // PostInitialize runs in the reverse of the start order: C, B, A start, then A, B, C are
    // post-initialised.
    EXPECT_EQ(g_events, (std::vector<std::string>{"init C", "init B", "init A", "post A", "post B", "post C"}));
    EXPECT_EQ(sink.lines, (std::vector<std::u16string>{u"module init <C>", u"module init <B>", u"module init <A>"}));
    // A successful start sorts the registry into start order. Update, render and shutdown below
    // follow that same order, and GetOrder gives A's new index, 2.
    EXPECT_EQ(Module_c::RegisteredAt(0), &c);
    EXPECT_EQ(Module_c::RegisteredAt(2), &a);
    EXPECT_EQ(a.GetOrder(), 2);

    g_events.clear();
    Module_c::UpdateAllModules(0.5);
    Module_c::RenderAllModules();
    // std::to_string prints six decimals, so 0.5 is recorded as "0.500000".
    EXPECT_EQ(g_events, (std::vector<std::string>{"update C 0.500000", "update B 0.500000", "update A 0.500000",
                                                   "render C", "render B", "render A"}));
    g_events.clear();
    Module_c::ShutdownAllModules();  // initialisation order, not its reverse
    EXPECT_EQ(g_events, (std::vector<std::string>{"down C", "down B", "down A"}));
    EXPECT_EQ(Module_c::RegisteredCount(), 0);
    EXPECT_TRUE(Module_c::InitializeAllModules());  // nothing registered: true at once
    EXPECT_FALSE(a.IsInitialized());
}

TEST_F(Modules, UnreadyModulesAreNamedWithWhatTheyWaitFor) {
    // A and B wait on each other; C waits on A and is caught behind the cycle.
    a.dependOn({&b});
    b.dependOn({&a});
    c.dependOn({&a});
    // C brings in A and A brings in B, so the registry holds C, A, B. The three "never became
    // ready" lines come in that order.
    Module_c::RegisterModule(&c);
    zv::setLogLevel(zv::LOG_ERROR, u"QXE");
    ErrorSink sink;
    EXPECT_FALSE(Module_c::InitializeAllModules());
    EXPECT_FALSE(a.IsInitialized());
    EXPECT_FALSE(b.IsInitialized());
    // No module had all its dependencies ready, so not a single Initialize was called.
    EXPECT_TRUE(g_events.empty());
    // The cycle line starts at A, not at C, because C waits for the cycle but is not part of it.
    EXPECT_EQ(sink.errors, (std::vector<std::u16string>{
                               u"module <C> never became ready: waits for <A>",
                               u"module <A> never became ready: waits for <B>",
                               u"module <B> never became ready: waits for <A>",
                               u"module dependency cycle: <A> -> <B> -> <A>",
                           }));
}

TEST_F(Modules, SecondCallStartsOnlyNewModulesAndPostInitialisesThemOnce) {
    Module_c::RegisterModule(&c);
    ASSERT_TRUE(Module_c::InitializeAllModules());
    // C has already started, so this dependency is met as soon as the second call begins.
    a.dependOn({&c});
    Module_c::RegisterModule(&a);
    Module_c::RegisterModule(&b);
    // Drops "init C" and "post C" from the first start, so a repeat of either in the second would
    // be seen.
    g_events.clear();
    ASSERT_TRUE(Module_c::InitializeAllModules());
    // The new modules again start in one order, A then B, and are post-initialised in the other.
    EXPECT_EQ(g_events, (std::vector<std::string>{"init A", "init B", "post B", "post A"}));
    // Earlier modules keep their place: shutdown runs in start order.
    EXPECT_EQ(Module_c::RegisteredAt(0), &c);
    EXPECT_EQ(Module_c::RegisteredAt(1), &a);
    EXPECT_EQ(Module_c::RegisteredAt(2), &b);
}

TEST_F(Modules, ADestroyedModuleLeavesTheRegistry) {
    // A module made and destroyed at run time, between two starts: the
    // second start and the updates never reach it.
    auto passing = std::make_unique<TestModule>("P");
    Module_c::RegisterModule(&a);
    Module_c::RegisterModule(passing.get());
    Module_c::RegisterModule(&b);
    ASSERT_TRUE(Module_c::InitializeAllModules());
    passing->Shutdown();
    passing.reset();
    // Shutdown and the destructor have both run by now, and P is gone. The gap is closed: B moves
    // from index 2 to index 1.
    ASSERT_EQ(Module_c::RegisteredCount(), 2);
    EXPECT_EQ(Module_c::RegisteredAt(0), &a);
    EXPECT_EQ(Module_c::RegisteredAt(1), &b);
    Module_c::RegisterModule(&c);
    g_events.clear();
    ASSERT_TRUE(Module_c::InitializeAllModules());
    Module_c::UpdateAllModules(1.0);
    // A and B get no second "init" or "post", and C, which started last, is updated last.
    EXPECT_EQ(g_events, (std::vector<std::string>{"init C", "post C", "update A 1.000000", "update B 1.000000",
                                                   "update C 1.000000"}));
}

TEST_F(Modules, FailedStartStopsAtOnceWithOneWarning) {
    // With no dependencies the start follows registration: A succeeds, B fails, and C is not
    // tried.
    b.fail = true;
    Module_c::RegisterModule(&a);
    Module_c::RegisterModule(&b);
    Module_c::RegisterModule(&c);
    Sink sink;
    EXPECT_FALSE(Module_c::InitializeAllModules());
    EXPECT_TRUE(a.IsInitialized());  // started so far stay started
    EXPECT_FALSE(c.IsInitialized());
    EXPECT_EQ(sink.lines.back(), u"Module [B] failed to initialize");
    // Shutting down one that never started logs and goes on.
    Module_c::ShutdownAllModules();
    // C stands last in the registry, so its message is the last line. TearDown then calls shutdown
    // again on a registry that is already empty.
    EXPECT_EQ(sink.lines.back(), u"module 'C' already unloaded");
}

TEST_F(Modules, SlowStartPrintsItsTime) {
    // Sleep moves the virtual clock instead of waiting, so the printed duration is exact and the
    // test takes no real time.
    platform_test::VirtualClockScope virtualClock;
    a.initSleepMs = 250;
    b.initSleepMs = 50;
    Module_c::RegisterModule(&a);
    Module_c::RegisterModule(&b);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Module_c::InitializeAllModules());
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole output is compared, so B's 0.05 seconds must print nothing while A's 0.25 seconds
    // are reported.
    EXPECT_EQ(out, "A initialized in 0.25 sec\n");
}

TEST_F(Modules, EngineSingletons) {
    Module_c::RegisterModule(ModuleProfiler_c::Instance());
    // The profiler depends on the timer, which is therefore registered behind it at index 1. After
    // the start the timer has moved to index 0.
    ASSERT_EQ(Module_c::RegisteredCount(), 2);
    EXPECT_EQ(Module_c::RegisteredAt(1), ModuleTimer_c::Instance());
    {
        platform_test::VirtualClockScope virtualClock;
        ASSERT_TRUE(Module_c::InitializeAllModules());
        EXPECT_EQ(Module_c::RegisteredAt(0), ModuleTimer_c::Instance());
        platform::Sleep(2000);
        // No update runs between the sleep and this read, so GetTime has to follow the clock by
        // itself: 2000 ms give 2.0.
        EXPECT_NEAR(ModuleTimer_c::Instance()->GetTime(), 2.0, 1e-6);
    }
    EXPECT_STREQ(ModuleLog_c::Instance()->GetName(), "ModuleLog_c");
}

std::vector<std::string> g_warnings;

// Adds a collecting callback for the length of one test. It has to be removed again, and GAchtung
// switched off, because both settings outlast the fixture.
class Warnings : public testing::Test {
protected:
    void SetUp() override {
        g_warnings.clear();
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        WarningCallbacks().Add(&collect);
    }
    void TearDown() override {
        WarningCallbacks().Remove(&collect);
        GAchtungEnable(false);
    }
    static void collect(const char* text) { g_warnings.push_back(text); }
};

// Raises a warning from inside a warning callback. If the inner warning ran the callbacks too,
// this function would call itself without end.
void reentering(const char* text) {
    g_warnings.push_back(std::string("outer:") + text);
    Warning("%s", "inner");
}

TEST_F(Warnings, WarningRunsCallbacksAndLogs) {
    Sink sink;
    Warning("disk %s is %d%% full", "c:", 95);
    EXPECT_EQ(g_warnings, (std::vector<std::string>{"disk c: is 95% full"}));
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], u"disk c: is 95% full");

    // A callback that warns itself: the inner warning is logged only.
    WarningCallbacks().Add(&reentering);
    Warning("%s", "first");
    WarningCallbacks().Remove(&reentering);
    // The last entry is "first", not "outer:first", so the callback added later ran before the
    // older one.
    EXPECT_EQ(g_warnings.back(), "first");  // the older callback still ran
    // "inner" was logged while the callbacks ran, yet "first" is the last line, so a warning is
    // logged after its callbacks.
    EXPECT_EQ(sink.lines.back(), u"first");
    EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), u"inner"), 1);
    EXPECT_EQ(std::count(g_warnings.begin(), g_warnings.end(), "inner"), 0);
}

TEST_F(Warnings, GAchtungDropsRecentRepeats) {
    Sink sink;
    GAchtung("%s", "disabled");
    EXPECT_TRUE(sink.lines.empty());
    GAchtungEnable(true);
    GAchtung("%s", "disabled");  // never stored while disabled: logged now
    GAchtung("%s", "disabled");
    EXPECT_EQ(sink.lines.size(), 1u);

    // Sixteen new texts are enough to make GAchtung forget "disabled", so it remembers at most
    // sixteen. One line plus sixteen gives 17.
    for (int i = 0; i < 16; ++i) GAchtung("text %d", i);  // pushes "disabled" out
    EXPECT_EQ(sink.lines.size(), 17u);
    GAchtung("text %d", 15);
    EXPECT_EQ(sink.lines.size(), 17u);
    GAchtung("%s", "disabled");
    EXPECT_EQ(sink.lines.size(), 18u);
    // Each text that was logged also went through the callbacks once, and the dropped repeats did
    // not.
    EXPECT_EQ(g_warnings.size(), 18u);
}

TEST(WorkingDirectory, EndsWithSeparator) {
    char buffer[2048];
    GetWorkingDirectory(buffer);
    const std::string dir = buffer;
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '\\');
    // The first backslash is also the last character, so the directory contains no other
    // backslash.
    EXPECT_EQ(dir.find('\\'), dir.size() - 1);
}

int g_locks = 0;
TEST(FatalErrorDeathTest, ShowsBoxAndExitsWithOne) {
    // The statement runs in a child process, so neither its exit nor its hooks and lock count
    // affect the other tests.
    EXPECT_EXIT(
        {
            FatalErrorHooks hooks;
            hooks.lockFrame = [] { ++g_locks; };
            hooks.unlockFrame = [] {
                // Printed only when the frame was locked exactly once and the error is already
                // raised. Matching this text right behind the message therefore proves the order:
                // lock, message, unlock.
                if (g_locks == 1 && IsFatalErrorRaised()) std::fputs("frame released\n", stderr);
            };
            SetFatalErrorHooks(hooks);
            FatalError("Pool %s overflow", "particles");
        },
        testing::ExitedWithCode(1), "Application aborted!: Pool particles overflow\nframe released");
}

}  // namespace
