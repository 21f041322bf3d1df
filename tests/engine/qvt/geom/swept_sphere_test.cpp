/*
 * Checks spheres moved along a straight path against spheres, triangles, boxes and cylinders,
 * together with push-out and reach tests. A contact sweep takes the start and the whole motion as
 * a vector and reports a contact within that motion, with a normal pointing towards the moving
 * body. In the triangle sweeps, the point plus the radius along the normal gives the centre at
 * contact, which the tests use to recover it. Besides the hand-made cases, one test compares
 * triangle sweeps with a reference that walks the path in small steps.
 */
#include "engine/qvt/geom/swept_sphere.h"

#include "colmesh_fixture.h"
#include "engine/qvt/geom/queries.h"
#include "engine/qvt/geom/swept_volumes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace colmesh_test;

namespace {

void ExpectSweepNear3(const Vec4_t& v, float x, float y, float z, float tolerance = 1e-4f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}


// A large triangle in z = 0 whose front faces +z.
const Triangle_t kFloor{P(-100, -100, 0), P(100, -100, 0), P(-100, 100, 0)};

}  // namespace

TEST(SweptSphere, AgainstSpheres) {
    const BoundSphere_t a{P(0, 0, 0), 1}, b{P(5, 0, 0), 1};
    Contact_t c;
    // The surfaces meet when the centres are 1 + 1 = 2 apart, so a stops at x = 3 and touches b's
    // surface at x = 4. A motion of 2 leaves the centres 3 apart.
    ASSERT_TRUE(SweptSphere_SphereContact(&c, &a, M(10, 0, 0), &b));
    ExpectSweepNear3(c.point, 4, 0, 0);
    ExpectSweepNear3(c.normal, -1, 0, 0);
    EXPECT_FALSE(SweptSphere_SphereContact(&c, &a, M(2, 0, 0), &b));
    EXPECT_FALSE(SweptSphere_SphereContact(&c, &a, M(-10, 0, 0), &b));
    EXPECT_FALSE(SweptSphere_SphereContact(&c, &a, M(0, 0, 0), &b));
    // Passing beside: the line of motion stays 2.24 from b's centre.
    EXPECT_FALSE(SweptSphere_SphereContact(&c, &a, M(10, 5, 0), &b));

    const BoundSphere_t inner{P(0, 0, 0), 1}, shell{P(0, 0, 0), 5};
    // From inside, the centre can go as far as 5 - 1 = 4, where the sphere meets the shell at x =
    // 5. The normal points back inwards.
    ASSERT_TRUE(SweptSphere_InsideSphereContact(&c, &inner, M(10, 0, 0), &shell));
    ExpectSweepNear3(c.point, 5, 0, 0);
    ExpectSweepNear3(c.normal, -1, 0, 0);
    EXPECT_FALSE(SweptSphere_InsideSphereContact(&c, &inner, M(2, 0, 0), &shell));
    const BoundSphere_t big{P(0, 0, 0), 5};
    // A sphere as large as the shell has no room to move, and no contact is reported.
    EXPECT_FALSE(SweptSphere_InsideSphereContact(&c, &big, M(10, 0, 0), &shell));
}

TEST(SweptSphere, AgainstOneTriangle) {
    // The sphere comes down on a point of kFloor's long edge, where x + y = 0, and the normal must
    // still be +z. Contact comes after 4 units, with the centre at z = 1, so a motion of 3 falls
    // short.
    const BoundSphere_t s{P(0, 0, 5), 1};
    Contact_t c;
    ASSERT_TRUE(SweptSphere_TriangleContact(&c, &kFloor, &s, M(0, 0, -10)));
    ExpectSweepNear3(c.point, 0, 0, 0);
    ExpectSweepNear3(c.normal, 0, 0, 1);
    // The centre at contact is the point plus the radius along the normal.
    EXPECT_NEAR(c.point.z + c.normal.z, 1.0f, 1e-4);
    EXPECT_FALSE(SweptSphere_TriangleContact(&c, &kFloor, &s, M(0, 0, -3)));
    EXPECT_FALSE(SweptSphere_TriangleContact(&c, &kFloor, &s, M(0, 0, 10)));
    EXPECT_FALSE(SweptSphere_TriangleContact(&c, &kFloor, &s, M(0, 0, 0)));

    // Towards corner (1, 0, 0) of a small triangle from beyond its edges.
    const Triangle_t small{P(1, 0, 0), P(2, 0, 0), P(1, 1, 0)};
    // The path at y = -0.2 runs below the triangle, so the sphere meets the corner first. Its
    // centre is then sqrt(0.25 - 0.04) = 0.458 to the left of the corner, which gives a normal of
    // about (-0.917, -0.4, 0).
    const BoundSphere_t side{P(-3, -0.2f, 0), 0.5f};
    ASSERT_TRUE(SweptSphere_TriangleContact(&c, &small, &side, M(10, 0, 0)));
    ExpectSweepNear3(c.point, 1, 0, 0, 1e-3f);
    EXPECT_LT(c.normal.x, 0.0f);
    EXPECT_LT(c.normal.y, 0.0f);
}

