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
#include "tests/support/counted_animation.h"
#include "engine/qvt/scene/raw_animation.h"
#include "engine/servlib/maths/random.h"
#include "engine/sound/sound_manager.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>

namespace {

// Starts scene effects from templates and checks the mesh, animation, placement and opacity they
// end up with. The usual path is to fill in a template, make an effect by the template's name with
// SceneFxNew, and let the first Update start it, which is when its mesh is created. This quad is
// written to disk as quad.cms and serves both as effect mesh and as the host that effects attach
// to. The tests share process-wide state, namely the camera's forward axis, the random generator,
// the class registry and the animation loaders, so they set it before use and the fixtures put
// back what they replace.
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
        // Comes last because the effect service registers console commands and needs the console
        // up by then.
        world_ = sfx_test::Begin();
    }
    void TearDown() override {
        // Releases the world and the effect service while the base fixture's set-up is still
        // standing, the reverse of SetUp.
        sfx_test::End(world_);
        MeshFilesTest::TearDown();
    }
    SceneFxTemplate_t* MeshTemplate(const char* name, const char* mesh, std::int32_t billboard) {
        SceneFxTemplate_t* t = SceneFx_NewTemplate(name);
        std::snprintf(t->meshPath, sizeof t->meshPath, "%s", mesh);
        t->billboard = billboard;
        // The level of 2 is the scale behind the 2s in the expected matrix rows. It is set before
        // any effect is made from the template.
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
    // The third row, the mesh's own z axis, follows the camera's forward axis and the second stays
    // up. The first is up cross forward: for forward (1, 0, 0) that is (0, 0, -1), which the scale
    // of 2 turns into (0, 0, -2). PlaceMesh applies the new axis without another Update.
    g_sceneFxCameraForward = {1.0f, 0.0f, 0.0f, 1.0f};
    fx->PlaceMesh(false);
    ExpectRows(fx->mesh->world, {{0, 0, -2, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, {5, 0, 0, 1}}, "forward x");
}

TEST_F(SceneFxMeshTest, PlainMeshesTurnWithTheEffect) {
    MeshTemplate("plain", "quad.cms", 0);
    SceneFx_c* fx = SceneFxNew("plain", 0.0, nullptr, false, Vec4_t{1, 2, 3, 1});
    // Pins the turn before the start, so that the expected rows hold nothing but scale and
    // position.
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
    // Making the effect succeeds even though the mesh is missing; the error comes from the first
    // Update. The hook set by sfx_test::Begin throws instead of ending the process, which makes
    // the message available for comparison.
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
    // sfx_test::Begin registers the light and effect classes; a host mesh needs its own class as
    // well.
    new SceneObjectClass_Mesh_c();
    SceneAnimMesh_c* host = SceneAnimMeshCreate("quad.cms", 0, nullptr);
    ASSERT_NE(host, nullptr);
    world_->AddObject(host);
    struct Case {
        std::int32_t slot;
        bool firstDies;
    };
    // Both effects use the same template on the same host. In slot 3 the newer one ends the older,
    // while slot 0 is shared and both live on.
    for (const Case& c : {Case{3, true}, Case{0, false}}) {
        SceneFxTemplate_t* t = SceneFx_NewTemplate(c.slot == 0 ? "shared_slot" : "own_slot");
        t->slotIndex = c.slot;
        t->agony = 1.0;
        // An endless light keeps the effects from running out by themselves, so a dying first
        // effect can be put down to the slot.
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
    // The mesh file was written after SetUp had already started the file module, so the module is
    // restarted before the mesh is requested.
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
    // Point 2 sits at height 2 and point 5 does not exist. A loose effect takes its place from the
    // point and keeps a zero offset, or stays at the host's origin if the point is missing. A
    // rigid one stores the way in its offset: 2 for the real point, and half of the quad's height
    // of 1, so 0.5, for the missing one.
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
        // The requested number is kept even when the mesh has no such point.
        EXPECT_EQ(fx->attachPoint, c.point) << c.name;
        EXPECT_NEAR(fx->localOffset.y, c.offsetY, 1e-5f) << c.name;
        // The host stands at x = 3, so this shows the effect following the host in all four cases,
        // apart from the height that the point decides.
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
    // The forward axis is derived from the view matrix, whose third column is (1, 0, 0) here, and
    // the billboard is placed anew from it. No PlaceMesh call is needed, and the rows match those
    // for a forward axis set by hand. The tolerance absorbs the rounding of a quarter turn in
    // floats.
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
    // The masks were last worked out in sfx_test::Begin, before the two classes above existed, so
    // they are brought up to date.
    SceneUpdateLightClassMasks();
    ParticleFreeRecords();
    SceneParticlePoolCreate();
    Effect_t embers;
    embers.layer = 0x1;
    ParticleInsertRecord("embers.ptc", &embers, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 2, 1, 0});
    SceneFxTemplate_t* t = SceneFx_NewTemplate("embers");
    // The name matches the record inserted above, so the template gets that record and the test
    // needs no particle file.
    t->particleRecord = ParticleAddRecord("embers.ptc");
    SceneAnimMesh_c* host = SceneAnimMeshCreate("quad.cms", 0, nullptr);
    ASSERT_NE(host, nullptr);
    world_->AddObject(host);
    SceneFx_c* fx = SceneFxNew("embers", host, 0.0, nullptr, false);
    fx->Update(0.1);
    ASSERT_NE(fx->particleSystem, nullptr);
    EXPECT_EQ(fx->particleSystem->effect->mesh, host->instance);
    // Torn down from user to used: first the world with its effects, then the particle effects,
    // then the pool and the records. The records go before the local declaration they were made
    // from leaves scope.
    world_->Clear();
    ParticleEffect_DestroyAll();
    SceneParticlePoolDestroy();
    ParticleFreeRecords();
}

}  // namespace

