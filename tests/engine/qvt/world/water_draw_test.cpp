// The water pass on the null device: which built-in shaders each case
// chooses, the constants each tile draw was given, refraction switched off,
// kinds missing, the early stops, culling on the thin box, foam and the
// swash schedule on the virtual clock.
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/screen_post.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/scene_run.h"
#include "engine/qvt/world/water_draw.h"
#include "engine/qvt/world/water_surface.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/servlib/maths/random.h"
#include "tests/engine/qvt/world/water_fixture.h"
#include "tests/platform/d3d9/dds_fixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

using namespace platform;
namespace null = platform::d3d9null;

namespace water_draw_test {

// Runs the water pass on a null device and reads back two records: the device's call log, and the
// pass's own log of tile draws with their shaders and constants. SetUp builds a flat world of 2 x
// 2 tiles with the water one unit above the land. A test then changes params_, the heights or a
// global, calls Apply to make the block current again, and calls Draw for one frame, whose entries
// Pass picks out by pass number. The water block, light state, view and current world outlive a
// single test, so SetUp sets each of them afresh.
class WaterDrawTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        // mkdtemp writes the chosen name over the six X's in place, so the pattern has to be a
        // mutable string, and root_ is taken from it only after the call has succeeded.
        std::string pattern = testing::TempDir() + "water_draw_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        ASSERT_TRUE(start(1024, 768, true));
        FXInit();
        // Only the frame copy's group is added and later taken away: the
        // groups other tests left are not touched.
        groupsBefore_ = ScreenGetBufferGroups();
        ScreenCreateBuffers(groupsBefore_ | SCREEN_GROUP_FRONT_COPY);
        for (const char* name : {"cube.dds", "bump.dds", "bump2.dds", "foam.dds"}) Texture(name);
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        ASSERT_TRUE(ModuleDevir_c::Instance()->Initialize());
        world_ = new DevirWorld_c(2, 2);
        DevirWorld_c::SetCurrent(world_);
        // The current world's own reference keeps the object alive from here. world_ is a borrowed
        // pointer, good only until SetCurrent replaces the world.
        world_->ReleaseRef();
        // Height samples are in 1/16 of a world unit, so the value 16 used in the tests below is
        // 1.0, exactly the water level set further down.
        std::fill(world_->Heights(), world_->Heights() + world_->HeightsWidth() * world_->HeightsDepth(),
                  std::int16_t{0});
        world_->ReplaceLandObjects();  // flat at 0
        *DevirGetLightState() = DevirLightingKey_t{};
        WaterAppInit();
        WaterResetClock();
        WaterDrawLogClear();
        WaterDrawLogEnable(true);
        // A default view, so a viewport or eye position set by an earlier test does not reach this
        // one's constants.
        DevirSetView(DevirView_t{});
        g_r_water = 1;
        params_.fWaterLevel = 1.0f;
        WaterCopyName(params_.sMapCube, "cube.dds");
        WaterCopyName(params_.sMapBump, "bump.dds");
        Apply();
        Camera();
    }
    // Runs even when an ASSERT in SetUp has failed, so it has to cope with a setup that stopped
    // half way. The water's state goes first, then the world, the device and the file module.
    void TearDown() override {
        WaterDrawLogEnable(false);
        WaterDrawLogClear();
        WaterAppShutdown();
        WaterSetFlag(false);
        WaterSetSceneDrawn(false);
        DevirWorld_c::SetCurrent(nullptr);
        // SetUp may have stopped before this module was initialised, so it is shut down only when
        // it is up.
        if (ModuleDevir_c::Instance()->IsInitialized()) ModuleDevir_c::Instance()->Shutdown();
        ColClassRegistry().DeleteAll();
        // The refraction test leaves this global at 0, and it would otherwise stay off for
        // whatever runs next.
        g_r_water = 1;
        FXShutdown();
        ScreenCreateBuffers(groupsBefore_);
        RenderTest::TearDown();
        ModuleFile_c::Instance()->Shutdown();
        // Deleted last, once the file module that had the textures registered is shut down.
        std::filesystem::remove_all(root_);
    }
    void Texture(const std::string& name) { water_fixture::AddTexture(root_, name); }
    // The block made current, then one kind on every tile (unless none).
    void Apply(bool withKind = true) {
        // Setting the block also ends the kinds that stood before: after Apply(false) the
        // constants test finds no tile drawn in pass 0. Any test that edits params_ therefore has
        // to call Apply again before Draw.
        WaterSetParams(&params_, true, false);
        if (!withKind) return;
        // The kind starts as a copy of the block and differs in two scales only, so a constant
        // that shows 0.3 or 0.5 must have come from the kind and not from the block.
        kind_ = params_;
        kind_.fRefrScale = 0.3f;
        kind_.fBumpScale = 0.5f;
        const std::int32_t k = WaterAddKind(&kind_);
        // Tile t is z * 2 + x in the 2 x 2 world, so 0 to 3 covers all of it.
        for (std::int32_t t = 0; t < 4; ++t) WaterSetTileKind(t, k);
    }
    // Looking down on the world's middle, every tile listed.
    void Camera() {
        // The eye is 100 above the middle of a 32 x 32 world. Half the 1.2 radian angle gives
        // tan(0.6) x 100, about 68 units each way on the ground, well past the 16 needed. Up is +z
        // because +y would be parallel to the line of sight and leave the look-at matrix without a
        // side vector.
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye{16.0f, 100.0f, 16.0f}, at{16.0f, 0.0f, 16.0f}, up{0.0f, 0.0f, 1.0f};
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 1.2f, 1.0f, 1.0f, 1000.0f);
        camera_.SetMatrices(0, &projection, &view);
        camera_.tileCount = 0;
        // x runs fastest, so the list holds tiles 0, 1, 2, 3 in that order. The alternating case
        // of the kind test needs neighbours in this list to differ.
        for (std::int32_t z = 0; z < 2; ++z)
            for (std::int32_t x = 0; x < 2; ++x) {
                // The tile is unlocked at once but its pointer stays in the camera's list, so the
                // world must stay alive for as long as the camera is drawn with.
                SceneTile_c* t = world_->LockTile(x, 0, z);
                world_->UnlockTile(t, false);
                camera_.tiles[camera_.tileCount++] = t;
            }
    }
    // Both logs are emptied first, so Pass and count_calls see this one frame only. The result is
    // the pass's own return value, which is false for the early stops and also when height samples
    // are set.
    bool Draw() {
        WaterDrawLogClear();
        ScreenClearFrontCopyMade();  // a new frame: its one copy not made yet
        null::call_log().clear();
        return WaterPass().draw(&camera_, nullptr, nullptr);
    }
    // Entries are copied out, so a result stays readable after the next Draw clears the log. Pass
    // 0 is the one that goes away with refraction off, 1 is the water surface, and 2 to 4 are seen
    // in the foam test.
    static std::vector<WaterDrawLogEntry_t> Pass(std::int32_t pass) {
        std::vector<WaterDrawLogEntry_t> out;
        for (const WaterDrawLogEntry_t& e : WaterDrawLog())
            if (e.pass == pass) out.push_back(e);
        return out;
    }
    // The array is taken by reference so that its length of four is part of the type, and a
    // register of another size would not compile. Values are compared within a few units in the
    // last place.
    static void ExpectRegister(const float (&r)[4], float x, float y, float z, float w, const char* what) {
        EXPECT_FLOAT_EQ(r[0], x) << what;
        EXPECT_FLOAT_EQ(r[1], y) << what;
        EXPECT_FLOAT_EQ(r[2], z) << what;
        EXPECT_FLOAT_EQ(r[3], w) << what;
    }

    std::string root_;
    std::uint32_t groupsBefore_ = 0;
    DevirWorld_c* world_ = nullptr;
    SceneCameraInfo_t camera_;
    WaterParams_t params_;
    // Kept as a member because the constants test recomputes the texture transform from the same
    // kind the tiles were given.
    WaterParams_t kind_;
};

