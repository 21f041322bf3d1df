/*
 * Takes lists of traps from their stored form through loading, dispatch, countdown and saving, and
 * checks what fired and what was traced. The stored traps hold a "TIMER" action, for which the
 * fixture registers a recorder that writes to g_fired; trace lines go to g_trace. The method offer
 * sends one custom event through the list, and a trap with a delay leaves its firing in the timer
 * queue until the test advances that queue by hand. The fixture installs recorder, queue and trace
 * before the test body runs, and drops the traps before taking them away.
 */
#include "game/scenario/trap.h"
#include "game/scenario/trap_filter.h"

#include "tests/game/scenario/scenario_fixture.h"
#include "tests/game/scenario/tree_bytes.h"
#include "tests/game/scenario/trap_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using servlib::storage_folder_c;

// Global because the trace hook is a plain function pointer and cannot carry the fixture with it.
// SetUp empties the list for each test.
std::vector<std::string> g_trace;
void print(const char* line) { g_trace.push_back(line); }

// An action in the "TIMER" row that logs the trap owner and message parameter.
std::vector<std::string> g_fired;
// Poses as kind_timer, so a stored "TIMER" entry creates it. The parameter is turned back to
// signed, which makes a cancelling event readable: 0xFFFFFFF9 is logged as "gate:-7". A missing
// owner shows as "?" and a missing message as 0.
class note_action_c final : public logic_action_c {
public:
    note_action_c() : logic_action_c(kind_timer) {}
    void execute(la_execute_params_s& p) override {
        g_fired.push_back(std::string(p.self != nullptr ? p.self->name().c_str() : "?") + ":" +
                          std::to_string(p.message != nullptr ? static_cast<std::int32_t>(p.message->parameter) : 0));
    }
};

class TrapTest : public scenario_test_c {
protected:
    void SetUp() override {
        scenario_test_c::SetUp();
        // Registered ahead of any load_all, as the actions are created from the stored entries
        // through this factory.
        logic_action_register_kind(logic_action_c::kind_timer,
                                   [] { return std::unique_ptr<logic_action_c>(new note_action_c); });
        set_trap_timer_queue(&queue);
        set_msg_trace(nullptr, &print);
        msg_trace_switch(true);
        g_trace.clear();
        g_fired.clear();
    }
    void TearDown() override {
        // The traps go first, while the queue they put their countdowns in is still installed. The
        // hooks and the registered factory are global and would otherwise reach into the next
        // test.
        traps.clear();
        set_msg_trace(nullptr, nullptr);
        msg_trace_switch(false);
        set_trap_timer_queue(nullptr);
        logic_action_register_kind(logic_action_c::kind_timer, nullptr);
        scenario_test_c::TearDown();
    }
    // Returns whether the list stopped the message. The release gives back the creator's
    // reference; a delayed firing holds one of its own, so the message lives on until that firing
    // has run or been dropped.
    bool offer(std::int32_t parameter, logic_unit_c* target, logic_unit_c* source = nullptr) {
        auto* m = new msg_inpool_c(MSG_CUSTOM_EVENT, 1);
        m->parameter = static_cast<std::uint32_t>(parameter);
        m->set_target(target);
        m->set_source(source);
        const bool stopped = trap_c::dispatch_all(traps, *m);
        m->release();
        return stopped;
    }
    // Looks for a part of a line, so a test can name the interesting piece without the rest of the
    // trace text.
    bool traced(const std::string& line) const {
        for (const auto& t : g_trace)
            if (t.find(line) != std::string::npos) return true;
        return false;
    }

    // Declared before traps, so it outlives them when the fixture is destroyed.
    servlib::timer_c queue;
    trap_c::list_t traps;
};

