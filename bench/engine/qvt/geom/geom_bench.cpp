// Per-frame hot paths of the geometry library: matrix products and inverses
// (against GLM's), view-volume culling and the ray and overlap tests.
#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/geom/overlap.h"
#include "engine/qvt/geom/principal_axes.h"
#include "engine/qvt/geom/ray_tests.h"

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <glm/glm.hpp>

#include <cstring>
#include <random>
#include <vector>

using namespace platform;

namespace {

// The fixed seed gives each benchmark the same matrices, so the times of the two libraries
// compare. A rotation with a translation can be inverted, so the inverse benchmarks meet no
// singular input.
std::vector<D3DXMATRIX> Matrices(int n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    std::vector<D3DXMATRIX> out(n);
    for (D3DXMATRIX& m : out) {
        D3DXMatrixRotationYawPitchRoll(&m, d(rng), d(rng), d(rng));
        // The translation sits in the fourth row and is written after the rotation, which fills
        // the whole matrix. Each component lies between -100 and 100.
        m._41 = d(rng) * 50;
        m._42 = d(rng) * 50;
        m._43 = d(rng) * 50;
    }
    return out;
}

void BM_MatrixMultiply(benchmark::State& state) {
    const auto ms = Matrices(64);
    D3DXMATRIX out;
    std::size_t i = 0;
    for (auto _ : state) {
        // Multiplies neighbours in the list; the mask makes 63 pair with 0.
        MatrixMultiply(&out, &ms[i & 63], &ms[(i + 1) & 63]);
        benchmark::DoNotOptimize(out);
        ++i;
    }
}
BENCHMARK(BM_MatrixMultiply);

void BM_GlmMultiply(benchmark::State& state) {
    const auto ms = Matrices(64);
    std::vector<glm::mat4> gs(64);
    // The 16 floats can be copied as they lie: row-major storage for row vectors and GLM's
    // column-major storage for column vectors both put the translation in elements 12 to 14.
    for (int k = 0; k < 64; ++k) std::memcpy(&gs[k], ms[k].f, 64);
    glm::mat4 out;
    std::size_t i = 0;
    for (auto _ : state) {
        // The factors are swapped because GLM multiplies for column vectors: A * B there is gB *
        // gA here, and the result has the same floats in memory.
        out = gs[(i + 1) & 63] * gs[i & 63];
        benchmark::DoNotOptimize(out);
        ++i;
    }
}
BENCHMARK(BM_GlmMultiply);

void BM_MatrixInverse(benchmark::State& state) {
    const auto ms = Matrices(64);
    D3DXMATRIX out;
    std::size_t i = 0;
    for (auto _ : state) {
        MatrixInverse(&out, &ms[i & 63]);
        benchmark::DoNotOptimize(out);
        ++i;
    }
}
BENCHMARK(BM_MatrixInverse);

void BM_GlmInverse(benchmark::State& state) {
    const auto ms = Matrices(64);
    std::vector<glm::mat4> gs(64);
    for (int k = 0; k < 64; ++k) std::memcpy(&gs[k], ms[k].f, 64);
    glm::mat4 out;
    std::size_t i = 0;
    for (auto _ : state) {
        // GLM's general 4 x 4 inverse, on the same 64 matrices as the benchmark above.
        out = glm::inverse(gs[i & 63]);
        benchmark::DoNotOptimize(out);
        ++i;
    }
}
BENCHMARK(BM_GlmInverse);

Frustum_t Volume() {
    D3DXMATRIX view, proj, m;
    const D3DXVECTOR3 eye{0, 30, -40}, at{0, 0, 60}, up{0, 1, 0};
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, 1.0f, 1.5f, 1.0f, 300.0f);
    // With row vectors the view comes first and the projection second, so the planes taken from
    // the product are in world space.
    D3DXMatrixMultiply(&m, &view, &proj);
    Frustum_t f;
    f.FromMatrix(&m);
    return f;
}

std::vector<BoundingBox_t> Boxes(int n) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> pos(-200.0f, 200.0f), size(0.5f, 8.0f);
    std::vector<BoundingBox_t> out(n);
    for (BoundingBox_t& b : out) {
        // One draw of centre and half size serves both corners, so min stays below max. The
        // heights are flattened to -40 to 40 and z runs from -50 to 350, which reaches from behind
        // the eye at z = -40 to beyond the far distance of 300, so the culling tests meet boxes on
        // either side of the volume's planes.
        const float x = pos(rng), y = pos(rng) * 0.2f, z = pos(rng) + 150, s = size(rng);
        b = BoundingBox_t{{x - s, y - s, z - s, 1}, {x + s, y + s, z + s, 1}};
    }
    return out;
}

void BM_FrustumClassifyBox(benchmark::State& state) {
    const Frustum_t f = Volume();
    const auto boxes = Boxes(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask 1023 goes with the 1,024 boxes, here and in the benchmarks below.
        benchmark::DoNotOptimize(Frustum_t::ClassifyBox(&boxes[i & 1023], &f));
        ++i;
    }
}
BENCHMARK(BM_FrustumClassifyBox);

void BM_FrustumSphereOutside(benchmark::State& state) {
    const Frustum_t f = Volume();
    const auto boxes = Boxes(1024);
    std::vector<BoundSphere_t> spheres(1024);
    // The spheres come from the boxes of the box test, so both culling tests see the same places;
    // the conversion stays outside the timing.
    for (int k = 0; k < 1024; ++k) BoundSphere_FromBox(&spheres[k], &boxes[k]);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Frustum_t::SphereOutside(&spheres[i & 1023], &f));
        ++i;
    }
}
BENCHMARK(BM_FrustumSphereOutside);

