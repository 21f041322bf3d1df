// The sound manager's tick over 128 playing sounds, against the 128 gain
// calls it makes in the end; the WAV reader on 1 MB, against copying it.
// OpenAL Soft's loopback device stands in for a sound card.
#include "engine/sound/manager.h"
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

void put(std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string wave(std::uint32_t dataBytes) {
    std::string fmt;
    put(fmt, 1, 2);
    put(fmt, 1, 2);
    put(fmt, 22050, 4);
    put(fmt, 44100, 4);
    put(fmt, 2, 2);
    put(fmt, 16, 2);
    std::string s = "RIFF";
    put(s, 4 + 8 + 16 + 8 + dataBytes, 4);
    s += "WAVEfmt ";
    put(s, 16, 4);
    s += fmt + "data";
    put(s, dataBytes, 4);
    for (std::uint32_t i = 0; i < dataBytes; ++i) s.push_back(static_cast<char>(i * 7));
    return s;
}

// A temporary folder with one looping sound and the tables that name it,
// the library on a loopback device, the manager, and 128 playing sounds.
class Scene {
public:
    Scene() {
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        std::string t = (std::filesystem::temp_directory_path() / "sound_bench_XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr) std::abort();
        root_ = t;
        old_ = std::filesystem::current_path();
        std::filesystem::create_directories(root_ / "data/declarations");
        std::filesystem::create_directories(root_ / "data/sounds");
        std::ofstream(root_ / "data/sounds/hum.wav", std::ios::binary) << wave(22050 * 2 * 4);
        auto write = [&](const char* name, const char* text) {
            std::ofstream(root_ / "data/declarations" / name) << text;
        };
        write("sound_slots.cfg", R"({"slots": {"ui": {}}})");
        write("sound_volumegroups.cfg", R"({"volume_groups": {"ui": {"slot0": "ui"}}})");
        write("sound_duckingmatrix.cfg", R"({"ducking_matrix": {"num_groups": 0}})");
        write("sound_ducking.cfg", R"({"ducking": {"all": {"slot0": "ui"}}})");
        write("sound_info.cfg", R"({"sounds": {"hum": {"path": "hum.wav", "slot": "ui", "volume": 1, "frequency": 1}}})");
        write("sound_arrays.cfg", R"({"sound_arrays": {}})");
        std::filesystem::current_path(root_);
        zv::FileManager::_init();
        sound::openal::Options options;
        options.openDevice = [](std::vector<ALCint>& attributes) -> ALCdevice* {
            auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
                alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
            attributes = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                          ALC_FREQUENCY, 48000};
            return open != nullptr ? open(nullptr) : nullptr;
        };
        sound::openal::install(options);
        sound::Manager::init();
        qx::SoundTables::create();
        qx::SoundManager::create();
        for (int i = 0; i < 128; ++i) sounds.push_back(qx::playSound(u"hum", false));
    }
    ~Scene() {
        qx::SoundManager::destroy();
        qx::SoundTables::destroy();
        sound::Manager::shutdown();
        sound::openal::uninstall();
        zv::FileManager::_shutdown();
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::vector<qx::SoundBase*> sounds;

private:
    std::filesystem::path root_, old_;
};

void BM_ManagerTick128(benchmark::State& state) {
    Scene scene;
    qx::SoundManager* manager = qx::SoundManager::instance();
    for (auto _ : state) manager->onTimer(0.016f, 0.0f);
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_ManagerTick128);

void BM_DirectGain128(benchmark::State& state) {
    Scene scene;
    std::vector<ALuint> sources;
    for (qx::SoundBase* s : scene.sounds)
        if (s != nullptr && s->channel() != nullptr) sources.push_back(sound::openal::sourceOf(s->channel()->channel));
    float gain = 0.5f;
    for (auto _ : state) {
        for (ALuint source : sources) alSourcef(source, AL_GAIN, gain);
        gain = 1.0f - gain;
    }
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
        zv::freeAligned(data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_WaveLoad1MB);

void BM_Memcpy1MB(benchmark::State& state) {
    const std::string file = wave(1u << 20);
    std::vector<char> copy(file.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_Memcpy1MB);

}  // namespace
