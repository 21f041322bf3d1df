/*
 * Checks windows, their messages, message boxes, system fonts and the choice of backend, with no
 * display. The window tests share a procedure that records a message before acting on it, so its
 * order and parameters can be compared afterwards. Sent messages reach that record at once, posted
 * ones only when a test dispatches them. Destroying a window also posts a quit message, which has
 * to be drained before another message loop runs.
 */
#include "platform/window/backend.h"
#include "platform/window/window.h"

#include "platform/win/report.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;

// For messages whose lParam is a pointer, only the number outlives the call; it must not be
// followed later.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Seen> g_seen;
// The procedure's reply to WM_CREATE: 0 lets the creation go on, -1 refuses the window. SetUp puts
// it back to 0.
LRESULT g_createAnswer = 0;

// Recording comes first, so even a refused WM_CREATE is seen. WM_CLOSE falls through to
// DefWindowProcW, which destroys the window; the WM_DESTROY that follows posts the quit with code
// 7.
LRESULT CALLBACK_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_seen.push_back({message, wParam, lParam});
    if (message == WM_CREATE) return g_createAnswer;
    if (message == WM_DESTROY) PostQuitMessage(7);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        EXPECT_STREQ(selectWindowBackend(true), "headless");
        g_seen.clear();
        g_createAnswer = 0;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &CALLBACK_proc;
        wc.lpszClassName = u"test_class";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        // Drain anything an earlier test left.
        MSG m;
        // A WM_QUIT left by a destroyed window would otherwise end the next GetMessageW loop
        // before its first message.
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {}
    }
    void TearDown() override { UnregisterClassW(u"test_class", nullptr); }

    // The style lacks WS_VISIBLE, so the window starts hidden; the result is null when the
    // procedure refuses WM_CREATE.
    HWND create() {
        return CreateWindowExW(WS_EX_APPWINDOW, u"test_class", u"", WS_OVERLAPPEDWINDOW, 0, 0, 640,
                               480, nullptr, nullptr, nullptr, nullptr);
    }
};

TEST_F(WindowTest, CreationSendsCreateAndSize) {
    HWND w = create();
    ASSERT_NE(w, nullptr);
    // All three arrive inside CreateWindowExW, with no message loop run.
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].message, WM_GETMINMAXINFO);
    EXPECT_EQ(g_seen[1].message, WM_CREATE);
    EXPECT_EQ(g_seen[2].message, WM_SIZE);
    EXPECT_EQ(g_seen[2].wParam, SIZE_RESTORED);
    // The size asked for comes back whole: no frame is taken off 640 x 480.
    EXPECT_EQ(LOWORD(g_seen[2].lParam), 640);
    EXPECT_EQ(HIWORD(g_seen[2].lParam), 480);
    EXPECT_FALSE(IsWindowVisible(w));
    // A class with a window cannot go.
    EXPECT_FALSE(UnregisterClassW(u"test_class", nullptr));
    DestroyWindow(w);

    g_createAnswer = -1;
    EXPECT_EQ(create(), nullptr);
    // The refused window is still taken down through its procedure, so WM_DESTROY comes last.
    EXPECT_EQ(g_seen.back().message, WM_DESTROY);
}

TEST_F(WindowTest, TheTitleIsKeptAndReadBackCut) {
    HWND hwnd = create();
    ASSERT_NE(hwnd, nullptr);
    char16_t text[5] = {u'x'};
    EXPECT_EQ(GetWindowTextW(hwnd, text, 5), 0);  // created with an empty title
    EXPECT_TRUE(SetWindowTextW(hwnd, u"ulmgard"));
    // Five places hold four characters and the closing zero, so the seven of "ulmgard" are cut to
    // "ulmg" and 4 is returned.
    EXPECT_EQ(GetWindowTextW(hwnd, text, 5), 4);
    EXPECT_EQ(std::u16string(text), u"ulmg");
    EXPECT_FALSE(SetWindowTextW(reinterpret_cast<HWND>(0x7), u"none"));
    EXPECT_EQ(GetWindowTextW(reinterpret_cast<HWND>(0x7), text, 5), 0);
    // A failed read empties the buffer, which still held "ulmg".
    EXPECT_EQ(text[0], 0);
    DestroyWindow(hwnd);
}

