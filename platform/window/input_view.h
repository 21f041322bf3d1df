// The window-message and user32 views of the input feed (platform/dinput):
// the asynchronous key state, the pointer position and client area, the
// keyboard layout, mouse capture and keyboard focus. Reading the same feed as
// the DirectInput stand-in keeps window messages, device state and
// GetAsyncKeyState in agreement.
//
// The feed functions: FeedKey, FeedChar, FeedMouseMove, FeedMouseButton and
// FeedMouseWheel change the feed and post the window message a real keyboard
// or mouse causes, so all three views see one event. Tests call them as the
// scripted backend; the SDL2 input source (platform/window_sdl) calls the same
// functions for every SDL event.
#pragma once

#include "platform/window/window.h"

#include <atomic>
#include <cstdint>

namespace platform {

using SHORT = std::int16_t;
using HKL = std::uintptr_t;

// Virtual keys the input code names.
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_XBUTTON1 = 0x05;
constexpr int VK_XBUTTON2 = 0x06;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;

// Message values besides window.h's.
constexpr UINT WM_EXITMENULOOP = 0x0212;
constexpr WORD XBUTTON1 = 0x0001;
constexpr WORD XBUTTON2 = 0x0002;

// The keyboard's virtual-key table: the DirectInput scan code of a virtual
// key, 0 for keys without one (the generic Shift, Ctrl and Alt keys among
// them: their left and right keys are told apart by polling).
std::uint8_t virtualKeyToDik(unsigned vk);
// The virtual key a key message carries for a scan code: the generic Shift,
// Ctrl and Alt keys for their left and right keys; 0 when none.
unsigned dikToVirtualKey(unsigned dik);

// Top bit set while the key or mouse button is down on the feed.
SHORT GetAsyncKeyState(int vk);
// The key state as the messages delivered so far left it: the feed posts
// each message as it changes, so this is the asynchronous state (the
// toggle bit is not kept).
SHORT GetKeyState(int vk);
// Changes whenever the key state GetKeyState answers may have changed (the
// feed's key-state version): a caller asking the same question on every
// message may keep its answer while this stays the same.
std::uint32_t KeyStateVersion();
// The word KeyStateVersion reads, for a caller on a hot path that keeps its
// address (it stays valid for the whole program).
const std::atomic<std::uint32_t>& KeyStateVersionWord();
// The longest time between the two clicks of a double click, in ms.
UINT GetDoubleClickTime();
// The pointer in screen coordinates. The feed holds it in client coordinates
// of the window it follows, whose client area starts at the screen origin.
BOOL GetCursorPos(POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// The client area of the followed window: (0, 0, width, height).
BOOL GetClientRect(HWND hwnd, RECT* rect);
HKL GetKeyboardLayout(DWORD threadId);

// Mouse capture: one window of the process may hold it.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
// Keyboard focus (remembered; the real backend's window keeps its own).
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// Whether the window has a menu bar; the engine's windows never do.
HMENU GetMenu(HWND hwnd);

// Scripted input: changes the feed (first keyboard or mouse) and posts the
// matching message to the window. A key posts WM_KEYDOWN / WM_KEYUP (or the
// WM_SYS forms while an Alt key is down) with the virtual key and the scan
// code in bits 16 to 23; a button posts its WM_ button message with the
// pointer position; the wheel posts WM_MOUSEWHEEL with the delta in the high
// word of wParam.
void FeedKey(HWND hwnd, unsigned dik, bool down);
// The same with a virtual key chosen apart from the scan code, as another
// keyboard layout gives it (a Cyrillic layout puts virtual key 0x43 on a
// key other than C).
void FeedKeyAs(HWND hwnd, unsigned dik, unsigned virtual_key, bool down);
// The keyboard's auto-repeat of a key held down: WM_KEYDOWN (or
// WM_SYSKEYDOWN) with the previous-state bit; the feed, and so DirectInput,
// sees no new event.
void FeedKeyRepeat(HWND hwnd, unsigned dik);
// A typed character: WM_CHAR with the UTF-16 unit.
void FeedChar(HWND hwnd, char16_t character);
// The pointer moved by (dx, dy) to (x, y) in client coordinates: relative
// movement for DirectInput, the new position, and WM_MOUSEMOVE.
void FeedMouseMove(HWND hwnd, LONG dx, LONG dy, LONG x, LONG y);
// A second press of the left button within the double-click time posts
// WM_LBUTTONDBLCLK instead of WM_LBUTTONDOWN.
void FeedMouseButton(HWND hwnd, int button, bool down, bool doubleClick = false);
void FeedMouseWheel(HWND hwnd, int delta);

}  // namespace platform
