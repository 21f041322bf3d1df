/*
 * Checks a scene world divided into tiles: how an object's bounds become a range of tiles, how
 * tiles come and go as objects are linked and unlinked, and how queries, visibility and storage
 * use those links. The fixture builds a world of 16 by 4 by 16 tiles and makes it the current one;
 * AddBox and AddSphere put objects in it, while TilesOf and ClassList read the links back. Tests
 * that need other sizes build a second TestWorld, and point CurrentWorld at it before objects go
 * in or are read. Expected results come from hand-worked cases or from a plain loop over slots or
 * objects.
 */
#include "engine/qvt/scene/scene_world.h"

#include "engine/qvt/geom/overlap.h"

#include "tests/engine/qvt/scene/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace scene_test;
using namespace platform;

namespace {

BoundingBox_t Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return BoundingBox_t{{x0, y0, z0, 1}, {x1, y1, z1, 1}};
}

// Tiles are 8 units wide, so the grid covers 128 units in x and z and 32 in y. Dividing a
// coordinate by 8 and dropping the fraction gives its tile index: 20 / 8 is tile 2.
class SceneWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration is repeated for each test because TearDown empties the registry again.
        RegisterTestClasses();
        world_ = std::make_unique<TestWorld>(8, 65536);
        world_->Setup(16, 4, 16);
        CurrentWorld() = world_.get();
    }
    void TearDown() override {
        // The world goes first, while the registry still holds its classes. CurrentWorld keeps a
        // plain pointer, so it has to be cleared by hand or the next user would find a stale
        // address.
        world_.reset();
        CurrentWorld() = nullptr;
        SceneClassRegistry().DeleteAll();
    }

    // The bounds must be set before AddObject, since the tile range is worked out from them when
    // the object is linked. The box is in world coordinates; the position is set to its centre but
    // does not shift it.
    template <class T>
    T* AddBox(const BoundingBox_t& b) {
        T* o = new T;
        o->UseBox(b);
        o->SetPosition(Vec4_t{(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f, 1});
        world_->AddObject(o);
        o->inWorld = true;
        return o;
    }
    // Follows the same order as AddBox: bounds, position, then the link into the world. The
    // sphere's centre doubles as the position.
    template <class T>
    T* AddSphere(float x, float y, float z, float r) {
        T* o = new T;
        o->UseSphere(BoundSphere_t{{x, y, z, 1}, r});
        o->SetPosition(Vec4_t{x, y, z, 1});
        world_->AddObject(o);
        o->inWorld = true;
        return o;
    }

    // Follows the object's own chain of placement cells, one for each tile it is linked to, so the
    // size of the result is the number of tiles. An object outside the grid has no cells and gives
    // an empty vector.
    std::vector<const SceneTile_c*> TilesOf(const SceneObject_c* o) {
        std::vector<const SceneTile_c*> out;
        for (ScenePlacementCell_t* c = o->placement; c != nullptr; c = c->objectNext) out.push_back(c->tile);
        return out;
    }
    // Starts at the head of the class list, where new objects are put, so the front of the result
    // is the object added last.
    std::vector<SceneObject_c*> ClassList(int index) {
        std::vector<SceneObject_c*> out;
        for (SceneLink_t* l = world_->ClassListHead(index); l != nullptr; l = l->next) out.push_back(l->object);
        return out;
    }

    std::unique_ptr<TestWorld> world_;
};

}  // namespace

