/*
 * Checks how units that wait for a quest node to switch are told about it. Each test gives units
 * QCHANGE traps, calls rebuild_subscriptions() to turn them into a table keyed by quest and node,
 * then marks a switch through a quest or mark_quest_changed(). post_quest_changes() turns marks
 * into queued messages, and take_posted() drains that queue for the checks. The rebuild has to
 * follow the last unit added and come before the mark, because a mark needs a table entry to land
 * on.
 */
#include "game/scenario/quest_pool.h"
#include "game/scenario/trap.h"

#include "game/logic/logic_server.h"
#include "game/logic/unit_traps.h"

#include "engine/servlib/pack/stream.h"

#include "tests/game/logic/storage_bytes.h"
#include "tests/game/scenario/quest_fixture.h"

#include <string>
#include <vector>

namespace {

using namespace questtest;
using servlib::storage_folder_c;

// A trap on QCHANGE whose filter waits for (quest, node) to switch on or off.
storage_folder_c* qchange_trap(const char* name, std::uint32_t quest, const char* node, bool on) {
    auto* t = new storage_folder_c(name);
    t->add(new servlib::storage_uint_c("flags", 0));
    auto* msg = new storage_folder_c("msg");
    msg->add(new servlib::storage_str_c("msg", "QCHANGE"));
    t->add(msg);
    auto* conds = new storage_folder_c("conds");
    auto* spec = new storage_folder_c("TRAPSPEC");
    auto* sdt = new storage_folder_c("sdt");
    // The key "c" carries the direction: 1 waits for the node to switch on, 0 for it to switch
    // off.
    sdt->add(new servlib::storage_uint_c("c", on ? 1u : 0u));
    sdt->add(new servlib::storage_uint_c("u", quest));
    sdt->add(new servlib::storage_str_c("h", node));
    sdt->add(new servlib::storage_int_c("tst", 6));
    spec->add(sdt);
    conds->add(spec);
    t->add(conds);
    return t;
}

// One queued message copied into plain values, so that it outlives the folder it was read from.
// The parameter holds the quest id, with the top bit set for a switch on: quest 5 gives 0x80000005
// for on and 5 for off.
struct posted_s {
    std::string target;
    std::string source;
    std::uint32_t parameter;
    std::string text;
    std::uint32_t delivery;
};


class QuestSubscriptionTest : public quest_test_c {
protected:
    void SetUp() override {
        quest_test_c::SetUp();
        // waiter() loads its traps through unit_traps_port(), so the port has to be in place
        // before a test body runs.
        scenario_install_unit_traps();
        quest_pool_install();
        server = ModuleLogicServer_c::instance();
    }
    void TearDown() override {
        set_unit_traps_port(nullptr);
        quest_test_c::TearDown();
    }
    // A unit waiting with one trap per (node, on) pair.
    logic_unit_c* waiter(const char* name, const std::vector<std::pair<const char*, bool>>& waits,
                         std::uint32_t quest = 5) {
        logic_unit_c* unit = add_unit(name);
        storage_folder_c traps("traps");
        // Traps are named by index ("#0", "#1"), so the same wait given twice still makes two
        // separate traps, which the duplicate test relies on.
        for (std::size_t i = 0; i < waits.size(); ++i)
            traps.add(qchange_trap(("#" + std::to_string(i)).c_str(), quest, waits[i].first, waits[i].second));
        unit->set_traps(unit_traps_port().load(*unit, traps, nullptr));
        return unit;
    }
    quest_c* running_quest(std::uint32_t uid, const std::vector<std::uint32_t>& nodes = {0, 0}) {
        // The unit comes first so that the quest finds it on loading. The pool keeps its own copy,
        // so the returned pointer stays good after the local library quest is gone, until the
        // quest is removed from the pool.
        add_unit(("quest_" + std::to_string(uid)).c_str());
        auto library = load_quest(quest_folder(uid, 0, 1, nodes, {}));
        return running_quest_pool()->add(*library);
    }
    // Takes what the posting pass queued.
    std::vector<posted_s> take_posted() {
        // The queue is read through its saved form and then cleared, so a second call returns just
        // what was posted in between.
        msg_pool_c& pool = server->messages();
        storage_folder_c queue;
        pool.save_queue(pool.current(), queue);
        pool.clear_messages();
        std::vector<posted_s> posted;
        for (std::uint32_t i = 0; i < queue.count(); ++i) {
            const auto* m = static_cast<const storage_folder_c*>(queue.get(i));
            EXPECT_EQ(m->get_str("msg"), servlib::storage_name_t("QCHANGE"));
            posted.push_back({m->get_str("tlu").c_str(), m->get_str("slu").c_str(), m->get_uint("par"),
                              m->get_str("spar").c_str(), m->get_uint("tgt")});
        }
        return posted;
    }

