// The landscape pass on the OpenGL renderer (Mesa's llvmpipe) at 256 x 192:
// a 4 x 4-tile world of sine hills with one texture layer (scale 1/16), lit
// by the day's keys at 10:00 with three omni lights and fog of mode 1, drawn
// by pass 0 of the landscape material. Which slope faces the sun, which
// ground lies in a light's range and where the world is come from a plain
// render of the same heights in classifying colours. The picture is also
// compared with the reference kept beside this test (made again only with
// ULM_UPDATE_GOLDEN=1).
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/world/tile_geometry.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/landscape_pass.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/qvt/world/world_picture.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace landscape_picture_gl_test {

namespace d3d9gl = platform::d3d9gl;
using namespace platform;
using world_picture::ChannelDistance;
using world_picture::Luminance;

constexpr int kW = 256, kH = 192;
constexpr std::int32_t kTiles = 4;
constexpr std::uint32_t kClear = 0x102030u;
// The third light: where it stands and how far it reaches.
constexpr float kLampX = 40.0f, kLampY = 30.0f, kLampZ = 20.0f, kLampRange = 14.0f;
// Classifying colours of the plain render.
constexpr std::uint32_t kSunward = 0xFF0000u, kAway = 0x00FF00u, kFlat = 0x0000FFu;
constexpr std::uint32_t kLit = 0xFFFF00u, kUnlit = 0x00FFFFu, kEdge = 0xFF00FFu;

// Ridges along z: slopes facing +x and -x.
float HillHeight(float x, float) { return 20.0f + 6.0f * std::sin(x * 6.2831853f / 32.0f); }

class LandscapePictureGlTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        RenderTest::SetUp();
        ASSERT_TRUE(start(kW, kH, true));
        // Shader profile 0, as the device's shader-model-3 caps make it.
        RenderPort port = RenderGetPort();
        port.fxGetCurrentPass = [] { return 0; };
        RenderSetPort(port);
        FXInit();
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        DevirGetModuleHooks().waterStart = [] {};
        ASSERT_TRUE(ModuleDevir_c::Instance()->Initialize());
        world_ = new DevirWorld_c(kTiles, kTiles);
        DevirWorld_c::SetCurrent(world_);
        world_->ReleaseRef();
        for (std::int32_t z = 0; z < world_->HeightsDepth(); ++z)
            for (std::int32_t x = 0; x < world_->HeightsWidth(); ++x)
                world_->Heights()[z * world_->HeightsWidth() + x] = static_cast<std::int16_t>(
                    std::lround(HillHeight(static_cast<float>(x), static_cast<float>(z)) * 16.0f));
        world_->ReplaceLandObjects();
        std::vector<std::uint32_t> grey(16, 0xFFA0A0A0u);
        layer_ = new RenderTexture_c(4, 4, D3DFMT_A8R8G8B8, 1, reinterpret_cast<const std::uint8_t*>(grey.data()), D3DPOOL_MANAGED, 0);
        const std::int32_t index = world_->AddLandscapeTexture(DevirTextureObject_t(layer_, 1.0f / 16, 1.0f / 16, 0, 0));
        for (std::int32_t z = 0; z < kTiles; ++z)
            for (std::int32_t x = 0; x < kTiles; ++x) {
                DevirLandObject_c* land = world_->LockTileLandObject(x, z);
                land->textureIndex = index;
                world_->UnlockTileLandObject(land, false);
            }
        DevirGetTimeState()->fTime = 10.0f;
        DevirGetTimeState()->fSunTime = 10.0f;
        DevirUpdateLight(0.0);
        FogParams_t& fog = DevirGetLightState()->resolvedFog;
        fog.mode = 1;
        fog.red = 0.8f;
        fog.green = 0.8f;
        fog.blue = 0.9f;
        fog.alpha = 1.0f;
        fog.nearDistance = 40.0f;
        fog.farDistance = 110.0f;
        fog.limit = 0.0f;
        Light(12.0f, 30.0f, 48.0f, 12.0f);
        Light(52.0f, 30.0f, 56.0f, 12.0f);
        lamp_ = Light(kLampX, kLampY, kLampZ, kLampRange);
        const D3DXVECTOR3 eye{32.0f, 70.0f, -10.0f}, at{32.0f, 20.0f, 32.0f}, up{0.0f, 1.0f, 0.0f};
        D3DXMatrixLookAtLH(&view_, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection_, 1.0f, static_cast<float>(kW) / kH, 1.0f, 1000.0f);
        DrawCreateBuffers();
    }
    // A white light of the world at the position, at full intensity.
    SceneLight_c* Light(float x, float y, float z, float range) {
        auto* l = new SceneLight_c(Vec4_t{x, y, z, 1.0f}, range);
        l->colour = 0xFFFFFFFFu;
        l->description2 = 1.0f;
        l->dayCycle = 0;
        world_->AddObject(l);
        return l;
    }
    void TearDown() override {
        if (!d3d9gl::Installed()) return;
        DrawReleaseBuffers();
        DevirWorld_c::SetCurrent(nullptr);
        if (ModuleDevir_c::Instance()->IsInitialized()) ModuleDevir_c::Instance()->Shutdown();
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        ColClassRegistry().DeleteAll();
        FXShutdown();
        RenderTest::TearDown();
        d3d9gl::Uninstall();
    }
    std::vector<std::uint32_t> Draw() {
        SceneCameraInfo_t camera;
        camera.SetMatrices(0, &projection_, &view_);
        world_picture::ListEveryTile(world_, camera);
        RenderSetTargets(RenderPeekBackBuffer(), RenderPeekBackDepthBuffer());
        D3DVIEWPORT9 vp{0, 0, kW, kH, 0.0f, 1.0f};
        RenderSetViewport(&vp);
        RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | kClear, 1.0f, 0);
        RenderBeginScene();
        DevirDrawLandscape(&camera, DevirLandscapeMaterial(), 0);
        RenderEndScene();
        return Picture();
    }
    // The world's samples as plain quads over the back buffer cleared to
    // kClear, each in colour(x, mean height, z, slope along x) of the quad.
    template <typename F>
    std::vector<std::uint32_t> Classify(F colour) {
        RenderSetTargets(RenderPeekBackBuffer(), RenderPeekBackDepthBuffer());
        D3DVIEWPORT9 vp{0, 0, kW, kH, 0.0f, 1.0f};
        RenderSetViewport(&vp);
        RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | kClear, 1.0f, 0);
        const std::int32_t w = world_->HeightsWidth();
        const auto h = [this, w](float x, float z) {
            const std::int32_t sx = std::min(static_cast<std::int32_t>(x), w - 1);
            const std::int32_t sz = std::min(static_cast<std::int32_t>(z), world_->HeightsDepth() - 1);
            return static_cast<float>(world_->Heights()[sz * w + sx]) / 16.0f;
        };
        world_picture::DrawHeightField(view_, projection_, w - 1, 1.0f, h, [&h, &colour](float mx, float mz) {
            const float x = mx - 0.5f, z = mz - 0.5f;
            const float slope = 0.5f * (h(x + 1, z) + h(x + 1, z + 1) - h(x, z) - h(x, z + 1));
            return colour(mx, 0.25f * (h(x, z) + h(x + 1, z) + h(x, z + 1) + h(x + 1, z + 1)), mz, slope);
        });
        return Picture();
    }
    static std::vector<std::uint32_t> Picture() { return world_picture::ReadTarget(RenderPeekBackBuffer(), kW, kH); }
    static std::vector<bool> Inside(const std::vector<std::uint32_t>& classes, std::uint32_t c) {
        return world_picture::Inside(classes, c, kW, kH);
    }

    DevirWorld_c* world_ = nullptr;
    RenderTexture_c* layer_ = nullptr;
    SceneLight_c* lamp_ = nullptr;
    D3DXMATRIX view_{}, projection_{};
};

