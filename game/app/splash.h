// The splash picture: a borderless window with per-pixel transparency that
// stands on the primary monitor's work area while the game starts. The
// picture is the program's PNG resource 1; the main-loop entry shows it
// before the main window is made, gamemain hides it once start-up has
// finished. It is never shown again in the run.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/font/gdi_memory.h"
#include "platform/win/resource.h"
#include "platform/window/window.h"

namespace qx {

// A decoded picture: width × height pixels of premultiplied BGRA, top-down.
struct SplashBitmapSource {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Registers the program's resources (the splash picture as 1, "PNG").
void registerAppResources();

// The layered splash window (owned by a hidden popup), or null when its class
// cannot be registered (after "This program requires Windows NT!").
platform::HWND createSplashWindow();
// A stream over a copy of the resource, or null.
platform::IStream* loadResourceStream(const char* name, const char* type);
// The picture as premultiplied BGRA; null for anything but a PNG of exactly
// one frame (an animation chunk counts as more) that decodes.
std::unique_ptr<SplashBitmapSource> decodePngResource(platform::IStream* stream);
// A top-down 32-bit DIB section holding the pixels; null for a zero size or
// when it cannot be made.
platform::HBITMAP createDibFromBitmapSource(const SplashBitmapSource& source);
// Places the bitmap's picture on the window: centred across the work area,
// its bottom edge on the work area's horizontal centre line.
void showSplashBitmap(platform::HWND window, platform::HBITMAP bitmap);

// All of the above, in order: the window, its picture (when one could be
// made), shown. Answers the window (also kept for the hide).
platform::HWND showSplash();
void hideSplash();
// Removes the splash windows and their class: the end of the run.
void destroySplash();
platform::HWND splashWindow();

}  // namespace qx
