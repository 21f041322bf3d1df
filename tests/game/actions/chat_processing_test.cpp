// Conversations: an actor's dialogs on a recording "chat" form, answers
// chosen by the form's listeners, once-only keys, automatic nodes and
// jumps, the deferred answer, the logic events at start and close, and
// BEGIN_DIALOG opening, queueing and handing on a trap's completion.
#include "game/actions/chat_processing.h"
#include "game/actions/dialog_actions.h"
#include "game/actions/var_script_actions.h"

#include "game/core/achtung.h"
#include "game/core/audio_port.h"
#include "game/core/chat_on_screen.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/actor.h"
#include "game/logic/logic_var.h"
#include "game/scenario/chat.h"

#include "tests/game/actions/actions_fixture.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using servlib::storage_folder_c;

namespace {

// The form and the UI double refer to each other. The form needs just this name for its reference,
// and the one member that calls into the UI is defined after the UI class.
class chat_test_ui_c;

// The conversation form: keeps what the processor handed it; destroying it
// closes its processor with reason 3.
class test_chat_form_c final : public game_form_chat_c {
public:
    test_chat_form_c(chat_test_ui_c& ui, form_custom_processing_c* processor) : ui_(ui), processor_(processor) {}
    // The result of on_close is ignored here, because a form being destroyed can no longer be kept
    // open. In query_close a false result stops the closing.
    ~test_chat_form_c() override { processor_->on_close(close_destroyed); }
    const char* description_name() const override { return "chat"; }
    bool query_close(close_reason_e reason) override;
    void keep_control(const char* name) override {
        // A name is kept once, in the order of first request, so repeated requests from the
        // processor do not disturb the comparison in the tests.
        if (std::find(kept.begin(), kept.end(), name) == kept.end()) kept.emplace_back(name);
    }
    void clear_content() override {
        lines.clear();
        ++clears;
    }
    void take_lines(std::vector<std::u16string> shown) override { lines = std::move(shown); }

    // Clicks the entry of line "<i>.<j>/..." through the processor's listener.
    bool click(std::int32_t dialog, std::int32_t answer) {
        // Dialog 1 and answer 0 give the prefix "1.0/". The slash matters: without it, "1.1" would
        // also match a line that starts with "1.10/".
        const std::u16string prefix = to_u16(std::to_string(dialog) + "." + std::to_string(answer) + "/");
        for (std::size_t k = 1; k < lines.size(); ++k)
            if (lines[k].rfind(prefix, 0) == 0) {
                chat_processing_c::chat_listener_c listener(static_cast<chat_processing_c*>(processor_), dialog,
                                                            answer);
                // An answer that ends the conversation destroys this form during the call. No
                // member may be touched afterwards, so the function goes straight to its return.
                listener.answer();
                return true;
            }
        return false;
    }
    // Widens byte by byte, which is right for plain ASCII such as the numbers and dots used here.
    static std::u16string to_u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

    std::vector<std::string> kept;
    std::vector<std::u16string> lines;
    int clears = 0;

private:
    chat_test_ui_c& ui_;
    // Not owned: the form merely calls back into the processor, which therefore has to be alive
    // when the form is destroyed.
    form_custom_processing_c* processor_;
};

class chat_test_ui_c final : public game_ui_port_c {
public:
    void open_form(form_custom_processing_c* processor, std::int32_t mode, const char* name,
                   const char* parameter) override {
        // Written down before the checks below, so a request that the double then ignores still
        // counts in the list.
        opened.push_back(std::string(name) + "/" + std::to_string(mode) + "/" + parameter);
        // There is room for one conversation form. A second request while it is held changes
        // nothing, which is why tests close the form before talking again.
        if (processor == nullptr || std::string(name) != "chat" || form) return;
        // The form is stored before the processor is linked and started. A conversation can end
        // while it is starting, and close_form then has to find the form here in order to close
        // it.
        form = std::make_unique<test_chat_form_c>(*this, processor);
        processor->link(form.get());
        processor->start(*form);
    }
    void close_form(const char* name) override {
        if (std::string(name) != "chat" || !form) return;
        ++closes;
        // The member is emptied before the form is destroyed. The form's destructor calls the
        // processor, and if that asks for the closing again, it finds no form and returns instead
        // of destroying it twice.
        std::unique_ptr<test_chat_form_c> closing = std::move(form);
        closing.reset();
    }
    bool is_form_open(const char* name) const override { return std::string(name) == "chat" && form != nullptr; }
    std::uint32_t message_box_processors() const override { return boxes_alive; }
    void queue_message_box(std::unique_ptr<post_levelup_commands_c> entry) override { queued.push_back(std::move(entry)); }
    std::uint32_t levelup_count() const override { return levelups; }
    void auto_save() override { ++auto_saves; }

