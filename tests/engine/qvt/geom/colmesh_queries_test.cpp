/*
 * Checks ray, swept-sphere, box and sphere-push queries on collision meshes, and the plane and
 * clip-plane tests that go with them. Meshes come from MakeMesh with parts in chosen slots, and a
 * query takes a mask with one bit for each slot it may look at. Results are compared with
 * positions worked out by hand, except in the random ray test, which compares them with a plain
 * loop over all triangles. Hit triangles are numbered through the parts in slot order. The query
 * statistics are shared between calls, so a test reads them right after the query it means to
 * measure.
 */
#include "engine/qvt/geom/colmesh_queries.h"

#include "colmesh_fixture.h"
#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/geom/swept_sphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace colmesh_test;

namespace {


// A square of two triangles in the plane z = height, x and y from lo to hi.
PartSpec QuerySquare(std::int32_t slot, float height, float lo = -10, float hi = 10) {
    PartSpec p;
    p.slot = slot;
    p.vertices = {{lo, lo, height}, {hi, lo, height}, {lo, hi, height}, {hi, hi, height}};
    // The two triangles meet on the diagonal x + y = lo + hi, the first on the low side. Both wind
    // counter-clockwise seen from above, so their normals point to +z.
    p.triangles = {{0, 1, 2}, {2, 1, 3}};
    return p;
}

// Random triangles in a part split at x = 0: the root holds none of its own,
// its front child those wholly at x > 0, its back child those at x < 0 and
// its spanning child those that cross.
PartSpec QueryRandomPart(std::int32_t slot, std::mt19937& rng, int count) {
    std::uniform_real_distribution<float> u(-10.0f, 10.0f), d(-2.0f, 2.0f);
    std::vector<std::array<std::uint16_t, 3>> groups[3];  // front, back, spanning
    PartSpec p;
    p.slot = slot;
    for (int i = 0; i < count; ++i) {
        const float cx = u(rng), cy = u(rng), cz = u(rng) * 0.3f;
        // Three new vertices are added per triangle and none is shared. The 16-bit indexes limit
        // count to 21845.
        const auto v = static_cast<std::uint16_t>(p.vertices.size());
        float xs[3];
        for (int j = 0; j < 3; ++j) {
            xs[j] = cx + d(rng);
            p.vertices.push_back({xs[j], cy + d(rng), cz + d(rng)});
        }
        // Both tests are strict, so a triangle with a corner exactly on x = 0 goes to the spanning
        // group.
        const int g = (xs[0] > 0 && xs[1] > 0 && xs[2] > 0) ? 0 : (xs[0] < 0 && xs[1] < 0 && xs[2] < 0) ? 1 : 2;
        groups[g].push_back({v, std::uint16_t(v + 1), std::uint16_t(v + 2)});
    }
    NodeSpec root;
    root.first = -1;
    root.plane = Vec4_t{1, 0, 0, 0};
    p.nodes.push_back(root);
    for (int g = 0; g < 3; ++g) {
        // An empty group gets no node, and the root's link stays -1.
        if (groups[g].empty()) continue;
        NodeSpec leaf;
        // Taken before the insert, so it is the place where this group's triangles start.
        leaf.first = static_cast<std::int32_t>(p.triangles.size());
        leaf.count = static_cast<std::int32_t>(groups[g].size());
        p.triangles.insert(p.triangles.end(), groups[g].begin(), groups[g].end());
        // The new leaf's index is the size before push_back. The root's link is set first, through
        // p.nodes[0], since push_back may move the array.
        const std::int32_t index = static_cast<std::int32_t>(p.nodes.size());
        (g == 0 ? p.nodes[0].front : g == 1 ? p.nodes[0].back : p.nodes[0].spanning) = index;
        p.nodes.push_back(leaf);
    }
    return p;
}

Triangle_t QueryCorners(const ColMeshPart_t& part, const ColMeshTri_t& t) {
    auto c = [&](int j) {
        const ColMeshVertex_t v = part.Corner(t, j);
        return P(v.x, v.y, v.z);
    };
    return Triangle_t{c(0), c(1), c(2)};
}

}  // namespace

