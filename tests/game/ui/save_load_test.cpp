// The save and load screen on its real class over a test layout, with saves
// in a temporary personal folder on the virtual clock: the list's order and
// rows, the scroll bar, the old-save question, failed loads, damaged saves
// (listed, never loaded, deletable, every other save untouched), deletion
// and its new selection, save mode's new slot, a save that cannot be
// written leaving the old one as it was, and the details' helpers.
#include "tests/game/ui/ui_fixture.h"

#include "tests/engine/servlib/bitmap_test_tools.h"
#include "tests/game/ui/save_fixture.h"

#include "engine/gui/gui_animation.h"
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/gui/gui_slider_vertical.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/session/save_manager.h"
#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/forms/form_menu.h"
#include "game/ui/forms/form_save_load.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/platform/win/virtual_clock_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace uitest {
namespace {

namespace fs = std::filesystem;

// Every control the screen requires, at places of a 1024 x 768 layout.
std::string save_load_layout() {
    // The layout is text that runs as a console script: a begin line with the design size, one
    // block per control, and an end line.
    std::string text = "gui_begin 1024 768\n";
    // Callers give a place and a size, but the script takes two corners, so the far corner is
    // computed here: "shot" at 700, 100 with 256 by 256 becomes "700 100 956 356".
    auto object = [&](const char* kind, const char* name, int x, int y, int w, int h) {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
                std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
                std::to_string(y + h) + "\ngui_object_end\n";
    };
    object("picture", "shot", 700, 100, 256, 256);
    // The bar's background is as tall as the list of ordinary rows: six rows of 61 make 366.
    object("picture", "scroll_bg", 620, 100, 16, 366);
    // The list's anchor. The tests measure each slot button from this picture's y: ordinary rows
    // at multiples of 61, its height, and the automatic row at 385, which is 19 below the end of
    // the sixth row.
    object("picture", "butt_kicking", 100, 100, 515, 61);
    object("simple_text", "save_game", 100, 40, 200, 20);
    object("simple_text", "load_game", 100, 60, 200, 20);
    object("button", "cloudize", 700, 400, 100, 30);
    object("simple_text", "cloud_info", 700, 440, 200, 20);
    object("button", "kill_save", 700, 480, 100, 30);
    object("button", "b_ok", 700, 520, 100, 30);
    object("button", "b_cancel", 820, 520, 100, 30);
    object("simple_text", "save_text_achtung", 100, 80, 200, 20);
    object("button", "scroll_up", 620, 80, 16, 16);
    object("button", "scroll_down", 620, 470, 16, 16);
    object("picture", "money", 700, 370, 80, 20);
    object("picture", "rage", 790, 370, 80, 20);
    object("picture", "mana", 880, 370, 80, 20);
    object("picture", "sl_army_bg", 100, 560, 270, 100);
    object("picture", "sl_army", 100, 560, 270, 100);
    return text + "gui_end\n";
}

// The bytes of every file of a folder.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
    // Keyed by file name, so comparing two of these maps notices a file added, removed or renamed
    // as well as one whose bytes changed.
    std::map<std::string, std::string> out;
    for (const auto& file : fs::directory_iterator(folder)) {
        // Binary mode keeps the bytes as they are on disk; text mode on Windows would translate
        // line ends and could hide a change.
        std::ifstream in(file.path(), std::ios::binary);
        out[file.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// Shared rig of the screen's tests. A test first adds its own files, then calls start(), writes
// its saves and calls open(), because the screen reads the list when it opens. Work the screen
// posts to the core's queue runs only in next_tick(), while key steps, the wheel and the
// cross-fade advance in the form's own tick(). The saves' data is junk, so each load tried here
// ends in the failure message.
class SaveLoadScreen : public GenericFormsTest {
protected:
    void SetUp() override {
        GenericFormsTest::SetUp();
        // The fields are year, month, day of the week, day, hour and so on: Tuesday 15 December
        // 2026, 10:00. The third number is the weekday, not the day.
        platform::setVirtualLocalTime(platform::SYSTEMTIME{2026, 12, 2, 15, 10, 0, 0, 0});
        // The base fixture is set up first, then the personal folder is pointed at the temporary
        // one, before a test can write a save into it.
        set_personal_folder((personal_.path() + "/").c_str());
    }
    void TearDown() override {
        // The hook and the folder are process-wide settings, so they are cleared here lest they
        // reach the next test. The members are destroyed only after this method, so the path is
        // dropped while personal_ still exists.
        set_save_fault_hook(nullptr);
        set_personal_folder("");
        GenericFormsTest::TearDown();
    }
    // Builds the UI over the test layout and a small configuration. The order matters: the layout
    // files are added before anything can open them, and the "exec" command is registered before
    // start_ui(), since layouts run through it. Files of a test's own, such as animations.txt or
    // pictures, are added before this call.
    UI_Game_c& start() {
        use_screen_1024();
        add("save_load.txt", save_load_layout());
        add("box_layout.txt", "gui_begin 1024 768\ngui_end\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // Layouts run as console scripts.
        static ConCmdExec_c exec;
        // The console outlives one test, so the command is static and is registered only when no
        // earlier test has done so; a local object would leave the console with a dangling
        // command.
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        // Besides the three forms, this defines the message box styles and the label texts that
        // the tests compare with what box() shows, so a change here needs the same change in the
        // expectations.
        UI_Game_c& ui = start_ui("forms {\nsave_load {\nform=save_load\nui=save_load.txt\n}\n"
                                 "message_box {\nform=mb\nui=box_layout.txt\n}\nmap {\nform=map\n}\n}\n"
                                 "mbox {\ndefault=0,0,0,0,1,1,1,1\nsysyn=0,0,0,0,1,1,1,1\n"
                                 "warning=0,0,0,0,1,1,1,1\nbuy_ask=0,0,0,0,1,1,1,1\n}\n"
                                 "labels {\nbadsave=Old save: load it?\nload_cannot=Cannot load\n"
                                 "save_cannot=Cannot save\n}\n");
        return ui;
    }
    // A save of this campaign at that stamp; version -1: none.
    void write_save(std::int64_t stamp, std::int32_t version = 303, bool quick = false, bool automatic = false,
                    const std::function<void(servlib::storage_folder_c&)>& more = {}) {
        write_test_save(stamp, version, quick, automatic, more);
    }
    // Each save is a folder under this root named by its stamp, so the save at 2000 is root() /
    // "2000" with files such as "info" and "data" inside.
    fs::path root() const { return fs::path(Savemanager::Instance().local_root8()); }
    game_form_save_load_c* open(UI_Game_c& ui, bool save_mode = false) {
        // The processor handed to open_form is what puts the screen into save mode; opened by name
        // alone it comes up in load mode. Either way the form is looked up afterwards, and the
        // result is null if it did not open as the expected class, so callers assert on it.
        if (save_mode)
            ui.open_form(new save_processing_c(), 0, "save_load", "", 0, 0);
        else
            ui.open_form_by_name("save_load");
        return dynamic_cast<game_form_save_load_c*>(ui.find_form("save_load"));
    }
    // The stamps in the list's own order, so one comparison checks both which saves are listed and
    // how they are sorted.
    static std::vector<std::int64_t> stamps(const game_form_save_load_c& form) {
        std::vector<std::int64_t> out;
        for (const auto& e : form.entries()) out.push_back(e->time);
        return out;
    }
    // The next tick of the core's queue.
    void next_tick() { core->realtime_timers.update(0.001); }
    // Null when no message box is open, so tests use it both to see whether a question or warning
    // came up and to read its style and text.
    mb_processing_c* box(UI_Game_c& ui) {
        game_form_c* form = ui.find_form("message_box");
        return form != nullptr ? dynamic_cast<mb_processing_c*>(form->processor()) : nullptr;
    }
    // Answers yes by sending Enter to the box itself, not to the screen beneath. The fatal
    // assertion returns from this helper only; the calling test goes on.
    void confirm_box(UI_Game_c& ui) {
        game_form_c* form = ui.find_form("message_box");
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->input(true, 13, game_form_generic_c::kScanEnter));
    }
    // Opens the screen over the given number of ordinary saves plus the automatic one and checks
    // whether the arrows and the grip show. With the bar shown it also steps down and up again.
    // The bar's value is the number of the last ordinary entry in view: 6 at the top with six
    // rows, 7 after one step down.
    void scroll_case(int saves, bool bar) {
        UI_Game_c& ui = start();
        for (int i = 1; i <= saves; ++i) write_save(1000 * i);
        // The automatic save must not count toward the limit of six: with six ordinary saves the
        // list holds seven entries and still needs no bar.
        write_save(0, 303, false, true);
        game_form_save_load_c* form = open(ui);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->find_control("scroll_up")->visible(), bar);
        EXPECT_EQ(form->find_control("scroll_down")->visible(), bar);
        EXPECT_EQ(form->scroll_bar()->piece(gui_slider_vertical_c::GRIP, false).visible(), bar);
        EXPECT_EQ(form->slot_buttons().size(), 7u);  // six rows and the automatic one
        if (!bar) return;
        const float anchor_y = form->find_control("butt_kicking")->y;
        // Scrolling happens on the press. The click that follows on release must not step again,
        // or one press would move two rows, while a double click counts as a step of its own.
        EXPECT_TRUE(form->frame_event(GUI_EVENT_LEFT_DOWN, "scroll_down"));
        EXPECT_EQ(form->scroll_bar()->get_value(), 7);
        // The last button is the automatic row, which keeps its distance of 385 from the anchor
        // although the rows above it have scrolled.
        EXPECT_FLOAT_EQ(form->slot_buttons().back()->y, anchor_y + 385.0f);
        EXPECT_FALSE(form->frame_event(GUI_EVENT_CLICK, "scroll_down"));  // the release does not scroll
        EXPECT_EQ(form->scroll_bar()->get_value(), 7);
        EXPECT_TRUE(form->frame_event(GUI_EVENT_DOUBLE_CLICK, "scroll_up"));
        EXPECT_EQ(form->scroll_bar()->get_value(), 6);
    }
    // Follows one load from Enter to the failure message. With asks set, the question must come
    // first and hold everything until it is answered; without it, the load is posted at once. Both
    // ways then meet: the load runs on the next tick, the screen closes, and a warning replaces
    // it.
    void load_case(std::int32_t version, bool asks) {
        UI_Game_c& ui = start();
        write_save(5000, version);
        game_form_save_load_c* form = open(ui);
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->input(true, game_form_save_load_c::kKeyEnter, game_form_generic_c::kScanEnter));
        if (asks) {
            ASSERT_NE(box(ui), nullptr);
            EXPECT_EQ(box(ui)->style(), u"sysyn");
            EXPECT_EQ(box(ui)->text(), u"Old save: load it?");
            EXPECT_EQ(box(ui)->pause_bits(), game_form_save_load_c::kQuestionPause);
            // A tick with the question still open shows that the load was not posted ahead of the
            // answer.
            next_tick();
            EXPECT_TRUE(ui.is_form_open("save_load"));  // nothing without an answer
            confirm_box(ui);
        }
        EXPECT_TRUE(ui.is_form_open("save_load"));  // the load waits for the tick
        next_tick();
        EXPECT_FALSE(ui.is_form_open("save_load"));
        ASSERT_NE(box(ui), nullptr);
        // The style tells this box from the "sysyn" question, which was open under the same form
        // name a moment ago.
        EXPECT_EQ(box(ui)->style(), u"warning");
        EXPECT_EQ(box(ui)->text(), u"Cannot load");
        EXPECT_EQ(core->flags & CORE_CURSOR_LOCKED, 0u);  // the busy cursor let go
    }
    // Selects another save, which starts the cross-fade, and expects a single short frame to
    // finish it. An empty table means that no animations.txt is added at all.
    void instant_fade_case(const char* table) {
        // The table has to be in place before start(), which initializes the GUI.
        if (*table != 0) add("animations.txt", table);
        UI_Game_c& ui = start();
        write_save(1000);
        write_save(2000);
        game_form_save_load_c* form = open(ui);
        ASSERT_NE(form, nullptr);
        form->select_slot(1, 1);
        // One hundredth of a second is far shorter than a normal fade, such as the 0.6 s of the
        // five-image one, so a fade that really ran would still be visible after this tick.
        core->frame_dt = 0.01;
        form->tick();
        EXPECT_EQ(form->transition().overlay()->alpha(), 0);
        EXPECT_FALSE(form->transition().running());
        core->frame_dt = 0.0;
    }
    platform_test::VirtualClockScope clock_;
    zvtest::TempFolder personal_;
};

TEST_F(SaveLoadScreen, LoadModeListsNewestFirstWithQuickSavesAndTheAutomaticSaveInItsFixedRow) {
    UI_Game_c& ui = start();
    write_save(1000);
    write_save(3000);
    // Written out of stamp order, and with a quick save between two ordinary ones, so the expected
    // order can come only from sorting by time and not from the order of writing or the kind of
    // save.
    write_save(2500, 303, true);
    write_save(0, 303, false, true);
    game_form_save_load_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->save_mode());
    EXPECT_EQ(stamps(*form), (std::vector<std::int64_t>{3000, 2500, 1000, 0}));
    EXPECT_TRUE(form->entries().back()->is_auto);
    // The pause bit is held while the screen is open; the end of the test checks that closing
    // gives it back.
    EXPECT_NE(ui.pause_flags & game_form_save_load_c::kPause, 0u);
    // The first row is selected; the automatic row lies 385 below the anchor.
    EXPECT_EQ(form->selected_entry(), 0);
    const std::vector<gui_button_c*> buttons = form->slot_buttons();
    ASSERT_EQ(buttons.size(), 4u);
    const float anchor_y = form->find_control("butt_kicking")->y;
    // The rows follow each other at 61: offsets 0, 61 and 122 from the anchor.
    for (int row = 0; row < 3; ++row) EXPECT_FLOAT_EQ(buttons[row]->y, anchor_y + 61.0f * row) << row;
    EXPECT_FLOAT_EQ(buttons[3]->y, anchor_y + 385.0f);
    EXPECT_EQ(buttons[0]->state(), gui_button_c::STATE_DISABLED);  // the selected slot is locked
    EXPECT_FALSE(form->find_control("save_game")->visible());
    EXPECT_TRUE(form->find_control("load_game")->visible());
    EXPECT_FALSE(form->find_control("cloudize")->visible());  // no cloud storage
    // Nothing deletes the automatic save: Delete on it is taken and does nothing.
    form->select_slot(3, 3);
    EXPECT_TRUE(form->input(true, game_form_save_load_c::kKeyDelete, 0));
    EXPECT_FALSE(ui.is_form_open("message_box"));
    // Escape closes the screen even with the automatic save selected.
    EXPECT_TRUE(form->input(true, game_form_save_load_c::kKeyEscape, 1));
    EXPECT_FALSE(ui.is_form_open("save_load"));
    EXPECT_EQ(ui.pause_flags & game_form_save_load_c::kPause, 0u);
}