TEST_F(LandscapePictureGlTest, SunlitSlopesLampRangesAndFog) {
    const std::vector<std::uint32_t> picture = Draw();
    int ground = 0, black = 0;
    for (std::uint32_t p : picture) {
        ground += p != kClear ? 1 : 0;
        black += p == 0 ? 1 : 0;
    }
    ASSERT_GT(ground, kW * kH / 4) << "the landscape is drawn";
    EXPECT_EQ(black, 0);

    // The sun shines along (-0.55, -0.77, 0.32) at 10:00: slopes falling
    // toward +x face it.
    const float* sun = DevirGetLightState()->vDirLight;
    ASSERT_LT(sun[0], -0.2f);
    const auto slopes = Classify([](float, float, float, float slope) {
        return slope < -0.05f ? kSunward : slope > 0.05f ? kAway : kFlat;
    });
    const auto mean = [&picture](const std::vector<bool>& chosen) {
        double sum = 0;
        int n = 0;
        for (std::size_t i = 0; i < picture.size(); ++i)
            if (chosen[i]) {
                sum += Luminance(picture[i]);
                ++n;
            }
        return n > 100 ? sum / n : -1.0;
    };
    const double sunward = mean(Inside(slopes, kSunward)), away = mean(Inside(slopes, kAway));
    ASSERT_GE(away, 0.0);
    EXPECT_GT(sunward, away + 20.0) << sunward << " " << away;

    // The third light brightens the ground within its range and nothing
    // outside it: the same frame with the light dark.
    const auto range = Classify([](float x, float y, float z, float) {
        const float dx = x - kLampX, dy = y - kLampY, dz = z - kLampZ;
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        return d < kLampRange - 1.0f ? kLit : d > kLampRange + 1.0f ? kUnlit : kEdge;
    });
    lamp_->colour = 0xFF000000u;
    const std::vector<std::uint32_t> dark = Draw();
    const std::vector<bool> lit = Inside(range, kLit), unlit = Inside(range, kUnlit);
    int litPixels = 0, brighter = 0, changedOutside = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        if (lit[i]) {
            ++litPixels;
            brighter += Luminance(picture[i]) > Luminance(dark[i]) + 2.0 ? 1 : 0;
        }
        if (unlit[i] && ChannelDistance(picture[i], dark[i]) > 3) ++changedOutside;
    }
    ASSERT_GT(litPixels, 200);
    EXPECT_GT(brighter, litPixels * 9 / 10);
    EXPECT_EQ(changedOutside, 0);
    lamp_->colour = 0xFFFFFFFFu;

    // Far ground comes nearer the fog colour than near ground.
    const auto world = Classify([](float, float, float, float) { return kFlat; });
    int top = kH, bottom = -1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (world[static_cast<std::size_t>(y * kW + x)] == kFlat) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_LT(top + 40, bottom);
    const auto fogDistance = [&](int y0, int y1) {
        double sum = 0;
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < kW; ++x) {
                const auto i = static_cast<std::size_t>(y * kW + x);
                if (world[i] != kFlat) continue;
                sum += ChannelDistance(picture[i], 0xCCCCE5u);
                ++n;
            }
        return n > 0 ? sum / n : 1e9;
    };
    const double far = fogDistance(top + 2, top + 8), near = fogDistance(bottom - 8, bottom - 2);
    EXPECT_LT(far + 40.0, near) << far << " " << near;

    world_picture::ExpectLikeReference("landscape_256x192.png", picture, kW, kH);
}

