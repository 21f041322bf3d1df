// Keeping the one device usable: acquisition before a frame (with a reset
// after a loss, once the window has the focus again), the present with its
// frame-latency limit by event queries, the frame's scene, and windowed
// resizes that the next acquisition applies.
#pragma once

#include "platform/win/system.h"

// False when the device is lost and could not be reset now.
bool RenderAcquireDevice();
// Applies a pending window resize, then acquires.
bool RenderApplyResizeAndAcquire();
// Waits for the focus and applies the current mode again.
bool RenderResetDevice();
// The state work after the device was created or reset; true.
bool RenderRestoreDeviceState();
void RenderReleaseQueries();
void RenderPresent(platform::HWND destinationOverride);
// Scenes for drawing that may happen inside or outside the frame: nothing
// while the frame's own scene is open.
void RenderBeginScene();
void RenderEndScene();
void RenderBeginFrameScene();
void RenderEndFrameScene();
// Listener of RenderModeSetEvent: marks a resize when the main window's
// client area differs from the windowed mode.
void RenderOnModeSet();
bool RenderIsResizePending();
void RenderClearResizePending();

// The event-query ring has this many slots; "r_query" above it is clamped.
constexpr int kRenderQuerySlots = 8;
