// The dialog processors on the real generic forms over a 1024 x 768 GUI:
// the framework's lifetimes (an unknown description, a self-deleting
// processor, deferred actions), the hint's layout and placement from
// multi_hint.txt, the popup menu's rows, size, placement and clicks from
// popup_menu.txt, the addon list and save processors, and the message box
// stopping the hero and releasing its link (or its boat's) when answered.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/core_delayed_code.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/dprocessing/popup_layout.h"
#include "game/ui/dprocessing/popup_menu_processing.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/ui_message_box.h"
#include "platform/dinput/input_feed.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/client_hero.h"
#include "game/logic/logic_server.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "tests/game/atoms/client_fixture.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

namespace {

const char* const k_dp_layout =
    "gui_begin 1024 768\n"
    "gui_object_begin simple_text\n"
    "gui_object_name title_text\n"
    "gui_object_position 100 50 300 30\n"
    "gui_object_end\n"
    "gui_end\n";

// A grey picture of 8 x 4 pixels: the separator line.
std::string dp_line_png() {
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(8, 4, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(4 * 8 * 4, 0x80));
    return std::string(png.begin(), png.end());
}

// A self-deleting processor that records its closes in a list outside it.
class dp_self_deleting_c final : public form_custom_processing_c {
public:
    explicit dp_self_deleting_c(std::vector<std::int32_t>& closes) : closes_(closes) {}
    bool on_close(close_reason_e reason) override {
        closes_.push_back(reason);
        if (reason == close_destroyed) delete this;
        return true;
    }
    void start(game_form_c&) override { closes_.push_back(-1); }

private:
    std::vector<std::int32_t>& closes_;
};

class dp_listener_c final : public gui_listener_c {
public:
    explicit dp_listener_c(int& runs) : runs_(runs) {}
    bool answer() override {
        ++runs_;
        return false;
    }

private:
    int& runs_;
};

// A listener that counts its runs and, when asked, opens another box.
class dp_box_listener_c final : public gui_listener_c {
public:
    dp_box_listener_c(int& runs, bool open_another) : runs_(runs), open_another_(open_another) {}
    bool answer() override {
        ++runs_;
        if (open_another_)
            if (UI_Game_c* ui = game_ui()) ui->message_box("warning", u"second", 0, nullptr, nullptr, "", false, false);
        return false;
    }

private:
    int& runs_;
    bool open_another_;
};

class dp_deferred_c final : public core_delayed_code_c {
public:
    void run() override { ++runs; }
    int runs = 0;
};

struct dp_rect_s {
    float x0, y0, x1, y1;
};

// Where an object of a frame shows on the screen (the frame's origin added).
dp_rect_s on_screen(const gui_frame_c* frame, const FrameObject_c* object) {
    return {frame->x + object->x, frame->y + object->y, frame->x + object->x + object->w,
            frame->y + object->y + object->h};
}

class DialogProcessors : public GenericFormsTest {
protected:
    void TearDown() override {
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        platform::InputFeed::instance().reset();
        GenericFormsTest::TearDown();
    }

