// The arena's engine port as the application installs it: the battle's
// water transition moves the engine water's level and nothing else, and
// the camera position is the current camera's eye as it is now.
#include "game/app/arena_engine_install.h"
#include "game/arena/arena_engine_port.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/world/water.h"

#include <gtest/gtest.h>

namespace {

class ArenaEngineInstallTest : public ::testing::Test {
protected:
    void SetUp() override { qx::installArenaEnginePort(); }
    void TearDown() override {
        qx::uninstallArenaEnginePort();
        WaterParams_t defaults;
        WaterSetParams(&defaults, false, false);
        CameraResetAll();
    }
};

TEST_F(ArenaEngineInstallTest, WaterLevelIsTheEnginesAndOnlyTheLevelMoves) {
    WaterParams_t p;
    p.fWaterLevel = 2.0f;
    p.fWaterSpeed = 0.75f;
    WaterSetParams(&p, false, false);
    EXPECT_EQ(&arena_engine_port(), &qx::engineArenaPort());
    EXPECT_FLOAT_EQ(arena_engine_port().water_level(), 2.0f);
    arena_engine_port().set_water_level(6.5f);
    EXPECT_FLOAT_EQ(WaterGetLevel(), 6.5f);
    EXPECT_FLOAT_EQ(WaterGetParams()->fWaterSpeed, 0.75f);
    // Uninstalled, the arena keeps a level of its own again.
    qx::uninstallArenaEnginePort();
    arena_engine_port().set_water_level(1.0f);
    EXPECT_FLOAT_EQ(WaterGetLevel(), 6.5f);
}

TEST_F(ArenaEngineInstallTest, CameraPositionIsTheCurrentEyeNotTheFadesTarget) {
    float out[4] = {9.0f, 9.0f, 9.0f, 9.0f};
    CameraResetAll();
    arena_engine_port().camera_position(out);  // no camera yet: the origin
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[3], 1.0f);
    ASSERT_TRUE(CameraAdd(new Camera_c("arena_eye")));
    ASSERT_TRUE(CameraActivate("arena_eye", 0.0));
    CameraUpdate(0.0);
    Camera_c* camera = CameraGetCurrent();
    ASSERT_NE(camera, nullptr);
    camera->SetPosition(Vec4_t{10.0f, 4.0f, -2.0f, 1.0f}, 0.0);
    camera->Update(0.0);
    camera->SetPosition(Vec4_t{50.0f, 4.0f, -2.0f, 1.0f}, 2.0);  // a fade under way
    camera->Update(1.0);
    Vec4_t eye{};
    camera->GetCurrentPosition(&eye);
    arena_engine_port().camera_position(out);
    EXPECT_FLOAT_EQ(out[0], eye.x);
    EXPECT_NE(out[0], 50.0f);
    EXPECT_FLOAT_EQ(out[1], 4.0f);
    EXPECT_FLOAT_EQ(out[2], -2.0f);
    EXPECT_FLOAT_EQ(out[3], 1.0f);
}

}  // namespace

namespace {

// Scripts ask whether a texture loads: the engine answers from its files;
// without an engine every request is taken as loaded.
TEST_F(ArenaEngineInstallTest, ATextureNoFileAnswersDoesNotLoad) {
    EXPECT_FALSE(arena_engine_port().RenderLoadTexture("no_such_texture_anywhere.dds", 0));
    EXPECT_FALSE(arena_engine_port().RenderLoadTexture("", 0));
    qx::uninstallArenaEnginePort();
    EXPECT_TRUE(arena_engine_port().RenderLoadTexture("no_such_texture_anywhere.dds", 0));
}

}  // namespace
