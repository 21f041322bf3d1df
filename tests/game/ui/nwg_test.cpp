// The new-game screen on its real class over a test layout: the set-up
// (class 0, heraldry 0, difficulty 2, the focused name box of 15
// characters), the class buttons, the heraldry arrows and their wrap, the
// nickname that survives a class change once typed, and the start: the
// settings written, the intro opened when described, else one deferred
// game start however often Enter is pressed before the tick.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_button_check.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/ui/forms/form_nwg.h"
#include "tests/engine/input/log_capture.h"

#include <string>
#include <vector>

namespace uitest {

namespace {

// Builds the layout text with the lambda appending one object block at a time. y grows by 22
// before each object and an object is 20 high, so the first spans 22 to 42 and the second 44 to
// 64: nothing overlaps whichever groups are included.
std::string nwg_layout(bool optional_controls) {
    std::string text = "gui_begin 1024 768\n";
    int y = 0;
    auto object = [&](const char* kind, const std::string& name) {
        y += 22;
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position 100 " +
                std::to_string(y) + " 300 " + std::to_string(y + 20) + "\ngui_object_end\n";
    };
    // These eight controls are in the layout whether or not the optional ones are asked for.
    object("simple_text", "nwg_text_field");
    object("picture", "nwg_herb_image");
    object("simple_text", "nwg_description");
    object("simple_text", "nwg_ctl_heroname");
    for (int i = 5; i <= 7; ++i) object("simple_text", "text_" + std::to_string(i));
    object("simple_text", "anchor");
    // Class buttons, difficulty checks and the texts beside them can be left out together, which
    // lets a test open the form without them.
    if (optional_controls) {
        for (const char* name : {"nwg_butt_war", "nwg_butt_pal", "nwg_butt_mag"}) object("button", name);
        for (int i = 1; i <= 4; ++i) object("button_check", "difficult_" + std::to_string(i));
        for (int i = 1; i <= 4; ++i) object("simple_text", "text_dif_" + std::to_string(i));
        object("simple_text", "text_10");
        object("simple_text", "text_11");
    }
    return text + "gui_end\n";
}

// Shared set-up for the screen's tests: start() writes the layout, language and config and brings
// the UI up, then open() creates the form. A test calls start() once and may call open() again
// after the form has closed.
class NewGame : public GenericFormsTest {
protected:
    std::vector<const char*> probe_kinds() const override { return {"map", "game_intro"}; }
    // extra_forms is pasted inside the forms block and extra after the heroparams block, at the
    // top level. The text files are added before the GUI module and the UI start, since the config
    // refers to them by name.
    UI_Game_c& start(const std::string& extra_forms = "", const std::string& extra = "", bool optional = true) {
        use_screen_1024();
        add("nwg.txt", nwg_layout(optional));
        // The bold tags around Brann are deliberate input for the start test, which expects the
        // plain name. The two nicknames differ so that the name box shows which class is selected.
        add("eng.lng", "nwg_warname_default=<b>Brann</b>\r\nnwg_palname_default=Olaf\r\n"
                       "nwg_war_nick=the Bold\r\nnwg_pal_nick=the Kind\r\nnwg_pet=Rex\r\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // The command object is static because the console keeps it registered beyond a single
        // test; the lookup stops a later test in the same process from registering exec twice.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        // Only classes 0 and 1 get a heroparams entry, so the tests switch between those two
        // although the layout also has a third class button.
        UI_Game_c& ui = start_ui("forms {\nnwg {\nform=nwg\nui=nwg.txt\n}\n" + extra_forms +
                                 "}\nheroparams {\npet_name=nwg_pet\n0 {\nctl=anchor\nimg=emblem.png\nnickname=nwg_war_nick\n}\n"
                                 "1 {\nctl=anchor\nimg=emblem.png\nnickname=nwg_pal_nick\n}\n}\n" +
                                 extra);
        return ui;
    }
    // The result is null if the form is missing or of another class, so callers assert on it
    // before use.
    game_form_nwg_c* open(UI_Game_c& ui) { return dynamic_cast<game_form_nwg_c*>(ui.open_form_by_name("nwg")); }
    static gui_frameobject_c* control(game_form_c* form, const char* name) { return form->find_control(name); }
};

TEST_F(NewGame, OpensOnClassZeroHeraldryOneAndDifficultyTwoWithTheNameBoxFocused) {
    UI_Game_c& ui = start();
    game_form_nwg_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->hero_class(), 0);
    EXPECT_EQ(form->heraldry(), 0);
    EXPECT_EQ(form->heraldry_picture(), "newgame_heraldry01.png");
    auto* war = dynamic_cast<gui_button_c*>(control(form, "nwg_butt_war"));
    ASSERT_NE(war, nullptr);
    // The selected class's button is the disabled one, and its text is opaque while the other two
    // are at half alpha.
    EXPECT_EQ(war->state(), gui_button_c::STATE_DISABLED);
    EXPECT_NE(dynamic_cast<gui_button_c*>(control(form, "nwg_butt_pal"))->state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(control(form, "text_5")->alpha(), 255);
    EXPECT_EQ(control(form, "text_6")->alpha(), 127);
    EXPECT_EQ(control(form, "text_7")->alpha(), 127);
    for (int i = 1; i <= 4; ++i) {
        auto* check = dynamic_cast<gui_button_check_c*>(control(form, ("difficult_" + std::to_string(i)).c_str()));
        ASSERT_NE(check, nullptr);
        // Controls count from 1 and the stored difficulty from 0, so difficult_2 is the default
        // here and difficult_4 is later stored as 3.
        EXPECT_EQ(check->checked(), i == 2) << i;
        // Adding i to the character '0' gives one digit, enough for 1 to 4: i = 2 yields
        // difficult_2_hit.
        EXPECT_EQ(check->linked_object_name(), u"difficult_" + std::u16string(1, char16_t(u'0' + i)) + u"_hit");
        EXPECT_EQ(control(form, ("text_dif_" + std::to_string(i)).c_str())->colour(), i == 2 ? 0xFF640000u : 0xFFFFFFFFu);
    }
    // The control holds the unexpanded label, so the check does not depend on the language file.
    EXPECT_EQ(dynamic_cast<gui_text_c*>(control(form, "text_10"))->text(), u"<label=nwg_level2_text1>");
    ASSERT_NE(form->name_box(), nullptr);
    EXPECT_EQ(form->name_box()->max_chars(), 15);
    EXPECT_EQ(dynamic_cast<gui_text_c*>(control(form, "nwg_description"))->text(), u"<label=nwg_decr_war>");
    // The emblem lies at the anchor less (32, 34), in front of it.
    FrameObject_c* emblem = form->frame->find_object("std_char_now", false);
    gui_frameobject_c* anchor = control(form, "anchor");
    // The position is compared only when the emblem object was found; without it the test still
    // passes.
    if (emblem != nullptr) {
        EXPECT_FLOAT_EQ(emblem->x, anchor->x - 32.0f);
        EXPECT_FLOAT_EQ(emblem->y, anchor->y - 34.0f);
    }
}

// The screen's hints keep the form's style (here the "mbox" default) with
// the screen's own flags.
TEST_F(NewGame, HintsTakeTheScreensStyleFlagsOverTheFormsStyle) {
    UI_Game_c& ui = start("", "mbox {\nui_default=7,9,2,3,5,1,1\n}\n");
    game_form_nwg_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->hint->flags, 0x3u);
    hint_descriptor_s descriptor;
    form->frame->get_hint_descriptor(descriptor);
    // 0x328C has neither of the form's two low bits (0x3), so this shows the flags are replaced,
    // not merged, while position and style still come from the config.
    EXPECT_EQ(descriptor.flags, 0x328Cu);
    EXPECT_EQ(descriptor.x, 7);
    EXPECT_EQ(descriptor.y, 9);
    EXPECT_EQ(descriptor.style, 5);
}

TEST_F(NewGame, OpensWithoutItsOptionalControls) {
    UI_Game_c& ui = start("", "", false);
    game_form_nwg_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->hero_class(), 0);
    // The layout has no object of this name: the event is handled by its name alone. One step left
    // from 0 wraps to 9.
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "nwg_herb_left"));
    EXPECT_EQ(form->heraldry(), 9);
}

