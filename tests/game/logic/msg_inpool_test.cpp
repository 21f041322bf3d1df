/*
 * Follows messages from posting to delivery and through their stored form. A pool queues posted
 * messages and hands them to the core's session, an immediate list delivers straight to target
 * units, and deliver_message picks the units of a registry by the message's delivery mode. The
 * receiver, trap and trace hooks are shared by the whole process, as are the logs the tests read,
 * so the fixtures reset the hooks they use after each test.
 */
#include "game/logic/msg_inpool.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"

#include "tests/game/scenario/tree_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the session was given, in order of delivery; it lives outside the fixture because the
// session writes it and the tests read it.
std::vector<std::string> g_log;
// Lets the session reach the fixture's pool; set only between SetUp and TearDown.
msg_pool_c* g_pool = nullptr;

// A session that logs what it delivers and lets a reaction post again.
struct Session : session_port_c {
    // Logs the message before reacting, so the log shows the order of delivery. Only a TIMER with
    // parameter 1 causes a reaction; other parameters pass through quietly.
    void dispatch_message(msg_inpool_c* message) override {
        g_log.push_back(std::string("deliver ") + msg_name(message->id) + " " +
                        std::to_string(message->parameter));
        if (message->id == MSG_TIMER && message->parameter == 1) {
            auto* reaction = new msg_inpool_c(MSG_NEW_DAY, MSG_BROADCAST);
            g_pool->post_message(reaction);
            g_pool->dispatch_messages();  // nested: returns at once
        }
    }
};

// A completion is a plain function pointer and cannot capture anything, so it counts in a global.
int g_completions = 0;

// Puts a logging session into the core and gives each test an empty pool of its own.
class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_completions = 0;
        core = ModuleCore_c::Instance();
        core->session = std::make_unique<Session>();
        g_pool = &pool;
    }
    // Messages left in the pool and the immediate list go first, while the session and core still
    // stand, since releasing them can run completions. The session is dropped before the core that
    // holds it.
    void TearDown() override {
        pool.clear_messages();
        drop_immediate_leftovers();
        set_msg_receiver(nullptr);
        core->session.reset();
        ModuleCore_c::Destroy();
        g_pool = nullptr;
    }
    // The new message carries one reference, which passes to the pool or the immediate list when
    // it is posted.
    msg_inpool_c* make(std::uint32_t id, std::uint32_t parameter) {
        auto* m = new msg_inpool_c(id, MSG_BROADCAST);
        m->parameter = parameter;
        return m;
    }
    ModuleCore_c* core = nullptr;
    msg_pool_c pool;
};

}  // namespace

TEST(MessageNames, Table) {
    struct Case {
        std::uint32_t id;
        const char* name;
    };
    // The cases sit at the borders: 24 still has a name, 25 and 26 are invalid, and 27 already
    // counts as internal, as does 1000.
    for (const Case& c : {Case{0, "START_GAME"}, Case{2, "ARENA_LOOSE"}, Case{24, "ON_BEFORE_LOC_LEAVE"},
                          Case{25, "INVALID MESSAGE"}, Case{26, "INVALID MESSAGE"}, Case{27, "internal message"},
                          Case{1000, "internal message"}})
        EXPECT_STREQ(msg_name(c.id), c.name) << c.id;
}

TEST(MessageRecord, CopyAndCompletionAtTheLastRelease) {
    msg_inpool_c m(MSG_CUSTOM_EVENT, MSG_TO_TARGET);
    EXPECT_EQ(m.references(), 1u);
    EXPECT_EQ(m.scope, 3u);
    m.parameter = 9;
    m.text = servlib::str_c("x");
    m.scope = 5;
    // The copy takes id, delivery, parameter and scope, but starts with an empty text and a count
    // of its own.
    msg_inpool_c copy(m);
    EXPECT_EQ(copy.id, static_cast<std::uint32_t>(MSG_CUSTOM_EVENT));
    EXPECT_EQ(copy.delivery, static_cast<std::uint32_t>(MSG_TO_TARGET));
    EXPECT_EQ(copy.parameter, 9u);
    EXPECT_EQ(copy.scope, 5u);
    EXPECT_EQ(copy.text.length(), 0u);
    EXPECT_EQ(copy.references(), 1u);

    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer.
    static int runs = 0;
    auto* heap = new msg_inpool_c(MSG_TIMER, MSG_BROADCAST);
    heap->completion = [] { ++runs; };
    // The count goes from 1 to 2, then back to 1 at the first release, which must not run the
    // completion, and to 0 at the second, which must.
    heap->retain();
    heap->release();
    EXPECT_EQ(runs, 0);
    heap->release();
    EXPECT_EQ(runs, 1);
}

