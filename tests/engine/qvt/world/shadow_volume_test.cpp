// The shadow set-up's geometry: direction quantization, the convex hull
// against a brute-force hull, the point array, the focus points of a box in a
// view volume, the caster volume, the nearest view depth of a box and the
// ground clipping of the view points.
#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/shadow_fit.h"
#include "engine/qvt/world/shadow_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

namespace shadow_volume_test {

using platform::D3DXVECTOR3;

// A camera record looking from eye to at (up y), vertical field of view fov.
void SetCamera(SceneCameraInfo_t* info, D3DXVECTOR3 eye, D3DXVECTOR3 at, float fov, float zn, float zf) {
    D3DXMATRIX view, proj;
    const D3DXVECTOR3 up{0.0f, 1.0f, 0.0f};
    platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    platform::D3DXMatrixPerspectiveFovLH(&proj, fov, 1.0f, zn, zf);
    info->SetMatrices(0, &proj, &view);
}

float PlaneValue(const Plane_t& p, const Vec4_t& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

bool InsideVolume(const Frustum_t& f, const Vec4_t& v, float eps) {
    for (int i = 0; i < f.count; ++i)
        if (PlaneValue(f.planes[i], v) < -eps) return false;
    return true;
}

TEST(ShadowQuantize, RoundsHalfUpTowardZeroAndNormalises) {
    struct Case {
        Vec4_t in;
        double qx, qy, qz;  // in 1/256 steps
    };
    const Case cases[] = {
        {{0.3f, -0.9f, 0.1f, 1.0f}, 77, -229, 26},     // -230.4 + 0.5 cuts to -229
        {{0.0f, -1.0f, 0.0f, 1.0f}, 0, -255, 0},       // -255.5 cuts to -255
        {{-0.002f, -0.5f, 0.7071f, 0.0f}, 0, -127, 181},  // -0.512 + 0.5 cuts to 0
        {{1.0f, 0.0f, 0.0f, 1.0f}, 256, 0, 0},
    };
    for (const Case& c : cases) {
        const Vec4_t q = ShadowQuantizeDirection(c.in);
        const double len = std::sqrt(c.qx * c.qx + c.qy * c.qy + c.qz * c.qz) / 256.0;
        EXPECT_NEAR(q.x, c.qx / 256.0 / len, 1e-6);
        EXPECT_NEAR(q.y, c.qy / 256.0 / len, 1e-6);
        EXPECT_NEAR(q.z, c.qz / 256.0 / len, 1e-6);
        EXPECT_NEAR(q.w, 1.0 / len, 1e-5);
    }
    // Nothing left after quantizing: a fixed axis, never a division by zero.
    const Vec4_t zero = ShadowQuantizeDirection(Vec4_t{0.001f, -0.001f, 0.0f, 1.0f});
    EXPECT_EQ(zero.z, 1.0f);
    EXPECT_TRUE(std::isfinite(zero.w));
}

// The hull by brute force: an ordered pair (i, j) is a hull edge when every
// other point lies strictly to its left.
std::vector<std::pair<int, int>> BruteEdges(const std::vector<Vec4_t>& p) {
    std::vector<std::pair<int, int>> edges;
    const int n = static_cast<int>(p.size());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (i == j) continue;
            bool left = true;
            for (int k = 0; k < n && left; ++k) {
                if (k == i || k == j) continue;
                const double c = (double(p[j].x) - p[i].x) * (double(p[k].y) - p[i].y) -
                                 (double(p[j].y) - p[i].y) * (double(p[k].x) - p[i].x);
                if (c <= 0.0) left = false;
            }
            if (left) edges.emplace_back(i, j);
        }
    return edges;
}

int IndexOf(const std::vector<Vec4_t>& p, const Vec4_t& v) {
    for (int i = 0; i < static_cast<int>(p.size()); ++i)
        if (p[i].x == v.x && p[i].y == v.y) return i;
    return -1;
}

TEST(ShadowHull, MatchesBruteForceOnSeededSets) {
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
    std::uniform_int_distribution<int> size(3, 10);
    for (int set = 0; set < 1000; ++set) {
        std::vector<Vec4_t> pts(static_cast<std::size_t>(size(rng)));
        for (Vec4_t& p : pts) p = Vec4_t{coord(rng), coord(rng), coord(rng), 1.0f};
        Hull2D_t hull;
        ConvexHull2D(&hull, pts.data(), static_cast<int>(pts.size()));
        ConvexHull2D_PruneCollinear(&hull);
        SCOPED_TRACE(set);
        ASSERT_GE(hull.count, 3);  // a sliver of a triangle may lose a corner
        ASSERT_LE(hull.count, 11);
        // Closed by the pivot, which has the least y.
        EXPECT_EQ(hull.points[0].x, hull.points[hull.count - 1].x);
        EXPECT_EQ(hull.points[0].y, hull.points[hull.count - 1].y);
        for (const Vec4_t& p : pts) EXPECT_GE(p.y, hull.points[0].y);
        for (int i = 0; i < hull.count; ++i) EXPECT_EQ(hull.points[i].z, 0.0f);

        // Every hull corner is an input point; every edge is either a
        // brute-force edge or a run of them that the pruning straightened,
        // and all points lie on the left of (or within the pruning's slope
        // of) every edge.
        const auto brute = BruteEdges(pts);
        std::vector<int> ring;
        for (int i = 0; i + 1 < hull.count; ++i) {
            const int index = IndexOf(pts, hull.points[i]);
            ASSERT_GE(index, 0);
            ring.push_back(index);
        }
        std::vector<int> bruteRing{brute.front().first};
        while (bruteRing.size() <= brute.size()) {
            const int at = bruteRing.back();
            const auto next = std::find_if(brute.begin(), brute.end(), [&](auto& e) { return e.first == at; });
            ASSERT_NE(next, brute.end());
            if (next->second == bruteRing.front()) break;
            bruteRing.push_back(next->second);
        }
        ASSERT_EQ(bruteRing.size(), brute.size());
        // The output corners are the brute-force corners in the same cyclic
        // order, less the ones pruned as collinear.
        auto start = std::find(bruteRing.begin(), bruteRing.end(), ring.front());
        ASSERT_NE(start, bruteRing.end());
        std::rotate(bruteRing.begin(), start, bruteRing.end());
        std::size_t b = 0;
        for (int corner : ring) {
            while (b < bruteRing.size() && bruteRing[b] != corner) {
                // A skipped corner lies within the pruning's slope of the
                // line through its kept neighbours.
                ++b;
            }
            ASSERT_LT(b, bruteRing.size()) << "corner " << corner << " is not a hull corner";
            ++b;
        }
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const Vec4_t& a = pts[ring[i]];
            const Vec4_t& c = pts[ring[(i + 1) % ring.size()]];
            const float len = std::hypot(c.x - a.x, c.y - a.y);
            for (const Vec4_t& p : pts) {
                const float side = ((c.x - a.x) * (p.y - a.y) - (c.y - a.y) * (p.x - a.x)) / len;
                EXPECT_GE(side, -0.02f * std::hypot(p.x - a.x, p.y - a.y) - 1e-4f);
            }
        }
        // Without a pruned corner the two rings are the same.
        if (ring.size() == bruteRing.size()) {
            for (std::size_t i = 0; i < ring.size(); ++i) EXPECT_EQ(ring[i], bruteRing[i]);
        }
    }
}