// Pass 0 depends on the height samples alone here: vertex shader 6 without them, 12 with them, and
// pixel shader 9 in every row. Pass 1 takes pixel shader 7 whenever there is a second bump map;
// without one it is 6, or under the forced flag 12, and 13 when the fog mode is 4.
TEST_F(WaterDrawTest, ShadersFollowHeightsForcedFogAndTheSecondBump) {
    struct case_s {
        bool heights, forced, fog4, b2;
        std::int32_t vs0, vs1, ps0, ps1;
    };
    const case_s cases[] = {
        {false, false, false, false, 6, 3, 9, 6},  {false, false, false, true, 6, 4, 9, 7},
        {false, false, true, false, 6, 5, 9, 6},   {false, false, true, true, 6, 9, 9, 7},
        {true, false, false, false, 12, 7, 9, 6},  {true, false, false, true, 12, 8, 9, 7},
        {true, false, true, false, 12, 11, 9, 6},  {true, false, true, true, 12, 10, 9, 7},
        {true, true, false, false, 12, 21, 9, 12}, {true, true, false, true, 12, 4, 9, 7},  // no height stream: kept
        {true, true, true, false, 12, 21, 9, 13},  {true, true, true, true, 12, 10, 9, 7},
    };
    // Each round sets all four inputs again, so no case leans on what the one before left behind.
    for (const case_s& c : cases) {
        SCOPED_TRACE(testing::Message() << c.heights << c.forced << c.fog4 << c.b2);
        WaterCopyName(params_.sMapBump2, c.b2 ? "bump2.dds" : "");
        // Has to follow the name change, as the kind is copied from params_ and would otherwise
        // keep the maps of the previous case.
        Apply();
        WaterSetFlag(c.forced);
        DevirGetLightState()->resolvedFog.mode = c.fog4 ? 4u : 0u;
        // Four tiles of 16 x 16 samples, all at 16, which is the water level of 1.0.
        const std::vector<std::int16_t> samples(2 * 2 * 256, 16);
        WaterSetSurfaceHeights(c.heights ? samples.data() : nullptr);
        // The result is not checked, because the pass returns false whenever height samples are
        // set, even though it has drawn its tiles.
        Draw();
        const auto p0 = Pass(0), p1 = Pass(1);
        ASSERT_EQ(p0.size(), 4u);
        ASSERT_EQ(p1.size(), 4u);
        EXPECT_EQ(p0[0].vertexShader, c.vs0);
        EXPECT_EQ(p1[0].vertexShader, c.vs1);
        EXPECT_EQ(p0[0].pixelShader, c.ps0);
        EXPECT_EQ(p1[0].pixelShader, c.ps1);
    }
}

