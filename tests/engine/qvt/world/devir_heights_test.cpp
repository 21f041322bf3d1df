// Height queries, land triangles and the world's tile bookkeeping on small
// worlds; the height field of a 2 x 2 world comes from a 16-bit grey PNG.
#include <gtest/gtest.h>

#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/world/devir_heights.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/devir_world.h"
#include "tests/engine/input/log_capture.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Worlds build land objects, whose class must be in the scene registry first. Each test therefore
// starts from a registry that holds just the land class.
class DevirHeightsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
    }
    void TearDown() override {
        // The current world goes first: its reference is usually the last one, and its objects
        // should be gone before the registries drop the classes they belong to.
        DevirWorld_c::SetCurrent(nullptr);
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
    }
};

// Sets every sample (raw 1/16 units) and re-places the tiles as the location
// does: bulk-edit switch on, each tile unlocked modified.
void HeightsFill(DevirWorld_c& world, const std::vector<std::int16_t>& samples) {
    // There is no size check: samples must hold at most width times depth values, row after row
    // along x, or the copy runs past the grid.
    std::copy(samples.begin(), samples.end(), world.Heights());
    // With this switch off, an unlock marked as modified leaves the land object where it was, and
    // its box would still describe the old heights.
    world.changed = 1;
    for (std::int32_t z = 0; z < world.TilesZ(); ++z)
        for (std::int32_t x = 0; x < world.TilesX(); ++x) world.UnlockTileLandObject(world.LockTileLandObject(x, z), true);
    world.changed = 0;
}

// The PNG's 16-bit grey values, rows top to bottom (row z).
std::vector<std::uint16_t> HeightsReadPng(const std::string& path, std::uint32_t* width, std::uint32_t* height) {
    std::vector<std::uint16_t> out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // On this early return width and height are not written, so the caller has to initialise them.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_LINEAR_Y;  // 16-bit grey
    // PNG_IMAGE_SIZE counts bytes and depends on the format, which must be set before. For 32 x 32
    // it gives 2048 bytes, so 1024 values.
    out.resize(PNG_IMAGE_SIZE(image) / 2);
    // A row stride of 0 means rows without padding. If decoding fails the vector is emptied but
    // the size is still reported, so callers must check the number of values too.
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) out.clear();
    *width = image.width;
    *height = image.height;
    return out;
}

TEST_F(DevirHeightsTest, ANewWorldHasATileAndLandObjectPerCellAllAtTheTopHeight) {
    auto* world = new DevirWorld_c(4, 3);
    DevirWorld_c::SetCurrent(world);
    world->ReleaseRef();  // the current world's reference holds it
    std::int32_t objects = 0;
    // Counts by walking the linked list of the land class: 4 x 3 tiles must give 12 objects.
    for (SceneLink_t* l = world->ClassListHead(world->LandClassIndex()); l != nullptr; l = l->next) ++objects;
    EXPECT_EQ(objects, 12);
    for (std::int32_t z = 0; z < 3; ++z)
        for (std::int32_t x = 0; x < 4; ++x) {
            DevirLandObject_c* land = world->LockTileLandObject(x, z);
            ASSERT_NE(land, nullptr);
            EXPECT_EQ(land->tileX, static_cast<std::uint32_t>(x));
            EXPECT_EQ(land->tileZ, static_cast<std::uint32_t>(z));
            // False means nothing was modified. Each lock needs its unlock, or the count of locked
            // tiles at the end of the test would not be 0.
            world->UnlockTileLandObject(land, false);
        }
    // The collision world has two cells per tile along x and z, 4 x 3 tiles giving 8 x 6, while
    // its 255 layers in y do not follow from the tile counts.
    EXPECT_EQ(world->CollisionWorld()->CountX(), 8);
    EXPECT_EQ(world->CollisionWorld()->CountY(), 255);
    EXPECT_EQ(world->CollisionWorld()->CountZ(), 6);
    // Samples are in sixteenths: 16383 / 16 = 1023.9375, the height expected below.
    for (std::int32_t i = 0; i < world->HeightsWidth() * world->HeightsDepth(); ++i)
        ASSERT_EQ(world->Heights()[i], 16383) << i;
    EXPECT_FLOAT_EQ(DevirGetHeight(20.5f, 7.25f), 1023.9375f);
    // Boxes placed before a neighbour existed reach down to its zeros.
    DevirLandObject_c* first = world->LockTileLandObject(0, 0);
    EXPECT_FLOAT_EQ(first->bounds.min.y, 0.0f);
    world->UnlockTileLandObject(first, false);
    world->changed = 1;
    // Now that all neighbours exist, placing the objects again lifts the lower bounds from 0 to
    // the real height. The call also switches bulk editing off itself.
    world->ReplaceLandObjects();
    EXPECT_EQ(world->changed, 0u);
    for (SceneLink_t* l = world->ClassListHead(world->LandClassIndex()); l != nullptr; l = l->next) {
        const BoundingBox_t* box = static_cast<DevirLandObject_c*>(l->object)->GetBoundingBox();
        EXPECT_EQ(box->min.y, 1023.9375f);
        // A flat tile still gets a box with some thickness, 0.002 above its highest sample.
        EXPECT_EQ(box->max.y, 1023.9375f + 0.002f);
    }
    EXPECT_EQ(world->CountLockedTiles(), 0);
}

