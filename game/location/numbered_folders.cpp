/*
 * Scans the children that exist instead of counting up to a stored total, so the cost depends on
 * the folder and not on the number the file claims.
 */
#include "game/location/numbered_folders.h"

#include <algorithm>
#include <cstring>

#include "engine/servlib/storage/storage.h"

std::uint32_t numbered_folder_limit(const servlib::storage_folder_c& list, const char* prefix, std::uint64_t count) {
    const std::size_t skip = prefix != nullptr ? std::strlen(prefix) : 0;
    std::uint32_t limit = 0;
    for (std::uint32_t i = 0; i < list.count(); ++i) {
        const char* name = list.get(i)->name().c_str();
        if (skip != 0 && std::strncmp(name, prefix, skip) != 0) continue;
        const char* digits = name + skip;
        const std::size_t length = std::strlen(digits);
        // Ten characters hold any 32-bit index and cannot overflow the 64-bit value.
        if (length == 0 || length > 10 || (length > 1 && digits[0] == '0')) continue;
        std::uint64_t value = 0;
        bool decimal = true;
        for (std::size_t k = 0; k < length && decimal; ++k) {
            decimal = digits[k] >= '0' && digits[k] <= '9';
            value = value * 10 + static_cast<std::uint64_t>(digits[k] - '0');
        }
        // The top value is refused because adding 1 would wrap to 0.
        if (decimal && value < count && value < 0xFFFFFFFFull)
            limit = std::max(limit, static_cast<std::uint32_t>(value) + 1);
    }
    return limit;
}
