/*
 * Checks how the collision world turns a trace into a result: which tiles it walks, in which order
 * it hands their object lists to a collision class, and which hit it keeps. A small class that
 * traces solid boxes records the lists it gets, so a test can compare the walk as well as the
 * answer. The class registries and the query number are global, so tests that need classes
 * register the scene classes first, then the collision class, and empty both registries at the
 * end. Further tests cover the tile pool, the gate cylinder and the bounds tests of a single tile.
 */
#include "engine/qvt/scene/col_world.h"

#include "engine/qvt/geom/col_settings.h"
#include "engine/qvt/geom/ray_tests.h"
#include "test_world.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

using namespace scene_test;

namespace {

Vec4_t ColP(float x, float y, float z) { return Vec4_t{x, y, z, 1.0f}; }

// A collision object with bounds (what the world links it by) and a solid
// box inside them (what its class traces against), as a mesh whose bounds
// are larger than its triangles.
class BoxColObject : public ColObject_c {
public:
    BoxColObject(ColObjectClass_c* cls, SceneObject_c* represented, const BoundingBox_t& bounds_, const BoundingBox_t& solid_,
                 std::uint32_t word = 1)
        : ColObject_c(cls, represented, word), bounds(bounds_), solid(solid_) {
        box = &bounds;
    }
    void UpdatePlacement() override {}
    BoundingBox_t bounds;
    BoundingBox_t solid;
    int tests = 0;
};

// Traces its objects' solid boxes; records every list it is handed (by tile).
class BoxColClass : public ColObjectClass_c {
public:
    // The base looks up the scene class kMesh and takes its index, so that class must be
    // registered before this one is built.
    BoxColClass() : ColObjectClass_c("tboxcol", kMesh) {}

    // Runs once for each list handed over; first must not be null, as its tile is recorded.
    // BeginQuery sets the point from which AcceptHit measures distance, Admit drops objects that
    // are disabled, masked out or already stamped in this query, and AcceptHit keeps the nearest
    // hit, the first one on a tie.
    bool TraceSegment(ScenePlacementCell_t* first, const ColFilter_t* filter, Vec4_t start, Vec4_t end) override {
        visited.push_back({first->tile->x, first->tile->z});
        layers.push_back(first->tile->y);
        BeginQuery(start);
        for (ScenePlacementCell_t* c = first; c != nullptr; c = c->tileNext) {
            auto* o = static_cast<BoxColObject*>(c->object);
            if (!Admit(o, filter)) continue;
            ++o->tests;
            const Vec4_t d{end.x - start.x, end.y - start.y, end.z - start.z, 0};
            const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            // The direction is made a unit vector. A segment without length would divide by zero
            // here, but the world refuses those before it asks a class.
            const Ray_t ray{start, Vec4_t{d.x / len, d.y / len, d.z / len, 0}};
            Contact_t hit;
            if (!Ray_BoxContact(&hit, &ray, &o->solid)) continue;
            const float dx = hit.point.x - start.x, dy = hit.point.y - start.y, dz = hit.point.z - start.z;
            // The ray has no end, so a contact past the segment is dropped here. Squares are
            // compared, which saves a root: on a segment of length 3, a contact 5 away gives 25 >
            // 9.
            if (dx * dx + dy * dy + dz * dz > len * len) continue;
            AcceptHit(hit, o);
        }
        return hit.owner != nullptr;
    }
    bool SweepSphere(ScenePlacementCell_t*, const ColFilter_t*, const BoundSphere_t*, Vec4_t) override { return false; }
    bool OverlapBox(ScenePlacementCell_t*, const ColFilter_t*, const BoundingBox_t*) override { return false; }
    bool OverlapSphere(ScenePlacementCell_t*, const ColFilter_t*, const BoundSphere_t*, ColPush_t*) override {
        return false;
    }

