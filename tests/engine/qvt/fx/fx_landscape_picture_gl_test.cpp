// The landscape material drawn on the OpenGL renderer (Mesa's llvmpipe): a
// 17 x 17 terrain grid of sine heights in vertex format 12, lit by the sun,
// the ambient light and two omni lights set by name, tinted toward the deep
// water below the water level and fogged (mode 1), 256 x 192. The picture's
// invariants are checked; the whole picture is also compared with the
// reference kept beside this test (made again only with ULM_UPDATE_GOLDEN=1).
#include "tests/engine/qvt/fx/fx_device_fixture.h"

#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/fx/fx_material_classes.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "platform/d3d9_gl/gl_device.h"
#include "platform/image/png_reader.h"
#include "tests/support/golden_picture.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fx_landscape_picture_gl_test {

namespace d3d9gl = platform::d3d9gl;
using namespace platform;

constexpr int kW = 256, kH = 192;
constexpr float kWaterLevel = 1.3f;

// Vertex format 12: short4 position (x, height in 1/16, z, 1), the normal
// as a colour (x, height axis, z), two unused weights.
struct FxLandVertex_t {
    std::int16_t x, h, z, w;
    std::uint32_t normal;
    std::uint32_t weight0, weight1;
};
static_assert(sizeof(FxLandVertex_t) == 20);

float FxLandHeight(float x, float z) { return 2.0f + 1.2f * std::sin(x * 0.8f) + 0.15f * std::cos(z * 0.5f); }

std::uint32_t FxPack(float v) {
    const float c = std::clamp(v * 0.5f + 0.5f, 0.0f, 1.0f);
    return static_cast<std::uint32_t>(c * 255.0f + 0.5f);
}

int FxLuma(std::uint32_t c) { return static_cast<int>(((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10; }
int FxDistance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) d += std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255));
    return d;
}

