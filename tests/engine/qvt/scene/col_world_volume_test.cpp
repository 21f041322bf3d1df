// The collision world's volume queries over mesh objects with collision
// meshes (several objects share a tile, two collision classes answer, the
// segment collection walks the "colmesh" objects one by one), and the
// sphere slide and overlap resolver built on them.
#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/vec.h"
#include "engine/qvt/scene/col_mesh_class.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_categories.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/scene_slide.h"
#include "tests/engine/qvt/geom/colmesh_fixture.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <vector>

namespace {

// A pad: box (-1, 0, -1)..(1, 2, 1); its collision file holds a square at
// y = 1 (both windings). The "ball" pad also has a static sphere, so its
// objects are animated meshes of the class "mesh" (collision class
// "colmesh"); plain pads are static meshes ("staticcolmesh").
const char* const kVolPadObj = "v -1 0 -1\nv 1 0 -1\nv 1 2 1\nvn 0 1 0\nf 1//1 2//1 3//1\n";
const char* const kVolBallPadObj =
    "v -1 0 -1\nv 1 0 -1\nv 1 2 1\nvn 0 1 0\nf 1//1 2//1 3//1\nsphere 0 0 1 0 0.5\n";

Vec4_t VolP(float x, float y, float z) { return Vec4_t{x, y, z, 1.0f}; }

class ColWorldVolumeTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        Write("pad.cms", kVolPadObj);
        Write("ballpad.cms", kVolBallPadObj);
        colmesh_test::PartSpec part;
        part.vertices = {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}};
        part.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
        ColMesh_t* square = colmesh_test::MakeMesh({part}, true);
        for (const char* name : {"collision_pad.cms", "collision_ballpad.cms"})
            ASSERT_TRUE(ColMeshSave(square, (root_ + name).c_str()));
        square->ReleaseRef();
        std::ofstream(root_ + "rocks.ctg") << "scene_category_mesh pad\n";
        Start();
        SceneMeshCategoriesInit();
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Mesh_c();
        new SceneObjectClass_StaticMesh_c();
        new SceneObjectClass_StaticMesh_c("scatter");
        ColClassesRegister();
        world_ = new ColWorld_c(8, 8, 8, 65536);
        world_->Setup(128 / 8, 2047 / 8, 128 / 8);
        g_currentColWorld = world_;
    }
    void TearDown() override {
        for (SceneStaticMesh_c* m : meshes_) {
            m->DestroyCollision();
            m->ReleaseRef();
        }
        world_->Clear();
        world_->Release();
        g_currentColWorld = nullptr;
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
        SceneMeshCategoriesShutdown();
        ColMeshCacheReleaseAll();
        MeshFilesTest::TearDown();
    }
    SceneStaticMesh_c* Pad(const char* mesh, float x, float y, float z) {
        SceneStaticMesh_c* m = SceneMeshObjectCreate(mesh, 0, nullptr);
        EXPECT_NE(m, nullptr) << mesh;
        m->SetPosition(VolP(x, y, z));
        m->UseMeshCollisionFile(false);
        m->CreateCollision();
        EXPECT_NE(m->collision, nullptr);
        meshes_.push_back(m);
        return m;
    }

    ColWorld_c* world_ = nullptr;
    std::vector<SceneStaticMesh_c*> meshes_;
    ColFilter_t filter_ = ColDefaultFilter();
};

