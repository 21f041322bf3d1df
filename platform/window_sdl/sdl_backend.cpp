/*
 * Puts the window layer's windows on the screen through SDL2 and turns SDL's window events into
 * posted window messages. The factory starts SDL's video, and the backend it returns owns the
 * native windows, the cached cursors and that video start until it is destroyed. One map joins the
 * two sides: calls from the window layer find the native window by HWND, and events find the HWND
 * by SDL window id. Keys and the mouse go another way, through the input source that the
 * constructor starts and the destructor stops, which asks the running backend which window an
 * event belongs to.
 */
#include "platform/window_sdl/sdl_backend.h"

#include "platform/font/gdi_memory.h"
#include "platform/window/backend.h"
#include "platform/window/layered.h"
#include "platform/window/cursor.h"
#include "platform/window_sdl/sdl_input.h"

#include "platform/win/report.h"
#include "platform/win/system.h"

#include <SDL.h>

#include <map>
#include <vector>
#include <mutex>

namespace platform {

namespace {

class SdlBackend;
// Lets the static windowOf find the live backend. Keep one backend at a time: a second would take
// the pointer over, and destroying either would clear it for both.
SdlBackend* g_running = nullptr;

// What the display settings report while SDL runs.
bool desktopMode(int* width, int* height, int* refreshRate) {
    SDL_DisplayMode mode;
    // Only display 0 is asked. On failure the three outputs stay untouched, so a caller must test
    // the result before reading them.
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return false;
    *width = mode.w;
    *height = mode.h;
    *refreshRate = mode.refresh_rate;
    return true;
}
std::mutex g_running_mutex;

class SdlBackend final : public WindowBackend {
public:
    // The input source starts with the window backend: SDL's keyboard, mouse
    // and joystick events reach the feed and the windows through it.
    SdlBackend() {
        {
            // The pointer is set before the input source starts, so its first event can already be
            // resolved. The lock ends with this block because windowOf takes the same
            // non-recursive mutex.
            std::lock_guard lock(g_running_mutex);
            g_running = this;
        }
        startSdlInput(windowOf);
        SetDesktopModeSource(&desktopMode);
    }

    void setMinimumSize(HWND hwnd, int width, int height) override {
        // SDL takes no minimum of 0 or less, so such a call leaves the window's present limit in
        // place.
        if (SDL_Window* w = nativeOf(hwnd); w != nullptr && width > 0 && height > 0)
            SDL_SetWindowMinimumSize(w, width, height);
    }

