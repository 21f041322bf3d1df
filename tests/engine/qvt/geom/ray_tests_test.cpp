/*
 * Checks the contact, distance and clipping functions for rays and segments against spheres,
 * boxes, triangles and cylinders. Hand-made cases pin the rules at the borders: starts inside the
 * shape, shapes behind the start, parallel directions and tolerances. For spheres and triangles,
 * seeded random rays are then compared with GLM, after dropping those so close to an edge that
 * rounding decides the answer. Both random loops count their hits, so a generator that stopped
 * producing them would fail the test rather than pass with little compared.
 */
#include "engine/qvt/geom/ray_tests.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtx/intersect.hpp>

#include <cfloat>
#include <cmath>
#include <random>

using namespace platform;

namespace {

// Compares x, y and z only, so a wrong w goes unnoticed here. The GLM comparisons pass a wider
// tolerance because two different float computations round differently.
void ExpectRayVec(const Vec4_t& v, float x, float y, float z, float tolerance = 1e-5f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

glm::vec3 G(const Vec4_t& v) { return glm::vec3(v.x, v.y, v.z); }

// Three independent normal values are distributed alike in all directions, so dividing by the
// length spreads the results evenly over the sphere. Normalising points of a cube would crowd them
// towards its corners.
Vec4_t RandomUnit(std::mt19937& rng) {
    std::normal_distribution<float> n(0.0f, 1.0f);
    const float x = n(rng), y = n(rng), z = n(rng);
    const float l = std::sqrt(x * x + y * y + z * z);
    return Vec4_t{x / l, y / l, z / l, 0};
}

}  // namespace

TEST(RaySphere, DistanceAndContact) {
    const Ray_t ray{{0, 0, 0, 1}, {1, 0, 0, 0}};
    const BoundSphere_t ahead{{10, 0, 0, 1}, 2}, behind{{-10, 0, 0, 1}, 2}, around{{1, 0, 0, 1}, 2},
        beside{{10, 3, 0, 1}, 2};
    EXPECT_FLOAT_EQ(Ray_SphereDistance(&ahead, &ray), 8.0f);
    // -1 stands for no hit and 0 for an origin inside the sphere, so a caller must look at the
    // sign before using the value as a distance.
    EXPECT_EQ(Ray_SphereDistance(&behind, &ray), -1.0f);
    EXPECT_EQ(Ray_SphereDistance(&around, &ray), 0.0f);
    EXPECT_EQ(Ray_SphereDistance(&beside, &ray), -1.0f);

    Contact_t c;
    ASSERT_TRUE(Ray_SphereContact(&c, &ahead, &ray));
    ExpectRayVec(c.point, 8, 0, 0);
    ExpectRayVec(c.normal, -1, 0, 0);
    EXPECT_FALSE(Ray_SphereContact(&c, &beside, &ray));
    EXPECT_FALSE(Ray_SphereContact(&c, &behind, &ray));
    // From inside with the centre ahead the entry point lies behind the origin.
    ASSERT_TRUE(Ray_SphereContact(&c, &around, &ray));
    // The near root is 1 - 2 = -1. The distance function gives 0 for this same sphere, so the two
    // functions are not interchangeable for an origin inside.
    ExpectRayVec(c.point, -1, 0, 0);
}

TEST(RaySphere, AgreesWithGlmOverSeededRays) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> pos(-20.0f, 20.0f), rad(0.5f, 6.0f);
    int hits = 0, compared = 0;
    for (int i = 0; i < 10000; ++i) {
        const BoundSphere_t s{{pos(rng), pos(rng), pos(rng), 1}, rad(rng)};
        const Vec4_t origin{pos(rng), pos(rng), pos(rng), 1};
        // Aim near the sphere so that about half the rays hit.
        Vec4_t to{s.centre.x - origin.x + pos(rng) * 0.3f, s.centre.y - origin.y + pos(rng) * 0.3f,
                  s.centre.z - origin.z + pos(rng) * 0.3f, 0};
        // The direction needs unit length, because the results below are compared as distances and
        // not as multiples of the direction.
        const float l = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
        const Ray_t ray{origin, {to.x / l, to.y / l, to.z / l, 0}};
        const glm::vec3 diff = G(s.centre) - G(origin);
        if (glm::length(diff) < s.radius * 1.01f) continue;  // glm reports the exit from inside
        const float along = glm::dot(diff, G(ray.direction));
        // Taking away the part of diff that runs along the ray leaves the perpendicular offset.
        // Its length is the distance from the centre to the ray's line, which equals the radius
        // for a tangent.
        const float miss = glm::length(diff - along * G(ray.direction));
        if (std::fabs(miss - s.radius) < 1e-3f * s.radius) continue;  // grazing: either answer is right
        float distance = 0;
        const bool expected = glm::intersectRaySphere(G(origin), G(ray.direction), G(s.centre), s.radius * s.radius,
                                                      distance);
        Contact_t c;
        ++compared;
        ASSERT_EQ(Ray_SphereContact(&c, &s, &ray), expected) << i;
        const float d = Ray_SphereDistance(&s, &ray);
        if (!expected) {
            EXPECT_EQ(d, -1.0f);
            continue;
        }
        ++hits;
        const glm::vec3 p = G(origin) + distance * G(ray.direction);
        ExpectRayVec(c.point, p.x, p.y, p.z, 1e-3f);
        const glm::vec3 n = glm::normalize(p - G(s.centre));
        ExpectRayVec(c.normal, n.x, n.y, n.z, 1e-3f);
        EXPECT_NEAR(d, distance, 1e-3f);
    }
    // More than a quarter of the compared rays must hit and at least one must miss, otherwise one
    // of the two branches above was hardly tested.
    EXPECT_GT(hits, compared / 4);
    EXPECT_LT(hits, compared);
}

