// The road of a click on the map, headless, as the map screen drives it:
// the hero unstuck, the clicked point made free, the click command run by
// the logic server; the follow-path brain walks round a wall over the idle
// head and hands back to it. A save taken mid-walk loads (byte for byte the
// same when saved again) and walks on along the very same frames.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/server_command.h"
#include "game/logic/logic_server.h"
#include "tests/game/atoms/brain_path_fixture.h"

namespace {

using pathtest::add_anim_walker;
using pathtest::anim_atom;
using worldtest::tree_bytes;
using trace_t = std::vector<std::pair<float, float>>;

class WalkRoadTest : public pathtest::path_brain_test_c {
protected:
    // The map with its wall at x = 20 for z up to 30.
    static void build_wall(passfield_c& f) {
        for (std::int32_t z = 0; z <= 30; ++z) f.cell(20, z)->flags |= PASSCELL_OBSTACLE;
    }
    client_automoved_c* hero_on(game_location_map_c& on, float x, float z) {
        client_automoved_c* c = add_anim_walker(on, *definition, 1, x, z, 2);
        anim_atom(c)->animations = {"start", "run", "stop", "idle"};
        c->set_brain(new brain_map_actor_idle_c(), false);
        return c;
    }
    // Frames of 0.05 s until the follow-path brain is gone, the positions
    // after each; every step checked against the wall.
    trace_t walk_on(client_automoved_c* c, passfield_c& f, int max_frames) {
        trace_t trace;
        for (int i = 0; i < max_frames && chain_has(c, BRAIN_FOLLOW_PATH); ++i) {
            const float x0 = c->position[0], z0 = c->position[2];
            c->update(0.05f);
            servlib::shape_contact_s contact{0.0f, 0.0f, 1e30};
            EXPECT_FALSE(f.touches_at({c->position[0], c->position[2]}, *c->atom, contact));
            EXPECT_LE(std::hypot(c->position[0] - x0, c->position[2] - z0), 0.5f + 1e-4f);
            trace.emplace_back(c->position[0], c->position[2]);
        }
        return trace;
    }
    static bool chain_has(const client_c* c, std::uint32_t type) { return pathtest::chain_has(c, type); }
};

TEST_F(WalkRoadTest, AClickWalksRoundTheWallAndASaveMidWalkWalksOn) {
    build_wall(*field);
    client_automoved_c* hero = hero_on(*map, 15.0f, 20.0f);
    brain_c* idle = hero->brains;
    ASSERT_EQ(idle->type, BRAIN_MAP_IDLE);

    field->unstick_hero(*hero->atom);
    const passfield_position_s p = field->find_free_point_near({25.0f, 0.0f, 20.0f, 1.0f}, *hero->atom);
    EXPECT_FLOAT_EQ(p.x, 25.0f);
    EXPECT_FLOAT_EQ(p.z, 20.0f);
    const float to[4] = {p.x, p.y, p.z, 1.0f};
    cmd_server_actor_follow_path_c click(hero, nullptr, 1, 1, to);
    EXPECT_EQ(ModuleLogicServer_c::instance()->execute_command(&click), 0);
    ASSERT_EQ(hero->brains->type, BRAIN_FOLLOW_PATH);
    EXPECT_EQ(hero->brains->next, idle);
    EXPECT_FLOAT_EQ(hero->path_request.radius, 30.0f);
    EXPECT_GT(hero->path_request.points.size(), 2u);
    EXPECT_EQ(anim_atom(hero)->plays, std::vector<std::string>{"run kept"});

    const trace_t before = walk_on(hero, *field, 60);
    ASSERT_EQ(before.size(), 60u);
    servlib::storage_folder_c saved("client");
    ASSERT_TRUE(hero->save(nullptr, nullptr, saved, 1));
    const trace_t rest = walk_on(hero, *field, 2000);
    ASSERT_FALSE(rest.empty());
    EXPECT_NEAR(hero->position[0], 25.0f, 1e-3f);
    EXPECT_NEAR(hero->position[2], 20.0f, 1e-3f);
    EXPECT_EQ(hero->brains, idle);
    EXPECT_EQ(anim_atom(hero)->plays.back(), "stop restarted");

    // The save loads on another map of the same ground and walks on along
    // the same frames.
    auto other_map = clienttest::make_map();
    passfield_c* other_field = other_map->landscape().passfield();
    build_wall(*other_field);
    client_automoved_c* loaded = add_anim_walker(*other_map, *definition, 1, 0.0f, 0.0f, 2);
    anim_atom(loaded)->animations = {"start", "run", "stop", "idle"};
    loaded->load(saved);
    ASSERT_NE(loaded->brains, nullptr);
    EXPECT_EQ(loaded->brains->type, BRAIN_FOLLOW_PATH);
    EXPECT_EQ(loaded->handler, dynamic_cast<next_m0ve_handler_c*>(loaded->brains));
    servlib::storage_folder_c again("client");
    ASSERT_TRUE(loaded->save(nullptr, nullptr, again, 1));
    EXPECT_EQ(tree_bytes(again), tree_bytes(saved));
    const trace_t replay = walk_on(loaded, *other_field, 2000);
    EXPECT_EQ(replay, rest);
    ASSERT_NE(loaded->brains, nullptr);
    EXPECT_EQ(loaded->brains->type, BRAIN_MAP_IDLE);
}

}  // namespace
