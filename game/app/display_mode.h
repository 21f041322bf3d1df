// The screen size when the player's configuration has none, and the
// resolution hook through which the render layer fits every back-buffer
// size to one of the supported aspect ratios (resolutions.txt).
#pragma once

#include <cstdint>

class game_config_c;

namespace qx {

// First run (no stored width or height): the current desktop mode of the
// configured adapter when it has at least 1024 x 768 pixels, else 1024 x 768
// at 60 Hz; stored as the screen size and refresh rate, full screen.
void detectDisplayMode(game_config_c& config);

// Fits (w, h) to x:y: the largest height from h down to y whose width
// height * x / y is whole and at most w. False (size unchanged) when no
// height qualifies.
bool fitResolution(std::int32_t* w, std::int32_t* h, std::int32_t x, std::int32_t y);

// The render layer's resolution hook: the configured aspect ratio when the
// table lists it, else the table's ratio giving the largest area (the
// earlier on equal areas); the size stays when nothing fits.
void adjustResolution(std::int32_t* w, std::int32_t* h);

// On the device's mode-set event: runs the core's display-mode list (the
// game UI lays its screens out again) with the mode the device now has.
// The game start puts it on the event before the modules start, so that
// the engine's own listeners (screen size, frames) have seen the mode first.
void onDeviceModeSet();
void installDisplayModeLink();
void uninstallDisplayModeLink();

}  // namespace qx