// The delay is stored in milliseconds and the queue is advanced in seconds: 500 is 0.5. The first
// event starts at 0 and the second at 0.25, so they run out at 0.5 and 0.75 and fire at the
// updates that reach 0.51 and 0.76.
TEST_F(TrapTest, DelayedCustomEventFiresAfterItsCountdown) {
    logic_unit_c* gate = add_unit("gate");
    storage_folder_c list("traps");
    list.add(scenario_event_trap(7, 500, 0));
    trap_c::load_all(gate, traps, list, false);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_TRUE(offer(-7, gate));
    // The cancel mark is set when the condition is checked, not when the delayed actions run;
    // nothing has fired at this point.
    EXPECT_TRUE(gate->custom_event_canceled(7));
    EXPECT_EQ(g_trace.front(), "DO: num traps 1");
    EXPECT_TRUE(traced("YES: delay 500"));
    EXPECT_TRUE(g_fired.empty());
    queue.update(0.25);
    EXPECT_TRUE(offer(7, gate));  // a second countdown of its own
    EXPECT_EQ(traps[0]->pending_count(), 2u);
    queue.update(0.25);  // exactly run out: waits for the next tick
    EXPECT_TRUE(g_fired.empty());
    queue.update(0.01);
    EXPECT_EQ(g_fired, (std::vector<std::string>{"gate:-7"}));
    EXPECT_TRUE(traced("DO: trap after delay: CUSTOM_EVENT"));
    queue.update(0.25);
    EXPECT_EQ(g_fired, (std::vector<std::string>{"gate:-7", "gate:7"}));
    EXPECT_EQ(traps[0]->pending_count(), 0u);

    // A location switch runs pending firings at once.
    offer(7, gate);
    // Fires the waiting event without any update of the queue and removes its countdown, so it
    // cannot fire a second time.
    traps[0]->flush_delayed();
    EXPECT_EQ(g_fired.size(), 3u);
    EXPECT_EQ(queue.size(), 0u);
}

TEST_F(TrapTest, FirstTrapWinsUnlessItPassesTheMessageOn) {
    logic_unit_c* gate = add_unit("gate");
    // Flag 64 on the first trap lets the message go on to the second. With 0 the first trap ends
    // the dispatch and one action fires; with 64 both fire.
    for (std::uint32_t first_flags : {0u, 64u}) {
        storage_folder_c list("traps");
        list.add(scenario_event_trap(5, 0, first_flags));
        list.add(scenario_event_trap(5, 0, 0));
        // With false as the last argument the list is replaced, not extended. Otherwise the second
        // round would still begin with the first round's stopping trap and fire once instead of
        // twice.
        trap_c::load_all(gate, traps, list, false);
        g_fired.clear();
        EXPECT_TRUE(offer(5, gate));
        EXPECT_EQ(g_fired.size(), first_flags == 64 ? 2u : 1u) << first_flags;
    }
    // A failing condition lets the message go on; no trap: not stopped.
    g_fired.clear();
    g_trace.clear();
    EXPECT_FALSE(offer(6, gate));
    EXPECT_TRUE(traced("NO: condition or false"));
    EXPECT_EQ(g_trace.back(), "NO: all traps");
}

// The visit goes through every trap's actions of the masked kinds, trap
// after trap, and ends at the first visit that answers false.
TEST_F(TrapTest, VisitingAllActionsFollowsTheMaskAndStopsOnFalse) {
    logic_unit_c* gate = add_unit("gate");
    storage_folder_c list("traps");
    for (int i = 0; i < 3; ++i) list.add(scenario_event_trap(5, 0, 0));
    trap_c::load_all(gate, traps, list, false);
    ASSERT_EQ(traps.size(), 3u);

    // The visitor captures nothing, so its state travels through the void pointer.
    struct visit_s {
        std::vector<logic_action_c*> seen;
        std::size_t stop_at = 0;  // 0: never stop
    };
    const la_visitor_t record = [](logic_action_c* action, void* argument) {
        auto* v = static_cast<visit_s*>(argument);
        v->seen.push_back(action);
        // The action that ends the visit has already been recorded. With stop_at 2 the first call
        // gives 1 < 2 and goes on, the second gives 2 < 2 and stops, leaving two entries.
        return v->stop_at == 0 || v->seen.size() < v->stop_at;
    };
    // The mask has one bit per action kind, at the position of the kind's number.
    const std::uint32_t timers = 1u << logic_action_c::kind_timer;
    const std::uint32_t multi = 1u << logic_action_c::kind_multiaction;
    const std::uint32_t teleports = 1u << logic_action_c::kind_teleport;

    // Each trap's own timer, in list order.
    std::vector<logic_action_c*> expected;
    // Visiting each trap alone gives the timer objects to compare with later. Kinds alone could
    // not tell a visit in list order from one that goes to the same trap three times.
    for (const auto& trap : traps) {
        visit_s one;
        ASSERT_TRUE(trap->visit(record, &one, &timers));
        ASSERT_EQ(one.seen.size(), 1u);
        EXPECT_EQ(one.seen[0]->kind(), logic_action_c::kind_timer);
        expected.push_back(one.seen[0]);
    }

    struct Case {
        const char* what;
        std::uint32_t mask;
        std::size_t stop_at;
        bool result;
        std::vector<std::uint32_t> kinds;
    };
    const std::uint32_t t = logic_action_c::kind_timer, m = logic_action_c::kind_multiaction;
    // A container is visited before what it holds, hence m, t for each trap. Masking out the
    // container does not hide its contents: the first row still reaches the timers inside.
    const Case cases[] = {
        {"timers", timers, 0, true, {t, t, t}},
        {"containers and timers", timers | multi, 0, true, {m, t, m, t, m, t}},
        {"no kind present", teleports, 0, true, {}},
        {"stop at the second", timers, 2, false, {t, t}},
        {"stop at the first", timers | multi, 1, false, {m}},
    };
    for (const Case& c : cases) {
        visit_s v;
        v.stop_at = c.stop_at;
        EXPECT_EQ(trap_c::visit_all_actions(traps, record, &v, &c.mask), c.result) << c.what;
        ASSERT_EQ(v.seen.size(), c.kinds.size()) << c.what;
        std::size_t timer_index = 0;
        for (std::size_t i = 0; i < v.seen.size(); ++i) {
            EXPECT_EQ(v.seen[i]->kind(), c.kinds[i]) << c.what << " #" << i;
            // The index moves on at timers alone, so containers in between do not shift the
            // comparison with expected.
            if (v.seen[i]->kind() == t) EXPECT_EQ(v.seen[i], expected[timer_index++]) << c.what << " #" << i;
        }
    }
    trap_c::list_t none;
    visit_s empty;
    // An empty list counts as a completed visit: true, with no call made.
    EXPECT_TRUE(trap_c::visit_all_actions(none, record, &empty, &timers));
    EXPECT_TRUE(empty.seen.empty());
}