TEST_F(DevirHeightsTest, GetHeightAtTruncatesTowardZeroAndAnswersZeroOutside) {
    auto* world = new DevirWorld_c(4, 3);
    DevirWorld_c::SetCurrent(world);
    world->ReleaseRef();  // the current world's reference holds it
    std::vector<std::int16_t> samples(static_cast<std::size_t>(world->HeightsWidth() * world->HeightsDepth()));
    // The values run from 1 to 1000 and are never 0, so an answer of 0 can only mean outside the
    // grid.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 1000 + 1);
    HeightsFill(*world, samples);
    // 64 is the row length of this world, 4 tiles of 16 samples. For (17, 5) the index is 337, the
    // raw value 338 and the height 21.125.
    const auto sample = [&](std::int32_t x, std::int32_t z) { return samples[static_cast<std::size_t>(z * 64 + x)] * 0.0625f; };
    struct {
        float x, z, expected;
    } const cases[] = {
        {-16.5f, 3.0f, 0.0f}, {64.0f, 0.0f, 0.0f},           {-0.5f, 3.0f, sample(0, 3)},
        {17.9f, 5.2f, sample(17, 5)}, {63.99f, 47.5f, sample(63, 47)}, {10.0f, 48.0f, 0.0f},
    };
    for (const auto& c : cases) {
        // Truncation takes -0.5 to column 0, which is inside, while 64.0 and 48.0 are the first
        // positions past the grid. The y of 999 must have no influence.
        EXPECT_FLOAT_EQ(world->GetHeightAt(Vec4_t{c.x, 999.0f, c.z, 1.0f}), c.expected) << c.x << "," << c.z;
        EXPECT_EQ(world->CountLockedTiles(), 0);
    }
}

TEST_F(DevirHeightsTest, WorldsAboveTheTileGeometryLimitAreRefused) {
    testing_support::LogCapture log;
    // 64 x 17 is 1088 tiles, over the limit of 1024. The constructor cannot return a failure, so
    // it logs and leaves a world of a single tile; 32 x 32 below meets the limit exactly and is
    // accepted.
    auto* world = new DevirWorld_c(64, 17);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"world of 64 x 17 tiles refused: more than 1024 tiles"));
    EXPECT_EQ(world->TilesX() * world->TilesZ(), 1);
    world->ReleaseRef();
    auto* limit = new DevirWorld_c(32, 32);
    EXPECT_EQ(limit->TilesX() * limit->TilesZ(), 1024);
    limit->ReleaseRef();
}

