// The quest journal: the order of its entries (running storyline quests,
// other running ones, then the history by its change time, closed quests
// never), and the screen on its real class over a test layout with quests in
// the running pool: six rows and the bar from seven entries, the tracked
// quest brought into view, the history switch kept in "qhs", the selection
// after the history goes, arrows that leave the tracked quest on a finished
// one while a click clears it, a contract's task with its actor's picture,
// and Escape or Q closing the paused journal.
#include "tests/game/ui/ui_fixture.h"

#include "tests/engine/servlib/bitmap_test_tools.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider_vertical.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/logic/logic_server.h"
#include "game/scenario/quest.h"
#include "game/scenario/quest_pool.h"
#include "game/ui/forms/form_quest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace uitest {
namespace {

// A listed quest of that state (storyline with the bit 0x2) and change time.
std::unique_ptr<quest_c> journal_quest(std::uint32_t uid, std::int32_t state, bool storyline = false,
                                       std::uint32_t etm = 0, std::uint32_t flags = quest_c::kListed) {
    auto quest = std::make_unique<quest_c>();
    quest->uid = uid;
    quest->sta = state;
    quest->etm = etm;
    quest->flags = flags | (storyline ? quest_c::kStoredBit2 : 0u);
    const std::u16string name = u"Quest " + std::u16string(1, static_cast<char16_t>(u'A' + uid % 26));
    quest->name = servlib::storage_wstr_t(name.c_str());
    quest->task = servlib::storage_wstr_t(u"Do it");
    return quest;
}

std::vector<std::uint32_t> ids(const std::vector<quest_entry>& entries) {
    std::vector<std::uint32_t> out;
    for (const quest_entry& e : entries) out.push_back(e.quest_id);
    return out;
}

TEST(JournalEntries, RunningStorylineFirstThenTheHistoryByChangeTimeAndClosedNever) {
    std::vector<std::unique_ptr<quest_c>> made;
    made.push_back(journal_quest(1, quest_c::kActive));
    made.push_back(journal_quest(2, quest_c::kCompleted, false, 10));
    made.push_back(journal_quest(3, quest_c::kActive, true));
    made.push_back(journal_quest(4, quest_c::kFailed, true, 30));
    made.push_back(journal_quest(5, quest_c::kClosed, true, 99));
    made.push_back(journal_quest(6, quest_c::kCompleted, false, 20));
    made.push_back(journal_quest(7, quest_c::kActive, false, 0, 0));  // not listed
    made.push_back(journal_quest(8, quest_c::kActive));
    std::vector<const quest_c*> pool;
    for (const auto& q : made) pool.push_back(q.get());
    EXPECT_EQ(ids(journal_entries(pool, true)), (std::vector<std::uint32_t>{3, 1, 8, 4, 6, 2}));
    EXPECT_EQ(ids(journal_entries(pool, false)), (std::vector<std::uint32_t>{3, 1, 8}));
    const std::vector<quest_entry> entries = journal_entries(pool, true);
    EXPECT_TRUE(entries[0].storyline);
    EXPECT_EQ(entries[3].state, quest_c::kFailed);
    EXPECT_EQ(entries[0].name, u"Quest D");
}

std::string journal_layout() {
    std::string text = "gui_begin 1024 768\n";
    auto object = [&](const char* kind, const char* name, int x, int y, int w, int h, const char* extra = "") {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
                std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
                std::to_string(y + h) + "\n" + extra + "gui_object_end\n";
    };
    object("picture", "quests_rect", 100, 100, 400, 138);
    object("picture", "quest_sc_bg", 500, 100, 16, 138);
    object("button", "quest_sc_up", 500, 80, 16, 16);
    object("button", "quest_sc_down", 500, 240, 16, 16);
    object("multitext", "stages_view", 100, 300, 400, 200, "gui_object_multitext 0\n");
    object("picture", "task_sc_bg", 500, 300, 16, 200);
    object("button", "task_sc_up", 500, 280, 16, 16);
    object("button", "task_sc_down", 500, 500, 16, 16);
    object("button", "hit_history_on_off", 100, 520, 100, 20);
    object("picture", "history_on", 100, 520, 20, 20);
    object("picture", "history_off", 100, 520, 20, 20);
    object("button", "b_ok", 400, 560, 100, 30);
    return text + "gui_end\n";
}

class QuestJournal : public GenericFormsTest {
protected:
    void SetUp() override {
        GenericFormsTest::SetUp();
        quest_pool_install();
        if (quest_pool_c* pool = running_quest_pool()) pool->clear();
    }
    void TearDown() override {
        if (quest_pool_c* pool = running_quest_pool()) pool->clear();
        GenericFormsTest::TearDown();
    }
    UI_Game_c& start() {
        use_screen_1024();
        add("journal.txt", journal_layout());
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui("forms {\nquests_journal {\nform=quests_journal\nui=journal.txt\n}\n}\n"
                                 "journal_labels {\ncurrent_stage=jl_stage\nstages_underline=jl_line\n"
                                 "main_task=jl_task\n}\n");
        return ui;
    }
    // Quests into the running pool, each then given its state.
    void add_quests(const std::vector<std::unique_ptr<quest_c>>& quests) {
        quest_pool_c* pool = running_quest_pool();
        ASSERT_NE(pool, nullptr);
        for (const auto& q : quests) {
            quest_c* running = pool->add(*q);
            ASSERT_NE(running, nullptr);
            running->sta = q->sta;
            running->etm = q->etm;
            running->flags = q->flags;
            running->tkact = q->tkact;
        }
    }
    game_form_quest_c* open(UI_Game_c& ui) {
        return dynamic_cast<game_form_quest_c*>(ui.open_form_by_name("quests_journal"));
    }
    static bool shown(game_form_quest_c& form, const char* name) { return form.find_control(name)->visible(); }
    void tick(game_form_quest_c& form) {
        core->frame_dt = 0.01;
        form.tick();
        core->frame_dt = 0.0;
    }
    void rows_case(int count, bool bar) {
        UI_Game_c& ui = start();
        std::vector<std::unique_ptr<quest_c>> quests;
        for (int i = 1; i <= count; ++i) quests.push_back(journal_quest(static_cast<std::uint32_t>(i), quest_c::kActive));
        add_quests(quests);
        game_form_quest_c* form = open(ui);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->entries().size(), static_cast<std::size_t>(count));
        EXPECT_EQ(shown(*form, "quest_sc_up"), bar);
        EXPECT_EQ(shown(*form, "quest_sc_bg"), bar);
        std::size_t buttons = 0;
        for (FrameObject_c* object : form->row_objects()) buttons += dynamic_cast<gui_button_c*>(object) != nullptr;
        EXPECT_EQ(buttons, 6u);
    }
};

