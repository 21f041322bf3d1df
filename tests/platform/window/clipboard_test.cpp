// The text clipboard: opening, the formats it offers, CF_TEXT in the 8-bit
// code page with unmapped characters as '?', and the block's lifetime.
#include "platform/window/backend.h"
#include "platform/window/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace clipboard_test {

using namespace platform;

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { selectWindowBackend(true); }
    void TearDown() override {
        CloseClipboard();
        setClipboardText("");
    }
    static std::string text_of(UINT format) {
        HGLOBAL block = GetClipboardData(format);
        if (block == nullptr) return "<null>";
        const char* s = static_cast<const char*>(GlobalLock(block));
        std::string out = s;
        GlobalUnlock(block);
        return out;
    }
};

TEST_F(ClipboardTest, TextComesOutInTheCodePage) {
    struct Case {
        const char* utf8;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"Привет\nx", "\xCF\xF0\xE8\xE2\xE5\xF2\nx"},
        {"a\xE2\x82\xAC" "b\xE4\xB8\xAD", "a\x88" "b?"},  // the euro sign has a byte in 1251, the ideograph none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        setClipboardText(c.utf8);
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
        ASSERT_TRUE(OpenClipboard(nullptr));
        EXPECT_EQ(text_of(CF_TEXT), c.expected);
        EXPECT_EQ(text_of(CF_UNICODETEXT), "<null>");
        EXPECT_TRUE(CloseClipboard());
    }
}

TEST_F(ClipboardTest, NothingWithoutOpeningOrText) {
    setClipboardText("x");
    EXPECT_EQ(text_of(CF_TEXT), "<null>");  // not open
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr));  // open already
    setClipboardText("");
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(text_of(CF_TEXT), "<null>");
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
}

}  // namespace clipboard_test
