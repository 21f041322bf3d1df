// The defeat dialog through the game UI's result-dialog opener: the battle
// end's port opens "lose_few" with a lose_processing_c registered as "vic";
// the loss lines merge stacks of one unit, free lines are hidden, the
// experience bar shows the share of the current level, and the first close
// request settles the battle as a defeat once (a form destroyed without a
// request settles nothing). The won battle's dialog grants the experience
// once and animates the bar over every threshold the gain crosses.
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_slider.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/arena/arena_data.h"
#include "game/army/army_items.h"
#include "game/army/item_builder.h"
#include "game/army/item_table.h"
#include "game/logic/item_templates.h"
#include "game/ui/dprocessing/result_processing.h"
#include "game/ui/ui_text.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "tests/game/ui/ui_fixture.h"

#include <memory>
#include <string>

namespace result_dialogs_test {

using uitest::GenericFormsTest;

// Builds one gui script block for a 40 by 20 control. The name is what find_control later looks
// up, so the tests and the layout have to agree on it.
std::string line(const char* kind, const std::string& name, int x, int y) {
    return std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
           std::to_string(x) + " " + std::to_string(y) + " 40 20\ngui_object_end\n";
}

// Base of the fixtures here: it holds the item table, the battle and the session's hero that the
// derived fixtures reuse. A test first adjusts the string members, then calls start(), then opens
// a dialog.
class DefeatDialog : public GenericFormsTest {
protected:
    // The item table belongs to this fixture and is destroyed with it after TearDown, so both
    // global references are reset first. Otherwise they would point at a destroyed table when the
    // next test runs.
    void TearDown() override {
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        GenericFormsTest::TearDown();
    }
    // Builds the layout and the config, then the item table, and only then the session and its
    // hero. retreat_form and extra_items are read here, so changing them afterwards has no effect.
    // extra_config lands behind the closing brace of "forms" and is therefore read at the top
    // level.
    UI_Game_c& start(const std::string& extra_config = "") {
        use_screen_1024();
        std::string layout = "gui_begin 1024 768\n" + line("picture", "progress_pos", 300, 400) +
                             line("picture", "top", 120, 60);
        for (int n = 1; n <= 10; ++n) {
            const std::string s = std::to_string(n);
            for (const char* p : {"los_h", "los_e"}) layout += line("picture", p + s, 10 * n, 50);
            for (const char* p : {"los_th", "los_te", "los_gh", "los_ge"}) layout += line("simple_text", p + s, 10 * n, 90);
        }
        layout += "gui_end\n";
        add("lose.txt", layout);
        // The three dialog forms share lose.txt, so that one layout has to carry the loss lines,
        // "progress_pos" for the bar and "top" for the reward strip.
        UI_Game_c& ui = start_ui(
            "forms {\nmap {\nform=map\n}\nlose_few {\nform=dialog\nui=lose.txt\n}\n"
            "victory_few {\nform=dialog\nui=lose.txt\n}\n" + retreat_form + "}\n" +
            extra_config);
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        // The command is static and registered only if absent, because the console keeps it beyond
        // a single test. It has to be there before a dialog opens, as layouts are run through
        // "exec".
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        // Thresholds of the levels: 150 lies between 100 and 300, 450 has passed two of them, and
        // 700 is beyond the last.
        ui.rules.hero_exp = {100, 300, 600};
        const std::string items = "experience {\n}\nmoney {\n}\n" + extra_items;
        // The table comes before the hero, whose experience and money are looked up in it by name.
        table = uitest::install_item_table(items);
        auto made = std::make_unique<uitest::script_session_s>();
        // The typed pointer is taken before the move, since core owns the session from then on. It
        // is borrowed and must not be used once core drops the session.
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        // The limit of 300 equals the second threshold, so the 150 held lies inside the level from
        // 100 to 300. Tests that grant more raise the limit first.
        session->hero->item_add_limit_by_name("experience", 300);
        session->hero->item_add_amount_by_name("experience", 150);
        // The hero lost 3 + 2 bowmen from two stacks and nothing of the
        // third; the enemy lost one wolf.
        battle.armies_before.allies[0] = {"bowman", 5};
        battle.armies_after.allies[0] = {"bowman", 2};
        // An unchanged stack between the two that lost men. It takes up no loss line, which is why
        // "hero_u2" stays empty.
        battle.armies_before.allies[1] = {"knight", 4};
        battle.armies_after.allies[1] = {"knight", 4};
        battle.armies_before.allies[2] = {"bowman", 2};
        battle.armies_after.allies[2] = {"bowman", 0};
        battle.armies_before.enemies[0] = {"wolf", 1};
        battle.armies_after.enemies[0] = {"wolf", 0};
        return ui;
    }
    // Opens the lost battle without a reward record and returns the processor registered under
    // "vic". The pointer is borrowed, and it is null if something of another type is registered
    // there.
    lose_processing_c* open(UI_Game_c& ui) {
        battle_dialogs_port().open_result(battle, "lose_few", false, nullptr);
        return dynamic_cast<lose_processing_c*>(ui.find_info_container("vic"));
    }
    static std::string text(interface_info_container_c& p, const char* tag) {
        // The text is kept in a local so that c_str() and length() read the same living value.
        const servlib::storage_wstr_t t = p.text(tag);
        return ui_shell::narrow(std::u16string(t.c_str(), t.length()));
    }
    // Asks the session's current hero on each call, so a replaced hero is followed.
    std::int32_t money() const { return session->hero->item_count_by_name("money"); }
    // Keeps the installed item table alive for the length of the test; TearDown detaches it.
    std::unique_ptr<item_table_c> table;
    uitest::script_session_s* session = nullptr;
    location_arena_data_c battle{nullptr, "arena"};
    // A piece of the "forms" block. A test that clears it before start() leaves the "retreat" form
    // undefined, so opening it fails.
    std::string retreat_form = "retreat {\nform=dialog\nui=lose.txt\n}\n";
    // Item definitions appended to the two counters that start() always provides.
    std::string extra_items;
};

TEST_F(DefeatDialog, LinesBarAndTagsShowTheLostBattle) {
    UI_Game_c& ui = start();
    lose_processing_c* p = open(ui);
    ASSERT_NE(p, nullptr);
    game_form_c* form = ui.get_active_form();
    ASSERT_NE(form, nullptr);
    EXPECT_STREQ(form->description_name(), "lose_few");
    // Two stacks of one unit: one line with the summed losses.
    EXPECT_EQ(p->losses().kinds_lost[1], 1);
    // One kind on each side: the two bowman stacks count once, and the knights, four before and
    // four after, do not count.
    EXPECT_EQ(p->losses().kinds_lost[0], 1);
    EXPECT_EQ(text(*p, "hero_u1"), "5");
    EXPECT_EQ(text(*p, "enemy_u1"), "1");
    // Tags that must answer empty: the first free line, an index below and one above the ten
    // lines, an index that is no number, and an unknown tag.
    for (const char* empty : {"hero_u2", "hero_u0", "hero_u11", "enemy_u2", "hero_ux", "nothing"})
        EXPECT_EQ(text(*p, empty), "") << empty;
    EXPECT_EQ(text(*p, "exp"), "150");
    ASSERT_NE(form->find_control("los_th1"), nullptr);
    ASSERT_NE(form->find_control("los_h1"), nullptr);
    auto* bowmen = dynamic_cast<gui_picture_c*>(form->find_control("los_h1"));
    ASSERT_NE(bowmen, nullptr);
    // The hint follows the stack handled last (2 before the battle: plural).
    EXPECT_EQ(ui_shell::narrow(bowmen->hint().c_str()), "cpsn_bowman");
    auto* wolf = dynamic_cast<gui_picture_c*>(form->find_control("los_e1"));
    ASSERT_NE(wolf, nullptr);
    // One wolf before the battle gives the singular prefix "cpn_", where two bowmen gave "cpsn_".
    EXPECT_EQ(ui_shell::narrow(wolf->hint().c_str()), "cpn_wolf");
    // Free lines hidden, used ones kept.
    EXPECT_TRUE(form->find_control("los_gh1")->visible());
    EXPECT_TRUE(form->find_control("los_th1")->visible());
    // Takes the first free line and the last line of the layout, so that both ends of the hidden
    // range are covered.
    for (const char* hidden : {"los_gh2", "los_th2", "los_th10", "los_ge2", "los_te10"})
        EXPECT_FALSE(form->find_control(hidden)->visible()) << hidden;
    // 150 experience in the level from 100 to the limit 300: 50 of 200.
    ASSERT_NE(p->exp_bar(), nullptr);
    EXPECT_FLOAT_EQ(p->exp_bar()->progress(), 0.25f);
}

TEST_F(DefeatDialog, EscapeSettlesTheDefeatOnceAndADestroyedFormNothing) {
    UI_Game_c& ui = start();
    lose_processing_c* p = open(ui);
    ASSERT_NE(p, nullptr);
    game_form_c* form = ui.get_active_form();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->input(true, 0, 1));  // Escape
    EXPECT_FALSE(ui.is_form_open("lose_few"));
    // The processor is still there after its form has closed, so its state can be read.
    EXPECT_TRUE(p->settled());
    // The compensation for an army worth nothing: one hundred, paid once.
    EXPECT_EQ(money(), 100);
    // "wins" is a signed balance: a defeat takes one off, and a victory adds one.
    EXPECT_EQ(ui.stat_get("wins"), -1);
    // A repeated request still agrees to close, whatever its close code, but pays nothing more.
    EXPECT_TRUE(p->on_close(close_ok));
    EXPECT_EQ(money(), 100);

