#include "engine/servlib/text/nameset.h"

#include "tests/engine/servlib/hook_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace servlib;

// A name table from a comma-separated list.
#define TABLE(var, list) const str_array_c var(str_template_c<char>(list), ',')

TEST(NameSet, BitsToNamesAndBack) {
    TABLE(abc, "a,b,c");
    str_template_c<char> out("old");
    bits_to_names(out, abc, 5);
    EXPECT_STREQ(out.c_str(), "c,a");
    bits_to_names(out, abc, 0);
    EXPECT_TRUE(out.empty());
    bits_to_names(out, abc, 0xFFFFFFF8u);  // bits beyond the table name nothing
    EXPECT_TRUE(out.empty());

    EXPECT_EQ(names_to_bits(abc, "c, a"), 5u);
    EXPECT_EQ(names_to_bits(abc, " b\t,\r\nzzz,"), 2u);  // unknown and empty pieces add nothing
    EXPECT_EQ(names_to_bits(abc, ""), 0u);
    // Already split pieces are taken as they are: " a" is not "a".
    TABLE(split, "c, a");
    EXPECT_EQ(names_to_bits_from_array(abc, split), 4u);
    EXPECT_EQ(find_name_index(abc, "b"), 1);
    EXPECT_EQ(find_name_index(abc, "B"), -1);

    // Every mask of the table survives the round trip.
    for (std::uint32_t mask = 0; mask < 8; ++mask) {
        bits_to_names(out, abc, mask);
        EXPECT_EQ(names_to_bits(abc, out), mask) << out.c_str();
    }
}

TEST(NameSet, MoreThan32Names) {
    std::string list;
    for (int i = 0; i < 40; ++i) list += (i ? ",n" : "n") + std::to_string(i);
    TABLE(names, list.c_str());
    ASSERT_EQ(names.count(), 40u);
    servlib_test::hook_capture_c hooks;
    str_template_c<char> out;
    bits_to_names(out, names, 1u << 1);
    EXPECT_STREQ(out.c_str(), "n33,n1");  // name 33 stands for bit 1 too
    ASSERT_EQ(hooks.errors().size(), 1u);
    EXPECT_EQ(hooks.errors()[0].rfind("assertion: ", 0), 0u);
    EXPECT_EQ(names_to_bits(names, "n33"), 2u);

    // The byte bit set has room for all of them.
    buf_granula_c bits;
    bitset_from_names(bits, names, "n1, n33 ,n39,nothing");
    ASSERT_EQ(bits.size(), 5u);
    EXPECT_EQ(bits.bytes()[0], 0x02);
    EXPECT_EQ(bits.bytes()[1], 0x00);
    EXPECT_EQ(bits.bytes()[4], 0x82);
    EXPECT_GE(bits.capacity(), 5u);
    bitset_from_names(bits, names, "n2");
    ASSERT_EQ(bits.size(), 1u);  // emptied first
    EXPECT_EQ(bits.bytes()[0], 0x04);
    bitset_from_names(bits, names, "");
    EXPECT_EQ(bits.size(), 0u);
}

TEST(NameSet, MaskFromBlockNames) {
    block_par_c block;
    block.add_par(u"fly", u"1");
    block.add_par(u"swim", u"0x4");
    block.add_par(u"walk", u"8");
    block.add_par(u"walk", u"16");  // only the first parameter of a name counts
    block.add_par(u"bad", u"x1");
    EXPECT_EQ(mask_from_block_names(block, u"fly,swim"), 5u);
    EXPECT_EQ(mask_from_block_names(block, u"walk"), 8u);
    EXPECT_EQ(mask_from_block_names(block, u"fly, swim"), 1u);  // " swim" is no name
    EXPECT_EQ(mask_from_block_names(block, u"bad,none,"), 0u);
    EXPECT_EQ(mask_from_block_names(block, u""), 0u);
}

TEST(NameSet, FloatMatchesSpec) {
    struct {
        const char* spec;
        float v, tolerance;
        bool match;
    } cases[] = {
        {"0:2:10", 4.1f, 0.2f, true},   {"0:2:10", 5.0f, 0.2f, false}, {"1,3", 3.0f, 0.0f, true},
        {"1,3", 2.0f, 0.5f, false},     {"2:5", 5.0f, 0.0f, true},     {"2:5", 5.01f, 1.0f, false},
        {"0:4:10", 9.9f, 0.2f, false},  {"0:4:10", 10.0f, 2.0f, true}, {"0:4:10", 11.0f, 5.0f, false},
        {"-1.5", -1.4f, 0.2f, true},    {"abc", 0.0f, 0.0f, true},     {"", 0.0f, 1.0f, false},
        {"3:0:5", 3.0f, 0.0f, true},    {"3:0:5", 4.0f, 0.5f, false},  {"1:2:3:4", 0.0f, 0.0f, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(float_matches_spec(c.spec, c.v, c.tolerance), c.match)
            << c.spec << " " << c.v << " " << c.tolerance;
}

}  // namespace
