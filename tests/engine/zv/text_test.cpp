/*
 * Checks the engine's text helpers and the hash tables keyed by number or by name. Numbers are
 * turned into text and back, bytes are converted through the installed code-page table or from
 * UTF-8, and names are reduced to a CRC-32. The hash-table tests use keys that collide on purpose,
 * then remove one and look up the other. Code-page tests change shared state, so they reset or
 * restore it when they finish.
 */
#include "engine/zv/hash_map.h"
#include "engine/zv/text.h"

#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// The number writers return a pointer just past the last character, so the text is the range from
// the buffer to that pointer and no closing zero is relied on.
std::u16string str(char16_t* begin, char16_t* end) { return std::u16string(begin, end); }

TEST(NumberText, IntegersToText) {
    char16_t buf[80];
    EXPECT_EQ(str(buf, zv::intToWStr(-255, buf, 16)), u"-FF");
    // The smallest value has no positive counterpart in 32 bits, so its digits cannot come from a
    // plain negation in the same type.
    EXPECT_EQ(str(buf, zv::intToWStr(INT32_MIN, buf)), u"-2147483648");
    EXPECT_EQ(str(buf, zv::uintToWStr(4294967295u, buf)), u"4294967295");
    EXPECT_EQ(str(buf, zv::uint16ToWStr(65535, buf, 2)), u"1111111111111111");
    EXPECT_EQ(str(buf, zv::int64ToWStr(INT64_MIN, buf)), u"-9223372036854775808");
    EXPECT_EQ(str(buf, zv::uintToWStr(0, buf)), u"0");
}

TEST(NumberText, FloatsTruncateNeverRound) {
    char16_t buf[80];
    struct Case {
        float value;
        unsigned decimals;
        std::u16string text;
    };
    // A whole value drops its decimals, so 2.0 is "2", while 1.5 keeps all six places. 0.999 at
    // two places is cut to 0.99. 1e30 stops at the largest 64-bit integer, and 0/0, not a number,
    // is written as 0.
    const Case cases[] = {{2.0f, 6, u"2"},          {1.5f, 6, u"1.500000"}, {0.1f, 6, u"0.100000"},
                          {-0.25f, 2, u"-0.25"},    {0.999f, 2, u"0.99"},   {1e30f, 0, u"9223372036854775807"},
                          {0.0f / 0.0f, 6, u"0"}};
    for (const Case& c : cases)
        EXPECT_EQ(str(buf, zv::floatToWStr(c.value, buf, c.decimals)), c.text) << c.value;
}

TEST(NumberText, TextToNumbers) {
    const char16_t* end = nullptr;
    // Without a given base the prefix decides: 0x means 16, and a leading 0 means 8, so "017" is 1
    // * 8 + 7 = 15. The end pointer is left on the first character not taken.
    EXPECT_EQ(zv::wstrToUint32(u"0x1f", &end), 31u);
    EXPECT_EQ(*end, 0);
    EXPECT_EQ(zv::wstrToUint32(u"017"), 15u);
    EXPECT_EQ(zv::wstrToUint32(u"19z", &end), 19u);
    EXPECT_EQ(*end, u'z');
    EXPECT_EQ(zv::wstrToUint32(u"ff", nullptr, 16), 255u);
    EXPECT_EQ(zv::wstrToUint16(u"65537"), 1u);  // wraps at 16 bits
    EXPECT_EQ(zv::wstrToInt32(u"-42"), -42);
    EXPECT_EQ(zv::wstrToInt32(u"+7"), 7);
    EXPECT_EQ(zv::wstrToInt64(u"-9000000000"), -9000000000LL);
    EXPECT_EQ(zv::wstrToUint64(u"0XFFFFFFFFFFFFFFFF"), UINT64_MAX);
    EXPECT_EQ(zv::wstrToUint32(u" 5", &end), 0u);  // nothing is skipped
}