    // A second dialog whose form goes without a close request.
    lose_processing_c* second = open(ui);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, p);
    EXPECT_TRUE(ui.is_form_open("lose_few"));
    // Nothing is excepted, so the dialog goes too. This path sends no close request, so the
    // processor stays unsettled.
    ui.close_forms_except(nullptr);
    EXPECT_FALSE(ui.is_form_open("lose_few"));
    EXPECT_FALSE(second->settled());
    EXPECT_EQ(money(), 100);
}

// The won battle: the reward record the battle end registers, opened
// through the same port.
class VictoryDialog : public DefeatDialog {
protected:
    // The record was made with new and is given back through release(), not delete. That happens
    // before the base detaches the item table. A test that opened no dialog leaves the pointer
    // null.
    void TearDown() override {
        if (bonus != nullptr) bonus->release();
        DefeatDialog::TearDown();
    }
    // The experience fields are set before opening because the processor grants and reads them
    // when it is made. The bar starts from "before", which need not match what the hero holds. The
    // call overwrites bonus, so a test that opens twice has to release the first record itself.
    victory_processing_c* open_won(UI_Game_c& ui, std::int32_t before, std::int32_t gained) {
        bonus = new win_arena_bouns_s(WIN_BONUS_VICTORY, battle.armies_before, battle.armies_after);
        bonus->exp_before = before;
        bonus->exp_gained = gained;
        battle_dialogs_port().open_result(battle, "victory_few", true, bonus);
        return dynamic_cast<victory_processing_c*>(ui.find_info_container("vic"));
    }
    // One frame of dt seconds; whether it queued "vic_level".
    bool frame(victory_processing_c& p, game_form_c& form, double dt) {
        core->frame_dt = dt;
        // Cleared before the tick so that only tags queued by this very frame are found.
        form.pending_refresh.clear();
        p.tick();
        for (const std::string& c : form.pending_refresh)
            if (c == "vic_level") return true;
        return false;
    }
    win_arena_bouns_s* bonus = nullptr;
};

