// The army tooltip on the real info box form over a 1024 x 768 GUI, the
// mouse given through the input feed: the unit grid of each layout (block
// places worked out here from the layout rules and army_info.txt), the
// background kept on the screen, the army view the hero's "explorer" skill
// allows, the "ari" tags (counts through Lua, the enemy hero), and the
// army's strength label from "rel_strength".
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/logic_var.h"
#include "game/ui/dprocessing/army_infobox_processing.h"
#include "game/ui/dprocessing/popup_layout.h"
#include "platform/dinput/input_feed.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <lauxlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace army_tooltip_test {

using popup_layout::round_even;

std::string png(std::int32_t w, std::int32_t h) {
    const std::vector<std::uint8_t> data = bitmap_test::encode_png(
        w, h, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(static_cast<std::size_t>(4 * w * h), 0x80));
    return std::string(data.begin(), data.end());
}

// A session with a hero, a Lua state, actors and hero records.
struct tooltip_session_s final : session_port_c {
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    std::vector<std::unique_ptr<actor_c>>* actors() override { return &actor_list; }
    const std::vector<std::unique_ptr<hero_c>>* hero_list() const override { return &heroes; }
    lua_funcset_c lua;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
    std::vector<std::unique_ptr<actor_c>> actor_list;
    std::vector<std::unique_ptr<hero_c>> heroes;
};

constexpr float kWb = 62.0f;  // the base block's width
constexpr float kMin = 0.25f, kMax = 0.5f;
constexpr std::int32_t kSide = 7, kTop = 5;

class ArmyTooltip : public uitest::GenericFormsTest {
protected:
    void TearDown() override {
        set_army_leadership_source(nullptr);
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        platform::InputFeed::instance().reset();
        GenericFormsTest::TearDown();
    }

    UI_Game_c& start(const std::string& strength = "rel_strength=a=0.5,b=1.5,c\n") {
        use_screen_1024();
        gui_update_projection();
        platform::InputFeed& feed = platform::InputFeed::instance();
        feed.reset();
        feed.addMouse(u"Mouse", 3);
        feed.setClientSize(1024, 768);
        EXPECT_TRUE(ModuleInput_c::Instance()->Initialize());
        add("at.txt", "gui_begin 1024 768\ngui_end\n");
        add("block62.png", png(62, 62));
        add("line4.png", png(8, 4));
        add("hint_hero2.png", png(340, 140));
        add("hint_hero3.png", png(340, 140));
        add("face.png", png(8, 8));
        add("army_info.txt",
            "base_block=block62.png\nline=line4.png\next_space_min=0.25\next_space_max=0.5\nmin_win_size=2\n"
            "max_win_size=3\nside_indent=7\ntop_indent=5\n");
        UI_Game_c& ui = start_ui("forms {\narmy_info {\nform=ibox\nui=at.txt\n}\n"
                                 "army_hint {\nform=hint\nui=at.txt\n}\n}\n" + strength);
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        game_config().load_tables();
        auto made = std::make_unique<tooltip_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        session->hero->set_skill("explorer", 3);
        army = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "army1"));
        set_army_leadership_source([](const char*) -> std::int32_t { return 1; });
        return ui;
    }

    // Eight bowmen per stack in the first n slots, of n kinds.
    void army_of(int n) {
        std::vector<std::pair<std::string, int>> slots;
        for (int i = 0; i < n; ++i) slots.push_back({"unit" + std::to_string(i), 8});
        uitest::set_army(army, slots);
    }

    army_infobox_processing_c* open(UI_Game_c& ui, std::int32_t x, std::int32_t y) {
        if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->SetPosition(static_cast<float>(x), static_cast<float>(y));
        ui.close_form("army_info");
        auto* p = new army_infobox_processing_c(army, false);
        ui.register_info_container("ari", p);
        p->release();
        return ui.open_form(p, 1, "army_info", nullptr, 0, 0) != nullptr ? p : nullptr;
    }

    static std::u16string text(army_infobox_processing_c* p, const char* tag) { return p->text(tag).c_str(); }

    tooltip_session_s* session = nullptr;
    logic_unit_c* army = nullptr;
};