    // box_layout: the "message_box" form's layout ("dp.txt", with a title
    // text, or "bare.txt", without any control).
    UI_Game_c& start(const char* box_layout = "dp.txt") {
        use_screen_1024();
        gui_update_projection();
        platform::InputFeed& feed = platform::InputFeed::instance();
        feed.reset();
        feed.addMouse(u"Mouse", 3);
        feed.setClientSize(1024, 768);
        EXPECT_TRUE(ModuleInput_c::Instance()->Initialize());
        add("dp.txt", k_dp_layout);
        add("bare.txt", "gui_begin 1024 768\ngui_end\n");
        add("line4.png", dp_line_png());
        add("multi_hint.txt",
            "line=line4.png\nmin_win_size=50\nmax_win_size=300\nside_indent=7\ntop_indent=5\n"
            "header_line_indent=3\nbottom_line_indent=4\nbottom_indent=6\ndefault=plain\n"
            "plain {\nalign_from=coords,100,200\nalign_position=bottom,right\n}\n"
            "obj {\nalign_from=object\nalign_position=top,left,4,6\n}\n"
            "obj_center {\nalign_from=object\nalign_position=bottom,center,10,0\n}\n"
            "mouse_center {\nalign_from=mouse\nalign_position=bottom,center,10,0\n}\n"
            "far {\nalign_from=coords,1020,760\nalign_position=bottom,right\n}\n"
            "near {\nalign_from=coords,-50,-40\nalign_position=bottom,right\n}\n");
        add("popup_menu.txt",
            "items_menu {\ntype=0\nwidth_max=200\nwidth_min=40\nitem_height=20\nleft_indent=3\nright_indent=4\n"
            "top_offset=2\nleft_offset=5\nline=line4.png\nalign_position=bottom,right,0,0\nitem_normal=line4.png\n"
            "item_on_focus=line4.png\nitem_on_press=line4.png\nitem_disabled=line4.png\n}\n"
            "corner_menu {\nwidth_min=40\nitem_height=20\nleft_indent=3\nright_indent=4\ntop_offset=2\n"
            "left_offset=5\nline=line4.png\nalign_position=top,left,4,6\n}\n"
            "no_line {\nwidth_min=40\nitem_height=20\ntop_offset=2\n}\n");
        UI_Game_c& ui = start_ui("forms {\n"
                                 "arena_hint {\nform=hint\nui=dp.txt\n}\n"
                                 "hero_hint {\nform=hint\nui=dp.txt\n}\n"
                                 "items_menu {\nform=popup_menu\nui=dp.txt\n}\n"
                                 "dlg {\nform=dialog\nui=dp.txt\n}\n"
                                 "message_box {\nform=mb\nui=" + std::string(box_layout) + "\n}\n"
                                 "}\n"
                                 "mbox {\ndefault=0,0,0,0,1,1,1,1\nwarning=0,0,0,0,1,1,0,1\n}\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        game_config().load_tables();
        return ui;
    }

    hint_processing_c* open_hint(UI_Game_c& ui, hint_request_s request) {
        auto* processor = new hint_processing_c(std::move(request));
        return ui.open_form(processor, 0, "arena_hint", "", 0, 0) != nullptr ? processor : nullptr;
    }

    // A menu of the block of popup_menu.txt at the anchor with the items.
    popup_menu_processing_c* make_menu(const char16_t* block, std::int32_t x, std::int32_t y) {
        if (File_c* file = FileOpenByName("popup_menu.txt")) {
            menus_.clear();
            menus_.load_from_buffer(file->GetData(), file->GetSize(), false);
            FileClose(file);
        }
        return new popup_menu_processing_c(menus_.get_block(block), x, y);
    }

    // The pointer moved to (x, y) and clicked with the left button, through
    // the window messages the game UI reads.
    void click(UI_Game_c& ui, std::int32_t x, std::int32_t y) {
        if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->SetPosition(static_cast<float>(x), static_cast<float>(y));
        ui.on_mouse_message(0x0200, 0);
        ui.on_mouse_message(0x0201, 0);
        ui.on_mouse_message(0x0202, 0);
    }

    // A key pressed and released through the game UI's key callback.
    static void key(UI_Game_c& ui, std::uintptr_t virtual_key, std::int32_t scan) {
        const auto data = static_cast<std::intptr_t>(scan) << 16;
        ui.on_key_message(0x0100, virtual_key, data);
        ui.on_key_message(0x0101, virtual_key, data | (static_cast<std::intptr_t>(3) << 30));
    }

    static float text_width(gui_frame_c* frame, const std::u16string& text, std::int32_t wrap) {
        float w = 0.0f, h = 0.0f;
        gui_message_box_c::measure_with_font(frame, text, wrap, w, h);
        return w;
    }

    servlib::block_par_c menus_;
};

}  // namespace

// ---- framework ------------------------------------------------------------------------------

TEST_F(DialogProcessors, AProcessorOfAFormThatCannotOpenIsClosedOnceAndFreed) {
    UI_Game_c& ui = start();
    std::vector<std::int32_t> closes;
    EXPECT_EQ(ui.open_form(new dp_self_deleting_c(closes), 0, "no_such_form", "", 0, 0), nullptr);
    EXPECT_EQ(closes, std::vector<std::int32_t>{3});  // never started, closed once (ASan: freed once)
    EXPECT_TRUE(warned("Form description not found: no_such_form"));
    EXPECT_TRUE(stack_names(ui).empty());

    // The save processor goes with the form that failed, and with its form.
    EXPECT_EQ(ui.open_form(new save_processing_c(), 0, "no_such_form", "", 0, 0), nullptr);
    auto* save = new save_processing_c();
    EXPECT_TRUE(save->is_escape_ignored());
    EXPECT_TRUE(save->is_enter_ignored());
    game_form_c* form = ui.open_form(save, 0, "dlg", "", 0, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->processor(), save);
    // Escape and Enter are left to the form's own buttons.
    form->input(true, 27, game_form_generic_c::kScanEscape);
    form->input(true, 13, game_form_generic_c::kScanEnter);
    EXPECT_TRUE(ui.is_form_open("dlg"));
    ui.close_form("dlg");  // ASan reports the processor if it outlived its form
    EXPECT_FALSE(ui.is_form_open("dlg"));
}

TEST_F(DialogProcessors, AFormWhoseProcessorDiedKeepsOnlyItsButtons) {
    UI_Game_c& ui = start();
    std::vector<std::int32_t> closes;
    auto* processor = new dp_self_deleting_c(closes);
    game_form_c* form = ui.open_form(processor, 0, "dlg", "", 0, 0);
    ASSERT_NE(form, nullptr);
    delete processor;  // as a registry replacing its container does
    EXPECT_EQ(form->processor(), nullptr);
    EXPECT_TRUE(form->input(true, 27, game_form_generic_c::kScanEscape));
    EXPECT_TRUE(form->input(true, 13, game_form_generic_c::kScanEnter));
    EXPECT_TRUE(ui.is_form_open("dlg"));
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_ok"));
    EXPECT_FALSE(ui.is_form_open("dlg"));
    EXPECT_EQ(closes, std::vector<std::int32_t>{-1});  // started, never asked after it died
}

TEST_F(DialogProcessors, ADeferredActionDestroyedBeforeTheUpdateNeverRuns) {
    start();
    auto doomed = std::make_unique<dp_deferred_c>();
    dp_deferred_c kept;
    core->post_deferred(doomed.get());
    core->post_deferred(&kept);
    core->post_deferred(&kept);
    doomed.reset();
    core->realtime_timers.update(0.016);
    EXPECT_EQ(kept.runs, 1);
}

TEST_F(DialogProcessors, OpeningAnyFormClosesTheHint) {
    UI_Game_c& ui = start();
    ASSERT_NE(open_hint(ui, {u"", u"first", 0, 0, 0, 0, u"plain"}), nullptr);
    // The same description again: the open hint is raised, the new
    // processor freed (ASan).
    EXPECT_EQ(open_hint(ui, {u"", u"again", 0, 0, 0, 0, u"plain"}), nullptr);
    auto* second = new hint_processing_c({u"", u"second", 0, 0, 0, 0, u"plain"});
    ASSERT_NE(ui.open_form(second, 0, "hero_hint", "", 0, 0), nullptr);  // replaces the first
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"hero_hint"});
    ASSERT_NE(ui.open_form(nullptr, 0, "dlg", "", 0, 0), nullptr);
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"dlg"});
}

