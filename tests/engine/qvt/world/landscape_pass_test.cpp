// The landscape pass on the null device: the omni blocks and the permutation
// word of each tile, the light ranking and selection states across tiles and
// passes, the levels of detail, culling, the draw calls, the texture layer,
// the fog colour and the shadow-map pass.
#include "engine/hw3d/index_buffer.h"
#include "engine/hw3d/shaders_manager.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/fx/fx_material_classes.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/landscape_pass.h"
#include "engine/qvt/world/tile_geometry.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace landscape_pass_test {

// One log for the whole process, filled by the probe below and read by the tests. It grows with
// every shader selection, so a test that wants the word of one particular draw clears it first and
// then reads the back.
std::vector<std::uint32_t>& Words() {
    static std::vector<std::uint32_t> words;
    return words;
}

// The landscape class noting the permutation word of every draw.
class LandProbe_c : public FXMaterial_K_Landscape_c {
public:
    // The word is noted first, then pass and word go on unchanged to the base class, so shaders
    // are still selected and the draw calls stay those of the plain material.
    void SelectShaders(std::int32_t pass, std::uint32_t word) override {
        Words().push_back(word);
        FXMaterial_K_Landscape_c::SelectShaders(pass, word);
    }
};

// Gives each test a flat world of 4 x 4 tiles and a landscape material that logs its words. World,
// hooks, shadow settings and call logs outlive a test, so SetUp gives them known values and
// TearDown puts them back.
class LandscapePassTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        render_test::RenderTest::SetUp();
        FXSetCallRecording(true);
        ASSERT_TRUE(start(640, 480, true));
        // Shader profile 0: the pass that uploads.
        RenderPort port = RenderGetPort();
        // The port is read, changed in one entry and set again, so its other callbacks stay as the
        // base fixture left them.
        port.fxGetCurrentPass = [] { return 0; };
        RenderSetPort(port);
        FXInit();
        // Must come before the module is initialised: the material that M() returns has to be a
        // probe, or no words would be logged. The nullptr registration after Initialize takes the
        // factory away again.
        FXMaterialRegisterClass("FXMaterial_K_Landscape_c", [] { return static_cast<FXMaterial_c*>(new LandProbe_c); });
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        DevirGetModuleHooks().waterStart = [] {};
        ASSERT_TRUE(ModuleDevir_c::Instance()->Initialize());
        FXMaterialRegisterClass("FXMaterial_K_Landscape_c", nullptr);
        world_ = new DevirWorld_c(4, 4);
        DevirWorld_c::SetCurrent(world_);
        // The test drops its own reference only after the world has become the current one, which
        // keeps it alive. From here world_ is a borrowed pointer, valid until TearDown sets the
        // current world to null.
        world_->ReleaseRef();
        // Flat ground at 0.
        std::fill(world_->Heights(), world_->Heights() + world_->HeightsWidth() * world_->HeightsDepth(),
                  std::int16_t{0});
        // Comes after the heights are filled, so the land objects are made over the flat ground.
        world_->ReplaceLandObjects();
        *DevirGetLightState() = DevirLightingKey_t{};
        Words().clear();
        g_r_shadow_mesh = true;
        FXSetShadowMode(0);
    }
    // Runs even when an ASSERT in SetUp failed, hence the check that the module is initialised.
    // The world goes first, while the module and the FX layer it was built on are still up.
    void TearDown() override {
        DevirWorld_c::SetCurrent(nullptr);
        if (ModuleDevir_c::Instance()->IsInitialized()) ModuleDevir_c::Instance()->Shutdown();
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        ColClassRegistry().DeleteAll();
        g_r_shadow_mesh = true;
        FXSetShadowMode(0);
        FXShutdown();
        FXSetCallRecording(false);
        render_test::RenderTest::TearDown();
    }
    FXMaterial_c* M() { return DevirLandscapeMaterial(); }
    // A light of the world at the position, with its colour and range.
    SceneLight_c* Light(float x, float y, float z, float range, std::uint32_t colour = 0xFFFFFFFFu) {
        auto* l = new SceneLight_c(Vec4_t{x, y, z, 1.0f}, range);
        l->colour = colour;
        l->dayCycle = 0;
        world_->AddObject(l);
        lights_.push_back(l);
        return l;
    }
    // A record seeing the given tiles from above the world's middle.
    void Camera(SceneCameraInfo_t& r, const std::vector<std::pair<int, int>>& tiles, bool away = false) {
        D3DXMATRIX view, projection;
        // The eye looks straight down, so up is +z: an up of +y would be parallel to the view
        // direction and give no valid matrix. With away set, the target lies above the eye and the
        // whole ground falls behind the camera.
        const platform::D3DXVECTOR3 eye{32.0f, 150.0f, 32.0f}, at{32.0f, away ? 300.0f : 0.0f, 32.0f + (away ? 1 : 0)},
            up{0.0f, 0.0f, 1.0f};
        platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        // At the ground, 150 below the eye, half the view is 150 * tan(0.6), about 103 units. The
        // world reaches only 32 units from its middle, so every tile is in view.
        platform::D3DXMatrixPerspectiveFovLH(&projection, 1.2f, 1.0f, 1.0f, 1000.0f);
        r.SetMatrices(0, &projection, &view);
        r.tileCount = 0;
        for (const auto& [x, z] : tiles) {
            // The lock serves only to get the tile's pointer and is given back at once. The record
            // holds plain pointers, and the tests that expect a locked count of 0 rely on this.
            SceneTile_c* t = world_->LockTile(x, 0, z);
            world_->UnlockTile(t, false);
            r.tiles[r.tileCount++] = t;
        }
    }
    // Points into the manager's cache at the four floats of register r, so it shows what was last
    // set there, whether by a test or by the pass.
    static const float* Vs(std::uint32_t r) {
        auto* cache = static_cast<hw3d2::ShadersManagerD3D9*>(hw3d2::ShadersManager::instance());
        return &cache->cached(hw3d2::ShadersManager::kVertexBlock, r).x;
    }
    static std::vector<std::string> Calls(const std::string& prefix) {
        std::vector<std::string> out;
        // A match at position 0 only, so the prefix must open the line. The lines are copied, and
        // the log may be cleared while the result is still in use.
        for (const std::string& line : platform::d3d9null::call_log())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    // Bits 8 and 9 hold the number of omni groups, four lights to a group: one light gives 1, five
    // give 2, thirteen are cut to twelve and give 3.
    static std::uint32_t Groups(std::uint32_t word) { return (word >> 8) & 3u; }

    DevirWorld_c* world_ = nullptr;
    // Borrowed pointers in the order of creation, kept so that a test can count the selection
    // states of all its lights.
    std::vector<SceneLight_c*> lights_;
};

