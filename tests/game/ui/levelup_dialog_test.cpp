// The hero's level-up dialog through the game UI: the queue's entry opens
// "level_up" with a levelup_processing_c registered as "lvu", the script's
// bonuses (Levelup.add) wait for a choice, confirming applies the fixed and
// the chosen ones once and runs the queue's next step, an unconfirmed
// dialog leaves the queue alone, and the rune counters count up.
#include "engine/gui/gui_button.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/servlang.h"
#include "game/logic/levelup.h"
#include "game/logic/logic_server.h"
#include "game/logic/levelup_bonus.h"
#include "game/ui/dprocessing/levelup_processing.h"
#include "game/ui/ui_text.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/logic/item_templates.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "tests/game/ui/ui_fixture.h"
#include "tests/engine/qvt/render/ogg_fixture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/ui/forms/form_generic.h"
#include "engine/gui/gui_picture.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace levelup_dialog_test {

using uitest::UiTest;

// A dialog form with its four buttons as plain members and no layout file or pictures behind them.
// The processor finds them through find_control, and the tests read their state and flags
// directly.
class levelup_form_c final : public game_form_c {
public:
    levelup_form_c(form_custom_processing_c* processor, const char* name, const char* kind,
                   const servlib::block_par_c* description)
        : game_form_c(name, kind, "", description, game_form_registry::mode_word_of(kind)) {
        ok.set_name("b_ok");
        first.set_name("b_1");
        second.set_name("b_2");
        third.set_name("b_3");
        // Attaching comes last in the constructor body: by now the button members exist, and a
        // virtual call made on this form reaches the find_control below rather than the base
        // class's.
        attach_processing(processor);
    }
    // The lookup compares fixed names, so it does not depend on set_name. The returned pointers
    // are borrowed from the form and end with it; any other name gives null. The name itself must
    // not be null, since it goes straight into a std::string.
    gui_frameobject_c* find_control(const char* control) override {
        const std::string c = control;
        if (c == "b_ok") return &ok;
        if (c == "b_1") return &first;
        if (c == "b_2") return &second;
        if (c == "b_3") return &third;
        return nullptr;
    }
    // A click on a choice button as the button runs it: its hook answers.
    static void click(gui_button_c& button) {
        // A failed ASSERT in a helper leaves only this helper, not the calling test. It guards the
        // next line from calling through a null hook.
        ASSERT_NE(button.extra_object(), nullptr);
        EXPECT_FALSE(button.extra_object()->answer());
    }
    gui_button_c ok, first, second, third;
};

// Matches the registry's factory signature, so the unnamed string is accepted and ignored. The
// form comes from new and the caller takes it over.
game_form_c* make_levelup_form(form_custom_processing_c* processor, const char* name, const char* kind,
                               const std::string&, const servlib::block_par_c* description) {
    return new levelup_form_c(processor, name, kind, description);
}

// The first argument of Levelup.add is the option number. Number 0 is given on any confirmation,
// while 1 and 2 are alternatives tied to buttons b_1 and b_2: choosing 2 gives leadership +50 and
// rune_mind +1, but no rune_might.
constexpr const char* kScript =
    "function calc_levelup()\n"
    "  Levelup.add(0, 'leadership', 50)\n"
    "  Levelup.add(1, 'rune_might', 1)\n"
    "  Levelup.add(2, 'rune_mind', 1)\n"
    "  return true\n"
    "end\n";

class LevelupDialogTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Recorded before the test body runs, so that TearDown can tell a logic server made during
        // the test from one that was there before.
        had_server_ = ModuleLogicServer_c::existing() != nullptr;
    }
    void TearDown() override {
        // The global item lookups are cleared while the fixture still holds its table, so they do
        // not outlast it. The failing-script test depends on this too, as it runs TearDown and
        // start several times on one fixture object.
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        // A level-up's next step makes the logic server; a test after this
        // one must not find it running.
        if (!had_server_) ModuleLogicServer_c::destroy();
        UiTest::TearDown();
    }
    bool had_server_ = false;
    // forms (when given): the dialogs' entries, made by the game's own
    // dialog form instead of the test's.
    UI_Game_c& start(const char* script = kScript, const std::string& extra_config = "", const std::string& forms = "") {
        add("levelup_fixture.lua", script);
        UI_Game_c& ui = start_ui(
            config(forms.empty() ? "level_up {\nform=dialog\n}\npet_level_up {\nform=dialog\n}\n" : forms, extra_config));
        if (forms.empty()) {
            // Both default entries use the kind "dialog", so this one registration makes the
            // hero's and the spirit's dialogs levelup_form_c objects. The casts in open and
            // open_spirit rely on that.
            game_form_registry::set_factory("dialog", &make_levelup_form);
        } else {
            register_generic_forms();
            EXPECT_TRUE(gui_module_c::get()->Initialize());
            // Layouts run through the console's "exec".
            static ConCmdExec_c exec;
            // The console is handed a pointer to the command, hence the static object, which
            // outlives each test. The lookup keeps a second test in the same process from
            // registering it again.
            if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        }
        ui.rules.hero_exp = {100, 250, 500};
        // The hero's counters the bonuses name.
        const std::string items = "leadership {\n}\nrune_might {\n}\nrune_mind {\n}\n";
        table = uitest::install_item_table(items);
        auto made = std::make_unique<uitest::script_session_s>();
        // The plain pointer is taken before the move, because made is empty afterwards. The core
        // owns the session; the fixture's pointer only borrows it.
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
    // Looks the processor up by its registered name, not through the form, so it finds the current
    // holder of "lvu" even after the form has closed. Null means that nothing of this type is
    // registered.
    static levelup_processing_c* processor(UI_Game_c& ui) {
        return dynamic_cast<levelup_processing_c*>(ui.find_info_container("lvu"));
    }
    std::int32_t count(const char* name) const { return session->hero->item_count_by_name(name); }
    static std::string text(levelup_processing_c& p, const char* tag) {
        const servlib::storage_wstr_t t = p.text(tag);
        return ui_shell::narrow(std::u16string(t.c_str(), t.length()));
    }
    // Compares whole lines against all the warnings collected so far. A test that needs only its
    // own warnings has to clear the list first.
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
    // An earlier pick is put in the history so that the test can see where the new one goes:
    // rune_mind must come before it, separated by a bar.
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

    // Two clicks in a row check that the second replaces the first: the choice becomes 2, the
    // option number used in the script, and the pressed look moves from b_1 to b_2.
    levelup_form_c::click(form->first);
    levelup_form_c::click(form->second);
    EXPECT_EQ(p->choice(), 2);
    EXPECT_EQ(form->ok.state(), gui_button_c::STATE_NORMAL);
    EXPECT_NE(form->second.gui_flags & GUI_PRESSED_LOOK, 0u);
    EXPECT_EQ(form->first.gui_flags & GUI_PRESSED_LOOK, 0u);

    // The count before confirming is kept, so the check measures the gain of 50 whatever the hero
    // started with.
    const std::int32_t leadership = count("leadership");
    EXPECT_TRUE(form->query_close(close_ok));
    EXPECT_EQ(count("leadership"), leadership + 50);
    EXPECT_EQ(count("rune_mind"), 1);
    EXPECT_EQ(count("rune_might"), 0);
    EXPECT_EQ(ui.get_game_var("herolups"), "rune_mind|rune_might");  // newest first
    EXPECT_TRUE(p->bonuses().empty());  // given: the list is spent
    // Confirming does not advance the queue itself. It subscribes this step to the realtime timers
    // with 0.001 seconds left, so the queue stays as it is until the update by 0.01 further down.
    nlud_s* step = ui.levelup_step.get<nlud_s>();
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(core->realtime_timers.has_subscriber(step));
    double left = 0.0;
    EXPECT_TRUE(core->realtime_timers.get_remaining(step, 0, left));
    EXPECT_NEAR(left, 0.001, 1e-9);

    // A second close (the form's own after the listener's) changes nothing.
    EXPECT_TRUE(p->on_close(close_escape));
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
    EXPECT_TRUE(form->query_close(close_ok));
    ui.close_form("level_up");
    core->realtime_timers.update(0.01);
    ASSERT_EQ(ui.levelup_queue().size(), 1u);
    // One confirmation uses up one level: the entry goes from 2 to 1 and stays queued, and the
    // same timer step opens the next dialog. With a count of 1 the entry would have been removed.
    EXPECT_EQ(ui.levelup_queue()[0].count, 1);
    levelup_form_c* next = dynamic_cast<levelup_form_c*>(ui.get_active_form());
    ASSERT_NE(next, nullptr);
    levelup_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    // The second dialog comes with a fresh processor under the same name, so its applied mark
    // starts out false. If the mark carried over, the second confirmation would give nothing.
    EXPECT_FALSE(p->applied());
    levelup_form_c::click(next->first);
    EXPECT_TRUE(next->query_close(close_ok));
    // Option 1 was confirmed in both dialogs, at one rune_might each, so the counter is 2 and the
    // history holds the name twice.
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
    // The step object exists from the time the dialog opens, but only a confirmation subscribes it
    // to the timers. Here it is present and idle.
    ASSERT_NE(ui.levelup_step.get<nlud_s>(), nullptr);
    EXPECT_FALSE(core->realtime_timers.has_subscriber(ui.levelup_step.get<nlud_s>()));
    // The next "lvu" container ends the processor, and its step with it.
    auto* replacement = new levelup_processing_c("", 0.0f, nullptr, 0);
    ui.register_info_container("lvu", replacement);
    // Drops the reference that came with new; the registration keeps the replacement alive from
    // here on.
    replacement->release();
    // The stored reference reads as null once its step is destroyed, so a queue step cannot be
    // reached after its processor has gone.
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
    // Built on the stack with no form attached: the constructor alone collects the script's
    // bonuses. Such an object must not be released or registered, because its lifetime is the
    // scope's.
    levelup_processing_c p("", 0.0f, nullptr, 0);
    EXPECT_EQ(text(p, "rune_might"), "0");
    EXPECT_EQ(text(p, "rune_mind"), "0");  // no such bonus
    // The leadership tag shows the amount and the limit together, 40 + 7 = 47, and does so at
    // once, without the count-up that the rune tags go through.
    EXPECT_EQ(text(p, "lead"), "47");
    EXPECT_EQ(text(p, "other"), "");
    // Each tick advances by the frame time. After 0.75 of 1.5 seconds half of the 10 runes show,
    // which is 5; after the second tick all 10 do, and the third finds the time already at its
    // end.
    core->frame_dt = 0.75;
    p.tick();
    EXPECT_EQ(text(p, "rune_might"), "5");
    p.tick();
    EXPECT_EQ(text(p, "rune_might"), "10");
    p.tick();  // past the count-up: elapsed stays
    EXPECT_DOUBLE_EQ(p.elapsed(), 1.5);
    EXPECT_EQ(text(p, "rune_might"), "10");
}

