// A whole world view on the OpenGL renderer (Mesa's llvmpipe) at 256 x 192,
// with and without its shadow map: flat ground at 20 with a block of ground
// standing 20 higher in its middle (the caster; the landscape casts into the
// map with "r_shadowmap_landscape"), lit by the day's keys at 10:00. Which
// ground lies behind the block from the sun comes from a plain render of the
// same heights in classifying colours. With shadows that ground is darker
// than without them, and ground well away from it is the same in both
// pictures. The shadowed picture is also compared with the reference kept
// beside this test (made again only with ULM_UPDATE_GOLDEN=1).
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/landscape_pass.h"
#include "engine/qvt/world/scene_run.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/qvt/world/world_picture.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace frame_shadow_picture_gl_test {

namespace d3d9gl = platform::d3d9gl;
using namespace platform;
using world_picture::ChannelDistance;
using world_picture::Luminance;

constexpr int kW = 256, kH = 192;
constexpr std::int32_t kTiles = 4;
constexpr std::uint32_t kClear = 0x102030u;
// The block: samples [kLo, kHi] on both axes stand at kTop, the rest at kGround.
constexpr std::int32_t kLo = 26, kHi = 34;
constexpr float kGround = 20.0f, kTop = 40.0f;
// Classifying colours of the plain render.
constexpr std::uint32_t kShadowed = 0xFF0000u, kLit = 0x00FF00u, kBlock = 0x0000FFu, kEdge = 0xFF00FFu;

float Height(float x, float z) {
    const bool in = x >= kLo && x <= kHi && z >= kLo && z <= kHi;
    return in ? kTop : kGround;
}

class FrameShadowPictureGlTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        RenderTest::SetUp();
        ASSERT_TRUE(start(kW, kH, true));
        RenderPort port = RenderGetPort();
        port.fxGetCurrentPass = [] { return 0; };
        RenderSetPort(port);
        FXInit();
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        DevirGetModuleHooks().waterStart = [] {};
        ASSERT_TRUE(ModuleDevir_c::Instance()->Initialize());
        savedLandscapeCasts_ = g_r_shadowmap_landscape;
        g_r_shadowmap_landscape = true;
        ScreenSetShadowMapSize(512);
        ScreenCreateBuffers(SCREEN_GROUP_SHADOW | SCREEN_GROUP_GLOW | SCREEN_GROUP_DISTORTION);
        world_ = new DevirWorld_c(kTiles, kTiles);
        DevirWorld_c::SetCurrent(world_);
        world_->ReleaseRef();
        for (std::int32_t z = 0; z < world_->HeightsDepth(); ++z)
            for (std::int32_t x = 0; x < world_->HeightsWidth(); ++x)
                world_->Heights()[z * world_->HeightsWidth() + x] = static_cast<std::int16_t>(
                    std::lround(Height(static_cast<float>(x), static_cast<float>(z)) * 16.0f));
        world_->ReplaceLandObjects();
        std::vector<std::uint32_t> grey(16, 0xFFA0A0A0u);
        layer_ = new RenderTexture_c(4, 4, D3DFMT_A8R8G8B8, 1, reinterpret_cast<const std::uint8_t*>(grey.data()),
                                     D3DPOOL_MANAGED, 0);
        const std::int32_t index = world_->AddLandscapeTexture(DevirTextureObject_t(layer_, 1.0f / 16, 1.0f / 16, 0, 0));
        for (std::int32_t z = 0; z < kTiles; ++z)
            for (std::int32_t x = 0; x < kTiles; ++x) {
                DevirLandObject_c* land = world_->LockTileLandObject(x, z);
                land->textureIndex = index;
                world_->UnlockTileLandObject(land, false);
            }
        savedTime_ = *DevirGetTimeState();
        DevirGetTimeState()->fTime = 10.0f;
        DevirGetTimeState()->fSunTime = 10.0f;
        // From the side the shadow falls to (-x, +z at 10:00), so it is seen.
        const D3DXVECTOR3 eye{12.0f, 42.0f, 56.0f}, at{30.0f, 20.0f, 36.0f}, up{0.0f, 1.0f, 0.0f};
        D3DXMatrixLookAtLH(&view_, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection_, 1.0f, static_cast<float>(kW) / kH, 1.0f, 150.0f);
        DrawCreateBuffers();
        target_ = RenderCreateScreenTarget(1.0f, 1.0f, D3DFMT_A8R8G8B8, false);
        ASSERT_NE(target_, nullptr);
    }
    void TearDown() override {
        if (!d3d9gl::Installed()) return;
        DevirOnWater().ReleaseList();
        SceneRunEndFrame();
        *DevirGetTimeState() = savedTime_;
        g_r_shadowmap_landscape = savedLandscapeCasts_;
        DevirWorld_c::SetCurrent(nullptr);
        if (ModuleDevir_c::Instance()->IsInitialized()) ModuleDevir_c::Instance()->Shutdown();
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        ColClassRegistry().DeleteAll();
        FXSetShadowMode(0);
        FXShutdown();
        DrawReleaseBuffers();
        ScreenReleaseBuffers();
        RenderTest::TearDown();
        d3d9gl::Uninstall();
    }
    // One world view into the colour target.
    std::vector<std::uint32_t> Frame(std::uint32_t flags) {
        DevirBeginFrame();
        DevirSetProjectionMatrix(projection_);
        DevirSetViewMatrix(view_);
        DevirRenderFrame(flags, 0xFF000000u | kClear, target_, nullptr, nullptr);
        SceneRunEndFrame();
        return world_picture::ReadTarget(target_, kW, kH);
    }
    // The same view without a colour target: drawn into the screen's buffers
    // and composed onto the back buffer.
    std::vector<std::uint32_t> FrameOnScreen(std::uint32_t flags) {
        DevirBeginFrame();
        DevirSetProjectionMatrix(projection_);
        DevirSetViewMatrix(view_);
        DevirFrameLogClear();
        DevirRenderFrame(flags, 0xFF000000u | kClear, nullptr, nullptr, nullptr);
        SceneRunEndFrame();
        return world_picture::ReadTarget(RenderPeekBackBuffer(), kW, kH);
    }
    // The height field as plain quads in colour(x, z) of each quad's middle.
    template <typename F>
    std::vector<std::uint32_t> Classify(F colour) {
        RenderSetTargets(target_, RenderPeekBackDepthBuffer());
        D3DVIEWPORT9 vp{0, 0, kW, kH, 0.0f, 1.0f};
        RenderSetViewport(&vp);
        RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | kClear, 1.0f, 0);
        world_picture::DrawHeightField(view_, projection_, world_->HeightsWidth() - 1, 1.0f,
                                       [](float x, float z) { return Height(x, z); }, colour);
        return world_picture::ReadTarget(target_, kW, kH);
    }
    static std::vector<bool> Inside(const std::vector<std::uint32_t>& classes, std::uint32_t c) {
        return world_picture::Inside(classes, c, kW, kH);
    }

    DevirWorld_c* world_ = nullptr;
    RenderTexture_c* layer_ = nullptr;
    RenderTarget_c* target_ = nullptr;
    D3DXMATRIX view_{}, projection_{};
    DevirTimeState_t savedTime_{};
    bool savedLandscapeCasts_ = false;
};

