// Scene effects with a mesh made by our ".cms" tool: the mesh follows the
// scale envelope, billboards face the camera axis, and a template mesh that
// cannot be had is fatal when the effect starts.
#include "engine/qvt/particles/scenefx/scene_fx.h"

#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/scene_module.h"
#include "tests/engine/qvt/particles/scenefx/scene_fx_fixture.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <numbers>
#include <stdexcept>
#include <string>

namespace {

const char* const kSfxQuadObj =
    "v -1 0 -2\nv 1 0 -2\nv 1 1 -2\nv -1 1 -2\n"
    "vn 0 0 -1\n"
    "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\n";

using SfxMeshFatal = sfx_test::Fatal;

class SceneFxMeshTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        Write("quad.cms", kSfxQuadObj, 0);
        Start();
        world_ = sfx_test::Begin();
    }
    void TearDown() override {
        sfx_test::End(world_);
        MeshFilesTest::TearDown();
    }
    SceneFxTemplate_t* MeshTemplate(const char* name, const char* mesh, std::int32_t billboard) {
        SceneFxTemplate_t* t = SceneFx_NewTemplate(name);
        std::snprintf(t->meshPath, sizeof t->meshPath, "%s", mesh);
        t->billboard = billboard;
        AdsrEnvelope_SetLevels(t->animScale, 0.0f, 2.0f);
        return t;
    }
    static void ExpectRows(const D3DXMATRIX& m, const float (&rows)[4][4], const char* what) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], rows[r][c], 1e-6f) << what << " " << r << "," << c;
    }
    scene_test::HeapLightWorld* world_ = nullptr;
};

TEST_F(SceneFxMeshTest, BillboardMeshesFaceTheCameraAxisAtTheirScale) {
    MeshTemplate("board", "quad.cms", 1);
    SceneFx_c* fx = SceneFxNew("board", 0.0, nullptr, false, Vec4_t{5, 0, 0, 1});
    ASSERT_NE(fx, nullptr);
    fx->Update(0.1);
    ASSERT_NE(fx->mesh, nullptr);
    EXPECT_STREQ(fx->mesh->objectClass->GetName(), "sfxmesh");
    EXPECT_EQ(fx->mesh->owner, fx);
    ExpectRows(fx->mesh->world, {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {5, 0, 0, 1}}, "forward z");
    g_sceneFxCameraForward = {1.0f, 0.0f, 0.0f, 1.0f};
    fx->PlaceMesh(false);
    ExpectRows(fx->mesh->world, {{0, 0, -2, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, {5, 0, 0, 1}}, "forward x");
}

TEST_F(SceneFxMeshTest, PlainMeshesTurnWithTheEffect) {
    MeshTemplate("plain", "quad.cms", 0);
    SceneFx_c* fx = SceneFxNew("plain", 0.0, nullptr, false, Vec4_t{1, 2, 3, 1});
    fx->yaw = 0.0f;
    fx->Update(0.1);
    ASSERT_NE(fx->mesh, nullptr);
    g_sceneFxCameraForward = {1.0f, 0.0f, 0.0f, 1.0f};  // not read without billboarding
    fx->PlaceMesh(false);
    ExpectRows(fx->mesh->world, {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}}, "scaled world");
    // The mesh keeps a box inside the effect's bounds once started.
    EXPECT_LE(fx->bounds.min.x, fx->mesh->box->min.x);
    EXPECT_GE(fx->bounds.max.y, fx->mesh->box->max.y);
}

TEST_F(SceneFxMeshTest, AMeshThatCannotBeHadIsFatalAtTheStart) {
    MeshTemplate("broken", "nothing.cms", 0);
    SceneFx_c* fx = SceneFxNew("broken", 0.0, nullptr, false, Vec4_t{0, 0, 0, 1});
    ASSERT_NE(fx, nullptr);
    try {
        fx->Update(0.1);
        ADD_FAILURE() << "no fatal error";
    } catch (const SfxMeshFatal& e) {
        EXPECT_EQ(std::string(e.what()), "Cant load mesh nothing.cms for broken");
    }
}

}  // namespace

namespace {

TEST_F(SceneFxMeshTest, ANewerEffectInAnExclusiveSlotEndsTheOlderOne) {
    new SceneObjectClass_Mesh_c();
    SceneAnimMesh_c* host = SceneAnimMeshCreate("quad.cms", 0, nullptr);
    ASSERT_NE(host, nullptr);
    world_->AddObject(host);
    struct Case {
        std::int32_t slot;
        bool firstDies;
    };
    for (const Case& c : {Case{3, true}, Case{0, false}}) {
        SceneFxTemplate_t* t = SceneFx_NewTemplate(c.slot == 0 ? "shared_slot" : "own_slot");
        t->slotIndex = c.slot;
        t->agony = 1.0;
        sfx_test::EndlessLight(t, 1.0f);
        SceneFx_c* first = SceneFxNew(t->name, host, 0.0, nullptr, false);
        ASSERT_NE(first, nullptr);
        first->Update(0.1);
        EXPECT_FALSE(first->dying) << c.slot;
        SceneFx_c* second = SceneFxNew(t->name, host, 0.0, nullptr, false);
        first->Update(0.1);
        second->Update(0.1);
        EXPECT_EQ(first->dying != 0, c.firstDies) << c.slot;
        EXPECT_FALSE(second->dying) << c.slot;
    }
}

}  // namespace