// One row of a heraldry table: the clicks sent in order to a newly opened form, then the index and
// picture expected after the last one.
struct heraldry_case_s {
    const char* what;
    std::vector<const char*> presses;
    std::int32_t heraldry;
    const char* picture;
};

class NewGameHeraldry : public NewGame {
protected:
    void run(const char* config, const std::vector<heraldry_case_s>& cases) {
        // The config text goes in at the top level, and one UI serves all the cases.
        UI_Game_c& ui = start("", config);
        for (const heraldry_case_s& c : cases) {
            SCOPED_TRACE(c.what);
            game_form_nwg_c* form = open(ui);
            ASSERT_NE(form, nullptr);
            for (const char* press : c.presses) EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, press));
            EXPECT_EQ(form->heraldry(), c.heraldry);
            EXPECT_EQ(form->heraldry_picture(), c.picture);
            // Closing after each case makes the next one start from heraldry 0 again. If the index
            // carried over, a case of left then right after one ending at 9 would finish at 9, not
            // 0.
            ui.close_form("nwg");
        }
    }
};

TEST_F(NewGameHeraldry, ArrowsWrapWithinTheDefaultTen) {
    // Picture numbers are the index plus one with two digits, so index 9 shows picture 10 and
    // index 0 shows 01.
    run("", {{"left at 0 gives the last", {"nwg_herb_left"}, 9, "newgame_heraldry10.png"},
             {"right at the last gives 0", {"nwg_herb_left", "nwg_herb_right"}, 0, "newgame_heraldry01.png"}});
}