TEST_F(WindowTest, PostedMessagesComeInOrderAndCloseEndsWithQuit) {
    HWND w = create();
    g_seen.clear();
    ASSERT_TRUE(PostMessageW(w, WM_ACTIVATEAPP, 1, 0));
    ASSERT_TRUE(PostMessageW(w, WM_KEYDOWN, 0x41, 1));
    ASSERT_TRUE(PostMessageW(w, WM_CLOSE, 0, 0));
    MSG m{};
    // PM_NOREMOVE leaves the message queued, so the loop below still dispatches all three.
    EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_ACTIVATEAPP);
    int dispatched = 0;
    while (GetMessageW(&m, nullptr, 0, 0)) {
        DispatchMessageW(&m);
        ++dispatched;
    }
    // GetMessageW returned 0 for the quit but still filled in m, with the exit code in wParam.
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(dispatched, 3);
    // Three dispatches give four records, because WM_DESTROY is sent from within the handling of
    // WM_CLOSE.
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[0].message, WM_ACTIVATEAPP);
    EXPECT_EQ(g_seen[1].message, WM_KEYDOWN);
    EXPECT_EQ(g_seen[2].message, WM_CLOSE);
    EXPECT_EQ(g_seen[3].message, WM_DESTROY);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, GetMessageWakesOnPostFromAnotherThread) {
    HWND w = create();
    // The post may land before or during the wait; GetMessageW has to return it in both cases.
    std::thread poster([w] { PostMessageW(w, WM_USER + 1, 5, 6); });
    MSG m{};
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    poster.join();
    EXPECT_EQ(m.message, WM_USER + 1);
    EXPECT_EQ(m.hwnd, w);
    DestroyWindow(w);
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {}
}

TEST_F(WindowTest, MinimiseAndRestoreSendSizeKinds) {
    HWND w = create();
    g_seen.clear();
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(w));
    ShowWindow(w, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(w));
    ShowWindow(w, SW_RESTORE);
    EXPECT_FALSE(IsIconic(w));
    // The first show sends no WM_SIZE; only minimising and restoring do. Queued messages do not
    // appear here, since nothing is dispatched.
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].wParam, SIZE_MINIMIZED);
    EXPECT_EQ(g_seen[1].wParam, SIZE_RESTORED);
    EXPECT_EQ(LOWORD(g_seen[1].lParam), 640);
    DestroyWindow(w);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {}
}

// Global because the report hook below is a lambda without captures.
std::vector<std::string> g_reports;

TEST(MessageBox, HeadlessWritesToStderrReportsAndDoesNotBlock) {
    selectWindowBackend(true);
    setReportHook([](int level, const char* text, const char*, int, const char*) {
        g_reports.push_back(std::to_string(level) + " " + text);
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Disk \xC0 full", "Error", MB_ICONERROR), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, u"Continue?", nullptr, MB_OKCANCEL), IDOK);
    const std::string err = testing::internal::GetCapturedStderr();
    setReportHook(nullptr);
    // Byte C0 is the Cyrillic capital A in code page 1251, which is D0 90 in UTF-8.
    EXPECT_NE(err.find("Error: Disk \xD0\x90 full\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Continue?\n"), std::string::npos);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0], "1 message box: Error: Disk \xD0\x90 full");
    // Without an icon the level is 3 instead of 1, and a null caption leaves out the "Error: "
    // part.
    EXPECT_EQ(g_reports[1], "3 message box: Continue?");
}