    std::vector<std::pair<std::int32_t, std::int32_t>> visited;  // (x, z) of each list handed over
    std::vector<std::int32_t> layers;
};

class ColWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestClasses();
        ColClassRegistry().DeleteAll();
        cls = new BoxColClass;
        // A 128 x 128 landscape, as the engine world sets its collision world up.
        world.reset(new ColWorld_c(8, 8, 8, 65536));
        // The integer divisions give 16, 255 and 16. Tiles are 8 wide, so a coordinate divided by
        // 8 and rounded down is the tile index in the tests below.
        world->Setup(128 / 8, 2047 / 8, 128 / 8);
        owner = new Mesh;
    }
    void TearDown() override {
        world->Clear();
        world.reset();
        owner->ReleaseRef();
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
    }

    // bounds decides the tiles the object is linked into and solid what a trace can hit; keeping
    // them apart lets a test have an object handed over without a hit.
    BoxColObject* Add(const BoundingBox_t& bounds, const BoundingBox_t& solid, std::uint32_t word = 1) {
        auto* o = new BoxColObject(cls, owner, bounds, solid, word);
        world->AddObject(o);
        return o;
    }
    BoxColObject* Add(const BoundingBox_t& box) { return Add(box, box); }

    struct WorldDeleter {
        void operator()(ColWorld_c* w) const { w->Release(); }
    };
    BoxColClass* cls = nullptr;
    std::unique_ptr<ColWorld_c, WorldDeleter> world;
    Mesh* owner = nullptr;
    ColFilter_t filter;
};

}  // namespace

