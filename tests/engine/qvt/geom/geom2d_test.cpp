/*
 * Checks the plane geometry helpers: projecting triangles to two dimensions, testing points,
 * clipping rays and segments to rectangles, and measuring or resizing triangles and vectors. The
 * functions work purely on their arguments, so the tests share no state and mostly run tables of
 * cases through them. Winding links two of them: projection has to return counter-clockwise
 * triangles, because the point test rejects inner points of clockwise ones.
 */
#include "engine/qvt/geom/geom2d.h"

#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/geom/vec2.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Exact comparison is right here, since the expected values are input coordinates that were picked
// out and reordered, not computed.
void ExpectTri(const Triangle2D_t& t, float x0, float y0, float x1, float y1, float x2, float y2) {
    EXPECT_EQ(t.x0, x0);
    EXPECT_EQ(t.y0, y0);
    EXPECT_EQ(t.x1, x1);
    EXPECT_EQ(t.y1, y1);
    EXPECT_EQ(t.x2, x2);
    EXPECT_EQ(t.y2, y2);
}

}  // namespace

TEST(Projection, DominantPlaneAndWinding) {
    struct Case {
        Triangle_t t;
        // Names the pair of axes that is kept: 1 for (x, y), 2 for (z, y), 3 for (x, z). Where the
        // winding has to be turned, the first two corners change places: (0,0), (0,1), (1,0)
        // becomes (0,1), (0,0), (1,0).
        int code;
        float out[6];
    };
    const Case cases[] = {
        {{{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}}, 1, {0, 0, 1, 0, 0, 1}},
        {{{0, 0, 0, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}}, 1, {0, 1, 0, 0, 1, 0}},  // normal -z: swapped
        {{{0, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}, 2, {0, 1, 0, 0, 1, 0}},  // normal +x: (z, y), swapped
        {{{0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}}, 2, {0, 0, 1, 0, 0, 1}},  // normal -x
        {{{0, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 0, 1}}, 3, {0, 1, 0, 0, 1, 0}},  // normal +y: (x, z), swapped
        {{{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}}, 3, {0, 0, 1, 0, 0, 1}},  // normal -y
    };
    for (const Case& c : cases) {
        Triangle2D_t out;
        ASSERT_EQ(Triangle_ProjectTo2D(&c.t, &out), c.code);
        ExpectTri(out, c.out[0], c.out[1], c.out[2], c.out[3], c.out[4], c.out[5]);
        // Always counter-clockwise: its centroid is inside.
        EXPECT_TRUE(Triangle2D_ContainsPoint((out.x0 + out.x1 + out.x2) / 3, (out.y0 + out.y1 + out.y2) / 3, &out));
    }
    const Vec4_t p{1, 2, 3, 1};
    Vec2_t q;
    // Row 0 is a filler, so that the code itself can serve as the index.
    const float expected[4][2] = {{0, 0}, {1, 2}, {3, 2}, {1, 3}};
    for (int code = 1; code <= 3; ++code) {
        Vec4_ProjectTo2D(&q, code, &p);
        EXPECT_EQ(q.x, expected[code][0]);
        EXPECT_EQ(q.y, expected[code][1]);
    }
}

TEST(Triangle2D, ContainsPointWithTolerance) {
    const Triangle2D_t ccw{0, 0, 1, 0, 0, 1}, cw{0, 0, 0, 1, 1, 0};
    struct Case {
        float x, y;
        bool in;
    };
    const Case cases[] = {
        {0.25f, 0.25f, true}, {1, 1, false}, {0.5f, 0, true}, {0.5f, -0.0000005f, true}, {0.5f, -0.00001f, false},
        {0, 0, true}, {0.5f, 0.5f, true},
    };
    for (const Case& c : cases) EXPECT_EQ(Triangle2D_ContainsPoint(c.x, c.y, &ccw), c.in) << c.x << " " << c.y;
    // The point lies inside, but the triangle runs clockwise, so callers have to supply the other
    // winding.
    EXPECT_FALSE(Triangle2D_ContainsPoint(0.25f, 0.25f, &cw));
}

TEST(Clip2D, StepsRaysAndCentredRectangles) {
    float nearT = 0, farT = 1;
    EXPECT_FALSE(Segment_ClipStep(0, 0.5f, nearT, farT));
    EXPECT_TRUE(Segment_ClipStep(0, 0, nearT, farT));
    // The step solves t = 1.005, a little past farT, and still succeeds. Near may therefore end
    // slightly above far.
    EXPECT_TRUE(Segment_ClipStep(1, 1.005f, nearT, farT));
    EXPECT_FLOAT_EQ(nearT, 1.005f);
    EXPECT_EQ(farT, 1.0f);

    struct RayCase {
        float x0, y0, x1, y1;
        bool hit;
        float nearT, farT;
    };
    // Distances count in multiples of the step between the two points and are not limited to 1.
    // From x = -1 to 0 the unit square is entered at 1 and left at 2.
    const RayCase rays[] = {
        {-1, 0.5f, 0, 0.5f, true, 1, 2},
        {0.5f, 0.5f, 1.5f, 0.5f, true, -5, 0.5f},  // from inside: near unwritten
        {-1, 2, 0, 2, false, 0, 0},
        {0.3f, 0.3f, 0.3f, 0.3f, false, 0, 0},     // no direction
    };
    for (const RayCase& r : rays) {
        // The value -5 marks an output that was not written.
        float n = -5, f = -5;
        ASSERT_EQ(Ray2D_ClipToRect(r.x0, r.y0, r.x1, r.y1, 0, 0, 1, 1, &n, &f), r.hit) << r.x0 << " " << r.y0;
        if (!r.hit) continue;
        EXPECT_FLOAT_EQ(n, r.nearT);
        EXPECT_FLOAT_EQ(f, r.farT);
        EXPECT_TRUE(Ray2D_ClipToRect(r.x0, r.y0, r.x1, r.y1, 0, 0, 1, 1, nullptr, nullptr));
    }

    const Vec2_t half{1, 1};
    struct SegCase {
        Vec2_t a, b;
        bool narrowed;
        float nearT, farT;
    };
    // The result tells whether the range was narrowed, so false covers both a segment wholly
    // inside and a miss. From -2 to 2 against a half width of 1, the range becomes 1/4 to 3/4.
    const SegCase segs[] = {
        {{-2, 0}, {2, 0}, true, 0.25f, 0.75f},
        {{-0.5f, 0}, {0.5f, 0}, false, 0, 1},
        {{-2, 3}, {2, 3}, false, 0.25f, 0.75f},  // rejected by y after x narrowed the range
    };
    for (const SegCase& s : segs) {
        float n = 0, f = 1;
        EXPECT_EQ(Segment2D_ClipToCentredRect(&s.a, &s.b, &half, n, f), s.narrowed);
        EXPECT_FLOAT_EQ(n, s.nearT);
        EXPECT_FLOAT_EQ(f, s.farT);
    }
}

TEST(Triangle2D, AreaCentroidInflateAndApproxLength) {
    const Triangle2D_t t{0, 0, 2, 0, 0, 2}, cw{0, 0, 0, 2, 2, 0};
    EXPECT_EQ(Triangle2D_Area(&t), 2.0f);
    EXPECT_EQ(Triangle2D_Area(&cw), 2.0f);
    Vec2_t g;
    EXPECT_EQ(Triangle2D_Centroid(&t, &g), &g);
    EXPECT_EQ(g.x, 0.6666667f);
    EXPECT_EQ(g.y, 0.6666667f);

    Triangle2D_t grow{0, 0, 3, 0, 0, 3};
    // Each corner moves away from the centroid (1, 1) by the factor 1 + 1 / (|dx| + |dy|). Corner
    // 0 has offset (-1, -1), so the factor is 1.5 and the result -0.5; corner 1 has (2, -1) and
    // the factor 4/3.
    Triangle2D_Inflate(&grow, 1);
    EXPECT_FLOAT_EQ(grow.x0, -0.5f);
    EXPECT_FLOAT_EQ(grow.y0, -0.5f);
    EXPECT_FLOAT_EQ(grow.x1, 3.6666667f);
    EXPECT_FLOAT_EQ(grow.y1, -0.3333333f);
    Triangle2D_t shrink{0, 0, 3, 0, 0, 3};
    // By that factor alone the corner would cross the centroid and land at (5, 5). The expected
    // result stays on its own side.
    Triangle2D_Inflate(&shrink, -10);
    EXPECT_NEAR(shrink.x0, 0.7071f, 1e-4f);
    EXPECT_NEAR(shrink.y0, 0.7071f, 1e-4f);

    Vec2_t at_centre{1, 1};
    const Vec2_t centre{1, 1};
    // A point on the centre has no direction to move in and stays put.
    Point2D_MoveFromCentre(&at_centre, &centre, 5);
    EXPECT_EQ(at_centre.x, 1.0f);
    EXPECT_EQ(at_centre.y, 1.0f);

    // The true length is 5, so the estimate is under one percent too long. Order and sign of the
    // components do not matter.
    EXPECT_FLOAT_EQ(Vec2_ApproxLength(3, 4), 5.038f);
    EXPECT_FLOAT_EQ(Vec2_ApproxLength(4, 3), 5.038f);
    EXPECT_FLOAT_EQ(Vec2_ApproxLength(-4, 3), 5.038f);
}

// Plane vectors: the length, and normalising that leaves a vector too short
// to have a direction as it was.
TEST(Vec2, LengthAndNormalize) {
    struct case_s {
        float x, y;
        float length;
        bool normalised;
        float nx, ny;
    };
    // A length of 1e-6 still counts as too short: the call returns false and leaves the vector
    // unchanged.
    for (const case_s& c : {case_s{3, 4, 5, true, 0.6f, 0.8f}, case_s{0, 0, 0, false, 0, 0},
                            case_s{-1e-6f, 0, 1e-6f, false, -1e-6f, 0}, case_s{0, -2, 2, true, 0, -1}}) {
        SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y));
        float v[2] = {c.x, c.y};
        EXPECT_FLOAT_EQ(vec2_length(v), c.length);
        EXPECT_EQ(vec2_normalize(v), c.normalised);
        EXPECT_FLOAT_EQ(v[0], c.nx);
        EXPECT_FLOAT_EQ(v[1], c.ny);
    }
    // The square of 3e20 is 9e40, beyond the float limit of about 3.4e38, though the length itself
    // fits.
    const float large[2] = {3e20f, 4e20f};
    EXPECT_FLOAT_EQ(vec2_length(large), 5e20f) << "the squares would overflow";
}
