// The binary storage form of a folder, for byte-identical round-trip checks.
#pragma once

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/pack/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace logictest {

inline std::vector<std::uint8_t> binary(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    EXPECT_TRUE(folder.save(out, 0));
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

}  // namespace logictest
