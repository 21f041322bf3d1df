// The camera shaker: a shake's value along its curve and with distance, the
// frame's sum and the dropping of shakes whose curve has run out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "game/core/camera_shaker.h"
#include "game/core/module_core.h"

namespace {

// A cached curve of duration 2 s, amplitude 3 and the points given.
std::vector<std::uint8_t> shake_curve_bytes(std::vector<std::pair<float, float>> points) {
    std::vector<std::uint8_t> bytes(16 + 8 * points.size());
    const float duration = 2.0f, amplitude = 3.0f;
    const auto count = static_cast<std::uint32_t>(points.size());
    std::memcpy(bytes.data(), &duration, 4);
    std::memcpy(bytes.data() + 4, &amplitude, 4);
    std::memcpy(bytes.data() + 8, &count, 4);
    for (std::size_t k = 0; k < points.size(); ++k) {
        std::memcpy(bytes.data() + 16 + 8 * k, &points[k].first, 4);
        std::memcpy(bytes.data() + 20 + 8 * k, &points[k].second, 4);
    }
    return bytes;
}

std::unique_ptr<camera_shake_s> shake_of(std::vector<std::uint8_t> bytes, float falloff = 0.0f) {
    auto shake = std::make_unique<camera_shake_s>();
    shake->curve = std::move(bytes);
    shake->falloff = falloff;
    return shake;
}

const float kEye[3] = {0.0f, 0.0f, 0.0f};

TEST(CameraShakerTest, AShakeFollowsItsCurveAndWeakensWithDistance) {
    // Points (0.25, 1), (0.5, 2), (1, 0): value x 2 x amplitude 3.
    auto shake = shake_of(shake_curve_bytes({{0.25f, 1.0f}, {0.5f, 2.0f}, {1.0f, 0.0f}}));
    struct case_s {
        double time;
        float degrees;
    } cases[] = {
        {0.0, 6.0f},    // before the first point: its value
        {0.75, 9.0f},   // u 0.375: halfway from 1 to 2
        {1.0, 12.0f},   // u 0.5
        {1.5, 6.0f},    // u 0.75: halfway from 2 to 0
        {2.0, 0.0f},    // u 1
        {5.0, 0.0f},    // past the end: u held at 1
    };
    for (const case_s& c : cases) {
        shake->time = c.time;
        EXPECT_FLOAT_EQ(CameraShake_Value(*shake, kEye), c.degrees) << c.time;
    }
    // Falloff 0.5 at distance 2 from the eye: e^-1.
    shake->time = 1.0;
    shake->falloff = 0.5f;
    shake->source[0] = 2.0f;
    EXPECT_NEAR(CameraShake_Value(*shake, kEye), 12.0f * std::exp(-1.0f), 1e-4f);
}

TEST(CameraShakerTest, TheFrameSumsRunningShakesAndDropsSpentOnes) {
    camera_shaker_c shaker;
    shaker.shakes.push_back(shake_of(shake_curve_bytes({{0.0f, 1.0f}, {1.0f, 1.0f}})));  // 6 degrees throughout
    shaker.shakes.push_back(shake_of(shake_curve_bytes({{0.0f, 0.5f}, {1.0f, 0.5f}})));  // 3 degrees
    shaker.shakes[1]->time = 1.5;
    shaker.shakes.push_back(shake_of({}));  // no curve: dropped at once
    EXPECT_FLOAT_EQ(CameraShaker_Update(shaker, 1.0, kEye), 9.0f);
    ASSERT_EQ(shaker.shakes.size(), 2u);
    // The second reaches 2.5 s and goes the next frame; the first evaluates
    // its last frame at exactly 2 s.
    EXPECT_FLOAT_EQ(CameraShaker_Update(shaker, 1.0, kEye), 6.0f);
    ASSERT_EQ(shaker.shakes.size(), 1u);
    EXPECT_DOUBLE_EQ(shaker.shakes[0]->time, 2.0);
    EXPECT_FLOAT_EQ(CameraShaker_Update(shaker, 1.0, kEye), 6.0f);
    EXPECT_FLOAT_EQ(CameraShaker_Update(shaker, 1.0, kEye), 0.0f);
    EXPECT_TRUE(shaker.shakes.empty());

    // Moving and forgetting an owner touch only its shakes.
    int owner = 0;
    shaker.shakes.push_back(shake_of(shake_curve_bytes({{0.0f, 1.0f}})));
    shaker.shakes.push_back(shake_of(shake_curve_bytes({{0.0f, 1.0f}})));
    shaker.shakes[0]->owner = &owner;
    const float at[4] = {1.0f, 2.0f, 3.0f, 1.0f};
    CameraShaker_SetForObject(shaker, &owner, at);
    EXPECT_FLOAT_EQ(shaker.shakes[0]->source[2], 3.0f);
    EXPECT_FLOAT_EQ(shaker.shakes[1]->source[2], 0.0f);
    CameraShaker_ForgetOwner(shaker, &owner);
    EXPECT_EQ(shaker.shakes[0]->owner, nullptr);
}

TEST(CameraShakerTest, SinglePointsAndZeroFalloffGiveConstantValues) {
    // One point: its value for the whole duration, wherever the source is
    // when the falloff is 0.
    auto shake = shake_of(shake_curve_bytes({{0.6f, 0.5f}}));
    const float far_eye[3] = {1000.0f, -50.0f, 3000.0f};
    for (double time : {0.0, 0.3, 1.2, 2.0}) {
        shake->time = time;
        EXPECT_FLOAT_EQ(CameraShake_Value(*shake, kEye), 3.0f) << time;
        EXPECT_FLOAT_EQ(CameraShake_Value(*shake, far_eye), 3.0f) << time;
    }
    // A far source with a positive falloff contributes almost nothing.
    shake->falloff = 0.1f;
    EXPECT_LT(CameraShake_Value(*shake, far_eye), 1e-6f);
    // A curve whose count claims more points than it holds reads only those present.
    std::vector<std::uint8_t> claimed = shake_curve_bytes({{0.0f, 1.0f}});
    const std::uint32_t huge = 0x40000000;
    std::memcpy(claimed.data() + 8, &huge, 4);
    auto liar = shake_of(claimed);
    liar->time = 1.0;
    EXPECT_FLOAT_EQ(CameraShake_Value(*liar, kEye), 6.0f);
}

TEST(CameraShakerTest, UnknownCurvesAddNothing) {
    ModuleCore_c::Instance();
    camera_shaker_c shaker;
    EXPECT_FALSE(CameraShaker_Add(shaker, "no such curve", nullptr, 0.0f));
    EXPECT_FALSE(CameraShaker_Add(shaker, nullptr, nullptr, 0.0f));
    EXPECT_TRUE(shaker.shakes.empty());
    ModuleCore_c::Destroy();
}

TEST(CameraShakerTest, TheCoresTimerTickMovesTheGamesShakesOnFirst) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    camera_shaker_c& shaker = game_camera_shaker();
    shaker.shakes.clear();
    shaker.shakes.push_back(shake_of(shake_curve_bytes({{0.0f, 1.0f}, {1.0f, 1.0f}}), 0.5f));
    // The eye is the last row of the view's inverse: 2 units from the shake.
    core->camera.world[12] = 2.0f;
    core->tick_game_timers(0.5);
    EXPECT_NEAR(shaker.sum_degrees, 6.0f * std::exp(-1.0f), 1e-4f);
    EXPECT_DOUBLE_EQ(shaker.shakes[0]->time, 0.5);
    shaker.shakes.clear();
    core->tick_game_timers(0.5);
    EXPECT_EQ(shaker.sum_degrees, 0.0f);
    ModuleCore_c::Destroy();
}

}  // namespace