TEST(SweptSphere, ListReturnsTheNearestTriangleWhereverItStands) {
    const Triangle_t low = kFloor;
    Triangle_t high = kFloor;
    high.v0.z = high.v1.z = high.v2.z = 2.0f;
    const BoundSphere_t s{P(0, 0, 5), 1};
    for (const bool highFirst : {true, false}) {
        // The upper triangle is met after 2 units and the lower one after 4. Trying both orders
        // shows that the earliest contact decides, not the first index that has one.
        const Triangle_t list[2] = {highFirst ? high : low, highFirst ? low : high};
        Contact_t c;
        EXPECT_EQ(SweptSphere_TriangleListContact(&c, list, 2, &s, M(0, 0, -10)), highFirst ? 0 : 1);
        ExpectSweepNear3(c.point, 0, 0, 2);
    }
    Contact_t c;
    // An empty list gives -1, which is no valid index, so callers must test for it before using
    // the result.
    EXPECT_EQ(SweptSphere_TriangleListContact(&c, &low, 0, &s, M(0, 0, -10)), -1);
}

TEST(SweptSphere, BatchSkipsMarkedCornersButFindsThemThroughTheNeighbour) {
    // Two triangles in z = 0 sharing corner 1 = (1, 0, 0); the sphere moves
    // in their plane along -x towards that corner, which no edge lies along.
    const ColMeshVertex_t vertices[4] = {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {-0.5f, 0.2f, 0}};
    // The shared vertex is corner 0 of the first triangle and corner 1 of the second. The skip
    // mask holds three bits for each triangle, so a corner's bit is 3 * triangle + corner, here 0
    // and 3 + 1 = 4.
    const ColMeshTri_t tris[2] = {{1, 0, 3, 1}, {2, 1, 3, 0}};
    const BoundSphere_t s{P(4, 0.1f, 0), 0.5f};
    struct Case {
        std::uint32_t vertexSkip;
        std::int32_t expected;
    };
    // Corner 0 of triangle 0 is bit 0; corner 1 of triangle 1 is bit 4.
    const Case cases[] = {{0, 0}, {0b000'001, 1}, {0b010'000, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.vertexSkip);
        const TriBatch_t batch{{}, k.vertexSkip, 0, vertices, 2, tris};
        Contact_t c;
        // Unmarked, both triangles meet the corner at the same time and the first is returned. A
        // mark silences the corner in its own triangle only, so one triangle sharing the corner
        // must stay unmarked, or the contact there would be lost.
        ASSERT_EQ(SweptSphere_TriBatchContact(&c, &batch, &s, M(-10, 0, 0)), k.expected);
        ExpectSweepNear3(c.point, 1, 0, 0, 1e-3f);  // the corner, whichever triangle reports it
        // The centre stays at y = 0.1, so at contact it is sqrt(0.5 * 0.5 - 0.1 * 0.1) =
        // sqrt(0.24) beyond the corner in x, at about 1.49.
        EXPECT_NEAR(c.point.x + c.normal.x * 0.5f, 1.0f + std::sqrt(0.24f), 1e-3f);
    }
}

