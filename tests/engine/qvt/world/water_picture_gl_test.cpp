// The projected-grid open water drawn on the OpenGL renderer (Mesa's
// llvmpipe) at 256 x 192: the water plane at level 0 seen from 10 units up,
// 30 degrees down, a sky cube with six distinct face colours and a Fresnel
// ramp (the textures made by fixtures/make_water_textures.sh, loaded by
// name) and a plain frame copy. The read-back height-and-normal map, the tile
// normal map and the picture's invariants are checked; the picture is also
// compared with the reference kept beside this test (made again only with
// ULM_UPDATE_GOLDEN=1).
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/world/water_surface.h"
#include "engine/servlib/maths/random.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "platform/d3d9_gl/gl_device.h"
#include "platform/image/png_reader.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/qvt/world/world_picture.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace water_picture_gl_test {

namespace d3d9gl = platform::d3d9gl;
using namespace platform;

constexpr int kW = 256, kH = 192;
constexpr std::uint32_t kBackground = 0x402818u;
// Sky faces +X, -X, +Y, -Y, +Z, -Z.
constexpr std::uint32_t kSkyFaces[6] = {0xC00000u, 0x00C0C0u, 0x2040E0u, 0x604020u, 0x20C020u, 0xC0C000u};

// The sky face a direction meets.
std::uint32_t WaterSkyColour(float x, float y, float z) {
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    if (ax >= ay && ax >= az) return kSkyFaces[x > 0 ? 0 : 1];
    if (ay >= az) return kSkyFaces[y > 0 ? 2 : 3];
    return kSkyFaces[z > 0 ? 4 : 5];
}

// The 16-bit channels of a map texel (R, G, B, A) as 0..1.
struct WaterTexel_t {
    double r, g, b, a;
};

class WaterPictureGlTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        RenderTest::SetUp();
        ASSERT_TRUE(start(kW, kH, true));
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), D3D_OK);
        ASSERT_EQ(g_pD3DDevice->GetDepthStencilSurface(&depth_), D3D_OK);
        D3DSURFACE_DESC desc{};
        back_->GetDesc(&desc);
        pitch_ = desc.Width;

        // The shared time step eased to rest before any texture exists, so
        // the waves depend on nothing earlier tests did.
        servlib::crt_random().seed(1234);
        surface_ = std::make_unique<grid_surface_c>(32, 64, WaterQualityParams_t{5, 4, 256, 512, 512});
        software_noisemaker_c& noise = surface_->Noise();
        noise.animationSpeed = 0.0f;
        noise.octaveCount = 1;  // the step does not depend on the octaves
        for (int i = 0; i < 2000; ++i) noise.CalcNoise();
        noise.octaveCount = software_noisemaker_c::kMaxOctaves;
        ASSERT_LT(software_noisemaker_c::SharedTimeStep(), 1e-6);
        noise.SetTime(37.25);
        testing::internal::CaptureStdout();
        surface_->InitDevice();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Water texture: g16r16_filter");
        ASSERT_TRUE(noise.ShadersReady());
        ASSERT_EQ(noise.MapFormat(), D3DFMT_A16B16G16R16);

        // The sky cube (faces in kSkyFaces' order) and the Fresnel ramp:
        // reflection grows toward grazing views, (1 - cos)^4 in red.
        std::string pattern = testing::TempDir() + "open_water_gl_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        for (const char* name : {"water_sky_cube.dds", "fresnel_water_linear.dds"})
            ASSERT_TRUE(FileAddOneFile((std::string(ULM_WORLD_FIXTURES) + "/" + name).c_str())) << name;
        sky_ = RenderLoadTexture("water_sky_cube.dds", D3DPOOL_MANAGED);
        fresnel_ = RenderLoadTexture("fresnel_water_linear.dds", D3DPOOL_MANAGED);
        ASSERT_NE(sky_, nullptr);
        ASSERT_NE(fresnel_, nullptr);
        std::vector<std::uint8_t> plain(4 * 4 * 4);
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t t = 0xFF000000u | kBackground;
            std::memcpy(&plain[static_cast<std::size_t>(i) * 4], &t, 4);
        }
        underwater_ = new RenderTexture_c(4, 4, D3DFMT_A8R8G8B8, 1, plain.data(), D3DPOOL_MANAGED, 0);
        ASSERT_NE(underwater_->texture(), nullptr);

        const D3DXVECTOR3 eye{0.0f, 10.0f, 0.0f};
        const float down = 30.0f * 3.14159265f / 180.0f;
        const D3DXVECTOR3 at{0.0f, 10.0f - std::sin(down), std::cos(down)}, up{0.0f, 1.0f, 0.0f};
        D3DXMatrixLookAtLH(&view_, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection_, 1.0f, static_cast<float>(kW) / kH, 1.0f, 5000.0f);
        D3DXMatrixMultiply(&viewProjection_, &view_, &projection_);
        const float eye4[4] = {eye.x, eye.y, eye.z, 1.0f};
        surface_->SetCamera(eye4, view_, projection_, viewProjection_);
    }
    void TearDown() override {
        if (!d3d9gl::Installed()) return;
        surface_.reset();
        RenderReleaseObject(sky_);
        RenderReleaseObject(fresnel_);
        RenderReleaseObject(underwater_);
        if (back_ != nullptr) back_->Release();
        if (depth_ != nullptr) depth_->Release();
        RenderTest::TearDown();
        if (!root_.empty()) {
            ModuleFile_c::Instance()->Shutdown();
            std::filesystem::remove_all(root_);
        }
        d3d9gl::Uninstall();
    }
    // Level 0 of a 16-bit four-channel texture.
    static std::vector<WaterTexel_t> ReadMap(IDirect3DTexture9* texture, int* width, int* height) {
        IDirect3DSurface9* level = nullptr;
        EXPECT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
        D3DSURFACE_DESC desc{};
        level->GetDesc(&desc);
        EXPECT_EQ(desc.Format, D3DFMT_A16B16G16R16);
        const std::vector<std::uint8_t> bytes = d3d9null::read_back(level);
        level->Release();
        *width = static_cast<int>(desc.Width);
        *height = static_cast<int>(desc.Height);
        std::vector<WaterTexel_t> out;
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            std::uint16_t c[4];
            std::memcpy(c, &bytes[i], 8);
            out.push_back(WaterTexel_t{c[0] / 65535.0, c[1] / 65535.0, c[2] / 65535.0, c[3] / 65535.0});
        }
        return out;
    }
    // Masks, then the surface, into the back buffer cleared to the
    // background; the picture as 0xRRGGBB.
    std::vector<std::uint32_t> Draw() {
        g_pD3DDevice->SetRenderTarget(0, back_);
        g_pD3DDevice->SetDepthStencilSurface(depth_);
        D3DVIEWPORT9 vp{0, 0, kW, kH, 0.0f, 1.0f};
        RenderSetViewport(&vp);
        g_pD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                            0xFF000000u | kBackground, 1.0f, 0);
        surface_->maskQuad.viewProjection = &viewProjection_;
        surface_->DrawMasks();
        surface_->fresnelTexture = fresnel_;
        surface_->skyTexture0 = surface_->skyTexture1 = sky_;
        surface_->underwaterTexture = underwater_->texture();
        for (int i = 0; i < 4; ++i) surface_->fadeColor[i] = 0.5f;
        const float tint[4] = {0.0f, 0.1f, 0.15f, 0.0f};
        std::memcpy(surface_->tint, tint, sizeof tint);
        surface_->refractionScale = 0.05f;
        surface_->Render();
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
    // The pixel a point of the plane y = 0 lands on.
    void Pixel(float x, float z, int* px, int* py) const {
        const D3DXVECTOR3 world{x, 0.0f, z};
        D3DXVECTOR3 ndc;
        D3DXVec3TransformCoord(&ndc, &world, &viewProjection_);
        *px = std::clamp(static_cast<int>((ndc.x + 1.0f) * 0.5f * kW), 0, kW - 1);
        *py = std::clamp(static_cast<int>((1.0f - ndc.y) * 0.5f * kH), 0, kH - 1);
    }
    std::uint32_t At(const std::vector<std::uint32_t>& picture, float x, float z) const {
        int px = 0, py = 0;
        Pixel(x, z, &px, &py);
        return picture[static_cast<std::size_t>(py) * kW + static_cast<std::size_t>(px)];
    }
    // The sky colour the flat plane reflects at a point.
    static std::uint32_t SkyAt(float x, float z) {
        const float dx = x, dy = -10.0f, dz = z;
        return WaterSkyColour(dx, -dy, dz);
    }

    IDirect3DSurface9* back_ = nullptr;
    IDirect3DSurface9* depth_ = nullptr;
    UINT pitch_ = 0;
    std::unique_ptr<grid_surface_c> surface_;
    std::string root_;
    RenderTextureObject_c* sky_ = nullptr;
    RenderTextureObject_c* fresnel_ = nullptr;
    RenderTexture_c* underwater_ = nullptr;
    D3DXMATRIX view_, projection_, viewProjection_;
};

