// The generic forms and the message-box service on the real form classes:
// dialog keys and buttons, the popup's closing click, the information box's
// Escape, the hint's cursor, the message box's keys and its queue, the
// text-entry box; and the queue's order and the freezing of generated texts.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/frames/frame.h"
#include "engine/gui/gui_space.h"
#include "engine/input/manager.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/render/render_device.h"
#include "game/arena/arena_location.h"
#include "game/core/info_container.h"
#include "game/core/session_port.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_message_box.h"
#include "tests/engine/input/log_capture.h"
#include "tests/game/ui/window_feed.h"
#include "engine/qvt/input/input_module.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "engine/gui/gui_text.h"

#include <memory>

#include <lauxlib.h>
#include <string>
#include <vector>

namespace uitest {

namespace {

// A listener that logs its name when pressed.
class named_listener_c final : public gui_listener_c {
public:
    explicit named_listener_c(std::string name) : name_(std::move(name)) {}
    // The entry in log() is the prefix plus the name, such as "answer ok1", so comparing the whole
    // log shows which button was pressed and that it was pressed once.
    bool answer() override {
        log().push_back("answer " + name_);
        return false;
    }

private:
    std::string name_;
};

// The listener is handed over by unique_ptr, so message_box can take ownership of it straight from
// the call.
std::unique_ptr<gui_listener_c> listener(const char* name) { return std::make_unique<named_listener_c>(name); }

// A queued command of a given priority that logs when it runs.
class probe_command_c final : public post_levelup_commands_c {
public:
    explicit probe_command_c(std::int32_t priority) : post_levelup_commands_c(priority) {}
    void run() override { log().push_back("run " + std::to_string(priority)); }
};

// The "gen" container of the tests: "a" and "b" answer "A" and "B", "self"
// answers its own tag again.
class gen_probe_c final : public interface_info_container_c {
public:
    // A tag it doesn't know gives an empty string, which is what turns "<gen=unknown>!" into "!"
    // in the freezing test.
    servlib::storage_wstr_t text(const char* tag) override {
        const std::string t = tag;
        if (t == "a") return servlib::storage_wstr_t(u"A");
        if (t == "b") return servlib::storage_wstr_t(u"B");
        if (t == "self") return servlib::storage_wstr_t(u"<gen=self>");
        return servlib::storage_wstr_t(u"");
    }
};

// The layout has no buttons. Tests that need b_ok add it to the frame, send the click to the frame
// by name, or replace this file with their own. The edit box that the text-entry test finds,
// nwg_edit_box, isn't listed here either.
const char* const k_generic_layout =
    "gui_begin 1024 768\n"
    "gui_object_begin simple_text\n"
    "gui_object_name rename_textfield\n"
    "gui_object_position 100 100 500 30\n"
    "gui_object_end\n"
    "gui_object_begin simple_text\n"
    "gui_object_name title_text\n"
    "gui_object_position 100 50 300 30\n"
    "gui_object_end\n"
    "gui_end\n";

class GenericForms : public GenericFormsTest {
protected:
    // more_forms: further form descriptions inside "forms".
    UI_Game_c& start(const std::string& more_forms = "") {
        // The screen matches the 1024 by 768 of the layouts. Some tests add another "generic.txt"
        // after start() and still get its controls, so a layout must be read when its form opens
        // and not when the UI starts.
        use_screen_1024();
        add("generic.txt", k_generic_layout);
        // more_forms goes in directly after the opening brace, so it must consist of complete form
        // blocks that end in a newline. The names in "mbox" are the box styles; the tests pass
        // "amb" as the first argument of message_box.
        UI_Game_c& ui = start_ui("forms {\n" + more_forms +
                                 "map {\nform=map\n}\n"
                                 "message_box {\nform=mb\nui=generic.txt\n}\n"
                                 "hint {\nform=hint\nui=generic.txt\n}\n"
                                 "info {\nform=ibox\nui=generic.txt\n}\n"
                                 "dlg {\nform=dialog\nui=generic.txt\n}\n"
                                 "popup {\nform=popup_menu\nui=generic.txt\n}\n"
                                 "entertext {\nform=entertext\nui=generic.txt\n}\n"
                                 "chat {\nform=dialog\nui=generic.txt\n}\n"
                                 "}\n"
                                 "mbox {\ndefault=0,0,0,0,1,1,1,1\namb=0,0,0,0,1,1,1,1\n}\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // The command is registered by address, so it is static to outlive the test that registers
        // it. The lookup below keeps a second test in the same process from registering it again.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        return ui;
    }
    // Opens a form with no text and the remaining arguments zero. The processor may be null; when
    // it is a local of the test, the form must be closed before that local goes out of scope.
    game_form_c* open(UI_Game_c& ui, const char* name, form_custom_processing_c* processor = nullptr) {
        return ui.open_form(processor, 0, name, "", 0, 0);
    }
};

TEST_F(GenericForms, DialogKeysFollowTheProcessorsBlocksAndTheOkButton) {
    UI_Game_c& ui = start();
    // One row is one key press on a freshly opened dialog. The close reasons seen in these tests
    // are 0 for the OK button or Enter, 1 for the cancel button, 2 for Escape, and 3 when the form
    // itself goes.
    struct case_s {
        const char* what;
        bool processor, ignore_escape, ignore_enter, ok_disabled;
        std::int32_t scan;
        std::vector<std::int32_t> closes;  // the processor's close reasons before it goes
        bool closed;
    };
    // Scan code 1 is Escape and 28 is Enter. With ignore_escape set, Escape takes the confirm
    // route and reports 0 instead of 2; with ignore_enter set as well, that route is shut too and
    // the dialog stays. The "Escape free" row sets ignore_enter to show that blocking the confirm
    // doesn't stop Escape.
    const case_s cases[] = {
        {"no processor, Escape", false, false, false, false, 1, {}, false},
        {"no processor, Enter", false, false, false, false, 28, {}, false},
        {"Escape free", true, false, true, false, 1, {2, 3}, true},
        {"Escape blocked acts as Enter", true, true, false, false, 1, {0, 3}, true},
        {"Escape and confirm blocked", true, true, true, false, 1, {}, false},
        {"Enter, confirm blocked", true, false, true, false, 28, {}, false},
        {"Enter, b_ok disabled", true, false, false, true, 28, {}, false},
        {"Enter", true, false, false, false, 28, {0, 3}, true},
    };
    for (const case_s& c : cases) {
        // A new processor per row starts with an empty list of reasons. It is declared before the
        // form opens, and the form is closed before the iteration ends, so the form never outlives
        // it.
        probe_processor_c processor;
        processor.ignore_escape = c.ignore_escape;
        processor.ignore_enter = c.ignore_enter;
        game_form_c* form = open(ui, "dlg", c.processor ? &processor : nullptr);
        ASSERT_NE(form, nullptr) << c.what;
        // The layout has no b_ok, so this row adds one and disables it. The plain "Enter" row has
        // no such button and still closes: a disabled button blocks the confirm, a missing one
        // doesn't.
        if (c.ok_disabled) {
            auto* ok = new gui_button_c();
            ok->set_name("b_ok");
            form->frame->add_object(ok, true);
            ok->disable();
        }
        // The key counts as handled even in the rows where the dialog stays open.
        EXPECT_TRUE(form->input(true, 0, c.scan)) << c.what;
        EXPECT_EQ(ui.is_form_open("dlg"), !c.closed) << c.what;
        // A dialog that survived its key is closed here so the next row opens a new one. This
        // closing reports reason 3 by itself, which is why the expected list below becomes {3}.
        if (!c.closed) ui.close_form("dlg");
        if (c.processor) {
            std::vector<std::int32_t> expected = c.closes;
            if (!c.closed) expected = {3};
            EXPECT_EQ(processor.closes, expected) << c.what;
        }
    }
    game_form_c* form = open(ui, "dlg");
    // The counter is compared with its value before the key, so the check doesn't depend on
    // earlier requests.
    const std::uint32_t loads = ui.quick_load_requests;
    EXPECT_TRUE(form->input(true, game_form_generic_c::kKeyF8, 66));
    EXPECT_EQ(ui.quick_load_requests, loads + 1);
    // With Shift held F8 is no quick load.
    platform::InputFeed& feed = platform::InputFeed::instance();
    // The feed is a shared instance, so it is emptied before a keyboard is added and again at the
    // end; a Shift key left down would otherwise carry over into later tests.
    feed.reset();
    feed.addKeyboard();
    feed.keyDown(platform::DIK_LSHIFT);
    // The high bit of the key state means the key is down now. Asserting it first separates a feed
    // that didn't deliver Shift from a form that ignores it.
    ASSERT_NE(platform::GetAsyncKeyState(platform::VK_SHIFT) & 0x8000, 0);
    form->input(true, game_form_generic_c::kKeyF8, 66);
    EXPECT_EQ(ui.quick_load_requests, loads + 1);
    feed.reset();
}

TEST_F(GenericForms, RestackingRaisesTheFramesInStackOrder) {
    UI_Game_c& ui = start();
    game_form_c* dialog = open(ui, "dlg");
    game_form_c* info = open(ui, "info");
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(dialog->frame, nullptr);
    ASSERT_NE(info->frame, nullptr);
    // The place in the frame list, front first.
    const auto rank = [](const Frame_c* frame) {
        // Position 0 is the frontmost frame, so a smaller rank means further in front. A frame
        // that isn't in the list gives -1.
        int i = 0;
        for (Frame_c* f = first_frame(); f != nullptr; f = f->next_frame(), ++i)
            if (f == frame) return i;
        return -1;
    };
    // The form opened last starts in front.
    ASSERT_LT(rank(info->frame), rank(dialog->frame));
    // This changes the order of the frames but not of the form stack: restack_forms() below puts
    // the info form in front again because it is still on top of the stack.
    dialog->bring_to_front();
    EXPECT_LT(rank(dialog->frame), rank(info->frame));
    // The stack raises its forms bottom first: the top form's frame ends in
    // front again.
    ui.restack_forms();
    EXPECT_LT(rank(info->frame), rank(dialog->frame));
    ui.close_form("info");
    ui.close_form("dlg");
}

TEST_F(GenericForms, DialogButtonsAskTheProcessorAndPopupsCloseOnAMissedClick) {
    UI_Game_c& ui = start();
    for (const char* button : {"b_ok", "b_cancel"}) {
        probe_processor_c processor;
        // While the processor refuses, the click is still handled and its reason still recorded,
        // but the form stays open.
        processor.agree = false;
        game_form_c* form = open(ui, "dlg", &processor);
        ASSERT_NE(form, nullptr);
        // The layout has no button of this name. The event goes straight to the frame, so the
        // handler is tested on the control's name alone.
        EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, button));
        EXPECT_TRUE(ui.is_form_open("dlg"));  // the processor said no
        processor.agree = true;
        EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, button));
        EXPECT_FALSE(ui.is_form_open("dlg"));
        const std::int32_t reason = std::string(button) == "b_ok" ? 0 : 1;
        // For b_cancel the list is {1, 1, 3}: the refused click, the accepted click, then the form
        // going.
        EXPECT_EQ(processor.closes, (std::vector<std::int32_t>{reason, reason, 3})) << button;
    }
    game_form_c* popup = open(ui, "popup");
    ASSERT_NE(popup, nullptr);
    // A click on a control the popup has no action for is reported as not handled and leaves it
    // open; only the missed click below closes it.
    EXPECT_FALSE(popup->frame->handle_event(GUI_EVENT_CLICK, "title_text"));
    EXPECT_TRUE(ui.is_form_open("popup"));
    popup->frame->handle_event(GUI_EVENT_MISSED, "");
    EXPECT_FALSE(ui.is_form_open("popup"));
}

