// One world view on the null device, step by step through the frame's own
// log and the FX globals: the clear, the target, the landscape block and the
// water's scene-drawn flag, the shadow map and its mode, the glow and the
// composition mode, the events and their stop flag, the bloom source and its
// quad, the camera records of many views, the fog's culling sphere.
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/scene_run.h"
#include "engine/qvt/world/water.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace world_frame_test {

namespace null = platform::d3d9null;

class WorldFrameTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        render_test::RenderTest::SetUp();
        ASSERT_TRUE(start(640, 480, true));
        FXInit();
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        DevirGetModuleHooks().waterStart = [] {};
        ASSERT_TRUE(ModuleDevir_c::Instance()->Initialize());
        // Turning the shadow group off elsewhere forgets the map's size: the
        // frame sets its own (the screen's first size), whatever ran before.
        ScreenSetShadowMapSize(1024);
        ScreenCreateBuffers(SCREEN_GROUP_SHADOW | SCREEN_GROUP_GLOW | SCREEN_GROUP_DISTORTION);
        world_ = new DevirWorld_c(4, 4);
        DevirWorld_c::SetCurrent(world_);
        world_->ReleaseRef();
        std::fill(world_->Heights(), world_->Heights() + world_->HeightsWidth() * world_->HeightsDepth(),
                  std::int16_t{0});
        world_->ReplaceLandObjects();
        DevirLightingKey_t* light = DevirGetLightState();
        *light = DevirLightingKey_t{};
        light->vDirLight[0] = 0.3f;
        light->vDirLight[1] = -0.9f;
        light->vDirLight[2] = 0.1f;
        light->vDirLight[3] = 1.0f;
        savedTime_ = *DevirGetTimeState();
        DevirBeginFrame();
        Look(true);
        DevirFrameLogClear();
        FXSetShadowMode(0);
    }
    void TearDown() override {
        DevirOnFrameBegin().ReleaseList();
        DevirOnWater().ReleaseList();
        SceneRunEndFrame();
        *DevirGetTimeState() = savedTime_;
        DevirSetViewport(nullptr);
        DevirWorld_c::SetCurrent(nullptr);
        if (ModuleDevir_c::Instance()->IsInitialized()) ModuleDevir_c::Instance()->Shutdown();
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        ColClassRegistry().DeleteAll();
        FXSetShadowMode(0);
        FXShutdown();
        // The screen's quads and buffers belong to this device.
        DrawReleaseBuffers();
        ScreenReleaseBuffers();
        render_test::RenderTest::TearDown();
    }
    // From above the world's middle, looking at it or away into the sky.
    static void Look(bool atWorld) {
        platform::D3DXMATRIX view, projection;
        const platform::D3DXVECTOR3 eye{32.0f, 40.0f, -10.0f}, up{0.0f, 1.0f, 0.0f};
        const platform::D3DXVECTOR3 at = atWorld ? platform::D3DXVECTOR3{32.0f, 0.0f, 32.0f}
                                                 : platform::D3DXVECTOR3{32.0f, 80.0f, -60.0f};
        platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        platform::D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3.0f, 0.5f, 300.0f);
        DevirSetProjectionMatrix(projection);
        DevirSetViewMatrix(view);
    }

    DevirWorld_c* world_ = nullptr;
    DevirTimeState_t savedTime_{};
};

