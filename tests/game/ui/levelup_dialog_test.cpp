// The hero's level-up dialog through the game UI: the queue's entry opens
// "level_up" with a levelup_processing_c registered as "lvu", the script's
// bonuses (Levelup.add) wait for a choice, confirming applies the fixed and
// the chosen ones once and runs the queue's next step, an unconfirmed
// dialog leaves the queue alone, and the rune counters count up.
#include "engine/gui/gui_button.h"
#include "game/logic/levelup.h"
#include "game/logic/levelup_bonus.h"
#include "game/ui/dprocessing/levelup_processing.h"
#include "game/ui/ui_text.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/logic/item_templates.h"
#include "tests/game/ui/ui_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace levelup_dialog_test {

using uitest::UiTest;

class levelup_form_c final : public game_form_c {
public:
    levelup_form_c(form_custom_processing_c* processor, const char* name, const char* kind,
                   const servlib::block_par_c* description)
        : game_form_c(name, kind, "", description, game_form_registry::mode_word_of(kind)) {
        ok.set_name("b_ok");
        first.set_name("b_1");
        second.set_name("b_2");
        attach_processing(processor);
    }
    gui_frameobject_c* find_control(const char* control) override {
        const std::string c = control;
        if (c == "b_ok") return &ok;
        if (c == "b_1") return &first;
        if (c == "b_2") return &second;
        return nullptr;
    }
    // A click on a choice button as the button runs it: its hook answers.
    static void click(gui_button_c& button) {
        ASSERT_NE(button.extra_object(), nullptr);
        EXPECT_FALSE(button.extra_object()->answer());
    }
    gui_button_c ok, first, second;
};

game_form_c* make_levelup_form(form_custom_processing_c* processor, const char* name, const char* kind,
                               const std::string&, const servlib::block_par_c* description) {
    return new levelup_form_c(processor, name, kind, description);
}

constexpr const char* kScript =
    "function calc_levelup()\n"
    "  Levelup.add(0, 'leadership', 50)\n"
    "  Levelup.add(1, 'rune_might', 1)\n"
    "  Levelup.add(2, 'rune_mind', 1)\n"
    "  return true\n"
    "end\n";

class LevelupDialogTest : public UiTest {
protected:
    void TearDown() override {
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        UiTest::TearDown();
    }
    UI_Game_c& start(const char* script = kScript, const std::string& extra_config = "") {
        add("levelup_fixture.lua", script);
        UI_Game_c& ui = start_ui(config("level_up {\nform=dialog\n}\n", extra_config));
        game_form_registry::set_factory("dialog", &make_levelup_form);
        ui.rules.hero_exp = {100, 250, 500};
        // The hero's counters the bonuses name.
        const std::string items = "leadership {\n}\nrune_might {\n}\nrune_mind {\n}\n";
        table = uitest::install_item_table(items);
        auto made = std::make_unique<uitest::script_session_s>();
        session = made.get();
        core->session = std::move(made);
        install_levelup_lua_set();
        session->lua.init();
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        return ui;
    }
    // The hero's next level-up dialog from a queue of count entries.
    levelup_form_c* open(UI_Game_c& ui, std::int32_t count) {
        ui.find_levelup_entry("", true)->count = count;
        session->hero->open_levelup_dialog();
        return dynamic_cast<levelup_form_c*>(ui.get_active_form());
    }
    static levelup_processing_c* processor(UI_Game_c& ui) {
        return dynamic_cast<levelup_processing_c*>(ui.find_info_container("lvu"));
    }
    std::int32_t count(const char* name) const { return session->hero->item_count_by_name(name); }
    static std::string text(levelup_processing_c& p, const char* tag) {
        const servlib::storage_wstr_t t = p.text(tag);
        return ui_shell::narrow(std::u16string(t.c_str(), t.length()));
    }
    static bool warned(const std::string& line) {
        for (const std::string& w : coretest::warnings())
            if (w == line) return true;
        return false;
    }
    std::unique_ptr<item_table_c> table;
    uitest::script_session_s* session = nullptr;
};

