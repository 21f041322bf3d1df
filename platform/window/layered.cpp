/*
 * Keeps a picture and a place for each window created with WS_EX_LAYERED and passes changes on to
 * the display backend. The records sit in one map under one mutex; window.cpp opens a record while
 * it creates the window and drops it when the window goes. UpdateLayeredWindow works on a copy of
 * the record, writes it back once the checks have passed, and tells the backend after the lock is
 * released. The monitor calls need no record: they answer from the backend's work area.
 */
#include "platform/window/layered.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/window/backend.h"

namespace platform {

namespace {

struct Layered {
    std::mutex mutex;
    std::map<HWND, LayeredWindowPicture> windows;
};

Layered& layered() {
    static Layered l;
    return l;
}

HMONITOR const kMonitor = reinterpret_cast<HMONITOR>(std::uintptr_t{1});

}  // namespace

namespace layered_detail {

void created(HWND hwnd, DWORD exStyle) {
    // The style at creation decides: without a record, UpdateLayeredWindow and
    // GetLayeredWindowPicture return FALSE for the window.
    if ((exStyle & WS_EX_LAYERED) == 0) return;
    Layered& l = layered();
    std::lock_guard lock(l.mutex);
    l.windows[hwnd] = LayeredWindowPicture{};
}

void destroyed(HWND hwnd) {
    Layered& l = layered();
    std::lock_guard lock(l.mutex);
    // DestroyWindow calls this for layered and plain windows alike; erasing a handle without a
    // record does nothing.
    l.windows.erase(hwnd);
}

}  // namespace layered_detail

BOOL UpdateLayeredWindow(HWND hwnd, HDC, const POINT* position, const SIZE* size, HDC source,
                         const POINT* sourcePoint, COLORREF, const BLENDFUNCTION* blend, DWORD flags) {
    if (!IsWindow(hwnd)) return FALSE;
    const bool alpha = (flags & ULW_ALPHA) != 0 && blend != nullptr && (blend->AlphaFormat & AC_SRC_ALPHA) != 0;
    // A call without a source context passes whatever its flags, as it can only move or resize.
    if (!alpha && (flags & ULW_OPAQUE) == 0 && source != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);  // colour keys are not ported
        return FALSE;
    }
    // Changes go into a copy, so a failed check below leaves the stored picture as it was, and the
    // pixels are copied without holding the lock.
    LayeredWindowPicture next;
    {
        Layered& l = layered();
        std::lock_guard lock(l.mutex);
        auto it = l.windows.find(hwnd);
        if (it == l.windows.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        next = it->second;
    }
    if (position != nullptr) next.position = *position;
    if (size != nullptr) next.size = *size;
    if (source != nullptr) {
        DIBSECTION dib{};
        HGDIOBJ bitmap = GetCurrentObject(source, OBJ_BITMAP);
        const POINT from = sourcePoint != nullptr ? *sourcePoint : POINT{0, 0};
        if (bitmap == nullptr || GetObjectW(bitmap, sizeof dib, &dib) != int(sizeof dib) ||
            dib.dsBm.bmBitsPixel != 32 || dib.dsBm.bmBits == nullptr || from.x < 0 || from.y < 0 ||
            next.size.cx < 0 || next.size.cy < 0 || from.x + next.size.cx > dib.dsBm.bmWidth ||
            from.y + next.size.cy > dib.dsBm.bmHeight) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const bool topDown = dib.dsBmih.biHeight < 0;
        const auto* bits = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
        next.bgra.assign(std::size_t(next.size.cx) * std::size_t(next.size.cy), 0);
        for (LONG y = 0; y < next.size.cy; ++y) {
            // The picture is stored top-down, so a bottom-up bitmap is read from its end: with
            // bmHeight 100 and from.y 10, y 0 takes row 89 and y 1 row 88.
            const LONG row = topDown ? from.y + y : dib.dsBm.bmHeight - 1 - (from.y + y);
            const std::uint8_t* src = bits + std::size_t(row) * std::size_t(dib.dsBm.bmWidthBytes) + std::size_t(from.x) * 4;
            std::memcpy(&next.bgra[std::size_t(y) * std::size_t(next.size.cx)], src, std::size_t(next.size.cx) * 4);
            if (!alpha)  // opaque: the alpha bytes do not count
                for (LONG x = 0; x < next.size.cx; ++x) next.bgra[std::size_t(y) * std::size_t(next.size.cx) + std::size_t(x)] |= 0xFF000000u;
        }
    }
    {
        Layered& l = layered();
        std::lock_guard lock(l.mutex);
        // The window may have been destroyed while the lock was free; looking it up again avoids
        // bringing its record back.
        auto it = l.windows.find(hwnd);
        if (it == l.windows.end()) return FALSE;
        it->second = next;
    }
    windowBackend().updateLayered(hwnd, next.position.x, next.position.y, next.size.cx, next.size.cy,
                                  next.bgra.empty() ? nullptr : next.bgra.data());
    return TRUE;
}

HMONITOR MonitorFromPoint(POINT, DWORD) { return kMonitor; }

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    if (monitor != kMonitor || info == nullptr || info->cbSize != sizeof(MONITORINFO)) return FALSE;
    const RECT work = windowBackend().workArea();
    info->rcWork = work;
    info->rcMonitor = work;
    info->dwFlags = MONITORINFOF_PRIMARY;
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }

BOOL GetLayeredWindowPicture(HWND hwnd, LayeredWindowPicture* picture) {
    Layered& l = layered();
    std::lock_guard lock(l.mutex);
    auto it = l.windows.find(hwnd);
    if (it == l.windows.end() || picture == nullptr) return FALSE;
    *picture = it->second;
    return TRUE;
}

}  // namespace platform