TEST_F(WaterDrawTest, TheForcedOpenWaterDrawsItsMasksThenItsSurface) {
    // Without a bump texture the pass updates the surface itself.
    WaterCopyName(params_.sMapBump, "");
    Apply();
    WaterSetFlag(true);
    DevirView_t view;
    view.position[0] = 16.0f;  // the camera's eye
    view.position[1] = 100.0f;
    view.position[2] = 16.0f;
    DevirSetView(view);
    grid_surface_c* surface = WaterGetSurface();
    ASSERT_NE(surface, nullptr);
    const float centre[4] = {16.0f, 0.0f, 16.0f, 1.0f};
    // The surface object is not made by this test, so masks are cleared before and after to leave
    // exactly one strip in the log.
    surface->ClearMasks();
    surface->AddMask(centre, 4.0f);
    Draw();
    const std::vector<std::string>& log = null::call_log();
    // Gives the index of the first exact match at or after from, or log.size() when there is none.
    // A missing line therefore fails the ASSERT_LT checks below, and a search that starts past the
    // end simply finds nothing.
    const auto at = [&log](const std::string& line, std::size_t from) {
        for (std::size_t i = from; i < log.size(); ++i)
            if (log[i] == line) return i;
        return log.size();
    };
    // Primitive type 4 is a triangle list and 5 a triangle strip. 2145 vertices and 4096 triangles
    // fit a grid of 64 x 32 cells: 65 x 33 corners and two triangles to a cell.
    const std::size_t heights = at("DrawIndexedPrimitive(4, 0, 0, 2145, 0, 4096)", 0);
    const std::size_t mask = at("DrawPrimitive(5, 0, 2)", heights);
    // The three grid draws have identical log lines, so only their order tells them apart. This
    // second one is the normal pass, and the third, held in normals, is the surface itself, which
    // comes after the mask.
    const std::size_t water = at("DrawIndexedPrimitive(4, 0, 0, 2145, 0, 4096)", heights + 1);
    const std::size_t normals = at("DrawIndexedPrimitive(4, 0, 0, 2145, 0, 4096)", water + 1);
    ASSERT_LT(heights, log.size()) << "the maps are rendered over the grid";
    EXPECT_LT(mask, log.size());
    ASSERT_LT(water, log.size());
    // Heights, normals, then the masks and the surface.
    EXPECT_LT(water, mask) << "the normal pass follows the heights";
    ASSERT_LT(normals, log.size()) << "the surface is drawn after the masks";
    EXPECT_LT(mask, normals);
    EXPECT_EQ(surface->fresnelTexture, WaterGetTextures().fresnel);
    EXPECT_EQ(surface->skyTexture0, WaterGetTextures().cube);
    EXPECT_EQ(surface->skyTexture1, WaterGetTextures().cube);
    surface->ClearMasks();
}