// The unit picture's place of each block, row by row, from the title's
// place and size and the blocks' caption bottoms, by the layout rules.
struct grid_case_s {
    int units;
    bool hero;
    // Blocks per row and each row's start relative to Xg (a sentinel of
    // 9999 stands for the centred second row of five).
    std::vector<std::pair<int, std::int32_t>> rows;
};

TEST_F(ArmyTooltip, BlocksFollowTheLayoutOfEachArmySize) {
    UI_Game_c& ui = start();
    const std::int32_t step_min = round_even(kWb + 2.0f * kMin * kWb);  // 93
    const std::int32_t step_max = round_even(kWb + 2.0f * kMax * kWb);  // 124
    const grid_case_s cases[] = {
        {1, false, {{1, 0}}},
        {4, false, {{2, 0}, {2, 0}}},
        {5, false, {{3, 0}, {2, 9999}}},
        {7, false, {{3, 0}, {3, 0}, {1, step_min}}},
        {9, true, {{4, 0}, {4, 0}, {1, step_min + round_even(0.5f * static_cast<float>(step_min))}}},
    };
    for (const grid_case_s& c : cases) {
        const std::string name = std::to_string(c.units) + (c.hero ? " with hero" : "");
        army_of(c.units);
        army->set_face(c.hero ? "face.png" : "");
        army_infobox_processing_c* p = open(ui, 300, 500);
        ASSERT_NE(p, nullptr) << name;
        ASSERT_NE(p->title, nullptr) << name;
        ASSERT_EQ(p->blocks.size(), static_cast<std::size_t>(c.units)) << name;
        const float tx = p->title->x, tw = p->title->w;
        EXPECT_FLOAT_EQ(tx, 307.0f) << name;
        EXPECT_FLOAT_EQ(p->title->y, 505.0f) << name;
        const bool wide = c.units == 2 || (c.units == 4 && !c.hero);
        const std::int32_t bw = wide ? step_max : step_min;
        const std::int32_t wa = c.units == 1 ? round_even(static_cast<float>(bw) - 2.0f * kMin * kWb)
                                : wide      ? 2 * bw - round_even(2.0f * kMax * kWb)
                                            : (c.hero && c.units >= 4 ? 4 : 3) * bw - round_even(2.0f * kMin * kWb);
        const std::int32_t xg = round_even(tx + (tw - static_cast<float>(wa)) * 0.5f);
        // Below the title: line (4 high) 8 below it, the grid 8 below that;
        // with a hero, the panel and a second line first.
        std::int32_t y0 = round_even(static_cast<float>(round_even(p->title->y + p->title->h + 8.0f)) + 4.0f + 8.0f);
        if (c.hero) {
            const std::int32_t panel_y = y0;
            const std::int32_t line_y = std::max(panel_y + 140 + 8, panel_y + 94 + 0);
            EXPECT_GE(p->blocks[0].top, line_y + 4 + 8) << name;
            y0 = p->blocks[0].top;  // the stats' text height joins in; checked as a lower bound
        }
        std::int32_t yn = y0;
        std::size_t b = 0;
        for (const auto& [count, start_x] : c.rows) {
            const std::int32_t row_y = yn;
            const std::int32_t x0 =
                start_x == 9999
                    ? round_even(tx + (tw - (2.0f * static_cast<float>(bw) - 2.0f * kMin * kWb)) * 0.5f)
                    : xg + start_x;
            for (int j = 0; j < count; ++j, ++b) {
                const army_block_s& block = p->blocks[b];
                ASSERT_NE(block.unit, nullptr) << name;
                const std::int32_t x = x0 + j * bw;
                EXPECT_FLOAT_EQ(block.unit->x, static_cast<float>(x)) << name << " block " << b + 1;
                EXPECT_FLOAT_EQ(block.unit->y, static_cast<float>(row_y)) << name << " block " << b + 1;
                EXPECT_FLOAT_EQ(block.unit->w, kWb) << name;
                EXPECT_EQ(block.left, round_even(static_cast<float>(x) - kMin * kWb)) << name;
                EXPECT_EQ(block.top, row_y) << name;
                ASSERT_NE(block.caption, nullptr) << name;
                EXPECT_FLOAT_EQ(block.caption->y, static_cast<float>(row_y) + 62.0f + 5.0f) << name;
                EXPECT_EQ(block.bottom, round_even(block.caption->y + block.caption->h)) << name;
                if (yn < block.bottom) yn = block.bottom + 5;
            }
        }
        // The background spans the title and every block, with the margins,
        // beneath everything.
        std::int32_t right = std::numeric_limits<std::int32_t>::min(), bottom = 0, left = xg;
        for (const army_block_s& block : p->blocks) {
            right = std::max({right, block.right, round_even(block.base->x + block.base->w)});
            bottom = std::max(bottom, block.bottom);
            left = std::min(left, static_cast<std::int32_t>(block.unit->x));
        }
        ASSERT_NE(p->background, nullptr) << name;
        EXPECT_FLOAT_EQ(p->background->w, static_cast<float>(std::max(round_even(tw), right - left) + 2 * kSide))
            << name;
        EXPECT_FLOAT_EQ(p->background->h, static_cast<float>(round_even(static_cast<float>(bottom) - 505.0f) + 2 * kTop))
            << name;
        // It starts at the anchor, or one margin before an army wider than
        // the title, so every block lies inside it.
        EXPECT_FLOAT_EQ(p->background->x, static_cast<float>(std::min(300, left - kSide))) << name;
        for (const army_block_s& block : p->blocks) {
            EXPECT_GE(block.unit->x, p->background->x) << name;
            EXPECT_LE(static_cast<float>(block.right), p->background->x + p->background->w) << name;
            EXPECT_LE(block.base->x + block.base->w, p->background->x + p->background->w) << name;
        }
        gui_frame_c* frame = ui.find_form("army_info")->frame;
        EXPECT_EQ(frame->head(), p->background) << name;
        // Away from the right edge nothing moves it sideways; it ends at the
        // mouse unless that would take it within 5 of the top.
        EXPECT_FLOAT_EQ(frame->x, 0.0f) << name;
        const float hh = p->background->h;
        EXPECT_FLOAT_EQ(frame->y, 500.0f - hh < 5.0f ? 5.0f - 500.0f : -hh) << name;
    }
}