// Each frame with wheel movement over the list steps one row (down for a
// turn toward the player); past the last row shown the list scrolls one
// row; off the list, or in a still frame, the wheel does nothing.
TEST_F(SaveLoadScreen, EachWheelNotchOverTheListStepsOneRowAndScrollsPastTheLastRowShown) {
    UI_Game_c& ui = start();
    // Eight saves leave two out of view below the six rows, enough for the selection to reach the
    // last row and then scroll.
    for (int i = 1; i <= 8; ++i) write_save(1000 * i);
    game_form_save_load_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->selected_row(), 0);
    core->frame_dt = 0.01;
    // The wheel message only records the movement; the step is taken in the following tick. The
    // message is accepted even with the pointer off the list, so the return value does not tell
    // whether a step will follow.
    auto notch = [&](std::int32_t delta) {
        EXPECT_TRUE(form->input(true, game_form_save_load_c::kKeyWheel, delta));
        form->tick();
    };
    // The pointer flag is set by hand, as no mouse movement is sent to the form here.
    form->placement_flags &= ~game_form_c::kPointerOver;
    notch(-120);
    EXPECT_EQ(form->selected_row(), 0);
    form->placement_flags |= game_form_c::kPointerOver;
    std::vector<std::int32_t> rows;
    // Five notches walk down rows 1 to 5. The sixth has no row left, so the list scrolls instead:
    // the row stays 5, the entry becomes 6 and the bar goes from 6 to 7.
    for (int i = 0; i < 6; ++i) {
        notch(-120);
        rows.push_back(form->selected_row());
    }
    EXPECT_EQ(rows, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 5}));
    EXPECT_EQ(form->selected_entry(), 6);
    EXPECT_EQ(form->scroll_bar()->get_value(), 7);
    form->tick();  // still: no step
    EXPECT_EQ(form->selected_entry(), 6);
    // Turning back moves the selection within the rows in view and does not scroll the list: its
    // first row still shows entry 1, so entry 5 stands in row 4.
    notch(120);
    EXPECT_EQ(form->selected_entry(), 5);
    EXPECT_EQ(form->selected_row(), 4);
    core->frame_dt = 0.0;
}

