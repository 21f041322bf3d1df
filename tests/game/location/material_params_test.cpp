// Material parameters on the null device: each kind applies the entry of
// its pass, the mesh drawing's pass loop applies them pass by pass, and the
// land class draws a land part once per landscape tile it covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_queue.h"
#include "game/location/engine_world.h"
#include "game/location/game_render_classes.h"
#include "game/location/game_scene_objects.h"
#include "game/location/material_params.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/location/landscape_material_fixture.h"

namespace {

const char* const kMatParamCubeObj =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "usemtl a\n"
    "f 1 2 3\nf 1 3 4\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
    "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";

class MaterialParamsTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        FXSetCallRecording(true);
        ASSERT_TRUE(start(640, 480, true));
        ASSERT_NO_FATAL_FAILURE(scene_test::MeshFilesBegin(root_, "mat_params"));
        scene_test::WriteCmsMesh(root_ + "cube.cms", kMatParamCubeObj);
        // A second mesh keeps its own plain material.
        scene_test::WriteCmsMesh(root_ + "plain.cms", kMatParamCubeObj);
        ASSERT_NO_FATAL_FAILURE(scene_test::MeshFilesStart(root_));
        files_ = true;
        core = worldtest::world_test_begin();
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        game_render_classes_register();
        static const std::uint8_t texels[16 * 4] = {};
        for (auto*& t : textures)
            t = new RenderTexture_c(4, 4, platform::D3DFMT_A8R8G8B8, 1, texels, platform::D3DPOOL_MANAGED, 0);
        FXCallLog().clear();
    }
    void TearDown() override {
        atoms.clear();
        location.reset();
        DevirWorld_c::SetCurrent(nullptr);
        for (RenderTextureObject_c* t : textures) RenderReleaseObject(t);
        SceneClassRegistry().DeleteAll();
        worldtest::world_test_end();
        scene_test::MeshFilesEnd(root_, files_);
        FXSetCallRecording(false);
        RenderTest::TearDown();
    }
    // FX lines that start with the prefix, in order.
    static std::vector<std::string> fx_lines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& s : FXCallLog())
            if (s.rfind(prefix, 0) == 0) out.push_back(s);
        return out;
    }
    // Device lines from `from` on that start with the prefix.
    static std::vector<std::string> device_lines(const std::string& prefix, std::size_t from) {
        std::vector<std::string> out;
        for (std::size_t k = from; k < calls().size(); ++k)
            if (calls()[k].rfind(prefix, 0) == 0) out.push_back(calls()[k]);
        return out;
    }
    atom_c* make_atom() {
        atom_create_params_s p;
        p.definition = definition.get();
        p.location = location.get();
        p.uid = static_cast<std::uint32_t>(atoms.size() + 1);
        atoms.push_back(std::make_unique<worldtest::test_atom_c>(p, 0));
        return atoms.back().get();
    }
    static std::string texture_line(const char* material, std::uint32_t id) {
        return std::string("SetParamTexture(") + material + ", texLandscape, " + std::to_string(id) + ")";
    }

    std::string root_;
    bool files_ = false;
    ModuleCore_c* core = nullptr;
    RenderTextureObject_c* textures[2] = {};
    std::unique_ptr<worldtest::test_location_c> location = std::make_unique<worldtest::test_location_c>();
    std::unique_ptr<servlib::storage_folder_c> definition = worldtest::make_definition("box", "static");
    std::vector<std::unique_ptr<atom_c>> atoms;
};

