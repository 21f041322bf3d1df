// The path brains on the fieldmap: a walk round a wall, arrival and its
// animations, the hold for a dialog, walk to run, the quiet end, the arrival
// event, walks without a path, the save form; the walk-and-rotate and the
// map-idle brains.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/brain_path.h"
#include "game/logic/logic_server.h"
#include "tests/game/atoms/brain_path_fixture.h"

namespace {

using clienttest::brain_log;
using clienttest::ev;
using clienttest::recording_brain_c;
using pathtest::anim_atom;
using pathtest::chain_has;
using pathtest::go_msg;
using pathtest::plain_msg;
using follow_c = brain_map_actor_follow_path_c;

// Each test puts walkers on the fieldmap, gives them a brain, sends it messages through command()
// and steps time with update(). A follow-path brain turns a go message into path segments, plays
// the animations and marks itself finished; a later update takes it off the chain, and the brain
// below is told with event 4 and the serial of the one that left. Tests that need a serial after
// that copy it first, since the brain may be gone. The outcome is read from positions, brain
// flags, the client's handler and the records of animations and brain events.
class PathBrainTest : public pathtest::path_brain_test_c {
protected:
    // A follow-path brain pushed over a recording head of c.
    follow_c* push_follow(client_automoved_c* c, std::uint32_t construction = 0) {
        auto* follow = new follow_c(construction);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The true pushes the brain over the chain, so the head stays below it.
        EXPECT_TRUE(c->set_brain(follow, true));
        return follow;
    }
    std::uint32_t queued_messages() {
        // Counts what waits in the pool's current queue, whoever posted it, so a test must clear
        // the messages before it counts its own.
        msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
        return pool.queued(pool.current());
    }
};

TEST_F(PathBrainTest, WalksRoundAWallToThePointAndHandsBackToTheHead) {
    // The wall at x = 20 covers z from 0 to 30, and the walk from (15, 20) to (25, 20) would cross
    // it. Only a way round its end can arrive, which is why kDirect must stay clear.
    wall(20, 0, 30);
    client_automoved_c* c = walker(1, 15.0f, 20.0f);
    anim_atom(c)->animations = {"start", "move", "stop", "idle"};
    auto* head = new recording_brain_c();
    c->set_brain(head, false);
    brain_log().clear();

    follow_c* follow = push_follow(c);
    // Copied now because the brain will have left the chain by the time its serial is compared.
    const std::uint32_t follow_serial = follow->serial;
    EXPECT_EQ(brain_log(), std::vector<std::string>{ev(head, 3, static_cast<int>(follow_serial))});
    follow->command(go_msg(25.0f, 20.0f));
    EXPECT_NE(follow->flags & follow_c::kMoving, 0u);
    EXPECT_EQ(follow->flags & follow_c::kDirect, 0u);
    // The walking brain registers itself as the client's handler; the end of the walk must set it
    // back to null.
    EXPECT_EQ(c->handler, follow);
    EXPECT_EQ(anim_atom(c)->plays, std::vector<std::string>{"start restarted"});

    // A position holds x at index 0 and z at index 2, while go messages and the brain's target
    // hold z at index 1.
    float last_x = c->position[0], last_z = c->position[2];
    bool touched = false;
    float longest = 0.0f;
    const int frames = run_until_gone(c, BRAIN_FOLLOW_PATH, 0.1f, 5000, [&](client_automoved_c* w) {
        servlib::shape_contact_s contact{0.0f, 0.0f, 1e30};
        // The |= keeps a touch from any frame, so one brush against the wall along the way fails
        // the test.
        touched |= field->touches_at({w->position[0], w->position[2]}, *w->atom, contact);
        longest = std::max(longest, std::hypot(w->position[0] - last_x, w->position[2] - last_z));
        last_x = w->position[0];
        last_z = w->position[2];
    });
    // run_until_gone returns -1 when the brain is still there after 5000 frames, so this also
    // catches a walk that never ends.
    ASSERT_GT(frames, 0);
    EXPECT_FALSE(touched);
    // The longest step in one frame of 0.1 may be 0.5, a speed of 5; the small margin is for float
    // rounding.
    EXPECT_LE(longest, 0.5f + 1e-4f);
    EXPECT_NEAR(c->position[0], 25.0f, 1e-3f);
    EXPECT_NEAR(c->position[2], 20.0f, 1e-3f);
    EXPECT_EQ(c->brains, head);
    ASSERT_FALSE(brain_log().empty());
    EXPECT_EQ(brain_log().back(), ev(head, 4, static_cast<int>(follow_serial)));
    EXPECT_EQ(anim_atom(c)->plays.back(), "stop restarted");
    // The end of the walk also drops the path's points and lets go of the handler.
    EXPECT_TRUE(c->path_request.points.empty());
    EXPECT_EQ(c->handler, nullptr);
}

TEST_F(PathBrainTest, ADestinationAtTheClientFinishesAtOnce) {
    client_automoved_c* c = walker(1, 12.0f, 12.0f);
    anim_atom(c)->animations = {"start", "move", "stop", "idle"};
    follow_c* follow = push_follow(c);
    follow->command(go_msg(12.0f, 12.0f));
    // Finished inside command(), but still on the chain: the next update removes it.
    EXPECT_TRUE(follow->finished());
    EXPECT_NE(follow->flags & follow_c::kStopped, 0u);
    EXPECT_FLOAT_EQ(c->distance, 0.0f);
    // The walk's first step starts its animation before it measures; never
    // moved, the end animation is "idle".
    EXPECT_EQ(anim_atom(c)->plays, (std::vector<std::string>{"start restarted", "idle restarted"}));
    c->update(0.1f);
    EXPECT_EQ(c->brains, nullptr);
}

TEST_F(PathBrainTest, AGoDuringADialogWaitsForItsEnd) {
    client_automoved_c* c = walker_with_unit(1, 10.0f, 10.0f, "npc");
    ASSERT_NE(c->unit, nullptr);
    // Set before the push, so the brain finds the flag at its start and is held before any go
    // arrives.
    c->unit->set_flags(64, true);
    follow_c* follow = push_follow(c);
    EXPECT_NE(follow->flags & follow_c::kHeld, 0u);
    follow->command(go_msg(14.0f, 10.0f));
    EXPECT_FLOAT_EQ(c->distance, 0.0f);
    EXPECT_EQ(follow->flags & follow_c::kMoving, 0u);
    // The go is not lost while held: its destination is stored and used when the hold ends.
    EXPECT_FLOAT_EQ(follow->target[0], 14.0f);

    c->unit->set_flags(64, false);
    // The test delivers the event by hand after changing the flag; the brain then starts the
    // stored walk within this call.
    follow->on_event(BRAIN_EVENT_UNIT_FLAGS, -1);
    EXPECT_EQ(follow->flags & follow_c::kHeld, 0u);
    EXPECT_NE(follow->flags & follow_c::kMoving, 0u);
    EXPECT_GT(c->distance, 0.0f);
    run_until_gone(c, BRAIN_FOLLOW_PATH, 0.1f, 500, [](client_automoved_c*) {});
    EXPECT_NEAR(c->position[0], 14.0f, 1e-3f);
}

TEST_F(PathBrainTest, ADialogHoldsAWalkAndItsEndWalksOn) {
    client_automoved_c* c = walker_with_unit(1, 10.0f, 10.0f, "npc");
    // No "start" here, so that a walker without that animation is covered too.
    anim_atom(c)->animations = {"move", "stop", "idle"};
    follow_c* follow = push_follow(c);
    follow->command(go_msg(20.0f, 10.0f));
    for (int i = 0; i < 5; ++i) c->update(0.1f);
    // Taken in the middle of the walk; the five frames after the hold must not change it.
    const float held_at = c->position[0];
    anim_atom(c)->plays.clear();

    c->unit->set_flags(64, true);
    follow->on_event(BRAIN_EVENT_UNIT_FLAGS, -1);
    // Both bits are set, as the dialog came while a walk was under way.
    EXPECT_NE(follow->flags & follow_c::kHolding, 0u);
    EXPECT_NE(follow->flags & follow_c::kHeld, 0u);
    EXPECT_EQ(anim_atom(c)->plays, std::vector<std::string>{"stop restarted"});
    for (int i = 0; i < 5; ++i) c->update(0.1f);
    EXPECT_FLOAT_EQ(c->position[0], held_at);
    // The pause plays "stop" but does not finish the brain, which stays on the chain with its
    // destination.
    EXPECT_EQ(c->brains, follow);

    c->unit->set_flags(64, false);
    follow->on_event(BRAIN_EVENT_UNIT_FLAGS, -1);
    // kStopped must go as well, or the pause would count as the end of the walk.
    EXPECT_EQ(follow->flags & (follow_c::kHolding | follow_c::kStopped), 0u);
    run_until_gone(c, BRAIN_FOLLOW_PATH, 0.1f, 500, [](client_automoved_c*) {});
    EXPECT_NEAR(c->position[0], 20.0f, 1e-3f);
}

TEST_F(PathBrainTest, SwitchingToRunPlaysRunAtOnceAndNoStart) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    anim_atom(c)->animations = {"start", "run", "move", "stop", "idle"};
    follow_c* follow = push_follow(c);
    follow->command(go_msg(20.0f, 10.0f));
    EXPECT_EQ(anim_atom(c)->plays, std::vector<std::string>{"start restarted"});
    EXPECT_FLOAT_EQ(c->speed, c->walk_speed);
    anim_atom(c)->plays.clear();