// From 50, a gain of 400 ends at 450: it passes 100 and 300 but not 600, so two levels are gained.
TEST_F(VictoryDialog, TheBarCountsEveryThresholdTheGainCrosses) {
    UI_Game_c& ui = start();
    // The hero holds 150 and is to receive 400; the resulting 550 would not fit under the limit of
    // 300 set by start().
    session->hero->item_add_limit_by_name("experience", 10000);
    const std::int32_t held = session->hero->item_count_by_name("experience");
    victory_processing_c* p = open_won(ui, 50, 400);
    ASSERT_NE(p, nullptr);
    // The experience is granted once, when the processor is made.
    EXPECT_EQ(session->hero->item_count_by_name("experience"), held + 400);
    game_form_c* form = ui.get_active_form();
    ASSERT_NE(form, nullptr);
    EXPECT_STREQ(form->description_name(), "victory_few");
    EXPECT_EQ(text(*p, "hero_u1"), "5");
    ASSERT_NE(p->bar().exp_bar(), nullptr);
    EXPECT_FALSE(p->bar().exp_done());
    int level_frames = 0, last_levels = 0;
    // At most 60 frames, 15 seconds of game time, so an animation that never ends fails the check
    // below instead of hanging the test.
    for (int i = 0; i < 60 && !p->bar().exp_done(); ++i) {
        const bool queued = frame(*p, *form, 0.25);
        // "vic_level" is queued exactly in the frames that crossed.
        EXPECT_EQ(queued, p->bar().levels_gained() != last_levels) << i;
        level_frames += queued ? 1 : 0;
        // Updated only after the comparison, which needs the count from the previous frame.
        last_levels = p->bar().levels_gained();
    }
    EXPECT_TRUE(p->bar().exp_done());
    EXPECT_EQ(p->bar().levels_gained(), 2);
    // One is enough, since a single step of 0.25 seconds may pass both thresholds.
    EXPECT_GE(level_frames, 1);
    EXPECT_EQ(text(*p, "level"), "2");
    // The shown value is the record's 50 + 400, not the 550 that the hero now holds.
    EXPECT_EQ(text(*p, "exp"), "450");
}

