// Scatter objects over a skinned mesh our ".cms" tool writes, and the
// root-bone pusher on its own: root motion turned into world pushes, the
// ground under a landscape of our own, the scene world's border, the
// collision sphere's slide, the move fraction and the stored body.
#include "engine/qvt/scene/scene_scatters.h"

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/col_land.h"
#include "engine/qvt/scene/col_mesh_class.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/skeleton.h"
#include "tests/engine/input/log_capture.h"
#include "tests/engine/qvt/geom/colmesh_fixture.h"
#include "tests/engine/qvt/scene/heap_light_world.h"
#include "tests/engine/qvt/scene/land_grid.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using scene_test::MeshFilesTest;

// Skinned, two bones, one attacker sphere of radius 0.5 at (0, 0.5, 0).
const char* const kScatterWalkerObj =
    "vb 1 0 0 0 255 0 0 0\nv -0.5 0 -0.5\n"
    "vb 1 0 0 0 255 0 0 0\nv 0.5 0 -0.5\n"
    "vb 1 0 0 0 255 0 0 0\nv 0 1 0.5\n"
    "vn 0 1 0\n"
    "f 1//1 2//1 3//1\n"
    "sphere 0 0 0.5 0 0.5\n";
// Unskinned, no spheres; attach point 1 on bone 1 at (0, 2, 0).
const char* const kScatterPlainObj =
    "v -1 0 -1\nv 1 0 -1\nv 1 2 1\nvn 0 1 0\nf 1//1 2//1 3//1\n"
    "attach 1 1 0 2 0 0 0 0 1\n";

// Its root bone (bone 1) at a translation the test sets.
class ScatterAnimation : public Animation_c {
public:
    // The bone count is chosen by the test and only reported back; GetTransform answers for
    // whatever bone it is asked.
    explicit ScatterAnimation(std::int32_t bones) : bones_(bones) {}
    bool Advance(double) override { return true; }
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t bone) override {
        *out = BoneTransform_t{{0, 0, 0, 1}, {0, 0, 0}, 0};
        // Every other bone gets the identity, so motion can come from bone 1 alone.
        if (bone == 1) {
            out->translation[0] = root.x;
            out->translation[1] = root.y;
            out->translation[2] = root.z;
        }
        return out;
    }
    std::int32_t GetFrameCount() override { return 10; }
    std::int32_t GetBoneCount() override { return bones_; }
    const char* GetName() override { return ""; }
    Animation_c* Clone() override { return nullptr; }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }
    // Written by the tests between two steps; the difference between steps is the root motion
    // under test.
    Vec4_t root{0, 0, 0, 0};

private:
    std::int32_t bones_;
};

// Records its pushes.
class RecordingPusher : public RootBone_Pusher_c {
public:
    RecordingPusher() : RootBone_Pusher_c(1) {}
    // Replaces the real move: the push is noted and nothing is displaced, so a test passes the
    // same world matrix on every step.
    void Push(const Vec4_t& push) override { pushes.push_back(push); }
    std::vector<Vec4_t> pushes;
};

// Rotates about y first and then writes the position into the fourth row, so the yaw does not turn
// the position.
D3DXMATRIX ScatterPlace(float x, float y, float z, float yaw = 0.0f) {
    D3DXMATRIX m;
    platform::D3DXMatrixRotationY(&m, yaw);
    m._41 = x;
    m._42 = y;
    m._43 = z;
    return m;
}

// Compares x, y and z only; w is not checked.
void ExpectVec(const Vec4_t& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-5);
    EXPECT_NEAR(v.y, y, 1e-5);
    EXPECT_NEAR(v.z, z, 1e-5);
}

