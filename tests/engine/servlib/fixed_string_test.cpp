/*
 * Pins down how the fixed-capacity texts cut, copy and format, both the 16-bit FixedString and the
 * 8-bit fixed_str structs with their shared copy routine. A capacity includes the terminator, so a
 * text of capacity N keeps at most N - 1 units and the excess is dropped from the end.
 * Constructing a FixedString from a longer one of another capacity departs from this and gives an
 * empty text. A null source adds nothing and leaves existing text alone.
 */
#include "engine/servlib/text/fixed_str.h"
#include "engine/servlib/text/fixed_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Wrapping the pointer makes the comparisons look at contents, where two raw char16_t pointers
// would be compared by address. The argument must be non-null and terminated.
std::u16string text(const char16_t* s) { return std::u16string(s); }

TEST(FixedString, AssignAndAppendTruncateSilently) {
    const std::u16string hundred(100, u'q');
    zv::FixedString<64> s;
    s.assign(hundred.c_str());
    EXPECT_EQ(s.length(), 63u);
    EXPECT_EQ(text(s.c_str()), hundred.substr(0, 63));
    // The text is already full with 63 units, so each kind of append must leave both the length
    // and the terminator in the last slot unchanged.
    s.append(u"more");
    s.append(u'z');
    s << u"and more" << 42;
    s.appendHex(7);
    EXPECT_EQ(s.length(), 63u);
    EXPECT_EQ(s.c_str()[63], 0);

    zv::FixedString<8> small(u"abc");
    small.append(u"defgh");  // room for 4 more units only
    EXPECT_EQ(text(small.c_str()), u"abcdefg");
    small.assign(nullptr);
    EXPECT_EQ(text(small.c_str()), u"abcdefg");
    // The cast spells out the pointer form, as append is also called with a single unit and with a
    // whole FixedString.
    small.append(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(small.length(), 7u);
    small.assign(u"");
    EXPECT_EQ(small.length(), 0u);
    EXPECT_EQ(small.c_str()[0], 0);
}

TEST(FixedString, LogAppenders) {
    struct case_s {
        std::int64_t value;
        const char16_t* expected;
    };
    // INT64_MIN is the hard case: its magnitude does not fit in a signed 64-bit value, so plain
    // negation cannot produce its digits.
    const case_s cases[] = {
        {0, u"0"},
        {-1, u"-1"},
        {2147483647, u"2147483647"},
        {INT32_MIN, u"-2147483648"},
        {INT64_MIN, u"-9223372036854775808"},
    };
    for (const auto& c : cases) {
        zv::FixedString<1024> s;
        s << c.value;
        EXPECT_EQ(text(s.c_str()), text(c.expected));
    }
    zv::FixedString<1024> s;
    s << u"n=" << static_cast<std::int32_t>(-7) << u" h=";
    s.appendHex(255);
    s << u" ";
    s.appendHex(0);
    s << u" ";
    s.appendHex(0xDEADBEEFu);
    EXPECT_EQ(text(s.c_str()), u"n=-7 h=0xFF 0x0 0xDEADBEEF");

    // Numbers are cut like any other text, keeping the leading units: 0xABC needs five and three
    // fit, leaving 0xA, and -123 in two units becomes -1.
    zv::FixedString<4> tiny;
    tiny.appendHex(0xABCu);
    EXPECT_EQ(text(tiny.c_str()), u"0xA");
    zv::FixedString<3> neg;
    neg << -123;
    EXPECT_EQ(text(neg.c_str()), u"-1");
}

TEST(FixedString, EqualityAndCopiesAcrossCapacities) {
    zv::FixedString<16> a(u"path"), b(u"path"), c(u"pat");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    c.append(u'h');
    EXPECT_TRUE(a == c);

    zv::FixedString<260> wide(u"short");
    zv::FixedString<8> fits(wide);
    EXPECT_EQ(text(fits.c_str()), u"short");
    // Eight units need nine slots with the terminator, one more than the target has, while the
    // five units of the text above fit.
    zv::FixedString<260> longer(u"12345678");
    zv::FixedString<8> too_long(longer);  // would be cut: the copy is empty
    EXPECT_TRUE(too_long.empty());
    zv::FixedString<1024> log;
    log.append(wide);
    EXPECT_EQ(text(log.c_str()), u"short");
}

TEST(FixedStr, ThirtyTwoByteField) {
    EXPECT_STREQ(fixed_str32_s(nullptr).c_str(), "");
    EXPECT_STREQ(fixed_str32_s("name").c_str(), "name");
    const std::string forty(40, 'n');
    fixed_str32_s f(forty.c_str());
    EXPECT_EQ(std::string(f.c_str()), forty.substr(0, 31));
    EXPECT_EQ(f.text[31], 0);
}

TEST(FixedStr, PathBufferOperations) {
    struct case_s {
        std::int32_t position, length;
        const char* expected;
    };
    // The source has 13 characters. A negative position counts from the end, so -8 means 13 - 8 =
    // 5, and -100 is held at the start; a position at or past the end gives an empty text. A
    // length of -1 takes everything to the end, and 100 from position 10 takes just the three
    // characters left.
    const case_s cases[] = {
        {0, -1, "data/file.txt"}, {5, -1, "file.txt"}, {-3, -1, "txt"},  {-100, -1, "data/file.txt"},
        {13, -1, ""},             {50, -1, ""},        {5, 4, "file"},   {-8, 4, "file"},
        {10, 100, "txt"},         {0, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(fixed_str256_s::substring("data/file.txt", c.position, c.length).c_str(), c.expected)
            << c.position << "," << c.length;
    }
    EXPECT_STREQ(fixed_str256_s::tail("data/file.txt", -8).c_str(), "file.txt");

    // The first part takes 200 of the 255 usable characters, so 55 of the second remain.
    const std::string a(200, 'a'), b(100, 'b');
    const auto joined = fixed_str256_s::concat(a.c_str(), b.c_str());
    EXPECT_EQ(std::string(joined.c_str()), a + std::string(55, 'b'));
    EXPECT_STREQ(fixed_str256_s::concat("dir/", "name").c_str(), "dir/name");
    // Here the first part alone overfills the field, so nothing of the second gets in.
    const std::string huge(300, 'h');
    EXPECT_EQ(std::string(fixed_str256_s::concat(huge.c_str(), "x").c_str()), huge.substr(0, 255));
    EXPECT_EQ(std::string(fixed_str256_s::tail(huge.c_str(), 0).c_str()), huge.substr(0, 255));
}

}  // namespace

// The one copy rule of the 8-bit fixed texts at the capacities the system
// uses (32, 256 and the 3D kernel's 260): what fits is copied whole, the
// rest cut, a null source leaves the text as it was.
TEST(FixedStr, OneCopyRuleAtEveryCapacity) {
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{32}, std::size_t{256}, std::size_t{260}}) {
        SCOPED_TRACE(capacity);
        // The middle length is the boundary: a source exactly as long as the capacity loses its
        // last character to the terminator. With capacity 1 nothing but the terminator fits, and
        // the copied count is 0.
        for (const std::size_t length : {capacity - 1, capacity, capacity + 7}) {
            const std::string source(length, 'q');
            // One byte more than the capacity is allocated as a marker, which shows a write just
            // past the field.
            std::vector<char> dest(capacity + 1, '#');
            const std::size_t copied = servlib::copy_fixed_text(dest.data(), capacity, source.c_str());
            const std::size_t kept = std::min(length, capacity - 1);
            EXPECT_EQ(copied, kept);
            EXPECT_EQ(std::string(dest.data()), source.substr(0, kept));
            EXPECT_EQ(dest[capacity], '#') << "nothing written past the field";
        }
        // This buffer holds no terminator and a null source adds none, so the check reads one byte
        // and must not treat the buffer as a string.
        std::vector<char> dest(capacity, 'z');
        dest[0] = 'k';
        EXPECT_EQ(servlib::copy_fixed_text(dest.data(), capacity, nullptr), 0u);
        EXPECT_EQ(dest[0], 'k');
    }
}