// A taken completion is the taker's to run: the message's last release no
// longer runs it, and a second take finds none.
TEST(MessageRecord, TakenCompletionLeavesTheMessage) {
    static int taken_runs = 0;
    // Set again here because a static keeps its value when the test is repeated in one process.
    taken_runs = 0;
    auto* heap = new msg_inpool_c(MSG_TIMER, MSG_BROADCAST);
    heap->completion = [] { ++taken_runs; };
    void (*taken)() = heap->take_completion();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(heap->take_completion(), nullptr);
    heap->release();
    EXPECT_EQ(taken_runs, 0);
    // Called after the message's last release, so the function taken must not depend on the
    // message still being there.
    taken();
    EXPECT_EQ(taken_runs, 1);

    msg_inpool_c none(MSG_TIMER, MSG_BROADCAST);
    EXPECT_EQ(none.take_completion(), nullptr);
}

TEST(MessageRecord, DeadUnitsLeaveEmptyHooks) {
    auto unit = std::make_unique<logic_unit_c>(nullptr);
    msg_inpool_c m(MSG_CLICK_INFO, MSG_TO_TARGET);
    m.set_target(unit.get());
    m.set_source(unit.get());
    EXPECT_EQ(m.target(), unit.get());
    // The message does not own its units. Once the unit dies both hooks read null, so a message
    // still waiting in a queue cannot lead to a deleted unit.
    unit.reset();
    EXPECT_EQ(m.target(), nullptr);
    EXPECT_EQ(m.source(), nullptr);
}

TEST_F(MessageTest, PostingOrderAndReactionsWaitForTheNextDispatch) {
    pool.post_message(make(MSG_TIMER, 1));
    pool.post_message(make(MSG_TIMER, 2));
    // The first message posts NEW_DAY while it is being delivered. The reaction goes to the queue
    // for the next dispatch, so TIMER 2 still comes next and NEW_DAY is missing from this log.
    pool.dispatch_messages();
    EXPECT_EQ(g_log, (std::vector<std::string>{"deliver TIMER 1", "deliver TIMER 2"}));
    EXPECT_EQ(pool.queued(pool.current()), 1u);  // the reaction
    g_log.clear();
    pool.dispatch_messages();
    EXPECT_EQ(g_log, (std::vector<std::string>{"deliver NEW_DAY 0"}));
    // The flag must be down again, or later dispatches would be taken for nested ones and return
    // at once.
    EXPECT_EQ(pool.flags & msg_pool_c::kDispatching, 0u);
}

TEST_F(MessageTest, ClearBeforePostEmptiesBothQueues) {
    auto* first = make(MSG_TIMER, 5);
    first->completion = [] { ++g_completions; };
    pool.post_message(first);
    // The other queue holds a message too (as a loaded game leaves it).
    servlib::storage_folder_c other_queue;
    msg_pool_c source;
    source.post_message(make(MSG_NEW_DAY, 7));
    source.save_queue(source.current(), other_queue);
    // The two queues are numbered 0 and 1, so 1 minus the current number gives the other. No
    // registry is needed, as the message names no units.
    pool.load_queue(1 - pool.current(), other_queue, nullptr);
    ASSERT_EQ(pool.queued(1 - pool.current()), 1u);
    // The next post first empties both queues and then adds its own message: 5 is released and its
    // completion runs, 7 is gone, and only 6 is left to deliver.
    pool.flags |= msg_pool_c::kClearBeforePost;
    pool.post_message(make(MSG_TIMER, 6));
    EXPECT_EQ(g_completions, 1);
    EXPECT_EQ(pool.queued(1 - pool.current()), 0u);
    EXPECT_EQ(pool.queued(pool.current()), 1u);
    // The flag works once; left up, it would make each further post throw away the one before.
    EXPECT_EQ(pool.flags & msg_pool_c::kClearBeforePost, 0u);
    pool.dispatch_messages();
    EXPECT_EQ(g_log, (std::vector<std::string>{"deliver TIMER 6"}));
}