// Writes the mesh files the tests need and registers every scene and collision class they use. The
// landscape and light world are made only by tests that call MakeWorlds.
class SceneScattersTest : public MeshFilesTest {
protected:
    void SetUp() override {
        // The base fixture comes first, since the files below are written through its helpers and
        // into its folder.
        MeshFilesTest::SetUp();
        Write("walker.cms", kScatterWalkerObj, 5, 2);
        Write("plain.cms", kScatterPlainObj);
        // A collision mesh of our own: a square 1 below the object's origin,
        // facing up.
        colmesh_test::PartSpec part;
        part.vertices = {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}};
        part.triangles = {{0, 1, 2}, {0, 2, 3}};
        ColMesh_t* floor = colmesh_test::MakeMesh({part}, true);
        ASSERT_TRUE(ColMeshSave(floor, (root_ + "walkfloor.cms").c_str()));
        // The tests load the mesh from its file, so the one in memory is let go once it is saved.
        floor->ReleaseRef();
        Start();
        // Registering is done by the constructors; the registry is emptied first so that no class
        // of an earlier test takes up an index or a name.
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Mesh_c();
        new SceneObjectClass_StaticMesh_c();
        new SceneObjectClass_Scatters_c();
        new SceneObjectClass_InstancedMesh_c();
        new scene_test::TestClass(scene_test::kLandObject, 0x8);
        ColClassesRegister();
        new ColObjectClass_Land_c;
    }
    // Worlds and landscape go before the registries, because the objects in them refer to their
    // classes. The current world pointer is cleared before its world is freed, and the fatal hook
    // is taken off so that one test's hook does not catch another test's errors.
    void TearDown() override {
        land.reset();
        g_currentSceneWorld = nullptr;
        sceneWorld.reset();
        Serializer_c::SetFatalHook(nullptr);
        ColMeshCacheReleaseAll();
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
        MeshFilesTest::TearDown();
    }
    // One object of each mesh kind: a static holder carrying an animated
    // lamp at attach point 1, a scatter, an instanced mesh of two copies.
    void FillMeshWorld(SceneWorld_c& world) {
        SceneStaticMesh_c* holder = SceneMeshObjectCreate("plain.cms", 0, nullptr);
        SceneAnimMesh_c* lamp = SceneAnimMeshCreate("walker.cms", 0, nullptr);
        ASSERT_TRUE(holder->AttachObject(1, lamp));
        // The attachment slot keeps a reference of its own; after this release the slot is the
        // lamp's only holder.
        lamp->ReleaseRef();
        holder->SetPosition(Vec4_t{10, 1, 12, 1});
        SceneScatters_c* scatter = SceneScattersCreate("walker.cms", 2.0f, 0);
        // The enable count, the last root position and the ground offset of 2 all differ from what
        // a new scatter starts with, so a field that is not stored shows up when the world is read
        // back.
        scatter->Enable(false);
        scatter->SetLastRootPosition(Vec4_t{1, 2, 3, 0});
        scatter->SetPosition(Vec4_t{40, 3, 50, 1});
        SceneInstancedMesh_c* copies = SceneInstancedMeshCreate();
        D3DXMATRIX at = ScatterPlace(20, 0, 20);
        ASSERT_TRUE(copies->AddInstance("plain.cms", &at, false));
        at = ScatterPlace(24, 0, 22, 1.0f);
        ASSERT_TRUE(copies->AddInstance("plain.cms", &at, false));
        for (SceneObject_c* o : std::initializer_list<SceneObject_c*>{holder, scatter, copies}) world.AddObject(o);
    }
    // Writes the world to a file and returns its bytes, so that two worlds can be compared by what
    // they store.
    std::vector<std::uint8_t> WorldImage(SceneWorld_c& w) {
        const std::string path = root_ + "world.bin";
        {
            // The inner block ends the writer's life before the file is opened for reading.
            Writeable_c out(path.c_str(), 0x00010000);
            EXPECT_TRUE(out.Open());
            // The graph header stands before the world's data; ReadWorld has to take both in the
            // same order.
            Serializer_c::SerializeGraphHeader(out, false);
            // Whatever Serialize prints is caught and thrown away, which keeps it out of the
            // test's output.
            testing::internal::CaptureStdout();
            w.Serialize(out);
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(out.Close());
        }
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
    }
    // Reads the bytes into the world; true when the read was damaged.
    bool ReadWorld(const std::vector<std::uint8_t>& bytes, SceneWorld_c& w) {
        // Reads straight from memory, so a test can change or shorten the bytes first.
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "world.bin", 0x00010000);
        EXPECT_TRUE(in.Open());
        Serializer_c::SerializeGraphHeader(in, false);
        testing::internal::CaptureStdout();
        w.Serialize(in);
        testing::internal::GetCapturedStdout();
        return in.HasError();
    }

    // A landscape of 4 x 4 tiles (64 x 64 units) flat at the height and a
    // light world of the same extent, both current.
    void MakeWorlds(float groundHeight) {
        // Heights are passed in sixteenths of a unit: 10.0 becomes 160. As a 16-bit number that
        // allows for heights just under 2048.
        land = std::make_unique<scene_test::LandScape>(4, 4, static_cast<std::int16_t>(groundHeight * 16), false);
        sceneWorld = std::make_unique<scene_test::HeapLightWorld>();
        // 4 x 8 x 4 tiles of 16 units, so objects can move within 64 x 128 x 64.
        sceneWorld->Setup(4, 8, 4);
        g_currentSceneWorld = sceneWorld.get();
    }

    std::unique_ptr<scene_test::LandScape> land;
    std::unique_ptr<scene_test::HeapLightWorld> sceneWorld;
};

}  // namespace

