// The collision mesh builder on a seeded soup of 2,000 triangles: quadratic
// by design (tools only), tracked so that a change of its cost shows.
#include "engine/qvt/geom/colmesh_builder.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

void BM_ColMeshBuilder2000(benchmark::State& state) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    std::vector<Vec4_t> corners(6000);
    for (Vec4_t& c : corners) c = Vec4_t{coordinate(random), coordinate(random), coordinate(random), 1.0f};
    for (auto _ : state) {
        ColMeshGenerator_c generator;
        for (std::size_t i = 0; i < corners.size(); i += 3)
            generator.AddTriangle(corners[i], corners[i + 1], corners[i + 2]);
        ColMeshPart_t* part = generator.Build();
        benchmark::DoNotOptimize(part);
        ColMeshBuiltPartFree(part);
    }
}
BENCHMARK(BM_ColMeshBuilder2000)->Unit(benchmark::kMillisecond);

}  // namespace
