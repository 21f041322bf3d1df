/*
 * Answers screen metrics and keeps the outer rectangle and styles of windows, in a table apart
 * from the one in window.cpp. Records appear on first use with default styles, and IsWindow is
 * asked beforehand whether the handle is alive. Rectangles are outer ones; the client area is
 * found by running AdjustWindowRectEx on an empty rectangle and using the result as the frame's
 * inset. SetWindowPos ends in MoveWindow, which stores the rectangle and then reports the new
 * client size to the input feed and the window procedure.
 */
#include "platform/window/placement.h"
#include "platform/window/backend.h"

#include "platform/dinput/input_feed.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform {

namespace {

struct Placement {
    RECT rect{0, 0, 0, 0};
    LONG style = static_cast<LONG>(WS_OVERLAPPEDWINDOW);
    LONG exStyle = 0;
    bool placed = false;
};

struct PlacementState {
    std::mutex mutex;
    int screenWidth = 1920;
    int screenHeight = 1080;
    std::map<HWND, Placement> windows;
};

PlacementState& placement_state() {
    static PlacementState s;
    return s;
}

constexpr int kFrame = 4;
constexpr int kCaption = 23;
constexpr int kMenu = 20;

// The window rectangle of a window never placed: the client area at the
// screen origin with the frame around it.
Placement& placementOf(PlacementState& s, HWND hwnd) {
    // The caller holds the lock, and the reference is to be used under it.
    Placement& p = s.windows[hwnd];
    if (!p.placed) {
        RECT client{0, 0, 0, 0};
        GetClientRect(hwnd, &client);
        // With the default styles a client area of 800 x 600 becomes (-4, -27, 804, 604): 4 of
        // frame on each side and 23 of caption on top.
        p.rect = client;
        AdjustWindowRectEx(&p.rect, static_cast<DWORD>(p.style), FALSE, static_cast<DWORD>(p.exStyle));
        p.placed = true;
    }
    return p;
}

}  // namespace

int GetSystemMetrics(int index) {
    PlacementState& s = placement_state();
    std::lock_guard lock(s.mutex);
    switch (index) {
        case SM_CXSCREEN: return s.screenWidth;
        case SM_CYSCREEN: return s.screenHeight;
        case SM_CXFRAME:
        case SM_CYFRAME: return kFrame;
        case SM_CYCAPTION: return kCaption;
        case SM_CYMENU: return kMenu;
        default: return 0;
    }
}

void SetScreenSize(int width, int height) {
    PlacementState& s = placement_state();
    std::lock_guard lock(s.mutex);
    s.screenWidth = width;
    s.screenHeight = height;
}

LONG GetWindowLongW(HWND hwnd, int index) {
    if (!IsWindow(hwnd)) return 0;
    PlacementState& s = placement_state();
    std::lock_guard lock(s.mutex);
    Placement& p = s.windows[hwnd];
    return index == GWL_STYLE ? p.style : index == GWL_EXSTYLE ? p.exStyle : 0;
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    if (!IsWindow(hwnd)) return 0;
    PlacementState& s = placement_state();
    std::unique_lock lock(s.mutex);
    Placement& p = s.windows[hwnd];
    LONG* field = index == GWL_STYLE ? &p.style : index == GWL_EXSTYLE ? &p.exStyle : nullptr;
    if (!field) return 0;
    const LONG old = *field;
    *field = value;
    // The exclusive or leaves the bits that changed, so the backend hears of it when WS_THICKFRAME
    // flips and not on other style changes. The lock is released before that call.
    if (index == GWL_STYLE && ((old ^ value) & static_cast<LONG>(WS_THICKFRAME)) != 0) {
        lock.unlock();
        windowBackend().setResizable(hwnd, (static_cast<DWORD>(value) & WS_THICKFRAME) != 0);
    }
    return old;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD) {
    if (!rect) return FALSE;
    // WS_CAPTION is two bits and both must be set for a caption, while one of them is enough for
    // the frame below.
    if ((style & WS_CAPTION) == WS_CAPTION) rect->top -= kCaption;
    if (style & (WS_THICKFRAME | WS_CAPTION)) {
        rect->left -= kFrame;
        rect->right += kFrame;
        rect->top -= kFrame;
        rect->bottom += kFrame;
    }
    if (menu) rect->top -= kMenu;
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    if (!point || !IsWindow(hwnd)) return FALSE;
    PlacementState& s = placement_state();
    std::lock_guard lock(s.mutex);
    const Placement& p = placementOf(s, hwnd);
    RECT inset{0, 0, 0, 0};
    AdjustWindowRectEx(&inset, static_cast<DWORD>(p.style), FALSE, static_cast<DWORD>(p.exStyle));
    // The inset's left and top are zero or negative, so subtracting them steps inward: a default
    // window at (100, 100) has its client origin at (104, 127).
    point->x += p.rect.left - inset.left;
    point->y += p.rect.top - inset.top;
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    if (!rect || !IsWindow(hwnd)) return FALSE;
    PlacementState& s = placement_state();
    std::lock_guard lock(s.mutex);
    *rect = placementOf(s, hwnd).rect;
    return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int width, int height, UINT flags) {
    if (!IsWindow(hwnd)) return FALSE;
    RECT r;
    GetWindowRect(hwnd, &r);
    if (!(flags & SWP_NOMOVE)) {
        // Right and bottom must shift first, while left and top still hold the old corner; this
        // keeps the size.
        r.right += x - r.left;
        r.bottom += y - r.top;
        r.left = x;
        r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + width;
        r.bottom = r.top + height;
    }
    // This runs even with SWP_NOMOVE and SWP_NOSIZE both set, so after a style change the client
    // size is worked out anew from the same outer rectangle.
    return MoveWindow(hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, (flags & SWP_NOREDRAW) ? FALSE : TRUE);
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    if (!IsWindow(hwnd)) return FALSE;
    int clientWidth = 0, clientHeight = 0;
    {
        PlacementState& s = placement_state();
        std::lock_guard lock(s.mutex);
        Placement& p = placementOf(s, hwnd);
        p.rect = RECT{x, y, x + width, y + height};
        RECT inset{0, 0, 0, 0};
        AdjustWindowRectEx(&inset, static_cast<DWORD>(p.style), FALSE, static_cast<DWORD>(p.exStyle));
        // A default window of 808 x 631 leaves a client area of 800 x 600; one smaller than its
        // frame gives 0.
        clientWidth = std::max(0, width - (inset.right - inset.left));
        clientHeight = std::max(0, height - (inset.bottom - inset.top));
    }
    // The lock is free by now, because the window procedure may call back into the functions
    // above, and the mutex is not recursive.
    InputFeed::instance().setClientSize(clientWidth, clientHeight);
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(clientWidth, clientHeight));
    return TRUE;
}

}  // namespace platform
