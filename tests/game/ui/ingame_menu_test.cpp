// The in-game menu on its real class over a test layout: it pauses while
// open and leaves no pause behind, it disables saving when the game cannot
// be saved, its buttons open the save and load screens (closing first), and
// the quit question returns to the main menu only when confirmed, at the
// next tick.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/core/game_camera_port.h"
#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/forms/form_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uitest {
namespace {

// Runs the menu form against a small UI that the fixture writes itself, with a recorder in place
// of the game camera. start() has to come before open(): it sets the screen, adds the layouts,
// initialises the gui module and starts the UI from a form script. A test then sends clicks or
// keys to the menu and reads the outcome from the pause flags, the open forms and the recorded
// camera calls. The recorder belongs to the fixture, so the port points at it only between SetUp
// and TearDown.
class follow_recorder_c final : public game_camera_port_c {
public:
    void tracker_stop_following() override { calls.push_back("stop"); }
    void tracker_start_following() override { calls.push_back("start"); }
    std::vector<std::string> calls;
};

class InGameMenu : public GenericFormsTest {
protected:
    void SetUp() override {
        GenericFormsTest::SetUp();
        set_game_camera_port(&camera);
    }
    // The base tears down while the port is still set, so a camera call made during it reaches a
    // live recorder. Clearing the port afterwards leaves no pointer to a member that is about to
    // go.
    void TearDown() override {
        GenericFormsTest::TearDown();
        set_game_camera_port(nullptr);
    }
    std::vector<const char*> probe_kinds() const override {
        return {"map", "building", "reserve", "arena", "hero", "save_load", "options", "dialog"};
    }
    UI_Game_c& start() {
        use_screen_1024();
        std::string layout = "gui_begin 1024 768\n";
        int y = 100;
        // Each button is 30 high and starts 40 below the one before: "b_continue" spans 100 to
        // 130, "b_save" 140 to 170 and "b_quit" 260 to 290.
        for (const char* name : {"b_continue", "b_save", "b_load", "b_options", "b_quit"}) {
            layout += std::string("gui_object_begin button\ngui_object_name ") + name + "\ngui_object_position 400 " +
                      std::to_string(y) + " 600 " + std::to_string(y + 30) + "\ngui_object_end\n";
            y += 40;
        }
        layout += "gui_end\n";
        add("menu.txt", layout);
        // The message box gets a layout without controls, which is why the quit test answers it
        // with keys.
        add("box_layout.txt", "gui_begin 1024 768\ngui_end\n");
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // Layouts run as console scripts.
        static ConCmdExec_c exec;
        // The command is passed by address and is static, so it outlives the test that registers
        // it; the lookup keeps a later test from registering "exec" again.
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui("forms {\nmain_menu {\nform=dialog\n}\nmenu {\nform=menu\nui=menu.txt\n}\n"
                                 "save_load {\nform=save_load\n}\noptions {\nform=options\n}\n"
                                 "message_box {\nform=mb\nui=box_layout.txt\n}\n}\n"
                                 "mbox {\ndefault=0,0,0,0,1,1,1,1\nsysyn=0,0,0,0,1,1,1,1\n}\n");
        // No form is named to be kept, so each test begins without those that starting the UI may
        // have opened.
        ui.close_forms_except(nullptr);
        return ui;
    }
    // Gives null when the form is not open or is of another class, so callers assert on the result
    // before using it.
    game_form_menu_c* open(UI_Game_c& ui) {
        ui.open_form_by_name("menu");
        return dynamic_cast<game_form_menu_c*>(ui.find_form("menu"));
    }
    gui_button_c* button(game_form_c* form, const char* name) {
        return dynamic_cast<gui_button_c*>(form->find_control(name));
    }
    follow_recorder_c camera;
};

TEST_F(InGameMenu, PausesWhileOpenAndLeavesNoPauseAfterTwoOpensAndCloses) {
    UI_Game_c& ui = start();
    // Round 0 closes with Escape and round 1 with the button; the second opening would show a
    // pause left over from the first.
    for (int round = 0; round < 2; ++round) {
        game_form_menu_c* menu = open(ui);
        ASSERT_NE(menu, nullptr);
        EXPECT_NE(ui.pause_flags & game_form_menu_c::kPause, 0u) << round;
        EXPECT_EQ(button(menu, "b_save")->state(), gui_button_c::STATE_NORMAL);
        // Escape closes it as "b_continue" does.
        if (round == 0)
            EXPECT_TRUE(menu->input(true, 27, 1));
        else
            EXPECT_TRUE(menu->frame_event(GUI_EVENT_CLICK, "b_continue"));
        EXPECT_FALSE(ui.is_form_open("menu"));
        EXPECT_EQ(ui.pause_flags & game_form_menu_c::kPause, 0u) << round;
    }
    ASSERT_FALSE(camera.calls.empty());
    EXPECT_EQ(camera.calls.front(), "stop");
    EXPECT_EQ(camera.calls.back(), "start");
}

TEST_F(InGameMenu, WhenTheGameCannotBeSavedTheSaveButtonIsDisabledAndSaysSo) {
    UI_Game_c& ui = start();
    // Set before open(), because the button's state is read straight after the menu opens.
    ui.scenario_locks = 1;
    game_form_menu_c* menu = open(ui);
    ASSERT_NE(menu, nullptr);
    gui_button_c* save = button(menu, "b_save");
    EXPECT_EQ(save->state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(save->label(0).text(), u"<label=men_save_dis>");
    // Load still works: the menu closes first, the screen opens without processor.
    EXPECT_TRUE(menu->frame_event(GUI_EVENT_CLICK, "b_load"));
    EXPECT_FALSE(ui.is_form_open("menu"));
    game_form_c* screen = ui.find_form("save_load");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->processor(), nullptr);
}

TEST_F(InGameMenu, SaveOpensTheSaveScreenWithASaveProcessorAfterTheMenuClosed) {
    UI_Game_c& ui = start();
    game_form_menu_c* menu = open(ui);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->frame_event(GUI_EVENT_CLICK, "b_save"));
    EXPECT_FALSE(ui.is_form_open("menu"));
    EXPECT_EQ(ui.pause_flags & game_form_menu_c::kPause, 0u);
    game_form_c* screen = ui.find_form("save_load");
    ASSERT_NE(screen, nullptr);
    // The processor is what tells saving from loading here: the same form has none when opened by
    // "b_load".
    EXPECT_NE(dynamic_cast<save_processing_c*>(screen->processor()), nullptr);
    EXPECT_FALSE(menu == nullptr);
}

