/*
 * Checks the per-frame arithmetic on fixed numbers: packing the clear colour, normalising a
 * vector, and the convergence distance, eye offset and projection shift of the stereo view. The
 * stereo values build on each other, as the convergence distance found first is the divisor of the
 * shift. That distance comes from the camera port when one follows the hero, and from the view ray
 * otherwise.
 */
#include "game/app/frame.h"

#include "game/core/game_camera_port.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(FrameArithmetic, ClearColourFromTheLightState) {
    struct Case {
        float colour[4];
        std::uint32_t packed;
    };
    // Channels are clamped before packing, with alpha in the top byte: 1.2 gives FF, 0.5 gives 128
    // = 80 and -0.1 gives 00.
    const Case cases[] = {
        {{1.2f, 0.5f, -0.1f, 1.0f}, 0xFFFF8000u},
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0x00000000u},
        {{1.0f, 1.0f, 1.0f, 1.0f}, 0xFFFFFFFFu},
        {{0.2f, 0.4f, 0.6f, 0.5f}, 0x80336699u},  // c * 255 + 0.5 cut
    };
    for (const Case& c : cases) EXPECT_EQ(qx::clearColourFromLight(c.colour), c.packed) << std::hex << c.packed;
}

TEST(FrameArithmetic, NormaliseKeepsAZeroVector) {
    const platform::D3DXVECTOR3 zero = qx::normalize3({0.0f, 0.0f, 0.0f});
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
    const platform::D3DXVECTOR3 unit = qx::normalize3({3.0f, 0.0f, -4.0f});
    EXPECT_FLOAT_EQ(unit.x, 0.6f);
    EXPECT_FLOAT_EQ(unit.z, -0.8f);
}

// A camera 100 above the plane at 1024 looking down at 45 degrees.
TEST(FrameArithmetic, StereoEyes) {
    const platform::D3DXVECTOR3 position{5.0f, 1124.0f, -7.0f};
    const platform::D3DXVECTOR3 forward = qx::normalize3({0.0f, -1.0f, 1.0f});
    // The camera is 100 above the plane and the ray falls 0.7071 per unit, so it meets the plane
    // after 100 / 0.7071 = 141.42.
    const float d = qx::stereoConvergence(position, forward);
    EXPECT_NEAR(d, 141.42f, 0.01f);

    const platform::D3DXVECTOR3 up = qx::normalize3({0.0f, 1.0f, 1.0f});
    const platform::D3DXVECTOR3 offset = qx::stereoEyeOffset(up, forward, 0.1f);
    EXPECT_NEAR(offset.x, 0.1f, 1e-6f);  // up x forward points to the right
    EXPECT_NEAR(offset.y, 0.0f, 1e-6f);
    EXPECT_NEAR(offset.z, 0.0f, 1e-6f);
    const platform::D3DXVECTOR3 none = qx::stereoEyeOffset(forward, forward, 0.1f);
    EXPECT_EQ(none.x, 0.0f);  // parallel vectors give no offset, not NaN

    platform::D3DXMATRIX projection{};
    projection._11 = 1.5f;
    EXPECT_NEAR(qx::stereoShift(projection, 0.1f, d), 0.1f * 1.5f / 141.42f, 1e-6f);
}

class FrameHeroViewPort : public game_camera_port_c {
public:
    bool hero_follow_view(float& yaw, float& pitch, float& distance) override {
        yaw = pitch = 0.0f;
        distance = 12.5f;
        return true;
    }
};

TEST(FrameArithmetic, StereoConvergesOnTheHeroCameraDistance) {
    FrameHeroViewPort port;
    set_game_camera_port(&port);
    // The view ray alone would give 141.42 here too, so 12.5 can only come from the port. The port
    // is a local object and is taken off before the test ends.
    const float d = qx::stereoConvergence({0.0f, 1124.0f, 0.0f}, qx::normalize3({0.0f, -1.0f, 1.0f}));
    set_game_camera_port(nullptr);
    EXPECT_EQ(d, 12.5f);
}

}  // namespace