TEST_F(ColWorldTest, AVerticalSegmentVisitsOneColumnBottomToTop) {
    // Added from the top down, so the bottom to top order checked below cannot come from the order
    // of adding. Box 7 spans y 57 to 58, and the trace coming down from 62 enters it at 58.
    for (int y = 7; y >= 0; --y) Add(BoundingBox_t{ColP(9, y * 8 + 1.0f, 9), ColP(10, y * 8 + 2.0f, 10)});
    ColHit_t out;
    out.triangle = 7;
    ASSERT_TRUE(world->TraceSegment(ColP(9.5f, 62, 9.5f), ColP(9.5f, 0.5f, 9.5f), &out, &filter));
    EXPECT_NEAR(out.contact.point.y, 58.0f, 1e-4) << "the top box, nearest the start";
    EXPECT_EQ(out.owner, owner);
    for (const auto& c : cls->visited) EXPECT_EQ(c, std::make_pair(1, 1));
    // All eight layers are asked, though the nearest box is in the last: a hit in a lower layer
    // must not end the walk inside a column, as a nearer one may follow.
    EXPECT_EQ(cls->layers, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(ColWorldTest, ADiagonalStepsAlongZFirst) {
    // A flat plate over the whole walk that is never hit.
    Add(BoundingBox_t{ColP(0, 4, 0), ColP(40, 5, 40)}, BoundingBox_t{ColP(100, 100, 100), ColP(101, 101, 101)});
    ColHit_t out;
    EXPECT_FALSE(world->TraceSegment(ColP(4, 4.5f, 4), ColP(28, 4.5f, 28), &out, &filter));
    // The line crosses x and z boundaries together at 8, 16 and 24. Each time the step in z comes
    // first, so (0, 0) leads to (0, 1) and then (1, 1).
    const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {{0, 0}, {0, 1}, {1, 1}, {1, 2},
                                                                         {2, 2}, {2, 3}, {3, 3}};
    EXPECT_EQ(cls->visited, expected);
    EXPECT_EQ(out.owner, nullptr);
    EXPECT_EQ(out.object, nullptr);
}

TEST_F(ColWorldTest, AHitAheadIsReArmedAndAcceptedInItsColumn) {
    // Bounds from x 2 to 40, solid from x 20: linked into columns 0 to 4.
    BoxColObject* big = Add(BoundingBox_t{ColP(2, 2, 2), ColP(40, 6, 6)}, BoundingBox_t{ColP(20, 2, 2), ColP(40, 6, 6)});
    ColHit_t out;
    ASSERT_TRUE(world->TraceSegment(ColP(1, 4, 4), ColP(60, 4, 4), &out, &filter));
    EXPECT_EQ(out.object, big);
    EXPECT_NEAR(out.contact.point.x, 20.0f, 1e-4);
    // Column 2 covers x 16 to 24 and holds the contact at 20. A hit beyond the current column is
    // refused and the object's stamp is taken back, or the object would be skipped when its column
    // comes.
    EXPECT_EQ(big->tests, 3) << "refused in columns 0 and 1, accepted in column 2";
    EXPECT_EQ(big->collisionStamp, ColQueryNumber());
    EXPECT_EQ(cls->visited.back(), std::make_pair(2, 0)) << "the walk ends with the column of the hit";

    // Within 0.002 of the boundary at x = 16: taken by column 1.
    BoxColObject* edge = Add(BoundingBox_t{ColP(10, 2, 10), ColP(30, 6, 14)},
                             BoundingBox_t{ColP(16.0015f, 2, 10), ColP(30, 6, 14)});
    cls->visited.clear();
    ASSERT_TRUE(world->TraceSegment(ColP(1, 4, 12), ColP(60, 4, 12), &out, &filter));
    EXPECT_EQ(out.object, edge);
    EXPECT_EQ(edge->tests, 1);
    EXPECT_EQ(cls->visited.back(), std::make_pair(1, 1));
}

TEST_F(ColWorldTest, AdmissionStampsAndTies) {
    // One object in three tiles of the query: tested once.
    BoxColObject* wide = Add(BoundingBox_t{ColP(1, 1, 1), ColP(3, 20, 3)}, BoundingBox_t{ColP(100, 0, 0), ColP(101, 1, 1)});
    // Refused by the include mask: stamped all the same.
    BoxColObject* other = Add(BoundingBox_t{ColP(1, 1, 4), ColP(3, 20, 6)}, BoundingBox_t{ColP(1, 1, 4), ColP(3, 20, 6)}, 0x800);
    BoxColObject* off = Add(BoundingBox_t{ColP(1, 1, 4), ColP(3, 20, 6)}, BoundingBox_t{ColP(1, 1, 4), ColP(3, 20, 6)}, 2);
    off->disabled = 1;
    ColHit_t out;
    const std::uint32_t before = ColQueryNumber();
    // The segment climbs through three layers and near its end crosses the solid boxes of other
    // and off, so the miss shows that both were refused and not merely passed by.
    EXPECT_FALSE(world->TraceSegment(ColP(2, 0.5f, 2), ColP(2, 22, 5), &out, &filter));
    EXPECT_EQ(ColQueryNumber(), before + 1);
    EXPECT_EQ(wide->tests, 1);
    EXPECT_EQ(other->tests, 0);
    EXPECT_EQ(other->collisionStamp, ColQueryNumber());
    EXPECT_EQ(off->tests, 0);

    // Equal distances: the first accepted hit stays.
    cls->BeginQuery(ColP(0, 0, 0));
    // Both (3, 4, 0) and (0, 5, 0) are 5 from the start. The mesh hit further down is only 4 away,
    // so it replaces the one kept.
    Contact_t c{ColP(3, 4, 0), Vec4_t{0, 0, 1, 0}};
    cls->AcceptHit(c, wide);
    Contact_t same{ColP(0, 5, 0), Vec4_t{0, 1, 0, 0}};
    cls->AcceptHit(same, other);
    EXPECT_EQ(cls->hit.object, wide);
    EXPECT_EQ(cls->bestDistance, 5.0f);
    ColMeshHit_t meshHit{Contact_t{ColP(0, 0, 4), Vec4_t{0, 0, 1, 0}}, 12};
    cls->AcceptMeshHit(meshHit, other, nullptr);
    EXPECT_EQ(cls->hit.object, other);
    EXPECT_EQ(cls->hit.triangle, 12);

    // The query object applies the same rule to the hits passed to it. Both lie 2 from the start
    // and only the second names an object, so a null object shows which one stayed.
    ColQuery_t q;
    q.Begin(ColP(0, 0, 0), ColP(9, 9, 9));
    ColHit_t got;
    EXPECT_FALSE(q.GetResult(&got));
    ColHit_t h;
    h.contact.point = ColP(0, 2, 0);
    h.owner = owner;
    q.Accept(h);
    ColHit_t tie = h;
    tie.contact.point = ColP(2, 0, 0);
    tie.object = wide;
    q.Accept(tie);
    ASSERT_TRUE(q.GetResult(&got));
    EXPECT_EQ(got.object, nullptr) << "the tie keeps the first";
    EXPECT_EQ(got.contact.point.y, 2.0f);
}

TEST_F(ColWorldTest, SegmentsThatCannotHitReturnAtOnce) {
    Add(BoundingBox_t{ColP(1, 1, 1), ColP(3, 3, 3)});
    ColHit_t out;
    // Set beforehand, so the null below proves that a refused trace still resets the result.
    out.owner = owner;
    const std::uint32_t before = ColQueryNumber();
    EXPECT_FALSE(world->TraceSegment(ColP(-50, 2, -50), ColP(-20, 2, -30), &out, &filter));
    EXPECT_EQ(ColQueryNumber(), before) << "an empty range is refused before the query starts";
    EXPECT_EQ(out.owner, nullptr);
    out.owner = owner;
    EXPECT_FALSE(world->TraceSegment(ColP(2, 2, 2), ColP(2, 2, 2), &out, &filter)) << "no length";
    EXPECT_EQ(out.owner, nullptr);
    EXPECT_TRUE(cls->visited.empty());
    // A class left out of the mask is not asked.
    filter.classMask = 0;
    EXPECT_FALSE(world->TraceSegment(ColP(2, 0, 2), ColP(2, 9, 2), &out, &filter));
    EXPECT_TRUE(cls->visited.empty());
}

// Slots never handed out are taken in index order after the returned ones
// (last in, first out): over a seeded random run of takes and returns the
// pool hands out what a list of all slots, each returned one pushed on its
// front, hands out, and counts the same free slots.
TEST_F(ColWorldTest, TilePoolHandsOutSlotsAsOneFreeList) {
    world->InitTilePool();
    // Slots 0 and 1 give the slot size; given back, 0 comes first again.
    auto* const slot0 = static_cast<unsigned char*>(world->TakeTile());
    auto* const slot1 = static_cast<unsigned char*>(world->TakeTile());
    const std::ptrdiff_t size = slot1 - slot0;
    ASSERT_GT(size, 0);
    world->ReturnTile(slot1);
    world->ReturnTile(slot0);
    // The model: a stack of slot indices whose back is taken next.
    std::vector<std::int32_t> model;
    // Filled from the highest index down to 2, then 1 and 0, because the back is taken next. That
    // gives 0, 1, 2 and so on, the same order as the pool after the two returns.
    for (std::int32_t i = ColWorld_c::kTileSlots - 1; i >= 2; --i) model.push_back(i);
    model.push_back(1);
    model.push_back(0);
    const auto index_of = [&](void* p) {
        return static_cast<std::int32_t>((static_cast<unsigned char*>(p) - slot0) / size);
    };
    std::vector<void*> held;
    std::uint32_t state = 1218u;
    for (int step = 0; step < 40000; ++step) {
        // Unsigned overflow wraps by definition, so the fixed start value gives the same run each
        // time. The top byte decides between take and return: below 200 of 256 is about 78 percent
        // takes, below 100 about 39.
        state = state * 1664525u + 1013904223u;
        // Mostly takes at first, so the run reaches the pool's end and is refused there.
        const bool take = held.empty() || (state >> 24) < (step < 30000 ? 200u : 100u);
        if (take) {
            void* slot = world->TakeTile();
            if (model.empty()) {
                ASSERT_EQ(slot, nullptr) << step;
                continue;
            }
            ASSERT_NE(slot, nullptr) << step;
            ASSERT_EQ(index_of(slot), model.back()) << step;
            model.pop_back();
            held.push_back(slot);
        } else {
            const std::size_t k = (state >> 4) % held.size();
            void* slot = held[k];
            held[k] = held.back();
            held.pop_back();
            world->ReturnTile(slot);
            model.push_back(index_of(slot));
        }
        if (step % 997 == 0) ASSERT_EQ(world->FreeTileSlots(), static_cast<std::int32_t>(model.size())) << step;
    }
    EXPECT_EQ(world->FreeTileSlots(), static_cast<std::int32_t>(model.size()));
    for (void* slot : held) world->ReturnTile(slot);
    world->InitTilePool();
    EXPECT_EQ(world->FreeTileSlots(), ColWorld_c::kTileSlots);
}

TEST_F(ColWorldTest, AFullTilePoolRefusesNewTilesWithOneError) {
    EXPECT_EQ(world->FreeTileSlots(), ColWorld_c::kTileSlots);
    // Slots are reused last in, first out.
    void* a = world->TakeTile();
    void* b = world->TakeTile();
    world->ReturnTile(a);
    EXPECT_EQ(world->TakeTile(), a);
    world->ReturnTile(a);
    world->ReturnTile(b);
    std::vector<void*> taken;
    // Leaves exactly one slot free, so the object below, which needs three tiles, gets one.
    for (std::int32_t i = 0; i < ColWorld_c::kTileSlots - 1; ++i) taken.push_back(world->TakeTile());
    EXPECT_EQ(world->FreeTileSlots(), 1);
    testing_support::LogCapture log;
    // Spans tiles x 0 to 2: only the first can be made.
    BoxColObject* o = Add(BoundingBox_t{ColP(1, 1, 1), ColP(20, 2, 2)});
    int errors = 0;
    for (const auto& r : log.records) errors += r.level == zv::LOG_ERROR && r.channel == u"QXE";
    EXPECT_EQ(errors, 1);
    SceneTileTable_c* table = world->GetTileTable();
    ASSERT_NE(table->Get(0, 0, 0), nullptr);
    EXPECT_EQ(table->Get(0, 0, 0)->lists[cls->GetIndex()]->object, o);
    EXPECT_EQ(table->Get(1, 0, 0), nullptr);
    EXPECT_EQ(table->Get(2, 0, 0), nullptr);
    ColHit_t out;
    // The object can still be hit through the tile that was made: the segment stays within x 0 to
    // 8.
    EXPECT_TRUE(world->TraceSegment(ColP(0.5f, 1.5f, 1.5f), ColP(7, 1.5f, 1.5f), &out, &filter));
    for (void* slot : taken) world->ReturnTile(slot);
}

TEST(ColObjects, GateCylinderBoundsAndClassLookUp) {
    RegisterTestClasses();
    ColClassRegistry().DeleteAll();
    auto* cls = new BoxColClass;
    EXPECT_EQ(cls->GetIndex(), SceneClassRegistry().GetClass(kMesh)->GetIndex());
    EXPECT_EQ(ColClassRegistry().GetClassByIndex(cls->GetIndex()), cls);
    Mesh* owner = new Mesh;
    // The test supplies the gate's memory, aligned to 16 bytes. Release then runs only the
    // destructor, which also gives back the reference to the owner.
    alignas(16) unsigned char storage[sizeof(ColGateCylinder_c)];
    int token = 0;
    auto* gate = ::new (storage) ColGateCylinder_c(owner, 0x4, Cylinder_t{ColP(0, 0, 0), Vec4_t{0, 2, 0, 0}, 1}, &token);
    EXPECT_EQ(owner->refCount, 2);
    EXPECT_EQ(gate->objectClass, cls);
    // The constructor adds 0x200 to the word it is given: 0x4 becomes 0x204.
    EXPECT_EQ(gate->collisionWord, 0x204u);
    gate->UpdatePlacement();
    ASSERT_EQ(gate->box, &gate->bounds);
    EXPECT_EQ(gate->bounds.min.x, -2.0f);
    EXPECT_EQ(gate->bounds.min.y, -7.0f);
    EXPECT_EQ(gate->bounds.min.z, -2.0f);
    EXPECT_EQ(gate->bounds.max.x, 2.0f);
    EXPECT_EQ(gate->bounds.max.y, 7.0f);
    EXPECT_EQ(gate->bounds.max.z, 2.0f);
    // The base collision object answers the "default" row's records.
    EXPECT_EQ(gate->GetSurface(1), ColSettingsGetSurface(ColSettingsRow::Default, 1));
    EXPECT_EQ(gate->GetSurface(2), ColSettingsGetSurface(ColSettingsRow::Default, 2));
    EXPECT_EQ(gate->GetSurface(0), ColSettingsGetSurface(ColSettingsRow::Default, 3));
    EXPECT_NE(gate->GetSurface(1), gate->GetSurface(3));
    gate->Release();  // the storage is ours: only the destructor runs
    EXPECT_EQ(owner->refCount, 1);
    owner->ReleaseRef();

    ColPush_t a, b;
    b.push = Vec4_t{0, 0.5f, 0, 0};
    // The first argument takes the second's push only if that is longer: 0.5 replaces the default,
    // then 0.1 leaves it.
    ColPush_t::KeepDeeper(&a, &b);
    EXPECT_EQ(a.push.y, 0.5f);
    b.push = Vec4_t{0.1f, 0, 0, 0};
    ColPush_t::KeepDeeper(&a, &b);
    EXPECT_EQ(a.push.y, 0.5f);
    const ColFilter_t f = ColDefaultFilter();
    EXPECT_EQ(f.partMask, 0xFFFFFF9Fu);
    EXPECT_EQ(f.include, 0xFFFFE01Fu);
    EXPECT_EQ(f.exclude, 0x800u);
    ColHit_t reset;
    EXPECT_EQ(reset.contact.normal.z, 1.0f);
    EXPECT_EQ(reset.contact.normal.w, 1.0f);
    EXPECT_EQ(reset.triangle, kColMeshNone);

    ColClassRegistry().DeleteAll();
    SceneClassRegistry().DeleteAll();
}

TEST(ColObjectsDeathTest, AMissingSceneClassIsFatal) {
    // The statement runs in a child process, so emptying the registry there does not touch the one
    // in this process.
    EXPECT_DEATH(
        {
            SceneClassRegistry().DeleteAll();
            new BoxColClass;
        },
        "ObjectClassRegistrator_c::GetClass: no class with name \"tmesh\"");
}

TEST(ColTiles, SegmentAndDisplacementReachTheContentBounds) {
    SceneTile_c tile(0, 0, 0);
    // Both functions test these content bounds, not the whole tile, so a segment can run through
    // the tile and still miss.
    tile.bounds = BoundingBox_t{ColP(2, 2, 2), ColP(4, 4, 4)};
    struct Case {
        Vec4_t start, end;
        bool touches;
    };
    const Case cases[] = {
        {ColP(3, 3, 3), ColP(20, 3, 3), true},     // starts inside
        {ColP(0, 3, 3), ColP(4, 4, 4), true},      // ends on the boundary
        {ColP(0, 3, 3), ColP(10, 3, 3), true},     // passes through
        {ColP(0, 3, 3), ColP(1.9f, 3, 3), false},  // stops short of the face at x = 2
        {ColP(0, 3, 3), ColP(0, 10, 3), false},    // passes beside
    };
    for (const Case& c : cases) EXPECT_EQ(ColTileTouchesSegment(&tile, c.start, c.end), c.touches) << c.end.x;
    // The front of the sphere is at x = 0.5. A motion of 1.6 brings it to 2.1, past the face at 2;
    // 1.4 brings it to 1.9, just short.
    const BoundSphere_t s{ColP(0, 3, 3), 0.5f};
    EXPECT_TRUE(ColTileTouchesDisplacement(&tile, &s, Vec4_t{1.6f, 0, 0, 0})) << "the sphere reaches x = 2";
    EXPECT_FALSE(ColTileTouchesDisplacement(&tile, &s, Vec4_t{1.4f, 0, 0, 0}));
    EXPECT_TRUE(ColTileTouchesDisplacement(&tile, &s, Vec4_t{3, 0, 0, 0})) << "ends inside";
}
