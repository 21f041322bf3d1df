// Segment queries over an engine world's objects, the sphere query on the
// current world and the static meshes' refresh after moves behind the
// world's back.
#include <gtest/gtest.h>

#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/devir_world.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// A 2 x 1 world on flat ground at 0 (land boxes 0 .. 0.002) with two static
// meshes of one mesh: its box (7, 4, 7) .. (9, 6, 13) holds two hit spheres
// of radius 1 at (8, 5, 8) and (8, 5, 12). "near" stands as built (tile 0),
// "far" 16 further in x (tile 1).
class DevirTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SceneClassRegistry().DeleteAll();
        // The classes come before the world and its objects, which look up their class bit when
        // they are masked in a query.
        new DevirObjectClass_LandObject_c();
        staticMeshClass = new DevirObjectClass_StaticMesh_c();
        world = new DevirWorld_c(2, 1);
        for (std::int32_t gz = 0; gz < world->HeightsDepth(); ++gz)
            for (std::int32_t gx = 0; gx < world->HeightsWidth(); ++gx) world->Heights()[gz * world->HeightsWidth() + gx] = 0;
        world->changed = 1;
        // With the heights now at 0, unlocking with true brings each land object's box up to date.
        // The `changed` field is set just for this and cleared again afterwards.
        for (std::int32_t x = 0; x < 2; ++x) world->UnlockTileLandObject(world->LockTileLandObject(x, 0), true);
        world->changed = 0;

        auto* mesh = new Mesh_c;
        mesh->box = BoundingBox_t{{7, 4, 7, 1}, {9, 6, 13, 1}};
        mesh->body.tables = std::make_shared<MeshTables_t>();
        // The spheres cover z 7 to 9 and 11 to 13, so a gap of 2 is left inside the box. The cases
        // at z = 10 use it to tell a box query from a sphere query.
        mesh->body.tables->spheres = {BoundSphere_t{{8, 5, 8, 1}, 1.0f}, BoundSphere_t{{8, 5, 12, 1}, 1.0f}};
        mesh->body.tables->sphereCounts[0] = mesh->body.tables->sphereCounts[3] = 2;
        near = Place(mesh, 0.0f);
        // 16 is one tile's width, so this box lies at x 23 to 25.
        far = Place(mesh, 16.0f);
        // Gives up the test's own reference; the two instances keep the mesh alive.
        mesh->Release();
    }
    void TearDown() override {
        DevirWorld_c::SetCurrent(nullptr);
        // The world is released before the class registries are emptied, since its objects belong
        // to those classes.
        world->ReleaseRef();
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
    }

    SceneStaticMesh_c* Place(Mesh_c* mesh, float x) {
        auto* object = new SceneStaticMesh_c(new MeshInstance_c(mesh, false), nullptr);
        // Set before the object is added, so the world enters it in the right tiles at once. A
        // later change of position needs MoveObject, or DevirRefreshStaticMeshes as in the last
        // test.
        object->SetPosition(Vec4_t{x, 0, 0, 1});
        world->AddObject(object);
        return object;
    }
    DevirLandObject_c* Land(std::int32_t x) {
        DevirLandObject_c* land = world->LockTileLandObject(x, 0);
        // The object belongs to the world and outlives the lock, so the pointer can be returned
        // and compared after unlocking. Releasing the lock here keeps the tests' count of locked
        // tiles at 0.
        world->UnlockTileLandObject(land, false);
        return land;
    }
    // A query mask has one bit for each class; the tests join this bit and the land bit to choose
    // what is seen.
    std::uint32_t MeshBit() const { return staticMeshClass->GetBit(); }
    std::uint32_t LandBit() const { return 1u << world->LandClassIndex(); }

    DevirObjectClass_StaticMesh_c* staticMeshClass = nullptr;
    DevirWorld_c* world = nullptr;
    SceneStaticMesh_c* near = nullptr;
    SceneStaticMesh_c* far = nullptr;
};

Vec4_t TraceP(float x, float y, float z) { return Vec4_t{x, y, z, 1.0f}; }