TEST_F(VictoryDialog, TheOverlayShowsTheHeldShareUntilTheFirstCrossing) {
    // An opaque picture 200 wide, so that the expected quarter is a round 50.
    const std::vector<std::uint8_t> rows(200 * 10 * 4, 0xFF);
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(200, 10, PNG_COLOR_TYPE_RGBA, 8, rows);
    add("lvl_progressbar02.png", std::string(png.begin(), png.end()));
    UI_Game_c& ui = start("arenacommon {\nlevel_step_sound=bar_tick\n}\n");
    session->hero->item_add_limit_by_name("experience", 10000);
    victory_processing_c* p = open_won(ui, 150, 400);
    ASSERT_NE(p, nullptr);
    game_form_c* form = ui.get_active_form();
    ASSERT_NE(p->bar().exp_bar(), nullptr);
    // The step sound comes from "level_step_sound" in the "arenacommon" block passed to start().
    EXPECT_EQ(p->bar().exp_bar()->sound(), "bar_tick");
    gui_picture_c* overlay = p->bar().exp_overlay();
    ASSERT_NE(overlay, nullptr);
    // 150 held in the level from 100 to 300: a quarter of the picture, and
    // the steps go on from 25 of that level's hundred.
    EXPECT_EQ(p->bar().exp_prev(), 100);
    EXPECT_EQ(p->bar().exp_next(), 300);
    // (150 - 100) of the level's 200 points, scaled to a hundred: 50 * 100 / 200 = 25.
    EXPECT_EQ(p->bar().exp_step(), 25);
    EXPECT_FLOAT_EQ(overlay->w, 50.0f);
    // Only the width is scaled to the share; the height stays that of the picture.
    EXPECT_FLOAT_EQ(overlay->h, 10.0f);
    EXPECT_TRUE(overlay->visible());
    // The gain ends at 550, so 300 must be crossed. If the animation finished without a crossing,
    // the loop would still end and the visibility check after it would fail.
    while (p->bar().levels_gained() == 0 && !p->bar().exp_done()) {
        frame(*p, *form, 0.25);
        if (p->bar().levels_gained() == 0) EXPECT_TRUE(overlay->visible());
    }
    EXPECT_FALSE(overlay->visible());
    // A rebuilt layout gets a new bar; past a crossing no overlay comes back.
    p->frame_rebuilt(*form);
    EXPECT_EQ(p->bar().exp_overlay(), nullptr);
    // Outside a battle arena the round is empty, and without a battle
    // screen its tags answer nothing.
    EXPECT_EQ(text(*p, "round"), "");
    EXPECT_EQ(text(*p, "ar_en_name"), "");
    EXPECT_EQ(p->picture("_enemy_hero_image"), "");
}

