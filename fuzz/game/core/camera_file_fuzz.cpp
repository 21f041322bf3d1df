// Camera track and shaker checks over arbitrary bytes: a shaker entry's
// record count always matches its size.
#include "game/core/module_core.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (ModuleCore_c::is_track_file(bytes) && (size < 13 || (size - 12) % 32 != 0)) __builtin_trap();
    core_file_buffer_s entry;
    if (ModuleCore_c::make_shaker_entry(bytes, entry)) {
        std::uint32_t records;
        std::memcpy(&records, entry.data.data() + 8, 4);
        if (entry.data.size() != 16 + static_cast<std::size_t>(records) * 8 || records != (size - 8) / 8)
            __builtin_trap();
    }
    return 0;
}
