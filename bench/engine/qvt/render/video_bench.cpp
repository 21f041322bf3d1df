// Video textures and recording on the null device: an AVI bind that moves
// one 256 x 256 frame on (read, flip, upload) against a plain copy of its
// bytes; a Theora frame decoded and copied into its planes against
// libtheora's decode of one frame alone; one recorded frame. Each reports the
// allocations per frame ("allocs"); the null device's call log is switched
// off, so the counter sees our code and the device's work, not its log.
#include "bench/alloc_count.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_avi_writer.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/video_texture.h"
#include "tests/engine/qvt/render/ogg_fixture.h"
#include "tests/platform/avi/avi_fixture.h"

#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

constexpr int kVideoSide = 256;
constexpr int kClipFrames = 30;
// The clips play at 10 frames per second and a texture moves on by whole
// frames since its last advance: a frame and a half of module time is exactly
// one frame, whatever the sums' rounding (0.1 steps would at times give 0.99).
constexpr double kOneFrame = 0.15;

// The null device's call log off for one benchmark, on again after.
struct CallLogOff {
    CallLogOff() { d3d9null::set_call_log(false); }
    ~CallLogOff() { d3d9null::set_call_log(true); }
    CallLogOff(const CallLogOff&) = delete;
    CallLogOff& operator=(const CallLogOff&) = delete;
};

// A data folder with the clips, the file module over it, removed after.
struct VideoBenchFiles {
    VideoBenchFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "video_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern + "/";
        avi_fixture::Clip clip = avi_fixture::numberedClip(kVideoSide, kVideoSide, kClipFrames);
        avi_fixture::writeFile(root + "clip.avi", avi_fixture::aviBytes(clip));
        ogg_fixture::OggClip ogg;
        ogg.width = ogg.height = kVideoSide;
        ogg.frames = kClipFrames;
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
    const CallLogOff quiet;
    ModuleRender_c::Instance()->renderTime = 0.0;
    auto* avi = new RenderAviTexture_c(FileFind("clip.avi"));
    double now = 0.0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        now += kOneFrame;
        ModuleRender_c::Instance()->renderTime = now;
        const std::uint64_t before = BenchAllocationCount().load();
        avi->SetTexture(0);
        allocations += BenchAllocationCount().load() - before;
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
    const CallLogOff quiet;
    auto* theora = static_cast<RenderVideoTexture_c*>(RenderCreateTheoraTexture(FileFind("clip.ogm")));
    double now = 0.0;
    std::uint64_t allocations = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        now += kOneFrame;
        ModuleRender_c::Instance()->renderTime = now;
        const std::uint64_t before = BenchAllocationCount().load();
        theora->SetTexture(0);
        allocations += BenchAllocationCount().load() - before;
        if (!theora->IsFinished()) {
            ++frames;
            continue;
        }
        // Past the last frame (this bind found the end): the rewind, which
        // reads the headers again, makes the decoder anew and decodes the key
        // frame 0, happens untimed and uncounted, as in the decode alone.
        state.PauseTiming();
        now += kOneFrame;
        ModuleRender_c::Instance()->renderTime = now;
        theora->SetTexture(0);
        state.ResumeTiming();
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    // Frames per second, comparable with the decode alone (the bind that
    // finds the end decodes nothing).
    state.SetItemsProcessed(frames);
    RenderReleaseObject(theora);
    ModuleRender_c::Instance()->renderTime = 0.0;
}
BENCHMARK(BM_TheoraFrameDecodedAndUploaded);

