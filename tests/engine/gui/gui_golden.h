// Reference pictures of the gui's OpenGL tests, kept in fixtures/golden:
// a picture read back is compared with its reference (each channel within
// 1), or, with ULM_UPDATE_GOLDEN=1, written as the new reference.
#pragma once

#include "platform/image/png_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gui_test {

inline void expect_like_golden(const std::string& file_name, const std::vector<std::uint32_t>& argb,
                               std::uint32_t width, std::uint32_t height) {
    const std::string golden = std::string(ULM_GUI_FIXTURES) + "/golden/" + file_name;
    const char* update = std::getenv("ULM_UPDATE_GOLDEN");
    if (update != nullptr && std::strcmp(update, "1") == 0) {
        std::filesystem::create_directories(std::string(ULM_GUI_FIXTURES) + "/golden");
        ASSERT_TRUE(platform::png_write_argb(golden.c_str(), argb.data(), width, height));
        return;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << "no reference picture " << golden << " (ULM_UPDATE_GOLDEN=1 makes it)";
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    platform::png_reader_s* reader = platform::png_reader_open(file.data(), static_cast<std::int32_t>(file.size()));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->width, width);
    ASSERT_EQ(reader->height, height);
    std::vector<std::uint8_t> want_bytes(static_cast<std::size_t>(width) * height * 4);
    ASSERT_NE(platform::png_reader_read(reader, want_bytes.data(), static_cast<std::int32_t>(width * 4)), 0);
    int differing = 0;
    for (std::size_t i = 0; i < argb.size(); ++i) {
        std::uint32_t want;
        std::memcpy(&want, &want_bytes[i * 4], 4);
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>((argb[i] >> shift) & 255) - static_cast<int>((want >> shift) & 255);
            if (d > 1 || d < -1) {
                ++differing;
                break;
            }
        }
    }
    EXPECT_EQ(differing, 0) << "pixels unlike the reference picture " << file_name;
}

}  // namespace gui_test
