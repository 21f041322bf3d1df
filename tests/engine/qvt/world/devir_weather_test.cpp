// A world's weather effect: made from a particle record, switched on and
// kept at the camera (or at a fixed height) every frame.
#include <gtest/gtest.h>

#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/world/devir_world.h"

#include <cstring>

namespace {

// Sets a weather record on a 2 by 2 world and checks where its particle effect is placed as the
// camera moves. The fixture registers the classes and the particle record before it builds the
// world, because the world fills its tiles with land objects and SetWeather finds the effect by
// name. The current-world reference alone then holds the world, so TearDown drops that first and
// only afterwards clears the pool, records and registries.
class DevirWeatherTest : public ::testing::Test {
protected:
    void SetUp() override {
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        ParticleFreeRecords();
        SceneParticlePoolCreate();
        ParticleInsertRecord("rain.ptc", &rain_, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 2, 1, 0});
        world_ = new DevirWorld_c(2, 2);
        DevirWorld_c::SetCurrent(world_);
        world_->ReleaseRef();
    }
    void TearDown() override {
        DevirWorld_c::SetCurrent(nullptr);
        ParticleEffect_DestroyAll();
        SceneParticlePoolDestroy();
        ParticleFreeRecords();
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
    }
    static DevirWeather_t Rain(bool fixedHeight) {
        DevirWeather_t w;
        std::strcpy(w.name, "rain.ptc");
        w.offset[0] = 1.0f;
        w.offset[1] = 20.0f;
        w.offset[2] = -2.0f;
        w.fixedHeight = fixedHeight ? 1 : 0;
        return w;
    }
    Effect_t rain_;
    DevirWorld_c* world_ = nullptr;
};

TEST_F(DevirWeatherTest, TheEffectFollowsTheCameraOrStaysAtItsFixedHeight) {
    world_->SetWeather(Rain(true), true);
    SceneParticleSystem_c* effect = world_->WeatherEffect();
    ASSERT_NE(effect, nullptr);
    EXPECT_NE(effect->objectFlags & 0x10u, 0u);
    EXPECT_EQ(effect->running, 1);
    EXPECT_EQ(effect->releaseOnHide, 0);
    ASSERT_NE(effect->GetEffect(), nullptr);
    // The offset (1, 20, -2) from a camera at (100, y, 50) gives x = 101 and z = 48. The height is
    // 20 + 1024 = 1044 for both camera heights.
    for (const float cameraY : {0.0f, 300.0f}) {
        world_->UpdateWeather(Vec4_t{100.0f, cameraY, 50.0f, 1.0f});
        const D3DXMATRIX& m = effect->GetEffect()->placement;
        EXPECT_EQ(m._41, 101.0f);
        EXPECT_EQ(m._42, 20.0f + 1024.0f) << cameraY;
        EXPECT_EQ(m._43, 48.0f);
        EXPECT_EQ(effect->GetEffect()->world._42, 20.0f + 1024.0f);
    }
    // Without the fixed height it rides along.
    world_->SetWeather(Rain(false), true);
    effect = world_->WeatherEffect();
    ASSERT_NE(effect, nullptr);
    world_->UpdateWeather(Vec4_t{0.0f, 300.0f, 0.0f, 1.0f});
    // Now the camera's height counts and the 1024 is not added: 300 + 20 = 320.
    EXPECT_EQ(effect->GetEffect()->placement._42, 320.0f);
    // An unknown effect leaves none; the record is kept.
    DevirWeather_t fog = Rain(false);
    std::strcpy(fog.name, "fog.ptc");
    world_->SetWeather(fog, true);
    EXPECT_EQ(world_->WeatherEffect(), nullptr);
    EXPECT_STREQ(world_->Weather().name, "fog.ptc");
    // With no effect present the update has to pass without one; the call itself is the check.
    world_->UpdateWeather(Vec4_t{0.0f, 0.0f, 0.0f, 1.0f});
}

}  // namespace
