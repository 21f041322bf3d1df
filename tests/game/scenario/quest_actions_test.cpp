// BEGIN_QUEST, END_QUEST and QUEST against the running pool and the
// session's quest library.
#include "game/scenario/quest_actions.h"

#include "game/core/session_port.h"

#include "tests/game/scenario/quest_fixture.h"
#include "tests/game/scenario/tree_bytes.h"

namespace {

using servlib::storage_folder_c;
using questtest::noted_runs;
using questtest::quest_folder;

// Gives each test a quest library, a logic unit for each quest and an empty running pool. Actions
// are made from folders by name and keys, so loading is tested along with execution.
class QuestActionsTest : public questtest::quest_test_c {
protected:
    // The base fixture comes first because the steps after it use its port, units and core.
    // BEGIN_QUEST needs both the library and the session, and the actions do nothing until the
    // game UI is on.
    void SetUp() override {
        quest_test_c::SetUp();
        quest_pool_install();
        ModuleLogicServer_c::instance();
        core->session = std::make_unique<session_port_c>();
        auto folder = std::make_unique<storage_folder_c>("quest");
        // 12: start (n0) leads to n2 with a noted action; wait (n1) is active.
        folder->add(quest_folder(12, 0, 1, {0, 1, 0}, {{0, {0}, {2}, "", {}, -1, true}}));
        folder->add(quest_folder(20, 0, 1, {1}, {}));
        folder->add(quest_folder(21, 0, 1, {1}, {}));
        library.load(*folder, false);
        port.library = &library;
        for (const char* name : {"quest_12", "quest_20", "quest_21"}) add_unit(name);
        with_ui();
    }
    // The port holds only a pointer to this fixture's library, so it is cleared before the library
    // is destroyed.
    void TearDown() override {
        port.library = nullptr;
        quest_test_c::TearDown();
    }
    // Takes ownership of the folder and frees it on return, so callers must not use the pointer
    // afterwards. The folder's name picks the action type, and the action keeps what it loaded.
    static std::unique_ptr<logic_action_c> action(storage_folder_c* owned) {
        std::unique_ptr<storage_folder_c> folder(owned);
        auto made = logic_action_c::create(folder->name().c_str());
        EXPECT_NE(made, nullptr);
        made->load(*folder);
        return made;
    }
    static storage_folder_c* begin(std::uint32_t id) {
        auto* f = new storage_folder_c("BEGIN_QUEST");
        f->add(new servlib::storage_uint_c("qbeg", id));
        return f;
    }
    // The type under "qt" chooses the state the quest ends in; EndQuestSetsTheStateOfItsType lists
    // the pairs.
    static storage_folder_c* end(std::uint32_t id, std::uint32_t type) {
        auto* f = new storage_folder_c("END_QUEST");
        f->add(new servlib::storage_uint_c("qend", id));
        f->add(new servlib::storage_uint_c("qt", type));
        return f;
    }
    void run(storage_folder_c* owned) {
        la_execute_params_s params;
        action(owned)->execute(params);
    }