class FxLandscapePictureGlTest : public fx_test::FxDeviceTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        FxDeviceTest::SetUp();
        FXInit();
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), D3D_OK);
        D3DSURFACE_DESC desc{};
        back_->GetDesc(&desc);
        pitch_ = desc.Width;
        // The grid.
        std::vector<FxLandVertex_t> v;
        for (int j = 0; j <= 16; ++j)
            for (int i = 0; i <= 16; ++i) {
                const float x = static_cast<float>(i), z = static_cast<float>(j);
                const float dx = (FxLandHeight(x + 0.01f, z) - FxLandHeight(x - 0.01f, z)) / 0.02f;
                const float dz = (FxLandHeight(x, z + 0.01f) - FxLandHeight(x, z - 0.01f)) / 0.02f;
                const float l = std::sqrt(dx * dx + 1.0f + dz * dz);
                const std::uint32_t n = FxPack(-dx / l) << 16 | FxPack(1.0f / l) << 8 | FxPack(-dz / l);
                v.push_back(FxLandVertex_t{static_cast<std::int16_t>(i),
                                           static_cast<std::int16_t>(std::lround(FxLandHeight(x, z) * 16.0f)),
                                           static_cast<std::int16_t>(j), 1, n, 0, 0});
            }
        std::vector<std::uint16_t> indices;
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) {
                const auto at = [](int a, int b) { return static_cast<std::uint16_t>(b * 17 + a); };
                indices.insert(indices.end(), {at(i, j), at(i + 1, j), at(i, j + 1), at(i + 1, j), at(i + 1, j + 1),
                                               at(i, j + 1)});
            }
        ASSERT_EQ(g_pD3DDevice->CreateVertexBuffer(static_cast<UINT>(v.size() * sizeof v[0]), 0, 0, D3DPOOL_MANAGED,
                                                   &vb_, nullptr),
                  D3D_OK);
        void* p = nullptr;
        vb_->Lock(0, 0, &p, 0);
        std::memcpy(p, v.data(), v.size() * sizeof v[0]);
        vb_->Unlock();
        ASSERT_EQ(g_pD3DDevice->CreateIndexBuffer(static_cast<UINT>(indices.size() * 2), 0, D3DFMT_INDEX16,
                                                  D3DPOOL_MANAGED, &ib_, nullptr),
                  D3D_OK);
        ib_->Lock(0, 0, &p, 0);
        std::memcpy(p, indices.data(), indices.size() * 2);
        ib_->Unlock();
        // The camera: above the near edge, looking over the grid.
        const D3DXVECTOR3 eye{8.0f, 9.0f, -5.0f}, at{8.0f, 1.0f, 7.0f}, up{0.0f, 1.0f, 0.0f};
        D3DXMatrixLookAtLH(&view_, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection_, 1.0f, static_cast<float>(kW) / kH, 0.5f, 100.0f);
        // A plain light-grey layer.
        const std::vector<std::uint8_t> texels(4 * 4 * 4, 0xC0);
        layer_ = new RenderTexture_c(4, 4, D3DFMT_A8R8G8B8, 1, texels.data(), D3DPOOL_MANAGED, 0);
        material_ = static_cast<FXMaterial_K_Landscape_c*>(FXMaterialCreate(12));
        ASSERT_NE(material_, nullptr);
        material_->SetParamFloat("fHeightScale", 16.0f);
        material_->SetFlags(0x101);
        material_->SetParamTexture("texLayer0", layer_);
        const float tex0[4] = {1.0f, 1.0f, 0.0f, 0.0f};
        material_->SetParamFloat4("vTex0", tex0);
    }
    void TearDown() override {
        if (!d3d9gl::Installed()) return;
        if (material_ != nullptr) material_->Release();
        if (layer_ != nullptr) RenderReleaseObject(layer_);
        if (vb_ != nullptr) vb_->Release();
        if (ib_ != nullptr) ib_->Release();
        if (back_ != nullptr) back_->Release();
        FXShutdown();
        FxDeviceTest::TearDown();
        d3d9gl::Uninstall();
    }

    struct Scene_t {
        bool omni0 = true;
        bool water = true;
        bool fog = true;
    };
    std::vector<std::uint32_t> Draw(const Scene_t& s) {
        D3DVIEWPORT9 vp{0, 0, kW, kH, 0.0f, 1.0f};
        g_pD3DDevice->SetViewport(&vp);
        g_pD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        FXSetViewMatrix(&view_);
        FXSetProjectionMatrix(&projection_);
        FogParams_t fog;
        fog.mode = s.fog ? 1 : 0;
        fog.red = 0.6f;
        fog.green = 0.7f;
        fog.blue = 0.9f;
        fog.alpha = 1.0f;
        fog.nearDistance = 6.0f;
        fog.farDistance = 18.0f;
        fog.limit = 0.0f;
        FXSetFog(&fog);
        FXSetLighting(Vec4_t{-1.0f, -1.0f, 0.0f, 0.0f}, Vec4_t{0.25f, 0.25f, 0.25f, 1.0f},
                      Vec4_t{0.8f, 0.8f, 0.7f, 1.0f}, 1.0f, nullptr);
        FXSetLightingKeyColours(Vec4_t{}, Vec4_t{}, Vec4_t{0.3f, 0.3f, 0.4f, 1}, Vec4_t{0.0f, 0.15f, 0.6f, 1},
                                Vec4_t{});
        FXSetWaterConstant0(kWaterLevel);
        FXSetWaterConstant1(s.water ? 2.0f : 0.0f);
        FXSetObjectConstants();
        // Two omni lights in the first group of four.
        float omni[24][4] = {};
        float ranges[3][4] = {{10000, 10000, 10000, 10000}, {10000, 10000, 10000, 10000}, {10000, 10000, 10000, 10000}};
        const float lights[2][8] = {{4.0f, 4.0f, 3.0f, 0.0f, 1.0f, 0.5f, 0.1f, 1.0f},
                                    {13.0f, 4.0f, 12.0f, 0.0f, 0.2f, 0.9f, 0.3f, 1.0f}};
        for (int i = 0; i < 2; ++i) {
            if (i == 0 && !s.omni0) continue;
            std::memcpy(omni[2 * i], lights[i], sizeof lights[i]);
            ranges[0][i] = -1.0f / (3.5f * 3.5f);
        }
        EXPECT_TRUE(material_->SetVertexConstantsByName("g_vOmni", 0, &omni[0][0]));
        EXPECT_TRUE(material_->SetVertexConstantsByName("g_vOmniRanges", 0, &ranges[0][0]));
        const std::uint32_t word = FXGetFogBits() | 0x100u;
        material_->BindPass(0, word, FXObjectParams_t{});
        RenderSetVertexFormat(12);
        hw3d2::ShadersManager::instance()->commit();
        g_pD3DDevice->SetStreamSource(0, vb_, 0, sizeof(FxLandVertex_t));
        g_pD3DDevice->SetIndices(ib_);
        g_pD3DDevice->BeginScene();
        EXPECT_EQ(g_pD3DDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 289, 0, 512), D3D_OK);
        g_pD3DDevice->EndScene();
        g_pD3DDevice->SetStreamSource(0, nullptr, 0, 0);
        g_pD3DDevice->SetIndices(nullptr);
        const auto bytes = d3d9null::read_back(back_);
        std::vector<std::uint32_t> out;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                std::uint32_t t;
                std::memcpy(&t, &bytes[(static_cast<std::size_t>(y) * pitch_ + static_cast<std::size_t>(x)) * 4], 4);
                out.push_back(t & 0x00FFFFFFu);
            }
        return out;
    }
    // The pixel a grid point lands on.
    std::uint32_t At(const std::vector<std::uint32_t>& picture, float x, float z) const {
        D3DXMATRIX vp;
        D3DXMatrixMultiply(&vp, &view_, &projection_);
        const D3DXVECTOR3 world{x, FxLandHeight(x, z), z};
        D3DXVECTOR3 ndc;
        D3DXVec3TransformCoord(&ndc, &world, &vp);
        const int px = std::clamp(static_cast<int>((ndc.x + 1.0f) * 0.5f * kW), 0, kW - 1);
        const int py = std::clamp(static_cast<int>((1.0f - ndc.y) * 0.5f * kH), 0, kH - 1);
        return picture[static_cast<std::size_t>(py) * kW + px];
    }

    IDirect3DSurface9* back_ = nullptr;
    UINT pitch_ = 0;
    IDirect3DVertexBuffer9* vb_ = nullptr;
    IDirect3DIndexBuffer9* ib_ = nullptr;
    D3DXMATRIX view_, projection_;
    RenderTexture_c* layer_ = nullptr;
    FXMaterial_K_Landscape_c* material_ = nullptr;
};

