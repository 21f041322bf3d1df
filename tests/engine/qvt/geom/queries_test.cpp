/*
 * Checks geometric queries in 3D and 2D: side of a plane, containment, distances to boxes,
 * segments and triangles, and intersection or contact in the plane. Most tests run tables of
 * hand-computed cases, chosen to sit on a boundary or just past it, because whether touching
 * counts differs from query to query. The triangle distance is also compared with a dense sampling
 * of random triangles.
 */
#include "engine/qvt/geom/queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace platform;

TEST(PlaneSide, PointsBoxesAndSpheres) {
    // A point's side is the sign of n . p + d, here y - 2, so negative values lie behind.
    const Plane_t floor{0, 1, 0, -2};  // y = 2, front above
    const Vec4_t below[2] = {{0, 1, 0, 1}, {5, -3, 2, 1}};
    const Vec4_t touching[2] = {{0, 1, 0, 1}, {5, 2, 2, 1}};
    // A count of zero or less leaves no point to contradict the claim, so the answer is true.
    EXPECT_TRUE(Plane_AllPointsBehind(below, 0, &floor));
    EXPECT_TRUE(Plane_AllPointsBehind(below, -3, &floor));
    EXPECT_TRUE(Plane_AllPointsBehind(below, 2, &floor));
    EXPECT_FALSE(Plane_AllPointsBehind(touching, 2, &floor));  // on the plane is not behind

    // The corner farthest along the normal decides: y = 1.99 is still behind, while y = 2 touches
    // the plane and is not.
    const BoundingBox_t low{{0, 0, 0, 1}, {1, 1.99f, 1, 1}}, up_to{{0, 0, 0, 1}, {1, 2, 1, 1}};
    EXPECT_TRUE(Plane_BoxBehind(&low, &floor));
    EXPECT_FALSE(Plane_BoxBehind(&up_to, &floor));

    // The centre is at signed distance -2, so the sphere is behind only while its radius is below
    // 2.
    const BoundSphere_t s1{{0, 0, 0, 1}, 1.99f}, s2{{0, 0, 0, 1}, 2.0f};
    EXPECT_TRUE(Plane_SphereBehind(&s1, &floor));
    EXPECT_FALSE(Plane_SphereBehind(&s2, &floor));

    // This form holds the offset with the opposite sign to Plane_t: the distance is n . p - 2, so
    // y = 5 gives 3.
    const float normal_offset[4] = {0, 1, 0, 2};  // n . p = 2
    EXPECT_EQ(Plane_SignedDistance(normal_offset, Vec4_t{7, 5, 1, 1}), 3.0f);
}