TEST_F(GenericForms, InfoBoxClosesOnEscapeAndHintsLeaveTheCursor) {
    UI_Game_c& ui = start();
    game_form_c* info = open(ui, "info");
    ASSERT_NE(info, nullptr);
    // An ordinary key, here A, must not close the box.
    info->input(true, 65, 30);
    EXPECT_TRUE(ui.is_form_open("info"));
    EXPECT_TRUE(info->input(true, 27, game_form_generic_c::kScanEscape));
    EXPECT_FALSE(ui.is_form_open("info"));

    game_form_c* hint = open(ui, "hint");
    ASSERT_NE(hint, nullptr);
    // The hint is given the pointer and still answers 0, while the dialog below has the flag taken
    // away and still answers 2. The results therefore come from the kind of form and not from
    // where the pointer is.
    hint->placement_flags |= game_form_c::kPointerOver;
    core->set_cursor("probe_cursor", false);
    EXPECT_EQ(hint->update_cursor(0), 0);
    EXPECT_EQ(hint->update_cursor(1), 0);
    game_form_c* dialog = open(ui, "dlg");
    dialog->placement_flags &= ~game_form_c::kPointerOver;
    EXPECT_EQ(dialog->update_cursor(0), 2);  // a dialog always answers
}

TEST_F(GenericForms, MessageBoxKeysPressItsButtonsAndItsEndLetsTheQueueGoOn) {
    UI_Game_c& ui = start();
    // The 0x100 is a pause bit that is held while the box is up. The two listeners belong to the
    // first and second button. Of the last two arguments, the first makes the box wait for pending
    // level-ups and the second puts it in the queue without trying to show it.
    ui.message_box("amb", u"first", 0x100, listener("ok1"), listener("cancel1"), "", false, false);
    game_form_c* box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ui.message_box_processors(), 1u);
    EXPECT_NE(ui.pause_flags & 0x100, 0u);
    // A second box waits while the first is up.
    ui.message_box("amb", u"second", 0, listener("ok2"), nullptr, "", false, false);
    ASSERT_EQ(ui.message_queue().size(), 1u);
    // The cast relies on a queued box being stored as an mb_after_levelup_c; the queue itself
    // holds entries by their base type.
    EXPECT_EQ(static_cast<mb_after_levelup_c&>(*ui.message_queue().back()).text(), u"second");
    // The map double's tick: bit 10 set, the entry taken, run after 0.001 s.
    EXPECT_TRUE(ui.replay_message_queue());
    EXPECT_NE(ui.flags() & UI_Game_c::kQueuedBoxShowing, 0u);
    EXPECT_FALSE(ui.replay_message_queue());  // one at a time

    log().clear();
    // Escape answers with the second listener and ends the box. That end also releases the pause
    // bit, the processor and the queued-box flag, and the checks below look at each of them.
    EXPECT_TRUE(box->input(true, 27, game_form_generic_c::kScanEscape));  // the second button
    EXPECT_EQ(log(), std::vector<std::string>{"answer cancel1"});
    EXPECT_EQ(ui.find_form("message_box"), nullptr);
    EXPECT_EQ(ui.pause_flags & 0x100, 0u);
    EXPECT_EQ(ui.flags() & UI_Game_c::kQueuedBoxShowing, 0u);  // the form's end cleared it
    EXPECT_EQ(ui.message_box_processors(), 0u);

    // 0.002 s is past the 0.001 s delay of the entry taken from the queue, so this update opens
    // the second box.
    core->realtime_timers.update(0.002);
    // The form must be looked up again, as the old pointer belongs to the box that was closed.
    box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    log().clear();
    EXPECT_TRUE(box->input(true, 13, game_form_generic_c::kScanEnter));  // the first button
    EXPECT_EQ(log(), std::vector<std::string>{"answer ok2"});
    EXPECT_EQ(ui.find_form("message_box"), nullptr);
    ui.delete_marked_frames();
}