TEST_F(WaterDrawTest, ConstantsOfBothPassesAndTheKindsOverrides) {
    DevirView_t view;
    view.hasViewport = 1;
    // 512 x 384 is half of the 1024 x 768 mode in each direction.
    view.viewport = D3DVIEWPORT9{128, 96, 512, 384, 0.0f, 1.0f};
    DevirSetView(view);
    // Shows up as -1/2500, that is -1/(50 x 50), in c31 of the vertex shader and c3 of the pixel
    // shader.
    DevirGetLightState()->resolvedFog.extra = 50.0f;
    DevirLightingKey_t* key = DevirGetLightState();
    // The sun vector has length 2 on purpose. Normalised, its y is -1 and the light is (0.2, 0.1 +
    // 0.5, 0 + 1) = (0.2, 0.6, 1.0), which at unit length is about (0.169, 0.507, 0.845). Without
    // the normalising the sum would be (0.2, 1.1, 2.0), and c28 would not match.
    const float ambient[4] = {0.2f, 0.1f, 0.0f, 1.0f}, diffuse[4] = {0.0f, 0.5f, 1.0f, 1.0f}, sunDown[4] = {0.0f, -2.0f, 0.0f, 0.0f};
    std::memcpy(key->cAmbient, ambient, sizeof ambient);
    std::memcpy(key->cDiffuse, diffuse, sizeof diffuse);
    std::memcpy(key->vDirLight, sunDown, sizeof sunDown);
    Draw();
    const auto p0 = Pass(0), p1 = Pass(1);
    ASSERT_EQ(p0.size(), 4u);
    ASSERT_EQ(p1.size(), 4u);
    // Half the mode, centred: the kind's refraction scale + 0.25 each way.
    ExpectRegister(p0[0].vc[2], 0.5f, -0.5f, 0.3f + 0.25f, 0.3f + 0.25f, "pass 0 c2");
    ExpectRegister(p0[0].vc[3], 0.0f, 1.0f, 0.5f, 1.0f, "pass 0 c3");
    // The second value turns 1/16-unit samples into world units. The last two undo the byte
    // packing: a byte b read as b/255, times the fourth, plus the third, is (b / scale + offset) /
    // 16.
    ExpectRegister(p0[0].vc[0], 1.0f, 1.0f / 16.0f, WaterHeightOffset() / 16.0f, 255.0f / WaterHeightScale() / 16.0f,
                   "c0");
    const float pi = 3.14159265f;
    // The third value is 0.5 x 16 x pi, about 25.13, so it follows the kind's bump scale.
    ExpectRegister(p1[0].vc[5], 200.0f, 0.01f, 0.5f * 16.0f * pi, 0.04f, "pass 1 c5 (the kind's bump scale)");
    ExpectRegister(p1[0].vc[31], -1.0f / 2500.0f, 1.0f, 0.0f, 1.0f, "c31");
    ExpectRegister(p1[0].vc[32], 1.0f, 1.0f, 0.0f, 0.0f, "c32");
    // The light colour: ambient minus the sun's height times diffuse, made
    // unit length.
    const DevirLightingKey_t* light = DevirGetLightState();
    const Vec4_t sun = Vec4Normalized3(Vec4_t{light->vDirLight[0], light->vDirLight[1], light->vDirLight[2], 0.0f});
    const Vec4_t lit = Vec4Normalized3(Vec4_t{light->cAmbient[0] - sun.y * light->cDiffuse[0],
                                              light->cAmbient[1] - sun.y * light->cDiffuse[1],
                                              light->cAmbient[2] - sun.y * light->cDiffuse[2], 0.0f});
    ExpectRegister(p1[0].vc[28], lit.x, lit.y, lit.z, 0.0f, "c28");
    float row1[4], row2[4];
    WaterTexTransform(kind_, row1, row2, false);
    ExpectRegister(p1[0].vc[30], row2[0], row2[1], row2[2], row2[3], "c30");
    ExpectRegister(p1[0].pc[3], -1.0f / 2500.0f, 1.0f, 0.0f, 1.0f, "ps c3");
    Vec4_t fog{};
    DevirGetLightState()->resolvedFog.GetShaderConstants(&fog);
    ExpectRegister(p1[0].vc[27], fog.x, fog.y, fog.z, fog.w, "c27");
    // The view-projection, transposed: its first column in c7.
    const D3DXMATRIX& vp = camera_.viewProj;
    ExpectRegister(p1[0].vc[7], vp.m[0][0], vp.m[1][0], vp.m[2][0], vp.m[3][0], "c7");
    // Kinds gone: nothing drawn, nothing overridden.
    Apply(false);
    Draw();
    EXPECT_TRUE(Pass(0).empty());
}

