// The water pass over a small world on the OpenGL renderer (Mesa's
// llvmpipe) at 256 x 192: a checkerboard valley whose floor lies below the
// water level, one water kind on every tile, a sky cube with six distinct
// face colours. The dry render is drawn first (into the screen texture the
// frame copy reads), then the pass draws refraction and reflection over it.
// The pictures' invariants are checked and the picture is compared with the
// reference kept beside this test (made again only with ULM_UPDATE_GOLDEN=1).
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/screen_post.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/water_draw.h"
#include "engine/qvt/world/water_object.h"
#include "engine/qvt/world/water_surface.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9_gl/gl_device.h"
#include "platform/image/png_reader.h"
#include "tests/engine/qvt/world/water_fixture.h"
#include "tests/engine/qvt/world/world_picture.h"
#include "tests/platform/d3d9/dds_fixture.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace water_pass_picture_gl_test {

namespace d3d9gl = platform::d3d9gl;
using namespace platform;
using world_picture::ChannelDistance;
using world_picture::Luminance;

constexpr int kW = 256, kH = 192;
constexpr float kLevel = 1023.5f;
constexpr std::int32_t kTiles = 4;  // 4 x 4 tiles, 64 x 64 samples
constexpr std::uint32_t kLight = 0xE0E0E0u, kDark = 0x303030u, kBackground = 0x000000u;

// The valley: 8 units under the level at the middle, crossing it 27.4
// samples out, 12.5 over it at the corners.
float ValleyHeight(float x, float z) {
    const float dx = x - 32.0f, dz = z - 32.0f;
    return 1015.5f + 0.0106f * (dx * dx + dz * dz);
}
// The sloped water of the height-sample variant: 1021 at x = 0 up to 1026
// at x = 64.
float SlopedLevel(float x) { return 1021.0f + 5.0f * x / 64.0f; }
// Cells of 4 x 4 samples alternate.
std::uint32_t CheckerColour(float x, float z) {
    const auto cx = static_cast<std::int32_t>(std::floor(x / 4.0f)), cz = static_cast<std::int32_t>(std::floor(z / 4.0f));
    return ((cx + cz) & 1) != 0 ? kLight : kDark;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 32-bit DDS of solid 4 x 4 faces (six for a cube), added to the files.
void AddSolidTexture(const std::string& root, const std::string& name, const std::vector<std::uint32_t>& faces) {
    dds_fixture::DdsSpec s = dds_fixture::rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    s.width = s.height = 4;
    if (faces.size() == 6) s.caps2 = 0xFE00;  // a cube with all six faces
    std::vector<std::uint8_t> bytes = dds_fixture::ddsFile(s, faces.size() * 16 * 4);
    if (faces.size() == 6) bytes[108 + 1] = 0x02;  // caps: complex
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint32_t argb = 0xFF000000u | faces[f];
            std::memcpy(&bytes[128 + (f * 16 + i) * 4], &argb, 4);
        }
    const std::string path = root + "/" + name;
    WriteFile(path, bytes);
    ASSERT_TRUE(FileAddOneFile(path.c_str()));
}

class WaterPassPictureGlTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        RenderTest::SetUp();
        std::string pattern = testing::TempDir() + "water_pass_gl_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        ASSERT_TRUE(start(kW, kH, true));
        // Shader profile 0, as the device's shader-model-3 caps make it: the
        // open water's pixel programs exist only with a profile.
        RenderPort port = RenderGetPort();
        port.fxGetCurrentPass = [] { return 0; };
        RenderSetPort(port);
        RenderCreateSM2PixelShaders();
        FXInit();
        groupsBefore_ = ScreenGetBufferGroups();
        ScreenCreateBuffers(groupsBefore_ | SCREEN_GROUP_FRONT_COPY);
        // The sky of six face colours and the white foam, made by
        // fixtures/make_water_textures.sh.
        for (const char* name : {"water_sky_cube.dds", "water_foam.dds"})
            ASSERT_TRUE(FileAddOneFile((std::string(ULM_WORLD_FIXTURES) + "/" + name).c_str())) << name;
        AddSolidTexture(root_, "white_sky.dds", std::vector<std::uint32_t>(6, 0xFFFFFFu));
        AddSolidTexture(root_, "black_sky.dds", std::vector<std::uint32_t>(6, 0x000000u));
        AddSolidTexture(root_, "flat_bump.dds", {0x8080FFu});  // (0, 0, 1) expanded; no refraction shift
        AddSolidTexture(root_, "tilted_bump.dds", {0xCC80E6u});  // (0.6, 0, 0.8) expanded
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        ASSERT_TRUE(ModuleDevir_c::Instance()->Initialize());
        world_ = new DevirWorld_c(kTiles, kTiles);
        DevirWorld_c::SetCurrent(world_);
        world_->ReleaseRef();
        for (std::int32_t z = 0; z < world_->HeightsDepth(); ++z)
            for (std::int32_t x = 0; x < world_->HeightsWidth(); ++x)
                world_->Heights()[z * world_->HeightsWidth() + x] =
                    static_cast<std::int16_t>(std::lround(ValleyHeight(static_cast<float>(x), static_cast<float>(z)) * 16.0f));
        world_->ReplaceLandObjects();
        *DevirGetLightState() = DevirLightingKey_t{};
        const float sun[4] = {0.3f, -0.8f, 0.5f, 0.0f};
        std::memcpy(DevirGetLightState()->vDirLight, sun, sizeof sun);
        WaterAppInit();
        WaterResetClock();
        DevirSetView(DevirView_t{});
        g_r_water = 1;
        params_.fWaterLevel = kLevel;
        WaterCopyName(params_.sMapCube, "water_sky_cube.dds");
        WaterCopyName(params_.sMapBump, "flat_bump.dds");
        Apply();
        Camera();
        DrawCreateBuffers();
    }
    void TearDown() override {
        if (!d3d9gl::Installed()) return;
        DrawReleaseBuffers();
        WaterAppShutdown();
        WaterSetFlag(false);
        WaterSetSceneDrawn(false);
        DevirWorld_c::SetCurrent(nullptr);
        if (ModuleDevir_c::Instance()->IsInitialized()) ModuleDevir_c::Instance()->Shutdown();
        g_r_water = 1;
        FXShutdown();
        ScreenCreateBuffers(groupsBefore_);
        RenderTest::TearDown();
        ModuleFile_c::Instance()->Shutdown();
        std::filesystem::remove_all(root_);
        d3d9gl::Uninstall();
    }
    // The block made current, then one kind like it on every tile.
    void Apply() {
        WaterSetParams(&params_, true, false);
        const std::int32_t k = WaterAddKind(&params_);
        for (std::int32_t t = 0; t < kTiles * kTiles; ++t) WaterSetTileKind(t, k);
    }
    // Inside the valley's south rim, 40 degrees down toward its middle (the
    // world's edges stay out of sight); every tile listed.
    void Camera() {
        const float down = 40.0f * 3.14159265f / 180.0f;
        const D3DXVECTOR3 eye{32.0f, kLevel + 40.0f, 2.0f};
        const D3DXVECTOR3 at{eye.x, eye.y - std::sin(down), eye.z + std::cos(down)};
        const D3DXVECTOR3 up{0.0f, 1.0f, 0.0f};
        D3DXMatrixLookAtLH(&view_, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection_, 1.0f, static_cast<float>(kW) / kH, 1.0f, 1000.0f);
        camera_.SetMatrices(0, &projection_, &view_);
        DevirView_t view;
        view.position[0] = eye.x;
        view.position[1] = eye.y;
        view.position[2] = eye.z;
        DevirSetView(view);
        world_picture::ListEveryTile(world_, camera_);
    }
    static RenderTarget_c* Target() { return ScreenGetSurface(SCREEN_TEXTURE); }
    // The valley, unlit, with depth, into the screen texture cleared to the
    // background; each half-sample quad in colour(x, z) of its middle.
    template <typename F>
    void DrawValley(F colour) {
        RenderSetTargets(Target(), RenderPeekBackDepthBuffer());
        D3DVIEWPORT9 vp{0, 0, kW, kH, 0.0f, 1.0f};
        RenderSetViewport(&vp);
        RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000u | kBackground, 1.0f, 0);
        world_picture::DrawHeightField(view_, projection_, 2 * kTiles * 16, 0.5f, ValleyHeight, colour);
    }
    void DrawDry() {
        DrawValley([](float x, float z) { return CheckerColour(x, z); });
    }
    // Which pixels show ground under the water: red where the ground lies
    // below level(x, z), green where above, the background elsewhere.
    template <typename L>
    std::vector<std::uint32_t> Floor(L level) {
        DrawValley([&level](float x, float z) { return ValleyHeight(x, z) < level(x, z) ? 0xFF0000u : 0x00FF00u; });
        return Picture();
    }
    bool DrawWater() {
        ScreenClearFrontCopyMade();  // a new frame: its one copy not made yet
        return WaterPass().draw(&camera_, Target(), RenderPeekBackDepthBuffer());
    }
    // The dry render, then the pass over it.
    std::vector<std::uint32_t> Wet() {
        DrawDry();
        DrawWater();
        return Picture();
    }
    static std::vector<std::uint32_t> Picture() { return world_picture::ReadTarget(Target(), kW, kH); }
    // Pixels the pass changed must show ground under the water (or touch
    // such a pixel: edges are sampled at half resolution); most of the floor
    // changes.
    static void ExpectWaterOnlyOverTheFloor(const std::vector<std::uint32_t>& dry, const std::vector<std::uint32_t>& wet,
                                            const std::vector<std::uint32_t>& floor) {
        const auto underwater = [&floor](int x, int y) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int px = x + dx, py = y + dy;
                    if (px >= 0 && py >= 0 && px < kW && py < kH && floor[static_cast<std::size_t>(py * kW + px)] == 0xFF0000u)
                        return true;
                }
            return false;
        };
        int stray = 0, floorPixels = 0, floorChanged = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const auto i = static_cast<std::size_t>(y * kW + x);
                const bool changed = ChannelDistance(wet[i], dry[i]) > 6;
                if (changed && !underwater(x, y)) ++stray;
                if (floor[i] == 0xFF0000u) {
                    ++floorPixels;
                    floorChanged += changed ? 1 : 0;
                }
            }
        EXPECT_EQ(stray, 0) << "water over dry ground";
        ASSERT_GT(floorPixels, kW * kH / 8) << "the view shows the valley's floor";
        EXPECT_GT(floorChanged, floorPixels * 9 / 10) << "the floor lies under water";
    }

    // A white sky must brighten water seen at a grazing angle (far) more
    // than water seen from above (near) over a black sky; only where the
    // ground lies two units under the water (deepLevel), so that the depth
    // fade plays no part. `ratio`: how much more at least.
    template <typename L>
    void ExpectFarWaterReflectsMoreThanNear(L deepLevel, double ratio = 1.3) {
        const auto deep = Floor([&deepLevel](float x, float z) { return deepLevel(x, z) - 2.0f; });
        const auto underSky = [this](const char* sky) {
            WaterCopyName(params_.sMapCube, sky);
            Apply();
            return Wet();
        };
        const std::vector<std::uint32_t> white = underSky("white_sky.dds"), black = underSky("black_sky.dds");
        WaterCopyName(params_.sMapCube, "water_sky_cube.dds");
        Apply();
        int top = kH, bottom = -1;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (deep[static_cast<std::size_t>(y * kW + x)] == 0xFF0000u) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_LT(top + 40, bottom);
        const auto meanGain = [&](int y0, int y1) {
            double sum = 0;
            int n = 0;
            for (int y = y0; y <= y1; ++y)
                for (int x = 0; x < kW; ++x) {
                    const auto i = static_cast<std::size_t>(y * kW + x);
                    if (deep[i] != 0xFF0000u) continue;
                    sum += Luminance(white[i]) - Luminance(black[i]);
                    ++n;
                }
            return n > 0 ? sum / n : 0.0;
        };
        const double far = meanGain(top + 2, top + 10), near = meanGain(bottom - 10, bottom - 2);
        EXPECT_GT(near, 0.0);
        EXPECT_GT(far, ratio * near) << far << " " << near;
    }
    // Height fog up to 15 units over the water (near is its ceiling),
    // thinning with distance over 120 units.
    static void FogOfTypeFour() {
        FogParams_t& fog = DevirGetLightState()->resolvedFog;
        fog.mode = 4;
        fog.nearDistance = kLevel + 15.0f;
        fog.farDistance = 20.0f;
        fog.limit = 0.3f;
        fog.extra = 120.0f;
    }
    // The sloped water's samples (SlopedLevel) made current.
    static void SlopeTheWater() {
        std::vector<std::int16_t> samples(static_cast<std::size_t>(kTiles * 16 * kTiles * 16));
        for (std::int32_t z = 0; z < kTiles * 16; ++z)
            for (std::int32_t x = 0; x < kTiles * 16; ++x)
                samples[static_cast<std::size_t>(z * kTiles * 16 + x)] =
                    static_cast<std::int16_t>(std::lround(SlopedLevel(static_cast<float>(x)) * 16.0f));
        WaterSetSurfaceHeights(samples.data());
    }
    // Pixels the two pictures differ in (beyond the tolerance), among those
    // chosen.
    static int Differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                         const std::vector<std::uint32_t>& classes) {
        int n = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            n += classes[i] == 0xFF0000u && ChannelDistance(a[i], b[i]) > 6 ? 1 : 0;
        return n;
    }

    std::string root_;
    std::uint32_t groupsBefore_ = 0;
    DevirWorld_c* world_ = nullptr;
    SceneCameraInfo_t camera_;
    WaterParams_t params_;
    D3DXMATRIX view_{}, projection_{};
};

