// What the fuzz targets over storage trees share: reading an arbitrary tree
// with the library's reports silenced, and a tree's stored bytes for the
// round-trip checks (save, read back, save again: both saves must match).
#pragma once

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>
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

inline std::string folder_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    folder.save(out, 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

}  // namespace storagefuzz