namespace {

// Five-frame animations ("walk.bsa") for the effect meshes of the start's
// animation settings.
AnimationData_i* SfxCountedAnimation(const char*) { return new counted_animation::counted_data_c; }

// Replaces the loader for ".bsa" with one that ignores the path, so walk.bsa need not exist on
// disk. Loader and packed preference are process-wide, and TearDown restores both before the base
// fixture goes.
class SceneFxAnimatedMeshTest : public SceneFxMeshTest {
protected:
    void SetUp() override {
        SceneFxMeshTest::SetUp();
        counted_animation::bones() = 0;
        AnimationSetLoader(".bsa", &SfxCountedAnimation);
        AnimationPreferPacked() = false;
    }
    void TearDown() override {
        AnimationInstallLoaders();
        AnimationPreferPacked() = true;
        SceneFxMeshTest::TearDown();
    }
};

TEST_F(SceneFxAnimatedMeshTest, LoopFramesPlayOnceAndRandomStartSetTheAnimation) {
    struct Case {
        const char* name;
        std::uint8_t loopAnimation;
        std::int32_t loopFirst, loopLast, randomMin, randomMax;
        std::int32_t mode, first, last;
        bool randomFrame;
    };
    // A loop bound of -1 means unset, and a loop range needs both bounds: 1 and 3 give frames 1 to
    // 3, whereas 1 and -1 loop the whole animation, reported as 0 to 5. Without looping the bounds
    // have no effect on playback. A random range of 0 to 0 starts at frame 0.
    const Case cases[] = {
        {"plain loop", 1, -1, -1, 0, 0, AnimPlay_Loop, 0, 5, false},
        {"once, loop frames ignored", 0, 1, 3, 0, 0, AnimPlay_Once, 0, 5, false},
        {"loop frames", 1, 1, 3, 0, 0, AnimPlay_LoopRange, 1, 3, false},
        {"one loop frame only", 1, 1, -1, 0, 0, AnimPlay_Loop, 0, 5, false},
        {"random start", 1, -1, -1, 2, 4, AnimPlay_Loop, 0, 5, true},
        {"random start in a loop range", 1, 1, 3, 1, 2, AnimPlay_LoopRange, 1, 3, true},
    };
    for (const Case& c : cases) {
        SceneFxTemplate_t* t = MeshTemplate(c.name, "quad.cms", 0);
        std::snprintf(t->animPath, sizeof t->animPath, "%s", "walk.bsa");
        t->animFps = 10.0f;
        t->loopAnimation = c.loopAnimation;
        t->loopFirst = c.loopFirst;
        t->loopLast = c.loopLast;
        t->randomFrameMin = c.randomMin;
        t->randomFrameMax = c.randomMax;
        // The start frame is the process generator's next draw.
        servlib::crt_random().seed(1234);
        // Seeding, drawing and seeding again gives the effect the same draw as the test. This
        // holds as long as nothing in SceneFxNew or early in the start draws from the generator
        // first; an added draw there would shift the start frame.
        const float expectedFrame =
            c.randomFrame ? static_cast<float>(qx::randomInt(c.randomMin, c.randomMax)) : 0.0f;
        servlib::crt_random().seed(1234);
        SceneFx_c* fx = SceneFxNew(c.name, 0.0, nullptr, false, Vec4_t{1, 0, 1, 1});
        ASSERT_NE(fx, nullptr) << c.name;
        // Zero time starts the effect without advancing the animation, so GetFrame still returns
        // the start frame.
        fx->Update(0.0);
        ASSERT_NE(fx->mesh, nullptr) << c.name;
        Animation_c* a = fx->mesh->animation;
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->GetPlaybackMode(), c.mode) << c.name;
        // -9 occurs in none of the expected ranges, so a call that left these untouched would
        // show.
        std::int32_t first = -9, last = -9;
        a->GetFrameRange(&first, &last);
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(last, c.last) << c.name;
        EXPECT_EQ(a->GetFrame(), expectedFrame) << c.name;
        EXPECT_FLOAT_EQ(a->GetFrameRate(), 10.0f) << c.name;
        // The effect keeps the template's bounds as given, even in the cases where playback does
        // not use them.
        EXPECT_EQ(fx->loopFirst, c.loopFirst) << c.name;
        EXPECT_EQ(fx->loopLast, c.loopLast) << c.name;
    }
}

}  // namespace