TEST_F(DevirHeightsTest, TheSameWorldMadeCurrentTwiceKeepsItsCountAndLeakedLocksAreReported) {
    auto* world = new DevirWorld_c(2, 2);
    DevirWorld_c::SetCurrent(world);
    world->ReleaseRef();  // the current world's reference holds it
    // Taken after the release above, so the current world's reference is the one counted. Setting
    // the same world again must neither add to it nor drop it on the way.
    const std::int32_t count = world->refCount;
    DevirSetCurrentWorld(world, false);
    EXPECT_EQ(world->refCount, count);
    testing_support::LogCapture log;
    EXPECT_EQ(DevirTileReportLockCount(), 0);
    EXPECT_TRUE(log.records.empty());
    // Held on purpose across the report, which must return the number of open locks and log it;
    // with none open it stays silent.
    DevirLandObject_c* land = world->LockTileLandObject(1, 0);
    EXPECT_EQ(DevirTileReportLockCount(), 1);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"TileReportLockCount - Invalid lock count 1"));
    // Modified, but with the bulk-edit switch off: left where it was, its
    // tile's bounds still valid.
    world->UnlockTileLandObject(land, true);
    EXPECT_EQ(world->CountLockedTiles(), 0);
    SceneTile_c* tile = world->GetTileTable()->Get(1, 0, 0);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->boundsValid, 1);
}

TEST_F(DevirHeightsTest, QueriesWithoutAWorldLogAndAnswerZero) {
    testing_support::LogCapture log;
    EXPECT_EQ(DevirGetHeight(3.0f, 4.0f), 0.0f);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"invalid world pointer"));
    const Vec4_t centre = Landscape_GetWorldCenter();
    EXPECT_EQ(centre.x + centre.y + centre.z, 0.0f);
    // The second message comes from the world centre query, so each of the two calls logged once.
    EXPECT_EQ(log.count(u"invalid world pointer"), 2);
    EXPECT_EQ(DevirGetExactHeight(1.0f, 1.0f), 0.0f);
    EXPECT_EQ(DevirGetSampleHeight(1, 1), 0.0f);
}

// Adds a world of 2 x 2 tiles, 32 x 32 samples, with one sample per pixel of the PNG. Ref and
// Bilinear compute the expected heights from the pixels alone, independently of the world's own
// code.
class DevirPngHeightsTest : public DevirHeightsTest {
protected:
    void SetUp() override {
        DevirHeightsTest::SetUp();
        std::uint32_t w = 0, h = 0;
        png = HeightsReadPng(std::string(ULM_WORLD_FIXTURES) + "/heights.png", &w, &h);
        // A failed assertion here ends SetUp before the world is made, and gtest then skips the
        // test body, so no test runs with a null world.
        ASSERT_EQ(w, 32u);
        ASSERT_EQ(h, 32u);
        ASSERT_EQ(png.size(), 32u * 32u);
        world = new DevirWorld_c(2, 2);
        DevirWorld_c::SetCurrent(world);
    world->ReleaseRef();  // the current world's reference holds it
        std::vector<std::int16_t> samples(png.size());
        // A quarter of the grey value: heights 0 to 1023.94.
        for (std::size_t i = 0; i < png.size(); ++i) samples[i] = static_cast<std::int16_t>(png[i] >> 2);
        HeightsFill(*world, samples);
    }
    // The reference sample in double: 0 outside the grid.
    double Ref(std::int64_t x, std::int64_t z) const {
        // The bounds test must come before the index is formed, since a negative coordinate would
        // wrap when cast to size_t.
        if (x < 0 || z < 0 || x >= 32 || z >= 32) return 0.0;
        return static_cast<double>(png[static_cast<std::size_t>(z * 32 + x)] >> 2) / 16.0;
    }
    double Bilinear(double x, double z) const {
        // Clamped on the low side alone. Past the high side Ref gives 0 for the missing corners,
        // so at z = 31.5 the result is half of row 31.
        x = std::max(x, 0.0);
        z = std::max(z, 0.0);
        const double x0 = std::floor(x), z0 = std::floor(z), fx = x - x0, fz = z - z0;
        const auto ix = static_cast<std::int64_t>(x0), iz = static_cast<std::int64_t>(z0);
        return (1 - fz) * (Ref(ix, iz) * (1 - fx) + Ref(ix + 1, iz) * fx) +
               fz * (Ref(ix, iz + 1) * (1 - fx) + Ref(ix + 1, iz + 1) * fx);
    }
    std::vector<std::uint16_t> png;
    DevirWorld_c* world = nullptr;
};

