// Directory listing by pattern and creation of a folder chain.
#pragma once

#include "engine/servlib/files/path.h"
#include "engine/servlib/text/str_array.h"

#include <cstdint>

namespace servlib {

// Appends the name of every entry the pattern matches (FindFirstFile order,
// "." and ".." included) whose Win32 attributes share a bit with `include`
// and none with `exclude`. True when at least one name was appended; a
// pattern that matches nothing leaves the array as it was.
bool list_files(const char* pattern, str_array_c& names, std::uint32_t include, std::uint32_t exclude);
bool list_files(const char16_t* pattern, wstr_array_c& names, std::uint32_t include, std::uint32_t exclude);

// Creates every missing folder of the path's canonical full form
// (get_full_path_w), from the root down. It stops silently at the first folder
// that cannot be made.
void create_directories(const wstr_c& path, bool lower);

}  // namespace servlib
