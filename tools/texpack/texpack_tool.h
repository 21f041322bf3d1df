// Writing landscape texture packs ("tex_<name>.stream", the layout in
// game/location/texture_pack.h): each tile texture as DXT1 mip levels, one
// entry a level, the entries' data in whole pages after the entry table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace texpack {

struct level_s {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> blocks;  // block rows x row pitch bytes
};

struct texture_s {
    std::uint32_t key = 0;        // (column * 128 + row) * 16
    std::vector<level_s> levels;  // finest first
};

// The pack's bytes. Entry ids are key + level, sorted; the data starts at
// page 0 (byte 65536) or, when the table runs past it, at the first page
// after the table. False with a message for a texture of more than 16
// levels, equal ids, or a level whose blocks do not match its size.
bool build(const std::vector<texture_s>& textures, std::vector<std::uint8_t>& out, std::string& error);
// build, written to the file.
bool write(const std::string& path, const std::vector<texture_s>& textures, std::string& error);

// Reads a DXT1 ".dds" file (its mip chain) into a texture's levels; false
// with a message naming the file and the value for anything else.
bool read_dds(const std::string& path, texture_s& texture, std::string& error);

// The bytes of a DXT1 level of that size (at least one block each way).
std::uint32_t level_bytes(std::uint32_t width, std::uint32_t height);

}  // namespace texpack