TEST_F(FxLandscapePictureGlTest, SunOmniWaterAndFogShadeTheTerrain) {
    const std::vector<std::uint32_t> full = Draw({});
    // The sun shines toward -x: slopes falling toward +x face it. On
    // sin(0.8 x) the slope falls where cos(0.8 x) < 0 (x = pi / 0.8) and
    // rises where cos(0.8 x) > 0 (x = 2 pi / 0.8), both at height 2.
    const float facing = 3.14159265f / 0.8f, away = 2.0f * 3.14159265f / 0.8f;
    EXPECT_GT(FxLuma(At(full, facing, 6.0f)), FxLuma(At(full, away, 6.0f)) + 20)
        << std::hex << At(full, facing, 6.0f) << " " << At(full, away, 6.0f);
    // Without the first omni light: darker beside it, unchanged far away.
    const std::vector<std::uint32_t> noOmni = Draw({false, true, true});
    EXPECT_GT(FxLuma(At(full, 4.0f, 3.0f)), FxLuma(At(noOmni, 4.0f, 3.0f)) + 10);
    EXPECT_LE(FxDistance(At(full, 12.0f, 4.0f), At(noOmni, 12.0f, 4.0f)), 3);
    EXPECT_LE(FxDistance(At(full, facing, 6.0f), At(noOmni, facing, 6.0f)), 3);
    // Below the water level (a trough of the sine) the colour moves toward
    // the deep water.
    const float trough = 1.5f * 3.14159265f / 0.8f;
    ASSERT_LT(FxLandHeight(trough, 2.0f), kWaterLevel);
    const std::vector<std::uint32_t> dry = Draw({true, false, true});
    const std::uint32_t deep = 0x002699u;
    EXPECT_LT(FxDistance(At(full, trough, 2.0f), deep) + 30, FxDistance(At(dry, trough, 2.0f), deep))
        << std::hex << At(full, trough, 2.0f) << " " << At(dry, trough, 2.0f);
    EXPECT_LE(FxDistance(At(full, facing, 2.0f), At(dry, facing, 2.0f)), 3) << "above the water: no tint";
    // The far edge is the fog colour, the near edge is not.
    const std::uint32_t fogColour = 0x99B3E6u;
    EXPECT_LE(FxDistance(At(full, 8.0f, 15.0f), fogColour), 9) << std::hex << At(full, 8.0f, 15.0f);
    EXPECT_GT(FxDistance(At(full, facing, 2.0f), fogColour), 60);
    const std::vector<std::uint32_t> clear = Draw({true, true, false});
    EXPECT_GT(FxDistance(At(clear, 8.0f, 15.0f), fogColour), 60);

    // The reference picture, channels within 2 (a few edge pixels may differ).
    golden_picture::expect_like(
        golden_picture::source_path("tests/engine/qvt/fx/golden/landscape_material_256x192.png"), full, kW, kH, {2, 16});
}

}  // namespace fx_landscape_picture_gl_test