TEST(Backend, NoDisplayFallsBackToHeadless) {
    // Tests run with SDL_VIDEODRIVER=dummy: SDL has no screen.
    EXPECT_STREQ(selectWindowBackend(false), "headless");
    EXPECT_STREQ(windowBackendName(), "headless");
}

// What a selection left unstarted is kept for the log; a display backend
// leaves nothing to say.
TEST(Backend, TheNoteSaysWhyAndWhatWasNotStarted) {
    // The factories that return a headless backend stand for a working display: the name stays
    // "headless" but the note is empty. The last row shows that the headless flag wins over such a
    // factory.
    const struct {
        DisplayBackendFactory factory;
        bool headless;
        const char* name;
        const char* note;
    } cases[] = {
        {nullptr, true, "headless",
         "headless run (--headless): window, input devices, drawing and sound output not started"},
        {nullptr, false, "headless",
         "no display: running headless; window, input devices, drawing and sound output not started"},
        {[] { return std::unique_ptr<WindowBackend>(); }, false, "headless",
         "no display: running headless; window, input devices, drawing and sound output not started"},
        {[] { return std::unique_ptr<WindowBackend>(makeHeadlessBackend()); }, false, "headless", ""},
        {[] { return std::unique_ptr<WindowBackend>(makeHeadlessBackend()); }, true, "headless",
         "headless run (--headless): window, input devices, drawing and sound output not started"},
    };
    for (const auto& c : cases) {
        registerDisplayBackend(c.factory);
        EXPECT_STREQ(selectWindowBackend(c.headless), c.name);
        EXPECT_STREQ(windowBackendNote(), c.note);
    }
    // The registered factory outlives the test, so it is cleared and the headless backend chosen
    // again for whatever runs next.
    registerDisplayBackend(nullptr);
    selectWindowBackend(true);
}

TEST(Gdi, SystemFontsAndFontHandles) {
    LOGFONTW icon{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof icon, &icon, 0));
    EXPECT_EQ(std::u16string(icon.lfFaceName), u"Tahoma");
    NONCLIENTMETRICSW m{};
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0));  // no cbSize
    m.cbSize = sizeof m;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0));
    EXPECT_EQ(m.lfCaptionFont.lfWeight, 700);

    HFONT f = CreateFontIndirectW(&m.lfCaptionFont);
    LOGFONTW back{};
    ASSERT_TRUE(GetFontDescription(f, &back));
    EXPECT_EQ(back.lfWeight, 700);
    EXPECT_TRUE(DeleteObject(f));
    // The first delete ended the handle, so a second delete and a description are both refused.
    EXPECT_FALSE(DeleteObject(f));
    EXPECT_FALSE(GetFontDescription(f, &back));
}

}  // namespace

namespace {

TEST_F(WindowTest, ActiveWindowFollowsShowingAndIsSettable) {
    // Clears any active window left from before, so that the null expected below can only come
    // from the hidden windows.
    SetActiveWindow(nullptr);
    HWND a = create();
    HWND b = create();
    EXPECT_EQ(GetActiveWindow(), nullptr);  // created hidden
    ShowWindow(a, SW_SHOW);
    EXPECT_EQ(GetActiveWindow(), a);
    // Returns the window that was active before; b becomes active although it is still hidden.
    EXPECT_EQ(SetActiveWindow(b), a);
    EXPECT_EQ(GetActiveWindow(), b);
    ShowWindow(a, SW_MINIMIZE);  // not the active one: nothing changes
    EXPECT_EQ(GetActiveWindow(), b);
    ShowWindow(b, SW_HIDE);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    ShowWindow(a, SW_RESTORE);
    EXPECT_EQ(GetActiveWindow(), a);
    DestroyWindow(a);
    // The active window was destroyed and hidden b does not take its place.
    EXPECT_EQ(GetActiveWindow(), nullptr);
    // A window that does not exist is refused.
    EXPECT_EQ(SetActiveWindow(a), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    DestroyWindow(b);
}

}  // namespace
