// What the sound benchmarks share: a RIFF/WAVE file in memory and a sound
// scene: a temporary current folder with one sound file and the tables that
// name it ("hum" on a 2D slot, "world_hum" looped on a 3D slot), the sound
// library on OpenAL Soft's loopback device, the tables and the manager.
#pragma once

#include "engine/sound/manager.h"
#include "engine/sound/openal/openal_backend.h"
#include "engine/sound/sound_manager.h"
#include "engine/sound/sound_tables.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"

#include <AL/alext.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace soundbench {

// Builds a playable sound world from nothing and takes it down again. The byte writer appends
// integers low byte first, so 22050 in four bytes becomes 22 56 00 00 in hex, and the WAV builder
// assembles its header from such pieces. The scene's constructor writes the files, enters their
// folder and only then starts the libraries, each layer after the one below it; the destructor
// goes the opposite way. The scene changes process-wide state, the current folder and the global
// managers, so only one may live at a time.
inline void put(std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Produces uncompressed 16-bit mono at 22050 Hz behind a 44-byte header. An even dataBytes keeps
// the two-byte samples whole.
inline std::string wave(std::uint32_t dataBytes) {
    std::string fmt;
    put(fmt, 1, 2);
    put(fmt, 1, 2);
    put(fmt, 22050, 4);
    // Bytes per second follow from the fields around it: 22050 samples of 2 bytes make 44100.
    put(fmt, 44100, 4);
    put(fmt, 2, 2);
    put(fmt, 16, 2);
    std::string s = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 8 + 16 for the format chunk, 8
    // for the data chunk's header, then the data. For 1 MB of data that is 1048612.
    put(s, 4 + 8 + 16 + 8 + dataBytes, 4);
    s += "WAVEfmt ";
    put(s, 16, 4);
    s += fmt + "data";
    put(s, dataBytes, 4);
    for (std::uint32_t i = 0; i < dataBytes; ++i) s.push_back(static_cast<char>(i * 7));
    return s;
}

class SoundScene {
public:
    SoundScene() {
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        std::string t = (std::filesystem::temp_directory_path() / "sound_bench_XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and t holds
        // the real name afterwards.
        if (::mkdtemp(t.data()) == nullptr) std::abort();
        root_ = t;
        old_ = std::filesystem::current_path();
        std::filesystem::create_directories(root_ / "data/declarations");
        std::filesystem::create_directories(root_ / "data/sounds");
        // 22050 * 2 * 4 = 176400 bytes, four seconds of sound. The temporary stream closes at the
        // end of the statement, so the file is complete before anything reads it.
        std::ofstream(root_ / "data/sounds/hum.wav", std::ios::binary) << wave(22050 * 2 * 4);
        auto write = [&](const char* name, const char* text) {
            std::ofstream(root_ / "data/declarations" / name) << text;
        };
        write("sound_slots.cfg", R"({"slots": {"ui": {}, "world": {"3D": 1}}})");
        write("sound_volumegroups.cfg",
              R"({"volume_groups": {"ui": {"slot0": "ui"}, "effects_3d": {"slot0": "world"}}})");
        write("sound_duckingmatrix.cfg", R"({"ducking_matrix": {"num_groups": 0}})");
        write("sound_ducking.cfg", R"({"ducking": {"all": {"slot0": "ui", "slot1": "world"}}})");
        write("sound_info.cfg", R"({"sounds": {"hum": {"path": "hum.wav", "slot": "ui", "volume": 1, "frequency": 1},
            "world_hum": {"path": "hum.wav", "slot": "world", "volume": 1, "frequency": 1, "looped": "yes",
                          "distanceMin": 1, "distanceMax": 50, "distanceAudiable": 60}}})");
        write("sound_arrays.cfg", R"({"sound_arrays": {}})");
        // Relative names such as data/sounds/hum.wav resolve in the scene's folder from here on,
        // so this comes before the file manager and the tables start.
        std::filesystem::current_path(root_);
        zv::FileManager::_init();
        sound::openal::Options options;
        options.openDevice = [](std::vector<ALCint>& attributes) -> ALCdevice* {
            // The loopback call is an extension, so its address is fetched at run time and may be
            // null.
            auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
                alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
            // A loopback device has no hardware format to fall back on; channels, sample type and
            // rate are given as key and value pairs.
            attributes = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                          ALC_FREQUENCY, 48000};
            return open != nullptr ? open(nullptr) : nullptr;
        };
        sound::openal::install(options);
        sound::Manager::init();
        qx::SoundTables::create();
        qx::SoundManager::create();
    }
    ~SoundScene() {
        qx::SoundManager::destroy();
        qx::SoundTables::destroy();
        sound::Manager::shutdown();
        sound::openal::uninstall();
        zv::FileManager::_shutdown();
        // Leaves the temporary folder before it is deleted.
        std::filesystem::current_path(old_);
        std::error_code ec;
        // The error_code form reports a failed removal without throwing, as an exception must not
        // leave a destructor.
        std::filesystem::remove_all(root_, ec);
    }
    // A copy would shut down the same global managers and remove the same folder a second time.
    SoundScene(const SoundScene&) = delete;
    SoundScene& operator=(const SoundScene&) = delete;

private:
    std::filesystem::path root_, old_;
};

}  // namespace soundbench
