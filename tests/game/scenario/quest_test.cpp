/*
 * Checks a quest from its stored form to its effects on actors and the UI. Most tests build a
 * folder with quest_folder(), load it, and then drive the quest by begin(), update() or a direct
 * step(). A step evaluates transitions and switches nodes, and an entered node can change stages,
 * the quest state and the reward point; update() decides how many steps run and announces a
 * pending change. The results are read from the quest itself or from what the fixture records:
 * noted_runs() for actions, the port's counters and the test UI.
 */
#include "game/scenario/quest.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/chat.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"

#include "tests/game/logic/storage_bytes.h"
#include "tests/game/scenario/quest_fixture.h"
#include "tests/platform/win/virtual_clock_scope.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace questtest;
using servlib::storage_folder_c;


// Reads saved bytes back into a new folder that the caller owns. A failed load is reported but
// does not stop the test, so a folder is returned in either case.
std::unique_ptr<storage_folder_c> quest_reread(const std::vector<std::uint8_t>& bytes) {
    servlib::stream_input_memory_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    auto folder = std::make_unique<storage_folder_c>();
    EXPECT_TRUE(folder->load(in, 0));
    return folder;
}

class QuestTest : public quest_test_c {};

// ---- storage -------------------------------------------------------------------------------

TEST_F(QuestTest, SaveLoadSaveIsByteIdenticalWithEveryPart) {
    // The unit has to exist before the quest loads, because loading looks it up by the name
    // "quest_" plus the uid.
    add_unit("quest_7");
    auto quest = load_quest(quest_folder(7, 0, 5, {1, 2 | 4, 0},
                                         {{0, {0}, {1, 2}, "", {-1, 1}, 1, true}, {4, {1}, {0}, "3", {}, -1, false}}));
    quest->nodes[1]->acts = {{11, 1}, {12, 3}};
    quest->prd = 40;
    quest->dif = 3;
    quest->tick = 12.5;
    quest->cpi = 1;
    quest->etm = 99;
    quest->tkact = 5;
    quest->name = servlib::storage_wstr_t(u"Name");
    quest->flags |= quest_c::kUpdated | quest_c::kRestep;  // run-time bits: never stored
    quest_stage_s stage;
    stage.label = servlib::storage_wstr_t(u"stage");
    stage.uid = 11;
    stage.state = 2;
    stage.acts = {100, 200};
    quest->stages.push_back(stage);
    quest->stages.push_back(quest_stage_s{});
    quest_reward_slot_s only_point;
    only_point.qrcpi = 1;
    quest->rewards.push_back(std::move(only_point));
    quest_reward_slot_s with_box;
    with_box.qrcpi = 2;
    with_box.reward = std::make_unique<quest_reward_c>();
    // The reward's own point 0 differs from the slot's 2, so the check of effective_point() shows
    // that the reward's value wins.
    with_box.reward->qcpi = 0;
    with_box.reward->box.add(new servlib::storage_uint_c("chance", 100));
    quest->rewards.push_back(std::move(with_box));

    const auto first = quest->save();
    EXPECT_EQ(first->get_uint("flg"), 5u);
    const std::vector<std::uint8_t> bytes = logictest::binary(*first);
    auto reread = std::make_unique<quest_c>();
    reread->load(*quest_reread(bytes));
    // Comparing bytes also covers stored fields that have no check of their own below.
    EXPECT_EQ(logictest::binary(*reread->save()), bytes);

    EXPECT_EQ(reread->flags, 5u);
    EXPECT_EQ(reread->nodes[1]->flags, 6u);
    ASSERT_EQ(reread->nodes[1]->acts.size(), 2u);
    EXPECT_EQ(reread->nodes[1]->acts[1].state, 3u);
    EXPECT_EQ(reread->stages[0].state, 2);
    EXPECT_EQ(reread->stages[0].acts, (std::vector<std::uint32_t>{100, 200}));
    EXPECT_EQ(reread->cpi, 1);
    EXPECT_DOUBLE_EQ(reread->tick, 12.5);
    EXPECT_FALSE(reread->rewards[0].reward) << "a slot folder with only qrcpi has no reward object";
    ASSERT_TRUE(reread->rewards[1].reward);
    EXPECT_EQ(reread->rewards[1].effective_point(), 0);
    const quest_transition_c& t = *reread->transitions[0];
    ASSERT_EQ(t.target_conditions.size(), 2u);
    EXPECT_EQ(t.target_conditions[0], nullptr) << "an empty unsigned item reads back as no condition";
    EXPECT_NE(t.target_conditions[1], nullptr);
    EXPECT_NE(t.condition, nullptr);
    EXPECT_EQ(t.action_count(), 1u);
    EXPECT_EQ(reread->unit(), registry.find_by_id("quest_7", false));
}

