// Win32 user and GDI stand-ins: window classes, windows, the posted-message
// queue, message boxes, cursors, stock objects and the system fonts, with the
// Windows names and numeric values. Native events come from a backend chosen
// at start-up (backend.h): SDL2 with a display, or the headless queue that
// tests feed through PostMessageW.
#pragma once

#include "platform/font/gdi_object.h"
#include "platform/win/message_box.h"
#include "platform/win/system.h"
#include "platform/win/win_types.h"

namespace platform {

struct HICON__;
struct HCURSOR__;
struct HBRUSH__;
struct HMENU__;
using HICON = HICON__*;
using HCURSOR = HCURSOR__*;
using HBRUSH = HBRUSH__*;
using HMENU = HMENU__*;
using ATOM = WORD;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// Window messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_DEADCHAR = 0x0103;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_XBUTTONDOWN = 0x020B;
constexpr UINT WM_XBUTTONUP = 0x020C;
constexpr UINT WM_USER = 0x0400;

// WM_SYSCOMMAND: the menu opened from the keyboard (Alt).
constexpr WPARAM SC_KEYMENU = 0xF100;

// Virtual keys the window layer names.
constexpr WPARAM VK_LWIN = 0x5B;
constexpr WPARAM VK_RWIN = 0x5C;

// WM_SIZE kinds.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// Class and window styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;

// PeekMessage removal.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Message box styles and answers.
// Message box styles and answers: platform/win/message_box.h.

struct POINT {
    LONG x;
    LONG y;
};

// WM_GETMINMAXINFO: lParam points at the record; the window keeps the
// minimum tracking size its procedure leaves there.
struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char16_t* lpszMenuName;
    const char16_t* lpszClassName;
    HICON hIconSm;
};

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char16_t* lpszMenuName;
    const char16_t* lpszClassName;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

constexpr LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<DWORD>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }

// 8-bit class names and titles are in the engine's code page (CP_ACP).
struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

ATOM RegisterClassExW(const WNDCLASSEXW* wc);
ATOM RegisterClassA(const WNDCLASSA* wc);
BOOL UnregisterClassA(const char* className, HINSTANCE instance);
ATOM RegisterClassW(const WNDCLASSW* wc);
BOOL UnregisterClassW(const char16_t* className, HINSTANCE instance);

// Creates the window of a registered class: sends WM_CREATE (a -1 answer
// destroys it again and answers null), then WM_SIZE with the client size.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* title,
                     DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param);
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Sends WM_DESTROY, then forgets the window and drops its queued messages.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// Answers whether the window was visible before. Minimising sends WM_SIZE
// with SIZE_MINIMIZED; restoring sends SIZE_RESTORED.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
// The window that has the focus, or null. Showing a window (other than
// minimised or hidden) makes it active; hiding, minimising or destroying the
// active window leaves none. The display backend reports focus changes
// through SetActiveWindow; headless tests set it the same way.
HWND GetActiveWindow();
// Makes the window active (null: none); answers the window active before.
// A window that does not exist is refused with null and changes nothing.
HWND SetActiveWindow(HWND hwnd);

// The title bar text (headless: recorded; GetWindowTextW reads it back).
BOOL SetWindowTextW(HWND hwnd, const char16_t* text);
// Copies at most count - 1 units of the title and a terminator; answers the
// units copied (0 for a window that does not exist).
int GetWindowTextW(HWND hwnd, char16_t* text, int count);

// Window data slots: the window procedure (subclassing answers the previous
// one), and the styles of placement.h (GWL_STYLE, GWL_EXSTYLE: the same
// values as GetWindowLongW / SetWindowLongW).
constexpr int GWLP_WNDPROC = -4;
// Answers the previous value; 0 for a window that does not exist.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
// Calls a window procedure (one that SetWindowLongPtrW answered).
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The window's minimum size from its last WM_GETMINMAXINFO (0 x 0 before).
POINT GetMinimumWindowSize(HWND hwnd);

// Window timers: WM_TIMER (wParam = id) is queued when `periodMs` has passed
// on the program's clock, at most one waiting per timer. Setting an existing
// id restarts it. With the virtual clock, a blocking GetMessageW that finds
// nothing else advances the clock to the next timer.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT periodMs, void* callback);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// WM_CLOSE destroys the window; everything else answers 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure at once.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message; any thread may post. FALSE for a window that does not
// exist (a null window posts a thread message).
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues WM_QUIT, delivered once the queue holds nothing else.
void PostQuitMessage(int exitCode);
// Takes native events from the backend first. The window and range filters
// are not applied: there is one queue for the process.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
// Waits for a message; 0 for WM_QUIT, otherwise nonzero.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Characters reach the queue as WM_CHAR from the backend already, so there
// is nothing to translate: always FALSE.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);

// Shows a message box through the backend: the headless backend writes
// "caption: text" to standard error, reports it and answers at once: the
// next scripted answer when there is one, else the choice that goes on
// (IDOK, or IDRETRY for an Abort/Retry/Ignore box).
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type);
// 8-bit texts are in the engine's code page (CP_ACP).
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// The cursor display counter: the cursor shows while it is 0 or more.
// Answers the new count.
int ShowCursor(BOOL show);

// System cursors and icons by their resource ids; only identities here.
constexpr std::uintptr_t IDC_ARROW = 32512;
constexpr std::uintptr_t IDC_WAIT = 32514;
constexpr std::uintptr_t IDI_APPLICATION = 32512;
HCURSOR LoadCursorW(HINSTANCE instance, std::uintptr_t resourceId);
HICON LoadIconW(HINSTANCE instance, std::uintptr_t resourceId);


// Common controls need no set-up here.
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

}  // namespace platform
