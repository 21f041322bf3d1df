// The dialog processors on the sample data: its "mbox" styles decide the
// message boxes' buttons, its multi_hint.txt and "arena_hint" layout lay a
// hint out with its separator picture, and its popup_menu.txt's
// "items_menu" block sizes a menu on the "items_menu" layout.
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/dialog_sample_files.h"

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
        UI_Game_c* ui = start_sample_dialogs(*core);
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
    ASSERT_TRUE(load_sample_table("popup_menu.txt", table));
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
