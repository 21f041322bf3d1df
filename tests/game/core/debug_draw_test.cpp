#include "game/core/debug_draw.h"

#include "engine/servlib/shape/shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Records what the routines draw.
struct DebugDrawRecorder : debug_draw_port_c {
    struct Vertex {
        float x, y, z;
        std::uint32_t colour;
    };
    struct Tri {
        float a[4], b[4], c[4];
        std::uint32_t colour;
    };
    std::vector<std::string> calls;
    std::vector<Vertex> vertices;
    std::vector<Tri> triangles;
    std::vector<debug_matrix_s> worlds;
    std::uint32_t colour = 0;

    void begin_scene() override { calls.push_back("begin_scene"); }
    void end_scene() override { calls.push_back("end_scene"); }
    void reset_states() override { calls.push_back("reset_states"); }
    void set_camera_transforms() override { calls.push_back("camera"); }
    void set_world(const debug_matrix_s& world) override {
        calls.push_back("world");
        worlds.push_back(world);
    }
    void set_render_state(std::uint32_t state, std::uint32_t value) override {
        calls.push_back("state " + std::to_string(state) + "=" + std::to_string(value));
    }
    void begin(std::uint32_t primitive) override { calls.push_back("begin " + std::to_string(primitive)); }
    void set_color(std::uint32_t argb) override { colour = argb; }
    void vertex(float x, float y, float z) override { vertices.push_back({x, y, z, colour}); }
    void end() override { calls.push_back("end"); }
    void triangle(const float a[4], const float b[4], const float c[4], std::uint32_t argb) override {
        Tri t{};
        for (int i = 0; i < 4; ++i) t.a[i] = a[i], t.b[i] = b[i], t.c[i] = c[i];
        t.colour = argb;
        triangles.push_back(t);
    }
};

class DebugDrawTest : public ::testing::Test {
protected:
    void SetUp() override { set_debug_draw_port(&rec_); }
    void TearDown() override {
        set_debug_draw_port(nullptr);
        set_debug_ground_height_hook(nullptr);
    }
    DebugDrawRecorder rec_;
};

servlib::shape_c polygon_shape(const std::vector<servlib::shape_point_s>& points) {
    servlib::shape_c s;
    s.add_polygon(points.data(), static_cast<std::uint32_t>(points.size()));
    return s;
}

servlib::shape_c circle_shape(float radius) {
    servlib::shape_c s;
    const servlib::shape_point_s ring[4] = {{-radius, 0}, {0, radius}, {radius, 0}, {0, -radius}};
    s.add_polygon(ring, 4);
    s.set_circle();
    return s;
}

const float kOrigin[4] = {0, 0, 0, 1};

}  // namespace

TEST_F(DebugDrawTest, CircleFencesTakeTheirSegmentsFromTheRadius) {
    struct Case {
        float radius;
        std::size_t segments;
    };
    // round(2 pi r 10), at most 128; nothing below one segment.
    for (const Case c : {Case{1.0f, 63}, Case{2.0f, 126}, Case{2.05f, 128}, Case{10.0f, 128}, Case{0.005f, 0}}) {
        rec_ = DebugDrawRecorder{};
        EXPECT_TRUE(debug_draw_shape(circle_shape(c.radius), kOrigin, 0xFF00FF00, false, false));
        EXPECT_EQ(rec_.vertices.size(), 6 * c.segments) << c.radius;
        EXPECT_EQ(rec_.calls.front(), "begin_scene");
        EXPECT_EQ(rec_.calls.back(), "end_scene");
    }
    // The fence stands on the ground around the centre and is 0.1 high; the
    // world transform maps local (x, y, z) to (y, z, x) and is reset after.
    rec_ = DebugDrawRecorder{};
    const float at[4] = {10, 5, -3, 1};
    debug_draw_circle_fence(at, 0.1f, 1.0f, 0xFFFF0000, 0xFF0000FF, 4);
    ASSERT_EQ(rec_.worlds.size(), 2u);
    const debug_matrix_s& w = rec_.worlds[0];
    EXPECT_EQ(w.m[0][2], 1.0f);
    EXPECT_EQ(w.m[1][0], 1.0f);
    EXPECT_EQ(w.m[2][1], 1.0f);
    EXPECT_EQ(w.m[3][0], 10.0f);
    EXPECT_EQ(w.m[3][1], 5.0f);
    EXPECT_EQ(w.m[3][2], -3.0f);
    EXPECT_EQ(rec_.worlds[1].m[3][0], 0.0f);
    ASSERT_EQ(rec_.vertices.size(), 24u);
    for (std::size_t i = 0; i < rec_.vertices.size(); ++i) {
        const auto& v = rec_.vertices[i];
        EXPECT_NEAR(std::hypot(v.x, v.y), 1.0f, 1e-6f);
        // Ground line and post foot in the lower colour at height 0; post top
        // and raised line in the upper colour at 0.1.
        const bool raised = i % 6 >= 3;
        EXPECT_EQ(v.colour, raised ? 0xFF0000FFu : 0xFFFF0000u);
        EXPECT_EQ(v.z, raised ? 0.1f : 0.0f);
    }
    // The last segment closes the ring at angle 0.
    EXPECT_NEAR(rec_.vertices[19].x, 1.0f, 1e-6f);
    EXPECT_NEAR(rec_.vertices[19].y, 0.0f, 1e-6f);
}