// ---- text routines --------------------------------------------------------------------------

TEST(PopupLayout, FieldsPlacementAndTheLowerSection) {
    using namespace popup_layout;
    EXPECT_EQ(wstr_count_fields(u"", u","), 0);
    EXPECT_EQ(wstr_count_fields(u"a", u""), 0);
    EXPECT_EQ(wstr_count_fields(u"a", u","), 1);
    EXPECT_EQ(wstr_count_fields(u",,", u","), 3);
    EXPECT_EQ(wstr_count_fields(u"a;b,c", u",;"), 3);

    struct align_case_s {
        const char16_t* value;
        bool center;
        std::uint32_t flags;
        std::int32_t dx, dy;
    } const aligns[] = {
        {u"", true, kAbove | kRight, 0, 0},
        {u"top", true, kAbove | kRight, 0, 0},
        {u"top,left,4,6", false, kAbove | kLeft, 4, 6},
        {u"bottom,right", false, kBelow | kRight, 0, 0},
        {u"Top,center,-3,x", true, kBelow | kCenter, -3, 0},
        {u"top,center,1,2", false, kAbove | kRight, 1, 2},
        {u"x,y,99999999999,7", false, kBelow | kRight, 1000000, 7},
    };
    for (const align_case_s& c : aligns) {
        const align_s a = parse_align_position(c.value, c.center);
        EXPECT_EQ(a.flags, c.flags) << std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value));
        EXPECT_EQ(a.dx, c.dx);
        EXPECT_EQ(a.dy, c.dy);
    }

    const std::u16string mouse = u"mouse", object = u"object", coords = u"coords,12,-7", other = u"elsewhere";
    EXPECT_EQ(parse_align_from(nullptr).kind, kAnchorMouse);
    EXPECT_EQ(parse_align_from(&mouse).kind, kAnchorMouse);
    EXPECT_EQ(parse_align_from(&object).kind, kAnchorObject);
    const align_from_s c = parse_align_from(&coords);
    EXPECT_EQ(c.kind, kAnchorCoords);
    EXPECT_EQ(c.x, 12);
    EXPECT_EQ(c.y, -7);
    EXPECT_EQ(parse_align_from(&other).kind, 0u);

    struct split_case_s {
        const char16_t* text;
        const char16_t* main;
        const char16_t* lower;
        bool has_lower;
    } const splits[] = {
        {u"plain", u"plain", u"", false},
        {u"main<ud>low<ude>", u"main", u"low", true},
        {u"main<ud>low<ude>tail", u"maintail", u"low", true},
        {u"main<ud>low", u"main<ud>low", u"", false},
        {u"a<ude>b<ud>c", u"a<ude>b<ud>c", u"", false},
        {u"<ud><ude>", u"", u"", true},
    };
    for (const split_case_s& s : splits) {
        const lower_split_s r = split_lower_section(s.text);
        EXPECT_EQ(r.main, s.main);
        EXPECT_EQ(r.lower, s.lower);
        EXPECT_EQ(r.has_lower, s.has_lower);
    }
    EXPECT_EQ(round_even(2.5f), 2);
    EXPECT_EQ(round_even(3.5f), 4);
    EXPECT_EQ(round_even(-2.5f), -2);
}

// ---- hint -----------------------------------------------------------------------------------

TEST_F(DialogProcessors, AHintOfMainTextIsSizedByItsMargins) {
    UI_Game_c& ui = start();
    hint_processing_c* hint = open_hint(ui, {u"", u"Short main text", 0, 0, 0, 0, u"plain"});
    ASSERT_NE(hint, nullptr);
    gui_frame_c* frame = ui.find_form("arena_hint")->frame;
    ASSERT_NE(hint->background, nullptr);
    ASSERT_NE(hint->main_text, nullptr);
    EXPECT_EQ(hint->header_text, nullptr);
    EXPECT_EQ(hint->first_line, nullptr);
    EXPECT_EQ(hint->lower_text, nullptr);
    const float wm = text_width(frame, u"Short main text", 300);
    ASSERT_GT(wm, 0.0f);
    EXPECT_FLOAT_EQ(hint->background->w, std::floor(wm) + 14.0f);
    EXPECT_FLOAT_EQ(hint->background->h, hint->main_text->h + 10.0f);
    EXPECT_FLOAT_EQ(hint->main_text->x, 107.0f);
    EXPECT_FLOAT_EQ(hint->main_text->y, 205.0f);
    const dp_rect_s bg = on_screen(frame, hint->background);
    EXPECT_FLOAT_EQ(bg.x0, 100.0f);  // below and right of the coordinates, no offset
    EXPECT_FLOAT_EQ(bg.y0, 200.0f);
    EXPECT_EQ(frame->head(), hint->background);  // beneath everything
}