TEST_F(ArmyTooltip, TheTooltipStaysOnTheScreen) {
    UI_Game_c& ui = start();
    army_of(3);
    army_infobox_processing_c* p = open(ui, 1000, 20);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->background, nullptr);
    gui_frame_c* frame = ui.find_form("army_info")->frame;
    const float bx = p->background->x, ww = p->background->w;
    EXPECT_FLOAT_EQ(frame->x, 1024.0f - bx - ww - 5.0f);
    EXPECT_FLOAT_EQ(frame->x + bx + ww, 1019.0f);  // the right side 5 inside
    EXPECT_FLOAT_EQ(frame->y, 5.0f - 20.0f);            // starting 5 below the top

    // At the left edge the left side stays 5 inside as well.
    army_of(5);
    p = open(ui, 0, 500);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->background, nullptr);
    frame = ui.find_form("army_info")->frame;
    EXPECT_FLOAT_EQ(frame->x + p->background->x, 5.0f);
}

TEST_F(ArmyTooltip, AnEmptyArmyBuildsNothing) {
    UI_Game_c& ui = start();
    army_of(0);
    army_infobox_processing_c* p = open(ui, 300, 300);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->title, nullptr);
    EXPECT_EQ(p->background, nullptr);
    EXPECT_TRUE(p->blocks.empty());
}

