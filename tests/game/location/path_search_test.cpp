// The path search over the passability field: routes on open ground, round
// walls and water, the radius bound, the corner points of diagonal steps, the
// route record, and the per-search stamp against fresh fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/core/debug_draw.h"
#include "game/location/passfield.h"
#include "tests/game/location/passfield_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

using worldtest::pf_object_c;
using worldtest::WorldTest;

class PathSearchTest : public WorldTest {};

passfield_path_s path_request(colshape_object_c* mover, passfield_point_s start, passfield_point_s goal,
                              float radius = 25.0f) {
    passfield_path_s request;
    request.mover = mover;
    request.start = start;
    request.goal = goal;
    request.radius = radius;
    return request;
}

bool path_points_equal(const std::vector<passfield_point_s>& a, const std::vector<passfield_point_s>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].z != b[i].z) return false;
    return true;
}

TEST_F(PathSearchTest, OpenGroundGivesStartAndGoal) {
    passfield_c field(nullptr, 4, 4);
    pf_object_c mover(nullptr, "0.3", 0, 0);
    struct case_s {
        passfield_point_s start, goal;
    } cases[] = {
        {{3.2f, 4.1f}, {40.7f, 20.3f}},  // smoothed down to the two ends
        {{10.1f, 10.2f}, {10.4f, 9.6f}},  // within one cell
        {{5.0f, 5.0f}, {5.0f, 29.0f}},
    };
    for (const case_s& c : cases) {
        passfield_path_s request = path_request(&mover, c.start, c.goal, 50.0f);
        ASSERT_TRUE(field.find_path(request));
        EXPECT_TRUE(path_points_equal(request.points, {c.start, c.goal}));
    }
}

TEST_F(PathSearchTest, WallWithAGapIsPassedThroughTheGap) {
    // A field 32 cells wide, and the widest one (whose rows lie apart in memory).
    for (const std::int32_t tiles_x : {2, 32}) {
        SCOPED_TRACE(tiles_x);
        passfield_c field(nullptr, tiles_x, 2);
        pf_object_c mover(nullptr, "0.3", 0, 0);
        for (std::int32_t y = 0; y < 32; ++y)
            if (y != 20) field.cell(12, y)->flags = PASSCELL_OBSTACLE;
        passfield_path_s request = path_request(&mover, {6.0f, 8.0f}, {20.0f, 9.0f});
        ASSERT_TRUE(field.find_path(request));
        ASSERT_GE(request.points.size(), 3u);
        EXPECT_EQ(request.points.front().x, 6.0f);
        EXPECT_EQ(request.points.back().x, 20.0f);
        bool through_gap = false;
        for (std::size_t i = 0; i < request.points.size(); ++i) {
            const passfield_point_s& p = request.points[i];
            const passfield_cell_s* c =
                field.cell(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.z)));
            ASSERT_NE(c, nullptr);
            EXPECT_TRUE(field.can_enter(*c, mover)) << p.x << ", " << p.z;
            if (i > 0) {
                // Each leg is walkable, and the one crossing column 12 does so at the gap.
                EXPECT_TRUE(field.is_line_clear(request.points[i - 1], p, mover, nullptr));
                const passfield_point_s& q = request.points[i - 1];
                if ((q.x - 12.0f) * (p.x - 12.0f) <= 0.0f && q.x != p.x) {
                    const float z = q.z + (12.0f - q.x) * (p.z - q.z) / (p.x - q.x);
                    EXPECT_NEAR(z, 20.0f, 0.5f);
                    through_gap = true;
                }
            }
        }
        EXPECT_TRUE(through_gap);
        // The route is longer than the straight line (14.04) and the legs through
        // the gap (27.0); no wide detour.
        const float length = passfield_path_length(request);
        EXPECT_GT(length, 27.0f);
        EXPECT_LT(length, 34.0f);

        // Closing the gap leaves no path, and the points alone.
        field.cell(12, 20)->flags = PASSCELL_OBSTACLE;
        const std::vector<passfield_point_s> before = request.points;
        EXPECT_FALSE(field.find_path(request));
        EXPECT_TRUE(path_points_equal(request.points, before));
    }
}