// The hero's dialog on the game's own dialog form: the rune and frame clips
// (Theora files the test encodes) lie at the background's position, in
// that order, the clip's size, and let the mouse through.
TEST_F(LevelupDialogTest, TheHeroDialogLaysTheRuneAndFrameClipsOverItsBackground) {
    ogg_fixture::OggClip clip;
    clip.width = 32;
    clip.height = 16;
    clip.frames = 3;
    const std::vector<std::uint8_t> video = ogg_fixture::oggBytes(clip);
    for (const char* name : {"lvlup_runes_alpha.ogm", "lvlup_frame_add.ogm"}) add(name, std::string(video.begin(), video.end()));
    add("lvu.txt", "gui_begin 1024 768\n" + uitest::layout_object("simple_text", "lvubg", 120, 80, 300, 200) + "gui_end\n");
    UI_Game_c& ui = start(kScript, "", "level_up {\nform=dialog\nui=lvu.txt\n}\n");
    ui.find_levelup_entry("", true)->count = 1;
    // Opened by hand instead of through open, whose cast would give null for the game's own dialog
    // form.
    session->hero->open_levelup_dialog();
    game_form_c* form = ui.find_form("level_up");
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->frame, nullptr);
    gui_frameobject_c* bg = form->find_control("lvubg");
    ASSERT_NE(bg, nullptr);
    std::vector<std::string> clips;
    // Walks the frame's children in list order, so clips records the order of the two films as
    // well as their presence.
    for (FrameObject_c* o = form->frame->head(); o != nullptr; o = o->next()) {
        const std::string name = o->name() != nullptr ? o->name() : "";
        // The length test has to come first: for a name shorter than four characters, size() - 4
        // would wrap to a huge position and compare would throw. Unnamed children become empty
        // strings and are skipped here as well.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ogm") != 0) continue;
        clips.push_back(name);
        auto* picture = dynamic_cast<gui_picture_c*>(o);
        ASSERT_NE(picture, nullptr) << name;
        EXPECT_EQ(picture->x, std::trunc(bg->x)) << name;
        EXPECT_EQ(picture->y, std::trunc(bg->y)) << name;
        // The size is the film's own 32 x 16, not the 300 x 200 of the background; only the
        // position is taken from the background, cut to whole pixels.
        EXPECT_EQ(picture->w, 32.0f) << name;
        EXPECT_EQ(picture->h, 16.0f) << name;
        EXPECT_NE(picture->gui_flags & GUI_FRIGID, 0u) << name;
        EXPECT_NE(picture->picture_flags & GUI_PICTURE_RENDER_TEXTURE, 0u) << name;
    }
    EXPECT_EQ(clips, (std::vector<std::string>{"lvlup_runes_alpha.ogm", "lvlup_frame_add.ogm"}));
    ui.close_form("level_up");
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
    // Five calls leave four entries: the call without an amount is dropped, while the one with -4
    // is still listed and is ignored only when the bonuses are applied.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].amount, 2);  // ties to even
    // Halves go to the even neighbour: 2.5 becomes 2, 3.5 becomes 4 and 5.5 becomes 6. The option
    // number is rounded as well, so 0.4 is option 0, a fixed bonus.
    EXPECT_EQ(list[1].option, 0);
    EXPECT_EQ(list[1].amount, 4);
    EXPECT_EQ(list[1].limit_amount, 6);
    // Index 2 is the script's fourth call, since the short third call left no entry.
    EXPECT_EQ(list[2].limit_amount, 5);
    // Collecting must leave both script contexts as it found them, with nothing still entered.
    EXPECT_EQ(session->lua.depth(lua_context_e::LEVELUP), 0u);
    EXPECT_EQ(session->lua.depth(lua_context_e::LOGIC), 0u);

    // Amount 0 and limit 5 raise only the limit; a negative amount is ignored.
    levelup_processing_c p("", 0.0f, nullptr, 0);
    const std::int32_t might = count("rune_might");
    // No button was chosen, and none is needed: all the listed bonuses have option 0, so closing
    // with close_ok applies them directly.
    EXPECT_TRUE(p.on_close(close_ok));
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
        // The framework has already run SetUp, so each pass first tears that state down and builds
        // a new one. The last SetUp is matched by the framework's own TearDown, and changing the
        // order of these two calls would break the pairing.
        TearDown();
        SetUp();
        start(c.script, c.config);
        // Cleared after start, so that only the warnings of the collecting call below are looked
        // at.
        coretest::warnings().clear();
        const levelup_bonus_list list = levelup_processing_c::collect_bonuses();
        EXPECT_EQ(list.size(), c.kept);
        // Among these cases only the script that returns false counts as having run properly.
        // Raising an error, returning the number 3 and naming a function that does not exist are
        // all reported, and what was added before the failure is kept.
        const bool failed = std::string(c.script).find("return false") == std::string::npos;
        EXPECT_EQ(warned(std::string("levelup_bonus: LUA function execution failed: ") + c.function), failed);
        EXPECT_EQ(session->lua.depth(lua_context_e::LEVELUP), 0u);
    }
}

