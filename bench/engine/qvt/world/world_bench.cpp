// The engine world's per-frame work: the tile vertex build against a copy of
// its bytes, height queries against bilinear reads of a flat array, land
// triangles against a walk over the cells, and the light update; none of
// them may allocate once warm.
#include "bench/alloc_count.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/world/devir_heights.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/tile_geometry.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A current 8 x 8 tile world of rolling heights.
struct WorldBenchWorld {
    WorldBenchWorld() {
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        world = new DevirWorld_c(8, 8);
        // Heights are stored in sixteenths of a unit, hence the 0.0625 in the comparison loops:
        // the wave spans 1200 to 2000, which is 75 to 125 units.
        std::int16_t* h = world->Heights();
        for (std::int32_t z = 0; z < world->HeightsDepth(); ++z)
            for (std::int32_t x = 0; x < world->HeightsWidth(); ++x)
                h[z * world->HeightsWidth() + x] = static_cast<std::int16_t>(1600 + 400 * std::sin(x * 0.1) * std::cos(z * 0.13));
        world->ReplaceLandObjects();
        // The tile build and the height query take no world argument, so they need this one to be
        // current.
        DevirWorld_c::SetCurrent(world);
    }
    // The world stops being current before the reference held since its creation is dropped, and
    // the class registries are emptied only after that.
    ~WorldBenchWorld() {
        DevirWorld_c::SetCurrent(nullptr);
        world->ReleaseRef();
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
    }
    DevirWorld_c* world;
};

// Call after the timed loop with a count taken just before it. The average goes into the report,
// but the raw total decides, so a single allocation fails the benchmark.
void WorldBenchAllocations(benchmark::State& state, std::uint64_t before) {
    const std::uint64_t allocations = BenchAllocationCount().load() - before;
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0) state.SkipWithError("the work allocated memory");
}

void BM_BuildTileVertices(benchmark::State& state) {
    WorldBenchWorld w;
    std::vector<TerrainVertex_t> out(kTileVertexCount);
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        DevirBuildTileVertices(3, 4, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    WorldBenchAllocations(state, before);
}
BENCHMARK(BM_BuildTileVertices);

void BM_CopyTileVertexBytes(benchmark::State& state) {
    std::vector<TerrainVertex_t> from(kTileVertexCount), to(kTileVertexCount);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kTileVertexCount * sizeof(TerrainVertex_t));  // 3,468 bytes
        benchmark::DoNotOptimize(to.data());
        // Makes the compiler assume the copied bytes are read, so it cannot drop a copy that the
        // next iteration repeats.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyTileVertexBytes);

void BM_GetHeightMillion(benchmark::State& state) {
    WorldBenchWorld w;
    std::mt19937 rng(1);
    // Eight tiles of 16 cells span 128 cells, and stopping at 127 leaves room for the reads one
    // column and one row further on in the flat-array comparison.
    std::uniform_real_distribution<float> c(0.0f, 127.0f);
    std::vector<float> points(2000);
    for (float& p : points) p = c(rng);
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        float sum = 0.0f;
        // Neighbouring values form the pairs, the last wrapping to points[0], so 2,000 numbers
        // give 2,000 positions, each queried 500 times.
        for (int i = 0; i < 1000000; ++i) sum += DevirGetHeight(points[i % 2000], points[(i + 1) % 2000]);
        benchmark::DoNotOptimize(sum);
    }
    WorldBenchAllocations(state, before);
}
BENCHMARK(BM_GetHeightMillion)->Unit(benchmark::kMillisecond);

void BM_FlatArrayBilinearMillion(benchmark::State& state) {
    WorldBenchWorld w;
    const std::int16_t* h = w.world->Heights();
    const std::int32_t width = w.world->HeightsWidth();
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> c(0.0f, 127.0f);
    std::vector<float> points(2000);
    for (float& p : points) p = c(rng);
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < 1000000; ++i) {
            const float x = points[i % 2000], z = points[(i + 1) % 2000];
            const auto ix = static_cast<std::int32_t>(x), iz = static_cast<std::int32_t>(z);
            const float fx = x - ix, fz = z - iz;
            const std::int16_t* r0 = h + iz * width + ix;
            const std::int16_t* r1 = r0 + width;
            // Blends along x in both rows, then along z. With r0 = 1600, 1616, r1 = 1632, 1648, fx
            // = 0.25 and fz = 0.5 the rows give 1604 and 1636, their blend 1620, and the scale
            // 101.25.
            sum += ((1 - fz) * (r0[0] * (1 - fx) + r0[1] * fx) + fz * (r1[0] * (1 - fx) + r1[1] * fx)) * 0.0625f;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FlatArrayBilinearMillion)->Unit(benchmark::kMillisecond);

void BM_CollectLandTriangles(benchmark::State& state) {
    WorldBenchWorld w;
    std::vector<DevirWorld_c::LandTriangle_t> out;
    // Warm-up with a box enclosing the measured one, so out can already have the capacity the
    // timed calls need.
    w.world->CollectLandTriangles(out, Vec4_t{10, 0, 10, 1}, Vec4_t{40, 2000, 40, 1});
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        w.world->CollectLandTriangles(out, Vec4_t{10.5f, 0, 10.5f, 1}, Vec4_t{39.5f, 2000, 39.5f, 1});
        benchmark::DoNotOptimize(out.data());
    }
    WorldBenchAllocations(state, before);
}
BENCHMARK(BM_CollectLandTriangles);

void BM_BruteForceCellWalk(benchmark::State& state) {
    WorldBenchWorld w;
    const std::int16_t* h = w.world->Heights();
    const std::int32_t width = w.world->HeightsWidth();
    std::vector<DevirWorld_c::LandTriangle_t> out;
    // The walk yields 30 * 30 * 2 = 1,800 triangles, so this capacity is never outgrown.
    out.reserve(4096);
    for (auto _ : state) {
        out.clear();
        // Cells 10 to 39 on each axis are those that the collecting benchmark's box from 10.5 to
        // 39.5 touches.
        for (int z = 10; z < 40; ++z)
            for (int x = 10; x < 40; ++x) {
                const auto p = [&](int cx, int cz) {
                    return Vec4_t{static_cast<float>(cx), h[cz * width + cx] * 0.0625f, static_cast<float>(cz), 1.0f};
                };
                out.push_back({{p(x, z), p(x + 1, z), p(x + 1, z + 1)}});
                out.push_back({{p(x + 1, z + 1), p(x, z + 1), p(x, z)}});
            }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BruteForceCellWalk);

void BM_UpdateLight(benchmark::State& state) {
    DevirResetLight();
    // Set after the reset and before the warm-up, so the uncounted first update runs with the same
    // eFog value as the measured ones.
    DevirGetTimeState()->eFog = 2;
    DevirUpdateLight(0.016);
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        DevirUpdateLight(0.016);
        benchmark::DoNotOptimize(DevirGetLightState()->cAmbient[0]);
    }
    WorldBenchAllocations(state, before);
    // The light state outlives this function, so it is reset for whatever runs next.
    DevirResetLight();
}
BENCHMARK(BM_UpdateLight);

}  // namespace
