// The game's message loop and its window-message listener. Each pass: the
// timer and new-frame events (while the application is active), the window
// messages, the frame list at most once per 5 ms under the frame lock, and
// the idle list. The frame time handed to the timer is clamped to
// 0.001..0.1 s.
#pragma once

#include "engine/zv/application.h"
#include "engine/zv/callbacker.h"

namespace qx {

class Application;

class WindowLoopHelper : public zv::IWindowMsg {
public:
    explicit WindowLoopHelper(Application& app) : app_(app) {}
    int onMessage(zv::WindowMessage* message, platform::LRESULT* result) override;

    bool closing = false;
    bool active = true;
    bool restart = false;

private:
    Application& app_;
};

// The loop; returns when the application's stop flag is raised or WM_QUIT
// arrives.
void runMessageLoop(Application& app, WindowLoopHelper& handler);

// The frame-time clamp: 0.1 at or above 0.1, 0.001 at or below 0.001.
double clampFrameTime(double seconds);

// The frame list (the game's frame callback sits on it) and the idle list.
// The window-size and character lists are the input layer's.
Callbacker_T<void>& frameList();
Callbacker_T<void>& idleList();

// The frame lock, taken by the loop around the frame and idle lists, and by
// FatalError's emergency path through lockFrame/unlockFrame.
void createFrameLock();
void deleteFrameLock();
void lockFrame();
void unlockFrame();

// The game's per-frame callback: module update with the frame time. Ends the
// run after the number of frames given by "--frames N" (0: no limit).
void frameCallback();
void setFrameLimit(std::uint32_t frames);
std::uint32_t framesRun();
// The frame time of the pass the frame runs in, clamped.
double currentFrameTime();

}  // namespace qx