// ---- spirit level-ups ------------------------------------------------------------------

TEST(SpiritOptionDraw, FiveOptionsGiveTheSameThreePlacesForTheSameSpiritLevelAndSession) {
    // Expectations computed apart (the left-shifting crc of the level, the
    // name and the hashed seed; the spread state; the shuffle of three
    // places with rand_below).
    struct case_s {
        std::int32_t level;
        const char* spirit;
        std::uint32_t seed;
        bool keep_first;
        std::uint32_t state;
        const char* order;
    };
    const case_s cases[] = {
        {3, "wolf", 12345, false, 1920524630u, "aebdc"}, {3, "wolf", 12345, true, 1920524630u, "abedc"},
        {7, "pet", 0xDEADBEEFu, false, 1714952294u, "ebcda"}, {1, "wolf", 0, false, 2632135448u, "adbce"},
        {2, "wolf", 12345, false, 1111915944u, "abedc"},
    };
    for (const case_s& c : cases) {
        const std::uint32_t state = levelup_option_seed(c.level, c.spirit, c.seed);
        EXPECT_EQ(state, c.state) << c.spirit << c.level;
        std::vector<std::string> options = {"a", "b", "c", "d", "e"};
        // Only the first three places are drawn, by swapping with later ones. For "aebdc",
        // starting from abcde: place 1 stays, places 2 and 5 swap to give aecdb, then places 3 and
        // 5 swap to give aebdc.
        levelup_draw_options(options, state, c.keep_first);
        std::string order;
        for (const std::string& o : options) order += o;
        EXPECT_EQ(order, c.order) << c.spirit << c.level << c.keep_first;
    }
    // Three options or fewer are left as they are.
    std::vector<std::string> three = {"a", "b", "c"};
    levelup_draw_options(three, 1, false);
    EXPECT_EQ(three, (std::vector<std::string>{"a", "b", "c"}));
    // Keep-first never moves place 1.
    for (std::uint32_t seed = 0; seed < 64; ++seed) {
        std::vector<std::string> options = {"a", "b", "c", "d", "e", "f"};
        levelup_draw_options(options, levelup_option_seed(4, "wolf", seed), true);
        EXPECT_EQ(options[0], "a") << seed;
    }
}

