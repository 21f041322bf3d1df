// The game's debug drawing through the immediate drawing of the render
// device, on the null device's call log.
#include "game/app/debug_draw_install.h"
#include "game/core/debug_draw.h"

#include "engine/qvt/render/draw.h"
#include "engine/servlib/shape/shape.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

class DebugDrawInstallTest : public render_test::RenderTest {
protected:
    // The call log is cleared last, so the device start, the buffers and the install leave nothing
    // in what the tests count.
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(start(640, 480, true));
        DrawCreateBuffers();
        qx::installDebugDraw();
        platform::d3d9null::call_log().clear();
    }
    void TearDown() override {
        // The port comes off before the buffers are released, so no debug drawing can reach them
        // after that.
        set_debug_draw_port(nullptr);
        DrawReleaseBuffers();
        RenderTest::TearDown();
    }
    // The primitive counts of the draw calls of one primitive type.
    static std::vector<int> draws(int type) {
        std::vector<int> counts;
        const std::string prefix = "DrawPrimitive(" + std::to_string(type) + ", ";
        // The count is the number after the last space of a log line; std::stoi stops at the first
        // character that is not a digit, so the closing bracket does no harm.
        for (const auto& l : platform::d3d9null::call_log())
            if (l.rfind(prefix, 0) == 0) counts.push_back(std::stoi(l.substr(l.rfind(' ') + 1)));
        return counts;
    }
};

}  // namespace

TEST_F(DebugDrawInstallTest, FencesAndTrianglesReachTheDevice) {
    servlib::shape_c circle;
    const servlib::shape_point_s ring[4] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
    circle.add_polygon(ring, 4);
    circle.set_circle();
    const float at[4] = {0, 0, 0, 1};
    EXPECT_TRUE(debug_draw_shape(circle, at, 0xFF00FF00, false, false));
    // 63 segments of three lines.
    EXPECT_EQ(draws(2), std::vector<int>{189});

    platform::d3d9null::call_log().clear();
    DrawBeginScene();
    debug_draw_direction_marker(at, 0.5f, 0xFFFFFFFF, true);
    DrawEndScene();
    // Direct3D 9 numbers a triangle list 4 and a line list 2, so the marker must arrive as one
    // triangle and no second call.
    EXPECT_EQ(draws(4), std::vector<int>{1});
}

TEST_F(DebugDrawInstallTest, FullBatchesBreakBetweenLines) {
    // Six contours of 256 points: 9216 vertices, more than one batch holds.
    servlib::shape_c shape;
    std::vector<servlib::shape_point_s> points(256);
    for (int i = 0; i < 256; ++i) {
        const float a = -6.2831853f * static_cast<float>(i) / 256.0f;  // clockwise
        points[static_cast<std::size_t>(i)] = {std::cos(a), std::sin(a)};
    }
    // Each of the 1536 points gives three lines of two vertices: 6 * 256 * 3 = 4608 lines, 9216
    // vertices.
    for (int c = 0; c < 6; ++c) shape.add_polygon(points.data(), 256);
    const float at[4] = {0, 0, 0, 1};
    EXPECT_TRUE(debug_draw_shape(shape, at, 0xFF00FF00, false, false));
    const std::vector<int> lines = draws(2);
    // Two or more calls show that the batch was split. The sum must still be 4608, since a line
    // cut between two batches would be missing from the whole lines that each call counts.
    ASSERT_GE(lines.size(), 2u);
    int total = 0;
    for (int n : lines) total += n;
    EXPECT_EQ(total, 6 * 256 * 3);
}