// Pearson correlation of two pictures' luminance over the chosen pixels,
// the second read (dx, dy) away.
double Correlation(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                   const std::vector<bool>& chosen, int dx, int dy) {
    double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int bx = x + dx, by = y + dy;
            if (!chosen[static_cast<std::size_t>(y * kW + x)] || bx < 0 || by < 0 || bx >= kW || by >= kH) continue;
            const double u = Luminance(a[static_cast<std::size_t>(y * kW + x)]);
            const double v = Luminance(b[static_cast<std::size_t>(by * kW + bx)]);
            n += 1;
            sa += u;
            sb += v;
            saa += u * u;
            sbb += v * v;
            sab += u * v;
        }
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return n > 0 && va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0.0;
}

TEST_F(WaterPassPictureGlTest, WaterCoversTheFloorRefractingTheCheckerboardAndReflectingTheSky) {
    const auto floor = Floor([](float, float) { return kLevel; });
    DrawDry();
    const std::vector<std::uint32_t> dry = Picture();
    DrawWater();
    const std::vector<std::uint32_t> wet = Picture();
    ExpectWaterOnlyOverTheFloor(dry, wet, floor);

    // Refraction: the checkerboard still shows through the water, moved
    // (the bump map's offset through the bump matrix) and softened (the
    // frame copy is at half size), not replaced.
    std::vector<bool> water(floor.size());
    for (std::size_t i = 0; i < floor.size(); ++i) water[i] = floor[i] == 0xFF0000u;
    double best = -1.0;
    for (int dy = -24; dy <= 24; dy += 2)
        for (int dx = -24; dx <= 24; dx += 2) best = std::max(best, Correlation(wet, dry, water, dx, dy));
    EXPECT_GT(best, 0.7);

    // Reflection: far water takes more of the sky than near water.
    ExpectFarWaterReflectsMoreThanNear([](float, float) { return kLevel; });

    world_picture::ExpectLikeReference("water_pass_256x192.png", wet, kW, kH);
}