TEST_F(PathSearchTest, GoalsRadiusAndTestOnly) {
    passfield_c field(nullptr, 4, 4);
    pf_object_c walker(nullptr, "0.3", 0, 0);
    pf_object_c boat(nullptr, "0.3", 0, 0);
    boat.flags |= COLSHAPE_ON_WATER;
    for (std::int32_t y = 0; y < 64; ++y)
        for (std::int32_t x = 30; x < 64; ++x) field.cell(x, y)->flags = PASSCELL_WATER;
    const std::vector<passfield_point_s> sentinel = {{1.0f, 2.0f}};
    struct case_s {
        const char* name;
        colshape_object_c* mover;
        passfield_point_s start, goal;
        float radius;
        bool found;
    } cases[] = {
        {"water goal, walker", &walker, {20, 20}, {36, 20}, 25, false},
        {"water goal, boat", &boat, {34, 10}, {50, 20}, 25, true},
        {"land goal, boat", &boat, {40, 10}, {20, 10}, 25, false},
        {"26 cells off, radius 25", &walker, {2, 2}, {28, 2}, 25, false},
        {"24 cells off, radius 25", &walker, {2, 2}, {26, 2}, 25, true},
        {"goal beyond the field", &walker, {2, 2}, {-0.6f, 2}, 25, false},
        {"start beyond the field", &walker, {2, 64.5f}, {2, 2}, 25, false},
        {"NaN goal", &walker, {2, 2}, {std::numeric_limits<float>::quiet_NaN(), 2}, 25, false},
        {"huge start", &walker, {3e9f, 2}, {2, 2}, 25, false},
        {"no mover", nullptr, {2, 2}, {4, 4}, 25, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint8_t test_only : {0, 1}) {
            passfield_path_s request = path_request(c.mover, c.start, c.goal, c.radius);
            request.test_only = test_only;
            request.points = sentinel;
            EXPECT_EQ(field.find_path(request), c.found);
            // No path, or test only: the points are left alone.
            if (!c.found || test_only != 0)
                EXPECT_TRUE(path_points_equal(request.points, sentinel));
            else
                EXPECT_GE(request.points.size(), 2u);
        }
    }
    // An object standing on the goal blocks it unless it is the ignored one.
    pf_object_c target(nullptr, "0.5", 10, 20);
    field.update_owner(*target.ground(), {10, 20}, true, &target, 1);
    passfield_path_s request = path_request(&walker, {4, 20}, {10.4f, 20});
    EXPECT_FALSE(field.find_path(request));
    request.ignored = &target;
    EXPECT_TRUE(field.find_path(request));
}

TEST_F(PathSearchTest, DiagonalStepsKeepTheirCorners) {
    passfield_c field(nullptr, 1, 1);
    pf_object_c mover(nullptr, "0.1", 0, 0);
    // A post beside the straight line from the start to the next cell: the
    // route must bend at the start cell's corner.
    pf_object_c post(nullptr, "0.2", 4.0f, 4.9f);
    field.update_owner(*post.ground(), {post.x, post.z}, true, &post, 1);
    for (std::int32_t x = 0; x < 16; ++x)
        for (std::int32_t y = 0; y < 16; ++y)
            if (x + y > 10 && (x < 5 || y < 5)) field.cell(x, y)->flags = PASSCELL_OBSTACLE;
    passfield_path_s request = path_request(&mover, {3.6f, 4.45f}, {7.0f, 7.0f});
    ASSERT_TRUE(field.find_path(request));
    ASSERT_GE(request.points.size(), 3u);
    EXPECT_FLOAT_EQ(request.points[1].x, 4.495f);
    EXPECT_FLOAT_EQ(request.points[1].z, 4.495f);
    // The corner cannot be dropped: the straight line touches the post.
    EXPECT_FALSE(field.is_line_clear(request.points[0], request.points[2], mover, nullptr));
}

