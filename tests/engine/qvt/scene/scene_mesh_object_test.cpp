// Scene mesh objects over meshes our ".cms" tool writes: which kind a mesh
// makes, attachments at attach points, the animation rules, and the
// collision object in a current collision world, found by a world trace.
#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/col_mesh_class.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/scene_scatters.h"
#include "tests/engine/qvt/geom/colmesh_fixture.h"
#include "engine/qvt/geom/screen.h"
#include "engine/qvt/geom/vec.h"
#include "tests/engine/input/log_capture.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tools/cms/cms_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using scene_test::MeshFilesTest;

// Unskinned, no spheres; attach point 1 on bone 1 at (0, 2, 0).
const char* const kSmoPlainObj =
    "v -1 0 -1\nv 1 0 -1\nv 1 2 1\nvn 0 1 0\nf 1//1 2//1 3//1\n"
    "attach 1 1 0 2 0 0 0 0 1\n";
// The same with a static sphere.
const char* const kSmoSphereObj =
    "v -1 0 -1\nv 1 0 -1\nv 1 2 1\nvn 0 1 0\nf 1//1 2//1 3//1\n"
    "sphere 0 0 1 0 0.5\n";

// Counts what the mesh object does to it; bone count as asked.
class SmoAnimation : public Animation_c {
public:
    // The counter belongs to the test and is shared by several animations, because an object that
    // deletes itself cannot be asked afterwards.
    explicit SmoAnimation(std::int32_t bones, int* released) : bones_(bones), released_(released) {}
    // There is no reference count: one call ends the object, so a second release by the mesh
    // object would be a use of freed memory.
    void Release() override {
        ++*released_;
        delete this;
    }
    // Only counts the call; the frame does not move.
    bool Advance(double) override {
        ++advances;
        return true;
    }
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t) override {
        *out = BoneTransform_t{{0, 0, 0, 1}, {0, 0, 0}, 0};
        return out;
    }
    std::int32_t GetFrameCount() override { return 10; }
    std::int32_t GetBoneCount() override { return bones_; }
    // Every instance answers "walk", including the one with the wrong bone count, and the warning
    // text is checked for that name.
    const char* GetName() override { return "walk"; }
    Animation_c* Clone() override { return nullptr; }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }
    int advances = 0;

private:
    std::int32_t bones_;
    int* released_;
};

// A placeable object that can be attached.
class SmoProp : public SceneSpotlitObject_c {
public:
    // Borrows the registered "mesh" class, so a prop can be made only after SetUp has filled the
    // class registry.
    SmoProp() : SceneSpotlitObject_c(SceneClassRegistry().GetClass("mesh")) {}
};

