// Reference pictures of the picture tests: a picture read back (words
// 0x??RRGGBB, alpha ignored) is compared with a PNG kept beside its test,
// or, with ULM_UPDATE_GOLDEN=1, written (opaque) as the new reference.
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

namespace golden_picture {

// A path below the source tree (ULM_SOURCE_DIR, which ctest sets; "." without it).
inline std::string source_path(const std::string& relative) {
    const char* root = std::getenv("ULM_SOURCE_DIR");
    return std::string(root != nullptr ? root : ".") + "/" + relative;
}

inline bool update_wanted() {
    const char* update = std::getenv("ULM_UPDATE_GOLDEN");
    return update != nullptr && std::strcmp(update, "1") == 0;
}

inline bool write(const std::string& path, const std::vector<std::uint32_t>& picture, std::uint32_t width,
                  std::uint32_t height) {
    std::vector<std::uint32_t> argb(picture.size());
    for (std::size_t i = 0; i < picture.size(); ++i) argb[i] = 0xFF000000u | picture[i];
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return platform::png_write_argb(path.c_str(), argb.data(), width, height);
}

// The reference's pixels as 0x00RRGGBB words; empty (with a failure
// recorded) when it is missing, unreadable or of another size.
inline std::vector<std::uint32_t> read(const std::string& path, std::uint32_t width, std::uint32_t height) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "no reference picture " << path << " (ULM_UPDATE_GOLDEN=1 makes it)";
        return {};
    }
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    platform::png_reader_s* reader = platform::png_reader_open(file.data(), static_cast<std::int32_t>(file.size()));
    if (reader == nullptr) {
        ADD_FAILURE() << "the reference picture " << path << " does not read";
        return {};
    }
    if (reader->width != width || reader->height != height) {
        platform::png_reader_close(reader);
        ADD_FAILURE() << "the reference picture " << path << " is of another size";
        return {};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    if (platform::png_reader_read(reader, bytes.data(), static_cast<std::int32_t>(width * 4)) == 0) {
        ADD_FAILURE() << "the reference picture " << path << " does not decode";
        return {};
    }
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::memcpy(&words[i], &bytes[i * 4], 4);  // little-endian ARGB words
        words[i] &= 0x00FFFFFFu;
    }
    return words;
}

// Whether every colour channel of the two words lies within `channel`.
inline bool near(std::uint32_t a, std::uint32_t b, int channel) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
        if (d > channel || d < -channel) return false;
    }
    return true;
}

// How close a picture must be: each channel within `channel`, at most
// `pixels` pixels beyond that.
struct tolerance_s {
    int channel = 1;
    int pixels = 0;
};

inline void expect_like(const std::string& path, const std::vector<std::uint32_t>& picture, std::uint32_t width,
                        std::uint32_t height, tolerance_s tolerance = {}) {
    if (update_wanted()) {
        EXPECT_TRUE(write(path, picture, width, height)) << path;
        return;
    }
    const std::vector<std::uint32_t> want = read(path, width, height);
    if (want.empty()) return;
    ASSERT_EQ(want.size(), picture.size()) << path;
    int differing = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) differing += near(picture[i], want[i], tolerance.channel) ? 0 : 1;
    EXPECT_LE(differing, tolerance.pixels) << "pixels unlike the reference picture " << path;
}

}  // namespace golden_picture