TEST_F(QuestJournal, SixEntriesShowNoBar) { rows_case(6, false); }
TEST_F(QuestJournal, SevenEntriesShowTheBarAndSixRows) { rows_case(7, true); }

TEST_F(QuestJournal, OpensPausedOnTheTrackedQuestBroughtIntoViewAndEscapeOrQClose) {
    UI_Game_c& ui = start();
    std::vector<std::unique_ptr<quest_c>> quests;
    for (int i = 1; i <= 12; ++i) quests.push_back(journal_quest(static_cast<std::uint32_t>(i), quest_c::kActive));
    add_quests(quests);
    ui.set_tracked_quest(10);  // position 9
    game_form_quest_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_NE(ui.pause_flags & game_form_quest_c::kPause, 0u);
    EXPECT_EQ(form->selected(), 9);
    EXPECT_EQ(form->first_row(), 4);
    EXPECT_EQ(ui.tracked_quest, 10u);
    EXPECT_EQ(form->param, "quest_10");
    EXPECT_FALSE(form->input(false, 27, game_form_quest_c::kScanEscape));  // a release closes nothing
    EXPECT_TRUE(form->input(true, 27, game_form_quest_c::kScanEscape));
    EXPECT_FALSE(ui.is_form_open("quests_journal"));
    EXPECT_EQ(ui.pause_flags & game_form_quest_c::kPause, 0u);
    form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->input(true, 'Q', game_form_quest_c::kScanQ));
    EXPECT_FALSE(ui.is_form_open("quests_journal"));
}