class SceneMeshObjectTest : public MeshFilesTest {
protected:
    // The mesh and collision files are written before Start(). A test that writes more files later
    // has to add them with FileAddOneFile, as the picking test does.
    void SetUp() override {
        MeshFilesTest::SetUp();
        Write("plain.cms", kSmoPlainObj);
        Write("ball.cms", kSmoSphereObj);
        Write("walled.cms", kSmoPlainObj);
        // The collision file of "walled": a square at y = 1 facing down.
        colmesh_test::PartSpec part;
        part.vertices = {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}};
        part.triangles = {{0, 2, 1}, {0, 3, 2}};
        ColMesh_t* wall = colmesh_test::MakeMesh({part}, true);
        // The collision file of a mesh is named "collision_" plus the mesh's file name;
        // UseMeshCollisionFile later relies on that pairing.
        ASSERT_TRUE(ColMeshSave(wall, (root_ + "collision_walled.cms").c_str()));
        wall->ReleaseRef();
        Start();
        // Empties the registry first so that no class is registered twice. The pointers from new
        // are not kept: the classes are reached by name through the registry, and TearDown has the
        // registry delete them.
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Mesh_c();
        new SceneObjectClass_StaticMesh_c();
        new SceneObjectClass_Scatters_c();
        new SceneObjectClass_InstancedMesh_c();
        ColClassesRegister();
    }
    // Undoes the globals a test may have set: the current collision world, the ground height
    // function and the fatal hook. The world is cleared and released first, while the collision
    // classes are still registered. It is null in tests that never made one.
    void TearDown() override {
        if (colWorld_ != nullptr) {
            colWorld_->Clear();
            colWorld_->Release();
        }
        g_currentColWorld = nullptr;
        g_sceneGroundHeight = nullptr;
        Serializer_c::SetFatalHook(nullptr);
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
        ColMeshCacheReleaseAll();
        MeshFilesTest::TearDown();
    }
    // Not part of SetUp, because some tests need to see what happens without a current world. The
    // fixture owns the world, and the global only points at it.
    void MakeColWorld() {
        colWorld_ = new ColWorld_c(8, 8, 8, 65536);
        colWorld_->Setup(16, 16, 16);
        g_currentColWorld = colWorld_;
    }
    // Writes the object as a graph and reads it back (null when the read
    // was refused: damage is recorded instead of ending the run).
    SceneObject_c* RoundTrip(SceneObject_c* object, std::vector<std::uint8_t>* image = nullptr) {
        // The returned object is new and belongs to the caller. Writing it again and comparing the
        // bytes catches a stored field that was lost even when the test does not look at it. The
        // image is handed out before the read, so it is there even if the read is refused.
        std::vector<std::uint8_t> bytes = Image(object);
        if (image != nullptr) *image = bytes;
        SceneObject_c* back = Read(bytes);
        if (back != nullptr) {
            EXPECT_EQ(Image(back), bytes) << "read back and written again, byte for byte";
        }
        return back;
    }
    std::vector<std::uint8_t> Image(SceneObject_c* object) {
        return scene_test::GraphImage(object, root_ + "graph.bin");
    }
    SceneObject_c* Read(const std::vector<std::uint8_t>& bytes) { return scene_test::GraphRead(bytes, &readDamaged_); }
    // The fatal hook is a plain function pointer, hence the static function and the static string.
    // The string outlives a single test, so it is cleared before use.
    static void NoteDamage(const char* text) { damage_ = text; }

    ColWorld_c* colWorld_ = nullptr;
    bool readDamaged_ = false;
    static inline std::string damage_;
};

