// The Vorbis pump of an Ogg track: one second of stereo decoded into its
// DirectSound ring (the headless output, the clock advanced 10 ms a worker
// pass), against libvorbisfile's ov_read of the same file into memory.
#include "engine/av/ogg_track.h"
#include "engine/av/sound_output.h"
#include "engine/zv/log.h"
#include "engine/zv/stream.h"
#include "platform/win/clock.h"

#include "tests/engine/av/ogg_fixture.h"

#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Decodes the same one-second Ogg file in two ways: through a track's update() on a virtual clock,
// and through a bare ov_read loop fed by memRead. The file is built once, in a function static
// that each benchmark first touches before its timed loop, so the encoding is never measured. Both
// report 44,100 * 4 bytes per iteration, one second of 16-bit stereo.
const std::string& oneSecond() {
    static const std::string bytes = [] {
        avtest::OggSpec spec;
        spec.seconds = 1.0;
        spec.rate = 44100;
        return avtest::writeOgg(spec);
    }();
    return bytes;
}

void BM_VorbisPumpIntoRing(benchmark::State& state) {
    zv::setLogLevel(zv::LOG_FATAL, nullptr);
    platform::useVirtualClock(true);
    av::SoundManager8* outputs = av::SoundManager8::init();
    const std::string& file = oneSecond();
    for (auto _ : state) {
        av::TrackSource source;
        // The stream is given a pointer into the static string, which outlives every track made
        // here.
        source.stream =
            std::make_unique<zv::StreamReadMemory>(file.data(), static_cast<std::int32_t>(file.size()), 0);
        av::ManagerImplWinData track;
        if (!track.create(std::move(source), av::TRACK_MODE_SOUND)) state.SkipWithError("create failed");
        track.play();
        // 200 passes of 10 ms cover two virtual seconds, twice the length of the sound; the bound
        // ends the loop even if the track never reports TRACK_ENDED.
        for (int pass = 0; pass < 200 && track.getState() != av::TRACK_ENDED; ++pass) {
            track.update();
            platform::advanceVirtualClock(10'000'000ull);
        }
    }
    if (outputs != nullptr) outputs->shutdown();
    platform::useVirtualClock(false);
    state.SetBytesProcessed(state.iterations() * 44100 * 4);
}
BENCHMARK(BM_VorbisPumpIntoRing)->Unit(benchmark::kMillisecond);

struct MemoryFile {
    const std::string* bytes;
    std::size_t at = 0;
};

std::size_t memRead(void* out, std::size_t size, std::size_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    // Clipped to the bytes left, so at the end of the file n is 0, which vorbisfile takes as end
    // of data.
    const std::size_t n = std::min(size * count, f->bytes->size() - f->at);
    std::memcpy(out, f->bytes->data() + f->at, n);
    f->at += n;
    return size > 0 ? n / size : 0;
}

void BM_VorbisFileRead(benchmark::State& state) {
    const std::string& file = oneSecond();
    std::vector<char> out(44100 * 4 + 65536);
    for (auto _ : state) {
        MemoryFile f{&file};
        OggVorbis_File vf;
        // Without a seek callback vorbisfile reads the source straight through as a stream, and
        // without a close callback ov_clear leaves f alone.
        ov_callbacks callbacks{&memRead, nullptr, nullptr, nullptr};
        if (ov_open_callbacks(&f, &vf, nullptr, 0, callbacks) != 0) state.SkipWithError("open failed");
        std::size_t at = 0;
        int section = 0;
        for (;;) {
            const long got = ov_read(&vf, out.data() + at, static_cast<int>(std::min<std::size_t>(4096, out.size() - at)),
                                     0, 2, 1, &section);
            // 0 is the end of the stream and a negative value an error; both stop the loop.
            if (got <= 0) break;
            at += static_cast<std::size_t>(got);
        }
        benchmark::DoNotOptimize(out.data());
        ov_clear(&vf);
    }
    state.SetBytesProcessed(state.iterations() * 44100 * 4);
}
BENCHMARK(BM_VorbisFileRead)->Unit(benchmark::kMillisecond);

}  // namespace