TEST_F(QuestTest, AnEmptyFolderReadsTheReadDefaultsAndDropsWhatWasThere) {
    auto quest = load_quest(quest_folder(3, 0, 1, {1, 0}, {transition_spec_s{}}));
    ASSERT_EQ(quest->nodes.size(), 2u);
    // Loading into a filled quest replaces its nodes and transitions instead of adding to them.
    quest->load(storage_folder_c());
    EXPECT_EQ(quest->uid, 0u);
    EXPECT_EQ(quest->prd, 0u);
    EXPECT_EQ(quest->sta, 0);
    EXPECT_EQ(quest->flags, 0u);
    EXPECT_EQ(quest->cpi, -1);
    EXPECT_EQ(quest->etm, 0u);
    EXPECT_TRUE(quest->nodes.empty());
    EXPECT_TRUE(quest->transitions.empty());
    EXPECT_TRUE(DAchtungRecentTexts().contains("quest [0] has no logic unit"));

    // A missing key does not leave the constructor's value in place: etm reads as 0 where a new
    // quest has 0xFFFFFFFF, and prd as 0 where it has 1111.
    const quest_c fresh;
    EXPECT_EQ(fresh.etm, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.prd, 1111u);
    EXPECT_EQ(fresh.sta, 1);
    EXPECT_EQ(fresh.flags, 1u);
}

TEST_F(QuestTest, StageActsOfTheWrongSizeAndIndexListsWithTrailingBytesAreTrimmed) {
    std::unique_ptr<storage_folder_c> q(quest_folder(1, 0, 1, {0}, {}));
    auto* stg = new storage_folder_c("STGACT");
    stg->add(new servlib::storage_uint_c("CNT", 1000));  // never trusted
    // A stage act is two 32-bit numbers, stage then state, so these 8 bytes are stage 5, state 1.
    // The 3-byte file and the plain number after it do not fit that form and are dropped.
    stg->add(u32_file("0", {5, 1}));
    stg->add(new servlib::storage_file_c("1", "abc", 3));
    stg->add(new servlib::storage_uint_c("2", 4));
    q->find_folder("nodes")->get_folder("n0")->add(stg);
    auto* t = new storage_folder_c();
    // Five bytes hold one whole index, 2 in little-endian order, and a leftover byte 9 that is cut
    // off. The index is kept although the quest has a single node.
    const std::uint8_t five[5] = {2, 0, 0, 0, 9};
    t->add(new servlib::storage_file_c("ta", five, 5));
    q->find_folder("trans")->add(t);
    quest_c quest;
    quest.load(*q);
    ASSERT_EQ(quest.nodes[0]->acts.size(), 1u);
    EXPECT_EQ(quest.nodes[0]->acts[0].stage, 5u);
    EXPECT_EQ(quest.transitions[0]->targets, (std::vector<std::uint32_t>{2}));
}

// A type of its own lets the test catch the fatal stop without also catching other runtime errors.
struct quest_fatal_s : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST_F(QuestTest, NonFoldersUnderConditionKeysAreFatal) {
    FatalErrorHooks hooks;
    // The hook throws, so control comes back to the test from inside load() instead of the program
    // ending.
    hooks.unwind = [](const char* text) { throw quest_fatal_s(text); };
    SetFatalErrorHooks(hooks);
    for (const char* key : {"c", "oc"}) {
        std::unique_ptr<storage_folder_c> q(quest_folder(1, 0, 1, {0}, {{0, {}, {0}, "", {}, -1, false}}));
        auto* bad = new storage_folder_c(key);
        bad->add(new servlib::storage_int_c("x", 1));
        q->find_folder("trans")->get_folder("")->add(bad);
        quest_c quest;
        try {
            quest.load(*q);
            ADD_FAILURE() << "no fatal stop under " << key;
        } catch (const quest_fatal_s& e) {
            // rfind with start position 0 can match only at the front, so this tests for a prefix;
            // the rest of the text may vary.
            EXPECT_EQ(std::string(e.what()).rfind("NULL pointer conversion: quest:", 0), 0u) << e.what();
        }
    }
    // The default hooks are put back, or a fatal stop in a later test would throw instead of
    // ending the program.
    SetFatalErrorHooks(FatalErrorHooks{});
}

