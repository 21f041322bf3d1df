// The town screen and its unit purchase dialog drawn on the OpenGL renderer
// (Mesa's llvmpipe without a window system) on a 320 x 240 screen, over
// layouts of this test whose pictures are plain colours: the unit row's
// shown columns draw their unit's picture inside their own buttons and
// nothing else of the row lights; the hidden paging buttons draw nothing
// while the garrison's shown ones do; the purchase dialog, its slider (over
// the stock of 50) moved down from the most the hero can take to 10,
// matches a reference picture kept beside this test (made again only with
// ULM_UPDATE_GOLDEN=1).
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/town_fixture.h"

#include "engine/gui/gui_slider.h"
#include "game/ui/dprocessing/dprocess_units.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace town_screen_test {

namespace {

// A square PNG of one colour (0xRRGGBB), opaque or wholly transparent.
std::string town_colour_png(std::uint32_t rgb, std::uint32_t size = 16, std::uint8_t alpha = 0xFF) {
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < size * size; ++i)
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                     static_cast<std::uint8_t>(rgb), alpha});
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(size, size, PNG_COLOR_TYPE_RGBA, 8, pixels);
    return std::string(png.begin(), png.end());
}

// Every state of a plain button drawn with one picture.
std::string town_button_pictures(const char* png) {
    std::string out;
    for (const char* state : {"normal", "focused", "pressed", "disabled"})
        out += std::string("gui_object_button_") + state + " " + png + " mmenu none 0 1 0 0 0 0\n";
    return out;
}

std::string town_object(const char* kind, const std::string& name, int x, int y, int w, int h,
                        const std::string& more = "") {
    return std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
           std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " + std::to_string(y + h) +
           "\n" + more + "gui_object_end\n";
}

// The town layout with its rows apart and the paging buttons each at its own
// place, drawn in "page.png"; each column's picture place is the size of
// "slot.png" (64 x 64, transparent), centred in its button.
std::string town_picture_layout() {
    static const std::string kSlot = "gui_object_button_gt_podlozhka slot.png\n";
    std::string text = "gui_begin 1024 768\n";
    for (int i = 1; i <= 4; ++i) {
        const int x = 120 + 120 * (i - 1);
        text += town_object("button_gt", "town_unit_" + std::to_string(i), x, 100, 96, 96, kSlot);
        text += town_object("simple_text", "town_unit_poloska_" + std::to_string(i), x, 200, 96, 10);
        text += town_object("simple_text", "tmc_" + std::to_string(i), x, 212, 96, 10);
        text += town_object("button_gt", "inv_" + std::to_string(i), x, 480, 64, 64);
        text += town_object("simple_text", "tmic_" + std::to_string(i), x, 548, 64, 10);
        text += town_object("button_gt", "magic_" + std::to_string(i), x, 600, 64, 64);
        text += town_object("simple_text", "tmmc_" + std::to_string(i), x, 668, 64, 10);
    }
    for (int i = 1; i <= 3; ++i) {
        const int x = 120 + 120 * (i - 1);
        text += town_object("button_gt", "garrison_unit_" + std::to_string(i), x, 280, 96, 96, kSlot);
        text += town_object("simple_text", "garrison_unit_poloska_" + std::to_string(i), x, 380, 96, 10);
    }
    const std::string page = town_button_pictures("page.png");
    text += town_object("button", "bfr_tr_left", 40, 124, 48, 48, page);
    text += town_object("button", "bfr_tr_right", 600, 124, 48, 48, page);
    text += town_object("button", "garrison_left", 40, 304, 48, 48, page);
    text += town_object("button", "garrison_right", 480, 304, 48, 48, page);
    text += town_object("button", "bfr_inv_left", 40, 488, 48, 48, page);
    text += town_object("button", "bfr_inv_right", 600, 488, 48, 48, page);
    text += town_object("button", "bfr_mag_left", 40, 608, 48, 48, page);
    text += town_object("button", "bfr_mag_right", 600, 608, 48, 48, page);
    text += town_object("button", "b_leave", 900, 700, 100, 40);
    text += town_object("simple_text", "scrollover_shop_army", 100, 90, 620, 130);
    text += town_object("simple_text", "slot_1", 800, 500, 20, 20);
    text += town_object("simple_text", "gov_star", 760, 100, 200, 20);
    text += town_object("simple_text", "scrollover_hero_items", 760, 600, 100, 50);
    return text + "gui_end\n";
}