TEST(SpiritUpgradeText, ParameterReferencesBecomeTheOptions) {
    struct case_s {
        const char16_t* text;
        const char16_t* prefix;
        const char16_t* out;
    };
    // The match is on the exact text "<lvu=old." or "<lvu=new.", dot and lower case included, so
    // "<lvu=olds>" and "<LVU=old.x>" stay as they are. The prefix and a dot go in after the equals
    // sign, so an empty prefix still leaves a dot behind.
    const case_s cases[] = {
        {u"<lvu=old.dmg> to <lvu=new.dmg>", u"left", u"<lvu=left.old.dmg> to <lvu=left.new.dmg>"},
        {u"<lvu=new.a><lvu=new.a><lvu=old.b>", u"xrht", u"<lvu=xrht.new.a><lvu=xrht.new.a><lvu=xrht.old.b>"},
        // The inserted prefix is not rewritten again, whatever it holds.
        {u"<lvu=old.x>", u"<lvu=old.", u"<lvu=<lvu=old..old.x>"},
        {u"<lvu=olds> <lvu=old <LVU=old.x> lvu=new.y", u"rite", u"<lvu=olds> <lvu=old <LVU=old.x> lvu=new.y"},
        {u"", u"left", u""},
        {u"<lvu=new.", u"", u"<lvu=.new."},
    };
    for (const case_s& c : cases)
        EXPECT_EQ(levelup_rewrite_lvu(c.text, c.prefix), std::u16string(c.out)) << ui_shell::narrow(c.text);
}

