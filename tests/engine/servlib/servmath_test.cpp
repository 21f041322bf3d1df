/*
 * Checks the maths helpers against values worked out by hand: curves through points, the area
 * shared by a rectangle and a circle, ratio fitting and bit flags. Each test stands alone, passing
 * small inputs and comparing results exactly where floats allow, otherwise within a tolerance. The
 * spline tests reuse one object across builds, so they also show that a rebuild replaces the
 * earlier segments and cursor.
 */
#include "engine/servlib/maths/servmath.h"

#include "tests/engine/servlib/hook_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace servlib;

TEST(Spline, ThroughThreePoints) {
    const float points[] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    spline_c s;
    s.build(points, 3, false);
    ASSERT_EQ(s.segment_count(), 2);
    // Building with false leaves the cursor at the end of the last segment; the later build with
    // true puts it at the start.
    EXPECT_EQ(s.cursor_segment(), 1);
    EXPECT_EQ(s.cursor_parameter(), 1.0f);
    struct Case {
        float t, x;
    } cases[] = {{0.5f, 1.0f}, {1.0f, 2.0f}, {-0.5f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.4375f}, {2.0f, 2.0f}};  // the repeated end point bends the first segment
    // The parameter is scaled by the segment count: 0.25 becomes 0.5 in segment 0, giving 0.5 *
    // 0.5 + 0.25 - 0.5 * 0.125 = 0.4375. At -0.5 the scaled value is -1, whose index is below 0,
    // so the result is held at the first point.
    for (const Case& c : cases) {
        float out[3] = {9, 9, 9};
        s.evaluate(c.t, out);
        EXPECT_NEAR(out[0], c.x, 1e-6f) << c.t;
        EXPECT_EQ(out[1], 0.0f);
        EXPECT_EQ(out[2], 0.0f);
    }
    // -0.1 scales to -0.2, which truncates to segment 0: the first segment
    // is extrapolated, not clamped.
    float out[3];
    s.evaluate(-0.1f, out);
    const spline_segment_s& first = s.segments()[0];
    const float u = -0.2f;
    EXPECT_NEAR(out[0], ((first.cx[2] * u + first.cx[1]) * u + first.cx[0]) * u, 1e-6f);
    EXPECT_LT(out[0], 0.0f);

    s.build(points, 2, true);
    EXPECT_EQ(s.segment_count(), 1);
    EXPECT_EQ(s.cursor_segment(), 0);
    EXPECT_EQ(s.cursor_parameter(), 0.0f);
    // The end points repeat as their own outer control points.
    EXPECT_EQ(s.segments()[0].control[0][0], 0.0f);
    EXPECT_EQ(s.segments()[0].control[3][0], 1.0f);
}

TEST(Spline, CurvesAndReportsTooFewPoints) {
    const float points[] = {0, 0, 0, 1, 1, 0, 2, 0, 1, 3, 1, 1};
    spline_c s;
    s.build(points, 4, true);
    float out[3];
    for (int k = 0; k <= 3; ++k) {
        // Four points make three segments, so multiples of 1/3 land on the points themselves.
        s.evaluate(static_cast<float>(k) / 3.0f, out);
        EXPECT_NEAR(out[0], points[3 * k], 1e-5f);
        EXPECT_NEAR(out[1], points[3 * k + 1], 1e-5f);
        EXPECT_NEAR(out[2], points[3 * k + 2], 1e-5f);
    }
    servlib_test::hook_capture_c hooks;
    s.build(points, 1, true);
    ASSERT_EQ(servlib_test::hook_capture_c::errors().size(), 1u);
    // A match at position 0 means the message starts with this prefix.
    EXPECT_EQ(servlib_test::hook_capture_c::errors()[0].rfind("assertion: ", 0), 0u);
}

TEST(Spline2, SegmentCoefficients) {
    const float p0[] = {0, 0}, p1[] = {1, 2}, p2[] = {3, 2}, p3[] = {4, 0};
    spline2_segment_s seg;
    spline2_segment(p0, p1, p2, p3, seg);
    EXPECT_EQ(seg.p1[0], 1.0f);
    EXPECT_EQ(seg.p1[1], 2.0f);
    EXPECT_EQ(seg.cx[0], 1.5f);   // (3 - 0) / 2
    EXPECT_EQ(seg.cx[1], 1.5f);   // 0 - 2.5 + 6 - 2
    EXPECT_EQ(seg.cx[2], -1.0f);  // 1.5 * (1 - 3) + 0.5 * (4 - 0)
    EXPECT_EQ(seg.cy[0], 1.0f);
    // At u = 1 the segment ends at P2.
    EXPECT_EQ(seg.p1[0] + seg.cx[0] + seg.cx[1] + seg.cx[2], 3.0f);
    EXPECT_EQ(seg.p1[1] + seg.cy[0] + seg.cy[1] + seg.cy[2], 2.0f);
}

TEST(RectCircle, SharedArea) {
    EXPECT_NEAR(rect_circle_area(-1, -1, 1, 1, 0, 0, 1), std::numbers::pi, 1e-12);
    // The corners lie about 0.707 from the centre, inside the disc, so the whole square counts.
    EXPECT_NEAR(rect_circle_area(-0.5, -0.5, 0.5, 0.5, 0, 0, 1), 1.0, 1e-12);
    EXPECT_NEAR(rect_circle_area(0, 0, 5, 5, 0, 0, 2), std::numbers::pi, 1e-12);  // a quarter disc
    EXPECT_NEAR(rect_circle_area(10, 10, 11, 11, 0, 0, 1), 0.0, 1e-12);
    EXPECT_NEAR(rect_circle_area(2, -1, 4, 1, 3, 0, 1), std::numbers::pi, 1e-12);  // off the origin
    EXPECT_NEAR(rect_circle_area(-1, 0, 1, 1, 0, 0, 1), std::numbers::pi / 2, 1e-12);
}

TEST(FitRatio, LargestWholeSize) {
    std::int32_t out[2] = {-1, -1};
    fit_ratio(out, 1280, 1024, 16, 9);
    EXPECT_EQ(out[0], 1280);
    EXPECT_EQ(out[1], 720);
    fit_ratio(out, 1024, 1024, 4, 3);
    EXPECT_EQ(out[0], 1024);
    EXPECT_EQ(out[1], 768);
    // Refills the sentinel, since the calls above left 1024 and 768 here; -1 afterwards shows that
    // nothing was written.
    out[0] = out[1] = -1;
    fit_ratio(out, 1280, 5, 16, 9);  // start below the denominator
    EXPECT_EQ(out[0], -1);
    fit_ratio(out, 10, 100, 16, 9);  // nothing fits
    EXPECT_EQ(out[1], -1);
}

TEST(SetBits, SetsAndClears) {
    std::uint32_t flags = 0x10;
    EXPECT_TRUE(set_bits(flags, 0x3, true));
    EXPECT_EQ(flags, 0x13u);
    // Clearing returns false even though bit 0x2 remains set: 0x13 without 0x11 is 0x2.
    EXPECT_FALSE(set_bits(flags, 0x11, false));
    EXPECT_EQ(flags, 0x2u);
}
