// The decal fragments' drawing on the null device's call log and the FX
// call log: the render states in their order and the fog colour, the
// material by fog type, the tile's texture placement, the omni lights of a
// visible tile, the buffers drawn, and the passes and class that draw
// nothing.
#include "game/location/decal_render.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_light.h"
#include "game/location/decals.h"
#include "game/location/engine_world.h"
#include "game/location/landscape.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

namespace null = platform::d3d9null;

// Builds one decal record in the shape the loader reads: a point count, a "REGION" folder of
// corners and a texture name. The corners run (x0, z0), (x0, z1), (x1, z1), (x1, z0), and each z
// is saved under a "_Y" key.
servlib::storage_folder_c* decal_render_folder(float x0, float z0, float x1, float z1) {
    auto* folder = new servlib::storage_folder_c("DECAL_0");
    folder->add(new servlib::storage_uint_c("REGION_POINTS_COUNT", 4));
    auto* region = new servlib::storage_folder_c("REGION");
    const float points[4][2] = {{x0, z0}, {x0, z1}, {x1, z1}, {x1, z0}};
    for (int k = 0; k < 4; ++k) {
        region->add(new servlib::storage_float_c(("P_" + std::to_string(k) + "_X").c_str(), points[k][0]));
        region->add(new servlib::storage_float_c(("P_" + std::to_string(k) + "_Y").c_str(), points[k][1]));
    }
    folder->add(region);
    folder->add(new servlib::storage_str_c("TEX_NAME", servlib::str_c("stain.png")));
    return folder;
}

