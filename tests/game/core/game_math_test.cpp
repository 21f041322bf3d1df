/*
 * Checks the geometry helpers against cases worked out by hand, and sets up the global state that
 * other helpers depend on. Rays, segments and boxes go in as plain vectors, with w 1 for points
 * and 0 for directions. The random seed, the pick ray, the camera and the map border sit in the
 * ModuleCore_c singleton, so a test that fetches it destroys it at the end. Screen ports, the name
 * loader and the time of day are global too and are put back, or later tests would see them.
 */
#include "game/core/game_math.h"

#include "game/core/daytime.h"
#include "game/core/module_core.h"
#include "game/core/screen_port.h"
#include "game/core/game_ui_port.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/str_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float kTestPi = 3.14159265358979f;

game_vec4_s v3(float x, float y, float z) { return {x, y, z, 1.0f}; }

TEST(GameMath, HeadingOfADirectionGivesTheAngleBack) {
    // The angles lie within the range that comes back, so no turn of 2 pi is lost; kTestPi itself
    // must not return as -pi.
    for (float h : {-3.1f, -2.0f, -0.5f, 0.0f, 0.25f, 1.5f, 3.0f, kTestPi}) {
        const game_vec4_s d = direction_from_angle(h);
        EXPECT_EQ(d.y, 0.0f);
        EXPECT_EQ(d.w, 1.0f);
        EXPECT_NEAR(wrap_angle_pi(d.x, d.z), h, 1e-5f) << h;
    }
    // The range is (-pi, pi]: straight ahead (0, 1) is pi, never -pi.
    const float back = wrap_angle_pi(0.0f, 1.0f);
    EXPECT_GT(back, 0.0f);
    EXPECT_NEAR(back, kTestPi, 1e-6f);
}

TEST(GameMath, RandomVectorsStayInsideTheUnitBallAndFollowTheCoreState) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    // Setting the state again and drawing in the same order repeats the vectors, so an extra draw
    // in between would break the second loop.
    core->random_state = 1234;
    std::vector<game_vec4_s> first;
    for (int i = 0; i < 50; ++i) first.push_back(random_vector_in_unit_ball());
    for (const game_vec4_s& v : first) {
        EXPECT_LT(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0f + 1e-6f);
        EXPECT_EQ(v.w, 0.0f);
    }
    EXPECT_NE(first[0].x, first[1].x);
    core->random_state = 1234;  // the same seed replays the same vectors
    for (const game_vec4_s& v : first) {
        const game_vec4_s again = random_vector_in_unit_ball();
        EXPECT_EQ(again.x, v.x);
        EXPECT_EQ(again.z, v.z);
    }
    ModuleCore_c::Destroy();
}

TEST(GameMath, RayAgainstTriangle) {
    // In the plane z = 0 the triangle covers x + y up to 1, so (0.25, 0.25) is inside and (0.75,
    // 0.75), with a sum of 1.5, is not.
    const game_vec4_s a = v3(0, 0, 0), b = v3(1, 0, 0), c = v3(0, 1, 0);
    struct case_s {
        game_vec4_s origin, direction;
        bool reverse_winding;
        bool hit;
        float t;
    };
    const case_s cases[] = {
        {v3(0.25f, 0.25f, -2), {0, 0, 1, 0}, false, true, 2.0f},
        {v3(0.25f, 0.25f, -2), {0, 0, 1, 0}, true, true, 2.0f},    // the other winding
        {v3(0.25f, 0.25f, 2), {0, 0, -0.5f, 0}, false, true, 4.0f},  // from the other side, t in direction lengths
        {v3(0.25f, 0.25f, 2), {0, 0, 1, 0}, false, false, 0.0f},   // the triangle lies behind
        {v3(0.75f, 0.75f, -2), {0, 0, 1, 0}, false, false, 0.0f},  // beyond the long edge
        {v3(-0.1f, 0.2f, -2), {0, 0, 1, 0}, false, false, 0.0f},
        {v3(0.25f, 0.25f, -2), {1, 0, 0, 0}, false, false, 0.0f},  // parallel to its plane
    };
    for (const case_s& k : cases) {
        // The -7 shows whether a miss wrote t. In the third case, going from z = 2 to 0 at -0.5
        // per unit of t gives 4.
        float t = -7.0f;
        const bool hit = k.reverse_winding ? ray_hits_triangle(a, c, b, k.origin, k.direction, &t)
                                           : ray_hits_triangle(a, b, c, k.origin, k.direction, &t);
        EXPECT_EQ(hit, k.hit) << k.origin.x << "," << k.origin.z;
        EXPECT_FLOAT_EQ(t, k.hit ? k.t : -7.0f);  // written only on a hit
        EXPECT_EQ(ray_hits_triangle(a, b, c, k.origin, k.direction, nullptr), k.hit);
    }
}

