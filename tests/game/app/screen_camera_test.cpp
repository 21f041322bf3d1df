// The render screen port's cameras.
#include "game/app/screen_capture.h"

#include "engine/qvt/camera/camera.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ScreenCamera, ANamedCameraWithTheAspectGiven) {
    qx::RenderScreenPort port;
    const screen_camera_ptr menu = port.create_camera("menu", 1.5f);
    ASSERT_NE(menu, nullptr);
    EXPECT_STREQ(menu->GetName(), "menu");
    EXPECT_FLOAT_EQ(menu->GetAspect(), 1.5f);
    // No aspect given: the camera keeps its own.
    const screen_camera_ptr plain = port.create_camera("plain", 0.0f);
    const Camera_c reference("reference");
    EXPECT_FLOAT_EQ(plain->GetAspect(), reference.GetAspect());
}
