/*
 * Checks the orbit controller CamCtl_LookAt_c and which camera's controller receives the input. A
 * test activates a camera, holds a mouse button, sends movement with Frame and reads the
 * controller's yaw and distance directly. The camera itself trails behind, so its position is read
 * only after CameraUpdate has run the fades to their end. The window tests also change the active
 * window and g_runInBackground, which decide whether controllers move at all.
 */
#include "engine/qvt/camera/camera_controller.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/render/render_port.h"
#include "engine/zv/application.h"
#include "platform/dinput/input_feed.h"
#include "platform/win/clock.h"
#include "platform/window/window.h"

#include "camera_input_fixture.h"

#include <cmath>

using namespace camera_test;

namespace {

class CameraControllerTest : public CameraInputTest {
protected:
    // A registered camera with an orbit controller round the origin.
    static CamCtl_LookAt_c* Orbit(const char* name, float distance = 10.0f) {
        Camera_c* camera = Add(name);
        const Vec4_t origin{0, 0, 0, 1};
        auto* controller = new CamCtl_LookAt_c(&origin, distance);
        // SetController also sets the link from the controller back to its camera, which the tests
        // use to reach the camera.
        camera->SetController(controller);
        EXPECT_EQ(controller->GetCamera(), camera);
        return controller;
    }
};

TEST_F(CameraControllerTest, OnlyTheInputCameraOrElseTheCurrentOneIsDriven) {
    CamCtl_LookAt_c* a = Orbit("a");
    CamCtl_LookAt_c* b = Orbit("b");
    ASSERT_TRUE(CameraActivate("b", 2.0));  // b current; both in slots soon
    ASSERT_TRUE(CameraActivate("a", 0.0));
    // This slow activation makes b current but leaves a in a slot, so the test can tell being in a
    // slot from being driven.
    ASSERT_TRUE(CameraActivate("b", 2.0));
    ASSERT_NE(CameraFindSlot(a->GetCamera()), nullptr);
    Hold(0, true);
    Frame(10, 0);
    EXPECT_EQ(a->yaw, 0.0f);  // in a slot, but not current
    // Ten counts at 0.1 rad each.
    EXPECT_FLOAT_EQ(b->yaw, 1.0f);

    CameraSetInputCamera(a->GetCamera());
    Frame(10, 0);
    EXPECT_FLOAT_EQ(a->yaw, 1.0f);
    EXPECT_FLOAT_EQ(b->yaw, 1.0f);  // the input camera wins over the current one

    // The camera follows in 0.1 s fades: eye on the orbit, zoom = distance.
    CameraUpdate(0.1);
    Vec4_t eye;
    a->GetCamera()->GetCurrentPosition(&eye);
    EXPECT_NEAR(std::sqrt(eye.x * eye.x + eye.y * eye.y + eye.z * eye.z), 10.0f, 1e-4f);
    // Yaw 1 swings the eye to -10 * sin(1), about -8.41, on x.
    EXPECT_NEAR(eye.x, -10.0f * std::sin(1.0f), 1e-4f);
    EXPECT_FLOAT_EQ(a->GetCamera()->ZoomFader().value, 10.0f);
}

TEST_F(CameraControllerTest, ControllersFreezeWhileAnotherWindowIsActive) {
    CamCtl_LookAt_c* a = Orbit("a");
    ASSERT_TRUE(CameraActivate("a", 0.0));
    Hold(0, true);
    platform::SetActiveWindow(other_);
    Frame(10, 0);
    EXPECT_EQ(a->yaw, 0.0f);
    platform::SetActiveWindow(nullptr);
    Frame(10, 0);
    EXPECT_EQ(a->yaw, 0.0f);
    // The flag lets controllers run although no window is active. It is switched off again before
    // the main window becomes active, so the last step shows that the active window alone is
    // enough.
    g_runInBackground = true;
    Frame(10, 0);
    EXPECT_FLOAT_EQ(a->yaw, 1.0f);
    g_runInBackground = false;
    platform::SetActiveWindow(app_.mainWindow);
    Frame(10, 0);
    EXPECT_FLOAT_EQ(a->yaw, 2.0f);
}

TEST_F(CameraControllerTest, RightDragUpwardMovesOutAndNeverCloserThanOne) {
    CamCtl_LookAt_c* a = Orbit("a", 5.0f);
    ASSERT_TRUE(CameraActivate("a", 0.0));
    a->SetSpeed(2.0f);
    Hold(1, true);
    Frame(0, -10);  // upward
    EXPECT_FLOAT_EQ(a->distance, 5.0f + 10.0f * 0.1f * 2.0f);
    // The previous drag went from 5 to 7. This one would take off 100 * 0.1 * 2 = 20 and end at
    // -13, so the lower limit of 1 applies.
    Frame(0, 100);
    EXPECT_EQ(a->distance, 1.0f);
    EXPECT_EQ(a->yaw, 0.0f);  // the left button was not held
}

TEST_F(CameraControllerTest, YawWrapsWithFmodKeepingItsSign) {
    CamCtl_LookAt_c* a = Orbit("a");
    ASSERT_TRUE(CameraActivate("a", 0.0));
    Hold(0, true);
    struct Case {
        float start;
        int dx;
        float expected;
    };
    const float twoPi = 6.28318530717958647692f;
    // Crossing a full turn keeps the sign: 7 wraps to about 0.717 and -7 to about -0.717, not to
    // 5.57. The last case stays within one turn and is not wrapped.
    for (const Case& c : {Case{6.0f, 10, std::fmod(7.0f, twoPi)}, Case{-6.0f, -10, std::fmod(-7.0f, twoPi)},
                          Case{-0.5f, 3, -0.2f}}) {
        a->yaw = c.start;
        Frame(c.dx, 0);
        EXPECT_NEAR(a->yaw, c.expected, 1e-5f) << c.start;
        EXPECT_EQ(std::signbit(a->yaw), std::signbit(c.expected));
    }
}

TEST_F(CameraControllerTest, SyncFromCameraTakesTheCamerasDistance) {
    CamCtl_LookAt_c* a = Orbit("a", 10.0f);
    ASSERT_TRUE(CameraActivate("a", 0.0));
    Camera_c* camera = a->GetCamera();
    // The camera now stands 4 from the origin while the controller still holds 10. Without the
    // sync below, the next frame would pull it back out.
    camera->SetPosition({0, 0, -4, 1}, 0.0);  // moved by other means
    a->SyncFromCamera();
    EXPECT_FLOAT_EQ(a->distance, 4.0f);
    EXPECT_FLOAT_EQ(camera->ZoomFader().value, 4.0f);
    Frame(0, 0);
    // 0.2 s outlasts the 0.1 s fade, so the position read below is final.
    CameraUpdate(0.2);
    Vec4_t eye;
    camera->GetCurrentPosition(&eye);
    EXPECT_NEAR(std::sqrt(eye.x * eye.x + eye.y * eye.y + eye.z * eye.z), 4.0f, 1e-5f);
    Vec4_t target;
    ASSERT_TRUE(a->GetTarget(&target));
    EXPECT_EQ(target.x, 0.0f);
}

TEST_F(CameraControllerTest, AttachCameraSetsTheZoomAndTheBaseHasNoTarget) {
    Camera_c* camera = Add("a");
    const Vec4_t origin{0, 0, 0, 1};
    CamCtl_LookAt_c orbit(&origin, 7.5f);
    // Attaching sets the zoom at once and leaves no fade to run.
    orbit.AttachCamera(camera);
    EXPECT_EQ(orbit.GetCamera(), camera);
    EXPECT_EQ(camera->ZoomFader().value, 7.5f);
    EXPECT_EQ(camera->ZoomFader().remaining, 0.0);
    CamCtl_c base;
    Vec4_t out;
    EXPECT_FALSE(base.GetTarget(&out));
    EXPECT_EQ(base.GetSpeed(), 1.0f);
}

}  // namespace
