// Animated cursors (RIFF "ACON") through CreateIconFromResourceEx: the first
// frame becomes the image, the frame count is kept, and files whose chunks
// do not fit their bytes are refused.
#include "platform/window/cursor.h"
#include "tests/platform/window/ani_fixture.h"

#include <gtest/gtest.h>

namespace ani_cursor_test {

platform::HCURSOR make(const std::string& bytes) {
    return platform::CreateIconFromResourceEx(reinterpret_cast<const platform::BYTE*>(bytes.data()),
                                              static_cast<platform::DWORD>(bytes.size()), platform::FALSE, 0x30000, 0,
                                              0, 0);
}

TEST(AniCursorTest, TheFirstFrameIsTheImage) {
    ani_fixture::AniSpec spec;
    spec.frames = 3;
    spec.rates = {5, 5, 5};
    const std::string bytes = ani_fixture::ani(spec);
    platform::HCURSOR c = make(bytes);
    ASSERT_NE(c, nullptr);
    const platform::CursorImage* image = platform::GetCursorImage(c);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 16);
    EXPECT_EQ(image->hotX, 3);
    EXPECT_EQ(image->hotY, 4);
    EXPECT_EQ(image->frames, 3);
    EXPECT_EQ(image->pixels[0], 0xFFFF0000u);  // the first frame's colour
    EXPECT_EQ(image->pixels[15] >> 24, 0u);    // masked out
    EXPECT_TRUE(platform::DestroyCursor(c));
}

TEST(AniCursorTest, CutOrLyingFilesAreRefused) {
    const std::string good = ani_fixture::ani(ani_fixture::AniSpec{});
    // The frame list comes last, so every cut loses part of it or all.
    const std::size_t frames_at = good.rfind("LIST");
    for (std::size_t n = 0; n < good.size(); ++n) {
        platform::HCURSOR c = make(good.substr(0, n));
        EXPECT_EQ(c, nullptr) << n;
        if (c != nullptr) platform::DestroyCursor(c);
    }
    std::string lying = good;
    lying[frames_at + 4] = '\x7F';  // the frame list claims more than there is
    EXPECT_EQ(make(lying), nullptr);
    std::string no_frames = good.substr(0, frames_at);
    EXPECT_EQ(make(no_frames), nullptr);
    std::string wrong = good;
    wrong.replace(8, 4, "AVI ");
    EXPECT_EQ(make(wrong), nullptr);
}

}  // namespace ani_cursor_test
