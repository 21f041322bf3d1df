// The sample dialogs drawn on the OpenGL renderer (Mesa's llvmpipe without a
// window system) on a 320 x 240 screen: a message box, a hint with header
// and lower section, and a three-item popup menu. Each lights pixels only
// around its background and inside the screen, shows its texts, and matches
// a reference picture kept beside this test (made again only with
// ULM_UPDATE_GOLDEN=1). The sample's front-end screens on the same rig: the
// main menu (its logos where the layout puts them, and a reference
// picture) and the loading screen, whose balls at half progress lie left
// and right of the ring's centre and none above it.
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/dialog_sample_files.h"
#include "tests/game/ui/gl_picture_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/core/module_core.h"
#include "game/core/app_state.h"
#include "game/core/form_processing.h"
#include "game/ui/ui_text.h"
#include "game/session/save_manager.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "tests/engine/zv/temp_folder.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/dprocessing/army_infobox_processing.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/dprocessing/popup_menu_processing.h"
#include "game/ui/forms/form_loading.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/engine/gui/gui_golden.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace uitest {

namespace {

// The game UI's rig, run inside the picture test (the device comes first).
class picture_rig_c final : public GenericFormsTest {
public:
    void TestBody() override {}
    void up() { GenericFormsTest::SetUp(); }
    void down() { GenericFormsTest::TearDown(); }
    UI_Game_c* start_on_sample(std::initializer_list<const char*> more = {}) {
        return start_sample_dialogs(*core, more);
    }
};

class DialogPicturesGl : public GlPictureFixture<picture_rig_c> {
protected:
    DialogPicturesGl() : GlPictureFixture(320, 240) {}

    // Lit pixels outside the rectangle widened by margin, and inside it.
    struct lit_s {
        int outside = 0;
        int inside = 0;
    };
    lit_s count_lit(const std::vector<std::uint32_t>& px, const rect_s& rc, float margin) const {
        const float x0 = rc.x0, y0 = rc.y0, x1 = rc.x1, y1 = rc.y1;
        lit_s r;
        for (platform::UINT y = 0; y < height_; ++y)
            for (platform::UINT x = 0; x < width_; ++x) {
                if (px[static_cast<std::size_t>(y) * width_ + x] == 0) continue;
                const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                if (fx < x0 - margin || fx > x1 + margin || fy < y0 - margin || fy > y1 + margin)
                    ++r.outside;
                else
                    ++r.inside;
            }
        return r;
    }
    // The picture lights pixels only around rc (widened by margin) and at
    // least some inside it; rc lies inset virtual units inside the screen
    // (less a pixel for rounding).
    void expect_drawn_inside(const std::vector<std::uint32_t>& px, const rect_s& rc, float margin,
                             float inset_units, int at_least, const char* what) const {
        const float inset =
            inset_units > 0 ? inset_units * static_cast<float>(width_) / static_cast<float>(gui_virtual_width()) - 1.0f
                            : 0.0f;
        const lit_s lit = count_lit(px, rc, margin);
        EXPECT_EQ(lit.outside, 0) << "pixels lit outside the " << what;
        EXPECT_GT(lit.inside, at_least) << "the " << what << " drew nothing";
        EXPECT_GE(rc.x0, inset) << what;
        EXPECT_GE(rc.y0, inset) << what;
        EXPECT_LE(rc.x1, static_cast<float>(width_) - inset) << what;
        EXPECT_LE(rc.y1, static_cast<float>(height_) - inset) << what;
    }
    // Pixels that differ between two pictures, outside the rectangle.
    int changed_outside(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                        const rect_s& p) const {
        int n = 0;
        for (platform::UINT y = 0; y < height_; ++y)
            for (platform::UINT x = 0; x < width_; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
                if (a[i] == b[i]) continue;
                const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                if (fx < p.x0 - 1 || fx > p.x1 + 1 || fy < p.y0 - 1 || fy > p.y1 + 1) ++n;
            }
        return n;
    }
    int changed(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) const {
        int n = 0;
        for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
        return n;
    }
    void expect_golden(const char* name, const std::vector<std::uint32_t>& px) const {
        std::vector<std::uint32_t> argb(px.size());
        for (std::size_t i = 0; i < px.size(); ++i) argb[i] = 0xFF000000u | px[i];
        gui_test::expect_like_golden(name, argb, width_, height_);
    }
    // A message box without a reference, centred (the sample's styles set
    // flag 8): across the virtual screen, and down within its upper 82 %.
    static void expect_centred(const gui_message_box_c& box) {
        const float vw = static_cast<float>(gui_virtual_width());
        const float upper = static_cast<float>(gui_virtual_height() * 82 / 100);
        EXPECT_NEAR(box.x + box.w * 0.5f, vw * 0.5f, 1.0f);
        EXPECT_NEAR(box.y + box.h * 0.5f, upper * 0.5f, 1.0f);
    }
    // The text picture, hidden and shown again: its ink lies inside it.
    void expect_ink_inside(game_form_c& form, gui_picture_c& text, const std::vector<std::uint32_t>& with) {
        text.gui_flags |= GUI_HIDDEN;
        const std::vector<std::uint32_t> without = draw(form);
        text.gui_flags &= ~GUI_HIDDEN;
        EXPECT_GT(changed(with, without), 10) << "the text drew no ink";
        EXPECT_EQ(changed_outside(with, without, on_screen(form, text)), 0) << "ink outside the text's rectangle";
    }
};

}  // namespace