// Covers the same stop with no throwing hook set. The suite name ends in DeathTest, which makes
// GoogleTest run it ahead of ordinary suites.
TEST(QuestDeathTest, ANonFolderConditionEndsTheProgram) {
    // In this style the child process starts the test binary afresh and runs up to the death
    // statement, instead of going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        std::unique_ptr<storage_folder_c> q(quest_folder(1, 0, 1, {0}, {transition_spec_s{}}));
        auto* c = new storage_folder_c("c");
        c->add(new servlib::storage_uint_c("x", 1));
        q->find_folder("trans")->get_folder("")->add(c);
        quest_c quest;
        quest.load(*q);
    };
    EXPECT_DEATH(run(), "NULL pointer conversion: quest:");
}

// ---- copies and beginning ---------------------------------------------------------------------

TEST_F(QuestTest, AddCopiesBindsBeginsAndStepsAtTheNextDeferredTick) {
    logic_unit_c* unit = add_unit("quest_30");
    auto library = load_quest(quest_folder(30, 3, 3, {1, 0, 1 | 4}, {{0, {0}, {1}, "", {}, -1, true}}));
    // The point and the extra node bit belong to the library quest; the copy must start with cpi
    // -1 and with the stored node bits alone.
    library->cpi = 2;
    library->nodes[1]->flags |= 0x100;  // beyond the stored bits
    quest_pool_c pool;
    port.actors_flagged = 0;
    quest_c* quest = pool.add(*library);
    library.reset();  // the copy owns everything it needs

    EXPECT_EQ(quest->unit(), unit);
    EXPECT_EQ(quest->sta, 0);
    EXPECT_EQ(quest->cpi, -1);
    EXPECT_EQ(quest->flags & quest_c::kStoredFlags, 3u);
    EXPECT_EQ(quest->nodes[1]->flags, 0u);
    // Bit i of the mask stands for node i. Nodes 0 and 2 have the initial bit 1, which gives
    // 0b101.
    EXPECT_EQ(active_mask(*quest), 0b101u);
    EXPECT_EQ(port.actors_flagged, 1u);
    EXPECT_TRUE(noted_runs().empty()) << "no step before the core's next tick";

    // The deferred step runs here: the transition takes node 0 off and node 1 on, while node 2 is
    // not involved, so 0b101 becomes 0b110.
    core->realtime_timers.update(0.001);
    EXPECT_EQ(active_mask(*quest), 0b110u);
    EXPECT_EQ(noted_runs(), (std::vector<std::string>{"30:quest_30"}));
    EXPECT_NE(quest->save(), nullptr);
}

TEST_F(QuestTest, AQuestRemovedBeforeItsDeferredStepIsNeverStepped) {
    add_unit("quest_4");
    auto library = load_quest(quest_folder(4, 0, 1, {1, 0}, {{0, {0}, {1}, "", {}, -1, true}}));
    quest_pool_c pool;
    pool.add(*library);
    pool.remove(4);
    // The tick arrives after the quest is gone, so the step left pending by add() must come to
    // nothing.
    core->realtime_timers.update(0.001);
    EXPECT_TRUE(noted_runs().empty());
}