TEST_F(TrapTest, DeadUnitsAndReferences) {
    logic_unit_c* gate = add_unit("gate");
    logic_unit_c* ghost = add_unit("ghost");
    storage_folder_c list("traps");
    list.add(scenario_event_trap(5, 0, 0));
    trap_c::load_all(gate, traps, list, false);
    // The flag is added to those already there, as set_flags takes the whole set.
    ghost->set_flags(ghost->flags() | logic_unit_c::kRemoved);
    EXPECT_TRUE(offer(5, gate, ghost));
    EXPECT_TRUE(traced("NO: no source lu"));
    EXPECT_TRUE(traced("DO: src <none>, tgt gate"));
    EXPECT_EQ(g_fired.size(), 1u);
    g_trace.clear();
    EXPECT_FALSE(offer(5, ghost));
    EXPECT_TRUE(traced("NO: no target lu"));

    // Flag 16 reads only "rto" and never fires.
    storage_folder_c* ref = scenario_event_trap(5, 300, trap_c::kReference);
    ref->add(new servlib::storage_str_c("rto", "library_unit"));
    storage_folder_c refs("traps");
    refs.add(ref);
    trap_c::load_all(gate, traps, refs, false);
    EXPECT_EQ(traps[0]->delay(), 0);
    EXPECT_EQ(traps[0]->id, static_cast<std::uint32_t>(MSG_UNSET));
    EXPECT_FALSE(offer(5, gate));
    EXPECT_TRUE(traced("NO: reference"));
    storage_folder_c saved("traps");
    // True for this list with a reference trap, while the lists of ordinary traps in the later
    // tests give false.
    EXPECT_TRUE(trap_c::save_all(traps, saved));
    ASSERT_EQ(saved.count(), 1u);
    EXPECT_EQ(saved.get(0)->name(), "#0");
    const auto* only = static_cast<const storage_folder_c*>(saved.get(0));
    EXPECT_EQ(only->count(), 2u);  // "flags", "rto"
}

// Two saves are compared with each other, not with the hand-built list, whose form need not match
// a saved one byte for byte.
TEST_F(TrapTest, SaveLoadSaveKeepsTheTrapList) {
    logic_unit_c* gate = add_unit("gate");
    storage_folder_c list("traps");
    list.add(scenario_event_trap(7, 500, 64));
    list.add(scenario_event_trap(3, 0, 0));
    trap_c::load_all(gate, traps, list, false);
    storage_folder_c first("traps");
    EXPECT_FALSE(trap_c::save_all(traps, first));
    trap_c::list_t again;
    trap_c::load_all(gate, again, first, false);
    storage_folder_c second("traps");
    trap_c::save_all(again, second);
    EXPECT_EQ(action_tree_bytes(first), action_tree_bytes(second));
    // Both input folders were named "#0"; the save numbers the traps by their place in the list.
    EXPECT_EQ(first.get(1)->name(), "#1");
    // An unknown message name is reported and waits for nothing.
    storage_folder_c odd("t");
    auto* msg = new storage_folder_c("msg");
    msg->add(new servlib::storage_str_c("msg", "internal message"));
    odd.add(msg);
    trap_c t(gate);
    t.load(odd);
    EXPECT_EQ(t.id, static_cast<std::uint32_t>(MSG_UNSET));
    EXPECT_TRUE(reported("wrong msg identifier: internal message"));
}

