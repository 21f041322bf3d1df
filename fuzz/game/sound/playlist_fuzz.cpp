// The music manager's playlist reader on arbitrary text, then theme draws
// from every playlist read (no media manager: the tracks cannot be opened).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "game/sound/music_manager.h"

#include "fuzz/fuzz_temp.h"

namespace {

std::string playlistFolder() {
    static const std::string path = [] {
        // Removed with what it holds when the process ends.
        static const fuzz_temp_folder_c folder("playlist_fuzz");
        const std::string t = folder.path();
        std::filesystem::create_directories(t + "/data/declarations");
        std::filesystem::current_path(t);
        zv::FileManager::_init();
        std::atexit([] {
            qx::MusicManager::destroy();
            zv::FileManager::_shutdown();
        });
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        qx::MusicManager::create();
        return t;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 18)) return 0;
    const std::string file = playlistFolder() + "/data/declarations/playlists.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    qx::MusicManager& music = *qx::MusicManager::instance();
    music.loadPlaylists(u"cwd:/data/declarations/playlists.txt");
    for (const auto& playlist : music.playlists()) {
        music.playTheme(playlist->name.c_str());
        music.update();
    }
    music.stop();
    return 0;
}
