// The world objects' server commands through the logic server: the click
// command reusing its brain, ways renamed, the map walk's approach and
// go-to-point, adding atoms, boats and the hero, breaking paths, clients and
// logic events reaching the session data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/atoms/brain_path.h"
#include "game/atoms/brain_way_walk.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/server_command.h"
#include "game/logic/logic_server.h"
#include "tests/game/atoms/brain_path_fixture.h"

namespace {

using clienttest::brain_log;
using clienttest::recording_brain_c;
using pathtest::add_anim_walker;
using pathtest::chain_has;
using follow_c = brain_map_actor_follow_path_c;

// What the commands hand to the session data.
class command_session_data_c final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    // Each recorded call becomes one short text, for example "event 7", so a test can compare the
    // whole sequence at once.
    void logic_event(std::int32_t code) override { calls.push_back("event " + std::to_string(code)); }
    void add_client(const char* location, client_base_c*) override { calls.push_back(std::string("add ") + location); }
    void remove_client(const char* location, client_base_c*) override {
        calls.push_back(std::string("remove ") + location);
    }
    void prepare_map_record(game_location_c* location) override {
        calls.push_back(std::string("map ") + location->get_name().c_str());
    }
    // Kept in call order; the last test depends on both the order and the count.
    std::vector<std::string> calls;
};

// Borrowed from the object the factory below creates. Valid only between start_server in SetUp and
// TearDown.
command_session_data_c* g_command_data = nullptr;

class CommandTest : public pathtest::path_brain_test_c {
protected:
    // The factory has to be in place before start_server, as that is when the session data the
    // tests read is made.
    void SetUp() override {
        path_brain_test_c::SetUp();
        ModuleLogicServer_c::set_session_data_factory([]() -> std::unique_ptr<server_session_data_c> {
            auto data = std::make_unique<command_session_data_c>();
            // The address is saved before ownership passes to the server; the lambda captures
            // nothing, so a global carries it out.
            g_command_data = data.get();
            return data;
        });
        server()->start_server(nullptr, true);
    }
    // The factory is removed, so that later tests do not get this class, and the borrowed pointer
    // is dropped before the base fixture tears down.
    void TearDown() override {
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        g_command_data = nullptr;
        path_brain_test_c::TearDown();
    }
    static ModuleLogicServer_c* server() { return ModuleLogicServer_c::instance(); }
    // Takes the command by reference, so what execution changes in it can be read afterwards, as
    // with 'brain' of the add-client command.
    std::int32_t run(cmd_server_c& command) { return server()->execute_command(&command); }
    // Builds a click on the ground: y is 0 and the fourth component 1. 'exact' defaults to 1, the
    // case that gives the short search.
    cmd_server_actor_follow_path_c click(client_c* c, float x, float z, std::uint8_t exact = 1) {
        const float to[4] = {x, 0.0f, z, 1.0f};
        return cmd_server_actor_follow_path_c(c, nullptr, 1, exact, to);
    }
};

// The second click must retarget the follow-path brain that is already at the head, not push
// another. That is shown by the same pointer at the head and nothing below it.
TEST_F(CommandTest, TheClickCommandReusesAFollowPathHead) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    auto first = click(c, 20.0f, 10.0f);
    EXPECT_EQ(run(first), 0);
    auto* head = dynamic_cast<follow_c*>(c->brains);
    ASSERT_NE(head, nullptr);
    EXPECT_NE(head->flags & follow_c::kShortSearch, 0u);
    EXPECT_NE(head->flags & follow_c::kRun, 0u);
    EXPECT_FLOAT_EQ(c->path_request.goal.x, 20.0f);
    // One update runs between the clicks, so the second one meets a brain that has already been
    // through a step.
    c->update(0.1f);

    auto second = click(c, 10.0f, 20.0f);
    run(second);
    EXPECT_EQ(c->brains, head);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_FLOAT_EQ(head->target[0], 10.0f);
    // target holds x and z side by side, so index 1 is z: a click at (10, 20) gives 10 and 20.
    EXPECT_FLOAT_EQ(head->target[1], 20.0f);
    EXPECT_FLOAT_EQ(c->path_request.goal.z, 20.0f);

    // Without the exact byte the brain searches as far as it must.
    client_automoved_c* other = walker(2, 30.0f, 30.0f);
    auto loose = click(other, 40.0f, 30.0f, 0);
    run(loose);
    ASSERT_NE(dynamic_cast<follow_c*>(other->brains), nullptr);
    EXPECT_EQ(other->brains->flags & follow_c::kShortSearch, 0u);
}