TEST_F(DialogProcessors, AHeaderAndALowerSectionAddTheirLines) {
    UI_Game_c& ui = start();
    const std::u16string header = u"A header much wider than the text below it";
    hint_processing_c* hint = open_hint(ui, {header, u"Main<ud>Lower part<ude>", 0, 0, 0, 0, u"plain"});
    ASSERT_NE(hint, nullptr);
    gui_frame_c* frame = ui.find_form("arena_hint")->frame;
    ASSERT_NE(hint->header_text, nullptr);
    ASSERT_NE(hint->first_line, nullptr);
    ASSERT_NE(hint->lower_text, nullptr);
    ASSERT_NE(hint->second_line, nullptr);
    const float wh = std::floor(text_width(frame, header, 0));
    EXPECT_GT(wh, text_width(frame, u"Main", 300));
    EXPECT_FLOAT_EQ(hint->background->w, wh + 14.0f);
    // Header, line, main text, line, lower section, each gap as configured.
    EXPECT_FLOAT_EQ(hint->header_text->y, 205.0f);
    EXPECT_FLOAT_EQ(hint->first_line->y, std::nearbyint(hint->header_text->y + hint->header_text->h + 3.0f));
    EXPECT_FLOAT_EQ(hint->first_line->w, wh);
    EXPECT_FLOAT_EQ(hint->first_line->h, 4.0f);
    EXPECT_FLOAT_EQ(hint->main_text->y, hint->first_line->y + 4.0f + 3.0f);
    EXPECT_FLOAT_EQ(hint->second_line->y, std::nearbyint(hint->main_text->y + hint->main_text->h + 3.0f));
    EXPECT_FLOAT_EQ(hint->lower_text->y, hint->second_line->y + 4.0f + 4.0f);
    EXPECT_FLOAT_EQ(hint->background->h, std::nearbyint(hint->lower_text->y + hint->lower_text->h - 200.0f) + 6.0f);
    // The main text holds only what lies outside the tags.
    EXPECT_FLOAT_EQ(hint->main_text->w, std::floor(text_width(frame, u"Main", 300)));

    // "<ud>" without "<ude>" stays in the main text.
    hint = open_hint(ui, {u"", u"Main<ud>Lower", 0, 0, 0, 0, u"plain"});
    ui.close_form("arena_hint");
    hint = open_hint(ui, {u"", u"Main<ud>Lower", 0, 0, 0, 0, u"plain"});
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->lower_text, nullptr);
    EXPECT_EQ(hint->second_line, nullptr);
}

TEST_F(DialogProcessors, HintsArePlacedAtTheirAnchorsAndKeptOnScreen) {
    UI_Game_c& ui = start();
    struct case_s {
        const char16_t* style;
        std::int32_t mouse_x, mouse_y;
        // Expected: the left and top of the background on screen, as a
        // function of its width and height.
        float (*left)(float w);
        float (*top)(float h);
    } const cases[] = {
        // Object (300, 300)-(340, 330), above and left by 4 and 6: the
        // bottom-right corner 4 left of and 6 above the object's corner.
        {u"obj", 0, 0, [](float w) { return 300.0f - 4.0f - w; }, [](float h) { return 300.0f - 6.0f - h; }},
        // Centred on the object by half of dx; below by the object's height.
        {u"obj_center", 0, 0, [](float w) { return 300.0f - std::trunc((10.0f + w) / 2.0f); },
         [](float) { return 330.0f; }},
        // Centred at the mouse: no horizontal effect.
        {u"mouse_center", 400, 300, [](float) { return 400.0f; }, [](float) { return 300.0f; }},
        // Past the right and bottom edges: 5 units inside.
        {u"far", 0, 0, [](float w) { return 1024.0f - 5.0f - w; }, [](float h) { return 768.0f - 5.0f - h; }},
        // Before the left and top edges: at 5.
        {u"near", 0, 0, [](float) { return 5.0f; }, [](float) { return 5.0f; }},
        // An unknown style: the default block's coordinates.
        {u"missing", 0, 0, [](float) { return 100.0f; }, [](float) { return 200.0f; }},
    };
    for (const case_s& c : cases) {
        const std::string name(c.style, c.style + std::char_traits<char16_t>::length(c.style));
        if (InputDeviceMouse_c* mouse = InputGetMouse())
            mouse->SetPosition(static_cast<float>(c.mouse_x), static_cast<float>(c.mouse_y));
        ui.close_form("arena_hint");
        hint_processing_c* hint = open_hint(ui, {u"", u"Placed text", 300, 300, 340, 330, c.style});
        ASSERT_NE(hint, nullptr) << name;
        gui_frame_c* frame = ui.find_form("arena_hint")->frame;
        const dp_rect_s bg = on_screen(frame, hint->background);
        EXPECT_FLOAT_EQ(bg.x0, c.left(hint->background->w)) << name;
        EXPECT_FLOAT_EQ(bg.y0, c.top(hint->background->h)) << name;
    }
    EXPECT_TRUE(warned("[multi_hint.txt] : [missing] not found"));
}