TEST_F(SceneWorldTest, RangesOfBoxesAndSpheres) {
    struct Case {
        BoundingBox_t box;
        bool empty;
        std::int32_t x0, x1;
    };
    // Only x varies; y and z stay within one tile. In the fifth case 120 / 8 is 15 and 500 / 8 is
    // 62, which is clamped to the last tile, 15. A NaN coordinate has to give an empty range, not
    // an arbitrary index.
    const Case cases[] = {
        {Box(0, 0, 0, 8, 1, 1), false, 0, 0},     // the maximum on a boundary stays in tile 0
        {Box(0, 0, 0, 8.01f, 1, 1), false, 0, 1},
        {Box(-5, 0, 0, -1, 1, 1), false, 0, 0},   // -5 / 8 truncates to 0
        {Box(-20, 0, 0, -10, 1, 1), true, 0, 0},  // -2 .. -1: empty after clamping
        {Box(120, 0, 0, 500, 1, 1), false, 15, 15},
        {Box(NAN, 0, 0, 5, 1, 1), true, 0, 0},
        {Box(-1e30f, 0, 0, 1e30f, 1, 1), false, 0, 15},
    };
    // Objects of earlier cases stay in the world, so finding the new one at the front of its class
    // list also shows that additions go to the head.
    for (const Case& c : cases) {
        Mesh* o = AddBox<Mesh>(c.box);
        EXPECT_EQ(o->range.empty != 0, c.empty) << c.box.min.x << ".." << c.box.max.x;
        if (!c.empty) {
            EXPECT_EQ(o->range.x0, c.x0);
            EXPECT_EQ(o->range.x1, c.x1);
            // With one tile in y and z, the number of tiles is just the span in x: 0 to 15 gives
            // 16.
            EXPECT_EQ(TilesOf(o).size(), static_cast<std::size_t>(c.x1 - c.x0 + 1));
        } else {
            EXPECT_TRUE(TilesOf(o).empty());
        }
        EXPECT_EQ(ClassList(0).front(), o);  // in its class list either way
    }
    // A sphere touching 8 reaches both tiles; one short of it only the first.
    Light* touching = AddSphere<Light>(4, 1, 1, 4);
    EXPECT_EQ(touching->range.x0, 0);
    EXPECT_EQ(touching->range.x1, 1);
    Light* inside = AddSphere<Light>(4, 1, 1, 3.99f);
    EXPECT_EQ(inside->range.x1, 0);
}

TEST_F(SceneWorldTest, TileTableSizesAndRemovalMarks) {
    struct Case {
        std::int32_t x, y, z, capacity;
    };
    // The expected sizes fit each count being rounded up to a power of two before multiplying,
    // with 65536 as the upper limit. 3 by 5 by 1 gives 4 * 8 * 1 = 32, where rounding the product
    // 15 would give 16; 300 by 1 by 300 would give 512 * 512 and is held at the limit.
    for (const Case& c : {Case{100, 1, 100, 16384}, Case{300, 1, 300, 65536}, Case{3, 5, 1, 32}, Case{1, 1, 1, 1}}) {
        TestWorld w(8, 16);
        w.Setup(c.x, c.y, c.z);
        EXPECT_EQ(w.GetTileTable()->Capacity(), c.capacity);
    }

    // Tiles whose hashes collide share a probe chain; removing one leaves a
    // tombstone exactly when the chain goes on past its slot.
    SceneTileTable_c& table = *world_->GetTileTable();
    ASSERT_EQ(table.Capacity(), 16 * 4 * 16);
    // These tiles belong to the test, not to the table. The world outlives this vector, so the
    // table is cleared at the end of the test, before the tiles are freed.
    std::vector<std::unique_ptr<SceneTile_c>> owned;
    // hash = x ^ y*256 ^ z*16: (1,0,0), (17,0,1) and (33,0,2) all hash to 1.
    for (auto xyz : {std::array<int, 3>{1, 0, 0}, {17, 0, 1}, {33, 0, 2}}) {
        owned.push_back(std::make_unique<SceneTile_c>(xyz[0], xyz[1], xyz[2]));
        // 17 ^ 16 and 33 ^ 32 both leave 1, the same as the first tile's x alone.
        EXPECT_EQ(table.Hash(xyz[0], xyz[1], xyz[2]), 1u);
    }
    SceneTile_c* tiles[3] = {owned[0].get(), owned[1].get(), owned[2].get()};
    for (SceneTile_c* t : tiles) ASSERT_TRUE(table.Insert(t));
    EXPECT_FALSE(table.Insert(tiles[1]));  // already there
    // The insertion order fixes the places: the first tile takes slot 1, and each later one moves
    // on to the next slot of the probe chain. The checks below depend on s0, s1 and s2 holding the
    // three tiles in that order.
    const std::uint32_t s0 = 1, s1 = table.NextSlot(s0), s2 = table.NextSlot(s1);
    EXPECT_EQ(table.Slots()[s2].tile, tiles[2]);
    table.Remove(tiles[1]);  // the chain goes on: tombstone
    EXPECT_EQ(table.Slots()[s1].tile, nullptr);
    // Without the mark, a search for the third tile would stop at this empty slot and miss it.
    EXPECT_EQ(table.Slots()[s1].deleted, 1);
    EXPECT_EQ(table.Get(33, 0, 2), tiles[2]);  // found past the tombstone
    table.Remove(tiles[2]);  // the end of the chain: free
    EXPECT_EQ(table.Slots()[s2].deleted, 0);
    EXPECT_EQ(table.Get(17, 0, 1), nullptr);
    // Reuse must also clear the mark, or the slot would count as holding a tile and as deleted at
    // once.
    ASSERT_TRUE(table.Insert(tiles[1]));  // reuses the tombstone
    EXPECT_EQ(table.Slots()[s1].tile, tiles[1]);
    EXPECT_EQ(table.Slots()[s1].deleted, 0);
    table.ClearAll();
    EXPECT_EQ(table.CountTiles(), 0);
}