TEST(Containment, BoundariesCountAsInside) {
    const BoundingBox_t box{{0, 0, 0, 1}, {2, 2, 2, 1}};
    struct Case {
        Vec4_t p;
        bool inside;
    };
    const Case cases[] = {
        {{1, 1, 1, 1}, true}, {{2, 1, 1, 1}, true}, {{0, 0, 0, 1}, true},
        {{2.001f, 1, 1, 1}, false}, {{1, -0.001f, 1, 1}, false}, {{1, 1, 3, 1}, false},
    };
    // The two functions answer opposite questions and take their arguments differently, so both
    // are checked on the same points to keep them complementary.
    for (const Case& c : cases) {
        EXPECT_EQ(BoundingBox_PointOutside(&c.p, &box), !c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
        EXPECT_EQ(BoundingBox_ContainsPoint(c.p, &box), c.inside);
    }
    const BoundSphere_t s{{0, 0, 0, 1}, 5};
    // (3, 4, 0) is exactly 5 from the centre and counts as inside.
    const Vec4_t on{3, 4, 0, 1}, out{3, 4.01f, 0, 1};
    EXPECT_FALSE(BoundSphere_PointOutside(&on, &s));
    EXPECT_TRUE(BoundSphere_PointOutside(&out, &s));
    // The radii sum to 5 + 3 = 8, so centres 8 apart touch and are not reported as apart.
    const BoundSphere_t touching{{8, 0, 0, 1}, 3}, apart{{8.01f, 0, 0, 1}, 3};
    EXPECT_FALSE(BoundSphere_Apart(&s, &touching));
    EXPECT_TRUE(BoundSphere_Apart(&s, &apart));
}

TEST(Distances, OrientedBoxSegmentAndTriangle) {
    const BoundingBox_t unit{{-1, -1, -1, 1}, {1, 1, 1, 1}};
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 10, 0, 0);
    const Vec4_t p{13, 4, 0, 1}, inside{10.5f, 0.2f, -0.9f, 1};
    // In the box's own space the point is (3, 4, 0), which is 2 past the x face and 3 past the y
    // face: 4 + 9 = 13.
    EXPECT_FLOAT_EQ(OrientedBox_PointDistanceSq(&unit, &m, &p), 13.0f);
    EXPECT_EQ(OrientedBox_PointDistanceSq(&unit, &m, &inside), 0.0f);
    // Rotated a quarter turn about z: the box's x axis runs along world y.
    D3DXMATRIX rot, placed;
    D3DXMatrixRotationZ(&rot, 1.5707964f);
    const BoundingBox_t longx{{-3, -1, -1, 1}, {3, 1, 1, 1}};
    // Turning first and moving second keeps the box centred at (10, 0, 0). The other order would
    // swing the centre round to (0, 10, 0).
    D3DXMatrixMultiply(&placed, &rot, &m);
    // Undoing the move and the turn puts the point at about x = 5 on the long axis, whose half
    // length is 3, so the squared distance is 2 * 2 = 4.
    const Vec4_t beside{10, 5, 0, 1};  // 2 past the end of the long axis
    EXPECT_NEAR(OrientedBox_PointDistanceSq(&longx, &placed, &beside), 4.0f, 1e-5f);

    struct SegCase {
        Vec4_t p;
        float distance;
    };
    const Vec4_t a{0, 0, 0, 1}, b{2, 0, 0, 1};
    const SegCase seg_cases[] = {
        {{1, 1, 0, 1}, 1.0f},
        {{3, 1, 0, 1}, std::sqrt(2.0f)},
        {{0, 1, 0, 1}, 1.0f},  // foot exactly on the start: the end distances decide
        {{-2, 0, 0, 1}, 2.0f},
    };
    // Beyond an end the distance goes to that end: (3, 1) is one unit past b in both x and y,
    // hence sqrt(2). Both entry points must agree.
    for (const SegCase& c : seg_cases) {
        EXPECT_FLOAT_EQ(PointSegmentDistance(c.p, a, b), c.distance) << c.p.x;
        const Segment_t seg{a, b};
        EXPECT_FLOAT_EQ(Segment_PointDistance(&seg, c.p), c.distance);
    }

    const Triangle_t tri{{0, 0, 0, 1}, {4, 0, 0, 1}, {0, 4, 0, 1}};
    struct TriCase {
        Vec4_t p;
        float distanceSq;
    };
    const TriCase tri_cases[] = {
        {{1, 1, 2, 1}, 4},    // above the interior
        {{4, 0, 0, 1}, 0},    // a vertex
        {{-3, -4, 0, 1}, 25}, // beyond vertex 0
        {{2, -3, 0, 1}, 9},   // beyond edge 0-1
        {{3, 3, 0, 1}, 2},    // beyond the hypotenuse
        {{6, -1, 0, 1}, 5},   // beyond vertex 1
    };
    // For (3, 3) the closest point is (2, 2) on the hypotenuse, a squared distance of 1 + 1 = 2.
    // The point (6, -1) falls back to vertex 1 with 4 + 1 = 5.
    for (const TriCase& c : tri_cases) {
        EXPECT_NEAR(Triangle_PointDistanceSq(&c.p, &tri), c.distanceSq, 1e-5f) << c.p.x << " " << c.p.y;
        EXPECT_NEAR(Triangle_PointDistance(&c.p, &tri), std::sqrt(c.distanceSq), 1e-5f);
    }
}