TEST_F(LevelupDialogTest, TheChosenAlternativeAndTheFixedBonusApplyOnceOnConfirm) {
    UI_Game_c& ui = start();
    ui.set_game_var("herolups", "rune_might");
    levelup_form_c* form = open(ui, 1);
    ASSERT_NE(form, nullptr);
    EXPECT_STREQ(form->description_name(), "level_up");
    levelup_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->bonuses().size(), 3u);
    EXPECT_EQ(form->processor(), p);
    EXPECT_NE(ui.flags() & game_ui_port_c::kLevelupFlag, 0u);
    EXPECT_NE(ui.pause_flags & game_ui_port_c::kLevelupPause, 0u);
    // No confirming before a choice.
    EXPECT_EQ(form->ok.state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(p->choice(), levelup_processing_c::kNoChoice);

    levelup_form_c::click(form->first);
    levelup_form_c::click(form->second);
    EXPECT_EQ(p->choice(), 2);
    EXPECT_EQ(form->ok.state(), gui_button_c::STATE_NORMAL);
    EXPECT_NE(form->second.gui_flags & GUI_PRESSED_LOOK, 0u);
    EXPECT_EQ(form->first.gui_flags & GUI_PRESSED_LOOK, 0u);

    const std::int32_t leadership = count("leadership");
    EXPECT_TRUE(form->query_close(game_form_c::kCloseConfirm));
    EXPECT_EQ(count("leadership"), leadership + 50);
    EXPECT_EQ(count("rune_mind"), 1);
    EXPECT_EQ(count("rune_might"), 0);
    EXPECT_EQ(ui.get_game_var("herolups"), "rune_mind|rune_might");  // newest first
    nlud_s* step = ui.levelup_step.get<nlud_s>();
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(core->realtime_timers.has_subscriber(step));
    double left = 0.0;
    EXPECT_TRUE(core->realtime_timers.get_remaining(step, 0, left));
    EXPECT_NEAR(left, 0.001, 1e-9);

    // A second close (the form's own after the listener's) changes nothing.
    EXPECT_TRUE(p->on_close(game_form_c::kCloseEscape));
    EXPECT_EQ(count("leadership"), leadership + 50);
    EXPECT_EQ(count("rune_mind"), 1);
    EXPECT_EQ(ui.get_game_var("herolups"), "rune_mind|rune_might");

    ui.close_form("level_up");
    EXPECT_EQ(ui.get_active_form(), nullptr);
    // The step runs once: the queue empties, the flag and the pause go.
    core->realtime_timers.update(0.01);
    EXPECT_TRUE(ui.levelup_queue().empty());
    EXPECT_EQ(ui.flags() & game_ui_port_c::kLevelupFlag, 0u);
    EXPECT_EQ(ui.pause_flags & game_ui_port_c::kLevelupPause, 0u);
    EXPECT_EQ(count("rune_mind"), 1);
}

TEST_F(LevelupDialogTest, AConfirmedDialogOpensTheNextLevelUpOfTheQueue) {
    UI_Game_c& ui = start();
    levelup_form_c* form = open(ui, 2);
    ASSERT_NE(form, nullptr);
    levelup_form_c::click(form->first);
    EXPECT_TRUE(form->query_close(game_form_c::kCloseConfirm));
    ui.close_form("level_up");
    core->realtime_timers.update(0.01);
    ASSERT_EQ(ui.levelup_queue().size(), 1u);
    EXPECT_EQ(ui.levelup_queue()[0].count, 1);
    levelup_form_c* next = dynamic_cast<levelup_form_c*>(ui.get_active_form());
    ASSERT_NE(next, nullptr);
    levelup_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->applied());
    levelup_form_c::click(next->first);
    EXPECT_TRUE(next->query_close(game_form_c::kCloseConfirm));
    EXPECT_EQ(count("rune_might"), 2);
    EXPECT_EQ(ui.get_game_var("herolups"), "rune_might|rune_might");
}

TEST_F(LevelupDialogTest, ADialogDestroyedUnconfirmedAppliesNothingAndKeepsTheQueue) {
    UI_Game_c& ui = start();
    const std::int32_t leadership = count("leadership");
    levelup_form_c* form = open(ui, 1);
    ASSERT_NE(form, nullptr);
    levelup_form_c::click(form->second);
    ui.close_form("level_up");  // the form goes: only close_destroyed reaches the processor
    ASSERT_NE(ui.levelup_step.get<nlud_s>(), nullptr);
    EXPECT_FALSE(core->realtime_timers.has_subscriber(ui.levelup_step.get<nlud_s>()));
    // The next "lvu" container ends the processor, and its step with it.
    auto* replacement = new levelup_processing_c("", 0.0f, nullptr, 0);
    ui.register_info_container("lvu", replacement);
    replacement->release();
    EXPECT_EQ(ui.levelup_step.get<nlud_s>(), nullptr);
    core->realtime_timers.update(0.01);
    ASSERT_EQ(ui.levelup_queue().size(), 1u);
    EXPECT_EQ(ui.levelup_queue()[0].count, 1);
    EXPECT_EQ(count("leadership"), leadership);
    EXPECT_EQ(count("rune_mind"), 0);
    EXPECT_EQ(ui.get_game_var("herolups"), "");
}