TEST_F(FrameShadowPictureGlTest, GroundBehindTheBlockIsDarkerOnlyWithShadows) {
    const std::vector<std::uint32_t> shadowed = Frame(0x8000016);
    EXPECT_EQ(DevirFrameLogCount("DevirRenderShadowMap"), 1);
    const std::vector<std::uint32_t> plain = Frame(0x8000016 & ~DEVIR_FRAME_SHADOWS);
    int ground = 0;
    for (std::uint32_t p : plain) ground += p != kClear ? 1 : 0;
    ASSERT_GT(ground, kW * kH / 4) << "the landscape is drawn";

    // Ground whose ray toward the sun crosses the block (shrunk or grown by
    // a margin for the map's texels and the quads' split).
    const float* d = DevirGetLightState()->vDirLight;
    D3DXVECTOR3 L{d[0], d[1], d[2]};
    D3DXVec3Normalize(&L, &L);
    ASSERT_LT(L.y, -0.2f);
    const auto crosses = [&L](float x, float z, float margin) {
        const float lo = static_cast<float>(kLo) + margin, hi = static_cast<float>(kHi) - margin;
        for (float t = 0.0f; kGround - t * L.y <= kTop - margin; t += 0.05f) {
            const float px = x - t * L.x, pz = z - t * L.z;
            if (px >= lo && px <= hi && pz >= lo && pz <= hi) return true;
        }
        return false;
    };
    const auto classes = Classify([&crosses](float x, float z) {
        if (x > kLo - 1.5f && x < kHi + 1.5f && z > kLo - 1.5f && z < kHi + 1.5f) return kBlock;
        if (crosses(x, z, 2.0f)) return kShadowed;
        if (!crosses(x, z, -3.0f)) return kLit;
        return kEdge;
    });
    const std::vector<bool> inShadow = Inside(classes, kShadowed), lit = Inside(classes, kLit);
    int shadowPixels = 0, darker = 0, litPixels = 0, changed = 0;
    double shadowSum = 0, litSum = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (inShadow[i]) {
            ++shadowPixels;
            darker += Luminance(shadowed[i]) + 10.0 < Luminance(plain[i]) ? 1 : 0;
            shadowSum += Luminance(shadowed[i]);
        }
        if (lit[i]) {
            ++litPixels;
            litSum += Luminance(shadowed[i]);
            changed += ChannelDistance(shadowed[i], plain[i]) > 6 ? 1 : 0;
        }
    }
    ASSERT_GT(shadowPixels, 200);
    ASSERT_GT(litPixels, 2000);
    // In shadow: darker than the same ground without shadows, and darker
    // than the lit ground beside it in the same picture.
    EXPECT_GT(darker, shadowPixels * 9 / 10) << darker << " of " << shadowPixels;
    EXPECT_LT(shadowSum / shadowPixels + 10.0, litSum / litPixels) << shadowSum / shadowPixels << " " << litSum / litPixels;
    // Away from the shadow the two pictures are the same.
    EXPECT_LE(changed, litPixels / 100) << changed << " of " << litPixels;

    world_picture::ExpectLikeReference("frame_shadow_256x192.png", shadowed, kW, kH);
}

// Composed onto the screen (composition 4: the world picture with its glow)
// the frame is the one drawn into a target, shadow included.
TEST_F(FrameShadowPictureGlTest, TheFrameComposedOnTheScreenIsTheTargetsPicture) {
    const std::vector<std::uint32_t> inTarget = Frame(0x8000016);
    const std::vector<std::uint32_t> onScreen = FrameOnScreen(0x8000016);
    EXPECT_EQ(DevirFrameLogLast("ScreenPostProcess", 99), 4u);
    const std::vector<std::uint32_t> unshadowed = FrameOnScreen(0x8000016 & ~DEVIR_FRAME_SHADOWS);
    int ground = 0, differs = 0, shadowDiffers = 0;
    for (std::size_t i = 0; i < inTarget.size(); ++i) {
        ground += onScreen[i] != kClear ? 1 : 0;
        differs += ChannelDistance(onScreen[i], inTarget[i]) > 6 ? 1 : 0;
        shadowDiffers += Luminance(onScreen[i]) + 10.0 < Luminance(unshadowed[i]) ? 1 : 0;
    }
    ASSERT_GT(ground, kW * kH / 4) << "the landscape reaches the screen";
    EXPECT_LE(differs, kW * kH / 100) << differs << " pixels differ";
    EXPECT_GT(shadowDiffers, 200) << "the shadow reaches the screen";
}

}  // namespace frame_shadow_picture_gl_test