TEST_F(WorldFrameTest, MainViewFlagsGiveNoShadowsNoSceneFxTheGlowAndComposition4) {
    static std::int32_t modeAtWater;
    modeAtWater = -1;
    FXSetShadowMode(2);
    DevirOnWater().Add([] { modeAtWater = FXGetShadowMode(); });
    DevirRenderFrame(0x8000012, 0xFF204060u, nullptr, nullptr, nullptr);
    EXPECT_EQ(modeAtWater, 0);
    EXPECT_EQ(DevirFrameLogCount("DevirRenderShadowMap"), 0);
    EXPECT_EQ(DevirFrameLogCount("DevirDrawSceneFxClass"), 0);
    EXPECT_EQ(DevirFrameLogCount("DevirRenderGlow"), 1);
    EXPECT_EQ(DevirFrameLogCount("refraction"), 0);
    EXPECT_EQ(DevirFrameLogLast("ScreenPostProcess", 99), 4u);
    EXPECT_EQ(DevirFrameLogCount("landscape"), 1);
    EXPECT_EQ(DevirFrameLogCount("WaterDraw"), 1);
    EXPECT_EQ(DevirFrameLogCount("WaterDrawFlatPlane"), 0);
    EXPECT_EQ(DevirFrameLogCount("DevirDrawScreenFade"), 1);
    // The view's own clear, in the screen's colour buffer.
    EXPECT_EQ(DevirFrameLogLast("clear", 0), 0xFF204060u);

    // The other flags: refraction and the simple water, the scene fx, no
    // glow.
    DevirFrameLogClear();
    DevirRenderFrame(0x4000008, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(DevirFrameLogCount("DevirDrawSceneFxClass"), 1);
    EXPECT_EQ(DevirFrameLogCount("DevirRenderGlow"), 0);
    EXPECT_EQ(DevirFrameLogCount("refraction"), 1);
    EXPECT_EQ(DevirFrameLogCount("WaterDraw"), 0);
    EXPECT_EQ(DevirFrameLogCount("WaterDrawFlatPlane"), 1);
    EXPECT_EQ(DevirFrameLogLast("ScreenPostProcess", 99), 1u);
}

TEST_F(WorldFrameTest, ClearAndTargetFlags) {
    RenderTarget_c* target = RenderCreateScreenTarget(1.0f, 1.0f, platform::D3DFMT_A8R8G8B8, false);
    ASSERT_NE(target, nullptr);
    static RenderTarget_c* boundAtBegin;
    boundAtBegin = nullptr;
    DevirOnFrameBegin().Add([] { boundAtBegin = RenderGetColorTarget(); });
    struct Case {
        std::uint32_t flags;
        RenderTarget_c* target;
        bool cleared;
        bool composed;
    };
    const Case cases[] = {
        {0x8000012, nullptr, true, true},
        {0x8000012 | DEVIR_FRAME_NO_CLEAR, nullptr, false, true},
        {0x8000012, target, true, false},
        {0x8000012 | DEVIR_FRAME_NO_CLEAR, target, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        DevirFrameLogClear();
        null::call_log().clear();
        DevirRenderFrame(c.flags, 0xFF112233u, c.target, nullptr, nullptr);
        EXPECT_EQ(DevirFrameLogCount("clear"), c.cleared ? 1 : 0);
        EXPECT_EQ(null::count_calls("Clear(0, 0x7, 0xff112233"), c.cleared ? 1 : 0);
        EXPECT_EQ(DevirFrameLogCount("ScreenPostProcess"), c.composed ? 1 : 0);
        if (c.target != nullptr) {
            EXPECT_EQ(boundAtBegin, target);
        } else {
            EXPECT_NE(boundAtBegin, target);
        }
        SceneRunEndFrame();
    }
    DevirOnFrameBegin().ReleaseList();
    RenderReleaseObject(target);
}

TEST_F(WorldFrameTest, NoLandscapeFlagSkipsTheBlockAndTellsTheWater) {
    for (const bool none : {true, false, true}) {
        DevirFrameLogClear();
        DevirRenderFrame(0xC000012 | (none ? DEVIR_FRAME_NO_LANDSCAPE : 0u), 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(DevirFrameLogCount("landscape"), none ? 0 : 1);
        EXPECT_EQ(DevirFrameLogCount("WaterDrawFlatPlane"), none ? 0 : 1);
        EXPECT_EQ(WaterGetSceneDrawn(), !none);
        SceneRunEndFrame();
    }
}

TEST_F(WorldFrameTest, ShadowPassDrawsWithTilesAndLeavesTheModeWithout) {
    static std::int32_t modeAtWater;
    static RenderTextureObject_c* mapAtWater;
    DevirOnWater().Add([] {
        modeAtWater = FXGetShadowMode();
        mapAtWater = FXGetShadowTexture();
    });
    RenderTextureObject_c* map = ScreenGetSurface(SCREEN_SHADOW);
    ASSERT_NE(map, nullptr);

    // Looking at the world: the map is drawn and bound, blur off after it.
    g_r_blur_shadowmap = true;
    DevirRenderFrame(0x8000016, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(DevirFrameLogCount("DevirRenderShadowMap"), 1);
    EXPECT_GT(DevirLastMainRecord()->tileCount, 0);
    EXPECT_TRUE(modeAtWater == 1 || modeAtWater == 2);
    EXPECT_EQ(mapAtWater, map);
    EXPECT_FALSE(g_r_blur_shadowmap);
    // The binding is dropped once the view is done.
    EXPECT_EQ(FXGetShadowMode(), 0);
    EXPECT_EQ(FXGetShadowTexture(), nullptr);
    SceneRunEndFrame();

    // Looking into the sky: no tile, no map drawn, the mode as it was; the
    // map is bound all the same with the matrix as it is.
    Look(false);
    DevirFrameLogClear();
    FXSetShadowMode(2);
    modeAtWater = -1;
    mapAtWater = nullptr;
    g_r_blur_shadowmap = true;
    DevirRenderFrame(0x8000016, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(DevirLastMainRecord()->tileCount, 0);
    EXPECT_EQ(DevirFrameLogCount("DevirRenderShadowMap"), 0);
    EXPECT_EQ(modeAtWater, 2);
    EXPECT_EQ(mapAtWater, map);
    EXPECT_TRUE(g_r_blur_shadowmap);
    const platform::D3DXMATRIX* bound = FXGetShadowMatrix();
    ASSERT_NE(bound, nullptr);
}

TEST_F(WorldFrameTest, AStopFlagEndsTheEventsRun) {
    static int calls[3];
    std::fill(std::begin(calls), std::end(calls), 0);
    // Run newest first: the middle one stops the run.
    DevirOnFrameBegin().Add([] { ++calls[0]; });
    DevirOnFrameBegin().Add([] {
        ++calls[1];
        DevirOnFrameBegin().StopCalling();
    });
    DevirOnFrameBegin().Add([] { ++calls[2]; });
    DevirRenderFrame(0x8000012, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(calls[2], 1);
    EXPECT_EQ(calls[1], 1);
    EXPECT_EQ(calls[0], 0);
    // The next frame starts the run afresh.
    DevirRenderFrame(0x8000012, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(calls[2], 2);
    EXPECT_EQ(calls[0], 0);
}

TEST_F(WorldFrameTest, BloomSourceOnlyWithBloomAndItsQuadFollowsTheViewport) {
    DevirGetTimeState()->bBloom = 0;
    DevirRenderFrame(0x8000012, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(DevirFrameLogCount("DevirRenderBloomSource"), 0);
    DevirGetTimeState()->bBloom = 1;
    DevirRenderFrame(0x8000012, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(DevirFrameLogCount("DevirRenderBloomSource"), 1);

    float uv[6][2];
    DevirBloomQuadTexCoords(uv);
    const float whole[6][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(uv[i][0], whole[i][0]);
        EXPECT_EQ(uv[i][1], whole[i][1]);
    }
    // A viewport of 320 x 120 at (160, 240) in 640 x 480.
    const platform::D3DVIEWPORT9 viewport{160, 240, 320, 120, 0.0f, 1.0f};
    DevirSetViewport(&viewport);
    DevirBloomQuadTexCoords(uv);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(uv[i][0], whole[i][0] == 0 ? 0.25f : 0.75f) << i;
        EXPECT_FLOAT_EQ(uv[i][1], whole[i][1] == 0 ? 0.5f : 0.75f) << i;
    }
}

TEST_F(WorldFrameTest, AFifthViewSharesTheTopCameraRecord) {
    SceneCameraInfo_t* mains[5];
    SceneCameraInfo_t* shadows[5];
    for (int v = 0; v < 5; ++v) {
        DevirRenderFrame(0x8000012, 0, nullptr, nullptr, nullptr);
        mains[v] = DevirLastMainRecord();
        shadows[v] = DevirLastShadowRecord();
    }
    for (int v = 0; v < 4; ++v) EXPECT_NE(mains[v], shadows[v]);
    EXPECT_NE(mains[3], mains[2]);
    EXPECT_EQ(mains[4], shadows[3]);
    EXPECT_EQ(shadows[4], shadows[3]);
    EXPECT_EQ(SceneRunCameraCount(), 8);
}

TEST_F(WorldFrameTest, ThickFogShortensTheCullingToItsReach) {
    SceneCameraInfo_t record;
    platform::D3DXMATRIX view, projection;
    const platform::D3DXVECTOR3 eye{0, 0, 0}, at{0, 0, 1}, up{0, 1, 0};
    platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    platform::D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 200.0f);
    struct Case {
        std::uint32_t mode;
        float limit, far;
        bool fitted;
    };
    const Case cases[] = {
        {1, 0.0f, 50.0f, true},     // thick fog closing in at 50
        {0, 0.0f, 50.0f, false},    // no fog
        {1, 0.0625f, 50.0f, false},  // too thin
        {1, 0.0f, 250.0f, false},   // reaching no nearer than the far plane
        {4, 0.0f, 500.0f, true},    // the fourth curve always
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        record.SetMatrices(0, &projection, &view);
        record.distanceCulling = 0;
        BoundSphere_Reset(&record.cullSphere);
        FogParams_t& fog = DevirGetLightState()->resolvedFog;
        fog.mode = c.mode;
        fog.limit = c.limit;
        fog.farDistance = c.far;
        DevirFitViewToFog(&record);
        EXPECT_EQ(record.distanceCulling != 0, c.fitted);
        if (!c.fitted) continue;
        EXPECT_NEAR(record.cullSphere.radius, 200.0f, 1e-2f);  // the far plane along a unit forward
        // The centre: the near plane's centre, the view volume's (0, 0, 0).
        EXPECT_NEAR(record.cullSphere.centre.z, 1.0f, 1e-4f);
        EXPECT_NEAR(record.cullSphere.centre.x, 0.0f, 1e-4f);
    }
}

}  // namespace world_frame_test