TEST_F(GenericForms, RequestsQueueWhenAnythingBlocksThem) {
    UI_Game_c& ui = start();
    // Queue only.
    ui.message_box("amb", u"q", 0, nullptr, nullptr, "", false, true);
    EXPECT_EQ(ui.message_queue().size(), 1u);
    EXPECT_FALSE(ui.is_form_open("message_box"));
    // An open conversation, unless it runs a script.
    ASSERT_NE(open(ui, "chat"), nullptr);
    ui.message_box("amb", u"c", 0, nullptr, nullptr, "", false, false);
    EXPECT_EQ(ui.message_queue().size(), 2u);
    // With this flag set the open chat form no longer holds the box back, so it shows at once and
    // the queue stays at 2.
    ui.state_flags |= game_ui_port_c::kStateDeferredChatAnswer;
    ui.message_box("amb", u"s", 0, nullptr, nullptr, "", false, false);
    EXPECT_TRUE(ui.is_form_open("message_box"));
    ui.state_flags = 0;
    ui.close_form("message_box");
    ui.close_form("chat");
    // Pending level-ups hold a box that waits for them.
    ui.find_levelup_entry("", true)->count = 1;
    ui.message_box("amb", u"w", 0, nullptr, nullptr, "", true, false);
    EXPECT_EQ(ui.message_queue().size(), 3u);
    // The same pending level-up doesn't hold a box that didn't ask to wait.
    ui.message_box("amb", u"n", 0, nullptr, nullptr, "", false, false);
    EXPECT_TRUE(ui.is_form_open("message_box"));
    ui.delete_marked_frames();
}

