// The water's per-frame processor work: the octave animation of the wave
// generator at quality level 2 (8 octaves of 32 x 32 values from 256 noise
// frames) against a plain loop of the same multiply-adds, and the projector
// with the grid corners; neither may allocate once warm.
#include "bench/alloc_count.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/software_noisemaker.h"
#include "engine/qvt/world/water_surface.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const WaterQualityParams_t kWaterBenchLevel2{6, 4, 256, 512, 1024};

void BM_WaterCalcNoise(benchmark::State& state) {
    DevirAdvanceScene(0.01f, 1.0f);
    software_noisemaker_c noise(33, 65, kWaterBenchLevel2);
    noise.CalcNoise();
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        noise.CalcNoise();
        benchmark::DoNotOptimize(noise.Octave(7)[1023]);
    }
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(BenchAllocationCount().load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WaterCalcNoise);

// The same blend of three frames into eight octaves with fixed weights.
void BM_WaterPlainBlend(benchmark::State& state) {
    std::vector<float> frames(256u * 1024u, 0.25f);
    std::vector<float> octaves(8u * 1024u);
    int k = 0;
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) {
            const float* a = frames.data() + ((k + i) & 255) * 1024;
            const float* b = frames.data() + ((k + i + 1) & 255) * 1024;
            const float* c = frames.data() + ((k + i + 2) & 255) * 1024;
            float* out = octaves.data() + i * 1024;
            for (int n = 0; n < 1024; ++n) out[n] = 0.5f + 0.5f * (0.2f * a[n] + 0.3f * b[n] + 0.1f * c[n]);
        }
        ++k;
        benchmark::DoNotOptimize(octaves.data());
    }
}
BENCHMARK(BM_WaterPlainBlend);

void BM_WaterProjectorAndCorners(benchmark::State& state) {
    grid_surface_c surface(32, 64, kWaterBenchLevel2);
    const platform::D3DXVECTOR3 eye{0.0f, 10.0f, 0.0f}, at{0.0f, 9.42265f, 1.0f}, up{0.0f, 1.0f, 0.0f};
    platform::D3DXMATRIX view, projection, viewProjection;
    platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    platform::D3DXMatrixPerspectiveFovLH(&projection, 1.0471976f, 4.0f / 3.0f, 1.0f, 1000.0f);
    platform::D3DXMatrixMultiply(&viewProjection, &view, &projection);
    const float position[4] = {0.0f, 10.0f, 0.0f, 1.0f};
    surface.SetCamera(position, view, projection, viewProjection);
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        const bool visible = surface.ComputeProjector();
        surface.Noise().CalcCorners(surface.Range());
        benchmark::DoNotOptimize(visible);
        benchmark::DoNotOptimize(surface.Noise().Corners()[3].w);
    }
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(BenchAllocationCount().load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WaterProjectorAndCorners);

}  // namespace
