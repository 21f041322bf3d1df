/*
 * Drives the game from one loop: a pass sets the frame time, notifies the engine's listeners,
 * moves window messages, then runs the frame and idle lists. Dispatched messages come back through
 * mainWindowSubclassProc, which offers them to the window-message listeners; WindowLoopHelper is
 * such a listener and sorts them into the input lists. Loop and handler work through shared state:
 * the active flag picks the loop's branch, the stop flag ends it, and g_frameLockHeld and
 * g_lastFrameTime keep a frame drawn on WM_PAINT in step with the loop's own.
 */
#include "game/app/message_loop.h"

#include "game/app/application.h"

#include "game/core/game_ui_port.h"
#include "game/core/window_hooks.h"

#include "engine/display/render_mode.h"
#include "engine/input/manager.h"
#include "engine/input/window_lists.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/module.h"
#include "engine/zv/events.h"
#include "engine/zv/memory.h"
#include "engine/zv/sync.h"
#include "engine/zv/text.h"

#include "platform/win/clock.h"
#include "platform/window/placement.h"
#include "platform/window/window.h"

#include <memory>
#include <vector>

namespace qx {

namespace {

std::unique_ptr<zv::CriticalSection> g_frameLock;
// True while the frame list runs or lockFrame holds the lock. The loop and WM_PAINT read it so as
// not to start a frame inside another one.
bool g_frameLockHeld = false;
// Set by lockFrame alone, so unlockFrame gives the lock back only if lockFrame was what took it.
bool g_emergencyHeld = false;
bool g_inLoop = false;
double g_lastFrameTime = 0.0;
bool g_quit = false;
bool g_discardPending = false;
bool g_runInBackground = false;
bool g_windowed = true;
void (*g_guiProjectionUpdate)() = nullptr;
platform::WNDPROC g_previousProc = nullptr;

double g_frameTime = 0.1;
std::uint32_t g_frameLimit = 0;
std::uint32_t g_framesRun = 0;
std::uint32_t g_fixedStepMs = 0;

constexpr platform::UINT_PTR kLoopTimer = 1;
constexpr platform::UINT kLoopTimerMs = 32;
constexpr std::size_t kBufferStep = 128;

// Runs a list under the frame lock.
template <class List>
void underFrameLock(List& list, bool markHeld) {
    // Before createFrameLock or after deleteFrameLock the list simply runs without a lock. The
    // held flag changes only between enter and leave; the idle list passes false, so lockFrame
    // does not see the lock as held during idle callbacks.
    if (g_frameLock) g_frameLock->enter();
    if (markHeld) g_frameLockHeld = true;
    list.Call();
    if (markHeld) g_frameLockHeld = false;
    if (g_frameLock) g_frameLock->leave();
}

bool gameUiExists() { return GameUiExists(); }

void dispatch(const platform::MSG& msg) {
    platform::TranslateMessage(&msg);
    platform::DispatchMessageW(&msg);
}

// Removes every queued message; answers whether WM_QUIT was among them.
bool dropQueued() {
    platform::MSG msg{};
    bool quit = false;
    while (platform::PeekMessageW(&msg, nullptr, 0, 0, platform::PM_REMOVE)) quit |= msg.message == platform::WM_QUIT;
    return quit;
}

}  // namespace

// A local static is built on the first call, so other files can register callbacks while their own
// globals are still being set up.
Callbacker_T<void>& frameList() {
    static Callbacker_T<void> list(true);
    return list;
}

Callbacker_T<void>& idleList() {
    static Callbacker_T<void> list(true);
    return list;
}

Callbacker_T<unsigned short>& gameCharacterList() {
    static Callbacker_T<unsigned short> list(true);
    return list;
}

// A stall of 2.5 s reads as 0.1, and a pass measured as 0 reads as 0.001, so the clamped step is
// never zero.
double clampFrameTime(double seconds) {
    if (seconds >= 0.1) return 0.1;
    if (seconds <= 0.001) return 0.001;
    return seconds;
}

void createFrameLock() { g_frameLock = std::make_unique<zv::CriticalSection>("qx::frameLock"); }
void deleteFrameLock() { g_frameLock.reset(); }

// When the frame list already holds the lock, or there is none, this returns with g_emergencyHeld
// unchanged. Calls do not nest: a second one is ignored, and the first unlockFrame releases the
// lock.
void lockFrame() {
    if (g_frameLockHeld || !g_frameLock) return;
    g_frameLock->enter();
    g_frameLockHeld = true;
    g_emergencyHeld = true;
}

void unlockFrame() {
    if (!g_emergencyHeld) return;
    // Both flags drop while the lock is still owned, so whoever enters next finds them clear.
    g_frameLockHeld = false;
    g_emergencyHeld = false;
    g_frameLock->leave();
}

void requestDiscardPending() { g_discardPending = true; }
bool isRunInBackground() { return g_runInBackground; }
void setRunInBackground(bool on) { g_runInBackground = on; }
bool quitRequested() { return g_quit; }
void setQuitRequested(bool on) { g_quit = on; }
void setGuiProjectionUpdate(void (*update)()) { g_guiProjectionUpdate = update; }
void setPreviousWindowProc(platform::WNDPROC proc) { g_previousProc = proc; }
platform::WNDPROC previousWindowProc() { return g_previousProc; }

void setFrameLimit(std::uint32_t frames) {
    g_frameLimit = frames;
    g_framesRun = 0;  // a new run counts from its first frame
}
std::uint32_t framesRun() { return g_framesRun; }
double currentFrameTime() { return g_frameTime; }
void setFixedStep(std::uint32_t milliseconds) {
    g_fixedStepMs = milliseconds;
    // Zero leaves the clock as it is; the loop then no longer advances it.
    if (milliseconds == 0) return;
    platform::useVirtualClock(true);
    // Seconds are read as doubles: runs must start from one point for their
    // frame times to round alike. The next multiple of 2^20 s (about twelve
    // days) lies ahead of the real clock and is that point on any machine up
    // for less than that.
    platform::alignVirtualClock((std::uint64_t{1} << 20) * 1'000'000'000ull);
}

// Neither checks the 5 ms spacing nor updates g_lastFrameTime, so the loop's next frame is not
// delayed by this one.
void runFrameCallbacksOnce() { underFrameLock(frameList(), true); }

// With a limit of 3, the third call brings the count to 3 and asks to quit. The cast gives null
// while there is no qx::Application, and the request then waits for the next frame.
void countFrame() {
    ++g_framesRun;
    // Every frame from the last one on asks again: a run whose quit request
    // was taken back (or came before the application existed) still ends.
    if (g_frameLimit != 0 && g_framesRun >= g_frameLimit)
        if (auto* app = dynamic_cast<Application*>(zv::getApplication())) app->requestQuit();
}

void onRenderModeChanged(const RenderMode_t* mode) {
    if (mode == nullptr) return;
    g_windowed = mode->windowed != 0;
    const platform::HWND window = mainWindowHandle();
    if (window == nullptr) return;
    // Windowed: WS_VISIBLE | WS_OVERLAPPEDWINDOW; full screen: WS_POPUP |
    // WS_VISIBLE | 0x8, topmost.
    platform::SetWindowLongPtrW(window, platform::GWL_STYLE, g_windowed ? 0x10CF0000 : 0x90000008);
    platform::SetWindowLongPtrW(window, platform::GWL_EXSTYLE, g_windowed ? 0 : platform::WS_EX_TOPMOST);
}

platform::LRESULT mainWindowSubclassProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                         platform::LPARAM lParam) {
    using namespace platform;
    if (gameUiExists()) {
        if (message == WM_SIZE && g_guiProjectionUpdate != nullptr) g_guiProjectionUpdate();
        // Windows uses the low four bits of wParam itself, hence the mask. Answering 0 here keeps
        // Alt and F10 from opening the window menu.
        if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_KEYMENU) return 0;
        zv::WindowMessage m{hwnd, message, wParam, lParam};
        LRESULT result = 0;
        const int answer = zv::IWindowMsg::dispatch(&m, &result);
        if (answer == 1 || answer == 3) return result;
        // Offered to the listeners once already: straight to the default.
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // Before the game UI exists the messages take the older route; the engine's own procedure
    // stands in if no previous one was set.
    return CallWindowProcW(g_previousProc != nullptr ? g_previousProc : &zv::windowProc, hwnd, message, wParam,
                           lParam);
}

// Activation and the 0xFFFF message come before the fatal-error test, so they still work once an
// error is raised. The rest goes to the all-messages list first and is then sorted by kind.
int WindowLoopHelper::onMessage(zv::WindowMessage* message, platform::LRESULT* result) {
    using namespace platform;
    const UINT msg = message->message;
    if (msg == WM_ACTIVATEAPP) {
        if (message->wParam != 0) {
            zv::IActiveApp::notifyActivate();
            active = true;
        } else {
            zv::IActiveApp::notifyDeactivate();
            active = false;
        }
        return 0;
    }
    if (msg == 0xFFFF) {
        restart = true;
        app_.stopFlag = true;
        return 3;
    }
    if (IsFatalErrorRaised()) return 0;
    const zv::MessageData_s data{msg, message->wParam, message->lParam};
    input::AllMessagesList().Call(&data);
    *result = 0;
    switch (msg) {
        case WM_DESTROY:
            // Cleared first, because the loop checks this handle before it draws a frame. Only a
            // destruction that follows WM_CLOSE ends the loop here; otherwise closing is still
            // false.
            setMainWindowHandle(nullptr);
            if (closing) {
                PostQuitMessage(0);
                app_.stopFlag = true;
            }
            return 0;
        case WM_SIZE:
            if (message->wParam != SIZE_MINIMIZED) input::WindowSizeList().Call();
            return 0;
        case WM_PAINT:
            // Paints can arrive while runMessageLoop is held inside a dispatch, as in Windows' own
            // loop during a window drag, and the picture still moves then. The held test stops a
            // paint that arrives during a frame.
            if (g_inLoop && active && !g_frameLockHeld) {
                g_lastFrameTime = TimerGetSeconds();
                underFrameLock(frameList(), true);
            }
            return 0;
        case WM_CLOSE:
            // The game shuts down while its window still exists. closing must be set before
            // DestroyWindow, which sends WM_DESTROY from inside the call, where the handler reads
            // it; it also makes a second WM_CLOSE do nothing here.
            if (!closing) {
                gameCharacterList().ReleaseList();
                shutdownGame();
                ReleaseGlobalCallbackLists();
                closing = true;
                DestroyWindow(message->window);
            }
            return 0;
        case WM_ERASEBKGND:
            *result = 1;  // the background is never erased
            return 1;
        case WM_SETCURSOR:
            if (g_set_cursor_hook == nullptr) return 0;
            *result = g_set_cursor_hook();
            return 1;
        case WM_GETMINMAXINFO:
            if (message->lParam != 0) reinterpret_cast<MINMAXINFO*>(message->lParam)->ptMinTrackSize = POINT{640, 480};
            return 1;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP: {
            const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
            if (message->wParam == VK_LWIN || message->wParam == VK_RWIN) {
                // Tracked from the key's own messages. The shortcut below clears it as well, since
                // the release may go to another window once this one is minimized.
                windowsKeyHeld_ = down;
                return 1;
            }
            if ((message->wParam == 'D' || message->wParam == 'M') && windowsKeyHeld_) {
                // The desktop shortcut: the game gets out of the way.
                windowsKeyHeld_ = false;
                if (mainWindowHandle() != nullptr) ShowWindow(mainWindowHandle(), SW_MINIMIZE);
                return 1;
            }
            input::KeyMessageList().Call(&data);
            return 1;
        }
        case WM_CHAR: {
            // A character outside the basic plane arrives as two messages, one per surrogate, so
            // both lists are then called twice.
            const char16_t unit = static_cast<char16_t>(message->wParam);
            input::CharacterList().Call(zv::wideCharToAnsi(unit, static_cast<char>(0xFF)));
            gameCharacterList().Call(static_cast<unsigned short>(unit));
            return 1;
        }
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MOUSEWHEEL:
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP:
            input::MouseMessageList().Call(&data);
            return 1;
        default:
            if (msg >= 1983 && msg <= 1987 && g_user_message_hook != nullptr)
                *result = g_user_message_hook(msg, message->wParam, message->lParam);
            return 0;
    }
}

void runMessageLoop(Application& app, WindowLoopHelper& handler) {
    using namespace platform;
    // Kept for KillTimer at the end, because WM_DESTROY may have cleared the main window handle by
    // then.
    const HWND window = mainWindowHandle();
    if (window != nullptr) SetTimer(window, kLoopTimer, kLoopTimerMs, nullptr);
    std::vector<MSG> buffer;
    buffer.reserve(kBufferStep);
    // The first pass has no previous one: it counts as 0.1 s.
    double raw = 0.1;
    DWORD previous = timeGetTime();
    MSG first{};
    // Only looks, without removing: an ordinary message stays for the first pass, and a waiting
    // WM_QUIT keeps the loop from starting.
    PeekMessageW(&first, nullptr, 0, 0, PM_NOREMOVE);
    g_inLoop = true;
    // A new loop draws its first frame at once: the clock may stand behind
    // where an earlier loop left it (a fixed-step run moves the one clock
    // far ahead, a run after it may read the real clock again).
    g_lastFrameTime = 0.0;
    bool quit = first.message == WM_QUIT;
    while (!quit && !app.stopFlag) {
        // Advanced before the pass reads the clock. 16 ms become 16000000 ns; the cast comes first
        // because a 32-bit product would overflow from 4295 ms on.
        if (g_fixedStepMs != 0) advanceVirtualClock(static_cast<std::uint64_t>(g_fixedStepMs) * 1000000u);
        const double clamped = clampFrameTime(raw);
        g_frameTime = clamped;
        zv::processEvents();
        if (zv::IActiveApp::isActive()) {
            zv::INewFrame::notifyAll();
            // After a stall of 0.5 s the listeners get 0.1 and 0.5.
            zv::ITimer::notifyAll(static_cast<float>(clamped), static_cast<float>(raw));
        }
        if (input::Manager::impl() != nullptr) input::Manager::dispatch(input::Manager::getState(), -1);

        if (handler.active) {
            // The batch is collected first and dispatched afterwards, so a handler that raises the
            // discard flag can still stop the messages behind it.
            buffer.clear();
            MSG msg{};
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    quit = true;
                    break;
                }
                // PM_REMOVE does not take WM_PAINT off the queue; it comes back until the window
                // is validated. Buffering it would keep this inner loop from ending.
                if (msg.message == WM_PAINT) {
                    DispatchMessageW(&msg);
                    continue;
                }
                // Translated while collecting, so the WM_CHAR it posts is picked up by this same
                // peek loop.
                TranslateMessage(&msg);
                if (buffer.size() == buffer.capacity()) buffer.reserve(buffer.capacity() + kBufferStep);
                buffer.push_back(msg);
            }
            for (const MSG& m : buffer) {
                if (g_discardPending) break;
                DispatchMessageW(&m);
            }
            if (g_discardPending) {
                // The drop may remove WM_QUIT too, so its answer must be kept or the quit would be
                // lost.
                quit |= dropQueued();
                g_discardPending = false;
            }
            // Tested again because the dispatches above may have deactivated the game or destroyed
            // the window.
            if (!quit && handler.active && mainWindowHandle() != nullptr) {
                const double now = TimerGetSeconds();
                if (!g_frameLockHeld && now - g_lastFrameTime >= 0.005) {
                    // Stamped before the frame runs, so the frame's own duration counts towards
                    // the 5 ms.
                    g_lastFrameTime = now;
                    underFrameLock(frameList(), true);
                }
            }
        } else if (!g_runInBackground) {
            MSG msg{};
            // GetMessageW answers 0 for WM_QUIT. The window timer's messages end this wait, so the
            // idle list keeps running while the game is inactive.
            if (!GetMessageW(&msg, nullptr, 0, 0))
                quit = true;
            else
                dispatch(msg);
        } else {
            MSG msg{};
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    quit = true;
                    break;
                }
                dispatch(msg);
            }
            Sleep(kLoopTimerMs);
            // Breaking out here skips the idle list, which would otherwise run after the game was
            // shut down.
            if (g_quit) {
                shutdownGame();
                ReleaseGlobalCallbackLists();
                break;
            }
        }

        underFrameLock(idleList(), false);
        const DWORD now = timeGetTime();
        // Unsigned subtraction survives the wrap of the millisecond counter: from 4294967290 to 10
        // gives 16 ms, so raw is 0.016.
        raw = static_cast<double>(now - previous) / 1000.0;
        previous = now;
        zv::resetFrameCounter();
    }
    if (window != nullptr) KillTimer(window, kLoopTimer);
    g_inLoop = false;
}

}  // namespace qx
