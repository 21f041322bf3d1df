/*
 * Checks landscape collision from single cells up to whole-world queries: block bounds, neighbour
 * locks, segment traces, sphere sweeps and overlaps. Each test builds a small LandScape through
 * the fixture, edits height samples with Set, calls Refresh, and then queries a cell, a collider,
 * the collider class or the world. Heights are stored in sixteenths of a unit, a tile is 16 cells
 * wide, and its four colliders each cover 8 by 8 cells. Since a cell needs samples on both sides,
 * blocks at a tile's far edges read from the next tile, which is what many of the cases probe.
 */
#include "engine/qvt/scene/col_land.h"

#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "land_grid.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

using namespace scene_test;

namespace {

Vec4_t LandP(float x, float y, float z) { return Vec4_t{x, y, z, 1.0f}; }

// Leaves w out, so points compare by position alone.
float LandDistance(const Vec4_t& a, const Vec4_t& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

class ColLandTest : public ::testing::Test {
protected:
    void TearDown() override { land.reset(); }
    // Assigning make_unique directly would construct the new landscape before destroying the old
    // one, whose teardown would then run last. Tests call this once per table row, so the explicit
    // reset matters in those loops.
    void Make(std::int32_t tilesX, std::int32_t tilesZ, std::int16_t fill = 0) {
        land.reset();  // the old one empties the class registries
        land = std::make_unique<LandScape>(tilesX, tilesZ, fill);
    }
    std::unique_ptr<LandScape> land;
    ColFilter_t filter;
};

}  // namespace

// A block spans nine sample lines per axis, the ninth shared with whatever lies beyond. Block 1 of
// tile 0 covers x 8 to 16, so sample (16, 3), stored in tile 1, lifts its top to 160 / 16 = 10,
// while block 0 ends at x = 8 and stays flat. The extra 0.002 appears just for flat blocks:
// samples -40 and -72 give exactly -2.5 and -4.5.
TEST_F(ColLandTest, BoundsCoverTheBlockAndTheNeighboursFirstSamples) {
    struct Case {
        const char* what;
        std::int16_t fill;
        std::int32_t gx, gz;  // one sample set apart (-1: none)
        std::int16_t sample;
        std::int32_t tx, tz, block;  // block: 0..3 in creation order
        float minY, maxY;
    };
    const Case cases[] = {
        {"a flat block is 0.002 high", 48, -1, -1, 0, 0, 0, 0, 3.0f, 3.002f},
        {"negative samples give negative bounds", -40, 3, 2, -72, 0, 0, 0, -4.5f, -2.5f},
        {"the east neighbour's first column counts", 0, 16, 3, 160, 0, 0, 1, 0.0f, 10.0f},
        {"the west block does not reach it", 0, 16, 3, 160, 0, 0, 0, 0.0f, 0.002f},
        {"the south neighbour's first row counts", 0, 5, 16, -16, 0, 0, 2, -1.0f, 0.0f},
        {"the diagonal neighbour's first sample counts", 0, 16, 16, 32, 0, 0, 3, 0.0f, 2.0f},
        {"a sample inside the block", 0, 12, 12, 8, 0, 0, 3, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(2, 2, c.fill);
        // A gx of -1 keeps the uniform fill from Make, so there is no sample to set and no refresh
        // to do.
        if (c.gx >= 0) {
            land->Set(c.gx, c.gz, c.sample);
            land->Refresh();
        }
        const ColLand_c* col = land->Collider(c.tx, c.tz, c.block);
        EXPECT_FLOAT_EQ(col->bounds.min.y, c.minY);
        EXPECT_FLOAT_EQ(col->bounds.max.y, c.maxY);
        // The expected footprint is the tile origin, 16 units per tile, plus the block's offset
        // inside the tile, and it is 8 units wide on each axis whatever the heights are.
        EXPECT_FLOAT_EQ(col->bounds.min.x, float(c.tx * 16 + col->xOffset));
        EXPECT_FLOAT_EQ(col->bounds.max.x, float(c.tx * 16 + col->xOffset + 8));
        EXPECT_FLOAT_EQ(col->bounds.min.z, float(c.tz * 16 + col->zOffset));
        EXPECT_FLOAT_EQ(col->bounds.max.z, float(c.tz * 16 + col->zOffset + 8));
    }
}

// Blocks run west to east, then north to south, so block 3 is the south-eastern one and the only
// one that can need all three neighbours. A neighbour pointer is null both when the block does not
// touch that edge and when the grid has no tile there: block 3 of tile (1, 0) has a south
// neighbour but no east or diagonal one.
TEST_F(ColLandTest, OnlyTheBlocksAtATilesFarEdgesLockTheirNeighboursAndTheLocksGoWithThem) {
    Make(2, 2);
    struct Case {
        std::int32_t tx, tz, block;
        bool east, south, diagonal;
    };
    const Case cases[] = {
        {0, 0, 0, false, false, false}, {0, 0, 1, true, false, false}, {0, 0, 2, false, true, false},
        {0, 0, 3, true, true, true},    {1, 0, 3, false, true, false}, {0, 1, 3, true, false, false},
        {1, 1, 3, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tile " << c.tx << "," << c.tz << " block " << c.block);
        const ColLand_c* col = land->Collider(c.tx, c.tz, c.block);
        EXPECT_EQ(col->east, c.east ? land->Land(c.tx + 1, c.tz) : nullptr);
        EXPECT_EQ(col->south, c.south ? land->Land(c.tx, c.tz + 1) : nullptr);
        EXPECT_EQ(col->diagonal, c.diagonal ? land->Land(c.tx + 1, c.tz + 1) : nullptr);
    }
    // Tile (1, 1): the diagonal of (0, 0)'s last block, the south of (1, 0)'s
    // two southern blocks, the east of (0, 1)'s two eastern blocks. (1, 0):
    // the east of (0, 0)'s two eastern blocks. (0, 0): nobody.
    EXPECT_EQ(land->grid->locks[land->grid->Index(1, 1)], 5);
    EXPECT_EQ(land->grid->locks[land->grid->Index(1, 0)], 2);
    EXPECT_EQ(land->grid->locks[land->grid->Index(0, 1)], 2);
    EXPECT_EQ(land->grid->locks[land->grid->Index(0, 0)], 0);
    // The neighbour locks belong to the colliders, so removing them must bring each count back to
    // zero, including the 5 held on tile (1, 1). A count left over would mean a tile stays locked
    // with nobody to release it.
    land->RemoveColliders();
    for (std::int32_t n : land->grid->locks) EXPECT_EQ(n, 0);
}

TEST_F(ColLandTest, AVerticalTraceHitsTheTriangleOnItsSideOfTheDiagonal) {
    // Cell (2, 2): h00 = h10 = h11 = 0 and h01 = 4, so T1 is flat at 0 and T2
    // rises towards (2, 3).
    Make(1, 1);
    // 64 / 16 = 4 units, set on the cell's corner at x = 2, z = 3.
    land->Set(2, 3, 64);
    land->Refresh();
    struct Case {
        const char* what;
        float x, z;
        float y;
        float normalY;  // 1: the flat T1
    };
    // In T2 the height is 4 times (z - iz) - (x - ix), so at (2.2, 2.7) it is 4 * (0.7 - 0.2) = 2.
    // On the diagonal that difference is 0, which makes both triangles meet at height 0; the flat
    // normal then shows which one answered.
    const Case cases[] = {
        {"x - ix > z - iz: T1", 2.7f, 2.2f, 0.0f, 1.0f},
        {"x - ix < z - iz: T2", 2.2f, 2.7f, 2.0f, 0.0f},
        {"on the diagonal both meet at 0 and T1 wins", 2.5f, 2.5f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Contact_t contact;
        ASSERT_TRUE(LandCellTraceSegment(2, 2, LandP(c.x, 10, c.z), LandP(c.x, -1, c.z), &contact));
        EXPECT_NEAR(contact.point.y, c.y, 1e-5);
        if (c.normalY == 1.0f)
            EXPECT_NEAR(contact.normal.y, 1.0f, 1e-6);
        else
            EXPECT_LT(contact.normal.y, 0.99f);
        // The world trace finds the same ground, owned by the land object.
        ColHit_t hit;
        // Cell (2, 2) lies in the first 8 by 8 block, so the hit names collider 0 as its object,
        // while the owner is the tile's land object.
        ASSERT_TRUE(land->world->TraceSegment(LandP(c.x, 10, c.z), LandP(c.x, -1, c.z), &hit, &filter));
        EXPECT_NEAR(hit.contact.point.y, c.y, 1e-5);
        EXPECT_EQ(hit.owner, land->Land(0, 0));
        EXPECT_EQ(hit.object, land->Collider(0, 0, 0));
        EXPECT_EQ(hit.source, nullptr);
    }
    // A cell the ray's box test misses is not tested.
    Contact_t contact;
    EXPECT_FALSE(LandCellTraceSegment(5, 5, LandP(2.5f, 10, 2.5f), LandP(2.5f, -1, 2.5f), &contact));
}

TEST_F(ColLandTest, NegativeGroundIsTracedBelowZero) {
    Make(1, 1, -80);  // -5 everywhere
    const ColLand_c* col = land->Collider(0, 0, 0);
    Contact_t contact;
    // The ground lies at -80 / 16 = -5 and the segment runs from 0 down to -9, so the crossing is
    // found only if the sign of the samples survives. The collider's own bounds select the cells
    // to test.
    ASSERT_TRUE(LandTraceSegment(&contact, col->bounds.min, col->bounds.max, LandP(3.5f, 0, 4.5f),
                                 LandP(3.5f, -9, 4.5f)));
    EXPECT_NEAR(contact.point.y, -5.0f, 1e-5);
}

// Queries confined to x in [15.2, 15.8], over the last column of cells of
// tile 0: with no tile east of it, sweeps and overlaps leave that column out
// and the trace stops at the grid's interior; with a tile east of it every
// query finds the ground there. The column before it always answers.
TEST_F(ColLandTest, AtTheOuterEdgeTheLastCellsAreLeftOut) {
    struct Case {
        const char* what;
        std::int32_t tilesX;
        float x;
        bool expected;
    };
    // The cell at 15.5 needs sample column 16, which exists only when a second tile follows. With
    // two tiles the same gap moves to 31.5, whose cell would need column 32.
    const Case cases[] = {
        {"last column, outer edge", 1, 15.5f, false},
        {"last column, a tile east", 2, 15.5f, true},
        {"the column before, outer edge", 1, 14.5f, true},
        {"the last column of the grid", 2, 31.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(c.tilesX, 1, 32);  // flat at 2
        const float x = c.x;
        ColHit_t hit;
        EXPECT_EQ(land->world->TraceSegment(LandP(x, 5, 4.5f), LandP(x, -1, 4.5f), &hit, &filter), c.expected)
            << "trace";
        // The centre drops from 5 towards 0 and the sphere touches when it reaches 2.3, with the
        // contact itself on the ground at 2.
        const BoundSphere_t falling{LandP(x, 5, 4.5f), 0.3f};
        EXPECT_EQ(land->world->SweepSphere(Vec4_t{0, -5, 0, 0}, &hit, &filter, &falling), c.expected) << "sweep";
        if (c.expected) {
            EXPECT_NEAR(hit.contact.point.y, 2.0f, 1e-4);
        }
        // The half width of 0.3 around x keeps the box inside one column of cells, so a
        // neighbouring column cannot answer for the one being tested. In height it runs from 1 to
        // 3, straddling the ground at 2.
        const BoundingBox_t box{LandP(x - 0.3f, 1, 4.2f), LandP(x + 0.3f, 3, 4.8f)};
        SceneObject_c* owner = nullptr;
        EXPECT_EQ(ColWorldOverlapBox(&owner, &filter, &box, nullptr), c.expected) << "box";
        // The centre is 0.2 above the ground with a radius of 0.3, so the push out is 0.3 - 0.2 =
        // 0.1 upwards.
        const BoundSphere_t resting{LandP(x, 2.2f, 4.5f), 0.3f};
        ColPush_t push;
        EXPECT_EQ(land->world->OverlapSphere(&push, &filter, &resting), c.expected) << "sphere";
        if (c.expected) {
            EXPECT_NEAR(push.push.y, 0.1f, 1e-5);
        }
    }
}

TEST_F(ColLandTest, SphereOverlapsReportTheLongestPushAndNeverAZeroOne) {
    Make(1, 1, 32);  // flat at 2
    // The class is fetched from the registry by name and called directly on one placement cell, so
    // the results come from the land class without the world query around it.
    auto& cls = *static_cast<ColObjectClass_Land_c*>(ColClassRegistry().GetClass("collandobject"));
    ColLand_c* col = land->Collider(0, 0, 0);
    ScenePlacementCell_t* cell = col->placement;
    ColObject_c* other = land->Collider(0, 0, 3);
    ASSERT_NE(cell, nullptr);
    struct Case {
        const char* what;
        Vec4_t centre;
        float radius;
        bool withOut, expected;
        float pushY;
    };
    // The push is the radius less the height above ground: 0.5 - 0.3 = 0.2 for the first row, and
    // none at 0.6. A centre exactly on the surface has no direction to be pushed in, so it counts
    // as an overlap only when the caller asks for no push record.
    const Case cases[] = {
        {"resting 0.2 deep", LandP(3.5f, 2.3f, 3.5f), 0.5f, true, true, 0.2f},
        {"clear of the ground", LandP(3.5f, 2.6f, 3.5f), 0.5f, true, false, 0.0f},
        {"centred on the ground: no push, no overlap", LandP(3.5f, 2.0f, 3.5f), 0.5f, true, false, 0.0f},
        {"centred on the ground, without out", LandP(3.5f, 2.0f, 3.5f), 0.5f, false, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // As the world is bypassed, the test itself starts a new query number for each case.
        ColAdvanceQueryNumber();
        const BoundSphere_t sphere{c.centre, c.radius};
        ColPush_t out;
        // Other is the collider of block 3, which this query does not look at, so finding it
        // unchanged afterwards shows the field was left alone.
        out.object = other;  // a mark: the record's object is not written
        EXPECT_EQ(cls.OverlapSphere(cell, &filter, &sphere, c.withOut ? &out : nullptr), c.expected);
        if (c.withOut && c.expected) {
            EXPECT_NEAR(out.push.y, c.pushY, 1e-5);
            EXPECT_NEAR(out.push.x, 0.0f, 1e-6);
        }
        EXPECT_EQ(out.object, other);
    }
}

TEST_F(ColLandTest, ASweepStopsAtTheFirstContactAcrossCellsAndColliders) {
    Make(2, 1, 32);  // flat at 2
    // A wall of cells at x = 17 rising to 6 (tile 1).
    for (std::int32_t z = 0; z < 16; ++z) land->Set(17, z, 96);
    land->Refresh();
    ColHit_t hit;
    const BoundSphere_t ball{LandP(12.0f, 3.0f, 4.5f), 0.5f};
    // The ball's lowest point is at 2.5, so it glides over the flat ground and crosses from tile
    // 0's colliders to tile 1's. It meets the slope with its centre near x = 15.7, still over tile
    // 0, and the contact lies near x = 16.2 on tile 1, hence the owner.
    ASSERT_TRUE(land->world->SweepSphere(Vec4_t{10, 0, 0, 0}, &hit, &filter, &ball));
    EXPECT_EQ(hit.owner, land->Land(1, 0));
    EXPECT_LT(hit.contact.point.x, 17.0f);
    EXPECT_GT(hit.contact.point.x, 16.0f);
    // Moving away from the ground and the wall meets nothing.
    EXPECT_FALSE(land->world->SweepSphere(Vec4_t{-3, 1, 0, 0}, &hit, &filter, &ball));
    EXPECT_EQ(hit.owner, nullptr);
}

// Compares the world trace with a plain search over each cell's two triangles, which uses no
// bounds or cell stepping. Samples of 0 to 128 give heights of 0 to 8, so starts at 9 or more lie
// above the ground, while ends between -2 and 7 may or may not pass through it.
TEST_F(ColLandTest, TheTraceEqualsTheNearestContactOverAllCellTriangles) {
    Make(2, 2);
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may give other values with another one, so no expectation relies on particular numbers.
    std::mt19937 rng(0x1a4d);
    std::uniform_int_distribution<int> sample(0, 16 * 8);
    for (std::int32_t z = 0; z < 32; ++z)
        for (std::int32_t x = 0; x < 32; ++x) land->Set(x, z, static_cast<std::int16_t>(sample(rng)));
    land->Refresh();
    std::uniform_real_distribution<float> across(0.0f, 31.0f), high(9.0f, 20.0f), low(-2.0f, 7.0f);
    std::int32_t hits = 0, misses = 0;
    for (int i = 0; i < 1000; ++i) {
        const Vec4_t s = LandP(across(rng), high(rng), across(rng));
        const Vec4_t e = LandP(across(rng), low(rng), across(rng));
        float bestFraction = FLT_MAX;
        Contact_t best;
        // 32 samples per axis bound 31 cells, the last one using samples 30 and 31, so each quad
        // must be available.
        for (std::int32_t cz = 0; cz < 31; ++cz)
            for (std::int32_t cx = 0; cx < 31; ++cx) {
                Vec4_t q[4], lo, hi;
                ASSERT_TRUE(LandCellGetQuad(cx, cz, q, &lo, &hi));
                // Both triangles share the diagonal from q[0] to q[2], the same split the cell
                // trace uses.
                const Triangle_t t1{q[0], q[1], q[2]}, t2{q[0], q[3], q[2]};
                for (const Triangle_t* t : {&t1, &t2}) {
                    Contact_t c;
                    float f = FLT_MAX;
                    // Keeps the contact with the smallest fraction along the segment. The starting
                    // value FLT_MAX survives only if no triangle was hit, and the comparison with
                    // the trace result relies on that.
                    if (Segment_TriangleContact(&c, s, e, t, &f) && f < bestFraction) {
                        bestFraction = f;
                        best = c;
                    }
                }
            }
        ColHit_t hit;
        const bool traced = land->world->TraceSegment(s, e, &hit, &filter);
        SCOPED_TRACE(testing::Message() << "segment " << i);
        ASSERT_EQ(traced, bestFraction != FLT_MAX);
        if (!traced) {
            ++misses;
            continue;
        }
        ++hits;
        // The distance from the start catches a trace that stopped at a later surface, and the
        // next check compares the points themselves. The tolerance of 0.002 leaves room for
        // rounding in the two different calculations.
        EXPECT_NEAR(LandDistance(hit.contact.point, s), LandDistance(best.point, s), 2e-3);
        EXPECT_NEAR(LandDistance(hit.contact.point, best.point), 0.0f, 2e-3);
    }
    // Both outcomes are exercised.
    EXPECT_GT(hits, 0);
    EXPECT_GT(misses, 0);
}
