// The render device's video mode record, the window it draws into, its
// view-size hook, the windowed-mode event and the mode-set event, as the
// input, window and geometry layers use them; the render device fires them.
//
// Other names: the input layer calls RenderWindowedEvent its "render-mode
// callback list", and Render_AdjustDisplaySize the display-size adjustment.
#pragma once

#include "engine/zv/callbacker.h"
#include "platform/win/system.h"

#include <cstdint>

// A video mode. The view size is the area the user interface lays out in,
// centred in the back buffer; the back-buffer size follows it.
struct RenderMode_t {
    std::int32_t viewWidth;
    std::int32_t viewHeight;
    std::int32_t width;   // back buffer
    std::int32_t height;  // back buffer
    std::uint32_t format;
    std::uint32_t depthFormat;
    std::int32_t refreshRate;
    std::uint8_t windowed;  // 1 windowed, 0 full screen
};

// The window the device presents to: the window set with
// Render_SetMainWindow, else the application's main window.
platform::HWND Render_GetMainWindow();
void Render_SetMainWindow(platform::HWND window);

// Fired with the new mode when a windowed mode is set and when the windowed
// flag changes.
Callbacker_T<const RenderMode_t*>& RenderWindowedEvent();

// Fired after the render device has set a mode. Kept here, below the device,
// so that the geometry library can keep its screen size on it.
Callbacker_T<void>& RenderModeSetEvent();

// The view-size hook: may change a size in place; the default leaves it.
using RenderViewSizeHook = void (*)(std::int32_t* width, std::int32_t* height);
void Render_SetViewSizeHook(RenderViewSizeHook hook);  // null restores the default
// Replaces a window size by the size of the render area used for it.
void Render_AdjustDisplaySize(std::int32_t* width, std::int32_t* height);