TEST_F(WaterPassPictureGlTest, FogOfTypeFourKeepsTheWaterOverTheFloor) {
    const auto floor = Floor([](float, float) { return kLevel; });
    const std::vector<std::uint32_t> plain = Wet();
    FogOfTypeFour();
    DrawDry();
    const std::vector<std::uint32_t> dry = Picture();
    DrawWater();
    const std::vector<std::uint32_t> fogged = Picture();
    ExpectWaterOnlyOverTheFloor(dry, fogged, floor);
    int differ = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) differ += ChannelDistance(plain[i], fogged[i]) > 6 ? 1 : 0;
    EXPECT_GT(differ, 500) << "the fog changes the water";
    world_picture::ExpectLikeReference("water_pass_fog4_256x192.png", fogged, kW, kH);
}

TEST_F(WaterPassPictureGlTest, HeightSamplesSlopeTheWater) {
    // The surface from 1021 at x = 0 to 1026 at x = 64: water over the
    // floor of that slope, not of the flat level.
    SlopeTheWater();
    const auto floor = Floor([](float x, float) { return SlopedLevel(x); });
    DrawDry();
    const std::vector<std::uint32_t> dry = Picture();
    DrawWater();
    const std::vector<std::uint32_t> wet = Picture();
    ExpectFarWaterReflectsMoreThanNear([](float x, float) { return SlopedLevel(x); }, 1.1);
    WaterSetSurfaceHeights(nullptr);
    ExpectWaterOnlyOverTheFloor(dry, wet, floor);
    world_picture::ExpectLikeReference("water_pass_heights_256x192.png", wet, kW, kH);
}