TEST_F(SceneMeshObjectTest, StaticSpheresDecideTheKind) {
    // A mesh that cannot be found gives null, not an empty object.
    EXPECT_EQ(SceneMeshObjectCreate("missing.cms", 0, nullptr), nullptr);
    SceneStaticMesh_c* plain = SceneMeshObjectCreate("plain.cms", 0, nullptr);
    SceneStaticMesh_c* ball = SceneMeshObjectCreate("ball.cms", 0, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(ball, nullptr);
    // Both kinds come back as SceneStaticMesh_c pointers, so the cast tells them apart: the static
    // sphere in ball.cms makes the animated kind.
    EXPECT_EQ(dynamic_cast<SceneAnimMesh_c*>(plain), nullptr);
    EXPECT_NE(dynamic_cast<SceneAnimMesh_c*>(ball), nullptr);
    EXPECT_STREQ(plain->objectClass->GetName(), "staticmesh");
    EXPECT_STREQ(ball->objectClass->GetName(), "mesh");
    EXPECT_EQ(plain->GetCollisionWord(), 1u);
    // box is a pointer into the object itself. A copied or stored value would point elsewhere,
    // which is why the same check returns after objects are read back.
    EXPECT_EQ(plain->box, &plain->ownBox);

    // Placement: the box follows the instance's world box.
    plain->SetPosition(Vec4_t{10, 0, 0, 1});
    // The triangle spans x from -1 to 1, so at x = 10 the box starts at 9. Its y range of 0 to 2
    // puts the centre at 1.
    EXPECT_FLOAT_EQ(plain->ownBox.min.x, 9.0f);
    Vec4_t centre;
    plain->GetCenter(&centre);
    EXPECT_FLOAT_EQ(centre.x, 10.0f);
    EXPECT_FLOAT_EQ(centre.y, 1.0f);
    // The diagonal is sqrt(4 + 4 + 4) = sqrt(12), and half of that is sqrt(3).
    EXPECT_FLOAT_EQ(plain->GetRadius(), std::sqrt(3.0f)) << "half the diagonal of a 2 x 2 x 2 box";
    plain->ReleaseRef();
    ball->ReleaseRef();
}

TEST_F(SceneMeshObjectTest, AttachmentsSitAtAttachPointsAndSlotsHoldOne) {
    SceneStaticMesh_c* mesh = SceneMeshObjectCreate("plain.cms", 0, nullptr);
    ASSERT_NE(mesh, nullptr);
    auto* first = new SmoProp;
    auto* second = new SmoProp;
    EXPECT_FALSE(mesh->AttachObject(0, first)) << "attach point 0 has no bone";
    EXPECT_TRUE(mesh->AttachObject(1, first));
    EXPECT_FALSE(mesh->AttachObject(1, second)) << "occupied";
    EXPECT_EQ(mesh->GetAttached(1), first);
    // One reference is the test's own and one belongs to the mesh. The refused attempt on point 0
    // must not have added any.
    EXPECT_EQ(first->refCount, 2);
    // Attaching places the prop at once, on the point at (0, 2, 0), without waiting for the mesh
    // to move.
    EXPECT_FLOAT_EQ(first->world._42, 2.0f);
    // Moving the mesh carries the attachment.
    mesh->SetPosition(Vec4_t{5, 0, 0, 1});
    EXPECT_FLOAT_EQ(first->world._41, 5.0f);
    EXPECT_FLOAT_EQ(first->world._42, 2.0f);
    // Detaching an object that is not attached returns false and leaves the occupied slot alone.
    EXPECT_FALSE(mesh->DetachObject(second));
    EXPECT_TRUE(mesh->DetachObject(first));
    EXPECT_EQ(first->refCount, 1);
    EXPECT_FALSE(mesh->DetachSlot(1));
    EXPECT_TRUE(mesh->AttachObject(1, second));
    // The mesh goes while second is still attached, so its destruction has to give that reference
    // back.
    mesh->ReleaseRef();
    EXPECT_EQ(second->refCount, 1) << "the mesh released what it held";
    first->ReleaseRef();
    second->ReleaseRef();
}

TEST_F(SceneMeshObjectTest, AnimationRules) {
    SceneAnimMesh_c* mesh = SceneAnimMeshCreate("ball.cms", 0, nullptr);
    ASSERT_NE(mesh, nullptr);
    const std::int32_t bones = mesh->instance->GetBoneCount();
    int released = 0;
    EXPECT_FALSE(mesh->SetAnimation(nullptr, 25, false));

    // A bone count that is not the mesh's: warned, released, nothing current.
    auto* wrong = new SmoAnimation(bones + 3, &released);
    // The warning is printed to standard output, so capturing starts before the call.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mesh->SetAnimation(wrong, 25, false));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: trying to set invalid animation 'walk'"), std::string::npos) << out;
    // The warning names the mesh without its ".cms".
    EXPECT_NE(out.find("for mesh 'ball'"), std::string::npos) << out;
    EXPECT_EQ(released, 1);
    EXPECT_EQ(mesh->GetAnimation(), nullptr);

    auto* walk = new SmoAnimation(bones, &released);
    ASSERT_TRUE(mesh->SetAnimation(walk, 12, false));
    EXPECT_EQ(walk->GetPlaybackMode(), 1);
    EXPECT_FLOAT_EQ(walk->GetFrameRate(), 12.0f);
    // The same animation again: kept, not released; keepState leaves its rate.
    ASSERT_TRUE(mesh->SetAnimation(walk, 30, true));
    EXPECT_EQ(released, 1);
    EXPECT_FLOAT_EQ(walk->GetFrameRate(), 12.0f);

    // Not listed visible: the animation advances, the palette stays.
    mesh->objectFlags &= ~SceneFlag_Visible;
    mesh->Update(0.1);
    EXPECT_EQ(walk->advances, 1);

    // A held animation is neither replaced nor released.
    mesh->SetAnimationHold(true, 0.5f);
    auto* run = new SmoAnimation(bones, &released);
    EXPECT_FALSE(mesh->SetAnimation(run, 25, false));
    EXPECT_EQ(mesh->GetAnimation(), walk);
    // Unlike one with a wrong bone count, an animation refused because of a hold stays with the
    // caller, who must release it. The count goes from 1 to 2.
    run->Release();
    EXPECT_EQ(released, 2);
    mesh->ReleaseRef();
    EXPECT_EQ(released, 2) << "the held animation outlives the object";
    // Takes the count to 3. Replacing the first animation below makes it 4, and releasing the
    // object makes it 5.
    walk->Release();

    // Replacing an animation releases the old one; the object releases its last.
    SceneAnimMesh_c* other = SceneAnimMeshCreate("ball.cms", 0, nullptr);
    ASSERT_TRUE(other->SetAnimation(new SmoAnimation(bones, &released), 25, false));
    ASSERT_TRUE(other->SetAnimation(new SmoAnimation(bones, &released), 25, false));
    EXPECT_EQ(released, 4);
    other->ReleaseRef();
    EXPECT_EQ(released, 5);
}

TEST_F(SceneMeshObjectTest, CollisionObjectsLiveInTheCurrentCollisionWorld) {
    SceneStaticMesh_c* mesh = SceneMeshObjectCreate("walled.cms", 0, nullptr);
    ASSERT_NE(mesh, nullptr);
    mesh->CreateCollision();
    // Without a current world the call quietly creates nothing.
    EXPECT_EQ(mesh->collision, nullptr) << "no collision world, no collision mesh";

    MakeColWorld();
    mesh->SetCollisionMesh("nothing.cms", true);
    EXPECT_EQ(mesh->colMesh, nullptr) << "a collision mesh that is not found changes nothing";
    mesh->UseMeshCollisionFile(false);
    ASSERT_NE(mesh->colMesh, nullptr);
    // Pointer equality shows that the object uses the mesh's collision data instead of loading a
    // second copy.
    EXPECT_EQ(mesh->colMesh, mesh->instance->mesh->colMesh) << "the mesh's own, shared";
    mesh->collisionByte = 0;
    mesh->CreateCollision();
    auto* col = static_cast<ColMeshObject_c*>(mesh->collision);
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->represented, mesh);
    // 0x101 is the object's own word 0x1 combined with 0x100.
    EXPECT_EQ(col->collisionWord, 0x101u) << "object flag 0x40 becomes bit 0x100";
    // A new word replaces the whole value: 0x5 arrives without the 0x100 bit that creation had
    // added.
    mesh->SetCollisionWord(0x5);
    EXPECT_EQ(col->collisionWord, 0x5u) << "a new word reaches the collision object";
    mesh->SetCollisionWord(0x1);

    // Placed with the mesh: a world trace up through (20, y, 20) meets the square at y = 1.
    mesh->SetPosition(Vec4_t{20, 0, 20, 1});
    ColHit_t hit;
    ColFilter_t filter = ColDefaultFilter();
    ASSERT_TRUE(colWorld_->TraceSegment(Vec4_t{20, -3, 20, 1}, Vec4_t{20, 5, 20, 1}, &hit, &filter));
    EXPECT_EQ(hit.owner, mesh);
    EXPECT_NEAR(hit.contact.point.y, 1.0f, 1e-4f);

    // Clearing the collision mesh removes the collision object as well, so the same segment now
    // meets nothing.
    mesh->ClearCollisionMesh();
    EXPECT_EQ(mesh->collision, nullptr);
    EXPECT_FALSE(colWorld_->TraceSegment(Vec4_t{20, -3, 20, 1}, Vec4_t{20, 5, 20, 1}, &hit, &filter));
    mesh->ReleaseRef();
}

