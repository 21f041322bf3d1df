// Shared by the controller tests: the camera module's fixture plus the
// scripted input devices (keyboard, three-button mouse, optionally a
// joystick), a main window that is the active one, and the run-in-background
// port answering a flag the tests set.
#pragma once

#include "engine/qvt/camera/camera_controller.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/render/render_port.h"
#include "engine/zv/application.h"
#include "platform/dinput/input_feed.h"
#include "platform/win/clock.h"
#include "platform/window/window.h"

#include "camera_test_util.h"

namespace camera_test {

class InputTestApp : public zv::Application {
public:
    int onMainLoop() override { return 0; }
};

inline platform::LRESULT InputFixtureWndProc(platform::HWND hwnd, platform::UINT msg, platform::WPARAM w,
                                             platform::LPARAM l) {
    return platform::DefWindowProcW(hwnd, msg, w, l);
}

inline bool g_runInBackground = false;
inline bool InputFixtureRunInBackground() { return g_runInBackground; }

class CameraInputTest : public CameraModuleTest {
protected:
    void SetUp() override {
        CameraModuleTest::SetUp();
        platform::useVirtualClock(true);
        StartInput(true, false);
        platform::WNDCLASSW wc{};
        wc.lpfnWndProc = &InputFixtureWndProc;
        wc.lpszClassName = u"camera_test";
        platform::RegisterClassW(&wc);
        app_.mainWindow = platform::CreateWindowExW(0, u"camera_test", u"", 0, 0, 0, 640, 480, nullptr, nullptr,
                                                    nullptr, nullptr);
        other_ = platform::CreateWindowExW(0, u"camera_test", u"", 0, 0, 0, 64, 48, nullptr, nullptr, nullptr,
                                           nullptr);
        platform::SetActiveWindow(app_.mainWindow);
        g_runInBackground = false;
        RenderPort port = RenderDefaultPort();
        port.isRunInBackground = &InputFixtureRunInBackground;
        RenderSetPort(port);
        savedSens_ = g_cl_mouse_sens;
        g_cl_mouse_sens = 1.0f;
    }
    void TearDown() override {
        RenderSetPort(RenderDefaultPort());
        g_cl_mouse_sens = savedSens_;
        platform::DestroyWindow(other_);
        platform::DestroyWindow(app_.mainWindow);
        platform::UnregisterClassW(u"camera_test", nullptr);
        StopInput();
        platform::useVirtualClock(false);
        CameraModuleTest::TearDown();
    }

    static platform::InputFeed& Feed() { return platform::InputFeed::instance(); }
    // (Re)starts the input module with a mouse and the devices asked for.
    static void StartInput(bool keyboard, bool joystick) {
        StopInput();
        if (keyboard) Feed().addKeyboard();
        Feed().addMouse(u"Mouse", 3);
        if (joystick) Feed().addJoystick(platform::JoystickDesc{});
        Feed().setClientSize(800, 600);
        ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
        InputUpdate();  // the first read acquires the mouse
    }
    static void StopInput() {
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        Feed().reset();
    }

    // One frame: the mouse moves (with what is held), input is read, the
    // cameras advance.
    static void Frame(int dx, int dy, double dt = 0.1) {
        if (dx != 0 || dy != 0) Feed().mouseMove(dx, dy);
        InputUpdate();
        CameraUpdate(dt);
    }
    static void Hold(int button, bool down) { Feed().mouseButton(button, down); }
    static void Key(unsigned dik, bool down) {
        if (down)
            Feed().keyDown(dik);
        else
            Feed().keyUp(dik);
    }

    // A registered, activated camera driven by `controller`.
    template <class T>
    static T* Drive(T* controller, const char* name = "driven") {
        Camera_c* camera = Add(name);
        camera->SetController(controller);
        EXPECT_TRUE(CameraActivate(name, 0.0));
        return controller;
    }

    InputTestApp app_;
    platform::HWND other_ = nullptr;
    float savedSens_ = 1.0f;
};

}  // namespace camera_test