TEST_F(CommandTest, AWayNameOnAWayWalkHeadOnlyRenamesIt) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    auto* way = new brain_map_actor_way_walk_c("first");
    c->set_brain(way, false);
    // The rename is tried on a brain marked as waiting; the checks below cover its place in the
    // chain and its name.
    way->flags |= brain_map_actor_way_walk_c::kWaiting;
    cmd_server_actor_follow_path_c rename(c, "second");
    EXPECT_EQ(run(rename), 0);
    EXPECT_EQ(c->brains, way);
    EXPECT_EQ(way->next, nullptr);
    EXPECT_STREQ(way->way.c_str(), "second");

    // Over another head a way-walk brain holding the name is pushed.
    client_automoved_c* other = walker(2, 20.0f, 20.0f);
    // A brain of another type at the head forces the push, and it must survive underneath.
    auto* below = new recording_brain_c();
    other->set_brain(below, false);
    cmd_server_actor_follow_path_c start(other, "patrol");
    run(start);
    auto* pushed = dynamic_cast<brain_map_actor_way_walk_c*>(other->brains);
    ASSERT_NE(pushed, nullptr);
    EXPECT_STREQ(pushed->way.c_str(), "patrol");
    EXPECT_EQ(pushed->next, below);
}

TEST_F(CommandTest, ApproachTriesAnglesInStepsOfOneOverTheRadius) {
    // P at (20, z), the client at (23, z). The straight candidates of both
    // radii stand on obstacles; only a turned one is free.
    struct case_s {
        float radius;
        std::int32_t z;
        bool walks;
    };
    // At radius 0.5 the straight point is (20.5, 10), at radius 2 it is (22, 30), and the walls at
    // x 20 to 22 cover both. A step of 1/2 = 0.5 rad at radius 2 leads to about (21.76, 30.96),
    // nearly a whole unit off the walled row. At radius 0.5 a candidate is never more than 0.5
    // from P, and no walk is expected.
    const case_s cases[] = {{0.5f, 10, false}, {2.0f, 30, true}};
    std::uint32_t uid = 1;
    for (const case_s& k : cases) {
        wall(20, k.z, k.z);
        wall(21, k.z, k.z);
        wall(22, k.z, k.z);
        const auto z = static_cast<float>(k.z);
        client_automoved_c* c = walker(uid, 23.0f, z);
        // Each case has its own uid and its own row, 10 or 30, so the walls and the client of one
        // do not disturb the other.
        ++uid;
        cmd_server_map_actor_walk_c approach(c, 20.0f, z, k.radius);
        EXPECT_EQ(approach.mode, static_cast<std::uint32_t>(MAP_WALK_APPROACH));
        // The result is 0 with or without a walk, so a caller can learn that no place was found
        // only from the chain.
        EXPECT_EQ(run(approach), 0);
        EXPECT_EQ(chain_has(c, BRAIN_FOLLOW_PATH), k.walks) << k.radius;
        if (k.walks) {
            const brain_c* head = c->brains;
            EXPECT_EQ(head->flags & (follow_c::kGiveUp | follow_c::kQuietEnd), follow_c::kGiveUp | follow_c::kQuietEnd);
            // An approach is made at walking pace, unlike the go-to-point in the next test, which
            // sets the run flag.
            EXPECT_EQ(head->flags & follow_c::kRun, 0u);
        }
    }
}

TEST_F(CommandTest, GoToAnUnreachablePointIsResultFiveAndChangesNothing) {
    // Builds a closed square of walls from 28 to 32 on both axes, with the target (30, 30) inside
    // and the client at (20, 30) outside.
    for (std::int32_t i = 28; i <= 32; ++i) {
        wall(i, 28, 28);
        wall(i, 32, 32);
        wall(28, i, i);
        wall(32, i, i);
    }
    client_automoved_c* c = walker(1, 20.0f, 30.0f);
    auto* head = new recording_brain_c();
    c->set_brain(head, false);
    // Cleared after set_brain, so an empty log at the end means that the refused command made no
    // call on the brain.
    brain_log().clear();
    cmd_server_map_actor_walk_c go(c, 30.0f, 30.0f);
    EXPECT_EQ(run(go), CMD_RESULT_NO_WAY);
    EXPECT_EQ(c->brains, head);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_TRUE(brain_log().empty());

    // Reachable within the search's reach (the point's distance to the
    // clicked one plus 2, round the client): a quiet, give-up walk at run
    // speed to the free cell.
    cmd_server_map_actor_walk_c open(c, 21.2f, 30.0f);
    EXPECT_EQ(run(open), 0);
    ASSERT_TRUE(chain_has(c, BRAIN_FOLLOW_PATH));
    EXPECT_NE(c->brains->flags & follow_c::kRun, 0u);
}