// Tile counts and walks stop at the last slot a tile was put in: over seeded
// random inserts and removals (probe chains wrapping past the table's end
// among them) they find what a walk over every slot finds, and clearing
// the table starts it afresh.
TEST(SceneTileTable, WalksFindWhatAWholeScanFinds) {
    SceneTileTable_c table(4, 4, 4, 256, 97);
    std::vector<std::unique_ptr<SceneTile_c>> owned;
    // 8 * 8 * 4 makes 256 different tiles, so the steps below keep meeting the same ones again.
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int z = 0; z < 4; ++z) owned.push_back(std::make_unique<SceneTile_c>(x, y, z));
    // The reference result: it looks at every slot up to the capacity and does not rely on the
    // used end that the iterator and the count stop at.
    const auto whole_scan = [&table] {
        std::vector<SceneTile_c*> tiles;
        for (std::int32_t i = 0; i < table.Capacity(); ++i)
            if (table.Slots()[i].tile != nullptr) tiles.push_back(table.Slots()[i].tile);
        return tiles;
    };
    std::uint32_t state = 71u;
    for (int round = 0; round < 3; ++round) {
        for (int step = 0; step < 600; ++step) {
            // Unsigned arithmetic wraps, so the sequence is the same on every run and a failing
            // round and step can be reproduced.
            state = state * 1103515245u + 12345u;
            // With 256 tiles the index is bits 8 to 15 of the state, while the choice between
            // inserting and removing below uses the top four bits. Ten of their sixteen values
            // insert, so the table tends to fill up.
            SceneTile_c* tile = owned[(state >> 8) % owned.size()].get();
            if ((state >> 28) < 10)
                (void)table.Insert(tile);
            else
                table.Remove(tile);
            const std::vector<SceneTile_c*> expected = whole_scan();
            std::vector<SceneTile_c*> walked;
            for (SceneTileTable_c::Iterator it(&table); it.IsValid(); it.Advance()) walked.push_back(it.Current());
            // The order is compared too: the iterator has to visit tiles by rising slot index, as
            // the scan does.
            ASSERT_EQ(walked, expected) << "round " << round << " step " << step;
            ASSERT_EQ(table.CountTiles(), static_cast<std::int32_t>(expected.size()));
            // This is the rule that lets walks stop early: no tile may sit at or beyond the used
            // end. A removal may leave the end too high, but an insertion must never leave it too
            // low.
            for (std::int32_t i = table.UsedEnd(); i < table.Capacity(); ++i)
                ASSERT_EQ(table.Slots()[i].tile, nullptr) << i;
        }
        // The next round starts on the same table, so any mark left over from this round would
        // show up there.
        table.ClearAll();
        EXPECT_EQ(table.UsedEnd(), 0);
        EXPECT_FALSE(SceneTileTable_c::Iterator(&table).IsValid());
    }
}