TEST_F(ColWorldVolumeTest, SweepsFindTheNearestContactAmongObjectsOfOneTile) {
    Pad("pad.cms", 3, 0, 3);
    SceneStaticMesh_c* second = Pad("pad.cms", 5.5f, 0, 3);
    Pad("pad.cms", 5.5f, 4, 3);  // higher up, behind the second
    ColHit_t hit;
    const BoundSphere_t sphere{VolP(5.5f, -3, 3), 0.5f};
    ASSERT_TRUE(world_->SweepSphere(Vec4_t{0, 10, 0, 0}, &hit, &filter_, &sphere));
    EXPECT_EQ(hit.owner, second);
    EXPECT_NEAR(hit.contact.point.y, 1.0f, 1e-4f);
    EXPECT_NEAR(hit.contact.normal.y, -1.0f, 1e-4f);

    // A resting sphere touching nothing, and a sweep outside the grid.
    hit.owner = second;
    EXPECT_FALSE(world_->SweepSphere(Vec4_t{0, 0, 0, 0}, &hit, &filter_, &sphere));
    EXPECT_EQ(hit.owner, nullptr);
    const std::uint32_t before = ColQueryNumber();
    const BoundSphere_t outside{VolP(-50, 5, -50), 0.5f};
    EXPECT_FALSE(world_->SweepSphere(Vec4_t{0, 1, 0, 0}, &hit, &filter_, &outside));
    EXPECT_EQ(ColQueryNumber(), before) << "an empty range leaves the query number";
}

TEST_F(ColWorldVolumeTest, SphereOverlapsTakeTheFirstOfEqualPushes) {
    // The same square twice at one place, in two collision classes: the
    // "colmesh" class (index 0) comes first.
    SceneStaticMesh_c* ball = Pad("ballpad.cms", 20, 0, 20);
    SceneStaticMesh_c* plain = Pad("pad.cms", 20, 0, 20);
    ASSERT_NE(ball->objectClass, plain->objectClass);
    const BoundSphere_t sphere{VolP(20, 0.8f, 20), 0.5f};
    EXPECT_TRUE(world_->OverlapSphere(nullptr, &filter_, &sphere));
    ColPush_t push;
    ASSERT_TRUE(world_->OverlapSphere(&push, &filter_, &sphere));
    EXPECT_EQ(push.object, ball->collision);
    EXPECT_NEAR(geom::Length(push.push), 0.3f, 1e-3f);

    const BoundSphere_t clear{VolP(20, 5, 20), 0.5f};
    EXPECT_FALSE(world_->OverlapSphere(nullptr, &filter_, &clear));
    EXPECT_FALSE(world_->OverlapSphere(&push, &filter_, &clear));
}

TEST_F(ColWorldVolumeTest, SegmentHitsComeNearestFirstUpToTheCapacity) {
    std::vector<SceneStaticMesh_c*> stack;
    for (float y : {9.0f, 0.0f, 12.0f, 3.0f, 6.0f}) stack.push_back(Pad("ballpad.cms", 40, y, 40));
    ColHit_t hits[8];
    const Vec4_t start = VolP(40.3f, -5, 39.8f), end = VolP(40.3f, 30, 39.8f);
    ASSERT_EQ(world_->CollectSegmentHits(start, end, hits, &filter_, 8), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(hits[i].contact.point.y, 1.0f + 3.0f * i, 1e-3f) << i;
        EXPECT_NEAR(hits[i].contact.normal.y, -1.0f, 1e-3f) << i;
        EXPECT_NE(hits[i].source, nullptr);
        EXPECT_NE(hits[i].triangle, kColMeshNone);
    }
    EXPECT_EQ(hits[0].owner, stack[1]);
    EXPECT_EQ(hits[4].owner, stack[2]);
    ASSERT_EQ(world_->CollectSegmentHits(start, end, hits, &filter_, 2), 2);
    EXPECT_NEAR(hits[0].contact.point.y, 1.0f, 1e-3f);
    EXPECT_NEAR(hits[1].contact.point.y, 4.0f, 1e-3f);
    EXPECT_EQ(world_->CollectSegmentHits(start, end, hits, &filter_, 0), 0);
}