TEST_F(WaterDrawTest, AKindIsSetOnceForItsRunOfTilesAndAgainOnEachChange) {
    // A second kind with its own refraction and bump scales.
    WaterParams_t other = params_;
    other.fRefrScale = 0.6f;
    other.fBumpScale = 0.25f;
    // Index 0 is the kind that Apply added in SetUp, so the new one has to come out as 1.
    const std::int32_t a = 0, b = WaterAddKind(&other);
    ASSERT_EQ(b, 1);
    struct case_s {
        const char* name;
        std::int32_t kinds[4];
        std::size_t bumpMatrixWrites;  // the pass's own one, then one per change of kind
    };
    const case_s cases[] = {
        {"one kind on every tile", {a, a, a, a}, 1 + 1},
        {"two runs", {a, a, b, b}, 1 + 2},
        {"alternating", {a, b, a, b}, 1 + 4},
    };
    const float pi = 3.14159265f;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::int32_t t = 0; t < 4; ++t) WaterSetTileKind(t, c.kinds[t]);
        Draw();
        std::size_t writes = 0;
        // rfind with position 0 tests for a prefix, so a write counts whatever its value. The
        // count covers the whole frame, and totals such as 1 + 4 for four changes show that only
        // one of the two passes writes the matrix per kind.
        for (const std::string& line : null::call_log())
            if (line.rfind("SetTextureStageState(1, 7, ", 0) == 0) ++writes;  // BUMPENVMAT00
        EXPECT_EQ(writes, c.bumpMatrixWrites);
        // Every tile is still drawn with its own kind's values.
        const auto p0 = Pass(0), p1 = Pass(1);
        ASSERT_EQ(p0.size(), 4u);
        ASSERT_EQ(p1.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            // The kind is looked up through the tile the entry names, not through the entry's
            // place in the list. The same flag serves pass 1, so both passes are expected to visit
            // the tiles in the same order.
            const bool second = c.kinds[p0[i].tile] == b;
            EXPECT_FLOAT_EQ(p0[i].vc[2][2], second ? 0.6f : 0.3f) << "tile " << p0[i].tile;
            EXPECT_FLOAT_EQ(p1[i].vc[5][2], (second ? 0.25f : 0.5f) * 16.0f * pi) << "tile " << p1[i].tile;
        }
    }
}

TEST_F(WaterDrawTest, TilesOfOneKindDrawBackToBackOnceTheStatesStand) {
    // The first frame makes and binds everything; on the next one, the
    // tiles of a pass share the kind's states, the shared terrain buffer and
    // the level's grid: the device sees nothing between their draws.
    Draw();
    Draw();
    std::vector<std::size_t> draws;
    const std::vector<std::string>& log = null::call_log();
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].rfind("DrawIndexedPrimitive(", 0) == 0) draws.push_back(i);
    ASSERT_EQ(draws.size(), 8u);  // two passes over four tiles
    // Each pass is walked from its second draw on. The step from draw 3 to draw 4 is left out,
    // because the states change there between the passes.
    for (const std::size_t first : {std::size_t{0}, std::size_t{4}})
        for (std::size_t k = first + 1; k < first + 4; ++k)
            EXPECT_EQ(draws[k], draws[k - 1] + 1) << "between draws: " << log[draws[k - 1] + 1];
}

