// The dialog processors on the sample data: its "mbox" styles decide the
// message boxes' buttons, its multi_hint.txt and "arena_hint" layout lay a
// hint out with its separator picture, and its popup_menu.txt's
// "items_menu" block sizes a menu on the "items_menu" layout.
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/dialog_sample_files.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_button.h"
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

// The sample's frame styles (resizeable.txt over the interface sheet), its
// size list (mb_sizes.txt) and its box labels: a message box of the
// "default" style is framed by the sheet's 8 x 8 corners and edges and
// 16 x 16 background, its buttons take "Btn_OK.png" (64 x 32), and the
// label its text starts with is in the sample language table.
TEST_F(DialogSample, MessageBoxesWearTheSampleFrameStyleButtonsAndLabels) {
    use_screen_1024();
    UI_Game_c* started = start_sample_dialogs(
        *core, {"../../data/interface/resizeable.txt", "../../data/interface/mb_sizes.txt",
                "../../data/interface/itextures.dat", "../../data/interface/TEX1.png",
                "../../data/interface/TEX1.msk", "texts/common.lng", "texts/eng.lng"});
    ASSERT_NE(started, nullptr);
    UI_Game_c& ui = *started;
    ASSERT_FALSE(HasFatalFailure());
    gui_module_c* module = gui_module_c::instance();
    ASSERT_NE(module, nullptr);
    // The size list, in file order.
    ASSERT_EQ(module->message_box_sizes.block_count(), 3u);
    EXPECT_EQ(std::u16string(module->message_box_sizes.get_block_at(0)->get_par(u"width")->c_str()), u"240");
    // Style 1 (the message boxes) with its insets.
    EXPECT_EQ(gui_resize_styles()[1].names[resize_style_s::LEFT_TOP], "mb_corner.png");
    EXPECT_EQ(gui_resize_styles()[1].x_offset, 8);

    ui.message_box("default", u"Saved", 0, nullptr, nullptr, "", false, false);
    game_form_c* form = ui.find_form("message_box");
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->frame, nullptr);
    auto* box = dynamic_cast<mb_processing_c*>(form->processor());
    ASSERT_NE(box, nullptr);
    gui_message_box_c* control = form->frame->find_message_box(box->box_id());
    ASSERT_NE(control, nullptr);
    gui_resizing_picture_c* picture = control->frame_picture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->style(), 1);
    struct piece_case_s {
        std::int32_t piece;
        float w, h;
    } const pieces[] = {{resize_style_s::LEFT_TOP, 8, 8},    {resize_style_s::RIGHT_BOTTOM, 8, 8},
                        {resize_style_s::TOP, 8, 8},         {resize_style_s::LEFT, 8, 8},
                        {resize_style_s::BG, 16, 16},        {resize_style_s::BG_TOP, 0, 0}};
    for (const piece_case_s& c : pieces) {
        const gui_resizing_piece_s* piece = picture->piece(c.piece);
        ASSERT_NE(piece, nullptr) << c.piece;
        EXPECT_FLOAT_EQ(piece->w, c.w) << c.piece;
        EXPECT_FLOAT_EQ(piece->h, c.h) << c.piece;
    }
    // OK and Cancel from the sheet's button; the box at least as wide as
    // both with their gap and margin (64 + 21 + 64 + 102) plus the insets.
    for (gui_button_c* button : {control->ok_button(), control->cancel_button()}) {
        ASSERT_NE(button, nullptr);
        EXPECT_FLOAT_EQ(button->w, 64.0f);
        EXPECT_FLOAT_EQ(button->h, 32.0f);
    }
    EXPECT_GE(picture->w, 251.0f + 16.0f);
    // The label prefix resolves in the sample's table.
    EXPECT_EQ(control->descriptor().text.rfind(u"<label=msg_default>", 0), 0u);
    EXPECT_EQ(std::u16string(core->translate("msg_default").c_str()), u"<align=center><color=240,220,160>");
    EXPECT_EQ(std::u16string(core->translate("hint_default").c_str()), u"<color=255,255,255>");
    ui.close_form("message_box");
    ui.delete_marked_frames();
}

}  // namespace uitest
