// Sections of a location file that list their entries as sub-folders named
// by a prefix and a decimal index, under a stored count ("Stations" with "0",
// "1", ...; "DECALS" with "DECAL_0", ...).
#pragma once

#include <cstdint>

namespace servlib {
class storage_folder_c;
}

// One past the largest index below `count` that names a child of `list`
// (prefix + decimal, without leading zeros), 0 when none does: reading
// entries 0 .. limit - 1 meets every present one, and a damaged count
// (10^9) costs nothing beyond the children there are.
std::uint32_t numbered_folder_limit(const servlib::storage_folder_c& list, const char* prefix, std::uint64_t count);