// The unit purchase dialog: its buttons, the slider with its
// track and knob; the limit indicators and texts as the processor needs them.
std::string buy_picture_layout() {
    std::string text = "gui_begin 1024 768\n";
    text += town_object("button", "b_ok", 300, 500, 160, 48, town_button_pictures("ok.png"));
    text += town_object("button", "b_cancel", 564, 500, 160, 48, town_button_pictures("cancel.png"));
    text += town_object("button", "b_max", 660, 400, 64, 48, town_button_pictures("page.png"));
    text += town_object("button", "s_left", 300, 400, 48, 48, town_button_pictures("page.png"));
    text += town_object("button", "s_right", 596, 400, 48, 48, town_button_pictures("page.png"));
    text += town_object("slider", "slider", 360, 412, 224, 24,
                        "gui_object_slider_background track.png\ngui_object_slider_button knob.png knob.png 32 32\n");
    for (const char* name : {"lim_money", "lim_lead", "lim_lead_money", "lim_units", "cost", "engaged", "total"})
        text += town_object("simple_text", name, 300, 240, 200, 20);
    return text + "gui_end\n";
}

constexpr std::uint32_t kTownRed = 0xE02010, kTownGreen = 0x20C040, kTownPage = 0xC0C0C0;

// The town fixture inside the picture test: the device comes first, and the
// screen is the picture test's own.
class town_picture_rig_c final : public TownScreen {
public:
    void TestBody() override {}
    void up() { SetUp(); }
    void down() { TearDown(); }
    UI_Game_c& begin() {
        UI_Game_c& ui = start();
        add("town.txt", town_picture_layout());
        add("buy.txt", buy_picture_layout());
        add("a.png", town_colour_png(kTownRed, 64));
        add("b.png", town_colour_png(kTownGreen, 64));
        for (const char* name : {"c.png", "orc.png"}) add(name, town_colour_png(0x2040E0, 64));
        add("slot.png", town_colour_png(0, 64, 0));
        add("page.png", town_colour_png(kTownPage));
        add("ok.png", town_colour_png(0x30A030));
        add("cancel.png", town_colour_png(0xA03030));
        add("track.png", town_colour_png(0x606060));
        add("knob.png", town_colour_png(0xE0C020));
        return ui;
    }
    using TownScreen::army_of;
    using TownScreen::click;
    using TownScreen::hero_value;
    using TownScreen::open_town;
    using TownScreen::unit_kind;
    logic_unit_c* town_unit() const { return town; }

protected:
    void set_screen() override {}
};

class TownPicturesGl : public uitest::GlPictureFixture<town_picture_rig_c> {
protected:
    TownPicturesGl() : GlPictureFixture(320, 240) {}

    // Lit pixels of the picture inside the rectangle (shrunk by inset).
    int lit_inside(const std::vector<std::uint32_t>& px, const rect_s& rc, float inset) const {
        int n = 0;
        for (std::uint32_t y = 0; y < height_; ++y)
            for (std::uint32_t x = 0; x < width_; ++x) {
                const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
                if (fx < rc.x0 + inset || fx > rc.x1 - inset || fy < rc.y0 + inset || fy > rc.y1 - inset) continue;
                n += px[static_cast<std::size_t>(y) * width_ + x] != 0 ? 1 : 0;
            }
        return n;
    }
    std::uint32_t centre(const std::vector<std::uint32_t>& px, const rect_s& rc) const {
        const auto x = static_cast<std::size_t>((rc.x0 + rc.x1) / 2.0f);
        const auto y = static_cast<std::size_t>((rc.y0 + rc.y1) / 2.0f);
        return px[y * width_ + x];
    }
    static bool near_colour(std::uint32_t got, std::uint32_t want) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>((got >> shift) & 255) - static_cast<int>((want >> shift) & 255)) > 8)
                return false;
        return true;
    }
};

}  // namespace