TEST(SweptSphere, FrontSideSweepsAgreeWithASteppedReference) {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int hits = 0, misses = 0;
    auto distance = [](const Vec4_t& a, const Vec4_t& b) {
        return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
    };
    for (int n = 0; n < 2000; ++n) {
        const Triangle_t t{P(u(rng) * 3, u(rng) * 3, u(rng)), P(u(rng) * 3 + 4, u(rng) * 3, u(rng)),
                           P(u(rng) * 3, u(rng) * 3 + 4, u(rng))};
        const Vec4_t e0{t.v1.x - t.v0.x, t.v1.y - t.v0.y, t.v1.z - t.v0.z, 0};
        const Vec4_t e1{t.v2.x - t.v0.x, t.v2.y - t.v0.y, t.v2.z - t.v0.z, 0};
        Vec4_t nrm{e0.y * e1.z - e0.z * e1.y, e0.z * e1.x - e0.x * e1.z, e0.x * e1.y - e0.y * e1.x, 0};
        const float nl = std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z);
        // nl is twice the triangle's area. For a sliver, the normalised vector would be mostly
        // rounding error.
        if (nl < 1e-3f) continue;
        nrm = Vec4_t{nrm.x / nl, nrm.y / nl, nrm.z / nl, 0};
        const float r = 0.3f + 0.7f * std::fabs(u(rng));
        // A start in front of the triangle's plane, beyond the radius.
        const float lift = r + 0.05f + std::fabs(u(rng)) * 4;
        const Vec4_t base{(t.v0.x + t.v1.x + t.v2.x) / 3 + u(rng) * 4, (t.v0.y + t.v1.y + t.v2.y) / 3 + u(rng) * 4,
                          (t.v0.z + t.v1.z + t.v2.z) / 3, 1};
        // off is the signed distance of base from the plane, and adding lift - off along the
        // normal puts start exactly lift in front of it. With off = 0.5 and lift = 2, base moves
        // by 1.5. As lift is at least r + 0.05, the sphere begins clear of the triangle.
        const float off = nrm.x * (base.x - t.v0.x) + nrm.y * (base.y - t.v0.y) + nrm.z * (base.z - t.v0.z);
        const Vec4_t start{base.x + nrm.x * (lift - off), base.y + nrm.y * (lift - off), base.z + nrm.z * (lift - off), 1};
        const float push = std::fabs(u(rng)) * 8 + 0.5f;
        // The push of 0.5 to 8.5 drives towards the plane, but the random part, up to 5 on each
        // axis, can carry the sphere past the triangle or away from it. That is where the misses
        // come from.
        const Vec4_t move{u(rng) * 5 - nrm.x * push, u(rng) * 5 - nrm.y * push, u(rng) * 5 - nrm.z * push, 0};
        const BoundSphere_t s{start, r};
        Contact_t c;
        const bool got = SweptSphere_TriangleContact(&c, &t, &s, move);
        // Reference: the first step at which the centre comes within r.
        constexpr int kSteps = 4000;
        int first = -1;
        float nearest = 1e9f;
        // The walk stops at the first sample within r, so the true contact lies between the
        // samples first - 1 and first. nearest keeps the smallest distance seen, for judging the
        // misses.
        for (int i = 0; i <= kSteps && first < 0; ++i) {
            const float f = float(i) / kSteps;
            const Vec4_t p{start.x + move.x * f, start.y + move.y * f, start.z + move.z * f, 1};
            const float d2 = Triangle_PointDistanceSq(&p, &t);
            nearest = std::fmin(nearest, std::sqrt(d2));
            if (d2 <= r * r) first = i;
        }
        const float moveLength = std::sqrt(move.x * move.x + move.y * move.y + move.z * move.z);
        const float step = moveLength / kSteps;
        // The sweep returns no time, so the centre at contact is rebuilt from point and normal. It
        // is used only after a hit has been confirmed.
        const Vec4_t at{c.point.x + c.normal.x * r, c.point.y + c.normal.y * r, c.point.z + c.normal.z * r, 1};
        if (first < 0) {
            ++misses;
            // Only a graze between two steps, or a touch within the last step.
            if (got) {
                // Between two samples the centre moves by one step, so its distance to the
                // triangle changes by no more than that. A contact the samples passed over must
                // therefore show a sample within r + step.
                EXPECT_LT(nearest, r + step) << "case " << n;
            }
            continue;
        }
        if (first == 0 || first == kSteps) continue;  // touching at either end: either answer is fair
        ++hits;
        ASSERT_TRUE(got) << "case " << n;
        // The sample found comes up to one step after the contact; the remaining half step and
        // 0.001 are left for rounding. A motion of 8 makes a step of 0.002.
        EXPECT_NEAR(distance(at, start), first * step, 1.5f * step + 1e-3f) << "case " << n;
        // Checks point and normal together: if either were wrong, the rebuilt centre would in
        // general not be one radius from the triangle.
        EXPECT_NEAR(Triangle_PointDistance(&at, &t), r, 1e-3f) << "case " << n;
    }
    EXPECT_GT(hits, 200);
    EXPECT_GT(misses, 200);
}