// Each kind applies the entry of the pass (counted from 1); past its
// values a texture or vector sets nothing, an alpha test takes entry 0.
TEST_F(MaterialParamsTest, EachKindAppliesTheEntryOfItsPass) {
    landtest::landscape_material_c material;
    mat_param_texmap texmap("texLandscape", textures[0]);
    texmap.add(textures[1]);
    mat_param_vector4 vector("vTex0", {1, 2, 3, 4});
    vector.add({5, 6, 7, 8});
    mat_param_alpha_test alpha("alphaTest", 0x20);
    alpha.add(0x40);
    EXPECT_EQ(texmap.mode(), 1u);
    EXPECT_EQ(vector.mode(), 1u);
    EXPECT_EQ(alpha.mode(), 2u);
    struct Case {
        std::int32_t pass;
        std::vector<std::string> fx;
        const char* alpha_ref;
    };
    const std::string t0 = texture_line("k_landscapetest", textures[0]->id());
    const std::string t1 = texture_line("k_landscapetest", textures[1]->id());
    const Case cases[] = {
        {1, {t0, "SetParamFloat4(k_landscapetest, vTex0, 1 2 3 4)"}, "SetRenderState(24, 0x20)"},
        {2, {t1, "SetParamFloat4(k_landscapetest, vTex0, 5 6 7 8)"}, "SetRenderState(24, 0x40)"},
        {3, {}, "SetRenderState(24, 0x20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pass);
        FXCallLog().clear();
        const std::size_t from = calls().size();
        texmap.Apply(&material, c.pass);
        vector.Apply(&material, c.pass);
        alpha.Apply(&material, c.pass);
        EXPECT_EQ(FXCallLog(), c.fx);
        // Blending off, testing on, "greater", the reference.
        EXPECT_EQ(device_lines("SetRenderState(27,", from), std::vector<std::string>{"SetRenderState(27, 0x0)"});
        EXPECT_EQ(device_lines("SetRenderState(15,", from), std::vector<std::string>{"SetRenderState(15, 0x1)"});
        EXPECT_EQ(device_lines("SetRenderState(25,", from), std::vector<std::string>{"SetRenderState(25, 0x5)"});
        EXPECT_EQ(device_lines("SetRenderState(24,", from), std::vector<std::string>{c.alpha_ref});
        // Let the next case set every state again.
        RenderSetRenderState(platform::D3DRS_ALPHABLENDENABLE, 1);
        RenderSetRenderState(platform::D3DRS_ALPHATESTENABLE, 0);
        RenderSetRenderState(platform::D3DRS_ALPHAFUNC, 8);
        RenderSetRenderState(platform::D3DRS_ALPHAREF, 0xFF);
    }
}

// The drawing applies the constants before the material's pass and the
// alpha test after it, once per pass of the instance.
TEST_F(MaterialParamsTest, TheMeshDrawAppliesEveryPass) {
    MeshInstance_c* instance = MeshInstance_c::Create("cube.cms", 0);
    ASSERT_NE(instance, nullptr);
    landtest::give_landscape_material(*instance);
    auto* vector = new mat_param_vector4("vTex0", {1, 1, 0, 0});
    vector->add({2, 2, 0, 0});
    vector->add({3, 3, 0, 0});
    instance->AddMaterialParam(vector);
    auto* alpha = new mat_param_alpha_test("alphaTest", 0x11);
    alpha->add(0x22);
    instance->AddMaterialParam(alpha);
    instance->layerCount = 3;
    MeshQueueBeginFrame(false);
    ASSERT_FALSE(instance->Draw(0, 0));
    FXCallLog().clear();
    const std::size_t from = calls().size();
    MeshQueueFlushOpaque();
    // Each pass: its vector, then the material's pass.
    EXPECT_EQ(fx_lines("SetParamFloat4(a, vTex0"),
              (std::vector<std::string>{"SetParamFloat4(a, vTex0, 1 1 0 0)",
                                        "SetParamFloat4(a, vTex0, 2 2 0 0)",
                                        "SetParamFloat4(a, vTex0, 3 3 0 0)"}));
    std::vector<std::string> steps;
    for (const std::string& s : FXCallLog()) {
        if (s.rfind("SetParamFloat4(", 0) == 0) steps.push_back("vector");
        if (s.rfind("SelectShaders(", 0) == 0) steps.push_back("pass");
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"vector", "pass", "vector", "pass", "vector", "pass"}));
    // Three draws, each after its alpha reference (the third pass past the
    // two references takes the first).
    std::vector<std::string> device;
    for (std::size_t k = from; k < calls().size(); ++k)
        if (calls()[k].rfind("SetRenderState(24,", 0) == 0 || calls()[k].rfind("DrawIndexedPrimitive(", 0) == 0)
            device.push_back(calls()[k].substr(0, calls()[k].find('(')) +
                             (calls()[k][0] == 'S' ? calls()[k].substr(calls()[k].find(',')) : ""));
    EXPECT_EQ(device, (std::vector<std::string>{"SetRenderState, 0x11)", "DrawIndexedPrimitive",
                                                "SetRenderState, 0x22)", "DrawIndexedPrimitive",
                                                "SetRenderState, 0x11)", "DrawIndexedPrimitive"}));
    // Cleared, the array stays for the next set.
    instance->ClearParams();
    EXPECT_EQ(instance->materialParamCount, 0);
    EXPECT_GE(instance->materialParamCapacity, 2);
    MeshDrawEnd();
    instance->Release();
}