// A session whose current location is a battle arena.
struct arena_session_s final : session_port_c {
    // Answers null once the arena has been reset, which is how the test leaves the battle without
    // changing the session.
    game_location_c* current_location() const override { return arena.get(); }
    std::unique_ptr<game_location_arena_c> arena;
};

TEST_F(GenericForms, InABattleABoxThatWaitsForLevelUpsShowsAtOnce) {
    UI_Game_c& ui = start();
    // The session has to exist before its arena, which is built with a pointer to it. The raw
    // pointer is kept because core takes ownership of the session, and the test still needs to
    // reach the arena afterwards.
    auto made = std::make_unique<arena_session_s>();
    made->arena = std::make_unique<game_location_arena_c>(made.get());
    arena_session_s* session = made.get();
    core->session = std::move(made);
    ui.find_levelup_entry("", true)->count = 1;
    ui.message_box("amb", u"in battle", 0, nullptr, nullptr, "", true, false);
    EXPECT_TRUE(ui.is_form_open("message_box"));
    EXPECT_TRUE(ui.message_queue().empty());
    ui.close_form("message_box");
    // Off the arena the same request waits.
    session->arena.reset();
    ui.message_box("amb", u"on the map", 0, nullptr, nullptr, "", true, false);
    EXPECT_FALSE(ui.is_form_open("message_box"));
    EXPECT_EQ(ui.message_queue().size(), 1u);
    ui.delete_marked_frames();
}

