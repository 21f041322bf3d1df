#include "engine/qvt/geom/overlap.h"

#include "engine/qvt/geom/queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

float Len(const Vec4_t& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

TEST(SphereSphere, OverlapAndPenetration) {
    const BoundSphere_t a{{0, 0, 0, 1}, 1};
    struct Case {
        float bx;
        bool overlap;
        bool penetration;
        float push_x;  // along x; negative moves a away from b at +x
    };
    const Case cases[] = {
        {2.0f, false, true, 0.0f},     // touching: not overlapping, but in contact
        {1.9f, true, true, -0.1f},
        {2.01f, false, true, 0.01f},   // a gap of 0.01 gives a short vector towards b
        {2.03f, false, false, 0},
        {1.5f, true, true, -0.5f},
    };
    for (const Case& c : cases) {
        const BoundSphere_t b{{c.bx, 0, 0, 1}, 1};
        Contact_t contact{};
        ASSERT_EQ(BoundSphere_Overlap(&contact, &a, &b), c.overlap) << c.bx;
        if (c.overlap) {
            EXPECT_FLOAT_EQ(contact.normal.x, -1.0f);  // from b to a
            EXPECT_FLOAT_EQ(contact.point.x, c.bx - 1.0f);
        }
        Vec4_t push{};
        ASSERT_EQ(BoundSphere_Penetration(&push, &a, &b), c.penetration) << c.bx;
        if (c.penetration) {
            EXPECT_NEAR(push.x, c.push_x, 1e-5f);
            EXPECT_EQ(push.y, 0.0f);
        }
    }
}

TEST(NearestFace, InsidePointsAndTies) {
    const BoundingBox_t box{{0, 0, 0, 1}, {1, 1, 1, 1}};
    struct Case {
        Vec4_t p;
        bool inside;
        Vec4_t point, normal;
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 1}, true, {0, 0.5f, 0.5f, 1}, {-1, 0, 0, 0}},  // six ties: min x
        {{0.5f, 0.2f, 0.2f, 1}, true, {0.5f, 0, 0.2f, 1}, {0, -1, 0, 0}},  // min y before min z
        {{0.5f, 0.5f, 0.9f, 1}, true, {0.5f, 0.5f, 1, 1}, {0, 0, 1, 0}},
        {{0.5f, 0.95f, 0.5f, 1}, true, {0.5f, 1, 0.5f, 1}, {0, 1, 0, 0}},
        {{1.5f, 0.5f, 0.5f, 1}, false, {}, {}},
    };
    for (const Case& c : cases) {
        Contact_t out{};
        ASSERT_EQ(BoundingBox_NearestFaceContact(&out, &box, c.p), c.inside);
        if (!c.inside) continue;
        EXPECT_FLOAT_EQ(out.point.x, c.point.x);
        EXPECT_FLOAT_EQ(out.point.y, c.point.y);
        EXPECT_FLOAT_EQ(out.point.z, c.point.z);
        EXPECT_FLOAT_EQ(out.normal.x, c.normal.x);
        EXPECT_FLOAT_EQ(out.normal.y, c.normal.y);
        EXPECT_FLOAT_EQ(out.normal.z, c.normal.z);
    }
}