// The details' bars and army: mana 30 of 0 shows a full bar, rage 5 of 10
// half of one; a stack with a picture and no count gets no count strip, one
// with a count gets the strip; a stack without a picture is skipped.
TEST_F(SaveLoadScreen, TheDetailsBarsAndArmyFollowTheSavesInformation) {
    // One image serves every texture. Its height of 40 is the full height of a bar, which makes
    // the expected fractions easy to read.
    const std::vector<std::uint8_t> png =
        bitmap_test::encode_png(8, 40, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(8 * 40 * 4, 0x80));
    for (const char* name : {"mana21_full.png", "mana21_empty.png", "rage2_full.png", "rage2_empty.png", "a.png",
                             "b.png", "greypixel.png"})
        add(name, std::string(png.begin(), png.end()));
    UI_Game_c& ui = start();
    write_save(1000, 303, false, false, [](servlib::storage_folder_c& info) {
        info.add(new servlib::storage_int_c("mana", 30));
        info.add(new servlib::storage_int_c("mana_max", 0));
        info.add(new servlib::storage_int_c("rage", 5));
        info.add(new servlib::storage_int_c("rage_max", 10));
        info.add(new servlib::storage_str_c("army_1", "a.png"));
        // The number at the end of a record's name is the stack's place, counted from 1. A count
        // of 0 is stored here, which must look the same as no count.
        info.add(new servlib::storage_int_c("army_count_1", 0));
        info.add(new servlib::storage_int_c("army_count_2", 9));  // no picture: skipped
        info.add(new servlib::storage_str_c("army_3", "b.png"));
        info.add(new servlib::storage_int_c("army_count_3", 12));
    });
    game_form_save_load_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->selected_entry(), 0);
    // Grouped by texture name, since several details can share one texture. Looking up a name that
    // was not drawn gives an empty group, so the size is asserted before the first element is
    // used.
    std::map<std::string, std::vector<const gui_picture_c*>> pictures;
    for (FrameObject_c* object : form->detail_objects())
        if (auto* picture = dynamic_cast<gui_picture_c*>(object)) pictures[picture->texture_name()].push_back(picture);
    ASSERT_EQ(pictures["mana21_full.png"].size(), 1u);
    // A maximum of 0 must not be divided by; the bar counts as full, at the image's whole 40.
    EXPECT_FLOAT_EQ(pictures["mana21_full.png"][0]->h, 40.0f);
    ASSERT_EQ(pictures["rage2_full.png"].size(), 1u);
    // 5 of 10 leaves half of the image's 40, which is 20.
    EXPECT_FLOAT_EQ(pictures["rage2_full.png"][0]->h, 20.0f);
    ASSERT_EQ(pictures["a.png"].size(), 1u);
    ASSERT_EQ(pictures["b.png"].size(), 1u);
    // The third stack stands two places along: one strip, under it.
    EXPECT_FLOAT_EQ(pictures["b.png"][0]->x - pictures["a.png"][0]->x, 104.0f);
    // Exactly one strip: the first stack's count is 0, and the second has a count of 9 but no
    // picture. The skipped stack still keeps its place, so the distance of 104 is two places of
    // 52.
    ASSERT_EQ(pictures["greypixel.png"].size(), 1u);
    EXPECT_FLOAT_EQ(pictures["greypixel.png"][0]->x, pictures["b.png"][0]->x - 1.0f);
}

