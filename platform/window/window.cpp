/*
 * Runs the windows and messages of the process: class and window tables, one message queue and the
 * timers, all in one State under one mutex. Posted messages and due timers go through the queue;
 * PeekMessageW and GetMessageW pump the backend and take from it, and DispatchMessageW hands the
 * message to SendMessageW, which calls the window's procedure directly. A class must be registered
 * before a window is created from it, and stays while such a window lives. Styles and screen
 * rectangles are kept in placement.cpp, layered pictures in layered.cpp.
 */
#include "platform/window/backend.h"
#include "platform/window/window.h"
#include "platform/window/placement.h"
#include "platform/window/layered.h"

#include "platform/win/clock.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {

struct WindowClass {
    ATOM atom;
    UINT style;
    WNDPROC proc;
    HINSTANCE instance;
};

struct Window {
    // Points into State::classes. Map nodes do not move when other classes come and go, and
    // UnregisterClassW refuses to erase a class that a window still points to.
    const WindowClass* cls;
    WNDPROC proc = nullptr;  // the class's, or the one a subclass installed
    bool visible = false;
    bool minimised = false;
    // The client size from the last WM_SIZE that was not a minimise; ShowWindow sends it again on
    // restore.
    int width = 0;
    int height = 0;
    POINT minimum{0, 0};
    std::u16string title;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    DWORD period;
    DWORD due;  // timeGetTime of the next WM_TIMER
};

// The one message queue of the process and the window tables. Window
// procedures are called without the lock held, so they may post, create and
// destroy freely.
struct State {
    // Not recursive: IsWindow, procOf, SendMessageW and others here take it themselves, so none of
    // them may be called with it held.
    std::mutex mutex;
    std::condition_variable posted;
    std::map<std::u16string, WindowClass> classes;
    std::map<HWND, Window> windows;
    std::deque<MSG> queue;
    std::vector<Timer> timers;
    // Quitting is a flag and not a queue entry, so messages posted after PostQuitMessage are still
    // delivered ahead of WM_QUIT.
    bool quitPending = false;
    int quitCode = 0;
    ATOM nextAtom = 0xC000;
    // Handles count up in steps of 0x10 and are not handed out again, so the handle of a destroyed
    // window does not come to mean a later one.
    std::uintptr_t nextWindow = 0x10;
    HWND active = nullptr;
};

State& state() {
    static State s;
    return s;
}

// Copies the procedure out under the lock so that the caller can run it after the lock is
// released; null for an unknown window.
WNDPROC procOf(HWND hwnd) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(hwnd);
    return it != s.windows.end() ? it->second.proc : nullptr;
}

bool timerWaiting(const State& s, const Timer& t) {
    for (const MSG& m : s.queue)
        if (m.message == WM_TIMER && m.hwnd == t.hwnd && m.wParam == t.id) return true;
    return false;
}

// Queues WM_TIMER for every timer whose time has come (one waiting at most).
// Caller holds the lock.
void queueDueTimers(State& s) {
    const DWORD now = timeGetTime();
    for (Timer& t : s.timers) {
        // The signed difference holds across the wrap of the 32-bit clock: with now 0xFFFFFFFB and
        // due 5 it is -10, so the timer still has 10 ms to go.
        if (static_cast<std::int32_t>(now - t.due) < 0) continue;
        if (!timerWaiting(s, t)) s.queue.push_back(MSG{t.hwnd, WM_TIMER, t.id, 0, now, {0, 0}});
        // The next time counts from now, not from the missed one, so a late caller gets no burst:
        // period 10, due 100 and now 135 give one WM_TIMER and a new due time of 145.
        t.due = now + t.period;
    }
}

// Milliseconds until the next timer is due; -1 without timers.
std::int64_t msToNextTimer(const State& s) {
    std::int64_t best = -1;
    const DWORD now = timeGetTime();
    for (const Timer& t : s.timers) {
        // An overdue timer gives a negative difference, which counts as 0; this keeps it apart
        // from the -1 that means no timers.
        const std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int32_t>(t.due - now));
        if (best < 0 || left < best) best = left;
    }
    return best;
}

