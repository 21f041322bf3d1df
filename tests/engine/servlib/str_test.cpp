/*
 * Pins down the behaviour of the reference-counted string template in its char and char16_t forms,
 * and of the free functions that compare, case-map and convert text. Most tests run small tables
 * of inputs and results, and read strings back through two helpers that turn them into standard
 * strings. Copies share one block until one of them changes, so many checks look at capacity,
 * reference count or block identity as well as text. Reported errors are read through a capture
 * object that must be alive during the call. The conversion tests also depend on the process-wide
 * code page, which is expected to be 1251.
 */
#include "engine/servlib/text/str.h"

#include "platform/win/codepage.h"
#include "tests/engine/servlib/hook_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using str8 = servlib::str_template_c<char>;
using str16 = servlib::str_template_c<char16_t>;
using servlib_test::hook_capture_c;

// Passing the length keeps zero characters inside the text, which a copy that stops at the first
// terminator would lose.
std::u16string u16(const str16& s) { return std::u16string(s.c_str(), s.length()); }
std::string u8(const str8& s) { return std::string(s.c_str(), s.length()); }

TEST(Str, CapacityRule) {
    struct case_s {
        std::uint32_t n, narrow, wide;
    };
    // The numbers fit one rule: the smallest power of two above n + 4 for char and above n + 2 for
    // char16_t, with a floor of 16 bytes. So 11 + 4 = 15 still gives 16, while 12 + 4 = 16 already
    // gives 32; for wide text 5 + 2 = 7 gives 8 and 6 + 2 = 8 gives 16.
    const case_s cases[] = {{0, 16, 8},  {5, 16, 8},   {6, 16, 16},  {11, 16, 16}, {12, 32, 16},
                            {13, 32, 16}, {27, 32, 32}, {28, 64, 32}, {60, 128, 64}, {1000, 1024, 1024}};
    for (const auto& c : cases) {
        EXPECT_EQ(str8::capacity_for(c.n), c.narrow) << c.n;
        EXPECT_EQ(str16::capacity_for(c.n), c.wide) << c.n;
        const std::string text(c.n, 'x');
        const std::u16string wide(c.n, u'x');
        // The rule for 0 is checked above, but a string built from "" is not held to having a
        // block of that size.
        if (c.n == 0) continue;
        EXPECT_EQ(str8(text.c_str()).capacity(), c.narrow) << c.n;
        EXPECT_EQ(str16(wide.c_str()).capacity(), c.wide) << c.n;
    }
}

TEST(Str, AppendGrowsByTheRule) {
    str8 s;
    s.append("abc");
    EXPECT_EQ(s.length(), 3u);
    EXPECT_EQ(s.capacity(), 16u);
    // The second holder has to let go before the next append: with the block still shared, the
    // append would need a private one and the pointer check below would fail.
    str8 keep = s;
    keep.clear();  // shared: only this holder lets go
    EXPECT_EQ(keep.capacity(), 0u);
    const char* before = s.c_str();
    // 13 characters plus the terminator make 14, which is below 16, so the block stays even though
    // capacity_for(13) is 32. The rule picks the size of a new block; it does not force an
    // existing one to grow.
    s.append("0123456789");
    EXPECT_EQ(s.length(), 13u);
    EXPECT_EQ(s.c_str(), before);  // same block
    EXPECT_EQ(s.capacity(), 16u);

    str8 t("abc");
    t.append("0123456789ab");  // 15 + 1 is not below 16
    EXPECT_EQ(t.capacity(), 32u);
    EXPECT_EQ(u8(t), "abc0123456789ab");

    str16 w;
    for (int i = 0; i < 100; ++i) w.append(static_cast<char16_t>(u'a' + i % 26));
    EXPECT_EQ(w.length(), 100u);
    EXPECT_EQ(w.capacity(), 128u);
    // 27 % 26 = 1, hence 'b'. The character was written long before the capacity reached 128, so
    // it also shows that growing carries the old text along.
    EXPECT_EQ(w[27], u'b');

    str8 nothing;
    nothing.append("", 0);
    EXPECT_EQ(nothing.capacity(), 0u);  // still null
    EXPECT_STREQ(nothing.c_str(), "");
}