TEST_F(LandscapePassTest, MaterialsAreMadeOnceWithHeightScaleAndFlags) {
    ASSERT_NE(M(), nullptr);
    ASSERT_NE(DevirLandscapeShadowMaterial(), nullptr);
    EXPECT_EQ(M()->flags, 0x101u);
    EXPECT_EQ(DevirLandscapeShadowMaterial()->flags & 0x1u, 0x1u);
    EXPECT_FLOAT_EQ(static_cast<FXMaterial_K_Landscape_c*>(M())->fHeightScale, 16.0f);
    // Each kind has six numbered parameters, and an index of 0 or more means that the material has
    // it.
    for (const char* kind : {"vTex", "texLayer", "texBump"})
        for (int i = 0; i < 6; ++i) EXPECT_GE(DevirLandscapeParamIndex(kind, i), 0) << kind << i;
    FXMaterial_c* shadow = DevirLandscapeShadowMaterial();
    DevirLandscapeMaterialInit(12);
    EXPECT_EQ(DevirLandscapeShadowMaterial(), shadow) << "the shadow material is made once";
}

// No light: zero blocks, ranges 10000, no groups; range 8 gives -1/64; five
// lights two groups; thirteen three groups with the best twelve chosen.
TEST_F(LandscapePassTest, OmniBlocksAndGroupsFollowTheLightsOnATile) {
    SceneCameraInfo_t r;
    Camera(r, {{0, 0}});
    const float sentinel[4] = {-7, -7, -7, -7};
    // The marks make sure that the zeros and 10000s read below were written by the pass. Registers
    // 29 to 52 hold twelve lights, two registers each (position, then colour); 53 to 55 hold their
    // twelve range values, four to a register.
    for (std::uint32_t k = 29; k < 56; ++k) RenderSetVertexShaderConstantF(k, sentinel, 1);
    DevirDrawLandscape(&r, M(), 0);
    ASSERT_FALSE(Words().empty());
    EXPECT_EQ(Groups(Words().back()), 0u);
    for (std::uint32_t k = 29; k < 53; ++k)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(Vs(k)[c], 0.0f) << k;
    for (std::uint32_t k = 53; k < 56; ++k)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(Vs(k)[c], 10000.0f) << k;

    SceneLight_c* first = Light(8, 4, 8, 8, 0xFF804020u);
    first->description2 = 0.5f;
    Words().clear();
    DevirDrawLandscape(&r, M(), 0);
    EXPECT_EQ(Groups(Words().back()), 1u);
    // -1 / (8 * 8) = -0.015625 for the range of 8. The next component belongs to a second light,
    // which does not exist yet, so it stays at 10000.
    EXPECT_FLOAT_EQ(Vs(53)[0], -0.015625f);
    EXPECT_FLOAT_EQ(Vs(53)[1], 10000.0f);
    EXPECT_FLOAT_EQ(Vs(29)[0], 8.0f);
    EXPECT_FLOAT_EQ(Vs(29)[1], 4.0f);
    EXPECT_FLOAT_EQ(Vs(29)[3], 0.0f) << "w - 1";
    // Each colour byte is divided by 255 and multiplied by description2: red 0x80 gives 128 / 255
    // * 0.5, about 0.251, and alpha 0xFF gives 0.5.
    EXPECT_FLOAT_EQ(Vs(30)[0], 128.0f / 255.0f * 0.5f);
    EXPECT_FLOAT_EQ(Vs(30)[2], 32.0f / 255.0f * 0.5f);
    EXPECT_FLOAT_EQ(Vs(30)[3], 0.5f);

    for (int i = 1; i < 5; ++i) Light(2.0f + i, 1, 9, 20);
    Words().clear();
    DevirDrawLandscape(&r, M(), 0);
    EXPECT_EQ(Groups(Words().back()), 2u) << "five lights";
    // Thirteen lights of one colour: the one farthest from the origin drops.
    for (int i = 5; i < 12; ++i) Light(2.0f + 0.5f * i, 1, 3, 20);
    // About 22.7 from the origin, while the next farthest, the first light, is at 12, so there is
    // no doubt which one must drop out.
    SceneLight_c* farthest = Light(15.5f, 6, 15.5f, 20);
    Words().clear();
    DevirDrawLandscape(&r, M(), 0);
    EXPECT_EQ(Groups(Words().back()), 3u) << "thirteen lights";
    EXPECT_EQ(farthest->modes[0], 1) << "considered, not chosen";
    int chosen = 0;
    for (SceneLight_c* l : lights_) chosen += l->modes[0] == 2;
    EXPECT_EQ(chosen, 12);
    // Steps over the position registers only. Comparing x is enough, because no other light here
    // stands at x = 15.5.
    for (std::uint32_t k = 29; k < 53; k += 2) EXPECT_NE(Vs(k)[0], 15.5f) << "the thirteenth is not uploaded";
}

