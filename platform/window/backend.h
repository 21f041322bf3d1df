// The native side of the window stand-in, chosen once at start-up: the display
// backend the program registered (ulmgard registers SDL2's, which lives in
// platform/window_sdl) when a display is there and the program was not asked
// to run headless, else the headless backend, whose only event source is the
// message queue itself. Engine and game code never ask which one runs.
#pragma once

#include "platform/window/window.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual const char* name() const = 0;
    virtual bool createWindow(HWND hwnd, const char16_t* title, int x, int y, int width,
                              int height, DWORD style, DWORD exStyle) = 0;
    virtual void destroyWindow(HWND hwnd) = 0;
    virtual void showWindow(HWND hwnd, int command) = 0;
    // Turns pending native events into posted messages.
    virtual void pumpEvents() = 0;
    // Waits up to `ms` for a native event; false when none came.
    virtual bool waitEvents(DWORD ms) = 0;
    virtual int messageBox(HWND owner, const char16_t* text, const char16_t* caption,
                           UINT type) = 0;
    // Shows or hides the pointer over the window.
    virtual void showCursor(bool) {}
    // Puts the cursor (a system cursor id or a resource cursor) on screen.
    virtual void setCursor(HCURSOR) {}
    // A resource cursor is being destroyed: drop what was made of it.
    virtual void forgetCursor(HCURSOR) {}
    // Keeps the pointer in the window, or lets it go.
    virtual void clipCursor(bool) {}
    // The smallest size the user may give the window.
    virtual void setMinimumSize(HWND, int, int) {}
    // The window's title bar text.
    virtual void setTitle(HWND, const char16_t*) {}
    // The styles changed: whether the user may resize the window.
    virtual void setResizable(HWND, bool) {}
    // Shows a picture (ARGB rows from the top) in the window; a backend
    // without a screen shows nothing.
    virtual void presentImage(HWND, const std::uint32_t* /*argb*/, int /*width*/, int /*height*/) {}
    // The usable part of the display (without task bars).
    virtual RECT workArea() const;
    // A layered window moved to (x, y) with that size and, when given, a new
    // picture (premultiplied BGRA rows from the top).
    virtual void updateLayered(HWND, int /*x*/, int /*y*/, int /*width*/, int /*height*/,
                               const std::uint32_t* /*bgra*/) {}
    // The system clipboard's text (UTF-8); false when the backend keeps no
    // clipboard, so the in-memory one of clipboard.h serves.
    virtual bool clipboardText(std::string&) { return false; }
};

// The work area of the headless display (at first (0, 0)-(1920, 1040)).
void setHeadlessWorkArea(const RECT& area);

// Makes the backend that needs a display; null when there is none.
using DisplayBackendFactory = std::unique_ptr<WindowBackend> (*)();
// The program's display backend; null unregisters it. Without one every
// start runs headless.
void registerDisplayBackend(DisplayBackendFactory factory);

// Picks the backend: headless when asked, when no display backend is
// registered, or when it finds no display. Answers the name of the backend in
// use ("headless", or the display backend's, e.g. "sdl2").
const char* selectWindowBackend(bool headless);
// What the last selection left unstarted, for the log once it is open:
// "headless run (--headless): window, input devices, drawing and sound output
// not started", or "no display: running headless; ..." when no display was
// found; empty when a display backend was chosen or none was selected.
const char* windowBackendNote();
// Releases the backend; the headless one stays in place afterwards.
void shutdownWindowBackend();
const char* windowBackendName();
WindowBackend& windowBackend();

std::unique_ptr<WindowBackend> makeHeadlessBackend();

}  // namespace platform