TEST_F(SceneWorldTest, MovesKeepOrClearTileBounds) {
    Mesh* o = AddBox<Mesh>(Box(2, 2, 2, 6, 6, 6));
    // Locking computes the bounds if they are stale, which is why they can be read right away.
    // Passing false on unlocking keeps them; passing true, as further down, marks them stale.
    SceneTile_c* tile = world_->LockTile(0, 0, 0);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->boundsValid, 1);
    EXPECT_EQ(tile->bounds.min.x, 2.0f);
    EXPECT_EQ(tile->bounds.max.y, 6.0f);
    world_->UnlockTile(tile, false);

    // Inward (shrinking within the known bounds): still valid.
    o->ownBox = Box(3, 3, 3, 5, 5, 5);
    o->SetPosition(Vec4_t{0, 0, 0, 1});
    // The old bounds of 2 to 6 still enclose a box of 3 to 5. They are looser than needed, but
    // valid bounds only have to contain the contents.
    EXPECT_EQ(tile->boundsValid, 1);
    // Outward: cleared, and recomputed on the next lock.
    o->ownBox = Box(1, 3, 3, 5, 5, 5);
    o->SetPosition(Vec4_t{0, 0, 0, 1});
    EXPECT_EQ(tile->boundsValid, 0);
    ASSERT_EQ(world_->LockTile(0, 0, 0), tile);
    EXPECT_EQ(tile->bounds.min.x, 1.0f);
    EXPECT_EQ(tile->bounds.max.x, 5.0f);
    world_->UnlockTile(tile, true);
    EXPECT_EQ(tile->boundsValid, 0);

    // Classes that do not count for bounds never invalidate them; the
    // vertical extent is clipped to 0..2048 only.
    world_->UpdateTileBounds(tile);
    AddSphere<Light>(4, 4, 4, 1);
    EXPECT_EQ(tile->boundsValid, 1);
    // Bounds take in the whole box of an object and are not cut to the tile: this tile is 8 units
    // high, yet its upper bound becomes 2048. Only the vertical limits apply, turning -100 into 0
    // and 5000 into 2048.
    Mesh* tall = AddBox<Mesh>(Box(0.5f, -100, 0.5f, 1, 5000, 1));
    world_->UpdateTileBounds(tile);
    EXPECT_EQ(tile->bounds.min.y, 0.0f);
    EXPECT_EQ(tile->bounds.max.y, 2048.0f);
    EXPECT_EQ(tile->bounds.min.x, 0.5f);
    (void)tall;

    // A move to other tiles relinks.
    o->ownBox = Box(20, 1, 1, 21, 2, 2);
    o->SetPosition(Vec4_t{0, 0, 0, 1});
    ASSERT_EQ(TilesOf(o).size(), 1u);
    EXPECT_EQ(TilesOf(o)[0]->x, 2);
}

TEST_F(SceneWorldTest, LockedTilesSurviveEmptying) {
    Mesh* a = AddBox<Mesh>(Box(1, 1, 1, 2, 2, 2));
    Mesh* b = AddBox<Mesh>(Box(9, 1, 1, 10, 2, 2));
    SceneTile_c* locked = world_->LockTile(0, 0, 0);
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(world_->CountLockedTiles(), 1);
    EXPECT_EQ(world_->LockTile(5, 0, 5), nullptr);  // none is created
    world_->RemoveObject(a);
    EXPECT_EQ(world_->GetTileTable()->Get(0, 0, 0), locked);
    // A lock counts as use: the tile holds no object any more but is not reported empty until it
    // is unlocked.
    EXPECT_FALSE(world_->IsTileEmpty(locked));
    world_->UnlockTile(locked, false);
    EXPECT_TRUE(world_->IsTileEmpty(locked));
    EXPECT_EQ(world_->GetTileTable()->Get(0, 0, 0), locked);  // unlocking does not delete
    world_->RemoveObject(b);
    EXPECT_EQ(world_->GetTileTable()->Get(1, 0, 0), nullptr);  // unlocked: deleted with its last cell
    // The empty tile left behind by the unlock still exists, so it still has bounds to return,
    // while the deleted one gives null.
    EXPECT_NE(world_->GetTileBounds(0, 0, 0), nullptr);
    EXPECT_EQ(world_->GetTileBounds(1, 0, 0), nullptr);
}