TEST(GameMath, SegmentsAndRaysAgainstBoxes) {
    const game_vec4_s lo = v3(0, 0, 0), hi = v3(1, 1, 1);
    struct case_s {
        game_vec4_s a, b;
        bool segment_hits;
    };
    // Touching a face is no hit. On the diagonals x + y is constant: 0.5 runs through the box,
    // while 2.2 passes outside the corner (1, 1), whose sum is 2, although the segment overlaps
    // the box in x and in y taken singly.
    const case_s segments[] = {
        {v3(-1, 0.5f, 0.5f), v3(2, 0.5f, 0.5f), true},       // straight through, along x
        {v3(0.5f, 0.5f, 0.5f), v3(0.6f, 0.6f, 0.6f), true},  // inside
        {v3(-1, 0.5f, 0.5f), v3(0, 0.5f, 0.5f), false},      // ends on a face: touching
        {v3(-1, 1, 0.5f), v3(2, 1, 0.5f), false},            // slides along the top face
        {v3(-1, 0.5f, 0.5f), v3(-0.5f, 0.5f, 0.5f), false},  // stops short
        {v3(-1, 1.5f, 0.5f), v3(1.5f, -1, 0.5f), true},      // diagonal across a corner region
        {v3(-1, 3.2f, 0.5f), v3(3.2f, -1, 0.5f), false},     // diagonal missing the corner
    };
    for (const case_s& k : segments)
        EXPECT_EQ(segment_intersects_box(k.a, k.b, lo, hi), k.segment_hits) << k.a.x << "," << k.a.y << " " << k.b.x;

    struct ray_s {
        game_vec4_s origin, direction;
        bool hits;
    };
    // A ray has a start but no end, so a box behind the origin is missed. The diagonals are the
    // two from above without their end points.
    const ray_s rays[] = {
        {v3(-1, 0.5f, 0.5f), {1, 0, 0, 0}, true},
        {v3(-1, 0.5f, 0.5f), {-1, 0, 0, 0}, false},  // moving away
        {v3(0.5f, 0.5f, 0.5f), {0, 1, 0, 0}, true},  // from inside
        {v3(-1, 3.2f, 0.5f), {1, -1, 0, 0}, false},
        {v3(-1, 1.5f, 0.5f), {1, -1, 0, 0}, true},
    };
    for (const ray_s& k : rays) EXPECT_EQ(ray_intersects_box(k.origin, k.direction, lo, hi), k.hits) << k.origin.y;
}

