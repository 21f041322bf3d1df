// The core's day-phase lookup over the scene's table, and the scene's time
// of day from the core, once the application has connected them.
#include "game/app/daytime_install.h"
#include "game/core/daytime.h"

#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"

#include <gtest/gtest.h>

namespace {

class DaytimeInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = daytime_sources();
        saved_scene_time_ = g_sceneTimeOfDay;
        // The starting key table, whatever a game run earlier in this
        // process left in the scene.
        SceneResetLightParams();
        qx::installDaytimeSources();
    }
    void TearDown() override {
        SceneResetLightParams();
        set_default_time_of_day(0.0f);
        set_daytime_sources(saved_);
        g_sceneTimeOfDay = saved_scene_time_;
    }
    daytime_sources_s saved_;
    float (*saved_scene_time_)() = nullptr;
};

TEST_F(DaytimeInstallTest, LookupFollowsTheScenesHoursAsTheyChange) {
    std::int32_t phase = -1, next = -1;
    float blend = -1.0f;
    set_world_time_of_day(6.0f);
    get_daytime_blend(&phase, &next, &blend);
    // Starting table: 6:00 lies halfway between key 0 (5:00, night) and key 1 (7:00, morning).
    EXPECT_EQ(phase, 3);
    EXPECT_EQ(next, 0);
    EXPECT_FLOAT_EQ(blend, 0.5f);

    // Moving key 1 to 9:00 in the scene moves the lookup with it, with no re-install.
    SceneSetLightParam(1, 9.0f);
    get_daytime_blend(&phase, &next, &blend);
    EXPECT_EQ(phase, 3);
    EXPECT_FLOAT_EQ(blend, 0.25f);
}

TEST_F(DaytimeInstallTest, SceneReadsTheWorldsTimeAndKeepsOtherSources) {
    ASSERT_NE(g_sceneTimeOfDay, nullptr);
    set_world_time_of_day(13.5f);
    EXPECT_FLOAT_EQ(g_sceneTimeOfDay(), 13.5f);

    // A world installing its own clock later keeps the scene's key table.
    static float world_clock = 21.0f;
    daytime_sources_s sources = daytime_sources();
    sources.time_of_day = [] { return world_clock; };
    set_daytime_sources(sources);
    EXPECT_FLOAT_EQ(g_sceneTimeOfDay(), 21.0f);
    SceneSetLightParam(6, 21.5f);
    std::int32_t phase = -1, next = -1;
    float blend = -1.0f;
    get_daytime_blend(&phase, &next, &blend);
    // 21:00 between key 5 (20:00) and the moved key 6 (21:30): evening into evening.
    EXPECT_EQ(phase, 2);
    EXPECT_EQ(next, 2);
    EXPECT_NEAR(blend, 2.0f / 3.0f, 1e-5f);
}

}  // namespace