    std::unique_ptr<test_chat_form_c> form;
    std::vector<std::string> opened;
    std::vector<std::unique_ptr<post_levelup_commands_c>> queued;
    std::uint32_t boxes_alive = 0;
    std::uint32_t levelups = 0;
    int closes = 0;
    int auto_saves = 0;
};

// Asks the processor first, and a refusal leaves everything as it is. Otherwise close_form
// destroys this form, whose destructor calls on_close once more with close_destroyed, so the
// processor must put up with two calls for one closing.
bool test_chat_form_c::query_close(close_reason_e reason) {
    if (!processor_->on_close(reason)) return false;
    ui_.close_form("chat");  // this form is gone now
    return true;
}

class recording_audio_c final : public game_audio_port_c {
public:
    void play_sound_detached(const char16_t* file) override { played.emplace_back(file); }
    std::vector<std::u16string> played;
};

// A message's completion is a plain function pointer without data, so the count has to be global.
// SetUp resets it.
int g_completions = 0;
void count_completion() { ++g_completions; }

class ChatProcessingTest : public actions_test_c {
protected:
    void SetUp() override {
        actions_test_c::SetUp();
        auto made = std::make_unique<chat_test_ui_c>();
        ui = made.get();
        core->ui = std::move(made);
        SetGameUiExists(true);
        npc = add_unit("npc");
        hero = add_unit("hero");
        port.hero = hero;
        // The port gets the address of the fixture's own list, so trees added later by a test are
        // seen without setting it again. TearDown takes the pointer back.
        port.chat_list = &chats;
        auto actor = std::make_unique<actor_c>(1);
        // Actor 1 offers dialogs 10 and 20 by default; a test that wants others replaces the list.
        // The trees themselves are made by the tests, and an id alone shows nothing.
        actor->set_chats({10, 20});
        session->actor_list.push_back(std::move(actor));
        npc->add_actor(1, true);
        set_game_audio_port(&audio);
        g_completions = 0;
    }
    void TearDown() override {
        // The form goes first, while the ports, the chat list and the units its processor may use
        // on closing are still in place.
        ui->close_form("chat");
        set_game_audio_port(nullptr);
        port.chat_list = nullptr;
        SetGameUiExists(false);
        actions_test_c::TearDown();
    }