TEST(GameMath, ClipLineToBox) {
    const game_vec4_s lo = v3(0, 0, 0), hi = v3(1, 1, 1);
    struct case_s {
        game_vec4_s origin, direction;
        float enter, leave;
        int result;
        float enter_after, leave_after;
    };
    // The origin has x = -1 and the direction is 1, so the line is inside the box from t = 1 to t
    // = 2, which cuts -10..10 down to 1..2. The result is 2 for a stretch, 1 for a single point
    // and 0 for nothing left. A height of 1.005 still counts as inside, 2 does not.
    const case_s cases[] = {
        {v3(-1, 0.5f, 0.5f), {1, 0, 0, 0}, -10, 10, 2, 1, 2},
        {v3(-1, 0.5f, 0.5f), {1, 0, 0, 0}, 0, 0.5f, 0, 0, 0.5f},  // the interval ends before the box
        {v3(-1, 2, 0.5f), {1, 0, 0, 0}, -10, 10, 0, -10, 10},     // parallel, outside the top face
        {v3(-1, 1.005f, 0.5f), {1, 0, 0, 0}, -10, 10, 2, 1, 2},   // within the tolerance
        {v3(-1, 0.5f, 0.5f), {1, 0, 0, 0}, 1, 1, 1, 1, 1},        // a single point
    };
    for (const case_s& k : cases) {
        float enter = k.enter, leave = k.leave;
        EXPECT_EQ(clip_line_to_box(k.origin, k.direction, lo, hi, &enter, &leave), k.result) << k.origin.y;
        if (k.result != 0) {
            EXPECT_FLOAT_EQ(enter, k.enter_after);
            EXPECT_FLOAT_EQ(leave, k.leave_after);
        }
    }
}

TEST(GameMath, PointToLineDistance) {
    EXPECT_FLOAT_EQ(point_line_distance(v3(0, 0, 0), {1, 0, 0, 0}, 5, 3), 3.0f);
    // The point is (5, 3, 0) and the line runs along x at z = 4, so the offsets across it are 3
    // and 4, hence 5. The direction's length of 2 does not scale the result.
    EXPECT_FLOAT_EQ(point_line_distance(v3(0, 0, 4), {2, 0, 0, 0}, 5, 3), 5.0f);  // the point has z 0
    // The line shrinks to its origin (1, 1, 0), and offsets of 3 and 4 give 5.
    EXPECT_FLOAT_EQ(point_line_distance(v3(1, 1, 0), {0, 0, 0, 0}, 4, 5), 5.0f);  // no direction
}

struct walked_s {
    std::vector<std::pair<int, int>> cells;
    std::size_t stop_at = 1000;
};
// Returning true ends the walk, and the cell that does so is already recorded. The cast relies on
// user pointing to a walked_s, as GridWalk passes it.
bool walk_record(std::int32_t x, std::int32_t y, void* user) {
    auto* w = static_cast<walked_s*>(user);
    w->cells.emplace_back(x, y);
    return w->cells.size() == w->stop_at;
}

TEST(GameMath, GridWalk) {
    using cells_t = std::vector<std::pair<int, int>>;
    struct case_s {
        float sx, sy, ex, ey;
        cells_t cells;
    };
    // Cells are the whole parts of the coordinates, with start and end included. In the fifth case
    // x reaches 1 at 0.4 of the way, y reaches 1 at 0.5 and x reaches 2 at 0.9, which gives the
    // steps x, y, x.
    const case_s cases[] = {
        {0.5f, 0.5f, 2.5f, 0.5f, {{0, 0}, {1, 0}, {2, 0}}},
        {0.5f, 0.5f, 0.5f, 2.5f, {{0, 0}, {0, 1}, {0, 2}}},
        {2.5f, 0.5f, 0.5f, 0.5f, {{2, 0}, {1, 0}, {0, 0}}},
        {0.5f, 0.5f, 1.5f, 1.5f, {{0, 0}, {0, 1}, {1, 1}}},  // through a corner: the tie steps y (as long in y)
        {0.2f, 0.5f, 2.2f, 1.5f, {{0, 0}, {1, 0}, {1, 1}, {2, 1}}},
        {1.5f, 1.5f, 1.7f, 1.2f, {{1, 1}}},
    };
    for (const case_s& k : cases) {
        walked_s w;
        EXPECT_FALSE(walk_grid_cells(k.sx, k.sy, k.ex, k.ey, &walk_record, &w));
        EXPECT_EQ(w.cells, k.cells) << k.sx << "," << k.sy << " -> " << k.ex << "," << k.ey;
    }
    walked_s stop;
    stop.stop_at = 2;
    EXPECT_TRUE(walk_grid_cells(0.5f, 0.5f, 2.5f, 0.5f, &walk_record, &stop));
    EXPECT_EQ(stop.cells, (cells_t{{0, 0}, {1, 0}}));
}

