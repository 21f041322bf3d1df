// The OpenGL device presenting into a real window: an Xvfb server of the
// test's own, the SDL2 window backend on it, the device's frames handed to
// the window (d3d9gl::InstallOnWindows), and the screen read back through X
// where the window's client area stands.
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9_gl/gl_device.h"
#include "platform/window/backend.h"
#include "platform/window/window.h"
#include "platform/window_sdl/sdl_backend.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include "tests/platform/xvfb_server.h"
// After gtest: X's macros (None, Bool, ...) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// SDL's X11 start-up keeps a D-Bus connection buffer for the process's life.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

namespace d3d9gl = platform::d3d9gl;

platform::LRESULT glWindowProc(platform::HWND h, platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
    return platform::DefWindowProcW(h, m, w, l);
}

class GlWindowXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* xvfb = xvfbtest::XvfbServer::find();
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        std::string failure;
        ASSERT_TRUE(server_.start(xvfb, 500, "640x480x24", &failure)) << failure;
        x_ = server_.connection();
        display_ = server_.display();
        // The binary runs headless (SDL's dummy driver): this test alone
        // takes X, and gives the setting back.
        if (const char* driver = std::getenv("SDL_VIDEODRIVER")) driverBefore_ = driver;
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        platform::registerSdlBackend();
        ASSERT_STREQ(platform::selectWindowBackend(false), "sdl2");
        std::string why;
        if (!d3d9gl::InstallOnWindows(&why)) {
            if (GlTestsRequired()) FAIL() << "no OpenGL here: " << why;
            GTEST_SKIP() << "no OpenGL here: " << why;
        }
        platform::WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = glWindowProc;
        wc.lpszClassName = u"gl_window_test";
        platform::RegisterClassExW(&wc);
        window_ = platform::CreateWindowExW(0, u"gl_window_test", u"gl", platform::WS_OVERLAPPEDWINDOW, 40, 30, 64, 64,
                                            nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        platform::ShowWindow(window_, platform::SW_SHOW);
    }

    void TearDown() override {
        if (device_) device_->Release();
        if (d3d_) d3d_->Release();
        if (d3d9gl::Installed()) d3d9gl::Uninstall();
        if (window_) platform::DestroyWindow(window_);
        platform::UnregisterClassW(u"gl_window_test", nullptr);
        platform::shutdownWindowBackend();
        platform::registerDisplayBackend(nullptr);
        unsetenv("DISPLAY");
        if (driverBefore_.empty())
            unsetenv("SDL_VIDEODRIVER");
        else
            setenv("SDL_VIDEODRIVER", driverBefore_.c_str(), 1);
    }

    // Where X shows the window's client area: the viewable top-level window
    // of the client's size (the server runs no window manager, so nothing
    // else is there); false until it is mapped.
    bool findOnScreen(int* x, int* y) {
        ::Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr;
        unsigned count = 0;
        XSync(x_, False);
        if (!XQueryTree(x_, root, &root, &parent, &children, &count)) return false;
        bool found = false;
        for (unsigned i = count; i-- > 0 && !found;) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(x_, children[i], &a) || a.map_state != IsViewable) continue;
            if (a.width != 64 || a.height != 64) continue;
            ::Window child = 0;
            found = XTranslateCoordinates(x_, children[i], root, 0, 0, x, y, &child) != 0;
        }
        if (children != nullptr) XFree(children);
        return found;
    }
    // The screen's pixel at a point of the window's client area (0x00RRGGBB);
    // all bits set while the window is not on screen.
    std::uint32_t screenPixel(int x, int y) {
        int ox = 0, oy = 0;
        if (!findOnScreen(&ox, &oy)) return 0xFFFFFFFFu;
        XImage* image = XGetImage(x_, DefaultRootWindow(x_), ox + x, oy + y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0xFFFFFFFFu;
        const std::uint32_t pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0x00FFFFFFu;
        XDestroyImage(image);
        return pixel;
    }

    std::string display_;
    std::string driverBefore_;
    xvfbtest::XvfbServer server_;
    Display* x_ = nullptr;  // the server's connection
    platform::HWND window_ = nullptr;
    platform::IDirect3D9* d3d_ = nullptr;
    platform::IDirect3DDevice9* device_ = nullptr;
};

TEST_F(GlWindowXvfbTest, PresentedFramesReachTheWindowOnScreen) {
    using namespace platform;
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = window_;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, 0, &pp, &device_), D3D_OK);
    // Left half red, right half blue; then a second frame all green.
    const D3DRECT right{32, 0, 64, 64};
    const struct {
        D3DCOLOR left, right;
    } frames[] = {{0xFFD02020u, 0xFF2040E0u}, {0xFF20C040u, 0xFF20C040u}};
    for (const auto& f : frames) {
        // The window may map a little after it is shown: present, pump the
        // window's events, and look again, for at most about thirty seconds
        // (a loaded machine maps late; a shown frame ends the wait at once).
        bool shown = false;
        for (int attempt = 0; attempt < 3000 && !shown; ++attempt) {
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, f.left, 1.0f, 0), D3D_OK);
            ASSERT_EQ(device_->Clear(1, &right, D3DCLEAR_TARGET, f.right, 1.0f, 0), D3D_OK);
            ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            shown = screenPixel(8, 32) == (f.left & 0x00FFFFFFu) && screenPixel(56, 32) == (f.right & 0x00FFFFFFu);
            if (!shown) usleep(10000);
        }
        EXPECT_TRUE(shown) << std::hex << "left " << screenPixel(8, 32) << " right " << screenPixel(56, 32);
    }
}

}  // namespace