TEST_F(QuestJournal, TheHistorySwitchIsKeptAndItsLossSelectsTheFirstEntry) {
    UI_Game_c& ui = start();
    std::vector<std::unique_ptr<quest_c>> quests;
    quests.push_back(journal_quest(1, quest_c::kActive));
    quests.push_back(journal_quest(2, quest_c::kActive));
    quests.push_back(journal_quest(3, quest_c::kCompleted, false, 5));
    add_quests(quests);
    ui.set_tracked_quest(2);
    game_form_quest_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->entries().size(), 3u);
    // The arrows onto the finished quest leave the tracked quest.
    EXPECT_TRUE(form->input(true, game_form_quest_c::kKeyDown, 0));
    tick(*form);
    EXPECT_TRUE(form->input(false, game_form_quest_c::kKeyDown, 0));
    EXPECT_EQ(form->selected(), 2);
    EXPECT_EQ(ui.tracked_quest, 2u);
    tick(*form);
    EXPECT_TRUE(shown(*form, "history_on"));
    EXPECT_FALSE(shown(*form, "history_off"));
    // History off with the finished quest selected: the first entry.
    EXPECT_TRUE(form->frame_event(GUI_EVENT_LEFT_DOWN, "hit_history_on_off"));
    EXPECT_TRUE(ui.stat_get_bool("qhs"));
    EXPECT_EQ(form->entries().size(), 2u);
    EXPECT_EQ(form->selected(), 0);
    EXPECT_EQ(ui.tracked_quest, 1u);
    tick(*form);
    EXPECT_FALSE(shown(*form, "history_on"));
    EXPECT_TRUE(shown(*form, "history_off"));
    // A reopened journal keeps the history hidden.
    ui.close_form("quests_journal");
    form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->entries().size(), 2u);
    EXPECT_EQ(form->state() & game_form_quest_c::kHistoryShown, 0u);
    // Back on: a click on the finished quest clears the tracked quest.
    EXPECT_TRUE(form->frame_event(GUI_EVENT_CLICK, "history_off"));
    EXPECT_FALSE(ui.stat_get_bool("qhs"));
    ASSERT_EQ(form->entries().size(), 3u);
    form->select_quest(3);
    EXPECT_EQ(form->selected(), 2);
    EXPECT_EQ(ui.tracked_quest, 0u);
}

TEST_F(QuestJournal, AContractShowsItsTaskInOnePieceAfterTheActorsPicture) {
    UI_Game_c& ui = start();
    std::vector<std::unique_ptr<quest_c>> quests;
    quests.push_back(journal_quest(1, quest_c::kActive));
    quests.push_back(journal_quest(2, quest_c::kActive));
    quests.back()->tkact = 7;
    quest_stage_s done;
    done.label = servlib::storage_wstr_t(u"Found the key");
    done.state = 3;
    quest_stage_s running;
    running.label = servlib::storage_wstr_t(u"Open the door");
    running.state = 1;
    quests.back()->stages = {running, done};
    add_quests(quests);
    running_quest_pool()->find(2)->stages = quests.back()->stages;
    ui.set_tracked_quest(2);
    game_form_quest_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->selected(), 1);
    EXPECT_EQ(form->stage_pieces(),
              (std::vector<std::u16string>{u"<label=jl_stage>", u"Found the key", u"Open the door", u" ",
                                           u"<label=jl_line>", u"<label=jl_task><qst=tka_pic_ext><br>Do it"}));
    form->select_quest(1);
    tick(*form);
    EXPECT_EQ(form->stage_pieces().back(), u"Do it");
    EXPECT_EQ(form->stage_pieces()[form->stage_pieces().size() - 2], u"<label=jl_task>");
}