TEST_F(QuestTest, WithoutItsUnitAQuestMovesNodesButRunsNoActions) {
    auto library = load_quest(quest_folder(8, 0, 1, {1, 0}, {{0, {0}, {1}, "", {}, -1, true}}));
    EXPECT_TRUE(DAchtungRecentTexts().contains("quest [8] has no logic unit"));
    quest_pool_c pool;
    quest_c* quest = pool.add(*library);
    quest->step();
    EXPECT_EQ(active_mask(*quest), 0b10u);
    EXPECT_TRUE(noted_runs().empty());
    // The request for another step is made even though the action itself was skipped for want of a
    // unit.
    EXPECT_NE(quest->flags & quest_c::kRestep, 0u) << "a transition with actions asks for another step";
}

// ---- transitions ---------------------------------------------------------------------------

struct transition_case_s {
    const char* name;
    std::vector<std::uint32_t> nodes;  // stored node flags (2 = active)
    std::vector<transition_spec_s> transitions;
    // Bit i is node i, so 0b0100 means that node 2 alone is active.
    std::uint32_t expected;  // active nodes after one step
};

TEST_F(QuestTest, TransitionsOfOneStep) {
    // A transition lists its flags, sources, targets, choice text, target conditions and own
    // condition; in the conditions -1 means none and 0 one that fails. The first row shows that
    // sources are judged as they stood when the step began: the first transition clears node 0,
    // yet the second still fires.
    const std::vector<transition_case_s> cases = {
        {"two transitions leaving one node both fire", {2, 0, 0}, {{0, {0}, {1}}, {0, {0}, {2}}}, 0b110},
        {"flag 1 without sources never fires", {0, 0}, {{1, {}, {1}}}, 0b00},
        {"without flag 1 and sources it fires", {0, 0}, {{0, {}, {1}}}, 0b10},
        {"an active target blocks", {2, 2, 0}, {{0, {0}, {1, 2}}}, 0b011},
        {"flag 2 wants one inactive target", {2, 2, 0}, {{2, {0}, {1, 2}}}, 0b110},
        {"flag 2 with every target active", {2, 2}, {{2, {0}, {1}}}, 0b11},
        {"a failing target condition leaves its target", {2, 0, 0}, {{0, {0}, {1, 2}, "", {0, -1}}}, 0b100},
        {"a failing condition stops the transition", {2, 0}, {{0, {0}, {1}, "", {}, 0}}, 0b01},
        {"flag 8: choice 5 of three takes the fallback", {2, 2, 2, 0}, {{8, {0}, {1, 2, 3}, "5"}}, 0b1000},
        {"flag 8: choice 1 of three", {2, 0, 0, 0}, {{8, {0}, {1, 2, 3}, "1"}}, 0b0100},
        {"flag 4: choice -1 of two clears both", {2, 2, 2}, {{4, {0}, {1, 2}, "-1"}}, 0b000},
        {"flag 4: choice 2.5 of three rounds to even", {2, 0, 0, 0}, {{4, {0}, {1, 2, 3}, "2.5"}}, 0b1000},
        {"flag 4: choice 7 of three wraps to 1", {2, 0, 0, 0}, {{4, {0}, {1, 2, 3}, "7"}}, 0b0100},
        {"flag 4 and 2: choice 1 sets the others", {2, 0, 2, 0}, {{6, {0}, {1, 2, 3}, "1"}}, 0b1010},
        {"flag 4: a failing target condition is left alone", {2, 2, 0}, {{4, {0}, {1, 2}, "1", {0, -1}}}, 0b110},
        {"flag 8 without targets takes no fallback", {2}, {{8, {0}, {}, "3"}}, 0b0},
        {"indices past the nodes are never active", {2, 0}, {{0, {0, 9}, {1}}, {1, {9}, {1}}}, 0b01},
        {"a target index past the nodes is skipped", {2, 0}, {{0, {0}, {9, 1}}}, 0b10},
    };
    // With flag 4 the choice is rounded and wrapped to an index into the targets: 2.5 becomes 2
    // and picks node 3, and 7 of three becomes 1 and picks node 2. With flag 8 a choice past the
    // end, such as 5 of three, takes the last target. The nodes are stored as active, so no
    // begin() is needed before the step.
    for (const auto& c : cases) {
        auto quest = load_quest(quest_folder(1, 0, 1, c.nodes, c.transitions));
        quest->step();
        EXPECT_EQ(active_mask(*quest), c.expected) << c.name;
    }
}