// 700 is past the last threshold of 600, so there is no next level to fill. The bar counts as done
// from the start.
TEST_F(VictoryDialog, ExperienceBeyondEveryThresholdShowsAFullBarThatStays) {
    UI_Game_c& ui = start();
    victory_processing_c* p = open_won(ui, 700, 50);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->bar().exp_done());
    ASSERT_NE(p->bar().exp_bar(), nullptr);
    // The full bar stands at 0.999, just short of 1.
    EXPECT_FLOAT_EQ(p->bar().exp_bar()->progress(), 0.999f);
    EXPECT_EQ(p->bar().exp_overlay(), nullptr);
    game_form_c* form = ui.get_active_form();
    ASSERT_NE(form, nullptr);
    for (int i = 0; i < 10; ++i) frame(*p, *form, 0.25);
    EXPECT_EQ(p->bar().levels_gained(), 0);
    // Still 700 and not 750: with no animation to run, the shown value does not count up by the
    // gain.
    EXPECT_EQ(text(*p, "exp"), "700");
    EXPECT_FLOAT_EQ(p->bar().exp_bar()->progress(), 0.999f);
}

// The config gives the delay in milliseconds and start_delay() gives seconds, so 500 becomes 0.5.
// With frames of 0.25 seconds the first three show no movement, and the fourth is the first to
// advance the bar.
TEST_F(VictoryDialog, TheStartDelayHoldsTheFirstFrames) {
    UI_Game_c& ui = start("level_animation_start_delay=500\n");
    victory_processing_c* p = open_won(ui, 150, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_DOUBLE_EQ(p->bar().start_delay(), 0.5);
    game_form_c* form = ui.get_active_form();
    ASSERT_NE(form, nullptr);
    for (int i = 1; i <= 3; ++i) {
        frame(*p, *form, 0.25);
        EXPECT_EQ(p->bar().exp_shown(), 150) << i;
        // During the delay the bar itself stands at zero, although 150 is already a quarter into
        // its level.
        EXPECT_EQ(p->bar().exp_bar()->progress(), 0.0f) << i;
    }
    frame(*p, *form, 0.25);
    EXPECT_GT(p->bar().exp_shown(), 150);
    EXPECT_GT(p->bar().exp_bar()->progress(), 0.0f);
}

TEST_F(VictoryDialog, EnterSettlesTheVictoryOnceAndADestroyedFormNothing) {
    UI_Game_c& ui = start();
    victory_processing_c* p = open_won(ui, 150, 10);
    ASSERT_NE(p, nullptr);
    game_form_c* form = ui.get_active_form();
    ASSERT_NE(form, nullptr);
    // Compared as a difference, so the test does not depend on the counter's starting value.
    const auto won_before = core->fights_won;
    EXPECT_TRUE(form->input(true, 0, 28));  // Enter
    EXPECT_FALSE(ui.is_form_open("victory_few"));
    EXPECT_TRUE(p->settled());
    EXPECT_EQ(core->fights_won, won_before + 1);
    EXPECT_EQ(ui.stat_get("wins"), 1);
    // A different close code from the first request, to show that settling depends on the first
    // request alone.
    EXPECT_TRUE(p->on_close(close_escape));
    EXPECT_EQ(core->fights_won, won_before + 1);
    EXPECT_EQ(ui.stat_get("wins"), 1);

    // open_won() is about to overwrite the pointer, so the first record is released here. Setting
    // it to null keeps TearDown from releasing it again.
    bonus->release();
    bonus = nullptr;
    victory_processing_c* second = open_won(ui, 150, 10);
    ASSERT_NE(second, nullptr);
    ui.close_forms_except(nullptr);
    EXPECT_FALSE(second->settled());
    EXPECT_EQ(core->fights_won, won_before + 1);
}

// The retreat notice through the game UI's slot: paused while open, the
// reward handed over once when the form goes (also when it never opened),
// to the hero of the dialog's start only.
class RetreatDialog : public VictoryDialog {
protected:
    // Goes through the game UI's own slot instead of the battle port. The test keeps its reference
    // to the record, so "taken" can still be read after the form has gone.
    retreat_processing_c* open_retreat(UI_Game_c& ui) {
        bonus = new win_arena_bouns_s(WIN_BONUS_VICTORY, battle.armies_before, battle.armies_after);
        bonus->exp_before = 150;
        bonus->exp_gained = 100;
        ui.open_retreat_dialog(bonus);
        return dynamic_cast<retreat_processing_c*>(ui.find_info_container("vic"));
    }
};

TEST_F(RetreatDialog, PausedWhileOpenAndPaidOnceWhenTheFormGoes) {
    UI_Game_c& ui = start();
    retreat_processing_c* p = open_retreat(ui);
    ASSERT_NE(p, nullptr);
    game_form_c* form = ui.get_active_form();
    ASSERT_NE(form, nullptr);
    EXPECT_STREQ(form->description_name(), "retreat");
    // pause_flags is a bit mask; only the retreat's own bit is tested, so other reasons to pause
    // do not matter.
    EXPECT_NE(ui.pause_flags & game_ui_port_c::kRetreatPause, 0u);
    // The upper end of the level that holds 150, while "exp" shows the value before the reward.
    EXPECT_EQ(text(*p, "expmax"), "300");
    EXPECT_EQ(text(*p, "exp"), "150");
    // Unlike the victory dialog, which grants its experience when made, the retreat holds the
    // reward back while its form is open.
    EXPECT_FALSE(bonus->taken);
    EXPECT_TRUE(form->input(true, 0, 1));  // Escape
    EXPECT_FALSE(ui.is_form_open("retreat"));
    EXPECT_TRUE(p->given());
    EXPECT_TRUE(bonus->taken);
    EXPECT_EQ(ui.pause_flags & game_ui_port_c::kRetreatPause, 0u);
}

TEST_F(RetreatDialog, AFormThatFailsToOpenPaysAtOnce) {
    // Has to come before start(), which copies this text into the config.
    retreat_form.clear();
    UI_Game_c& ui = start();
    retreat_processing_c* p = open_retreat(ui);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(ui.is_form_open("retreat"));
    EXPECT_TRUE(p->given());
    EXPECT_TRUE(bonus->taken);
    // The pause bit must not stay set when no form opened, as there would be no form whose closing
    // could clear it.
    EXPECT_EQ(ui.pause_flags & game_ui_port_c::kRetreatPause, 0u);
}

TEST_F(RetreatDialog, AnotherHeroIsNotPaid) {
    UI_Game_c& ui = start();
    retreat_processing_c* p = open_retreat(ui);
    ASSERT_NE(p, nullptr);
    // A load replaced the hero before the form went.
    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "other"));
    ui.close_forms_except(nullptr);
    // given() tells that the handover step has run, "taken" that the reward was really paid out.
    // With another hero in place the first is true and the second stays false.
    EXPECT_TRUE(p->given());
    EXPECT_FALSE(bonus->taken);
    EXPECT_EQ(ui.pause_flags & game_ui_port_c::kRetreatPause, 0u);
}

