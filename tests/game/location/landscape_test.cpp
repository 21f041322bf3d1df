/*
 * Checks a landscape made of tiles of 16 x 16 cells by feeding it storage records built by hand
 * and comparing its answers with values worked out here. The records go through serialize() into
 * the one landscape that belongs to the fixture's location, so a later step of a test starts from
 * what the earlier step left behind. Expected heights come either from a formula over column and
 * row or from height_at_vertex, put through the same two-triangle rule that height_at has to
 * follow. Water levels, ray hits, damaged records, tile flags, slopes and texture pack names are
 * checked on the same fixture.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/zv/log.h"
#include "tests/engine/zv/log_capture.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

using worldtest::test_location_c;
using worldtest::warnings;

class LandscapeTest : public worldtest::WorldTest {
protected:
    test_location_c location;
    // Bound to the landscape inside location, so location has to be declared first: members are
    // initialised in the order of their declaration.
    location_landscape_c& land = location.landscape();

    // A landscape record of sx x sy tiles; heights h(column, row) over the
    // whole grid when given.
    static servlib::storage_folder_c record(std::int32_t sx, std::int32_t sy) {
        servlib::storage_folder_c f("location_landscape_c");
        f.add(new servlib::storage_int_c("lsizex", sx));
        f.add(new servlib::storage_int_c("lsizey", sy));
        return f;
    }
    // The f32 array of one value per cell, tile by tile, value(column, row).
    template <typename F>
    static servlib::storage_file_c* cells(const char* key, std::int32_t sx, std::int32_t sy, F value) {
        // The values go tile after tile, and row after row inside each tile, not along whole rows
        // of the grid. With sx = 2 the value for column 20, row 3 belongs to tile 1, r = 3, c = 4,
        // and so stands at 256 + 3 * 16 + 4 = 308.
        std::vector<float> v;
        for (std::int32_t ty = 0; ty < sy; ++ty)
            for (std::int32_t tx = 0; tx < sx; ++tx)
                for (std::int32_t r = 0; r < 16; ++r)
                    for (std::int32_t c = 0; c < 16; ++c) v.push_back(value(tx * 16 + c, ty * 16 + r));
        // The item is sized in bytes: 256 floats of 4 bytes make 1024 bytes a tile, the size that
        // the damaged-item messages further down quote.
        return new servlib::storage_file_c(key, v.data(), static_cast<std::uint32_t>(v.size() * 4));
    }
};

TEST_F(LandscapeTest, SizesAndTileKeys) {
    auto f = record(3, 2);
    // The key names the row first and the column second, while tile() takes the column first:
    // "tile_1$2" is read back as tile(2, 1).
    auto* t = new servlib::storage_folder_c("tile_1$2");
    t->add(new servlib::storage_str_c("water_preset", servlib::str_c("lake")));
    t->add(new servlib::storage_int_c("tsc", 2));
    f.add(t);
    // The heights are what lets the preset and the detail survive the reading; the second half of
    // the test takes them away.
    f.add(cells("ldata", 3, 2, [](int, int) { return 1000.0f; }));
    land.serialize(f, 0, -1);
    EXPECT_EQ(land.size_x(), 3);
    EXPECT_EQ(land.size_y(), 2);
    int tiles = 0;
    // Walks the full 32 x 32 range that the sizes allow, so a tile made outside the 3 x 2 area
    // would push the count past 6.
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) tiles += land.tile(c, r) != nullptr;
    EXPECT_EQ(tiles, 6);
    EXPECT_STREQ(land.tile(2, 1)->water_preset.c_str(), "lake");
    EXPECT_EQ(land.tile(2, 1)->detail, 2);
    // Row 2 is past the two rows of the record, although the same numbers the other way round name
    // a real tile.
    EXPECT_EQ(land.tile(1, 2), nullptr);
    EXPECT_NE(land.update_flags & LANDSCAPE_FULL_UPDATE, 0u);
    // Without heights every tile is reset, the preset and detail with it.
    f.remove("ldata");
    land.serialize(f, 0, -1);
    EXPECT_EQ(land.tile(2, 1)->water_preset.length(), 0u);
    EXPECT_EQ(land.tile(2, 1)->detail, 0);
}

TEST_F(LandscapeTest, WaterOffsetsWithoutHeightsEndReset) {
    auto f = record(1, 1);
    f.add(cells("wdata", 1, 1, [](int, int) { return 3.0f; }));
    f.add(cells("addheight", 1, 1, [](int, int) { return 2.0f; }));
    land.serialize(f, 0, -1);
    // Cell 17 is column 1 of row 1 (1 * 16 + 1), away from the first cell, so a reading that
    // filled only the start of the tile would show.
    const landscape_cell_s& cell = land.tile(0, 0)->cells[17];
    // The missing "ldata" resets the tile to height 1024 and water 0, which wipes the 3.0 that
    // "wdata" supplied.
    EXPECT_EQ(cell.height, 1024.0f);
    EXPECT_EQ(cell.water, 0.0f);
    EXPECT_EQ(cell.added, 2.0f);  // read after the reset
    // The second record goes into the same landscape, whose added heights are still 2.0 from the
    // first one, so they have to be cleared and not merely left alone.
    auto g = record(1, 1);
    g.add(cells("ldata", 1, 1, [](int c, int r) { return float(c + 100 * r); }));
    land.serialize(g, 0, -1);
    // With true as the last argument the added height is left out; column 3, row 2 gives 3 + 100 *
    // 2 = 203.
    EXPECT_EQ(land.height_at_vertex(3, 2, true), 203.0f);
    EXPECT_EQ(land.tile(0, 0)->cells[17].added, 0.0f);  // no "addheight": zero
}

TEST_F(LandscapeTest, HeightInterpolationFollowsTheCellDiagonal) {
    auto f = record(2, 1);
    // h(c, r) = c * c + 7 r + (c == 1 && r == 1 ? 5 : 0): not a plane, so
    // the two triangles give different answers.
    auto h = [](int c, int r) { return float(c * c + 7 * r + ((c == 1 && r == 1) ? 5 : 0)); };
    f.add(cells("ldata", 2, 1, h));
    f.add(cells("addheight", 2, 1, [](int, int) { return 0.5f; }));
    land.serialize(f, 0, -1);
    struct height_case_s {
        float x, z;
    };
    // In the first cell the corners are h(0,0) = 0, h(1,0) = 1, h(0,1) = 7 and h(1,1) = 13. The
    // point (0.25, 0.75) uses the corner (0,1) and gives -7 * 0.25 + 6 * 0.25 + 7 = 6.75; (0.75,
    // 0.25) uses (1,0) and gives 3.75. On the diagonal itself both triangles agree at 6.5, the
    // mean of 0 and 13.
    const height_case_s cases[] = {{0.25f, 0.75f}, {0.75f, 0.25f}, {0.5f, 0.5f}, {20.3f, 9.9f}, {31.0f, 15.0f}};
    for (const height_case_s& c : cases) {
        // The far corner is clamped to the last column and row, as (31, 15) has no neighbour
        // beyond it. Both fractions are 0 there, so the answer is the corner's own height.
        const int x0 = int(c.x), z0 = int(c.z), x1 = std::min(x0 + 1, 31), z1 = std::min(z0 + 1, 15);
        const float fx = c.x - x0, fz = c.z - z0;
        const float h00 = h(x0, z0), h11 = h(x1, z1);
        const float expected = fz > fx ? (h00 - h(x0, z1)) * (1 - fz) + (h11 - h(x0, z1)) * fx + h(x0, z1)
                                       : (h00 - h(x1, z0)) * (1 - fx) + (h11 - h(x1, z0)) * fz + h(x1, z0);
        EXPECT_FLOAT_EQ(land.height_at(c.x, c.z, true), expected) << c.x << "," << c.z;
        // The added height is 0.5 everywhere, so it shifts the interpolated result by exactly that
        // much whichever triangle is used.
        EXPECT_FLOAT_EQ(land.height_at(c.x, c.z, false), expected + 0.5f) << c.x << "," << c.z;
    }
    // Outside coordinates clamp; NaN reads as 0.
    EXPECT_EQ(land.height_at(16 * 2 + 5, -3, true), land.height_at(16 * 2 - 1, 0, true));
    // The two coordinates are treated separately: the NaN column becomes 0 while 1e30 is held at
    // the last row, 15.
    EXPECT_EQ(land.height_at(std::numeric_limits<float>::quiet_NaN(), 1e30f, true), land.height_at(0, 15, true));
    EXPECT_EQ(location.ground_height(3.5f, 2.0f, false), land.height_at(3.5f, 2.0f, false));

    // A landscape of no tiles has nothing to interpolate and answers 1024, the same height that a
    // reset cell has.
    land.serialize(record(0, 0), 0, -1);
    EXPECT_EQ(land.height_at(5.0f, 5.0f, false), 1024.0f);
}

// Cells inside one tile and cells whose corners lie in two or four tiles,
// on both sides of the diagonal, and on the last row and column (whose far
// corners clamp back onto them) give the same interpolation.
TEST_F(LandscapeTest, HeightAcrossTileBordersFollowsTheCellDiagonal) {
    auto f = record(2, 2);
    // The remainder makes neighbours jump, so a corner taken from the wrong tile cannot pass
    // unnoticed: at row 3, column 15 gives 654 % 97 + 0.75 = 72.75 and column 16 gives 691 % 97 +
    // 0.75 = 12.75.
    auto h = [](int c, int r) { return float((c * 37 + r * r * 11) % 97) + 0.25f * float(r); };
    f.add(cells("ldata", 2, 2, h));
    f.add(cells("addheight", 2, 2, [](int c, int r) { return float(c - r) * 0.125f; }));
    land.serialize(f, 0, -1);
    struct height_case_s {
        float x, z;
    };
    // The first pair lies inside one tile, the next two pairs straddle a column border and a row
    // border, and (15.5, 15.25) with its mirror has its corners in four tiles. (16, 16) is the
    // first cell of tile (1, 1), and the points with a 31 have a far corner that clamps. The last
    // two stop just short of a border.
    const height_case_s cases[] = {{3.25f, 4.75f},   {3.75f, 4.25f},   {15.25f, 3.75f}, {15.75f, 3.25f},
                                   {3.25f, 15.75f},  {3.75f, 15.25f},  {15.5f, 15.25f}, {15.25f, 15.5f},
                                   {16.0f, 16.0f},   {30.9f, 30.1f},   {30.5f, 31.0f},  {31.0f, 30.5f},
                                   {31.0f, 31.0f},   {14.999f, 0.0f}, {0.0f, 15.999f}};
    for (const height_case_s& c : cases) {
        for (const bool raw : {true, false}) {
            // The corners are read from the landscape itself, vertex by vertex, so the added
            // heights are already in them when raw is false and need no separate term.
            const auto v = [&](int col, int row) { return land.height_at_vertex(col, row, raw); };
            const int x0 = int(c.x), z0 = int(c.z), x1 = std::min(x0 + 1, 31), z1 = std::min(z0 + 1, 31);
            const float fx = c.x - x0, fz = c.z - z0;
            const float h00 = v(x0, z0), h11 = v(x1, z1);
            const float expected = fz > fx ? (h00 - v(x0, z1)) * (1 - fz) + (h11 - v(x0, z1)) * fx + v(x0, z1)
                                           : (h00 - v(x1, z0)) * (1 - fx) + (h11 - v(x1, z0)) * fz + v(x1, z0);
            EXPECT_FLOAT_EQ(land.height_at(c.x, c.z, raw), expected) << c.x << "," << c.z << " raw " << raw;
        }
    }
}

// Points where the quick road and the general one meet: signed zeros,
// numbers just either side of 0 and of the far column and row, infinities
// and NaN of both signs, on a grid that is current and on one just changed.
// Each gives what the clamped reading of the corners gives.
TEST_F(LandscapeTest, HeightsAtTheEdgesOfTheQuickRoad) {
    // Two by three tiles give 32 columns and 48 rows, hence the last column 31 and the last row 47
    // used below.
    auto f = record(2, 3);
    f.add(cells("ldata", 2, 3, [](int c, int r) { return 900.0f + float((c * 13 + r * r * 7) % 41) * 0.75f; }));
    f.add(cells("addheight", 2, 3, [](int c, int r) { return float((c + 2 * r) % 5) * 0.5f; }));
    land.serialize(f, 0, -1);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float last_x = 31.0f, last_z = 47.0f;
    // nextafter gives the closest float on either side of the last column: the lower one still
    // falls in cell 30 with a fraction just under 1, the upper one has to clamp back to 31.
    const float xs[] = {-0.0f, 0.0f, tiny, -tiny, -0.5f, 0.5f, std::nextafter(last_x, 0.0f), last_x,
                        std::nextafter(last_x, inf), 1e9f, inf, -inf, nan, -nan, 17.25f};
    const float zs[] = {-0.0f, 0.0f, tiny, -tiny, 0.75f, std::nextafter(last_z, 0.0f), last_z,
                        std::nextafter(last_z, inf), inf, -inf, nan, -nan, 33.5f};
    // The test is written as a negated >= so that NaN, for which every comparison is false, ends
    // at 0 together with the negative numbers. Passing it on would make the conversion to int
    // undefined.
    const auto clamped = [](float v, float hi) { return !(v >= 0.0f) ? 0.0f : v > hi ? hi : v; };
    const auto reference = [&](float x, float z, bool raw) {
        // (A -0 stays -0 through the clamp, as in the landscape.)
        x = clamped(x, last_x);
        z = clamped(z, last_z);
        const int x0 = int(x), z0 = int(z), x1 = std::min(x0 + 1, 31), z1 = std::min(z0 + 1, 47);
        const float fx = x - float(x0), fz = z - float(z0);
        const auto v = [&](int col, int row) { return land.height_at_vertex(col, row, raw); };
        // The corners go in as near, far and the one on the point's own side of the diagonal, the
        // same choice by fz > fx as in the tests above.
        return location_landscape_c::triangle_height(v(x0, z0), v(x1, z1), fz > fx ? v(x0, z1) : v(x1, z0), fx, fz);
    };
    for (const bool changed : {false, true}) {
        // Cell 17 of tile (1, 2) is column 17, row 33, the near corner of the point (17.25, 33.5)
        // in the lists, so the second round reads a height that really changed.
        if (changed) land.tile(1, 2)->cells[17].added += 3.0f;  // the grid is now stale
        for (const float x : xs)
            for (const float z : zs)
                for (const bool raw : {false, true}) {
                    const float got = land.height_at(x, z, raw), want = reference(x, z, raw);
                    // Compared as bytes because == takes -0 and 0 for equal and never finds a NaN
                    // equal to itself.
                    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                        << x << "," << z << " raw " << raw << " changed " << changed << ": " << got << " vs " << want;
                }
    }
}

// A mover asks for its cells ahead of the height read from wherever it
// stands: edges, far outside, non-finite and an empty landscape must stay
// within the tiles (the sanitizer sees a stray index) and change nothing.
TEST_F(LandscapeTest, HeightPrefetchStaysInsideAndChangesNothing) {
    auto f = record(2, 1);
    f.add(cells("ldata", 2, 1, [](int c, int r) { return float(3 * c + r); }));
    land.serialize(f, 0, -1);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Corner points, a point past the last column and row, one between the two tiles, then
    // coordinates far outside or not finite in either place.
    const float points[][2] = {{0, 0}, {31, 15}, {31.9f, 15.9f}, {15.5f, 14.5f}, {-4, 40}, {1e30f, -1e30f},
                               {inf, 2}, {2, -inf}, {nan, 3}};
    for (const auto& p : points) {
        // Read before the prefetch so that the same query can be repeated after it; any difference
        // would mean the prefetch had altered something.
        const float before = land.height_at(p[0], p[1], false);
        land.prefetch_heights(p[0], p[1]);
        EXPECT_EQ(land.height_at(p[0], p[1], false), before) << p[0] << "," << p[1];
    }
    land.serialize(record(0, 0), 0, -1);
    land.prefetch_heights(5.0f, 5.0f);
    EXPECT_EQ(land.height_at(5.0f, 5.0f, false), 1024.0f);
}

// The height query reads a grid the landscape keeps from its tiles: after
// every way heights change (queried before each, so that what was kept is
// current first), every cell's corners, centre and both triangles answer
// as the tiles' own cells do, bit for bit.
TEST_F(LandscapeTest, HeightsFollowEveryWayTheyChange) {
    // The product with the unsigned constant wraps at 32 bits, and the shift keeps the top 6 bits,
    // a number from 0 to 63. Heights therefore run from 1000 to 1023.31 in steps of 0.37 with no
    // visible pattern.
    const auto rough = [](int c, int r) {
        return 1000.0f + float(((c * 7919 + r * 104729) * 2654435761u) >> 26) * 0.37f;
    };
    struct change_s {
        const char* what;
        std::function<void()> change;
    };
    // The changes run in this order on one landscape and build on each other: tile (3, 2) exists
    // only once the landscape has grown to 4 x 3, for example. Moving or dropping an entry can
    // leave a later one without its tile.
    const change_s changes[] = {
        {"heights and added heights read", [&] {
             auto f = record(3, 2);
             f.add(cells("ldata", 3, 2, rough));
             f.add(cells("addheight", 3, 2, [](int c, int r) { return float((c + r) % 3) * 0.25f; }));
             land.serialize(f, 0, -1);
         }},
        {"one height through its tile", [&] { land.tile(1, 0)->cells[3 * 16 + 7].height = 1500.0f; }},
        {"one added height through its tile", [&] { land.tile(2, 1)->cells[0].added = -20.0f; }},
        {"a tile's last row and column", [&] {
             tile_object_s* t = land.tile(0, 0);
             for (int i = 0; i < 16; ++i) {
                 // Row 15 and column 15 are also corners of the cells that reach into the
                 // neighbouring tiles, so those cells have to follow too. Cell 255 lies on both
                 // and gets both changes.
                 t->cells[static_cast<std::size_t>(15 * 16 + i)].height += 4.0f;
                 t->cells[static_cast<std::size_t>(i * 16 + 15)].added += 1.0f;
             }
         }},
        {"a tile reset", [&] { land.tile(1, 1)->reset(); }},
        {"a tile removed", [&] { land.remove_tile(2, 0); }},
        {"added heights left out", [&] {
             auto f = record(3, 2);
             // Column and row are swapped to give other heights than the first record did, and the
             // absent "addheight" means that the earlier added heights must disappear as well.
             f.add(cells("ldata", 3, 2, [&](int c, int r) { return rough(r, c); }));
             land.serialize(f, 0, -1);
         }},
        {"the landscape grown", [&] { land.resize(4, 3); }},
        {"a grown tile's height", [&] { land.tile(3, 2)->cells[255].height = 0.5f; }},
        {"the landscape shrunk", [&] { land.resize(2, 1); }},
        {"heights read as absent", [&] { land.serialize(record(2, 2), 0, -1); }},
        {"the landscape emptied", [&] { land.resize(0, 0); }},
    };
    // Needs no clamping, as the loops below stop one short of the last row and column and all four
    // corners exist.
    const auto reference = [&](float x, float z, bool raw) {
        const int x0 = int(x), z0 = int(z);
        const float fx = x - float(x0), fz = z - float(z0);
        const auto v = [&](int col, int row) { return land.height_at_vertex(col, row, raw); };
        const float h = fz > fx ? v(x0, z0 + 1) : v(x0 + 1, z0);
        // The two triangle formulas in one: when fz > fx, the larger fraction is fz and the
        // smaller is fx, which gives the weights 1 - fz and fx; otherwise the two change places.
        return (v(x0, z0) - h) * (1.0f - std::max(fx, fz)) + (v(x0 + 1, z0 + 1) - h) * std::min(fx, fz) + h;
    };
    const float inside[][2] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {0.25f, 0.75f}, {0.75f, 0.25f}};
    for (const change_s& c : changes) {
        SCOPED_TRACE(c.what);
        // Queries along a slanted line bring the kept grid up to date before the change. Without
        // them a change that forgot to mark the grid stale could still pass, because the grid
        // would be built afresh afterwards.
        for (int i = 0; i < 64; ++i) (void)land.height_at(float(i) * 0.7f, float(i) * 0.45f, false);
        c.change();
        const int columns = land.size_x() * 16, rows = land.size_y() * 16;
        for (int row = 0; row + 1 < rows; ++row)
            for (int column = 0; column + 1 < columns; ++column)
                for (const auto& p : inside) {
                    const float x = float(column) + p[0], z = float(row) + p[1];
                    for (const bool raw : {false, true}) {
                        const float got = land.height_at(x, z, raw), want = reference(x, z, raw);
                        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << x << "," << z << " raw " << raw;
                    }
                }
        // With no columns the loops above do not run at all, so the emptied landscape gets its own
        // check.
        if (columns == 0) EXPECT_EQ(land.height_at(0.5f, 0.5f, false), 1024.0f);
    }
}

TEST_F(LandscapeTest, WaterHeightsFromPresetsAndOffsets) {
    location.water().default_preset().params.fWaterLevel = 1000.0f;
    location.water().add_preset(servlib::str_c("lake"))->params.fWaterLevel = 990.0f;
    auto f = record(2, 1);
    // Row 0, column 1: the lake covers columns 16 to 31, and columns 0 to 15 name a preset that
    // does not exist.
    auto* t = new servlib::storage_folder_c("tile_0$1");
    t->add(new servlib::storage_str_c("water_preset", servlib::str_c("lake")));
    f.add(t);
    auto* u = new servlib::storage_folder_c("tile_0$0");
    u->add(new servlib::storage_str_c("water_preset", servlib::str_c("nowhere")));
    f.add(u);
    f.add(cells("wdata", 2, 1, [](int c, int) { return c == 5 ? 2.0f : 0.0f; }));
    f.add(cells("ldata", 2, 1, [](int, int) { return 900.0f; }));
    land.serialize(f, 0, -1);
    // Column 5 carries the offset 2, which is added to the level of the preset: 1000 + 2.
    EXPECT_EQ(land.water_height_at_vertex(5, 3), 1002.0f);   // unknown preset: the default
    EXPECT_EQ(land.water_height_at_vertex(20, 3), 990.0f);   // "lake"
    EXPECT_EQ(land.water_height_at_vertex(-1, 3), 1000.0f);  // outside: the default
    EXPECT_EQ(land.water_height_at_vertex(32, 0), 1000.0f);
    // Halfway between column 4 at 1000 and column 5 at 1002.
    EXPECT_FLOAT_EQ(land.water_height_at(4.5f, 1.0f), 1001.0f);
    EXPECT_EQ(land.water_height_at(-50.0f, 3.0f), 1000.0f);
    // Unlike the ground height, which clamps to the nearest edge, a water query outside the grid
    // falls back to the default level.
    EXPECT_EQ(land.water_height_at(std::numeric_limits<float>::infinity(), 3.0f), 1000.0f);
    // With true the water counts as ground: the lake at 990 is returned although the land there
    // lies at 900.
    EXPECT_EQ(location.ground_height(20.0f, 3.0f, true), 990.0f);

    // A vertical ray meets the water at its level.
    const float origin[3] = {10.5f, 1100.0f, 6.25f}, down[3] = {0.0f, -1.0f, 0.0f};
    float point[3] = {}, normal[3] = {};
    ASSERT_TRUE(land.pick_water(origin, down, point, normal));
    EXPECT_FLOAT_EQ(point[1], 1000.0f);
    EXPECT_FLOAT_EQ(point[0], 10.5f);
    EXPECT_NEAR(std::fabs(normal[1]), 1.0f, 1e-6f);
    // A slanted ray hits the first water it crosses; one that starts below
    // the box or points away does not.
    // (It passes over the default water at 1000 and meets the lake's 990.)
    const float slant_origin[3] = {1.0f, 1040.0f, 8.0f}, slant[3] = {1.0f, -2.0f, 0.0f};
    ASSERT_TRUE(land.pick_water(slant_origin, slant, point, nullptr));
    EXPECT_NEAR(point[0], 26.0f, 1e-3f);
    EXPECT_NEAR(point[1], 990.0f, 1e-3f);
    const float up[3] = {0.0f, 1.0f, 0.0f};
    EXPECT_FALSE(land.pick_water(origin, up, point, nullptr));
    const float outside[3] = {-40.0f, 1100.0f, 6.0f};
    EXPECT_FALSE(land.pick_water(outside, down, point, nullptr));
}

TEST_F(LandscapeTest, DamagedItemsAreReportedAndTakenAsAbsent) {
    struct damaged_case_s {
        const char* name;
        void (*add)(servlib::storage_folder_c& f);
        const char* message;
    };
    // For the record of 2 x 1 tiles an array must hold 2048 bytes. The short heights have 12, and
    // the long water has 513 floats, 2052 bytes, just one value too many. The negative size shows
    // up in its message as an unsigned number.
    const damaged_case_s cases[] = {
        {"size too big", [](servlib::storage_folder_c& f) { f.remove("lsizex"); f.add(new servlib::storage_int_c("lsizex", 33)); },
         "landscape \"lsizex\" is outside 0..32 (33)"},
        {"negative size", [](servlib::storage_folder_c& f) { f.remove("lsizey"); f.add(new servlib::storage_int_c("lsizey", -1)); },
         "landscape \"lsizey\" is outside 0..32 (4294967295)"},
        {"short heights", [](servlib::storage_folder_c& f) { const float v[3] = {1, 2, 3}; f.add(new servlib::storage_file_c("ldata", v, 12)); },
         "landscape \"ldata\" does not hold size_x * size_y * 1024 bytes (12)"},
        {"long water", [](servlib::storage_folder_c& f) { std::vector<float> v(2 * 256 + 1, 1.0f); f.add(new servlib::storage_file_c("wdata", v.data(), 4 * 513)); },
         "landscape \"wdata\" does not hold size_x * size_y * 1024 bytes (2052)"},
        {"short added", [](servlib::storage_folder_c& f) { f.add(new servlib::storage_file_c("addheight", nullptr, 0)); },
         "landscape \"addheight\" does not hold size_x * size_y * 1024 bytes (0)"},
        {"broken triangle", [](servlib::storage_folder_c& f) {
             auto* t = new servlib::storage_folder_c("tile_0$1");
             // Four indices, each of them in range, so only the count is wrong: 8 bytes do not
             // divide into triangles of 6.
             const std::uint16_t idx[4] = {0, 1, 17, 18};
             t->add(new servlib::storage_file_c("CLOD0", idx, 8));
             f.add(t); },
         "landscape \"tile_0$1/CLOD0\" is not whole triangles of indices below 289 (8)"},
        {"index past the grid", [](servlib::storage_folder_c& f) {
             auto* t = new servlib::storage_folder_c("tile_0$0");
             // The indices address 17 x 17 = 289 vertices, 0 to 288, so 289 is the first one
             // outside. The bracket of this message holds the bad index, not the byte count.
             const std::uint16_t idx[3] = {0, 289, 17};
             t->add(new servlib::storage_file_c("CLOD0", idx, 6));
             f.add(t); },
         "landscape \"tile_0$0/CLOD0\" is not whole triangles of indices below 289 (289)"},
    };
    for (const damaged_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        warnings().clear();
        DAchtungRecentTexts().clear();
        auto f = record(2, 1);
        c.add(f);
        land.serialize(f, 0, -1);
        EXPECT_TRUE(warned_with(std::string("Location : ") + c.message)) << (warnings().empty() ? "" : warnings().back());
        EXPECT_EQ(land.clod().count(), 0u);
        // A rejected size can leave no tile at all, which counts as the reset height. Where the
        // tile exists, none of the damaged values may have reached it; the short heights would
        // have put 1 in this cell.
        EXPECT_EQ(land.tile(0, 0) != nullptr ? land.tile(0, 0)->cells[0].height : 1024.0f, 1024.0f);
    }
    auto good = record(2, 1);
    auto* t = new servlib::storage_folder_c("tile_0$1");
    // Two whole triangles, with 288 as the highest index allowed.
    const std::uint16_t idx[6] = {0, 1, 17, 1, 18, 288};
    t->add(new servlib::storage_file_c("CLOD0", idx, 12));
    good.add(t);
    land.serialize(good, 0, -1);
    ASSERT_EQ(land.clod().count(), 1u);
    const servlib::storage_folder_c* copy = land.clod().find_folder("tile_0$1");
    ASSERT_NE(copy, nullptr);
    std::uint32_t size = 0;
    const auto* item = static_cast<const servlib::storage_file_c*>(copy->find_item("CLOD0"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::memcmp(item->get_data(size), idx, 12), 0);
}

TEST_F(LandscapeTest, MissingTexturePackIsLoggedAndLoadingGoesOn) {
    zvtest::CaptureTracer capture;
    zv::setLogLevel(zv::LOG_DEBUG, nullptr);
    // The pack's name is built from the location's name in lower case, which is why the message
    // speaks of tex_map01.stream.
    location.name = servlib::str_c("Map01");
    land.serialize(record(1, 1), 0, -1);
    EXPECT_EQ(capture.count(u"Failed to read texture stream from: tex_map01.stream"), 1);
    EXPECT_EQ(land.size_x(), 1);
    location.flags |= LOCATION_NO_STREAMING;
    land.serialize(record(1, 1), 0, -1);
    // The count covers both readings, so staying at 1 means that the second one, with the flag
    // set, logged no failure.
    EXPECT_EQ(capture.count(u"Failed to read texture stream from: tex_map01.stream"), 1);
    servlib::storage_folder_c data("data");
    land.save_stream_name(data);
    EXPECT_NE(data.find_item("stream"), nullptr);
}

TEST_F(LandscapeTest, TilesInRadiusAndTerrainPitch) {
    auto f = record(4, 4);
    f.add(cells("ldata", 4, 4, [](int c, int) { return float(c); }));
    land.serialize(f, 0, -1);
    // The centre is the middle of tile (0, 0). Tile (1, 1) begins at (16, 16), about 11.3 away,
    // and is flagged although its own middle is 22.6 away; the nearest points of (2, 2) and (3, 0)
    // are about 33.9 and 40 away.
    land.flag_tiles_in_radius(8.0f, 8.0f, 16.0f);
    EXPECT_NE(land.tile(0, 0)->flags & TILE_IN_RADIUS, 0u);
    EXPECT_NE(land.tile(1, 1)->flags & TILE_IN_RADIUS, 0u);
    EXPECT_EQ(land.tile(2, 2)->flags & TILE_IN_RADIUS, 0u);
    EXPECT_EQ(land.tile(3, 0)->flags & TILE_IN_RADIUS, 0u);
    // The height equals the column, so from a to b the ground rises 2 over a distance of 2. The
    // way back has the opposite sign, and a to c runs along one column and is level.
    const float a[2] = {10.0f, 10.0f}, b[2] = {12.0f, 10.0f}, c[2] = {10.0f, 13.0f};
    EXPECT_FLOAT_EQ(land.terrain_pitch(a, b), std::atan2(2.0f, 2.0f));
    EXPECT_FLOAT_EQ(land.terrain_pitch(b, a), std::atan2(-2.0f, 2.0f));
    EXPECT_FLOAT_EQ(land.terrain_pitch(a, c), 0.0f);
}

}  // namespace

namespace {

TEST_F(LandscapeTest, TexturePackPathsComeFromTheFileRegistry) {
    zvtest::CaptureTracer capture;
    zv::setLogLevel(zv::LOG_DEBUG, nullptr);
    // Not registered: logged, no path.
    EXPECT_TRUE(location_landscape_c::getPathTexturePack("Forest").empty());
    EXPECT_EQ(capture.count(u"can't find file : tex_forest.stream"), 1);
    // Registered (the name lower-cased): the file's own folder and name.
    const std::string root = testing::TempDir() + "packpath_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(root);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the registry is initialised.
    std::ofstream(root + "tex_forest.stream") << "pack";
    FileSetDataRoot(root.c_str());
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    const std::u16string path = location_landscape_c::getPathTexturePack("Forest");
    // The path is already held in a string of its own, so the registry and the folder can go
    // before the checks, and a failed ASSERT leaves neither behind.
    ModuleFile_c::Instance()->Shutdown();
    std::filesystem::remove_all(root);
    const std::string narrow(path.begin(), path.end());
    // Checked first because size() is unsigned: for a shorter path the subtraction below would
    // wrap round to a huge position. "tex_forest.stream" has 17 characters.
    ASSERT_GE(narrow.size(), 17u);
    EXPECT_EQ(narrow.substr(narrow.size() - 17), "tex_forest.stream");
    EXPECT_NE(narrow.find("packpath_"), std::string::npos) << narrow;  // the registered file's folder
}

}  // namespace
