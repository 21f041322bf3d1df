// The six sound-table loaders on arbitrary text. The first byte picks the
// table whose file the rest of the input becomes; the other five are small
// valid tables, so names that refer across tables are resolved too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine/sound/sound_tables.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"

#include "fuzz/fuzz_temp.h"

namespace {

const char* const kFiles[6] = {"sound_slots.cfg", "sound_volumegroups.cfg", "sound_duckingmatrix.cfg",
                               "sound_ducking.cfg", "sound_info.cfg", "sound_arrays.cfg"};
const char* const kValid[6] = {
    R"({"slots": {"ui": {"maxchannels": 2}, "world": {"3D": 1}}})",
    R"({"volume_groups": {"ui": {"slot0": "ui"}, "effects_3d": {"slot0": "world", "slot1": "ui"}}})",
    R"({"ducking_matrix": {"num_groups": 2, "m_0_1": 0.5}})",
    R"({"ducking": {"all": {"slot0": "ui", "slot1": "world"}}})",
    R"({"sounds": {"a": {"path": "a.wav", "slot": "ui"}, "b": {"type": "array", "slot": "world"}}})",
    R"({"sound_arrays": {"b_array": {"mode": "shuffle", "sounds": {"0": {"name": "a", "time": 1}}}}})"};

std::string folder() {
    static const std::string path = [] {
        // Removed with what it holds when the process ends.
        static const fuzz_temp_folder_c folder("sound_tables_fuzz");
        const std::string t = folder.path();
        std::filesystem::create_directories(t + "/data/declarations");
        std::filesystem::current_path(t);
        zv::FileManager::_init();
        std::atexit([] { zv::FileManager::_shutdown(); });
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        for (unsigned i = 0; i < 6; ++i) std::ofstream(t + "/data/declarations/" + kFiles[i]) << kValid[i];
        return t;
    }();
    return path;
}

// Plain stdio: a file stream per write cost more than the write.
void sound_tables_fuzz_write(const std::string& path, const void* bytes, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(bytes, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    const std::string root = folder() + "/data/declarations/";
    const unsigned pick = data[0] % 6;
    // Only the picked file changes; the one the last input changed is put back.
    static unsigned last = 6;
    if (last < 6 && last != pick) sound_tables_fuzz_write(root + kFiles[last], kValid[last], std::strlen(kValid[last]));
    last = pick;
    sound_tables_fuzz_write(root + kFiles[pick], data + 1, size - 1);
    qx::SoundTables::create();
    qx::SoundTables::getSoundInfo(u"a");
    qx::SoundTables::getSoundArray(u"b_array");
    qx::SoundTables::findVolumeGroup(u"ui");
    qx::SoundTables::destroy();
    return 0;
}
