// The open water's draws on the null device: the mask quads into the
// stencil buffer, the surface draw and its constants, nothing for a view of
// the sky, and the skies the pass chooses for the hour.
#include "engine/hw3d/shaders_manager.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/water.h"
#include "engine/qvt/world/water_draw.h"
#include "engine/qvt/world/water_surface.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace water_open_draw_test {

const WaterQualityParams_t kOpenLevel1{5, 4, 256, 512, 512};

// A texture object that is never bound: the sky choice compares objects.
class WaterOpenStubTexture_c : public RenderTextureObject_c {
public:
    void deviceLost(bool) override {}
    void deviceReset() override {}
    void SetTexture(std::int32_t) override {}
};

const float* WaterOpenVertexRegister(std::uint32_t r) {
    auto* cache = static_cast<hw3d2::ShadersManagerD3D9*>(hw3d2::ShadersManager::instance());
    return &cache->cached(hw3d2::ShadersManager::kVertexBlock, r).x;
}
const float* WaterOpenPixelRegister(std::uint32_t r) {
    auto* cache = static_cast<hw3d2::ShadersManagerD3D9*>(hw3d2::ShadersManager::instance());
    return &cache->cached(hw3d2::ShadersManager::kPixelBlock, r).x;
}

class WaterOpenDrawTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(start(0, 0, true));
        surface_ = std::make_unique<grid_surface_c>(32, 64, kOpenLevel1);
        testing::internal::CaptureStdout();
        surface_->InitDevice();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(surface_->DeviceReady());
        surface_->Noise().planeHeight = 2.0f;
    }
    void TearDown() override {
        if (surface_ != nullptr) surface_->ReleaseDevice(true);
        surface_.reset();
        RenderTest::TearDown();
    }
    // A camera at eye looking at `at`, 60° vertical field, 4:3, 1 ... 1000.
    void Look(D3DXVECTOR3 eye, D3DXVECTOR3 at) {
        const D3DXVECTOR3 up{0.0f, 1.0f, 0.0f};
        D3DXMatrixLookAtLH(&view_, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection_, 1.0471976f, 4.0f / 3.0f, 1.0f, 1000.0f);
        D3DXMatrixMultiply(&viewProjection_, &view_, &projection_);
        const float position[4] = {eye.x, eye.y, eye.z, 1.0f};
        surface_->SetCamera(position, view_, projection_, viewProjection_);
        surface_->Prepare();
    }
    static std::vector<std::string> Log() { return null::call_log(); }
    static bool Logged(const std::string& line) {
        for (const std::string& l : null::call_log())
            if (l == line) return true;
        return false;
    }

    std::unique_ptr<grid_surface_c> surface_;
    D3DXMATRIX view_{}, projection_{}, viewProjection_{};
};

TEST_F(WaterOpenDrawTest, AnEmptyMaskListTouchesNothing) {
    null::call_log().clear();
    surface_->DrawMasks();
    EXPECT_TRUE(Log().empty()) << Log().front();
}

TEST_F(WaterOpenDrawTest, MasksReplaceTheStencilOverTheirSquaresWithoutColour) {
    const float first[4] = {10.0f, 99.0f, 20.0f, 1.0f}, second[4] = {-6.0f, -5.0f, 40.0f, 1.0f};
    surface_->AddMask(first, 0.0f);
    surface_->AddMask(second, 3.0f);
    surface_->maskQuad.viewProjection = &viewProjection_;
    Look({0.0f, 12.0f, 0.0f}, {0.0f, 2.0f, 30.0f});
    null::call_log().clear();
    surface_->DrawMasks();
    EXPECT_EQ(null::count_calls("BeginScene"), 1);
    EXPECT_EQ(null::count_calls("EndScene"), 1);
    EXPECT_EQ(null::count_calls("DrawPrimitive(5, 0, 2)"), 2);
    for (const char* state : {"SetRenderState(52, 0x1)", "SetRenderState(168, 0x0)", "SetRenderState(56, 0x8)",
                              "SetRenderState(53, 0x3)", "SetRenderState(54, 0x3)", "SetRenderState(55, 0x3)",
                              "SetRenderState(57, 0xff)"})
        EXPECT_TRUE(Logged(state)) << state;
    // After the masks: z-write and every colour back on, stencil off.
    DWORD v = 0;
    g_pD3DDevice->GetRenderState(D3DRS_STENCILENABLE, &v);
    EXPECT_EQ(v, 0u);
    g_pD3DDevice->GetRenderState(D3DRS_COLORWRITEENABLE, &v);
    EXPECT_EQ(v, 15u);
    g_pD3DDevice->GetRenderState(D3DRS_ZWRITEENABLE, &v);
    EXPECT_EQ(v, 1u);
    // The last quad's corner (-1, 0, -1) lands where the plane point
    // (-6 - 3, level, 40 - 3) does: the mask's height is ignored.
    const D3DXVECTOR4 corner{-1.0f, 0.0f, -1.0f, 1.0f};
    float drawn[4] = {};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) drawn[k] += (&corner.x)[r] * WaterOpenVertexRegister(static_cast<std::uint32_t>(r))[k];
    const D3DXVECTOR4 point{-9.0f, 2.0f, 37.0f, 1.0f};
    D3DXVECTOR4 want;
    D3DXVec4Transform(&want, &point, &viewProjection_);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(drawn[k], (&want.x)[k], 1e-3f) << k;
}