// The stages view lays a stage's side section ("mtc" begin and end) in its
// side column and the rest of the text beside it; a stage without one
// stays in the main column.
TEST_F(QuestJournal, AStagesSideSectionGoesToTheStagesViewsSideColumn) {
    UI_Game_c& ui = start();
    struct side_case_s {
        const char16_t* stage;
        std::size_t side_blocks;
    };
    const side_case_s cases[] = {{u"<mtc=begin>Map<mtc=end>Cross the river", 1u}, {u"Cross the river", 0u}};
    for (const side_case_s& c : cases) {
        SCOPED_TRACE(std::string(c.stage, c.stage + std::char_traits<char16_t>::length(c.stage)));
        if (quest_pool_c* pool = running_quest_pool()) pool->clear();
        std::vector<std::unique_ptr<quest_c>> quests;
        quests.push_back(journal_quest(1, quest_c::kActive));
        quest_stage_s stage;
        stage.label = servlib::storage_wstr_t(c.stage);
        stage.state = 1;
        quests.back()->stages = {stage};
        add_quests(quests);
        running_quest_pool()->find(1)->stages = quests.back()->stages;
        ui.set_tracked_quest(1);
        game_form_quest_c* form = open(ui);
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(form->selected(), 0);
        gui_multitext_c* view = form->stages_view();
        ASSERT_NE(view, nullptr);
        EXPECT_NE(view->flags() & gui_multitext_c::SIDE_COLUMN, 0u);
        EXPECT_EQ(view->side_blocks().size(), c.side_blocks);
        EXPECT_EQ(view->side_width() > 0, c.side_blocks > 0);
        // One short stage fits: the stages bar stays hidden.
        ASSERT_NE(form->stages_bar(), nullptr);
        EXPECT_EQ(std::string(form->stages_bar()->name()), "stages_slider");
        EXPECT_FALSE(shown(*form, "task_sc_bg"));
        for (auto piece : {gui_slider_vertical_c::MIDDLE, gui_slider_vertical_c::GRIP, gui_slider_vertical_c::TOP,
                           gui_slider_vertical_c::BOTTOM})
            EXPECT_FALSE(form->stages_bar()->piece(piece, false).visible()) << piece;
        ui.close_form("quests_journal");
    }
}

// A held arrow moves once at once, again after 0.4 s, then every 0.04 s;
// a wheel notch over the journal moves one entry (toward the user: on).
TEST_F(QuestJournal, AHeldArrowStepsAtOnceThenAfterFourTenthsThenEveryFourHundredthsAndTheWheelSteps) {
    UI_Game_c& ui = start();
    std::vector<std::unique_ptr<quest_c>> quests;
    for (int i = 1; i <= 12; ++i) quests.push_back(journal_quest(static_cast<std::uint32_t>(i), quest_c::kActive));
    add_quests(quests);
    ui.set_tracked_quest(1);
    game_form_quest_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->selected(), 0);
    EXPECT_TRUE(form->input(true, game_form_quest_c::kKeyDown, 0));
    std::vector<int> moved;
    std::int32_t last = form->selected();
    for (int t = 0; t < 30; ++t) {
        core->frame_dt = 0.03;
        form->tick();
        if (form->selected() != last) moved.push_back(t);
        last = form->selected();
    }
    core->frame_dt = 0.0;
    // 0.03 s frames: at once, then once 0.4 s ran out (14 frames on), then
    // whenever another 0.04 s did (every second frame).
    EXPECT_EQ(moved, (std::vector<int>{0, 14, 16, 18, 20, 22, 24, 26, 28}));
    // The step at 28 restarted the wait at 0.04 s; one frame of 0.03 s since.
    EXPECT_NEAR(form->key_timer(), 0.01f, 1e-5f);
    EXPECT_EQ(form->selected(), 9);
    EXPECT_EQ(ui.tracked_quest, 10u);
    EXPECT_EQ(form->first_row(), 4);  // the selection kept in view
    EXPECT_TRUE(form->input(false, game_form_quest_c::kKeyDown, 0));
    tick(*form);
    EXPECT_EQ(form->selected(), 9);

    // The wheel: only with the pointer over the journal.
    form->placement_flags &= ~game_form_c::kPointerOver;
    EXPECT_TRUE(form->input(true, game_form_quest_c::kKeyWheel, -120));
    tick(*form);
    EXPECT_EQ(form->selected(), 9);
    form->placement_flags |= game_form_c::kPointerOver;
    EXPECT_TRUE(form->input(true, game_form_quest_c::kKeyWheel, -120));
    tick(*form);
    EXPECT_EQ(form->selected(), 10);
    EXPECT_TRUE(form->input(true, game_form_quest_c::kKeyWheel, 120));
    tick(*form);
    EXPECT_EQ(form->selected(), 9);
}

