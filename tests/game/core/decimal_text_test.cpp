/*
 * Checks 64-bit numbers, from 0 to the largest, turned into narrow and wide decimal text: the
 * digits, where they start in the buffer and the length reported.
 */
#include "game/core/decimal_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(DecimalText, DigitsAtTheEndOfTheBuffer) {
    struct Case {
        std::uint64_t value;
        const char* text;
    };
    for (const Case c : {Case{0, "0"}, Case{7, "7"}, Case{10, "10"}, Case{4294967296ull, "4294967296"},
                         Case{18446744073709551615ull, "18446744073709551615"}}) {
        char narrow[24];
        std::memset(narrow, 'x', sizeof narrow);
        std::uint32_t length = 0;
        const char* p = uint64_to_text(c.value, narrow, &length);
        EXPECT_STREQ(p, c.text);
        // The length counts the terminator, and the wide one is in bytes: "10" gives 3 and 6.
        EXPECT_EQ(length, std::strlen(c.text) + 1);
        EXPECT_EQ(p + std::strlen(c.text), narrow + 23);  // written backwards into the end
        char16_t wide[24];
        std::uint32_t wide_length = 0;
        const char16_t* w = uint64_to_wtext(c.value, wide, &wide_length);
        EXPECT_EQ(std::u16string(w), std::u16string(c.text, c.text + std::strlen(c.text)));
        EXPECT_EQ(wide_length, 2 * length);
    }
}
