/*
 * Checks the conversions between text and numbers, the words for true and false, and the random
 * generators. Most parsing and formatting tables run through both the 8-bit and the 16-bit string
 * versions, with widen() making the second input from the first, so the two must agree. Output
 * variables start with a marker value where a refused text must leave them alone. The random tests
 * use fixed seeds, which makes their sequences and sampled sets repeatable.
 */
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/text/str.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using str8 = servlib::str_template_c<char>;
using str16 = servlib::str_template_c<char16_t>;

// Each char becomes one 16-bit unit, which is right for ASCII, and the tables passed through here
// hold nothing else.
std::u16string widen(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

TEST(NumberText, IntegerNotations) {
    struct case_s {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    // A suffix b, o or h, or a prefix $ or 0x, picks the base, and plain digits are decimal. Where
    // that reading fails, hex letters make the text hexadecimal: "11b" is binary 3, but "12b" has
    // a 2 in it and is read as 0x12B, and "b" alone is 11. The minus stands before a prefix, so
    // "-0x10" is -16 while "0x-1" is refused. Values wrap at 32 bits: 4294967295 becomes -1 and
    // 4294967296 becomes 0.
    const case_s cases[] = {
        {"10", true, 10},       {"10b", true, 2},      {"101B", true, 5},        {"17o", true, 15},
        {"777O", true, 511},    {"1Fh", true, 31},     {"1f", true, 31},         {"$1F", true, 31},
        {"0x1f", true, 31},     {"0X1F", true, 31},    {"11b", true, 3},         {"12b", true, 0x12B},
        {"10h", true, 16},      {"19H", true, 25},     {"ffh", true, 255},       {"1b1", true, 0x1B1},
        {"0", true, 0},         {"007", true, 7},      {"-10", true, -10},       {"-$10", true, -16},
        {"-0x10", true, -16},   {"-11b", true, -3},    {"deadbeef", true, static_cast<std::int32_t>(0xDEADBEEFu)},
        {"4294967295", true, -1}, {"4294967296", true, 0}, {"8o", false, 0},    {"-", false, 0},
        {"$", false, 0},        {"0x", false, 0},      {"", false, 0},           {"0g", false, 0},
        {"1:", false, 0},       {"1o1", false, 0},     {" 1", false, 0},         {"1 ", false, 0},
        {"$1g", false, 0},      {"0x-1", false, 0},    {"--1", false, 0},        {"h", false, 0},
        {"b", true, 11},        {"-o", false, 0},
    };
    for (const auto& c : cases) {
        // 12345 is the result of no case in the table, so finding it afterwards shows that nothing
        // was written.
        std::int32_t v = 12345;
        EXPECT_EQ(servlib::str_to_int(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;  // untouched on failure
        std::int32_t w = 12345;
        const std::u16string wide = widen(c.text);
        EXPECT_EQ(servlib::wstr_to_int(wide.c_str(), w), c.ok) << c.text;
        EXPECT_EQ(w, c.ok ? c.value : 12345) << c.text;
        // The string method has no success flag; a refused text shows up as the default, here -7,
        // which no case yields.
        EXPECT_EQ(str8(c.text).to_int(-7), c.ok ? c.value : -7) << c.text;
        EXPECT_EQ(str16(wide.c_str()).to_int(-7), c.ok ? c.value : -7) << c.text;
    }
    std::uint32_t u = 9;
    // The unsigned reading refuses a minus sign instead of wrapping the value, and leaves the
    // output alone.
    EXPECT_FALSE(servlib::str_to_uint("-5", u));
    EXPECT_EQ(u, 9u);
    EXPECT_TRUE(servlib::str_to_uint("4294967295", u));
    EXPECT_EQ(u, 4294967295u);
    EXPECT_TRUE(servlib::wstr_to_uint(u"0x10", u));
    EXPECT_EQ(u, 16u);
    // The 64-bit reading: same notations, no wrap below 2^64.
    const struct {
        const char* text;
        bool ok;
        // 99999999999 and 0x1FFFFFFFF both need more than 32 bits, so a reading that passed
        // through a 32-bit value would change them.
        std::int64_t value;
    } wide_cases[] = {{"1765656000", true, 1765656000}, {"99999999999", true, 99999999999},
                      {"0x1FFFFFFFF", true, 0x1FFFFFFFF}, {"-5", true, -5}, {"101b", true, 5},
                      {"", false, 0}, {"12x", false, 0}};
    for (const auto& c : wide_cases) {
        std::int64_t v = 77;
        EXPECT_EQ(servlib::str_to_int64(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 77) << c.text;
        const std::u16string wide = widen(c.text);
        std::int64_t w = 77;
        EXPECT_EQ(servlib::wstr_to_int64(wide.c_str(), w), c.ok) << c.text;
        EXPECT_EQ(w, c.ok ? c.value : 77) << c.text;
    }
    // The first argument is the index where reading starts, the second the default: from index 2,
    // "id42" reads as "42".
    EXPECT_EQ(str8("id42").to_uint(2, 0), 42u);
    // A start beyond the end of the text gives the default rather than reading past it.
    EXPECT_EQ(str8("id").to_uint(5, 3), 3u);
    EXPECT_EQ(str16(u"x").to_uint(0, 3), 3u);
}

TEST(NumberText, Decimals) {
    struct case_s {
        const char* text;
        bool ok;
        double value;
    };
    // Dots after the first are skipped and the digits go on as decimals, so "1.2.3" is 1.23. A
    // lone dot counts as 0, but a sign, an exponent or an empty text is refused.
    const case_s cases[] = {{".", true, 0},     {"1.2.3", true, 1.23}, {"1e5", false, 0}, {"", false, 0},
                            {"12.5", true, 12.5}, {".5", true, 0.5},   {"-1", false, 0},  {"007", true, 7}};
    for (const auto& c : cases) {
        // The parser takes no sign, so -99 cannot be a parsed result and marks an untouched
        // output.
        double v = -99;
        EXPECT_EQ(servlib::parse_unsigned_decimal(c.text, v), c.ok) << c.text;
        EXPECT_NEAR(v, c.ok ? c.value : -99, 1e-12) << c.text;
        double w = -99;
        const std::u16string wide = widen(c.text);
        EXPECT_EQ(servlib::parse_unsigned_decimal_w(wide.c_str(), w), c.ok) << c.text;
        EXPECT_NEAR(w, c.ok ? c.value : -99, 1e-12) << c.text;
    }
    // Each whole 16-bit unit is tested: U+0131 is not the digit '1'.
    double w = 0;
    // The low byte of U+0131 is 0x31, the code of '1', so cutting units down to bytes would accept
    // it.
    EXPECT_FALSE(servlib::parse_unsigned_decimal_w(u"\u0131", w));

    EXPECT_FLOAT_EQ(str8("-2.5").to_float(), -2.5f);
    EXPECT_FLOAT_EQ(str8("abc").to_float(), 0.0f);
    EXPECT_FLOAT_EQ(str8("abc").to_float(4.0f), 4.0f);
    EXPECT_FLOAT_EQ(str8("").to_float(4.0f), 4.0f);
    EXPECT_FLOAT_EQ(str16(u"0.25").to_float(4.0f), 0.25f);

    struct lenient_s {
        const char* text;
        double value;
    };
    // to_double() passes over characters it cannot use instead of refusing the text, and a minus
    // anywhere negates: "a1b.5-" keeps 1, the dot and 5 and gives -1.5. With no digits the result
    // is 0.
    const lenient_s lenient[] = {{"a1b.5-", -1.5}, {"", 0}, {"3.25", 3.25}, {"x", 0}, {"1.2.3", 1.23}, {"-0.5", -0.5}};
    for (const auto& c : lenient) {
        EXPECT_NEAR(str8(c.text).to_double(), c.value, 1e-12) << c.text;
        EXPECT_NEAR(str16(widen(c.text).c_str()).to_double(), c.value, 1e-12) << c.text;
    }
}

TEST(NumberText, IntegerFormatting) {
    // Twelve places are just enough for the longest value: the 11 characters of "-2147483648" and
    // the terminator.
    char buffer[12];
    std::uint32_t size = 0;
    const char* first = servlib::int_to_str(INT32_MIN, buffer, size);
    EXPECT_STREQ(first, "-2147483648");
    // The size includes the terminator: 11 characters and 1 make 12.
    EXPECT_EQ(size, 12u);
    first = servlib::uint_to_str(4294967295u, buffer, size);
    EXPECT_STREQ(first, "4294967295");
    // The text is written against the end of the buffer, so callers must use the returned pointer,
    // not the start of the buffer.
    EXPECT_EQ(first, buffer + 1);  // right-aligned: the last digit at index 10
    EXPECT_EQ(size, 11u);
    char16_t wide[12];
    const char16_t* w = servlib::int_to_wstr(0, wide, size);
    EXPECT_EQ(std::u16string(w), u"0");
    // One digit and the terminator are two units of 2 bytes each.
    EXPECT_EQ(size, 4u);  // bytes
    w = servlib::uint_to_wstr(77, wide, size);
    EXPECT_EQ(std::u16string(w), u"77");

    str8 s("n=");
    s.append_int(-42);
    s.append('/');
    s.append_uint(4000000000u);
    EXPECT_EQ(s, "n=-42/4000000000");
    str16 t(u"old");
    // from_int() replaces the old content, while the append calls above add to it.
    t.from_int(INT32_MIN);
    EXPECT_EQ(t, u"-2147483648");
    t.from_uint(0);
    EXPECT_EQ(t, u"0");
}

TEST(NumberText, FloatFormatting) {
    struct case_s {
        double value;
        int digits;
        const char* text;
    };
    // The second number counts significant digits, not decimals: 123456789 to 8 digits is
    // 123456790, with a zero filling the lost place. Trailing zeros after the point are dropped,
    // so 99.999 to 4 digits rounds to "100". -0.0625 lies exactly between -0.062 and -0.063, and
    // the even last digit wins. Very small and very large values are still written without an
    // exponent.
    const case_s cases[] = {
        {0.5, 8, "0.5"},     {12.5, 8, "12.5"},          {100, 8, "100"},        {0.05, 8, "0.05"},
        {0, 8, "0"},         {-2.25, 8, "-2.25"},        {123456789, 8, "123456790"}, {1e-9, 8, "0.000000001"},
        {3.14159, 3, "3.14"}, {1e10, 8, "10000000000"}, {0.1f, 8, "0.1"},       {99.999, 4, "100"},
        {-0.0625, 2, "-0.062"},
    };
    for (const auto& c : cases) {
        str8 s;
        s.append_float(c.value, c.digits);
        EXPECT_EQ(std::string(s.c_str()), c.text) << c.value;
        str16 w;
        w.append_float(c.value, c.digits);
        EXPECT_EQ(std::u16string(w.c_str()), widen(c.text)) << c.value;
    }
    str16 f(u"x");
    f.from_float(0.75f);
    EXPECT_EQ(f, u"0.75");
    f.from_float(1.0f / 3.0f);
    // The float nearest to one third is about 0.333333343, which at 8 digits ends in 4.
    EXPECT_EQ(f, u"0.33333334");
}

TEST(NumberText, TruthWords) {
    struct case_s {
        const char* text;
        int expected;  // 1 true, 0 false, -1 the default
    };
    // Case is ignored. For some words the beginning is enough, so "Yes please" is true and "noise"
    // is false, but "on", "true" and "1" must be the whole text: "onward", "truest" and "10" fall
    // back to the default.
    const case_s cases[] = {{"1", 1},         {"0", 0},          {"On", 1},     {"TRUE", 1},  {"true", 1},
                            {"enabled", 1},  {"Yes please", 1}, {"noise", 0},  {"none", 0},  {"off", 0},
                            {"Disable", 0},  {"False", 0},      {"maybe", -1}, {"", -1},     {"10", -1},
                            {" 1", -1},      {"onward", -1},    {"truest", -1}};
    for (const auto& c : cases) {
        // Both defaults are tried, so a word with a meaning of its own is shown to override either
        // one.
        for (bool def : {false, true}) {
            const bool expected = c.expected < 0 ? def : c.expected == 1;
            EXPECT_EQ(servlib::str_to_bool(str8(c.text), def), expected) << c.text;
            EXPECT_EQ(servlib::str_to_bool(str16(widen(c.text).c_str()), def), expected) << c.text;
        }
    }
}

TEST(RandomValues, MixedStepIsReproducible) {
    // Expected values from an independent model of the step and the mix.
    std::uint32_t state = 1;
    EXPECT_EQ(servlib::rand_below(&state, 100), 68u);
    EXPECT_EQ(state, 1015568748u);
    EXPECT_EQ(servlib::rand_below(&state, 100), 39u);
    // The limit has to be passed as a 64-bit number: cut to 32 bits, 2^32 would be 0, and a limit
    // of 0 gives 0.
    EXPECT_EQ(servlib::rand_below(&state, 1ull << 32), 1327855357u);  // the mixed value itself
    EXPECT_EQ(servlib::rand_below(&state, 0), 0u);

    // Two states with the same seed must stay in step, as the state passed in is all that a draw
    // depends on.
    std::uint32_t a = 99, b = 99;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(servlib::rand_below(&a, 1000), servlib::rand_below(&b, 1000));

    std::set<std::uint32_t> seen;
    std::uint32_t s = 5;
    // Both functions draw from one state in turn. 2000 draws are plenty for each of the 7 values
    // to turn up, and the upper limits 7 and 3.0 must not be reached.
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t v = servlib::rand_below(&s, 7);
        ASSERT_LT(v, 7u);
        seen.insert(v);
        const float f = servlib::rand_range_f(&s, -2.0f, 3.0f);
        ASSERT_GE(f, -2.0f);
        ASSERT_LT(f, 3.0f);
    }
    EXPECT_EQ(seen.size(), 7u);
}

TEST(RandomValues, FromRangeText) {
    std::uint32_t state = 12345;
    // A single number is returned as it is; an empty or unreadable text gives the default.
    EXPECT_FLOAT_EQ(servlib::random_float_from_spec(&state, str8("3"), 9.0f), 3.0f);
    EXPECT_FLOAT_EQ(servlib::random_float_from_spec(&state, str8(""), 9.0f), 9.0f);
    EXPECT_FLOAT_EQ(servlib::random_float_from_spec(&state, str8("bad"), 9.0f), 9.0f);
    EXPECT_FLOAT_EQ(servlib::random_float_from_spec(&state, str8("5:0:9"), 0.0f), 5.0f);  // step 0: no choice
    EXPECT_FLOAT_EQ(servlib::random_float_from_spec(&state, str8("9:1:5"), 0.0f), 9.0f);  // against the step
    EXPECT_FLOAT_EQ(servlib::random_float_from_spec(&state, str8("4:1:4"), 0.0f), 4.0f);
    // Results are gathered in sets, so that both a missing value and an unexpected one show up in
    // the comparison at the end.
    std::set<float> list, stepped;
    for (int i = 0; i < 300; ++i) {
        list.insert(servlib::random_float_from_spec(&state, str8("1,2,3"), 0.0f));
        stepped.insert(servlib::random_float_from_spec(&state, str8("0:1:3"), 0.0f));
        const float r = servlib::random_float_from_spec(&state, str8("2:4"), 0.0f);
        ASSERT_GE(r, 2.0f);
        ASSERT_LT(r, 4.0f);
        const float half = servlib::random_float_from_spec(&state, str8("0:0.5:2"), 0.0f);
        // "0:0.5:2" is start, step and end, with the end left out: 0, 0.5, 1 and 1.5.
        ASSERT_TRUE(half == 0.0f || half == 0.5f || half == 1.0f || half == 1.5f) << half;
        // A list piece may itself be a range.
        const float mixed = servlib::random_float_from_spec(&state, str8("7,10:11"), 0.0f);
        ASSERT_TRUE(mixed == 7.0f || (mixed >= 10.0f && mixed < 11.0f)) << mixed;
    }
    EXPECT_EQ(list, (std::set<float>{1, 2, 3}));
    // 3 is absent because the end of a stepped range is excluded.
    EXPECT_EQ(stepped, (std::set<float>{0, 1, 2}));
}

TEST(RandomValues, CRuntimeSequence) {
    // A generator made without a seed behaves like one seeded with 0.
    servlib::crt_random_c zero;
    int first[5];
    for (int& v : first) v = zero.next();
    EXPECT_EQ(std::vector<int>(first, first + 5), (std::vector<int>{38, 7719, 21238, 2437, 8855}));
    servlib::crt_random_c one(1);
    // 41, 18467, 6334 is the well-known start of rand() in the Windows C runtime after srand(1).
    EXPECT_EQ(one.next(), 41);
    EXPECT_EQ(one.next(), 18467);
    EXPECT_EQ(one.next(), 6334);
    // A generator seeded with another's state goes on with the same values.
    servlib::crt_random_c copy(one.state());
    // Each side advances its own generator by one step, so they remain equal only if state() is
    // the complete state.
    EXPECT_EQ(copy.next(), one.next());
    for (int i = 0; i < 1000; ++i) {
        const int v = one.next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, servlib::crt_random_c::max_value);
    }
    servlib::crt_random().seed(0);
    EXPECT_EQ(servlib::crt_random().next(), 38);
}

// The final state depends on the number of steps alone. If two threads took the same step, one of
// the 80000 draws would be lost and the shared state would lag behind that of the single-threaded
// generator.
TEST(RandomValues, DrawsFromSeveralThreadsAreNeitherLostNorRepeated) {
    constexpr int kThreads = 4;
    constexpr int kDraws = 20000;
    servlib::crt_random_c shared(5);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kDraws; ++i) shared.next();
        });
    // Joining before the state is read makes sure that all draws are finished and that the
    // captured locals outlive the threads.
    for (std::thread& t : threads) t.join();
    servlib::crt_random_c alone(5);
    for (int i = 0; i < kThreads * kDraws; ++i) alone.next();
    EXPECT_EQ(shared.state(), alone.state());
}

}  // namespace

namespace {

TEST(NumberText, WideDigits) {
    struct Case {
        const char16_t* text;
        bool present;
        const char16_t* digits;
    };
    // The result tells whether there was any text, not whether digits were found: "no digits"
    // returns true with an empty output. Digits are collected across gaps, so "a1b2c3" gives
    // "123", and U+0661, a digit of another script, is passed over.
    const Case cases[] = {
        {u"1500", true, u"1500"},  {u"-3 hp", true, u"3"},     {u"a1b2c3", true, u"123"},
        {u"no digits", true, u""}, {u"\u0661 9", true, u"9"}, {u"", false, u""},
        {nullptr, false, u""},
    };
    for (const Case& c : cases) {
        // The old content must go in every case, including null and empty input.
        std::u16string out = u"stale";
        EXPECT_EQ(servlib::wstr_digits(c.text, out), c.present);
        EXPECT_EQ(out, c.digits);
    }
}

}  // namespace