// Each row's icon by the quest's state and kind (storyline before contract),
// the selected quest's row disabled, and the finished and failed rows'
// labels after the name.
TEST_F(QuestJournal, EachRowShowsTheIconOfItsStateAndKind) {
    UI_Game_c& ui = start();
    struct row_case_s {
        std::int32_t state;
        bool storyline;
        bool contract;
        const char* icon;
    };
    // Icons 16 x 12: centred in the 22-unit row.
    const std::vector<std::uint8_t> png =
        bitmap_test::encode_png(16, 12, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(16 * 12 * 4, 0x80));
    const row_case_s cases[] = {
        {quest_c::kActive, true, true, "quests_icon_storyline_current.png"},
        {quest_c::kActive, false, true, "quests_icon_contract_current.png"},
        {quest_c::kActive, false, false, "quests_icon_usual_current.png"},
        {quest_c::kCompleted, true, false, "quests_icon_storyline_completed.png"},
        {quest_c::kCompleted, false, true, "quests_icon_contract_comleted.png"},
        {quest_c::kFailed, false, false, "quests_icon_usual_fail.png"},
    };
    std::vector<std::unique_ptr<quest_c>> quests;
    std::uint32_t etm = 100;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        quests.push_back(journal_quest(static_cast<std::uint32_t>(i + 1), cases[i].state, cases[i].storyline, etm--));
        if (cases[i].contract) quests.back()->tkact = 3;
    }
    for (const row_case_s& c : cases) add(c.icon, std::string(png.begin(), png.end()));
    add_quests(quests);
    ui.set_tracked_quest(2);
    game_form_quest_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->entries().size(), std::size(cases));
    // Per row: the button, the icon, the text.
    std::vector<std::string> icons;
    std::vector<bool> disabled;
    for (FrameObject_c* object : form->row_objects()) {
        if (auto* button = dynamic_cast<gui_button_c*>(object)) {
            disabled.push_back(button->state() == gui_button_c::STATE_DISABLED);
            continue;
        }
        auto* picture = dynamic_cast<gui_picture_c*>(object);
        if (picture != nullptr && picture->texture_name().rfind("quests_icon_", 0) == 0) {
            icons.push_back(picture->texture_name());
            EXPECT_FLOAT_EQ(picture->x, form->find_control("quests_rect")->x + 10.0f);
            EXPECT_FLOAT_EQ(picture->y - form->find_control("quests_rect")->y,
                            23.0f * static_cast<float>(icons.size() - 1) + 5.0f);
        }
    }
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The listing puts running storyline quests first.
        const std::size_t at = form->entries()[i].quest_id - 1;
        expected.push_back(cases[at].icon);
    }
    EXPECT_EQ(icons, expected);
    EXPECT_EQ(disabled, (std::vector<bool>{false, true, false, false, false, false}));
}

}  // namespace
}  // namespace uitest
