// The arena's move-event queue: the clock rules of queueing, the order of
// the event pass, owner-gone events, reference counts, fast animations and
// the paused frame.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/arena/arena_engine_port.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_mutator_event.h"
#include "game/atoms/client.h"
#include "game/atoms/mutator.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "tests/game/arena/board_fixture.h"

namespace {

// What ran, in order, and how often each probe was destroyed.
struct queue_log_s {
    std::vector<std::string> ran;
    std::vector<std::string> destroyed;
    std::vector<bool> running_bit;
};

struct probe_event_s : move_event_s {
    probe_event_s(queue_log_s& log_in, const char* name_in, float start_time, client_c* owner_in = nullptr)
        : move_event_s(start_time, owner_in), log(log_in), name(name_in) {}
    ~probe_event_s() override { log.destroyed.push_back(name); }
    void execute(game_location_c* arena) override {
        log.ran.push_back(name);
        log.running_bit.push_back((static_cast<game_location_arena_c*>(arena)->flags & ARENA_EVENT_RUNNING) != 0);
        for (auto& next : follow) static_cast<game_location_arena_c*>(arena)->add_move_event(std::move(next));
        follow.clear();
    }
    const char* class_name() const override { return "probe_event_s"; }
    queue_log_s& log;
    std::string name;
    // Events this one queues when it runs.
    std::vector<std::unique_ptr<move_event_s>> follow;
};

struct spell_probe_s final : probe_event_s {
    using probe_event_s::probe_event_s;
    bool is_spell_event() const override { return true; }
};

class MoveEventQueueTest : public boardtest::board_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        boardtest::grid_s g;
        g.rows = 2;
        g.columns = 2;
        build(g);
        core->frame_dt = 0.0;
        saved_speed = game_config().r_anim_speed;
    }
    void TearDown() override {
        game_config().r_anim_speed = saved_speed;
        board_test_c::TearDown();
    }
    void queue(const char* name, float start, client_c* owner = nullptr) {
        arena->add_move_event(std::make_unique<probe_event_s>(log, name, start, owner));
    }
    void frame(double dt, bool running = true) {
        core->frame_dt = dt;
        arena->takt(true, running);
    }
    queue_log_s log;
    std::int32_t saved_speed = 0;
};

using names = std::vector<std::string>;

TEST_F(MoveEventQueueTest, NegativeStartsMoveTheClockBackAndKeepTheirSpacing) {
    queue("half", -0.5f);
    EXPECT_FLOAT_EQ(arena->event_clock, -0.5f);
    queue("one", -1.0f);
    EXPECT_FLOAT_EQ(arena->event_clock, -1.0f);
    EXPECT_FLOAT_EQ(arena->max_event_time_left(), 0.0f);  // all negative
    frame(0.0);
    EXPECT_EQ(log.ran, names{"one"});
    frame(0.25);
    EXPECT_EQ(log.ran, names{"one"});
    frame(0.25);
    EXPECT_EQ(log.ran, (names{"one", "half"}));
    EXPECT_EQ(log.running_bit, (std::vector<bool>{true, true}));
    EXPECT_EQ(arena->flags & ARENA_EVENT_RUNNING, 0u);
    EXPECT_EQ(log.destroyed, (names{"one", "half"}));
}

TEST_F(MoveEventQueueTest, OrderOfThePass) {
    struct case_s {
        const char* what;
        std::vector<std::pair<const char*, float>> events;  // queued in this order
        names expected;
    };
    const case_s cases[] = {
        {"start 0 runs at frame time 0", {{"a", 0.0f}}, {"a"}},
        {"equal starts keep queue order", {{"b", 0.0f}, {"a", 0.0f}, {"c", 0.0f}}, {"b", "a", "c"}},
        {"by start; the clock moved back runs the earliest only", {{"late", 0.5f}, {"b", 0.0f}, {"a", -0.25f}}, {"a"}},
    };
    for (const case_s& c : cases) {
        log = queue_log_s{};
        arena->running_events.clear();
        for (const auto& [name, start] : c.events) queue(name, start);
        frame(0.0);
        EXPECT_EQ(log.ran, c.expected) << c.what;
    }
    // An event an event queues for a due time runs in the same pass.
    log = queue_log_s{};
    arena->running_events.clear();
    auto first = std::make_unique<probe_event_s>(log, "first", 0.0f);
    first->follow.push_back(std::make_unique<probe_event_s>(log, "queued by first", 0.0f));
    arena->add_move_event(std::move(first));
    frame(0.0);
    EXPECT_EQ(log.ran, (names{"first", "queued by first"}));
}