TEST(SweptVolumes, SphereAgainstBox) {
    const BoundingBox_t box{P(0, 0, 0), P(1, 1, 1)};
    Contact_t c;
    const BoundSphere_t s{P(-5, 0.5f, 0.5f), 1};
    // The face x = 0 is met with the centre at x = -1, after 4 of the 10 units. A motion of 3
    // stops at x = -2.
    ASSERT_TRUE(SweptSphere_BoxContact(&c, &s, &box, M(10, 0, 0)));
    ExpectSweepNear3(c.point, 0, 0.5f, 0.5f);
    ExpectSweepNear3(c.normal, -1, 0, 0);
    EXPECT_FALSE(SweptSphere_BoxContact(&c, &s, &box, M(3, 0, 0)));
    EXPECT_FALSE(SweptSphere_BoxContact(&c, &s, &box, M(-10, 0, 0)));
    EXPECT_FALSE(SweptSphere_BoxContact(&c, &s, &box, M(0, 0, 0)));
    const BoundSphere_t diagonal{P(-5, -5, 0.5f), 1};
    // The path leads straight at the edge x = y = 0, so the normal has equal parts in x and y,
    // each 1 / sqrt(2).
    ASSERT_TRUE(SweptSphere_BoxContact(&c, &diagonal, &box, M(10, 10, 0)));
    ExpectSweepNear3(c.point, 0, 0, 0.5f);
    ExpectSweepNear3(c.normal, -0.70710678f, -0.70710678f, 0);
    // A centre inside a grown face box is reported at once.
    const BoundSphere_t inside{P(-0.5f, 0.5f, 0.5f), 1};
    ASSERT_TRUE(SweptSphere_BoxContact(&c, &inside, &box, M(10, 0, 0)));
    ExpectSweepNear3(c.normal, -1, 0, 0);
    // The contact is taken at the start of the motion: one radius from the centre against the
    // normal is -0.5 + 1 = 0.5. The point thus lies within the box, not on its face.
    ExpectSweepNear3(c.point, 0.5f, 0.5f, 0.5f);

    const BoundSphere_t still{P(-5, 0.5f, 0.5f), 1};
    // Moving the box by -10 is the same as moving the sphere by 10 towards a resting box. The
    // normal then points at the box as the moving body, so it is +x where the sphere sweep gave
    // -x.
    ASSERT_TRUE(SweptBox_SphereContact(&c, &box, &still, M(-10, 0, 0)));
    ExpectSweepNear3(c.normal, 1, 0, 0);
}

TEST(SweptVolumes, SphereAgainstCylinders) {
    const Cylinder_t thin{P(0, 0, 0), M(0, 2, 0), 1};
    const Cylinder_t wide{P(0, 0, 0), M(0, 1, 0), 5};
    Contact_t c;
    const BoundSphere_t s{P(5, 0, 0), 1};
    ASSERT_TRUE(SweptSphere_CylinderContact(&c, &s, M(-10, 0, 0), &thin));
    // The point is the sphere's centre at contact, 5 - 10 * 0.3 = 2, and not the place on the wall
    // at x = 1. Adding the radius along the normal, as for triangles, would count it twice.
    ExpectSweepNear3(c.point, 2, 0, 0);  // t = 0.3
    ExpectSweepNear3(c.normal, 1, 0, 0);
    EXPECT_FALSE(SweptSphere_CylinderContact(&c, &s, M(10, 0, 0), &thin));
    EXPECT_FALSE(SweptSphere_CylinderContact(&c, &s, M(0, 7, 0), &thin)) << "parallel to the axis";

    const BoundSphere_t onAxis{P(0, 0, 0), 1};
    ASSERT_TRUE(SweptSphere_InsideCylinderContact(&c, &onAxis, M(10, 0, 0), &wide));
    // The centre again, not the wall at x = 5: it stops at 5 - 1 = 4, one radius short of it.
    ExpectSweepNear3(c.point, 4, 0, 0);  // t = 0.4
    ExpectSweepNear3(c.normal, -1, 0, 0);
    const BoundSphere_t fat{P(0, 0, 0), 5};
    EXPECT_FALSE(SweptSphere_InsideCylinderContact(&c, &fat, M(10, 0, 0), &wide));

    struct Push {
        float x;
        bool inside, skip, result;
        float push;
    };
    // The push brings the centre to the nearest free distance from the axis: 1 + 1 = 2 outside
    // thin, 5 - 1 = 4 inside wide. So x = 1.5 needs 0.5 and x = 4.5 needs -0.5. With skip set, a
    // sphere whose centre has crossed the wall, at 0.5 in thin or 5.5 in wide, is left alone.
    // Without it, the sphere is pushed all the way back, by 1.5 or -1.5.
    const Push pushes[] = {
        {1.5f, false, false, true, 0.5f},  {2.5f, false, false, false, 0},  {0.5f, false, true, false, 0},
        {0.5f, false, false, true, 1.5f},  {4.5f, true, false, true, -0.5f}, {3.0f, true, false, false, 0},
        {5.5f, true, true, false, 0},      {5.5f, true, false, true, -1.5f},
    };
    for (const Push& p : pushes) {
        SCOPED_TRACE(p.x);
        const BoundSphere_t b{P(p.x, 0, 0), 1};
        Vec4_t out{9, 9, 9, 9};
        const bool got = p.inside ? BoundSphere_InsideCylinderPenetration(&b, &wide, &out, p.skip)
                                  : BoundSphere_CylinderPenetration(&b, &thin, &out, p.skip);
        EXPECT_EQ(got, p.result);
        if (p.result) ExpectSweepNear3(out, p.push, 0, 0);
    }
}