// Sets up everything one draw needs: the null device, recorder materials, a 2 x 2 landscape, a
// world and one activated decal whose two fragments go to DrawObjects. A call to draw() leaves its
// traces in two logs, the device's and the FX layer's, and the tests pick lines from both by
// prefix.
class DecalRenderTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        FXSetCallRecording(true);
        ASSERT_TRUE(start(640, 480, true));
        // The decal classes recorded in their place: the drawing's steps are
        // what these tests read.
        FXMaterialRegisterClass("FXMaterial_K_AlphaDecal_c",
                                [] { return FXMaterialCreateRecorder("FXMaterial_K_AlphaDecal_c"); });
        FXMaterialRegisterClass("FXMaterial_K_AlphaDecalHF_c",
                                [] { return FXMaterialCreateRecorder("FXMaterial_K_AlphaDecalHF_c"); });
        core = worldtest::world_test_begin();
        SceneClassRegistry().DeleteAll();
        // The class objects enter the registry as they are constructed, so the unused result is no
        // loss, and DeleteAll in TearDown removes them. They must be there before the world and
        // the fragments, which are objects of these classes.
        new DevirObjectClass_LandObject_c();
        fragments = new decal_frag_object_class_c();
        decl = new decal_object_class_c();
        new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        location.landscape().resize(2, 2);
        static const std::uint8_t texels[16 * 4] = {};
        texture = new RenderTexture_c(4, 4, platform::D3DFMT_A8R8G8B8, 1, texels, platform::D3DPOOL_MANAGED, 0);
        ASSERT_TRUE(RenderRegisterTextureName("stain.png", texture));
        // The world counts its references, so the shared pointer gives its own back through
        // ReleaseRef instead of deleting the object.
        world.reset(new engine_world_c(2, 2), [](engine_world_c* w) { w->ReleaseRef(); });
        // The ground at 0 (a new world's samples stand at 1023.9375).
        std::fill(world->Heights(), world->Heights() + world->HeightsWidth() * world->HeightsDepth(), std::int16_t{0});
        world->ReplaceLandObjects();
        // (13.5, 2)-(17.5, 5): one fragment on tile (0, 0), one on (1, 0).
        auto land = std::make_unique<servlib::storage_folder_c>("location_landscape_c");
        auto* section = new servlib::storage_folder_c("DECALS");
        section->add(new servlib::storage_uint_c("DECAL_COUNT", 1));
        section->add(decal_render_folder(13.5f, 2.0f, 17.5f, 5.0f));
        land->add(section);
        decals->load(*land);
        // Activation comes last because it looks the texture up by name, builds the buffers from
        // the ground and puts the fragments into the current world.
        decals->activate();
        // Tiles are 16 units wide, so the border at x = 16 cuts this decal in two. The pairs of
        // log lines expected below all rest on this count.
        ASSERT_EQ(decals->decal(0)->fragments.size(), 2u);
        *DevirGetLightState() = DevirLightingKey_t{};
        // Shadow mode and map are global to the FX layer, like the light state, so values left by
        // another test would change the permutation words.
        FXSetShadowMode(0);
        FXSetShadowMap(nullptr, nullptr);
        aim_camera();
    }
    // The decals go while the world still exists, because the manager takes its fragments out of
    // it. The classes go after the objects made from them, and the device is closed at the very
    // end.
    void TearDown() override {
        *DevirGetLightState() = DevirLightingKey_t{};
        decals.reset();
        world.reset();
        DevirWorld_c::SetCurrent(nullptr);
        // One test releases the texture itself and leaves null here, which keeps this from giving
        // the same reference back twice.
        if (texture != nullptr) {
            RenderForgetTexture(nullptr, "stain.png");
            RenderReleaseObject(texture);
        }
        SceneClassRegistry().DeleteAll();
        worldtest::world_test_end();
        FXMaterialRegisterClass("FXMaterial_K_AlphaDecal_c", nullptr);
        FXMaterialRegisterClass("FXMaterial_K_AlphaDecalHF_c", nullptr);
        FXSetCallRecording(false);
        RenderTest::TearDown();
    }

    // Both tiles visible; the view volume holds x -100..100, y -1000..1000,
    // z -2000..2000.
    void aim_camera() {
        D3DXMATRIX view, projection;
        platform::D3DXMatrixIdentity(&view);
        platform::D3DXMatrixIdentity(&projection);
        projection.m[0][0] = 1.0f / 100.0f;
        projection.m[1][1] = 1.0f / 1000.0f;
        projection.m[2][2] = 1.0f / 4000.0f;
        // Depth comes out as z / 4000 + 0.5, so z = -2000 gives 0 and z = 2000 gives 1, the two
        // ends of Direct3D's depth range. The offset sits in the fourth row because vectors are
        // multiplied from the left.
        projection.m[3][2] = 0.5f;
        camera.SetMatrices(0, &projection, &view);
        // The list of visible tiles is filled by hand. Lights are collected for the tiles in it,
        // so a test can take tile (1, 0) out of view by lowering tileCount and leaving the
        // matrices alone.
        camera.tileCount = 0;
        for (std::int32_t x = 0; x < 2; ++x) camera.tiles[camera.tileCount++] = world->GetTileTable()->Get(x, 0, 0);
    }
    std::vector<SceneObject_c*> objects() {
        std::vector<SceneObject_c*> list(decals->decal(0)->fragments.begin(), decals->decal(0)->fragments.end());
        // A null entry closes the list; draw() leaves it out of the count it passes on.
        list.push_back(nullptr);
        return list;
    }
    void draw(std::uint32_t pass = 0) {
        std::vector<SceneObject_c*> list = objects();
        // Every state reaches the device (none left from the device's start).
        GfxDeviceResetCache();
        // Both logs are emptied after the cache reset, so they hold nothing but the lines of the
        // DrawObjects call.
        null::call_log().clear();
        FXCallLog().clear();
        fragments->DrawObjects(pass, &camera, list.data(), static_cast<std::int32_t>(list.size()) - 1);
    }
    // Points tile (column, 0) at a landscape texture record, where -1 stands for no record. The
    // index is changed only between lock and unlock. A failed assertion leaves this helper but not
    // the test that called it.
    void set_tile_texture(std::int32_t column, std::int32_t index) {
        DevirLandObject_c* land = world->LockTileLandObject(column, 0);
        ASSERT_NE(land, nullptr);
        land->textureIndex = index;
        world->UnlockTileLandObject(land, false);
    }
    // A light on tile (0, 0) of this colour and intensity.
    SceneLight_c* add_light(float x, float radius, std::uint32_t colour = 0xFF336699u, float intensity = 1.0f) {
        // Every light stands at height 1 and z = 8, halfway along the tile, so an x below 16 keeps
        // it on tile (0, 0).
        auto* light = new SceneLight_c(Vec4_t{x, 1.0f, 8.0f, 1.0f}, radius);
        light->colour = colour;
        // The intensity multiplies all four channels of the colour, alpha included, before they
        // reach the shader constants.
        light->description2 = intensity;
        light->dayCycle = 0;
        world->AddObject(light);
        return light;
    }
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    static std::vector<std::string> device_lines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : null::call_log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    static std::vector<std::string> fx_lines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : FXCallLog())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // The permutation words the fragments were drawn with.
    static std::vector<std::string> permutations() { return fx_lines("SelectShaders("); }

    ModuleCore_c* core = nullptr;
    decal_frag_object_class_c* fragments = nullptr;
    decal_object_class_c* decl = nullptr;
    worldtest::test_location_c location;
    RenderTexture_c* texture = nullptr;
    std::shared_ptr<engine_world_c> world;
    // The initializer uses location, so location has to stay declared above this field.
    std::unique_ptr<decal_mgr_c> decals = std::make_unique<decal_mgr_c>(&location.landscape());
    SceneCameraInfo_t camera;
};

