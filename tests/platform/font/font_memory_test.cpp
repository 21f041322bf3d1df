// Fonts installed from memory: a Debian TrueType font is found by its family
// until it is removed; data FreeType cannot open installs nothing; handles
// are refused once removed.
#include "platform/font/font_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace font_memory_test {

using namespace platform;

TEST(FontMemory, InstallFindAndRemove) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";  // fonts-dejavu-core
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    DWORD count = 99;
    EXPECT_EQ(AddFontMemResourceEx("not a font", 10, nullptr, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(AddFontMemResourceEx(nullptr, 10, nullptr, &count), nullptr);

    HFONTMEM h = AddFontMemResourceEx(data.data(), static_cast<DWORD>(data.size()), nullptr, &count);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(count, 1u);
    data.assign(data.size(), '\0');  // the installed copy is its own
    EXPECT_TRUE(HasMemoryFontFamily(u"DejaVu Sans"));
    EXPECT_TRUE(HasMemoryFontFamily(u"dejavu sans"));
    EXPECT_FALSE(HasMemoryFontFamily(u"DejaVu"));
    EXPECT_NE(MemoryFontFamilies().find(u"DejaVu Sans"), std::u16string::npos);

    EXPECT_EQ(RemoveFontMemResourceEx(h), TRUE);
    EXPECT_EQ(RemoveFontMemResourceEx(h), FALSE);
    EXPECT_FALSE(HasMemoryFontFamily(u"DejaVu Sans"));
}

}  // namespace font_memory_test