// ---- popup menu -----------------------------------------------------------------------------

TEST_F(DialogProcessors, PopupMenusAreSizedByTheirItemsAndSeparatedBetweenThem) {
    UI_Game_c& ui = start();
    for (int n : {0, 1, 3}) {
        popup_menu_processing_c* menu = make_menu(u"items_menu", 100, 100);
        int runs = 0;
        const std::u16string labels[] = {u"Use", u"Throw away the item", u"Look"};
        for (int i = 0; i < n; ++i) EXPECT_TRUE(menu->add_item({labels[i], std::make_unique<dp_listener_c>(runs), false}));
        ASSERT_NE(ui.open_form(menu, 0, "items_menu", "", 0, 0), nullptr) << n;
        gui_frame_c* frame = ui.find_form("items_menu")->frame;
        float widest = 0.0f;
        for (int i = 0; i < n; ++i) widest = std::max(widest, text_width(frame, labels[i], 200));
        const float w = std::max(std::floor(widest), 40.0f);
        EXPECT_FLOAT_EQ(menu->background->w, w + 3.0f + 4.0f + 2.0f * 5.0f) << n;
        const float step = 4.0f + 2.0f;  // the line's height and 2
        EXPECT_FLOAT_EQ(menu->background->h, n * 20.0f + std::max(n - 1, 0) * step + 2.0f * 2.0f) << n;
        int separators = 0;
        for (int i = 0; i < n; ++i) {
            ASSERT_NE(menu->buttons[i], nullptr);
            ASSERT_NE(menu->texts[i], nullptr);
            EXPECT_FLOAT_EQ(menu->buttons[i]->y, 2.0f + i * (20.0f + step)) << n;
            EXPECT_FLOAT_EQ(menu->buttons[i]->w, w + 7.0f);
            // Each text centred in its own row.
            EXPECT_GE(menu->texts[i]->y, menu->buttons[i]->y - 1.0f);
            EXPECT_LE(menu->texts[i]->y, menu->buttons[i]->y + 20.0f);
            if (menu->separators[i] != nullptr) {
                ++separators;
                EXPECT_FLOAT_EQ(menu->separators[i]->y, menu->buttons[i]->y + 1.0f + 20.0f);
                EXPECT_FLOAT_EQ(menu->separators[i]->w, w + 7.0f);
            }
        }
        EXPECT_EQ(separators, std::max(n - 1, 0)) << n;  // only between items
        EXPECT_EQ(menu->separators[static_cast<std::size_t>(std::max(n - 1, 0))], nullptr);
        EXPECT_FLOAT_EQ(frame->x, 100.0f);
        EXPECT_FLOAT_EQ(frame->y, 100.0f);
        ui.close_form("items_menu");  // ASan: the processor went with it
        EXPECT_EQ(runs, 0);
    }
}

TEST_F(DialogProcessors, PopupMenusArePlacedAndKeptOnScreen) {
    UI_Game_c& ui = start();
    struct case_s {
        const char16_t* block;
        std::int32_t x, y;
        float (*left)(float w);
        float (*top)(float h);
    } const cases[] = {
        {u"corner_menu", 500, 400, [](float w) { return 500.0f - 4.0f - w; }, [](float h) { return 400.0f - 6.0f - h; }},
        {u"items_menu", 1020, 760, [](float w) { return 1019.0f - w; }, [](float h) { return 763.0f - h; }},
        {u"corner_menu", 10, 10, [](float) { return 5.0f; }, [](float) { return 5.0f; }},
    };
    for (const case_s& c : cases) {
        popup_menu_processing_c* menu = make_menu(c.block, c.x, c.y);
        int runs = 0;
        menu->add_item({u"One", std::make_unique<dp_listener_c>(runs), false});
        menu->add_item({u"Two", std::make_unique<dp_listener_c>(runs), false});
        ASSERT_NE(ui.open_form(menu, 0, "items_menu", "", 0, 0), nullptr);
        gui_frame_c* frame = ui.find_form("items_menu")->frame;
        const dp_rect_s bg = on_screen(frame, menu->background);
        EXPECT_FLOAT_EQ(bg.x0, c.left(menu->background->w)) << c.x;
        EXPECT_FLOAT_EQ(bg.y0, c.top(menu->background->h)) << c.x;
        ui.close_form("items_menu");
    }
}

