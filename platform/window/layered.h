// Layered windows and monitors, in the shape of the Win32 calls the game's
// splash picture makes: UpdateLayeredWindow with a per-pixel-alpha bitmap,
// the primary monitor's work area, the screen's device context.
//
// A layered window keeps the picture it was last given (premultiplied BGRA,
// top-down) and its place; the display backend shows it as a borderless
// window with the picture over black (no per-pixel window alpha), the
// headless one shows nothing and the picture is only recorded.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/font/display_gamma.h"
#include "platform/font/gdi_memory.h"
#include "platform/window/window.h"

namespace platform {

constexpr DWORD WS_EX_LAYERED = 0x00080000;

struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};
constexpr BYTE AC_SRC_OVER = 0x00;
constexpr BYTE AC_SRC_ALPHA = 0x01;
constexpr DWORD ULW_COLORKEY = 0x1;
constexpr DWORD ULW_ALPHA = 0x2;
constexpr DWORD ULW_OPAQUE = 0x4;

// Moves the layered window to *position with *size (each may be null: kept)
// and, with a source context, takes the size's rectangle at *sourcePoint of
// the 32-bit bitmap selected into it as the window's picture. Only
// per-pixel alpha (ULW_ALPHA with AC_SRC_ALPHA) and ULW_OPAQUE are ported.
// FALSE for a window that does not exist or is not layered, a source
// context without a 32-bit DIB section, or a rectangle outside it.
BOOL UpdateLayeredWindow(HWND hwnd, HDC destination, const POINT* position, const SIZE* size, HDC source,
                         const POINT* sourcePoint, COLORREF key, const BLENDFUNCTION* blend, DWORD flags);

struct HMONITOR__;
using HMONITOR = HMONITOR__*;
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;

struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
constexpr DWORD MONITORINFOF_PRIMARY = 1;

// There is one monitor, the backend's display: every point is on it.
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
// Its work area (the display's usable bounds; the headless display's is set
// by tests, 1920 x 1040 at first) and bounds. FALSE for another handle or a
// record whose cbSize is not sizeof(MONITORINFO).
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);

// Draws the window now; nothing is pending here, so this only checks it.
BOOL UpdateWindow(HWND hwnd);

// What a layered window shows, for tests.
struct LayeredWindowPicture {
    POINT position{0, 0};
    SIZE size{0, 0};
    std::vector<std::uint32_t> bgra;  // premultiplied, top-down; empty: no picture yet
};
// FALSE when the window is not a layered window alive.
BOOL GetLayeredWindowPicture(HWND hwnd, LayeredWindowPicture* picture);

namespace layered_detail {
// The window tables call these as layered windows come and go.
void created(HWND hwnd, DWORD exStyle);
void destroyed(HWND hwnd);
}  // namespace layered_detail

}  // namespace platform