TEST_F(DebugDrawTest, PolygonFencesTestEveryTurn) {
    const std::vector<servlib::shape_point_s> clockwise = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    const std::vector<servlib::shape_point_s> one_wrong_turn = {{0, 0}, {0, 2}, {1, 1}, {2, 2}, {2, 0}};
    const std::vector<servlib::shape_point_s> counter = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    struct Case {
        const std::vector<servlib::shape_point_s>* points;
        bool highlight;
        bool ok;
        std::uint32_t lower, upper;
    };
    const Case cases[] = {
        {&clockwise, false, true, 0xFF00FF00, 0xFF00FF00},
        {&clockwise, true, true, 0xFFFF0000, 0xFF00FF00},  // highlight: lower colour only
        {&one_wrong_turn, false, false, 0xFF00FF00, 0xFFFF80FF},
        {&counter, true, false, 0xFFFF0000, 0xFFFF80FF},
    };
    const float at[4] = {100, 2, 50, 1};
    for (const Case& c : cases) {
        rec_ = DebugDrawRecorder{};
        EXPECT_EQ(debug_draw_shape(polygon_shape(*c.points), at, 0xFF00FF00, false, c.highlight), c.ok);
        const std::size_t n = c.points->size();
        ASSERT_EQ(rec_.vertices.size(), 6 * n);
        const std::vector<std::string> head = {"begin_scene", "reset_states", "camera", "world", "begin 2"};
        EXPECT_EQ(std::vector<std::string>(rec_.calls.begin(), rec_.calls.begin() + 5), head);
        for (std::size_t e = 0; e < n; ++e) {
            // Edge e runs from point e - 1 (the last point first) to point e.
            const auto& from = (*c.points)[(e + n - 1) % n];
            const auto& to = (*c.points)[e];
            const DebugDrawRecorder::Vertex* v = &rec_.vertices[6 * e];
            EXPECT_EQ(v[0].x, 100 + from.x);
            EXPECT_EQ(v[0].z, 50 + from.y);
            EXPECT_EQ(v[1].x, 100 + to.x);
            EXPECT_EQ(v[0].y, 2.0f);
            // The post stands on the edge's start point.
            EXPECT_EQ(v[2].x, 100 + from.x);
            EXPECT_EQ(v[3].x, 100 + from.x);
            EXPECT_NEAR(v[3].y, 2.1f, 1e-6f);
            EXPECT_EQ(v[5].x, 100 + to.x);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k].colour, c.lower);
            for (int k = 3; k < 6; ++k) EXPECT_EQ(v[k].colour, c.upper);
        }
    }
    // Drawn as a circle, a polygon shape is a fence of its radius.
    rec_ = DebugDrawRecorder{};
    EXPECT_TRUE(debug_draw_shape(polygon_shape(counter), kOrigin, 0xFF00FF00, true, false));
    EXPECT_EQ(rec_.calls[4], "world");  // the fence's own transform
}

TEST_F(DebugDrawTest, CollisionMeshTintsCycleAcrossLists) {
    const float quad[4 * 3] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    struct Tri {
        std::uint16_t i0, i1, i2, follow;
    };
    const Tri first[4] = {{0, 1, 2, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 9, 0}};  // the last has no vertex 9
    const Tri second[3] = {{3, 2, 1, 0}, {2, 1, 0, 0}, {0, 3, 1, 0}};
    debug_tri_list_s lists[3];
    lists[0] = {first, sizeof(Tri), 4, quad, 4};
    lists[2] = {second, sizeof(Tri), 3, quad, 4};
    debug_matrix_s world = debug_matrix_s::identity();
    world.m[3][1] = 7.0f;
    debug_draw_colmesh(world, lists, 3);
    const std::uint32_t tints[6] = {0x807F0000, 0x80007F00, 0x8000007F, 0x807F7F00, 0x807F007F, 0x80007F7F};
    ASSERT_EQ(rec_.triangles.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rec_.triangles[i].colour, tints[i]) << i;
    // The second list's first triangle starts at its vertex 3, (0, 1, 0).
    EXPECT_EQ(rec_.triangles[3].a[0], 0.0f);
    EXPECT_EQ(rec_.triangles[3].a[1], 1.0f);
    EXPECT_EQ(rec_.triangles[3].a[3], 1.0f);
    const std::vector<std::string> calls = {"begin_scene", "reset_states", "state 22=1", "camera", "world", "end_scene"};
    EXPECT_EQ(rec_.calls, calls);
    EXPECT_EQ(rec_.worlds[0].m[3][1], 7.0f);
}

