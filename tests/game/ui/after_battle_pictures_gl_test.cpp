// The sample's after-battle dialogs drawn on the OpenGL renderer (Mesa's
// llvmpipe without a window system) on a 512 x 384 screen, each against a
// reference picture kept beside this test (made again only with
// ULM_UPDATE_GOLDEN=1): the won battle's "victory_few" in the middle of its
// bar's run (a level passed, the bar filled to the share the run reached,
// the lost units' pictures in their lines), and the hero's "level_up" with
// its counters at their final values and the second choice taken.
#include "tests/game/ui/dialog_sample_files.h"
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_data.h"
#include "game/arena/battle_end.h"
#include "game/arena/win_bonus.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/core/module_core.h"
#include "game/logic/item_templates.h"
#include "game/logic/levelup_bonus.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/levelup_processing.h"
#include "game/ui/dprocessing/result_processing.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

namespace {

// The game UI's rig inside the picture test (the device comes first): the
// sample's dialogs, a session with a hero whose counters the dialogs name.
class after_battle_rig_c final : public GenericFormsTest {
public:
    void TestBody() override {}
    void up() {
        GenericFormsTest::SetUp();
        had_server = ModuleLogicServer_c::existing() != nullptr;
    }
    void down() {
        if (bonus != nullptr) bonus->release();
        bonus = nullptr;
        if (ui != nullptr) {
            ui->close_forms_except(nullptr);
            ui->delete_marked_frames();
        }
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        core->session.reset();
        // The level-up's next step makes the logic server; a test after
        // this one must not find it running.
        if (!had_server) ModuleLogicServer_c::destroy();
        GenericFormsTest::TearDown();
    }
    UI_Game_c* start(std::initializer_list<const char*> more) {
        ui = start_sample_dialogs(*core, more);
        if (ui == nullptr) return nullptr;
        table = install_item_table("experience {\n}\nleadership {\n}\nrune_might {\n}\nrune_mind {\n}\nmoney {\n}\n");
        auto made = std::make_unique<script_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        session->hero->item_add_limit_by_name("experience", 100000);
        return ui;
    }
    // One frame of the game UI's own pass: the forms' ticks and their
    // queued refreshes.
    void frame(double dt) {
        core->frame_dt = dt;
        ui->update_passes(dt);
    }

    UI_Game_c* ui = nullptr;
    std::unique_ptr<item_table_c> table;
    script_session_s* session = nullptr;
    win_arena_bouns_s* bonus = nullptr;
    bool had_server = false;
};

class AfterBattlePicturesGl : public GlPictureFixture<after_battle_rig_c> {
protected:
    AfterBattlePicturesGl() : GlPictureFixture(512, 384) {}

    // Pixels of that colour (within 6 per channel) in the rectangle, and
    // the columns that hold one in its middle row.
    struct found_s {
        int pixels = 0;
        int columns = 0;
    };
    found_s find_colour(const std::vector<std::uint32_t>& px, const rect_s& rc, std::uint32_t rgb) const {
        auto near = [rgb](std::uint32_t c) {
            for (int shift : {0, 8, 16}) {
                const int a = static_cast<int>((c >> shift) & 0xFF), b = static_cast<int>((rgb >> shift) & 0xFF);
                if (std::abs(a - b) > 6) return false;
            }
            return true;
        };
        found_s out;
        const int y_mid = static_cast<int>((rc.y0 + rc.y1) * 0.5f);
        for (int y = static_cast<int>(rc.y0); y < static_cast<int>(std::ceil(rc.y1)); ++y)
            for (int x = static_cast<int>(rc.x0); x < static_cast<int>(std::ceil(rc.x1)); ++x) {
                if (x < 0 || y < 0 || x >= static_cast<int>(width_) || y >= static_cast<int>(height_)) continue;
                if (!near(px[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)])) continue;
                ++out.pixels;
                if (y == y_mid) ++out.columns;
            }
        return out;
    }
    static constexpr std::uint32_t kBarFill = 0xF0B828u;     // lvl_progressbar02y.png
    static constexpr std::uint32_t kBarPlain = 0x4A5A78u;    // lvl_progressbar02.png
    static constexpr std::uint32_t kLinaBlue = 0x3060A0u;    // spirit_lina.png
    static constexpr std::uint32_t kReaperGrey = 0x505050u;  // spirit_reaper.png
    static constexpr std::uint32_t kButtonGreen = 0x2F6F3Fu; // btn_ok.png
};

}  // namespace