TEST_F(MoveEventQueueTest, ASpellEventWaitsForEveryOtherKind) {
    arena->add_move_event(std::make_unique<spell_probe_s>(log, "spell", 0.0f));
    queue("walk", 0.5f);
    frame(0.25);
    EXPECT_TRUE(log.ran.empty());  // a later event of another kind holds it
    frame(0.25);
    EXPECT_EQ(log.ran, (names{"walk", "spell"}));
    EXPECT_TRUE(arena->running_events.empty());
}

TEST_F(MoveEventQueueTest, OwnedEventsAndTheirReferences) {
    auto owner = std::make_unique<client_c>();
    auto made = std::make_unique<probe_event_s>(log, "owned", 0.0f, owner.get());
    move_event_s* event = made.get();
    EXPECT_EQ(event->refs, 2u);
    EXPECT_EQ(owner->pending_events, std::vector<move_event_s*>{event});
    const servlib::hook_s watcher(event);  // a weak reference to the event
    EXPECT_EQ(watcher.get<move_event_s>(), event);
    arena->add_move_event(std::move(made));
    frame(0.0);
    EXPECT_EQ(log.ran, names{"owned"});
    EXPECT_EQ(log.destroyed, names{"owned"});  // exactly once
    EXPECT_EQ(watcher.get<move_event_s>(), nullptr);  // and the reference reads null
    EXPECT_TRUE(owner->pending_events.empty());

    // A list that keeps its own references: the queue's go with the run.
    log = queue_log_s{};
    std::vector<std::unique_ptr<move_event_s>> list;
    list.push_back(std::make_unique<probe_event_s>(log, "x", 0.0f));
    list.push_back(std::make_unique<probe_event_s>(log, "y", 0.0f));
    arena->queue_move_events(list);
    EXPECT_EQ(list[0]->refs, 2u);
    frame(0.0);
    EXPECT_EQ(log.ran, (names{"x", "y"}));
    EXPECT_TRUE(log.destroyed.empty());
    EXPECT_EQ(list[1]->refs, 1u);
    list.clear();
    EXPECT_EQ(log.destroyed, (names{"x", "y"}));

    // take_running_events moves the queue's references out.
    log = queue_log_s{};
    queue("p", 1.0f);
    queue("q", 0.5f);
    std::vector<std::unique_ptr<move_event_s>> taken;
    arena->take_running_events(taken);
    EXPECT_TRUE(arena->running_events.empty());
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(static_cast<probe_event_s*>(taken[0].get())->name, "p");
    EXPECT_TRUE(log.destroyed.empty());
}

// The queue's watch sees each event as it enters the queue, by whichever
// way: plain, with priority, from a list, or queued by a running event; an
// event on a collecting list only when it is queued from there.
TEST_F(MoveEventQueueTest, TheWatchSeesEveryEventAsItEntersTheQueue) {
    names seen;
    arena->queue_watch = [this, &seen](const move_event_s& e) {
        // Not in the queue yet when the watch sees it.
        for (const auto& queued : arena->running_events) EXPECT_NE(queued.get(), &e);
        seen.push_back(static_cast<const probe_event_s&>(e).name + "@" + std::to_string(e.start));
    };
    queue("plain", 0.5f);
    arena->add_move_event(std::make_unique<probe_event_s>(log, "first", 0.5f), true);
    EXPECT_EQ(seen, (names{"plain@0.500000", "first@0.500000"}));

    std::vector<std::unique_ptr<move_event_s>> held;
    arena->collect_list = &held;
    queue("held", 0.25f);
    arena->collect_list = nullptr;
    EXPECT_EQ(seen, (names{"plain@0.500000", "first@0.500000"})) << "a collected event is not queued yet";
    ASSERT_EQ(held.size(), 1u);
    held[0]->start += 1.0f;  // as a caller moves collected events to its time
    arena->queue_move_events(held);
    EXPECT_EQ(seen.back(), "held@1.250000");

    auto parent = std::make_unique<probe_event_s>(log, "parent", 0.0f);
    parent->follow.push_back(std::make_unique<probe_event_s>(log, "child", 0.0f));
    arena->add_move_event(std::move(parent));
    frame(0.0);  // the child is queued and runs within this frame
    EXPECT_EQ(log.ran, (names{"parent", "child"}));
    const names all = {"plain@0.500000", "first@0.500000", "held@1.250000", "parent@0.000000", "child@0.000000"};
    EXPECT_EQ(seen, all);

    // Unset again: queueing goes on without it.
    arena->queue_watch = nullptr;
    queue("unwatched", 0.0f);
    EXPECT_EQ(seen, all);
    EXPECT_EQ(static_cast<const probe_event_s&>(*arena->running_events.back()).name, "unwatched");
}