TEST_F(DebugDrawTest, GroundRingFollowsTheTerrain) {
    set_debug_ground_height_hook([](float x, float z) { return 0.5f * x + z; });
    debug_draw_ground_ring(3.0f, -2.0f, 2.0f, 0xFF123456);
    // 25 segments of six triangles: 450 vertices, all near the ring and the
    // terrain (the tube is 0.04 thick).
    ASSERT_EQ(rec_.vertices.size(), 450u);
    for (const auto& v : rec_.vertices) {
        EXPECT_NEAR(std::hypot(v.x - 3.0f, v.z + 2.0f), 2.0f, 0.041f);
        EXPECT_NEAR(v.y, 0.5f * v.x + v.z, 0.1f);
        EXPECT_EQ(v.colour, 0xFF123456u);
    }
    const std::vector<std::string> calls = {"begin 4", "state 22=1", "end"};
    EXPECT_EQ(rec_.calls, calls);
    rec_ = DebugDrawRecorder{};
    debug_draw_ground_ring(0, 0, 0.0f, 0xFFFFFFFF);
    EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(DebugDrawTest, TubeSegmentHasThreeEdgesAroundTheAxis) {
    const float a[4] = {1, 2, 3, 1}, b[4] = {4, 6, 3, 1};
    float out[8][4];
    debug_build_tube_segment(out, a, b, 0.5f);
    for (int k = 0; k < 3; ++k) {
        // Each edge runs parallel to the axis at the radius.
        const float da[3] = {out[2 * k][0] - a[0], out[2 * k][1] - a[1], out[2 * k][2] - a[2]};
        const float db[3] = {out[2 * k + 1][0] - b[0], out[2 * k + 1][1] - b[1], out[2 * k + 1][2] - b[2]};
        EXPECT_NEAR(std::hypot(da[0], da[1], da[2]), 0.5f, 1e-5f);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(da[i], db[i], 1e-5f);
        EXPECT_NEAR(da[0] * 3 + da[1] * 4, 0.0f, 1e-5f);  // across the axis (3, 4, 0)
        EXPECT_EQ(out[2 * k][3], 1.0f);
    }
    // 120 degrees apart: the three offsets sum to nothing; the strip closes.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out[0][i] + out[2][i] + out[4][i] - 3 * a[i], 0.0f, 1e-5f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[6][i], out[0][i]);
        EXPECT_EQ(out[7][i], out[1][i]);
    }
}

TEST_F(DebugDrawTest, DirectionMarkerPointsAlongTheAngle) {
    const float p[4] = {1, 0, 1, 1};
    debug_draw_direction_marker(p, 0.0f, 0xFFABCDEF, true);
    ASSERT_EQ(rec_.triangles.size(), 1u);
    // Angle 0 faces -z; the sides are 0.3 across.
    EXPECT_NEAR(rec_.triangles[0].a[0], 1.0f, 1e-6f);
    EXPECT_NEAR(rec_.triangles[0].a[2], 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(rec_.triangles[0].b[0] - 1.0f), 0.3f, 1e-6f);
    rec_ = DebugDrawRecorder{};
    debug_draw_direction_marker(p, 1.0f, 0xFFABCDEF, false);
    EXPECT_EQ(rec_.triangles.size(), 6u);  // three bands of two triangles
}

TEST_F(DebugDrawTest, PathArrowStepsWithTheDistance) {
    struct Case {
        float length;
        bool solid;
        std::size_t triangles;
    };
    // Steps n = round(distance), at least 5. Solid: start triangle, n - 2
    // bands of two, the head. Otherwise n - 2 chevrons and the head.
    for (const Case c : {Case{4.4f, true, 8}, Case{4.4f, false, 4}, Case{7.6f, true, 14}, Case{7.6f, false, 7},
                         Case{0.0f, true, 8}}) {
        rec_ = DebugDrawRecorder{};
        const float s[4] = {0, 0, 0, 1}, e[4] = {c.length, 0, 0, 1};
        debug_draw_path_arrow(s, e, 1.0f, 0xFF00FFFF, 0.1f, c.solid);
        ASSERT_EQ(rec_.triangles.size(), c.triangles) << c.length << " " << c.solid;
        for (const auto& t : rec_.triangles) {
            EXPECT_EQ(t.colour, 0xFF00FFFFu);
            EXPECT_FALSE(std::isnan(t.a[0]) || std::isnan(t.b[2]) || std::isnan(t.c[1]));
        }
        if (c.length > 0) {
            // The head's apex is the end point.
            EXPECT_NEAR(rec_.triangles.back().a[0], c.length, 1e-4f);
            EXPECT_NEAR(rec_.triangles.back().a[1], 0.0f, 1e-4f);
        }
    }
}