// The details belong to the selected entry of the list they were read
// from: laying the rows out again keeps them; a new list builds them anew
// even when its selected entry has the same place.
TEST_F(SaveLoadScreen, ALayoutKeepsTheSelectedDetailsAndANewListBuildsThemAgain) {
    const std::vector<std::uint8_t> png =
        bitmap_test::encode_png(8, 8, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0x80));
    for (const char* name : {"a.png", "b.png"}) add(name, std::string(png.begin(), png.end()));
    UI_Game_c& ui = start();
    // Makes the function that adds a one-stack army to a save. It keeps only the pointer, which is
    // enough for the string literals passed here, as they live for the whole program.
    auto army = [](const char* picture) {
        return [picture](servlib::storage_folder_c& info) { info.add(new servlib::storage_str_c("army_1", picture)); };
    };
    write_save(1000);
    write_save(3000, 303, false, false, army("a.png"));
    game_form_save_load_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->selected_entry(), 0);
    // Reads the form's current details at each call, so it can be used again after they are
    // rebuilt. Other pictures, such as the bars, are left out.
    auto army_pictures = [&] {
        std::vector<std::string> names;
        for (FrameObject_c* object : form->detail_objects())
            if (auto* picture = dynamic_cast<gui_picture_c*>(object))
                if (picture->texture_name() == "a.png" || picture->texture_name() == "b.png")
                    names.push_back(picture->texture_name());
        return names;
    };
    EXPECT_EQ(army_pictures(), (std::vector<std::string>{"a.png"}));
    // Equal pointers alone would not prove that the objects were kept, because new ones could be
    // allocated at the same addresses. The name set on the first object settles it.
    const std::vector<FrameObject_c*> built = form->detail_objects();
    ASSERT_FALSE(built.empty());
    // A mark that only the objects built here carry.
    built.front()->set_name("kept_detail");

    // Only the rows are laid out again here; the list was not read anew, so the details must
    // survive.
    form->layout_slots();
    EXPECT_EQ(form->detail_objects(), built) << "kept, not built again";
    ASSERT_FALSE(form->detail_objects().empty());
    EXPECT_STREQ(form->detail_objects().front()->name(), "kept_detail");
    EXPECT_EQ(form->selected_row(), 0);
    EXPECT_EQ(form->slot_buttons()[0]->state(), gui_button_c::STATE_DISABLED);

    // The new save takes place 0 from the one at 3000. The selected index stays 0 while the save
    // behind it differs, so comparing indexes alone would keep the wrong details.
    write_save(4000, 303, false, false, army("b.png"));
    form->fill_list();
    form->layout_slots();
    EXPECT_EQ(form->selected_entry(), 0);
    EXPECT_EQ(army_pictures(), (std::vector<std::string>{"b.png"})) << "the newest save's details";
    EXPECT_EQ(form->slot_buttons()[0]->state(), gui_button_c::STATE_DISABLED);
}