TEST(ColMeshQueries, RayTakesTheNearerPartAndCountsEarlierSlots) {
    for (const bool planes : {true, false}) {
        SCOPED_TRACE(planes ? "clip planes" : "spheres");
        ColMesh_t* mesh = MakeMesh({QuerySquare(0, -5), QuerySquare(2, 3), QuerySquare(5, 1)}, planes);
        // The ray passes the squares at z = 3, z = 1 and z = -5 in that order, and x + y = 5 puts
        // it in the second triangle of whichever it hits.
        const Ray_t down{P(2, 3, 10), M(0, 0, -1)};
        ColMeshHit_t hit;
        ASSERT_TRUE(ColMeshIntersectRay(&hit, &down, mesh, 0x7F, 100));
        EXPECT_NEAR(hit.contact.point.z, 3.0f, 1e-5);
        EXPECT_EQ(hit.contact.normal.z, 1.0f);
        EXPECT_EQ(hit.triangle, 2 + 1) << "slot 0's two triangles come first; (2, 3) lies in the second";
        // Slots 5 and 0 take part. The square at z = 1 is nearer than the one at z = -5.
        ASSERT_TRUE(ColMeshIntersectRay(&hit, &down, mesh, 1u << 5 | 1u, 100));
        EXPECT_NEAR(hit.contact.point.z, 1.0f, 1e-5);
        // Slot 2 is masked out, yet its two triangles still count: 2 + 2 + 1 = 5.
        EXPECT_EQ(hit.triangle, 4 + 1);
        ASSERT_TRUE(ColMeshIntersectRay(&hit, &down, mesh, 1u, 100));
        EXPECT_EQ(hit.triangle, 1);
        // The ray ends at 10 - 6.5 = 3.5, above the highest square.
        EXPECT_FALSE(ColMeshIntersectRay(&hit, &down, mesh, 0x7F, 6.5f)) << "too short for z = 3";
        EXPECT_FALSE(ColMeshIntersectRay(&hit, &down, mesh, 0, 100));
        EXPECT_EQ(hit.triangle, kColMeshNone);
        // A miss still fills the contact point with the ray's end: 10 - 100 = -90.
        EXPECT_EQ(hit.contact.point.z, -90.0f);
        EXPECT_EQ(hit.contact.point.x, 2.0f);
        mesh->ReleaseRef();
    }
}

TEST(ColMeshQueries, RaysAgreeWithTestingEveryTriangle) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // The generator runs on between the passes, so the second one gets other triangles and other
    // rays.
    for (const bool planes : {true, false}) {
        ColMesh_t* mesh = MakeMesh({QueryRandomPart(1, rng, 60), QueryRandomPart(4, rng, 40)}, planes);
        int hits = 0;
        for (int n = 0; n < 1000; ++n) {
            // Aimed at a point among the triangles, stopping short of it or
            // going past it.
            const Vec4_t origin = P(u(rng) * 14, u(rng) * 14, u(rng) * 14);
            const Vec4_t target = P(u(rng) * 10, u(rng) * 10, u(rng));
            Vec4_t dir = M(target.x - origin.x, target.y - origin.y, target.z - origin.z);
            const float l = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
            // Skips a target almost on the origin, where the division below would give a poor
            // direction or fail.
            if (l < 0.1f) continue;
            dir = M(dir.x / l, dir.y / l, dir.z / l);
            // Between 0.5 and 1.5 times the distance to the target, so some rays stop short of it
            // and others go past.
            const float length = l * (0.5f + std::fabs(u(rng)));
            const Vec4_t end{origin.x + dir.x * length, origin.y + dir.y * length, origin.z + dir.z * length, 1};
            // Fractions along a segment end at 1, so the first contact found always replaces this
            // value.
            float bestFraction = 2.0f;
            // g counts through the parts in slot order, the same numbering as hit.triangle, so
            // best can be compared with it directly.
            std::int32_t best = -1, g = 0;
            for (const ColMeshPart_t* part : mesh->parts) {
                if (part == nullptr) continue;
                for (std::int32_t i = 0; i < part->triangleCount; ++i, ++g) {
                    const Triangle_t t = QueryCorners(*part, part->triangles[i]);
                    Contact_t c;
                    float f;
                    // The strict comparison keeps the first of two equal contacts. The query may
                    // visit triangles in tree order and choose the other, which is why ties are
                    // accepted below.
                    if (Segment_TriangleContact(&c, origin, end, &t, &f) && f < bestFraction) {
                        bestFraction = f;
                        best = g;
                    }
                }
            }
            const Ray_t ray{origin, dir};
            ColMeshHit_t hit;
            const bool got = ColMeshIntersectRay(&hit, &ray, mesh, 0x7F, length);
            ASSERT_EQ(got, best >= 0) << "ray " << n;
            if (!got) continue;
            ++hits;
            const float dx = hit.contact.point.x - origin.x, dy = hit.contact.point.y - origin.y,
                        dz = hit.contact.point.z - origin.z;
            EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), bestFraction * length, 1e-3f) << "ray " << n;
            if (hit.triangle != best) {
                // Only a tie may choose the other triangle.
                const ColMeshPart_t* part = mesh->parts[hit.triangle < mesh->parts[1]->triangleCount ? 1 : 4];
                // Turns the mesh-wide number into one within its part. If slot 1 held 60
                // triangles, number 75 would be the sixteenth of slot 4, at index 15.
                const std::int32_t local = hit.triangle - (part == mesh->parts[1] ? 0 : mesh->parts[1]->triangleCount);
                const Triangle_t t = QueryCorners(*part, part->triangles[local]);
                Contact_t c;
                float f = 2;
                EXPECT_TRUE(Segment_TriangleContact(&c, origin, end, &t, &f));
                EXPECT_NEAR(f, bestFraction, 1e-4f) << "ray " << n;
            }
        }
        // Guards against a run in which nearly every ray misses and the comparisons prove little.
        EXPECT_GT(hits, 100);
        mesh->ReleaseRef();
    }
}