// The decal's grid has 7 x 6 = 42 points. Each fragment covers 3 columns and 5 rows of cells with
// two triangles per cell, 3 x 5 x 2 = 30, but gives the full 42 as its vertex range because both
// index into the same buffer.
TEST_F(DecalRenderTest, StatesDeclarationAndBuffersOfEachFragment) {
    draw();
    // The whole list is compared, so an extra, missing or reordered state fails the test.
    EXPECT_EQ(device_lines("SetRenderState("),
              (std::vector<std::string>{"SetRenderState(27, 0x1)", "SetRenderState(15, 0x0)", "SetRenderState(171, 0x1)",
                                        "SetRenderState(168, 0xf)", "SetRenderState(14, 0x0)", "SetRenderState(23, 0x4)",
                                        "SetRenderState(22, 0x1)", "SetRenderState(19, 0x2)", "SetRenderState(20, 0x6)",
                                        "SetRenderState(28, 0x0)"}))
        << "fog type 0 leaves the fog colour";
    // The declaration is made by drawing, so it can be read only after draw(). Ruling out the name
    // "null" keeps the next comparison from passing on an unbound declaration.
    ASSERT_NE(decal_frag_object_class_c::declaration(), nullptr);
    const std::string declaration = null::name_of(decal_frag_object_class_c::declaration()->declaration());
    ASSERT_NE(declaration, "null");
    EXPECT_EQ(device_lines("SetVertexDeclaration("), std::vector<std::string>{"SetVertexDeclaration(" + declaration + ")"});
    // Each fragment: the decal's buffer at stride 20, its own indices, 30
    // triangles over the 42 vertices.
    const std::string vertices = null::name_of(decals->decal(0)->vertex_buffer->m_pBuffer);
    const std::vector<std::string> draws = device_lines("DrawIndexedPrimitive(");
    EXPECT_EQ(draws, (std::vector<std::string>(2, "DrawIndexedPrimitive(4, 0, 0, 42, 0, 30)")));
    const std::vector<std::string> indices = device_lines("SetIndices(");
    ASSERT_EQ(indices.size(), 2u);
    EXPECT_NE(indices[0], indices[1]);
    EXPECT_EQ(device_lines("SetStreamSource(0, "),
              std::vector<std::string>{"SetStreamSource(0, " + vertices + ", 0, 20)"});
    // The FX globals in order, then per fragment its shadow map binding;
    // the shared registers from c0 reach the device with the draws.
    std::vector<std::string> globals;
    // Calls on a material are logged as "SetParam..." or "SelectShaders", so the "FX" prefix keeps
    // the global calls alone. The arguments are cut off because only the order is compared here.
    for (const std::string& l : FXCallLog())
        if (l.rfind("FX", 0) == 0) globals.push_back(l.substr(0, l.find('(')));
    EXPECT_EQ(globals, (std::vector<std::string>{"FXSetLighting", "FXSetFog", "FXSetGlobalScalars", "FXBindTexture",
                                                 "FXBindTexture"}));
    EXPECT_FALSE(device_lines("SetVertexShaderConstantF(0, ").empty());
    EXPECT_EQ(fx_lines("FXSetGlobalScalars("), std::vector<std::string>{"FXSetGlobalScalars(1, 1)"});
    const std::string material = "SetParamFloat(FXMaterial_K_AlphaDecal_c, ";
    // The material's own values go out once for the whole draw, while the permutation is chosen
    // again for each fragment.
    EXPECT_EQ(fx_lines(material), (std::vector<std::string>{material + "fHeightScale, 16)", material + "fShadowTransp, 1)"}));
    EXPECT_EQ(permutations(), (std::vector<std::string>(2, "SelectShaders(FXMaterial_K_AlphaDecal_c, 0, 0x400)")));
    // Afterwards the next vertex format binds its declaration again.
    EXPECT_EQ(RenderGetCurrentVertexFormat(), kRenderVertexFormatNone);
}