TEST_F(WaterPictureGlTest, MapsHeightsAndNormalsOverTheGrid) {
    surface_->Prepare();
    ASSERT_TRUE(surface_->Visible());
    surface_->RenderMaps();
    int w = 0, h = 0;
    const std::vector<WaterTexel_t> map = ReadMap(surface_->Noise().HeightNormalMap(), &w, &h);
    ASSERT_EQ(w, 512);
    ASSERT_EQ(h, 512);
    double sum = 0.0, squares = 0.0, nx = 0.0, ny = 0.0, nz = 0.0;
    for (const WaterTexel_t& t : map) {
        sum += t.a;
        squares += t.a * t.a;
        // x in red, z in green, up in blue.
        nx += 2.0 * t.r - 1.0;
        nz += 2.0 * t.g - 1.0;
        ny += 2.0 * t.b - 1.0;
    }
    const double n = static_cast<double>(map.size());
    const double mean = sum / n, deviation = std::sqrt(std::max(0.0, squares / n - mean * mean));
    EXPECT_NEAR(mean, 0.5, 0.1);
    EXPECT_GT(deviation, 0.01) << "the heights vary";
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    ASSERT_GT(length, 0.0);
    EXPECT_GT(ny / length, std::cos(10.0 * 3.14159265 / 180.0)) << nx / n << " " << ny / n << " " << nz / n;
    // Some texels lean: the normals are not all straight up.
    int leaning = 0;
    for (const WaterTexel_t& t : map)
        if (std::fabs(2.0 * t.r - 1.0) > 0.02 || std::fabs(2.0 * t.g - 1.0) > 0.02) ++leaning;
    EXPECT_GT(leaning, 100);
}

TEST_F(WaterPictureGlTest, TileNormalsAreUnitLength) {
    surface_->Prepare();
    surface_->Noise().RenderTileMaps();
    int w = 0, h = 0;
    const std::vector<WaterTexel_t> tile = ReadMap(surface_->Noise().TileNormalTexture(), &w, &h);
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 256);
    double worst = 0.0;
    bool tilted = false;
    for (const WaterTexel_t& t : tile) {
        const double x = 2.0 * t.r - 1.0, y = 2.0 * t.g - 1.0, z = 2.0 * t.b - 1.0;
        worst = std::max(worst, std::fabs(std::sqrt(x * x + y * y + z * z) - 1.0));
        tilted = tilted || std::fabs(x) > 0.01 || std::fabs(y) > 0.01;
        EXPECT_GT(z, 0.0);
        EXPECT_DOUBLE_EQ(t.a, 1.0);
    }
    EXPECT_LT(worst, 2.0 / 255.0);
    EXPECT_TRUE(tilted);
}