TEST(NumberText, TextToFloat) {
    const char16_t* end = nullptr;
    EXPECT_FLOAT_EQ(zv::wstrToFloat(u"-1.5e2", &end), -150.0f);
    EXPECT_EQ(*end, 0);
    EXPECT_FLOAT_EQ(zv::wstrToFloat(u"2.5E-1"), 0.25f);
    // The point is taken even with no digits after it, so reading stops at "x" and not at the
    // point.
    EXPECT_FLOAT_EQ(zv::wstrToFloat(u"3.x", &end), 3.0f);
    EXPECT_EQ(*end, u'x');
    EXPECT_FLOAT_EQ(zv::wstrToFloat(u"1e", &end), 1.0f);  // an "e" without digits is not read
    EXPECT_EQ(*end, u'e');
    EXPECT_TRUE(std::isinf(zv::wstrToFloat(u"1e99999")));
}

// Installs a made-up table in which bytes 0xC0 to 0xFF give U+0410 to U+044F and bytes 0x80 to
// 0xBF give U+2000 onwards, except 0x98, which stands for itself. The table is a member, so
// TearDown must uninstall it before the fixture is destroyed.
class CodePage : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 64; ++i) table_[64 + i] = static_cast<char16_t>(0x0410 + i);
        for (int i = 0; i < 64; ++i) table_[i] = static_cast<char16_t>(0x2000 + i);
        table_[0x18] = 0x0098;
        zv::setCodePage(table_);
    }
    void TearDown() override { zv::setCodePage(nullptr); }
    char16_t table_[128];
};

TEST_F(CodePage, WidensAndNarrowsThroughTheTable) {
    EXPECT_EQ(zv::ansiCharToWide(static_cast<char>(0xC0)), 0x0410);
    EXPECT_EQ(static_cast<unsigned char>(zv::wideCharToAnsi(0x0410)), 0xC0);  // reverse table
    EXPECT_EQ(static_cast<unsigned char>(zv::wideCharToAnsi(0x2003)), 0x83);  // linear search
    // No entry holds U+4E00, so the caller's replacement comes back.
    EXPECT_EQ(zv::wideCharToAnsi(0x4E00, '#'), '#');
    char16_t wide[4];
    EXPECT_EQ(zv::ansiToWide("a\xC1z!", wide, 4), 3u);  // capacity - 1, terminated
    EXPECT_EQ(std::u16string(wide), u"a\u0411z");
    char narrow[8];
    EXPECT_EQ(zv::wideToAnsi(u"b\u0411\u4E00", narrow, 8, '?'), 3u);
    EXPECT_STREQ(narrow, "b\xC1?");
    zv::setCodePage(nullptr);
    // With no table a high byte has no meaning of its own, so both directions return the given
    // fallback.
    EXPECT_EQ(zv::ansiCharToWide(static_cast<char>(0xC0), u'~'), u'~');
    EXPECT_EQ(zv::wideCharToAnsi(0x0410, '~'), '~');
}

// Installing a code page sets the platform's conversions and the engine's
// table alike; a byte the code page leaves unassigned keeps its own value.
TEST(CodePageInstall, PlatformAndTableAgree) {
    // Both the platform's code page and the engine's table are saved, because installing changes
    // both and later tests would otherwise run under 1251.
    const platform::UINT before = platform::GetACP();
    const char16_t* table = zv::getCodePage();
    for (const platform::UINT cp : {platform::CP_1252, platform::CP_1251}) {
        ASSERT_TRUE(zv::installCodePage(cp));
        EXPECT_EQ(platform::GetACP(), cp);
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char byte = static_cast<char>(b);
            char16_t wide = 0;
            // The flag makes an unassigned byte fail instead of being mapped to something. Byte
            // 0x98 of 1251 is such a byte, and the engine must then give U+0098.
            const bool assigned = platform::MultiByteToWideChar(cp, platform::MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1) == 1;
            EXPECT_EQ(zv::ansiCharToWide(byte), assigned ? wide : static_cast<char16_t>(b)) << cp << " byte " << b;
        }
    }
    EXPECT_EQ(zv::ansiCharToWide(static_cast<char>(0x98)), u'\u0098');
    EXPECT_EQ(zv::ansiCharToWide(static_cast<char>(0xC0)), u'\u0410');
    // UTF-8 and 437 are refused, and a refusal leaves the last installed page, 1251, in force.
    EXPECT_FALSE(zv::installCodePage(platform::CP_UTF8));
    EXPECT_FALSE(zv::installCodePage(437));
    EXPECT_EQ(platform::GetACP(), platform::CP_1251);
    platform::SetACP(before);
    zv::setCodePage(table);
}