// One steering brain serves the whole key walk: GO creates it and gives it a distance of 1000,
// TURN changes the turn speed on the same brain, and STOP finishes it and zeroes the distance.
TEST_F(CommandTest, WalkModesDriveTheWalkAndRotateBrain) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    cmd_server_map_actor_walk_c go(c, MAP_WALK_GO);
    run(go);
    auto* steer = dynamic_cast<brain_map_actor_walk_and_rotate_c*>(c->brains);
    ASSERT_NE(steer, nullptr);
    EXPECT_FLOAT_EQ(c->distance, 1000.0f);
    cmd_server_map_actor_walk_c turn(c, MAP_WALK_TURN, 1.5f);
    run(turn);
    EXPECT_EQ(c->brains, steer);
    EXPECT_FLOAT_EQ(c->turn_speed, 1.5f);
    cmd_server_map_actor_walk_c stop(c, MAP_WALK_STOP);
    run(stop);
    // The brain is only marked finished here and no update has run since, so the pointer can still
    // be read.
    EXPECT_TRUE(steer->finished());
    EXPECT_FLOAT_EQ(c->distance, 0.0f);

    // A client aboard a carrier does not walk by the keys.
    client_automoved_c* aboard = walker(2, 20.0f, 20.0f);
    // CLIENT_TO_HERO is set as a marker: it must still be there afterwards, which shows that the
    // command left the client's flags alone as well as its brains.
    aboard->flags |= CLIENT_ABOARD | CLIENT_TO_HERO;
    cmd_server_map_actor_walk_c ignored(aboard, MAP_WALK_GO);
    run(ignored);
    EXPECT_EQ(aboard->brains, nullptr);
    EXPECT_NE(aboard->flags & CLIENT_TO_HERO, 0u);
}

TEST_F(CommandTest, AddAtomOfAnUnknownClassLeavesTheOutPointer) {
    // A made-up address that is never dereferenced. Being neither null nor a real atom, it would
    // reveal a write of either kind to the out pointer.
    atom_c* sentinel = reinterpret_cast<atom_c*>(static_cast<std::uintptr_t>(0x1234));
    atom_c* out = sentinel;
    const float at[4] = {5.0f, 0.0f, 5.0f, 1.0f};
    for (const char* name : {"no_such_atom", ""}) {
        cmd_server_addatom_c add(at, map.get(), 0.5f, name, &out);
        // The same result comes back when the atom is created, as the next test shows. A caller
        // has to set the out pointer beforehand and look at it afterwards, not at the result.
        EXPECT_EQ(run(add), CMD_RESULT_ATOM_TRIED) << name;
        EXPECT_EQ(out, sentinel);
    }
}

TEST_F(CommandTest, AddAtomPlacesAScaledTurnedAtom) {
    auto def = clienttest::walker_definition("0.4", {});
    // The scale comes from the definition's "main" folder, while the angle and the position come
    // from the command.
    def->find_folder("main")->add(new servlib::storage_float_c("spawnscale", 2.0f));
    core->atoms.insert_owned("spawned", def.release());
    atom_c* out = nullptr;
    const float at[4] = {5.0f, 0.0f, 6.0f, 1.0f};
    // Read before the command runs, because the new atom takes the next uid, before + 1, and the
    // map must find it under that number.
    const std::uint32_t before = map->last_uid;
    cmd_server_addatom_c add(at, map.get(), 0.5f, "spawned", &out);
    EXPECT_EQ(run(add), CMD_RESULT_ATOM_TRIED);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->uid(), before + 1);
    EXPECT_EQ(map->find_atom(out->uid()), out);
    EXPECT_FLOAT_EQ(out->scale(), 2.0f);
    EXPECT_FLOAT_EQ(out->angle_z(), 0.5f);
    float position[4];
    out->get_position(position);
    EXPECT_FLOAT_EQ(position[0], 5.0f);
    EXPECT_FLOAT_EQ(position[2], 6.0f);
}

