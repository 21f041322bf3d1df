// Battle scripts' camera tracks and shakes: the track budget, the frame a
// track plays in, and shakes at a unit's sequence time.
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_camera_events.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/core/achtung.h"
#include "game/core/camera_track_budget.h"
#include "game/core/game_camera_port.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

// Records the tracks started.
class camera_events_port_c final : public game_camera_port_c {
public:
    // Copies the name and the frame, so the checks can still read them once the call is over.
    // Returning true reports each track as started.
    bool start_tracker(const char* track, const camera_track_s* frame, std::uint32_t) override {
        name = track;
        last = *frame;
        ++started;
        return true;
    }
    std::string name;
    camera_track_s last;
    int started = 0;
};

// Puts a side 1 unit on cell 33 and a side 4 unit on cell 34, and builds the record for the first.
// Tracks and shakes queued through the record land in the arena's running events, where the tests
// inspect them or run them by hand.
class CameraEventsTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        GAchtungEnable(true);
        // Old texts go first, so a warning left by an earlier test can't satisfy a check here.
        GAchtungRecentTexts().clear();
        acting = unit(1, 33);
        struck = unit(4, 34);
        record = std::make_unique<attack_context_s>(acting.client, nullptr, data.get(), 1, nullptr, nullptr);
        set_game_camera_port(&port);
    }
    void TearDown() override {
        // The port is a member of this fixture, so the global pointer has to be cleared before the
        // fixture is destroyed.
        set_game_camera_port(nullptr);
        // The budget is global too; without this reset a lowered value would carry over into the
        // next test.
        camera_track_budget() = camera_track_budget_s{};
        GAchtungEnable(false);
        record.reset();
        arena->running_events.clear();
        MoveAttackTest::TearDown();
    }
    // Null when nothing is queued or the newest event is of another kind. The arena keeps
    // ownership, so the pointer is good only while that event stays queued.
    const move_event_camtrack_s* last_track() const {
        if (arena->running_events.empty()) return nullptr;
        return dynamic_cast<const move_event_camtrack_s*>(arena->running_events.back().get());
    }

    camera_events_port_c port;
    matest::unit_s acting, struck;
    std::unique_ptr<attack_context_s> record;
};

TEST_F(CameraEventsTest, ARefusedTrackLowersTheBudgetSoTheNextOfItsPriorityPasses) {
    camera_track_budget() = camera_track_budget_s{5, 5};
    script_target_s a(cell(33)), b(cell(34));
    record->no_dimming.emplace_back(acting.client);
    // Priority 4 is below the current budget of 5, so the track is refused and the budget drops to
    // 4, which the same priority then meets.
    EXPECT_FALSE(record->queue_camtrack(0.5f, 0.0f, 1.0f, a, b, "t", 4, 2.0f));
    EXPECT_TRUE(arena->running_events.empty());
    // A refusal also empties the list, so its units don't pass to a later track.
    EXPECT_TRUE(record->no_dimming.empty());
    EXPECT_EQ(camera_track_budget().current, 4);
    // The same priority now passes, and the budget is full again.
    record->no_dimming.emplace_back(acting.client);
    EXPECT_TRUE(record->queue_camtrack(0.5f, 0.0f, 1.0f, a, b, "t", 4, 2.0f));
    EXPECT_EQ(camera_track_budget().current, 5);
    ASSERT_NE(last_track(), nullptr);
    EXPECT_FLOAT_EQ(last_track()->start, 0.5f);
    // The event holds the list now; the record starts a new one.
    EXPECT_EQ(last_track()->no_dimming.size(), 1u);
    EXPECT_TRUE(record->no_dimming.empty());
    // Lowering stops at 0.
    camera_track_budget() = camera_track_budget_s{0, 0};
    camera_track_budget().lower();
    EXPECT_EQ(camera_track_budget().current, 0);
}