    ModuleLogicServer_c* server = nullptr;
};

TEST_F(QuestSubscriptionTest, ANodeSwitchingOnPostsToTheWaitingUnit) {
    waiter("w", {{"n1", true}});
    logic_unit_c* tmpl = waiter("t", {{"n1", true}});
    // The flag is set before the rebuild, since that is when units are taken into the table.
    tmpl->set_flags(tmpl->flags() | logic_unit_c::kTemplate);
    quest_c* quest = running_quest(5);
    registry.rebuild_subscriptions();
    ASSERT_EQ(registry.subscriptions().size(), 1u);
    EXPECT_EQ(registry.subscriptions()[0]->on.size(), 1u) << "templates do not subscribe";

    quest->set_node_active("n1", true);
    quest->set_node_active("n0", true);  // nobody waits for it
    registry.post_quest_changes();
    const std::vector<posted_s> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].target, "w");
    EXPECT_EQ(posted[0].source, "quest_5");
    EXPECT_EQ(posted[0].parameter, 5u | 0x80000000u);
    EXPECT_EQ(posted[0].text, "n1");
    EXPECT_EQ(posted[0].delivery, 1u);
    // The first pass used up the mark, so a second pass finds nothing to send.
    registry.post_quest_changes();
    EXPECT_TRUE(take_posted().empty()) << "one message per switch";

    // A quest gone from the pool posts without a source.
    running_quest_pool()->remove(5);
    // The table goes by quest id and not by quest object, so a mark still reaches the waiting unit
    // after the quest has left the pool.
    registry.mark_quest_changed(5, "n1", true);
    registry.post_quest_changes();
    const std::vector<posted_s> sourceless = take_posted();
    ASSERT_EQ(sourceless.size(), 1u);
    EXPECT_EQ(sourceless[0].source, "");
}

TEST_F(QuestSubscriptionTest, BeginningAQuestGivesEveryLabelledNodeItsNotice) {
    waiter("w", {{"n0", true}, {"n1", false}, {"n1", true}});
    // The table is built before the quest starts, so that the notices given on beginning find
    // their entries.
    registry.rebuild_subscriptions();
    running_quest(5, {1, 0});  // n0 initial, n1 not
    registry.post_quest_changes();
    const std::vector<posted_s> posted = take_posted();
    // Three waits give two messages: n0 begins active and answers its "on" wait, n1 begins
    // inactive and answers its "off" wait, and the "on" wait for n1 stays silent.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].text, "n0");
    EXPECT_EQ(posted[0].parameter, 5u | 0x80000000u);
    EXPECT_EQ(posted[1].text, "n1");
    EXPECT_EQ(posted[1].parameter, 5u);
}

TEST_F(QuestSubscriptionTest, AUnitInAnotherLocationKeepsItsMarkUntilActive) {
    logic_unit_c* away = waiter("away", {{"n1", true}});
    away->set_location(servlib::storage_name_t("cave"));
    // Being elsewhere is not enough to hold a message back; the unit must also lose kAlwaysActive.
    away->set_flags(away->flags() & ~logic_unit_c::kAlwaysActive);
    running_quest(5);
    registry.rebuild_subscriptions();
    registry.mark_quest_changed(5, "n1", true);
    registry.post_quest_changes();
    EXPECT_TRUE(take_posted().empty());
    EXPECT_EQ(registry.subscriptions()[0]->on[0]->changed, 1);

    away->set_flags(away->flags() | logic_unit_c::kAlwaysActive);
    registry.post_quest_changes();
    EXPECT_TRUE(take_posted().empty()) << "no pass without a new mark";
    // Nobody waits for (99, other), yet the new mark starts a pass, and that pass also delivers
    // the mark kept for "away".
    registry.mark_quest_changed(99, "other", true);
    registry.post_quest_changes();
    ASSERT_EQ(take_posted().size(), 1u);
}

TEST_F(QuestSubscriptionTest, BothDirectionsAndDuplicates) {
    waiter("both", {{"n1", true}, {"n1", false}});
    running_quest(5);
    registry.rebuild_subscriptions();
    ASSERT_EQ(registry.subscriptions().size(), 1u);
    registry.mark_quest_changed(5, "n1", false);
    registry.post_quest_changes();
    std::vector<posted_s> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].parameter, 5u);

    waiter("twice", {{"n1", true}, {"n1", true}});
    registry.rebuild_subscriptions();
    EXPECT_TRUE(DAchtungRecentTexts().contains("Dup condition found (trap spec: quest changed)"));
    registry.mark_quest_changed(5, "n1", true);
    registry.post_quest_changes();
    posted = take_posted();
    std::size_t to_twice = 0;
    for (const auto& p : posted) to_twice += p.target == "twice" ? 1 : 0;
    // Both traps of "twice" stay registered despite the warning. With the one "on" wait of "both"
    // that makes 1 + 2 = 3 messages.
    EXPECT_EQ(to_twice, 2u) << "one message per registration";
    EXPECT_EQ(posted.size(), 3u);
}