TEST(GameMath, GridRotation) {
    struct case_s {
        int turns, x, y;
    };
    // The cell (0, 1) moves round the centre (1, 1) of a 3 by 3 grid. A quarter turn taking (x, y)
    // to (2 - y, x) gives (1, 0), (2, 1) and (1, 2). The counts 5, 0 and -1 leave the cell alone;
    // 5 is not reduced to 1.
    const case_s cases[] = {{1, 1, 0}, {2, 2, 1}, {3, 1, 2}, {5, 0, 1}, {0, 0, 1}, {-1, 0, 1}};
    for (const case_s& k : cases) {
        std::int32_t x = 0, y = 1;
        rotate_grid3(k.turns, &x, &y);
        EXPECT_EQ(x, k.x) << k.turns;
        EXPECT_EQ(y, k.y) << k.turns;
    }
}

TEST(GameMath, PickRayAtAHeightAndScreenProjection) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    core->pick_ray = core_ray_s{{1, 10, 2, 1}, {0.5f, -1, 0.25f, 0}};
    // From height 10 down to 4 at -1 per unit is t = 6, so x = 1 + 6 * 0.5 = 4 and z = 2 + 6 *
    // 0.25 = 3.5.
    const game_vec4_s p = ray_point_at_height(4);
    EXPECT_FLOAT_EQ(p.x, 4.0f);
    EXPECT_FLOAT_EQ(p.y, 4.0f);
    EXPECT_FLOAT_EQ(p.z, 3.5f);
    EXPECT_FLOAT_EQ(p.w, 1.0f);

    float px = -1, py = -1;
    EXPECT_FALSE(world_to_screen(0, 0, &px, &py));  // no video mode
    struct sized_port_c final : screen_port_c {
        bool video_mode_size(std::int32_t* w, std::int32_t* h) override {
            *w = 800;
            *h = 600;
            return true;
        }
    } port;
    // The port is a local object registered by address, so it has to be taken out again before the
    // function ends.
    set_screen_port(&port);
    // Identity view; a projection that halves x and y.
    for (float& f : core->camera.projection) f = 0;
    core->camera.projection[0] = 0.5f;
    core->camera.projection[5] = 0.5f;
    core->camera.projection[10] = 1;
    core->camera.projection[15] = 1;
    // Halved, the point is (0.5, 0.5) in a space from -1 to 1. That makes x = 1.5 / 2 * 800 = 600,
    // and y, which counts downwards on the screen, 0.5 / 2 * 600 = 150.
    ASSERT_TRUE(world_to_screen(1, 1, &px, &py));
    EXPECT_FLOAT_EQ(px, 600.0f);
    EXPECT_FLOAT_EQ(py, 150.0f);
    set_screen_port(nullptr);
    ModuleCore_c::Destroy();
}

TEST(GameMath, FadeCurve) {
    EXPECT_EQ(fade_alpha(0.0f), 0);
    EXPECT_EQ(fade_alpha(1.0f), 0);
    EXPECT_EQ(fade_alpha(0.3f), 255);
    EXPECT_EQ(fade_alpha(0.05f), 103);  // 255 * 0.406125, truncated
    // Past the full 255 at 0.3 and before the 0 at 1.0, the alpha must be strictly between the
    // two.
    const std::int32_t mid = fade_alpha(0.9f);
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 255);
}