    // Adds an empty dialog for actor 1. The list holds pointers to the trees, so a reference
    // returned earlier stays valid when a later call sorts the list again.
    chat_c& tree(std::uint32_t id, std::uint32_t priority = 10) {
        auto made = std::make_unique<chat_c>();
        made->id = id;
        made->actor = 1;
        made->priority = priority;
        chats.push_back(std::move(made));
        std::sort(chats.begin(), chats.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
        return *chat_list_find(chats, id);
    }
    // Appends a node. The first node added is where the dialog starts unless BEGIN_DIALOG names
    // another. Nodes are held by pointer, so the returned reference survives further additions.
    static chat_snap_c& node(chat_c& tree, const char* name, const char16_t* text, std::uint32_t flags = 0) {
        auto made = std::make_unique<chat_snap_c>();
        made->name = name;
        made->text = text;
        made->flags = flags;
        tree.nodes.push_back(std::move(made));
        return *tree.nodes.back();
    }
    // The next field is either a node name of the same dialog or a command: "$eod" ends the
    // conversation, "$bod" goes back to the beginning, and "$chat" with a number jumps to that
    // dialog.
    static chat_answer_c& answer(chat_snap_c& node, const char16_t* text, const char* next, std::uint32_t flags = 0) {
        auto made = std::make_unique<chat_answer_c>();
        made->text = text;
        made->next = next;
        made->flags = flags;
        node.answers.push_back(std::move(made));
        return *node.answers.back();
    }
    // An action setting the self unit's variable to the value.
    static std::unique_ptr<logic_action_c> set_var(const char* name, const char* value) {
        auto action = std::make_unique<logic_action_modify_variable_c>();
        action->tgt.text = "$self";
        action->mods.push_back({"", name, value, logic_action_modify_variable_c::op_set});
        return action;
    }
    static std::unique_ptr<logic_action_c> begin_dialog(std::uint32_t dialog) {
        auto action = std::make_unique<logic_action_begin_dialog_c>();
        action->dialog = dialog;
        return action;
    }

    // BEGIN_DIALOG from the npc.
    void talk(std::uint32_t dialog = 0, msg_inpool_c* message = nullptr) {
        // With dialog 0 the conversation is made from the actor's own list; another number opens
        // that dialog, whether or not the actor offers it.
        logic_action_begin_dialog_c action;
        action.dialog = dialog;
        la_execute_params_s params;
        params.self = npc;
        params.message = message;
        action.execute(params);
    }
    // No form gives an empty list, so a test that expects lines also fails when the conversation
    // did not open.
    std::vector<std::u16string> lines() const { return ui->form ? ui->form->lines : std::vector<std::u16string>{}; }
    chat_processing_c* processor() const {
        // The cast is unchecked and relies on the conversation's processor being what stands
        // behind "cht". Call it while a conversation is open.
        return static_cast<chat_processing_c*>(ui->info_container("cht"));
    }
    // LOGIC_EVENT messages posted so far as "<parameter>:<source>-><target>:<delivery>".
    std::vector<std::string> logic_events() {
        std::vector<std::string> out;
        auto queue = posted();
        for (std::uint32_t i = 0; i < queue->count(); ++i) {
            const auto* m = static_cast<const storage_folder_c*>(queue->get(i));
            // Other messages are skipped here but still dropped by the clearing below, so they are
            // lost to a later read.
            if (std::string(m->get_str("msg").c_str()) != "LOGIC_EVENT") continue;
            out.push_back(std::to_string(m->get_int("par")) + ":" + m->get_str("slu").c_str() + "->" +
                          m->get_str("tlu").c_str() + ":" + std::to_string(m->get_uint("tgt")));
        }
        ModuleLogicServer_c::instance()->clear_messages();
        return out;
    }
    std::string var(const char* name) {
        const logic_var_c* v = npc->vars().find(name);
        // A missing variable and one without a value both come back as an empty string.
        return v != nullptr && v->value() != nullptr ? std::string(v->value()->get_str().c_str()) : "";
    }

    chat_test_ui_c* ui = nullptr;
    recording_audio_c audio;
    logic_unit_c* npc = nullptr;
    logic_unit_c* hero = nullptr;
    chat_list_c chats;
};

TEST_F(ChatProcessingTest, TwoDialogsOfAnActorShowBothAndAChoiceKeepsOne) {
    chat_c& first = tree(10);
    answer(node(first, "a", u"Hello"), u"Bye", "$eod");
    chat_c& second = tree(20);
    chat_snap_c& start = node(second, "b", u"Psst");
    answer(start, u"What?", "c");
    answer(start, u"Back", "$bod");
    chat_snap_c& c = node(second, "c", u"Gold!");
    answer(c, u"Again", "$bod");
    // Set on the node that speaks first, so the sound is expected as soon as the conversation
    // opens.
    first.nodes.front()->sound = "greet.wav";

    talk();
    ASSERT_TRUE(ui->form);
    EXPECT_EQ(ui->opened, (std::vector<std::string>{"chat/0/npc"}));
    // Both dialogs offer their answers, numbered as dialog.answer, but just the speech of dialog 0
    // is shown; "Psst" does not appear.
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Hello", u"0.0/Bye", u"1.0/What?", u"1.1/Back"}));
    EXPECT_EQ(ui->form->kept, (std::vector<std::string>{"cht_face", "cht_name"}));
    EXPECT_EQ(audio.played, (std::vector<std::u16string>{u"greet.wav"}));

    // Choosing in dialog 1 keeps it alone; dialog 0 waits on the return stack.
    ASSERT_TRUE(ui->form->click(1, 0));
    // The numbers are positions among the running dialogs, not ids: dialog 20 was 1 before and is
    // 0 now that it runs alone.
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Gold!", u"0.0/Again"}));
    ASSERT_EQ(processor()->running().size(), 1u);
    EXPECT_EQ(processor()->running()[0]->tree.id, 20u);
    // "$bod" brings both back at their start nodes.
    ASSERT_TRUE(ui->form->click(0, 0));
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Hello", u"0.0/Bye", u"1.0/What?", u"1.1/Back"}));
    // "$eod" closes the form.
    ASSERT_TRUE(ui->form->click(0, 0));
    EXPECT_FALSE(ui->form);
    EXPECT_EQ(ui->closes, 1);
}

TEST_F(ChatProcessingTest, SpeechAnswerLinesFollowTemplatesAndTheSpeakerNamesTheFace) {
    chat_c& first = tree(10);
    chat_snap_c& hello = node(first, "a", u"hi");
    // The reply belongs to the answer, not to the next node, and takes the place of that node's
    // "unused" text below.
    answer(hello, u"yo", "b").reply = u"so";
    answer(node(first, "b", u"unused"), u"end", "$eod");
    auto language = std::make_unique<servlib::servlang_c>();
    language->templates_block().add_par(u"speech", u"<s>$</s>");
    language->templates_block().add_par(u"reply", u"<a>$</a>");
    core->language = std::move(language);
    // The configuration names the template and the language table holds it: "chat_text" leads to
    // "speech", which frames "hi" as "<s>hi</s>".
    servlib::block_par_c* templates = game_config().config_table().add_block(u"templates");
    templates->add_par(u"chat_text", u"speech");
    templates->add_par(u"chat_answer", u"reply");
    tree(20);  // no nodes: dropped

    talk();
    // The template frames the answer text alone; the "0.0/" stays outside it, so click can still
    // find the line by its prefix.
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"<s>hi</s>", u"0.0/<a>yo</a>"}));
    // The answer's reply line replaces the next node's speech once.
    ASSERT_TRUE(ui->form->click(0, 0));
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"<s>so</s>", u"0.0/<a>end</a>"}));
    EXPECT_EQ(processor()->picture("_face"), "");  // actor 1 has no key name
    EXPECT_EQ(processor()->picture("other"), "unknown_picture.png");
    EXPECT_EQ(processor()->text("other"), servlib::storage_wstr_t());
    // The configuration outlasts the fixture, so the templates are removed before the next test.
    game_config().config_table().clear();
}

