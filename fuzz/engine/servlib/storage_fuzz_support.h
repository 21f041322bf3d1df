// What the fuzz targets over storage trees share: reading an arbitrary tree
// with the library's reports silenced, and a tree's stored bytes for the
// round-trip checks (save, read back, save again: both saves must match).
#pragma once

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace storagefuzz {

// False for inputs over 64 KiB or bytes that hold no tree.
inline bool load_tree(const std::uint8_t* data, std::size_t size, servlib::storage_folder_c& root) {
    if (size > (1u << 16)) return false;
    servlib::message_boxes_silenced = true;
    servlib::error_hook = servlib::ignore_text;
    servlib::stream_input_memory_c in(data, static_cast<std::uint32_t>(size));
    return root.load(in, 0);
}

// False for inputs over 64 KiB or text that holds no parameter block.
inline bool load_block(const std::uint8_t* data, std::size_t size, servlib::block_par_c& block) {
    if (size > (1u << 16)) return false;
    return block.load_from_buffer(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size), false) != 0;
}

inline std::string folder_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    folder.save(out, 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// A text block as a saved folder, as the game's records hold such values:
// whole numbers as ints, the rest as texts; with sub_blocks, each sub-block
// becomes a child folder in turn.
inline servlib::storage_folder_c* typed_folder(const servlib::block_par_c& block, const servlib::storage_name_t& name,
                                                bool sub_blocks) {
    auto* folder = new servlib::storage_folder_c(name.c_str());
    for (std::uint32_t i = 0; i < block.par_count(); ++i) {
        const servlib::storage_name_t key(*block.get_par_name(i));
        const servlib::storage_name_t text(*block.get_par_at(i));
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (text.length() > 0 && *end == 0 && errno == 0 && value >= INT32_MIN && value <= INT32_MAX)
            folder->add(new servlib::storage_int_c(key.c_str(), static_cast<std::int32_t>(value)));
        else
            folder->add(new servlib::storage_str_c(key.c_str(), text));
    }
    if (sub_blocks)
        for (std::uint32_t i = 0; i < block.block_count(); ++i)
            folder->add(typed_folder(*block.get_block_at(i), servlib::storage_name_t(*block.get_block_name(i)), true));
    return folder;
}

}  // namespace storagefuzz