namespace {

TEST_F(SceneFxMeshTest, AnEffectWithoutAttacherRidesOnItsChainedEffectsMesh) {
    MeshTemplate("carrier", "quad.cms", 0);
    SceneFxTemplate_t* rider = SceneFx_NewTemplate("rider");
    sfx_test::EndlessLight(rider, 1.0f);
    std::snprintf(rider->attachEffectName, sizeof rider->attachEffectName, "%s", "carrier");
    SceneFxTemplate_t* bare = SceneFx_NewTemplate("bare_rider");
    sfx_test::EndlessLight(bare, 1.0f);
    std::snprintf(bare->attachEffectName, sizeof bare->attachEffectName, "%s", "bare");
    sfx_test::EndlessLight(SceneFx_NewTemplate("bare"), 1.0f);

    SceneFx_c* fx = SceneFxNew("rider", 0.0, nullptr, false, Vec4_t{2, 0, 3, 1});
    ASSERT_NE(fx, nullptr);
    SceneFx_c* carrier = fx->chainedEffect;
    ASSERT_NE(carrier, nullptr);
    EXPECT_EQ(fx->attacher, nullptr);
    // The attacher is still null after creation. It is filled in here, once the chained effect has
    // started and has a mesh to ride on.
    fx->Update(0.1);
    ASSERT_NE(carrier->mesh, nullptr) << "the chained effect starts first";
    EXPECT_EQ(fx->attacher, carrier->mesh);
    // The carrier moves; its mesh and the rider follow.
    platform::D3DXMatrixTranslation(&carrier->placementFrame, 5.0f, 0.0f, 1.0f);
    // Moves the carrier's mesh at once from the changed frame. The rider catches up in its own
    // Update, going from x = 2 to the carrier's 5.
    carrier->Place(0.0);
    EXPECT_EQ(carrier->mesh->world._41, 5.0f);
    fx->Update(0.1);
    EXPECT_EQ(fx->world._41, 5.0f);
    EXPECT_EQ(fx->world._43, 1.0f);

    // A chained effect without a mesh leaves the effect where it was made.
    SceneFx_c* stays = SceneFxNew("bare_rider", 0.0, nullptr, false, Vec4_t{2, 0, 3, 1});
    ASSERT_NE(stays, nullptr);
    stays->Update(0.1);
    ASSERT_NE(stays->chainedEffect, nullptr);
    // The chained effect has a light but no mesh, so there is nothing to attach to and the
    // position given at creation stands.
    EXPECT_EQ(stays->attacher, nullptr);
    EXPECT_EQ(stays->world._41, 2.0f);
}

}  // namespace