TEST_F(DevirPngHeightsTest, GetHeightIsTheBilinearHeightOfThePng) {
    std::mt19937 rng(98);
    // The range reaches 3 units past both sides of the grid, so the clamped and the fading borders
    // are sampled too.
    std::uniform_real_distribution<float> coord(-3.0f, 35.0f);
    double worst = 0.0;
    for (int i = 0; i < 500; ++i) {
        const float x = coord(rng), z = coord(rng);
        const double got = DevirGetHeight(x, z);
        worst = std::max(worst, std::fabs(got - Bilinear(x, z)));
        // The tolerance is relative for heights above 1, as a float near 1000 has steps of about
        // 6e-5, and absolute below that.
        ASSERT_NEAR(got, Bilinear(x, z), 1e-4 * std::max(1.0, std::fabs(Bilinear(x, z)))) << x << "," << z;
    }
    EXPECT_EQ(world->CountLockedTiles(), 0);
    EXPECT_EQ(DevirGetHeight(-5.0f, -5.0f), DevirGetHeight(0.0f, 0.0f));
    // On the last row the samples past it count 0.
    EXPECT_NEAR(DevirGetHeight(4.0f, 31.5f), Ref(4, 31) * 0.5, 1e-4);
    const Vec4_t centre = Landscape_GetWorldCenter();
    EXPECT_EQ(centre.x, 16.0f);
    EXPECT_EQ(centre.z, 16.0f);
    EXPECT_NEAR(centre.y, Ref(16, 16), 1e-4);
    EXPECT_NEAR(DevirGetSampleHeight(31, 2), Ref(31, 2), 1e-6);
    // Column 31 is the last one, so 32 answers 0 and not the nearest sample.
    EXPECT_EQ(DevirGetSampleHeight(32, 2), 0.0f);
}

TEST_F(DevirPngHeightsTest, ExactHeightFollowsTheCellTrianglesOnBothSidesOfTheDiagonal) {
    // Height on the cell's triangle, split from P at (0, 0) to R at (1, 1). Where fx <= fz the
    // third corner is (0, 1), otherwise (1, 0). For (5.25, 7.75) the fractions are 0.25 and 0.75,
    // so the first form applies; (5.75, 7.25) takes the second. On the diagonal both agree: at
    // 0.5, 0.5 each gives (P + R) / 2.
    const auto plane = [&](double x, double z) {
        const double x0 = std::floor(x), z0 = std::floor(z), fx = x - x0, fz = z - z0;
        const auto ix = static_cast<std::int64_t>(x0), iz = static_cast<std::int64_t>(z0);
        const double p = Ref(ix, iz), r = Ref(ix + 1, iz + 1);
        if (fx - fz <= 0) return p + fz * (Ref(ix, iz + 1) - p) + fx * (r - Ref(ix, iz + 1));
        return p + fx * (Ref(ix + 1, iz) - p) + fz * (r - Ref(ix + 1, iz));
    };
    for (const auto& [x, z] : {std::pair{5.25f, 7.75f}, std::pair{5.75f, 7.25f}, std::pair{20.5f, 20.5f},
                               std::pair{0.1f, 30.9f}}) {
        EXPECT_NEAR(DevirGetExactHeight(x, z), plane(x, z), 1e-3) << x << "," << z;
    }
    // The two triangles of a cell differ where its corners are not coplanar.
    EXPECT_EQ(DevirGetExactHeight(-0.5f, 3.0f), 0.0f);
    // The cell at column 31 would need column 32, so the exact height is 0 here, where the
    // bilinear height would still fade out.
    EXPECT_EQ(DevirGetExactHeight(31.5f, 3.0f), 0.0f);
    // On the last column itself the expected value is that of column 30: plane at (30, 3) has both
    // fractions 0 and returns that sample.
    EXPECT_NEAR(DevirGetExactHeight(31.0f, 3.0f), plane(30.0f, 3.0f), 1e-3);
    EXPECT_EQ(world->CountLockedTiles(), 0);
}