    // The same destination again, now running. The change plays "run" with keep_if_same and does
    // not begin with "start" again.
    follow->command(go_msg(20.0f, 10.0f, true));
    EXPECT_EQ(anim_atom(c)->plays, std::vector<std::string>{"run kept"});
    EXPECT_FLOAT_EQ(c->speed, c->run_speed);
    // Running again: no second "run".
    anim_atom(c)->plays.clear();
    // Nothing changes in gait or destination, so no animation is asked for.
    follow->command(go_msg(20.0f, 10.0f, true));
    EXPECT_TRUE(anim_atom(c)->plays.empty());
}

TEST_F(PathBrainTest, EndAnimationsByFlags) {
    struct case_s {
        std::uint32_t construction;
        std::set<std::string> animations;
        std::string last;
    };
    // The second row lacks "stop", so the end falls back to "idle". In the third, kQuietEnd
    // suppresses the end animation and the last entry is still the "start" from the beginning.
    const case_s cases[] = {
        {0, {"start", "move", "stop", "idle"}, "stop restarted"},
        {0, {"start", "move", "idle"}, "idle restarted"},
        {follow_c::kQuietEnd, {"start", "move", "stop", "idle"}, "start restarted"},
    };
    std::uint32_t uid = 1;
    for (const case_s& k : cases) {
        // The uid also sets the row: z is 11, 12 and 13, so the walkers do not share a place.
        client_automoved_c* c = walker(uid, 10.0f, 10.0f + static_cast<float>(uid));
        ++uid;
        anim_atom(c)->animations = k.animations;
        follow_c* follow = push_follow(c, k.construction);
        follow->command(go_msg(13.0f, c->position[2]));
        run_until_gone(c, BRAIN_FOLLOW_PATH, 0.1f, 500, [](client_automoved_c*) {});
        ASSERT_FALSE(anim_atom(c)->plays.empty());
        EXPECT_EQ(anim_atom(c)->plays.back(), k.last) << k.construction;
    }
}