TEST(Utf8, WholeCharactersAndReplacementsNeverACut) {
    char16_t out[16];
    EXPECT_TRUE(zv::utf8ToWide("A\xD0\x96\xE2\x82\xAC", out, 16));
    EXPECT_EQ(std::u16string(out), u"A\u0416\u20AC");
    // Above U+FFFF: a surrogate pair.
    EXPECT_TRUE(zv::utf8ToWide("\xF0\x9F\x98\x80", out, 16));
    EXPECT_EQ(std::u16string(out), u"\U0001F600");
    // A capacity of 4 holds three units and the zero; false reports that text was lost.
    EXPECT_FALSE(zv::utf8ToWide("abcdef", out, 4));
    EXPECT_EQ(std::u16string(out), u"abc");
    // A pair that would not fit whole is left out.
    EXPECT_FALSE(zv::utf8ToWide("ab\xF0\x9F\x98\x80", out, 4));
    // Two letters, the pair and the zero would need five units, so the text ends before the pair.
    EXPECT_EQ(std::u16string(out), u"ab");
    // A sequence cut by the end of the text, and a stray continuation byte,
    // each become U+FFFD; the text goes on after them.
    EXPECT_TRUE(zv::utf8ToWide("x\xE2\x82", out, 16));
    EXPECT_EQ(std::u16string(out), u"x\uFFFD");
    EXPECT_TRUE(zv::utf8ToWide("a\x80" "b", out, 16));
    EXPECT_EQ(std::u16string(out), u"a\uFFFDb");
}

TEST(Crc, StandardCrc32OverLowBytes) {
    EXPECT_EQ(zv::crc32Name(u""), 0u);
    EXPECT_EQ(zv::crc32Name(nullptr), 0u);
    // These are the CRC-32 values of the plain ASCII bytes, so each UTF-16 unit contributes one
    // byte, not two.
    EXPECT_EQ(zv::crc32Name(u"abc"), 0x352441C2u);
    EXPECT_EQ(zv::crc32Name(u"123456789"), 0xCBF43926u);
    EXPECT_EQ(zv::crc32Name(u"INPUT:keys", 5), zv::crc32Name(u"INPUT"));
}

TEST(HashMap, RemovalKeepsTheProbeChain) {
    // The size is rounded up to a power of two, which lets a mask of 63 pick the bucket.
    zv::_HashMap map(60);
    EXPECT_EQ(map.bucketCount(), 64u);
    // Keys 5 and 69 start at the same bucket (69 & 63 == 5).
    const std::int32_t first = map.insert(100, 5);
    const std::int32_t second = map.insert(200, 69);
    ASSERT_EQ(first, 5);
    // The occupied bucket 5 is passed by a step of 59, which wraps to bucket 0.
    ASSERT_EQ(second, (5 + 59) & 63);
    ASSERT_NE(map.find(69), nullptr);
    // Takes a bucket index as returned by insert, not a key. The emptied bucket must not end a
    // search, or key 69 would be lost.
    EXPECT_TRUE(map.remove(static_cast<std::uint32_t>(first)));
    EXPECT_EQ(map.find(5), nullptr);
    ASSERT_NE(map.find(69), nullptr);  // still reachable past the removed bucket
    EXPECT_EQ(map.find(69)->value, 200u);
    EXPECT_EQ(map.usedCount(), 1u);
    // 133 & 63 is 5 again, so the search starts at the bucket just freed.
    EXPECT_EQ(map.insert(300, 133), first);  // the removed bucket is reused
    EXPECT_FALSE(map.remove(64));
    EXPECT_FALSE(map.remove(static_cast<std::uint32_t>(first + 1)));  // free bucket: nothing to uncount
    EXPECT_EQ(map.usedCount(), 2u);
    map.clear();
    EXPECT_EQ(map.find(69), nullptr);
    EXPECT_EQ(map.usedCount(), 0u);
}