    ~SdlBackend() override {
        // The callbacks go first. Once the mode source and the input source are off and g_running
        // is null, neither can reach this object while its windows and cursors are being freed.
        SetDesktopModeSource(nullptr);
        stopSdlInput();
        {
            std::lock_guard lock(g_running_mutex);
            g_running = nullptr;
        }
        // Windows and cursors depend on SDL's video subsystem, so they are freed before it shuts
        // down. The quit balances the SDL_InitSubSystem in makeSdlBackend.
        for (auto& [id, w] : byId_) SDL_DestroyWindow(w.native);
        for (auto& [handle, native] : cursors_) SDL_FreeCursor(native);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    const char* name() const override { return "sdl2"; }

    bool createWindow(HWND hwnd, const char16_t* title, int x, int y, int width, int height,
                      DWORD style, DWORD exStyle) override {
        const std::string t = toUtf8(title);
        // Popups (the splash picture and its owner) are borderless windows
        // off the task bar; a topmost one stays above the others.
        const bool popup = (style & WS_POPUP) != 0;
        // The window starts hidden whatever its style says; showWindow is what brings it up.
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (popup) {
            flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR;
            if (exStyle & WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        } else {
            flags |= SDL_WINDOW_RESIZABLE;
        }
        SDL_Window* w = SDL_CreateWindow(t.c_str(), x, y, width > 0 ? width : 1, height > 0 ? height : 1, flags);
        if (w == nullptr) {
            report(1, SDL_GetError(), __FILE__, __LINE__, "platform::CreateWindowExW");
            return false;
        }
        std::lock_guard lock(mutex_);
        // The entry is filed under SDL's id because events carry only that number. The popup mark
        // keeps the window from being picked by presentImage when it looks for a main window.
        byId_[SDL_GetWindowID(w)] = Entry{hwnd, w, popup};
        return true;
    }

    void setTitle(HWND hwnd, const char16_t* title) override {
        if (SDL_Window* w = nativeOf(hwnd)) SDL_SetWindowTitle(w, toUtf8(title).c_str());
    }

    void setResizable(HWND hwnd, bool resizable) override {
        if (SDL_Window* w = nativeOf(hwnd)) SDL_SetWindowResizable(w, resizable ? SDL_TRUE : SDL_FALSE);
    }

    void destroyWindow(HWND hwnd) override {
        std::lock_guard lock(mutex_);
        // The map is ordered by SDL id, so finding an HWND takes a scan. The return straight after
        // the erase matters, since the iterator is no longer valid. An unknown HWND changes
        // nothing.
        for (auto it = byId_.begin(); it != byId_.end(); ++it)
            if (it->second.hwnd == hwnd) {
                SDL_DestroyWindow(it->second.native);
                byId_.erase(it);
                return;
            }
    }

    void showWindow(HWND hwnd, int command) override {
        SDL_Window* w = nativeOf(hwnd);
        if (w == nullptr) return;
        switch (command) {
            case SW_HIDE: SDL_HideWindow(w); break;
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED: SDL_MinimizeWindow(w); break;
            case SW_MAXIMIZE: SDL_MaximizeWindow(w); break;
            case SW_RESTORE: SDL_RestoreWindow(w); break;
            // SW_SHOWNORMAL and SW_SHOW land here, as does a command with no case of its own.
            default: SDL_ShowWindow(w); break;
        }
    }

    void pumpEvents() override {
        // SDL_PollEvent also gathers new native events, and the input source's event watch runs
        // while they are queued. Keys and the mouse are therefore fed during this loop even though
        // translate passes over them.
        SDL_Event e;
        while (SDL_PollEvent(&e)) translate(e);
    }

    bool waitEvents(DWORD ms) override {
        SDL_Event e;
        // At most one event is taken per call; others that arrived with it stay in SDL's queue for
        // pumpEvents. False means that the time ran out or SDL failed.
        if (SDL_WaitEventTimeout(&e, static_cast<int>(ms)) == 0) return false;
        translate(e);
        return true;
    }

    int messageBox(HWND, const char16_t* text, const char16_t* caption, UINT type) override {
        const std::string t = toUtf8(text != nullptr ? text : u"");
        const std::string c = toUtf8(caption != nullptr ? caption : u"");
        // The type packs the icon in bits 4 to 7 and the button set in bits 0 to 3. For example
        // 0x31 gives icon 0x30 (MB_ICONWARNING) and buttons 1 (MB_OKCANCEL).
        const Uint32 flags = (type & 0xF0) == MB_ICONERROR     ? SDL_MESSAGEBOX_ERROR
                             : (type & 0xF0) == MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING
                                                               : SDL_MESSAGEBOX_INFORMATION;
        const std::string line = "message box: " + c + (c.empty() ? "" : ": ") + t;
        // The text is reported before the box opens, because the calls below block until the user
        // answers.
        report(flags == SDL_MESSAGEBOX_ERROR ? 1 : 3, line.c_str(), __FILE__, __LINE__,
               "platform::MessageBoxW");
        if ((type & 0xF) == MB_OKCANCEL) {
            const SDL_MessageBoxButtonData buttons[] = {
                {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDOK, "OK"},
                {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDCANCEL, "Cancel"},
            };
            const SDL_MessageBoxData data{flags, nullptr, c.c_str(), t.c_str(), 2, buttons,
                                          nullptr};
            int answer = IDCANCEL;
            // A box that cannot be shown answers with the choice that goes on, as the headless
            // backend does; the Abort/Retry/Ignore box below does the same with IDRETRY.
            if (SDL_ShowMessageBox(&data, &answer) != 0) return IDOK;
            return answer;
        }
        if ((type & 0xF) == MB_ABORTRETRYIGNORE) {
            const SDL_MessageBoxButtonData buttons[] = {
                {0, IDABORT, "Abort"},
                {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDRETRY, "Retry"},
                {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDIGNORE, "Ignore"},
            };
            const SDL_MessageBoxData data{flags, nullptr, c.c_str(), t.c_str(), 3, buttons,
                                          nullptr};
            int answer = IDRETRY;
            if (SDL_ShowMessageBox(&data, &answer) != 0) return IDRETRY;
            return answer;
        }
        SDL_ShowSimpleMessageBox(flags, c.c_str(), t.c_str(), nullptr);
        return IDOK;
    }

    bool clipboardText(std::string& out) override {
        if (SDL_HasClipboardText() != SDL_TRUE) return false;
        char* text = SDL_GetClipboardText();
        if (text == nullptr) return false;
        // SDL hands over an allocated UTF-8 string, so it is copied and then released with
        // SDL_free. On the false paths out keeps its old value.
        out = text;
        SDL_free(text);
        return true;
    }
    void showCursor(bool show) override { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

    void setCursor(HCURSOR cursor) override {
        // A null cursor leaves the present shape alone; hiding the pointer is showCursor's work.
        if (cursor == nullptr) return;
        SDL_Cursor* native = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = cursors_.find(cursor);
            if (it != cursors_.end()) native = it->second;
        }
        if (native == nullptr) {
            // The native cursor is built on first use with the mutex free, then cached, so later
            // calls with this handle only switch to it. A handle without a picture is not cached
            // and leaves the shape unchanged.
            native = makeCursor(cursor);
            if (native == nullptr) return;
            std::lock_guard lock(mutex_);
            cursors_[cursor] = native;
        }
        SDL_SetCursor(native);
    }

    void forgetCursor(HCURSOR cursor) override {
        SDL_Cursor* native = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = cursors_.find(cursor);
            if (it == cursors_.end()) return;
            native = it->second;
            cursors_.erase(it);
        }
        // The default cursor replaces this one on screen before it is freed. Dropping the cache
        // entry matters too: a later cursor with the same handle value would otherwise show the
        // old picture.
        if (SDL_GetCursor() == native) SDL_SetCursor(SDL_GetDefaultCursor());
        SDL_FreeCursor(native);
    }

    RECT workArea() const override {
        SDL_Rect r{};
        if (SDL_GetDisplayUsableBounds(0, &r) != 0) return WindowBackend::workArea();
        // SDL gives a position and a size, RECT wants edges. A usable area at (0, 30) of 1920 x
        // 1050 becomes {0, 30, 1920, 1080}.
        return RECT{r.x, r.y, r.x + r.w, r.y + r.h};
    }

    // A layered window shows its picture over black: SDL windows have no
    // per-pixel alpha, and premultiplied colours over black are the colours.
    void updateLayered(HWND hwnd, int x, int y, int width, int height, const std::uint32_t* bgra) override {
        SDL_Window* w = nativeOf(hwnd);
        if (w == nullptr) return;
        SDL_SetWindowPosition(w, x, y);
        if (width > 0 && height > 0) SDL_SetWindowSize(w, width, height);
        // Without a picture the call has still moved the window, and resized it when a size was
        // given.
        if (bgra == nullptr || width <= 0 || height <= 0) return;
        std::vector<std::uint32_t> argb(bgra, bgra + std::size_t(width) * std::size_t(height));
        // The caller's pixels are const, so the alpha byte is set in a copy: 0x80402010 becomes
        // 0xFF402010, with the colour bytes unchanged.
        for (std::uint32_t& p : argb) p |= 0xFF000000u;
        presentImage(hwnd, argb.data(), width, height);
    }

    // A presented frame fills the window (scaled when the sizes differ)
    // through SDL's window surface; a frame for no known window goes to the
    // first one, which is the game's main window.
    void presentImage(HWND hwnd, const std::uint32_t* argb, int width, int height) override {
        if (argb == nullptr || width <= 0 || height <= 0) return;
        SDL_Window* w = nativeOf(hwnd);
        if (w == nullptr) {
            std::lock_guard lock(mutex_);
            // The map runs in order of SDL id, so this picks the lowest-numbered window that is
            // not a popup.
            for (const auto& [id, entry] : byId_)
                if (!entry.popup) {
                    w = entry.native;
                    break;
                }
        }
        if (w == nullptr) return;
        // The window's own framebuffer, never one kept by an SDL renderer:
        // the pictures come from the Direct3D device's OpenGL context, which
        // another context on this thread would displace.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // The surface is asked for again on each frame, because SDL invalidates it when the window
        // is resized.
        SDL_Surface* screen = SDL_GetWindowSurface(w);
        // The frame borrows the caller's pixels without copying, with rows packed at 4 bytes a
        // pixel. It is only read as a blit source, which is why the const_cast is acceptable, and
        // freeing it leaves the pixels alone.
        SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(argb), width, height, 32,
                                                                width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (screen == nullptr || frame == nullptr) {
            if (!presentFailed_) report(1, SDL_GetError(), __FILE__, __LINE__, "platform::presentImage");
            presentFailed_ = true;
            if (frame != nullptr) SDL_FreeSurface(frame);
            return;
        }
        // SDL blends surfaces with an alpha channel by default, so a pixel with alpha 0 would not
        // show. Without blending the colours are copied as they are.
        SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
        if (screen->w == width && screen->h == height) SDL_BlitSurface(frame, nullptr, screen, nullptr);
        else SDL_BlitScaled(frame, nullptr, screen, nullptr);
        SDL_FreeSurface(frame);
        SDL_UpdateWindowSurface(w);
    }

    void clipCursor(bool on) override {
        // The grab applies to the window that has the mouse; with none, nothing changes.
        if (SDL_Window* focus = SDL_GetMouseFocus()) SDL_SetWindowGrab(focus, on ? SDL_TRUE : SDL_FALSE);
    }

private:
    static SDL_Cursor* makeCursor(HCURSOR cursor) {
        if (IsSystemCursor(cursor)) {
            SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
            // A system cursor's handle is its resource id itself: 32514 (IDC_WAIT) picks the wait
            // cursor, while 32512 (IDC_ARROW) has no case and keeps the arrow set above.
            switch (reinterpret_cast<std::uintptr_t>(cursor)) {
                case 32513: id = SDL_SYSTEM_CURSOR_IBEAM; break;
                case 32514: id = SDL_SYSTEM_CURSOR_WAIT; break;
                case 32515: id = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
                case 32642: id = SDL_SYSTEM_CURSOR_SIZENWSE; break;
                case 32643: id = SDL_SYSTEM_CURSOR_SIZENESW; break;
                case 32644: id = SDL_SYSTEM_CURSOR_SIZEWE; break;
                case 32645: id = SDL_SYSTEM_CURSOR_SIZENS; break;
                case 32646: id = SDL_SYSTEM_CURSOR_SIZEALL; break;
                case 32648: id = SDL_SYSTEM_CURSOR_NO; break;
                case 32649: id = SDL_SYSTEM_CURSOR_HAND; break;
                case 32650: id = SDL_SYSTEM_CURSOR_WAITARROW; break;
                default: break;
            }
            return SDL_CreateSystemCursor(id);
        }
        const CursorImage* image = GetCursorImage(cursor);
        if (image == nullptr) return nullptr;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint32_t*>(image->pixels.data()), image->width, image->height, 32, image->width * 4,
            SDL_PIXELFORMAT_ARGB8888);
        if (surface == nullptr) return nullptr;
        // SDL copies the picture into the cursor, so the surface can go at once. The caller owns
        // the result, which may be null.
        SDL_Cursor* made = SDL_CreateColorCursor(surface, image->hotX, image->hotY);
        SDL_FreeSurface(surface);
        return made;
    }

