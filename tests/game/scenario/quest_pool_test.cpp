/*
 * Checks quest pools from loading through lookup, adding, removing, task counts and stepping to
 * the info texts and the logic server built on them. Quests are made in memory as stored folders,
 * loaded or added into a pool, and then changed through the pointers that find returns. Steps show
 * up in the shared list of noted runs, and task counts in the port that the base fixture provides.
 * Tests that use the running pool call quest_pool_install first.
 */
#include "game/scenario/quest_info.h"
#include "game/scenario/quest_pool.h"

#include "engine/servlib/pack/stream.h"

#include "tests/game/logic/storage_bytes.h"
#include "tests/game/scenario/quest_fixture.h"

#include <string>
#include <vector>

namespace {

using namespace questtest;
using servlib::storage_folder_c;


// A pool folder of quests with those uids, each with cpi 1; with n2s the
// library form.
std::unique_ptr<storage_folder_c> pool_folder(const std::vector<std::uint32_t>& uids, bool n2s) {
    auto folder = std::make_unique<storage_folder_c>("quest");
    if (n2s) folder->add(new servlib::storage_uint_c("n2s", 1));
    for (std::uint32_t uid : uids) {
        storage_folder_c* q = quest_folder(uid, 0, 1, {1}, {});
        // Differs from the -1 that a library load leaves, so a test can tell a reset value from a
        // kept one.
        q->add(new servlib::storage_int_c("cpi", 1));
        folder->add(q);
    }
    return folder;
}

// Reads by position, not through find, so it shows the order in which the pool holds its quests.
std::vector<std::uint32_t> pool_uids(const quest_pool_c& pool) {
    std::vector<std::uint32_t> uids;
    for (std::size_t i = 0; i < pool.count(); ++i) uids.push_back(pool.at(i)->uid);
    return uids;
}

class QuestPoolTest : public quest_test_c {};

TEST_F(QuestPoolTest, ALibrarySortsAndResetsRewardPointsASaveKeepsBoth) {
    quest_pool_c library;
    library.load(*pool_folder({30, 10, 20}, true), false);
    EXPECT_TRUE(library.sorted());
    EXPECT_EQ(pool_uids(library), (std::vector<std::uint32_t>{10, 20, 30}));
    for (std::uint32_t uid : {10u, 20u, 30u}) {
        ASSERT_NE(library.find(uid), nullptr) << uid;
        EXPECT_EQ(library.find(uid)->uid, uid);
        EXPECT_EQ(library.find(uid)->cpi, -1);
    }
    // 15 lies between two stored uids, so a search that settled for the nearest entry would be
    // caught here.
    EXPECT_EQ(library.find(15), nullptr);

    quest_pool_c running;
    running.load(*pool_folder({30, 10, 20}, false), true);
    EXPECT_FALSE(running.sorted());
    EXPECT_EQ(pool_uids(running), (std::vector<std::uint32_t>{30, 10, 20}));
    for (std::uint32_t uid : {10u, 20u, 30u}) EXPECT_EQ(running.find(uid)->cpi, 1) << uid;

    // Saving, loading and saving again must give the same bytes, which also covers stored fields
    // that no expectation names.
    const std::vector<std::uint8_t> bytes = logictest::binary(*running.save());
    quest_pool_c again;
    again.load(*running.save(), true);
    EXPECT_EQ(logictest::binary(*again.save()), bytes);
}

TEST_F(QuestPoolTest, RemoveKeepsEveryOtherQuestFoundInBothModes) {
    for (bool n2s : {false, true}) {
        quest_pool_c pool;
        // Held as 5, 3, 9, 7 when unsorted and as 3, 5, 7, 9 when sorted, so removing uid 3 shifts
        // a different set of quests in each mode.
        pool.load(*pool_folder({5, 3, 9, 7}, n2s), true);
        pool.remove(3);
        pool.remove(42);  // absent: nothing
        EXPECT_EQ(pool.find(3), nullptr);
        for (std::uint32_t uid : {5u, 9u, 7u}) {
            ASSERT_NE(pool.find(uid), nullptr) << uid << " n2s " << n2s;
            EXPECT_EQ(pool.find(uid)->uid, uid);
        }
        EXPECT_EQ(pool.count(), 3u);
        pool.remove_at(0);  // uid 5 in both orders
        EXPECT_EQ(pool.find(5), nullptr) << "n2s " << n2s;
        for (std::uint32_t uid : {9u, 7u}) EXPECT_NE(pool.find(uid), nullptr) << uid;
    }
}

TEST_F(QuestPoolTest, AddAfterASortedLoadKeepsTheOthersFound) {
    quest_pool_c pool;
    pool.load(*pool_folder({30, 10, 20}, true), true);
    auto library = load_quest(quest_folder(40, 0, 1, {1}, {}));
    pool.add(*library);
    // 40 is larger than the loaded uids, so the order would still be right after an append; the
    // pool must give up its sorted mark all the same, and find must work without it.
    EXPECT_FALSE(pool.sorted());
    for (std::uint32_t uid : {10u, 20u, 30u, 40u}) EXPECT_NE(pool.find(uid), nullptr) << uid;
}

TEST_F(QuestPoolTest, TasksAndStatisticsCountListedOpenQuests) {
    quest_pool_c pool;
    pool.load(*pool_folder({1, 2, 3, 4, 5}, false), true);
    // Quest 5 has state 0 like quest 1 but flags 0. Its actors still count as tasks, while the
    // statistics leave it out, so active is 1 and not 2.
    const struct {
        std::uint32_t uid;
        std::int32_t sta;
        std::uint32_t flags;
    } states[] = {{1, 0, 1}, {2, 2, 1}, {3, 3, 1}, {4, 1, 1}, {5, 0, 0}};
    for (const auto& s : states) {
        quest_c* quest = pool.find(s.uid);
        quest->sta = s.sta;
        quest->flags = s.flags;
        quest->stages.resize(2);
        quest->stages[0].state = 1;
        quest->stages[0].acts = {100, 101};
        quest->stages[1].state = 2;  // not counted
        quest->stages[1].acts = {102};
    }
    port.tasks[999] = 7;  // cleared by the recount
    pool.collect_tasks();
    // One reset for the whole recount, not one for each quest.
    EXPECT_EQ(port.task_resets, 1u);
    // Quests 1, 2, 4 and 5 count (closed 3 does not), one per listed actor.
    EXPECT_EQ(port.tasks, (std::map<std::uint32_t, std::uint32_t>{{100, 4}, {101, 4}}));

    const quest_pool_c::statistics_s stats = pool.statistics();
    EXPECT_EQ(stats.active, 1u);
    EXPECT_EQ(stats.completed, 1u);
    EXPECT_EQ(stats.failed, 1u);
}

TEST_F(QuestPoolTest, StepUpdatedStepsOnlyTouchedActiveQuests) {
    quest_pool_c pool;
    for (std::uint32_t uid : {1u, 2u, 3u}) {
        // The unit's name carries the uid, and the expected note shows that the action ran with
        // that unit as its self.
        add_unit(("quest_" + std::to_string(uid)).c_str());
        // The loaded quest is a temporary that ends with this statement, so the pool must keep its
        // own copy.
        pool.add(*load_quest(quest_folder(uid, 0, 1, {1, 0}, {{0, {0}, {1}, "", {}, -1, true}})));
    }
    // Starts with no quest marked, so any mark seen by step_updated comes from the calls below.
    pool.clear_updated();
    for (std::size_t i = 0; i < pool.count(); ++i) EXPECT_EQ(pool.at(i)->flags & quest_c::kUpdated, 0u);
    // Quests 2 and 3 are touched, quest 1 is not, and 3 is then failed. That leaves quest 2 as the
    // one to step, with a single noted run.
    pool.find(2)->set_node_active("n0", true);
    pool.find(3)->set_node_active("n0", true);
    pool.find(3)->sta = quest_c::kFailed;
    pool.step_updated();
    EXPECT_EQ(noted_runs(), (std::vector<std::string>{"2:quest_2"}));
}

TEST_F(QuestPoolTest, QuestInfoLooksInThePoolThenTheLibrary) {
    quest_pool_install();
    quest_pool_c library;
    library.load(*pool_folder({10, 20}, true), false);
    port.library = &library;
    // Quest 20 is now in both places, 10 in the library alone and 77 in neither.
    running_quest_pool()->add(*library.find(20));

    auto* info = new quest_info_c(20);
    // A known text may be empty; one that can't be given comes back as "?qst?key?uid?" instead, so
    // the two cases stay apart.
    EXPECT_EQ(info->text("reward").length(), 0u);
    EXPECT_EQ(servlib::storage_name_t(info->text("nosuch")), servlib::storage_name_t("?qst?nosuch?20?"));
    info->release();

    quest_info_c* in_library = new quest_info_c(10);
    EXPECT_EQ(servlib::storage_name_t(in_library->text("tka_name")), servlib::storage_name_t("?qst?tka_name?10?"));
    in_library->release();
    quest_info_c missing(77);
    EXPECT_EQ(servlib::storage_name_t(missing.text("reward")), servlib::storage_name_t("?qst?reward?77?"));

    // The game UI's registry keeps its own reference.
    quest_test_ui_c* ui = with_ui();
    auto* shown = new quest_info_c(20);
    // The new container starts with one reference, registering adds a second and the release below
    // drops the test's own, which leaves 1.
    ui->register_info_container("qst", shown);
    shown->release();
    EXPECT_EQ(shown->references(), 1u);
    EXPECT_EQ(ui->info_container("qst"), shown);
    // The library is local to this test while the port belongs to the fixture, so the pointer must
    // go before the library does.
    port.library = nullptr;
}

TEST_F(QuestPoolTest, TheLogicServerStepsItsPoolAndEmptiesItWhenAGameStartsOrEnds) {
    quest_pool_install();
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    add_unit("quest_3");
    auto library = load_quest(quest_folder(3, 0, 1, {1, 0}, {{0, {0}, {1}, "", {}, -1, true}}));
    server->start_server(nullptr, true);
    // Added after start_server, because starting empties the pool, as the second start below
    // shows. Nothing else touches the quest, so being added must be enough for the update to step
    // it.
    running_quest_pool()->add(*library);
    server->Update(0.0);
    EXPECT_EQ(noted_runs(), (std::vector<std::string>{"3:quest_3"})) << "the update steps the begun quest";
    server->start_server(nullptr, true);
    EXPECT_EQ(running_quest_pool()->count(), 0u);
    running_quest_pool()->add(*library);
    server->stop_server();
    EXPECT_EQ(running_quest_pool()->count(), 0u);
}

}  // namespace