TEST_F(MoveEventQueueTest, AnOwnerGoneEventIsDroppedUntouchedAndTheNextRuns) {
    auto owner = std::make_unique<client_c>();
    queue("orphan", 0.0f, owner.get());
    queue("next", 0.0f);
    owner.reset();  // ASan: the event must not reach back to it
    ASSERT_EQ(arena->running_events.size(), 2u);
    EXPECT_TRUE(arena->running_events[0]->owner_gone);
    EXPECT_EQ(arena->running_events[0]->refs, 1u);
    frame(0.0);
    EXPECT_EQ(log.ran, names{"next"});
    EXPECT_EQ(log.destroyed, (names{"orphan", "next"}));

    // An owner outliving an unrun event's queue: the list keeps it until the
    // owner goes.
    log = queue_log_s{};
    owner = std::make_unique<client_c>();
    queue("kept", 5.0f, owner.get());
    arena->running_events.clear();
    EXPECT_TRUE(log.destroyed.empty());
    owner.reset();
    EXPECT_EQ(log.destroyed, names{"kept"});
}

// A mutator that counts its ends.
struct counted_mutator_c final : mutator_c {
    explicit counted_mutator_c(int& gone_in) : mutator_c(0, 0.0f, 1.0f), gone(gone_in) {}
    ~counted_mutator_c() override { ++gone; }
    bool update(float) override { return false; }
    int& gone;
};

TEST_F(MoveEventQueueTest, AnUnrunMutatorEventFreesItsMutator) {
    int gone = 0;
    arena->add_move_event(
        std::make_unique<move_event_add_mutator_s>(3.0f, nullptr, std::make_unique<counted_mutator_c>(gone)));
    EXPECT_EQ(gone, 0);
    arena->running_events.clear();
    EXPECT_EQ(gone, 1);
}

TEST_F(MoveEventQueueTest, FastAnimationsPlayAChainWithinOneFrame) {
    game_config().r_anim_speed = 2;
    for (const auto& [name, start] : {std::pair{"a", 0.0f}, {"b", 0.05f}, {"c", 0.1f}, {"d", 0.13f}}) queue(name, start);
    frame(0.0);
    EXPECT_EQ(log.ran, (names{"a", "b", "c", "d"}));
    // Two steps of 1/15 s took the clock past the last start.
    EXPECT_NEAR(arena->event_clock, 2.0f / 15.0f, 1e-6f);
    EXPECT_TRUE(arena->running_events.empty());

    // Without fast animations the chain plays frame by frame.
    game_config().r_anim_speed = 0;
    log = queue_log_s{};
    for (const auto& [name, start] : {std::pair{"a", 0.0f}, {"b", 0.05f}}) queue(name, start);
    frame(0.0);
    EXPECT_EQ(log.ran, names{"a"});
    frame(0.05);
    EXPECT_EQ(log.ran, (names{"a", "b"}));
}

TEST_F(MoveEventQueueTest, PausedTheClockQueueAndWaterStandStill) {
    game_config().r_anim_speed = 2;  // and fast mode returns instead of spinning
    arena_engine_port().set_water_level(0.0f);
    arena->start_water_change(2.0f, 1.0f);
    queue("a", 0.0f);
    arena->event_clock = 0.5f;
    arena->flags |= ARENA_AURA_REBUILD;
    frame(0.25, false);
    EXPECT_TRUE(log.ran.empty());
    EXPECT_FLOAT_EQ(arena->event_clock, 0.5f);
    EXPECT_FLOAT_EQ(arena_engine_port().water_level(), 0.0f);
    EXPECT_EQ(arena->flags & ARENA_AURA_REBUILD, 0u);  // the rebuild still ran
    EXPECT_EQ(arena->running_events.size(), 1u);
}

TEST_F(MoveEventQueueTest, WaterEasesOverItsDuration) {
    arena_engine_port().set_water_level(0.0f);
    arena->start_water_change(2.0f, 1.0f);
    for (const float expected : {0.29289f, 1.0f, 1.70711f, 2.0f}) {
        frame(0.25);
        EXPECT_NEAR(arena_engine_port().water_level(), expected, 1e-4f);
    }
    frame(0.25);
    EXPECT_FLOAT_EQ(arena_engine_port().water_level(), 2.0f);
}

TEST_F(MoveEventQueueTest, SettlingWaitsForTheHorizon) {
    arena->event_horizon = 0.5f;
    queue("a", 0.0f);
    EXPECT_FALSE(arena->is_idle());
    frame(0.25);
    EXPECT_EQ(log.ran, names{"a"});
    EXPECT_FLOAT_EQ(arena->event_horizon, 0.5f);  // the clock has not passed it
    frame(0.25);
    EXPECT_EQ(arena->event_horizon, std::numeric_limits<float>::lowest());
    EXPECT_TRUE(arena->is_idle());
}

}  // namespace