TEST(ColMeshQueries, SweepFindsTheFirstContactAndSkipsFarNodes) {
    ColMesh_t* mesh = MakeMesh({QuerySquare(1, 0), QuerySquare(3, 2)});
    // The batches are built before the first sweep, and the counts read below are counts of
    // batches.
    ColMeshBuildBatches(mesh);
    const BoundSphere_t s{P(1, 1, 5), 1};
    ColMeshHit_t hit;
    // The unit sphere starts at z = 5 and touches the square at z = 2 when its centre reaches z =
    // 3, long before it could touch the one at z = 0.
    ASSERT_TRUE(ColMeshSweepSphere(&hit, &s, M(0, 0, -10), mesh, 0x7F));
    EXPECT_NEAR(hit.contact.point.z, 2.0f, 1e-4);
    EXPECT_NEAR(hit.contact.normal.z, 1.0f, 1e-4);
    EXPECT_EQ(hit.triangle, 3) << "slot 3's second triangle, after slot 1's two";
    // Starting from -1 shows that the call really wrote both values, since 0 is an expected
    // answer.
    std::int32_t nodes = -1, batches = -1;
    ColMeshGetQueryStats(&nodes, &batches);
    EXPECT_EQ(nodes, 0) << "leaves only";
    EXPECT_EQ(batches, 2);
    ASSERT_TRUE(ColMeshSweepSphere(&hit, &s, M(0, 0, -10), mesh, 1u << 1));
    EXPECT_NEAR(hit.contact.point.z, 0.0f, 1e-4);

    // Far above both squares (sphere radius about 14): a short move tests no
    // batch, and the statistics still hold the last stored counts.
    const BoundSphere_t high{P(1, 1, 40), 1};
    EXPECT_FALSE(ColMeshSweepSphere(&hit, &high, M(0, 0, -3), mesh, 0x7F));
    ColMeshGetQueryStats(&nodes, &batches);
    EXPECT_EQ(batches, 1) << "the counts of the slot-1 sweep before it";
    mesh->ReleaseRef();
}

TEST(ColMeshQueries, BoxStopsAtTheFirstPartThatOverlaps) {
    ColMesh_t* mesh = MakeMesh({QuerySquare(1, 0), QuerySquare(3, 0.5f), QuerySquare(5, 30)});
    // The box overlaps the squares in slots 1 and 3 but not the one at z = 30 in slot 5, which the
    // masks below tell apart.
    const BoundingBox_t box{P(-1, -1, -1), P(1, 1, 1)};
    EXPECT_TRUE(ColMeshOverlapBox(&box, mesh, 0x7F));
    std::int32_t nodes = -1, tests = -1;
    ColMeshGetQueryStats(&nodes, &tests);
    EXPECT_EQ(tests, 1) << "slot 1's first triangle overlaps; slot 3 is never examined";
    EXPECT_TRUE(ColMeshOverlapBox(&box, mesh, 1u << 3));
    EXPECT_FALSE(ColMeshOverlapBox(&box, mesh, 1u << 5));
    // Lies at the height of the lower squares but past their edge at x = y = 10.
    const BoundingBox_t beside{P(20, 20, -1), P(21, 21, 1)};
    EXPECT_FALSE(ColMeshOverlapBox(&beside, mesh, 0x7F));
    mesh->ReleaseRef();
}