// The reward strip under "top": the reward unit's possessions in slot
// pictures (counters bare), at most three, amounts above 1 written under.
class RewardStrip : public RetreatDialog {
protected:
    // Encodes an opaque picture of the given size. The string is built from iterators because the
    // data contains zero bytes, and the cast widens the product before it is multiplied.
    static std::string png(std::uint32_t w, std::uint32_t h) {
        const std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * 4, 0xFF);
        const std::vector<std::uint8_t> data = bitmap_test::encode_png(w, h, PNG_COLOR_TYPE_RGBA, 8, rows);
        return {data.begin(), data.end()};
    }
    // Sets the item definitions before start() reads them. The sizes matter to the tests: an icon
    // of 54 leaves 4 units on each side of a 62-wide slot, and a counter of 40 by 30 is smaller
    // than the slot.
    UI_Game_c& start_strip() {
        extra_items = "ring {\ncategory=o\nimage=ring.png\nhint=ring_hint\n}\n"
                      "crown {\ncategory=o\nimage=crown.png\n}\n"
                      "gem {\nimage=gem.png\nhint=gem_hint\n}\n"
                      "pearl {\nimage=pearl.png\n}\n";
        add("inventory_slot_normal.png", png(62, 70));
        add("ring.png", png(54, 54));
        add("crown.png", png(54, 54));
        add("gem.png", png(40, 30));
        add("pearl.png", png(40, 30));
        return start();
    }
    // Returns void because ASSERT_NE leaves the function with a bare return. A failed lookup
    // therefore ends only this helper, and the calling test goes on.
    void reward(logic_unit_c& unit, std::initializer_list<std::pair<const char*, std::int32_t>> items) {
        for (const auto& [name, count] : items) {
            const item_builder_c* item = table->find(name);
            ASSERT_NE(item, nullptr) << name;
            // Counters are added by name and get a limit of 1000 first, to make room for the
            // amount; other items are added through their table entry.
            if (item->category() == item_kind_counter) {
                unit.item_add_limit_by_name(name, 1000);
                unit.item_add_amount_by_name(name, count);
            } else {
                unit.serv_add_item(item, count);
            }
        }
    }
    victory_processing_c* won_with(UI_Game_c& ui, std::initializer_list<std::pair<const char*, std::int32_t>> items) {
        bonus = new win_arena_bouns_s(WIN_BONUS_VICTORY, battle.armies_before, battle.armies_after);
        // The reward unit is filled before the dialog opens, since the strip is built from its
        // possessions.
        reward(*bonus->reward_unit, items);
        battle_dialogs_port().open_result(battle, "victory_few", true, bonus);
        return dynamic_cast<victory_processing_c*>(ui.find_info_container("vic"));
    }
};