TEST_F(QuestTest, TheChoiceTextIsAReferenceResolvedAgainstTheQuestUnit) {
    logic_unit_c* unit = add_unit("quest_1");
    auto pick = std::make_unique<logic_var_c>(servlib::storage_name_t("pick"), 0u);
    // The text "var=pick" resolves to 2, which picks the third target, node 3, and so gives
    // 0b1000.
    pick->set_int(unit, 2);
    unit->vars().add(std::move(pick));
    auto quest = load_quest(quest_folder(1, 0, 1, {2, 0, 0, 0}, {{4, {0}, {1, 2, 3}, "var=pick"}}));
    quest->step();
    EXPECT_EQ(active_mask(*quest), 0b1000u);
}

TEST_F(QuestTest, AChainOfTransitionsAdvancesOneStepPerUpdate) {
    add_unit("quest_2");
    auto quest = load_quest(quest_folder(
        2, 0, 1, {1, 0, 0, 0}, {{0, {0}, {1}, "", {}, -1, true}, {0, {1}, {2}}, {0, {2}, {3}}}));
    quest->begin();
    // The transitions are listed in chain order, so if one step saw the nodes it had just switched
    // on, the first update would run straight through to node 3.
    for (std::uint32_t expected : {0b0010u, 0b0100u, 0b1000u}) {
        EXPECT_TRUE(quest->update());
        EXPECT_EQ(active_mask(*quest), expected);
    }
    EXPECT_EQ(noted_runs().size(), 1u);
}

// ---- state -----------------------------------------------------------------------------------

TEST_F(QuestTest, SetStateClosesChangesTimeOnceAndTakesTheUtcDate) {
    platform_test::VirtualClockScope clock;
    platform::SYSTEMTIME base{};
    base.wYear = 2010;
    base.wMonth = 3;
    base.wDay = 15;
    base.wHour = 12;
    base.wMinute = 34;
    base.wSecond = 56;
    platform::setVirtualLocalTime(base);
    EXPECT_EQ(quest_change_time(2010, 3, 15, 12, 34, 56), 82473750u);

    quest_c quest;
    // Asking for state 0 while the quest is in state 0 closes it to 3. The odd etm value 5 shows
    // that this path writes no time.
    quest.sta = 0;
    quest.etm = 5;
    port.actors_flagged = 0;
    quest.set_state(0);
    EXPECT_EQ(quest.sta, 3);
    EXPECT_EQ(quest.etm, 5u);
    EXPECT_EQ(port.actors_flagged, 0u) << "closing an active quest is no change of the requested state";

    quest.set_state(2);
    EXPECT_EQ(quest.sta, 2);
    EXPECT_EQ(quest.etm, 82473750u);
    // A marker value: if the repeated request wrote the time again, 6 would be overwritten.
    quest.etm = 6;
    quest.set_state(2);
    EXPECT_EQ(quest.etm, 6u) << "the same state again changes no time";
    // The counter was reset before the first request, so 1 covers all three: just the move from 3
    // to 2 flagged the actors.
    EXPECT_EQ(port.actors_flagged, 1u);
}

// The session's actors, as the quests reach them through the core.
class quest_actor_session_c final : public session_port_c {
public:
    actor_list_c* actors() override { return &list; }
    actor_list_c list;
};