// Six is the largest number of ordinary saves that fits without scrolling, and seven, in the next
// test, is the first that does not.
TEST_F(SaveLoadScreen, SixOrdinarySavesShowNoScrollBar) { scroll_case(6, false); }

TEST_F(SaveLoadScreen, SevenOrdinarySavesBringTheScrollBarAndTheAutomaticRowStaysPut) { scroll_case(7, true); }

// 204 is the lowest version that loads without a question; 203, in the next test, already asks.
TEST_F(SaveLoadScreen, ACurrentSaveLoadsAtOnceAndAFailedLoadSaysSoWithTheScreenGone) { load_case(204, false); }

TEST_F(SaveLoadScreen, AnOldSaveAsksFirst) { load_case(203, true); }

// A version of -1 makes the writer leave the record out, and a save without it is treated as an
// old one.
TEST_F(SaveLoadScreen, ASaveWithoutVersionAsksFirst) { load_case(-1, true); }

TEST_F(SaveLoadScreen, ADamagedSaveIsListedNeverLoadsAndDeletesLeavingTheOthersAsTheyWere) {
    UI_Game_c& ui = start();
    write_save(1000);
    write_save(3000);
    // 2000: an "info" that is no record; 2500: no "data".
    write_save(2000);
    {
        // The scope closes the stream, so the garbage is on disk before the screen opens and reads
        // the file.
        std::ofstream info(root() / "2000" / "info", std::ios::binary | std::ios::trunc);
        info << "garbage";
    }
    write_save(2500);
    fs::remove(root() / "2500" / "data");
    // Taken before the screen opens, so that a change made by listing, by the refused load or by
    // the deletion would show in the comparison at the end.
    const auto good_before = folder_bytes(root() / "1000");
    const auto newer_before = folder_bytes(root() / "3000");

    game_form_save_load_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(stamps(*form), (std::vector<std::int64_t>{3000, 2500, 2000, 1000}));
    EXPECT_FALSE(form->entries()[0]->damaged);
    EXPECT_TRUE(form->entries()[1]->damaged);
    EXPECT_TRUE(form->entries()[2]->damaged);
    EXPECT_FALSE(form->entries()[3]->damaged);

    // Down twice reaches the save without readable "info".
    EXPECT_TRUE(form->input(true, game_form_save_load_c::kKeyDown, 0));
    // A key press moves the selection only in the next tick.
    form->tick();
    EXPECT_EQ(form->selected_entry(), 1);
    // The key is released before it is pressed again, so the two presses count as two separate
    // steps.
    EXPECT_TRUE(form->input(false, game_form_save_load_c::kKeyDown, 0));
    EXPECT_TRUE(form->input(true, game_form_save_load_c::kKeyDown, 0));
    form->tick();
    EXPECT_TRUE(form->input(false, game_form_save_load_c::kKeyDown, 0));
    ASSERT_EQ(form->selected_entry(), 2);
    // OK, Enter and a double click do nothing on it.
    EXPECT_TRUE(form->input(true, game_form_save_load_c::kKeyEnter, game_form_generic_c::kScanEnter));
    // The clicks are reported as handled although nothing comes of them; the refusal is visible
    // only in the forms that stay open or fail to appear.
    EXPECT_TRUE(form->frame_event(GUI_EVENT_CLICK, "b_ok"));
    EXPECT_TRUE(form->frame_event(GUI_EVENT_DOUBLE_CLICK, "save_load_button"));
    // A load would have been posted to the queue, so the check is worth something only after the
    // queue has run.
    next_tick();
    EXPECT_TRUE(ui.is_form_open("save_load"));
    EXPECT_FALSE(ui.is_form_open("message_box"));
    // After a tick the delete button must still be enabled: a damaged save cannot be loaded, but
    // the player can get rid of it.
    form->tick();
    EXPECT_NE(dynamic_cast<gui_button_c*>(form->find_control("kill_save"))->state(), gui_button_c::STATE_DISABLED);

    // Delete asks, and the yes removes that folder alone.
    EXPECT_TRUE(form->input(true, game_form_save_load_c::kKeyDelete, 0));
    ASSERT_NE(box(ui), nullptr);
    EXPECT_EQ(box(ui)->style(), u"buy_ask");
    confirm_box(ui);
    EXPECT_FALSE(fs::exists(root() / "2000"));
    EXPECT_EQ(stamps(*form), (std::vector<std::int64_t>{3000, 2500, 1000}));
    // The selection keeps its index, and the save at 1000 has moved up into it.
    EXPECT_EQ(form->selected_entry(), 2);
    EXPECT_EQ(folder_bytes(root() / "1000"), good_before);
    EXPECT_EQ(folder_bytes(root() / "3000"), newer_before);
    // The one without data deletes too.
    form->select_slot(1, 1);
    // Called directly, the deletion takes place at once; the question belongs to the Delete key's
    // path.
    form->delete_selected();
    EXPECT_FALSE(fs::exists(root() / "2500"));
    EXPECT_EQ(stamps(*form), (std::vector<std::int64_t>{3000, 1000}));
}