TEST_F(PathSearchTest, HeapUpdateRefusesPositionsOutsideTheQueue) {
    passfield_c field(nullptr, 1, 1);
    for (std::int32_t position : {-1, 0, 1, 2}) EXPECT_FALSE(field.heap_update(position, 1.0f)) << position;
}

TEST_F(PathSearchTest, RouteRecordRoundTrip) {
    passfield_path_s path;
    path.start = {1.5f, -2.25f};
    path.goal = {100.0f, 3.0e-5f};
    path.points = {{1.5f, -2.25f}, {7.0f, 8.0f}, {100.0f, 3.0e-5f}};
    path.radius = 17.5f;
    path.test_only = 1;
    servlib::storage_folder_c folder("route");
    path.save(folder);
    passfield_path_s back;
    back.load(folder);
    EXPECT_EQ(back.start.x, 1.5f);
    EXPECT_EQ(back.goal.z, 3.0e-5f);
    EXPECT_TRUE(path_points_equal(back.points, path.points));
    EXPECT_EQ(back.radius, 17.5f);
    EXPECT_EQ(back.test_only, 1u);
    servlib::storage_folder_c again("route");
    back.save(again);
    EXPECT_EQ(worldtest::tree_bytes(again), worldtest::tree_bytes(folder));

    // Without points there is no "chkpts"; missing "sr"/"ec" read as 0.
    passfield_path_s empty;
    servlib::storage_folder_c bare("route");
    empty.save(bare);
    EXPECT_EQ(bare.find_item("chkpts"), nullptr);
    servlib::storage_folder_c partial("route");
    const float twelve[3] = {9.0f, 9.0f, 9.0f};
    partial.add(new servlib::storage_file_c("st", twelve, 12));
    const std::uint8_t odd[20] = {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    partial.add(new servlib::storage_file_c("chkpts", odd, 20));
    passfield_path_s loaded;
    loaded.start = {4.0f, 5.0f};
    loaded.points = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    loaded.load(partial);
    EXPECT_EQ(loaded.start.x, 4.0f);  // "st" of 12 bytes is ignored
    EXPECT_EQ(loaded.start.z, 5.0f);
    ASSERT_EQ(loaded.points.size(), 2u);  // whole pairs only
    EXPECT_EQ(loaded.points[0].x, 1.0f);
    EXPECT_EQ(loaded.points[0].z, 2.0f);
    EXPECT_EQ(loaded.radius, 0.0f);
    EXPECT_EQ(loaded.test_only, 0u);
}

TEST_F(PathSearchTest, PathLength) {
    passfield_path_s path;
    EXPECT_EQ(passfield_path_length(path), 0.0f);
    path.points = {{1, 1}};
    EXPECT_EQ(passfield_path_length(path), 0.0f);
    path.points = {{0, 0}, {3, 4}, {3, 10}};
    EXPECT_FLOAT_EQ(passfield_path_length(path), 11.0f);
}

// Seeded random fields: every search of a long sequence on one field gives
// what the same search gives on a fresh copy of the field, before and across
// the wrap of the search stamp.
TEST_F(PathSearchTest, StampedSearchesEqualFreshOnes) {
    std::mt19937 random(40);
    std::vector<std::uint32_t> flags(48 * 48);
    for (std::uint32_t& f : flags) {
        const std::uint32_t r = random() % 100;
        f = r < 20 ? PASSCELL_OBSTACLE : (r < 26 ? PASSCELL_WATER : (r < 28 ? PASSCELL_OBSTACLE | PASSCELL_FREE : 0));
    }
    const auto make_field = [&flags]() {
        auto field = std::make_unique<passfield_c>(nullptr, 3, 3);
        for (std::int32_t y = 0; y < 48; ++y)
            for (std::int32_t x = 0; x < 48; ++x) field->cell(x, y)->flags = flags[static_cast<std::size_t>(y) * 48 + x];
        return field;
    };
    pf_object_c mover(nullptr, "0.35", 0, 0);
    auto field = make_field();
    std::uniform_real_distribution<float> coordinate(0.0f, 47.0f);
    std::uniform_real_distribution<float> offset(-12.0f, 12.0f);
    int found = 0;
    for (int i = 0; i < 90; ++i) {
        SCOPED_TRACE(i);
        // Cells stamped by the first searches must not read as current
        // after the stamp wraps.
        if (i == 30) field->set_search_stamp(0xFFFFFFFFu - 20);
        const passfield_point_s start{coordinate(random), coordinate(random)};
        const passfield_point_s goal{std::clamp(start.x + offset(random), 0.0f, 47.0f),
                                     std::clamp(start.z + offset(random), 0.0f, 47.0f)};
        const std::uint8_t test_only = static_cast<std::uint8_t>(i % 3 == 0);
        passfield_path_s a = path_request(&mover, start, goal, 20.0f);
        a.test_only = test_only;
        passfield_path_s b = a;
        const bool ra = field->find_path(a);
        const bool rb = make_field()->find_path(b);
        ASSERT_EQ(ra, rb);
        ASSERT_TRUE(path_points_equal(a.points, b.points));
        if (ra && !test_only) {
            ++found;
            EXPECT_EQ(a.points.front().x, start.x);
            EXPECT_EQ(a.points.back().z, goal.z);
        }
    }
    EXPECT_LT(field->search_stamp(), 100u);  // it wrapped
    EXPECT_GT(found, 5);
}

}  // namespace