TEST_F(SceneMeshObjectTest, InstancedMeshesHoldTwelveCopiesAndUnionTheirBoxes) {
    SceneInstancedMesh_c* trees = SceneInstancedMeshCreate();
    EXPECT_STREQ(trees->objectClass->GetName(), "instancedmesh");
    EXPECT_EQ(trees->box, &trees->ownBox);
    const BoundingBox_t before = trees->ownBox;
    trees->UpdatePlacement();
    EXPECT_EQ(std::memcmp(&before, &trees->ownBox, sizeof before), 0) << "no copy, box unchanged";
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, 0, 0, 0);
    // With no copy yet, the name has to load; a missing mesh leaves the object empty.
    EXPECT_FALSE(trees->AddInstance("missing.cms", &m, false));
    for (float x : {0.0f, 10.0f, 20.0f}) {
        platform::D3DXMatrixTranslation(&m, x, 0, x);
        ASSERT_TRUE(trees->AddInstance("plain.cms", &m, false));
    }
    EXPECT_EQ(trees->copyCount, 3);
    // The copies stand at 0, 10 and 20 in both x and z, and the mesh reaches 1 to each side, so
    // the union runs from -1 to 21.
    EXPECT_FLOAT_EQ(trees->ownBox.min.x, -1.0f);
    EXPECT_FLOAT_EQ(trees->ownBox.max.x, 21.0f);
    EXPECT_FLOAT_EQ(trees->ownBox.max.z, 21.0f);
    EXPECT_FLOAT_EQ(trees->ownBox.max.w, 1.0f);

    // Snapping stands a copy on the ground the world reports.
    g_sceneGroundHeight = [](float x, float z) { return x + z; };
    platform::D3DXMatrixTranslation(&m, 3, 50, 4);
    // No such mesh exists, yet the copy is added: once the first copy has made the instance, later
    // names are not used. The ground at (3, 4) is 3 + 4 = 7, which replaces the height of 50. This
    // fourth copy sits in palette entry 3.
    ASSERT_TRUE(trees->AddInstance("ignored.cms", &m, true));
    EXPECT_FLOAT_EQ(trees->instance->GetPaletteEntry(3)->_42, 7.0f);
    while (trees->copyCount < SceneInstancedMesh_c::kMaxCopies) ASSERT_TRUE(trees->AddInstance("plain.cms", &m, false));
    {
        // A full object has to refuse with exactly one error record and leave the count at 12.
        testing_support::LogCapture log;
        EXPECT_FALSE(trees->AddInstance("plain.cms", &m, false)) << "a thirteenth copy has no palette entry";
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].level, zv::LOG_ERROR);
    }
    EXPECT_EQ(trees->copyCount, 12);

    // Stored and read back: the copies' matrices and the mesh.
    trees->copyCount = 4;
    auto* back = static_cast<SceneInstancedMesh_c*>(RoundTrip(trees));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->copyCount, 4);
    ASSERT_NE(back->instance, nullptr);
    EXPECT_STREQ(back->instance->GetMeshName(), trees->instance->GetMeshName());
    EXPECT_FLOAT_EQ(back->instance->GetPaletteEntry(2)->_41, 20.0f);
    EXPECT_FLOAT_EQ(back->instance->GetPaletteEntry(3)->_42, 7.0f);
    EXPECT_EQ(back->box, &back->ownBox);
    back->ReleaseRef();
    trees->ReleaseRef();
}