TEST_F(SaveLoadScreen, DeletingTheLastOrdinarySaveSelectsTheOneBeforeNeverTheAutomaticSave) {
    UI_Game_c& ui = start();
    write_save(1000);
    write_save(2000);
    write_save(3000);
    write_save(0, 303, false, true);
    game_form_save_load_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->select_slot(2, 2);  // 1000, the last before the automatic save
    form->delete_selected();
    EXPECT_EQ(stamps(*form), (std::vector<std::int64_t>{3000, 2000, 0}));
    // Index 2 now holds the automatic save, so the selection steps back to index 1, the save at
    // 2000.
    EXPECT_EQ(form->selected_entry(), 1);
    EXPECT_EQ(form->selected_row(), 1);
    EXPECT_EQ(form->slot_buttons()[1]->state(), gui_button_c::STATE_DISABLED);
}

TEST_F(SaveLoadScreen, SaveModeOffersTheNewSlotFirstAndNeverTheAutomaticSave) {
    UI_Game_c& ui = start();
    write_save(1000);
    write_save(0, 303, false, true);
    game_form_save_load_c* form = open(ui, true);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->save_mode());
    // The list holds the new slot and the save at 1000; the automatic save is on disk but left
    // out, as the player may not write over it.
    ASSERT_EQ(form->entries().size(), 2u);
    EXPECT_FALSE(form->entries()[1]->is_auto);
    EXPECT_EQ(form->entries()[1]->time, 1000);
    EXPECT_EQ(form->selected_entry(), 0);
    EXPECT_TRUE(form->find_control("save_game")->visible());
    EXPECT_FALSE(form->find_control("load_game")->visible());
    // The new slot is not deleted.
    EXPECT_TRUE(form->input(true, game_form_save_load_c::kKeyDelete, 0));
    EXPECT_FALSE(ui.is_form_open("message_box"));
}

TEST_F(SaveLoadScreen, TypedNamesIgnoreTheExcludedCharactersAndAnotherRowDiscardsThem) {
    UI_Game_c& ui = start();
    write_save(1000);
    game_form_save_load_c* form = open(ui, true);
    ASSERT_NE(form, nullptr);
    // The new slot is selected on opening and its edit box takes the focus, so typed characters
    // reach it without a click.
    gui_editbox_c* box = gui_editbox_c::focused();  // the new slot's
    ASSERT_NE(box, nullptr);
    const std::u16string first = box->get_text();
    gui_editbox_c::type_char('A');
    const std::string excluded = kSaveNameExcluded;
    EXPECT_EQ(excluded.size(), 17u);
    // The cast keeps a character above 127 from turning into a negative number where char is
    // signed.
    for (const char c : excluded) gui_editbox_c::type_char(static_cast<unsigned char>(c));
    gui_editbox_c::type_char('b');
    EXPECT_EQ(box->get_text(), first + u"Ab");
    // The form takes the typed text over from the box in its tick, so the edited name is read only
    // after one.
    form->tick();
    EXPECT_EQ(form->edited_name(0), first + u"Ab");
    // Leaving the row puts the box back to its first text and clears the edited name, so a
    // half-typed name cannot be used for a save later.
    form->select_slot(1, 1);
    EXPECT_EQ(box->get_text(), first);
    EXPECT_EQ(form->edited_name(0), u"");
}