TEST_F(MessageTest, ImmediateListDeliversToTargetsAndDropsLeftovers) {
    // Static so that the receiver, a lambda without captures, can reach it.
    static std::vector<std::uint32_t> received;
    received.clear();
    set_msg_receiver([](logic_unit_c&, msg_inpool_c& m) {
        received.push_back(m.parameter);
        return true;
    });
    logic_unit_c unit(nullptr);
    auto* left = make(MSG_TIMER, 1);
    left->set_target(&unit);
    left->completion = [] { ++g_completions; };
    post_immediate(left, pool);
    pool.dispatch_messages();  // leftovers of earlier operations are dropped
    EXPECT_TRUE(received.empty());
    // The message never reached its unit, yet its completion still ran, as it does whenever the
    // last reference goes.
    EXPECT_EQ(g_completions, 1);

    auto* now = make(MSG_TIMER, 2);
    now->set_target(&unit);
    post_immediate(now, pool);
    // Called before any dispatch of the pool, which would drop the message as the one above was
    // dropped.
    deliver_immediate_messages();
    EXPECT_EQ(received, (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(immediate_messages().messages.empty());

    // Raised by hand to stand for a delivery under way; the message must then go to the pool's
    // queue and leave the list being delivered untouched.
    immediate_messages().delivering = true;  // during a delivery: posted instead
    post_immediate(make(MSG_TIMER, 3), pool);
    immediate_messages().delivering = false;
    EXPECT_TRUE(immediate_messages().messages.empty());
    EXPECT_EQ(pool.queued(pool.current()), 1u);
}

#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/logic/lu_storage.h"

TEST(MessageStoredForm, RoundTripWithUnitsByName) {
    lu_storage_c registry;
    // The registry owns the unit, and the pointer returned is what the loaded message is compared
    // with later.
    logic_unit_c* knight = registry.insert_unit(
        std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t("knight")));
    ASSERT_NE(knight, nullptr);

    msg_inpool_c m(MSG_CLICK_CAPTURE, MSG_TO_TARGET);
    m.parameter = 77;
    m.scope = 2;
    m.text = servlib::str_c("gate");
    m.set_target(knight);
    servlib::storage_folder_c stored;
    m.save(stored);
    // The id is stored as its name, not as a number.
    EXPECT_STREQ(servlib::str_c(stored.get_str("msg")).c_str(), "CLICK_CAPTURE");
    // A unit is written only when there is one: the target was set and the source was not.
    EXPECT_NE(stored.find_item("tlu"), nullptr);
    EXPECT_EQ(stored.find_item("slu"), nullptr);

    // Starts with another id and another delivery, so the values checked below can come only from
    // the load.
    msg_inpool_c back(MSG_UNSET, MSG_FIRST_TAKER);
    back.load(stored, &registry);
    EXPECT_EQ(back.id, static_cast<std::uint32_t>(MSG_CLICK_CAPTURE));
    EXPECT_EQ(back.delivery, static_cast<std::uint32_t>(MSG_TO_TARGET));
    EXPECT_EQ(back.scope, 2u);
    EXPECT_EQ(back.parameter, 77u);
    EXPECT_STREQ(back.text.c_str(), "gate");
    // The stored form holds the unit's name, and the lookup in the registry leads back to the same
    // object.
    EXPECT_EQ(back.target(), knight);
    EXPECT_EQ(back.source(), nullptr);

    msg_inpool_c unset(MSG_UNSET, MSG_BROADCAST);
    servlib::storage_folder_c bare;
    unset.save(bare);
    EXPECT_STREQ(servlib::str_c(bare.get_str("msg")).c_str(), "-");
    // Starts as TIMER to show that loading "-" really sets the id back to unset.
    msg_inpool_c from_bare(MSG_TIMER, MSG_FIRST_TAKER);
    from_bare.load(bare, &registry);
    EXPECT_EQ(from_bare.id, static_cast<std::uint32_t>(MSG_UNSET));
    EXPECT_EQ(from_bare.target(), nullptr);

    static std::vector<std::string> warnings;
    warnings.clear();
    // Kept in a variable so that the very same pointer can be removed again.
    void (*collect)(const char*) = [](const char* text) { warnings.emplace_back(text); };
    WarningCallbacks().Add(collect);
    DAchtungRecentTexts().clear();
    servlib::storage_folder_c wrong;
    wrong.add(new servlib::storage_str_c("msg", servlib::str_c("NOT_A_MESSAGE")));
    msg_inpool_c unknown(MSG_UNSET, MSG_FIRST_TAKER);
    unknown.load(wrong, nullptr);
    // Removed before the checks, since a failed assertion would leave the test early with the
    // callback still registered.
    WarningCallbacks().Remove(collect);
    EXPECT_EQ(unknown.parameter, 0u);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), "wrong msg identifier: NOT_A_MESSAGE");
}