    std::map<HCURSOR, SDL_Cursor*> cursors_;
    bool presentFailed_ = false;  // reported once

    struct Entry {
        HWND hwnd;
        SDL_Window* native;
        bool popup = false;
    };

    // Takes mutex_ itself, so it must not be called with that mutex held. The same holds for
    // hwndOf.
    SDL_Window* nativeOf(HWND hwnd) {
        std::lock_guard lock(mutex_);
        for (auto& [id, e] : byId_)
            if (e.hwnd == hwnd) return e.native;
        return nullptr;
    }

    HWND hwndOf(Uint32 id) {
        std::lock_guard lock(mutex_);
        auto it = byId_.find(id);
        return it != byId_.end() ? it->second.hwnd : nullptr;
    }

    void translate(const SDL_Event& e) {
        switch (e.type) {
            case SDL_QUIT: {
                // The handles are collected under the lock and posted to after it is released, so
                // the window layer is not entered with mutex_ held.
                std::vector<HWND> all;
                {
                    std::lock_guard lock(mutex_);
                    for (auto& [id, w] : byId_) all.push_back(w.hwnd);
                }
                for (HWND h : all) PostMessageW(h, WM_CLOSE, 0, 0);
                break;
            }
            case SDL_WINDOWEVENT: {
                HWND h = hwndOf(e.window.windowID);
                // Events still queued for a window that was already destroyed find no HWND and are
                // dropped.
                if (h == nullptr) break;
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: PostMessageW(h, WM_CLOSE, 0, 0); break;
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        // The client size travels in one value, width in the low word: 800 x 600
                        // gives 0x02580320.
                        PostMessageW(h, WM_SIZE, SIZE_RESTORED,
                                     MAKELPARAM(e.window.data1, e.window.data2));
                        break;
                    case SDL_WINDOWEVENT_MINIMIZED:
                        PostMessageW(h, WM_SIZE, SIZE_MINIMIZED, 0);
                        break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                        SetActiveWindow(h);
                        PostMessageW(h, WM_ACTIVATEAPP, 1, 0);
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        // When focus moves between two of our windows, the gain may be handled
                        // before the loss. The test keeps the late loss from clearing the newly
                        // active window.
                        if (GetActiveWindow() == h) SetActiveWindow(nullptr);
                        PostMessageW(h, WM_ACTIVATEAPP, 0, 0);
                        break;
                    default: break;
                }
                break;
            }
            // Keys, characters and the mouse reach the windows through the
            // input source (sdl_input.cpp), which feeds them as they come.
            default: break;
        }
    }