namespace {

TEST_F(SceneFxMeshTest, OnlyBillboardsTurnToTheCameraOnRequest) {
    for (const std::int32_t billboard : {0, 1}) {
        const std::string name = "turned" + std::to_string(billboard);
        MeshTemplate(name.c_str(), "quad.cms", billboard);
        SceneFx_c* fx = SceneFxNew(name.c_str(), 0.0, nullptr, false, Vec4_t{5, 0, 0, 1});
        ASSERT_NE(fx, nullptr);
        SceneAnimMesh_c* mesh = fx->GetMesh();  // starts the effect
        ASSERT_NE(mesh, nullptr) << billboard;
        EXPECT_EQ(fx->pending, 0);
        EXPECT_EQ(fx->GetBillboardMode(), billboard);
        const D3DXMATRIX before = mesh->world;
        g_sceneFxCameraForward = {1.0f, 0.0f, 0.0f, 1.0f};
        fx->OrientBillboard(false);
        // Compares the raw bytes of the whole matrix: the plain mesh must not change by a single
        // bit.
        const bool turned = std::memcmp(before.f, mesh->world.f, sizeof before.f) != 0;
        EXPECT_EQ(turned, billboard == 1) << billboard;
        // Puts the axis back for the next pass. Otherwise the billboard would start out facing +x
        // already, and the turn under test would change nothing.
        g_sceneFxCameraForward = {0.0f, 0.0f, 1.0f, 1.0f};
    }
}

}  // namespace

namespace {

TEST_F(SceneFxMeshTest, TheSinBlendLimitsTheMeshOpacity) {
    struct Case {
        const char* name;
        std::int32_t periods;
        float fade;
        std::uint32_t alphaByte;  // of the mesh at a remaining life of pi/4
    };
    // The opacity is the smaller of fade and blend, not their product. With 2 periods and pi/4 of
    // life left the blend is sin 0.5 = 0.479, which gives 122 of 255. A fade of 0.25 is lower
    // still and gives 63.75, cut to 63; 0 periods switch the blend off.
    const Case cases[] = {
        {"blend |sin 0.5| below a fade of 1", 2, 1.0f, 122},  // 0.479 x 255
        {"no blend", 0, 1.0f, 255},
        {"a fade below the blend", 2, 0.25f, 63},
    };
    for (const Case& c : cases) {
        SceneFxTemplate_t* t = MeshTemplate(c.name, "quad.cms", 0);
        t->sinBlendPeriods = c.periods;
        AdsrEnvelope_SetLevels(t->animFade, 0.0f, c.fade);
        SceneFx_c* fx = SceneFxNew(c.name, 0.0, nullptr, false, Vec4_t{1, 0, 1, 1});
        ASSERT_NE(fx, nullptr) << c.name;
        fx->Update(0.0);
        ASSERT_NE(fx->mesh, nullptr) << c.name;
        // Set after the start, and followed by an Update of zero time, so that the opacity is
        // worked out at exactly this remaining life.
        fx->lifeRemaining = std::numbers::pi / 4.0;
        fx->Update(0.0);
        EXPECT_EQ(fx->mesh->instance->colour >> 24, c.alphaByte) << c.name;
    }
}

}  // namespace
