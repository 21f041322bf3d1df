/*
 * Checks the world's tile grid, its reference counting, the class registries, the ground its
 * heights put into the collision world, and its list of landscape textures. Heights are written as
 * raw samples and take effect when a tile is unlocked as modified while the changed switch is on;
 * that places the land object anew and moves its colliders. Colliders exist only while the world
 * is both current and activated, and they lock neighbouring tiles, which the lock counts show. A
 * test that builds a world has to give back the constructor's reference; SetCurrent holds a
 * separate one.
 */
#include <gtest/gtest.h>

#include "engine/qvt/scene/col_land.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/world/devir_world.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

class DevirWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        SceneClassRegistry().DeleteAll();
        // The result is not kept: construction enters the class into the registry and DeleteAll
        // takes it out again. It has to be there before a world is built, since a new world
        // already has a land object on each tile.
        new DevirObjectClass_LandObject_c();
    }
    void TearDown() override {
        DevirWorld_c::SetCurrent(nullptr);
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
    }
};

Vec4_t DevirP(float x, float y, float z) { return Vec4_t{x, y, z, 1.0f}; }

// Writes heights through the tiles, as the location does: with the bulk-edit
// switch on, each tile unlocked modified.
void DevirWriteHeights(DevirWorld_c& world, float (*height)(std::int32_t gx, std::int32_t gz)) {
    // Samples lie row by row along x, in sixteenths of a unit: a height of 0.25 becomes 4, and the
    // cast drops what is finer than 1/16.
    for (std::int32_t gz = 0; gz < world.HeightsDepth(); ++gz)
        for (std::int32_t gx = 0; gx < world.HeightsWidth(); ++gx)
            world.Heights()[gz * world.HeightsWidth() + gx] = static_cast<std::int16_t>(height(gx, gz) * 16.0f);
    // Without this switch a modified unlock leaves the land object as it was, and the new samples
    // would not reach its box or colliders.
    world.changed = 1;
    for (std::int32_t z = 0; z < world.TilesZ(); ++z)
        for (std::int32_t x = 0; x < world.TilesX(); ++x) world.UnlockTileLandObject(world.LockTileLandObject(x, z), true);
    world.changed = 0;
}

TEST_F(DevirWorldTest, EveryTileHoldsItsLandObject) {
    auto* world = new DevirWorld_c(3, 2);
    EXPECT_EQ(world->TilesX(), 3);
    EXPECT_EQ(world->TilesZ(), 2);
    for (std::int32_t z = 0; z < 2; ++z)
        for (std::int32_t x = 0; x < 3; ++x) {
            DevirLandObject_c* land = world->LockTileLandObject(x, z);
            ASSERT_NE(land, nullptr) << x << "," << z;
            EXPECT_EQ(land->tileX, static_cast<std::uint32_t>(x));
            EXPECT_EQ(land->tileZ, static_cast<std::uint32_t>(z));
            EXPECT_EQ(land->textureIndex, 0);
            // Tiles are 16 units wide: tile (2, 1) starts at x = 32 and ends at z = 32.
            EXPECT_FLOAT_EQ(land->GetBoundingBox()->min.x, 16.0f * x);
            EXPECT_FLOAT_EQ(land->GetBoundingBox()->max.z, 16.0f * z + 16.0f);
            world->UnlockTileLandObject(land, false);
        }
    // The grid is 3 tiles wide, so x runs from 0 to 2; a lock outside it gives null and leaves
    // nothing to unlock.
    EXPECT_EQ(world->LockTileLandObject(3, 0), nullptr);
    EXPECT_EQ(world->LockTileLandObject(-1, 0), nullptr);
    EXPECT_EQ(world->CountLockedTiles(), 0);
    world->ReleaseRef();
}

TEST_F(DevirWorldTest, ModifiedUnlockReplacesOnlyWhileChanged) {
    auto* world = new DevirWorld_c(2, 2);
    // With the switch off the planted 50 survives the unlock; with it on the box is computed again
    // from the samples. The same pointer is read after both unlocks, as the land object is
    // re-placed and not exchanged.
    for (const std::uint32_t changed : {0u, 1u}) {
        world->changed = changed;
        DevirLandObject_c* land = world->LockTileLandObject(1, 1);
        ASSERT_NE(land, nullptr);
        land->bounds.max.y = 50.0f;  // stands for a change the placement undoes
        world->UnlockTileLandObject(land, true);
        // Untouched samples stand at 1023.9375: re-placed, the flat box is 0.002 high.
        EXPECT_FLOAT_EQ(land->bounds.max.y, changed != 0 ? 1023.9375f + 0.002f : 50.0f) << changed;
        EXPECT_EQ(world->CountLockedTiles(), 0);
    }
    world->ReleaseRef();
}

