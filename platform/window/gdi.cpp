/*
 * Carries the 8-bit (A) window calls over to their UTF-16 (W) forms by widening their strings from
 * the ANSI code page. Message boxes end at the window backend, while class and window calls go on
 * to the W functions. Cursor and icon loading just turns a resource id into a handle.
 */
#include "platform/window/backend.h"
#include "platform/window/window.h"

#include "platform/win/codepage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

namespace {

// The length -1 makes the count include the terminating NUL, which the final resize drops: "OK"
// gives n = 3 and a string of 2. Null input or a failed conversion gives an empty string.
std::u16string widen(const char* text) {
    if (text == nullptr) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
    return windowBackend().messageBox(owner, text, caption, type);
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    const std::u16string t = widen(text);
    const std::u16string c = widen(caption);
    // A null caption stays null so the backend can tell it from an empty one; a null text becomes
    // empty.
    return MessageBoxW(owner, t.c_str(), caption != nullptr ? c.c_str() : nullptr, type);
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (wc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Must stay alive through RegisterClassW, since the wide structure points into it. The menu
    // name is not carried over.
    const std::u16string name = widen(wc->lpszClassName);
    WNDCLASSW wide{wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                   wc->hIcon, wc->hCursor, wc->hbrBackground, nullptr, name.c_str()};
    return RegisterClassW(&wide);
}

BOOL UnregisterClassA(const char* className, HINSTANCE instance) {
    if (className == nullptr) return FALSE;
    return UnregisterClassW(widen(className).c_str(), instance);
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    const std::u16string c = widen(className);
    const std::u16string t = widen(title);
    // A null class name is passed on as null, whereas a null title becomes an empty one.
    return CreateWindowExW(exStyle, className != nullptr ? c.c_str() : nullptr, t.c_str(), style, x, y, width,
                           height, parent, menu, instance, param);
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HCURSOR LoadCursorW(HINSTANCE, std::uintptr_t resourceId) {
    // No resource is loaded: the id itself is the handle, which IsSystemCursor recognises by its
    // small value.
    return reinterpret_cast<HCURSOR>(resourceId);
}

HICON LoadIconW(HINSTANCE, std::uintptr_t resourceId) {
    return reinterpret_cast<HICON>(resourceId);
}


BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) { return init != nullptr ? TRUE : FALSE; }

}  // namespace platform