TEST_F(ArmyTooltip, TheHerosExplorerSkillDecidesWhatTheTagsShow) {
    UI_Game_c& ui = start();
    uitest::set_army(army, {{"bowman", 7}, {"bowman", 3}, {"", 0}, {"knight", 2}});
    ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(),
                            "function armyinfo_count_text(n) if n > 5 then return 'many' end return 'few' end"),
              0);
    struct case_s {
        int explorer;
        std::u16string name1, count1, count2;
        std::string picture1;
        std::size_t blocks;
    } const cases[] = {
        {0, u"", u"???", u"?ari?count_2?", "unknown_troop.png", 1},
        {1, u"<label=cpn_bowman>", u"???", u"???", "bowman.png", 2},
        {2, u"<label=cpn_bowman>", u"many", u"few", "bowman.png", 2},
        {3, u"<label=cpn_bowman>", u"10", u"2", "bowman.png", 2},  // stacks merged in the view
    };
    for (const case_s& c : cases) {
        session->hero->set_skill("explorer", c.explorer);
        army_infobox_processing_c* p = open(ui, 300, 500);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->blocks.size(), c.blocks) << c.explorer;
        EXPECT_EQ(text(p, "name_1"), c.name1) << c.explorer;
        EXPECT_EQ(text(p, "count_1"), c.count1) << c.explorer;
        EXPECT_EQ(text(p, "count_2"), c.count2) << c.explorer;
        EXPECT_EQ(p->picture("_u_1"), c.picture1) << c.explorer;
        EXPECT_EQ(p->picture("_u_9"), "unknown_picture.png") << c.explorer;
        EXPECT_EQ(p->picture("face"), "unknown_picture.png") << c.explorer;
    }
    // The tooltip's view never reaches the army.
    EXPECT_EQ(uitest::army_text_of(army), "bowman|7|bowman|3|||knight|2");
    // Without the Lua function the approximate count shows with its sign.
    ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), "armyinfo_count_text = nil"), 0);
    session->hero->set_skill("explorer", 2);
    army_infobox_processing_c* p = open(ui, 300, 500);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text(p, "count_1"), u"-10");
    // A function that gives no text is no text either.
    ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), "function armyinfo_count_text(n) return nil end"), 0);
    EXPECT_EQ(text(p, "count_2"), u"-2");
    EXPECT_EQ(text(p, "xyz"), u"?ari?xyz?");
}

TEST_F(ArmyTooltip, TheEnemyHeroTagsReadTheActorAndItsHeroRecord) {
    UI_Game_c& ui = start();
    army_of(1);
    army_infobox_processing_c* p = open(ui, 300, 500);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text(p, "evil_name"), u"zero hero");
    EXPECT_EQ(text(p, "level"), u"?");
    army->set_ehero(5);
    EXPECT_EQ(text(p, "evil_name"), u"hero [5] not found");
    EXPECT_EQ(text(p, "attack"), u"?");
    session->actor_list.push_back(std::make_unique<actor_c>(5));
    EXPECT_EQ(text(p, "evil_name"), u"hero [5] without actor");
    auto hero = std::make_unique<hero_c>();
    hero->id = 9;
    hero->au = 5;
    hero->h = servlib::storage_wstr_t(u"ragnar");
    hero->le = 7;
    hero->atk = 3;
    hero->in = 4;
    hero->ma = 20;
    hero->de = 6;
    session->heroes.push_back(std::move(hero));
    EXPECT_EQ(text(p, "evil_name"), u"<label=ragnar>");
    EXPECT_EQ(text(p, "level"), u"7");
    EXPECT_EQ(text(p, "attack"), u"3");
    EXPECT_EQ(text(p, "int"), u"4");
    EXPECT_EQ(text(p, "mana"), u"20");
    EXPECT_EQ(text(p, "defense"), u"6");
}