TEST_F(RewardStrip, OneEntryIsCentredAndCountersStandBare) {
    UI_Game_c& ui = start_strip();
    victory_processing_c* p = won_with(ui, {{"ring", 1}});
    ASSERT_NE(p, nullptr);
    gui_frameobject_c* top = ui.get_active_form()->find_control("top");
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(p->strip().size(), 1u);
    const reward_strip_entry_s& ring = p->strip()[0];
    // A 62-unit slot: (227 - 62) / 2 into the band, bottom at the strip's.
    EXPECT_FLOAT_EQ(ring.x, top->x + 381.0f + 82.5f);
    // The slot is 70 high, so its lower edge lies at 245 + 70 = 315 below the top of "top".
    EXPECT_FLOAT_EQ(ring.y, top->y + 245.0f);
    EXPECT_STREQ(ring.control->name(), "inventory_slot_normal.png");
    gui_frameobject_c* inner = ring.control->next_attached_control();
    ASSERT_NE(inner, nullptr);
    EXPECT_FLOAT_EQ(inner->x, ring.x + 4.0f);
    EXPECT_FLOAT_EQ(inner->y, ring.y + 4.0f);
    // A single ring gets no amount text.
    EXPECT_EQ(ring.amount, nullptr);
    EXPECT_EQ(ui_shell::narrow(ring.control->hint().c_str()).find("ring_hint") != std::string::npos, true);
    // The slot is attached to "top", and the ring's picture in turn to the slot.
    EXPECT_EQ(top->next_attached_control(), ring.control);
}