TEST_F(DevirWorldTest, TilePoolHoldsAtMost2048Tiles) {
    auto* world = new DevirWorld_c(32, 32);  // 1024 tiles in use
    std::vector<SceneTile_c*> extra;
    // The grid's own 32 * 32 = 1024 tiles and these 1024 fill the pool to exactly 2048.
    for (int i = 0; i < 1024; ++i) extra.push_back(world->NewTile(100 + i, 0, 0));
    for (SceneTile_c* tile : extra) ASSERT_NE(tile, nullptr);
    EXPECT_EQ(world->NewTile(0, 5, 0), nullptr);
    // One freed tile makes room for one new tile and no more: the request after it gets null
    // again.
    world->DeleteTile(extra.back());
    extra.pop_back();
    SceneTile_c* again = world->NewTile(0, 5, 0);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(world->NewTile(0, 6, 0), nullptr);
    world->DeleteTile(again);
    for (SceneTile_c* tile : extra) world->DeleteTile(tile);
    world->ReleaseRef();
}

TEST_F(DevirWorldTest, CurrentWorldHoldsAReference) {
    auto* world = new DevirWorld_c(1, 1);
    DevirWorld_c::SetCurrent(world);
    EXPECT_EQ(world->refCount, 2);
    DevirWorld_c::SetCurrent(world);  // the same world twice stays balanced
    EXPECT_EQ(world->refCount, 2);
    EXPECT_EQ(DevirWorld_c::Current(), world);
    EXPECT_EQ(g_currentSceneWorld, world);
    EXPECT_EQ(g_currentEngineWorld, world);
    auto* other = new DevirWorld_c(2, 1);
    DevirWorld_c::SetCurrent(other);
    // Switching worlds drops the reference on the old one, so only the constructor's is left and
    // the next release ends it.
    EXPECT_EQ(world->refCount, 1);
    world->ReleaseRef();
    other->ReleaseRef();  // the current reference keeps it
    EXPECT_EQ(other->refCount, 1);
    DevirWorld_c::SetCurrent(nullptr);
    EXPECT_EQ(g_currentSceneWorld, nullptr);
    EXPECT_EQ(DevirWorld_c::Current(), nullptr);
}

TEST_F(DevirWorldTest, TheStandardClassesInTheirOrder) {
    SceneClassRegistry().DeleteAll();
    ColClassRegistry().DeleteAll();
    SceneSetClassFlag(31);  // stale: the mask is cleared first
    DevirCreateObjectClasses();
    std::vector<std::string> names;
    // Walks the indices upwards and skips empty slots, so the names come out in index order
    // whatever gaps lie between them.
    for (std::int32_t i = 0; i < ObjectClassRegistrator_c::kMaxClasses; ++i)
        if (SceneObjectClass_c* c = SceneClassRegistry().GetClassByIndex(i)) names.emplace_back(c->GetName());
    const std::vector<std::string> expected{"landobject", "sound",      "light",     "particles",     "attractor",
                                            "mesh",       "staticmesh", "scatter",   "instancedmesh", "camera"};
    EXPECT_EQ(names, expected);
    const auto bit = [](const char* name) { return SceneClassRegistry().GetClass(name)->GetBit(); };
    EXPECT_EQ(SceneGetClassFlagMask() & (1u << 31), 0u);
    for (const char* drawn : {"mesh", "staticmesh", "scatter"})
        EXPECT_NE(SceneGetClassFlagMask() & bit(drawn), 0u) << drawn;
    struct Collision {
        const char* scene;
        const char* name;
    };
    // A collision class has the same index as the scene class it stands for, so the scene class's
    // index is used to look it up in the collision registry.
    for (const Collision c : {Collision{"landobject", "collandobject"}, Collision{"mesh", "colmesh"},
                              Collision{"staticmesh", "staticcolmesh"}, Collision{"scatter", "colscatter"}}) {
        SceneObjectClass_c* col =
            ColClassRegistry().GetClassByIndex(SceneClassRegistry().GetClass(c.scene)->GetIndex());
        ASSERT_NE(col, nullptr) << c.scene;
        EXPECT_STREQ(col->GetName(), c.name);
    }
}

