// The mesh attachment over real meshes our cms tool writes: a mesh without
// bones becomes a static mesh object, one with a skeleton an animated one,
// each put into the current scene world at the attachment's place. A
// particle attachment with "meshemission" emits from the carrier's model.
#include <gtest/gtest.h>

#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "game/atoms/attachment_kinds.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/game/atoms/attachment_scene_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

// Loads mesh and particle attachments against files written to disk, and checks the scene objects
// they make and the references they hold. The fixture writes one triangle twice, once with a
// skeleton, starts the engine parts that read it and then sets up a scene world. The first test
// tells static from animated objects by their type; the second follows the carrier's model from
// the update context into a particle effect and back out on release.
const char* const kTriangle = "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nvn 0 1 0\nf 1//1 2//1 3//1\n";

// Builds on the mesh file fixture rather than on WorldTest, so it has to begin and end the world
// test state itself. TearDown empties the world before its classes are deleted and leaves the file
// fixture until last.
class AttachmentMeshTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        // Both files are written before Start, so they are there when the engine parts come up.
        Write("plain.cms", kTriangle);
        Write("skinned.cms", kTriangle, 5, 1);
        Start();
        core = worldtest::world_test_begin();
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_StaticMesh_c();
        new SceneObjectClass_Mesh_c("mesh");
        // Worked out again after the registry was emptied and refilled, since the masks are
        // global.
        SceneUpdateLightClassMasks();
        world = new attachtest::scene_world_c;
        world->Setup(16, 1, 16);
        g_currentSceneWorld = world;
    }
    void TearDown() override {
        world->Clear();
        g_currentSceneWorld = nullptr;
        world->ReleaseRef();
        SceneClassRegistry().DeleteAll();
        SceneUpdateLightClassMasks();
        worldtest::world_test_end();
        MeshFilesTest::TearDown();
    }
    ModuleCore_c* core = nullptr;
    attachtest::scene_world_c* world = nullptr;
};

// Places the same triangle with and without bones at (4, 0, 6), so the skeleton is the only
// difference that can change the object's type.
TEST_F(AttachmentMeshTest, BonesDecideBetweenStaticAndAnimatedMeshObjects) {
    const float at[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 0, 6, 1};
    struct case_s {
        const char* file;
        bool animated;
    } cases[] = {{"plain.cms", false}, {"skinned.cms", true}};
    for (const case_s& c : cases) {
        servlib::storage_folder_c folder("mesh");
        folder.add(new servlib::storage_str_c("file", servlib::str_c(c.file)));
        attachment_mesh_c mesh;
        mesh.load(folder);
        mesh.update(at, attachment_context_s{});
        // This cast succeeds for both files, because an animated mesh object is also a static one.
        // Only the cast to SceneAnimMesh_c below tells them apart.
        auto* object = dynamic_cast<SceneStaticMesh_c*>(mesh.object());
        ASSERT_NE(object, nullptr) << c.file;
        EXPECT_EQ(dynamic_cast<SceneAnimMesh_c*>(object) != nullptr, c.animated) << c.file;
        EXPECT_NE(mesh.flags & ATTACH_ACTIVE, 0u) << c.file;
        // The tolerance leaves room for the small jitter an attachment adds to its place.
        EXPECT_NEAR(object->world.f[12], 4.0f, 0.01f) << c.file;
        EXPECT_NEAR(object->world.f[14], 6.0f, 0.01f) << c.file;
        // Lets go of the object before the next case makes its own in the same world.
        mesh.release(true);
    }
    EXPECT_TRUE(worldtest::warnings().empty());
}

// Runs the same effect with and without the key and the model: both are needed for the effect to
// take the model and load its probability tree.
TEST_F(AttachmentMeshTest, MeshEmissionGivesTheEffectTheCarriersModelAndItsTree) {
    // The fixture registers only mesh classes, so the particle class is added here and the masks
    // are worked out once more.
    new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    SceneUpdateLightClassMasks();
    ParticleFreeRecords();
    SceneParticlePoolCreate();
    Effect_t sparks;  // no 0x10: only the attachment's force loads the tree
    ParticleInsertRecord("sparks", &sparks, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 1, 1, 0});
    {
        // The model's tree: one leaf.
        Writeable_c out((root_ + "plain.ptm").c_str(), kProbabilityTreeVersion);
        ASSERT_TRUE(out.Open());
        // The reader expects this order: the label, the number of nodes, then the nodes
        // themselves.
        out.Label("ProbabilityTree_c");
        std::int32_t count = 1;
        out.Serialize(&count, 4);
        // The single leaf carries the value 3, so Draw has just one possible answer, checked
        // below.
        ProbabilityTreeNode_t only{0, 3, -1, -1};
        out.Serialize(&only, sizeof only);
        ASSERT_TRUE(out.Close());
    }
    ModuleFile_c::Instance()->Shutdown();  // the file module sees the new file
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    // Create returns the model with one reference, held by the test until the Release at the end.
    MeshInstance_c* model = MeshInstance_c::Create("plain.cms", 0);
    ASSERT_NE(model, nullptr);

    struct case_s {
        const char* what;
        const char* meshemission;  // null: no key
        bool with_model;
        bool attached;
    };
    const case_s cases[] = {
        {"meshemission with a model", "1", true, true},
        {"meshemission without a model", "1", false, false},
        {"meshemission off", "0", true, false},
        {"no meshemission", nullptr, true, false},
    };
    for (const case_s& c : cases) {
        servlib::storage_folder_c folder("particle");
        folder.add(new servlib::storage_str_c("file", servlib::str_c("sparks")));
        // A null leaves the key out, so that a missing key and an explicit "0" are tested as
        // separate cases.
        if (c.meshemission != nullptr)
            folder.add(new servlib::storage_str_c("meshemission", servlib::str_c(c.meshemission)));
        attachment_particle_c particle;
        particle.load(folder);
        attachment_context_s context;
        if (c.with_model) context.model = model;
        const float at[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        particle.update(at, context);
        auto* system = dynamic_cast<SceneParticleSystem_c*>(particle.object());
        ASSERT_NE(system, nullptr) << c.what;
        Emitter_t* effect = system->GetEffect();
        ASSERT_NE(effect, nullptr) << c.what;
        EXPECT_EQ(effect->mesh, c.attached ? model : nullptr) << c.what;
        // Two references mean the test's own and the effect's. With the key off, or with no model
        // in the context, the count stays at 1.
        EXPECT_EQ(model->refCount(), c.attached ? 2u : 1u) << c.what;
        EXPECT_EQ(effect->probabilityTree != nullptr, c.attached) << c.what;
        if (c.attached) {
            EXPECT_EQ(effect->probabilityTree->Draw(), 3u) << c.what;
        }
        // The particle system goes with the attachment, and the model's
        // reference with the effect.
        particle.release(true);
        EXPECT_EQ(model->refCount(), 1u) << c.what;
    }
    // Gives up the test's own reference after every effect has let go of its one.
    model->Release();
    // Effects first, then the pool, then the records, since the fixture's TearDown knows nothing
    // of the particle state made in this test.
    ParticleEffect_DestroyAll();
    SceneParticlePoolDestroy();
    ParticleFreeRecords();
}

}  // namespace