TEST_F(DevirPngHeightsTest, TheCursorHoldsOneTileAndInterpolatesThreeSamples) {
    DevirHeightCursor_t cursor;
    // Tiles are 16 samples wide, so (3, 3) and (15, 0) lie in the same tile and the lock count
    // stays 1.
    EXPECT_TRUE(cursor.Select(3, 3));
    EXPECT_EQ(world->CountLockedTiles(), 1);
    EXPECT_TRUE(cursor.Select(15, 0));
    EXPECT_EQ(world->CountLockedTiles(), 1);
    // Across the border: the first tile is unlocked before the next is held.
    EXPECT_TRUE(cursor.Select(16, 0));
    EXPECT_EQ(world->CountLockedTiles(), 1);
    EXPECT_EQ(world->GetTileTable()->Get(0, 0, 0)->lock, 0);
    EXPECT_EQ(world->GetTileTable()->Get(1, 0, 0)->lock, 1);
    EXPECT_FALSE(cursor.Select(32, 0));
    EXPECT_FALSE(cursor.Select(-1, 0));
    // At whole coordinates both fractions are 0, so the result must be the sample itself, also on
    // the last row and column.
    for (const auto& [x, z] : {std::pair{3, 4}, std::pair{16, 31}, std::pair{31, 0}})
        EXPECT_FLOAT_EQ(cursor.Interpolate(static_cast<float>(x), static_cast<float>(z)), Ref(x, z));
    const double fx = 0.25, fz = 0.5;
    // The weights are 1, fx and fz divided by their sum, here 1.75, and the corner (8, 10) takes
    // no part. This differs from the bilinear height, so the two are not interchangeable.
    EXPECT_NEAR(cursor.Interpolate(7.25f, 9.5f), (Ref(7, 9) + fx * Ref(8, 9) + fz * Ref(7, 10)) / (1 + fx + fz), 1e-4);
    // Outside the grid: the nearest sample.
    EXPECT_FLOAT_EQ(cursor.Sample(40, -3), Ref(31, 0));
    cursor.Release();
    EXPECT_EQ(world->CountLockedTiles(), 0);
}

TEST_F(DevirPngHeightsTest, MaxHeightIsTheHighestTileBoundUnderTheBox) {
    double top = 0.0;
    // The box lies over tile (1, 0), and the whole tile counts, not just the part under the box.
    // Tile bounds reach one sample into the next tile, hence z up to 16; x stops at 31 because the
    // grid ends there.
    for (int z = 0; z <= 16; ++z)
        for (int x = 16; x < 32; ++x) top = std::max(top, Ref(x, z));
    EXPECT_NEAR(DevirGetMaxHeight(BoundingBox_t{{20, 0, 3, 1}, {30, 0, 9, 1}}), top, 1e-4);
    EXPECT_EQ(world->CountLockedTiles(), 0);
}