// Of the three types tried, only 4 switches to the HF material. Type 5 keeps the plain one and
// still sets the fog colour, so the two choices are independent.
TEST_F(DecalRenderTest, FogTypeChoosesTheMaterialAndTheFogColour) {
    const struct {
        std::uint32_t type;
        const char* material;
        std::vector<std::string> fog_colour;
    } cases[] = {
        {0, "FXMaterial_K_AlphaDecal_c", {}},
        {4, "FXMaterial_K_AlphaDecalHF_c", {"SetRenderState(34, 0x80ff0080)"}},
        {5, "FXMaterial_K_AlphaDecal_c", {"SetRenderState(34, 0x80ff0080)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        FogParams_t& fog = DevirGetLightState()->resolvedFog;
        fog.mode = c.type;
        // Channels clamped: 1.5 -> 255, -0.2 -> 0, 0.5 -> 128.
        fog.red = 1.5f;
        fog.green = -0.2f;
        fog.blue = 0.5f;
        fog.alpha = 0.5f;
        fog.extra = 50.0f;
        draw();
        // The device colour is packed as alpha, red, green, blue: 0.5 gives 127.5, rounded to
        // 0x80, then 0xff, 0x00 and 0x80 again, hence 0x80ff0080.
        EXPECT_EQ(device_lines("SetRenderState(34,"), c.fog_colour);
        EXPECT_EQ(permutations(),
                  (std::vector<std::string>(2, std::string("SelectShaders(") + c.material + ", 0, 0x400)")));
        const std::string prefix = std::string("SetParamFloat4(") + c.material + ", ";
        // The first value is -1 / extra², here -1 / 2500 = -0.0004. The fog constants are sent for
        // type 0 too, although no fog colour is set then.
        EXPECT_EQ(fx_lines(prefix + "fogCW2"), std::vector<std::string>{prefix + "fogCW2, -0.0004 1 0 1)"});
        // The material receives the channels as they are, 1.5 and -0.2 included; clamping belongs
        // to the packed device colour alone.
        EXPECT_EQ(fx_lines(prefix + "fogColor"), std::vector<std::string>{prefix + "fogColor, 1.5 -0.2 0.5 0.5)"});
        EXPECT_EQ(fx_lines(prefix + "cColor"), std::vector<std::string>{prefix + "cColor, 1 0 0 1)"});
    }
    // A quarter of 255 is 63.75, which rounds to 64 = 0x40 in the lowest byte.
    EXPECT_EQ(decal_fog_colour(1.0f, 0.0f, 0.25f, 1.0f), 0xFFFF0040u);
}

TEST_F(DecalRenderTest, TheTileTexturePlacementAndTheShadowMap) {
    // A record with a negative u scale on tile (1, 0): u offset 2 - (-1) x 1.
    const std::int32_t textured = world->AddLandscapeTexture(DevirTextureObject_t{texture, -0.5f, 0.25f, 2.0f, 3.0f});
    const std::int32_t bare = world->AddLandscapeTexture(DevirTextureObject_t{nullptr, 1.0f, 1.0f, 0.0f, 0.0f});
    set_tile_texture(0, bare);
    set_tile_texture(1, textured);
    FXSetShadowMode(1);
    draw();
    // The first line is the bare record on tile (0, 0), whose placement goes out even without a
    // texture. In the second, u is 2 + 1 = 3 for column 1, while v stays 3 because the row is 0.
    EXPECT_EQ(fx_lines("SetParamFloat4(FXMaterial_K_AlphaDecal_c, vTex0"),
              (std::vector<std::string>{"SetParamFloat4(FXMaterial_K_AlphaDecal_c, vTex0, 1 1 0 0)",
                                        "SetParamFloat4(FXMaterial_K_AlphaDecal_c, vTex0, -0.5 0.25 3 3)"}));
    // Sampler 1: cleared for the record without a texture, the decal's
    // texture for the other; sampler 0 the shadow map, which binds nothing
    // while there is none.
    const std::string decal_texture = null::name_of(texture->texture());
    EXPECT_EQ(device_lines("SetTexture(1, "),
              (std::vector<std::string>{"SetTexture(1, null)", "SetTexture(1, " + decal_texture + ")"}));
    EXPECT_EQ(fx_lines("FXBindTexture("), (std::vector<std::string>(2, "FXBindTexture(0, null, 3, 0)")));
    EXPECT_EQ(device_lines("SetSamplerState(1, 1, 0x4)").size(), 1u) << "border u (cached the second time)";
    EXPECT_TRUE(device_lines("SetSamplerState(0, 1, ").empty());
    // With a shadow mode the permutation takes 0x800.
    EXPECT_EQ(permutations(), (std::vector<std::string>(2, "SelectShaders(FXMaterial_K_AlphaDecal_c, 0, 0xc00)")));

    // No landscape texture record: no placement, sampler 1 cleared.
    set_tile_texture(1, -1);
    draw();
    // The one line left comes from tile (0, 0), which still has its bare record.
    EXPECT_EQ(fx_lines("SetParamFloat4(FXMaterial_K_AlphaDecal_c, vTex0").size(), 1u);
}

// The light count raises the permutation in steps of 0x100 above the unlit 0x400. Thirteen lights
// are one more than the constants can hold, so the last case also tests the limit.
TEST_F(DecalRenderTest, OmniLightsOfTheVisibleTile) {
    const struct {
        int lights;
        const char* permutation;  // of the fragment on tile (0, 0)
    } cases[] = {{1, "0x500"}, {5, "0x600"}, {13, "0x700"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lights);
        std::vector<SceneLight_c*> added;
        // With 13 lights x runs from 2 to 2 + 0.5 x 12 = 8, so all of them stay on tile (0, 0).
        for (int i = 0; i < c.lights; ++i) added.push_back(add_light(2.0f + 0.5f * static_cast<float>(i), 4.0f));
        draw();
        const std::vector<std::string> selected = permutations();
        ASSERT_EQ(selected.size(), 2u);
        EXPECT_EQ(selected[0], std::string("SelectShaders(FXMaterial_K_AlphaDecal_c, 0, ") + c.permutation + ")");
        const std::vector<std::string> ranges = fx_lines("SetConstantArray(FXMaterial_K_AlphaDecal_c, g_vOmniRanges");
        ASSERT_EQ(ranges.size(), 2u);
        // Unused entries: 10000.
        const std::size_t used = static_cast<std::size_t>(std::min(c.lights, 12));
        std::string expected = "SetConstantArray(FXMaterial_K_AlphaDecal_c, g_vOmniRanges, 0, ";
        // Each light takes one number, -1 / reach²: a radius of 4 without flicker gives -1 / 16 =
        // -0.0625.
        for (std::size_t k = 0; k < 12; ++k) expected += std::string(k == 0 ? "" : " ") + (k < used ? "-0.0625" : "10000");
        EXPECT_EQ(ranges[0], expected + ")");
        std::size_t marked = 0;
        for (SceneLight_c* l : added) marked += l->modes[0] == 2;
        EXPECT_EQ(marked, used) << "the collection keeps at most 12";
        for (SceneLight_c* l : added) {
            // Without the removal the lights would add up from case to case and spoil the counts.
            world->RemoveObject(l);
        }
    }
}

TEST_F(DecalRenderTest, OmniLightValuesAndTheLightsLeftOut) {
    // Colour 0x80FF3300 at intensity 2 gives red 1 x 2 = 2, green 51 / 255 x 2 = 0.4, blue 0 and
    // alpha 128 / 255 x 2 = 1.00392.
    SceneLight_c* lit = add_light(4.0f, 6.0f, 0x80FF3300u, 2.0f);
    lit->flicker = 2.0f;  // reach 4
    SceneLight_c* hidden = add_light(5.0f, 6.0f);
    // This light and the next stand well inside the tile, so it is the flag or the switch that
    // leaves them out, not their distance.
    hidden->objectFlags |= 0x200;
    SceneLight_c* off = add_light(6.0f, 6.0f);
    off->switchedOn = 0;
    // The tile (1, 0) is out of view: its fragment gets no light constants.
    camera.tileCount = 1;
    draw();
    const std::vector<std::string> omni = fx_lines("SetConstantArray(FXMaterial_K_AlphaDecal_c, g_vOmni, ");
    ASSERT_EQ(omni.size(), 1u);
    // Unused entries are zeros in this array, unlike the 10000 in the ranges, so cutting at the
    // first four zeros leaves the single used light.
    EXPECT_EQ(omni[0].substr(0, omni[0].find(" 0 0 0 0")),
              "SetConstantArray(FXMaterial_K_AlphaDecal_c, g_vOmni, 0, 4 1 8 0 2 0.4 0 1.00392");
    EXPECT_EQ(fx_lines("SetConstantArray(FXMaterial_K_AlphaDecal_c, g_vOmniRanges, 0, -0.0625 10000").size(), 1u);
    EXPECT_EQ(permutations(), (std::vector<std::string>{"SelectShaders(FXMaterial_K_AlphaDecal_c, 0, 0x500)",
                                                        "SelectShaders(FXMaterial_K_AlphaDecal_c, 0, 0x500)"}))
        << "the tile out of view keeps the permutation it was given";
    EXPECT_EQ(lit->modes[0], 2);
    EXPECT_EQ(hidden->modes[0], 0);
    EXPECT_EQ(off->modes[0], 0);
}

TEST_F(DecalRenderTest, PassOneAndTheDecalClassDrawNothing) {
    draw(1);
    EXPECT_TRUE(null::call_log().empty());
    EXPECT_TRUE(FXCallLog().empty());
    std::vector<SceneObject_c*> list = objects();
    // The logs were last cleared by draw(1), so finding them still empty covers this call as well.
    decl->DrawObjects(0, &camera, list.data(), 2);
    EXPECT_TRUE(null::call_log().empty());
    EXPECT_TRUE(FXCallLog().empty());
    EXPECT_EQ(decl->GetFlags() & 0x3000u, 0x3000u);
    // The materials are shared by the whole class, so this also needs those of earlier tests to
    // have been freed.
    EXPECT_EQ(decal_frag_object_class_c::material(0), nullptr) << "nothing drawn yet: nothing made";
    draw();
    EXPECT_NE(decal_frag_object_class_c::material(0), nullptr);
    EXPECT_NE(decal_frag_object_class_c::material(1), nullptr);
    // The render layer's shutdown frees them (the class outlives it).
    decals.reset();
    RenderForgetTexture(nullptr, "stain.png");
    RenderReleaseObject(texture);
    // The null tells TearDown that the texture has already been forgotten and released.
    texture = nullptr;
    RenderShutdown();
    EXPECT_EQ(decal_frag_object_class_c::material(0), nullptr);
    EXPECT_EQ(decal_frag_object_class_c::declaration(), nullptr);
}

// Fragments live only in memory: asking to store one is a fatal fault.
TEST_F(DecalRenderTest, StoringAFragmentIsFatal) {
    decal_frag_object_c* fragment = decals->decal(0)->fragments.front();
    fataltest::expect_fatal("a fragment stored", [&] { fragment->GetSerializer(); },
                            "decal_frag_object_c: serialization is not supported");
}

}  // namespace