TEST(GameMath, WorldMapViewAndBack) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    core->minimap_border = 1;
    worldmap_transform_s t;
    ASSERT_TRUE(t.build(150, 30, 100, 50, 400, 4, 4));
    EXPECT_FLOAT_EQ(t.unit, 16.0f);
    EXPECT_FLOAT_EQ(t.width1, 95.0f);
    EXPECT_FLOAT_EQ(t.height1, 95.0f);
    // worldmap_to_map gets the same numbers as build and must undo to_view. Points up to 63 are on
    // the map, the 70 further down is not.
    for (const auto& [mx, mz] : std::vector<std::pair<float, float>>{{0, 0}, {10, 20}, {63, 63}, {31.5f, 2}}) {
        float vx = 0, vz = 0;
        t.to_view(mx, mz, &vx, &vz);
        game_vec4_s back;
        ASSERT_TRUE(worldmap_to_map(vx, vz, 150, 30, 100, 50, 400, 4, 4, &back)) << mx << "," << mz;
        EXPECT_NEAR(back.x, mx, 1e-3f);
        EXPECT_NEAR(back.z, mz, 1e-3f);
        EXPECT_EQ(back.y, 0.0f);
        EXPECT_EQ(back.w, 1.0f);
    }
    // Off the map.
    float vx = 0, vz = 0;
    t.to_view(70, 10, &vx, &vz);
    game_vec4_s off;
    EXPECT_FALSE(worldmap_to_map(vx, vz, 150, 30, 100, 50, 400, 4, 4, &off));
    // A map without width or height has no transform.
    core->minimap_border = 0;
    worldmap_transform_s none;
    // A refused build leaves the width at 0, and the way back refuses the same map.
    EXPECT_FALSE(none.build(100, 0, 0, 0, 400, 0, 4));
    EXPECT_EQ(none.width1, 0.0f);
    EXPECT_FALSE(worldmap_to_map(0, 0, 100, 0, 0, 0, 400, 0, 4, &off));
    ModuleCore_c::Destroy();
}

TEST(GameMath, TransformsFromText) {
    float m[16];
    // Four parts are three angles and a scale; seven put a translation in front, which lands in
    // m[12] to m[14]. The scale leaves m[15] at 1.
    ASSERT_TRUE(parse_transform_text(u"0/0/0/2", m));
    const float scale2[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], scale2[i]) << i;
    ASSERT_TRUE(parse_transform_text(u"1/2/3/0/0/0/1", m));
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], moved[i]) << i;
    // A quarter yaw turns x into -z (row vectors).
    ASSERT_TRUE(parse_transform_text(u"1.5707963/0/0/1", m));
    EXPECT_NEAR(m[0], 0.0f, 1e-6f);
    EXPECT_NEAR(m[2], -1.0f, 1e-6f);
    float untouched[16];
    // Sixteen different values make even a partial write show. Empty text and counts of 3, 5 and 8
    // parts are refused, and the caller's matrix must then stay as it was.
    for (int i = 0; i < 16; ++i) untouched[i] = static_cast<float>(i);
    for (const char16_t* bad : {u"1/2/3", u"", u"1/2/3/4/5", u"1/2/3/4/5/6/7/8"}) {
        float copy[16];
        std::copy(std::begin(untouched), std::end(untouched), copy);
        EXPECT_FALSE(parse_transform_text(bad, copy));
        EXPECT_TRUE(std::equal(std::begin(copy), std::end(copy), std::begin(untouched)));
    }
}