TEST_F(DialogProcessors, PopupItemsAnswerClicksUnlessDisabled) {
    UI_Game_c& ui = start();
    popup_menu_processing_c* menu = make_menu(u"items_menu", 100, 100);
    int enabled_runs = 0, disabled_runs = 0;
    EXPECT_TRUE(menu->add_item({u"Use", std::make_unique<dp_listener_c>(enabled_runs), false}));
    EXPECT_TRUE(menu->add_item({u"Drop", std::make_unique<dp_listener_c>(disabled_runs), true}));
    for (int i = 2; i < 10; ++i) EXPECT_TRUE(menu->add_item({u"More", nullptr, false}));
    int refused_runs = 0;
    EXPECT_FALSE(menu->add_item({u"Eleventh", std::make_unique<dp_listener_c>(refused_runs), false}));  // ASan: freed
    EXPECT_EQ(menu->item_count, 10);
    ASSERT_NE(ui.open_form(menu, 0, "items_menu", "", 0, 0), nullptr);
    gui_frame_c* frame = ui.find_form("items_menu")->frame;
    EXPECT_EQ(menu->buttons[1]->state(), gui_button_c::STATE_DISABLED);
    EXPECT_NE(menu->buttons[0]->state(), gui_button_c::STATE_DISABLED);
    // The disabled item's text begins with the disabled label.
    EXPECT_FLOAT_EQ(menu->texts[1]->w,
                    std::floor(text_width(frame, u"<label=popup_disabled>Drop", 200)));

    // Every event counts as handled.
    EXPECT_TRUE(menu->event(*ui.find_form("items_menu"), GUI_EVENT_CLICK, "x"));
    const dp_rect_s use = on_screen(frame, menu->buttons[0]);
    const dp_rect_s drop = on_screen(frame, menu->buttons[1]);
    click(ui, static_cast<int>(use.x0) + 5, static_cast<int>(use.y0) + 5);
    EXPECT_EQ(enabled_runs, 1);
    EXPECT_TRUE(ui.is_form_open("items_menu"));  // the listener did not close it
    // The disabled button takes no click: its listener never runs, and the
    // click, taken by no control, closes the menu.
    click(ui, static_cast<int>(drop.x0) + 5, static_cast<int>(drop.y0) + 5);
    EXPECT_EQ(disabled_runs, 0);
    EXPECT_EQ(refused_runs, 0);
    EXPECT_FALSE(ui.is_form_open("items_menu"));
    ui.delete_marked_frames();
}

TEST_F(DialogProcessors, AMenuWithoutLineStepsTextsLikeButtons) {
    UI_Game_c& ui = start();
    popup_menu_processing_c* menu = make_menu(u"no_line", 100, 100);
    for (int i = 0; i < 3; ++i) menu->add_item({u"Row", nullptr, false});
    ASSERT_NE(ui.open_form(menu, 0, "items_menu", "", 0, 0), nullptr);
    EXPECT_FLOAT_EQ(menu->background->h, 3 * 20.0f + 2 * 2.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(menu->buttons[i]->y, 2.0f + 20.0f * i);
        EXPECT_FLOAT_EQ(menu->texts[i]->y - menu->buttons[i]->y, menu->texts[0]->y - menu->buttons[0]->y) << i;
    }
}

// ---- message box ----------------------------------------------------------------------------

TEST_F(DialogProcessors, AnsweredBoxesUnpauseCloseAndThenCallTheirListener) {
    UI_Game_c& ui = start();
    int ok_runs = 0, cancel_runs = 0, second_runs = 0;
    ui.message_box("warning", u"First", 0x100, std::make_unique<dp_box_listener_c>(ok_runs, true),
                   std::make_unique<dp_box_listener_c>(cancel_runs, false), "", false, false);
    ASSERT_TRUE(ui.is_form_open("message_box"));
    EXPECT_EQ(ui.message_box_processors(), 1u);
    EXPECT_NE(ui.pause_flags & 0x100, 0u);
    gui_frame_c* frame = ui.find_form("message_box")->frame;
    ASSERT_NE(frame, nullptr);
    auto* box = dynamic_cast<mb_processing_c*>(ui.find_form("message_box")->processor());
    ASSERT_NE(box, nullptr);
    gui_message_box_c* control = frame->find_message_box(box->box_id());
    ASSERT_NE(control, nullptr);
    EXPECT_NE(control->ok_button(), nullptr);
    EXPECT_EQ(control->cancel_button(), nullptr);  // the style has no Cancel

    // Escape has no button to press.
    key(ui, 27, 1);
    EXPECT_TRUE(ui.is_form_open("message_box"));
    EXPECT_EQ(cancel_runs, 0);

    // A second request waits while this box is up.
    int queued_runs = 0;
    ui.message_box("warning", u"Queued", 0, std::make_unique<dp_box_listener_c>(queued_runs, false), nullptr, "",
                   false, false);
    EXPECT_EQ(ui.message_queue().size(), 1u);

    // Enter: unpaused, the form and its processor gone, then the listener,
    // which opens another box at once.
    key(ui, 13, 28);
    EXPECT_EQ(ok_runs, 1);
    EXPECT_EQ(cancel_runs, 0);  // deleted with its processor, never called (ASan: freed)
    EXPECT_EQ(ui.pause_flags & 0x100, 0u);
    ASSERT_TRUE(ui.is_form_open("message_box"));
    auto* second = dynamic_cast<mb_processing_c*>(ui.find_form("message_box")->processor());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), u"second");
    EXPECT_EQ(ui.message_box_processors(), 1u);
    // The old frame, with the button that held the running listener, goes in
    // the next frame's deletion pass.
    ui.delete_marked_frames();

    // The second box: no listeners, no pause bits.
    const std::uint32_t paused = ui.pause_flags;
    key(ui, 13, 28);
    EXPECT_FALSE(ui.is_form_open("message_box"));
    EXPECT_EQ(ui.pause_flags, paused);
    EXPECT_EQ(ui.message_box_processors(), 0u);
    EXPECT_EQ(ok_runs, 1);
    EXPECT_EQ(second_runs, 0);
    ui.delete_marked_frames();

    // The queued box comes with the map's replay step.
    EXPECT_TRUE(ui.replay_message_queue());
    core->realtime_timers.update(0.002);
    ASSERT_TRUE(ui.is_form_open("message_box"));
    EXPECT_EQ(dynamic_cast<mb_processing_c*>(ui.find_form("message_box")->processor())->text(), u"Queued");
    key(ui, 13, 28);
    EXPECT_EQ(queued_runs, 1);
    ui.delete_marked_frames();
}