TEST_F(ColWorldVolumeTest, BoxOverlapLeavesOutTheNamedMeshsCategory) {
    SceneStaticMesh_c* pad = Pad("pad.cms", 60, 0, 60);
    const BoundingBox_t box{VolP(59.5f, 0.5f, 59.5f), VolP(60.5f, 1.5f, 60.5f)};
    SceneObject_c* owner = nullptr;
    EXPECT_TRUE(ColWorldOverlapBox(&owner, &filter_, &box, nullptr));
    EXPECT_EQ(owner, pad);
    EXPECT_TRUE(ColWorldOverlapBox(&owner, &filter_, &box, "boulder")) << "a name in no category leaves out nothing";
    EXPECT_EQ(owner, pad);
    EXPECT_FALSE(ColWorldOverlapBox(&owner, &filter_, &box, "pad")) << "the pad's own category";
    EXPECT_EQ(owner, nullptr);
    const BoundingBox_t above{VolP(59.5f, 1.5f, 59.5f), VolP(60.5f, 1.9f, 60.5f)};
    EXPECT_FALSE(ColWorldOverlapBox(&owner, &filter_, &above, nullptr)) << "inside the bounds, off the square";
}

// A ceiling: a pad's square at y = 1 over x, z in [9, 11] (a "colmesh"
// object: the default record of that row has cos inner 0.9999, cos outer
// 0.0001 and friction 0.1).
TEST_F(ColWorldVolumeTest, SlidesStopShortOfContactsTurnAlongThemAndRefuseHeadOn) {
    Pad("ballpad.cms", 10, 0, 10);
    const ColFilter_t* f = &filter_;
    const Vec4_t none{0, 0, 0, 0};
    Vec4_t moved{9, 9, 9, 9};

    // Too short to move, and no sphere at all: no query.
    const std::uint32_t before = ColQueryNumber();
    const BoundSphere_t ball{VolP(10, -2, 10), 0.5f};
    EXPECT_TRUE(SceneSlideSphere(&moved, &ball, 1, f, 0, 1, nullptr, 4, 1, none, Vec4_t{5e-6f, 0, 0, 0}));
    EXPECT_EQ(geom::Length(moved), 0.0f);
    EXPECT_TRUE(SceneSlideSphere(&moved, nullptr, 0.5f, f, 0, 1, nullptr, 4, 1, none, Vec4_t{2, 4, 0, 0}));
    EXPECT_FLOAT_EQ(moved.y, 2.0f);
    EXPECT_EQ(ColQueryNumber(), before);

    // Free space: the whole motion.
    const BoundSphere_t away{VolP(30, -2, 30), 0.5f};
    EXPECT_TRUE(SceneSlideSphere(&moved, &away, 1, f, 0, 1, nullptr, 4, 2, none, Vec4_t{1, 1, 0, 0}));
    EXPECT_NEAR(moved.x, 1.0f, 1e-5f);
    EXPECT_NEAR(moved.y, 1.0f, 1e-5f);

    // Head on into the ceiling: refused, nothing moves.
    ColHit_t contact;
    EXPECT_FALSE(SceneSlideSphere(&moved, &ball, 1, f, 0, 1, &contact, 4, 2, none, Vec4_t{0, 3, 0, 0}));
    EXPECT_EQ(geom::Length(moved), 0.0f);
    EXPECT_EQ(contact.owner, meshes_[0]) << "the contact is reported even when refused";

    // Slanted from under the ceiling's edge: the contact lies beyond the
    // motion's own length but within twice it, and the sphere is moved up to
    // it (less the skin), farther than the motion asked.
    const BoundSphere_t edge{VolP(9.2f, -2, 10), 0.5f};
    const Vec4_t slant{1.2f, 2.0f, 0, 0};
    contact = ColHit_t{};
    ASSERT_TRUE(SceneSlideSphere(&moved, &edge, 1, f, 0, 1, &contact, 4, 2, none, slant));
    EXPECT_EQ(contact.owner, meshes_[0]);
    const float top = -2.0f + moved.y + 0.5f;
    EXPECT_LT(top, 1.0f) << "the sphere stays under the ceiling";
    EXPECT_GT(top, 0.9f) << "and comes close to it";
    EXPECT_GT(moved.x, 0.0f);
    EXPECT_GT(geom::Length(moved), geom::Length(slant));
    // With one iteration an accepted contact uses it up: no movement.
    EXPECT_TRUE(SceneSlideSphere(&moved, &edge, 1, f, 0, 1, nullptr, 1, 2, none, slant));
    EXPECT_EQ(geom::Length(moved), 0.0f);
}