ATOM registerClass(const char16_t* name, UINT style, WNDPROC proc, HINSTANCE instance) {
    if (name == nullptr || name[0] == 0 || proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.classes.count(name) != 0) {
        SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
        return 0;
    }
    const ATOM atom = s.nextAtom++;
    s.classes[name] = WindowClass{atom, style, proc, instance};
    return atom;
}

// Takes the next message when there is one; WM_QUIT only once the queue is
// otherwise empty.
bool takeMessage(MSG* msg, bool remove) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Done before the queue is looked at, so a timer that is due also goes ahead of a pending
    // WM_QUIT.
    queueDueTimers(s);
    if (!s.queue.empty()) {
        *msg = s.queue.front();
        if (remove) s.queue.pop_front();
        return true;
    }
    if (s.quitPending) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quitCode), 0, timeGetTime(), {0, 0}};
        // A peek without removal leaves the quit pending; taking it clears the flag, so one
        // request gives one WM_QUIT.
        if (remove) s.quitPending = false;
        return true;
    }
    return false;
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return registerClass(wc->lpszClassName, wc->style, wc->lpfnWndProc, wc->hInstance);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (wc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return registerClass(wc->lpszClassName, wc->style, wc->lpfnWndProc, wc->hInstance);
}

BOOL UnregisterClassW(const char16_t* className, HINSTANCE) {
    if (className == nullptr) return FALSE;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.classes.find(className);
    if (it == s.classes.end()) return FALSE;
    // Windows hold the address of their class entry, so comparing addresses finds the ones that
    // still use it.
    for (const auto& [hwnd, w] : s.windows)
        if (w.cls == &it->second) {
            SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
            return FALSE;
        }
    s.classes.erase(it);
    return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* title, DWORD style, int x,
                     int y, int width, int height, HWND, HMENU, HINSTANCE, void*) {
    State& s = state();
    HWND hwnd = nullptr;
    {
        std::lock_guard lock(s.mutex);
        auto it = className != nullptr ? s.classes.find(className) : s.classes.end();
        if (it == s.classes.end()) {
            SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
            return nullptr;
        }
        hwnd = reinterpret_cast<HWND>(s.nextWindow);
        s.nextWindow += 0x10;
        Window w;
        w.cls = &it->second;
        w.proc = it->second.proc;
        w.width = std::max(width, 0);
        w.height = std::max(height, 0);
        w.title = title != nullptr ? title : u"";
        // The window must be in the table before the first message, since SendMessageW finds the
        // procedure there.
        s.windows[hwnd] = w;
    }
    // The layered record comes before the backend call and the messages, so the window procedure
    // can already use UpdateLayeredWindow while it handles WM_CREATE.
    layered_detail::created(hwnd, exStyle);
    if (!windowBackend().createWindow(hwnd, title ? title : u"", x, y, width, height, style, exStyle)) {
        // The backend refused the window: both records are taken back, and no WM_DESTROY is sent,
        // as the procedure has not been told of the window yet.
        layered_detail::destroyed(hwnd);
        std::lock_guard lock(s.mutex);
        s.windows.erase(hwnd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // As the system does, the size limits are asked first.
    MINMAXINFO limits{};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    {
        std::lock_guard lock(s.mutex);
        // Looked up again because the procedure ran without the lock and may have destroyed the
        // window.
        auto it = s.windows.find(hwnd);
        if (it != s.windows.end()) it->second.minimum = limits.ptMinTrackSize;
    }
    windowBackend().setMinimumSize(hwnd, limits.ptMinTrackSize.x, limits.ptMinTrackSize.y);
    // A procedure cancels the creation by returning -1. DestroyWindow then sends WM_DESTROY and
    // clears the tables, and the caller gets null.
    if (SendMessageW(hwnd, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) return FALSE;
    // Sent while the window is still in the tables, so the procedure can still be found and may
    // still ask about its window.
    SendMessageW(hwnd, WM_DESTROY, 0, 0);
    windowBackend().destroyWindow(hwnd);
    layered_detail::destroyed(hwnd);
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.windows.erase(hwnd);
    if (s.active == hwnd) s.active = nullptr;
    // Messages and timers of the window go with it; messages posted to the null handle stay in the
    // queue.
    std::erase_if(s.queue, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    std::erase_if(s.timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.windows.count(hwnd) != 0 ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command) {
    State& s = state();
    // The changes are settled under the lock and noted in these flags; the backend call and the
    // messages follow once it is released.
    bool wasVisible = false;
    bool sendMinimised = false;
    bool sendRestored = false;
    int width = 0, height = 0;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.windows.find(hwnd);
        if (it == s.windows.end()) return FALSE;
        Window& w = it->second;
        wasVisible = w.visible;
        width = w.width;
        height = w.height;
        const bool minimise = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED;
        // A minimised window still counts as visible; SW_HIDE alone clears this.
        w.visible = command != SW_HIDE;
        // WM_SIZE goes out when the minimised state changes, so minimising twice sends it once.
        // Hiding a minimised window leaves it minimised.
        if (minimise && !w.minimised) {
            w.minimised = true;
            sendMinimised = true;
        } else if (!minimise && command != SW_HIDE && w.minimised) {
            w.minimised = false;
            sendRestored = true;
        }
        if (minimise || command == SW_HIDE) {
            if (s.active == hwnd) s.active = nullptr;
        } else {
            s.active = hwnd;
        }
    }
    windowBackend().showWindow(hwnd, command);
    if (sendMinimised) SendMessageW(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    if (sendRestored) SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(hwnd);
    return it != s.windows.end() && it->second.visible ? TRUE : FALSE;
}

HWND GetActiveWindow() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.active;
}

HWND SetActiveWindow(HWND hwnd) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Null is a valid argument and leaves no window active. A null result can mean an unknown
    // handle or that no window was active before.
    if (hwnd != nullptr && s.windows.count(hwnd) == 0) return nullptr;
    HWND before = s.active;
    s.active = hwnd;
    return before;
}

BOOL IsIconic(HWND hwnd) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(hwnd);
    return it != s.windows.end() && it->second.minimised ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM) {
    // The default answer to WM_CLOSE is to destroy the window; a procedure that wants to keep it
    // open must handle the message itself.
    if (message == WM_CLOSE) DestroyWindow(hwnd);
    return 0;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The new size is recorded before the procedure runs, so code it calls sees the current one. A
    // minimise is left out, which keeps the old size for the restore.
    if (message == WM_SIZE && wParam != SIZE_MINIMIZED) {
        State& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.windows.find(hwnd);
        if (it != s.windows.end()) {
            // The low word is the width and the high word the height: 0x02580320 is 800 x 600.
            it->second.width = LOWORD(static_cast<std::uintptr_t>(lParam));
            it->second.height = HIWORD(static_cast<std::uintptr_t>(lParam));
        }
    }
    WNDPROC proc = procOf(hwnd);
    return proc != nullptr ? proc(hwnd, message, wParam, lParam) : 0;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        // A null handle is accepted: such a message reaches the loop through the queue, but
        // DispatchMessageW passes it to no procedure.
        if (hwnd != nullptr && s.windows.count(hwnd) == 0) {
            SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
            return FALSE;
        }
        s.queue.push_back(MSG{hwnd, message, wParam, lParam, timeGetTime(), {0, 0}});
    }
    s.posted.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.quitPending = true;
        // A second call before WM_QUIT is taken replaces the exit code.
        s.quitCode = exitCode;
    }
    s.posted.notify_all();
}