// The hero on a map (a real hero atom and client), a puppet it links to and
// a boat, with the logic server running: the box stops the hero through the
// server's break-path command as it opens, and its answer releases the
// hero's link, or the boat's while the hero rides it.
class DialogHeroPath : public DialogProcessors {
protected:
    void SetUp() override {
        DialogProcessors::SetUp();
        // A server an earlier test left running would break the path the
        // first test expects to stay.
        ModuleLogicServer_c::destroy();
        saved_kind_ = atom_register_kind(ATOM_KIND_HERO, nullptr);
        atom_hero_install();
        map_ = clienttest::make_map();
        walker_ = clienttest::walker_definition("0.4", {{0, "0.6"}});
        boat_definition_ = worldtest::make_definition("skiff", "boat");
    }
    void TearDown() override {
        g_core->hero_atom = nullptr;
        hero_atom_.reset();
        map_.reset();
        ModuleLogicServer_c::destroy();
        atom_register_kind(ATOM_KIND_HERO, saved_kind_);
        DialogProcessors::TearDown();
    }
    // The hero atom of a plain hero definition, the core's current hero.
    client_hero_c* make_hero() {
        core->atoms.insert_owned("hero_main_0", worldtest::make_definition("hero_main_0", "hero").release());
        atom_c* atom = atom_c::create(map_.get(), 1, servlib::str_c("hero_main_0"), core->find_atom_data("hero_main_0"),
                                      nullptr, nullptr, nullptr);
        hero_atom_.reset(dynamic_cast<atom_hero_c*>(atom));
        if (hero_atom_ == nullptr) return nullptr;
        g_core->hero_atom = hero_atom_.get();
        return hero_atom_->hero_client();
    }
    client_c* make_puppet(std::uint32_t uid) {
        return clienttest::add_client<client_automoved_c>(*map_, *walker_, 3, uid);
    }
    client_boat_c* make_boat(std::uint32_t uid) {
        return clienttest::add_client<client_boat_c>(*map_, *boat_definition_, 15, uid);
    }
    // A walking brain on the hero, on its way to the hero's target.
    static brain_c* walking(client_hero_c* hero) {
        auto* walk = new brain_map_actor_follow_path_c();
        hero->set_brain(walk, true);
        hero->flags |= CLIENT_TO_HERO;
        return walk;
    }

    std::unique_ptr<game_location_map_c> map_;
    std::unique_ptr<atom_hero_c> hero_atom_;
    std::unique_ptr<servlib::storage_folder_c> walker_, boat_definition_;
    atom_factory_t saved_kind_ = nullptr;
};

TEST_F(DialogHeroPath, ABoxStopsTheHeroAndItsAnswerReleasesTheHerosLink) {
    UI_Game_c& ui = start();
    client_hero_c* hero = make_hero();
    ASSERT_NE(hero, nullptr);
    client_c* puppet = make_puppet(2);
    hero->attach(hero, puppet);

    // Without a logic server the box leaves the hero walking.
    brain_c* walk = walking(hero);
    ui.message_box("warning", u"Halt", 0, nullptr, nullptr, "", false, false);
    ASSERT_TRUE(ui.is_form_open("message_box"));
    EXPECT_FALSE(walk->finished());
    EXPECT_NE(hero->flags & CLIENT_TO_HERO, 0u);
    key(ui, 13, 28);
    ui.delete_marked_frames();
    EXPECT_EQ(hero->flags & CLIENT_TO_HERO, 0u);  // the answer's release
    EXPECT_EQ(hero->puppet(), nullptr);

    // With the server, command 13 stops every walking brain as the box
    // opens; the link stays until the answer.
    ModuleLogicServer_c::instance()->start_server(nullptr, true);
    hero->attach(hero, puppet);
    walk = walking(hero);
    ui.message_box("warning", u"Halt", 0, nullptr, nullptr, "", false, false);
    ASSERT_TRUE(ui.is_form_open("message_box"));
    EXPECT_TRUE(walk->finished());
    EXPECT_EQ(hero->flags & CLIENT_TO_HERO, 0u);
    EXPECT_EQ(hero->puppet(), puppet);
    hero->flags |= CLIENT_TO_HERO;  // set again while the box is up
    key(ui, 13, 28);
    EXPECT_FALSE(ui.is_form_open("message_box"));
    EXPECT_EQ(hero->flags & CLIENT_TO_HERO, 0u);
    EXPECT_EQ(hero->puppet(), nullptr);
    ui.delete_marked_frames();
}