TEST_F(ChatProcessingTest, OnceOnlyAnswersAndNodes) {
    chat_c& first = tree(10);
    chat_snap_c& start = node(first, "n", u"Hi");
    // The first two answers lead back to their own node, so the next display of "n" shows which of
    // them are still on offer.
    answer(start, u"game", "n", chat_answer_c::kOncePerGame);
    answer(start, u"talk", "n", chat_answer_c::kOncePerConversation);
    answer(start, u"bye", "$eod");
    session->actor_list[0]->set_chats({10});

    talk();
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Hi", u"0.0/game", u"0.1/talk", u"0.2/bye"}));
    ASSERT_TRUE(ui->form->click(0, 0));
    // The remaining answers keep their numbers: "talk" is still 0.1 although it is now the first
    // in the list. A key or a click built from the position on screen would hit the wrong answer.
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Hi", u"0.1/talk", u"0.2/bye"}));
    ASSERT_TRUE(ui->form->click(0, 1));
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Hi", u"0.2/bye"}));
    ASSERT_TRUE(ui->form->click(0, 2));

    // The once-per-game key lives in the unit's ".temp" and survives a
    // save and load of its variables; the conversation key does not.
    auto saved = std::make_unique<storage_folder_c>("vars");
    npc->vars().save(*saved);
    // Cleared in between, so that whatever is found afterwards must have come from the saved
    // folder.
    npc->vars().clear();
    npc->vars().load(*saved);
    const logic_var_c* temp = npc->vars().find(".temp");
    ASSERT_NE(temp, nullptr);
    const auto* folder = dynamic_cast<const storage_folder_c*>(temp->value());
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(folder->find_folder("adisabled"), nullptr);
    // The key is made of dialog id, node name and answer index: the first answer of node "n" in
    // dialog 10 gives "10.n.0".
    EXPECT_EQ(folder->find_folder("adisabled")->get_uint("10.n.0"), 1u);
    talk();
    // In a new conversation "talk" is back, while "game" stays away because its key was kept with
    // the unit.
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Hi", u"0.1/talk", u"0.2/bye"}));
    EXPECT_EQ(chat_processing_c::answer_key(7, "x", -2), "7.x.-2");
    // A node's key ends in "*" where an answer's key has its index, so the two kinds cannot
    // collide in the same folder.
    EXPECT_EQ(chat_processing_c::node_key(7, "x"), "7.x.*");
}