TEST_F(DevirTraceTest, TheNearestHitOfBoxesOrHitSpheres) {
    enum Kind { kBounds, kObjects };
    struct Case {
        const char* what;
        Kind kind;
        bool land;  // the land class in the mask besides the meshes
        Vec4_t start, end;
        const char* hit;  // "near", "far", "land0", "land1" or null for none
        Vec4_t point, normal;
    };
    // The line runs at x = 8.5 past a centre at x = 8, so it enters at sqrt(1 - 0.25) = 0.866
    // before the centre: z = 8 - 0.866 = 7.134. The expected normal is that offset from the centre
    // divided by the radius 1.
    const float rim = 8.0f - std::sqrt(0.75f);  // a sphere of radius 1 entered 0.5 off its centre
    const Case cases[] = {
        {"the box face along z", kBounds, false, TraceP(8.5f, 5, 0), TraceP(8.5f, 5, 15), "near", TraceP(8.5f, 5, 7),
         Vec4_t{0, 0, -1, 0}},
        {"the sphere inside the box, outward normal", kObjects, false, TraceP(8.5f, 5, 0), TraceP(8.5f, 5, 15), "near",
         TraceP(8.5f, 5, rim), Vec4_t{0.5f, 0, -std::sqrt(0.75f), 0}},
        {"between the spheres the box still stops bounds", kBounds, false, TraceP(0, 5, 10), TraceP(31, 5, 10), "near",
         TraceP(7, 5, 10), Vec4_t{-1, 0, 0, 0}},
        {"between the spheres objects pass both meshes", kObjects, false, TraceP(0, 5, 10), TraceP(31, 5, 10), nullptr,
         {}, {}},
        {"from the far side the far mesh is nearest", kObjects, false, TraceP(31, 5, 8), TraceP(0, 5, 8), "far",
         TraceP(25, 5, 8), Vec4_t{1, 0, 0, 0}},
        {"land objects have no instance: their boxes", kObjects, true, TraceP(20, 10, 4), TraceP(20, -1, 4), "land1",
         TraceP(20, 0.002f, 4), Vec4_t{0, 1, 0, 0}},
        {"land outside the mask is not seen", kObjects, false, TraceP(20, 10, 4), TraceP(20, -1, 4), nullptr, {}, {}},
        {"a segment without length", kBounds, true, TraceP(8, 5, 8), TraceP(8, 5, 8), nullptr, {}, {}},
        {"a segment beside the grid", kBounds, true, TraceP(-50, 5, -50), TraceP(-40, 5, -40), nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The meshes are in the mask for each case, so a land hit also shows that no mesh was
        // nearer.
        const std::uint32_t mask = MeshBit() | (c.land ? LandBit() : 0u);
        DevirWorld_c::TraceHit_t hit;
        const bool found = c.kind == kBounds ? world->TraceBounds(&hit, mask, c.start, c.end)
                                             : world->TraceObjects(&hit, mask, c.start, c.end);
        // Checked before the branch, so it holds for hits and misses alike: a query that returns
        // early must still unlock its tiles.
        EXPECT_EQ(world->CountLockedTiles(), 0);
        if (c.hit == nullptr) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        const std::string name(c.hit);
        // The casts give the branches one common type, which the conditional expression needs.
        SceneObject_c* want = name == "near" ? static_cast<SceneObject_c*>(near)
                              : name == "far" ? static_cast<SceneObject_c*>(far)
                              : Land(name == "land0" ? 0 : 1);
        EXPECT_EQ(hit.object, want);
        EXPECT_NEAR(hit.contact.point.x, c.point.x, 1e-4f);
        EXPECT_NEAR(hit.contact.point.y, c.point.y, 1e-4f);
        EXPECT_NEAR(hit.contact.point.z, c.point.z, 1e-4f);
        EXPECT_NEAR(hit.contact.normal.x, c.normal.x, 1e-4f);
        EXPECT_NEAR(hit.contact.normal.y, c.normal.y, 1e-4f);
        EXPECT_NEAR(hit.contact.normal.z, c.normal.z, 1e-4f);
    }
}

TEST_F(DevirTraceTest, NoTraceObjectsAndOtherClassesAreSkippedAndEachIsStamped) {
    const Vec4_t start = TraceP(31, 5, 8), end = TraceP(0, 5, 8);
    DevirWorld_c::TraceHit_t hit;
    // The line comes from x = 31 and meets the far mesh first. With this byte set it is passed
    // over, and the near sphere is entered at 8 + 1 = 9.
    far->collisionByte = 1;
    ASSERT_TRUE(world->TraceObjects(&hit, MeshBit(), start, end));
    EXPECT_EQ(hit.object, near) << "the far mesh is marked not to be traced";
    EXPECT_NEAR(hit.contact.point.x, 9.0f, 1e-4f);
    // Tested once per query: the stamp is this query's.
    EXPECT_EQ(near->queryStamp, SceneWorldQueryNumber());
    // The marked mesh was skipped before it was stamped, so its stamp still belongs to an earlier
    // query.
    EXPECT_NE(far->queryStamp, SceneWorldQueryNumber());
    far->collisionByte = 0;
    // The line runs at y = 5, while the land boxes end at 0.002.
    EXPECT_FALSE(world->TraceObjects(&hit, LandBit(), start, end)) << "only the land class asked, at mesh height";
    // A mesh standing in both tiles is found from the far one.
    far->SetPosition(Vec4_t{8, 0, 0, 1});
    // Needed after SetPosition, so the mesh stands in its new tiles. Its box is now x 15 to 17, on
    // both sides of the border at 16.
    world->MoveObject(far);
    ASSERT_TRUE(world->TraceBounds(&hit, MeshBit(), TraceP(31, 5, 10), TraceP(0, 5, 10)));
    EXPECT_EQ(hit.object, far);
    // The far mesh ends at 17 and the near one at 9, so coming from the right 17 is met first.
    EXPECT_NEAR(hit.contact.point.x, 17.0f, 1e-4f);
    EXPECT_EQ(world->CountLockedTiles(), 0);
}

TEST_F(DevirTraceTest, TheSphereQueryRunsOnTheCurrentWorld) {
    // Reaches x 21 to 27, which takes in the far box at 23 to 25 and stays well clear of the near
    // one, ending at 9.
    const BoundSphere_t around{{24, 5, 10, 1}, 3.0f};
    SceneObject_c* found[4] = {};
    EXPECT_EQ(DevirQueryObjects(&around, found, 4, MeshBit()), 0) << "no current world";
    DevirWorld_c::SetCurrent(world);
    ASSERT_EQ(DevirQueryObjects(&around, found, 4, MeshBit()), 1);
    EXPECT_EQ(found[0], far);
    const BoundSphere_t ground{{20, 1, 4, 1}, 2.0f};
    // The sphere reaches down to y = -1 and so through the ground of tile 1. Tile 0 ends 4 units
    // away and the far box begins 3 units off in x alone, so one object is found.
    ASSERT_EQ(DevirQueryObjects(&ground, found, 4, LandBit() | MeshBit()), 1);
    EXPECT_EQ(found[0], Land(1));
}

TEST_F(DevirTraceTest, RefreshingStaticMeshesPlacesMovedMeshesAndClearsTheirMarks) {
    DevirRefreshStaticMeshes();  // no current world: nothing happens
    DevirWorld_c::SetCurrent(world);
    // Moved into tile 1 without telling the world: box and tiles are stale.
    platform::D3DXMatrixTranslation(&near->world, 12.0f, 0.0f, 0.0f);
    // Adds the mark 0x100 to whatever the word holds, which lets the end of the test check that
    // the other bits survive.
    near->SetCollisionWord(near->collisionWord | 0x100u);
    // Two bits, of which the refresh may remove one. A land object is used to show that marks are
    // cleared on more than the static meshes.
    Land(0)->SetCollisionWord(0x300u);
    // The matrix was written directly, so the stored box still has its old edge. This makes sure
    // that the change below comes from the refresh.
    EXPECT_FLOAT_EQ(near->GetBoundingBox()->min.x, 7.0f);
    DevirRefreshStaticMeshes();
    // 7 + 12 = 19 and 9 + 12 = 21, the mesh's own box moved by the new matrix.
    EXPECT_FLOAT_EQ(near->GetBoundingBox()->min.x, 19.0f);
    EXPECT_FLOAT_EQ(near->GetBoundingBox()->max.x, 21.0f);
    // Reaches as far as x = 7.5, so it would touch the old box starting at 7. Finding nothing
    // shows that the mesh has left its old tile.
    const BoundSphere_t tile0{{4, 5, 10, 1}, 3.5f};
    SceneObject_c* found[4] = {};
    EXPECT_EQ(DevirQueryObjects(&tile0, found, 4, MeshBit()), 0) << "gone from tile 0";
    DevirWorld_c::TraceHit_t hit;
    // At x = 24 the line passes beside the near box, now 19 to 21, and meets the far one; the next
    // trace at x = 20 does the reverse. Both meshes are thus found in the same tile.
    ASSERT_TRUE(world->TraceBounds(&hit, MeshBit(), TraceP(24, 5, 0), TraceP(24, 5, 15)));
    EXPECT_EQ(hit.object, far);
    ASSERT_TRUE(world->TraceBounds(&hit, MeshBit(), TraceP(20, 5, 0), TraceP(20, 5, 15)));
    EXPECT_EQ(hit.object, near) << "found in tile 1, where far stands too";
    // The far mesh was neither moved nor marked and must come out with the same clear bits.
    for (SceneSpotlitObject_c* object : {static_cast<SceneSpotlitObject_c*>(near), static_cast<SceneSpotlitObject_c*>(far),
                                         static_cast<SceneSpotlitObject_c*>(Land(0))}) {
        EXPECT_EQ(object->objectFlags & SceneFlag_Collision, 0u);
        EXPECT_EQ(object->collisionWord & 0x100u, 0u);
    }
    EXPECT_EQ(Land(0)->collisionWord, 0x200u) << "only bit 0x100 goes";
    // 0x101 before the refresh and 1 after it: the bit that was there before the mark is kept.
    EXPECT_EQ(near->collisionWord, 1u);
}

}  // namespace