TEST(SweptVolumes, OrientedBoxTouchAndTriangleReach) {
    // The fields are three axes, the centre and the half extents, so this box spans -1 to 1 on
    // each axis.
    const OrientedBox_t box{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {1, 1, 1}};
    const BoundSphere_t s{P(5, 0, 0), 1};
    EXPECT_TRUE(SweptSphere_OrientedBoxTouch(&box, &s, M(-10, 0, 0)));
    EXPECT_TRUE(SweptSphere_OrientedBoxTouch(&box, &s, M(-3.5f, 0, 0)));  // touches at t = 3/3.5
    EXPECT_FALSE(SweptSphere_OrientedBoxTouch(&box, &s, M(-2, 0, 0)));
    EXPECT_FALSE(SweptSphere_OrientedBoxTouch(&box, &s, M(0, 10, 0)));
    // A start inside the box counts as a touch, even with no motion at all.
    const BoundSphere_t in{P(0.5f, -0.5f, 0.2f), 0.1f};
    EXPECT_TRUE(SweptSphere_OrientedBoxTouch(&box, &in, M(100, 0, 0)));
    EXPECT_TRUE(SweptSphere_OrientedBoxTouch(&box, &in, M(0, 0, 0)));
    // From the corner region: only the corner (1, 1, 1) can be reached.
    const BoundSphere_t corner{P(3, 3, 3), 0.5f};
    EXPECT_TRUE(SweptSphere_OrientedBoxTouch(&box, &corner, M(-3, -3, -3)));
    EXPECT_FALSE(SweptSphere_OrientedBoxTouch(&box, &corner, M(-1, -1, -1)));  // ends sqrt(3) - 0.5 from the corner
    // Turned box: 45 degrees about z, half extents (2, 1, 1).
    const float h = 0.70710678f;
    const OrientedBox_t turned{{{h, h, 0}, {-h, h, 0}, {0, 0, 1}}, {0, 0, 0}, {2, 1, 1}};
    // The sphere stands 5 from the centre along the long axis and touches at 2 + 1 = 3. Moving by
    // 2.5 brings it to 2.5, moving by 1.5 only to 3.5.
    const BoundSphere_t alongAxis{P(5 * h, 5 * h, 0), 1};
    EXPECT_TRUE(SweptSphere_OrientedBoxTouch(&turned, &alongAxis, M(-2.5f * h, -2.5f * h, 0)));  // reaches 2.5 from the centre
    EXPECT_FALSE(SweptSphere_OrientedBoxTouch(&turned, &alongAxis, M(-1.5f * h, -1.5f * h, 0)));

    const Triangle_t t{P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)};
    // The reach test is a bound, not a sweep: only the length of the motion counts. The centre is
    // 10 from the triangle, which 1 + 5 = 6 cannot bridge and 1 + 9 = 10 just does, equality
    // included. True therefore means that the sphere may touch, not that it does.
    const Vec4_t above = P(1.0f / 3, 1.0f / 3, 10);
    EXPECT_FALSE(SweptSphere_TriangleReach(&t, above, 1.0f, M(0, 0, -5)));
    EXPECT_TRUE(SweptSphere_TriangleReach(&t, above, 1.0f, M(0, 0, -9)));
    const BoundSphere_t sphere{above, 1.0f};
    EXPECT_TRUE(SweptSphere_TriangleReach(&sphere, &t, M(0, 9, 0))) << "any direction of that length";
}