namespace {

// Records the calls the path's debug view makes, in order.
class path_debug_recorder_c final : public debug_draw_port_c {
public:
    void begin_scene() override { calls.push_back("scene"); }
    void end_scene() override { calls.push_back("end scene"); }
    void set_camera_transforms() override { calls.push_back("camera"); }
    void begin(std::uint32_t primitive) override { calls.push_back("begin " + std::to_string(primitive)); }
    void end() override { calls.push_back("end"); }
    void vertex(float x, float y, float z) override { vertices.push_back({x, y, z}); }
    std::vector<std::string> calls;
    std::vector<std::array<float, 3>> vertices;
};

}  // namespace

// The found route is drawn as one line strip through its points on the
// ground; no route, or a test-only search, draws nothing.
TEST_F(PathSearchTest, DebugDrawingShowsTheFoundRouteAsOneStrip) {
    path_debug_recorder_c recorder;
    set_debug_draw_port(&recorder);
    struct port_reset_s {
        ~port_reset_s() { set_debug_draw_port(nullptr); }
    } reset_port;
    passfield_c field(nullptr, 2, 2);
    pf_object_c mover(nullptr, "0.3", 0, 0);
    for (std::int32_t y = 0; y < 32; ++y)
        if (y != 20) field.cell(12, y)->flags = PASSCELL_OBSTACLE;

    passfield_path_s request = path_request(&mover, {6.0f, 8.0f}, {20.0f, 9.0f});
    ASSERT_TRUE(field.debug_draw_path(request));
    ASSERT_GE(request.points.size(), 3u);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"scene", "camera", "begin 3", "end", "end scene"}));
    ASSERT_EQ(recorder.vertices.size(), request.points.size());
    for (std::size_t i = 0; i < request.points.size(); ++i) {
        EXPECT_EQ(recorder.vertices[i][0], request.points[i].x) << i;
        EXPECT_EQ(recorder.vertices[i][1], 0.0f) << i;
        EXPECT_EQ(recorder.vertices[i][2], request.points[i].z) << i;
    }

    struct Case {
        const char* what;
        bool close_gap;
        std::uint8_t test_only;
        bool found;
    };
    const Case cases[] = {{"test only", false, 1, true}, {"no route", true, 0, false}};
    for (const Case& c : cases) {
        if (c.close_gap) field.cell(12, 20)->flags = PASSCELL_OBSTACLE;
        recorder.calls.clear();
        recorder.vertices.clear();
        passfield_path_s again = path_request(&mover, {6.0f, 8.0f}, {20.0f, 9.0f});
        again.test_only = c.test_only;
        EXPECT_EQ(field.debug_draw_path(again), c.found) << c.what;
        EXPECT_TRUE(recorder.calls.empty()) << c.what;
        EXPECT_TRUE(recorder.vertices.empty()) << c.what;
    }
}