// The command is given to the boat while the hero rides in it: the boat gets the walk and is
// enabled, the hero's client gets no walk and is disabled.
TEST_F(CommandTest, AboardTheBoatWalksAndTheHerosClientIsDisabled) {
    client_hero_c* hero = add_anim_walker<client_hero_c>(*map, *definition, 1, 10.0f, 10.0f, 2);
    clienttest::add_map_unit(session->registry, "hero", "fieldmap", 1);
    ASSERT_TRUE(hero->attach_logic_unit(map.get()));
    session->hero = hero->unit;
    client_boat_c* boat = add_anim_walker<client_boat_c>(*map, *definition, 2, 12.0f, 10.0f, 15);
    boat->embark(hero);
    ASSERT_EQ(hero->get_boat(), boat);
    // Both flags are set beforehand, so that finding them clear after the command shows it removed
    // them.
    boat->flags |= CLIENT_DISABLED | CLIENT_KEPT_DISABLED;

    auto command = click(boat, 20.0f, 10.0f);
    run(command);
    EXPECT_TRUE(chain_has(boat, BRAIN_FOLLOW_PATH));
    EXPECT_FALSE(chain_has(hero, BRAIN_FOLLOW_PATH));
    EXPECT_NE(hero->flags & CLIENT_DISABLED, 0u);
    // The hero is disabled without the kept flag; the two flags are separate and only the first is
    // wanted here.
    EXPECT_EQ(hero->flags & CLIENT_KEPT_DISABLED, 0u);
    EXPECT_EQ(boat->flags & (CLIENT_DISABLED | CLIENT_KEPT_DISABLED), 0u);
    session->hero = nullptr;
}

// The chain from the bottom up is a recording brain, a way walk and the click's leg. The command
// must reach past the head and finish both walking brains, yet leave the recording one alone.
TEST_F(CommandTest, BreakPathStopsAndFinishesEveryWalkingBrain) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    auto* keep = new recording_brain_c();
    c->set_brain(keep, false);
    auto* way = new brain_map_actor_way_walk_c("nowhere");
    c->set_brain(way, true);
    auto walk = click(c, 20.0f, 10.0f);
    run(walk);
    brain_c* leg = c->brains;
    ASSERT_EQ(leg->type, BRAIN_FOLLOW_PATH);
    c->flags |= CLIENT_TO_HERO;
    cmd_server_actor_break_path_c stop(c);
    EXPECT_EQ(run(stop), 0);
    EXPECT_EQ(c->flags & CLIENT_TO_HERO, 0u);
    // These flags are read before the update, since the update takes finished brains off the chain
    // and the pointers should not be used after it.
    EXPECT_TRUE(leg->finished());
    EXPECT_TRUE(way->finished());
    EXPECT_FALSE(keep->finished());
    EXPECT_FLOAT_EQ(c->distance, 0.0f);
    c->update(0.1f);
    EXPECT_EQ(c->brains, keep);
}

TEST_F(CommandTest, ClientsEventsAndPreparesReachTheSessionData) {
    ASSERT_NE(g_command_data, nullptr);
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    auto* installed = new recording_brain_c();
    cmd_server_addclient_c add(c, map.get(), installed);
    EXPECT_EQ(run(add), CMD_RESULT_CLIENT_ADDED);
    // Running the command passes the brain on to the client and leaves the command's own pointer
    // null, so the brain has one holder.
    EXPECT_EQ(add.brain, nullptr);
    EXPECT_EQ(c->brains, installed);
    cmd_server_delclient_c remove(c, map.get());
    EXPECT_EQ(run(remove), CMD_RESULT_CLIENT_DELETED);
    cmd_server_logic_event_c event(7);
    run(event);
    cmd_server_location_prepare_c prepare(map.get(), 0);
    run(prepare);
    // With kNotLocal set, a prepare must not reach the session data; this is why the expected list
    // holds a single "map fieldmap".
    server()->flags() |= ModuleLogicServer_c::kNotLocal;
    cmd_server_location_prepare_c remote(map.get(), 0);
    run(remote);
    server()->flags() &= ~ModuleLogicServer_c::kNotLocal;
    EXPECT_EQ(g_command_data->calls,
              (std::vector<std::string>{"add fieldmap", "remove fieldmap", "event 7", "map fieldmap"}));
}

}  // namespace