TEST_F(RewardStrip, FourPossessionsShowThreeAndAmountsAboveOneAreWritten) {
    UI_Game_c& ui = start_strip();
    victory_processing_c* p = won_with(ui, {{"ring", 1}, {"crown", 1}, {"gem", 3}, {"pearl", 2}});
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->strip().size(), 3u);
    gui_frameobject_c* top = ui.get_active_form()->find_control("top");
    // Two slots of 62 and a bare 40-unit gem counted as 62: 186 wide, 70 high.
    const float left = top->x + 381.0f + (227.0f - 186.0f) * 0.5f;
    // Entries advance by 62 each, even for a narrower picture. The centring offset is 20.5, so
    // they start 401.5, 463.5 and 525.5 right of "top".
    const float xs[3] = {left, left + 62.0f, left + 124.0f};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(p->strip()[i].x, xs[i]) << i;
    // The third possession in the unit's order is one of the two counters,
    // both given more than one.
    bool scroll = false;
    // Asked from the unit, because the test does not rely on which of the two counters comes
    // third.
    const std::string third = bonus->reward_unit->possession_name(2, &scroll).c_str();
    ASSERT_TRUE(third == "gem" || third == "pearl") << third;
    const reward_strip_entry_s& gem = p->strip()[2];
    EXPECT_EQ(std::string(gem.control->name()), third + ".png");
    EXPECT_FLOAT_EQ(gem.y, top->y + 245.0f + 70.0f - 30.0f);  // bottom-aligned
    ASSERT_NE(gem.amount, nullptr);
    EXPECT_FLOAT_EQ(gem.amount->x, gem.x);
    // The amount begins at the picture's lower edge: 285 + 30 = 315, the same line on which the
    // slots end.
    EXPECT_FLOAT_EQ(gem.amount->y, gem.y + 30.0f);
    EXPECT_EQ(p->strip()[0].amount, nullptr);
}

TEST_F(RewardStrip, TheRetreatStartsEachEntryTwentyLeftWithoutHints) {
    UI_Game_c& ui = start_strip();
    bonus = new win_arena_bouns_s(WIN_BONUS_VICTORY, battle.armies_before, battle.armies_after);
    reward(*bonus->reward_unit, {{"ring", 1}, {"crown", 1}});
    ui.open_retreat_dialog(bonus);
    auto* p = dynamic_cast<retreat_processing_c*>(ui.find_info_container("vic"));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->strip().size(), 2u);
    gui_frameobject_c* top = ui.get_active_form()->find_control("top");
    EXPECT_FLOAT_EQ(p->strip()[0].x, top->x + 381.0f + 51.5f - 20.0f);
    // The shift adds up from entry to entry. Two slots are 124 wide, so centring gives (227 - 124)
    // / 2 = 51.5. The first starts at 51.5 - 20 = 31.5, the second at 31.5 + 62 - 20 = 73.5, which
    // is 51.5 + 22.
    EXPECT_FLOAT_EQ(p->strip()[1].x, top->x + 381.0f + 51.5f + 22.0f);
    // The retreat's strip sits 15 units lower than the victory's, which starts at 245.
    EXPECT_FLOAT_EQ(p->strip()[0].y, top->y + 260.0f);
    // The ring does define a hint, so an empty one shows that the retreat leaves hints out.
    EXPECT_TRUE(p->strip()[0].control->hint().empty());
}

}  // namespace result_dialogs_test