TEST(MessageStoredForm, QueuesRoundTripInOrder) {
    msg_pool_c pool;
    // Neither rising nor falling, so a queue that sorted or reversed its messages would show.
    for (std::uint32_t p : {3u, 1u, 2u}) {
        auto* m = new msg_inpool_c(MSG_LOGIC_EVENT, MSG_BROADCAST);
        m->parameter = p;
        pool.post_message(m);
    }
    servlib::storage_folder_c stored;
    pool.save_queue(pool.current(), stored);
    ASSERT_EQ(stored.count(), 3u);

    msg_pool_c other;
    other.post_message(new msg_inpool_c(MSG_TIMER, MSG_BROADCAST));  // released by the load
    other.load_queue(other.current(), stored, nullptr);
    // Three, not four: loading replaces what was queued instead of adding to it.
    EXPECT_EQ(other.queued(other.current()), 3u);
    servlib::storage_folder_c again;
    other.save_queue(other.current(), again);
    ASSERT_EQ(again.count(), 3u);
    std::vector<std::uint32_t> order;
    // 99 is the value for a missing entry and matches no parameter used here, so a lost one would
    // show in the order.
    for (std::uint32_t i = 0; i < again.count(); ++i)
        order.push_back(static_cast<const servlib::storage_folder_c*>(again.get(i))->get_uint("par", 99));
    EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 1, 2}));
    EXPECT_EQ(action_tree_bytes(again), action_tree_bytes(stored));
}

namespace {

// Four units in a registry, each with a part to play: alpha is a template, beta removes gamma
// during a broadcast, gamma takes messages, and delta holds no traps. The list and registry
// pointer are static because the hooks are lambdas without captures.
struct DeliveryTest : ::testing::Test {
    static std::vector<std::string>& seen() {
        static std::vector<std::string> list;
        return list;
    }
    static lu_storage_c*& reg() {
        static lu_storage_c* r = nullptr;
        return r;
    }
    void SetUp() override {
        seen().clear();
        reg() = &registry;
        for (const char* name : {"alpha", "beta", "gamma", "delta"})
            units.push_back(registry.insert_unit(std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t(name))));
        units[0]->set_flags(units[0]->flags() | logic_unit_c::kTemplate);
        set_msg_has_traps([](const logic_unit_c& u) { return std::string(u.name().c_str()) != "delta"; });
        set_msg_receiver([](logic_unit_c& u, msg_inpool_c& m) {
            const std::string name = u.name().c_str();
            // Recorded before the removal below, so the list shows each unit that was reached,
            // including the one that causes a change.
            seen().push_back(name);
            // beta's reaction removes gamma.
            if (m.delivery == MSG_BROADCAST && name == "beta")
                if (logic_unit_c* gamma = reg()->find_by_id("gamma", false)) reg()->remove_unit(gamma);
            return name == "gamma";
        });
    }
    // The hooks outlive the fixture, so they are cleared before the registry they work on goes
    // away.
    void TearDown() override {
        set_msg_receiver(nullptr);
        set_msg_has_traps(nullptr);
        set_msg_trace(nullptr, nullptr);
    }
    lu_storage_c registry;
    // Plain pointers to units owned by the registry; the one for gamma must not be used after a
    // broadcast has removed it.
    std::vector<logic_unit_c*> units;
};

std::vector<std::string> g_trace;

}  // namespace