trap_c::list_t* g_list_of_gate = nullptr;
// Finds a unit's trap list by name when pending records are read. It is a plain function pointer,
// hence the global list; null means that the unit has no list.
trap_c::list_t* resolve(logic_unit_c& unit) {
    return std::strcmp(unit.name().c_str(), "gate") == 0 ? g_list_of_gate : nullptr;
}

TEST_F(TrapTest, PendingFiringsSurviveASave) {
    logic_unit_c* gate = add_unit("gate");
    storage_folder_c list("traps");
    list.add(scenario_event_trap(3, 0, 64));
    list.add(scenario_event_trap(7, 500, 0));
    trap_c::load_all(gate, traps, list, false);
    offer(7, gate);
    queue.update(0.1);
    offer(-7, gate);
    storage_folder_c logtimer("logtimer");
    for (const auto& t : traps) t->save_pending(logtimer);
    const storage_folder_c* saved = logtimer.find_folder("traps");
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->count(), 1u);  // one entry per trap
    const auto* entry = static_cast<const storage_folder_c*>(saved->get(0));
    // The index is that of the trap in its unit's list. The first trap waits for event 3 and has
    // nothing pending, so the entry must say 1 and not 0.
    EXPECT_EQ(entry->get_int("i"), 1);
    EXPECT_EQ(entry->get_str("o"), "gate");

    // A fresh session: the same unit, its traps built again, the record read.
    trap_c::list_t rebuilt;
    trap_c::load_all(gate, rebuilt, list, false);
    g_list_of_gate = &rebuilt;
    set_trap_list_resolver(&resolve);
    servlib::timer_c other;
    // The new queue must be in place before the records are read, so that the restored countdowns
    // go there and the old ones stay in the fixture's queue.
    set_trap_timer_queue(&other);
    trap_c::load_pending_record(*saved);
    EXPECT_EQ(rebuilt[1]->pending_count(), 2u);
    // Saved again before anything runs: the same bytes.
    storage_folder_c again("logtimer");
    for (const auto& t : rebuilt) t->save_pending(again);
    EXPECT_EQ(action_tree_bytes(again), action_tree_bytes(logtimer));
    g_fired.clear();
    other.update(0.41);
    EXPECT_EQ(g_fired, (std::vector<std::string>{"gate:7"}));
    other.update(0.1);
    EXPECT_EQ(g_fired, (std::vector<std::string>{"gate:7", "gate:-7"}));
    // A save of the rebuilt traps holds nothing pending now.
    storage_folder_c empty("logtimer");
    for (const auto& t : rebuilt) t->save_pending(empty);
    // With nothing pending the "traps" folder is left out altogether, so a reader has to allow for
    // null.
    EXPECT_EQ(empty.find_folder("traps"), nullptr);

    // An entry whose index is outside the list is reported and skipped.
    storage_folder_c bad("traps");
    auto* wrong = new storage_folder_c();
    wrong->add(new servlib::storage_int_c("i", 9));
    wrong->add(new servlib::storage_str_c("o", "gate"));
    bad.add(wrong);
    trap_c::load_pending_record(bad);
    EXPECT_TRUE(reported("delayed trap 9 not found in unit: gate"));
    // Cleared by hand, because other was declared after rebuilt and would be destroyed before it.
    // The fixture's queue is put back before other goes out of scope.
    rebuilt.clear();
    set_trap_list_resolver(nullptr);
    set_trap_timer_queue(&queue);
}

