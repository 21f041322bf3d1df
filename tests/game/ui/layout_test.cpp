// The layout variant of a screen size and the forms' resolution offsets.
#include "game/ui/layout.h"
#include "game/core/form_processing.h"
#include "engine/gui/gui_space.h"

#include "engine/servlib/storage/blockpar.h"

#include <gtest/gtest.h>

#include <string>

namespace ui_layout_test {

void fill(servlib::block_par_c& table, const std::u16string& text) {
    table.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
}

TEST(LayoutVariant, AspectOptionExactDivisionAndFittedArea) {
    struct case_s {
        const char16_t* table;
        std::int32_t aspect_x, aspect_y, width, height;
        const char16_t* variant;
    } cases[] = {
        // Exact division comes before any area comparison.
        {u"16.9=wide\n4.3=classic\n", 0, 0, 2560, 1920, u"classic"},
        // The aspect option wins whatever the screen.
        {u"4.3=classic\n16.10=wider\n", 16, 10, 1024, 768, u"wider"},
        {u"4.3=classic\n16.10=wider\n", 16, 10, 1366, 768, u"wider"},
        // An aspect option no entry divides falls back to the screen.
        {u"4.3=classic\n16.10=wider\n", 5, 4, 1024, 768, u"classic"},
        // 1366 x 768: 1024 x 768 against 1360 x 765.
        {u"4.3=classic\n16.9=wide\n", 0, 0, 1366, 768, u"wide"},
        // Equal fitted areas keep the earlier entry.
        {u"4.3=first\n8.6=second\n", 0, 0, 1366, 768, u"first"},
        // The first exact entry in file order.
        {u"8.6=first\n4.3=second\n", 0, 0, 1024, 768, u"first"},
        // Nothing fits: the default.
        {u"4.3=classic\n", 0, 0, 2, 1, u"1280x960"},
        // Names without two positive integers are skipped (no division by 0).
        {u"0.0=zero\n4.0=nob\n.3=noa\nx.y=text\n4.3.1=tail\n-4.3=neg\n16.9=wide\n", 0, 0, 1366, 768, u"wide"},
        {u"", 0, 0, 1024, 768, u"1280x960"},
        // No screen size known.
        {u"4.3=classic\n", 0, 0, 0, 0, u"ui"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        servlib::block_par_c table;
        fill(table, c.table);
        EXPECT_EQ(ui_shell::choose_layout_variant(table, c.aspect_x, c.aspect_y, c.width, c.height), c.variant);
    }
}

TEST(LayoutVariant, FittedSizes) {
    struct case_s {
        std::int32_t a, b, width, height;
        bool fits;
        std::int64_t w, h;
    } cases[] = {
        {16, 9, 1366, 768, true, 1360, 765},
        {4, 3, 1366, 768, true, 1024, 768},
        {4, 3, 3, 10, false, 0, 0},
        {1, 1, 1, 1, true, 1, 1},
    };
    for (const case_s& c : cases) {
        std::int64_t w = 0, h = 0;
        EXPECT_EQ(ui_shell::fit_aspect(c.a, c.b, c.width, c.height, w, h), c.fits);
        if (c.fits) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
}

TEST(LayoutVariant, ResolutionOffsets) {
    struct case_s {
        const char* form;
        std::int32_t width, height, offset;
    } cases[] = {
        {"records", 1280, 960, -16}, {"save_load", 1280, 1024, -56}, {"pet", 1680, 1050, -47},
        {"sp_level_up", 1680, 1050, -101}, {"book", 1024, 768, 0}, {"map", 1280, 960, 0},
    };
    // The form reads the GUI's virtual resolution.
    const std::int32_t saved_w = gui_virtual_width(), saved_h = gui_virtual_height();
    for (const case_s& c : cases) {
        gui_set_virtual_resolution(c.width, c.height);
        EXPECT_EQ(game_form_c::get_resolution_offset(c.form), c.offset) << c.form;
    }
    EXPECT_EQ(game_form_c::get_resolution_offset(nullptr), 0);
    gui_set_virtual_resolution(saved_w, saved_h);
}

}  // namespace ui_layout_test