TEST(Distances, TriangleClosestPointAgainstBruteForce) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-5.0f, 5.0f);
    for (int i = 0; i < 500; ++i) {
        const Triangle_t tri{{d(rng), d(rng), d(rng), 1}, {d(rng), d(rng), d(rng), 1}, {d(rng), d(rng), d(rng), 1}};
        const Vec4_t p{d(rng), d(rng), d(rng), 1};
        double best = 1e30;
        const int n = 200;
        for (int s = 0; s <= n; ++s)
            for (int t = 0; s + t <= n; ++t) {
                // u and v are weights along the two edges from v0; the loop keeps u + v <= 1, so
                // the samples stay on the triangle.
                const double u = double(s) / n, v = double(t) / n;
                const double x = tri.v0.x + u * (tri.v1.x - tri.v0.x) + v * (tri.v2.x - tri.v0.x) - p.x;
                const double y = tri.v0.y + u * (tri.v1.y - tri.v0.y) + v * (tri.v2.y - tri.v0.y) - p.y;
                const double z = tri.v0.z + u * (tri.v1.z - tri.v0.z) + v * (tri.v2.z - tri.v0.z) - p.z;
                best = std::min(best, x * x + y * y + z * z);
            }
        const float got = Triangle_PointDistanceSq(&p, &tri);
        // Samples lie on the triangle, so the best one can only be as near as the true closest
        // point or farther. The exact answer may not exceed it beyond rounding.
        EXPECT_LE(got, best * (1 + 1e-4) + 1e-4) << i;
        // A sample off by s raises the squared distance by up to about 2 * s * distance. Edges are
        // at most 10 * sqrt(3), about 17.3, so a grid step is below 0.09, and 0.2 * sqrt(best)
        // allows for s = 0.1.
        EXPECT_GE(got, best - 0.2 * std::sqrt(best) - 0.01) << i;  // the grid is coarse
        const TriangleClosest_t q = Triangle_ClosestPoint(p, tri);
        const float dx = q.point.x - p.x, dy = q.point.y - p.y, dz = q.point.z - p.z;
        // Ties the returned point to the returned distance, so the two functions cannot drift
        // apart.
        EXPECT_NEAR(dx * dx + dy * dy + dz * dz, got, 1e-3f * (1 + got));
    }
}

TEST(Segment2D, IntersectionTable) {
    struct Case {
        float a[4], b[4];
        bool hit;
    };
    // The range on both segments has to be checked. In the second row the lines meet at (1, 1), an
    // end of A, but B only starts at (2, 0), so there is no hit.
    const Case cases[] = {
        {{0, 0, 2, 2}, {0, 2, 2, 0}, true},
        {{0, 0, 1, 1}, {2, 0, 3, -1}, false},
        {{0, 0, 1, 1}, {1, 1, 2, 0}, true},   // meet at an end: B0 lies on line A, second branch
        {{0, 0, 1, 1}, {1.01f, 1.01f, 2, 0}, false},
        {{0, 0, 4, 0}, {1, -1, 1, 1}, true},
        {{0, 0, 4, 0}, {0, 1, 4, 1}, false},  // parallel
        {{0, 0, 4, 0}, {5, -1, 5, 1}, false}, // crossing the line beyond A's end
    };
    for (const Case& c : cases)
        EXPECT_EQ(Segment2D_Intersect(c.a[0], c.a[1], c.a[2], c.a[3], c.b[0], c.b[1], c.b[2], c.b[3]), c.hit)
            << c.a[0] << "," << c.a[1] << "-" << c.a[2] << "," << c.a[3] << " / " << c.b[0] << "," << c.b[1];
}

// The contact point is the centre clamped to the rectangle, and a hit needs it strictly nearer
// than the radius. For (12, 12) with radius 3 the corner (10, 10) is at squared distance 8 < 9, a
// hit; for (-1, -1) with radius 1.4 it is 2 > 1.96, a miss.
TEST(Circle2D, RectContactNineCases) {
    const float rect[4] = {0, 0, 10, 10};
    struct Case {
        float circle[3];
        bool hit;
        float out[2];
    };
    const Case cases[] = {
        {{12, 12, 3}, true, {10, 10}},   // right, above
        {{12, -1, 3}, true, {10, 0}},    // right, below
        {{12, 5, 3}, true, {10, 5}},     // right, within y
        {{-1, 11, 2}, true, {0, 10}},    // left, above
        {{-1, -1, 2}, true, {0, 0}},     // left, below
        {{-2, 5, 3}, true, {0, 5}},      // left, within y
        {{5, 12, 3}, true, {5, 10}},     // within x, above
        {{5, -2, 3}, true, {5, 0}},      // within x, below
        {{5, 5, 1}, true, {5, 5}},       // inside
        {{-1, -1, 1.4f}, false, {}},     // corner out of reach
        {{12, 5, 2}, false, {}},         // touching the right side
        {{5, 13, 3}, false, {}},         // touching the top
        {{13, 14, 5}, false, {}},        // touching the corner (3, 4, 5)
    };
    for (const Case& c : cases) {
        // The -99 markers match no expected contact, so a write on a miss or a missing write on a
        // hit shows up.
        float out[2] = {-99, -99};
        ASSERT_EQ(Circle2D_RectContact(out, c.circle, rect), c.hit) << c.circle[0] << " " << c.circle[1];
        if (c.hit) {
            EXPECT_EQ(out[0], c.out[0]);
            EXPECT_EQ(out[1], c.out[1]);
        } else {
            EXPECT_EQ(out[0], -99.0f);  // written only on contact
        }
    }
}
