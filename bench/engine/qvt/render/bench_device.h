// The render benchmarks' device: an 800 x 600 mode (or the size asked) in a
// headless window for the duration of one benchmark.
#pragma once

#include "engine/display/render_mode.h"
#include "engine/hw3d/manager.h"
#include "engine/qvt/render/render_device.h"

#include "platform/d3d9/null_device.h"
#include "platform/window/backend.h"
#include "platform/window/input_view.h"

namespace render_bench {

// Gives a benchmark a headless window and a render device that live as long as one BenchDevice
// object. The constructor makes the window, hands it to the renderer and only then requests the
// mode and starts rendering; ok keeps the result, and callers test it before drawing. The
// destructor shuts down the renderer and the hw3d manager while the window still exists, then
// destroys the window. The window procedure leaves every message to the default handling.
inline platform::LRESULT benchWindowProc(platform::HWND h, platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
    return platform::DefWindowProcW(h, m, w, l);
}

struct BenchDevice {
    explicit BenchDevice(int width = 800, int height = 600) {
        using namespace platform;
        // Comes before the window calls, since it selects the backend they use.
        selectWindowBackend(true);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = benchWindowProc;
        wc.lpszClassName = u"render_bench";
        RegisterClassExW(&wc);
        window = CreateWindowExW(0, u"render_bench", u"", WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr, nullptr,
                                 nullptr, nullptr);
        Render_SetMainWindow(window);
        SetFocus(window);
        RenderModeRequest_t request;
        request.width = width;
        request.height = height;
        RenderSetModeRequest(&request);
        ok = RenderInit();
    }
    ~BenchDevice() {
        RenderShutdown();
        hw3d::Manager::term();
        Render_SetMainWindow(nullptr);
        platform::DestroyWindow(window);
        // Cleared last, so calls logged during shutdown do not reach the next benchmark.
        platform::d3d9null::call_log().clear();
    }
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;
    platform::HWND window = nullptr;
    bool ok = false;
};

}  // namespace render_bench
