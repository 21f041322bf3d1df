// The conversation screen on its real class over a test layout, opened
// without a processor and filled as the chat processor fills it: the answer
// column under the speech and "bottom_pic" following it (or keeping its size
// without answers), a fitting text without its scroll controls, two fills in
// one frame rebuilt once at the next tick, a held arrow key scrolling a line
// at once and then every tenth of a second until the end, the wheel, and
// Cancel and Escape closing a screen without a processor; with the chat
// processor, its lines on the screen and Escape choosing the end answer.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_slider_vertical.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/actions/chat_processing.h"
#include "game/actions/dialog_actions.h"
#include "game/logic/logic_unit.h"
#include "game/scenario/chat.h"
#include "game/scenario/logic_action.h"
#include "game/scenario/scenario_port.h"
#include "game/ui/forms/form_chat_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uitest {
namespace {

std::string chat_layout_text() {
    std::string text = "gui_begin 1024 768\n";
    auto object = [&](const char* kind, const char* name, int x, int y, int w, int h, const char* extra = "") {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
                std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
                std::to_string(y + h) + "\n" + extra + "gui_object_end\n";
    };
    object("picture", "dialog_top", 200, 50, 500, 40);
    object("multitext", "conversation", 220, 100, 440, 120, "gui_object_multitext 0\n");
    object("picture", "conv_scroll", 670, 100, 16, 120);
    object("button", "conv_scroll_up", 670, 84, 16, 16);
    object("button", "conv_scroll_down", 670, 222, 16, 16);
    object("picture", "bottom_pic", 200, 240, 500, 77);
    object("button", "b_cancel", 600, 600, 80, 30);
    return text + "gui_end\n";
}

class ChatScreen : public GenericFormsTest {
protected:
    void TearDown() override {
        core->frame_dt = 0.0;
        GenericFormsTest::TearDown();
    }
    // The game UI with the test layout under "chat".
    void start_chat_ui() {
        use_screen_1024();
        add("chat.txt", chat_layout_text());
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        ui_ = &start_ui("forms {\nchat {\nform=chat\nui=chat.txt\n}\n}\n");
    }
    game_form_chat_screen_c* open() {
        start_chat_ui();
        return dynamic_cast<game_form_chat_screen_c*>(ui_->open_form_by_name("chat"));
    }
    void tick(game_form_chat_screen_c& form, double dt) {
        core->frame_dt = dt;
        form.tick();
    }
    static std::u16string chat_long_text(int lines) {
        std::u16string text;
        for (int i = 0; i < lines; ++i) text += u"A line of the speech<br>";
        return text;
    }
    static bool shown(game_form_chat_screen_c& form, const char* name) { return form.find_control(name)->visible(); }
    void next_ticks() {
        for (int i = 0; i < 3; ++i) core->realtime_timers.update(0.001);
    }
    UI_Game_c* ui_ = nullptr;
};

TEST_F(ChatScreen, ANodeWithoutAnswersLeavesTheSpeechAloneAndAFittingTextHidesTheScrollControls) {
    game_form_chat_screen_c* form = open();
    ASSERT_NE(form, nullptr);
    EXPECT_NE(ui_->state_flags & game_form_chat_screen_c::kUiChatShown, 0u);
    const float bottom_height = form->find_control("bottom_pic")->h;
    form->set_conversation({u"Hello"});
    EXPECT_TRUE(form->answer_objects().empty());
    EXPECT_FLOAT_EQ(form->find_control("bottom_pic")->h, bottom_height);
    tick(*form, 0.01);
    EXPECT_FALSE(shown(*form, "conv_scroll_up"));
    EXPECT_FALSE(shown(*form, "conv_scroll_down"));
    EXPECT_FALSE(form->scroll_bar()->piece(gui_slider_vertical_c::GRIP, false).visible());
    ui_->close_form("chat");
    EXPECT_EQ(ui_->state_flags & game_form_chat_screen_c::kUiChatShown, 0u);
}

TEST_F(ChatScreen, TheAnswersStandInAColumnUnderTheSpeechAndBottomPicFollows) {
    game_form_chat_screen_c* form = open();
    ASSERT_NE(form, nullptr);
    form->set_conversation({u"Hello", u"0.0/Yes", u"0.1/No", u"1.0/" + chat_long_text(3)});
    const auto& objects = form->answer_objects();
    ASSERT_EQ(objects.size(), 6u);  // a button and its text each
    std::vector<float> heights;
    for (std::size_t i = 1; i < objects.size(); i += 2) heights.push_back(dynamic_cast<gui_frameobject_c*>(objects[i])->h);
    const gui_frameobject_c* bottom = form->find_control("bottom_pic");
    const chat_answers_layout_s layout = layout_chat_answers(bottom->x, bottom->y, heights);
    ASSERT_EQ(layout.places.size(), 3u);
    EXPECT_GT(layout.places[2].height, chat_layout::kMinAnswerHeight);  // the tall answer grows
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto* button = dynamic_cast<gui_button_c*>(objects[2 * i]);
        ASSERT_NE(button, nullptr);
        EXPECT_STREQ(button->name(), "chat_dynamic");
        EXPECT_FLOAT_EQ(button->y, layout.places[i].button_y);
        EXPECT_FLOAT_EQ(button->h, layout.places[i].height);
        EXPECT_FLOAT_EQ(button->w, 432.0f);
        EXPECT_FLOAT_EQ(dynamic_cast<gui_frameobject_c*>(objects[2 * i + 1])->y, layout.places[i].text_y);
        EXPECT_EQ(button->sound(gui_button_c::SOUND_CLICK), "dialog_click");
    }
    // The first text starts at the inset; the next button one unit below.
    EXPECT_FLOAT_EQ(layout.places[0].text_y, bottom->y + 10.0f);
    EXPECT_FLOAT_EQ(layout.places[1].button_y, layout.places[0].button_y + layout.places[0].height + 1.0f);
    EXPECT_FLOAT_EQ(bottom->h, layout.bottom_height);
}

