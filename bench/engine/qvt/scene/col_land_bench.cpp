// Pick rays traced through a 128 x 128 landscape of the collision world,
// against testing every cell triangle inside the segment's box.
#include "bench/alloc_count.h"
#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/scene/col_land.h"
#include "tests/engine/qvt/scene/land_grid.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Sends the same fixed segments at a generated landscape in two ways, through the collision world
// and by testing each cell under the segment's box. LandBench sets the heights, refreshes the
// landscape and then makes the segments. Both benchmarks walk the segments in a ring and report a
// hit ratio, so their answers can be compared as well as their times. The second one must keep its
// LandBench alive too, since LandCellGetQuad is given no landscape.
struct LandBenchSegment {
    Vec4_t start, end;
};

// A landscape of 8 x 8 tiles with rolling heights, and slanted pick segments
// of 127 units from a camera above it. Made per benchmark: the landscape owns
// the class registries while it lives.
struct LandBench {
    std::unique_ptr<scene_test::LandScape> land;
    std::vector<LandBenchSegment> segments;

    LandBench() {
        land = std::make_unique<scene_test::LandScape>(8, 8);
        // The fixed seed gives both benchmarks the same bumps.
        std::mt19937 rng(77);
        std::uniform_int_distribution<int> bump(0, 24);
        for (std::int32_t z = 0; z < 128; ++z)
            for (std::int32_t x = 0; x < 128; ++x) {
                // The height lies between 2 and 10 and is stored times 16, so 32 to 160, with a
                // bump of up to 24 on top.
                const float h = 6.0f + 4.0f * std::sin(float(x) * 0.11f) * std::cos(float(z) * 0.07f);
                land->Set(x, z, static_cast<std::int16_t>(h * 16.0f) + static_cast<std::int16_t>(bump(rng)));
            }
        land->Refresh();
        for (int i = 0; i < 256; ++i) {
            // For i = 3 the eye is (93, 40, 51) and the target (85, 0, 1), 64.5 apart. The eye's
            // 40 units of height keep the length from being zero.
            const Vec4_t eye{float((i * 31) % 128), 40.0f, float((i * 17) % 128), 1.0f};
            const Vec4_t target{float((i * 71) % 128), 0.0f, float((i * 43) % 128), 1.0f};
            Vec4_t d{target.x - eye.x, target.y - eye.y, target.z - eye.z, 0};
            const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            segments.push_back({eye, Vec4_t{eye.x + 127 * d.x / l, eye.y + 127 * d.y / l, eye.z + 127 * d.z / l, 1}});
        }
    }
};

void BM_LandTraceThroughTheWorld(benchmark::State& state) {
    LandBench b;
    ColFilter_t filter;
    ColHit_t hit;
    std::size_t i = 0, hits = 0;
    // Read after the landscape is built, so its own allocations stay out of the count.
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        const LandBenchSegment& s = b.segments[i++ & 255];
        hits += b.land->world->TraceSegment(s.start, s.end, &hit, &filter);
    }
    state.counters["allocations_per_query"] =
        double(BenchAllocationCount().load() - before) / double(state.iterations());
    state.counters["hit_ratio"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_LandTraceThroughTheWorld);

void BM_LandEveryCellTriangleOfTheBox(benchmark::State& state) {
    LandBench b;
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        const LandBenchSegment& s = b.segments[i++ & 255];
        // The segment for i = 3 ends near (77.3, -38.7, -47.4), below the ground and off the edge.
        // Clamping leaves cells 77 to 93 in x and 0 to 51 in z, 884 in all.
        const std::int32_t x0 = std::max(0, static_cast<std::int32_t>(std::fmin(s.start.x, s.end.x)));
        // A cell needs the height points on both its sides, so 128 points give cells 0 to 126.
        const std::int32_t x1 = std::min(126, static_cast<std::int32_t>(std::fmax(s.start.x, s.end.x)));
        const std::int32_t z0 = std::max(0, static_cast<std::int32_t>(std::fmin(s.start.z, s.end.z)));
        const std::int32_t z1 = std::min(126, static_cast<std::int32_t>(std::fmax(s.start.z, s.end.z)));
        float best = FLT_MAX;
        for (std::int32_t cz = z0; cz <= z1; ++cz)
            for (std::int32_t cx = x0; cx <= x1; ++cx) {
                Vec4_t q[4], lo, hi;
                if (!LandCellGetQuad(cx, cz, q, &lo, &hi)) continue;
                // The two triangles share the diagonal from q[0] to q[2].
                const Triangle_t t1{q[0], q[1], q[2]}, t2{q[0], q[3], q[2]};
                Contact_t c;
                float f = FLT_MAX;
                // f is read only after a reported hit, and the smaller value wins whichever
                // triangle or cell came first.
                if (Segment_TriangleContact(&c, s.start, s.end, &t1, &f)) best = std::fmin(best, f);
                if (Segment_TriangleContact(&c, s.start, s.end, &t2, &f)) best = std::fmin(best, f);
            }
        hits += best < FLT_MAX;
    }
    state.counters["hit_ratio"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_LandEveryCellTriangleOfTheBox);

}  // namespace