// The clip's Theora stream split into packets before the timing: the three
// headers, then one packet per frame.
struct TheoraPackets {
    explicit TheoraPackets(std::vector<std::uint8_t> file) {
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        char* into = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
        std::memcpy(into, file.data(), file.size());
        ogg_sync_wrote(&sync, static_cast<long>(file.size()));
        ogg_stream_state stream;
        bool haveStream = false;
        ogg_page page;
        ogg_packet packet;
        while (ogg_sync_pageout(&sync, &page) > 0) {
            if (!haveStream) {
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                haveStream = true;
            }
            if (ogg_stream_pagein(&stream, &page) != 0) continue;  // another stream's page
            while (ogg_stream_packetout(&stream, &packet) > 0) {
                Packet p;
                p.bytes.assign(packet.packet, packet.packet + packet.bytes);
                p.bos = packet.b_o_s;
                p.eos = packet.e_o_s;
                p.granule = packet.granulepos;
                p.number = packet.packetno;
                (headers.size() < 3 ? headers : frames).push_back(std::move(p));
            }
        }
        if (haveStream) ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
    }
    struct Packet {
        std::vector<std::uint8_t> bytes;
        long bos = 0, eos = 0;
        ogg_int64_t granule = 0, number = 0;
        ogg_packet view() {
            ogg_packet p{};
            p.packet = bytes.data();
            p.bytes = static_cast<long>(bytes.size());
            p.b_o_s = bos;
            p.e_o_s = eos;
            p.granulepos = granule;
            p.packetno = number;
            return p;
        }
    };
    std::vector<Packet> headers, frames;
};

// A decoder at the clip's first frame: the headers read, the context made.
struct TheoraDecoder {
    explicit TheoraDecoder(TheoraPackets& packets) {
        th_info_init(&info);
        th_comment_init(&comment);
        for (TheoraPackets::Packet& h : packets.headers) {
            ogg_packet p = h.view();
            if (th_decode_headerin(&info, &comment, &setup, &p) <= 0) return;
        }
        context = th_decode_alloc(&info, setup);
    }
    ~TheoraDecoder() {
        if (context) th_decode_free(context);
        if (setup) th_setup_free(setup);
        th_comment_clear(&comment);
        th_info_clear(&info);
    }
    TheoraDecoder(const TheoraDecoder&) = delete;
    TheoraDecoder& operator=(const TheoraDecoder&) = delete;
    th_info info;
    th_comment comment;
    th_setup_info* setup = nullptr;
    th_dec_ctx* context = nullptr;
};

void BM_TheoraDecodeAlone(benchmark::State& state) {
    ogg_fixture::OggClip ogg;
    ogg.width = ogg.height = kVideoSide;
    ogg.frames = kClipFrames;
    TheoraPackets packets(ogg_fixture::oggBytes(ogg));
    if (packets.headers.size() != 3 || packets.frames.empty()) return state.SkipWithError("no Theora stream");
    std::unique_ptr<TheoraDecoder> decoder;
    std::size_t next = packets.frames.size();
    th_ycbcr_buffer planes;
    for (auto _ : state) {
        if (next == packets.frames.size()) {
            // Past the last frame: the stream starts again and the key frame
            // 0 is decoded, untimed, as the texture's rewind is.
            state.PauseTiming();
            decoder.reset();
            decoder = std::make_unique<TheoraDecoder>(packets);
            if (!decoder->context) return state.SkipWithError("Theora headers refused");
            const ogg_packet first = packets.frames[0].view();
            th_decode_packetin(decoder->context, &first, nullptr);
            th_decode_ycbcr_out(decoder->context, planes);
            next = 1;
            state.ResumeTiming();
        }
        const ogg_packet p = packets.frames[next++].view();
        th_decode_packetin(decoder->context, &p, nullptr);
        th_decode_ycbcr_out(decoder->context, planes);
        benchmark::DoNotOptimize(planes[0].data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TheoraDecodeAlone);

void BM_RecordedFrame(benchmark::State& state) {
    render_bench::BenchDevice device(320, 240);
    if (!device.ok) return state.SkipWithError("no device");
    const CallLogOff quiet;
    const std::string path = (std::filesystem::temp_directory_path() / "video_bench_rec.avi").string();
    std::uint64_t allocations = 0;
    {
        RenderAviWriter_c writer(path.c_str(), 0, 30, 100, 60, 1336000, 0, 0);
        writer.WriteFrame();  // the start
        for (auto _ : state) {
            const std::uint64_t before = BenchAllocationCount().load();
            writer.WriteFrame();
            allocations += BenchAllocationCount().load() - before;
        }
    }
    std::filesystem::remove(path);
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
// Each frame is written to the file: a bounded run keeps it small.
BENCHMARK(BM_RecordedFrame)->Iterations(200);

}  // namespace