TEST(Str, CopiesShareAndChangesStayPrivate) {
    // Each change applied to a copy must leave the original untouched.
    const std::vector<std::pair<const char*, std::function<void(str8&)>>> changes = {
        {"append", [](str8& s) { s.append("!"); }},
        {"append char", [](str8& s) { s.append('!'); }},
        {"assign", [](str8& s) { s.assign("other"); }},
        {"insert", [](str8& s) { s.insert(1, "XY", 2); }},
        {"erase", [](str8& s) { s.erase(1, 2); }},
        {"replace", [](str8& s) { s.replace(0, 1, "J", 1); }},
        {"replace_all", [](str8& s) { s.replace_all(str8("l"), str8("L")); }},
        {"resize", [](str8& s) { s.resize(3); }},
        {"resize up", [](str8& s) { s.resize(30); }},
        {"trim_right", [](str8& s) { s.trim_right('o'); }},
        {"to_lower", [](str8& s) { s.to_lower(); }},
        {"writable", [](str8& s) { s.writable_data()[0] = 'Y'; }},
        {"clear", [](str8& s) { s.clear(); }},
        {"reserve", [](str8& s) {
             // Reserving leaves the text as it was, so a write follows to prove that the larger
             // block is private to the copy.
             s.reserve(100);
             s.writable_data()[1] = '#';
         }},
    };
    for (const auto& [name, change] : changes) {
        str8 original("Hello");
        str8 copy = original;
        EXPECT_TRUE(copy.shares_block_with(original)) << name;
        EXPECT_EQ(original.ref_count(), 2) << name;
        // Every row really alters "Hello", so the copy has to leave the shared block and the
        // original's count drops from 2 to 1. A new row should alter the text as well.
        change(copy);
        EXPECT_EQ(u8(original), "Hello") << name;
        EXPECT_EQ(original.ref_count(), 1) << name;
    }
    str8 a("hello");
    str8 b = a;
    // Shortening must not put its terminator into the shared block, or the other holder would lose
    // its tail.
    b.resize(3);
    EXPECT_EQ(u8(b), "hel");
    EXPECT_EQ(u8(a), "hello");
}

TEST(Str, ClearAndEmptying) {
    str8 a("text");
    str8 b = a;
    b.clear();
    EXPECT_EQ(b.capacity(), 0u);  // a shared block is let go
    EXPECT_EQ(a.ref_count(), 1);
    const std::uint32_t cap = a.capacity();
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.capacity(), cap);  // an unshared block is kept
    // Assigning an empty text behaves like clear on an unshared block: the length goes to zero and
    // the capacity stays for reuse.
    a = "";
    EXPECT_EQ(a.capacity(), cap);
    str8 n;
    n.clear();
    EXPECT_EQ(n.capacity(), 0u);
}

TEST(Str, ChangesInPlace) {
    str8 s("hello world");
    s.insert(5, ",", 1);
    EXPECT_EQ(u8(s), "hello, world");
    // "hello, " is seven characters long, so "world" moves to the front.
    s.erase(0, 7);
    EXPECT_EQ(u8(s), "world");
    // First a replacement longer than the three characters it covers, then a shorter one, so the
    // tail 'd' has to move right and then left.
    s.replace(1, 3, "OOOOO", 5);
    EXPECT_EQ(u8(s), "wOOOOOd");
    s.replace(1, 5, "o", 1);
    EXPECT_EQ(u8(s), "wod");
    s.insert(99, "!", 1);  // positions are clamped
    EXPECT_EQ(u8(s), "wod!");
    // The count is clamped too: from position 2 only two characters are left to erase.
    s.erase(2, 99);
    EXPECT_EQ(u8(s), "wo");
    str8 n;
    // Unlike erase and replace below, insert gives a null string a block of its own.
    n.insert(0, "new", 3);
    EXPECT_EQ(u8(n), "new");
    str8 m;
    m.erase(0, 3);
    m.replace(0, 1, "x", 1);
    EXPECT_EQ(m.capacity(), 0u);  // a null string is left alone
    // A string may take parts of itself.
    str8 self("abcdef");
    // The source pointers in these calls point into the string's own block. The insert shifts its
    // source while making room, the assign moves text over itself, and the last append doubles 9
    // characters to 18, which outgrows a block of 16 while that block is still being read.
    self.append(self.c_str() + 2, 3);
    EXPECT_EQ(u8(self), "abcdefcde");
    self.insert(0, self.c_str() + 6, 3);
    EXPECT_EQ(u8(self), "cdeabcdefcde");
    self.assign(self.c_str() + 3);
    EXPECT_EQ(u8(self), "abcdefcde");
    self.append(self);
    EXPECT_EQ(u8(self), "abcdefcdeabcdefcde");

    str8 r("a");
    r.resize(4);
    EXPECT_EQ(r.length(), 4u);
    EXPECT_EQ(r[0], 'a');
    // Characters added by resize are zeros that count towards the length, so length() is 4 here
    // while a C string reader would see just "a".
    EXPECT_EQ(r[3], 0);
}