TEST_F(ChatScreen, TwoFillsInOneFrameRebuildOnceAtTheNextTick) {
    game_form_chat_screen_c* form = open();
    ASSERT_NE(form, nullptr);
    form->set_conversation({u"First", u"0.0/Go"});
    EXPECT_EQ(form->rebuilds(), 1);  // the first fill builds at once
    form->set_conversation({u"Second", u"0.0/A", u"0.1/B"});
    form->set_conversation({u"Third", u"0.0/C"});
    EXPECT_EQ(form->rebuilds(), 1);
    EXPECT_EQ(form->answer_objects().size(), 2u);
    tick(*form, 0.01);
    EXPECT_EQ(form->rebuilds(), 2);
    EXPECT_EQ(form->answer_objects().size(), 2u);
    EXPECT_EQ(form->conversation().front(), u"Third");
    tick(*form, 0.01);
    EXPECT_EQ(form->rebuilds(), 2);
}

TEST_F(ChatScreen, AHeldDownKeyScrollsALineAtOnceThenEveryTenthUntilTheEnd) {
    game_form_chat_screen_c* form = open();
    ASSERT_NE(form, nullptr);
    form->set_conversation({chat_long_text(30)});
    gui_multitext_c& text = form->text();
    ASSERT_TRUE(text.is_overflowing());
    tick(*form, 0.01);
    EXPECT_TRUE(shown(*form, "conv_scroll_down"));
    EXPECT_TRUE(form->input(true, game_form_chat_screen_c::kKeyDown, 0));
    std::vector<int> steps;
    std::int32_t offset = text.scroll_offset();
    for (int t = 0; t < 10; ++t) {
        tick(*form, 0.035);
        if (text.scroll_offset() != offset) steps.push_back(t);
        offset = text.scroll_offset();
    }
    // At once, then whenever another 0.1 s has run out (0.035 s frames).
    EXPECT_EQ(steps, (std::vector<int>{0, 3, 6, 9}));
    for (int t = 0; t < 400 && text.can_scroll_down(); ++t) tick(*form, 0.03);
    EXPECT_FALSE(text.can_scroll_down());
    tick(*form, 0.03);
    EXPECT_EQ(form->repeat().direction(), chat_scroll_repeat_c::kNone);  // the end drops the key's scrolling
    EXPECT_TRUE(form->input(false, game_form_chat_screen_c::kKeyDown, 0));
}