TEST(RayBox, QuadrantMethod) {
    const BoundingBox_t box{{0, 0, 0, 1}, {1, 1, 1, 1}};
    struct Case {
        Ray_t ray;
        bool hit;
        Vec4_t point, normal;
    };
    // An origin inside the box is its own contact point, with the reversed direction as normal. In
    // the diagonal case the plane x = 0 is reached at t = 1 / 0.6 = 1.67 and y = 0 at t = 2 / 0.8
    // = 2.5. The later one is the entry, at x = -1 + 0.6 * 2.5 = 0.5, and its face gives the
    // normal -y.
    const Case cases[] = {
        {{{-5, 0.5f, 0.5f, 1}, {1, 0, 0, 0}}, true, {0, 0.5f, 0.5f, 1}, {-1, 0, 0, 0}},
        {{{0.5f, 3, 0.5f, 1}, {0, -1, 0, 0}}, true, {0.5f, 1, 0.5f, 1}, {0, 1, 0, 0}},
        {{{0.5f, 0.5f, 0.5f, 1}, {0, 0, 1, 0}}, true, {0.5f, 0.5f, 0.5f, 1}, {0, 0, -1, 0}},  // from inside
        {{{-5, 0.5f, 0.5f, 1}, {-1, 0, 0, 0}}, false, {}, {}},  // pointing away
        {{{-5, 2, 0.5f, 1}, {1, 0, 0, 0}}, false, {}, {}},      // passing beside
        // Diagonal from a corner region: the entry is on the face with the largest t.
        {{{-1, -2, 0.5f, 1}, {0.6f, 0.8f, 0, 0}}, true, {0.5f, 0, 0.5f, 1}, {0, -1, 0, 0}},
    };
    for (const Case& c : cases) {
        Contact_t out;
        ASSERT_EQ(Ray_BoxContact(&out, &c.ray, &box), c.hit) << c.ray.origin.x << " " << c.ray.origin.y;
        if (!c.hit) continue;
        ExpectRayVec(out.point, c.point.x, c.point.y, c.point.z);
        ExpectRayVec(out.normal, c.normal.x, c.normal.y, c.normal.z);
    }
}