TEST(Str, Trim) {
    struct case_s {
        const char* in;
        const char* out;
    };
    const case_s cases[] = {{"  \tx y\r\n", "x y"}, {"    ", ""}, {"", ""}, {"abc", "abc"},
                            {"\n\nabc", "abc"},     {"abc \t", "abc"}};
    for (const auto& c : cases) {
        str8 s(c.in);
        s.trim();
        EXPECT_EQ(u8(s), c.out) << c.in;
        // The wide string is built from narrow text and narrowed again for the check, so both
        // character types share one table.
        str16 w(c.in);
        w.trim();
        EXPECT_EQ(u8(str8(w)), c.out) << c.in;
    }
    str8 t("path///");
    t.trim_right('/');
    EXPECT_EQ(u8(t), "path");
    // A character that is not at the end leaves the text alone.
    t.trim_right('x');
    EXPECT_EQ(u8(t), "path");
}

TEST(Str, SplitAt) {
    struct case_s {
        const char* in;
        const char* before;
        const char* after;
    };
    const case_s cases[] = {{"key=value", "key", "value"}, {"key=", "key", ""}, {"key", "key", ""},
                            {"=v", "", "v"},              {"", "", ""},        {"a=b=c", "a", "b=c"}};
    for (const auto& c : cases) {
        // The outputs start with other text to show that both are overwritten, also when the
        // separator is missing and the second part must come out empty.
        str8 s(c.in), before("junk"), after("junk");
        s.split_at('=', before, after);
        EXPECT_EQ(u8(before), c.before) << c.in;
        EXPECT_EQ(u8(after), c.after) << c.in;
    }
    str8 whole("key"), before, after("x");
    // Without a separator the first output is the whole text, handed over by sharing the block
    // instead of copying characters.
    whole.split_at('=', before, after);
    EXPECT_TRUE(before.shares_block_with(whole));
    EXPECT_TRUE(after.empty());

    str16 w(u"name:value;rest");
    str16 wb, wa;
    // The earliest match in the text decides, not the order of the set: ':' at index 4 wins over
    // the ';' further on, although ';' is listed first.
    w.split_at_any(u";:", wb, wa);
    EXPECT_EQ(u16(wb), u"name");
    EXPECT_EQ(u16(wa), u"value;rest");
    // The output may be the string itself.
    w.split_at(u';', w, wa);
    EXPECT_EQ(u16(w), u"name:value");
    EXPECT_EQ(u16(wa), u"rest");
}