TEST(HashMap, FullMapRefusesAndResizeKeepsBuckets) {
    zv::_HashMap map(4);
    for (std::uint32_t k = 0; k < 4; ++k) EXPECT_GE(map.insert(k, k), 0);
    // With all four buckets taken, insert returns -1 and does not grow the map; growing is left to
    // an explicit resize.
    EXPECT_EQ(map.insert(9, 9), -1);
    EXPECT_TRUE(map.resize(16));
    EXPECT_EQ(map.usedCount(), 4u);
    ASSERT_NE(map.find(3), nullptr);

    zv::HashMap<const char*> names(32);
    static const char* const kSound = "click.wav";
    names.insert(u"ui_click", kSound);
    ASSERT_NE(names.find(u"ui_click"), nullptr);
    // Compares the two pointers, not their characters, so the very pointer that was inserted must
    // come back.
    EXPECT_EQ(*names.find(u"ui_click"), kSound);
    EXPECT_TRUE(names.remove(u"ui_click"));
    EXPECT_EQ(names.find(u"ui_click"), nullptr);
}

}  // namespace

TEST(HashString, FindComparesTheNameOnEveryBucketOfTheCrc) {
    // Two names with one CRC-32 (found once by a search over "n" + number).
    const std::u16string first = u"n2683599", second = u"n10000060";
    // The collision is confirmed first; without it the lookups below would not exercise the
    // comparison of names.
    ASSERT_EQ(zv::crc32Name(first.c_str()), zv::crc32Name(second.c_str()));
    zv::HashString<int> map(8);
    ASSERT_GE(map.insert(first.c_str(), 1), 0);
    EXPECT_EQ(map.find(second.c_str()), nullptr);  // same CRC, other name
    ASSERT_GE(map.insert(second.c_str(), 2), 0);
    ASSERT_NE(map.find(first.c_str()), nullptr);
    ASSERT_NE(map.find(second.c_str()), nullptr);
    EXPECT_EQ(*map.find(first.c_str()), 1);
    EXPECT_EQ(*map.find(second.c_str()), 2);
    EXPECT_TRUE(map.remove(first.c_str()));
    EXPECT_EQ(map.find(first.c_str()), nullptr);
    ASSERT_NE(map.find(second.c_str()), nullptr);  // the chain past the removed bucket holds
    EXPECT_EQ(*map.find(second.c_str()), 2);
}

TEST(HashString, ANameEnteredTwiceFindsTheFirstAndAFullTableRefuses) {
    static const char16_t kName[] = u"door_open";
    static const char16_t kOther[] = u"door_close";
    zv::HashString<int> map(2);
    EXPECT_GE(map.insert(kName, 1), 0);
    // A repeated name is not refused or overwritten: it takes a second bucket, which fills this
    // table of two.
    EXPECT_GE(map.insert(kName, 2), 0);
    EXPECT_EQ(map.insert(kOther, 3), -1);  // two buckets, both used
    ASSERT_NE(map.find(kName), nullptr);
    EXPECT_EQ(*map.find(kName), 1);
    // Removes only the entry that find would return, leaving the later one in place.
    EXPECT_TRUE(map.remove(kName));
    ASSERT_NE(map.find(kName), nullptr);
    EXPECT_EQ(*map.find(kName), 2);  // the second entry now answers
}