TEST_F(LevelupDialogTest, RuneNumbersCountUpOverOneAndAHalfSeconds) {
    start("function calc_levelup()\n"
          "  Levelup.add(0, 'rune_might', 10)\n"
          "  Levelup.add(0, 'leadership', 40, 7)\n"
          "  return true\n"
          "end\n");
    levelup_processing_c p("", 0.0f, nullptr, 0);
    EXPECT_EQ(text(p, "rune_might"), "0");
    EXPECT_EQ(text(p, "rune_mind"), "0");  // no such bonus
    EXPECT_EQ(text(p, "lead"), "47");
    EXPECT_EQ(text(p, "other"), "");
    core->frame_dt = 0.75;
    p.tick();
    EXPECT_EQ(text(p, "rune_might"), "5");
    p.tick();
    EXPECT_EQ(text(p, "rune_might"), "10");
    p.tick();  // past the count-up: elapsed stays
    EXPECT_DOUBLE_EQ(p.elapsed(), 1.5);
    EXPECT_EQ(text(p, "rune_might"), "10");
}

TEST_F(LevelupDialogTest, AddReadsRoundedNumbersAndSkipsShortCalls) {
    start("function calc_levelup()\n"
          "  Levelup.add(0, 'leadership', 2.5)\n"
          "  Levelup.add(0.4, 'rune_might', 3.5, 5.5)\n"
          "  Levelup.add(1, 'rune_mind')\n"
          "  Levelup.add(0, 'rune_mind', 0, 5)\n"
          "  Levelup.add(0, 'rune_might', -4)\n"
          "  return true\n"
          "end\n");
    const levelup_bonus_list list = levelup_processing_c::collect_bonuses();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].amount, 2);  // ties to even
    EXPECT_EQ(list[1].option, 0);
    EXPECT_EQ(list[1].amount, 4);
    EXPECT_EQ(list[1].limit_amount, 6);
    EXPECT_EQ(list[2].limit_amount, 5);
    EXPECT_EQ(session->lua.depth(lua_context_e::LEVELUP), 0u);
    EXPECT_EQ(session->lua.depth(lua_context_e::LOGIC), 0u);

    // Amount 0 and limit 5 raise only the limit; a negative amount is ignored.
    levelup_processing_c p("", 0.0f, nullptr, 0);
    const std::int32_t might = count("rune_might");
    EXPECT_TRUE(p.on_close(game_form_c::kCloseConfirm));
    EXPECT_EQ(session->hero->item_limit_by_name("rune_mind"), 5);
    EXPECT_EQ(count("rune_mind"), 0);
    EXPECT_EQ(count("rune_might"), might + 4);
    EXPECT_EQ(count("leadership"), 2);
}

TEST_F(LevelupDialogTest, AFailingScriptKeepsWhatItAddedAndIsReported) {
    struct case_s {
        const char* script;
        const char* config;
        const char* function;
        std::size_t kept;
    };
    const case_s cases[] = {
        {"function calc_levelup()\n  Levelup.add(0, 'leadership', 5)\n  error('broken')\nend\n", "", "calc_levelup",
         1},
        {"function calc_levelup()\n  Levelup.add(0, 'leadership', 5)\n  return 3\nend\n", "", "calc_levelup", 1},
        {"function my_levels()\n  Levelup.add(0, 'leadership', 5)\n  Levelup.add(1, 'rune_mind', 1)\n"
         "  return false\nend\n",
         "levelup_script=my_levels\n", "my_levels", 2},
        {"", "levelup_script=missing_one\n", "missing_one", 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.function);
        TearDown();
        SetUp();
        start(c.script, c.config);
        coretest::warnings().clear();
        const levelup_bonus_list list = levelup_processing_c::collect_bonuses();
        EXPECT_EQ(list.size(), c.kept);
        const bool failed = std::string(c.script).find("return false") == std::string::npos;
        EXPECT_EQ(warned(std::string("levelup_bonus: LUA function execution failed: ") + c.function), failed);
        EXPECT_EQ(session->lua.depth(lua_context_e::LEVELUP), 0u);
    }
}

}  // namespace levelup_dialog_test