// Height samples all at the level draw the water the flat level draws over
// deep ground (where neither depth fade plays a part): the same refraction,
// the same reflected sky faces, the same Fresnel term. The height stream's
// upright normal must stand up in the same frame as the flat water's.
TEST_F(WaterPassPictureGlTest, LevelHeightSamplesDrawAsTheFlatLevel) {
    const auto deep = Floor([](float, float) { return kLevel - 2.0f; });
    const std::vector<std::uint32_t> flat = Wet();
    WaterSetSurfaceHeights(std::vector<std::int16_t>(static_cast<std::size_t>(kTiles * 16 * kTiles * 16),
                                                     static_cast<std::int16_t>(std::lround(kLevel * 16.0f)))
                               .data());
    const std::vector<std::uint32_t> samples = Wet();
    WaterSetSurfaceHeights(nullptr);
    int deepPixels = 0;
    for (const std::uint32_t c : deep) deepPixels += c == 0xFF0000u ? 1 : 0;
    ASSERT_GT(deepPixels, kW * kH / 10);
    EXPECT_LT(Differing(flat, samples, deep), deepPixels / 20) << "level samples draw other water";
}

// With a second bump map the surface pass takes its two-map programs: the
// second map, read at its own moving coordinates, turns the reflection (a
// tilted second map against a flat one), and the water keeps to the floor
// and its Fresnel term, with and without fog of type four.
TEST_F(WaterPassPictureGlTest, TheSecondBumpMapTurnsTheReflection) {
    const auto floor = Floor([](float, float) { return kLevel; });
    for (const bool fog4 : {false, true}) {
        SCOPED_TRACE(fog4 ? "fog of type four" : "no fog");
        if (fog4) FogOfTypeFour();
        WaterCopyName(params_.sMapBump2, "flat_bump.dds");
        Apply();
        const std::vector<std::uint32_t> flat = Wet();
        WaterCopyName(params_.sMapBump2, "tilted_bump.dds");
        Apply();
        DrawDry();
        const std::vector<std::uint32_t> dry = Picture();
        DrawWater();
        const std::vector<std::uint32_t> tilted = Picture();
        ExpectWaterOnlyOverTheFloor(dry, tilted, floor);
        ExpectWaterOnlyOverTheFloor(dry, flat, floor);
        EXPECT_GT(Differing(flat, tilted, floor), 1000) << "the second map turns the reflection";
        ExpectFarWaterReflectsMoreThanNear([](float, float) { return kLevel; });
        world_picture::ExpectLikeReference(fog4 ? "water_pass_bump2_fog4_256x192.png" : "water_pass_bump2_256x192.png",
                                           tilted, kW, kH);
    }
}