// Pass 9 with the shadow material into the R32F shadow map: each texel of
// ground holds the light depth dot(world, lightZ) of the ground it shows,
// so the map grows along the light's direction.
TEST_F(LandscapePictureGlTest, TheShadowPassWritesTheLightDepth) {
    // Flat ground at 20: each texel's ground point is found exactly.
    std::fill(world_->Heights(), world_->Heights() + world_->HeightsWidth() * world_->HeightsDepth(),
              static_cast<std::int16_t>(20 * 16));
    world_->ReplaceLandObjects();
    CustomIBArray_InvalidateAll();
    constexpr int kMap = 128;
    // The screen's groups and map size are the process's: put both back
    // however the test ends, for the tests that follow.
    struct ScreenState {
        std::uint32_t groups = ScreenGetBufferGroups();
        std::int32_t mapSize = ScreenGetShadowMapSize();
        ~ScreenState() {
            ScreenCreateBuffers(groups);
            ScreenSetShadowMapSize(mapSize);
        }
    } const saved;
    const std::uint32_t groups = saved.groups;
    ScreenSetShadowMapSize(kMap);
    ScreenCreateBuffers(groups | SCREEN_GROUP_SHADOW);
    RenderTarget_c* map = ScreenGetSurface(SCREEN_SHADOW);
    ASSERT_NE(map, nullptr);

    const float* d = DevirGetLightState()->vDirLight;
    D3DXVECTOR3 L{d[0], d[1], d[2]};
    D3DXVec3Normalize(&L, &L);
    const D3DXVECTOR3 centre{32.0f, 20.0f, 32.0f}, up{0.0f, 1.0f, 0.0f};
    const D3DXVECTOR3 eye{centre.x - 100.0f * L.x, centre.y - 100.0f * L.y, centre.z - 100.0f * L.z};
    D3DXMATRIX view, projection;
    D3DXMatrixLookAtLH(&view, &eye, &centre, &up);
    D3DXMatrixOrthoLH(&projection, 120.0f, 120.0f, 1.0f, 300.0f);
    SceneCameraInfo_t camera;
    camera.SetMatrices(0, &projection, &view);
    world_picture::ListEveryTile(world_, camera);
    // Light depth: distance along L from the eye, over 300.
    const Vec4_t lightZ{L.x / 300.0f, L.y / 300.0f, L.z / 300.0f, -(L.x * eye.x + L.y * eye.y + L.z * eye.z) / 300.0f};
    FXSetLightZ(lightZ);
    RenderSetTargets(map, ScreenGetSurface(SCREEN_SHADOW_DEPTH));
    D3DVIEWPORT9 vp{0, 0, kMap, kMap, 0.0f, 1.0f};
    RenderSetViewport(&vp);
    RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    RenderBeginScene();
    DevirDrawLandscape(&camera, DevirLandscapeShadowMaterial(), 9);
    RenderEndScene();
    map->PrepareSurface();
    D3DSURFACE_DESC desc{};
    map->GetSurface()->GetDesc(&desc);
    ASSERT_EQ(desc.Format, D3DFMT_R32F);
    const auto bytes = d3d9null::read_back(map->GetSurface());
    map->ReleaseSurface();
    const auto texel = [&bytes, &desc](int x, int y) {
        float f;
        std::memcpy(&f, &bytes[(static_cast<std::size_t>(y) * desc.Width + static_cast<std::size_t>(x)) * 4], 4);
        return f;
    };
    // The texel's ray: from the near plane point of its centre along L to
    // the ground at 20.
    D3DXVECTOR3 right, top;
    D3DXVec3Cross(&right, &up, &L);
    D3DXVec3Normalize(&right, &right);
    D3DXVec3Cross(&top, &L, &right);
    int ground = 0, wrong = 0;
    std::vector<float> column;  // the middle column's ground texels, top down
    for (int y = 2; y < kMap - 2; ++y)
        for (int x = 2; x < kMap - 2; ++x) {
            const float a = ((static_cast<float>(x) + 0.5f) / kMap * 2.0f - 1.0f) * 60.0f;
            const float b = (1.0f - (static_cast<float>(y) + 0.5f) / kMap * 2.0f) * 60.0f;
            const D3DXVECTOR3 o{eye.x + a * right.x + b * top.x, eye.y + a * right.y + b * top.y,
                                eye.z + a * right.z + b * top.z};
            const float t = (20.0f - o.y) / L.y;
            const float gx = o.x + t * L.x, gz = o.z + t * L.z;
            if (gx < 1.0f || gz < 1.0f || gx > 62.0f || gz > 62.0f) continue;  // off the world or at its edge
            ++ground;
            if (std::fabs(texel(x, y) - t / 300.0f) > 2e-3f) ++wrong;
            if (x == kMap / 2) column.push_back(texel(x, y));
        }
    EXPECT_GT(ground, 2000);
    EXPECT_EQ(wrong, 0) << "texels unlike the light depth of their ground";
    // Up the map (toward the light's far side) the ground lies further
    // along the light: the depth grows texel by texel.
    ASSERT_GT(column.size(), 40u);
    for (std::size_t i = 1; i < column.size(); ++i) EXPECT_LT(column[i], column[i - 1]) << i;
}

}  // namespace landscape_picture_gl_test