TEST_F(ChatProcessingTest, OnceOnlyNodesAreNotOfferedAgain) {
    chat_c& first = tree(10);
    answer(node(first, "n", u"Hi"), u"more", "m");
    answer(node(first, "m", u"Secret", chat_snap_c::kOncePerGame), u"ok", "$eod");
    session->actor_list[0]->set_chats({10});
    talk();
    ASSERT_TRUE(ui->form->click(0, 0));
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Secret", u"0.0/ok"}));
    ASSERT_TRUE(ui->form->click(0, 0));
    // The shown node is disabled for this unit: the answer leading there is gone.
    talk();
    // The conversation still opens with its speech alone, even though no answer is left to choose.
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Hi"}));
}

TEST_F(ChatProcessingTest, AutomaticNodesAdvanceAndDropTheirDialogWhenStuck) {
    // Dialog 10: an automatic node moves on by itself to "b", running its
    // answer's action.
    chat_c& first = tree(10);
    // The text of an automatic node is not shown, but the action on the answer it takes does run,
    // and the variable proves it.
    answer(node(first, "a", u"skipped", chat_snap_c::kAutomatic), u"", "b").add(set_var("seen", "yes"));
    answer(node(first, "b", u"There"), u"ok", "$eod");
    // Dialog 20: an automatic node whose only answer leads nowhere is dropped.
    chat_c& second = tree(20);
    // No node is called "missing", so this dialog cannot reach anything that could be shown.
    answer(node(second, "a", u"never", chat_snap_c::kAutomatic), u"", "missing");
    talk();
    EXPECT_EQ(var("seen"), "yes");
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"There", u"0.0/ok"}));
    ASSERT_EQ(processor()->running().size(), 1u);
    EXPECT_EQ(processor()->running()[0]->tree.id, 10u);
    ui->close_form("chat");

    // None left: "no chat".
    session->actor_list[0]->set_chats({20});
    talk();
    // The form opens all the same, with this single line and no answers.
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"no chat"}));
}