TEST_F(DialogPicturesGl, ABoxAHintAndAPopupMenuDrawInsideTheirBackgrounds) {
    // With the language files (the box's label prefix) and the frame styles.
    UI_Game_c* ui = rig_.start_on_sample({"texts/common.lng", "texts/templates.lng", "texts/eng.lng",
                                          "../../data/interface/resizeable.txt", "../../data/interface/mb_sizes.txt",
                                          "../../data/interface/itextures.dat", "../../data/interface/TEX1.png",
                                          "../../data/interface/TEX1.msk"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    // The hint and the menu keep five units from the screen's edges.
    const float inset = 5.0f;

    // The message box in the "warning" style: OK alone.
    ui->message_box("warning", u"The bridge is down.", 0, nullptr, nullptr, "", false, false);
    game_form_c* box_form = ui->find_form("message_box");
    ASSERT_NE(box_form, nullptr);
    ASSERT_NE(box_form->frame, nullptr);
    auto* box = dynamic_cast<mb_processing_c*>(box_form->processor());
    ASSERT_NE(box, nullptr);
    gui_message_box_c* control = box_form->frame->find_message_box(box->box_id());
    ASSERT_NE(control, nullptr);
    expect_centred(*control);
    {
        const std::vector<std::uint32_t> px = draw(*box_form);
        expect_drawn_inside(px, on_screen(*box_form, *control), 8, 0, 20, "box");
        if (gui_picture_c* text = control->text_picture()) expect_ink_inside(*box_form, *text, px);
        expect_golden("dialog_message_box.png", px);
    }
    ui->close_form("message_box");
    ui->delete_marked_frames();

    // A hint at fixed coordinates with a header and a lower section.
    auto* hint = new hint_processing_c({u"Header", u"Main text<ud>Lower<ude>", 0, 0, 0, 0, u"fixed"});
    game_form_c* hint_form = ui->open_form(hint, 0, "arena_hint", "", 0, 0);
    ASSERT_NE(hint_form, nullptr);
    ASSERT_NE(hint->background, nullptr);
    ASSERT_NE(hint->main_text, nullptr);
    ASSERT_NE(hint->first_line, nullptr);
    ASSERT_NE(hint->second_line, nullptr);
    {
        const gui_resizing_picture_c& bg = *hint->background;
        const std::vector<std::uint32_t> px = draw(*hint_form);
        expect_drawn_inside(px, on_screen(*hint_form, bg), 6, inset, 100, "hint");
        // The separators run across the hint between the texts.
        EXPECT_LT(hint->first_line->y, hint->main_text->y);
        EXPECT_GT(hint->second_line->y, hint->main_text->y);
        expect_ink_inside(*hint_form, *hint->main_text, px);
        expect_golden("dialog_hint.png", px);
    }
    ui->close_form("arena_hint");
    ui->delete_marked_frames();

    // The item menu with three entries, the middle one disabled.
    servlib::block_par_c table;
    ASSERT_TRUE(load_sample_table("popup_menu.txt", table));
    auto* menu = new popup_menu_processing_c(table.get_block(u"items_menu"), 200, 150);
    menu->add_item({u"Use", nullptr, false});
    menu->add_item({u"Sell", nullptr, true});
    menu->add_item({u"Drop", nullptr, false});
    game_form_c* menu_form = ui->open_form(menu, 0, "items_menu", "", 0, 0);
    ASSERT_NE(menu_form, nullptr);
    ASSERT_NE(menu->background, nullptr);
    {
        const gui_resizing_picture_c& bg = *menu->background;
        const std::vector<std::uint32_t> px = draw(*menu_form);
        expect_drawn_inside(px, on_screen(*menu_form, bg), 6, inset, 100, "menu");
        for (int i = 0; i < 3; ++i) {
            ASSERT_NE(menu->buttons[static_cast<std::size_t>(i)], nullptr);
            const gui_button_c& b = *menu->buttons[static_cast<std::size_t>(i)];
            EXPECT_GE(b.x, bg.x) << i;
            EXPECT_LE(b.x + b.w, bg.x + bg.w) << i;
            EXPECT_GE(b.y, bg.y) << i;
            EXPECT_LE(b.y + b.h, bg.y + bg.h) << i;
        }
        expect_golden("dialog_popup_menu.png", px);
    }
    ui->close_form("items_menu");
    ui->delete_marked_frames();
}

TEST_F(DialogPicturesGl, TheMainMenuShowsItsLogosWhereTheLayoutPutsThem) {
    UI_Game_c* ui = rig_.start_on_sample({"config/campaign.txt", "interface/mmenu.txt",
                                          "interface/start_qxlogo_eng.png", "interface/start_zqlogo_eng.png"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ui->close_forms_except(nullptr);
    ui->delete_marked_frames();
    game_form_c* menu = ui->open_form_by_name("main_menu");
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->frame, nullptr);
    gui_frameobject_c* qx = menu->find_control("logo_qx");
    gui_frameobject_c* zq = menu->find_control("logo_zq");
    ASSERT_NE(qx, nullptr);
    ASSERT_NE(zq, nullptr);
    const std::vector<std::uint32_t> px = draw(*menu);
    // The publisher's gold disc in the left logo, the product's blue band in
    // the right one, and neither colour elsewhere.
    auto count = [&](const rect_s& rc, bool (*is)(std::uint32_t)) {
        int inside = 0, outside = 0;
        for (platform::UINT y = 0; y < height_; ++y)
            for (platform::UINT x = 0; x < width_; ++x) {
                if (!is(px[static_cast<std::size_t>(y) * width_ + x])) continue;
                const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                (fx >= rc.x0 - 1 && fx <= rc.x1 + 1 && fy >= rc.y0 - 1 && fy <= rc.y1 + 1 ? inside : outside)++;
            }
        return std::pair<int, int>{inside, outside};
    };
    const auto gold = count(on_screen(*menu, *qx), [](std::uint32_t c) {
        return ((c >> 16) & 0xFF) > 150 && ((c >> 8) & 0xFF) > 100 && (c & 0xFF) < 90;
    });
    const auto blue = count(on_screen(*menu, *zq), [](std::uint32_t c) {
        return (c & 0xFF) > 150 && ((c >> 16) & 0xFF) < 90;
    });
    EXPECT_GT(gold.first, 20);
    EXPECT_EQ(gold.second, 0);
    EXPECT_GT(blue.first, 20);
    EXPECT_EQ(blue.second, 0);
    expect_golden("front_main_menu.png", px);
    ui->close_forms_except(nullptr);
    ui->delete_marked_frames();
}

// The quick load of an old save over the sample main menu asks first: the
// "badsave" question (OK and Cancel, the "sysyn" style, the sample's frame
// style over the interface sheet) on the open forms, its box inside the
// screen and its buttons inside the box, the menu unchanged outside the box,
// and the whole screen against its reference.
TEST_F(DialogPicturesGl, TheOldSaveQuestionOverTheMainMenuChangesTheScreenOnlyWithinItself) {
    zvtest::TempFolder personal;
    set_personal_folder((personal.path() + "/").c_str());
    struct personal_reset_s {
        ~personal_reset_s() { set_personal_folder(""); }
    } personal_reset;
    UI_Game_c* ui = rig_.start_on_sample({"config/campaign.txt", "interface/mmenu.txt",
                                          "interface/start_qxlogo_eng.png", "interface/start_zqlogo_eng.png",
                                          "../../data/interface/resizeable.txt", "../../data/interface/mb_sizes.txt",
                                          "../../data/interface/itextures.dat", "../../data/interface/TEX1.png",
                                          "../../data/interface/TEX1.msk", "texts/common.lng", "texts/eng.lng"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ui->close_forms_except(nullptr);
    ui->delete_marked_frames();
    game_form_c* menu = ui->open_form_by_name("main_menu");
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->frame, nullptr);
    // Both frames, bottom first, on black.
    const auto draw_stack = [this](std::initializer_list<game_form_c*> forms) {
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        for (game_form_c* form : forms) form->frame->update(0.0f);
        const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(back_);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(width_) * height_);
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::memcpy(&out[i], &bytes[i * 4], 4);
            out[i] &= 0x00FFFFFFu;
        }
        return out;
    };
    const std::vector<std::uint32_t> menu_alone = draw_stack({menu});

    // A quick save of this campaign from an older version.
    {
        std::unique_ptr<save_entry_c> entry = Savemanager::Instance().make_quick_slot();
        ASSERT_NE(entry, nullptr);
        servlib::storage_folder_c info("saveinfo");
        info.add(new servlib::storage_str_c("session", servlib::storage_name_t(app_campaign_text().c_str())));
        info.add(new servlib::storage_int_c("version", 203));
        servlib::stream_output_memory_c<4096> bytes;
        ASSERT_TRUE(info.save(bytes, 0));
        const char data[16] = "not a save tree";
        const std::uint8_t crc[4] = {};
        ASSERT_TRUE(entry->write(sizeof data, data, sizeof crc, crc, bytes.size(), bytes.data()));
    }
    ui->do_quick_load();
    EXPECT_EQ(ui->pause_flags & 256u, 256u);
    game_form_c* box_form = ui->find_form("message_box");
    ASSERT_NE(box_form, nullptr);
    ASSERT_NE(box_form->frame, nullptr);
    auto* box = dynamic_cast<mb_processing_c*>(box_form->processor());
    ASSERT_NE(box, nullptr);
    gui_message_box_c* control = box_form->frame->find_message_box(box->box_id());
    ASSERT_NE(control, nullptr);
    ASSERT_NE(control->ok_button(), nullptr);
    ASSERT_NE(control->cancel_button(), nullptr);
    for (const gui_button_c* b : {control->ok_button(), control->cancel_button()}) {
        EXPECT_GE(b->x, control->x);
        EXPECT_GE(b->y, control->y);
        EXPECT_LE(b->x + b->w, control->x + control->w);
        EXPECT_LE(b->y + b->h, control->y + control->h);
    }
    // The two buttons side by side, apart.
    EXPECT_LE(control->ok_button()->x + control->ok_button()->w, control->cancel_button()->x);
    expect_centred(*control);

    const std::vector<std::uint32_t> px = draw_stack({menu, box_form});
    const rect_s rc = on_screen(*box_form, *control);
    EXPECT_GE(rc.x0, 0.0f);
    EXPECT_GE(rc.y0, 0.0f);
    EXPECT_LE(rc.x1, static_cast<float>(width_));
    EXPECT_LE(rc.y1, static_cast<float>(height_));
    // The frame's edge pieces may reach a few pixels past the control.
    EXPECT_EQ(changed_outside(px, menu_alone, {rc.x0 - 4, rc.y0 - 4, rc.x1 + 4, rc.y1 + 4}), 0);
    EXPECT_GT(changed(px, menu_alone), 100) << "the box drew nothing";
    expect_golden("old_save_question_over_main_menu.png", px);
    ui->close_forms_except(nullptr);
    ui->delete_marked_frames();
}

TEST_F(DialogPicturesGl, AtHalfProgressTheLoadingBallsLieLeftAndRightOfTheRing) {
    UI_Game_c* ui = rig_.start_on_sample({"interface/loading.txt", "interface/loading_back.png",
                                          "interface/loading_logo_eng.png", "interface/loading_ring.png",
                                          "interface/loading_ball.png"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    auto* loading = dynamic_cast<game_form_loading_c*>(ui->open_form(nullptr, 0, "loading", nullptr, 0, 0));
    ASSERT_NE(loading, nullptr);
    ASSERT_NE(loading->ring(), nullptr);
    ASSERT_NE(loading->left_ball(), nullptr);
    ASSERT_NE(loading->right_ball(), nullptr);
    const rect_s ring = on_screen(*loading, *loading->ring());
    const float cx = (ring.x0 + ring.x1) * 0.5f, cy = (ring.y0 + ring.y1) * 0.5f;
    const float scale = static_cast<float>(width_) / static_cast<float>(gui_virtual_width());
    const float ball = loading->left_ball()->w * scale;

    // The balls' own pixels: the picture with them less the one without.
    auto balls_at = [&](float progress) {
        loading->set_progress(progress);
        const std::vector<std::uint32_t> with = draw(*loading);
        loading->left_ball()->gui_flags |= GUI_HIDDEN;
        loading->right_ball()->gui_flags |= GUI_HIDDEN;
        const std::vector<std::uint32_t> without = draw(*loading);
        loading->left_ball()->gui_flags &= ~GUI_HIDDEN;
        loading->right_ball()->gui_flags &= ~GUI_HIDDEN;
        struct sides_s {
            int left = 0, right = 0, above = 0, below = 0;
        } sides;
        for (platform::UINT y = 0; y < height_; ++y)
            for (platform::UINT x = 0; x < width_; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
                if (with[i] == without[i]) continue;
                const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
                if (dy < -ball) ++sides.above;
                if (dy > ball) ++sides.below;
                if (dx < -ball && std::abs(dy) <= ball) ++sides.left;
                if (dx > ball && std::abs(dy) <= ball) ++sides.right;
            }
        return sides;
    };
    const auto half = balls_at(0.5f);
    EXPECT_GT(half.left, 3);
    EXPECT_GT(half.right, 3);
    EXPECT_EQ(half.above, 0);
    EXPECT_EQ(half.below, 0);
    // At the start both sit below the centre.
    const auto start = balls_at(0.0f);
    EXPECT_GT(start.below, 3);
    EXPECT_EQ(start.above, 0);
    ui->close_form("loading");
    ui->delete_marked_frames();
}

// At half progress the screen matches its reference, and the two balls'
// own pixels stand level with the ring's centre, either side of it and
// evenly so (their mean within a pixel of the centre): half the way up the
// ring.
TEST_F(DialogPicturesGl, AtHalfProgressTheLoadingScreenMatchesItsReference) {
    UI_Game_c* ui = rig_.start_on_sample({"interface/loading.txt", "interface/loading_back.png",
                                          "interface/loading_logo_eng.png", "interface/loading_ring.png",
                                          "interface/loading_ball.png"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    auto* loading = dynamic_cast<game_form_loading_c*>(ui->open_form(nullptr, 0, "loading", nullptr, 0, 0));
    ASSERT_NE(loading, nullptr);
    ASSERT_NE(loading->ring(), nullptr);
    ASSERT_NE(loading->left_ball(), nullptr);
    ASSERT_NE(loading->right_ball(), nullptr);
    const rect_s ring = on_screen(*loading, *loading->ring());
    loading->set_progress(0.5f);
    const std::vector<std::uint32_t> shown = draw(*loading);
    expect_golden("loading_half.png", shown);

    loading->left_ball()->gui_flags |= GUI_HIDDEN;
    loading->right_ball()->gui_flags |= GUI_HIDDEN;
    const std::vector<std::uint32_t> without = draw(*loading);
    loading->left_ball()->gui_flags &= ~GUI_HIDDEN;
    loading->right_ball()->gui_flags &= ~GUI_HIDDEN;
    const float cx = (ring.x0 + ring.x1) * 0.5f, cy = (ring.y0 + ring.y1) * 0.5f;
    double sum_x = 0, sum_y = 0;
    int left = 0, right = 0;
    for (platform::UINT y = 0; y < height_; ++y)
        for (platform::UINT x = 0; x < width_; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
            if (shown[i] == without[i]) continue;
            sum_x += x + 0.5;
            sum_y += y + 0.5;
            (static_cast<float>(x) + 0.5f < cx ? left : right)++;
        }
    ASSERT_GT(left, 3);
    ASSERT_GT(right, 3);
    EXPECT_EQ(left, right);
    EXPECT_NEAR(sum_x / (left + right), cx, 1.0);
    EXPECT_NEAR(sum_y / (left + right), cy, 1.0);

    // The ring itself: at half progress its lower half shows, from the left
    // of the centre to the right, and nothing of it above the centre but the
    // round ends' ball-sized caps level with it.
    loading->ring()->gui_flags |= GUI_HIDDEN;
    loading->left_ball()->gui_flags |= GUI_HIDDEN;
    loading->right_ball()->gui_flags |= GUI_HIDDEN;
    const std::vector<std::uint32_t> bare = draw(*loading);
    loading->ring()->gui_flags &= ~GUI_HIDDEN;
    loading->left_ball()->gui_flags &= ~GUI_HIDDEN;
    loading->right_ball()->gui_flags &= ~GUI_HIDDEN;
    // The sample's ring picture is 96 texture pixels wide, its balls 6.
    const float cap = (ring.x1 - ring.x0) * 6.0f / 96.0f + 1.0f;
    int lower_left = 0, lower_right = 0, upper = 0;
    for (platform::UINT y = 0; y < height_; ++y)
        for (platform::UINT x = 0; x < width_; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
            if (without[i] == bare[i]) continue;
            const float fy = static_cast<float>(y) + 0.5f, fx = static_cast<float>(x) + 0.5f;
            if (fy < cy - cap) ++upper;
            if (fy > cy + cap) ++(fx < cx ? lower_left : lower_right);
        }
    EXPECT_EQ(upper, 0);
    EXPECT_GT(lower_left, 20) << "the ring drew nothing";
    EXPECT_NEAR(lower_left, lower_right, 2 + lower_left / 10);
    ui->close_form("loading");
    ui->delete_marked_frames();
}

}  // namespace uitest

namespace uitest {

// A five-unit tooltip on the sample: three blocks, then two centred under
// the title, all inside the background the processor lays beneath them.
TEST_F(DialogPicturesGl, AFiveUnitTooltipDrawsItsBlocksInsideItsBackground) {
    UI_Game_c* ui = rig_.start_on_sample({"interface/army_tooltip.txt", "interface/army_block.png",
                                          "interface/hint_line.png", "config/army_info.txt", "texts/eng.lng",
                                          "interface/spirit_lina.png", "interface/spirit_reaper.png",
                                          "interface/spirit_sleem.png", "interface/spirit_zerock.png",
                                          "interface/hero_pet_01_norm.png"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    auto made = std::make_unique<script_session_s>();
    script_session_s* session = made.get();
    ASSERT_NE(g_core, nullptr);
    g_core->session = std::move(made);
    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
    session->hero->set_skill("explorer", 3);  // sees every stack as it is
    logic_unit_c* army = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "army1"));
    set_army(army, {{"spirit_lina", 4}, {"spirit_reaper", 3}, {"spirit_sleem", 9},
                    {"spirit_zerock", 1}, {"hero_pet_01_norm", 12}});
    auto* tooltip = new army_infobox_processing_c(army, false);
    ui->register_info_container("ari", tooltip);
    tooltip->release();
    game_form_c* form = ui->open_form(tooltip, 1, "army_info", nullptr, 0, 0);
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->frame, nullptr);
    ASSERT_EQ(tooltip->blocks.size(), 5u);
    ASSERT_NE(tooltip->background, nullptr);
    const rect_s bg = on_screen(*form, *tooltip->background);
    const std::vector<std::uint32_t> px = draw(*form);
    expect_drawn_inside(px, bg, 1, 0, 100, "tooltip");
    for (const auto& block : tooltip->blocks) {
        ASSERT_NE(block.base, nullptr);
        const rect_s b = on_screen(*form, *block.base);
        EXPECT_GE(b.x0, bg.x0);
        EXPECT_LE(b.x1, bg.x1);
        EXPECT_GE(b.y0, bg.y0);
        EXPECT_LE(b.y1, bg.y1);
    }
    expect_golden("army_tooltip_five_units.png", px);
    ui->close_form("army_info");
    ui->delete_marked_frames();
}

}  // namespace uitest

namespace uitest {

// The sample's split dialog for a stack of eight: the face of the unit, the
// two counts and the slider at half (range 1 .. 7 at 4), so the knob's own
// pixels centre on the track's middle (a pixel either way); everything lies
// inside the backdrop, and the screen matches its reference.
TEST_F(DialogPicturesGl, TheSplitDialogShowsItsKnobAtHalfTheTrack) {
    UI_Game_c* ui = rig_.start_on_sample({"interface/dlg_split.txt", "interface/loading_back.png",
                                          "interface/btn_ok.png", "interface/spirit_lina.png", "texts/eng.lng",
                                          "../../data/interface/TEX1.png", "../../data/interface/TEX1.msk"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    auto made = std::make_unique<script_session_s>();
    script_session_s* session = made.get();
    g_core->session = std::move(made);
    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
    set_army(session->hero, {{"spirit_lina", 8}});

    auto* dialog = new split_dialog_processing_c(1, 2, nullptr, "spirit_lina", 0, 8, 0);
    ui->register_info_container("spl", dialog);
    game_form_c* form = ui->open_form(dialog, 0, "dlg_split", nullptr, 0, 0);
    dialog->release();
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->frame, nullptr);
    auto* slider = dynamic_cast<gui_slider_c*>(form->find_control("slider"));
    auto* face = dynamic_cast<gui_picture_c*>(form->find_control("splface"));
    gui_frameobject_c* backdrop = form->find_control("backdrop");
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(slider->get_value(), 4);
    EXPECT_EQ(face->texture_name(), "spirit_lina.png");
    EXPECT_EQ(std::u16string(dialog->text("group1").c_str()), u"4");
    EXPECT_EQ(std::u16string(dialog->text("group2").c_str()), u"4");
    // The knob is placed by the frame's step.
    form->frame->takt(0.0);

    const std::vector<std::uint32_t> px = draw(*form);
    expect_drawn_inside(px, on_screen(*form, *backdrop), 1, 0, 1000, "dialog");
    expect_golden("split_dialog.png", px);

    slider->knob().gui_flags |= GUI_HIDDEN;
    const std::vector<std::uint32_t> without = draw(*form);
    slider->knob().gui_flags &= ~GUI_HIDDEN;
    double sum_x = 0;
    int lit = 0;
    for (platform::UINT y = 0; y < height_; ++y)
        for (platform::UINT x = 0; x < width_; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
            if (px[i] == without[i]) continue;
            sum_x += x + 0.5;
            ++lit;
        }
    ASSERT_GT(lit, 3) << "the knob drew nothing";
    const rect_s track = on_screen(*form, *slider);
    EXPECT_NEAR(sum_x / lit, (track.x0 + track.x1) * 0.5, 1.0);
    ui->close_form("dlg_split");
    ui->delete_marked_frames();
}

}  // namespace uitest

namespace uitest {

namespace {

// The dialogs at the layouts' own size, where one GUI unit is one pixel: the
// caret's one-unit column is a whole column of the screen.
class DialogPictures1024Gl : public DialogPicturesGl {
protected:
    DialogPictures1024Gl() {
        request_width_ = 1024;
        request_height_ = 768;
    }
    // Lit pixels of a screen column between two rows.
    int lit_in_column(const std::vector<std::uint32_t>& px, int x, int y0, int y1) const {
        int lit = 0;
        for (int y = y0; y < y1; ++y) lit += px[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)] != 0;
        return lit;
    }
    // The form's frame drawn over what the screen holds, read back.
    std::vector<std::uint32_t> draw_over(game_form_c& form) {
        form.frame->update(0.0f);
        const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(back_);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(width_) * height_);
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::memcpy(&out[i], &bytes[i * 4], 4);
            out[i] &= 0x00FFFFFFu;
        }
        return out;
    }
};

}  // namespace

// The sample's text entry with its edit box focused and its caret shown, then
// a queue-only message box replayed over it as the map screen's step does:
// the caret's column is lit for the caret's height beside the text, the
// columns either side of it are not, the box changes the screen only
// around itself, the caret stays lit wherever the box leaves it, and the
// screen matches its reference.
TEST_F(DialogPictures1024Gl, ATextEntryKeepsItsCaretUnderAReplayedMessageBox) {
    UI_Game_c* ui = rig_.start_on_sample({"interface/generic_form.txt", "interface/greypixel.png", "texts/common.lng",
                                          "texts/templates.lng", "texts/eng.lng",
                                          "../../data/interface/resizeable.txt", "../../data/interface/mb_sizes.txt",
                                          "../../data/interface/itextures.dat", "../../data/interface/TEX1.png",
                                          "../../data/interface/TEX1.msk"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(width_, 1024u);
    auto* carrier = new entertext_processing_c("Name the pet", "Rex", "cb");
    ui->open_form(carrier, 0, "entertext", "");
    carrier->release();
    auto* entry = dynamic_cast<game_form_entertext_c*>(ui->find_form("entertext"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->frame, nullptr);
    gui_editbox_c* box = entry->edit_box();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(gui_editbox_c::focused(), box);
    gui_picture_c* caret = box->caret_picture();
    ASSERT_NE(caret, nullptr);
    // The caret in the shown half of its blink, and kept there by the
    // drawing's zero time step.
    box->edit_flags |= gui_editbox_c::kCaretShown;
    box->blink_timer = gui_editbox_c::kBlinkPeriod;

    const std::vector<std::uint32_t> alone = draw(*entry);
    const rect_s text = on_screen(*entry, *box);
    const rect_s at = on_screen(*entry, *caret);
    const int column = static_cast<int>(std::floor(at.x0));
    const int top = static_cast<int>(std::floor(at.y0));
    const int bottom = static_cast<int>(std::floor(at.y1));
    ASSERT_GT(bottom - top, 8);
    EXPECT_GT(at.x0, text.x0) << "the caret stands after the text";
    EXPECT_GE(lit_in_column(alone, column, top, bottom), bottom - top - 1);
    // The caret's neighbours hold no caret: the text's ink ends before it and
    // nothing follows it.
    EXPECT_LT(lit_in_column(alone, column + 2, top, bottom), (bottom - top) / 2);
    // The title above the box shows the carrier's title: its ink lies in
    // the title control's rectangle.
    gui_frameobject_c* title = gui_frameobject_c::find_child(entry->frame, "title_text", false, nullptr);
    ASSERT_NE(title, nullptr);
    {
        const rect_s at_title = on_screen(*entry, *title);
        ASSERT_GT(at_title.x1, at_title.x0);
        ASSERT_GT(at_title.y1, at_title.y0);
        title->gui_flags |= GUI_HIDDEN;
        const std::vector<std::uint32_t> untitled = draw(*entry);
        title->gui_flags &= ~GUI_HIDDEN;
        EXPECT_GT(changed(alone, untitled), 50) << "the title drew nothing";
        EXPECT_EQ(changed_outside(alone, untitled, at_title), 0);
    }

    // A box asked for queue-only waits; the map screen's step takes it and
    // it opens after its short countdown.
    ui->message_box("warning", u"The name is taken.", 0, nullptr, nullptr, "", false, true);
    EXPECT_FALSE(ui->is_form_open("message_box"));
    ASSERT_EQ(ui->message_queue().size(), 1u);
    EXPECT_TRUE(ui->replay_message_queue());
    g_core->realtime_timers.update(0.002);
    game_form_c* box_form = ui->find_form("message_box");
    ASSERT_NE(box_form, nullptr);
    ASSERT_NE(box_form->frame, nullptr);
    auto* mb = dynamic_cast<mb_processing_c*>(box_form->processor());
    ASSERT_NE(mb, nullptr);
    gui_message_box_c* control = box_form->frame->find_message_box(mb->box_id());
    ASSERT_NE(control, nullptr);
    expect_centred(*control);

    RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    entry->frame->update(0.0f);
    const std::vector<std::uint32_t> px = draw_over(*box_form);
    const rect_s rc = on_screen(*box_form, *control);
    const rect_s around{rc.x0 - 4, rc.y0 - 4, rc.x1 + 4, rc.y1 + 4};
    EXPECT_EQ(changed_outside(px, alone, around), 0);
    EXPECT_GT(changed(px, alone), 100) << "the box drew nothing";
    int caret_rows = 0, lit_rows = 0;
    for (int y = top; y < bottom; ++y) {
        const float fy = static_cast<float>(y), fx = static_cast<float>(column);
        if (fx >= around.x0 && fx <= around.x1 && fy >= around.y0 && fy <= around.y1) continue;
        ++caret_rows;
        lit_rows += px[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(column)] != 0;
    }
    EXPECT_EQ(lit_rows, caret_rows);
    expect_golden("text_entry_with_queued_box.png", px);
    ui->close_form("message_box");
    ui->close_form("entertext");
    ui->delete_marked_frames();
}

}  // namespace uitest