// A container whose pictures are the tag with ".png".
class picture_probe_c final : public interface_info_container_c {
public:
    servlib::storage_wstr_t text(const char*) override { return {}; }
    std::string picture(const char* tag) override { return std::string(tag) + ".png"; }
};

TEST_F(GenericForms, ControlPicturesComeFromTheContainerNamedByTheirFirstThreeLetters) {
    UI_Game_c& ui = start();
    auto* container = new picture_probe_c();
    ui.register_info_container("pic", container);
    // Gives up the test's own reference. The container is used after this, so it lives on through
    // the reference the registration holds.
    container->release();
    game_form_c* dialog = open(ui, "dlg");
    game_form_c* hint = open(ui, "hint");
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(hint, nullptr);
    // The first three letters pick the container and the rest is the tag: "picface" asks "pic" for
    // "face" and gets "face.png". A bare "pic" has no tag and gives an empty picture without a
    // report. "nonface" finds no container "non", which only the hint form reports.
    const struct {
        const char* control;
        std::string picture;
        bool reported;  // by the hint form
    } cases[] = {{"picface", "face.png", false}, {"pic_", "_.png", false}, {"pic", "", false}, {"nonface", "", true}};
    for (const auto& c : cases)
        for (game_form_c* form : {dialog, hint}) {
            // Both records are emptied for each form and control; otherwise a report from an
            // earlier round could pass for one from this round.
            coretest::warnings().clear();
            DAchtungRecentTexts().clear();
            // A value that no case expects shows that the call writes its result even when it
            // finds no picture.
            std::string picture = "untouched";
            form->get_tag_picture(picture, c.control);
            EXPECT_EQ(picture, c.picture) << c.control;
            const bool reported = warned(std::string("interface_info_container_c not found for control <") +
                                         c.control + ">");
            EXPECT_EQ(reported, c.reported && form == hint) << c.control;
        }
    // A hint form that goes leaves an empty generator behind.
    ui.close_form("hint");
    auto* gen = dynamic_cast<gen_text_c*>(ui.find_info_container("gen"));
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(gen->unit(), nullptr);
}

// A placeholder picture of a layout shows its container's picture as soon
// as the form opens, in each kind whose tag pictures come from containers.
TEST_F(GenericForms, APlaceholderPictureShowsItsContainersPictureOnceTheFormOpens) {
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(1, 1, PNG_COLOR_TYPE_RGB, 8, {200, 100, 50});
    add("face.png", std::string(png.begin(), png.end()));
    // The layout names a picture that the test doesn't provide, so "face.png" can only have come
    // from the container, through the control name "picface".
    add("tagpic.txt", "gui_begin 1024 768\ngui_object_begin picture\ngui_object_name picface\n"
                      "gui_object_position 10 10 42 42\ngui_object_picture unknown_picture.png\ngui_object_end\n"
                      "gui_end\n");
    UI_Game_c& ui = start("tagdlg {\nform=dialog\nui=tagpic.txt\n}\ntaghint {\nform=hint\nui=tagpic.txt\n}\n"
                          "taginfo {\nform=ibox\nui=tagpic.txt\n}\ntagpopup {\nform=popup_menu\nui=tagpic.txt\n}\n");
    auto* container = new picture_probe_c();
    ui.register_info_container("pic", container);
    container->release();
    for (const char* name : {"tagdlg", "taghint", "taginfo", "tagpopup"}) {
        game_form_c* form = open(ui, name);
        ASSERT_NE(form, nullptr) << name;
        auto* picture = dynamic_cast<gui_picture_c*>(form->find_control("picface"));
        ASSERT_NE(picture, nullptr) << name;
        EXPECT_EQ(picture->texture_name(), "face.png") << name;
        ui.close_form(name);
        ui.delete_marked_frames();
    }
}

TEST(MessageQueue, EntriesGoInByDescendingPriority) {
    struct case_s {
        std::vector<std::int32_t> queue;
        std::int32_t priority;
        std::size_t at;
    };
    // The new entry goes before the first one whose priority is not higher than its own. So 27 in
    // {30, 25, 20} goes to 1, and 20 in {30, 25, 20} goes to 2, ahead of its equal. The lowest
    // priority goes to the end, here 3.
    const case_s cases[] = {
        {{}, 20, 0},           {{30}, 20, 1},         {{20}, 30, 0},         {{20}, 20, 0},
        {{30, 25, 20}, 20, 2}, {{25, 20, 20}, 30, 0}, {{30, 25, 20}, 10, 3}, {{30, 25, 20}, 27, 1},
        {{30, 20}, 25, 1},
    };
    for (const case_s& c : cases) EXPECT_EQ(message_queue_position(c.queue, c.priority), c.at) << c.priority;
}