TEST_F(PathBrainTest, TheArrivalEventNeedsItsBitATargetAndTheClientFlag) {
    struct case_s {
        bool event_bit;
        bool hooked;
        bool to_hero;
        std::uint32_t posted;
    };
    // The first row meets all three conditions and posts one message; each of the others turns one
    // of them off and posts none.
    const case_s cases[] = {
        {true, true, true, 1}, {false, true, true, 0}, {true, false, true, 0}, {true, true, false, 0},
    };
    std::uint32_t uid = 1;
    for (const case_s& k : cases) {
        // Messages left from the row before would be counted again.
        ModuleLogicServer_c::instance()->clear_messages();
        client_automoved_c* target = walker_with_unit(uid, 30.0f, 30.0f, ("hero" + std::to_string(uid)).c_str());
        ++uid;
        client_automoved_c* c = walker_with_unit(uid, 10.0f, 10.0f, ("npc" + std::to_string(uid)).c_str());
        ++uid;
        // The flag belongs to the walking client, not to its target.
        if (k.to_hero) c->flags |= CLIENT_TO_HERO;
        follow_c* follow = push_follow(c);
        if (k.hooked) follow->set_target(target);
        if (k.event_bit) follow->flags |= follow_c::kArrivalEvent;
        // The walker already stands there, so it arrives inside this call and no frames are needed
        // before counting.
        follow->command(go_msg(10.0f, 10.0f));
        EXPECT_TRUE(follow->finished());
        EXPECT_EQ(queued_messages(), k.posted) << k.event_bit << k.hooked << k.to_hero;
    }
}

