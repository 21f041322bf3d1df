// The flight surface: its record, the bicubic height sampler, climb angles,
// resizing and the border shape.
#include "game/location/flight_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "tests/game/location/world_fixture.h"

namespace {

class FlightSurfaceTest : public worldtest::WorldTest {};

// A "flsurf_c" record; heights given by f(i, j) over the grid of the sizes.
template <class F>
std::unique_ptr<servlib::storage_folder_c> flight_record(std::int32_t flfa, std::uint32_t tiles_x,
                                                         std::uint32_t tiles_z, F&& f) {
    auto folder = std::make_unique<servlib::storage_folder_c>("flsurf_c");
    folder->add(new servlib::storage_int_c("flfa", flfa));
    folder->add(new servlib::storage_uint_c("flssx", tiles_x));
    folder->add(new servlib::storage_uint_c("flssy", tiles_z));
    // The magnitude of "flfa" is the number of samples a tile, so a negative value still sizes the
    // grid. The last sample closes the final tile, hence the + 1 below: step 2 over 2 tiles gives
    // 5 samples along an axis.
    const std::int32_t step = std::abs(flfa);
    const std::int32_t nx = step * static_cast<std::int32_t>(tiles_x) + 1;
    const std::int32_t nz = step * static_cast<std::int32_t>(tiles_z) + 1;
    std::vector<float> heights;
    // Rows of constant z follow one another with x running fastest, the order in which sample(i,
    // j) reads them back. Swapping the loops would transpose the surface.
    for (std::int32_t j = 0; j < nz; ++j)
        for (std::int32_t i = 0; i < nx; ++i) heights.push_back(f(i, j));
    // The length is in bytes, four to a float: a 5 by 5 grid stores 100.
    folder->add(new servlib::storage_file_c("flda", heights.data(), static_cast<std::uint32_t>(heights.size() * 4)));
    return folder;
}

TEST_F(FlightSurfaceTest, FreshSurfaceIsFlat) {
    // At one sample a tile, 4 by 3 tiles need 5 by 4 samples. A tile is 16 units wide, so the grid
    // spans 64 by 48 units.
    flsurf_c surface(4, 3, 1);
    EXPECT_FALSE(surface.flying_allowed());
    EXPECT_EQ(surface.count_x(), 5);
    EXPECT_EQ(surface.count_z(), 4);
    // The points lie before, on, between and far past the samples. With 10 stored everywhere, both
    // the interpolation and the edge handling have to give 10 back.
    for (float x : {-100.0f, 0.0f, 7.3f, 63.9f, 1e9f})
        for (float z : {-5.0f, 0.0f, 20.5f, 48.0f}) EXPECT_FLOAT_EQ(surface.height_at(x, z), 10.0f);
    const float a[2] = {3, 4}, b[2] = {40, 30};
    EXPECT_FLOAT_EQ(surface.climb_angle(a, b), 0.0f);
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(surface.margins()[k], 0.2f);
}

TEST_F(FlightSurfaceTest, RecordStepSamplesAndEdges) {
    flsurf_c surface(2, 2, 1);
    // Two samples a tile: spacing 8; heights linear in x, varied in z.
    surface.load(*flight_record(-2, 2, 2, [](std::int32_t i, std::int32_t j) { return 3.0f * i + 100.0f * (j % 2); }));
    // The single value -2 answers two questions: flying is allowed, and step() reports the
    // magnitude 2.
    EXPECT_TRUE(surface.flying_allowed());
    EXPECT_EQ(surface.step(), 2);
    EXPECT_EQ(surface.count_x(), 5);
    EXPECT_EQ(surface.count_z(), 5);
    // At sample points the stored value.
    for (std::int32_t j = 0; j < 5; ++j)
        for (std::int32_t i = 0; i < 5; ++i)
            EXPECT_FLOAT_EQ(surface.height_at(8.0f * i, 8.0f * j), 3.0f * i + 100.0f * (j % 2)) << i << "," << j;
    // Beyond the grid the edge repeats.
    EXPECT_FLOAT_EQ(surface.height_at(-50.0f, 0.0f), 0.0f);
    // x is clamped to the last column, i = 4, and z = 16 is row 2, where the 100 for odd rows does
    // not apply: 3 * 4 = 12.
    EXPECT_FLOAT_EQ(surface.height_at(500.0f, 16.0f), 12.0f);
    // Values this large do not fit an integer index, so they have to be clamped before the
    // conversion. The result is column 4 of row 0, again 12.
    EXPECT_FLOAT_EQ(surface.height_at(1e30f, -1e30f), 12.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares false with everything and can slip through an ordinary clamp. The height
    // expected is the one stored at (0, 0).
    EXPECT_FLOAT_EQ(surface.height_at(nan, 0.0f), 0.0f);

    // Heights linear in x and z: inside the grid (all four samples present)
    // the sampler is exactly linear.
    surface.load(*flight_record(-2, 2, 2, [](std::int32_t i, std::int32_t j) { return 2.0f * i - 5.0f * j + 1.0f; }));
    // These points lie between samples 1 and 2 on both axes, so the four samples read are 0 to 3
    // of the 0 to 4 stored. At (12, 8) the plane gives 3 - 5 + 1 = -1.
    for (float x : {8.0f, 9.5f, 12.0f, 15.9f})
        for (float z : {8.0f, 10.25f, 13.0f})
            EXPECT_NEAR(surface.height_at(x, z), 2.0f * x / 8.0f - 5.0f * z / 8.0f + 1.0f, 1e-4) << x << "," << z;
    // Climb angle: atan2 of the rise over the plane distance.
    const float a[2] = {8, 8}, b[2] = {16, 8};
    // The heights at the two ends are 2 - 5 + 1 = -2 and 4 - 5 + 1 = 0: a rise of 2 over 8 units,
    // about 0.245 radians.
    EXPECT_NEAR(surface.climb_angle(a, b), std::atan2(2.0f, 8.0f), 1e-5);
}

TEST_F(FlightSurfaceTest, RecordWithoutStepOrWithShortData) {
    flsurf_c surface(2, 2, 1);
    servlib::storage_folder_c none("flsurf_c");
    surface.load(none);  // no "flfa": step 0, flying not allowed, no division
    EXPECT_EQ(surface.step(), 0);
    EXPECT_FALSE(surface.flying_allowed());
    // The spacing is 16 / step and has no value at step 0, so the sampler and the border shape
    // must both avoid that division. A finite result is all that is asked of them.
    EXPECT_TRUE(std::isfinite(surface.height_at(5.0f, 5.0f)));
    EXPECT_TRUE(std::isfinite(surface.get_border_shape().get_bound_radius()));

    // A short "flda" fills the samples it holds; margins from a short "fllm".
    servlib::storage_folder_c folder("flsurf_c");
    folder.add(new servlib::storage_int_c("flfa", 1));
    folder.add(new servlib::storage_uint_c("flssx", 1));
    folder.add(new servlib::storage_uint_c("flssy", 1));
    const float three[3] = {1.0f, 2.0f, 3.0f};
    // Twelve bytes hold three of the four samples of a one-tile grid. In row order they fill (0,
    // 0), (1, 0) and (0, 1), and (1, 1) keeps the default height 10.
    folder.add(new servlib::storage_file_c("flda", three, 12));
    const float margins[3] = {5.0f, 6.0f, 7.5f};
    // Ten bytes are two floats and half of a third. The half is dropped, so margin 2 keeps its
    // default 0.2.
    folder.add(new servlib::storage_file_c("fllm", margins, 10));  // two whole margins
    // Built larger than the record on purpose: a count of 2 instead of 3 shows that the size came
    // from the record.
    flsurf_c short_data(2, 2, 1);
    short_data.load(folder);
    EXPECT_EQ(short_data.count_x(), 2);
    EXPECT_FLOAT_EQ(short_data.sample(1, 0), 2.0f);
    EXPECT_FLOAT_EQ(short_data.sample(0, 1), 3.0f);
    EXPECT_FLOAT_EQ(short_data.sample(1, 1), 10.0f);
    EXPECT_FLOAT_EQ(short_data.margins()[0], 5.0f);
    EXPECT_FLOAT_EQ(short_data.margins()[1], 6.0f);
    EXPECT_FLOAT_EQ(short_data.margins()[2], 0.2f);
}

TEST_F(FlightSurfaceTest, HostileRecordsAreRefusedLeavingTheSurface) {
    struct case_s {
        const char* what;
        std::int32_t flfa;
        std::uint32_t tiles_x, tiles_z;
        const char* message;
    };
    // The magnitude of the lowest int, 2147483648, does not fit an int32, so the check has to take
    // it in a wider type. The messages print six significant digits, which is why it reads
    // 2.14748e+09.
    const case_s cases[] = {
        {"step 99", 99, 1, 1, "\"flfa\" is above 16 samples a tile (99)"},
        {"step -17", -17, 1, 1, "\"flfa\" is above 16 samples a tile (17)"},
        {"lowest int", std::numeric_limits<std::int32_t>::min(), 1, 1, "\"flfa\" is above 16 samples a tile (2.14748e+09)"},
        {"huge width", 2, 0xFFFFFFFFu, 1, "\"flssx\" is beyond the landscape's 32 tiles (4.29497e+09)"},
        {"33 rows", 2, 1, 33, "\"flssy\" is beyond the landscape's 32 tiles (33)"},
    };
    for (const case_s& c : cases) {
        // The warnings outlive a single case; clearing them ties the message found below to this
        // record.
        worldtest::warnings().clear();
        flsurf_c surface(2, 2, 1);
        surface.load(*flight_record(-1, 2, 2, [](std::int32_t i, std::int32_t j) { return float(i + 10 * j); }));
        // Filled in by hand because flight_record would build heights for the whole claimed grid.
        // One sample is enough, as the record is refused for its sizes.
        auto record = std::make_unique<servlib::storage_folder_c>("flsurf_c");
        record->add(new servlib::storage_int_c("flfa", c.flfa));
        record->add(new servlib::storage_uint_c("flssx", c.tiles_x));
        record->add(new servlib::storage_uint_c("flssy", c.tiles_z));
        const float one = 1.0f;
        record->add(new servlib::storage_file_c("flda", &one, 4));
        surface.load(*record);
        EXPECT_TRUE(warned_with(c.message)) << c.what;
        EXPECT_TRUE(surface.flying_allowed()) << c.what;
        EXPECT_EQ(surface.step(), 1) << c.what;
        EXPECT_EQ(surface.count_x(), 3) << c.what;
        // The earlier record stored 2 + 10 * 1 = 12 here. A reset surface would show 10 and the
        // refused data 1, so a partly applied load is noticed.
        EXPECT_FLOAT_EQ(surface.sample(2, 1), 12.0f) << c.what;
    }
}

TEST_F(FlightSurfaceTest, ResizeFollowsTheStepRules) {
    // Quadratic in i, so a wrong column or an unwanted interpolation changes the value.
    const auto f = [](std::int32_t i, std::int32_t j) { return float(i * i + 7 * j); };
    // Same step: copy, edge repeated when growing, cropped when shrinking.
    flsurf_c same(2, 2, 1);
    same.load(*flight_record(2, 2, 2, f));
    // The grid goes from 5 by 5 to 7 by 3: columns 5 and 6 repeat column 4, and rows 3 and 4 are
    // dropped.
    same.resize(3, 1, 2);
    EXPECT_EQ(same.count_x(), 7);
    EXPECT_EQ(same.count_z(), 3);
    for (std::int32_t j = 0; j < 3; ++j)
        for (std::int32_t i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(same.sample(i, j), f(std::min(i, 4), j)) << i << "," << j;

    // Larger step: the old surface sampled at (i * 16 / step) in whole units.
    flsurf_c larger(2, 2, 1);
    larger.load(*flight_record(2, 2, 2, f));
    flsurf_c reference(2, 2, 1);
    reference.load(*flight_record(2, 2, 2, f));
    // The sampling position is an integer division: i = 1 reads the old surface at 16 / 3 = 5, not
    // 5.33. The separate reference is needed because resize replaces the samples of the surface it
    // works on.
    larger.resize(2, 2, 3);
    EXPECT_EQ(larger.step(), 3);
    EXPECT_EQ(larger.count_x(), 7);
    for (std::int32_t j = 0; j < 7; ++j)
        for (std::int32_t i = 0; i < 7; ++i)
            EXPECT_FLOAT_EQ(larger.sample(i, j), reference.height_at(float(i * 16 / 3), float(j * 16 / 3)))
                << i << "," << j;

    // Smaller step: the old sample at (i * old / new), clamped.
    flsurf_c smaller(2, 2, 1);
    smaller.load(*flight_record(4, 2, 2, f));
    // Two tiles at step 4 hold 9 samples, the last at index 8. New i = 2 takes old 8 / 3 = 2, i =
    // 5 takes 6, and i = 9 would take 12 and is clamped to 8.
    smaller.resize(3, 2, 3);
    EXPECT_EQ(smaller.count_x(), 10);
    for (std::int32_t j = 0; j < 7; ++j)
        for (std::int32_t i = 0; i < 10; ++i)
            EXPECT_FLOAT_EQ(smaller.sample(i, j), f(std::min(i * 4 / 3, 8), std::min(j * 4 / 3, 8))) << i << "," << j;

    // Refused sizes leave the surface.
    smaller.resize(33, 2, 3);
    smaller.resize(2, 2, 17);
    smaller.resize(-1, 2, 1);
    EXPECT_EQ(smaller.count_x(), 10);
    EXPECT_EQ(smaller.step(), 3);
}

TEST_F(FlightSurfaceTest, BorderShapeIsEightBands) {
    // W = H = 64: four tiles of one sample each; margins 1..8.
    flsurf_c surface(4, 4, 1);
    servlib::storage_folder_c folder("flsurf_c");
    // The record holds no sizes, so the surface keeps the four by four tiles it was built with.
    folder.add(new servlib::storage_int_c("flfa", -1));
    const float margins[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    folder.add(new servlib::storage_file_c("fllm", margins, 32));
    surface.load(folder);
    const servlib::shape_c& shape = surface.get_border_shape();
    EXPECT_EQ(&surface.get_border_shape(), &shape);  // built once
    ASSERT_EQ(shape.polygon_count(), 8u);
    const float W = 64, H = 64;
    const float m[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Taken in pairs, the margins place four inner corners: (1, 2), (3, 60), (59, 6) and (57, 56).
    // The first four polygons join these corners to the left, top, right and bottom sides; the
    // other four fill the corner rectangles. Vertices are compared in order, so a changed starting
    // point fails too.
    const servlib::shape_point_s expected[8][4] = {
        {{m[2], H - m[3]}, {m[0], m[1]}, {0, m[1]}, {0, H - m[3]}},
        {{W - m[6], H - m[7]}, {m[2], H - m[3]}, {m[2], H}, {W - m[6], H}},
        {{W - m[4], m[5]}, {W - m[6], H - m[7]}, {W, H - m[7]}, {W, m[5]}},
        {{m[0], m[1]}, {W - m[4], m[5]}, {W - m[4], 0}, {m[0], 0}},
        {{0, 0}, {0, m[1]}, {m[0], m[1]}, {m[0], 0}},
        {{0, H}, {m[2], H}, {m[2], H - m[3]}, {0, H - m[3]}},
        {{W, 0}, {W - m[4], 0}, {W - m[4], m[5]}, {W, m[5]}},
        {{W, H}, {W, H - m[7]}, {W - m[6], H - m[7]}, {W - m[6], H}},
    };
    const servlib::shape_polygon_s* polygons = shape.get_polygon();
    const servlib::shape_point_s* points = shape.get_points();
    for (std::uint32_t p = 0; p < 8; ++p) {
        ASSERT_EQ(polygons[p].count, 4u) << p;
        for (std::uint32_t k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(points[polygons[p].first + k].x, expected[p][k].x) << p << "/" << k;
            EXPECT_FLOAT_EQ(points[polygons[p].first + k].y, expected[p][k].y) << p << "/" << k;
        }
    }
    struct probe_s {
        float x, y;
        bool inside_band;
    };
    // The inner edges slant. The right one runs from x = 59 at y = 6 to x = 57 at y = 56, so at y
    // = 50 it lies near 57.2 and leaves (55, 50) outside the band.
    const probe_s probes[] = {
        {0.5f, 30.0f, true},   // left band
        {30.0f, 63.5f, true},  // top band
        {63.0f, 30.0f, true},  // right band
        {30.0f, 1.0f, true},   // bottom band
        {0.5f, 0.5f, true},    // a corner
        {63.5f, 63.5f, true},
        {32.0f, 32.0f, false},  // the inner flight area
        {10.0f, 10.0f, false},
        {55.0f, 50.0f, false},
    };
    for (const probe_s& p : probes) EXPECT_EQ(shape.contains_point({p.x, p.y}), p.inside_band) << p.x << "," << p.y;
}

TEST_F(FlightSurfaceTest, MapLandscapeOwnsAndReadsItsSurface) {
    servlib::storage_folder_c folder("location_landscape_c");
    folder.add(new servlib::storage_int_c("lsizex", 2));
    folder.add(new servlib::storage_int_c("lsizey", 2));
    // release() gives up the pointer, leaving the record to the folder it is nested in.
    folder.add(flight_record(-2, 2, 2, [](std::int32_t i, std::int32_t j) { return float(i + j); }).release());
    location_landscape_c landscape(nullptr, 2, 2, true, true);
    ASSERT_NE(landscape.flight_surface(), nullptr);
    landscape.serialize(folder, 1, 0);
    EXPECT_TRUE(landscape.flight_surface()->flying_allowed());
    // With a spacing of 8 units, (16, 8) is exactly sample (2, 1), so the height is 2 + 1.
    EXPECT_FLOAT_EQ(landscape.flight_surface()->height_at(16.0f, 8.0f), 3.0f);
    // The landscape passes the new size on to its surface and the step stays 2, hence 3 * 2 + 1 =
    // 7 columns.
    landscape.resize(3, 2);
    EXPECT_EQ(landscape.flight_surface()->count_x(), 7);
    EXPECT_FLOAT_EQ(landscape.flight_surface()->sample(6, 0), 4.0f);  // the edge repeated
    location_landscape_c arena(nullptr, 2, 2, false, false);
    EXPECT_EQ(arena.flight_surface(), nullptr);
}

}  // namespace