BOOL PeekMessageW(MSG* msg, HWND, UINT, UINT, UINT remove) {
    if (msg == nullptr) return FALSE;
    // Pumped first and without the lock, so that messages the backend posts meanwhile can be taken
    // by this same call. The window and range filters are ignored.
    windowBackend().pumpEvents();
    return takeMessage(msg, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* msg, HWND, UINT, UINT) {
    if (msg == nullptr) return -1;
    State& s = state();
    for (;;) {
        windowBackend().pumpEvents();
        // WM_QUIT gives FALSE, which ends the usual loop; the -1 above is nonzero, so a loop that
        // tests for zero alone does not stop on it.
        if (takeMessage(msg, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
        // Wait for a post from another thread or a native event, whichever
        // comes first; the short slice keeps both sources served.
        if (windowBackend().waitEvents(0)) continue;
        std::unique_lock lock(s.mutex);
        const std::int64_t toTimer = msToNextTimer(s);
        if (isVirtualClock()) {
            // Nothing moves the virtual clock while the program waits: the
            // wait itself passes the time up to the next timer.
            if (toTimer >= 0 && s.queue.empty() && !s.quitPending) {
                // Milliseconds are turned into nanoseconds, so 16 becomes 16000000. On the next
                // round takeMessage finds the timer due and queues its message.
                lock.unlock();
                advanceVirtualClock(static_cast<std::uint64_t>(toTimer) * 1000000u);
                continue;
            }
        }
        // The wait is at most 10 ms: a timer 3 ms away gives 3, one 250 ms away or none at all
        // gives 10. The loop then pumps the backend again.
        const std::int64_t slice = toTimer >= 0 ? std::min<std::int64_t>(toTimer, 10) : 10;
        s.posted.wait_for(lock, std::chrono::milliseconds(slice),
                          [&s] { return !s.queue.empty() || s.quitPending; });
    }
}

BOOL SetWindowTextW(HWND hwnd, const char16_t* text) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        auto it = s.windows.find(hwnd);
        if (it == s.windows.end()) {
            SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
            return FALSE;
        }
        it->second.title = text != nullptr ? text : u"";
    }
    windowBackend().setTitle(hwnd, text != nullptr ? text : u"");
    return TRUE;
}

int GetWindowTextW(HWND hwnd, char16_t* text, int count) {
    if (text == nullptr || count <= 0) return 0;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end()) {
        text[0] = 0;
        return 0;
    }
    // The count includes the closing zero: with count 5 the title Window is cut to Wind and 4 is
    // returned.
    const std::size_t n = std::min(it->second.title.size(), static_cast<std::size_t>(count - 1));
    std::copy_n(it->second.title.data(), n, text);
    text[n] = 0;
    return static_cast<int>(n);
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    // Styles go to placement.cpp before the lock is taken, since SetWindowLongW calls IsWindow,
    // which needs the same mutex. The cast through DWORD keeps a style with its top bit set from
    // being sign-extended in a 64-bit result.
    if (index == GWL_STYLE || index == GWL_EXSTYLE)
        return static_cast<LONG_PTR>(static_cast<DWORD>(SetWindowLongW(hwnd, index, static_cast<LONG>(value))));
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end()) {
        SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
        return 0;
    }
    if (index != GWLP_WNDPROC) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const LONG_PTR old = reinterpret_cast<LONG_PTR>(it->second.proc);
    // Zero leaves the procedure in place, so a window is not left without one. A subclass keeps
    // the returned old procedure and passes messages on to it with CallWindowProcW.
    if (value != 0) it->second.proc = reinterpret_cast<WNDPROC>(value);
    return old;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    if (index == GWL_STYLE || index == GWL_EXSTYLE)
        return static_cast<LONG_PTR>(static_cast<DWORD>(GetWindowLongW(hwnd, index)));
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(hwnd);
    return it != s.windows.end() && index == GWLP_WNDPROC ? reinterpret_cast<LONG_PTR>(it->second.proc) : 0;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc != nullptr ? proc(hwnd, message, wParam, lParam) : 0;
}