// The spirit "wolf" of the configuration, its definition's branches given.
class SpiritLevelupTest : public LevelupDialogTest {
protected:
    // One branch of a spirit: its name, the spirit level at which it opens, and its upgrades in
    // the order in which they are offered.
    struct branch_s {
        const char* name;
        std::int32_t level;
        std::vector<const char*> upgrades;
    };
    // Builds the definition as a storage tree: the spirit's folder, a "spirit" section, then one
    // folder per branch with its level and its "upgrade" list. The battle_exp thresholds are set
    // here too; the automatic close reads its experience from them.
    UI_Game_c& start_spirit(const std::vector<branch_s>& branches) {
        UI_Game_c& ui = start(kScript, "spirits {\nwolf {\nlu_face=wolf_face.png\nbite=x/bite_pic.png/y\n}\n}\n");
        ui.rules.battle_exp = {100, 250, 500};
        auto* definition = new servlib::storage_folder_c("wolf");
        auto* section = new servlib::storage_folder_c("spirit");
        for (const branch_s& b : branches) {
            auto* branch = new servlib::storage_folder_c(b.name);
            branch->add(new servlib::storage_int_c("level", b.level));
            auto* upgrades = new servlib::storage_folder_c("upgrade");
            // The counter restarts in each branch, so the n-th upgrade of a branch carries dmg +n:
            // u2 gives 2, and the first upgrade of howl gives 1 again. The parameter checks below
            // rely on these values.
            int k = 0;
            for (const char* u : b.upgrades) upgrades->add(new servlib::storage_str_c(u, ("/dmg:+" + std::to_string(++k)).c_str()));
            branch->add(upgrades);
            section->add(branch);
        }
        definition->add(section);
        core->atoms.insert_owned("wolf", definition);
        // Puts the hero's spirit at level 1, so the next level-up is to level 2. It comes after
        // the definition has been entered under "wolf".
        session->hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
        return ui;
    }
    // Like open, but for the queue entry named "wolf", which leads to the "pet_level_up" dialog
    // instead of the hero's.
    levelup_form_c* open_spirit(UI_Game_c& ui) {
        ui.find_levelup_entry("wolf", true)->count = 1;
        session->hero->open_levelup_dialog();
        return dynamic_cast<levelup_form_c*>(ui.get_active_form());
    }
    // Joins the options as ability.upgrade with spaces between them. An option with both parts
    // empty shows as a lone dot, so three empty options read ". . .".
    static std::string order(const levelup_processing_c& p) {
        std::string out;
        for (const levelup_option& o : p.options()) out += (out.empty() ? "" : " ") + o.ability + "." + o.upgrade;
        return out;
    }
    std::string upgrades() const { return session->hero->spirit_upgrade_text("wolf").c_str(); }
};

TEST_F(SpiritLevelupTest, FewOptionsRepeatTheFirst) {
    UI_Game_c& ui = start_spirit({{"bite", 1, {"u1", "u2"}}});
    levelup_form_c* form = open_spirit(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_STREQ(form->description_name(), "pet_level_up");
    levelup_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->hero_mode());
    // There are three places to fill but only two upgrades, so the first one is offered again in
    // the third place.
    EXPECT_EQ(order(*p), "bite.u1 bite.u2 bite.u1");
    ASSERT_NE(p->options()[1].new_parameters, nullptr);
    // The tag's first part picks the option: left is the first, rite the second and xrht the
    // third. Its middle part must be old or new, so "left.mid.dmg" gives empty text.
    EXPECT_EQ(text(*p, "rite.new.dmg"), "2");
    EXPECT_EQ(text(*p, "left.new.dmg"), "1");
    EXPECT_EQ(text(*p, "left.old.dmg"), "");
    EXPECT_EQ(text(*p, "left.old.LV"), "2");
    EXPECT_EQ(text(*p, "left.mid.dmg"), "");
    EXPECT_EQ(text(*p, "spirit_level"), "2");
    EXPECT_EQ(text(*p, "spirit_name"), "<label=spirit_wolf>");
}

TEST_F(SpiritLevelupTest, FiveOptionsAreDrawnTheSameEachTime) {
    start_spirit({{"bite", 1, {"u1", "u2", "u3"}}, {"howl", 1, {"v1", "v2"}}});
    // No session data here: the session's seed is 0 (a logic server an
    // earlier test left behind goes first).
    ModuleLogicServer_c::destroy();
    ASSERT_EQ(ModuleLogicServer_c::existing(), nullptr);
    std::vector<std::string> expected = {"bite.u1", "bite.u2", "bite.u3", "howl.v1", "howl.v2"};
    // The expectation uses the draw functions that are tested on their own above, with the level
    // being reached, 2, and not the current level 1. The candidates stand in definition order, and
    // the first three after the draw are the ones offered.
    levelup_draw_options(expected, levelup_option_seed(2, "wolf", 0), false);
    auto* five = new levelup_processing_c("wolf", 0.0f, nullptr, 0);
    auto* same = new levelup_processing_c("wolf", 0.0f, nullptr, 0);
    EXPECT_EQ(order(*five), expected[0] + " " + expected[1] + " " + expected[2]);
    EXPECT_EQ(order(*same), order(*five));
    five->release();
    same->release();

}