// After each added copy the box is the one a full pass over the copies
// gives, also when the box or the copy count was changed from outside
// between two additions.
TEST_F(SceneMeshObjectTest, EachAddedCopyLeavesTheBoxAFullPassGives) {
    struct step_s {
        float x, y, z;
        int meddle;  // 0 nothing; 1 the box is overwritten; 2 the count is cut to 1
    };
    // The third step puts a far-away box in place, which a plain union with the new copy would
    // keep. The fifth cuts the count to 1, so its copy becomes the second and the box has to
    // shrink to those two.
    const step_s steps[] = {{0, 0, 0, 0},   {10, 0, -5, 0}, {-7, 3, 2, 1}, {4, -9, 30, 0},
                            {2, 2, 2, 2},   {50, 1, 1, 0},  {-20, 0, 0, 1}, {0, 40, 0, 0}};
    SceneInstancedMesh_c* grove = SceneInstancedMeshCreate();
    SceneInstancedMesh_c* check = SceneInstancedMeshCreate();
    for (const step_s& step : steps) {
        SCOPED_TRACE(step.x);
        if (step.meddle == 1) grove->ownBox = BoundingBox_t{{-100, -100, -100, 0}, {-99, -99, -99, 0}};
        if (step.meddle == 2) grove->copyCount = 1;
        D3DXMATRIX m;
        platform::D3DXMatrixTranslation(&m, step.x, step.y, step.z);
        ASSERT_TRUE(grove->AddInstance("plain.cms", &m, false));
        check->ownBox = grove->ownBox;
        // check only borrows the instance, without a reference of its own. The pointer is set back
        // to null before anything can release it, and no ASSERT stands in between that could leave
        // the test early.
        check->instance = grove->instance;
        check->copyCount = grove->copyCount;
        check->UpdatePlacement();
        check->instance = nullptr;
        EXPECT_EQ(std::memcmp(&check->ownBox, &grove->ownBox, sizeof grove->ownBox), 0);
    }
    // The last copy stands at y = 40 and the mesh is 2 high.
    EXPECT_FLOAT_EQ(grove->ownBox.max.y, 42.0f);
    check->ReleaseRef();
    grove->ReleaseRef();
}

