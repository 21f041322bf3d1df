// Reference pictures of the world's OpenGL tests, kept in golden/ beside
// them: a picture read back (0xRRGGBB) is compared with its reference (each
// channel within 2, at most 16 pixels off), or, with ULM_UPDATE_GOLDEN=1,
// written as the new reference.
#pragma once

#include "platform/image/png_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace world_golden {

// With ULM_UPDATE_GOLDEN set to exactly "1" this writes the picture and returns without comparing;
// otherwise it reads the reference and counts the pixels that differ. The picture must hold no
// more than width * height pixels, because its size drives the loop over a buffer sized from those
// two. The ASSERT and FAIL macros return from this function alone, so the calling test runs on
// after a fatal failure here.
inline void ExpectLikeReference(const std::string& name, const std::vector<std::uint32_t>& picture,
                                std::uint32_t width, std::uint32_t height) {
    // Without ULM_SOURCE_DIR the path is relative to the working directory, so the test must then
    // run from the source root.
    const char* root = std::getenv("ULM_SOURCE_DIR");
    const std::string golden = std::string(root != nullptr ? root : ".") + "/tests/engine/qvt/world/golden/" + name;
    std::vector<std::uint32_t> argb(picture.size());
    // The forced alpha matters for the written file; the comparison below works on the picture
    // itself.
    for (std::size_t i = 0; i < picture.size(); ++i) argb[i] = 0xFF000000u | picture[i];
    const char* update = std::getenv("ULM_UPDATE_GOLDEN");
    if (update != nullptr && std::strcmp(update, "1") == 0) {
        ASSERT_TRUE(platform::png_write_argb(golden.c_str(), argb.data(), width, height));
        return;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << "no reference picture " << golden << " (ULM_UPDATE_GOLDEN=1 makes it)";
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    platform::png_reader_s* reader = platform::png_reader_open(file.data(), static_cast<std::int32_t>(file.size()));
    ASSERT_NE(reader, nullptr);
    // The size is checked before reading, since the buffer and its row stride come from the
    // caller's width and height.
    if (reader->width != width || reader->height != height) {
        platform::png_reader_close(reader);
        FAIL() << "the reference " << name << " is of another size";
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    ASSERT_NE(platform::png_reader_read(reader, bytes.data(), static_cast<std::int32_t>(width * 4)), 0);
    int wrong = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        std::uint32_t want;
        std::memcpy(&want, &bytes[i * 4], 4);
        int worst = 0;
        // Shifts 0, 8 and 16 leave the alpha byte out. A pixel counts once by its worst channel:
        // 0x102033 against 0x102030 differs by 3 and is wrong.
        for (int s = 0; s < 24; s += 8)
            worst = std::max(worst, std::abs(static_cast<int>((want >> s) & 255) - static_cast<int>((picture[i] >> s) & 255)));
        if (worst > 2) ++wrong;
    }
    EXPECT_LE(wrong, 16) << "pixels unlike the reference " << name;
}

}  // namespace world_golden
