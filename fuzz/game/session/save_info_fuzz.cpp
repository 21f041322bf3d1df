// A save's "info" and "name" files: the information block as the listing
// and the loader read it, and the same bytes as a save's "name" file read
// back as UTF-16LE from a save folder in a temporary personal folder.
#include "game/session/game_save.h"
#include "game/session/save_manager.h"

#include "game/core/app_state.h"
#include "fuzz/fuzz_temp.h"

#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

// A save folder of the "base" campaign under a fresh personal folder; the
// entry that names it.
save_entry_c& save_info_fuzz_entry() {
    static save_entry_c* entry = [] {
        static const fuzz_temp_folder_c folder("ulm_save_info_fuzz");
        set_personal_folder((folder.path() + "/").c_str());
        auto* e = new save_entry_c();
        const std::string path = e->local_path();
        std::string partial;
        for (std::size_t i = 0; i < path.size(); ++i) {
            partial += path[i];
            if (path[i] == '/') ::mkdir(partial.c_str(), 0700);
        }
        return e;
    }();
    return *entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    const auto n = static_cast<std::uint32_t>(size);
    servlib::storage_folder_c info;
    if (game_save_read_info(data, n, info)) {
        (void)info.get_str("session");
        (void)info.get_uint("game_day");
        (void)info.get_str("location");
        (void)info.get_int("version");
    }
    save_entry_c& entry = save_info_fuzz_entry();
    std::FILE* f = std::fopen((entry.local_path() + "name").c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    entry.load_name();
    return 0;
}