TEST_F(PathBrainTest, WithoutAPathTheWalkIsStraightOrGivenUp) {
    // The goal sits inside a closed box of obstacles: no path reaches it.
    for (std::int32_t i = 28; i <= 32; ++i) {
        // Four sides, x and z each from 28 to 32, close the box around the goal at (30, 30).
        field->cell(i, 28)->flags |= PASSCELL_OBSTACLE;
        field->cell(i, 32)->flags |= PASSCELL_OBSTACLE;
        field->cell(28, i)->flags |= PASSCELL_OBSTACLE;
        field->cell(32, i)->flags |= PASSCELL_OBSTACLE;
    }
    client_automoved_c* c = walker(1, 20.0f, 30.0f);
    follow_c* follow = push_follow(c);
    follow->command(go_msg(30.0f, 30.0f));
    EXPECT_NE(follow->flags & follow_c::kDirect, 0u);
    EXPECT_NE(c->flags & CLIENT_NO_SLIDE, 0u);
    // From x = 20 to x = 30 in one segment, as if the box were not there.
    EXPECT_FLOAT_EQ(c->distance, 10.0f);
    // Straight on until the wall stops it, then the walk is over.
    run_until_gone(c, BRAIN_FOLLOW_PATH, 0.1f, 500, [](client_automoved_c*) {});
    // The box begins at x = 28, so the walker ends short of it. An unchanged z shows that it did
    // not slide along the side.
    EXPECT_LT(c->position[0], 28.0f);
    EXPECT_FLOAT_EQ(c->position[2], 30.0f);

    client_automoved_c* quitter = walker(2, 20.0f, 36.0f);
    // With kGiveUp the missing path ends the walk at once, and no distance is ever set.
    follow_c* giving_up = push_follow(quitter, follow_c::kGiveUp);
    giving_up->command(go_msg(30.0f, 30.0f));
    EXPECT_TRUE(giving_up->finished());
    EXPECT_FLOAT_EQ(quitter->distance, 0.0f);
}

TEST_F(PathBrainTest, StopEndsTheWalkAndPassesToAWayWalkBelow) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    // Given the type of a way walk, since that is the kind of brain the messages are passed down
    // to.
    auto* below = new recording_brain_c(BRAIN_WAY_WALK);
    c->set_brain(below, false);
    follow_c* follow = push_follow(c);
    // Drops the event of the push, so that the log holds messages and nothing else.
    brain_log().clear();
    follow->command(go_msg(20.0f, 10.0f));
    follow->command(plain_msg(BRAIN_MSG_STOP));
    // Sent after the stop has already finished the walk, and still passed on.
    follow->command(plain_msg(BRAIN_MSG_CONTACTS));
    const std::string s = std::to_string(below->serial);
    // The codes 3, 7 and 10 are go, stop and contacts, in the order sent.
    EXPECT_EQ(brain_log(), (std::vector<std::string>{s + " msg 3", s + " msg 7", s + " msg 10"}));
    EXPECT_TRUE(follow->finished());
    EXPECT_FLOAT_EQ(c->distance, 0.0f);
    EXPECT_EQ(c->handler, nullptr);
}

