// A location's "water" section from an arbitrary storage tree: every child
// folder is read as a preset, so a damaged kind or size of any key (texts,
// pairs, the swash interval) never writes past a parameter field, every text
// stays terminated within its 256 bytes, and the look-ups stay consistent.
#include "game/location/location_water.h"

#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool terminated(const char (&text)[256]) { return std::memchr(text, 0, sizeof text) != nullptr; }

void check_preset(const water_preset_c& preset) {
    const WaterParams_t& p = preset.params;
    for (const char(&foam)[256] : p.sMapFoam)
        if (!terminated(foam)) __builtin_trap();
    if (!terminated(p.sMapCube) || !terminated(p.sMapBump) || !terminated(p.sMapBump2) || !terminated(p.sEnvMap_0) ||
        !terminated(p.sEnvMap_1) || !terminated(p.sSwashEffect))
        __builtin_trap();
    if (p.bRefraction > 1 || preset.engine_index != -1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    location_water_c water;
    water.load(root);
    if (water.get(0) != &water.default_preset() || water.get(water.preset_count() + 1) != nullptr) __builtin_trap();
    check_preset(water.default_preset());
    for (std::uint32_t i = 1; i <= water.preset_count(); ++i) {
        const water_preset_c* preset = water.get(i);
        if (preset == nullptr || preset->name.length() == 0) __builtin_trap();
        // Names are unique, so each finds itself.
        if (water.find(preset->name.c_str()) != preset) __builtin_trap();
        check_preset(*preset);
    }
    return 0;
}