// The world's heights, its collision world and its land objects' colliders:
// traces and sweeps through the collision world meet the ground the heights
// describe, once the world is current and its objects are active.
TEST_F(DevirWorldTest, ItsLandObjectsStandInItsCollisionWorldOnItsHeights) {
    ColClassRegistry().DeleteAll();
    new ColObjectClass_Land_c;
    auto* world = new DevirWorld_c(2, 2);
    EXPECT_EQ(world->HeightsWidth(), 32);
    EXPECT_EQ(world->HeightsDepth(), 32);
    ASSERT_NE(world->CollisionWorld(), nullptr);
    EXPECT_EQ(world->CollisionWorld()->CountX(), 4);
    EXPECT_EQ(world->CollisionWorld()->CountY(), 255);
    // A ramp rising a quarter unit per unit of x.
    DevirWriteHeights(*world, [](std::int32_t gx, std::int32_t) { return 0.25f * static_cast<float>(gx); });
    DevirLandObject_c* land = world->LockTileLandObject(1, 0);
    ASSERT_NE(land, nullptr);
    // Tile (1, 0) starts at sample 16, and 0.25 * 16 = 4. The last sample is 31, and 0.25 * 31 =
    // 7.75; there is no sample 32 to take the box up to 8.
    EXPECT_FLOAT_EQ(land->bounds.min.y, 4.0f) << "from the heights of its samples";
    EXPECT_FLOAT_EQ(land->bounds.max.y, 7.75f) << "up to the grid's last column";
    world->UnlockTileLandObject(land, false);

    // Current but not active: no colliders, the ground is not there.
    DevirWorld_c::SetCurrent(world);
    // From here the current reference alone keeps the world, so the pointer is good until
    // SetCurrent(nullptr) at the end.
    world->ReleaseRef();
    EXPECT_EQ(g_currentColWorld, static_cast<SceneWorld_c*>(world->CollisionWorld()));
    EXPECT_EQ(g_currentLandTiles, static_cast<SceneLandTiles_i*>(world));
    const ColFilter_t filter;
    ColHit_t hit;
    EXPECT_FALSE(world->CollisionWorld()->TraceSegment(DevirP(5.5f, 50, 5.5f), DevirP(5.5f, -50, 5.5f), &hit, &filter));

    DevirWorld_c::SetCurrent(world, true);
    for (std::int32_t z = 0; z < 2; ++z)
        for (std::int32_t x = 0; x < 2; ++x) {
            DevirLandObject_c* l = world->LockTileLandObject(x, z);
            for (ColLand_c* c : l->colliders) {
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(c->represented, l);
            }
            world->UnlockTileLandObject(l, false);
        }
    EXPECT_GT(world->CountLockedTiles(), 0) << "colliders hold their neighbours";
    // The plane y = 0.25x has the normal (-0.25, 1, 0) divided by its length sqrt(1.0625); this is
    // the y part, about 0.970.
    const float slope = 1.0f / std::sqrt(1.0f + 0.0625f);
    struct Case {
        const char* what;
        float x, z;
        bool hits;
    };
    // Ground spans samples 0 to 31, so x = 31.5 lies past the last column and the trace meets
    // nothing, while x = 30.5 still hits.
    const Case cases[] = {
        {"inside the first tile", 5.5f, 5.5f, true},
        {"across a block border", 8.25f, 7.75f, true},
        {"in the tile east", 20.5f, 3.25f, true},
        {"in the tile south-east", 30.5f, 30.5f, true},
        {"the grid's last column", 31.5f, 10.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hit = ColHit_t{};
        ASSERT_EQ(world->CollisionWorld()->TraceSegment(DevirP(c.x, 50, c.z), DevirP(c.x, -50, c.z), &hit, &filter),
                  c.hits);
        if (!c.hits) continue;
        EXPECT_NEAR(hit.contact.point.y, 0.25f * c.x, 1e-4);
        EXPECT_NEAR(hit.contact.normal.x, -0.25f * slope, 1e-4);
        EXPECT_NEAR(hit.contact.normal.y, slope, 1e-4);
        // Integer division picks the tile: x = 20.5 and z = 3.25 give 20 / 16 = 1 and 3 / 16 = 0.
        DevirLandObject_c* expected = world->LockTileLandObject(static_cast<std::int32_t>(c.x) / 16,
                                                                static_cast<std::int32_t>(c.z) / 16);
        EXPECT_EQ(hit.owner, expected);
        world->UnlockTileLandObject(expected, false);
    }
    // A sphere dropped onto the ramp rests on it: its centre one radius
    // from the ramp's plane.
    const BoundSphere_t ball{DevirP(12.0f, 20.0f, 4.0f), 1.0f};
    hit = ColHit_t{};
    ASSERT_TRUE(world->CollisionWorld()->SweepSphere(Vec4_t{0, -30, 0, 0}, &hit, &filter, &ball));
    EXPECT_NEAR(hit.contact.normal.y, slope, 1e-3);
    EXPECT_NEAR((hit.contact.point.y - 0.25f * hit.contact.point.x) * slope, 0.0f, 1e-3) << "the contact lies on it";

    // New heights rewritten through the tiles move the colliders with them.
    DevirWriteHeights(*world, [](std::int32_t, std::int32_t) { return 40.0f; });
    ASSERT_TRUE(world->CollisionWorld()->TraceSegment(DevirP(5.5f, 80, 5.5f), DevirP(5.5f, -50, 5.5f), &hit, &filter));
    EXPECT_NEAR(hit.contact.point.y, 40.0f, 1e-4);

    // No longer current: the colliders are gone, and with them their locks.
    DevirWorld_c::SetCurrent(nullptr);
    EXPECT_EQ(g_currentColWorld, nullptr);
    EXPECT_EQ(g_currentLandTiles, nullptr);
}

// A land object enters only its own world's collision world, and only
// while that world is current.
TEST_F(DevirWorldTest, LandObjectsEnterOnlyTheirCurrentWorld) {
    ColClassRegistry().DeleteAll();
    new ColObjectClass_Land_c;
    auto* first = new DevirWorld_c(1, 1);
    auto* second = new DevirWorld_c(2, 2);
    DevirWorld_c::SetCurrent(second, true);
    DevirLandObject_c* land = first->LockTileLandObject(0, 0);
    land->CreateCollision();
    EXPECT_EQ(land->colliders[0], nullptr) << "the current landscape is another world's";
    first->UnlockTileLandObject(land, false);
    land = second->LockTileLandObject(0, 0);
    EXPECT_NE(land->colliders[0], nullptr);
    // A second set for this tile would raise the count below from 16 to 20.
    land->CreateCollision();  // once only
    std::int32_t listed = 0;
    for (SceneLink_t* l = second->CollisionWorld()->ClassListHead(ColClassRegistry().GetClass("collandobject")->GetIndex());
         l != nullptr; l = l->next)
        ++listed;
    EXPECT_EQ(listed, 16) << "four for each of the four land objects";
    second->UnlockTileLandObject(land, false);
    // Needs the unlock just above, or the first tile would count as well. Tile (1, 1) is a
    // neighbour of all three others but counts once.
    EXPECT_EQ(second->CountLockedTiles(), 3) << "the tiles east, south and south-east of the first";
    // Made current again without activation: the objects have left.
    DevirWorld_c::SetCurrent(second);
    land = second->LockTileLandObject(0, 0);
    EXPECT_EQ(land->colliders[0], nullptr);
    second->UnlockTileLandObject(land, false);
    EXPECT_EQ(second->CollisionWorld()->ClassListHead(ColClassRegistry().GetClass("collandobject")->GetIndex()),
              nullptr);
    EXPECT_EQ(second->CountLockedTiles(), 0) << "and with them their locks";
    DevirWorld_c::SetCurrent(nullptr);
    first->ReleaseRef();
    second->ReleaseRef();
}

}  // namespace