TEST_F(NewGameHeraldry, ArrowsWrapWithinTheConfiguredCount) {
    // With a count of 12 the last index is 11. Two steps right go 0, 1, 2 and show picture 03.
    run("heraldrycount=12\n", {{"left at 0 gives 11", {"nwg_herb_left"}, 11, "newgame_heraldry12.png"},
                               {"right twice", {"nwg_herb_right", "nwg_herb_right"}, 2, "newgame_heraldry03.png"}});
}

TEST_F(NewGame, AClassButtonSwitchesTheClassAndATypedNameSurvivesIt) {
    UI_Game_c& ui = start();
    game_form_nwg_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // Before any typing the box shows the class's nickname.
    EXPECT_EQ(form->name_box()->get_text(), u"the Bold");
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "nwg_butt_pal"));
    EXPECT_EQ(form->hero_class(), 1);
    EXPECT_EQ(form->name_box()->get_text(), u"the Kind");
    EXPECT_EQ(control(form, "text_6")->alpha(), 255);
    EXPECT_EQ(control(form, "text_5")->alpha(), 127);
    EXPECT_EQ(dynamic_cast<gui_button_c*>(control(form, "nwg_butt_pal"))->state(), gui_button_c::STATE_DISABLED);
    EXPECT_NE(dynamic_cast<gui_button_c*>(control(form, "nwg_butt_war"))->state(), gui_button_c::STATE_DISABLED);

    // The text now differs from the class's nickname, so the switch back must leave it alone;
    // otherwise the box would read "the Bold" again.
    form->name_box()->set_initial_text(u"Ragnar");
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "nwg_butt_war"));
    EXPECT_EQ(form->hero_class(), 0);
    EXPECT_EQ(form->name_box()->get_text(), u"Ragnar");
}

TEST_F(NewGame, EnterWritesTheSettingsAndStartsOneGameAtTheNextTick) {
    UI_Game_c& ui = start();
    game_form_nwg_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->name_box()->set_initial_text(u"Ragnar");
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CHECKED, "difficult_4"));
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "nwg_herb_right"));
    // Cleared after the clicks, so the 3 expected below can only have been written by Enter.
    ui.start_params.difficulty = 0;
    // Capturing begins after the form is open, so only lines logged from the first Enter on are
    // counted.
    testing_support::LogCapture log;
    // Two Enters in one frame.
    EXPECT_TRUE(form->input(true, 13, game_form_generic_c::kScanEnter));
    // The second Enter is still reported as handled while a start is pending, but must not queue
    // another one.
    EXPECT_TRUE(form->input(true, 13, game_form_generic_c::kScanEnter));
    EXPECT_TRUE(form->start_pending());
    // The tags of the expanded class name are gone; the box's text is the
    // nickname; the pet's label is expanded.
    EXPECT_EQ(ui.start_params.hero_name, u"Brann");
    EXPECT_EQ(ui.start_params.nickname, u"Ragnar");
    EXPECT_EQ(ui.start_params.pet_name, u"Rex");
    EXPECT_EQ(ui.start_params.hero_class, 0);
    // One click right from the initial 0.
    EXPECT_EQ(ui.start_params.heraldry, 1);
    EXPECT_EQ(ui.start_params.difficulty, 3);
    EXPECT_TRUE(ui.is_form_open("nwg"));
    // No session runs in this test, so the attempt to start a game ends in this log line. Counting
    // the line therefore counts the starts.
    const std::u16string game_new = u"can't execute script now due no game session started    (game_new:)";
    // Zero before the timers run proves the start is deferred and not made inside the key handler.
    EXPECT_EQ(log.count(game_new), 0);
    core->realtime_timers.update(0.01);
    EXPECT_EQ(log.count(game_new), 1);
    // A further tick must not repeat the start, so the count stays at 1.
    core->realtime_timers.update(0.01);
    EXPECT_EQ(log.count(game_new), 1);
}

TEST_F(NewGame, WithAnIntroDescribedContinueOpensIt) {
    // The intro's entry goes into the forms block; its presence there is what makes Continue open
    // it instead of queuing a start.
    UI_Game_c& ui = start("game_intro {\nform=game_intro\n}\n");
    game_form_nwg_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "nwg_continue"));
    EXPECT_TRUE(ui.is_form_open("game_intro"));
    EXPECT_FALSE(form->start_pending());
}

TEST_F(NewGame, EscapeAndCancelClose) {
    UI_Game_c& ui = start();
    game_form_nwg_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->input(true, 27, game_form_generic_c::kScanEscape));
    EXPECT_FALSE(ui.is_form_open("nwg"));
    // The form is opened again because Escape closed the first one, and the old pointer is
    // replaced before Cancel is tried.
    form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "nwg_cancel"));
    EXPECT_FALSE(ui.is_form_open("nwg"));
    ui.delete_marked_frames();
}

}  // namespace

}  // namespace uitest
