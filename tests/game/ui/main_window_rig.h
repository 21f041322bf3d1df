// A headless main window for a game UI test: a window class of the given
// name, a 640 x 480 overlapped window at (x, y) that the render layer takes
// as its main window, all gone again at the end of the scope.
#pragma once

#include "engine/display/render_mode.h"
#include "platform/window/backend.h"
#include "platform/window/input_view.h"
#include "platform/window/placement.h"
#include "platform/window/window.h"

namespace uitest {

inline platform::LRESULT CALLBACK_rig_window(platform::HWND hwnd, platform::UINT message, platform::WPARAM w,
                                             platform::LPARAM l) {
    return platform::DefWindowProcW(hwnd, message, w, l);
}

class main_window_rig_c {
public:
    main_window_rig_c(const char16_t* class_name, int x, int y) : class_name_(class_name) {
        using namespace platform;
        selectWindowBackend(true);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &CALLBACK_rig_window;
        wc.lpszClassName = class_name;
        if (RegisterClassExW(&wc) == 0) return;
        window = CreateWindowExW(0, class_name, u"", WS_OVERLAPPEDWINDOW, x, y, 640, 480, nullptr, nullptr, nullptr,
                                 nullptr);
        if (window != nullptr) Render_SetMainWindow(window);
    }
    ~main_window_rig_c() {
        Render_SetMainWindow(nullptr);
        if (window != nullptr) platform::DestroyWindow(window);
        platform::UnregisterClassW(class_name_, nullptr);
    }
    main_window_rig_c(const main_window_rig_c&) = delete;
    main_window_rig_c& operator=(const main_window_rig_c&) = delete;

    platform::HWND window = nullptr;

private:
    const char16_t* class_name_;
};

}  // namespace uitest