TEST_F(WaterDrawTest, RefractionOffDrawsOnlyTheSurfaceAndCopiesNoFrame) {
    Draw();
    EXPECT_EQ(Pass(0).size(), 4u);
    // One copy serves all four tiles of the frame.
    EXPECT_EQ(null::count_calls("StretchRect"), 1);
    ScreenForgetFrontCopyCheck();
    // Read at draw time, so no Apply is needed for the switch to take effect.
    g_r_water = 0;
    Draw();
    EXPECT_TRUE(Pass(0).empty());
    EXPECT_EQ(Pass(1).size(), 4u);
    EXPECT_EQ(null::count_calls("StretchRect"), 0);
}

TEST_F(WaterDrawTest, WithoutKindsNoTileIsDrawnButFoamAndSwashRun) {
    // A shore crossing the level: tile (0, 0) dips under it.
    for (std::int32_t z = 0; z < 16; ++z)
        for (std::int32_t x = 0; x < 16; ++x) world_->Heights()[z * 32 + x] = static_cast<std::int16_t>(x < 8 ? -16 : 32);
    // The land is rebuilt after its samples change and before Apply. The three tests that need a
    // shore all keep this order.
    world_->ReplaceLandObjects();
    for (auto& foam : params_.sMapFoam) WaterCopyName(foam, "foam.dds");
    params_.fSwashInterim = 2.0;
    Apply(false);
    ASSERT_GT(WaterShoreLayerVertices(), 0);
    WaterSetSceneDrawn(true);
    // True although no tile has a kind: the foam and swash work is enough.
    EXPECT_TRUE(Draw());
    EXPECT_TRUE(Pass(0).empty());
    EXPECT_TRUE(Pass(1).empty());
    const auto foam = Pass(2);
    ASSERT_EQ(foam.size(), 1u);  // the one tile with a shore
    EXPECT_EQ(foam[0].tile, 0);
    EXPECT_EQ(foam[0].vertexShader, 14);
    ExpectRegister(foam[0].vc[7], 0.0f, 0.0f, 0.0f, 1.03f, "c7: 0.03 over the water");
    EXPECT_EQ(Pass(3).size(), 1u);
    EXPECT_EQ(Pass(4).size(), 1u);
    EXPECT_GT(WaterNextSwash(), 0.0);

    // With height samples no foam, and the pass ends false.
    const std::vector<std::int16_t> samples(2 * 2 * 256, 16);
    WaterSetSurfaceHeights(samples.data());
    EXPECT_FALSE(Draw());
    EXPECT_TRUE(Pass(2).empty());
}

TEST_F(WaterDrawTest, EarlyStopsDrawNothing) {
    // Calls the pass directly, because Draw would hand it the fixture's camera.
    EXPECT_FALSE(WaterPass().draw(nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"invalid params"));
    // The current world's reference is the only one, so without this the next line would free
    // world_. It is given back only after SetCurrent has taken its own again.
    world_->AddRef();  // kept while not current
    DevirWorld_c::SetCurrent(nullptr);
    // Both stops log the same text, so the first record has to go before the second is looked for.
    log.records.clear();
    EXPECT_FALSE(Draw());
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"invalid params"));
    DevirWorld_c::SetCurrent(world_);
    world_->ReleaseRef();

    // No such file was added in SetUp, so the block ends up without its cube texture.
    WaterCopyName(params_.sMapCube, "missing.dds");
    Apply();
    EXPECT_FALSE(Draw());
    EXPECT_EQ(null::count_calls("DrawIndexedPrimitive"), 0);
    EXPECT_TRUE(WaterDrawLog().empty());
}

TEST_F(WaterDrawTest, TheThinBoxCullsATileBeyondOnePlane) {
    // One plane keeping what lies at or above height h.
    const auto above = [&](float h) {
        camera_.volume.count = 1;
        // Reads as y - h >= 0. At 1.2 the box top of 1.1 lies below the plane and every tile is
        // culled; at 1.05 the top 0.05 of the box reaches over it and all four are drawn.
        camera_.volume.planes[0] = Plane_t{0.0f, 1.0f, 0.0f, -h};
    };
    above(1.2f);  // the box ends at 1.1
    EXPECT_FALSE(Draw());
    EXPECT_TRUE(WaterDrawLog().empty());
    above(1.05f);
    Draw();
    EXPECT_EQ(Pass(1).size(), 4u);
}