TEST(ArmyStrength, TheFirstEntryAboveTheRatioOrWithoutThresholdIsTaken) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct case_s {
        const char16_t* list;
        double ratio;
        const char16_t* label;
    } const cases[] = {
        {u"a=0.5,b=1.5,c", 1.0, u"b"},   {u"a=0.5,b=1.5,c", 2.0, u"c"}, {u"a=0.5,b=1.5,c", 0.2, u"a"},
        {u"a=0.5,b=1.5", 2.0, u""},      {u"a=0.5,b=1.5", 1.5, u""},    {u"a=0.5,b=1.5,c", inf, u"c"},
        {u"a=0.5,b=1.5,c", nan, u"c"},   {u"a=0.5,b=1.5", nan, u""},    {u"", 1.0, u""},
        {u"a=x,b=1.5", 1.0, u"b"},  // a bad threshold reads as 0
    };
    for (const case_s& c : cases)
        EXPECT_EQ(army_strength_entry(c.list, c.ratio), std::u16string(c.label))
            << std::string(c.list, c.list + std::char_traits<char16_t>::length(c.list)) << " " << c.ratio;
}

TEST_F(ArmyTooltip, TheStrengthLabelComparesWithTheHerosArmy) {
    UI_Game_c& ui = start();
    army_of(0);
    uitest::set_army(session->hero, {{"bowman", 10}});
    EXPECT_EQ(army_relative_strength_text(10, army), u" <label=b>");
    // The world objects' info box reaches it through the game UI.
    EXPECT_EQ(ui.army_strength_label(10, army), u" <label=b>");
    EXPECT_EQ(army_relative_strength_text(20, army), u" <label=c>");
    EXPECT_EQ(army_relative_strength_text(2, army), u" <label=a>");
    // A hero without an army: only the bare entry takes the infinite ratio.
    uitest::set_army(session->hero, {});
    EXPECT_EQ(army_relative_strength_text(10, army), u" <label=c>");
    // A friendly army says so whatever its strength.
    army->vars().put(std::make_unique<logic_var_c>("mmt", 4), "mmt");
    army->vars().find("mmt")->set_str(army, "FRIEND");
    EXPECT_EQ(army_relative_strength_text(1000, army), u" <label=army_frendly>");
    // No hero: nothing.
    army->vars().find("mmt")->set_str(army, "ENEMY");
    session->hero = nullptr;
    EXPECT_EQ(army_relative_strength_text(10, army), u"");
}

}  // namespace army_tooltip_test

namespace army_tooltip_test {

TEST_F(ArmyTooltip, AnEnemyHerosLevelScalesTheRatio) {
    start("rel_strength=a=0.5,b=1.5,c\nenemy_hero_level_leadk=10\n");
    army_of(0);
    uitest::set_army(session->hero, {{"bowman", 10}});
    EXPECT_EQ(army_relative_strength_text(10, army), u" <label=b>");  // 1.0
    army->set_ehero(5);
    EXPECT_EQ(army_relative_strength_text(10, army), u" <label=b>");  // no such actor: unscaled
    session->actor_list.push_back(std::make_unique<actor_c>(5));
    auto hero = std::make_unique<hero_c>();
    hero->au = 5;
    hero->le = 10;
    session->heroes.push_back(std::move(hero));
    EXPECT_EQ(army_relative_strength_text(10, army), u" <label=c>");  // (10 / 10 + 1) x 1.0 = 2.0
    EXPECT_EQ(army_relative_strength_text(4, army), u" <label=b>");   // 2 x 0.4 = 0.8
    EXPECT_EQ(army_relative_strength_text(2, army), u" <label=a>");   // 2 x 0.2 = 0.4
}

}  // namespace army_tooltip_test