TEST_F(ChatScreen, AnArrowPressOrAWheelNotchScrollsOneLine) {
    game_form_chat_screen_c* form = open();
    ASSERT_NE(form, nullptr);
    form->set_conversation({chat_long_text(30)});
    gui_multitext_c& text = form->text();
    // Where one line down from an offset leads.
    auto one_line_from = [&](std::int32_t offset) {
        const std::int32_t saved = text.scroll_offset();
        text.set_scroll_offset(offset);
        text.scroll_down_step();
        const std::int32_t next = text.scroll_offset();
        text.set_scroll_offset(saved);
        return next;
    };
    const std::int32_t start = text.scroll_offset();
    const std::int32_t line1 = one_line_from(start);
    const std::int32_t line2 = one_line_from(line1);
    ASSERT_GT(line2, line1);
    EXPECT_TRUE(form->frame_event(GUI_EVENT_LEFT_DOWN, "conv_scroll_down"));
    for (int t = 0; t < 10; ++t) tick(*form, 0.03);
    EXPECT_EQ(text.scroll_offset(), line1);
    form->placement_flags |= game_form_c::kPointerOver;
    EXPECT_TRUE(form->input(true, game_form_chat_screen_c::kKeyWheel, -120));
    tick(*form, 0.03);  // the notch is read
    for (int t = 0; t < 10; ++t) tick(*form, 0.03);
    EXPECT_EQ(text.scroll_offset(), line2);
}

TEST_F(ChatScreen, WithoutAProcessorCancelAndEscapeClose) {
    game_form_chat_screen_c* form = open();
    ASSERT_NE(form, nullptr);
    tick(*form, 0.01);
    EXPECT_NE(dynamic_cast<gui_button_c*>(form->find_control("b_cancel"))->state(), gui_button_c::STATE_DISABLED);
    EXPECT_FALSE(form->input(false, game_form_chat_screen_c::kKeyEscape, 1));  // a release goes to the frame
    EXPECT_TRUE(ui_->is_form_open("chat"));
    EXPECT_TRUE(form->input(true, game_form_chat_screen_c::kKeyEscape, 1));
    EXPECT_FALSE(ui_->is_form_open("chat"));
    form = dynamic_cast<game_form_chat_screen_c*>(ui_->open_form_by_name("chat"));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->frame_event(GUI_EVENT_CLICK, "b_cancel"));
    EXPECT_FALSE(ui_->is_form_open("chat"));
}

}  // namespace
}  // namespace uitest