TEST_F(GenericForms, QueuedTextsFreezeTheirGeneratedTags) {
    UI_Game_c& ui = start();
    auto* gen = new gen_probe_c();
    ui.register_info_container("gen", gen);
    gen->release();
    // Tags are replaced wherever they stand, but one without its closing bracket is kept as plain
    // text: "x<gen=a>y<gen=b" becomes "xAy<gen=b".
    const struct {
        std::u16string text;
        std::u16string queued;
    } cases[] = {
        {u"<gen=a><gen=b>", u"AB"},
        {u"x<gen=a>y<gen=b", u"xAy<gen=b"},
        {u"<gen=unknown>!", u"!"},
        {u"<gen=a", u"<gen=a"},
    };
    for (const auto& c : cases) {
        ui.message_box("amb", c.text.c_str(), 0, nullptr, nullptr, "", false, true);
        EXPECT_EQ(static_cast<mb_after_levelup_c&>(*ui.message_queue().front()).text(), c.queued);
        // The queue is emptied after each case so that front() is the entry just added.
        ui.clear_message_queue();
    }
    // A generator answering its own tag stops after 100 expansions there.
    std::u16string looping = u"<gen=self>.";
    std::int32_t calls = 0;
    // The callback gets what follows the equals sign, here "self", and builds the same tag again.
    // The text is thus unchanged after each expansion, and only the limit for one place ends the
    // loop.
    freeze_generated_texts(looping, [&](std::u16string& out, const std::u16string& argument) {
        ++calls;
        out = u"<gen=" + argument + u">";
        return true;
    });
    EXPECT_EQ(calls, kMaxExpansionsAtOnePlace);
    EXPECT_EQ(looping, u"<gen=self>.");
}

TEST_F(GenericForms, TextEntryTakesTwentyFiveCharactersAndCallsItsScripts) {
    UI_Game_c& ui = start();
    // The capture spans both rounds and is counted after the loop, so it must be created before
    // the first form closes.
    testing_support::LogCapture calls;
    for (const bool ok : {true, false}) {
        // The pause is set by hand so the check after closing can show that the form's end clears
        // it.
        ui.set_pause_flags(game_form_entertext_c::kEnterTextPause, true);
        // The carrier only brings the title, the initial text and the script name. Once open, the
        // form has the callback itself and reports no processor, so the test can release its
        // reference straight away.
        auto* carrier = new entertext_processing_c("Title", "param", "cb");
        ui.open_form(carrier, 0, "entertext", "");
        carrier->release();
        auto* form = dynamic_cast<game_form_entertext_c*>(ui.find_form("entertext"));
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->callback(), "cb");
        EXPECT_EQ(form->processor(), nullptr);
        gui_editbox_c* box = form->edit_box();
        ASSERT_NE(box, nullptr);
        EXPECT_STREQ(box->name(), "nwg_edit_box");
        EXPECT_EQ(gui_editbox_c::focused(), box);
        EXPECT_EQ(box->max_chars(), game_form_entertext_c::kMaxChars);
        // The initial text is the parameter as literal text in its template.
        const std::u16string initial = box->get_text();
        EXPECT_NE(initial.find(u"param"), std::u16string::npos);
        EXPECT_EQ(initial.find(u'{'), std::u16string::npos);
        if (ok) {
            // Thirty characters are sent on top of the initial text, and the box ends with 25 in
            // total.
            for (int i = 0; i < 30; ++i) input::publishChar(u'x');
            EXPECT_EQ(box->get_text().size(), 25u);
            // The box is emptied before Enter so that nothing follows the slash in the
            // "textok:cb/" script expected below.
            box->set_initial_text(u"");
            EXPECT_TRUE(form->input(true, 13, game_form_generic_c::kScanEnter));
        } else {
            EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_cancel"));
        }
        EXPECT_FALSE(ui.is_form_open("entertext"));
        EXPECT_EQ(ui.pause_flags & game_form_entertext_c::kEnterTextPause, 0u);
        ui.delete_marked_frames();
    }
    // This test sets no session, so the scripts can't run. The logged refusal contains the
    // script's text, which shows what the form tried to call: the entered text follows the slash
    // on OK, while cancel sends the callback name alone.
    EXPECT_EQ(calls.count(u"can't execute script now due no game session started    (textok:cb/)"), 1);
    EXPECT_EQ(calls.count(u"can't execute script now due no game session started    (textcancel:cb)"), 1);

    // Another processor class is fatal.
    FatalErrorHooks hooks;
    // Throwing turns the fatal error into something the test can catch, and leaves open_form at
    // that point. The default hooks are put back afterwards for later tests.
    hooks.unwind = [](const char* text) { throw std::runtime_error(text); };
    SetFatalErrorHooks(hooks);
    probe_processor_c other;
    EXPECT_THROW(ui.open_form(&other, 0, "entertext", ""), std::runtime_error);
    SetFatalErrorHooks(FatalErrorHooks{});
}

}  // namespace