void BM_IntersectsBounds(benchmark::State& state) {
    const auto boxes = Boxes(1024);
    // Centred near the middle of the box cloud, which spreads around z = 150; with radius 40 it
    // reaches some boxes and misses others.
    const BoundSphere_t s{{10, 0, 150, 1}, 40};
    Contact_t c;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Frustum_t::IntersectsBounds(&c, &s, &boxes[i & 1023]));
        ++i;
    }
}
BENCHMARK(BM_IntersectsBounds);

// Corners are drawn independently in a cube from -5 to 5, so the triangles face any way and vary
// widely in size.
std::vector<Triangle_t> Triangles(int n) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-5.0f, 5.0f);
    std::vector<Triangle_t> out(n);
    for (Triangle_t& t : out)
        t = Triangle_t{{pos(rng), pos(rng), pos(rng), 1}, {pos(rng), pos(rng), pos(rng), 1},
                       {pos(rng), pos(rng), pos(rng), 1}};
    return out;
}

void BM_SegmentTriangleContact(benchmark::State& state) {
    const auto tris = Triangles(1024);
    // Runs from above the cube to below it, close to the y axis, so whether it hits depends on the
    // triangle and not on the segment's length.
    const Vec4_t a{0.1f, 10, 0.2f, 1}, b{-0.1f, -10, 0.3f, 1};
    Contact_t c;
    float f;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Segment_TriangleContact(&c, a, b, &tris[i & 1023], &f));
        ++i;
    }
}
BENCHMARK(BM_SegmentTriangleContact);

void BM_RayTriangleContact(benchmark::State& state) {
    const auto tris = Triangles(1024);
    // Starts where the segment above does and points straight down; the direction has unit length
    // and w = 0, as it is not a point.
    const Ray_t ray{{0.1f, 10, 0.2f, 1}, {0, -1, 0, 0}};
    Contact_t c;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ray_TriangleContactTwoSided(&c, &ray, &tris[i & 1023], nullptr));
        ++i;
    }
}
BENCHMARK(BM_RayTriangleContact);

void BM_SegmentClipToBox(benchmark::State& state) {
    const auto boxes = Boxes(1024);
    // Crosses the box cloud slantwise through its middle, from x = -100 to 100 and z = 100 to 250.
    const Vec4_t a{-100, 0, 100, 1}, b{100, 2, 250, 1};
    std::size_t i = 0;
    for (auto _ : state) {
        // Set anew for each box, so every clip begins with the same range, from 0 to nearly the
        // largest float, and nothing carries over from the box before.
        float n = 0, f = 3.4e38f;
        benchmark::DoNotOptimize(Segment_ClipToBox(a, b, boxes[i & 1023].min, boxes[i & 1023].max, n, f));
        ++i;
    }
}
BENCHMARK(BM_SegmentClipToBox);

void BM_TriangleBoxOverlap(benchmark::State& state) {
    const auto tris = Triangles(1024);
    // A box of side 1 among triangles spread over a cube of side 10, which gives the test both
    // overlaps and misses.
    const BoundingBox_t box{{-0.5f, -0.5f, -0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Triangle_BoxOverlap(&box, &tris[i & 1023]));
        ++i;
    }
}
BENCHMARK(BM_TriangleBoxOverlap);

void BM_SphereTriangleListPenetration(benchmark::State& state) {
    const auto tris = Triangles(64);
    const BoundSphere_t s{{0, 0, 0, 1}, 1.5f};
    Vec4_t push;
    // One iteration handles the whole list of 64 triangles, so its time is not that of a single
    // test as above.
    for (auto _ : state) benchmark::DoNotOptimize(BoundSphere_TriangleListPenetration(&s, tris.data(), 64, &push));
}
BENCHMARK(BM_SphereTriangleListPenetration);

}  // namespace

// Fitting an oriented box to 10,000 points against Eigen's solver of the
// same covariance (the fit also measures the extents).
namespace {

std::vector<Vec4_t> Cloud(int n) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    platform::D3DXMATRIX turn;
    platform::D3DXMatrixRotationYawPitchRoll(&turn, 0.3f, 1.1f, -0.4f);
    std::vector<Vec4_t> out(n);
    // Before the turn the points fill half extents of 30, 10 and 2. Three clearly different
    // spreads give the covariance three distinct axes, and the turn keeps those off the coordinate
    // axes, so the fit has a real rotation to find.
    for (Vec4_t& p : out) p = Vec4_TransformPoint(Vec4_t{d(rng) * 3, d(rng), d(rng) * 0.2f, 1}, &turn);
    return out;
}

void BM_OrientedBoxFitPoints(benchmark::State& state) {
    const auto pts = Cloud(10000);
    OrientedBox_t box;
    for (auto _ : state) {
        OrientedBox_FitPoints(pts.data(), 10000, &box);
        benchmark::DoNotOptimize(box);
    }
}
BENCHMARK(BM_OrientedBoxFitPoints);

void BM_EigenCovarianceSolve(benchmark::State& state) {
    const auto pts = Cloud(10000);
    for (auto _ : state) {
        // The mean needs a pass of its own, since the covariance is summed from the distances to
        // it. The sums are in double although the points are floats.
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (const Vec4_t& p : pts) mean += Eigen::Vector3d(p.x, p.y, p.z);
        mean /= 10000.0;
        Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
        for (const Vec4_t& p : pts) {
            const Eigen::Vector3d d = Eigen::Vector3d(p.x, p.y, p.z) - mean;
            // The sum is not divided by the number of points: that scales the eigenvalues but
            // leaves the eigenvectors, the box's axes, unchanged.
            cov += d * d.transpose();
        }
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
        benchmark::DoNotOptimize(solver.eigenvectors());
    }
}
BENCHMARK(BM_EigenCovarianceSolve);

}  // namespace