TEST_F(QuestTest, BeginGivesTheQuestsDialogsToTheirActorsAndEveryStateRequestTakesThemAway) {
    auto session = std::make_unique<quest_actor_session_c>();
    // The reference is taken before the session moves into the core. Moving the unique_ptr leaves
    // the session object where it is, so the reference stays valid.
    actor_list_c& actors = session->list;
    core->session = std::move(session);
    for (std::uint32_t id : {5u, 6u}) actors.push_back(std::make_unique<actor_c>(id));
    // Dialog 1 belongs to no quest here and has to survive both giving and withdrawing.
    actors[0]->set_chats({1});
    // Trees: (id, quest, actor, quest-bound).
    struct tree_s {
        std::uint32_t id, quest, actor;
        bool bound;
    };
    chat_list_c chats;
    // Only trees 10 and 11 qualify for quest 30. Tree 12 is not quest-bound, 13 belongs to quest
    // 31, and 14 names actor 99, who is not in the list.
    for (const tree_s& t : {tree_s{10, 30, 5, true}, tree_s{11, 30, 6, true}, tree_s{12, 30, 5, false},
                            tree_s{13, 31, 5, true}, tree_s{14, 30, 99, true}}) {
        auto tree = std::make_unique<chat_c>();
        tree->id = t.id;
        tree->quest = t.quest;
        tree->actor = t.actor;
        tree->flags = t.bound ? chat_c::kQuestBound : 0;
        chats.push_back(std::move(tree));
    }
    port.chat_list = &chats;
    const auto changed = [&actors](std::size_t i) { return (actors[i]->flags() & actor_c::kReevaluate) != 0; };
    const auto clear_changed = [&actors] {
        for (auto& actor : actors) actor->set_flags(actor->flags() & ~actor_c::kReevaluate);
    };

    quest_c quest;
    quest.uid = 30;
    quest.begin();
    EXPECT_EQ(actors[0]->chats(), (std::vector<std::uint32_t>{1, 10}));
    EXPECT_EQ(actors[1]->chats(), (std::vector<std::uint32_t>{11}));
    EXPECT_TRUE(changed(0));
    EXPECT_TRUE(changed(1));
    // The flags are cleared between requests so that the later checks see just what the next calls
    // set.
    clear_changed();
    quest.begin();
    EXPECT_EQ(actors[0]->chats(), (std::vector<std::uint32_t>{1, 10})) << "no duplicates";

    // Any request, also one that changes no state, withdraws them; an actor
    // whose list stays as it was is not flagged by it.
    quest.set_state(0);
    EXPECT_EQ(actors[0]->chats(), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(actors[1]->chats().empty());
    EXPECT_TRUE(changed(0));
    EXPECT_TRUE(changed(1));
    clear_changed();
    // There is nothing left to withdraw, so the lists stay as they are and neither actor is
    // flagged.
    quest.set_state(0);
    EXPECT_FALSE(changed(0));
    EXPECT_FALSE(changed(1));
    // The port points at a local list, so the pointer is dropped before that list is destroyed.
    port.chat_list = nullptr;
}

TEST_F(QuestTest, EnteringANodeSetsItsQuestState) {
    auto quest = load_quest(quest_folder(1, 0, 1, {2, 0}, {{0, {0}, {1}}}));
    std::unique_ptr<storage_folder_c> n(node_folder("done", 0, 2));
    // Loading renames node 1 to "done" and gives it quest state 2, which the quest takes over when
    // the step enters the node.
    quest->nodes[1]->load(*n);
    quest->step();
    EXPECT_EQ(quest->sta, 2);
    quest->set_node_active("done", false);
    EXPECT_FALSE(quest->is_node_active("done"));
    quest->toggle_node("done");
    EXPECT_TRUE(quest->is_node_active("done"));
}

TEST_F(QuestTest, APeriodicQuestCatchesUpByItsPeriod) {
    add_unit("quest_9");
    // Bit 4 makes the quest periodic. The transition has no sources or targets and so fires at
    // each step, which makes the noted runs a count of steps.
    auto quest = load_quest(quest_folder(9, 0, 1 | 4, {0}, {{0, {}, {}, "", {}, -1, true}}));
    quest->prd = 40;
    quest->tick = 0.0;
    core->frame_dt = 0.1;
    EXPECT_TRUE(quest->update());
    EXPECT_EQ(noted_runs().size(), 3u);
    // A frame of 0.1 s takes 100 ms off the tick, and each step adds the period of 40 back: -100,
    // -60, -20, 20. That is three steps, with 20 left over.
    EXPECT_DOUBLE_EQ(quest->tick, 20.0);

    // Hostile periods never loop without end.
    noted_runs().clear();
    quest->prd = 0;
    EXPECT_TRUE(quest->update());
    EXPECT_EQ(noted_runs().size(), 1u);
    quest->prd = 1;
    // Adding 1 to -1e300 changes nothing in a double, so the loop ends by the step limit and not
    // by catching up.
    quest->tick = -1e300;
    EXPECT_TRUE(quest->update());
    EXPECT_EQ(noted_runs().size(), 1u + quest_c::kMaxPeriodicSteps);
    // Arithmetic on a NaN gives a NaN again, so without a reset the tick would never recover.
    quest->tick = std::numeric_limits<double>::quiet_NaN();
    quest->update();
    EXPECT_TRUE(std::isfinite(quest->tick));
}

// ---- notifications -------------------------------------------------------------------------------

TEST_F(QuestTest, UpdateAnnouncesAChangeOfAListedQuest) {
    struct case_s {
        std::int32_t sta;
        bool qhs;
        bool listed;
        const char* message;  // null: none
        bool tracked;
    };
    // In these rows the state picks the message: 2 complete, 1 failed, 0 updated. State 2 tracks
    // the quest only while qhs is off, and an unlisted quest gives neither message nor tracking.
    const std::vector<case_s> cases = {
        {2, false, true, "<label=questcomplete>", true}, {1, true, true, "<label=questfailed>", false},
        {0, true, true, "<label=questsupdated>", true},  {2, true, true, "<label=questcomplete>", false},
        {0, false, false, nullptr, false},
    };
    for (const auto& c : cases) {
        // Each row expects exactly its own message, so it needs a UI without those of the row
        // before.
        quest_test_ui_c* ui = with_ui();
        ui->qhs = c.qhs;
        quest_c quest;
        quest.uid = 77;
        quest.sta = c.sta;
        quest.flags = c.listed ? 1u : 0u;
        quest.changed = 1;
        quest.update();
        EXPECT_EQ(quest.changed, 0);
        if (c.message != nullptr) {
            EXPECT_EQ(ui->messages, (std::vector<std::string>{c.message})) << c.sta;
            EXPECT_FLOAT_EQ(ui->last_seconds, 5.0f);
        } else {
            EXPECT_TRUE(ui->messages.empty());
        }
        EXPECT_EQ(ui->tracked_quest, c.tracked ? 77u : 0u) << c.sta << " qhs " << c.qhs;
    }
    without_ui();
    quest_c quiet;
    quiet.changed = 1;
    quiet.update();
    EXPECT_EQ(quiet.changed, 0) << "without a game UI the change still clears";
}

TEST_F(QuestTest, StageActsOfAnEnteredNodeAskTheUiToRecountTasks) {
    quest_test_ui_c* ui = with_ui();
    auto quest = load_quest(quest_folder(1, 0, 1, {2, 0}, {{0, {0}, {1}}}));
    quest->stages.resize(2);
    quest->stages[0].uid = 11;
    quest->stages[1].uid = 12;
    // Acts find their stage by uid, not by position: 12 is the second stage, and 13 matches none
    // and is passed over.
    quest->nodes[1]->acts = {{12, 1}, {13, 1}};
    quest->step();
    EXPECT_EQ(quest->stages[1].state, 1);
    EXPECT_EQ(quest->changed, 1);
    EXPECT_EQ(ui->requests & 0x4u, 0x4u);

    // An unlisted quest changes nodes silently: no stage update.
    ui->requests = 0;
    auto silent = load_quest(quest_folder(2, 0, 0, {2, 0}, {{0, {0}, {1}}}));
    silent->stages.resize(1);
    silent->stages[0].uid = 12;
    silent->nodes[1]->acts = {{12, 1}};
    silent->step();
    EXPECT_EQ(active_mask(*silent), 0b10u);
    EXPECT_EQ(silent->stages[0].state, 0);
    EXPECT_EQ(silent->changed, 0);
    EXPECT_EQ(ui->requests, 0u);
}

TEST_F(QuestTest, AReachedSlotMovesTheRewardPoint) {
    with_ui();
    auto quest = load_quest(quest_folder(1, 0, 1, {2, 0, 0}, {{0, {0}, {1}}, {0, {0}, {2}}}));
    quest_reward_slot_s slot;
    // The step enters nodes 1 and 2, but the single slot is for point 2. Node 1 has the reward
    // flag without such a slot, so the point ends at 2 and not at 1.
    slot.qrcpi = 2;
    quest->rewards.push_back(std::move(slot));
    quest->nodes[1]->flags |= quest_node_c::kRewardPoint;  // no slot of its own
    quest->step();
    EXPECT_EQ(quest->cpi, 2);
}

}  // namespace