TEST_F(CameraEventsTest, ATrackLooksFromTheSecondTargetToTheFirstOrFollowsTheUnit) {
    script_target_s first(cell(33)), second(cell(34));
    // With from 1 below to 3, the track gets a look direction: the first centre minus the second,
    // scaled to length 1.
    ASSERT_TRUE(record->queue_camtrack(0.0f, 1.0f, 3.0f, first, second, "sweep", 0, 2.0f));
    const move_event_camtrack_s* t = last_track();
    ASSERT_NE(t, nullptr);
    const float* c1 = cell(33)->centre;
    const float* c2 = cell(34)->centre;
    float d[3] = {c1[0] - c2[0], c1[1] - c2[1], c1[2] - c2[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(t->matrix[8 + i], d[i] / length, 1e-5f);  // forward
        EXPECT_FLOAT_EQ(t->matrix[12 + i], c1[i]);            // placed at the first
        EXPECT_FLOAT_EQ(t->position[i], c2[i]);
    }
    EXPECT_FLOAT_EQ(t->from, 1.0f);
    EXPECT_FLOAT_EQ(t->to, 3.0f);

    // from >= to: the first target's unit's own frame, no easing.
    script_target_s unit_target(struck.client);
    ASSERT_TRUE(record->queue_camtrack(0.0f, 2.0f, 2.0f, unit_target, second, "follow", 0, -1.0f));
    // Fetched again because the earlier pointer still refers to the "sweep" event.
    t = last_track();
    ASSERT_NE(t, nullptr);
    const float* world = struck.atom->get_matrix();
    ASSERT_NE(world, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(t->matrix[i], world[i]);
    // The 2.0 passed for both ends is not kept; each is stored as -1.
    EXPECT_FLOAT_EQ(t->from, -1.0f);
    EXPECT_FLOAT_EQ(t->to, -1.0f);
    EXPECT_FLOAT_EQ(t->position[3], 1.0f);

    // Run: the track starts in that frame; the units it holds follow the
    // camera.
    record->no_dimming.emplace_back(struck.client);
    ASSERT_TRUE(record->queue_camtrack(0.0f, 0.0f, 1.0f, first, second, "run", 0, 4.0f));
    // Executed directly, so the start time plays no part. M[14] is the third coordinate of the
    // placement, hence the first cell's centre.
    arena->running_events.back()->execute(arena.get());
    EXPECT_EQ(port.name, "run");
    EXPECT_FLOAT_EQ(port.last.lifetime, 4.0f);
    EXPECT_FLOAT_EQ(port.last.M[14], c1[2]);
    EXPECT_NE(struck.atom->flags & ATOM_CAMERA_FOLLOW, 0u);
}

TEST_F(CameraEventsTest, AShakeNeedsTheUnitsSequence) {
    script_target_s target(struck.client);
    // The record has no descriptions yet, so there is no sequence time to count from: the shake is
    // refused with a warning and nothing is queued.
    EXPECT_FALSE(record->queue_camshake(target, 0.25f, "quake"));
    EXPECT_TRUE(arena->running_events.empty());
    EXPECT_TRUE(warned_with("[camshake] no sequence initialized for requested unit"));

    auto d = std::make_unique<aseq_description_s>();
    d->time_shift = 0.5f;
    record->aseq_descriptions.push_back(std::move(d));
    script_target_s spawned;
    spawned.spawned_id = 1000;
    // The matching id, 1000 on both sides, is what ties the spawned target to this description.
    record->aseq_descriptions.back()->id = 1000;
    EXPECT_TRUE(record->queue_camshake(spawned, 0.25f, "quake"));
    ASSERT_EQ(arena->running_events.size(), 1u);
    // The delay counts from the sequence's own shift: 0.5 + 0.25 = 0.75.
    EXPECT_FLOAT_EQ(arena->running_events.back()->start, 0.75f);
    // Without a target there is no shift to add, so 1.5 is used as the start unchanged.
    EXPECT_TRUE(record->queue_camshake(1.5f, "quake"));
    EXPECT_FLOAT_EQ(arena->running_events.back()->start, 1.5f);
    EXPECT_STREQ(arena->running_events.back()->class_name(), "move_event_camshake_s");
}

}  // namespace
