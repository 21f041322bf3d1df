/*
 * Checks conversions between code pages and UTF-16, UTF-8 decoding and encoding, and string
 * comparison against fixed tables, with the system's iconv as a second opinion on Windows-1251.
 * Many checks go through two helpers that ask for the size first and convert into a buffer of that
 * size; tests of errors and short buffers call the conversion functions directly and read the last
 * error right after. The active code page is state shared by the whole process, so the test that
 * changes it has to put it back.
 */
#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace {

using namespace platform;

// Calls twice: the first, with no buffer, answers the size and the second fills it. A refused
// conversion answers 0 and so gives an empty string, which callers can't tell from empty text.
std::u16string widen(UINT cp, const std::string& s, DWORD flags = 0) {
    int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n > 0) MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Sizes first, then converts, like widen. Both calls get usedDefault, so the caller sees what the
// last one made stored there.
std::string narrow(UINT cp, const std::u16string& s, BOOL* usedDefault = nullptr) {
    int n = WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                                usedDefault);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0)
        WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                            usedDefault);
    return out;
}

// Every high byte of Windows-1251 against the system's iconv, which is an
// implementation we did not write.
TEST(CodePage, Cp1251HighBytesMatchIconv) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        char cmd[96];
        // The shell's printf turns a three-digit octal escape into one raw byte: 0xC0 is written
        // as \300. iconv's complaints are dropped, so a refused byte shows only as missing output.
        std::snprintf(cmd, sizeof cmd, "printf '\\%03o' | iconv -f CP1251 -t UTF-16LE 2>/dev/null", b);
        FILE* p = popen(cmd, "r");
        ASSERT_NE(p, nullptr);
        unsigned char buf[4];
        size_t got = std::fread(buf, 1, sizeof buf, p);
        pclose(p);
        std::u16string wide = widen(CP_1251, std::string(1, static_cast<char>(b)));
        ASSERT_EQ(wide.size(), 1u) << b;
        // Exactly two bytes are one UTF-16LE unit, low byte first: 0x10 0x04 gives U+0410. If
        // iconv can't run, nothing is read either, and the assigned bytes then fail in the other
        // branch.
        if (got == 2) {
            EXPECT_EQ(wide[0], static_cast<char16_t>(buf[0] | (buf[1] << 8))) << "byte " << b;
            EXPECT_EQ(narrow(CP_1251, wide), std::string(1, static_cast<char>(b))) << b;
        } else {
            // iconv refuses the byte: it is unassigned, and we replace it.
            EXPECT_EQ(wide[0], u'\xFFFD') << "byte " << b;
        }
    }
}

