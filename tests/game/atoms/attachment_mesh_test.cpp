// The mesh attachment over real meshes our cms tool writes: a mesh without
// bones becomes a static mesh object, one with a skeleton an animated one,
// each put into the current scene world at the attachment's place.
#include <gtest/gtest.h>

#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "game/atoms/attachment_kinds.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/game/atoms/attachment_scene_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

const char* const kTriangle = "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nvn 0 1 0\nf 1//1 2//1 3//1\n";

class AttachmentMeshTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        Write("plain.cms", kTriangle);
        Write("skinned.cms", kTriangle, 5, 1);
        Start();
        core = worldtest::world_test_begin();
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_StaticMesh_c();
        new SceneObjectClass_Mesh_c("mesh");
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
        auto* object = dynamic_cast<SceneStaticMesh_c*>(mesh.object());
        ASSERT_NE(object, nullptr) << c.file;
        EXPECT_EQ(dynamic_cast<SceneAnimMesh_c*>(object) != nullptr, c.animated) << c.file;
        EXPECT_NE(mesh.flags & ATTACH_ACTIVE, 0u) << c.file;
        EXPECT_NEAR(object->world.f[12], 4.0f, 0.01f) << c.file;
        EXPECT_NEAR(object->world.f[14], 6.0f, 0.01f) << c.file;
        mesh.release(true);
    }
    EXPECT_TRUE(worldtest::warnings().empty());
}

}  // namespace
