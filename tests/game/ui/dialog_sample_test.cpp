// The dialog processors on the sample data: its "mbox" styles decide the
// message boxes' buttons, its multi_hint.txt and "arena_hint" layout lay a
// hint out with its separator picture, and its popup_menu.txt's
// "items_menu" block sizes a menu on the "items_menu" layout.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/dprocessing/popup_menu_processing.h"

#include <string>

namespace uitest {

namespace {

class DialogSample : public GenericFormsTest {
protected:
    UI_Game_c& start_on_sample() {
        use_screen_1024();
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        FileSetDataRoot(base.c_str());
        for (const char* file :
             {"config/config.txt", "config/multi_hint.txt", "config/popup_menu.txt", "interface/message_box.txt",
              "interface/items_menu.txt", "interface/arena_hint.txt", "interface/hint_line.png",
              "interface/menu_item.png", "interface/menu_item_focus.png", "interface/menu_item_press.png"})
            EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        game_config().cl_movies = false;
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        EXPECT_TRUE(core->Initialize());
        game_config().load_tables();
        auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
        EXPECT_NE(ui, nullptr);
        return *ui;
    }
};

}  // namespace

TEST_F(DialogSample, TheSampleStylesLayoutsAndTablesShapeTheDialogs) {
    UI_Game_c& ui = start_on_sample();
    ASSERT_FALSE(HasFatalFailure());

    // The styles' buttons: OK alone, or OK and Cancel.
    struct style_case_s {
        const char* style;
        bool cancel;
    } const styles[] = {{"default", true}, {"warning", false}, {"apc", false}, {"buy_ask", true}};
    for (const style_case_s& c : styles) {
        ui.message_box(c.style, u"Sample", 0, nullptr, nullptr, "", false, false);
        game_form_c* form = ui.find_form("message_box");
        ASSERT_NE(form, nullptr) << c.style;
        ASSERT_NE(form->frame, nullptr) << c.style;
        EXPECT_NE(gui_frameobject_c::find_child(form->frame, "mb_title", true, nullptr), nullptr);
        auto* box = dynamic_cast<mb_processing_c*>(form->processor());
        ASSERT_NE(box, nullptr);
        gui_message_box_c* control = form->frame->find_message_box(box->box_id());
        ASSERT_NE(control, nullptr) << c.style;
        EXPECT_NE(control->ok_button(), nullptr) << c.style;
        EXPECT_EQ(control->cancel_button() != nullptr, c.cancel) << c.style;
        ui.close_form("message_box");
        ui.delete_marked_frames();
    }

    // A hint at fixed coordinates with both separators of the sample line.
    auto* hint = new hint_processing_c({u"Header", u"Main text<ud>Lower<ude>", 0, 0, 0, 0, u"fixed"});
    ASSERT_NE(ui.open_form(hint, 0, "arena_hint", "", 0, 0), nullptr);
    ASSERT_NE(hint->first_line, nullptr);
    ASSERT_NE(hint->second_line, nullptr);
    EXPECT_EQ(hint->first_line->texture_name(), "hint_line.png");
    EXPECT_FLOAT_EQ(hint->first_line->h, 2.0f);
    EXPECT_FLOAT_EQ(hint->background->x, 40.0f);
    EXPECT_FLOAT_EQ(hint->main_text->y, hint->first_line->y + 2.0f + 3.0f);
    ui.close_form("arena_hint");

    // The item menu: three rows of 22 with the 2-unit line and 2 between.
    servlib::block_par_c table;
    File_c* file = FileOpenByName("popup_menu.txt");
    ASSERT_NE(file, nullptr);
    table.load_from_buffer(file->GetData(), file->GetSize(), false);
    FileClose(file);
    auto* menu = new popup_menu_processing_c(table.get_block(u"items_menu"), 200, 150);
    for (const char16_t* text : {u"Use", u"Sell", u"Drop"}) menu->add_item({text, nullptr, false});
    ASSERT_NE(ui.open_form(menu, 0, "items_menu", "", 0, 0), nullptr);
    EXPECT_FLOAT_EQ(menu->background->h, 3 * 22.0f + 2 * 4.0f + 2 * 4.0f);
    EXPECT_GE(menu->background->w, 80.0f + 6.0f + 6.0f + 8.0f);
    EXPECT_EQ(menu->buttons[0]->state(), gui_button_c::STATE_NORMAL);
    ui.close_form("items_menu");
    ui.delete_marked_frames();
}

}  // namespace uitest