TEST_F(PathBrainTest, SaveAndLoadKeepTargetIndexAndHandler) {
    wall(20, 0, 30);
    client_automoved_c* c = walker(1, 15.0f, 20.0f);
    follow_c* follow = push_follow(c, follow_c::kShortSearch);
    follow->command(go_msg(25.0f, 20.0f));
    // One frame, so the save catches a walk under way with its handler set and an index into its
    // path.
    c->update(0.1f);
    std::unique_ptr<servlib::storage_folder_c> saved = follow->save();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(std::string(saved->name().c_str()), "mafp");
    // Records that the brain was the client's handler, so that loading can register it again.
    EXPECT_EQ(saved->get_uint("nmh", 0), 1u);
    // The default of -5 would show up if "pos" were missing from the save.
    EXPECT_EQ(saved->get_int("pos", -5), follow->path_index);
    float mtg[4] = {};
    ASSERT_TRUE(saved->get_binary16("mtg", mtg));
    // Saved in position order, x first and z third, with 1 in the fourth place; the loaded target
    // has z at index 1 again.
    EXPECT_FLOAT_EQ(mtg[0], 25.0f);
    EXPECT_FLOAT_EQ(mtg[2], 20.0f);
    EXPECT_FLOAT_EQ(mtg[3], 1.0f);

    client_automoved_c* other = walker(2, 5.0f, 5.0f);
    brain_c* loaded = brain_c::create_from_storage(other, *saved);
    ASSERT_NE(loaded, nullptr);
    auto* back = dynamic_cast<follow_c*>(loaded);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(other->handler, back);
    EXPECT_FLOAT_EQ(back->target[0], 25.0f);
    EXPECT_FLOAT_EQ(back->target[1], 20.0f);
    EXPECT_EQ(back->path_index, follow->path_index);
    EXPECT_EQ(back->flags, follow->flags);
    // The loaded brain was not put into the chain, so the test deletes it. Its destructor must
    // clear the handler, which would otherwise point at freed memory.
    delete loaded;
    EXPECT_EQ(other->handler, nullptr);

    // A short or missing "mtg" is not read: the target is where the client
    // stands. A missing "pos" is 0.
    ASSERT_FLOAT_EQ(other->position[0], 5.0f);
    // A height other than 0, so the check of target[2] can tell a value taken from the client from
    // a zeroed one.
    other->position[1] = 2.5f;
    servlib::storage_folder_c short_mtg("mafp");
    const float three[3] = {1.0f, 2.0f, 3.0f};
    // Three floats are 12 bytes, and "mtg" needs 16.
    short_mtg.add(new servlib::storage_file_c("mtg", three, sizeof three));
    servlib::storage_folder_c no_mtg("mafp");
    servlib::storage_folder_c wrong_kind("mafp");
    // The right name with the wrong kind of entry, which must be ignored like a missing one.
    wrong_kind.add(new servlib::storage_uint_c("mtg", 7));
    for (const servlib::storage_folder_c* bad : {&short_mtg, &no_mtg, &wrong_kind}) {
        brain_c* partial = brain_c::create_from_storage(other, *bad);
        ASSERT_NE(partial, nullptr);
        const auto* read = static_cast<follow_c*>(partial);
        EXPECT_FLOAT_EQ(read->target[0], other->position[0]);
        EXPECT_FLOAT_EQ(read->target[1], other->position[2]);
        EXPECT_FLOAT_EQ(read->target[2], 2.5f);
        EXPECT_EQ(read->path_index, 0);
        // None of the three folders has "nmh", so loading does not register a handler.
        EXPECT_EQ(other->handler, nullptr);
        delete partial;
    }
}