TEST_F(ChatProcessingTest, AutomaticNodesWithEveryAnswerDisabledOrInARingDropTheirDialog) {
    // Dialog 10: an automatic node whose only answer is once per game runs it
    // the first time; the next conversation finds every answer disabled.
    chat_c& first = tree(10);
    answer(node(first, "a", u"skipped", chat_snap_c::kAutomatic), u"", "b", chat_answer_c::kOncePerGame)
        .add(set_var("seen", "once"));
    answer(node(first, "b", u"There"), u"ok", "$eod");
    session->actor_list[0]->set_chats({10});
    talk();
    EXPECT_EQ(var("seen"), "once");
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"There", u"0.0/ok"}));
    ui->close_form("chat");
    // The variable is removed so that a second run of the action would be noticed: it must still
    // be missing after the next conversation.
    npc->vars().remove("seen");
    talk();
    EXPECT_EQ(var("seen"), "");
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"no chat"}));
    ui->close_form("chat");

    // Dialog 20: two automatic nodes leading to each other; dialogs 30 and 40
    // jump to each other: neither ever settles. Each is dropped with one
    // report and the conversation goes on with dialog 50.
    chat_c& ring = tree(20, 1);
    answer(node(ring, "a", u"A", chat_snap_c::kAutomatic), u"", "b");
    answer(node(ring, "b", u"B", chat_snap_c::kAutomatic), u"", "a");
    chat_c& jumper = tree(30, 2);
    answer(node(jumper, "j", u"J", chat_snap_c::kAutomatic), u"", "$chat40");
    chat_c& back = tree(40, 2);
    answer(node(back, "k", u"K", chat_snap_c::kAutomatic), u"", "$chat30");
    chat_c& calm = tree(50, 3);
    answer(node(calm, "c", u"Calm"), u"bye", "$eod");
    // Dialog 40 is left out of the list on purpose, because it is reached by the jump from 30.
    session->actor_list[0]->set_chats({20, 30, 50});
    // Emptied so that the counts below start from zero and an earlier report with the same text
    // cannot be taken for a new one.
    scenario_reports().clear();
    DAchtungRecentTexts().clear();
    talk();
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Calm", u"0.0/bye"}));
    ASSERT_EQ(processor()->running().size(), 1u);
    EXPECT_EQ(processor()->running()[0]->tree.id, 50u);
    const auto count = [](const std::string& text) {
        return std::count(scenario_reports().begin(), scenario_reports().end(), text);
    };
    EXPECT_EQ(count("dialog 20: automatic nodes never settle, the dialog is dropped"), 1);
    // Dialogs 30 and 40 take turns in one place of the conversation, so the report names whichever
    // was current when the advance gave up. The sum accepts either name but insists on a single
    // report.
    EXPECT_EQ(count("dialog 30: automatic nodes never settle, the dialog is dropped") +
                  count("dialog 40: automatic nodes never settle, the dialog is dropped"),
              1);
}

TEST_F(ChatProcessingTest, ChatJumpsBackAndForthWarnOnceAndStillJump) {
    chat_c& first = tree(10);
    chat_snap_c& a = node(first, "a", u"A", chat_snap_c::kAutomatic);
    // The way through is 10 to 20 and back to 10. There this answer is used up for the
    // conversation, so the second one is taken and leads to 30, whose node waits for a choice.
    // Dialog 10 is left twice, and the second time brings the warning without stopping the jump.
    answer(a, u"", "$chat20", chat_answer_c::kOncePerConversation);
    answer(a, u"", "$chat30");
    chat_c& second = tree(20);
    answer(node(second, "b", u"B", chat_snap_c::kAutomatic), u"", "$chat10");
    chat_c& third = tree(30);
    answer(node(third, "c", u"C"), u"end", "$eod");
    answer(*third.nodes[0], u"lost", "$chat99");
    session->actor_list[0]->set_chats({10});
    talk();
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"C", u"0.0/end", u"0.1/lost"}));
    const std::string loop = "Dangerous chat switch loop detected! Transition from chat 10 already done!";
    EXPECT_EQ(std::count(scenario_reports().begin(), scenario_reports().end(), loop), 1);

    // A jump to a dialog the session lacks is skipped: the form stays as it was.
    ASSERT_TRUE(ui->form->click(0, 1));
    // Dialog 99 does not exist. The failed jump must neither close the form nor lose the lines
    // that were on it.
    ASSERT_TRUE(ui->form);
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"C", u"0.0/end", u"0.1/lost"}));
    ui->close_form("chat");

    // A jump to a dialog that is running already is refused with a warning.
    // 20 jumps to 10 by itself, and 10 on to 30, which runs beside it.
    chats[0]->nodes[0]->answers[0]->next = "$chat30";
    session->actor_list[0]->set_chats({20, 30});
    talk();
    EXPECT_TRUE(reported("Chat [30] already added. Don't use to_chat transition"));
}