TEST(ColMeshQueries, PushTakesTheDeepestPenetration) {
    // Two small squares in one node, at z = 0.8 and z = -0.6 under a unit
    // sphere at the origin: pushes of 0.2 (down) and 0.4 (up).
    PartSpec p;
    p.slot = 2;
    // The origin projects onto the long edge of both triangles, so the nearest points are straight
    // above and below it and the push has no sideways part.
    p.vertices = {{-1, -1, 0.8f}, {1, -1, 0.8f}, {-1, 1, 0.8f}, {-1, -1, -0.6f}, {1, -1, -0.6f}, {-1, 1, -0.6f}};
    p.triangles = {{0, 1, 2}, {3, 4, 5}};
    for (const bool planes : {true, false}) {
        ColMesh_t* mesh = MakeMesh({p}, planes);
        const BoundSphere_t s{P(0, 0, 0), 1};
        // The nines are marker values: a hit must replace them, and a miss must leave them alone.
        Vec4_t push{9, 9, 9, 9};
        ASSERT_TRUE(ColMeshPushSphere(&s, mesh, 0x7F, &push));
        EXPECT_NEAR(push.x, 0.0f, 1e-5);
        // The lower triangle is 0.6 away from the centre of a unit sphere, so it reaches in by
        // 0.4, against 0.2 for the upper one.
        EXPECT_NEAR(push.z, 0.4f, 1e-5);
        const BoundSphere_t clear{P(0, 0, 5), 1};
        Vec4_t untouched{9, 9, 9, 9};
        EXPECT_FALSE(ColMeshPushSphere(&clear, mesh, 0x7F, &untouched));
        EXPECT_EQ(untouched.x, 9.0f);
        EXPECT_FALSE(ColMeshPushSphere(&s, mesh, 1u << 1, &untouched));
        mesh->ReleaseRef();
    }
}

