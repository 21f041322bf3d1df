// The further ray and segment tests on the cases that pin their rules: ends
// on the plane, half-lines against boxes, the fraction's absolute value, the
// list contact's plane checks, and normals of natural length.
#include "engine/qvt/geom/ray_variants.h"

#include <gtest/gtest.h>

namespace {

// A w of 1 makes a point, and the 0 in RvD below makes a direction, so each argument says which of
// the two it is.
Vec4_t RvP(float x, float y, float z) { return Vec4_t{x, y, z, 1.0f}; }
Vec4_t RvD(float x, float y, float z) { return Vec4_t{x, y, z, 0.0f}; }

void ExpectVec(const Vec4_t& v, float x, float y, float z, const char* what) {
    EXPECT_NEAR(v.x, x, 1e-5f) << what;
    EXPECT_NEAR(v.y, y, 1e-5f) << what;
    EXPECT_NEAR(v.z, z, 1e-5f) << what;
}

TEST(RayVariants, SegmentAgainstPlane) {
    // The plane is z = 0 with its normal along +z, so the z of an end is its signed distance. Ends
    // at 1 and 2 lie on the same side and give no crossing.
    const Plane_t z0{0, 0, 1, 0};
    Vec4_t at{9, 9, 9, 9};
    ASSERT_TRUE(Segment_PlaneIntersect(RvP(0, 0, -1), RvP(0, 0, 1), &z0, &at));
    ExpectVec(at, 0, 0, 0, "crossing");
    EXPECT_FALSE(Segment_PlaneIntersect(RvP(0, 0, 1), RvP(0, 0, 2), &z0, &at));
    ASSERT_TRUE(Segment_PlaneIntersect(RvP(1, 2, 3), RvP(1, 2, 0), &z0, &at)) << "an end on the plane counts";
    ExpectVec(at, 1, 2, 0, "the end");
    // The output point is optional, for callers that need only the answer.
    EXPECT_TRUE(Segment_PlaneIntersect(RvP(0, 0, -1), RvP(0, 0, 1), &z0, nullptr));
}

TEST(RayVariants, RayAgainstBoxWithoutAPoint) {
    const Vec4_t lo = RvP(0, 0, 0), hi = RvP(1, 1, 1);
    // The diagonal from (-5, -5) reaches x = 0 and y = 0 at the same moment and so enters through
    // an edge of the box. The last ray runs parallel to the x faces at x = -5, outside them, and
    // cannot overlap at any distance.
    struct Case {
        Vec4_t origin, direction;
        bool overlaps;
    } cases[] = {
        {RvP(-5, 0.5f, 0.5f), RvD(1, 0, 0), true},
        {RvP(-5, 0.5f, 0.5f), RvD(-1, 0, 0), false},
        {RvP(-5, 3, 0.5f), RvD(1, 0, 0), false},
        {RvP(0.5f, 0.5f, 0.5f), RvD(0, -1, 0), true},
        {RvP(0.5f, 0.5f, 0.5f), RvD(0.6f, 0, -0.8f), true},
        {RvP(-5, 1, 0.5f), RvD(1, 0, 0), true},  // grazing the top face
        {RvP(-5, -5, 0.5f), RvD(0.7071f, 0.7071f, 0), true},
        {RvP(-5, -4, 0.5f), RvD(0, 1, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ray_BoxOverlap(c.origin, c.direction, lo, hi), c.overlaps)
            << c.origin.x << "," << c.origin.y << " along " << c.direction.x << "," << c.direction.y;
}

TEST(RayVariants, SegmentFractionIsAnAbsoluteDistance) {
    const Vec4_t v0 = RvP(0, 0, 0), v1 = RvP(1, 0, 0), v2 = RvP(0, 1, 0);
    // The start is 1 from the plane and the segment covers 2 in z, hence 0.5.
    EXPECT_NEAR(Segment_TriangleFraction(RvP(0.2f, 0.2f, -1), RvP(0.2f, 0.2f, 1), v0, v1, v2), 0.5f, 1e-6f);
    // The signed fraction would be -1 / 2, and the sign is dropped. A result below 1 therefore
    // does not prove that the segment reaches the triangle.
    EXPECT_NEAR(Segment_TriangleFraction(RvP(0.2f, 0.2f, 1), RvP(0.2f, 0.2f, 3), v0, v1, v2), 0.5f, 1e-6f)
        << "behind the start: its mirror's fraction";
    EXPECT_NEAR(Segment_TriangleFraction(RvP(0.2f, 0.2f, -4), RvP(0.2f, 0.2f, -2), v0, v1, v2), 2.0f, 1e-6f)
        << "beyond the end: above 1";
    // A line passing beside the triangle gives exactly 1, not a negative marker.
    EXPECT_EQ(Segment_TriangleFraction(RvP(2, 2, -1), RvP(2, 2, 1), v0, v1, v2), 1.0f);
}

TEST(RayVariants, SegmentAgainstTrianglesOfOnePlane) {
    // Both triangles wind so that their normals agree with up. The diagonal y = x parts them:
    // (0.8, 0.2) lies in square[1] and (0.2, 0.8) in square[0].
    const Triangle_t square[2] = {{RvP(0, 0, 0), RvP(1, 1, 0), RvP(0, 1, 0)},
                                  {RvP(0, 0, 0), RvP(1, 0, 0), RvP(1, 1, 0)}};
    const float up[3] = {0, 0, 1};
    Contact_t c{};
    const Triangle_t* hit = nullptr;
    // The last argument is the start's signed distance from the shared plane along up, supplied by
    // the caller: 1 for a start at z = 1, and -1 for the start below.
    ASSERT_TRUE(Segment_TriangleListContact(&c, &hit, RvP(0.8f, 0.2f, 1), RvP(0.8f, 0.2f, -1), square, 2, up, 1));
    EXPECT_EQ(hit, &square[1]);
    ExpectVec(c.point, 0.8f, 0.2f, 0, "point");
    ExpectVec(c.normal, 0, 0, 1, "facing the start");
    // From below the normal is turned to face the start.
    ASSERT_TRUE(Segment_TriangleListContact(&c, &hit, RvP(0.2f, 0.8f, -1), RvP(0.2f, 0.8f, 1), square, 2, up, -1));
    EXPECT_EQ(hit, &square[0]);
    ExpectVec(c.normal, 0, 0, -1, "facing the start from below");

    const Triangle_t* untouched = &square[0];
    // The start still stands at z = 1; only the distance passed in puts it on the plane, and that
    // decides. Failing a plane check leaves the hit pointer as it was, whereas a search that finds
    // no triangle sets it to null, so callers must go by the return value.
    EXPECT_FALSE(Segment_TriangleListContact(&c, &untouched, RvP(0.8f, 0.2f, 1), RvP(0.8f, 0.2f, -1), square, 2, up,
                                             0.0005f)) << "the start on the plane";
    EXPECT_EQ(untouched, &square[0]);
    EXPECT_FALSE(Segment_TriangleListContact(&c, &untouched, RvP(0.8f, 0.2f, 1), RvP(0.8f, 0.2f, 0.5f), square, 2, up,
                                             1)) << "the segment does not reach the plane";
    EXPECT_EQ(untouched, &square[0]);
    EXPECT_FALSE(Segment_TriangleListContact(&c, &untouched, RvP(3, 3, 1), RvP(3, 3, -1), square, 2, up, 1));
    EXPECT_EQ(untouched, nullptr) << "crossing the plane beside every triangle";
    untouched = &square[0];
    // An empty list gets past the plane checks, so the pointer is cleared as after any search
    // without a hit.
    EXPECT_FALSE(Segment_TriangleListContact(&c, &untouched, RvP(0.8f, 0.2f, 1), RvP(0.8f, 0.2f, -1), square, 0, up, 1));
    EXPECT_EQ(untouched, nullptr);
}

TEST(RayVariants, HitsKeepTheirNaturalNormals) {
    Contact_t c{};
    const Ray_t alongX{RvP(0, 0, 0), RvD(1, 0, 0)};
    ASSERT_TRUE(Ray_SphereHit(&c, &alongX, RvP(10, 0, 0), 2));
    ExpectVec(c.point, 8, 0, 0, "sphere point");
    // The normal is the contact point minus the centre, 8 - 10 = -2, as long as the radius. A
    // caller that needs a unit normal must normalise it.
    ExpectVec(c.normal, -2, 0, 0, "sphere normal of length r");
    EXPECT_FALSE(Ray_SphereHit(&c, &alongX, RvP(-10, 0, 0), 2)) << "behind";
    EXPECT_FALSE(Ray_SphereHit(&c, &alongX, RvP(10, 3, 0), 2)) << "beside";

    // The axis vector carries the height: the cylinder covers y = 0 to 10, so the ray at y = 12
    // passes over it.
    const Vec4_t base = RvP(0, 0, 0), axis = RvD(0, 10, 0);
    const Ray_t side{RvP(-5, 5, 0), RvD(1, 0, 0)};
    ASSERT_TRUE(Ray_OpenCylinderHit(&c, &side, base, axis, 1));
    ExpectVec(c.point, -1, 5, 0, "cylinder point");
    ExpectVec(c.normal, -1, 0, 0, "radial");
    const Ray_t above{RvP(-5, 12, 0), RvD(1, 0, 0)};
    EXPECT_FALSE(Ray_OpenCylinderHit(&c, &above, base, axis, 1)) << "beyond the top";
    const Ray_t parallel{RvP(-5, 5, 0), RvD(0, 1, 0)};
    EXPECT_FALSE(Ray_OpenCylinderHit(&c, &parallel, base, axis, 1));
    const Ray_t wide{RvP(-5, 5, 3), RvD(1, 0, 0)};
    EXPECT_FALSE(Ray_OpenCylinderHit(&c, &wide, base, axis, 1)) << "passing farther than the radius";

    const Triangle_t tri{RvP(0, 0, 0), RvP(2, 0, 0), RvP(0, 2, 0)};
    const Ray_t down{RvP(0.2f, 0.2f, 5), RvD(0, 0, -1)};
    ASSERT_TRUE(Ray_TriangleHit(&c, &down, &tri));
    ExpectVec(c.point, 0.2f, 0.2f, 0, "triangle point");
    // (2, 0, 0) x (0, 2, 0) = (0, 0, 4), whose length is twice the triangle's area of 2.
    ExpectVec(c.normal, 0, 0, 4, "the edges' cross product");
    const Ray_t fromBehind{RvP(0.2f, 0.2f, -5), RvD(0, 0, 1)};
    EXPECT_FALSE(Ray_TriangleHit(&c, &fromBehind, &tri)) << "front side only";
}

}  // namespace
