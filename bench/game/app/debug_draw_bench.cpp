// A 128-segment debug fence drawn through the game's debug-draw port against
// the same vertices pushed straight into the immediate batch (the port's
// cost is what the ratio shows; it should stay near 1).
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/render/draw.h"
#include "game/app/debug_draw_install.h"
#include "game/core/debug_draw.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Both benchmarks share this count, so they draw the same 768 line vertices: six for each of 128
// segments.
constexpr int kFenceSegments = 128;

void BM_DebugFenceThroughPort(benchmark::State& state) {
    render_bench::BenchDevice device;
    if (!device.ok) return state.SkipWithError("no device");
    DrawCreateBuffers();
    qx::installDebugDraw();
    DrawBeginScene();
    const float centre[4] = {1, 2, 3, 1};
    for (auto _ : state) {
        debug_draw_circle_fence(centre, 0.1f, 2.5f, 0xFFFF0000, 0xFF00FF00, kFenceSegments);
        // Emptied in each pass so the log doesn't grow with the iteration count; the baseline does
        // the same, which keeps the ratio fair.
        platform::d3d9null::call_log().clear();
    }
    DrawEndScene();
    set_debug_draw_port(nullptr);
    DrawReleaseBuffers();
}
BENCHMARK(BM_DebugFenceThroughPort);

void BM_DebugFenceStraight(benchmark::State& state) {
    render_bench::BenchDevice device;
    if (!device.ok) return state.SkipWithError("no device");
    DrawCreateBuffers();
    DrawBeginScene();
    float x[kFenceSegments + 1], y[kFenceSegments + 1];
    for (int k = 0; k <= kFenceSegments; ++k) {
        // The modulo turns k = 128 into angle 0, so the last point equals the first bit for bit
        // and the ring closes without a rounding gap.
        const float a = 6.2831853f * static_cast<float>(k % kFenceSegments) / kFenceSegments;
        x[k] = 2.5f * std::cos(a);
        y[k] = 2.5f * std::sin(a);
    }
    for (auto _ : state) {
        DrawBegin(platform::D3DPT_LINELIST);
        for (int k = 1; k <= kFenceSegments; ++k) {
            // A segment is three lines, hence six vertices: the bottom edge, the riser and the top
            // edge. Room for them is asked for once, before the first.
            DrawEnsureRoom(6);
            DrawSetColor(0xFFFF0000);
            DrawVertex3f(x[k - 1], y[k - 1], 0.0f);
            DrawVertex3f(x[k], y[k], 0.0f);
            DrawVertex3f(x[k], y[k], 0.0f);
            // The colour changes halfway through the riser, which therefore starts red at height 0
            // and ends green at 0.1.
            DrawSetColor(0xFF00FF00);
            DrawVertex3f(x[k], y[k], 0.1f);
            DrawVertex3f(x[k - 1], y[k - 1], 0.1f);
            DrawVertex3f(x[k], y[k], 0.1f);
        }
        DrawEnd();
        platform::d3d9null::call_log().clear();
    }
    DrawEndScene();
    DrawReleaseBuffers();
}
BENCHMARK(BM_DebugFenceStraight);

}  // namespace