// A light on two tiles of one pass keeps state 2 and enters the next pass
// with previous state 2 (scoring 1000 more); a light the previous pass did
// not consider starts from 0.
TEST_F(LandscapePassTest, SelectionStatesCarryAcrossTilesAndPasses) {
    SceneCameraInfo_t both, one;
    Camera(both, {{0, 0}, {1, 0}});
    Camera(one, {{0, 0}});
    // Tiles are 16 units wide. This light stands on the edge between the two tiles and reaches x
    // 10 to 22, so it touches both; the next one reaches x 20 to 28 and touches only tile (1, 0).
    SceneLight_c* border = Light(16, 2, 8, 6);
    SceneLight_c* right = Light(24, 2, 8, 4);
    DevirDrawLandscape(&both, M(), 0);
    EXPECT_EQ(border->modes[0], 2);
    EXPECT_EQ(right->modes[0], 2);
    // Each pass has its own query number, and a light carrying that number was considered in it.
    // modes[0] is the state in that pass, modes[1] the state brought from the pass before.
    const std::uint32_t stamp = SceneWorldQueryNumber();
    EXPECT_EQ(border->queryStamp, stamp);
    EXPECT_EQ(DevirLandscapePreviousStamp(), stamp);
    // Next pass, tile (0, 0) only: the border light was chosen before.
    DevirDrawLandscape(&one, M(), 0);
    EXPECT_EQ(border->modes[1], 2);
    EXPECT_EQ(border->modes[0], 2);
    EXPECT_NE(right->queryStamp, SceneWorldQueryNumber()) << "not on the tile: not considered";
    // A pass later the right light comes back: the pass before did not
    // consider it.
    DevirDrawLandscape(&both, M(), 0);
    // The light was chosen two passes ago, but its stamp is not that of the pass just before, so
    // the old 2 must not be carried over.
    EXPECT_EQ(right->modes[1], 0);
    EXPECT_EQ(border->modes[1], 2);
    // The previous state's 2 scores 1000 on the ranking.
    SceneResetLightCandidates();
    SceneAddLightCandidate(Vec4_t{0, 0, 0, 1}, border, true);
    SceneAddLightCandidate(Vec4_t{0, 0, 0, 1}, right, false);
    std::int32_t n = 0;
    const SceneLightCandidate_t* ranked = SceneGetLightCandidates(&n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(ranked[0].light, border);
    // The border light is also nearer to the origin (18 against about 25), so its first place
    // alone would not show the bonus; the score above 1000 does.
    EXPECT_GT(ranked[0].score, 1000.0f);
}

TEST_F(LandscapePassTest, LevelsOfDetailFollowTheDistanceToTheBoxCentre) {
    SceneCameraInfo_t r;
    Camera(r, {{0, 0}});
    // Each limit is tried from just below and exactly on it: 96, 160 and 224 already belong to the
    // coarser level, and beyond 224 the level stays 3.
    const struct {
        float distance;
        std::uint32_t level;
    } cases[] = {{95.9f, 0}, {96.0f, 1}, {159.9f, 1}, {160.0f, 2}, {223.9f, 2}, {224.0f, 3}, {500.0f, 3}};
    DevirLandObject_c* land = world_->LockTileLandObject(0, 0);
    const BoundingBox_t box = land->bounds;
    world_->UnlockTileLandObject(land, false);
    const float cx = 0.5f * (box.min.x + box.max.x), cy = 0.5f * (box.min.y + box.max.y),
                cz = 0.5f * (box.min.z + box.max.z);
    for (const auto& c : cases) {
        // A view that is only a translation puts the camera at the negated offset, here at the box
        // centre moved by the distance along x, so the distance measured is exactly the case's.
        platform::D3DXMatrixTranslation(&r.view, -(cx + c.distance), -cy, -cz);
        DevirSelectTileLods(&r, true);
        EXPECT_EQ(land->levelOfDetail, c.level) << c.distance;
        // With false the level goes back to 0 at any distance, which also clears the result before
        // the next case.
        DevirSelectTileLods(&r, false);
        EXPECT_EQ(land->levelOfDetail, 0u);
    }
    EXPECT_EQ(world_->CountLockedTiles(), 0);
}

// Strips draw n - 2 primitives, custom lists n / 3; a tile wholly behind a
// plane of the view draws nothing and is unlocked.
TEST_F(LandscapePassTest, DrawsUseTheTileIndexBufferAndCulledTilesDrawNothing) {
    SceneCameraInfo_t r;
    Camera(r, {{1, 1}});
    platform::d3d9null::call_log().clear();
    DevirDrawLandscape(&r, M(), 0);
    std::vector<std::string> draws = Calls("DrawIndexedPrimitive(");
    ASSERT_EQ(draws.size(), 1u);
    // Tiles are numbered row by row, width * z + x, so tile (1, 1) of the 4-wide world is 5.
    const TileGeometry_t* g = CustomIBArray_GetTile(4 * 1 + 1);
    ASSERT_NE(g, nullptr);
    // The default strip of the tile's level.
    DevirLandObject_c* land = world_->LockTileLandObject(1, 1);
    bool strip = false;
    hw3d::IndexBuffer* ib = CustomIBArray_GetTileIB(4 * 1 + 1, static_cast<std::int32_t>(land->levelOfDetail), &strip);
    world_->UnlockTileLandObject(land, false);
    ASSERT_NE(ib, nullptr);
    EXPECT_TRUE(strip);
    const std::uint32_t n = ib->size() / ib->elementSize();
    // Type 5 is a triangle strip and 4, used below, a triangle list. The 289 vertices are the 17 x
    // 17 corners of a tile of 16 x 16 cells.
    EXPECT_EQ(draws[0], "DrawIndexedPrimitive(5, " + std::to_string(g->firstVertex) + ", 0, 289, 0, " +
                            std::to_string(n - 2) + ")");
    // One cell as two triangles: a row has 17 vertices, so 17 and 18 lie in the row after 0 and 1.
    // Six indices make the 2 primitives expected below.
    const std::uint16_t list[6] = {0, 17, 18, 0, 18, 1};
    ASSERT_TRUE(CustomIBArray_SetTileIndices(4 * 1 + 1, -1, list, 6));
    platform::d3d9null::call_log().clear();
    DevirDrawLandscape(&r, M(), 0);
    draws = Calls("DrawIndexedPrimitive(");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0], "DrawIndexedPrimitive(4, " + std::to_string(g->firstVertex) + ", 0, 289, 0, 2)");
    // Takes the custom list away again, so that it does not reach later draws.
    CustomIBArray_ClearTileIndices(-1, -1);

    SceneCameraInfo_t away;
    Camera(away, {{0, 0}, {1, 1}, {3, 3}}, true);
    platform::d3d9null::call_log().clear();
    // The hook is a lambda without captures, so its counter has to be static. It is set to 0 by
    // hand because a static keeps its value if the test is repeated in one process.
    static int hooked = 0;
    hooked = 0;
    DevirSetTileDrawHook([](SceneTile_c*, DevirLandObject_c*, SceneCameraInfo_t*) { ++hooked; });
    DevirDrawLandscape(&away, M(), 0);
    EXPECT_TRUE(Calls("DrawIndexedPrimitive(").empty());
    EXPECT_EQ(hooked, 0);
    EXPECT_EQ(world_->CountLockedTiles(), 0);
    // The same hook now counts one tile in view, which shows that the 0 above came from culling
    // and not from a hook that is never called.
    DevirDrawLandscape(&r, M(), 0);
    EXPECT_EQ(hooked, 1);
    DevirSetTileDrawHook(nullptr);
}