namespace {

TEST_F(DevirWorldTest, LandscapeTextureRecordsAreFoundByTextureAndTakenOut) {
    auto* world = new DevirWorld_c(1, 1);
    // Stand-in texture objects: only their addresses are kept.
    alignas(16) unsigned char a[1], b[1], c[1];
    const auto texture = [](unsigned char* p) { return reinterpret_cast<RenderTextureObject_c*>(p); };
    // One record is reused with a changing texture, so the list has to keep the values of each
    // call and not refer to this variable.
    DevirTextureObject_t record;
    for (unsigned char* p : {a, b, c}) {
        record.texture = texture(p);
        world->AddLandscapeTexture(record);
    }
    EXPECT_EQ(world->FindLandscapeTexture(texture(b)), 1);
    EXPECT_EQ(world->FindLandscapeTexture(nullptr), -1);
    world->RemoveLandscapeTexture(0);
    EXPECT_EQ(world->LandscapeTextureCount(), 2);
    EXPECT_EQ(world->FindLandscapeTexture(texture(a)), -1);
    EXPECT_EQ(world->FindLandscapeTexture(texture(b)), 0);  // later records move down
    EXPECT_EQ(world->GetTextureRecord(1)->texture, texture(c));
    // The two records left are at 0 and 1, so 2 is the first index past the end; these calls
    // change nothing.
    for (const std::int32_t outside : {-1, 2, 99}) world->RemoveLandscapeTexture(outside);
    EXPECT_EQ(world->LandscapeTextureCount(), 2);
    world->ReleaseRef();
}

}  // namespace