TEST_F(SceneWorldTest, SphereQueriesVisitEachObjectOnce) {
    // From 6 to 10 the box crosses the boundary at 8 in both x and z. A query reaches it through
    // four tiles, which is what makes duplicates possible.
    Mesh* big = AddBox<Mesh>(Box(6, 1, 6, 10, 2, 10));  // four tiles
    ASSERT_EQ(TilesOf(big).size(), 4u);
    Light* lamp = AddSphere<Light>(7, 1.5f, 7, 0.5f);
    AddSphere<Light>(60, 1.5f, 60, 0.5f);  // far away
    Sound* sound = AddSphere<Sound>(7, 1.5f, 7, 5);

    SceneObject_c* out[8];
    const BoundSphere_t probe{{8, 1.5f, 8, 1}, 4};
    const std::uint32_t before = SceneWorldQueryNumber();
    std::int32_t n = world_->QueryObjectsInSphere(&probe, out, 8, 0xFFFFFFFFu);
    // Each query takes a new number and stamps the objects it meets with it, so an object met
    // again through another tile can be recognised. No per-query reset of the stamps is needed.
    EXPECT_EQ(SceneWorldQueryNumber(), before + 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::count(out, out + n, big), 1);
    EXPECT_EQ(std::count(out, out + n, lamp), 1);
    EXPECT_EQ(std::count(out, out + n, sound), 0);  // outside the grid
    EXPECT_EQ(big->queryStamp, SceneWorldQueryNumber());

    // The output array has room for one, so the query must stop at the first hit even though two
    // objects match.
    EXPECT_EQ(world_->QueryObjectsInSphere(&probe, out, 1, 0xFFFFFFFFu), 1);
    EXPECT_EQ(world_->CountLockedTiles(), 0);  // the early stop unlocked its tile
    // Bit n of the mask admits class index n: meshes are 0, lights 1 and sounds 2.
    EXPECT_EQ(world_->QueryObjectsInSphere(&probe, out, 8, 1u << 1), 1);  // lights only
    EXPECT_EQ(out[0], lamp);
    // The lamp is about 1.41 from the probe's centre, but the two radii add up to only 1. The box
    // does contain that centre and is kept out by the mask alone.
    const BoundSphere_t miss{{8, 1.5f, 8, 1}, 0.5f};
    EXPECT_EQ(world_->QueryObjectsInSphere(&miss, out, 8, 1u << 1), 0);
    const BoundSphere_t nowhere{{NAN, 0, 0, 1}, 1};
    EXPECT_EQ(world_->QueryObjectsInSphere(&nowhere, out, 8, ~0u), 0);
}

TEST_F(SceneWorldTest, SphereQueriesMatchALoopOverEveryObject) {
    // A fixed seed keeps the scene and the query numbers in the failure messages repeatable.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> pos(1.0f, 127.0f), height(5.0f, 20.0f), size(0.2f, 9.0f);
    std::vector<TestObject*> all;
    for (int i = 0; i < 1500; ++i) {
        const float x = pos(rng), y = height(rng), z = pos(rng), s = size(rng);
        if (i % 3 == 0)
            all.push_back(AddSphere<Light>(x, y, z, s));
        else
            all.push_back(AddBox<Mesh>(Box(x - s, y - s * 0.5f, z - s, x + s * 0.7f, y + s, z + s * 0.3f)));
    }
    // Move a third of them about, so that tiles come and go.
    for (int i = 0; i < 1500; i += 3) all[i]->MoveTo(pos(rng), height(rng), pos(rng));
    // There are 1500 objects, so room for 2000 means that no query is cut short and the sets can
    // be compared whole.
    std::vector<SceneObject_c*> out(2000);
    for (int q = 0; q < 300; ++q) {
        const BoundSphere_t probe{{pos(rng), height(rng), pos(rng), 1}, size(rng) * 2};
        const std::int32_t n = world_->QueryObjectsInSphere(&probe, out.data(), 2000, ~0u);
        std::vector<SceneObject_c*> got(out.begin(), out.begin() + n), expected;
        for (TestObject* o : all) {
            Contact_t c;
            // Applies the overlap test for the kind of bounds the object has, without looking at
            // tiles. A difference from the query then points at the tile ranges or the links.
            if (o->box != nullptr ? Frustum_t::IntersectsBounds(&c, &probe, o->box)
                                  : BoundSphere_Overlap(&c, &probe, o->sphere))
                expected.push_back(o);
        }
        // The query returns objects in tile order and the loop in creation order, so both are
        // sorted by address first.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(got, expected) << "query " << q;
    }
    EXPECT_EQ(world_->CountLockedTiles(), 0);
}

