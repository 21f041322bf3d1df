// The buy screen and the building movie screen on their real classes: "b_ok"
// asks the processor and stays open on a refusal, closes at once without a
// processor; Escape closes without asking; the UI state bit 0x100 lives
// from activation to destruction; other events reach the processor; the
// movie screen always sets the cursor, "nothing" off its controls.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/core/module_core.h"
#include "game/ui/forms/form_buy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uitest {
namespace {

class event_processor_c final : public probe_processor_c {
public:
    bool event(game_form_c&, form_event_t event, const char* control) override {
        events.push_back(std::to_string(event) + " " + control);
        return true;
    }
    std::vector<std::string> events;
};

class BuyScreen : public GenericFormsTest {
protected:
    UI_Game_c& start() {
        use_screen_1024();
        add("buy.txt", "gui_begin 1024 768\ngui_object_begin button\ngui_object_name b_ok\n"
                       "gui_object_position 400 300 500 330\ngui_object_end\n"
                       "gui_object_begin button\ngui_object_name b_more\n"
                       "gui_object_position 400 340 500 370\ngui_object_end\ngui_end\n");
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui("forms {\nmain_menu {\nform=dialog\n}\ndlg_buy {\nform=buy\nui=buy.txt\n}\n"
                                 "movie {\nform=building_movie\nui=buy.txt\n}\n}\n");
        ui.close_forms_except(nullptr);
        return ui;
    }
    game_form_c* open(UI_Game_c& ui, const char* name, form_custom_processing_c* processor) {
        ui.open_form(processor, 0, name, "", 0, 0);
        return ui.find_form(name);
    }
};

TEST_F(BuyScreen, OkAsksTheProcessorAndEscapeClosesWithoutAsking) {
    UI_Game_c& ui = start();
    event_processor_c processor;
    processor.agree = false;
    game_form_c* form = open(ui, "dlg_buy", &processor);
    ASSERT_NE(dynamic_cast<game_form_buy_c*>(form), nullptr);
    EXPECT_NE(ui.flags() & game_form_buy_c::kUiStateBit, 0u);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_ok"));
    EXPECT_TRUE(ui.is_form_open("dlg_buy"));
    EXPECT_EQ(processor.closes, (std::vector<std::int32_t>{0}));
    // Other events go to the processor.
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_more"));
    EXPECT_EQ(processor.events, (std::vector<std::string>{"14 b_more"}));
    std::string picture;
    form->get_tag_picture(picture, "b_more");
    EXPECT_EQ(picture, "face_00.png");
    std::u16string text = u"x";
    form->get_tag_text(text, "b_more", u"anything", u"");
    EXPECT_EQ(text, u"");
    // A release of Escape does nothing; a press closes though the processor would refuse.
    form->input(false, 27, game_form_generic_c::kScanEscape);
    EXPECT_TRUE(ui.is_form_open("dlg_buy"));
    EXPECT_TRUE(form->input(true, 27, game_form_generic_c::kScanEscape));
    EXPECT_FALSE(ui.is_form_open("dlg_buy"));
    EXPECT_EQ(processor.closes, (std::vector<std::int32_t>{0, 3}));  // only the close of its end
    EXPECT_EQ(ui.flags() & game_form_buy_c::kUiStateBit, 0u);
}

TEST_F(BuyScreen, WithoutAProcessorOkClosesAtOnceAndOnlyActivationSetsTheStateBit) {
    UI_Game_c& ui = start();
    game_form_c* form = open(ui, "dlg_buy", nullptr);
    ASSERT_NE(form, nullptr);
    ui.set_flag_bits(game_form_buy_c::kUiStateBit, false);
    form->activate(2);
    EXPECT_EQ(ui.flags() & game_form_buy_c::kUiStateBit, 0u);
    form->activate(1);
    EXPECT_NE(ui.flags() & game_form_buy_c::kUiStateBit, 0u);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_ok"));
    EXPECT_FALSE(ui.is_form_open("dlg_buy"));
    EXPECT_EQ(ui.flags() & game_form_buy_c::kUiStateBit, 0u);
}

TEST_F(BuyScreen, TheMovieScreenAlwaysSetsTheCursorAndHandsClicksToItsFrame) {
    UI_Game_c& ui = start();
    event_processor_c processor;
    game_form_c* form = open(ui, "movie", &processor);
    ASSERT_NE(dynamic_cast<game_form_building_movie_c*>(form), nullptr);
    form->placement_flags &= ~game_form_c::kPointerOver;
    EXPECT_EQ(form->update_cursor(0), 2);
    form->placement_flags |= game_form_c::kPointerOver;
    EXPECT_EQ(form->update_cursor(1), 2);
    EXPECT_EQ(form->find_control("no_such_control"), nullptr);  // a plain look-up
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_ok"));
    EXPECT_EQ(processor.events, (std::vector<std::string>{"14 b_ok"}));
    EXPECT_TRUE(ui.is_form_open("movie"));
}

}  // namespace
}  // namespace uitest