TEST(TriangleBox, TableAndSampledReference) {
    const BoundingBox_t box{{0, 0, 0, 1}, {1, 1, 1, 1}};
    struct Case {
        Triangle_t t;
        bool overlap;
    };
    const Case cases[] = {
        {{{-10, 0.5f, -10, 1}, {10, 0.5f, -10, 1}, {0, 0.5f, 20, 1}}, true},  // cuts through, no vertex inside
        {{{0.5f, 0.5f, 0.5f, 1}, {9, 9, 9, 1}, {9, 0, 9, 1}}, true},          // a vertex inside
        {{{1, 1, 1, 1}, {5, 1, 1, 1}, {5, 5, 1, 1}}, true},                   // a vertex on the corner
        // In the plane x + y = 1.5, which crosses the box, but beside it.
        {{{3, -1.5f, 0, 1}, {5, -3.5f, 0, 1}, {4, -2.5f, 1, 1}}, false},
        {{{1.5f, 0, 3, 1}, {0, 1.5f, 3, 1}, {0.75f, 0.75f, 9, 1}}, false},  // beyond z = 1
        {{{3, 3, 0, 1}, {4, 3, 0, 1}, {3, 4, 0, 1}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Triangle_BoxOverlap(&box, &c.t), c.overlap) << c.t.v0.x << " " << c.t.v0.z;

    // Random triangles against a brute-force reference: a dense sample of the
    // triangle that falls in the box proves overlap; no sample within a
    // margin of the box proves separation. Cases in between are skipped.
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> d(-1.5f, 2.5f);
    int overlaps = 0, separated = 0;
    for (int i = 0; i < 3000; ++i) {
        const Triangle_t t{{d(rng), d(rng), d(rng), 1}, {d(rng), d(rng), d(rng), 1}, {d(rng), d(rng), d(rng), 1}};
        bool inside = false;
        float nearest = 1e9f;
        const int n = 60;
        for (int s = 0; s <= n && !inside; ++s)
            for (int u = 0; s + u <= n; ++u) {
                const float a = float(s) / n, b = float(u) / n;
                const Vec4_t p{t.v0.x + a * (t.v1.x - t.v0.x) + b * (t.v2.x - t.v0.x),
                               t.v0.y + a * (t.v1.y - t.v0.y) + b * (t.v2.y - t.v0.y),
                               t.v0.z + a * (t.v1.z - t.v0.z) + b * (t.v2.z - t.v0.z), 1};
                if (BoundingBox_ContainsPoint(p, &box)) {
                    inside = true;
                    break;
                }
                const float dx = std::fmax(std::fmax(-p.x, p.x - 1), 0.0f);
                const float dy = std::fmax(std::fmax(-p.y, p.y - 1), 0.0f);
                const float dz = std::fmax(std::fmax(-p.z, p.z - 1), 0.0f);
                nearest = std::fmin(nearest, std::sqrt(dx * dx + dy * dy + dz * dz));
            }
        const bool got = Triangle_BoxOverlap(&box, &t);
        if (inside) {
            ++overlaps;
            ASSERT_TRUE(got) << i;
        } else if (nearest > 0.15f) {
            ++separated;
            ASSERT_FALSE(got) << i;
        }
    }
    EXPECT_GT(overlaps, 500);
    EXPECT_GT(separated, 500);
}

TEST(SphereTriangle, OverlapPenetrationAndLists) {
    const Triangle_t tri{{-5, -5, 0, 1}, {5, -5, 0, 1}, {0, 5, 0, 1}};  // z = 0, front +z
    struct Case {
        Vec4_t centre;
        float radius;
        bool overlap, penetration;
        float push_z;
    };
    const Case cases[] = {
        {{0, 0, 0.5f, 1}, 1, true, true, 0.5f},
        {{0, 0, -0.5f, 1}, 1, true, true, -0.5f},  // the push is on the sphere's side
        {{0, 0, 1.5f, 1}, 1, false, false, 0},
        {{9, 0, 0.2f, 1}, 1, false, false, 0},  // beside the triangle in its plane's reach
    };
    for (const Case& c : cases) {
        const BoundSphere_t s{c.centre, c.radius};
        Vec4_t push{};
        ASSERT_EQ(BoundSphere_TriangleOverlap(&s, &tri, &push), c.overlap) << c.centre.z;
        EXPECT_EQ(BoundSphere_TriangleOverlap(&s, &tri, nullptr), c.overlap);
        if (c.overlap) {
            EXPECT_NEAR(push.z, c.push_z, 1e-5f);
        }
        ASSERT_EQ(BoundSphere_TrianglePenetration(&s, &tri, &push), c.penetration) << c.centre.z;
        if (c.penetration) {
            EXPECT_NEAR(push.z, c.push_z, 1e-5f);
            EXPECT_NEAR(push.x, 0.0f, 1e-6f);
        }
    }
    // Touching only an edge: the overlap test's edge branch; penetration from
    // the closest point on that edge.
    const BoundSphere_t at_edge{{0, -5.5f, 0.3f, 1}, 1};
    Vec4_t push{};
    EXPECT_TRUE(BoundSphere_TriangleOverlap(&at_edge, &tri, nullptr));
    ASSERT_TRUE(BoundSphere_TrianglePenetration(&at_edge, &tri, &push));
    EXPECT_NEAR(Len(push), 1.0f - std::sqrt(0.25f + 0.09f), 1e-5f);
    EXPECT_LT(push.y, 0.0f);

    const Triangle_t list[2] = {
        {{-5, -5, 0, 1}, {5, -5, 0, 1}, {0, 5, 0, 1}},          // depth 0.2 below a sphere at z 0.8
        {{-5, -5, 0.2f, 1}, {5, -5, 0.2f, 1}, {0, 5, 0.2f, 1}}, // depth 0.4
    };
    const BoundSphere_t s{{0, 0, 0.8f, 1}, 1};
    ASSERT_TRUE(BoundSphere_TriangleListPenetration(&s, list, 2, &push));
    EXPECT_NEAR(push.z, 0.4f, 1e-5f);
    EXPECT_FALSE(BoundSphere_TriangleListPenetration(&s, list, 0, &push));
    const BoundSphere_t clear{{0, 0, 3, 1}, 1};
    EXPECT_FALSE(BoundSphere_TriangleListPenetration(&clear, list, 2, &push));
}