TEST(Str, Reading) {
    str8 abc("abc"), ab("ab"), none, empty_other;
    EXPECT_TRUE(abc.starts_with(ab));
    EXPECT_TRUE(abc.starts_with(empty_other));
    EXPECT_FALSE(ab.starts_with(abc));
    EXPECT_TRUE(none.starts_with(empty_other));
    EXPECT_FALSE(none.starts_with(ab));
    EXPECT_TRUE(abc.starts_with("ab"));
    EXPECT_TRUE(none.starts_with(""));
    EXPECT_FALSE(none.starts_with("a"));
    EXPECT_TRUE(abc.ends_with("bc"));
    EXPECT_FALSE(abc.ends_with("abcd"));
    EXPECT_TRUE(none.ends_with(""));
    EXPECT_TRUE(str16(u"Hello").begins_with(u"He"));

    EXPECT_EQ(abc.index_of('c'), 2);
    EXPECT_EQ(abc.index_of('z'), -1);
    // The search begins at index 2, past the only 'a'.
    EXPECT_EQ(abc.find_char(2, 'a'), -1);
    EXPECT_EQ(none.index_of('a'), -1);

    struct find_s {
        const char16_t* text;
        std::uint32_t start;
        const char16_t* pattern;
        std::int32_t expected;
    };
    // Results count from the start of the text, not from the start position: searching from 3
    // finds "llo" at 8. An empty pattern is found only in an empty text, and a start past the end
    // finds nothing.
    const find_s finds[] = {{u"hello hello", 0, u"llo", 2}, {u"hello hello", 3, u"llo", 8}, {u"hello", 3, u"lox", -1},
                            {u"hello", 0, u"", -1},         {u"", 0, u"", 0},               {u"", 0, u"a", -1},
                            {u"hello", 9, u"h", -1}};
    for (const auto& f : finds) {
        str16 s(f.text);
        EXPECT_EQ(s.find(f.start, f.pattern, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(f.pattern))),
                  f.expected);
    }

    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE(abc != "ab");
    // Just the first three characters of the argument are compared, so the 'd' plays no part.
    EXPECT_TRUE(abc.equals("abcd", 3));
    EXPECT_TRUE(none == "");
    EXPECT_TRUE(none == str8(""));
    str8 abc2("abc");
    EXPECT_TRUE(abc == abc2);
    EXPECT_FALSE(abc == ab);

    EXPECT_EQ(u8(abc.mid(1)), "bc");
    // The second argument is an end position, not a count: 1 to 2 gives "b", where a count of two
    // would have given "bc". An end past the text is clamped.
    EXPECT_EQ(u8(abc.mid(1, 2)), "b");
    EXPECT_EQ(u8(abc.mid(2, 99)), "c");
    EXPECT_TRUE(none.mid(0).empty());

    EXPECT_EQ(u8(abc + "d"), "abcd");
    EXPECT_EQ(u8("x" + abc), "xabc");
    EXPECT_EQ(u8(abc + ab), "abcab");
    EXPECT_EQ(u16(str16(u"a") + u"b"), u"ab");

    EXPECT_TRUE(servlib::str_less(str8("ab"), str8("abc")));
    // As a signed char 0xE0 would be negative and sort before 'a'; compared as unsigned it is 224
    // against 97.
    EXPECT_TRUE(servlib::str_less(str8("a"), str8("\xE0")));  // unsigned byte order
    EXPECT_FALSE(servlib::str_less(str8("b"), str8("b")));
    EXPECT_TRUE(servlib::str_less(none, str8("a")));
    EXPECT_EQ(servlib::str_compare("a", "\xE0"), -1);
    EXPECT_EQ(servlib::str_compare("b", "a"), 1);
    EXPECT_EQ(servlib::str_compare("b", "b"), 0);
    EXPECT_TRUE(servlib::str_equal("x", "x"));
    EXPECT_FALSE(servlib::str_equal("x", nullptr));
}

TEST(Str, NullTextIsReported) {
    // The capture must exist before the string is built, because the constructor itself makes the
    // report.
    hook_capture_c capture;
    str8 s(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.empty());
    ASSERT_EQ(hook_capture_c::errors().size(), 1u);
    EXPECT_EQ(hook_capture_c::errors()[0], "assertion: engine/servlib/text/str.h(873)");
}

TEST(Str, ReplaceAll) {
    struct case_s {
        const char16_t *text, *from, *to, *expected;
    };
    // Replaced text is not searched again: "aaaa" with "aa" to "a" gives "aa", not "a", and "a" to
    // "aa" ends after three matches instead of feeding on its own output. An empty pattern changes
    // nothing.
    const case_s cases[] = {{u"aaaa", u"aa", u"a", u"aa"},     {u"abcabc", u"b", u"xx", u"axxcaxxc"},
                            {u"abc", u"", u"x", u"abc"},      {u"ab", u"abc", u"x", u"ab"},
                            {u"aaa", u"a", u"aa", u"aaaaaa"}, {u"%1%", u"%", u"", u"1"},
                            {u"", u"a", u"b", u""}};
    for (const auto& c : cases) {
        str16 s(c.text);
        s.replace_all(str16(c.from), str16(c.to));
        EXPECT_EQ(u16(s), c.expected) << u8(str8(str16(c.text)));
    }
}