TEST_F(SceneWorldTest, VisibleTilesOfAViewVolume) {
    // A camera at x = 4, z = -10 looking along +z with a narrow view: tiles
    // along its axis are seen, tiles far to the side are not.
    AddBox<Mesh>(Box(3, 1, 20, 5, 2, 22));     // ahead: inside
    AddBox<Mesh>(Box(100, 1, 20, 102, 2, 22)); // far right: outside
    // Its maxima of 8 and 48 lie on tile boundaries and stay in the lower tile, so the box
    // occupies only tile (0, 0, 5).
    AddBox<Mesh>(Box(0, 0, 40, 8, 8, 48));     // wide box ahead, partly outside the narrow view
    D3DXMATRIX view, proj, vp;
    const D3DXVECTOR3 eye{4, 1.5f, -10}, at{4, 1.5f, 10}, up{0, 1, 0};
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    // The view angle is 0.1 radians. At z = 20, 30 units from the eye, the view is about 1.5 wide
    // to either side, enough for the first box, which reaches 1. At z = 40 it is about 2.5, too
    // little for the wide box, which reaches 4.
    D3DXMatrixPerspectiveFovLH(&proj, 0.1f, 1.0f, 1.0f, 200.0f);
    D3DXMatrixMultiply(&vp, &view, &proj);
    Frustum_t f;
    f.FromMatrix(&vp);
    SceneTile_c* head = world_->CollectVisibleTiles(&f);
    ASSERT_NE(head, nullptr);
    std::vector<SceneTile_c*> seen;
    for (SceneTile_c* t = head; t != nullptr; t = t->nextVisible) seen.push_back(t);
    ASSERT_EQ(seen.size(), 2u);
    // x outermost, z innermost: (0, 0, 2) is pushed before (0, 0, 5), so the
    // later one heads the list.
    EXPECT_EQ(seen[0]->z, 5);
    EXPECT_EQ(seen[0]->visibility, 2);
    EXPECT_EQ(seen[1]->z, 2);
    // 1 means wholly inside and 2 partly. The tile itself is 8 wide and would stick out of the
    // view here, so the result shows that the bounds of its contents are tested, not the tile's
    // cube.
    EXPECT_EQ(seen[1]->visibility, 1);
    // The far box lies at 100 / 8, which is tile 12. The tile exists but is marked 0 and stays off
    // the list.
    EXPECT_EQ(world_->GetTileTable()->Get(12, 0, 2)->visibility, 0);
}

TEST_F(SceneWorldTest, NoGridClassesAndCellExhaustion) {
    // A radius of 100 would cover much of the grid, so a missing placement comes from the class
    // and not from the size.
    Sound* s = AddSphere<Sound>(4, 1, 4, 100);
    EXPECT_EQ(s->placement, nullptr);
    EXPECT_TRUE(s->range.empty);
    EXPECT_EQ(world_->GetTileTable()->CountTiles(), 0);
    s->MoveTo(40, 1, 40);
    EXPECT_EQ(world_->GetTileTable()->CountTiles(), 0);
    EXPECT_EQ(ClassList(2).front(), s);

    // The second argument is the number of placement cells, here just three for the whole world.
    TestWorld small(8, 3);
    small.Setup(16, 1, 16);
    CurrentWorld() = &small;
    Mesh* wide = new Mesh;
    wide->UseBox(Box(0, 0, 0, 40, 1, 1));  // five tiles, three cells
    small.AddObject(wide);
    EXPECT_EQ(TilesOf(wide).size(), 3u);
    // The two tiles for which no cell was left must not remain in the table as empty entries.
    EXPECT_EQ(small.GetTileTable()->CountTiles(), 3);
    small.RemoveObject(wide);
    EXPECT_EQ(small.GetTileTable()->CountTiles(), 0);
    Mesh* fits = new Mesh;
    fits->UseBox(Box(0, 0, 0, 20, 1, 1));
    small.AddObject(fits);
    EXPECT_EQ(TilesOf(fits).size(), 3u);  // every cell came back
    // The small world ends with this scope, so the fixture's world is made current again before
    // that.
    CurrentWorld() = world_.get();
}

TEST_F(SceneWorldTest, ClearRemovesEveryObjectAndSetupRaisesCounts) {
    // Each box is 4 wide and starts on a multiple of 8, so five boxes fill five separate tiles.
    for (int i = 0; i < 5; ++i) AddBox<Mesh>(Box(i * 8.0f, 1, 1, i * 8.0f + 4, 2, 2));
    AddSphere<Sound>(1, 1, 1, 1);
    EXPECT_EQ(world_->GetTileTable()->CountTiles(), 5);
    world_->Clear();
    EXPECT_EQ(world_->GetTileTable()->CountTiles(), 0);
    EXPECT_EQ(world_->ClassListHead(0), nullptr);
    EXPECT_EQ(world_->ClassListHead(2), nullptr);
    EXPECT_EQ(world_->TilesInUse(), 0);

    TestWorld w(8, 16);
    // Counts below 1 are raised to 1, so the world has at least one tile along each axis.
    w.Setup(0, -3, 2);
    EXPECT_EQ(w.CountX(), 1);
    EXPECT_EQ(w.CountY(), 1);
    EXPECT_EQ(w.CountZ(), 2);

    Mesh probe;
    probe.range = TileRange_t{0, 17, 0, 0, 0, 0, 0};
    EXPECT_TRUE(world_->IsRangeTooLarge(&probe));  // a span of 17 > 128 / 8
    // 17 - 1 is 16, exactly the limit, which is still allowed.
    probe.range.x0 = 1;
    EXPECT_FALSE(world_->IsRangeTooLarge(&probe));
    EXPECT_FALSE(world_->IsRangeTooLarge(nullptr));
}

