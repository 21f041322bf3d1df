// The smallest cone from an apex over points: support of two and three
// points, duplicates, a single point, the cull of large sets, and the
// sphere-against-cone test and projection.
#include "engine/qvt/geom/bound_cone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Works on its own copy of the points, so the caller's vector keeps its order whatever FromPoints
// does to the list. A null apex means the origin.
BoundCone_t ConeOver(std::vector<BoundConePoint_t> points, const float apex[3] = nullptr) {
    static const float origin[3] = {0, 0, 0};
    BoundConePointList_t list{static_cast<std::int32_t>(points.size()), points.data(),
                              static_cast<std::int32_t>(points.size())};
    BoundCone_t cone{};
    BoundCone_FromPoints(&cone, apex != nullptr ? apex : origin, &list);
    return cone;
}

TEST(BoundCone, TwoPointsAtRightAnglesAndDuplicates) {
    // The angle is the full opening, not the half: the two directions are 90 degrees apart and
    // both lie on the surface, with the axis halfway between them.
    const BoundCone_t cone = ConeOver({{1, 0, 0}, {0, 1, 0}});
    EXPECT_NEAR(BoundCone_GetAngle(&cone), kPi / 2, 1e-9);
    double d[3];
    BoundCone_GetDirection(&cone, d);
    EXPECT_NEAR(d[0], std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(d[1], std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(d[2], 0.0, 1e-12);

    // Identical points give the cone of the point alone: along +z, angle 0.
    const BoundCone_t one = ConeOver({{3, 4, 5}});
    // Floats near 5 are about 4.8e-7 apart, so 5.0000001f is stored as exactly 5 and all three
    // points are the same; the results can be compared exactly.
    const BoundCone_t many = ConeOver({{3, 4, 5}, {3, 4, 5}, {3, 4, 5.0000001f}});
    EXPECT_EQ(one.angle, 0.0);
    EXPECT_EQ(one.direction[2], 1.0);
    EXPECT_EQ(many.angle, one.angle);
    EXPECT_EQ(many.direction[2], one.direction[2]);
}

TEST(BoundCone, ThreeSupportPointsAndContainment) {
    // Three directions 60 degrees from +z, evenly around it.
    std::vector<BoundConePoint_t> points;
    // Each point is (0.866 cos a, 0.866 sin a, 0.5), so the full angle below is 120 degrees. A
    // cone over just two of them opens about 97 degrees and leaves out the third, so all three are
    // needed.
    for (int i = 0; i < 3; ++i) {
        const double a = 2 * kPi * i / 3;
        points.push_back({static_cast<float>(std::sin(kPi / 3) * std::cos(a)),
                          static_cast<float>(std::sin(kPi / 3) * std::sin(a)), static_cast<float>(std::cos(kPi / 3))});
    }
    points.push_back({0.1f, 0.1f, 1});  // inside
    const BoundCone_t cone = ConeOver(points);
    EXPECT_NEAR(cone.angle, 2 * kPi / 3, 1e-5);
    EXPECT_NEAR(cone.direction[2], 1.0, 1e-5);
    for (const BoundConePoint_t& p : points) {
        const float q[3] = {p.x, p.y, p.z};
        EXPECT_TRUE(BoundCone_Contains(&cone, q));
    }
    const float outside[3] = {1, 0, 0.2f};
    EXPECT_FALSE(BoundCone_Contains(&cone, outside));
    // LastValue takes no cone and reads state left by an earlier call, so it has to follow the
    // containment test it is about; a point outside leaves a negative value.
    EXPECT_LT(BoundCone_LastValue(), 0.0);
    // The 2D form tests (x, y, 0): a cone lying along +x.
    const BoundCone_t flat = ConeOver({{1, 0.2f, 0}, {1, -0.2f, 0}});
    EXPECT_TRUE(BoundCone_Contains2D(&flat, 3, 0.1f));
    EXPECT_FALSE(BoundCone_Contains2D(&flat, 0, 1));
}

TEST(BoundCone, LargeSetsKeepTheirBoundaryThroughTheCull) {
    // 40 points on a 30-degree cone around +y and 60 deep inside it.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<BoundConePoint_t> points;
    const double half = kPi / 6;
    for (int i = 0; i < 40; ++i) {
        const double a = 2 * kPi * i / 40;
        const double r = 2 + 3 * unit(rng);
        points.push_back({static_cast<float>(r * std::sin(half) * std::cos(a)), static_cast<float>(r * std::cos(half)),
                          static_cast<float>(r * std::sin(half) * std::sin(a))});
    }
    for (int i = 0; i < 60; ++i) {
        // At most 0.3 * 30 = 9 degrees from the axis, so these points must not influence the
        // result: the opening stays 60 degrees.
        const double a = 2 * kPi * unit(rng), tilt = half * 0.3 * unit(rng), r = 2 + 3 * unit(rng);
        points.push_back({static_cast<float>(r * std::sin(tilt) * std::cos(a)), static_cast<float>(r * std::cos(tilt)),
                          static_cast<float>(r * std::sin(tilt) * std::sin(a))});
    }
    const std::vector<BoundConePoint_t> all = points;
    const BoundCone_t cone = ConeOver(points);
    EXPECT_NEAR(cone.angle, 2 * half, 1e-3);
    EXPECT_NEAR(cone.direction[1], 1.0, 1e-3);
    for (const BoundConePoint_t& p : all) {
        const float q[3] = {p.x, p.y, p.z};
        EXPECT_TRUE(BoundCone_Contains(&cone, q)) << p.x << "," << p.y << "," << p.z;
    }
}

TEST(BoundCone, ADeepPointSetDoesNotExhaustTheStack) {
    // One level per point: 300000 points, the two that span the cone first
    // and the rest between them.
    std::vector<BoundConePoint_t> points{{1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 300000; ++i) {
        // t runs from 0.1 to just under 0.9, so these directions lie between the two spanning
        // ones, and z, below 0.01, is too small to push one out of the cone.
        const float t = 0.1f + 0.8f * static_cast<float>(i % 1000) / 1000.0f;
        points.push_back({1 - t, t, 0.01f * static_cast<float>(i % 7) / 7.0f});
    }
    const float origin[3] = {0, 0, 0};
    BoundConePoint_t support[3];
    BoundCone_t cone{};
    BoundCone_MinCone(&cone, origin, points.data(), static_cast<std::int32_t>(points.size()), support, 0);
    EXPECT_NEAR(BoundCone_GetAngle(&cone), kPi / 2, 1e-6);
    double d[3];
    BoundCone_GetDirection(&cone, d);
    EXPECT_NEAR(d[0], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(d[1], std::sqrt(0.5), 1e-6);
    // 997 shares no factor with 1000 or 7, the periods used to build the points, so the 301
    // samples do not keep hitting the same values.
    for (std::size_t i = 0; i < points.size(); i += 997) {
        const float q[3] = {points[i].x, points[i].y, points[i].z};
        EXPECT_TRUE(BoundCone_Contains(&cone, q)) << i;
    }
}

TEST(BoundCone, TripleScoresAndSorting) {
    const float apex[3] = {0, 0, 0};
    // A point 0.05 away already counts as at the apex, and its 4 lies above the scores below,
    // which fit a sum of pairwise cosines: 0 for perpendicular directions, 3 for parallel ones.
    EXPECT_EQ(BoundCone_TripleScore(apex, {0.05f, 0, 0}, {1, 0, 0}, {0, 1, 0}), 4.0f) << "a point at the apex";
    EXPECT_NEAR(BoundCone_TripleScore(apex, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 0.0f, 1e-6f);
    EXPECT_NEAR(BoundCone_TripleScore(apex, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}), 3.0f, 1e-6f);

    std::vector<BoundConePoint_t> p = {{1, 2, 3}, {5, 0, 0}, {1, 2, 4}, {-1, 9, 9}, {1, 3, 0}};
    BoundConePointList_t list{5, p.data(), 5};
    // Sorts the whole list, greatest first, by x, then y, then z: (5,0,0), (1,3,0), (1,2,4),
    // (1,2,3), (-1,9,9).
    Points_Sort(&list, 0, -1);
    for (std::size_t i = 1; i < p.size(); ++i) EXPECT_GE(Point_CompareLexicographic(p[i - 1], p[i]), 0) << i;
    EXPECT_EQ(p[0].x, 5.0f);
    EXPECT_EQ(p[4].x, -1.0f);
}

TEST(BoundCone, SphereAgainstConeAndProjection) {
    Cone_t cone;
    cone.halfAngle = static_cast<float>(kPi / 4);
    cone.apex = Vec4_t{0, 0, 0, 1};
    cone.axis = Vec4_t{0, 0, 1, 0};
    struct Case {
        Vec4_t centre;
        float radius;
        bool meets;
    } cases[] = {
        {{0, 0, 5, 1}, 1, true},      // on the axis
        {{6, 0, 5, 1}, 0.5f, false},  // well outside the side
        {{5.5f, 0, 5, 1}, 0.5f, true},  // touching the side
        {{0, 0, -2, 1}, 1, false},    // behind the apex
        {{0, 0, -0.5f, 1}, 1, true},  // behind but holding the apex
    };
    // At y = 0 the side runs along x = z, so a centre (x, 0, 5) is (x - 5) / sqrt 2 from it: 6
    // gives 0.71, more than the radius 0.5, and 5.5 gives 0.35, less. Behind the apex the distance
    // to the apex decides: 2 against radius 1, then 0.5 against 1.
    for (const Case& c : cases) {
        const BoundSphere_t s{c.centre, c.radius};
        EXPECT_EQ(Cone_SphereIntersect(&s, &cone), c.meets) << c.centre.x << "," << c.centre.z;
    }

    const BoundCone_t wide = ConeOver({{1, 0, 1}, {-1, 0, 1}});
    D3DXMATRIX m;
    // Near 1, far 101, aspect 2: the x scale is 1 / 2 and the depth terms are 101 / 100 and its
    // negative. With w = z, depth 1 maps to 0 and depth 101 to (102.01 - 1.01) / 101 = 1.
    BoundCone_GetProjection(&wide, &m, 1, 101, 2);
    EXPECT_NEAR(m.f[5], 1.0f, 1e-5f) << "a 90-degree cone: yScale 1";
    EXPECT_NEAR(m.f[0], 0.5f, 1e-5f);
    EXPECT_NEAR(m.f[10], 1.01f, 1e-5f);
    EXPECT_EQ(m.f[11], 1.0f);
    EXPECT_NEAR(m.f[14], -1.01f, 1e-5f);
    EXPECT_EQ(m.f[15], 0.0f);
}

}  // namespace