TEST(Str, DelimitedFields) {
    str16 s(u"1,22,333");
    EXPECT_EQ(u16(s.GetPar(0, u",")), u"1");
    EXPECT_EQ(u16(s.GetPar(1, u",")), u"22");
    EXPECT_EQ(u16(s.GetPar(2, u",")), u"333");
    EXPECT_EQ(s.GetIntPar(2, u","), 333);
    EXPECT_EQ(s.GetPosPar(-3, u","), 0u);
    EXPECT_EQ(s.GetPosPar(1, u","), 2u);
    // The first argument is a character position, not a field number: from position 2 the field
    // "22" runs for two characters, while field 2 is "333" with three.
    EXPECT_EQ(s.GetLenPar(2, u","), 2u);
    {
        hook_capture_c capture;
        // The text has fields 0 to 2 only. Asking for field 5 makes one report and still returns a
        // position inside the text, 5, where "333" starts.
        EXPECT_EQ(s.GetPosPar(5, u","), 5u);
        ASSERT_EQ(hook_capture_c::errors().size(), 1u);
        EXPECT_EQ(hook_capture_c::errors()[0], "assertion: engine/servlib/text/str.h(2875)");
    }
    {
        // A new capture starts with an empty list, so the report from the block above is not
        // counted here.
        hook_capture_c capture;
        EXPECT_EQ(s.GetLenPar(8, u","), 0u);  // at the end: no report
        EXPECT_TRUE(hook_capture_c::errors().empty());
        EXPECT_EQ(s.GetLenPar(9, u","), 0u);
        EXPECT_EQ(str16().GetLenPar(0, u","), 0u);
        EXPECT_EQ(s.GetLenPar(0, u""), 8u);
        // The three reports follow a position past the end, a null string and an empty delimiter
        // set. The last of these still returns the full length, 8.
        ASSERT_EQ(hook_capture_c::errors().size(), 3u);
        EXPECT_EQ(hook_capture_c::errors()[0], "GetLenPar failed");
    }
    // A set of delimiters, and a field that is no number.
    str8 mixed("a;1 2;x");
    EXPECT_EQ(u8(mixed.GetPar(2, "; ")), "2");
    EXPECT_EQ(mixed.GetIntPar(3, "; "), 0);
    EXPECT_EQ(mixed.GetIntPar(1, "; "), 1);
    // A 0x prefix is read as hexadecimal, so the value is 16 and not 0.
    EXPECT_EQ(str8("0x10,-5").GetIntPar(0, ","), 16);
    EXPECT_EQ(str8("0x10,-5").GetIntPar(1, ","), -5);

    struct pair_s {
        const char* text;
        std::int32_t a, b;
    };
    // Fields that are missing, empty or not a number take the defaults -1 and -2. A lone "a"
    // counts as a hexadecimal digit and gives 10, while "g" does not. In "3,4,5" the extra field
    // leaves b at its default.
    const pair_s pairs[] = {{"10x20", 10, 20}, {"10", 10, -2}, {"g,5", -1, 5}, {"a,5", 10, 5}, {"7,", 7, -2}, {"", -1, -2}, {"3,4,5", 3, -2}};
    for (const auto& p : pairs) {
        std::int32_t a = 0, b = 0;
        str8(p.text).get_int_pair(a, b, ",x", -1, -2);
        EXPECT_EQ(a, p.a) << p.text;
        EXPECT_EQ(b, p.b) << p.text;
    }
}

// Windows-1251, bytes 0x80 to 0xFF, as `iconv -f CP1251 -t UTF-16LE` gives
// them (generated once); 0 marks 0x98, which has no character.
const char16_t cp1251_high[128] = {
    0x0402, 0x0403, 0x201a, 0x0453, 0x201e, 0x2026, 0x2020, 0x2021, 0x20ac, 0x2030, 0x0409, 0x2039, 0x040a,
    0x040c, 0x040b, 0x040f, 0x0452, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203a, 0x045a, 0x045c, 0x045b, 0x045f, 0x00a0, 0x040e, 0x045e, 0x0408, 0x00a4, 0x0490, 0x00a6,
    0x00a7, 0x0401, 0x00a9, 0x0404, 0x00ab, 0x00ac, 0x00ad, 0x00ae, 0x0407, 0x00b0, 0x00b1, 0x0406, 0x0456,
    0x0491, 0x00b5, 0x00b6, 0x00b7, 0x0451, 0x2116, 0x0454, 0x00bb, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041a, 0x041b, 0x041c, 0x041d,
    0x041e, 0x041f, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042a,
    0x042b, 0x042c, 0x042d, 0x042e, 0x042f, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043a, 0x043b, 0x043c, 0x043d, 0x043e, 0x043f, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044a, 0x044b, 0x044c, 0x044d, 0x044e, 0x044f,
};