// Forced open water over height samples: a mask out to the far plane keeps
// the open surface off the view, and the tile passes' open-water programs
// draw the sloped water, over its floor only, reflecting more of the sky far
// away; fog of type four takes its own program and changes the water. The
// kinds' tiles take the wave generator's tile normal map for their bump: one
// frame of waves makes it (the pass makes none while the water has its own
// bump map). The waves follow the process-wide generator and time step, so
// this picture has no reference: it differs with the tests run before.
TEST_F(WaterPassPictureGlTest, ForcedOpenWaterOverHeightSamplesDrawsTheSlopedWater) {
    WaterSetFlag(true);
    grid_surface_c* surface = WaterGetSurface();
    ASSERT_NE(surface, nullptr);
    const float centre[4] = {32.0f, kLevel, 32.0f, 1.0f};
    surface->ClearMasks();
    surface->AddMask(centre, 2000.0f);
    SlopeTheWater();
    WaterSurfaceUpdate(camera_.view, camera_.projection, camera_.viewProj);
    const auto floor = Floor([](float x, float) { return SlopedLevel(x); });
    std::vector<std::uint32_t> plain;
    for (const bool fog4 : {false, true}) {
        SCOPED_TRACE(fog4 ? "fog of type four" : "no fog");
        if (fog4) FogOfTypeFour();
        DrawDry();
        const std::vector<std::uint32_t> dry = Picture();
        DrawWater();
        const std::vector<std::uint32_t> wet = Picture();
        ExpectWaterOnlyOverTheFloor(dry, wet, floor);
        ExpectFarWaterReflectsMoreThanNear([](float x, float) { return SlopedLevel(x); }, 1.1);
        if (fog4) {
            EXPECT_GT(Differing(plain, wet, floor), 500) << "the fog changes the water";
        }
        plain = wet;
    }
    WaterSetSurfaceHeights(nullptr);
    surface->ClearMasks();
}

TEST_F(WaterPassPictureGlTest, FoamBrightensTheShore) {
    const std::vector<std::uint32_t> clear = Wet();
    for (auto& foam : params_.sMapFoam) WaterCopyName(foam, "water_foam.dds");
    Apply();
    WaterSetSceneDrawn(true);
    const std::vector<std::uint32_t> foamy = Wet();
    // The shore is the circle where the valley meets the level; foam keeps
    // within the widest layer's width of it.
    const float shore = std::sqrt((kLevel - 1015.5f) / 0.0106f), reach = params_.fFoamWidth[0] + 1.0f;
    const auto band = Floor([shore, reach](float x, float z) {
        const float r = std::hypot(x - 32.0f, z - 32.0f);
        return std::fabs(r - shore) <= reach ? 0xFF0000u : 0x00FF00u;
    });
    int foamed = 0, astray = 0, darker = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const auto i = static_cast<std::size_t>(y * kW + x);
            if (ChannelDistance(foamy[i], clear[i]) <= 6) continue;
            ++foamed;
            darker += Luminance(foamy[i]) < Luminance(clear[i]) ? 1 : 0;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    const int px = x + dx, py = y + dy;
                    near = px >= 0 && py >= 0 && px < kW && py < kH && band[static_cast<std::size_t>(py * kW + px)] == 0xFF0000u;
                }
            astray += near ? 0 : 1;
        }
    EXPECT_GT(foamed, 200) << "foam is drawn";
    EXPECT_EQ(astray, 0) << "foam away from the shore";
    EXPECT_EQ(darker, 0) << "foam only brightens";
}

TEST_F(WaterPassPictureGlTest, TheFlatPlaneIsOpaqueDeepBlue) {
    RenderSetTargets(Target(), RenderPeekBackDepthBuffer());
    D3DVIEWPORT9 vp{0, 0, kW, kH, 0.0f, 1.0f};
    RenderSetViewport(&vp);
    RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | kBackground, 1.0f, 0);
    WaterDrawFlatPlane(&camera_);
    const std::vector<std::uint32_t> picture = Picture();
    // The view's middle looks down onto the plane.
    EXPECT_EQ(picture[static_cast<std::size_t>((kH / 2) * kW + kW / 2)], 0x0505C1u);
    EXPECT_EQ(picture[static_cast<std::size_t>((kH - 2) * kW + kW / 2)], 0x0505C1u);
}

}  // namespace water_pass_picture_gl_test