TEST_F(SpiritLevelupTest, ABranchOpeningAtTheNewLevelStaysFirst) {
    start_spirit({{"bite", 1, {"u1", "u2", "u3"}}, {"howl", 1, {"v1", "v2"}}, {"rage", 2, {"t1"}}});
    auto* p = new levelup_processing_c("wolf", 0.0f, nullptr, 0);
    // The branch rage is defined last but opens at level 2, exactly the level being reached, so
    // its upgrade moves to the front and the draw runs with keep_first set. "rage.t1" is seven
    // characters long.
    EXPECT_EQ(order(*p).substr(0, 7), "rage.t1");
    std::vector<std::string> expected = {"rage.t1", "bite.u1", "bite.u2", "bite.u3", "howl.v1", "howl.v2"};
    levelup_draw_options(expected, levelup_option_seed(2, "wolf", 0), true);
    EXPECT_EQ(order(*p), expected[0] + " " + expected[1] + " " + expected[2]);
    p->release();
}

TEST_F(SpiritLevelupTest, TheThirdButtonsChoiceAppliesOnceAtTheNewLevel) {
    UI_Game_c& ui = start_spirit({{"bite", 1, {"u1", "u2", "u3"}}});
    levelup_form_c* form = open_spirit(ui);
    ASSERT_NE(form, nullptr);
    levelup_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(order(*p), "bite.u1 bite.u2 bite.u3");
    EXPECT_EQ(form->ok.state(), gui_button_c::STATE_DISABLED);
    // Four by four pixels of four bytes each, 64 bytes in all, encoded as a small PNG that serves
    // for both pictures.
    const std::vector<std::uint8_t> rows(4 * 4 * 4, 0xFF);
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(4, 4, PNG_COLOR_TYPE_RGBA, 8, rows);
    for (const char* name : {"plain.png", "held.png"}) add(name, std::string(png.begin(), png.end()));
    // The two pictures must be in place before the clicks, because a click copies from them: the
    // chosen button's normal state takes its disabled picture, and a button that loses the choice
    // takes its focused one.
    ASSERT_TRUE(form->first.picture(gui_button_c::STATE_FOCUSED).SetTextureByName("plain.png", true, false));
    ASSERT_TRUE(form->third.picture(gui_button_c::STATE_DISABLED).SetTextureByName("held.png", true, false));
    levelup_form_c::click(form->first);
    levelup_form_c::click(form->third);
    EXPECT_EQ(p->choice(), 3);
    EXPECT_EQ(form->ok.state(), gui_button_c::STATE_NORMAL);
    EXPECT_NE(form->third.gui_flags & GUI_PRESSED_LOOK, 0u);
    EXPECT_EQ(form->first.gui_flags & GUI_PRESSED_LOOK, 0u);
    EXPECT_EQ(form->third.picture(gui_button_c::STATE_NORMAL).texture_name(), "held.png");
    EXPECT_EQ(form->first.picture(gui_button_c::STATE_NORMAL).texture_name(), "plain.png");
    EXPECT_TRUE(form->query_close(close_ok));
    EXPECT_EQ(session->hero->spirit_level("wolf"), 2);
    EXPECT_EQ(upgrades(), "bite.u3");
    // A second close must not apply the choice again, or the spirit would go on to level 3.
    EXPECT_TRUE(p->on_close(close_ok));
    EXPECT_EQ(session->hero->spirit_level("wolf"), 2);
    EXPECT_EQ(upgrades(), "bite.u3");
}

TEST_F(SpiritLevelupTest, NoOptionIsReportedAndConfirmingAppliesTheEmptyUpgrade) {
    // The only branch opens at level 5 and lists no upgrades, so nothing can be offered for level
    // 2.
    UI_Game_c& ui = start_spirit({{"bite", 5, {}}});
    levelup_form_c* form = open_spirit(ui);
    ASSERT_NE(form, nullptr);
    levelup_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(warned("Spirit levelup error! 0 upgrades found (less then 2)\nonly found:\n\nupgrade log:\n"
                       "Spirit [wolf] new level: 2\r\nUpgrades: "));
    EXPECT_EQ(order(*p), ". . .");
    // The label name is put together as lvu_, the ability and _name. With an empty ability the two
    // underscores meet, and since no such label exists the name itself is shown.
    EXPECT_EQ(text(*p, "spirit_attack_left"), "lvu__name");
    EXPECT_TRUE(form->query_close(close_ok));
    // The level still rises although there was nothing to choose; the recorded upgrade is the bare
    // dot between two empty names.
    EXPECT_EQ(session->hero->spirit_level("wolf"), 2);
    EXPECT_EQ(upgrades(), ".");
}

