#include "platform/window/backend.h"

#include "platform/win/report.h"
#include "platform/win/system.h"

#include <atomic>
#include <mutex>

namespace platform {

namespace {

// No native windows and no native events: windows live in the tables of
// window.cpp only, and messages come from PostMessageW. Message boxes never
// block: they are written to standard error and reported.
class HeadlessBackend final : public WindowBackend {
public:
    const char* name() const override { return "headless"; }
    bool createWindow(HWND, const char16_t*, int, int, int, int, DWORD, DWORD) override { return true; }
    void destroyWindow(HWND) override {}
    // Showing a hidden window makes the application the active one, as the
    // system tells a real window when it comes to the front.
    void showWindow(HWND hwnd, int command) override {
        const bool show = command != SW_HIDE && command != SW_MINIMIZE && command != SW_SHOWMINIMIZED;
        if (show && !shown_) PostMessageW(hwnd, WM_ACTIVATEAPP, 1, 0);
        shown_ = show;
    }
    void pumpEvents() override {}
    bool waitEvents(DWORD) override { return false; }

    int messageBox(HWND, const char16_t* text, const char16_t* caption, UINT type) override {
        return HeadlessMessageBox(text, caption, type);
    }

private:
    bool shown_ = false;
};

std::mutex g_mutex;
std::unique_ptr<WindowBackend> g_backend;
std::mutex g_workAreaMutex;
RECT g_headlessWorkArea{0, 0, 1920, 1040};
std::atomic<DisplayBackendFactory> g_display_factory{nullptr};
// Written by selectWindowBackend on the main thread before anything reads it.
const char* g_backendNote = "";

}  // namespace

RECT WindowBackend::workArea() const {
    std::lock_guard lock(g_workAreaMutex);
    return g_headlessWorkArea;
}

void setHeadlessWorkArea(const RECT& area) {
    std::lock_guard lock(g_workAreaMutex);
    g_headlessWorkArea = area;
}

std::unique_ptr<WindowBackend> makeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

int ShowCursor(BOOL show) {
    static std::atomic<int> count{0};
    const int now = show ? ++count : --count;
    // The pointer changes only when the count crosses between -1 and 0.
    if ((show && now == 0) || (!show && now == -1)) windowBackend().showCursor(now >= 0);
    return now;
}

void registerDisplayBackend(DisplayBackendFactory factory) { g_display_factory = factory; }

const char* selectWindowBackend(bool headless) {
    std::unique_ptr<WindowBackend> chosen;
    g_backendNote = "";
    if (!headless) {
        if (const DisplayBackendFactory factory = g_display_factory) chosen = factory();
        if (chosen == nullptr)
            g_backendNote = "no display: running headless; window, input devices, drawing and sound output not started";
    } else {
        g_backendNote = "headless run (--headless): window, input devices, drawing and sound output not started";
    }
    if (chosen == nullptr) chosen = makeHeadlessBackend();
    std::lock_guard lock(g_mutex);
    g_backend = std::move(chosen);
    return g_backend->name();
}

void shutdownWindowBackend() {
    std::lock_guard lock(g_mutex);
    g_backend = makeHeadlessBackend();
}

WindowBackend& windowBackend() {
    std::lock_guard lock(g_mutex);
    // Until start-up chooses, windows are headless: tests never need to pick.
    if (g_backend == nullptr) g_backend = makeHeadlessBackend();
    return *g_backend;
}

const char* windowBackendName() { return windowBackend().name(); }

const char* windowBackendNote() { return g_backendNote; }

}  // namespace platform