    quest_pool_c library;
};

TEST_F(QuestActionsTest, BeginQuestStartsReopensOrReports) {
    run(begin(20));
    ASSERT_NE(running_quest_pool()->find(20), nullptr);
    EXPECT_EQ(running_quest_pool()->find(20)->sta, quest_c::kActive);

    // A closed quest becomes active again as it stood; a completed one stays.
    quest_c* twenty = running_quest_pool()->find(20);
    // Switching n0 off marks this quest: one begun anew would have n0 active again and a mask of
    // 1, while a reopened one keeps 0.
    twenty->set_node_active("n0", false);
    twenty->sta = quest_c::kClosed;
    // Reset so that the 1 expected below counts the reopening alone.
    port.actors_flagged = 0;
    run(begin(20));
    EXPECT_EQ(twenty->sta, quest_c::kActive);
    EXPECT_EQ(questtest::active_mask(*twenty), 0u) << "not begun anew";
    EXPECT_EQ(port.actors_flagged, 1u);
    twenty->sta = quest_c::kCompleted;
    run(begin(20));
    EXPECT_EQ(twenty->sta, quest_c::kCompleted);
    EXPECT_EQ(running_quest_pool()->count(), 1u);

    run(begin(77));
    EXPECT_TRUE(reported("TRAGICAL ERROR: Quest [77] not found in session!"));
    // Quest 21 is in the library, but without a session it cannot start. The failure must be
    // reported and leave nothing in the pool.
    core->session.reset();
    run(begin(21));
    EXPECT_TRUE(reported("TRAGICAL ERROR: Starting quest execution failed!"));
    EXPECT_EQ(running_quest_pool()->find(21), nullptr);
}

TEST_F(QuestActionsTest, NothingWithoutTheGameUiOrAnId) {
    // Emptied first because the last check expects no report at all.
    scenario_reports().clear();
    without_ui();
    run(begin(20));
    run(end(20, 1));
    EXPECT_EQ(running_quest_pool()->count(), 0u);
    with_ui();
    // Id 0 means no quest and is passed over in silence, while an unknown id such as 77 is
    // reported.
    run(begin(0));
    run(end(0, 1));
    EXPECT_EQ(running_quest_pool()->count(), 0u);
    EXPECT_TRUE(scenario_reports().empty());
}

TEST_F(QuestActionsTest, EndQuestSetsTheStateOfItsType) {
    const struct {
        std::uint32_t type;
        std::int32_t state;
    } cases[] = {{0, quest_c::kFailed}, {1, quest_c::kCompleted}, {2, quest_c::kClosed}, {3, quest_c::kActive}};
    for (const auto& c : cases) {
        // Each type gets a newly added quest, so no state carries over from the case before. On
        // the first pass there is nothing to remove.
        running_quest_pool()->remove(21);
        running_quest_pool()->add(*library.find(21));
        run(end(21, c.type));
        EXPECT_EQ(running_quest_pool()->find(21)->sta, c.state) << c.type;
    }
    // Quest 55 is not running, so there is no state to set and only the report remains.
    run(end(55, 1));
    EXPECT_TRUE(reported("ERROR: End quest execution failed!"));
}

TEST_F(QuestActionsTest, QuestPulsesSwitchNodesAndStepOnce) {
    running_quest_pool()->add(*library.find(12));
    quest_c* quest = running_quest_pool()->find(12);
    // Lets the deferred step run now, so it cannot mix with the step the pulses cause. Runs noted
    // up to here are then dropped.
    core->realtime_timers.update(0.001);  // the begin's deferred step
    noted_runs().clear();
    // Bit i of the mask stands for node i, so 0b010 means that only n1 is waiting.
    ASSERT_EQ(questtest::active_mask(*quest), 0b010u);

    auto* f = new storage_folder_c("QUEST");
    auto* pulses = new storage_folder_c("pulses");
    // A pulse is named by quest and node, and its value switches the node on or off.
    pulses->add(new servlib::storage_uint_c("12/n0", 1));
    pulses->add(new servlib::storage_uint_c("12/n1", 0));
    pulses->add(new servlib::storage_uint_c("99/n0", 1));  // not running: skipped
    f->add(pulses);
    run(f);
    // Entering n0 makes the quest step on to n2, and n1 is switched off, which leaves 0b100.
    EXPECT_EQ(questtest::active_mask(*quest), 0b100u) << "start entered and stepped on, wait left";
    // Two nodes of quest 12 were switched but the noted action ran once, so the quest stepped once
    // for the whole set.
    EXPECT_EQ(noted_runs(), (std::vector<std::string>{"12:quest_12"}));
}

TEST_F(QuestActionsTest, PulseNamesAndRoundTrips) {
    auto* f = new storage_folder_c("QUEST");
    auto* pulses = new storage_folder_c("pulses");
    // The name splits at its first slash: "3/a/b" gives quest 3 and label "a/b". Without a slash
    // the label is empty, and an id that is not a number becomes 0. The value 2 shows that
    // anything but 0 counts as on.
    for (const char* name : {"7", "x/abc", "12/", "3/a/b"}) pulses->add(new servlib::storage_uint_c(name, 2));
    f->add(pulses);
    auto quest = action(f);
    const auto& loaded = static_cast<logic_action_quest_c&>(*quest).pulses;
    ASSERT_EQ(loaded.size(), 4u);
    const struct {
        std::uint32_t id;
        const char* label;
    } expected[] = {{7, ""}, {0, "abc"}, {12, ""}, {3, "a/b"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(loaded[i].quest, expected[i].id) << i;
        EXPECT_EQ(loaded[i].label, servlib::storage_name_t(expected[i].label)) << i;
        EXPECT_TRUE(loaded[i].on);
    }

    // Keys written only when not 0, in table order; load then save is stable.
    EXPECT_EQ(logic_action_c::create("BEGIN_QUEST")->save()->count(), 0u);
    EXPECT_EQ(logic_action_c::create("END_QUEST")->save()->count(), 0u);
    // Each folder is owned by the unique_ptr of its own pass and freed at the end of it.
    for (storage_folder_c* owned : {begin(4), end(4, 2)}) {
        std::unique_ptr<storage_folder_c> folder(owned);
        auto made = logic_action_c::create(folder->name().c_str());
        made->load(*folder);
        EXPECT_TRUE(made->save()->equals(*folder)) << folder->name().c_str();
        EXPECT_EQ(action_tree_bytes(*made->save()), action_tree_bytes(*folder)) << folder->name().c_str();
    }
    // The first save is the reference here, because the source folder is already freed and "x/abc"
    // has lost its "x" in loading.
    auto saved = quest->save();
    auto again = logic_action_c::create("QUEST");
    again->load(*saved);
    EXPECT_TRUE(again->save()->equals(*saved));
    EXPECT_EQ(action_tree_bytes(*again->save()), action_tree_bytes(*saved));
}

}  // namespace