namespace {

TEST_F(SceneFxMeshTest, AttachPointsPlaceTheEffectOnTheMesh) {
    Write("pointed.cms",
          "v -1 0 -2\nv 1 0 -2\nv 1 1 -2\nv -1 1 -2\nvn 0 0 -1\nf 1//1 2//1 3//1\nf 1//1 3//1 4//1\n"
          "attach 2 1 0 2 0 0 0 0 1\n",
          0);
    ModuleFile_c::Instance()->Shutdown();
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    new SceneObjectClass_Mesh_c();
    SceneAnimMesh_c* host = SceneAnimMeshCreate("pointed.cms", 0, nullptr);
    ASSERT_NE(host, nullptr);
    world_->AddObject(host);
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, 3.0f, 0.0f, 0.0f);
    host->SetTransform(&m);
    struct Case {
        const char* name;
        std::int32_t point;
        bool rigid;
        float y;         // the effect's height after two frames
        float offsetY;   // its local offset
    };
    const Case cases[] = {
        {"head follows the point", 2, false, 2.0f, 0.0f},
        {"missing point stays on the attacher", 5, false, 0.0f, 0.0f},
        {"rigid head takes the way to the point", 2, true, 2.0f, 2.0f},
        {"rigid missing point takes half the height", 5, true, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SceneFxTemplate_t* t = SceneFx_NewTemplate(c.name);
        t->attachPoint = c.point;
        t->attachRigid = c.rigid ? 1 : 0;
        sfx_test::EndlessLight(t, 1.0f);
        SceneFx_c* fx = SceneFxNew(c.name, host, 0.0, nullptr, false);
        ASSERT_NE(fx, nullptr) << c.name;
        fx->Update(0.1);
        fx->Update(0.1);
        EXPECT_EQ(fx->attachPoint, c.point) << c.name;
        EXPECT_NEAR(fx->localOffset.y, c.offsetY, 1e-5f) << c.name;
        EXPECT_NEAR(fx->world._41, 3.0f, 1e-5f) << c.name;
        EXPECT_NEAR(fx->world._42, c.y, 1e-5f) << c.name;
    }
}

}  // namespace

namespace {

TEST_F(SceneFxMeshTest, TheClassDrawingStepTurnsBillboardsToTheCamera) {
    MeshTemplate("drawn", "quad.cms", 1);
    SceneFx_c* fx = SceneFxNew("drawn", 0.0, nullptr, false, Vec4_t{5, 0, 0, 1});
    fx->Update(0.1);
    ASSERT_NE(fx->mesh, nullptr);
    // A camera looking along +x: its view turns +x into +z.
    SceneCameraInfo_t camera;
    D3DXMATRIX view;
    platform::D3DXMatrixRotationY(&view, -std::numbers::pi_v<float> / 2.0f);
    camera.view = view;
    SceneObject_c* drawn[] = {fx};
    fx->objectClass->DrawObjects(0, &camera, drawn, 1);
    EXPECT_NEAR(g_sceneFxCameraForward.x, 1.0f, 1e-5f);
    EXPECT_NEAR(g_sceneFxCameraForward.z, 0.0f, 1e-5f);
    ExpectRows(fx->mesh->world, {{0, 0, -2, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, {5, 0, 0, 1}}, "facing x");
}

}  // namespace

namespace {

TEST_F(SceneFxMeshTest, ParticlesOfAMeshAttacherComeFromItsMesh) {
    new SceneObjectClass_Mesh_c();
    new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    SceneUpdateLightClassMasks();
    ParticleFreeRecords();
    SceneParticlePoolCreate();
    Effect_t embers;
    embers.layer = 0x1;
    ParticleInsertRecord("embers.ptc", &embers, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 2, 1, 0});
    SceneFxTemplate_t* t = SceneFx_NewTemplate("embers");
    t->particleRecord = ParticleAddRecord("embers.ptc");
    SceneAnimMesh_c* host = SceneAnimMeshCreate("quad.cms", 0, nullptr);
    ASSERT_NE(host, nullptr);
    world_->AddObject(host);
    SceneFx_c* fx = SceneFxNew("embers", host, 0.0, nullptr, false);
    fx->Update(0.1);
    ASSERT_NE(fx->particleSystem, nullptr);
    EXPECT_EQ(fx->particleSystem->effect->mesh, host->instance);
    world_->Clear();
    ParticleEffect_DestroyAll();
    SceneParticlePoolDestroy();
    ParticleFreeRecords();
}

}  // namespace
