// The display's device context of a window and the desktop gamma ramp set
// through it (three tables of 256 words: red, green, blue).
#pragma once

#include "platform/font/gdi_memory.h"

namespace platform {

// A display device context for the window (released with ReleaseDC).
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
// FALSE for a null device context or ramp.
BOOL SetDeviceGammaRamp(HDC dc, const void* ramp);
BOOL GetDeviceGammaRamp(HDC dc, void* ramp);

}  // namespace platform