TEST(ShadowHull, CollinearPointsCollapseToTheirEnds) {
    struct Case {
        std::vector<Vec4_t> points;
        std::vector<std::pair<float, float>> corners;  // counter-clockwise from the pivot
    };
    const Case cases[] = {
        // A square with points on its sides.
        {{{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {2, 1, 0, 1}, {2, 2, 0, 1}, {1, 2, 0, 1}, {0, 2, 0, 1},
          {0, 1, 0, 1}},
         {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        // A slanted side (slope 3) with three inner points on it, and one
        // inside the triangle.
        {{{0, 0, 0, 1}, {4, 0, 0, 1}, {1, 3, 0, 1}, {2, 6, 0, 1}, {3, 9, 0, 1}, {2, 2, 0, 1}, {0.5f, 1.5f, 0, 1}},
         {{0, 0}, {4, 0}, {3, 9}}},
        // Points along the base in shuffled order.
        {{{3, 0, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {1.5f, 2, 0, 1}}, {{0, 0}, {3, 0}, {1.5f, 2}}},
    };
    for (const Case& c : cases) {
        Hull2D_t hull;
        ConvexHull2D(&hull, c.points.data(), static_cast<int>(c.points.size()));
        ConvexHull2D_PruneCollinear(&hull);
        ASSERT_EQ(hull.count, static_cast<int>(c.corners.size()) + 1);
        for (std::size_t i = 0; i < c.corners.size(); ++i) {
            EXPECT_FLOAT_EQ(hull.points[i].x, c.corners[i].first) << i;
            EXPECT_FLOAT_EQ(hull.points[i].y, c.corners[i].second) << i;
        }
    }
}

TEST(ShadowHull, SortKeepsEqualAnglesInInputOrder) {
    // Pivot at the origin (set by a hull call); three points on one ray.
    const Vec4_t seed[3] = {{0, 0, 0, 1}, {5, 5, 0, 1}, {-5, 5, 0, 1}};
    Hull2D_t scratch;
    ConvexHull2D(&scratch, seed, 3);
    Vec4_t pts[5] = {{3, 3, 0, 1}, {-1, 1, 0, 1}, {1, 1, 0, 1}, {2, 0.5f, 0, 1}, {2, 2, 0, 1}};
    ConvexHull2D_SortByAngle(pts, 5);
    const float expect[5][2] = {{2, 0.5f}, {3, 3}, {1, 1}, {2, 2}, {-1, 1}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pts[i].x, expect[i][0]) << i;
        EXPECT_EQ(pts[i].y, expect[i][1]) << i;
    }
}

TEST(ShadowPoints, GrowFrom1024ByDoublingAndKeepThePoints) {
    Vec3Array a;
    a.Free();  // never used: only the fields go back to zero
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.capacity, 0);
    std::vector<std::int32_t> capacities;
    for (int i = 0; i < 2100; ++i) {
        EXPECT_EQ(a.Add(Vec4_t{float(i), float(-i), 0.5f * i, 1.0f}), i);
        EXPECT_GT(a.capacity, a.count);
        if (capacities.empty() || capacities.back() != a.capacity) capacities.push_back(a.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<std::int32_t>{1024, 2048, 4096}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data) % 16, 0u);
    for (int i : {0, 1023, 1024, 2047, 2099}) {
        const Vec4_t p = a.Get(i);
        EXPECT_EQ(p.x, float(i));
        EXPECT_EQ(p.y, float(-i));
        EXPECT_EQ(p.z, 0.5f * i);
    }
    a.Reserve(100);  // never shrinks
    EXPECT_EQ(a.capacity, 4096);
    a.Free();
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.capacity, 0);
}

// The box of the points of the box that lie in the volume, by sampling.
BoundingBox_t SampledIntersection(const BoundingBox_t& box, const D3DXMATRIX& w, const Frustum_t& volume, int steps) {
    BoundingBox_t out;
    BoundingBox_SetEmpty(&out);
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps; ++j)
            for (int k = 0; k <= steps; ++k) {
                const Vec4_t local{box.min.x + (box.max.x - box.min.x) * i / steps,
                                   box.min.y + (box.max.y - box.min.y) * j / steps,
                                   box.min.z + (box.max.z - box.min.z) * k / steps, 1.0f};
                D3DXVECTOR3 in{local.x, local.y, local.z}, p;
                platform::D3DXVec3TransformCoord(&p, &in, &w);
                if (InsideVolume(volume, Vec4_t{p.x, p.y, p.z, 1.0f}, 0.0f)) BoundingBox_AddPoint(&out, p.x, p.y, p.z);
            }
    return out;
}