TEST_F(DevirHeightsTest, TwoLiveWorldsOfDifferentSizesEachReadTheirOwnGrid) {
    auto* small = new DevirWorld_c(1, 1);
    auto* large = new DevirWorld_c(3, 2);
    // Raw 160 and 320 are heights 10 and 20, so a read from the wrong grid shows at once. Both
    // worlds are filled before either is current.
    std::vector<std::int16_t> a(static_cast<std::size_t>(small->HeightsWidth() * small->HeightsDepth()), 160);
    std::vector<std::int16_t> b(static_cast<std::size_t>(large->HeightsWidth() * large->HeightsDepth()), 320);
    HeightsFill(*small, a);
    HeightsFill(*large, b);
    DevirWorld_c::SetCurrent(small);
    EXPECT_FLOAT_EQ(DevirGetHeight(5.0f, 5.0f), 10.0f);
    DevirWorld_c::SetCurrent(large);
    large->ReleaseRef();
    EXPECT_FLOAT_EQ(DevirGetHeight(40.0f, 20.0f), 20.0f);
    // The small world goes while the large one is current: its grid with it.
    small->ReleaseRef();
    EXPECT_FLOAT_EQ(DevirGetHeight(40.0f, 20.0f), 20.0f);
    // (5, 5) lies inside both grids, so an answer of 10 would mean that the small world's samples
    // were still being read.
    EXPECT_FLOAT_EQ(DevirGetHeight(5.0f, 5.0f), 20.0f);
}

// ---- land triangles ---------------------------------------------------------------

using Cell = std::tuple<int, int>;

// The cells the triangles came from (each triangle's first corner names its
// cell: P for the first, R - (1, 1) for the second).
std::vector<Cell> TriangleCells(const std::vector<DevirWorld_c::LandTriangle_t>& triangles) {
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const Vec4_t& p = triangles[i].p[0];
        // The second corner tells the triangles apart: Q lies one to the right of P, S one to the
        // left of R. In cell (1, 0) the second triangle starts at (2, 1), and taking 1 off each
        // gives the cell. Exact comparison works because corners have whole coordinates.
        const bool second = triangles[i].p[1].x == p.x - 1.0f;  // R S P
        cells.emplace_back(static_cast<int>(p.x) - (second ? 1 : 0), static_cast<int>(p.z) - (second ? 1 : 0));
    }
    return cells;
}

TEST_F(DevirHeightsTest, LandTrianglesComeCellByCellSplitAlongTheDiagonal) {
    auto* world = new DevirWorld_c(2, 2);
    std::vector<std::int16_t> samples(32 * 32);
    for (int z = 0; z < 32; ++z)
        for (int x = 0; x < 32; ++x) samples[static_cast<std::size_t>(z * 32 + x)] = static_cast<std::int16_t>(16 * (x + z));
    // Raw 16 * (x + z) makes the height at each sample simply x + z.
    HeightsFill(*world, samples);
    std::vector<DevirWorld_c::LandTriangle_t> out;
    // The range runs from floor(0.5) = 0 to ceil(1.5) = 2, end excluded, so two cells each way: 4
    // cells and 8 triangles.
    world->CollectLandTriangles(out, Vec4_t{0.5f, -100, 0.5f, 1}, Vec4_t{1.5f, 100, 1.5f, 1});
    ASSERT_EQ(out.size(), 8u);
    EXPECT_GE(out.capacity(), 1024u);
    const std::vector<Cell> cells = TriangleCells(out);
    const std::vector<Cell> expected = {{0, 0}, {0, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 1}};
    EXPECT_EQ(cells, expected);
    // P Q R then R S P.
    EXPECT_EQ(out[0].p[0].x, 0.0f);
    EXPECT_EQ(out[0].p[1].x, 1.0f);
    EXPECT_EQ(out[0].p[2].z, 1.0f);
    EXPECT_EQ(out[1].p[0].x, 1.0f);
    EXPECT_EQ(out[1].p[0].z, 1.0f);
    EXPECT_EQ(out[1].p[1].x, 0.0f);
    EXPECT_EQ(out[0].p[1].y, 1.0f);  // height of (1, 0)
    EXPECT_EQ(out[0].p[0].w, 1.0f);
    // Cell (0, 0): P Q R has heights 0, 1, 2; R S P 2, 1, 0. A top equal to
    // minY drops both; the lowest corner equal to maxY too.
    world->CollectLandTriangles(out, Vec4_t{0.0f, 2.0f, 0.0f, 1}, Vec4_t{1.0f, 100, 1.0f, 1});
    // The same vector still held 8 triangles, so being empty also shows that each call discards
    // the earlier contents.
    EXPECT_TRUE(out.empty());
    world->CollectLandTriangles(out, Vec4_t{0.0f, -5.0f, 0.0f, 1}, Vec4_t{1.0f, 0.0f, 1.0f, 1});
    EXPECT_TRUE(out.empty());
    world->CollectLandTriangles(out, Vec4_t{0.0f, 1.5f, 0.0f, 1}, Vec4_t{1.0f, 100, 1.0f, 1});
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(world->CountLockedTiles(), 0);
    world->ReleaseRef();
}