TEST_F(DeliveryTest, FirstTakerSkipsTemplates) {
    msg_inpool_c m(MSG_CUSTOM_EVENT, MSG_FIRST_TAKER);
    // Delta is reached although it holds no traps, since this mode does not ask for them; gamma
    // takes the message and ends the search.
    deliver_message(registry, m);
    // Registry order is by name: alpha (template), beta, delta, gamma.
    EXPECT_EQ(seen(), (std::vector<std::string>{"beta", "delta", "gamma"}));
}

TEST_F(DeliveryTest, BroadcastReachesActiveUnitsWithTrapsAndNeverARemovedOne) {
    msg_inpool_c m(MSG_NEW_DAY, MSG_BROADCAST);
    // Alpha is left out as a template and delta for having no traps. Gamma is gone by its turn, so
    // the walk must cope with a unit removed under it.
    deliver_message(registry, m);
    EXPECT_EQ(seen(), (std::vector<std::string>{"beta"}));  // gamma was removed by beta's reaction
}

TEST_F(DeliveryTest, BroadcastOrderAndTheFirstTakerOverAMixedRegistry) {
    // Inserted out of name order: the registry keeps its own (name) order.
    const struct {
        const char* name;
        std::uint32_t flags;
        const char* location;
        bool traps;
    } rows[] = {
        {"f_last", 0, "", true},
        {"e_taker", logic_unit_c::kAlwaysActive, "town", true},
        {"d_template", logic_unit_c::kTemplate, "", true},
        {"c_no_traps", 0, "", false},
        {"b_elsewhere", 0, "town", true},
        {"a_first", 0, "", true},
    };
    lu_storage_c mixed;
    static std::vector<std::string> no_traps;
    no_traps.clear();
    for (const auto& r : rows) {
        auto unit = std::make_unique<logic_unit_c>(&mixed, servlib::storage_name_t(r.name));
        // Flags and location are set before the insert, because the pointer is moved away there.
        // Both e_taker and b_elsewhere are in "town", but only e_taker is always active, so only
        // it gets the broadcast.
        unit->set_flags(r.flags);
        unit->set_location(r.location);
        mixed.insert_unit(std::move(unit));
        if (!r.traps) no_traps.emplace_back(r.name);
    }
    // Replaces the hook from SetUp, as the receiver below does; TearDown clears these too.
    set_msg_has_traps([](const logic_unit_c& u) {
        return std::find(no_traps.begin(), no_traps.end(), std::string(u.name().c_str())) == no_traps.end();
    });
    set_msg_receiver([](logic_unit_c& u, msg_inpool_c&) {
        seen().emplace_back(u.name().c_str());
        return std::string(u.name().c_str()) == "e_taker";
    });
    const struct {
        std::uint32_t delivery;
        std::vector<std::string> reached;
    } cases[] = {
        // Active units holding traps, in registry order; a taker does not stop it.
        {MSG_BROADCAST, {"a_first", "e_taker", "f_last"}},
        // Every unit but templates, in registry order, up to the first taker.
        {MSG_FIRST_TAKER, {"a_first", "b_elsewhere", "c_no_traps", "e_taker"}},
    };
    for (const auto& c : cases) {
        seen().clear();
        // The id is the same in both cases, so only the delivery mode can account for the
        // different units reached.
        msg_inpool_c m(MSG_CUSTOM_EVENT, c.delivery);
        deliver_message(mixed, m);
        EXPECT_EQ(seen(), c.reached) << c.delivery;
    }
}

TEST_F(DeliveryTest, TargetWithTraceLines) {
    g_trace.clear();
    // Tracing is tied to one unit, beta, which is also the target, so a line is expected before
    // and after its delivery.
    set_msg_trace(units[1], [](const char* line) { g_trace.emplace_back(line); });
    msg_inpool_c m(MSG_CLICK_INFO, MSG_TO_TARGET);
    m.set_target(units[1]);
    deliver_message(registry, m);
    EXPECT_EQ(seen(), (std::vector<std::string>{"beta"}));
    EXPECT_EQ(g_trace, (std::vector<std::string>{">Begin msg: CLICK_INFO - beta", "<End msg: CLICK_INFO - beta"}));
    // A message for a target that was never set reaches no unit, so the list still holds only beta
    // from the first delivery.
    msg_inpool_c nobody(MSG_CLICK_INFO, MSG_TO_TARGET);
    deliver_message(registry, nobody);
    EXPECT_EQ(seen().size(), 1u);
}