TEST(ShadowFocus, PointsOutlineTheBoxInsideTheVolume) {
    SceneCameraInfo_t cam;
    SetCamera(&cam, {0, 5, 0}, {0, 5, 10}, 1.2f, 1.0f, 40.0f);
    D3DXMATRIX identity, turned, shift;
    platform::D3DXMatrixIdentity(&identity);
    platform::D3DXMatrixRotationY(&turned, 0.6f);
    platform::D3DXMatrixTranslation(&shift, 14.0f, 4.0f, 20.0f);
    MatrixMultiply(&turned, &turned, &shift);
    struct Case {
        BoundingBox_t box;
        const D3DXMATRIX* w;
        bool none;  // wholly inside, or wholly outside
    };
    const Case cases[] = {
        {{{-1, 4, 10, 1}, {1, 6, 12, 1}}, &identity, true},         // wholly inside
        {{{-100, -100, -50, 1}, {100, 100, -10, 1}}, &identity, true},  // behind the eye
        {{{-30, 0, 5, 1}, {30, 5, 30, 1}}, &identity, false},       // the ground under the view
        {{{-200, -200, -200, 1}, {200, 200, 30, 1}}, &identity, false},  // holds the near plane
        {{{-5, -5, -5, 1}, {5, 5, 5, 1}}, &turned, false},          // turned, across the right side
        {{{-3, -3, 10, 1}, {3, 3, 60, 1}}, &identity, false},       // through the far plane
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box.min.x);
        Vec3Array pts;
        ShadowAddBoxFrustumPoints(&pts, &c.box, c.w, &cam.volume);
        if (c.none) {
            EXPECT_EQ(pts.count, 0);
            pts.Free();
            continue;
        }
        ASSERT_GT(pts.count, 0);
        D3DXMATRIX wi;
        MatrixInverse(&wi, c.w);
        BoundingBox_t got;
        BoundingBox_SetEmpty(&got);
        for (int i = 0; i < pts.count; ++i) {
            const Vec4_t p = pts.Get(i);
            EXPECT_TRUE(InsideVolume(cam.volume, p, 1e-3f * (1.0f + std::fabs(p.z))));
            D3DXVECTOR3 in{p.x, p.y, p.z}, local;
            platform::D3DXVec3TransformCoord(&local, &in, &wi);
            EXPECT_GE(local.x, c.box.min.x - 1e-3f);
            EXPECT_LE(local.x, c.box.max.x + 1e-3f);
            EXPECT_GE(local.y, c.box.min.y - 1e-3f);
            EXPECT_LE(local.y, c.box.max.y + 1e-3f);
            EXPECT_GE(local.z, c.box.min.z - 1e-3f);
            EXPECT_LE(local.z, c.box.max.z + 1e-3f);
            BoundingBox_AddPoint(&got, p.x, p.y, p.z);
        }
        // With the box's own corners inside the volume (left out by design)
        // the points span the whole intersection: its sampled extent lies
        // within theirs and reaches it to the sampling step.
        for (int k = 0; k < 8; ++k) {
            const D3DXVECTOR3 local{(k & 1) ? c.box.max.x : c.box.min.x, (k & 2) ? c.box.max.y : c.box.min.y,
                                    (k & 4) ? c.box.max.z : c.box.min.z};
            D3DXVECTOR3 p;
            platform::D3DXVec3TransformCoord(&p, &local, c.w);
            if (InsideVolume(cam.volume, Vec4_t{p.x, p.y, p.z, 1.0f}, 0.0f)) BoundingBox_AddPoint(&got, p.x, p.y, p.z);
        }
        const BoundingBox_t want = SampledIntersection(c.box, *c.w, cam.volume, 40);
        const float step = 0.05f * std::max({c.box.max.x - c.box.min.x, c.box.max.y - c.box.min.y,
                                             c.box.max.z - c.box.min.z});
        EXPECT_NEAR(got.min.x, want.min.x, step);
        EXPECT_NEAR(got.min.y, want.min.y, step);
        EXPECT_NEAR(got.min.z, want.min.z, step);
        EXPECT_NEAR(got.max.x, want.max.x, step);
        EXPECT_NEAR(got.max.y, want.max.y, step);
        EXPECT_NEAR(got.max.z, want.max.z, step);
        pts.Free();
    }
}