TEST_F(DialogHeroPath, AnAnswerWhileTheHeroRidesABoatReleasesTheBoatsLink) {
    UI_Game_c& ui = start();
    ModuleLogicServer_c::instance()->start_server(nullptr, true);
    client_hero_c* hero = make_hero();
    ASSERT_NE(hero, nullptr);
    client_c* own = make_puppet(2);
    client_c* boats = make_puppet(3);
    client_boat_c* boat = make_boat(4);
    boat->embark(hero);
    ASSERT_EQ(hero->get_boat(), boat);
    ASSERT_NE(hero->flags & CLIENT_ABOARD, 0u);
    hero->attach(hero, own);
    boat->attach(boat, boats);

    ui.message_box("warning", u"Ahoy", 0, nullptr, nullptr, "", false, false);
    ASSERT_TRUE(ui.is_form_open("message_box"));
    EXPECT_EQ(boat->puppet(), boats);
    key(ui, 13, 28);
    EXPECT_FALSE(ui.is_form_open("message_box"));
    EXPECT_EQ(boat->puppet(), nullptr);
    EXPECT_EQ(hero->puppet(), own);  // the hero's own link is not the one released
    ui.delete_marked_frames();
}

TEST_F(DialogProcessors, ABoxWithCancelAnswersEscapeWithTheCancelListener) {
    UI_Game_c& ui = start();
    int ok_runs = 0, cancel_runs = 0;
    ui.message_box("default", u"Sure?", 0, std::make_unique<dp_box_listener_c>(ok_runs, false),
                   std::make_unique<dp_box_listener_c>(cancel_runs, false), "", false, false);
    ASSERT_TRUE(ui.is_form_open("message_box"));
    key(ui, 27, 1);
    EXPECT_EQ(cancel_runs, 1);
    EXPECT_EQ(ok_runs, 0);  // freed with the box's frame (ASan)
    EXPECT_FALSE(ui.is_form_open("message_box"));
    ui.delete_marked_frames();
}

TEST_F(DialogProcessors, ABoxOnALayoutWithoutControlsStillAnswers) {
    UI_Game_c& ui = start("bare.txt");
    int ok_runs = 0;
    ui.message_box("warning", u"Bare", 0x100, std::make_unique<dp_box_listener_c>(ok_runs, false), nullptr, "", false,
                   false);
    ASSERT_TRUE(ui.is_form_open("message_box"));
    gui_frame_c* frame = ui.find_form("message_box")->frame;
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(gui_frameobject_c::find_child(frame, "title_text", false, nullptr), nullptr);
    auto* box = dynamic_cast<mb_processing_c*>(ui.find_form("message_box")->processor());
    ASSERT_NE(box, nullptr);
    gui_message_box_c* control = frame->find_message_box(box->box_id());
    ASSERT_NE(control, nullptr);
    EXPECT_NE(control->ok_button(), nullptr);
    key(ui, 13, 28);
    EXPECT_EQ(ok_runs, 1);
    EXPECT_FALSE(ui.is_form_open("message_box"));
    EXPECT_EQ(ui.pause_flags & 0x100, 0u);
    ui.delete_marked_frames();
}

TEST_F(DialogProcessors, AMessageBoxProcessorOnAnotherFormIsFatal) {
    UI_Game_c& ui = start();
    EXPECT_DEATH(ui.open_form(new mb_processing_c(u"warning", u"x", 0, nullptr, nullptr), 0, "dlg", "", 0, 0),
                 "NULL pointer conversion: source/ui/game/dprocessing/dprocess_mb:109");
    EXPECT_DEATH(ui.open_form(new hint_processing_c(hint_request_s{}), 0, "dlg", "", 0, 0),
                 "NULL pointer conversion: source/ui/game/dprocessing/dprocess_hint:125");
    EXPECT_DEATH(ui.open_form(new popup_menu_processing_c(nullptr, 0, 0), 0, "dlg", "", 0, 0),
                 "NULL pointer conversion: source/ui/game/dprocessing/dprocess_popup_menu:107");
}

// ---- addon list and save ----------------------------------------------------------------------

TEST_F(DialogProcessors, TheAddonListFindsTheFirstEqualChoiceAndHandsItBack) {
    start();
    addon_list_t list;
    for (auto [session, addon] : {std::pair{"base", "red"}, std::pair{"other", "blue"}, std::pair{"base", "red"}}) {
        auto entry = std::make_unique<addon_desc_c>();
        entry->session = session;
        entry->addon = addon;
        list.push_back(std::move(entry));
    }
    addon_choice confirmed;
    auto* processor = new addons_processing_c(&list, {"base", "red"}, [&](const addon_choice& c) { confirmed = c; });
    EXPECT_EQ(processor->find_current(), list[0].get());  // the first of two equal entries
    processor->set_current({"base", "blue"});             // same add-on, other session
    EXPECT_EQ(processor->find_current(), nullptr);
    processor->set_current({"other", "blue"});
    EXPECT_EQ(processor->find_current(), list[1].get());
    processor->update_addons_button_text();
    EXPECT_EQ(confirmed.session, "other");
    EXPECT_EQ(confirmed.addon, "blue");
    EXPECT_TRUE(processor->on_close(close_ok));
    EXPECT_TRUE(processor->on_close(close_destroyed));  // freed here (ASan)

    addons_processing_c empty(nullptr, {"base", ""}, nullptr);
    EXPECT_EQ(empty.find_current(), nullptr);
    empty.update_addons_button_text();  // no menu to tell: nothing happens
}

}  // namespace uitest
