// Video textures and recording on the null device: an AVI bind that moves
// one 256 x 256 frame on (read, flip, upload) against a plain copy of its
// bytes; a Theora frame decoded and copied into its planes against
// libtheora's decode alone; one recorded frame. Each reports the allocations
// per iteration ("allocs"); the null device's call log is cleared outside
// the timed part, so its own bookkeeping is all that counter may show.
#include "bench/alloc_count.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_avi_writer.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/video_texture.h"
#include "tests/engine/qvt/render/ogg_fixture.h"
#include "tests/platform/avi/avi_fixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace platform;

namespace {

constexpr int kVideoSide = 256;

// A data folder with the clips, the file module over it, removed after.
struct VideoBenchFiles {
    VideoBenchFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "video_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern + "/";
        avi_fixture::Clip clip = avi_fixture::numberedClip(kVideoSide, kVideoSide, 30);
        avi_fixture::writeFile(root + "clip.avi", avi_fixture::aviBytes(clip));
        ogg_fixture::OggClip ogg;
        ogg.width = ogg.height = kVideoSide;
        ogg.frames = 30;
        theora = ogg_fixture::oggBytes(ogg);
        avi_fixture::writeFile(root + "clip.ogm", theora);
        FileSetDataRoot(root.c_str());
        ok = ModuleFile_c::Instance()->Initialize();
    }
    ~VideoBenchFiles() {
        ModuleFile_c::Instance()->Shutdown();
        std::filesystem::remove_all(root);
    }
    std::string root;
    std::vector<std::uint8_t> theora;
    bool ok = false;
};

void BM_AviBindAdvancesOneFrame(benchmark::State& state) {
    render_bench::BenchDevice device;
    VideoBenchFiles files;
    if (!device.ok || !files.ok) return state.SkipWithError("no device or files");
    ModuleRender_c::Instance()->renderTime = 0.0;
    auto* avi = new RenderAviTexture_c(FileFind("clip.avi"));
    double now = 0.0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        now += 0.1;  // one frame at 10 frames per second
        ModuleRender_c::Instance()->renderTime = now;
        const std::uint64_t before = BenchAllocationCount().load();
        avi->SetTexture(0);
        allocations += BenchAllocationCount().load() - before;
        state.PauseTiming();
        d3d9null::call_log().clear();
        state.ResumeTiming();
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kVideoSide * kVideoSide * 4);
    RenderReleaseObject(avi);
    ModuleRender_c::Instance()->renderTime = 0.0;
}
BENCHMARK(BM_AviBindAdvancesOneFrame);

void BM_AviFrameBytesCopied(benchmark::State& state) {
    std::vector<std::uint8_t> source(kVideoSide * kVideoSide * 4, 7), target(source.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.data());
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kVideoSide * kVideoSide * 4);
}
BENCHMARK(BM_AviFrameBytesCopied);

void BM_TheoraFrameDecodedAndUploaded(benchmark::State& state) {
    render_bench::BenchDevice device;
    VideoBenchFiles files;
    if (!device.ok || !files.ok) return state.SkipWithError("no device or files");
    ModuleRender_c::Instance()->renderTime = 0.0;
    auto* theora = static_cast<RenderVideoTexture_c*>(RenderCreateTheoraTexture(FileFind("clip.ogm")));
    double now = 0.0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        now += 0.1;
        ModuleRender_c::Instance()->renderTime = now;
        const std::uint64_t before = BenchAllocationCount().load();
        theora->SetTexture(0);
        allocations += BenchAllocationCount().load() - before;
        state.PauseTiming();
        d3d9null::call_log().clear();
        state.ResumeTiming();
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    RenderReleaseObject(theora);
    ModuleRender_c::Instance()->renderTime = 0.0;
}
BENCHMARK(BM_TheoraFrameDecodedAndUploaded);

void BM_TheoraDecodeAlone(benchmark::State& state) {
    ogg_fixture::OggClip ogg;
    ogg.width = ogg.height = kVideoSide;
    ogg.frames = 30;
    const std::vector<std::uint8_t> file = ogg_fixture::oggBytes(ogg);
    for (auto _ : state) {
        // The whole clip, per frame: the decode of 30 frames over 30.
        state.PauseTiming();
        std::vector<std::uint8_t> copy = file;
        state.ResumeTiming();
        benchmark::DoNotOptimize(ogg_fixture::decodePlanes(copy, kVideoSide, kVideoSide).size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 30);
}
BENCHMARK(BM_TheoraDecodeAlone);

void BM_RecordedFrame(benchmark::State& state) {
    render_bench::BenchDevice device(320, 240);
    if (!device.ok) return state.SkipWithError("no device");
    const std::string path = (std::filesystem::temp_directory_path() / "video_bench_rec.avi").string();
    std::uint64_t allocations = 0;
    {
        RenderAviWriter_c writer(path.c_str(), 0, 30, 100, 60, 1336000, 0, 0);
        writer.WriteFrame();  // the start
        for (auto _ : state) {
            const std::uint64_t before = BenchAllocationCount().load();
            writer.WriteFrame();
            allocations += BenchAllocationCount().load() - before;
            state.PauseTiming();
            d3d9null::call_log().clear();
            state.ResumeTiming();
        }
    }
    std::filesystem::remove(path);
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
// Each frame is written to the file: a bounded run keeps it small.
BENCHMARK(BM_RecordedFrame)->Iterations(200);

}  // namespace