TEST_F(TownPicturesGl, ShownColumnsDrawInsideTheirButtonsAndHiddenPagingButtonsDrawNothing) {
    UI_Game_c& ui = rig_.begin();
    ASSERT_FALSE(HasFatalFailure());
    logic_unit_c* town = rig_.town_unit();
    // Two units over four columns: no paging; four garrison stacks over three
    // columns: the garrison pages.
    town->shop_units_change("a", 5);
    town->shop_units_change("b", 7);
    for (const char* kind : {"orc", "a", "b", "c"}) town->set_garrison_count(kind, 3);
    game_form_building_c* form = rig_.open_town(ui);
    ASSERT_NE(form, nullptr);
    const std::vector<std::uint32_t> px = draw(*form);

    auto rect = [&](const char* name) {
        gui_frameobject_c* o = form->find_control(name);
        EXPECT_NE(o, nullptr) << name;
        return o != nullptr ? on_screen(*form, *o) : rect_s{0, 0, 0, 0};
    };
    const rect_s unit1 = rect("town_unit_1"), unit2 = rect("town_unit_2");
    EXPECT_TRUE(near_colour(centre(px, unit1), kTownRed)) << std::hex << centre(px, unit1);
    EXPECT_TRUE(near_colour(centre(px, unit2), kTownGreen)) << std::hex << centre(px, unit2);
    EXPECT_GT(lit_inside(px, unit1, 1.0f), 0);
    // Nothing of the unit row lights outside the two shown columns (the
    // empty ones and the hidden paging buttons included).
    const rect_s row = rect("scrollover_shop_army");
    int outside = 0;
    for (std::uint32_t y = 0; y < height_; ++y)
        for (std::uint32_t x = 0; x < width_; ++x) {
            const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
            if (fy < row.y0 || fy > row.y1 || px[static_cast<std::size_t>(y) * width_ + x] == 0) continue;
            const bool in1 = fx >= unit1.x0 - 1 && fx <= unit1.x1 + 1 && fy >= unit1.y0 - 1 && fy <= unit1.y1 + 1;
            const bool in2 = fx >= unit2.x0 - 1 && fx <= unit2.x1 + 1 && fy >= unit2.y0 - 1 && fy <= unit2.y1 + 1;
            outside += in1 || in2 ? 0 : 1;
        }
    EXPECT_EQ(outside, 0);
    for (const char* empty : {"town_unit_3", "town_unit_4"}) EXPECT_EQ(lit_inside(px, rect(empty), 0.0f), 0) << empty;
    for (const char* hidden : {"bfr_tr_left", "bfr_tr_right", "bfr_inv_left", "bfr_inv_right"})
        EXPECT_EQ(lit_inside(px, rect(hidden), 0.0f), 0) << hidden;
    // The garrison's paging buttons are shown (the left one disabled, drawn
    // with the same picture).
    for (const char* shown : {"garrison_left", "garrison_right"}) {
        EXPECT_GT(lit_inside(px, rect(shown), 1.0f), 0) << shown;
        EXPECT_TRUE(near_colour(centre(px, rect(shown)), kTownPage)) << shown;
    }
    ui.close_form("building");
}

TEST_F(TownPicturesGl, TheUnitPurchaseDialogMatchesItsReference) {
    UI_Game_c& ui = rig_.begin();
    ASSERT_FALSE(HasFatalFailure());
    rig_.unit_kind("archer", 30, 20);
    rig_.town_unit()->shop_units_change("peasant", 10);
    rig_.town_unit()->shop_units_change("archer", 50);
    rig_.hero_value("money", 1000);
    rig_.hero_value("leadership", 400);
    rig_.army_of({{"archer", 5}});
    game_form_building_c* form = rig_.open_town(ui);
    ASSERT_NE(form, nullptr);
    rig_.click(form, "town_unit_2");
    ASSERT_TRUE(ui.is_form_open("dlg_buy"));
    game_form_c* buy = ui.find_form("dlg_buy");
    ASSERT_NE(buy, nullptr);
    // Down from the most the hero can take (15) to 10.
    auto* slider = dynamic_cast<gui_slider_c*>(buy->find_control("slider"));
    ASSERT_NE(slider, nullptr);
    slider->set_value(10);
    buy->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
    auto* dialog = dynamic_cast<dprocess_units::buy_dialog_processing_c*>(ui.find_info_container("buy"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->count(), 10);
    const std::vector<std::uint32_t> px = draw(*buy);
    const rect_s knob_track = on_screen(*buy, *buy->find_control("slider"));
    // Something of the slider is drawn inside its rectangle.
    EXPECT_GT(lit_inside(px, knob_track, 0.0f), 0);
    expect_golden_screen("town_dlg_buy.png", px);
    ui.close_form("dlg_buy");
    ui.close_form("building");
}

}  // namespace town_screen_test