// Before any wave frame the generator's maps hold still water, so a water
// pass that reads them first (kind tiles while the water has its own bump
// map) finds flat normals and middle heights; making them leaves the frame's
// target where it was.
TEST_F(WaterPictureGlTest, TheMapsStartAsStillWater) {
    IDirect3DSurface9* current = nullptr;
    ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &current), D3D_OK);
    EXPECT_EQ(current, back_);
    current->Release();
    const software_noisemaker_c& noise = surface_->Noise();
    struct Case {
        const char* name;
        IDirect3DTexture9* texture;
        WaterTexel_t still;
    };
    const Case cases[] = {
        {"tile normal", noise.TileNormalTexture(), {0.5, 0.5, 1.0, 1.0}},
        {"tile height", noise.TileHeightTexture(), {0.5, 0.5, 0.5, 0.5}},
        {"height and normal", noise.HeightNormalMap(), {0.5, 0.5, 1.0, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.texture, nullptr);
        int w = 0, h = 0;
        const std::vector<WaterTexel_t> texels = ReadMap(c.texture, &w, &h);
        ASSERT_FALSE(texels.empty());
        double worst = 0.0;
        for (const WaterTexel_t& t : texels)
            worst = std::max({worst, std::fabs(t.r - c.still.r), std::fabs(t.g - c.still.g),
                              std::fabs(t.b - c.still.b), std::fabs(t.a - c.still.a)});
        EXPECT_LT(worst, 1.0 / 255.0);
    }
    // The packed noise: both channels at the middle, so the tile maps made
    // from it before any wave frame are still water too.
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(noise.PackedTexture()->GetSurfaceLevel(0, &level), D3D_OK);
    D3DSURFACE_DESC desc{};
    level->GetDesc(&desc);
    ASSERT_EQ(desc.Format, D3DFMT_G16R16);
    const std::vector<std::uint8_t> bytes = d3d9null::read_back(level);
    level->Release();
    ASSERT_GE(bytes.size(), 4u);
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint16_t rg[2];
        std::memcpy(rg, &bytes[i], 4);
        ASSERT_NEAR(rg[0] / 65535.0, 0.5, 1.0 / 255.0) << i;
        ASSERT_NEAR(rg[1] / 65535.0, 0.5, 1.0 / 255.0) << i;
    }
    surface_->Noise().RenderTileMaps();
    int w = 0, h = 0;
    for (const WaterTexel_t& t : ReadMap(noise.TileNormalTexture(), &w, &h)) {
        ASSERT_NEAR(t.b, 1.0, 1.0 / 255.0);
        ASSERT_NEAR(t.r, 0.5, 1.0 / 255.0);
    }
}

TEST_F(WaterPictureGlTest, SurfaceReflectsTheSkyFarAndKeepsMaskedSquares) {
    const float centre[4] = {0.0f, 0.0f, 25.0f, 1.0f};
    surface_->AddMask(centre, 4.0f);
    surface_->Prepare();
    ASSERT_TRUE(surface_->Visible());
    surface_->RenderMaps();
    const std::vector<std::uint32_t> picture = Draw();

    // The mask's square keeps the background; water beside it does not.
    for (const float dx : {-2.5f, 0.0f, 2.5f})
        for (const float dz : {-2.5f, 0.0f, 2.5f})
            EXPECT_EQ(At(picture, dx, 25.0f + dz), kBackground) << dx << " " << dz;
    EXPECT_NE(At(picture, 8.0f, 25.0f), kBackground);
    EXPECT_NE(At(picture, 0.0f, 15.0f), kBackground);
    // Fresnel: far water is nearer the sky it reflects than near water.
    const float nearZ = 9.0f, farZ = 150.0f;
    const int nearDistance = world_picture::ChannelDistance(At(picture, 0.0f, nearZ), SkyAt(0.0f, nearZ));
    const int farDistance = world_picture::ChannelDistance(At(picture, 0.0f, farZ), SkyAt(0.0f, farZ));
    EXPECT_LT(farDistance + 60, nearDistance) << std::hex << At(picture, 0.0f, nearZ) << " " << At(picture, 0.0f, farZ);
    // Near water is the frame copy plus the tint, mostly.
    EXPECT_LT(world_picture::ChannelDistance(At(picture, 0.0f, nearZ), 0x40413Eu), 30)
        << std::hex << At(picture, 0.0f, nearZ);

    // Without masks the square is water again.
    surface_->ClearMasks();
    const std::vector<std::uint32_t> open = Draw();
    EXPECT_NE(At(open, 0.0f, 25.0f), kBackground);

    world_picture::ExpectLikeReference("open_water_256x192.png", picture, kW, kH);
}

}  // namespace water_picture_gl_test