TEST_F(InGameMenu, QuitAsksAndOnlyAYesReturnsToTheMainMenuAtTheNextTick) {
    UI_Game_c& ui = start();
    game_form_menu_c* menu = open(ui);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->frame_event(GUI_EVENT_CLICK, "b_quit"));
    game_form_c* box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    auto* question = dynamic_cast<mb_processing_c*>(box->processor());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->style(), u"sysyn");
    EXPECT_EQ(question->text(), u"<label=exit_game_msg>");
    EXPECT_EQ(question->pause_bits(), game_form_menu_c::kQuitQuestionPause);
    // No: the menu stays, the game stays paused.
    EXPECT_TRUE(box->input(true, 27, 1));
    EXPECT_FALSE(ui.is_form_open("message_box"));
    EXPECT_TRUE(ui.is_form_open("menu"));
    EXPECT_NE(ui.pause_flags & game_form_menu_c::kPause, 0u);
    // A tick after the "no" would carry out a quit marked by mistake, so the menu must survive it.
    menu->tick();
    EXPECT_TRUE(ui.is_form_open("menu"));

    // The first box is closed by now, so the second question has to be looked up again.
    EXPECT_TRUE(menu->frame_event(GUI_EVENT_CLICK, "b_quit"));
    box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->input(true, 13, game_form_generic_c::kScanEnter));
    EXPECT_TRUE(ui.is_form_open("menu"));  // the answer only marks the quit
    EXPECT_TRUE(menu->quit_confirmed());
    menu->tick();
    EXPECT_FALSE(ui.is_form_open("menu"));
    // Comparing the whole stack shows that the menu is gone and that nothing but the main menu is
    // open.
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
    EXPECT_EQ(ui.pause_flags & game_form_menu_c::kPause, 0u);
}

}  // namespace
}  // namespace uitest