TEST_F(DevirHeightsTest, LandTrianglesOverSeededBoxesMatchABruteForceWalk) {
    auto* world = new DevirWorld_c(3, 2);
    const std::int32_t width = world->HeightsWidth(), depth = world->HeightsDepth();
    std::mt19937 rng(4098);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(width * depth));
    // Heights run from 0 to just under 250, so the random boxes can lie below, across or above the
    // ground.
    for (auto& s : samples) s = static_cast<std::int16_t>(rng() % 4000);
    HeightsFill(*world, samples);
    std::uniform_real_distribution<float> cx(-6.0f, 54.0f), cz(-6.0f, 38.0f), size(0.0f, 24.0f), cy(-20.0f, 260.0f);
    std::vector<DevirWorld_c::LandTriangle_t> out;
    for (int n = 0; n < 500; ++n) {
        const Vec4_t lo{cx(rng), cy(rng), cz(rng), 1};
        // Braced initialisers are evaluated left to right, so the order of the random draws is
        // fixed. The y extent is ten times larger, up to 240, to suit the range of heights.
        const Vec4_t hi{lo.x + size(rng), lo.y + 10.0f * size(rng), lo.z + size(rng), 1};
        world->CollectLandTriangles(out, lo, hi);
        // Brute force: every cell of the range with its four corners in the grid.
        std::multiset<std::tuple<int, int, int>> expected, got;
        const int x0 = static_cast<int>(std::floor(lo.x)), x1 = static_cast<int>(std::ceil(hi.x));
        const int z0 = static_cast<int>(std::floor(lo.z)), z1 = static_cast<int>(std::ceil(hi.z));
        const auto h = [&](int x, int z) { return samples[static_cast<std::size_t>(z * width + x)] * 0.0625f; };
        // A cell needs the samples at x + 1 and z + 1, so the last row and column start none: 48 x
        // 32 samples give 47 x 31 cells.
        for (int z = std::max(z0, 0); z < z1 && z + 1 < depth; ++z)
            for (int x = std::max(x0, 0); x < x1 && x + 1 < width; ++x) {
                const float a[3] = {h(x, z), h(x + 1, z), h(x + 1, z + 1)};
                const float b[3] = {h(x + 1, z + 1), h(x, z + 1), h(x, z)};
                for (int t = 0; t < 2; ++t) {
                    const float* v = t == 0 ? a : b;
                    // A triangle is dropped when all its corners are at or beyond one limit, so
                    // touching the box from below or above does not count. This tests the height
                    // range alone, not the exact overlap in x and z.
                    const bool below = v[0] <= lo.y && v[1] <= lo.y && v[2] <= lo.y;
                    const bool above = v[0] >= hi.y && v[1] >= hi.y && v[2] >= hi.y;
                    if (!below && !above) expected.emplace(x, z, t);
                }
            }
        const std::vector<Cell> cells = TriangleCells(out);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const bool second = out[i].p[1].x == out[i].p[0].x - 1.0f;
            got.emplace(std::get<0>(cells[i]), std::get<1>(cells[i]), second ? 1 : 0);
        }
        // Compared as multisets: the order does not matter here, but a triangle that is missing or
        // delivered twice does.
        ASSERT_EQ(got, expected) << "box " << n << " (" << lo.x << "," << lo.z << ")-(" << hi.x << "," << hi.z << ")";
    }
    EXPECT_EQ(world->CountLockedTiles(), 0);
    world->ReleaseRef();
}

}  // namespace
