// The bytes of a folder's binary form (names, kinds and values, in order):
// what a round trip of a stored action or condition must keep unchanged.
#pragma once

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> action_tree_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    folder.save(out, 0);
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}
