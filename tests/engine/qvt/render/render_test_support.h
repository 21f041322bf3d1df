// The render device's tests run on the null Direct3D device, a headless main
// window that has the focus, the virtual clock, and a port that records what
// the device asks of the layers above.
#pragma once

#include "engine/hw3d/manager.h"
#include "engine/display/render_mode.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_port.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"
#include "platform/dinput/input_feed.h"
#include "platform/win/clock.h"
#include "platform/window/backend.h"
#include "platform/window/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace render_test {

inline std::vector<std::string>& portCalls() {
    static std::vector<std::string> calls;
    return calls;
}

inline RenderPort recordingPort() {
    RenderPort p = RenderDefaultPort();
    p.fxInit = [] { portCalls().push_back("fxInit"); };
    p.fxShutdown = [] { portCalls().push_back("fxShutdown"); };
    p.fxSetDeviceCaps = [](const platform::D3DADAPTER_IDENTIFIER9*, const platform::D3DCAPS9*) {
        portCalls().push_back("fxSetDeviceCaps");
    };
    p.fxMaterialsUpdate = [](double) { portCalls().push_back("fxMaterialsUpdate"); };
    p.meshReleaseSharedBuffers = [] { portCalls().push_back("meshReleaseSharedBuffers"); };
    p.meshFreeInstanceBuffers = [] { portCalls().push_back("meshFreeInstanceBuffers"); };
    p.meshInstanceFreePools = [] { portCalls().push_back("meshInstanceFreePools"); };
    p.meshStartup = [] { portCalls().push_back("meshStartup"); };
    return p;
}

inline platform::LRESULT windowProc(platform::HWND h, platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
    return platform::DefWindowProcW(h, m, w, l);
}

// A 640 x 480 window of the fake window backend for a device to present to,
// made the render target's main window; its class is registered once per
// name. Null when the window could not be made.
inline platform::HWND open_render_window(const char16_t* class_name) {
    using namespace platform;
    static std::vector<std::u16string> registered;
    if (std::find(registered.begin(), registered.end(), class_name) == registered.end()) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = windowProc;
        wc.lpszClassName = class_name;
        if (RegisterClassExW(&wc) == 0) return nullptr;
        registered.emplace_back(class_name);
    }
    HWND window = CreateWindowExW(0, class_name, class_name, WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                  nullptr, nullptr);
    if (window != nullptr) Render_SetMainWindow(window);
    return window;
}

// Starts the device windowed at 640 x 480 (the window's size); false when
// it did not start.
inline bool start_windowed_device() {
    RenderModeRequest_t request;
    request.width = 640;
    request.height = 480;
    request.windowed = 1;
    RenderSetModeRequest(&request);
    return RenderInit();
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace platform;
        selectWindowBackend(true);
        useVirtualClock(true);
        zv::setLogLevel(zv::LOG_DEBUG, nullptr);
        d3d9null::reset();
        SetScreenSize(1920, 1080);
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = windowProc;
            wc.lpszClassName = u"render_test";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        window = CreateWindowExW(0, u"render_test", u"render", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        InputFeed::instance().setClientSize(800, 600);
        Render_SetMainWindow(window);
        SetFocus(window);
        g_r_screen_resolution = -1;
        g_r_refreshrate = 0;
        g_r_vsync = false;
        g_r_fsaa = 0;
        g_r_fsaa_h_sample = 2.0f;
        g_r_fsaa_v_sample = 2.0f;
        g_r_gamma = 1.0f;
        g_r_gammar = g_r_gammag = g_r_gammab = 0.0f;
        g_r_query = 0;
        g_r_useadapter = 0;
        g_r_shadowmap = true;
        g_r_shadowmap_4sample = true;
        RenderModeRequest_t request;
        RenderSetModeRequest(&request);
        portCalls().clear();
        RenderSetPort(recordingPort());
    }
    void TearDown() override {
        RenderShutdown();
        hw3d::Manager::term();
        RenderSetPort(RenderDefaultPort());
        Render_SetViewSizeHook(nullptr);
        Render_SetMainWindow(nullptr);
        platform::DestroyWindow(window);
        platform::SetFocus(nullptr);
        platform::useVirtualClock(false);
    }

    // Starts the device with a request of this size (0 x 0: the mode table).
    bool start(std::int32_t width, std::int32_t height, bool windowed) {
        RenderModeRequest_t request;
        request.width = width;
        request.height = height;
        request.windowed = windowed ? 1 : 0;
        RenderSetModeRequest(&request);
        return RenderInit();
    }

    static std::vector<std::string>& calls() { return platform::d3d9null::call_log(); }
    // Index of the first log line at or after `from` that starts with `prefix`; -1 when none.
    static int find(const std::string& prefix, int from = 0) {
        const auto& log = calls();
        for (int i = std::max(from, 0); i < static_cast<int>(log.size()); ++i)
            if (log[static_cast<std::size_t>(i)].rfind(prefix, 0) == 0) return i;
        return -1;
    }

    platform::HWND window = nullptr;
    testing_support::LogCapture log;
};

// A started 640 x 480 windowed device with the immediate drawing's buffers,
// inside a scene, its states reset and the call log empty.
class ImmediateDrawTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(start(640, 480, true));
        DrawCreateBuffers();
        DrawBeginScene();
        DrawResetStates();
        platform::d3d9null::call_log().clear();
    }
    void TearDown() override {
        DrawEndScene();
        DrawReleaseBuffers();
        RenderTest::TearDown();
    }
};

}  // namespace render_test