TEST(RootBonePusherTest, RootMotionBecomesWorldPushes) {
    struct Step {
        double dt;
        Vec4_t root;
    };
    struct Case {
        const char* what;
        float yaw;
        // The count starts at 1: one call brings it to 0, two bring it to -1.
        std::int32_t enableChanges;  // Enable(false) this many times before the run
        std::vector<Step> steps;
        std::vector<Vec4_t> pushes;
        // The reference stays in the animation's own space: in the turned case the push is (0, 0,
        // -1), but the last root is (1, 0, 0).
        Vec4_t lastRoot;
    };
    const float quarter = 1.5707964f;
    // For the turned case, a yaw of 90 degrees maps x = 1 to z = -1, because the first row of the
    // rotation is (cos, 0, -sin) = (0, 0, -1).
    const Case cases[] = {
        {"the first advance pushes by the root itself",
         0.0f,
         0,
         {{0.1, {0.5f, 0, 0, 0}}},
         {{0.5f, 0, 0, 0}},
         {0.5f, 0, 0, 0}},
        {"later ones by the root's motion",
         0.0f,
         0,
         {{0.1, {0.5f, 0, 0, 0}}, {0.1, {1.5f, 0.25f, 0, 0}}},
         {{0.5f, 0, 0, 0}, {1.0f, 0.25f, 0, 0}},
         {1.5f, 0.25f, 0, 0}},
        {"dt 0 moves nothing and keeps the reference",
         0.0f,
         0,
         {{0.1, {0, 0, 0, 0}}, {0.0, {3, 0, 0, 0}}},
         {{0, 0, 0, 0}},
         {0, 0, 0, 0}},
        {"turned 90 degrees about y, +1 along x goes where the object's x points",
         quarter,
         0,
         {{0.1, {0, 0, 0, 0}}, {0.1, {1, 0, 0, 0}}},
         {{0, 0, 0, 0}, {0, 0, -1, 0}},
         {1, 0, 0, 0}},
        {"an enable count lowered to 0 pushes nothing", 0.0f, 1, {{0.1, {1, 0, 0, 0}}, {0.1, {2, 0, 0, 0}}}, {},
         {0, 0, 0, 0}},
        {"below 0 it works again (only 0 stops it)",
         0.0f,
         2,
         {{0.1, {1, 0, 0, 0}}},
         {{1, 0, 0, 0}},
         {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPusher pusher;
        for (std::int32_t i = 0; i < c.enableChanges; ++i) pusher.Enable(false);
        // IsEnabled is false at -1 as well, although the pusher works there. It therefore does not
        // tell whether pushes will come; only a count of exactly 0 holds them back.
        EXPECT_EQ(pusher.IsEnabled(), c.enableChanges == 0);
        ScatterAnimation animation(2);
        // Placed away from the origin on purpose: a push is a direction, and none of the expected
        // ones contains the 3, 4, 5 of the position.
        const D3DXMATRIX world = ScatterPlace(3, 4, 5, c.yaw);
        for (const Step& s : c.steps) {
            animation.root = s.root;
            pusher.Advance(s.dt, world, &animation);
        }
        ASSERT_EQ(pusher.pushes.size(), c.pushes.size());
        for (std::size_t i = 0; i < c.pushes.size(); ++i)
            ExpectVec(pusher.pushes[i], c.pushes[i].x, c.pushes[i].y, c.pushes[i].z);
        ExpectVec(pusher.lastRootPosition, c.lastRoot.x, c.lastRoot.y, c.lastRoot.z);
    }
    RecordingPusher pusher;
    pusher.Advance(0.1, ScatterPlace(0, 0, 0), nullptr);
    EXPECT_TRUE(pusher.pushes.empty()) << "no animation";
    // A call without an animation does not use up the first advance, so the next one with an
    // animation still counts as the first.
    EXPECT_TRUE(pusher.first);
}

// Once the reference is set, the height of a push leads to ground plus offset, with the root's own
// rise added. From y = 20 that is 2 + 10 - 20 + 0.25 = -7.75, and from y = 4 it is 8.25.
TEST_F(SceneScattersTest, TheGroundDecidesTheHeight) {
    MakeWorlds(10.0f);
    ScatterAnimation animation(2);
    struct Case {
        const char* what;
        // At 600 the ground at 10 is 590 below, past the 512 units searched.
        float y;
        bool pushed;
        float pushY;
    };
    const Case cases[] = {
        {"2 over the ground at 10, plus the frame's root motion 0.25", 20.0f, true, 2 + 10 - 20 + 0.25f},
        {"from below the ground", 4.0f, true, 2 + 10 - 4 + 0.25f},
        {"no ground within 512 units: no push", 600.0f, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPusher pusher;
        pusher.SetGroundOffset(2.0f);
        animation.root = Vec4_t{0, 0, 0, 0};
        // Sets the reference. This first advance pushes even where no ground is found, which is
        // why that case still expects one push.
        pusher.Advance(0.1, ScatterPlace(12, c.y, 12), &animation);
        animation.root = Vec4_t{0, 0.25f, 0, 0};
        // The world matrix is the same as before because RecordingPusher moves nothing; only the
        // root has risen by 0.25.
        pusher.Advance(0.1, ScatterPlace(12, c.y, 12), &animation);
        ASSERT_EQ(pusher.pushes.size(), c.pushed ? 2u : 1u);
        if (c.pushed) {
            EXPECT_NEAR(pusher.pushes[1].y, c.pushY, 1e-4);
            EXPECT_NEAR(pusher.lastPush.y, c.pushY, 1e-4);
        }
        EXPECT_NEAR(pusher.lastRootPosition.y, c.pushed ? 0.25f : 0.0f, 1e-6) << "the reference stays without ground";
    }
}

TEST_F(SceneScattersTest, CreationNeedsAMeshWithARootBone) {
    // A mesh file that does not exist gives null, just like the mesh without a root bone below.
    EXPECT_EQ(SceneScattersCreate("missing.cms", 0, 0), nullptr);
    {
        testing_support::LogCapture log;
        EXPECT_EQ(SceneScattersCreate("plain.cms", 0, 0), nullptr);
        bool named = false;
        for (const auto& r : log.records)
            named = named || (r.level == zv::LOG_ERROR && r.text.find(u"'plain.cms' has no root bone") != std::u16string::npos);
        EXPECT_TRUE(named) << "one error names the mesh";
    }
    SceneScatters_c* scatter = SceneScattersCreate("walker.cms", 1.5f, 0);
    ASSERT_NE(scatter, nullptr);
    EXPECT_STREQ(scatter->objectClass->GetName(), "scatter");
    EXPECT_EQ(scatter->objectClass->GetFlags(), 0x2u);
    EXPECT_NE(SceneGetClassFlagMask() & scatter->objectClass->GetBit(), 0u);
    EXPECT_EQ(scatter->enableCount, 1);
    EXPECT_TRUE(scatter->first);
    EXPECT_FLOAT_EQ(scatter->groundOffset, 1.5f);
    const D3DXMATRIX& bone = scatter->instance->GetBoneByIndex(1)->offsetMatrix;
    // The reference does not start at zero but at the negated translation of bone 1's offset
    // matrix, so the first step measures from where the bone rests.
    ExpectVec(scatter->lastRootPosition, -bone._41, -bone._42, -bone._43);
    scatter->ReleaseRef();
}

TEST_F(SceneScattersTest, UpdatesMoveTheObjectByItsRootAndHoldItInTheWorld) {
    MakeWorlds(2.0f);
    SceneScatters_c* scatter = SceneScattersCreate("walker.cms", 0, 0);
    ASSERT_NE(scatter, nullptr);
    auto* animation = new ScatterAnimation(2);
    ASSERT_TRUE(scatter->SetAnimation(animation, 25, false));
    // Three units short of the border at 63, so that the first push below has something to cut,
    // and turned so that root motion along x runs along world z.
    const D3DXMATRIX start = ScatterPlace(60, 5, 10, 1.5707964f);
    scatter->SetTransform(&start);
    sceneWorld->AddLightObject(scatter);

    // The root is still at zero, so this step only sets the reference and the later motion is
    // measured from there.
    scatter->Update(0.1);  // the reference
    EXPECT_FLOAT_EQ(scatter->lastTimeStep, 0.1f);
    scatter->Update(0.0);
    EXPECT_NEAR(scatter->world._43, 10.0f, 1e-5) << "dt 0 moves nothing";
    // From 0 to 2 along the object's x, which the yaw turns into -z: z goes from 10 to 8 while x
    // stays at 60.
    animation->root = Vec4_t{2, 0, 0, 0};
    scatter->Update(0.1);
    EXPECT_NEAR(scatter->world._41, 60.0f, 1e-4);
    EXPECT_NEAR(scatter->world._43, 8.0f, 1e-4) << "the object's x points along -z";

    // The cases build on one another: each push starts where the one before left the object, and
    // the expected positions carry over.
    struct Case {
        const char* what;
        Vec4_t push;
        float x, y, z;
    };
    // 60 + 10 = 70 is cut to 63 and 8 - 100 to 0, while 5 + 500 is cut to 128. The top lacks the
    // unit that is taken off at the far side border. The downward push leaves the object at 128;
    // it does not travel part of the way.
    const Case cases[] = {
        {"cut at the far border 4 x 16 - 1", {10, 0, 0, 0}, 63.0f, 5.0f, 8.0f},
        {"cut at 0", {0, 0, -100, 0}, 63.0f, 5.0f, 0.0f},
        {"up to the top 8 x 16", {0, 500, 0, 0}, 63.0f, 128.0f, 0.0f},
        {"head on into the ground: refused, nothing moves", {0, -200, 0, 0}, 63.0f, 128.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scatter->Push(c.push);
        EXPECT_NEAR(scatter->world._41, c.x, 1e-3);
        EXPECT_NEAR(scatter->world._42, c.y, 1e-3);
        EXPECT_NEAR(scatter->world._43, c.z, 1e-3);
        EXPECT_EQ(scatter->collisionByte, 0) << "the object takes part in queries again";
    }
    // At a slant shallower than the land's refusal angle the sphere slides:
    // the object comes to rest just above the ground at 2 (the sphere's centre
    // is 0.5 above the object's origin) instead of going on to 20 - 40 (cut
    // at 0).
    const D3DXMATRIX high = ScatterPlace(30, 20, 10);
    scatter->SetTransform(&high);
    // The sphere's lowest point is level with the object's origin. Falling from 20 to the ground
    // at 2 takes 18 units, and on this 45 degree path that is also 18 units along z, from 10 to
    // 28. The checks below use that as the least distance covered.
    scatter->Push(Vec4_t{0, -40, 40, 0});
    EXPECT_GE(scatter->world._42, 2.0f - 1e-3);
    EXPECT_LE(scatter->world._42, 2.5f);
    EXPECT_GT(scatter->world._43, 28.0f) << "at least to where it met the ground";
    sceneWorld->RemoveObject(scatter);
}

TEST_F(SceneScattersTest, TheMoveFractionStopsAtTheFirstContactOfItsSpheres) {
    MakeWorlds(2.0f);
    SceneScatters_c* scatter = SceneScattersCreate("walker.cms", 0, 0);
    ASSERT_NE(scatter, nullptr);
    scatter->SetPosition(Vec4_t{20, 5, 20, 1});  // the sphere from 5 to 6
    // Its own collision mesh lies in the way, at 4: the object leaves itself
    // out of its queries.
    scatter->SetCollisionMesh("walkfloor.cms", false);
    ASSERT_NE(scatter->colMesh, nullptr);
    // Made by hand, as this scatter is not entered in the world; for the same reason it is taken
    // down by hand at the end of the test.
    scatter->CreateCollision();
    ASSERT_NE(scatter->collision, nullptr);
    auto* col = static_cast<ColObject_c*>(scatter->collision);
    EXPECT_EQ(col->collisionWord, 0x101u);
    struct Case {
        const char* what;
        Vec4_t move;
        float fraction;
    };
    // The sphere's bottom is at 5 and the ground at 2, so a move of 10 down is free for 3 / 10 =
    // 0.3 of its length. A move of 2.5 ends half a unit above the ground and is free in full.
    const Case cases[] = {
        {"a zero vector without contact", {0, 0, 0, 0}, 1.0f},
        {"down onto the ground 3 below", {0, -10, 0, 0}, 0.3f},
        {"sideways, nothing in the way", {5, 0, 0, 0}, 1.0f},
        {"down, just short of the ground", {0, -2.5f, 0, 0}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(SceneMoveFraction(scatter, c.move), c.fraction, 1e-4);
        // The object is left out only for the length of the query; if it stayed disabled, other
        // objects would pass through it from then on.
        EXPECT_EQ(col->disabled, 0) << "its own collision object takes part again";
    }
    // Without spheres nothing is in the way.
    SceneStaticMesh_c* plain = SceneMeshObjectCreate("plain.cms", 0, nullptr);
    ASSERT_NE(plain, nullptr);
    plain->SetPosition(Vec4_t{20, 5, 20, 1});
    // The same downward move through the same ground: without spheres there is nothing to test
    // with, so the whole move is free.
    EXPECT_FLOAT_EQ(SceneMoveFraction(plain, Vec4_t{0, -10, 0, 0}), 1.0f);
    plain->ReleaseRef();
    scatter->DestroyCollision();
    scatter->ReleaseRef();
}

TEST_F(SceneScattersTest, TheStoredBodyKeepsThePusher) {
    SceneScatters_c* scatter = SceneScattersCreate("walker.cms", 1.5f, 0);
    ASSERT_NE(scatter, nullptr);
    // Two calls raise the count from 1 to 3, a value that a newly made scatter does not have.
    scatter->Enable(true);
    scatter->Enable(true);
    scatter->SetLastRootPosition(Vec4_t{0.25f, 0.5f, 0.75f, 0});
    // Set to false so that true after reading can only come from construction, not from the file.
    scatter->first = false;
    scatter->SetPosition(Vec4_t{7, 1, 9, 1});
    const std::string path = root_ + "scatter.bin";
    const std::vector<std::uint8_t> image = scene_test::GraphImage(scatter, path);
    bool damaged = false;
    auto* back = static_cast<SceneScatters_c*>(scene_test::GraphRead(image, &damaged));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(damaged);
    // Comparing the whole image also covers stored fields that the checks below do not look at one
    // by one.
    EXPECT_EQ(scene_test::GraphImage(back, path), image) << "read back and written again, byte for byte";
    EXPECT_STREQ(back->objectClass->GetName(), "scatter");
    EXPECT_STREQ(back->instance->GetMeshName(), scatter->instance->GetMeshName());
    EXPECT_EQ(back->enableCount, 3);
    ExpectVec(back->lastRootPosition, 0.25f, 0.5f, 0.75f);
    EXPECT_FLOAT_EQ(back->groundOffset, 1.5f);
    EXPECT_TRUE(back->first) << "the first flag is not stored";
    EXPECT_FLOAT_EQ(back->world._41, 7.0f);
    back->ReleaseRef();
    scatter->ReleaseRef();

    // A stored mesh that is gone: the read is refused, naming it.
    std::vector<std::uint8_t> broken = image;
    const std::string stored = "walker.cms";
    auto at = std::search(broken.begin(), broken.end(), stored.begin(), stored.end());
    // Checked before the write below, since writing through the end iterator would be undefined.
    ASSERT_NE(at, broken.end());
    *at = 'v';  // "valker.cms"
    // Static because the hook is a lambda without captures; it is cleared since it keeps its value
    // between runs in one process.
    static std::string damage;
    damage.clear();
    Serializer_c::SetFatalHook([](const char* text) { damage = text; });
    EXPECT_EQ(scene_test::GraphRead(broken, &damaged), nullptr);
    EXPECT_TRUE(damaged);
    EXPECT_NE(damage.find("no mesh 'valker.cms'"), std::string::npos) << damage;
}

// A stored world holding one object of each mesh kind reads back into the
// same lists and writes again byte for byte.
TEST_F(SceneScattersTest, AStoredWorldOfMeshObjectsReadsBack) {
    scene_test::TestWorld world(16, 512, 256);
    // 8 x 2 x 8 tiles of 16 units, 128 along x and z, which holds every position FillMeshWorld
    // uses. The copy is set up the same way before it is read into.
    world.Setup(8, 2, 8);
    FillMeshWorld(world);
    const std::vector<std::uint8_t> first = WorldImage(world);
    scene_test::TestWorld copy(16, 512, 256);
    copy.Setup(8, 2, 8);
    ASSERT_FALSE(ReadWorld(first, copy));
    EXPECT_EQ(WorldImage(copy), first);
    const std::int32_t scatterIndex = SceneClassRegistry().GetClass("scatter")->GetIndex();
    ASSERT_NE(copy.ClassListHead(scatterIndex), nullptr);
    // The list of a class holds objects of that class, which is what makes the static cast valid.
    auto* back = static_cast<SceneScatters_c*>(copy.ClassListHead(scatterIndex)->object);
    // The lowered count came back; a newly made scatter would have 1.
    EXPECT_EQ(back->enableCount, 0);
    ExpectVec(back->lastRootPosition, 1, 2, 3);
    EXPECT_FLOAT_EQ(back->groundOffset, 2.0f);
    EXPECT_FLOAT_EQ(back->world._43, 50.0f);
    const SceneLink_t* held = copy.ClassListHead(SceneClassRegistry().GetClass("staticmesh")->GetIndex());
    ASSERT_NE(held, nullptr);
    // The cast is checked at run time because the slot returns a general pointer, and the test
    // wants to know that the lamp came back as an animated mesh.
    EXPECT_NE(dynamic_cast<SceneAnimMesh_c*>(static_cast<SceneStaticMesh_c*>(held->object)->GetAttached(1)), nullptr)
        << "the attachment came back with its holder";
    const SceneLink_t* many = copy.ClassListHead(SceneClassRegistry().GetClass("instancedmesh")->GetIndex());
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(static_cast<SceneInstancedMesh_c*>(many->object)->copyCount, 2);
}

// The counts of read objects are those of their holders, whatever count the
// file stores: a large one would keep an object alive forever, a small one
// would free it while held.
TEST_F(SceneScattersTest, ReadObjectsCountTheirHoldersNotTheStoredCount) {
    scene_test::TestWorld world(16, 512, 256);
    world.Setup(8, 2, 8);
    FillMeshWorld(world);
    const std::vector<std::uint8_t> image = WorldImage(world);
    // Every object body's stored count follows its "SceneObject_c" label.
    const std::uint32_t label = Serializeable_c::LabelHash("SceneObject_c");
    std::vector<std::size_t> counts;
    // Every byte offset is tried, since a label need not be aligned. Stopping 8 bytes before the
    // end leaves room for the 4 of the label and the 4 of the count after it.
    for (std::size_t i = 0; i + 8 <= image.size(); ++i)
        if (std::memcmp(&image[i], &label, 4) == 0) counts.push_back(i + 4);
    // Also guards against a chance match of the label's bytes elsewhere, which would make the loop
    // below overwrite other data.
    ASSERT_EQ(counts.size(), 4u) << "the lamp, its holder, the scatter and the copies";
    // Counts that are too low, 0 and -1, and too high, 3 and 0x08000001: the true count of the
    // holder and of the lamp is 1.
    for (const std::int32_t stored : {0, -1, 3, 0x08000001}) {
        SCOPED_TRACE(stored);
        std::vector<std::uint8_t> bytes = image;
        for (std::size_t at : counts) std::memcpy(&bytes[at], &stored, 4);
        // Made anew in each round and destroyed at its end, so wrong counts would also tell when
        // the objects are let go.
        scene_test::TestWorld copy(16, 512, 256);
        copy.Setup(8, 2, 8);
        ASSERT_FALSE(ReadWorld(bytes, copy));
        EXPECT_EQ(WorldImage(copy), image) << "written again with the holders' counts";
        const SceneLink_t* held = copy.ClassListHead(SceneClassRegistry().GetClass("staticmesh")->GetIndex());
        ASSERT_NE(held, nullptr);
        auto* holder = static_cast<SceneStaticMesh_c*>(held->object);
        ASSERT_NE(holder->GetAttached(1), nullptr);
        EXPECT_EQ(holder->refCount, 1) << "the world's";
        EXPECT_EQ(holder->GetAttached(1)->refCount, 1) << "the slot's";
    }
}

// A read that damage stops half-way keeps what was entered in the lists,
// each object held once by each holder, and lets go of the rest: an
// attachment read with its holder is released once, by its holder.
TEST_F(SceneScattersTest, ADamagedWorldReadReleasesItsObjectsOnce) {
    scene_test::TestWorld world(16, 512, 256);
    world.Setup(8, 2, 8);
    FillMeshWorld(world);
    const std::vector<std::uint8_t> image = WorldImage(world);
    // The test's own reference keeps the mesh alive, so its count can still be read after the
    // objects using it are gone.
    Mesh_c* walker = MeshAcquire("walker.cms", 0);
    ASSERT_NE(walker, nullptr);
    // The original world's lamp and scatter are alive throughout, so only the change from this
    // number matters.
    const std::uint32_t walkerRefs = walker->refCount();
    // Where the lamp's body, its holder's body and the scatter's end.
    const std::uint32_t label = Serializeable_c::LabelHash("SceneObject_c");
    std::vector<std::size_t> bodies;
    for (std::size_t i = 0; i + 8 <= image.size(); ++i)
        if (std::memcmp(&image[i], &label, 4) == 0) bodies.push_back(i);
    ASSERT_EQ(bodies.size(), 4u);
    struct Case {
        const char* what;
        std::size_t keep;  // bytes of the image kept
        // Whether the holder was read whole and entered in the world's list before the cut.
        bool holderListed;
    };
    // The attachment is stored inside its holder, so the lamp's label comes before the holder's.
    // Adding 8 keeps a label and its count and nothing that follows; from the third cut on, the
    // holder lies complete before the damage.
    const Case cases[] = {
        {"cut inside the lamp's body", bodies[0] + 8, false},
        {"cut inside the holder's body, after its attachment", bodies[1] + 8, false},
        {"cut inside the scatter's body", bodies[2] + 8, true},
        {"cut before the last label", image.size() - 2, true},
    };
    // Takes the damage report and does nothing, so the test can go on to look at what the read
    // left behind.
    Serializer_c::SetFatalHook([](const char*) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.keep));
        {
            // Lives in an inner block so that its destructor has run before the mesh count is
            // compared again below.
            scene_test::TestWorld copy(16, 512, 256);
            copy.Setup(8, 2, 8);
            EXPECT_TRUE(ReadWorld(bytes, copy));
            const SceneLink_t* held = copy.ClassListHead(SceneClassRegistry().GetClass("staticmesh")->GetIndex());
            EXPECT_EQ(held != nullptr, c.holderListed);
            if (held != nullptr) {
                auto* holder = static_cast<SceneStaticMesh_c*>(held->object);
                EXPECT_EQ(holder->refCount, 1);
                ASSERT_NE(holder->GetAttached(1), nullptr);
                EXPECT_EQ(holder->GetAttached(1)->refCount, 1);
                EXPECT_GT(walker->refCount(), walkerRefs) << "the lamp is alive";
            }
        }
        // Back to the starting number exactly: a higher one would mean an object was left behind,
        // a lower one that an object was released twice.
        EXPECT_EQ(walker->refCount(), walkerRefs) << "every object read is gone with the world";
    }
    // Gives back the test's own reference before TearDown releases the meshes.
    walker->Release();
}