TEST(GameMath, DaytimeBlendOverTheStartingKeys) {
    const scene_light_keys_s keys;
    struct case_s {
        float hour;
        std::int32_t phase, next;
        float fraction;
    };
    // The fraction grows evenly over a span. 23.5 gives 1/12 and 2.0, counted as 26, gives 1/2, so
    // the span over midnight starts at 23 and lasts 6 hours: 0.5 / 6 and 3 / 6. Phase 3 stands at
    // both of its ends. The span around 9.25 runs from 7.5 to 11.
    const case_s cases[] = {
        {9.25f, 0, 1, 0.5f},
        {23.5f, 3, 3, 1.0f / 12.0f},  // after the last key: blends over midnight
        {2.0f, 3, 3, 0.5f},           // before the first key
        {5.0f, 3, 0, 0.0f},           // on a key's hour
        {11.0f, 0, 1, 1.0f},          // the end of an interval belongs to it
    };
    for (const case_s& k : cases) {
        std::int32_t phase = -1, next = -1;
        float fraction = -1;
        get_daytime_blend(keys, k.hour, &phase, &next, &fraction);
        EXPECT_EQ(phase, k.phase) << k.hour;
        EXPECT_EQ(next, k.next) << k.hour;
        EXPECT_NEAR(fraction, k.fraction, 1e-6f) << k.hour;
    }
    // Through the installed sources.
    set_default_time_of_day(9.25f);
    std::int32_t phase = -1, next = -1;
    float fraction = -1;
    get_daytime_blend(&phase, &next, &fraction);
    EXPECT_EQ(phase, 0);
    EXPECT_NEAR(fraction, 0.5f, 1e-6f);
    set_default_time_of_day(0.0f);
}

TEST(GameMath, DaytimeBlendWithDegenerateKeys) {
    // Equal keys and a zero span over midnight give fraction 0, never a division by zero.
    scene_light_keys_s equal;
    for (float& h : equal.hours) h = 6.0f;
    scene_light_keys_s midnight;
    const float hours[8] = {0, 3, 6, 9, 12, 15, 18, 24};
    std::copy(std::begin(hours), std::end(hours), midnight.hours);
    struct case_s {
        const scene_light_keys_s* keys;
        float hour;
    };
    // 24.5 is past the last key at 24, and the first key at 0 is that same moment a day on, so the
    // span is 0 hours long. Phase and next may be null.
    for (const case_s& k : {case_s{&equal, 6.0f}, case_s{&midnight, 24.5f}}) {
        float fraction = -1;
        get_daytime_blend(*k.keys, k.hour, nullptr, nullptr, &fraction);
        EXPECT_EQ(fraction, 0.0f) << k.hour;
    }
}

}  // namespace

namespace {

// A game UI holding the property names by bit.
class propbits_ui_c final : public game_ui_port_c {
public:
    // A name's position in the array gives its bit: index 0 is 1, index 1 is 2, index 2 is 4.
    const servlib::str_array_c* propbit_names() const override { return &names; }
    servlib::str_array_c names;
};

void propbits_test_loader(servlib::str_array_c& names) {
    // Names left from an earlier call would shift the bits of the new ones.
    names.truncate(0);
    for (const char* name : {"a", "b", "c"}) names.add(servlib::storage_name_t(name));
}

// Keeps the folder's own order, so comparing the result checks the sorting too.
std::vector<std::pair<std::string, std::uint32_t>> propbits_items(const servlib::storage_folder_c& folder) {
    std::vector<std::pair<std::string, std::uint32_t>> items;
    for (std::uint32_t i = 0; i < folder.count(); ++i)
        items.emplace_back(folder.get(i)->name().c_str(), folder.get(i)->get_uint());
    return items;
}

}  // namespace