    std::mutex mutex_;
    std::map<Uint32, Entry> byId_;

    // Static so that it can be passed as a plain callback. Holding g_running_mutex across the
    // lookup keeps the destructor from clearing the pointer midway; the lock order is
    // g_running_mutex, then mutex_.
    static HWND windowOf(std::uint32_t windowId) {
        std::lock_guard lock(g_running_mutex);
        return g_running != nullptr ? g_running->hwndOf(windowId) : nullptr;
    }
};

}  // namespace

// Only the factory is handed over; SDL is not started until it is called.
void registerSdlBackend() { registerDisplayBackend(makeSdlBackend); }

std::unique_ptr<WindowBackend> makeSdlBackend() {
    // With no display named and no video driver chosen there is nothing to
    // open a window on: starting SDL's video would only have its drivers
    // probe for one and print what they miss ("XDG_RUNTIME_DIR is invalid").
    // A display without these variables (a bare console) is reached by
    // naming its driver in SDL_VIDEODRIVER.
    const auto set = [](const char* name) {
        const char* value = SDL_getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (!set("SDL_VIDEODRIVER") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) return nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    const char* driver = SDL_GetCurrentVideoDriver();
    // The dummy and offscreen drivers have no screen to show a window on.
    if (driver == nullptr || SDL_strcmp(driver, "dummy") == 0 ||
        SDL_strcmp(driver, "offscreen") == 0) {
        // The subsystem did start here, so it must be stopped again before answering null. On
        // success that duty passes to the backend's destructor.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::make_unique<SdlBackend>();
}

}  // namespace platform