TEST_F(QuestSubscriptionTest, SavedTablesDropDeadUnitsAndSkipUnknownEntries) {
    // The three units give three entries for quest 5: n1 with a on and b off, n2 with a off, n3
    // with c on.
    waiter("a", {{"n1", true}, {"n2", false}});
    logic_unit_c* b = waiter("b", {{"n1", false}});
    waiter("c", {{"n3", true}});
    registry.rebuild_subscriptions();
    registry.mark_quest_changed(5, "n1", true);

    storage_folder_c saved("subs");
    registry.save_subscriptions(saved);
    const std::vector<std::uint8_t> bytes = logictest::binary(saved);
    registry.load_subscriptions(saved);
    // Loading keeps the mark in the table but leaves no pass pending, so the mark waits for a
    // later change.
    EXPECT_FALSE(registry.quest_changes_pending());
    storage_folder_c again("subs");
    registry.save_subscriptions(again);
    EXPECT_EQ(logictest::binary(again), bytes);
    const storage_folder_c* first = static_cast<const storage_folder_c*>(again.get(0));
    // An entry's key is the direction digit, 0 for on and 1 for off, followed by the unit's name;
    // its value is the mark.
    EXPECT_EQ(first->get_uint("0a"), 1u) << "the mark is kept";
    EXPECT_EQ(first->get_uint("1b"), 0u);

    // Units that die without a game UI leave cleared hooks: not written.
    registry.remove_unit(b);
    registry.remove_unit(registry.find_by_id("c", false));
    storage_folder_c after("subs");
    registry.save_subscriptions(after);
    ASSERT_EQ(after.count(), 2u) << "(5, n3) had only c";
    // What is left is the node name, the quest id and "0a"; the "1b" item went with its unit.
    EXPECT_EQ(static_cast<const storage_folder_c*>(after.get(0))->count(), 3u);

    // Unknown ids, names met twice and other names are skipped.
    storage_folder_c crafted("subs");
    // Here "0a" counts once with its first value 1, "0ghost" names no unit, "xa" has no valid
    // direction digit, and "1a" is a proper "off" entry. The stray item is not a folder.
    auto* child = new storage_folder_c();
    child->add(new servlib::storage_str_c("n", "n9"));
    child->add(new servlib::storage_uint_c("u", 9));
    child->add(new servlib::storage_uint_c("0a", 1));
    child->add(new servlib::storage_uint_c("0a", 0));
    child->add(new servlib::storage_uint_c("0ghost", 1));
    child->add(new servlib::storage_uint_c("xa", 1));
    child->add(new servlib::storage_uint_c("1a", 0));
    crafted.add(child);
    crafted.add(new servlib::storage_uint_c("stray", 1));
    registry.load_subscriptions(crafted);
    ASSERT_EQ(registry.subscriptions().size(), 1u);
    EXPECT_EQ(registry.subscriptions()[0]->quest, 9u);
    ASSERT_EQ(registry.subscriptions()[0]->on.size(), 1u);
    EXPECT_EQ(registry.subscriptions()[0]->on[0]->changed, 1);
    EXPECT_EQ(registry.subscriptions()[0]->off.size(), 1u);
}

TEST_F(QuestSubscriptionTest, AUnitDyingWhileTheUiExistsLeavesTheTable) {
    with_ui();
    waiter("a", {{"n1", true}});
    waiter("b", {{"n1", true}, {"n2", true}});
    registry.rebuild_subscriptions();
    ASSERT_EQ(registry.subscriptions().size(), 2u);
    registry.remove_unit(registry.find_by_id("b", false));
    // Only b waited for n2, so that entry disappears as a whole, while n1 keeps a.
    ASSERT_EQ(registry.subscriptions().size(), 1u);
    EXPECT_EQ(registry.subscriptions()[0]->node, servlib::storage_name_t("n1"));
    EXPECT_EQ(registry.subscriptions()[0]->on.size(), 1u);

    // A save read while the UI exists brings its table with the bodies.
    storage_folder_c saved("save");
    registry.save(saved);
    registry.load_bodies(saved, true);
    EXPECT_EQ(registry.subscriptions().size(), 1u);
}

}  // namespace
