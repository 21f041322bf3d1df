/*
 * Runs timers, subclassing, window styles, the minimum size and activation on the headless backend
 * under the virtual clock. The fixture gives each test one hidden window whose procedure notes
 * message numbers in a shared list, and empties both the queue and that list before the body
 * starts. The tests then read queued messages through PeekMessageW or GetMessageW, and use the
 * list for messages sent straight to the procedure.
 */
#include "platform/win/clock.h"
#include "platform/window/backend.h"
#include "platform/window/placement.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace platform;

std::vector<UINT> g_messages;
LRESULT recordingProc(HWND, UINT message, WPARAM, LPARAM lParam) {
    g_messages.push_back(message);
    if (message == WM_GETMINMAXINFO) reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = POINT{640, 480};
    return 0;
}
// Answers 42 where recordingProc answers 0, so the result alone tells which procedure ran.
LRESULT otherProc(HWND, UINT, WPARAM, LPARAM) { return 42; }

class WindowExtras : public testing::Test {
protected:
    void SetUp() override {
        selectWindowBackend(true);
        useVirtualClock(true);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &recordingProc;
        wc.lpszClassName = u"extras_class";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        window_ = CreateWindowExW(0, u"extras_class", u"", 0, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        g_messages.clear();
    }
    void TearDown() override {
        // The window goes first, because a class that still has a window cannot be unregistered.
        DestroyWindow(window_);
        UnregisterClassW(u"extras_class", nullptr);
        useVirtualClock(false);
    }
    HWND window_ = nullptr;
};

TEST_F(WindowExtras, TimersQueueOneMessageAtATime) {
    ASSERT_EQ(SetTimer(window_, 1, 32, nullptr), 1u);
    MSG m{};
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    advanceVirtualClock(100'000'000);  // three periods pass: one message waits
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    // A blocking get with nothing else to do passes the virtual time to the
    // next timer.
    const DWORD before = timeGetTime();
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_TIMER);
    // The whole 32 ms pass, not the 28 left to a fixed grid (128 - 100), so the next period counts
    // from the late message.
    EXPECT_EQ(timeGetTime() - before, 32u);
    EXPECT_TRUE(KillTimer(window_, 1));
    EXPECT_FALSE(KillTimer(window_, 1));
    advanceVirtualClock(100'000'000);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(WindowExtras, SubclassingStylesAndTheMinimumSize) {
    EXPECT_EQ(GetMinimumWindowSize(window_).x, 640);
    EXPECT_EQ(GetMinimumWindowSize(window_).y, 480);
    const LONG_PTR old = SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&otherProc));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(old), &recordingProc);
    EXPECT_EQ(SendMessageW(window_, WM_USER, 0, 0), 42);
    // Still empty: the size queries sent nothing to the procedure, so 640 x 480 was kept from the
    // creation.
    EXPECT_TRUE(g_messages.empty());
    // Runs recordingProc directly, although the window itself still answers through otherProc.
    EXPECT_EQ(CallWindowProcW(reinterpret_cast<WNDPROC>(old), window_, WM_USER, 0, 0), 0);
    EXPECT_EQ(g_messages, std::vector<UINT>{WM_USER});
    SetWindowLongPtrW(window_, GWLP_WNDPROC, old);
    SetWindowLongPtrW(window_, GWL_STYLE, 0x10CF0000);
    EXPECT_EQ(GetWindowLongPtrW(window_, GWL_STYLE), 0x10CF0000);
    EXPECT_EQ(SetWindowLongPtrW(nullptr, GWL_STYLE, 1), 0);
}

TEST_F(WindowExtras, HeadlessShowActivatesTheApplication) {
    ShowWindow(window_, SW_SHOWNORMAL);
    MSG m{};
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_ACTIVATEAPP);
    EXPECT_EQ(m.wParam, 1u);
    ShowWindow(window_, SW_SHOW);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) << "only when it comes to the front";
    ShowWindow(window_, SW_HIDE);
}

}  // namespace