using SceneWorldDeathTest = SceneWorldTest;

TEST_F(SceneWorldDeathTest, MovingAnObjectWithoutBoundsIsFatal) {
    // The statement runs in a child process, so the broken object never reaches the world of the
    // parent. The x range of -20 to -10 lies outside the grid, which gives the empty range the
    // check needs.
    EXPECT_EXIT(
        {
            // An object that lost its bounds: its (empty) range does not
            // change, so the move is checked against the tile bounds.
            Mesh* o = AddBox<Mesh>(Box(-20, 1, 1, -10, 2, 2));
            o->box = nullptr;
            world_->PlaceObject(o);
        },
        testing::ExitedWithCode(1), "Object has no bounding box or bounding sphere");
}

namespace {

// The hook is a plain function pointer and cannot carry state, so the last message is kept in a
// global.
std::string g_damage;
void RecordDamage(const char* text) { g_damage = text; }

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(SceneWorldTest, StoredWorldsReadBackIdentically) {
    std::vector<SceneObject_c*> made;
    for (int i = 0; i < 6; ++i) {
        // Each box is 12 wide and starts 9 after the last, so neighbours share tiles. The last
        // runs from 45 to 57, which is tiles 5 to 7.
        Mesh* m = AddBox<Mesh>(Box(i * 9.0f, 1, 2, i * 9.0f + 12, 3, 4));
        m->tag = 100 + i;
        made.push_back(m);
    }
    for (int i = 0; i < 3; ++i) AddSphere<Light>(5.0f + i * 20, 2, 5, 3)->tag = 200 + i;
    AddSphere<Sound>(1, 1, 1, 2)->tag = 300;
    // A lock count is stored with its tile. Locking brings the bounds up to
    // date; any later link leaves them stale, as reading the world does.
    world_->LockTile(0, 0, 0)->boundsValid = 0;

    std::string dir = testing::TempDir() + "scene_world_XXXXXX";
    // mkdtemp replaces the six X characters in place, so dir holds the real path afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    // The graph header has to come before the world, and the reading side below follows the same
    // order. A failed ASSERT leaves only this lambda, not the test.
    auto write = [&](SceneWorld_c& w, const std::string& path) {
        Writeable_c out(path.c_str(), 0x00010000);
        ASSERT_TRUE(out.Open());
        Serializer_c::SerializeGraphHeader(out, false);
        w.Serialize(out);
        ASSERT_TRUE(out.Close());
    };
    testing::internal::CaptureStdout();
    write(*world_, dir + "/a.bin");
    const std::string printed = testing::internal::GetCapturedStdout();
    // A prefix check: the length printed after the text is free to change with the stored data.
    EXPECT_EQ(printed.rfind("SceneWorld_c objects are serialized. Length = ", 0), 0u) << printed;
    const std::vector<std::uint8_t> first = ReadFile(dir + "/a.bin");

    // The copy has the same tile size and counts but fewer placement cells; the cell capacity does
    // not have to match the stored world.
    TestWorld copy(8, 4096);
    copy.Setup(16, 4, 16);
    CurrentWorld() = &copy;
    {
        Readable_c in(first.data(), static_cast<std::uint32_t>(first.size()), "a.bin", 0x00010000);
        ASSERT_TRUE(in.Open());
        Serializer_c::SerializeGraphHeader(in, false);
        testing::internal::CaptureStdout();
        copy.Serialize(in);
        const std::string read_printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(read_printed.rfind("SceneWorld_c objects are serialized. Length = ", 0), 0u);
        ASSERT_FALSE(in.HasError());
        // Nothing may be left over, which shows that reading consumes exactly what writing
        // produced.
        EXPECT_EQ(in.Remaining(), 0u);
    }
    // Same class lists in the same order, same tiles.
    for (int index = 0; index < 3; ++index) {
        // Tags stand in for identity, since the objects read back are new ones at other addresses.
        std::vector<std::int32_t> tags_a, tags_b;
        for (SceneLink_t* l = world_->ClassListHead(index); l; l = l->next) tags_a.push_back(static_cast<TestObject*>(l->object)->tag);
        for (SceneLink_t* l = copy.ClassListHead(index); l; l = l->next) tags_b.push_back(static_cast<TestObject*>(l->object)->tag);
        EXPECT_EQ(tags_a, tags_b) << "class " << index;
    }
    EXPECT_EQ(copy.GetTileTable()->CountTiles(), world_->GetTileTable()->CountTiles());
    EXPECT_EQ(copy.CountLockedTiles(), 1);
    const SceneObject_c* back = copy.ClassListHead(0)->object;
    EXPECT_EQ(static_cast<const TestObject*>(back)->tag, 105);
    // The pointer has to lead to the new object's own box; a stored address would be meaningless
    // here.
    EXPECT_EQ(back->box, &static_cast<const TestObject*>(back)->ownBox);
    EXPECT_EQ(back->range.x0, 5);
    EXPECT_EQ(back->range.x1, 7);
    EXPECT_EQ(TilesOf(back).size(), 3u);

    testing::internal::CaptureStdout();
    write(copy, dir + "/b.bin");
    testing::internal::GetCapturedStdout();
    const std::vector<std::uint8_t> second = ReadFile(dir + "/b.bin");
    ASSERT_EQ(second.size(), first.size());
    // Compared byte by byte so that a failure names the first offset that differs.
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(second[i], first[i]) << "offset " << i;

    // Damage: every cut of the file is refused without leaks or crashes.
    Serializer_c::SetFatalHook(&RecordDamage);
    // Dividing by 97 and adding 1 keeps it to at most 97 cut lengths, spread over the file. Each
    // gets a fresh world, so nothing from one attempt affects the next.
    for (std::size_t cut = 4; cut < first.size(); cut += first.size() / 97 + 1) {
        TestWorld w(8, 4096);
        w.Setup(16, 4, 16);
        CurrentWorld() = &w;
        Readable_c in(first.data(), static_cast<std::uint32_t>(cut), "cut.bin", 0x00010000);
        ASSERT_TRUE(in.Open());
        Serializer_c::SerializeGraphHeader(in, false);
        testing::internal::CaptureStdout();
        w.Serialize(in);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(in.HasError()) << cut;
    }
    // A tile's stored object naming another class is damage: the object
    // kind named is never handed the tile to read into.
    const std::string tileName = "SceneTile_c";
    // Names are stored as a four-byte length, low byte first, followed by the characters without a
    // terminator. For this name of 11 characters that is 11, 0, 0, 0.
    std::vector<std::uint8_t> stored = {static_cast<std::uint8_t>(tileName.size()), 0, 0, 0};
    stored.insert(stored.end(), tileName.begin(), tileName.end());
    auto at = std::search(first.begin(), first.end(), stored.begin(), stored.end());
    ASSERT_NE(at, first.end());
    std::vector<std::uint8_t> renamed(first.begin(), at);
    const std::string other = kMesh;
    // The length is rewritten along with the name, so the stream still parses and only the class
    // is wrong.
    renamed.insert(renamed.end(), {static_cast<std::uint8_t>(other.size()), 0, 0, 0});
    renamed.insert(renamed.end(), other.begin(), other.end());
    renamed.insert(renamed.end(), at + static_cast<std::ptrdiff_t>(stored.size()), first.end());
    {
        TestWorld w(8, 4096);
        w.Setup(16, 4, 16);
        CurrentWorld() = &w;
        Readable_c in(renamed.data(), static_cast<std::uint32_t>(renamed.size()), "renamed.bin", 0x00010000);
        ASSERT_TRUE(in.Open());
        Serializer_c::SerializeGraphHeader(in, false);
        // The cuts above have already left messages here; without clearing, an old one could be
        // mistaken for the new report.
        g_damage.clear();
        testing::internal::CaptureStdout();
        w.Serialize(in);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(in.HasError());
        EXPECT_NE(g_damage.find("is not a tile body"), std::string::npos) << g_damage;
        // The refused tile must not be left in the table half read.
        EXPECT_EQ(w.GetTileTable()->CountTiles(), 0);
    }
    Serializer_c::SetFatalHook(nullptr);
    CurrentWorld() = world_.get();
    std::filesystem::remove_all(dir);
}