TEST_F(LandscapePassTest, TextureLayerPlacesTheTileInItsTexture) {
    RenderTextureObject_c* layer = DevirDefaultNormalTexture();
    auto* texture = RenderCreateTexture(4, 4, platform::D3DFMT_A8R8G8B8, nullptr, platform::D3DPOOL_MANAGED, 0, 1);
    ASSERT_NE(texture, nullptr);
    const std::int32_t index = world_->AddLandscapeTexture(DevirTextureObject_t(texture, 1.0f / 16, 1.0f / 16, 0, 0));
    DevirLandObject_c* land = world_->LockTileLandObject(2, 3);
    land->textureIndex = index;
    EXPECT_EQ(DevirSetTileTextureLayer(M(), land), 1);
    const float* vTex0 = M()->GetParamFloatValue(DevirLandscapeParamIndex("vTex", 0));
    EXPECT_FLOAT_EQ(vTex0[0], 1.0f / 16);
    EXPECT_FLOAT_EQ(vTex0[1], 1.0f / 16);
    // The tile's own number is taken off: tile (2, 3) starts at x = 32, z = 48, and 32 / 16 - 2 =
    // 0, 48 / 16 - 3 = 0, so the texture runs from 0 to 1 across the tile.
    EXPECT_FLOAT_EQ(vTex0[2], -2.0f);
    EXPECT_FLOAT_EQ(vTex0[3], -3.0f);
    EXPECT_EQ(M()->GetParamTextureSlot(DevirLandscapeParamIndex("texLayer", 0))->texture, texture);
    EXPECT_EQ(M()->GetParamTextureSlot(DevirLandscapeParamIndex("texBump", 0))->texture, layer)
        << "no bump texture: the flat normal";
    // An index of -1 means no texture: the call returns 0 layers, and both slots must go back to
    // the default instead of keeping the last tile's texture.
    land->textureIndex = -1;
    EXPECT_EQ(DevirSetTileTextureLayer(M(), land), 0);
    EXPECT_EQ(M()->GetParamTextureSlot(DevirLandscapeParamIndex("texLayer", 0))->texture, layer);
    EXPECT_EQ(M()->GetParamTextureSlot(DevirLandscapeParamIndex("texBump", 0))->texture, layer);
    world_->UnlockTileLandObject(land, false);
    RenderReleaseObject(texture);
}

