// Immediate drawing on the null device: 100,000 vertices appended one by one
// and sent in batches, against a plain copy of the same 2.4 MB.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/render/draw.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Measures what immediate drawing costs per vertex, and what one memcpy of as many DrawVertex_t
// records costs. The drawing run needs a working device, then the buffers, the scene and the reset
// states in that order, and ends the scene before releasing the buffers.
constexpr int kDrawBenchVertices = 100000;

void BM_DrawVertices(benchmark::State& state) {
    render_bench::BenchDevice device;
    if (!device.ok) return state.SkipWithError("no device");
    DrawCreateBuffers();
    DrawBeginScene();
    DrawResetStates();
    for (auto _ : state) {
        DrawBegin(platform::D3DPT_TRIANGLELIST);
        for (int i = 0; i < kDrawBenchVertices; ++i) {
            // Asked for each vertex, so the room check is part of the measured cost.
            DrawEnsureRoom(1);
            DrawVertex3f(static_cast<float>(i), 1.0f, 2.0f);
        }
        DrawEnd();
        platform::d3d9null::call_log().clear();
    }
    // Widened to 64 bits first: at 2.4 MB an iteration, 32 bits would overflow after 894
    // iterations.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kDrawBenchVertices *
                            static_cast<std::int64_t>(sizeof(DrawVertex_t)));
    DrawEndScene();
    DrawReleaseBuffers();
}
BENCHMARK(BM_DrawVertices);

void BM_DrawVerticesPlainCopy(benchmark::State& state) {
    std::vector<DrawVertex_t> source(kDrawBenchVertices, DrawVertex_t{1, 2, 3, 4, 5, 6}), target(kDrawBenchVertices);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(DrawVertex_t));
        // Makes the compiler treat the copy as seen, so it cannot drop the repeated ones.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kDrawBenchVertices *
                            static_cast<std::int64_t>(sizeof(DrawVertex_t)));
}
BENCHMARK(BM_DrawVerticesPlainCopy);

}  // namespace