TEST_F(SaveLoadScreen, AfterADeletionTheListScrollsBackAsFarAsItCan) {
    UI_Game_c& ui = start();
    for (int i = 1; i <= 8; ++i) write_save(1000 * i);
    game_form_save_load_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // Each call scrolls down one row, taking the bar from 6 to 8, the furthest it goes with eight
    // saves.
    form->scroll(0);
    form->scroll(0);
    ASSERT_EQ(form->scroll_bar()->get_value(), 8);
    // The arguments are the entry and the row it stands in. Scrolled two rows down, the first row
    // shows entry 2, so entry 7 is in row 5.
    form->select_slot(7, 5);  // the oldest, in the last row
    form->delete_selected();
    EXPECT_EQ(form->entries().size(), 7u);
    // With seven saves left the bar can go no further than 7, so it is pulled back from 8; the
    // selection falls to the new last entry, 6.
    EXPECT_EQ(form->scroll_bar()->get_value(), 7);
    EXPECT_EQ(form->selected_entry(), 6);
}

TEST_F(SaveLoadScreen, ASaveThatCannotBeWrittenLeavesTheOldSaveAsItWasAndSaysSo) {
    UI_Game_c& ui = start();
    write_save(1000);
    const auto before = folder_bytes(root() / "1000");
    game_form_save_load_c* form = open(ui, true);
    ASSERT_NE(form, nullptr);
    form->select_slot(1, 1);
    EXPECT_TRUE(form->frame_event(GUI_EVENT_CLICK, "b_ok"));
    EXPECT_TRUE(form->frame_event(GUI_EVENT_CLICK, "b_ok"));  // posted once
    next_tick();
    EXPECT_FALSE(ui.is_form_open("save_load"));
    // Without a running game nothing is stored: the old save stays.
    ASSERT_NE(box(ui), nullptr);
    EXPECT_EQ(box(ui)->style(), u"warning");
    EXPECT_EQ(box(ui)->text(), u"Cannot save");
    EXPECT_EQ(folder_bytes(root() / "1000"), before);
    save_list_t list;
    // Comparing the old folder is not enough, since a failed save might have left a second one
    // beside it. The list must still hold just the one save.
    Savemanager::Instance().list_saves(list, nullptr, true, true, true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->time, 1000);
}

TEST_F(SaveLoadScreen, ASaveWithinTheSameSecondTakesTheNextFreeSecond) {
    start();
    const std::int64_t now = platform::time64();
    EXPECT_EQ(save_free_stamp(), now);
    // The current second and the one after it are both taken, so the search must go on past the
    // first occupied stamp to reach now + 2.
    write_save(now);
    write_save(now + 1);
    EXPECT_EQ(save_free_stamp(), now + 2);
}

TEST_F(SaveLoadScreen, TheScreenshotCrossFadeFallsLinearlyToNothingOverTheAnimationsLastFrameIndex) {
    // Five images at ten a second: 1.5 x 4 x 0.1 s.
    add("animations.txt", "shot_transition {\nframes=5\nfps=10\n}\n");
    UI_Game_c& ui = start();
    write_save(1000);
    write_save(2000);
    game_form_save_load_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // A reference to the form's own transition, so the checks below see its state change as the
    // form ticks.
    const shot_transition_c& fade = form->transition();
    ASSERT_NE(fade.overlay(), nullptr);
    ASSERT_NE(fade.animation(), nullptr);
    EXPECT_FLOAT_EQ(fade.duration(), 0.6f);
    // Both lie over the screenshot, at its place and size.
    const gui_frameobject_c* shot = form->find_control("shot");
    EXPECT_FLOAT_EQ(fade.overlay()->x, shot->x);
    EXPECT_FLOAT_EQ(fade.animation()->w, shot->w);
    form->select_slot(1, 1);
    EXPECT_TRUE(fade.running());
    EXPECT_EQ(fade.overlay()->alpha(), 255);
    EXPECT_EQ(fade.animation()->alpha(), 255);
    // A quarter of the duration per frame, 0.15 s, so that a few ticks cover the whole fade.
    core->frame_dt = fade.duration() / 4.0;
    // The first tick still shows the full 255. After that a quarter goes each time and fractions
    // are cut off: 191.25 gives 191, 127.5 gives 127, 63.75 gives 63, then 0. The last value is
    // repeated to show that the fade stays at 0 instead of wrapping round.
    for (const std::int32_t alpha : {255, 191, 127, 63, 0, 0}) {
        form->tick();
        EXPECT_EQ(fade.overlay()->alpha(), alpha);
    }
    EXPECT_FALSE(fade.running());
    EXPECT_EQ(fade.animation()->alpha(), 0);
    core->frame_dt = 0.0;
}

// No animations.txt, and a rate of 0 (an endless image): neither leaves the
// old screenshot over the new one.
TEST_F(SaveLoadScreen, WithoutAnAnimationTheCrossFadeEndsAtOnce) { instant_fade_case(""); }
TEST_F(SaveLoadScreen, AnAnimationAtRateZeroEndsTheCrossFadeAtOnce) {
    instant_fade_case("shot_transition {\nframes=5\nfps=0\n}\n");
}

