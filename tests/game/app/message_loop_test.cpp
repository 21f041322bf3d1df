/*
 * Drives the message loop and its window handler against a hidden window, on a virtual clock that
 * the tests advance by hand. Most tests give Run a script, which the idle list calls with the pass
 * number; a false answer sets the stop flag that ends the loop. Other tests skip the loop and hand
 * messages straight to the handler, or send them through the window's subclass procedure. The
 * callback lists, main window handle, clock and frame limit are shared by the whole process, so
 * what a test changes there has to be undone before the next one. Listeners added to the lists
 * capture nothing and report through statics and globals.
 */
#include "game/app/application.h"
#include "game/app/message_loop.h"

#include "game/core/game_ui_port.h"

#include "engine/display/render_mode.h"
#include "engine/input/window_lists.h"
#include "engine/qvt/kernel/module.h"
#include "engine/zv/events.h"
#include "engine/zv/memory.h"
#include "engine/zv/text.h"

#include "platform/win/clock.h"
#include "platform/win/codepage.h"
#include "platform/window/placement.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

namespace {

using namespace platform;

// Tests never register the probe by hand: constructing it on the ITimer base is enough to have it
// called. Both values are kept so that the clamping can be compared with the raw time.
struct LoopTimerProbe : zv::ITimer {
    LoopTimerProbe() : zv::ITimer(u"test::LoopTimerProbe") {}
    void onTimer(float clamped, float raw) override { calls.push_back({clamped, raw}); }
    std::vector<std::array<float, 2>> calls;
};

struct FrameProbe : zv::INewFrame {
    FrameProbe() : zv::INewFrame(u"test::LoopFrameProbe") {}
    void onNewFrame(std::uint32_t) override { ++frames; }
    int frames = 0;
};

// A hidden main window on the engine's window procedure, the handler in
// the listener list, the virtual clock, and a script run on the idle list
// once per loop pass.
class Loop : public testing::Test {
protected:
    void SetUp() override {
        // A game run earlier in this process may have left its fixed step.
        qx::setFixedStep(0);
        useVirtualClock(true);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &zv::windowProc;
        wc.lpszClassName = u"loop_test";
        RegisterClassExW(&wc);
        window_ = CreateWindowExW(0, u"loop_test", u"", 0, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        qx::setMainWindowHandle(window_);
        // Takes out whatever window creation or an earlier test left queued, so the first pass
        // sees just what the test posts.
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        // An inactive loop dispatches no timers or frames, so the tests start from the active
        // state.
        zv::IActiveApp::notifyActivate();
        script_ = nullptr;
        passes_ = 0;
        current_ = this;
        qx::idleList().Add(&onIdle);
        qx::frameList().Add(&onFrame);
    }
    // The lists are emptied before current_ is cleared, since their callbacks go through it. The
    // window may already be gone, as a close destroys it. The queue is drained after DestroyWindow
    // because destruction can post a quit, which would otherwise meet the next test.
    void TearDown() override {
        qx::idleList().ReleaseList();
        qx::frameList().ReleaseList();
        if (IsWindow(window_)) DestroyWindow(window_);
        UnregisterClassW(u"loop_test", nullptr);
        qx::setMainWindowHandle(nullptr);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        useVirtualClock(false);
        current_ = nullptr;
    }

    // Runs the loop until the script asks to stop (answers false).
    void Run(std::function<bool(int pass)> script) {
        // Just the stop flag is reset here. passes_ is cleared in SetUp, so a second Run in the
        // same test would go on counting from the first.
        script_ = std::move(script);
        app_.stopFlag = false;
        qx::runMessageLoop(app_, handler_);
    }

    static void onIdle() {
        Loop* t = current_;
        // The script gets the number before the increment, so passes_ ends as a count: a script
        // that answers false at pass 3 leaves 4.
        if (!t->script_(t->passes_++)) t->app_.stopFlag = true;
    }
    static void onFrame() { ++current_->frames_; }

    static inline Loop* current_ = nullptr;
    // handler_ is built from app_, so app_ is declared first and is destroyed last.
    qx::Application app_;
    qx::WindowLoopHelper handler_{app_};
    HWND window_ = nullptr;
    std::function<bool(int)> script_;
    int passes_ = 0;
    int frames_ = 0;
};

// Time added during one pass shows up in the timer call of the next. The 0.25 s of pass 0 arrives
// as 0.1 clamped and 0.25 raw, the 0.0004 s of pass 1 is raised to 0.001, and the 0.04 s of pass 2
// lies inside the limits and is unchanged. The first call has no earlier pass to measure from and
// gets 0.1 for both.
TEST_F(Loop, ElapsedTimeIsClampedAndTheFirstPassCountsOneTenth) {
    LoopTimerProbe probe;
    Run([](int pass) {
        if (pass == 0) advanceVirtualClock(250'000'000);  // 0.25 s
        if (pass == 1) advanceVirtualClock(400'000);      // 0.0004 s
        if (pass == 2) advanceVirtualClock(40'000'000);   // 0.04 s
        return pass < 3;
    });
    ASSERT_EQ(probe.calls.size(), 4u);
    EXPECT_FLOAT_EQ(probe.calls[0][0], 0.1f);
    EXPECT_FLOAT_EQ(probe.calls[0][1], 0.1f);
    EXPECT_FLOAT_EQ(probe.calls[1][0], 0.1f);
    EXPECT_FLOAT_EQ(probe.calls[1][1], 0.25f);
    EXPECT_FLOAT_EQ(probe.calls[2][0], 0.001f);
    EXPECT_FLOAT_EQ(probe.calls[3][0], 0.04f);
    EXPECT_FLOAT_EQ(probe.calls[3][1], 0.04f);
}

TEST_F(Loop, PostedEventRunsOnceAtTheStartOfTheNextPass) {
    zv::processEvents();  // nothing left over from elsewhere
    std::vector<int> ranAt;
    int idleSeen = -1;
    Run([&](int pass) {
        idleSeen = pass;
        if (pass == 0) zv::postEvent([&] { ranAt.push_back(idleSeen); });
        return pass < 3;
    });
    // Posted during pass 0's idle step; runs before pass 1's idle step, once.
    ASSERT_EQ(ranAt.size(), 1u);
    // The event reads idleSeen before pass 1's idle step overwrites it; had it run after that
    // step, it would have recorded 1.
    EXPECT_EQ(ranAt[0], 0);
    EXPECT_EQ(zv::queuedEvents(), 0u);
}

// Events posted in passes 0 and 1 read the counter at the start of passes 1 and 2, before the
// script allocates again. Freeing does not lower the count, so four pairs give at least 4 within a
// pass, and a zero in the events proves a reset in between.
TEST_F(Loop, EachPassEndsWithThePerPassCounterReset) {
    std::vector<std::uint64_t> atPassStart;
    std::uint64_t inPass = 0;
    Run([&](int pass) {
        for (int i = 0; i < 4; ++i) zv::free(zv::alloc(16));
        inPass = zv::allocationsThisPass();
        if (pass < 2) zv::postEvent([&] { atPassStart.push_back(zv::allocationsThisPass()); });
        return pass < 2;
    });
    EXPECT_GE(inPass, 4u);
    ASSERT_EQ(atPassStart.size(), 2u);
    EXPECT_EQ(atPassStart[0], 0u);
    EXPECT_EQ(atPassStart[1], 0u);
}

TEST_F(Loop, AtMostOneFramePerFiveMilliseconds) {
    advanceVirtualClock(1'000'000'000);
    Run([](int pass) {
        // At 2 ms a pass, the gap since the last frame is 4 ms after two passes and 6 ms after
        // three, so a frame falls on every third pass.
        advanceVirtualClock(2'000'000);  // 2 ms per pass
        return pass < 5;
    });
    // Passes at 0, 2, 4, 6, 8, 10 ms: frames at 0, 6 and (at least 5 ms on) 12 - not reached.
    EXPECT_EQ(frames_, 2);
}

TEST_F(Loop, InactiveLoopWaitsAndRunsOnlyTheIdleList) {
    LoopTimerProbe probe;
    FrameProbe frames;
    PostMessageW(window_, WM_ACTIVATEAPP, 0, 0);
    // Pass 0 is active and takes the deactivation; later passes block until
    // the 32 ms window timer wakes them.
    const DWORD start = timeGetTime();
    Run([](int pass) { return pass < 3; });
    EXPECT_FALSE(handler_.active);
    EXPECT_EQ(probe.calls.size(), 1u) << "no timer dispatch while inactive";
    EXPECT_EQ(frames.frames, 1);
    EXPECT_EQ(passes_, 4);
    // The script never advances the clock, so this time comes from the waits. Three passes run
    // inactive, and the check asks for two full periods of 32 ms.
    EXPECT_GE(timeGetTime() - start, 64u) << "the waits passed the timer's time";
    zv::IActiveApp::notifyActivate();
    handler_.active = true;
}

int g_dispatched = 0;

// Of the five posted messages the second asks for the discard, and the one it posts itself must go
// too. The loop runs one more pass after that, so a count still at 2 shows that nothing was held
// over.
TEST_F(Loop, DiscardPendingDropsTheRestOfTheBatchAndTheQueue) {
    g_dispatched = 0;
    input::AllMessagesList().Add([](const zv::MessageData_s* m) {
        if (m->message != WM_USER) return;
        if (++g_dispatched == 2) {
            qx::requestDiscardPending();
            PostMessageW(qx::mainWindowHandle(), WM_USER, 0, 0);  // queued after the batch
        }
    });
    for (int i = 0; i < 5; ++i) PostMessageW(window_, WM_USER, 0, 0);
    Run([](int pass) { return pass < 1; });
    EXPECT_EQ(g_dispatched, 2);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    // TearDown empties just the idle and frame lists, so the test releases this one itself.
    input::AllMessagesList().ReleaseList();
}

TEST_F(Loop, RestartLeavesTheLoopWithTheSameObjects) {
    PostMessageW(window_, 0xFFFF, 0, 0);
    // The script would allow 50 passes, so stopping after one can only come from the posted
    // message.
    Run([](int pass) { return pass < 50; });
    EXPECT_TRUE(handler_.restart);
    EXPECT_TRUE(app_.stopFlag);
    EXPECT_EQ(passes_, 1) << "left at the top of the next pass";
}

// Ten to eleven steps of 16 ms make 160 to 176 ms, about five periods of the 32 ms timer; the
// bounds leave one either way.
TEST_F(Loop, TimerMessagesKeepFlowing) {
    int timers = 0;
    static int* counter;
    // Assigned apart from the declaration because a static is initialised once, while timers is a
    // new local each time the test runs.
    counter = &timers;
    input::AllMessagesList().Add([](const zv::MessageData_s* m) {
        if (m->message == WM_TIMER && m->wParam == 1) ++*counter;
    });
    Run([](int pass) {
        advanceVirtualClock(16'000'000);
        return pass < 10;
    });
    EXPECT_GE(timers, 4);
    EXPECT_LE(timers, 6);
    input::AllMessagesList().ReleaseList();
}

struct CountingModule : Module_c {
    CountingModule() : Module_c("CountingModule") {}
    void Shutdown() override {
        ++shutdowns;
        Module_c::Shutdown();
    }
    int shutdowns = 0;
};

TEST_F(Loop, CloseTwiceShutsDownOnce) {
    CountingModule module;
    Module_c::RegisterModule(&module);
    ASSERT_TRUE(Module_c::InitializeAllModules());
    zv::WindowMessage close{window_, WM_CLOSE, 0, 0};
    // Starts at 7 so that the 0 expected below proves the handler wrote it.
    LRESULT result = 7;
    EXPECT_EQ(handler_.onMessage(&close, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(module.shutdowns, 1);
    EXPECT_TRUE(handler_.closing);
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_EQ(qx::mainWindowHandle(), nullptr);
    // Registered and initialised again so that the second close has a module it could shut down;
    // without this the count would stay at 1 whatever the handler did.
    Module_c::RegisterModule(&module);
    ASSERT_TRUE(Module_c::InitializeAllModules());
    handler_.onMessage(&close, &result);
    EXPECT_EQ(module.shutdowns, 1) << "the second WM_CLOSE runs no shutdown";
    // Comes after the count is checked, since this shutdown is the test's own, and before the
    // module on the stack goes away.
    Module_c::ShutdownAllModules();
    MSG m;
    bool quit = false;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) quit |= m.message == WM_QUIT;
    EXPECT_TRUE(quit) << "WM_DESTROY after a handled close posts the quit";
    EXPECT_TRUE(app_.stopFlag);
}

// With a limit of 2 the first frame asks for nothing and the second asks to quit. The third asks
// again, so the limit is a threshold and not a single match. Zero turns it off, which also leaves
// no limit behind for later tests.
TEST_F(Loop, AFrameLimitAsksToQuitOnItsLastFrameAndEveryOneAfter) {
    qx::setQuitRequested(false);
    qx::setFrameLimit(2);
    qx::countFrame();
    EXPECT_FALSE(qx::quitRequested());
    qx::countFrame();
    EXPECT_TRUE(qx::quitRequested());
    // A request taken back past the limit is made again on the next frame.
    qx::setQuitRequested(false);
    qx::countFrame();
    EXPECT_TRUE(qx::quitRequested());
    EXPECT_EQ(qx::framesRun(), 3u);
    qx::setFrameLimit(0);
    qx::setQuitRequested(false);
    qx::countFrame();
    EXPECT_FALSE(qx::quitRequested()) << "no limit, no request";
}

std::string g_bytes;
std::vector<unsigned short> g_units;
std::vector<WPARAM> g_keys;

TEST_F(Loop, KeysCharactersAndTheDesktopShortcut) {
    // Holds the UTF-16 units for bytes 0x80 to 0xFF, so index 0 stands for byte 0x80.
    std::array<char16_t, 128> table{};
    for (int i = 0; i < 128; ++i) {
        const char byte = static_cast<char>(0x80 + i);
        MultiByteToWideChar(CP_1251, 0, &byte, 1, &table[static_cast<std::size_t>(i)], 1);
    }
    zv::setCodePage(table.data());
    g_bytes.clear();
    g_units.clear();
    g_keys.clear();
    input::CharacterList().Add([](char c) { g_bytes.push_back(c); });
    qx::gameCharacterList().Add([](unsigned short u) { g_units.push_back(u); });
    input::KeyMessageList().Add([](const zv::MessageData_s* m) { g_keys.push_back(m->wParam); });

    LRESULT result = 0;
    const struct {
        UINT message;
        WPARAM wParam;
        int answer;
    } steps[] = {
        {WM_CHAR, 0x0416, 1}, {WM_CHAR, 0x4E00, 1}, {WM_CHAR, 'a', 1},
        {WM_KEYDOWN, 'D', 1}, {WM_KEYUP, 'D', 1},                       // D alone: the keyboard list
        {WM_KEYDOWN, VK_LWIN, 1}, {WM_KEYDOWN, 'D', 1},                 // Win+D: minimised
        {WM_KEYDOWN, 'M', 1},                                           // Windows key no longer held
        {WM_LBUTTONDOWN, 0, 1}, {WM_RBUTTONDBLCLK, 0, 0}, {WM_SYSCOMMAND, 0, 0}, {WM_TIMER, 1, 0},
    };
    for (const auto& s : steps) {
        zv::WindowMessage m{window_, s.message, s.wParam, 0};
        EXPECT_EQ(handler_.onMessage(&m, &result), s.answer) << std::hex << s.message << " " << s.wParam;
    }
    // 0x0416 is byte 0xC6 in code page 1251, 0x4E00 has no byte there and comes out as 0xFF, and
    // 'a' stays as it is. The literal is split because the hex escape would otherwise take the 'a'
    // as another digit.
    EXPECT_EQ(g_bytes, std::string("\xC6\xFF" "a"));
    EXPECT_EQ(g_units, (std::vector<unsigned short>{0x0416, 0x4E00, 'a'}));
    // The two D entries are the press and release without the Windows key. Neither that key nor
    // the D pressed with it reaches the list, but the M after the shortcut does, although no
    // release of the Windows key was sent.
    EXPECT_EQ(g_keys, (std::vector<WPARAM>{'D', 'D', 'M'}));
    EXPECT_TRUE(IsIconic(window_));

    zv::WindowMessage erase{window_, WM_ERASEBKGND, 0, 0};
    EXPECT_EQ(handler_.onMessage(&erase, &result), 1);
    // A nonzero result for WM_ERASEBKGND tells the system that the background needs no erasing.
    EXPECT_EQ(result, 1);
    MINMAXINFO limits{};
    zv::WindowMessage minmax{window_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits)};
    EXPECT_EQ(handler_.onMessage(&minmax, &result), 1);
    EXPECT_EQ(limits.ptMinTrackSize.x, 640);
    EXPECT_EQ(limits.ptMinTrackSize.y, 480);
    ReleaseGlobalCallbackLists();
    qx::gameCharacterList().ReleaseList();
    // The table is a local array, so the code page is unset before it goes out of scope.
    zv::setCodePage(nullptr);
}

TEST_F(Loop, SubclassAndWindowStyles) {
    const WNDPROC engine = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&qx::mainWindowSubclassProc)));
    EXPECT_EQ(engine, &zv::windowProc);
    // The subclass procedure needs the one it replaced in order to pass messages on, so it is
    // handed over before the first message is sent.
    qx::setPreviousWindowProc(engine);
    static int sizes;
    sizes = 0;
    input::WindowSizeList().Add([] { ++sizes; });
    // Without the game UI every message goes on to the engine's procedure.
    SendMessageW(window_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600));
    EXPECT_EQ(sizes, 1);
    static int projections;
    projections = 0;
    // With the game UI present the subclass procedure also updates the projection. The size
    // listeners must still hear of the change once, taking sizes from 1 to 2 and not to 3.
    SetGameUiExists(true);
    qx::setGuiProjectionUpdate([] { ++projections; });
    SendMessageW(window_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600));
    EXPECT_EQ(sizes, 2) << "offered to the listeners once";
    EXPECT_EQ(projections, 1);
    EXPECT_EQ(SendMessageW(window_, WM_SYSCOMMAND, SC_KEYMENU, 0), 0);
    SetGameUiExists(false);
    qx::setGuiProjectionUpdate(nullptr);
    qx::setPreviousWindowProc(nullptr);
    ReleaseGlobalCallbackLists();

    RenderMode_t mode{};
    mode.windowed = 0;
    qx::onRenderModeChanged(&mode);
    // The cast keeps the low 32 bits, because a style with its top bit set may be sign-extended in
    // the wider signed return value.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), 0x90000008u);
    EXPECT_EQ(GetWindowLongPtrW(window_, GWL_EXSTYLE), 8);
    // Switching back on the same window shows that the full-screen styles are replaced and not
    // added to: the extended style returns from 8 to 0.
    mode.windowed = 1;
    qx::onRenderModeChanged(&mode);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), 0x10CF0000u);
    EXPECT_EQ(GetWindowLongPtrW(window_, GWL_EXSTYLE), 0);
}

}  // namespace
