// The frame on the null device, against the device work it cannot avoid:
// - the title-screen frame (a core, no location, no camera) against its
//   clear and present alone;
// - one frame handed to a running recording at 1280 x 720 (front buffer
//   read, turned into a bottom-up 24-bit picture and appended to the AVI
//   file) against a memcpy of the frame's bytes.
// The null device logs every call it takes; the log is emptied each
// iteration, in both the measured path and its baseline.
#include "bench/engine/qvt/render/bench_device.h"

#include "game/app/frame.h"
#include "game/app/screen_capture.h"
#include "game/core/module_core.h"
#include "game/core/screen_port.h"

#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"

#include "platform/d3d9/null_device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "bench/alloc_count.h"
#include <vector>



namespace {

constexpr int kVideoWidth = 1280;
constexpr int kVideoHeight = 720;

// The device and a core with nothing loaded: the title screen's frame.
struct TitleFrame {
    explicit TitleFrame(int width, int height) : device(width, height) {
        core = ModuleCore_c::Instance();
        set_screen_port(&qx::renderScreenPort());
    }
    ~TitleFrame() {
        core->video_writer.reset();
        set_screen_port(nullptr);
        ModuleCore_c::Destroy();
    }
    render_bench::BenchDevice device;
    ModuleCore_c* core = nullptr;
};

// Allocations per iteration beside the time, with the null device's own
// log lines per iteration (each line allocates its text).
// `excluded` are allocations of paused set-up inside the run.
void countAllocations(benchmark::State& state, std::uint64_t before, std::uint64_t logLines,
                      std::uint64_t excluded = 0) {
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["allocs/iter"] = static_cast<double>(BenchAllocationCount().load() - before - excluded) / iterations;
    state.counters["device log lines/iter"] = static_cast<double>(logLines) / iterations;
}

void BM_TitleScreenFrame(benchmark::State& state) {
    TitleFrame title(800, 600);
    if (!title.device.ok) return state.SkipWithError("no device");
    qx::frameCallback();  // the first frame settles what the frame keeps
    platform::d3d9null::call_log().clear();
    std::uint64_t lines = 0;
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        qx::frameCallback();
        lines += platform::d3d9null::call_log().size();
        platform::d3d9null::call_log().clear();
    }
    countAllocations(state, before, lines);
}
BENCHMARK(BM_TitleScreenFrame);

void BM_ClearAndPresent(benchmark::State& state) {
    TitleFrame title(800, 600);
    if (!title.device.ok) return state.SkipWithError("no device");
    constexpr std::uint32_t kClearAll =
        platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER | platform::D3DCLEAR_STENCIL;
    std::uint64_t lines = 0;
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        RenderClear(kClearAll, 0, 1.0f, 0);
        RenderPresent(nullptr);
        lines += platform::d3d9null::call_log().size();
        platform::d3d9null::call_log().clear();
    }
    countAllocations(state, before, lines);
}
BENCHMARK(BM_ClearAndPresent);

// A recording into the null file: the whole frame path without filling
// a disk. Each writer is restarted well before the AVI's 32-bit sizes end.
void BM_CaptureVideoFrame(benchmark::State& state) {
    platform::d3d9null::reset();
    platform::D3DDISPLAYMODE mode{kVideoWidth, kVideoHeight, 60, platform::D3DFMT_X8R8G8B8};
    platform::d3d9null::set_display_mode(mode);
    {
        TitleFrame title(kVideoWidth, kVideoHeight);
        if (!title.device.ok) {
            state.SkipWithError("no device");
        } else {
            title.core->video_writer = screen_port().create_video_writer("/dev/null");
            title.core->capture_video_frame();  // the start: file, stream, grab surface
            platform::d3d9null::call_log().clear();
            std::uint64_t lines = 0, frames = 1, restarts = 0;
            const std::uint64_t before = BenchAllocationCount().load();
            for (auto _ : state) {
                if (++frames % 512 == 0) {
                    state.PauseTiming();
                    const std::uint64_t paused = BenchAllocationCount().load();
                    title.core->video_writer = screen_port().create_video_writer("/dev/null");
                    title.core->capture_video_frame();
                    platform::d3d9null::call_log().clear();
                    restarts += BenchAllocationCount().load() - paused;
                    state.ResumeTiming();
                }
                title.core->capture_video_frame();
                lines += platform::d3d9null::call_log().size();
                platform::d3d9null::call_log().clear();
            }
            countAllocations(state, before, lines, restarts);
            state.SetBytesProcessed(state.iterations() * ((kVideoWidth * 3 + 3) & ~3) * kVideoHeight);
        }
    }
    platform::d3d9null::reset();
}
BENCHMARK(BM_CaptureVideoFrame)->Unit(benchmark::kMicrosecond);

void BM_MemcpyVideoFrame(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>((kVideoWidth * 3 + 3) & ~3) * kVideoHeight;
    std::vector<std::uint8_t> source(bytes, 7), target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MemcpyVideoFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
