// The walks the logic actions ask of the world through its port: the click
// command toward a point or a target, the follow-path brain's state and
// target, breaking the walk, and the chase node of a way-walk brain.
#include "game/actions/world_action_port.h"

#include "game/actions/actions_install.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/brain_way_walk.h"
#include "game/logic/logic_server.h"

#include "tests/game/atoms/client_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using follow_c = brain_map_actor_follow_path_c;

class walks_port_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    game_location_c* current_location() const override { return current; }
    lu_storage_c registry;
    game_location_c* current = nullptr;
};

// Walkers on the test map, with the actions installed over a session whose current location is
// that map. No logic server is made here; each test decides whether there is one.
class WorldActionWalksTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        auto* session_in = new walks_port_session_c();
        core->session.reset(session_in);
        session_in->current = map.get();
        actions_install();
    }
    void TearDown() override {
        // Clears the global port before the base fixture takes its state down.
        set_action_world_port(nullptr);
        map_client_test_c::TearDown();
    }
    client_automoved_c* walker(std::uint32_t uid, float x, float z) {
        client_automoved_c* c = clienttest::add_client<client_automoved_c>(*map, *definition, 3, uid);
        c->set_position3(x, z, 0.0f);
        return c;
    }
    worldtest::test_kind_scope_c kinds{3};
};

TEST_F(WorldActionWalksTest, FollowPathRunsTheClickCommandAndItsBrainTakesATarget) {
    // Called for its effect: it makes the logic server, without which follow_path() leaves the
    // walker standing.
    ModuleLogicServer_c::instance();
    client_automoved_c* mover = walker(1, 10.0f, 10.0f);
    client_automoved_c* target = walker(2, 20.0f, 10.0f);
    action_world_port_c& world = action_world_port();
    // Starts as true, so the false read after follow_path() must have been written by the port.
    bool finished = true;
    EXPECT_FALSE(world.follow_path_brain(*mover, &finished));

    const float point[3] = {18.0f, 0.0f, 10.0f};
    world.follow_path(*mover, point, target);
    ASSERT_TRUE(world.follow_path_brain(*mover, &finished));
    EXPECT_FALSE(finished);
    // The cast is allowed because follow_path_brain() has just confirmed the kind of brain.
    auto* brain = static_cast<follow_c*>(mover->brains);
    EXPECT_FLOAT_EQ(brain->target[0], 18.0f);
    // The walker heads for a point 2 short of the target, and the target's atom is left out of the
    // path search so that it does not stand in the way.
    EXPECT_EQ(mover->path_request.ignored, target->atom);
    EXPECT_EQ(brain->flags & (follow_c::kRun | follow_c::kShortSearch), follow_c::kRun | follow_c::kShortSearch);

    // The last argument asks for an event on arrival, seen as kArrivalEvent in the brain's flags.
    world.set_follow_path_target(*mover, *target, true);
    EXPECT_EQ(brain->target_client(), target);
    EXPECT_NE(brain->flags & follow_c::kArrivalEvent, 0u);

    world.break_path(*mover);
    // Breaking does not remove the brain: it is still found, but reports itself finished, and the
    // distance left is 0.
    ASSERT_TRUE(world.follow_path_brain(*mover, &finished));
    EXPECT_TRUE(finished);
    EXPECT_FLOAT_EQ(mover->distance, 0.0f);
}

TEST_F(WorldActionWalksTest, ChaseNodeAsksTheFirstWayWalkBrain) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    action_world_port_c& world = action_world_port();
    // 99 is a marker: without a way-walk brain the call returns false and must leave the output as
    // it was.
    std::int32_t node = 99;
    EXPECT_FALSE(world.chase_node(*c, 10.0f, 10.0f, &node));
    EXPECT_EQ(node, 99);
    auto* way = new brain_map_actor_way_walk_c("");
    way->client = c;
    c->brains = way;
    EXPECT_TRUE(world.chase_node(*c, 10.0f, 10.0f, &node));
    // The call succeeds, yet the result is a special code and not a node number, so callers have
    // to test for it.
    EXPECT_EQ(node, brain_map_actor_way_walk_c::kChaseNoCircles);
}

// Both calls must do nothing and return normally, and neither may create the missing server, which
// existing() checks without making one itself.
TEST_F(WorldActionWalksTest, WithoutALogicServerNothingWalks) {
    ModuleLogicServer_c::destroy();
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    const float point[3] = {18.0f, 0.0f, 10.0f};
    action_world_port().follow_path(*c, point, nullptr);
    EXPECT_EQ(c->brains, nullptr);
    action_world_port().break_path(*c);
    EXPECT_EQ(ModuleLogicServer_c::existing(), nullptr);
}

}  // namespace