TEST_F(WaterDrawTest, SwashRunsOnTheVirtualClock) {
    // The samples -16 and 32 are heights -1 and 2, so the level of 1 is crossed between columns 7
    // and 8. The 32 in the index is the row length of the whole world, two tiles of 16.
    for (std::int32_t z = 0; z < 16; ++z)
        for (std::int32_t x = 0; x < 16; ++x) world_->Heights()[z * 32 + x] = static_cast<std::int16_t>(x < 8 ? -16 : 32);
    world_->ReplaceLandObjects();
    params_.fSwashInterim = 2.0;
    // With no deviation the times below can be compared exactly.
    params_.fSwashInterim_Deviation = 0.0f;
    Apply();
    WaterSetSceneDrawn(true);
    const double start = TimerGetSeconds();
    Draw();
    EXPECT_DOUBLE_EQ(WaterNextSwash(), start + 2.0);  // the first call only schedules
    // The clock takes nanoseconds, so this is one second: half the interval, and the schedule must
    // not move.
    advanceVirtualClock(1'000'000'000ull);
    Draw();
    EXPECT_DOUBLE_EQ(WaterNextSwash(), start + 2.0);
    advanceVirtualClock(1'000'000'000ull);
    Draw();
    // The swash is due at exactly its scheduled time, 2 seconds in, and the next one is set 2
    // seconds later.
    EXPECT_DOUBLE_EQ(WaterNextSwash(), start + 4.0);

    WaterResetClock();
    params_.fSwashInterim = 0.0;
    Apply();
    Draw();
    advanceVirtualClock(5'000'000'000ull);
    Draw();
    // An interval of 0 schedules nothing, even after five more seconds.
    EXPECT_EQ(WaterNextSwash(), 0.0);
}

TEST_F(WaterDrawTest, ASwashOnATileWithoutShoreSpawnsNothingAndReschedules) {
    // Only tile 0 has a shore; the records are tiles 0 to 3.
    for (std::int32_t z = 0; z < 16; ++z)
        for (std::int32_t x = 0; x < 16; ++x) world_->Heights()[z * 32 + x] = static_cast<std::int16_t>(x < 8 ? -16 : 32);
    world_->ReplaceLandObjects();
    params_.fSwashInterim = 2.0;
    Apply();
    WaterSetSceneDrawn(true);
    // A seed whose second draw picks a record without shore (index 1..3).
    std::uint32_t seed = 1;
    // Draw 1 is spent on the first schedule and draw 2 picks a record modulo 4, so any seed whose
    // second value is not a multiple of 4 lands on a tile without shore. The replay is a separate
    // generator and leaves the shared one alone.
    for (;; ++seed) {
        servlib::crt_random_c replay(seed);
        replay.next();
        if (replay.next() % 4 != 0) break;
    }
    // Seeded only after Apply, directly before the frames, so that the pass's own draws are the
    // first ones taken.
    servlib::crt_random().seed(seed);
    const double start = TimerGetSeconds();
    Draw();
    advanceVirtualClock(2'000'000'000ull);
    Draw();
    EXPECT_DOUBLE_EQ(WaterNextSwash(), start + 4.0);
    // Three draws: the first schedule, the record, the second schedule (no
    // vertex picked).
    servlib::crt_random_c replay(seed);
    for (int i = 0; i < 3; ++i) replay.next();
    // Equal states mean the pass took as many numbers as the replay did; picking a vertex as well
    // would have moved it on.
    EXPECT_EQ(servlib::crt_random().state(), replay.state());
}

TEST_F(WaterDrawTest, TheFlatPlaneNeedsTheCubeAndDrawsOneStrip) {
    DrawCreateBuffers();
    // Creating the buffers may log calls too, and this test does not go through Draw, so it clears
    // the log itself.
    null::call_log().clear();
    WaterDrawFlatPlane(&camera_);
    EXPECT_EQ(null::count_calls("DrawPrimitive(5, 0, 2)"), 1);  // four vertices, one strip
    WaterCopyName(params_.sMapCube, "missing.dds");
    Apply();
    null::call_log().clear();
    WaterDrawFlatPlane(&camera_);
    EXPECT_EQ(null::count_calls("DrawPrimitive"), 0);
    DrawReleaseBuffers();
}

}  // namespace water_draw_test