TEST_F(ChatProcessingTest, EndAnswerWithAWaitingBeginDialogOpensTheNextConversationAfterClosing) {
    chat_c& first = tree(10);
    chat_answer_c& bye = answer(node(first, "a", u"Hi"), u"bye", "$eod");
    // The answer ends the conversation and also starts another one. The new one cannot open while
    // the old form is still there, so the action has to wait until after the closing.
    bye.add(begin_dialog(30));
    chat_c& third = tree(30);
    answer(node(third, "c", u"Later"), u"end", "$eod");
    // Dialog 30 is not on the actor's list, so it can come up here through the action alone.
    session->actor_list[0]->set_chats({10});
    talk();
    ASSERT_TRUE(ui->form->click(0, 0));
    // The action waits: the form is gone, nothing new yet.
    EXPECT_FALSE(ui->form);
    EXPECT_FALSE(is_chat_on_screen());
    EXPECT_EQ(ui->opened.size(), 1u);
    // The waiting answer sits in the core's real-time timers, and one small step is enough to run
    // it.
    core->realtime_timers.update(0.001);
    ASSERT_TRUE(ui->form);
    EXPECT_EQ(ui->opened.size(), 2u);
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Later", u"0.0/end"}));
    // The flag marking a waiting answer must be gone once the answer has run.
    EXPECT_EQ(ui->state_flags & game_ui_port_c::kStateDeferredChatAnswer, 0u);
    EXPECT_TRUE(is_chat_on_screen());
}

TEST_F(ChatProcessingTest, LogicEventsAtStartAndClose) {
    chat_c& first = tree(10);
    answer(node(first, "a", u"Hi"), u"bye", "$eod", chat_answer_c::kAutoSave);
    session->actor_list[0]->set_chats({10});
    // Drops what the set-up posted, so the first read holds just the events of the conversation.
    ModuleLogicServer_c::instance()->clear_messages();
    talk();
    // Event 8 is posted in both directions when the conversation starts, with the hero's message
    // first.
    EXPECT_EQ(logic_events(), (std::vector<std::string>{"8:hero->npc:1", "8:npc->hero:1"}));
    // The flag 0x40 is on the speaking unit for as long as the conversation lasts; the check after
    // the closing expects it off.
    EXPECT_TRUE(npc->test_flags(0x40));
    // Raised by hand, so that the check below shows the closing itself takes the pause away.
    ui->set_pause_flags(game_ui_port_c::kChatPause, true);
    ASSERT_TRUE(ui->form->click(0, 0));
    // Event 9 mirrors the start in both directions. Event 13 follows from the hero with no target
    // and delivery 0.
    EXPECT_EQ(logic_events(), (std::vector<std::string>{"9:hero->npc:1", "9:npc->hero:1", "13:hero->:0"}));
    EXPECT_FALSE(npc->test_flags(0x40));
    EXPECT_EQ(ui->pause_flags & game_ui_port_c::kChatPause, 0u);
    EXPECT_EQ(ui->auto_saves, 1);
}

TEST_F(ChatProcessingTest, BeginDialogWaitsForBoxesAndLevelUpsAndHandsOnTheCompletion) {
    chat_c& first = tree(10);
    answer(node(first, "a", u"Hi"), u"bye", "$eod");
    // Dialog 40 is not among the actor's dialogs and is opened by its number. It has two nodes, so
    // the start can be told apart: "x" by default, "y" when named.
    chat_c& given = tree(40);
    answer(node(given, "x", u"X"), u"x", "$eod");
    answer(node(given, "y", u"Y"), u"y", "$eod");
    session->actor_list[0]->set_chats({10});

    // A message box is up: queued at priority 30, opened at its turn.
    ui->boxes_alive = 1;
    talk(40);
    EXPECT_FALSE(ui->form);
    ASSERT_EQ(ui->queued.size(), 1u);
    EXPECT_EQ(ui->queued[0]->priority, 30);
    // The box is gone before the entry runs, as it would be when its turn comes.
    ui->boxes_alive = 0;
    ui->queued[0]->run();
    ASSERT_TRUE(ui->form);
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"X", u"0.0/x"}));
    // A conversation on screen: the queued start drops.
    talk(40);
    ASSERT_EQ(ui->queued.size(), 2u);
    ui->queued[1]->run();
    // Talking again during a conversation is queued like the other cases, but the entry looks
    // again when it runs and finds the screen taken, so no second opening is requested.
    EXPECT_EQ(ui->opened.size(), 1u);
    ui->close_form("chat");
    // Level-ups pending outside an arena queue it too; in an arena they do not.
    ui->levelups = 1;
    talk(40);
    // The third entry is for the pending level-up and is left unrun, so the form that appears next
    // comes from the direct start.
    EXPECT_EQ(ui->queued.size(), 3u);
    port.arena = true;
    {
        logic_action_begin_dialog_c action;
        action.dialog = 40;
        // Names the second node, so "Y" is shown instead of the first node's "X".
        action.start = "y";
        la_execute_params_s params;
        params.self = npc;
        action.execute(params);
    }
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Y", u"0.0/y"}));

    // A trap message's completion runs when the conversation ends.
    ui->close_form("chat");
    ui->levelups = 0;
    auto* message = new msg_inpool_c(MSG_CLICK_INFO, MSG_TO_TARGET);
    message->completion = &count_completion;
    talk(0, message);
    // The test gives up its hold on the message while the conversation is still open. The
    // completion must outlast that, and must not run before the conversation has ended.
    message->release();
    EXPECT_EQ(g_completions, 0);
    ASSERT_TRUE(ui->form->click(0, 0));
    EXPECT_EQ(g_completions, 1);
}