// The sample's layouts and configuration: the in-game menu opens the load
// screen from them, and a failed load shows the sample's text.
TEST_F(SaveLoadScreen, TheSampleLayoutsHoldEveryControlTheScreensNeed) {
    // This test does not call start(), since the sample's own configuration and layouts take the
    // place of the test ones; the steps of the setup are repeated here for those files.
    use_screen_1024();
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    FileSetDataRoot(base.c_str());
    for (const char* file : {"config/config.txt", "interface/save_load.txt", "interface/menu.txt",
                             "interface/message_box.txt", "texts/common.lng", "texts/eng.lng"})
        ASSERT_TRUE(FileAddOneFile((base + file).c_str())) << file;
    static ConCmdExec_c exec;
    // start() has a static command of its own, so the lookup makes sure that only the first of the
    // two is registered, whichever test runs first.
    if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "");
    ASSERT_TRUE(gui_module_c::get()->Initialize());
    ASSERT_TRUE(core->Initialize());
    auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
    ASSERT_NE(ui, nullptr);
    write_save(1000);
    write_save(2000);

    auto* menu = dynamic_cast<game_form_menu_c*>(ui->open_form_by_name("menu"));
    ASSERT_NE(menu, nullptr);
    // The screen is reached through the menu's button and not opened directly, so the names that
    // link the two forms in the sample's configuration are tried as well.
    EXPECT_TRUE(menu->frame_event(GUI_EVENT_CLICK, "b_load"));
    auto* form = dynamic_cast<game_form_save_load_c*>(ui->find_form("save_load"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(stamps(*form), (std::vector<std::int64_t>{2000, 1000}));
    EXPECT_EQ(form->slot_buttons().size(), 2u);
    EXPECT_TRUE(form->input(true, game_form_save_load_c::kKeyEnter, game_form_generic_c::kScanEnter));
    next_tick();
    ASSERT_NE(box(*ui), nullptr);
    EXPECT_EQ(box(*ui)->text(), u"This save cannot be loaded.");
}

TEST(SaveDetails, TimeOfDayAndDateFields) {
    // Hours with a fraction become hours and minutes, and the minutes are cut, not rounded: 23.999
    // has 59.94 minutes and gives 23:59, never 24:00. A negative time gives an empty text.
    const std::pair<double, const char16_t*> times[] = {
        {13.5, u"13:30"}, {23.999, u"23:59"}, {0.5, u"00:30"}, {9.05, u"09:03"}, {-1.0, u""}};
    for (const auto& [hours, text] : times) EXPECT_EQ(save_time_of_day(hours), text) << hours;

    servlib::storage_folder_c info("saveinfo");
    // Eight words in the order of a Windows SYSTEMTIME: year, month, weekday, day, hour, minute,
    // second, milliseconds. The 2 is the weekday and must not show up as the day, which is the 5.
    // Day, month and minutes are padded to two digits, but the hour is not.
    const std::uint16_t words[8] = {2024, 3, 2, 5, 9, 7, 0, 0};
    info.add_binary16("time", words);
    // The stamp passed is 0, so the expected date can come only from the record.
    save_time_fields_s f = save_time_fields(info, 0);
    EXPECT_EQ(f.day, u"05");
    EXPECT_EQ(f.month, u"03");
    EXPECT_EQ(f.year, u"2024");
    EXPECT_EQ(f.hour, u"9");
    EXPECT_EQ(f.minutes, u"07");
    // "time" of another size: the stamp's date (2024-03-05 09:07 UTC).
    servlib::storage_folder_c odd("saveinfo");
    // One byte short of the 16 that eight words take, so the record must be passed over as a whole
    // and not read in part.
    const std::uint8_t short_time[15] = {};
    odd.add(new servlib::storage_file_c("time", short_time, sizeof short_time));
    f = save_time_fields(odd, 1709629620);
    EXPECT_EQ(f.day, u"05");
    EXPECT_EQ(f.month, u"03");
    EXPECT_EQ(f.year, u"2024");
    EXPECT_EQ(f.hour, u"9");
    EXPECT_EQ(f.minutes, u"07");
}

TEST(SaveDetails, CloudTextAndTheSelectionAfterARemoval) {
    // The limit is 10 x 1024 x 1024 = 10485760 bytes: one byte less still warns, the limit itself
    // no longer does.
    EXPECT_EQ(std::u16string(save_cloud_label(10485759)), u"sl_steam_cloud_warn");
    EXPECT_EQ(std::u16string(save_cloud_label(10485760)), u"sl_steam_cloud_info");

    // Builds the list as it stands after the removal; the second argument in the calls below is
    // the index the removed save had. The entries all share one stamp, so only their number and
    // the automatic flag can decide the result.
    auto list = [](std::vector<bool> automatic) {
        save_list_t out;
        for (bool a : automatic) out.push_back(std::make_unique<save_entry_c>(1, false, false, a));
        return out;
    };
    EXPECT_EQ(save_index_after_removal(list({false, false}), 2), 1);       // the last deleted
    EXPECT_EQ(save_index_after_removal(list({false, false, true}), 2), 1);  // never the automatic save
    // The save that moves up into the freed place is selected.
    EXPECT_EQ(save_index_after_removal(list({false, false}), 0), 0);
    // An empty list also gives 0, which is then no valid index, so the list's size has to be
    // checked before the result is used.
    EXPECT_EQ(save_index_after_removal(list({}), 0), 0);
    EXPECT_EQ(save_index_after_removal(list({true}), 0), 0);  // only the automatic save left
}

}  // namespace
}  // namespace uitest