// A dialog centred on the screen: the middle of its objects' bounds at half
// the GUI width and 0.45 of its height, each rounded to the nearest unit
// (345.6 gives 346, 460.8 gives 461).
TEST_F(GenericForms, CenterOnScreenPutsTheBoundsMiddleAboveTheScreenMiddle) {
    UI_Game_c& ui = start();
    // Object a covers 100 to 300 across and 200 to 300 down, b covers 400 to 500 and 50 to 100.
    // Together they span 100 to 500 and 50 to 300, which gives the 400 by 250 checked below.
    add("generic.txt", "gui_begin 1024 768\n" + layout_object("simple_text", "a", 100, 200, 200, 100) +
                           layout_object("simple_text", "b", 400, 50, 100, 50) + "gui_end\n");
    game_form_c* form = open(ui, "dlg");
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->frame, nullptr);
    struct case_s {
        std::int32_t width, height;
        float x, y;  // where the middle of the bounds lands
    } cases[] = {{1024, 768, 512.0f, 346.0f}, {1280, 1024, 640.0f, 461.0f}, {1366, 768, 683.0f, 346.0f}};
    // The same form is centred again for each resolution, starting from where the last round left
    // it, so the result must not depend on the form's earlier place.
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        gui_set_virtual_resolution(c.width, c.height);
        game_form_c::center_on_screen(*form);
        float bounds[4];
        form->frame->get_bounds(bounds);
        EXPECT_FLOAT_EQ((bounds[0] + bounds[2]) / 2.0f, c.x);
        EXPECT_FLOAT_EQ((bounds[1] + bounds[3]) / 2.0f, c.y);
        // The objects keep their sizes and places relative to each other.
        EXPECT_FLOAT_EQ(bounds[2] - bounds[0], 400.0f);
        EXPECT_FLOAT_EQ(bounds[3] - bounds[1], 250.0f);
        EXPECT_FLOAT_EQ(form->find_control("b")->x - form->find_control("a")->x, 300.0f);
    }
    // The virtual resolution is global, so it is set back for the tests that follow.
    gui_set_virtual_resolution(1024, 768);
}

// The frame tree read back: every open form bottom first, its objects in
// list order (the last of the layout first) with kind, place and size, and
// the hidden mark, a button's state, a picture's texture and a text's text.
TEST_F(GenericForms, TheFrameTreeListsFormsAndTheirControls) {
    UI_Game_c& ui = start();
    const std::vector<std::uint8_t> png =
        bitmap_test::encode_png(4, 4, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(4 * 4 * 4, 0xFF));
    add("dot.png", std::string(png.begin(), png.end()));
    // The hand-written positions are two corners: 5 6 9 10 is a 4 by 4 picture at 5, 6, and 300 to
    // 350.5 gives a width of 50.5. layout_object is given width and height instead.
    add("generic.txt", "gui_begin 1024 768\n" + layout_object("simple_text", "caption", 10, 20, 200, 30) +
                           layout_object("button", "b_ok", 100, 200, 64, 32) +
                           "gui_object_begin picture\ngui_object_name mark\ngui_object_picture dot.png\n"
                           "gui_object_position 5 6 9 10\ngui_object_end\n" +
                           "gui_object_begin simple_text\ngui_object_name note\n"
                           "gui_object_position 300 400 350.5 420\ngui_object_end\ngui_end\n");
    ASSERT_NE(open(ui, "dlg"), nullptr);
    game_form_c* dialog = ui.find_form("dlg");
    auto* caption = dynamic_cast<gui_text_c*>(dialog->find_control("caption"));
    ASSERT_NE(caption, nullptr);
    // The text and the hidden mark are set on the dialog only. The info form opened later from the
    // same layout lists neither, so the two forms don't share controls.
    caption->set_text(u"Hello");
    ASSERT_TRUE(dialog->get_frame()->show_object("note", false));
    ASSERT_NE(open(ui, "info"), nullptr);
    const std::string tree = ui.describe_forms();
    EXPECT_EQ(tree,
              "form dlg (dialog)\n"
              "  note text 300 400 50.5 20 hidden text \"\"\n"
              "  mark picture 5 6 4 4 texture dot.png\n"
              "  b_ok button 100 200 64 32 state 0\n"
              "  caption text 10 20 200 30 text \"Hello\"\n"
              "form info (ibox)\n"
              "  note text 300 400 50.5 20 text \"\"\n"
              "  mark picture 5 6 4 4 texture dot.png\n"
              "  b_ok button 100 200 64 32 state 0\n"
              "  caption text 10 20 200 30 text \"\"\n")
        << tree;
}