TEST(SegmentClipToBox, SlabsWithRejectionTolerance) {
    const Vec4_t lo{0, 0, 0, 1}, hi{1, 1, 1, 1};
    struct Case {
        Vec4_t start, end;
        int result;
        float nearT, farT;
    };
    // The result is 0 for a miss, 1 for a touch and 2 for a proper range. From x = -1 to 2 the
    // segment is 3 long, so it is inside from 1/3 to 2/3. In the touch case it is 0.995 long and
    // the face lies at 1 / 0.995 = 1.005, just past the far limit. Stopping at -0.2 puts the face
    // at 1 / 0.8 = 1.25, which is too far.
    const Case cases[] = {
        {{-1, 0.5f, 0.5f, 1}, {2, 0.5f, 0.5f, 1}, 2, 1.0f / 3, 2.0f / 3},
        // Stops 0.005 short: not rejected, near passes far, a touch.
        {{-1, 0.5f, 0.5f, 1}, {-0.005f, 0.5f, 0.5f, 1}, 1, 1.0f / 0.995f, 1.0f},
        // Parallel to a face and 0.005 outside it: no tolerance.
        {{-1, 1.005f, 0.5f, 1}, {2, 1.005f, 0.5f, 1}, 0, 0, 0},
        {{-1, 0.5f, 0.5f, 1}, {-0.2f, 0.5f, 0.5f, 1}, 0, 0, 0},
        {{0.2f, 0.2f, 0.2f, 1}, {0.4f, 0.4f, 0.4f, 1}, 2, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        // Both values are input as well as output: the call narrows the range it is given, so they
        // must be set afresh for each case.
        float nearT = 0, farT = 1;
        ASSERT_EQ(Segment_ClipToBox(c.start, c.end, lo, hi, nearT, farT), c.result) << c.end.x;
        if (c.result == 0) continue;
        EXPECT_NEAR(nearT, c.nearT, 1e-5f);
        EXPECT_NEAR(farT, c.farT, 1e-5f);
    }
    // The collision world's call: near 0, far FLT_MAX.
    float nearT = 0, farT = FLT_MAX;
    // An open far limit turns the segment into a half-line. It ends at x = 0, which is fraction 1,
    // yet the exit at x = 1 is still reported as 2.
    EXPECT_EQ(Segment_ClipToBox(Vec4_t{-1, 0.5f, 0.5f, 1}, Vec4_t{0, 0.5f, 0.5f, 1}, lo, hi, nearT, farT), 2);
    EXPECT_FLOAT_EQ(nearT, 1.0f);
    EXPECT_FLOAT_EQ(farT, 2.0f);
}

TEST(SegmentOrientedBoxEntry, FractionsInTheBoxFrame) {
    const BoundingBox_t box{{-1, -1, -1, 1}, {1, 1, 1, 1}};
    D3DXMATRIX m;
    // Moves the box to x = 9 to 11. The ray's direction is a whole displacement here, not a unit
    // vector: from x = 5 the box is 4 away, so 8 enters at 4 / 8 = 0.5 and 2 at 4 / 2 = 2.
    // Fractions above 1 are not cut off, so a caller interested in the segment alone must compare
    // with 1.
    D3DXMatrixTranslation(&m, 10, 0, 0);
    struct Case {
        Ray_t ray;
        float entry;
    };
    const Case cases[] = {
        {{{10, 0, 0, 1}, {5, 0, 0, 0}}, 0.0f},       // from inside
        {{{5, 0, 0, 1}, {8, 0, 0, 0}}, 0.5f},        // enters at x = 9
        {{{5, 0, 0, 1}, {2, 0, 0, 0}}, 2.0f},        // the box lies beyond the end
        {{{5, 3, 0, 1}, {8, 0, 0, 0}}, -1.0f},       // parallel, outside in y
        {{{15, 0, 0, 1}, {5, 0, 0, 0}}, -1.0f},      // moving away
    };
    for (const Case& c : cases) EXPECT_NEAR(Segment_OrientedBoxEntry(&box, &m, &c.ray), c.entry, 1e-5f);
}

TEST(RayTriangle, OneAndTwoSidedAndSegments) {
    // The edges +x and +y have the cross product +z, which fixes the front side. Swapping two
    // vertices would reverse it, and the one-sided results with it.
    const Triangle_t tri{{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};  // front faces +z
    const Ray_t from_front{{0.2f, 0.2f, 5, 1}, {0, 0, -1, 0}};
    const Ray_t from_back{{0.2f, 0.2f, -5, 1}, {0, 0, 1, 0}};
    Contact_t c;
    ASSERT_TRUE(Ray_TriangleContact(&c, &from_front, &tri));
    ExpectRayVec(c.point, 0.2f, 0.2f, 0);
    ExpectRayVec(c.normal, 0, 0, 1);
    EXPECT_FALSE(Ray_TriangleContact(&c, &from_back, &tri));
    float t = 0;
    ASSERT_TRUE(Ray_TriangleContactTwoSided(&c, &from_back, &tri, &t));
    ExpectRayVec(c.normal, 0, 0, -1);  // faces the origin
    EXPECT_FLOAT_EQ(t, 5.0f);
    // The distance output is optional, and null leaves it out.
    ASSERT_TRUE(Ray_TriangleContactTwoSided(&c, &from_front, &tri, nullptr));
    ExpectRayVec(c.normal, 0, 0, 1);
    const Ray_t away{{0.2f, 0.2f, 5, 1}, {0, 0, 1, 0}};
    EXPECT_FALSE(Ray_TriangleContactTwoSided(&c, &away, &tri, nullptr));
    const Ray_t outside{{0.8f, 0.8f, 5, 1}, {0, 0, -1, 0}};
    EXPECT_FALSE(Ray_TriangleContact(&c, &outside, &tri));

    struct SegCase {
        Vec4_t start, end;
        bool hit;
        float fraction;
        float normal_z;
    };
    // The fraction is the start's height over the change in height: from z = -1 to 3 it is 1 / 4.
    // Stopping 0.0005 short is accepted as 1 / 0.9995, so callers must expect values slightly
    // above 1. The normal takes the sign of the side the segment starts on.
    const SegCase segs[] = {
        {{0.2f, 0.2f, 1, 1}, {0.2f, 0.2f, 0, 1}, true, 1.0f, 1},     // ends on the plane
        {{0.2f, 0.2f, 1, 1}, {0.2f, 0.2f, 0.01f, 1}, false, 0, 0},   // stops 0.01 short
        {{0.2f, 0.2f, -1, 1}, {0.2f, 0.2f, 3, 1}, true, 0.25f, -1},  // from the back
        {{0.2f, 0.2f, 1, 1}, {0.2f, 0.2f, 0.0005f, 1}, true, 1.0f / 0.9995f, 1},  // the plane within 0.001 beyond the end
        {{0.2f, 0.2f, 1, 1}, {1.2f, 0.2f, 1, 1}, false, 0, 0},       // parallel
    };
    for (const SegCase& s : segs) {
        // No case expects -7, so a hit that left the output unwritten would fail the comparison
        // below.
        float fraction = -7;
        ASSERT_EQ(Segment_TriangleContact(&c, s.start, s.end, &tri, &fraction), s.hit) << s.end.z;
        if (!s.hit) continue;
        EXPECT_NEAR(fraction, s.fraction, 1e-5f);
        EXPECT_FLOAT_EQ(c.normal.z, s.normal_z);
        EXPECT_NEAR(c.point.z, 0.0f, 1e-5f);
    }
}

TEST(RayTriangle, AgreesWithGlmOverSeededRays) {
    std::mt19937 rng(22);
    std::uniform_real_distribution<float> pos(-10.0f, 10.0f), unit(0.0f, 1.0f);
    int front_hits = 0, back_hits = 0;
    for (int i = 0; i < 10000; ++i) {
        const Triangle_t tri{{pos(rng), pos(rng), pos(rng), 1}, {pos(rng), pos(rng), pos(rng), 1},
                             {pos(rng), pos(rng), pos(rng), 1}};
        const Vec4_t origin{pos(rng) * 2, pos(rng) * 2, pos(rng) * 2, 1};
        // Aim at a point of the triangle's plane near it, inside or outside.
        const float u = unit(rng) * 1.4f - 0.2f, v = unit(rng) * 1.4f - 0.2f;
        const glm::vec3 v0 = G(tri.v0), e1 = G(tri.v1) - v0, e2 = G(tri.v2) - v0;
        // u and v run from -0.2 to 1.2, and the target is inside when both are positive and u + v
        // is below 1. That is an area of 0.5 out of 1.96, so about a quarter of the rays hit.
        const glm::vec3 target = v0 + u * e1 + v * e2;
        const glm::vec3 dir = glm::normalize(target - G(origin));
        const Ray_t ray{origin, {dir.x, dir.y, dir.z, 0}};
        // Skip grazing and borderline rays: near an edge, nearly parallel,
        // or a triangle too thin for the 0.001 determinant threshold.
        const float det = glm::dot(e1, glm::cross(dir, e2));
        // det is minus the dot product of the direction and the front normal cross(e1, e2):
        // positive for a ray meeting the front, near 0 for one running along the plane.
        if (std::fabs(det) < 0.05f || std::fabs(u) < 1e-3f || std::fabs(v) < 1e-3f || std::fabs(u + v - 1) < 1e-3f)
            continue;
        glm::vec2 bary;
        float distance = 0;
        const bool expected = glm::intersectRayTriangle(G(origin), dir, G(tri.v0), G(tri.v1), G(tri.v2), bary, distance) &&
                              distance > 0;
        Contact_t one, two;
        float t = 0;
        const bool got_two = Ray_TriangleContactTwoSided(&two, &ray, &tri, &t);
        ASSERT_EQ(got_two, expected) << i;
        // The one-sided test must report exactly those hits that come from the front, which the
        // sign of det tells.
        ASSERT_EQ(Ray_TriangleContact(&one, &ray, &tri), expected && det > 0) << i;
        if (!expected) continue;
        (det > 0 ? front_hits : back_hits)++;
        // The tolerance grows with the distance as rounding does: 0.001 close by, 0.021 at a
        // distance of 20.
        EXPECT_NEAR(t, distance, 1e-3f * (1 + distance));
        const glm::vec3 n = glm::normalize(glm::cross(e1, e2)) * (det > 0 ? 1.0f : -1.0f);
        ExpectRayVec(two.normal, n.x, n.y, n.z, 1e-4f);
        EXPECT_LT(glm::dot(G(two.normal), dir), 0.0f);  // faces the origin
    }
    EXPECT_GT(front_hits, 1000);
    EXPECT_GT(back_hits, 1000);
}

TEST(RayCylinder, CapsSideAndAway) {
    // The second vector is the full axis from the bottom centre to the top centre, so the cylinder
    // spans y = 0 to 4 with radius 1.
    const Cylinder_t cyl{{0, 0, 0, 1}, {0, 4, 0, 0}, 1};
    struct Case {
        Ray_t ray;
        bool hit;
        Vec4_t point, normal;
    };
    // In the slanted cases the cap's plane is reached at t = 2 / 0.8 = 2.5, where x = -2 + 0.6 *
    // 2.5 = -0.5 is within the radius. The side at x = -1 is crossed earlier, at t = 1.67, but
    // there y is 4.67 or -0.67, off the cylinder, so the cap is the contact.
    const Case cases[] = {
        // Along the axis from below: the bottom cap, normal the reversed direction.
        {{{0.5f, -3, 0, 1}, {0, 1, 0, 0}}, true, {0.5f, 0, 0, 1}, {0, -1, 0, 0}},
        {{{0.5f, -3, 0, 1}, {0, -1, 0, 0}}, false, {}, {}},
        {{{0.5f, -300, 0, 1}, {0, -1, 0, 0}}, false, {}, {}},
        // Along the axis from above: the top cap.
        {{{0, 9, 0.5f, 1}, {0, -1, 0, 0}}, true, {0, 4, 0.5f, 1}, {0, 1, 0, 0}},
        {{{1.5f, -3, 0, 1}, {0, 1, 0, 0}}, false, {}, {}},  // parallel, outside
        // Across the side: radial normal.
        {{{-5, 2, 0, 1}, {1, 0, 0, 0}}, true, {-1, 2, 0, 1}, {-1, 0, 0, 0}},
        {{{-5, 2, 1.5f, 1}, {1, 0, 0, 0}}, false, {}, {}},
        // Slanted from above into the top cap.
        {{{-2, 6, 0, 1}, {0.6f, -0.8f, 0, 0}}, true, {-0.5f, 4, 0, 1}, {0, 1, 0, 0}},
        // Slanted from below into the bottom cap.
        {{{-2, -2, 0, 1}, {0.6f, 0.8f, 0, 0}}, true, {-0.5f, 0, 0, 1}, {0, -1, 0, 0}},
    };
    for (const Case& c : cases) {
        Contact_t out;
        ASSERT_EQ(Ray_CylinderContact(&out, &c.ray, &cyl), c.hit) << c.ray.origin.x << " " << c.ray.origin.y;
        if (!c.hit) continue;
        ExpectRayVec(out.point, c.point.x, c.point.y, c.point.z);
        ExpectRayVec(out.normal, c.normal.x, c.normal.y, c.normal.z);
    }
}

TEST(SegmentSphereTouch, WithinReach) {
    const Vec4_t centre{0, 0, 0, 1};
    struct Case {
        Vec4_t a, b;
        bool touch;
    };
    // 0.99 and 1.01 bracket the tangent line of the unit sphere without depending on the exact
    // border. The radius also counts around the segment's end: stopping at x = -0.9 touches, while
    // -1.5 is half a unit short.
    const Case cases[] = {
        {{-5, 0.99f, 0, 1}, {5, 0.99f, 0, 1}, true},
        {{-5, 1.01f, 0, 1}, {5, 1.01f, 0, 1}, false},
        {{-5, 0, 0, 1}, {-1.5f, 0, 0, 1}, false},  // stops short
        {{-5, 0, 0, 1}, {-0.9f, 0, 0, 1}, true},   // the sphere is beyond the end but within reach of it
        {{0.5f, 0, 0, 1}, {5, 5, 5, 1}, true},     // starts inside
        {{2, 0, 0, 1}, {9, 0, 0, 1}, false},       // the sphere lies behind the start
        {{3, 0, 0, 1}, {3, 0, 0, 1}, false},       // degenerate
    };
    for (const Case& c : cases) EXPECT_EQ(Segment_SphereTouch(c.a, c.b, centre, 1.0f), c.touch) << c.a.x << " " << c.b.x;
    std::mt19937 rng(4);
    // Ending at the centre must touch from any direction, which also covers segments that are not
    // aligned with an axis.
    for (int i = 0; i < 50; ++i) {
        const Vec4_t d = RandomUnit(rng);
        EXPECT_TRUE(Segment_SphereTouch(Vec4_t{d.x * 3, d.y * 3, d.z * 3, 1}, Vec4_t{0, 0, 0, 1}, centre, 1.0f));
    }
}