TEST(CodePage, StrictModeRefusesUnassignedBytes) {
    const char bad[] = "a\x98";
    char16_t out[8];
    EXPECT_EQ(MultiByteToWideChar(CP_1251, MB_ERR_INVALID_CHARS, bad, 2, out, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(MultiByteToWideChar(CP_1251, 0, bad, 2, out, 8), 2);
    EXPECT_EQ(out[1], u'\xFFFD');
}

TEST(CodePage, ErrorsAndSizes) {
    char16_t small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_1251, 0, "abc", 3, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The buffer is too short here as well, so this error shows that the flags are checked before
    // the room.
    EXPECT_EQ(MultiByteToWideChar(CP_1251, 0x4000, "abc", 3, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    // A length of 0 is an error, not an empty text.
    EXPECT_EQ(MultiByteToWideChar(CP_1251, 0, "abc", 0, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // -1 counts the terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_1251, 0, "abc", -1, nullptr, 0), 4);
}

// Single-byte text with and without unassigned bytes, into buffers that fit,
// that are short, and with no room asked (size only): the units written,
// the answer and the error agree, whichever path the bytes take.
TEST(CodePage, SingleByteConversionsWriteWhatFitsAndReportOnce) {
    struct Case {
        const char* what;
        UINT cp;
        DWORD flags;
        std::string bytes;
        int room;  // -1: size only (a buffer given with length 0)
        int answer;
        DWORD error;  // checked when the answer is 0
        std::u16string written;
    };
    // `written` is what the buffer holds even when the answer is 0: with room for 4, "Ab
    // \xC0\xFF." leaves its first four units and still fails. In the strict case with room for 1,
    // the bad third byte decides the error although the second already doesn't fit.
    const Case cases[] = {
        {"mixed text fits", CP_1251, 0, "Ab \xC0\xFF.", 8, 6, 0, u"Ab \u0410\u044F."},
        {"mixed text, short buffer", CP_1251, 0, "Ab \xC0\xFF.", 4, 0, ERROR_INSUFFICIENT_BUFFER, u"Ab \u0410"},
        {"size only", CP_1251, MB_ERR_INVALID_CHARS, "Ab \xC0\xFF.", -1, 6, 0, u""},
        {"unassigned replaced", CP_1251, 0, "a\x98z", 3, 3, 0, u"a\uFFFDz"},
        {"unassigned, short buffer", CP_1251, 0, "a\x98z", 2, 0, ERROR_INSUFFICIENT_BUFFER, u"a\uFFFD"},
        {"strict refuses before the buffer is short", CP_1251, MB_ERR_INVALID_CHARS, "ab\x98", 1, 0,
         ERROR_NO_UNICODE_TRANSLATION, u"a"},
        {"strict, size only", CP_1251, MB_ERR_INVALID_CHARS, "ab\x98", -1, 0, ERROR_NO_UNICODE_TRANSLATION, u""},
        {"1252 euro and a hole", CP_1252, 0, "\x80\x81\xE9", 3, 3, 0, u"\u20AC\uFFFD\u00E9"},
    };
    for (const Case& c : cases) {
        char16_t out[16];
        // No expected text holds '#', so a unit that was not written stays recognizable.
        std::fill(std::begin(out), std::end(out), u'#');
        // Cleared so that an error left by the previous case can't pass for this one's.
        SetLastError(0);
        const int n = MultiByteToWideChar(c.cp, c.flags, c.bytes.data(), static_cast<int>(c.bytes.size()), out,
                                          c.room < 0 ? 0 : c.room);
        EXPECT_EQ(n, c.answer) << c.what;
        if (n == 0) {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
        EXPECT_EQ(std::u16string(out, c.written.size()), c.written) << c.what;
        EXPECT_EQ(out[c.written.size()], u'#') << c.what << ": nothing written past what fits";
    }
}

TEST(CodePage, UnmappableWideBecomesDefault) {
    BOOL used = FALSE;
    // Windows-1251 has the euro sign at 0x88 but no U+00E9, which becomes '?' and sets the flag.
    EXPECT_EQ(narrow(CP_1251, u"a\u20AC\u00E9", &used), "a\x88?");
    EXPECT_TRUE(used);
    char out[4];
    const char def = '#';
    EXPECT_EQ(WideCharToMultiByte(CP_1252, 0, u"\u0416", 1, out, 4, &def, nullptr), 1);
    EXPECT_EQ(out[0], '#');
}

TEST(CodePage, Utf8RoundTripWithSurrogates) {
    // One character each of one, two, three and four bytes; the last needs a surrogate pair, so
    // four characters make five units.
    const std::string utf8 = "A\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::u16string w = widen(CP_UTF8, utf8);
    EXPECT_EQ(w, u"A\u0416\u20AC\U0001F600");
    EXPECT_EQ(narrow(CP_UTF8, w), utf8);
    char16_t out[4];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", 1, out, 4), 0);
}

// Malformed UTF-8 gives one U+FFFD per maximal subpart (the Unicode
// recommendation) and the text goes on after it: never shortened, never a 0.
TEST(CodePage, Utf8MalformedInputsGiveReplacementsPerMaximalSubpart) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string wide;
    };
    // A subpart runs as long as the bytes could still begin a valid character. E2 82 could, so
    // before a new lead it gives one U+FFFD; 80 can't follow E0, so E0 80 AF gives three.
    const Case cases[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"two stray continuations", "\xBF\x80", u"\uFFFD\uFFFD"},
        {"overlong two-byte", "\xC0\xAF!", u"\uFFFD\uFFFD!"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four-byte", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated three-byte at the end", "x\xE2\x82", u"x\uFFFD"},
        {"truncated four-byte before ASCII", "\xF0\x9F\x98z", u"\uFFFDz"},
        {"truncated before a new lead", "\xE2\x82\xD0\x96", u"\uFFFD\u0416"},
        {"high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"low surrogate", "\xED\xBF\xBF.", u"\uFFFD\uFFFD\uFFFD."},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"never a lead", "\xF5\xFF\xFE", u"\uFFFD\uFFFD\uFFFD"},
        {"embedded zero kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"last before surrogates", "\xED\x9F\xBF", u"\uD7FF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(widen(CP_UTF8, c.bytes), c.wide) << c.what;
        std::u16string decoded;
        // The loop has no step of its own: decodeUtf8 moves i past what it read. Its characters
        // must match the conversion above.
        for (std::size_t i = 0; i < c.bytes.size();) {
            const char32_t cp = decodeUtf8(c.bytes, i);
            if (cp >= 0x10000) {
                // U+10FFFF less 0x10000 is 0xFFFFF; its upper and lower ten bits give 0xDBFF and
                // 0xDFFF.
                decoded += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                decoded += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                decoded += static_cast<char16_t>(cp);
            }
        }
        EXPECT_EQ(decoded, c.wide) << c.what;
    }
    std::string encoded;
    // A lone surrogate and a value past U+10FFFF can't be encoded; each becomes U+FFFD, the bytes
    // EF BF BD.
    appendUtf8(encoded, 0xD800);
    appendUtf8(encoded, 0x110000);
    EXPECT_EQ(encoded, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CodePage, AcpFollowsTheEngineSetting) {
    EXPECT_EQ(GetACP(), CP_1251);
    EXPECT_EQ(widen(CP_ACP, "\xC0"), u"\u0410");
    ASSERT_TRUE(SetACP(CP_1252));
    EXPECT_EQ(widen(CP_ACP, "\xC0"), u"\u00C0");
    EXPECT_FALSE(SetACP(437));
    // Restores the page found at the start, which later tests in the same process may read through
    // CP_ACP.
    ASSERT_TRUE(SetACP(CP_1251));
}

TEST(CodePage, CompareStringIgnoringCase) {
    // A length of -1 reads up to the terminator, another one counts bytes: "namex" with 4 is
    // compared as "name".
    struct case_s {
        const char* a;
        int a_length;
        const char* b;
        int b_length;
        DWORD flags;
        int result;
    };
    // "\xC8\xEC\xFF" and "\xE8\xCC\xDF" are one Cyrillic word in two letter cases (Windows-1251).
    for (const case_s& c : {case_s{"NAME", 4, "name", 4, NORM_IGNORECASE, CSTR_EQUAL},
                            {"NAME", 4, "name", 4, 0, CSTR_LESS_THAN},
                            {"namex", 4, "name", -1, NORM_IGNORECASE, CSTR_EQUAL},
                            {"nam", -1, "name", -1, NORM_IGNORECASE, CSTR_LESS_THAN},
                            {"nb", -1, "NAME", -1, NORM_IGNORECASE, CSTR_GREATER_THAN},
                            {"\xC8\xEC\xFF", -1, "\xE8\xCC\xDF", -1, NORM_IGNORECASE, CSTR_EQUAL}}) {
        EXPECT_EQ(CompareStringA(LOCALE_SYSTEM_DEFAULT, c.flags, c.a, c.a_length, c.b, c.b_length), c.result)
            << c.a << " / " << c.b;
    }
    // 0 is the failure answer, apart from the three comparison results.
    EXPECT_EQ(CompareStringA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, 1, "a", 1), 0);
}

}  // namespace