TEST_F(PathBrainTest, WalkAndRotateFinishesOnlyWhenWalkingAndTurningStopped) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    anim_atom(c)->animations = {"start", "move", "stop", "idle"};
    auto* steer = new brain_map_actor_walk_and_rotate_c();
    EXPECT_NE(steer->flags & BRAIN_UNINTERRUPTIBLE, 0u);
    ASSERT_TRUE(c->set_brain(steer, true));
    steer->command(plain_msg(BRAIN_MSG_WALK));
    // Steering has no destination: walking sets a long distance of 1000 at run speed and goes on
    // until it is stopped.
    EXPECT_FLOAT_EQ(c->distance, 1000.0f);
    EXPECT_FLOAT_EQ(c->speed, c->run_speed);
    EXPECT_EQ(anim_atom(c)->plays, std::vector<std::string>{"start kept"});
    brain_msg_s turn = plain_msg(BRAIN_MSG_TURN);
    turn.f[0] = 1.5f;
    steer->command(turn);
    EXPECT_FLOAT_EQ(c->turn_speed, 1.5f);

    steer->command(plain_msg(BRAIN_MSG_STOP_TURNING));
    // Turning has ended but the distance is still above 0, so the brain must not finish yet.
    EXPECT_FALSE(steer->finished());
    EXPECT_FLOAT_EQ(c->turn_speed, 0.0f);
    EXPECT_GT(c->distance, 0.0f);
    steer->command(plain_msg(BRAIN_MSG_STOP_WALKING));
    EXPECT_TRUE(steer->finished());
    EXPECT_FLOAT_EQ(c->distance, 0.0f);
    // Finishing just marks the brain; the update takes it off the chain.
    c->update(0.1f);
    EXPECT_EQ(c->brains, nullptr);

    // The same with the stops the other way round.
    auto* again = new brain_map_actor_walk_and_rotate_c();
    ASSERT_TRUE(c->set_brain(again, true));
    again->command(plain_msg(BRAIN_MSG_WALK));
    // The turn message from above is sent again, still carrying its 1.5.
    again->command(turn);
    again->command(plain_msg(BRAIN_MSG_STOP_WALKING));
    EXPECT_FALSE(again->finished());
    again->command(plain_msg(BRAIN_MSG_STOP_TURNING));
    EXPECT_TRUE(again->finished());
}

TEST_F(PathBrainTest, MapIdleHoldsTheClientAndEndsOnItsMessage) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    // A segment of 5 and a turn speed of 2 give the idle brain something to stop, so the zeros
    // below prove that it did.
    c->start_segment(0.0f, 5.0f, nullptr, false, false);
    c->set_turn_speed(2.0f);
    auto* idle = new brain_map_actor_idle_c();
    EXPECT_TRUE(c->set_brain(idle, true));
    // Two different warnings: this one comes at the start for an atom without scripts, the next at
    // the act event and names the missing "idle".
    EXPECT_TRUE(warned_with("brain_map_actor_idle_c: atom has no any scripts"));
    EXPECT_FLOAT_EQ(c->distance, 0.0f);
    EXPECT_FLOAT_EQ(c->turn_speed, 0.0f);
    idle->on_event(BRAIN_EVENT_ACT, -1);
    EXPECT_TRUE(warned_with("atom <walker> has no required script (idle)"));

    idle->command(plain_msg(BRAIN_MSG_END_IDLE));
    // This message takes the brain off the chain inside command(), without an update, so idle must
    // not be used after it.
    EXPECT_EQ(c->brains, nullptr);

    auto* below = new recording_brain_c();
    c->set_brain(below, false);
    auto* resumed = new brain_map_actor_idle_c();
    // With this bit the brain ends itself when the one above it leaves, instead of idling again.
    resumed->flags |= brain_map_actor_idle_c::kFinishOnResume;
    c->set_brain(resumed, true);
    const auto resumed_serial = static_cast<int>(resumed->serial);
    auto* top = new recording_brain_c();
    c->set_brain(top, true);
    // Marked finished by hand so that the next update removes it.
    top->flags |= BRAIN_FINISHED;
    brain_log().clear();
    // The top goes, the idle brain finishes on its resume and goes too.
    c->update(0.1f);
    // One update removes both: top goes, the idle brain below is resumed and finishes, and it goes
    // in the same call.
    EXPECT_EQ(c->brains, below);
    ASSERT_FALSE(brain_log().empty());
    // The last event carries the idle brain's serial, not that of top, so below was resumed by the
    // idle brain's leaving.
    EXPECT_EQ(brain_log().back(), ev(below, 4, resumed_serial));
}

}  // namespace
