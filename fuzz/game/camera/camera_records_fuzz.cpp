// The cameras' save records from arbitrary bytes: "cam_ar" and a plain
// "cam_lah" from the whole input, and a "cam_lah" folder whose "d1" and
// "d2" split the input at its first byte. Wrong sizes are refused.
#include "engine/servlib/storage/storage.h"
#include "game/camera/camera_records.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto n = static_cast<std::uint32_t>(size);
    servlib::storage_file_c whole("cam_ar", data, n);
    arena_camera_record_s arena;
    if (arena.load(whole)) {
        std::vector<std::uint8_t> again;
        arena.write(again);
        if (again.size() != size) __builtin_trap();
    }
    hero_camera_record_s hero;
    hero.load(whole);
    if (size > 0) {
        const std::uint32_t cut = data[0] % n;
        servlib::storage_folder_c lah("cam_lah");
        lah.add(new servlib::storage_file_c("d1", data, cut));
        lah.add(new servlib::storage_file_c("d2", data + cut, n - cut));
        hero.load(lah);
    }
    return 0;
}