TEST(StrConversion, Windows1251HighBytesBothWays) {
    // The table below holds for code page 1251 alone, so a test that left another one active would
    // make every comparison here meaningless.
    ASSERT_EQ(platform::GetACP(), platform::CP_1251);
    hook_capture_c capture;
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char byte[2] = {static_cast<char>(b), 0};
        const char16_t expected = cp1251_high[b - 0x80];
        str16 wide(byte);
        ASSERT_EQ(wide.length(), 1u) << b;
        if (expected == 0) {
            // The byte without a character still yields one character, the replacement mark, so
            // the length stays 1. It has no way back to a byte, hence the skip.
            EXPECT_EQ(wide[0], u'\xFFFD') << b;
            continue;
        }
        EXPECT_EQ(wide[0], expected) << std::hex << b;
        str8 back(wide);
        ASSERT_EQ(back.length(), 1u);
        // Where char is signed, bytes from 0x80 up read as negative and would not equal b without
        // the cast.
        EXPECT_EQ(static_cast<unsigned char>(back[0]), b);
    }
    // Only the unassigned byte failed, and the failure was named.
    ASSERT_EQ(hook_capture_c::errors().size(), 1u);
    EXPECT_EQ(hook_capture_c::errors()[0], "MultiByteToWideChar error: ERROR_NO_UNICODE_TRANSLATION");

    // A whole text, ASCII mixed in, and characters 1251 cannot hold.
    str16 text("Hi \xCF\xF0\xE8\xE2\xE5\xF2!");
    EXPECT_EQ(u16(text), u"Hi Привет!");
    // U+4E2D becomes '?' without a report: the error count below rises only for the small buffer.
    str8 narrow(str16(u"a\u4E2Db"));
    EXPECT_EQ(u8(narrow), "a?b");
    str8 from_range(u"xyz", 2);
    EXPECT_EQ(u8(from_range), "xy");
    char16_t buffer[4];
    // Three characters and the terminator just fill the four places; the next line relies on that
    // terminator.
    EXPECT_EQ(servlib::mb_to_wide(buffer, 4, "abc", 3), 3u);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // A buffer too small for the text gives a defined, empty result.
    EXPECT_EQ(servlib::mb_to_wide(buffer, 4, "abcdef", 6), 0u);
    EXPECT_EQ(buffer[0], 0);
    ASSERT_EQ(hook_capture_c::errors().size(), 2u);
    EXPECT_EQ(hook_capture_c::errors()[1], "MultiByteToWideChar error: ERROR_INSUFFICIENT_BUFFER");
    EXPECT_EQ(servlib::mb_to_wide(buffer, 4, "abc", 0), 0u);
    char narrow_buffer[8];
    EXPECT_EQ(servlib::wide_to_mb(narrow_buffer, 8, u"\u0416\u0436", 2), 2u);
    EXPECT_STREQ(narrow_buffer, "\xC6\xE6");
}

TEST(StrConversion, CaseMapping) {
    str8 s("ABC \xC0\xDF\xA8 xyz");
    str8 copy = s;
    // 0xC0 and 0xDF move by 0x20, but 0xA8 goes to 0xB8, a step of 0x10, so a fixed offset for all
    // letters would fail. The copy shares the block at this point and has to keep its capitals.
    s.to_lower();
    EXPECT_EQ(u8(s), "abc \xE0\xFF\xB8 xyz");
    EXPECT_EQ(u8(copy), "ABC \xC0\xDF\xA8 xyz");
    str8 part("ABCD");
    // The argument is the index to start from, so "AB" stays.
    part.to_lower(2);
    EXPECT_EQ(u8(part), "ABcd");
    char up[] = "ab\xE0\xB8";
    servlib::str_upper(up, 4);
    EXPECT_STREQ(up, "AB\xC0\xA8");

    str16 w(u"ÀBÇ ДЖЁ Σ");
    w.lower_from(1);
    EXPECT_EQ(u16(w), u"Àbç джё σ");
}

TEST(StrConversion, MultiByteCodePage) {
    // With UTF-8 as the engine's code page, a wide string may need more bytes
    // than characters.
    ASSERT_TRUE(platform::SetACP(platform::CP_UTF8));
    // Each of the three letters takes two bytes in UTF-8, six in all, so a buffer sized by the
    // character count would cut the text.
    str8 narrow(str16(u"Жук"));
    EXPECT_EQ(u8(narrow), "\xD0\x96\xD1\x83\xD0\xBA");
    str16 wide(narrow);
    EXPECT_EQ(u16(wide), u"Жук");
    // The code page outlives the test and the 1251 test above asserts it, so it has to be put
    // back. The checks in between are EXPECT, which carry on after a failure; an ASSERT there
    // could return early and skip this line.
    platform::SetACP(platform::CP_1251);
}

}  // namespace
