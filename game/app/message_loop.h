// The game's message loop and its window-message listener. Each pass: the
// new-frame and timer events (while the application is active, with the
// elapsed time clamped to 0.001..0.1 s), input, the window messages (active:
// every queued message, then the frame list under the frame lock at most
// once per 5 ms; inactive: one blocking wait), then the idle list under the
// frame lock. A 32 ms window timer keeps messages flowing.
#pragma once

#include "engine/zv/application.h"
#include "engine/zv/callbacker.h"
#include "engine/zv/events.h"

struct RenderMode_t;

namespace qx {

class Application;

class WindowLoopHelper : public zv::IWindowMsg {
public:
    explicit WindowLoopHelper(Application& app) : app_(app) {}
    // 0 not handled, 1 handled (the result slot is the answer), 3 handled
    // and stop.
    int onMessage(zv::WindowMessage* message, platform::LRESULT* result) override;

    bool closing = false;
    bool active = true;
    bool restart = false;

private:
    Application& app_;
    bool windowsKeyHeld_ = false;
};

// The loop; returns when the application's stop flag is raised, WM_QUIT
// arrives, or (running in the background) the quit flag is raised.
void runMessageLoop(Application& app, WindowLoopHelper& handler);

// The frame-time clamp: 0.1 at or above 0.1, 0.001 at or below 0.001.
double clampFrameTime(double seconds);

// The frame list (the game's frame callback sits on it), the idle list (the
// modules' per-frame step) and the game's UTF-16 character list. The
// window-size, 8-bit character, key, mouse and window-message lists are the
// input layer's (engine/input/window_lists.h).
Callbacker_T<void>& frameList();
Callbacker_T<void>& idleList();
Callbacker_T<unsigned short>& gameCharacterList();

// The frame lock, taken by the loop around the frame and idle lists, and by
// FatalError's emergency path through lockFrame/unlockFrame.
void createFrameLock();
void deleteFrameLock();
void lockFrame();
void unlockFrame();

// Raised by the core module's input poll (its discard hook,
// game/core/window_hooks.h, is set to this): the loop drops the rest of the
// message batch and everything still queued.
void requestDiscardPending();
// The loop keeps polling while inactive when set; nothing sets it.
bool isRunInBackground();
void setRunInBackground(bool on);
// Raised by requestQuit; read by the background branch.
bool quitRequested();
void setQuitRequested(bool on);

// WM_SETCURSOR and messages 1983 to 1987 go to the core module's window
// hooks (game/core/window_hooks.h); whether the game UI exists is the core's
// game-UI port's answer (game/core/game_ui_port.h).

// What the subclass procedure does on WM_SIZE while the game UI exists (the
// GUI projection is rebuilt); installed by the game UI.
void setGuiProjectionUpdate(void (*update)());

// The window procedure installed in front of the engine's while the game
// runs; the engine's procedure is the previous one.
platform::LRESULT mainWindowSubclassProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                         platform::LPARAM lParam);
void setPreviousWindowProc(platform::WNDPROC proc);
platform::WNDPROC previousWindowProc();

// On the render layer's windowed-mode event: the main window's styles for
// windowed or full-screen mode.
void onRenderModeChanged(const RenderMode_t* mode);

// Counts a frame run (the frame callback's last step) and asks the
// application to quit after the number of frames given by "--frames N" (0:
// no limit). The frame itself is qx::frameCallback (frame.h).
void countFrame();
// Runs the frame list once under the frame lock (the render device asks for
// it when a screenshot needs a fresh picture).
void runFrameCallbacksOnce();
void setFrameLimit(std::uint32_t frames);
std::uint32_t framesRun();
// The frame time of the pass the frame runs in, clamped.
double currentFrameTime();
// "--fixed-step MS": the clock is virtual and each loop pass advances it by
// MS milliseconds (0: the real clock).
void setFixedStep(std::uint32_t milliseconds);

}  // namespace qx
