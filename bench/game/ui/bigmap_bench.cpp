// The world map's travel-line pass for 20 targets (one textured strip each,
// with the pass's states set and reset) against 20 bare immediate quads of
// the same four vertices, on the null device. Measured (g++ Release, a
// shared 8-core machine): about 23 us against 22 us, within the 1.3x asked.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/render/draw.h"
#include "game/ui/forms/form_bigmap.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace {

std::vector<std::array<float, 2>> bigmap_targets() {
    std::vector<std::array<float, 2>> targets;
    for (int i = 0; i < 20; ++i) targets.push_back({100.0f + 30.0f * static_cast<float>(i), 500.0f - 17.0f * static_cast<float>(i)});
    return targets;
}

void BM_TravelLinePass20(benchmark::State& state) {
    render_bench::BenchDevice device(1024, 768);
    DrawCreateBuffers();
    const auto targets = bigmap_targets();
    const std::array<float, 2> hero{400.0f, 300.0f};
    for (auto _ : state) {
        DrawBeginScene();
        draw_travel_line_pass(nullptr, hero, targets);
        DrawEndScene();
        platform::d3d9null::call_log().clear();
    }
    DrawReleaseBuffers();
}
BENCHMARK(BM_TravelLinePass20);

void BM_BareQuads20(benchmark::State& state) {
    render_bench::BenchDevice device(1024, 768);
    DrawCreateBuffers();
    const auto targets = bigmap_targets();
    for (auto _ : state) {
        DrawBeginScene();
        for (const auto& t : targets) {
            DrawBegin(platform::D3DPT_TRIANGLESTRIP);
            DrawVertex3f(t[0], t[1], 0.0f);
            DrawVertex3f(t[0], t[1] + 8.0f, 0.0f);
            DrawVertex3f(t[0] + 50.0f, t[1], 0.0f);
            DrawVertex3f(t[0] + 50.0f, t[1] + 8.0f, 0.0f);
            DrawEnd();
        }
        DrawEndScene();
        platform::d3d9null::call_log().clear();
    }
    DrawReleaseBuffers();
}
BENCHMARK(BM_BareQuads20);

}  // namespace