namespace uitest {
namespace {

// The session's dialog trees as the chat processor looks them up.
class chat_trees_port_c final : public scenario_port_c {
public:
    std::vector<std::unique_ptr<chat_c>>* chats() override { return &trees; }
    std::vector<std::unique_ptr<chat_c>> trees;
};

class ChatScreenWithProcessor : public ChatScreen {
protected:
    void SetUp() override {
        ChatScreen::SetUp();
        set_scenario_port(&port_);
    }
    void TearDown() override {
        if (ui_ != nullptr) ui_->close_form("chat");
        set_scenario_port(nullptr);
        ChatScreen::TearDown();
    }
    // Tree 5: "Hello" with "Go on" (to "b") and the end answer "Bye", which
    // does something only when it changes a quest.
    void make_tree(bool end_answer_acts) {
        auto tree = std::make_unique<chat_c>();
        tree->id = 5;
        tree->start = "a";
        auto node = std::make_unique<chat_snap_c>();
        node->name = "a";
        node->text = servlib::storage_wstr_t(u"Hello");
        auto go_on = std::make_unique<chat_answer_c>();
        go_on->text = servlib::storage_wstr_t(u"Go on");
        go_on->next = "b";
        node->answers.push_back(std::move(go_on));
        auto bye = std::make_unique<chat_answer_c>();
        bye->text = servlib::storage_wstr_t(u"Bye");
        if (end_answer_acts) bye->quest_changes["n1"] = 1;
        node->answers.push_back(std::move(bye));
        tree->nodes.push_back(std::move(node));
        auto later = std::make_unique<chat_snap_c>();
        later->name = "b";
        later->text = servlib::storage_wstr_t(u"Later");
        tree->nodes.push_back(std::move(later));
        port_.trees.push_back(std::move(tree));
    }
    game_form_chat_screen_c* talk() {
        start_chat_ui();
        // As a dialog action opens it: the processor is also the "cht" texts.
        la_execute_params_s params;
        open_dialog(*ui_, params, 5, "", nullptr);
        return dynamic_cast<game_form_chat_screen_c*>(ui_->find_form("chat"));
    }
    static bool cancel_enabled(game_form_chat_screen_c& form) {
        return dynamic_cast<gui_button_c*>(form.find_control("b_cancel"))->state() != gui_button_c::STATE_DISABLED;
    }
    chat_trees_port_c port_;
};

TEST_F(ChatScreenWithProcessor, TheProcessorFillsTheScreenAndEscapeChoosesTheEndAnswer) {
    make_tree(true);
    game_form_chat_screen_c* form = talk();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->conversation().size(), 3u);
    EXPECT_EQ(form->answer_objects().size(), 4u);
    tick(*form, 0.01);
    EXPECT_TRUE(cancel_enabled(*form));
    EXPECT_TRUE(form->input(true, game_form_chat_screen_c::kKeyEscape, 1));
    next_ticks();
    EXPECT_FALSE(ui_->is_form_open("chat"));
}

TEST_F(ChatScreenWithProcessor, WithoutAnEndAnswerThatActsCancelAndEscapeDoNothing) {
    make_tree(false);
    game_form_chat_screen_c* form = talk();
    ASSERT_NE(form, nullptr);
    tick(*form, 0.01);
    EXPECT_FALSE(cancel_enabled(*form));
    EXPECT_TRUE(form->input(true, game_form_chat_screen_c::kKeyEscape, 1));
    EXPECT_TRUE(form->frame_event(GUI_EVENT_CLICK, "b_cancel"));
    next_ticks();
    EXPECT_TRUE(ui_->is_form_open("chat"));
}

// Opened from a town (the processor's town flag) the screen sits centred
// and 40 lower even with no town screen open; a dialog action's stays put.
TEST_F(ChatScreenWithProcessor, TheTownFlagCentresTheScreen) {
    make_tree(false);
    start_chat_ui();
    la_execute_params_s params;
    for (const std::uint8_t town : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(town);
        auto* processor = new chat_processing_c(params, nullptr, 5, "", town);
        ui_->register_info_container("cht", processor);
        processor->release();
        ui_->open_form(processor, 0, "chat", "");
        auto* form = dynamic_cast<game_form_chat_screen_c*>(ui_->find_form("chat"));
        ASSERT_NE(form, nullptr);
        const gui_frameobject_c* top = form->find_control("dialog_top");
        EXPECT_FLOAT_EQ(top->x, town != 0 ? 200.0f + (1024.0f - 500.0f) * 0.5f : 200.0f);
        EXPECT_FLOAT_EQ(top->y, town != 0 ? 90.0f : 50.0f);
        ui_->close_form("chat");
        next_ticks();
    }
}

}  // namespace
}  // namespace uitest