TEST_F(SpiritLevelupTest, CloseAutoPicksOneOfTheFirstTwoAndSetsTheLevelsExperience) {
    start_spirit({{"bite", 1, {"u1", "u2", "u3"}}});
    // Seeds of the C-runtime sequence whose next value is below and above
    // half its range.
    const auto next_of = [](std::uint32_t seed) { return ((seed * 214013u + 2531011u) >> 16) & 0x7FFFu; };
    // Seed 0 gives 2531011 >> 16 = 38, so low stays 0. Each further seed adds about 3.27 to the
    // result, and 5006 is the first to reach 16384, so that is high.
    std::uint32_t low = 0, high = 0;
    while (next_of(low) >= 16383u) ++low;
    while (next_of(high) < 16384u) ++high;
    for (const auto& [seed, upgrade] : {std::pair<std::uint32_t, const char*>{low, "bite.u1"}, {high, "bite.u2"}}) {
        // Each pass starts again from level 1; without the reset the second one would level the
        // spirit up from 2.
        session->hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
        auto* p = new levelup_processing_c("wolf", 0.0f, nullptr, 0);
        // Seeded after the processor is built and right before the close, so that the automatic
        // pick is the next number drawn. A low number takes the first option and a high one the
        // second; the third is not picked.
        servlib::crt_random().seed(seed);
        EXPECT_TRUE(p->on_close(close_auto));
        p->release();
        EXPECT_EQ(session->hero->spirit_level("wolf"), 2) << seed;
        EXPECT_EQ(upgrades(), upgrade) << seed;
        // The experience is set to the first battle_exp threshold, 100, which belongs to level 2.
        EXPECT_EQ(session->hero->spirit_experience("wolf"), 100) << seed;
    }
}

TEST_F(SpiritLevelupTest, TagsShowTheOptionsLabelsAndPictures) {
    UI_Game_c& ui = start_spirit({{"bite", 1, {"u1", "u2"}}, {"howl", 1, {"v1"}}});
    core->language->set_label(nullptr, u"lvu_bite_name", servlib::lang_str_t(u"Bite <lvu=old.dmg> to <lvu=new.dmg>"));
    // This label refers to another one, so the text must be expanded first and its parameter
    // references given the option's prefix afterwards; otherwise the inner label's references
    // would stay without one.
    core->language->set_label(nullptr, u"lvu_bite_u2_info", servlib::lang_str_t(u"<label=lvu_bite_name>!"));
    levelup_form_c* form = open_spirit(ui);
    ASSERT_NE(form, nullptr);
    levelup_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(order(*p), "bite.u1 bite.u2 howl.v1");
    EXPECT_EQ(text(*p, "spirit_attack_left"), "Bite <lvu=left.old.dmg> to <lvu=left.new.dmg>");
    EXPECT_EQ(text(*p, "spirit_attack_right_info"), "Bite <lvu=rite.old.dmg> to <lvu=rite.new.dmg>!");
    EXPECT_EQ(text(*p, "spirit_attack_xright"), "lvu_howl_name");
    EXPECT_TRUE(warned("Label not found: lvu_howl_name"));
    EXPECT_EQ(text(*p, "xrht.new.dmg"), "1");
    // The leadership tag belongs to the hero's dialog and is empty for a spirit.
    EXPECT_EQ(text(*p, "lead"), "");
    EXPECT_EQ(p->picture("_sp_face"), "wolf_face.png");
    // The ability's entry in the configuration is x/bite_pic.png/y, and the picture is its middle
    // part. The ability howl has no entry, so the third option shows the unknown picture, while a
    // fourth place does not exist and gives an empty name.
    EXPECT_EQ(p->picture("_sp_attack_1"), "bite_pic.png");
    EXPECT_EQ(p->picture("_sp_attack_3"), "unknown_picture.png");
    EXPECT_EQ(p->picture("_sp_attack_4"), "");
    EXPECT_EQ(p->picture("_hero"), "");
}

}  // namespace levelup_dialog_test