TEST(ColMeshQueries, PlaneClassesAndRejections) {
    const Vec4_t plane{0, 0, 1, -1};  // z = 1
    // The normal has no x or y part, so the 2D value is 0 * 3 + 0 * 4 - 1 = -1, which is behind.
    EXPECT_EQ(Plane_ClassifyPoint2D(&plane, 3, 4), kPlaneBehind);
    const Vec4_t a = P(0, 0, 2), b = P(0, 0, 0), on = P(5, 5, 1.00005f);
    // The results are bit sets: 1 for behind, 2 for on the plane, 4 for in front. Here a is 1 in
    // front and b is 1 behind, so 4 + 1 = 5.
    EXPECT_EQ(Plane_ClassifySegment(&plane, &a, &b), 5u);
    // The middle corner is 0.00005 off the plane and still counts as on it, which gives 4 + 2 = 6.
    EXPECT_EQ(Plane_ClassifyTriangle(&plane, &a, &on, &a), 6u);
    const BoundingBox_t box{P(0, 0, 0), P(1, 1, 1)};
    // The box reaches from 1 behind the plane up to the plane itself: 1 + 2 = 3.
    EXPECT_EQ(Plane_ClassifyBox(&plane, &box), 3u);
    const BoundSphere_t s{P(0, 0, 1.5f), 1};
    EXPECT_EQ(Plane_ClassifySphere(&plane, &s), 7u);
    const BoundSphere_t above{P(0, 0, 3), 1};
    EXPECT_EQ(Plane_ClassifySphere(&plane, &above), kPlaneFront);
    const Vec4_t tilted{0, 0.6f, 0.8f, -5};
    // The centre's plane value goes from 0.8 * 3 - 5 = -2.6 to 3.4 as y grows by 10. With a move
    // of -1 in y it falls to -3.2 and the sphere stays behind.
    EXPECT_EQ(Plane_ClassifySweptSphere2D(&tilted, &above, 0, 10), 7u) << "the move crosses the plane";
    EXPECT_EQ(Plane_ClassifySweptSphere2D(&tilted, &above, 0, -1), kPlaneBehind);

    // The outward faces of a cube from -1 to 1, in the order SetBounds uses.
    const Vec4_t planes[6] = {{1, 0, 0, -1}, {0, 1, 0, -1}, {0, 0, 1, -1}, {-1, 0, 0, -1}, {0, -1, 0, -1}, {0, 0, -1, -1}};
    const Vec4_t far1 = P(3, 0, 0), far2 = P(3, 5, 0), through = P(-3, 0, 0);
    // Both ends lie beyond the face x = 1, so one plane rules the segment out. The next segment
    // ends beyond opposite faces, and no single plane has both of its ends outside.
    EXPECT_TRUE(ClipPlanes_SegmentOutside(planes, &far1, &far2));
    EXPECT_FALSE(ClipPlanes_SegmentOutside(planes, &far1, &through));
    // The centre is 0.5 outside the face x = 1, so a radius of 0.6 reaches the cube and one of 0.4
    // does not.
    const BoundSphere_t near{P(1.5f, 0, 0), 0.6f}, away{P(1.5f, 0, 0), 0.4f};
    EXPECT_FALSE(ClipPlanes_SphereOutside(planes, &near));
    EXPECT_TRUE(ClipPlanes_SphereOutside(planes, &away));
    // Moving along y keeps the sphere 0.5 from the face. Moving by -3 in x takes it through the
    // cube to x = -1.5.
    EXPECT_TRUE(ClipPlanes_SweptSphere2DOutside(planes, &away, 0, 5));
    EXPECT_FALSE(ClipPlanes_SweptSphere2DOutside(planes, &away, -3, 0));

    // The radii add up to 2, so the mover touches the still sphere once their centres are 2 apart,
    // after 8 units straight along x. A result of 1 means the pair can be skipped.
    const BoundSphere_t still{P(10, 0, 0), 1}, mover{P(0, 0, 0), 1};
    EXPECT_EQ(SweptSpherePair_Reject(&still, &mover, -5, 0), 1) << "moving away";
    EXPECT_EQ(SweptSpherePair_Reject(&still, &mover, 2, 0), 1) << "stops short of the inflated sphere";
    EXPECT_EQ(SweptSpherePair_Reject(&still, &mover, 20, 0), 0);
    // The path passes the still centre at 300 / sqrt(1000), about 9.5, well over the 2 needed for
    // a touch.
    EXPECT_EQ(SweptSpherePair_Reject(&still, &mover, 10, 30), 1) << "passes wide";
    // 1 + 4 + 9 = 14. The w of 9 must not be added.
    const Vec4_t v{1, 2, 3, 9};
    const Vec4_t l = Vec4_LengthSq3(&v);
    EXPECT_EQ(l.x, 14.0f);
    EXPECT_EQ(l.w, 14.0f);
}

TEST(ColMeshQueries, APartWithoutNodesAnswersNothing) {
    // A file may hold a part with triangles and vertices but no tree.
    ColMesh_t* mesh = MakeMesh({QuerySquare(3, 0)});
    ColMeshPart_t* part = mesh->parts[3];
    ColMeshPartFree(part);
    part = new ColMeshPart_t;
    // The triangles belong to the mesh's block, so they are still there after the old part was
    // freed. The new part has a triangle count but no nodes.
    part->triangles = mesh->triangleBlock;
    part->triangleCount = 2;
    // Replaces the pointer to the freed part, which the queries and ReleaseRef would otherwise
    // still find in the slot.
    mesh->parts[3] = part;
    const Ray_t down{P(1, 1, 5), M(0, 0, -1)};
    ColMeshHit_t hit;
    EXPECT_FALSE(ColMeshIntersectRay(&hit, &down, mesh, 0x7F, 10));
    // Like the ray above and the box below, this sphere would meet the square at z = 0 if the part
    // had a tree, so the false results come from the missing nodes.
    const BoundSphere_t s{P(1, 1, 0.5f), 1};
    EXPECT_FALSE(ColMeshSweepSphere(&hit, &s, M(0, 0, -2), mesh, 0x7F));
    const BoundingBox_t box{P(-1, -1, -1), P(1, 1, 1)};
    EXPECT_FALSE(ColMeshOverlapBox(&box, mesh, 0x7F));
    Vec4_t push;
    EXPECT_FALSE(ColMeshPushSphere(&s, mesh, 0x7F, &push));
    mesh->ReleaseRef();
}
