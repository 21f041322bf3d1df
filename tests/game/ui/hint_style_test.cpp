// The hint style record read from an "mbox" value.
#include "engine/gui/gui_frame.h"
#include "engine/servlib/storage/blockpar.h"

#include <gtest/gtest.h>

namespace ui_hint_style_test {

// Reads hint records from comma-separated values, directly through parse and by style name through
// load. The first five fields are numbers, and bad or empty ones give 0. The next fourteen set one
// bit each in order, so the twelfth field gives 0x40 and the seventeenth 0x800.
TEST(HintStyle, FieldsFlagsAndTheAnchorName) {
    struct case_s {
        const char16_t* value;
        std::int32_t x, y, pad_x, pad_y, style;
        std::uint32_t flags;
        const char* anchor;
    } cases[] = {
        {u"1,2,3,4,5,1,0,0,0,0,0,0,0,0,0,0,0,0,0", 1, 2, 3, 4, 5, 0x1, ""},
        {u"", 0, 0, 0, 0, 0, 0, ""},
        {u"a,-2,,x4,7", 0, -2, 0, 0, 7, 0, ""},
        // Every flag field non-zero: all fourteen bits; with 0x800 the name.
        {u"0,0,0,0,0,1,1,1,1,1,1,1,1,1,1,1,1,1,1,btn_ok", 0, 0, 0, 0, 0, 0x3FFF, "btn_ok"},
        // The anchor name only with 0x800.
        {u"0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,btn_ok", 0, 0, 0, 0, 0, 0, ""},
        {u"0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0", 0, 0, 0, 0, 0, 0x40, ""},
        {u"0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1", 0, 0, 0, 0, 0, 0x800, ""},
    };
    for (const case_s& c : cases) {
        hint_descriptor_s d;
        // A leftover name shows that parse clears the anchor when the value gives none.
        d.anchor_name = "stale";
        d.parse(c.value);
        EXPECT_EQ(d.x, c.x);
        EXPECT_EQ(d.y, c.y);
        EXPECT_EQ(d.pad_x, c.pad_x);
        EXPECT_EQ(d.pad_y, c.pad_y);
        EXPECT_EQ(d.style, c.style);
        EXPECT_EQ(d.flags, c.flags);
        EXPECT_EQ(d.anchor_name, c.anchor);
    }
}

// One record is reused for every load, so values left from the previous style would show up.
TEST(HintStyle, MissingStylesFallBackToDefaultThenToZero) {
    const std::u16string text = u"default=9,8\nown=1\n";
    servlib::block_par_c mbox;
    mbox.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    hint_descriptor_s d;
    d.load(&mbox, u"own");
    EXPECT_EQ(d.x, 1);
    d.load(&mbox, u"other");
    EXPECT_EQ(d.x, 9);
    EXPECT_EQ(d.y, 8);
    servlib::block_par_c empty;
    d.load(&empty, u"own");
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    // The load before has already zeroed x, so it is made non-zero to prove that a null block
    // clears it.
    d.x = 5;
    d.load(nullptr, u"own");
    EXPECT_EQ(d.x, 0);
}

}  // namespace ui_hint_style_test