// The fog colour reaches the device in bytes; the shadow bits follow the
// shadow mode while "r_shadow_mesh" is off, and 0x38 never passes.
TEST_F(LandscapePassTest, FogColourIsQuantisedAndTheShadowBitsFollowTheMode) {
    SceneCameraInfo_t r;
    Camera(r, {{0, 0}});
    FogParams_t& fog = DevirGetLightState()->resolvedFog;
    fog.mode = 1;
    fog.red = 0.3f;
    fog.green = 0.5004f;
    fog.blue = 1.2f;
    fog.alpha = -0.1f;
    platform::d3d9null::call_log().clear();
    DevirDrawLandscape(&r, M(), 0);
    const std::vector<std::string> colours = Calls("SetRenderState(34, ");
    ASSERT_FALSE(colours.empty());
    // 0.3 * 255 = 76.5 rounds up to 0x4d, 0.5004 * 255 = 127.6 to 0x80, 1.2 is held at 0xff and
    // the negative alpha at 0. State 34 is the fog colour.
    EXPECT_EQ(colours.back(), "SetRenderState(34, 0x4d80ff)");
    EXPECT_EQ(Words().back() & 0x38u, 0u);
    const struct {
        bool shadowMesh;
        std::int32_t mode;
        std::uint32_t bits;
    } cases[] = {{false, 0, 0u}, {false, 2, 0x1800u}};
    for (const auto& c : cases) {
        g_r_shadow_mesh = c.shadowMesh;
        FXSetShadowMode(c.mode);
        Words().clear();
        DevirDrawLandscape(&r, M(), 0);
        EXPECT_EQ(Words().back() & 0x1800u, c.bits) << c.mode;
    }
}