TEST_F(AfterBattlePicturesGl, TheVictoryBarMidRunPastALevel) {
    UI_Game_c* ui = rig_.start({"interface/victory_few.txt", "interface/lvl_progressbar02.png",
                                "interface/lvl_progressbar02y.png", "interface/spirit_lina.png",
                                "interface/spirit_reaper.png", "texts/eng.lng"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ui->rules.hero_exp = {100, 300, 600};
    // The hero lost 3 Linas, the enemy 2 Reapers.
    location_arena_data_c battle{nullptr, "arena"};
    battle.armies_before.allies[0] = {"spirit_lina", 5};
    battle.armies_after.allies[0] = {"spirit_lina", 2};
    battle.armies_before.enemies[0] = {"spirit_reaper", 2};
    battle.armies_after.enemies[0] = {"spirit_reaper", 0};
    rig_.bonus = new win_arena_bouns_s(WIN_BONUS_VICTORY, battle.armies_before, battle.armies_after);
    rig_.bonus->exp_before = 150;
    rig_.bonus->exp_gained = 400;
    battle_dialogs_port().open_result(battle, "victory_few", true, rig_.bonus);
    auto* p = dynamic_cast<victory_processing_c*>(ui->find_info_container("vic"));
    ASSERT_NE(p, nullptr);
    game_form_c* form = ui->find_form("victory_few");
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->frame, nullptr);
    ASSERT_NE(p->bar().exp_bar(), nullptr);
    gui_picture_c* overlay = p->bar().exp_overlay();
    ASSERT_NE(overlay, nullptr);

    // Before the run: the plain picture shows the quarter of the level from
    // 100 to 300 held before the battle.
    {
        const std::vector<std::uint32_t> px = draw(*form);
        const found_s plain = find_colour(px, on_screen(*form, *overlay), kBarPlain);
        EXPECT_GT(plain.columns, 0);
    }
    // The sample's 500 ms delay, then steps of 1 % of the level every
    // 0.015 s, at 0.1 s frames, until a third of the level from 300 to 600.
    for (int i = 0; i < 200 && (p->bar().levels_gained() == 0 || p->bar().exp_shown() < 400); ++i) rig_.frame(0.1);
    ASSERT_EQ(p->bar().levels_gained(), 1);
    ASSERT_FALSE(p->bar().exp_done());
    EXPECT_FALSE(overlay->visible());
    const float fill = p->bar().exp_bar()->progress();
    EXPECT_GT(fill, 0.3f);
    EXPECT_LT(fill, 0.5f);

    const std::vector<std::uint32_t> px = draw(*form);
    gui_frameobject_c* place = form->find_control("progress_pos");
    ASSERT_NE(place, nullptr);
    // The bar fills from its left end in the highlighted picture as far as
    // the run reached (two pixels for the edges' filtering).
    const rect_s bar = on_screen(*form, *place);
    const found_s filled = find_colour(px, bar, kBarFill);
    const float bar_width = (bar.x1 - bar.x0);
    EXPECT_NEAR(static_cast<float>(filled.columns), fill * bar_width, 2.0f);
    EXPECT_EQ(find_colour(px, bar, kBarPlain).pixels, 0) << "the overlay went with the level passed";
    // Each side's first loss line shows its unit's picture.
    for (const auto& [control, colour] : {std::pair{"los_h1", kLinaBlue}, std::pair{"los_e1", kReaperGrey}}) {
        gui_frameobject_c* line = form->find_control(control);
        ASSERT_NE(line, nullptr) << control;
        EXPECT_GT(find_colour(px, on_screen(*form, *line), colour).pixels, 10) << control;
    }
    expect_golden_screen("victory_few_mid_run.png", px);
}

TEST_F(AfterBattlePicturesGl, TheHeroLevelUpWithItsCountersAndTheSecondChoice) {
    UI_Game_c* ui = rig_.start({"interface/level_up.txt", "interface/btn_ok.png", "texts/eng.lng"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ui->rules.hero_exp = {100, 250, 500};
    install_levelup_lua_set();
    rig_.session->lua.init();
    // The sample's level-up script, by the name the sample's configuration
    // gives.
    ASSERT_EQ(luaL_dostring(rig_.session->lua.GetLuaStateMachine(),
                            "function calc_levelup()\n"
                            "  Levelup.add(0, 'leadership', 50)\n"
                            "  Levelup.add(1, 'rune_might', 1)\n"
                            "  Levelup.add(2, 'rune_mind', 1)\n"
                            "  return true\n"
                            "end\n"),
              0);
    ui->find_levelup_entry("", true)->count = 1;
    rig_.session->hero->open_levelup_dialog();
    game_form_c* form = ui->find_form("level_up");
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->frame, nullptr);
    auto* p = dynamic_cast<levelup_processing_c*>(ui->find_info_container("lvu"));
    ASSERT_NE(p, nullptr);
    auto* ok = dynamic_cast<gui_button_c*>(form->find_control("b_ok"));
    auto* second = dynamic_cast<gui_button_c*>(form->find_control("b_2"));
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ok->state(), gui_button_c::STATE_DISABLED);

    // The counters count up over 1.5 s; past that they stay.
    for (int i = 0; i < 20; ++i) rig_.frame(0.1);
    EXPECT_GE(p->elapsed(), 1.5);
    ASSERT_NE(second->extra_object(), nullptr);
    EXPECT_FALSE(second->extra_object()->answer());
    EXPECT_EQ(p->choice(), 2);
    EXPECT_NE(ok->state(), gui_button_c::STATE_DISABLED);
    rig_.frame(0.1);

    const std::vector<std::uint32_t> px = draw(*form);
    // The buttons not pressed show their face where the layout puts them;
    // the chosen one has the pressed look.
    EXPECT_NE(second->gui_flags & GUI_PRESSED_LOOK, 0u);
    for (const char* name : {"b_1", "b_ok"}) {
        gui_frameobject_c* b = form->find_control(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_GT(find_colour(px, on_screen(*form, *b), kButtonGreen).pixels, 20) << name;
    }
    // Each counter wrote its text inside its own rectangle.
    for (const char* name : {"levelup_counter1", "levelup_counter2", "levelup_counter3"}) {
        gui_frameobject_c* counter = form->find_control(name);
        ASSERT_NE(counter, nullptr) << name;
        const rect_s rc = on_screen(*form, *counter);
        int ink = 0;
        for (int y = static_cast<int>(rc.y0); y < static_cast<int>(rc.y1); ++y)
            for (int x = static_cast<int>(rc.x0); x < static_cast<int>(rc.x1); ++x)
                ink += px[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)] != 0;
        EXPECT_GT(ink, 10) << name;
    }
    expect_golden_screen("level_up.png", px);
}

}  // namespace uitest