// A land part over two tiles draws once per tile with the tile's clip
// bounds and texture, rebuilt each frame; a part whose material has no
// "vClipBounds" is drawn as it is; the shadow pass sets nothing up.
TEST_F(MaterialParamsTest, LandPartsDrawOncePerTileTheyCover) {
    auto* world = new engine_world_c(2, 1);
    // Tile 1 has the second texture, tile 0 the first.
    ASSERT_NO_FATAL_FAILURE(landtest::give_tile_textures(*world, textures, 2));
    atom_c* owner = make_atom();
    engine_static_land_object_c* part = create_land_object("cube.cms", "", owner);
    engine_static_land_object_c* plain = create_land_object("plain.cms", "", owner);
    ASSERT_TRUE(part && plain);
    // The cube stretched over x 8..24, z 2..6: tiles (0, 0) and (1, 0).
    D3DXMATRIX m;
    platform::D3DXMatrixScaling(&m, 16.0f, 1.0f, 4.0f);
    m._41 = 8.0f;
    m._43 = 2.0f;
    part->SetTransform(&m);
    plain->SetTransform(&m);
    landtest::give_landscape_material(*part->instance);
    part->AddRef();
    world->AddLightObject(part);
    SceneObject_c* objects[] = {part, plain};

    // The shadow pass draws without setting up tiles.
    MeshQueueBeginFrame(true);
    part->objectClass->DrawObjects(1, nullptr, objects, 2);
    EXPECT_EQ(part->instance->materialParamCount, 0);
    EXPECT_EQ(part->instance->layerCount, 1);

    const MeshMaterialParam_c* first_frame[4] = {};
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        MeshQueueBeginFrame(false);
        part->objectClass->DrawObjects(2, nullptr, objects, 2);
        EXPECT_EQ(MeshQueueGetCounts().opaque, 2) << "both drawn";
        MeshInstance_c& i = *part->instance;
        ASSERT_EQ(i.layerCount, 2);
        ASSERT_EQ(i.materialParamCount, 4) << "rebuilt, not added to";
        auto* tex0 = dynamic_cast<mat_param_vector4*>(i.materialParams[0]);
        auto* clip = dynamic_cast<mat_param_vector4*>(i.materialParams[1]);
        auto* texture = dynamic_cast<mat_param_texmap*>(i.materialParams[2]);
        auto* alpha = dynamic_cast<mat_param_alpha_test*>(i.materialParams[3]);
        ASSERT_TRUE(tex0 && clip && texture && alpha);
        EXPECT_STREQ(tex0->name(), "vTex0");
        EXPECT_STREQ(clip->name(), "vClipBounds");
        EXPECT_STREQ(texture->name(), "texLandscape");
        EXPECT_STREQ(alpha->name(), "alphaTest");
        EXPECT_EQ(alpha->count(), 1);
        EXPECT_EQ(alpha->value(0), 0u);
        std::set<std::int32_t> columns;
        for (std::int32_t pass = 0; pass < 2; ++pass) {
            const std::int32_t column = static_cast<std::int32_t>(-tex0->value(pass)[3]);
            columns.insert(column);
            EXPECT_EQ(tex0->value(pass), (std::array<float, 4>{1.0f / 16, 1.0f / 16, -0.0f, -float(column)}));
            EXPECT_EQ(clip->value(pass), (std::array<float, 4>{16.0f * column, 16.0f * column + 16.01f, 0.0f, 16.01f}));
            EXPECT_EQ(texture->value(pass), textures[column]);
        }
        EXPECT_EQ(columns, (std::set<std::int32_t>{0, 1}));
        // The next frame refills the same parameters.
        for (int k = 0; k < 4; ++k) {
            if (frame == 0) first_frame[k] = i.materialParams[k];
            EXPECT_EQ(i.materialParams[k], first_frame[k]) << k;
        }
        EXPECT_EQ(plain->instance->materialParamCount, 0);
        EXPECT_EQ(plain->instance->layerCount, 1);
    }
    // A hidden owner's parts are neither set up nor drawn.
    part->instance->ClearParams();
    owner->flags |= ATOM_HIDDEN;
    MeshQueueBeginFrame(false);
    part->objectClass->DrawObjects(2, nullptr, objects, 2);
    EXPECT_EQ(MeshQueueGetCounts().opaque, 0);
    EXPECT_EQ(part->instance->materialParamCount, 0);
    owner->flags &= ~ATOM_HIDDEN;

    world->RemoveObject(part);
    part->ReleaseRef();
    plain->ReleaseRef();
    world->ReleaseRef();
}

}  // namespace