TEST_F(ChatProcessingTest, BeginDialogStorageAndNothingWithoutAGameUi) {
    logic_action_begin_dialog_c action;
    action.dialog = 12;
    action.start = "n2";
    auto saved = action.save();
    EXPECT_EQ(saved->get_uint("u"), 12u);
    EXPECT_EQ(std::string(saved->get_str("s").c_str()), "n2");
    // The saved folder carries the action's type as its name, which is what create looks up.
    std::unique_ptr<logic_action_c> loaded = logic_action_c::create(saved->name().c_str());
    ASSERT_NE(loaded, nullptr);
    loaded->load(*saved);
    auto* begin = dynamic_cast<logic_action_begin_dialog_c*>(loaded.get());
    ASSERT_NE(begin, nullptr);
    EXPECT_EQ(begin->dialog, 12u);
    EXPECT_EQ(std::string(begin->start.c_str()), "n2");
    EXPECT_EQ(action_tree_bytes(*begin->save()), action_tree_bytes(*saved));

    // The dialog exists, so a missing tree cannot be the reason why nothing opens.
    tree(12);
    SetGameUiExists(false);
    talk(12);
    EXPECT_TRUE(ui->opened.empty());
    // Nothing may be queued either, since an entry left behind would start the dialog later.
    EXPECT_TRUE(ui->queued.empty());
    SetGameUiExists(true);
}

}  // namespace

namespace {

TEST_F(ChatProcessingTest, AnEndBeforeTheFormExistsClosesItAtOnce) {
    chat_c& given = tree(50);
    // The start node is automatic and its one answer ends the conversation, so the end is reached
    // before anything could be shown. The answer's action still has to run.
    answer(node(given, "a", u"", chat_snap_c::kAutomatic), u"", "$eod").add(set_var("ended", "1"));
    talk(50);
    EXPECT_EQ(var("ended"), "1");
    EXPECT_FALSE(ui->form);
    // The form was requested and then closed exactly once, so the early end is not lost and the
    // closing is not repeated.
    EXPECT_EQ(ui->closes, 1);
    EXPECT_EQ(ui->opened.size(), 1u);
}

TEST_F(ChatProcessingTest, AWaitingAnswerDroppedUnrunLetsGoOfItsConversation) {
    chat_c& first = tree(10);
    // The action would open dialog 10 again, so a second entry in the opened list would give away
    // that the waiting answer had run.
    answer(node(first, "a", u"Hi"), u"bye", "$eod").add(begin_dialog(10));
    session->actor_list[0]->set_chats({10});
    talk();
    ASSERT_TRUE(ui->form->click(0, 0));
    EXPECT_FALSE(ui->form);
    // The answer never runs: the core's queue drops it (the sanitizer checks
    // that the processor and the dialog copy go with it).
    core->realtime_timers.clear();
    EXPECT_EQ(ui->opened.size(), 1u);
}

}  // namespace