TEST(GameMath, PropertyBitsFromTheUisNamesOrTheLoader) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    servlib::block_par_c block;
    const std::string text = "z=b,c\r\nm=wife , c\r\nsub {\r\n x=a\r\n}\r\nk=\r\n";
    ASSERT_GT(block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);

    // Without UI and loader no name has a bit; the sub-block is no parameter.
    servlib::storage_folder_c plain("p");
    write_propbits(plain, block);
    using items_t = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(propbits_items(plain), (items_t{{"z", 0}, {"m", 0}, {"k", 0}}));

    // The item library's loader, asked afresh; a sorted folder keeps its order.
    set_propbit_names_loader(&propbits_test_loader);
    servlib::storage_folder_c sorted("s");
    sorted.sort(false);
    write_propbits(sorted, block);
    // a, b and c are 1, 2 and 4, so z is 2 + 4 = 6; m is 4 because wife is not in the list and
    // adds nothing.
    EXPECT_EQ(propbits_items(sorted), (items_t{{"k", 0}, {"m", 4}, {"z", 6}}));

    // The UI's names win while it exists.
    auto ui = std::make_unique<propbits_ui_c>();
    // The names go in before the move below, which empties ui. Now wife is 1 and c is 2, so m
    // becomes 3 and z, whose b is unknown, 2. The loader is still set but not used.
    for (const char* name : {"wife", "c"}) ui->names.add(servlib::storage_name_t(name));
    core->ui = std::move(ui);
    SetGameUiExists(true);
    servlib::storage_folder_c from_ui("u");
    write_propbits(from_ui, block);
    EXPECT_EQ(propbits_items(from_ui), (items_t{{"z", 2}, {"m", 3}, {"k", 0}}));

    SetGameUiExists(false);
    set_propbit_names_loader(nullptr);
    ModuleCore_c::Destroy();
}

namespace {

// Records the requests as text and numbers, so that the tests can compare whole call lists. Size
// queries are answered from the public fields, and the cameras handed out are null.
class video_mode_port_c final : public screen_port_c {
public:
    bool change_video_mode(std::int32_t width, std::int32_t height, bool windowed) override {
        modes.push_back(std::to_string(width) + "x" + std::to_string(height) + (windowed ? " w" : " f"));
        return true;
    }
    void set_active_camera_aspect(float aspect) override { aspects.push_back(aspect); }
    bool video_mode_size(std::int32_t* width, std::int32_t* height) override {
        *width = mode_width;
        *height = mode_height;
        return has_mode;
    }
    screen_camera_ptr create_camera(const char* name, float aspect) override {
        cameras.push_back(std::string(name) + " " + std::to_string(aspect));
        return screen_camera_ptr(nullptr, nullptr);
    }
    bool has_mode = false;
    std::int32_t mode_width = 0;
    std::int32_t mode_height = 0;
    std::vector<std::string> cameras;
    std::vector<std::string> modes;
    std::vector<float> aspects;
};

}  // namespace

TEST(GameMath, ApplyingAVideoModeMarksTheDisplayAndSetsTheCamerasAspect) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    video_mode_port_c port;
    set_screen_port(&port);
    // Cleared first, so that the comparison below shows the display flag and no other bit.
    core->flags = 0;
    apply_video_mode(1280, 720, true);
    EXPECT_EQ(port.modes, (std::vector<std::string>{"1280x720 w"}));
    ASSERT_EQ(port.aspects.size(), 1u);
    EXPECT_FLOAT_EQ(port.aspects[0], 16.0f / 9.0f);
    EXPECT_EQ(core->flags, CORE_DISPLAY_MODE_CHANGED);
    // The mode is still passed on, but the list of aspects stays at one entry.
    apply_video_mode(800, 0, false);  // no aspect from a zero height
    EXPECT_EQ(port.modes.back(), "800x0 f");
    EXPECT_EQ(port.aspects.size(), 1u);
    set_screen_port(nullptr);
    ModuleCore_c::Destroy();
}

TEST(GameMath, ScreenCamerasTakeTheVideoModesAspect) {
    EXPECT_EQ(create_screen_camera("menu"), nullptr);  // headless: no camera library
    video_mode_port_c port;
    set_screen_port(&port);
    create_screen_camera("before");  // no mode yet: the camera's own aspect
    port.has_mode = true;
    port.mode_width = 1024;
    port.mode_height = 768;
    create_screen_camera("menu");
    port.mode_height = 0;
    create_screen_camera("flat");
    // An aspect of 0 stands for the camera's own, and a height of 0 is treated like having no
    // mode. 1024 / 768 prints as 1.333333 because std::to_string writes six decimals.
    EXPECT_EQ(port.cameras, (std::vector<std::string>{"before 0.000000", "menu 1.333333", "flat 0.000000"}));
    set_screen_port(nullptr);
}