// The shadow-map pass: no omni constants, no fog, no layer texture.
TEST_F(LandscapePassTest, ShadowPassSetsNoLightsFogOrLayers) {
    SceneCameraInfo_t r;
    Camera(r, {{0, 0}});
    Light(8, 4, 8, 8);
    const float sentinel[4] = {-7, -7, -7, -7};
    // Here the marks must survive. The light added above lies on the tile, so a pass that did set
    // omni constants would overwrite them.
    for (std::uint32_t k = 29; k < 56; ++k) RenderSetVertexShaderConstantF(k, sentinel, 1);
    FXMaterial_c* shadow = DevirLandscapeShadowMaterial();
    FXCallLog().clear();
    platform::d3d9null::call_log().clear();
    DevirDrawLandscape(&r, shadow, 9);
    EXPECT_EQ(Calls("DrawIndexedPrimitive(").size(), 1u);
    for (std::uint32_t k = 29; k < 56; ++k) EXPECT_EQ(Vs(k)[0], -7.0f) << k;
    int fogs = 0;
    for (const std::string& line : FXCallLog()) {
        if (line.rfind("FXSetFog(", 0) == 0) {
            EXPECT_EQ(line, "FXSetFog(0)") << "the pass turns fog off, no tile sets one";
            ++fogs;
        }
        EXPECT_NE(line.rfind("FXBindTexture(", 0), 0u) << "no layer texture: " << line;
    }
    // Exactly one, so the check inside the loop cannot pass merely because no fog call was logged.
    EXPECT_EQ(fogs, 1);
    EXPECT_TRUE(Calls("SetRenderState(28, 0x1)").empty()) << "fog never on";
}

}  // namespace landscape_pass_test
