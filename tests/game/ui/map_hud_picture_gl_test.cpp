// The adventure-map screen's HUD drawn on the OpenGL renderer (Mesa's
// llvmpipe without a window system) with fixed bars: a hero with 30 of 100
// "mana", 25 of 50 "rage" and experience at half its limit. The mana bar's
// fill covers 30 % of the bar's rectangle as the frame tree holds it (within
// a pixel), from its lower edge, and the picture matches a reference kept
// beside this test (made again only with ULM_UPDATE_GOLDEN=1).
#include "tests/game/ui/map_fixture.h"
#include "tests/game/ui/gl_picture_fixture.h"

#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "tests/engine/gui/gui_golden.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace uitest {

namespace {

// A one-colour RGBA picture.
std::string solid_png(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rows;
    rows.reserve(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t i = 0; i < w * h; ++i) rows.insert(rows.end(), {r, g, b, 0xFF});
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(w, h, PNG_COLOR_TYPE_RGBA, 8, rows);
    return {png.begin(), png.end()};
}

// The map screen's rig, run inside the picture test (the device comes first).
class map_picture_rig_c final : public MapScreen {
public:
    void TestBody() override {}
    void up() { MapScreen::SetUp(); }
    void down() { MapScreen::TearDown(); }
    // The bar pictures: the mana and rage bars stand upright (filled blue
    // and red over dark grey), the experience bar lies across (green).
    game_form_map_c* open_with_hero() {
        add("mana4_full.png", solid_png(8, 20, 0x20, 0x40, 0xFF));
        add("mana4_empty.png", solid_png(8, 20, 0x40, 0x40, 0x40));
        add("rage1_full.png", solid_png(8, 20, 0xFF, 0x30, 0x20));
        add("rage1_empty.png", solid_png(8, 20, 0x40, 0x40, 0x40));
        add("lvl_progressbar03.png", solid_png(60, 6, 0x30, 0xE0, 0x30));
        UI_Game_c& ui = start();
        logic_unit_c* hero = make_hero();
        hero->item_count_change_by_name("mana", 30);
        hero->item_count_change_by_name("rage", 25);
        hero->item_count_change_by_name("experience", 500);
        game_form_map_c* map = open_map(ui);
        if (map != nullptr) map->refresh_hero_panel();
        return map;
    }
};

// The map rig's screen and layout are 1024 x 768.
class MapHudPictureGl : public GlPictureFixture<map_picture_rig_c> {
protected:
    MapHudPictureGl() : GlPictureFixture(1024, 768) {}

    std::uint32_t at(const std::vector<std::uint32_t>& px, int x, int y) const {
        return px[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)];
    }
};

bool is_blue(std::uint32_t c) { return (c & 0xFF) > 0xC0 && ((c >> 16) & 0xFF) < 0x30; }
bool is_grey(std::uint32_t c) {
    const std::uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return r == g && g == b && r > 0x30 && r < 0x50;
}

}  // namespace

TEST_F(MapHudPictureGl, TheManaBarFillsThirtyPercentOfItsRectangle) {
    game_form_map_c* map = rig_.open_with_hero();
    ASSERT_NE(map, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(map->frame, nullptr);
    gui_filler_c* mana = map->mana_bar();
    ASSERT_NE(mana, nullptr);
    ASSERT_NE(mana->second(), nullptr);
    ASSERT_NE(mana->fill(), nullptr);
    ASSERT_EQ(map->mana_shown.value, 30);
    ASSERT_EQ(map->mana_shown.maximum, 100);
    // The bar's rectangle is its empty picture's, as the frame tree holds it.
    const rect_s bar = on_screen(*map, *mana->second());
    ASSERT_GT(bar.y1 - bar.y0, 10.0f);

    const std::vector<std::uint32_t> px = draw(*map);
    // Down the bar's middle column: blue rows are the fill, grey the rest.
    const int column = static_cast<int>(std::floor((bar.x0 + bar.x1) / 2.0f));
    int blue = 0, grey = 0, first_blue = -1;
    for (int y = static_cast<int>(std::floor(bar.y0)); y < static_cast<int>(std::ceil(bar.y1)); ++y) {
        const std::uint32_t c = at(px, column, y);
        if (is_blue(c)) {
            ++blue;
            if (first_blue < 0) first_blue = y;
        } else if (is_grey(c)) {
            EXPECT_LT(first_blue, 0) << "empty rows below the fill at row " << y;
            ++grey;
        }
    }
    const float extent = bar.y1 - bar.y0;
    EXPECT_NEAR(static_cast<float>(blue), 0.3f * extent, 1.0f) << "fill rows of " << extent;
    EXPECT_NEAR(static_cast<float>(blue + grey), extent, 1.0f) << "the bar's rows are fill or empty";
    // The fill stands on the bar's lower edge.
    EXPECT_NEAR(static_cast<float>(first_blue + blue), bar.y1, 1.0f);
    // Nothing blue outside the bar's rectangle.
    int stray = 0;
    for (int y = 0; y < static_cast<int>(height_); ++y)
        for (int x = 0; x < static_cast<int>(width_); ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            if (fx >= bar.x0 - 1 && fx <= bar.x1 && fy >= bar.y0 - 1 && fy <= bar.y1) continue;
            stray += is_blue(at(px, x, y));
        }
    EXPECT_EQ(stray, 0) << "mana fill outside its bar";

    // The reference holds the screen's top-left corner, where the bars stand.
    const std::uint32_t cw = 256, ch = 128;
    std::vector<std::uint32_t> argb;
    argb.reserve(static_cast<std::size_t>(cw) * ch);
    for (std::uint32_t y = 0; y < ch; ++y)
        for (std::uint32_t x = 0; x < cw; ++x)
            argb.push_back(0xFF000000u | at(px, static_cast<int>(x), static_cast<int>(y)));
    gui_test::expect_like_golden("map_hud.png", argb, cw, ch);
}

}  // namespace uitest
