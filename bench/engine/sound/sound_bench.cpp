// The sound manager's tick over 128 playing sounds, against the 128 gain
// calls it makes in the end; the WAV reader on 1 MB, against copying it.
// OpenAL Soft's loopback device stands in for a sound card.
#include "bench/engine/sound/sound_bench_scene.h"
#include "engine/sound/openal/openal_backend.h"
#include "engine/sound/sound_manager.h"
#include "engine/sound/sound_objects.h"
#include "engine/sound/sound_tables.h"
#include "engine/sound/wave_file.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"

#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using soundbench::wave;

// The sound scene with 128 playing sounds.
class Scene : public soundbench::SoundScene {
public:
    // The base constructor has already created the tables and the manager when this body runs,
    // which playSound depends on.
    Scene() {
        for (int i = 0; i < 128; ++i) sounds.push_back(qx::playSound(u"hum", false));
    }
    // Kept as playSound returned them, so an entry may be null and has to be tested before use.
    std::vector<qx::SoundBase*> sounds;
};

void BM_ManagerTick128(benchmark::State& state) {
    Scene scene;
    qx::SoundManager* manager = qx::SoundManager::instance();
    for (auto _ : state) manager->onTimer(0.016f, 0.0f);
    // Counting 128 items a pass gives a time per sound, comparable with the per-source figure of
    // the direct gain calls.
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_ManagerTick128);

void BM_DirectGain128(benchmark::State& state) {
    Scene scene;
    // Sources are looked up before the timing, so the loop holds little beyond the OpenAL calls.
    // Sounds without a channel are left out, and the list may be shorter than 128.
    std::vector<ALuint> sources;
    for (qx::SoundBase* s : scene.sounds)
        if (s != nullptr && s->channel() != nullptr) sources.push_back(sound::openal::sourceOf(s->channel()->channel));
    float gain = 0.5f;
    for (auto _ : state) {
        for (ALuint source : sources) alSourcef(source, AL_GAIN, gain);
        gain = 1.0f - gain;
    }
    // The real number of sources is used, so skipped sounds do not inflate the rate.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sources.size()));
}
BENCHMARK(BM_DirectGain128);

void BM_WaveLoad1MB(benchmark::State& state) {
    const std::string file = wave(1u << 20);
    for (auto _ : state) {
        std::uint16_t channels = 0, bits = 0;
        std::uint32_t rate = 0, size = 0;
        void* data = nullptr;
        sound::LoadWaveMemory(reinterpret_cast<const std::uint8_t*>(file.data()),
                              static_cast<std::uint32_t>(file.size()), u"bench.wav", channels, rate, bits, size,
                              data);
        benchmark::DoNotOptimize(data);
        // The reader hands over a new buffer in each pass; freeing it here keeps memory level and
        // puts the release into the measured time.
        zv::freeAligned(data);
    }
    // The size includes the 44 header bytes, 1048620 in all, the same count the memcpy baseline
    // reports.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_WaveLoad1MB);

void BM_Memcpy1MB(benchmark::State& state) {
    const std::string file = wave(1u << 20);
    // Allocated and zeroed once, so the loop copies into memory that has already been touched.
    std::vector<char> copy(file.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as observed, so it cannot drop the memcpy as a
        // dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_Memcpy1MB);

}  // namespace
