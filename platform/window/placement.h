// Screen metrics and window placement: what the render device reads and
// changes when it sets a windowed mode. The screen size is configured (the
// platform set-up gives the display's, tests their own); frame and caption
// sizes are fixed values of this stand-in.
#pragma once

#include "platform/window/input_view.h"
#include "platform/window/window.h"

namespace platform {

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
int GetSystemMetrics(int index);
// The display's size in pixels (1920 x 1080 until set).
void SetScreenSize(int width, int height);

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
// A window's styles (WS_OVERLAPPEDWINDOW and no extended style until set);
// 0 for a window that does not exist.
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);

// Grows a client rectangle to the window rectangle of the styles.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
// The window's client origin on the screen added to the point.
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL GetWindowRect(HWND hwnd, RECT* rect);

inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_DEFERERASE = 0x2000;
// Moves and sizes the window unless SWP_NOMOVE / SWP_NOSIZE; the order
// argument is remembered only as "topmost or not".
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int width, int height, UINT flags);
// Places the window rectangle; the client area that results is sent as
// WM_SIZE and becomes the input feed's client size.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);

}  // namespace platform