TEST_F(SceneMeshObjectTest, StoredBodiesKeepMeshAttachmentsCollisionAndAnimation) {
    SceneStaticMesh_c* holder = SceneMeshObjectCreate("walled.cms", 0, nullptr);
    ASSERT_NE(holder, nullptr);
    SceneStaticMesh_c* lamp = SceneMeshObjectCreate("plain.cms", 0, nullptr);
    ASSERT_TRUE(holder->AttachObject(1, lamp));
    // The holder's reference keeps the lamp alive, so the pointer may still be used below until
    // the holder itself is released.
    lamp->ReleaseRef();
    // Only the collision mesh is set. There is no collision world in this test, and the name must
    // be stored without one.
    holder->UseMeshCollisionFile(false);
    holder->SetPosition(Vec4_t{4, 0, 6, 1});

    auto* back = static_cast<SceneStaticMesh_c*>(RoundTrip(holder));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->objectClass->GetName(), "staticmesh");
    EXPECT_STREQ(back->instance->GetMeshName(), holder->instance->GetMeshName());
    EXPECT_FLOAT_EQ(back->world._41, 4.0f);
    EXPECT_FLOAT_EQ(back->ownBox.min.x, holder->ownBox.min.x);
    EXPECT_EQ(back->box, &back->ownBox);
    ASSERT_NE(back->colMesh, nullptr);
    EXPECT_EQ(back->colMesh, holder->colMesh) << "the collision mesh by its cached name";
    auto* lampBack = dynamic_cast<SceneStaticMesh_c*>(back->GetAttached(1));
    ASSERT_NE(lampBack, nullptr);
    // The attachment is read back as an object of its own with the same mesh, not as a pointer to
    // the old one.
    EXPECT_NE(lampBack, lamp);
    EXPECT_STREQ(lampBack->instance->GetMeshName(), lamp->instance->GetMeshName());
    for (std::int32_t i : {0, 2, 8}) EXPECT_EQ(back->GetAttached(i), nullptr);
    back->ReleaseRef();

    // An animated mesh keeps its animation by name (none here).
    SceneAnimMesh_c* ball = SceneAnimMeshCreate("ball.cms", 0, nullptr);
    auto* ballBack = dynamic_cast<SceneAnimMesh_c*>(RoundTrip(ball));
    ASSERT_NE(ballBack, nullptr);
    EXPECT_STREQ(ballBack->objectClass->GetName(), "mesh");
    EXPECT_EQ(ballBack->GetAnimation(), nullptr);
    ballBack->ReleaseRef();
    ball->ReleaseRef();

    // A stored mesh that is gone: the read is refused, naming the mesh.
    std::vector<std::uint8_t> image;
    // A second round trip, made just to get the bytes. The image is a separate copy, so both
    // objects can be released before it is changed.
    SceneObject_c* again = RoundTrip(holder, &image);
    ASSERT_NE(again, nullptr);
    again->ReleaseRef();
    holder->ReleaseRef();
    const std::string stored = "walled.cms";
    // Only one letter is changed, so the name keeps its length and whatever follows it in the
    // image stays in place.
    auto at = std::search(image.begin(), image.end(), stored.begin(), stored.end());
    ASSERT_NE(at, image.end());
    *at = 'h';  // "halled.cms"
    // With the hook set, the refused read is recorded instead of ending the run; TearDown takes
    // the hook out again.
    Serializer_c::SetFatalHook(&SceneMeshObjectTest::NoteDamage);
    damage_.clear();
    EXPECT_EQ(Read(image), nullptr);
    EXPECT_TRUE(readDamaged_);
    EXPECT_NE(damage_.find("no mesh 'halled.cms'"), std::string::npos) << damage_;
}