// Seeded motions of spheres through a small world of pads: whenever the
// slide answers true, its push-out sphere (0.01 smaller) at the place it
// moved to overlaps nothing.
TEST_F(ColWorldVolumeTest, ASlideThatSucceedsEndsClearOfEverything) {
    std::mt19937 random(20261214);
    std::uniform_real_distribution<float> across(2.0f, 14.0f), height(-1.0f, 3.0f), step(-3.0f, 3.0f);
    for (int i = 0; i < 12; ++i)
        Pad(i % 3 == 0 ? "ballpad.cms" : "pad.cms", across(random), height(random), across(random));
    const Vec4_t none{0, 0, 0, 0};
    int touched = 0;
    for (int i = 0; i < 500; ++i) {
        const BoundSphere_t ball{VolP(across(random), height(random), across(random)), 0.5f};
        if (world_->OverlapSphere(nullptr, &filter_, &ball)) continue;  // starts inside something
        const Vec4_t motion{step(random), step(random), step(random), 0};
        Vec4_t moved{0, 0, 0, 0};
        ColHit_t contact;
        if (!SceneSlideSphere(&moved, &ball, 1, &filter_, 0, 1, &contact, 3, 4, none, motion)) continue;
        if (contact.owner != nullptr) ++touched;
        const BoundSphere_t after{geom::Add(ball.centre, moved), ball.radius - 0.01f};
        EXPECT_FALSE(world_->OverlapSphere(nullptr, &filter_, &after))
            << "motion " << i << " from (" << ball.centre.x << ", " << ball.centre.y << ", " << ball.centre.z << ")";
    }
    // Slides along contacts occur, so the property is tested where it
    // matters.
    EXPECT_GT(touched, 20);
}

TEST_F(ColWorldVolumeTest, OverlapsAreResolvedWithALargerSphere) {
    Pad("ballpad.cms", 10, 0, 10);
    const Vec4_t none{0, 0, 0, 0};
    Vec4_t push{9, 9, 9, 9};
    // 0.005 below the ceiling: clear for the sphere itself, not for the
    // resolver's sphere 0.01 larger.
    const BoundSphere_t near{VolP(10, 0.495f, 10), 0.5f};
    EXPECT_FALSE(world_->OverlapSphere(nullptr, &filter_, &near));
    EXPECT_TRUE(SceneResolveSphereOverlap(&near, &filter_, 1, &push, 4, none));
    EXPECT_LT(push.y, 0.0f);
    const BoundSphere_t clear{VolP(10, 0.4f, 10), 0.5f};
    EXPECT_FALSE(SceneResolveSphereOverlap(&clear, &filter_, 1, &push, 4, none));
    EXPECT_EQ(geom::Length(push), 0.0f);

    // Inside the ceiling: pushed clear, or, with one iteration, pushed once
    // with overlaps left unknown: true with a zero total.
    const BoundSphere_t deep{VolP(10, 0.8f, 10), 0.5f};
    ASSERT_TRUE(SceneResolveSphereOverlap(&deep, &filter_, 1, &push, 4, none));
    const BoundSphere_t after{geom::Add(deep.centre, push), deep.radius + 0.01f};
    EXPECT_FALSE(world_->OverlapSphere(nullptr, &filter_, &after));
    EXPECT_TRUE(SceneResolveSphereOverlap(&deep, &filter_, 1, &push, 1, none));
    EXPECT_EQ(geom::Length(push), 0.0f);
    EXPECT_FALSE(SceneResolveSphereOverlap(&deep, &filter_, 1, &push, 0, none));
    EXPECT_FALSE(SceneResolveSphereOverlap(nullptr, &filter_, 1, &push, 4, none));
}

}  // namespace