TEST(ShadowCaster, VolumeHoldsTheViewAlongTheLightInTwelvePlanes) {
    SceneCameraInfo_t cam;
    SetCamera(&cam, {10, 8, 10}, {40, 0, 50}, 1.0f, 0.5f, 60.0f);
    const float ndc[10][3] = {{0, 0, 0},  {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
                              {0, -1, 1}, {-1, 0, 1},  {0, 0, 1},  {1, 0, 1}, {0, 1, 1}};
    Vec4_t pts[10];
    for (int i = 0; i < 10; ++i) {
        D3DXVECTOR3 in{ndc[i][0], ndc[i][1], ndc[i][2]}, out;
        platform::D3DXVec3TransformCoord(&out, &in, &cam.volume.inverse);
        pts[i] = Vec4_t{out.x, out.y, out.z, 1.0f};
    }
    const Vec4_t lights[] = {{0.3f, -0.9f, 0.1f, 1}, {1, 0, 0, 1},  {0.7f, 0.0f, 0.7f, 1},
                             {0, -1, 0, 1},          {-0.5f, -0.2f, -0.8f, 1}, {0.1f, 0.95f, 0.2f, 1}};
    for (const Vec4_t& l : lights) {
        DevirShadowParams_t params;
        params.vLightDir = l;
        ShadowCurrentParams() = &params;
        SceneCameraInfo_t shadow;
        Hull2D_t hull;
        D3DXMATRIX basis;
        ShadowBuildCasterVolume(pts, 10, &cam.volume, &shadow, &hull, &basis);
        const Frustum_t& v = shadow.volume;
        ASSERT_GE(v.count, 3);
        ASSERT_LE(v.count, 12);
        const Vec4_t lq = ShadowQuantizeDirection(l);
        for (int i = 0; i < v.count; ++i) {
            const Plane_t& p = v.planes[i];
            EXPECT_TRUE(std::isfinite(p.a) && std::isfinite(p.b) && std::isfinite(p.c) && std::isfinite(p.d));
        }
        for (float c : {v.box.min.x, v.box.min.y, v.box.min.z, v.box.max.x, v.box.max.y, v.box.max.z})
            EXPECT_TRUE(std::isfinite(c));
        // The hull's planes run along the light; every view point, moved
        // along the light either way, stays inside them.
        for (int i = 0; i < hull.count - 1; ++i) {
            const Plane_t& p = v.planes[i];
            EXPECT_NEAR(p.a * lq.x + p.b * lq.y + p.c * lq.z, 0.0f, 1e-3f * std::hypot(p.a, p.b, p.c));
        }
        for (const Vec4_t& p : pts)
            for (float s : {0.0f, 25.0f}) {
                const Vec4_t moved{p.x - lq.x * s, p.y - lq.y * s, p.z - lq.z * s, 1.0f};
                for (int i = 0; i < hull.count - 1; ++i)
                    EXPECT_GE(PlaneValue(v.planes[i], moved), -1e-3f * std::hypot(v.planes[i].a, v.planes[i].b,
                                                                                   v.planes[i].c) * 60.0f);
            }
        // The basis carries light space back to world: light space's z is
        // the light.
        EXPECT_NEAR(basis._31, lq.x, 1e-5f);
        EXPECT_NEAR(basis._32, lq.y, 1e-5f);
        EXPECT_NEAR(basis._33, lq.z, 1e-5f);
        // The view's side planes that face the light come after the hull's.
        int facing = 0;
        for (int i = 2; i < 6; ++i) {
            const Plane_t& p = cam.volume.planes[i];
            if (p.a * lq.x + p.b * lq.y + p.c * lq.z < -0.01f) ++facing;
        }
        EXPECT_EQ(v.count, std::min(12, hull.count - 1 + facing));
    }
    ShadowCurrentParams() = nullptr;
}

TEST(ShadowDepth, NearestViewDepthOfBoxes) {
    SceneCameraInfo_t cam;
    SetCamera(&cam, {0, 0, 0}, {0, 0, 1}, 1.5707963f, 1.0f, 100.0f);
    D3DXMATRIX identity, lifted;
    platform::D3DXMatrixIdentity(&identity);
    platform::D3DXMatrixTranslation(&lifted, 0.0f, 0.0f, 4.0f);
    const Vec4_t eye{0, 0, 0, 1}, dir{0, 0, 1, 0};
    struct Case {
        BoundingBox_t box;
        const D3DXMATRIX* w;
        float floor;
        float want;
    };
    const Case cases[] = {
        {{{-1, -1, 5, 1}, {1, 1, 6, 1}}, &identity, 0.5f, FLT_MAX},      // wholly inside: no say
        {{{-1, -1, -9, 1}, {1, 1, -5, 1}}, &identity, 0.5f, FLT_MAX},    // behind the eye
        {{{-50, -50, 5, 1}, {50, 50, 6, 1}}, &identity, 0.5f, 5.0f},     // a wall across the view
        {{{-1, -1, -3, 1}, {1, 1, 10, 1}}, &identity, 0.5f, 1.0f},       // around the eye: its sides
        {{{-1, -1, -3, 1}, {1, 1, 10, 1}}, &identity, 2.0f, 2.0f},       // the floor ends the search
        {{{-50, -50, 1, 1}, {50, 50, 2, 1}}, &lifted, 0.5f, 5.0f},       // moved by its matrix
        {{{3, -1, 2, 1}, {4, 1, 3, 1}}, &identity, 0.5f, 3.0f},          // across the right side
    };
    for (const Case& c : cases) {
        const float d = ShadowNearestViewDepth(&cam.volume, &c.box, c.w, c.floor, eye, dir);
        if (c.want == FLT_MAX)
            EXPECT_EQ(d, FLT_MAX);
        else
            EXPECT_NEAR(d, c.want, 1e-3f) << c.box.min.x << " " << c.box.min.z;
    }
}

TEST(ShadowGround, ClipsOnlyFallingPointsUnderAGroundWellBelow) {
    const Vec4_t v0{0, 10, 0, 1};
    struct Case {
        float ground;
        Vec4_t point;
        Vec4_t want;
    };
    const Case cases[] = {
        {9.95f, {0, -10, 20, 1}, {0, -10, 20, 1}},  // ground at most 0.1 below: nothing
        {9.91f, {0, -10, 20, 1}, {0, -10, 20, 1}},
        {9.85f, {0, -10, 20, 1}, {0, 9.85f, 0.15f, 1}},
        {0.0f, {0, -10, 20, 1}, {0, 0, 10, 1}},     // meets the ground half-way
        {0.0f, {0, 9.0f, 20, 1}, {0, 9.0f, 20, 1}},  // falls by 1 over 20: hits far beyond, kept
        {0.0f, {0, 9.96f, 1, 1}, {0, 9.96f, 1, 1}},  // falls by 0.04: kept as is
        {0.0f, {0, 12, 20, 1}, {0, 12, 20, 1}},      // rises
    };
    for (const Case& c : cases) {
        Vec4_t p = c.point;
        ShadowClipToGround(&p, 1, v0, c.ground);
        EXPECT_NEAR(p.x, c.want.x, 1e-4f);
        EXPECT_NEAR(p.y, c.want.y, 1e-4f);
        EXPECT_NEAR(p.z, c.want.z, 1e-4f);
    }
}

}  // namespace shadow_volume_test