// Mouse picking: the ray under a pixel, traced 127 units through a collision
// world of 20 static meshes, finds the mesh drawn there.
TEST_F(SceneMeshObjectTest, PickingFindsTheMeshUnderThePixel) {
    Write("pad.cms", kSmoPlainObj);
    // Both windings are there because the ray comes from above, while the square of "walled" faces
    // down.
    colmesh_test::PartSpec part;  // a square at y = 1, both windings
    part.vertices = {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}};
    part.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
    ColMesh_t* pad = colmesh_test::MakeMesh({part}, true);
    ASSERT_TRUE(ColMeshSave(pad, (root_ + "collision_pad.cms").c_str()));
    pad->ReleaseRef();
    // Start() has already run in SetUp, so both new files have to be added by hand before the
    // first mesh is created.
    ASSERT_TRUE(FileAddOneFile((root_ + "pad.cms").c_str()));
    ASSERT_TRUE(FileAddOneFile((root_ + "collision_pad.cms").c_str()));
    MakeColWorld();
    std::vector<SceneStaticMesh_c*> meshes;
    // Mesh j * 5 + i stands at (20 + 20i, 0, 20 + 20j): number 7 is j = 1, i = 2, at (60, 0, 40).
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 5; ++i) {
            SceneStaticMesh_c* m = SceneMeshObjectCreate("pad.cms", 0, nullptr);
            ASSERT_NE(m, nullptr);
            m->SetPosition(Vec4_t{20.0f + 20.0f * i, 0, 20.0f + 20.0f * j, 1});
            m->UseMeshCollisionFile(false);
            // Here the collision object is created after the mesh was placed, so it has to take up
            // the current position by itself.
            m->CreateCollision();
            ASSERT_NE(m->collision, nullptr);
            meshes.push_back(m);
        }
    // A camera 60 above the middle of the grid, looking down with +z up the screen.
    D3DXMATRIX view, projection;
    const platform::D3DXVECTOR3 eye{60, 60, 50}, at{60, 0, 50}, up{0, 0, 1};
    platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    platform::D3DXMatrixPerspectiveFovLH(&projection, 1.2f, 640.0f / 480.0f, 1.0f, 500.0f);
    D3DXMATRIX viewProjection;
    platform::D3DXMatrixMultiply(&viewProjection, &view, &projection);
    std::int32_t width = 0, height = 0;
    Screen_GetSize(&width, &height);
    const ColFilter_t filter = ColDefaultFilter();
    for (int target : {0, 7, 12, 19}) {
        SceneStaticMesh_c* m = meshes[static_cast<std::size_t>(target)];
        // Where the centre of the pad's top lands on the screen.
        const platform::D3DXVECTOR3 centre{m->world._41 + 0.3f, 1, m->world._43 - 0.2f};
        // The point lies 0.3 and -0.2 off the pad's middle, and so off the diagonal edge its
        // triangles share.
        platform::D3DXVECTOR4 clip;
        platform::D3DXVec3Transform(&clip, &centre, &viewProjection);
        // Dividing by w gives -1 to 1 across the screen, which is mapped to 0 to width. In the
        // next line y is flipped, since pixel rows count downwards.
        const auto px = static_cast<std::int32_t>((clip.x / clip.w + 1) * 0.5f * width);
        const auto py = static_cast<std::int32_t>((1 - clip.y / clip.w) * 0.5f * height);
        Ray_t ray;
        Screen_PickRay(&ray, px, py, &projection, &view);
        // The eye is 59 above the pads, and the corner pads 0 and 19 are about 77 away, so 127
        // units reach each target.
        const Vec4_t end = geom::Add(ray.origin, geom::Scale(ray.direction, 127.0f));
        ColHit_t hit;
        ASSERT_TRUE(colWorld_->TraceSegment(ray.origin, Vec4_t{end.x, end.y, end.z, 1}, &hit, &filter)) << target;
        EXPECT_EQ(hit.owner, m) << "pixel (" << px << ", " << py << ")";
        EXPECT_NEAR(hit.contact.point.y, 1.0f, 1e-3f);
    }
    for (SceneStaticMesh_c* m : meshes) {
        // The collision object refers to its mesh as the owner, so it is removed while both the
        // mesh and the world still exist.
        m->DestroyCollision();
        m->ReleaseRef();
    }
}

}  // namespace