TEST_F(WaterOpenDrawTest, ASkyViewDrawsNoSurface) {
    Look({0.0f, 12.0f, 0.0f}, {0.0f, 40.0f, 1.0f});
    ASSERT_FALSE(surface_->Visible());
    null::call_log().clear();
    surface_->RenderMaps();
    surface_->Render();
    EXPECT_TRUE(Log().empty()) << Log().front();
}

TEST_F(WaterOpenDrawTest, TheSurfaceDrawsTheGridWhereNoMaskStands) {
    Look({0.0f, 12.0f, 0.0f}, {0.0f, 2.0f, 30.0f});
    ASSERT_TRUE(surface_->Visible());
    surface_->refractionScale = 0.25f;
    surface_->fresnelBias = 0.125f;
    surface_->skyBlend = 0.5f;
    null::call_log().clear();
    surface_->Render();
    EXPECT_TRUE(Logged("DrawIndexedPrimitive(4, 0, 0, 2145, 0, 4096)"));
    EXPECT_TRUE(Logged("SetRenderState(56, 0x6)"));  // not equal to the masks' 255
    DWORD v = 0;
    g_pD3DDevice->GetRenderState(D3DRS_STENCILENABLE, &v);
    EXPECT_EQ(v, 0u);
    g_pD3DDevice->GetRenderState(D3DRS_STENCILFUNC, &v);
    EXPECT_EQ(v, 8u);
    // The eye with the water level back on, then near, far, refraction
    // scale and level, the corners and the pixel constants.
    const float* eye = WaterOpenVertexRegister(4);
    EXPECT_FLOAT_EQ(eye[1], 12.0f);
    EXPECT_FLOAT_EQ(eye[3], 1.0f);
    const float* znf = WaterOpenVertexRegister(9);
    EXPECT_NEAR(znf[0], 1.0f, 1e-4f);
    EXPECT_NEAR(znf[1], 1000.0f, 0.5f);
    EXPECT_FLOAT_EQ(znf[2], 0.25f);
    EXPECT_FLOAT_EQ(znf[3], 2.0f);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(WaterOpenVertexRegister(10u + static_cast<std::uint32_t>(c))[k],
                            (&surface_->Noise().Corners()[c].x)[k]);
    EXPECT_FLOAT_EQ(WaterOpenPixelRegister(2)[0], 0.125f);
    EXPECT_FLOAT_EQ(WaterOpenPixelRegister(2)[1], 0.5f);
}

TEST_F(WaterOpenDrawTest, TheSkiesFollowTheHour) {
    WaterOpenStubTexture_c cube, night, day;
    WaterTextures_t textures;
    textures.cube = &cube;
    const float keptHour = DevirGetTimeState()->fTime;
    // Without both environment maps both skies are the cube, the blend kept.
    surface_->skyBlend = 0.25f;
    WaterChooseSkies(textures, surface_.get());
    EXPECT_EQ(surface_->skyTexture0, &cube);
    EXPECT_EQ(surface_->skyTexture1, &cube);
    EXPECT_FLOAT_EQ(surface_->skyBlend, 0.25f);
    textures.env0 = &night;
    textures.env1 = &day;
    struct Case {
        float hour;
        RenderTextureObject_c* sky0;
        RenderTextureObject_c* sky1;
        float blend;
    };
    // Default day phases: (5, night) (7, morning) (7.5, morning) (11, day)
    // (18, day) (20, evening) (20.5, evening) (23, night).
    const Case cases[] = {
        {21.0f, &day, &night, 0.2f},   // evening to night
        {23.5f, &night, &night, 1.0f}, // night to night over midnight
        {6.0f, &night, &day, 0.5f},    // night to morning
        {12.0f, &day, &day, 1.0f},     // day
        {7.25f, &day, &day, 1.0f},     // morning
    };
    for (const Case& c : cases) {
        DevirGetTimeState()->fTime = c.hour;
        WaterChooseSkies(textures, surface_.get());
        EXPECT_EQ(surface_->skyTexture0, c.sky0) << c.hour;
        EXPECT_EQ(surface_->skyTexture1, c.sky1) << c.hour;
        EXPECT_NEAR(surface_->skyBlend, c.blend, 1e-5f) << c.hour;
    }
    DevirGetTimeState()->fTime = keptHour;
}

}  // namespace water_open_draw_test