TEST_F(TrapTest, UnitsReachTheirTrapsThroughThePort) {
    logic_unit_c* gate = add_unit("gate");
    storage_folder_c list("traps");
    list.add(scenario_event_trap(7, 500, 0));
    // Without the scenario a unit keeps its traps' stored form: nothing
    // fires, and a save writes it back unchanged.
    {
        // Loaded before scenario_install_unit_traps, so this is the plain holder, which has no
        // trap list to give out.
        std::unique_ptr<unit_traps_c> stored = unit_traps_port().load(*gate, list, nullptr);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(scenario_trap_list(stored.get()), nullptr);
        EXPECT_TRUE(unit_traps_port().has_traps(*stored));
        storage_folder_c back("traps");
        EXPECT_FALSE(unit_traps_port().save(*stored, back));
        EXPECT_EQ(action_tree_bytes(back), action_tree_bytes(list));
    }
    scenario_install_unit_traps();
    std::unique_ptr<unit_traps_c> held = unit_traps_port().load(*gate, list, nullptr);
    ASSERT_NE(scenario_trap_list(held.get()), nullptr);
    // The old holder is moved in and comes back with the new traps added: one and one make two.
    held = unit_traps_port().load(*gate, list, std::move(held));  // keep: appended
    ASSERT_EQ(scenario_trap_list(held.get())->size(), 2u);
    auto* m = new msg_inpool_c(MSG_CUSTOM_EVENT, 1);
    m->parameter = 7;
    m->set_target(gate);
    // Both traps wait for event 7, but the first stops the message, so one firing is pending and
    // the flush below logs a single "gate:7".
    EXPECT_TRUE(unit_traps_port().dispatch(*held, *m));
    m->release();
    EXPECT_TRUE(g_fired.empty());
    unit_traps_port().flush_delayed(*held);  // a location switch
    EXPECT_EQ(g_fired, (std::vector<std::string>{"gate:7"}));
    storage_folder_c saved("traps");
    EXPECT_FALSE(unit_traps_port().save(*held, saved));
    EXPECT_EQ(saved.count(), 2u);
    // The holder is destroyed while the port that made it is still installed; then the global port
    // is taken back so that later tests do not inherit it.
    held.reset();
    set_unit_traps_port(nullptr);
}

// A reset drops every pending firing of every trap of the list unfired
// (countdowns cancelled, message references released); the traps still
// take new messages afterwards.
TEST_F(TrapTest, ResettingTheTrapsDropsTheirPendingFiringsUnfired) {
    logic_unit_c* gate = add_unit("gate");
    storage_folder_c list("traps");
    list.add(scenario_event_trap(7, 500, 0));
    list.add(scenario_event_trap(8, 300, 0));
    scenario_install_unit_traps();
    std::unique_ptr<unit_traps_c> held = unit_traps_port().load(*gate, list, nullptr);
    trap_c::list_t* own = scenario_trap_list(held.get());
    ASSERT_NE(own, nullptr);
    auto* m = new msg_inpool_c(MSG_CUSTOM_EVENT, 1);
    m->parameter = 7;
    m->set_target(gate);
    // Creation gives one reference, this adds a second and the pending firing a third; after the
    // release below two remain. The extra one keeps the message alive, so its count can still be
    // read after the reset.
    m->retain();  // the test's own look at it
    EXPECT_TRUE(unit_traps_port().dispatch(*held, *m));
    m->release();
    auto* other = new msg_inpool_c(MSG_CUSTOM_EVENT, 1);
    other->parameter = 8;
    other->set_target(gate);
    EXPECT_TRUE(unit_traps_port().dispatch(*held, *other));
    other->release();
    ASSERT_EQ((*own)[0]->pending_count() + (*own)[1]->pending_count(), 2u);
    EXPECT_EQ(m->references(), 2u);  // the pending firing holds one
    EXPECT_EQ(queue.size(), 2u);

    logic_unit_c::reset_traps(*held);
    EXPECT_EQ((*own)[0]->pending_count(), 0u);
    EXPECT_EQ((*own)[1]->pending_count(), 0u);
    EXPECT_EQ(queue.size(), 0u);
    // The firing's reference is gone and the test's own is left; without that release a dropped
    // firing would leak its message.
    EXPECT_EQ(m->references(), 1u);
    // One second is longer than both delays, 0.5 and 0.3, so a countdown that survived the reset
    // would fire here.
    queue.update(1.0);
    EXPECT_TRUE(g_fired.empty());
    m->release();

    // Afterwards a new message counts down and fires as before.
    auto* again = new msg_inpool_c(MSG_CUSTOM_EVENT, 1);
    again->parameter = 8;
    again->set_target(gate);
    unit_traps_port().dispatch(*held, *again);
    again->release();
    // Just past the 300 ms delay of the second trap, the one that waits for event 8.
    queue.update(0.31);
    EXPECT_EQ(g_fired, (std::vector<std::string>{"gate:8"}));
    held.reset();
    set_unit_traps_port(nullptr);
}

TEST_F(TrapTest, NothingIsFormattedWithTracingOff) {
    logic_unit_c* gate = add_unit("gate");
    storage_folder_c list("traps");
    list.add(scenario_event_trap(5, 0, 0));
    trap_c::load_all(gate, traps, list, false);
    // SetUp turned tracing on, so it is switched off here while the print hook stays installed. An
    // empty g_trace therefore comes from the switch and not from a missing hook, and the trap must
    // still fire.
    msg_trace_switch(false);
    EXPECT_TRUE(offer(5, gate));
    EXPECT_TRUE(g_trace.empty());
    EXPECT_EQ(g_fired.size(), 1u);
}

}  // namespace
