#include "game/app/message_loop.h"

#include "game/app/application.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/module.h"
#include "engine/input/window_lists.h"
#include "engine/zv/events.h"
#include "engine/zv/text.h"
#include "engine/zv/sync.h"

#include "platform/window/window.h"

#include <memory>

namespace qx {

namespace {

std::unique_ptr<zv::CriticalSection> g_frameLock;
bool g_frameLockHeld = false;
bool g_emergencyHeld = false;
bool g_inLoop = false;
double g_lastFrameTime = 0.0;
double g_frameTime = 0.1;
std::uint32_t g_frameLimit = 0;
std::uint32_t g_framesRun = 0;

void runFrameList() {
    if (g_frameLock) g_frameLock->enter();
    g_frameLockHeld = true;
    frameList().Call();
    g_frameLockHeld = false;
    if (g_frameLock) g_frameLock->leave();
}

}  // namespace

Callbacker_T<void>& frameList() {
    static Callbacker_T<void> list(true);
    return list;
}

Callbacker_T<void>& idleList() {
    static Callbacker_T<void> list(true);
    return list;
}

double clampFrameTime(double seconds) {
    if (seconds >= 0.1) return 0.1;
    if (seconds <= 0.001) return 0.001;
    return seconds;
}

void createFrameLock() { g_frameLock = std::make_unique<zv::CriticalSection>("qx::frameLock"); }
void deleteFrameLock() { g_frameLock.reset(); }

void lockFrame() {
    if (g_frameLockHeld || !g_frameLock) return;
    g_frameLock->enter();
    g_frameLockHeld = true;
    g_emergencyHeld = true;
}

void unlockFrame() {
    if (!g_emergencyHeld) return;
    g_frameLockHeld = false;
    g_emergencyHeld = false;
    g_frameLock->leave();
}

void setFrameLimit(std::uint32_t frames) {
    g_frameLimit = frames;
    g_framesRun = 0;  // a new run counts from its first frame
}
std::uint32_t framesRun() { return g_framesRun; }
double currentFrameTime() { return g_frameTime; }

void frameCallback() {
    Module_c::UpdateAllModules(g_frameTime);
    ++g_framesRun;
    if (g_frameLimit != 0 && g_framesRun == g_frameLimit && mainWindowHandle() != nullptr)
        platform::PostMessageW(mainWindowHandle(), platform::WM_CLOSE, 0, 0);
}

int WindowLoopHelper::onMessage(zv::WindowMessage* message, platform::LRESULT* result) {
    using namespace platform;
    if (message->message == WM_ACTIVATEAPP) {
        if (message->wParam != 0) {
            zv::IActiveApp::notifyActivate();
            active = true;
        } else {
            zv::IActiveApp::notifyDeactivate();
            active = false;
        }
        *result = 0;
        return 0;
    }
    if (message->message == 0xFFFF) {
        restart = true;
        app_.stopFlag = true;
        *result = 0;
        return 3;
    }
    if (IsFatalErrorRaised()) return 0;
    *result = 0;
    const zv::MessageData_s data{message->message, message->wParam, message->lParam};
    input::AllMessagesList().Call(&data);
    switch (message->message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            // The two Windows keys are swallowed.
            if (message->wParam == 0x5B || message->wParam == 0x5C) return 3;
            input::KeyMessageList().Call(&data);
            return 0;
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
            return 0;
        case WM_DESTROY:
            setMainWindowHandle(nullptr);
            if (closing) {
                PostQuitMessage(0);
                app_.stopFlag = true;
            }
            return 0;
        case WM_SIZE:
            if (message->wParam != SIZE_MINIMIZED) input::WindowSizeList().Call();
            return 0;
        case WM_CHAR:
            input::CharacterList().Call(zv::wideCharToAnsi(static_cast<char16_t>(message->wParam)));
            return 0;
        case WM_CLOSE:
            if (!closing) {
                shutdownGame();
                ReleaseGlobalCallbackLists();
                closing = true;
                DestroyWindow(message->window);
            }
            return 1;
        default:
            return 0;
    }
}

void runMessageLoop(Application& app, WindowLoopHelper& handler) {
    using namespace platform;
    double clamped = 0.1;
    double raw = 0.1;
    double previous = zv::getSecondsSinceStart();
    MSG first{};
    PeekMessageW(&first, nullptr, 0, 0, PM_NOREMOVE);
    g_inLoop = true;
    bool quit = first.message == WM_QUIT;
    while (!quit && !app.stopFlag) {
        clamped = clampFrameTime(raw);
        g_frameTime = clamped;
        if (zv::IActiveApp::isActive()) {
            zv::INewFrame::notifyAll();
            zv::ITimer::notifyAll(static_cast<float>(clamped), static_cast<float>(raw));
        }
        if (handler.active) {
            MSG msg{};
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    quit = true;
                    break;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (!quit && handler.active && mainWindowHandle() != nullptr) {
                const double now = TimerGetSeconds();
                if (!g_frameLockHeld && now - g_lastFrameTime >= 0.005) {
                    g_lastFrameTime = now;
                    runFrameList();
                }
            }
        } else {
            MSG msg{};
            if (!GetMessageW(&msg, nullptr, 0, 0)) {
                quit = true;
            } else {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        if (g_frameLock) g_frameLock->enter();
        idleList().Call();
        if (g_frameLock) g_frameLock->leave();
        const double now = zv::getSecondsSinceStart();
        raw = now - previous;
        previous = now;
    }
    g_inLoop = false;
}

}  // namespace qx