POINT GetMinimumWindowSize(HWND hwnd) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(hwnd);
    return it != s.windows.end() ? it->second.minimum : POINT{0, 0};
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT periodMs, void*) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (hwnd == nullptr || s.windows.count(hwnd) == 0) return 0;
    // A period of 0 or 1 becomes 10, which also keeps a timer from being due on every look at the
    // queue.
    const DWORD period = std::max<UINT>(periodMs, 10);  // the system's shortest period
    const DWORD due = timeGetTime() + period;
    // The window and id together name a timer: setting it again restarts it with the new period
    // instead of adding a second one.
    for (Timer& t : s.timers)
        if (t.hwnd == hwnd && t.id == id) {
            t.period = period;
            t.due = due;
            return id;
        }
    s.timers.push_back(Timer{hwnd, id, period, due});
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto before = s.timers.size();
    std::erase_if(s.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // A WM_TIMER already waiting is dropped too, so none is taken from the queue after the kill.
    // The result tells whether the timer existed, not whether a message was removed.
    std::erase_if(s.queue, [&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id; });
    return s.timers.size() != before ? TRUE : FALSE;
}


BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    // Going through SendMessageW means that a posted WM_SIZE also updates the recorded size, and a
    // message for an unknown window gives 0.
    return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

}  // namespace platform