// CtlVisible reaches the open form's frame through the form: the hidden
// mark follows each call, an unknown control or form answers false.
TEST_F(GenericForms, ControlVisibilityGoesThroughTheForm) {
    UI_Game_c& ui = start();
    add("generic.txt", "gui_begin 1024 768\n" + layout_object("simple_text", "caption", 10, 20, 200, 30) + "gui_end\n");
    ASSERT_NE(open(ui, "dlg"), nullptr);
    game_form_c* dialog = ui.find_form("dlg");
    gui_frameobject_c* control = dialog->find_control("caption");
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(dialog->set_control_visible("caption", false));
    // Bit 0x200 is the hidden mark: set when the control is hidden, cleared when it is shown.
    EXPECT_NE(control->gui_flags & 0x200u, 0u);
    EXPECT_TRUE(ui.set_form_control_visible("dlg", "caption", true));
    EXPECT_EQ(control->gui_flags & 0x200u, 0u);
    EXPECT_FALSE(dialog->set_control_visible("absent", false));
    EXPECT_FALSE(ui.set_form_control_visible("nodlg", "caption", false));
}

// A press through the input feed on a control bound by CtlHandle runs the
// binding under the handler key "ctl" as "form/control/event/binding" for
// every event of the control but 3 (no longer hovered).
TEST_F(GenericForms, APressThroughTheFeedRunsTheControlsBindingUnderCtl) {
    UI_Game_c& ui = start();
    ASSERT_TRUE(start_window_feed(1024, 768));
    // Stops the feed on any way out of the test, including the early return of a failed ASSERT.
    struct feed_guard_s {
        ~feed_guard_s() { stop_window_feed(); }
    } feed_guard;
    ui.start();  // the key and mouse handlers again, over the started input
    // Handles what starting up left in the message queue, so that it isn't mixed with the events
    // the test feeds.
    drain_window_messages();
    auto made = std::make_unique<script_session_s>();
    script_session_s* session = made.get();
    core->session = std::move(made);
    session->lua.init();
    // The script's ctl() stores its argument in a table instead of acting on it, so the order and
    // text of the calls can be read back at the end. luaL_dostring gives 0 on success.
    ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(),
                            "calls = {} function ctl(t) table.insert(calls, t) return 'done' end"),
              0);
    add("generic.txt", "gui_begin 1024 768\n" + layout_object("button", "b_go", 100, 200, 64, 32) + "gui_end\n");
    game_form_c* form = open(ui, "dlg");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(ui.set_form_control_script("dlg", "b_go", "go"));
    const gui_frameobject_c* button = form->find_control("b_go");
    ASSERT_NE(button, nullptr);
    // Aims at the middle of the button: 100 + 64 / 2 is 132 and 200 + 32 / 2 is 216. The window
    // and the layout are both 1024 by 768, so the GUI units need no scaling.
    platform::FeedMouseMove(nullptr, 1, 1, static_cast<platform::LONG>(button->x + button->w / 2),
                            static_cast<platform::LONG>(button->y + button->h / 2));
    if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->QueryCursorPosition();
    drain_window_messages();
    platform::FeedMouseButton(nullptr, 0, true);
    // Messages are drained after the press and again after the release, so the button has handled
    // the one before the other arrives.
    drain_window_messages();
    platform::FeedMouseButton(nullptr, 0, false);
    drain_window_messages();
    // Off the button: its "no longer hovered" event (3) runs nothing.
    platform::FeedMouseMove(nullptr, 1, 1, 900, 700);
    if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->QueryCursorPosition();
    drain_window_messages();
    lua_State* lua = session->lua.GetLuaStateMachine();
    ASSERT_EQ(luaL_dostring(lua, "return table.concat(calls, ';')"), 0);
    // The string is copied before the pop, because Lua may free it once it has left the stack.
    const std::string calls = lua_tostring(lua, -1) != nullptr ? lua_tostring(lua, -1) : "";
    lua_pop(lua, 1);
    // Hovered (1), pressed (6), released (7), clicked (14).
    EXPECT_EQ(calls, "dlg/b_go/1/go;dlg/b_go/6/go;dlg/b_go/7/go;dlg/b_go/14/go");
    // The form is closed while the session its binding runs in still exists; the raw session
    // pointer is not valid after the reset.
    ui.close_form("dlg");
    core->session.reset();
}

}  // namespace uitest
