// The Scenario set's animations and the hero's attack, the boat that plays
// for its rider, and the scenarios that wait for nothing ended after the
// core's record is loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/atoms/atom_animated.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/brain_scenario.h"
#include "game/atoms/brain_way_walk.h"
#include "game/atoms/client_hero.h"
#include "game/core/game_ui_port.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/atoms/brain_path_fixture.h"

namespace {

using pathtest::add_anim_walker;
using pathtest::anim_atom;

// An animated kind without a model: enough to mark an animation finished.
class scenario_animated_c final : public atom_animated_c {
public:
    explicit scenario_animated_c(const atom_create_params_s& params) : atom_animated_c(params, false) { kind_ = 6; }
    void takt(float, bool held) override { step_animation(held); }
    void update_info() override {}
    void start(std::uint32_t) override {}
};

// Holds the Lua state and the unit registry by value, so both live until the core's session is
// reset. The fixture keeps a raw pointer to it and fills in what a test needs.
class anim_scenario_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return hero; }
    game_location_c* current_location() const override { return location; }
    lua_funcset_c lua;
    lu_storage_c registry;
    // Borrowed, not owned. Null unless a test sets it, and the test that does puts it back to null
    // before it ends.
    logic_unit_c* hero = nullptr;
    game_location_c* location = nullptr;
};

// The scenario name picks the branch, and the outcome goes to the global 'result'. 'talk' is the
// one branch that uses c: on the first call c is nil, so it starts a delay with the callback
// 'over' and returns false; when called again with c set it returns true, which ends the scenario.
const char* const kAnimScenarioScript =
    "result = 'none'\n"
    "function scen(s, c, p)\n"
    "  if s == 'anim' then result = Scenario.animate('attack', 'after') end\n"
    "  if s == 'plain' then result = Scenario.animate('attack') end\n"
    "  if s == 'bare' then result = Scenario.animate() end\n"
    "  if s == 'hit' then Scenario.heroattack() end\n"
    "  if s == 'end' then Scenario.animend() end\n"
    "  if s == 'halt' then Scenario.nomove(true) end\n"
    "  if s == 'away' then result = Scenario.teleport('map9.gate') end\n"
    "  if s == 'wait' then Scenario.delay(2, 'later') end\n"
    "  if s == 'talk' then\n"
    "    if c == nil then Scenario.delay(1, 'over') else return true end\n"
    "  end\n"
    "  return false\n"
    "end\n";

class ScenarioAnimTest : public worldtest::WorldTest {
protected:
    // The order matters: the session is in the core before the world is installed, the Scenario
    // function set is installed before lua.init(), and the script is loaded last because run_lua
    // needs a live Lua state. The definition's "scripts/scenario" entry names the Lua function
    // 'scen', which ties the walkers to the script.
    void SetUp() override {
        WorldTest::SetUp();
        auto made = std::make_unique<anim_scenario_session_c>();
        // The raw pointer is taken before the move; afterwards the core owns the session and
        // 'made' is empty.
        session = made.get();
        core->session = std::move(made);
        SetGameUiExists(true);
        world_install();
        install_scenario_lua_set();
        session->lua.init();
        run_lua(kAnimScenarioScript);
        map = clienttest::make_map();
        session->location = map.get();
        definition = clienttest::walker_definition("0.4", {});
        auto* scripts = new servlib::storage_folder_c("scripts");
        scripts->add(new servlib::storage_str_c("scenario", servlib::str_c("scen")));
        definition->add(scripts);
    }
    // The map goes first, while the session and the logic server still exist; the session is
    // dropped before the base fixture tears the core down.
    void TearDown() override {
        map.reset();
        ModuleLogicServer_c::destroy();
        SetGameUiExists(false);
        core->session.reset();
        WorldTest::TearDown();
    }
    // Loads and runs a chunk that returns nothing, so the Lua stack is left as it was on success.
    // A failed ASSERT leaves only this function, not the test that called it.
    void run_lua(const char* source) {
        lua_State* state = session->lua.GetLuaStateMachine();
        ASSERT_EQ(luaL_loadbuffer(state, source, std::strlen(source), "=test"), 0);
        ASSERT_EQ(lua_pcall(state, 0, 0, 0), 0) << lua_tostring(state, -1);
    }
    // Reads the global and sets it back to 'none', so each call reports only what was stored since
    // the previous one. A scenario that stores nothing then shows as "none" and not as an old
    // value. The global must be a boolean, a string or a number, since lua_tostring gives null for
    // other types.
    std::string result() {
        lua_State* state = session->lua.GetLuaStateMachine();
        lua_getglobal(state, "result");
        // The text is copied into a std::string before the pop, because Lua may free its own
        // string once it is off the stack.
        std::string text = lua_isboolean(state, -1) ? (lua_toboolean(state, -1) ? "true" : "false")
                                                    : std::string(lua_tostring(state, -1));
        lua_pop(state, 1);
        run_lua("result = 'none'");
        return text;
    }
    // An animated walking atom of the kind with the scenario script.
    template <class C = client_automoved_c>
    C* actor(std::uint32_t uid, float x, float z, std::uint32_t kind = 6) {
        C* c = add_anim_walker<C>(*map, *definition, uid, x, z, kind);
        // The flag and the animation list are both set by hand, so a test can take away one of
        // them and see which one a script call depends on.
        c->atom->flags |= ATOM_ANIMATED;
        anim_atom(c)->animations = {"idle", "attack"};
        return c;
    }
    // Looks at the head of the brain chain only; null when there is no brain or the head is of
    // another type.
    brain_client_scenario_c* scenario(client_c* c) { return dynamic_cast<brain_client_scenario_c*>(c->brains); }

    // The kinds the tests give to actor(): 2 for heroes, 15 for boats and 6 by default. Declared
    // before the map and the definition, it is destroyed after them.
    worldtest::test_kind_scope_c kinds{2, 6, 15};
    anim_scenario_session_c* session = nullptr;
    std::unique_ptr<game_location_map_c> map;
    std::unique_ptr<servlib::storage_folder_c> definition;
};

// 'attack' with a second argument must both play and leave 'after' stored in the animation
// callback slot. The other three actors each take away one condition and expect false.
TEST_F(ScenarioAnimTest, AnimatePlaysKeptAndKeepsItsCallback) {
    client_automoved_c* c = actor(1, 10.0f, 10.0f);
    c->run_scenario_brain(nullptr, "anim", false);
    ASSERT_NE(scenario(c), nullptr);
    EXPECT_EQ(result(), "true");
    EXPECT_EQ(anim_atom(c)->plays, std::vector<std::string>{"attack kept"});
    EXPECT_STREQ(scenario(c)->callback(brain_client_scenario_c::CB_ANIMATION), "after");

    // An atom that is not animated plays nothing; no arguments is an error.
    client_automoved_c* still = actor(2, 20.0f, 10.0f);
    // The atom still lists "attack", so the refusal can come only from the missing flag.
    still->atom->flags &= ~ATOM_ANIMATED;
    still->run_scenario_brain(nullptr, "plain", false);
    EXPECT_EQ(result(), "false");
    EXPECT_TRUE(anim_atom(still)->plays.empty());
    client_automoved_c* bare = actor(3, 30.0f, 10.0f);
    bare->run_scenario_brain(nullptr, "bare", false);
    EXPECT_EQ(result(), "false");
    EXPECT_TRUE(warned_with("Scenario.animate: incorrect number of params"));
    // An animation the atom lacks: asked for, false.
    client_automoved_c* lacking = actor(4, 40.0f, 10.0f);
    anim_atom(lacking)->animations.clear();
    lacking->run_scenario_brain(nullptr, "plain", false);
    EXPECT_EQ(result(), "false");
    // The play log records the request and not its success: the entry is there although the script
    // got false.
    EXPECT_EQ(anim_atom(lacking)->plays, std::vector<std::string>{"attack kept"});
}

// Uses a real animated atom instead of a recording one, because the result is read from the atom's
// own finished flag.
TEST_F(ScenarioAnimTest, AnimendEndsTheAnimatedAtomsAnimation) {
    atom_create_params_s params;
    params.location = map.get();
    params.uid = 9;
    params.definition = definition.get();
    auto* atom = new scenario_animated_c(params);
    map->add_atom(atom, nullptr);
    auto owned = std::make_unique<client_c>(atom);
    // The raw client pointer is taken before ownership moves into the atom through set_client.
    client_c* c = owned.get();
    atom->set_client(std::move(owned));
    ASSERT_NE(atom->flags & ATOM_ANIMATED, 0u);
    // Cleared first, so that the flag seen after the script can come only from Scenario.animend.
    atom->flags &= ~ATOM_ANIM_FINISHED;
    c->run_scenario_brain(nullptr, "end", false);
    ASSERT_NE(scenario(c), nullptr);
    EXPECT_NE(atom->flags & ATOM_ANIM_FINISHED, 0u);

    // On an atom that is not animated it does nothing.
    client_automoved_c* still = actor(2, 20.0f, 10.0f);
    still->atom->flags &= ~ATOM_ANIMATED;
    still->run_scenario_brain(nullptr, "end", false);
    EXPECT_EQ(still->atom->flags & ATOM_ANIM_FINISHED, 0u);
}

// The script runs on the hero, yet the play lands on the boat: the hero's log stays empty and the
// boat gets the scenario animation flag.
TEST_F(ScenarioAnimTest, TheBoatPlaysForTheHeroItCarries) {
    client_hero_c* hero = actor<client_hero_c>(1, 10.0f, 10.0f, 2);
    client_boat_c* boat = actor<client_boat_c>(2, 12.0f, 10.0f, 15);
    boat->embark(hero);
    ASSERT_EQ(hero->get_boat(), boat);
    hero->run_scenario_brain(nullptr, "plain", false);
    EXPECT_EQ(result(), "true");
    EXPECT_TRUE(anim_atom(hero)->plays.empty());
    EXPECT_EQ(anim_atom(boat)->plays, std::vector<std::string>{"attack kept"});
    EXPECT_NE(boat->atom->flags & ATOM_SCENARIO_ANIMATION, 0u);
}

TEST_F(ScenarioAnimTest, AHeroInABoatStopsTheBoatAndLeavesItToTeleport) {
    client_hero_c* hero = actor<client_hero_c>(1, 10.0f, 10.0f, 2);
    client_boat_c* boat = actor<client_boat_c>(2, 12.0f, 10.0f, 15);
    boat->embark(hero);
    ASSERT_EQ(hero->get_boat(), boat);
    // The boat gets a path leg, a segment of length 5 and a turn speed of 1 by hand, so the zeros
    // checked after the halt show a real change.
    auto* leg = new brain_map_actor_follow_path_c();
    boat->set_brain(leg, false);
    boat->set_angle(0.0f, true);
    boat->start_segment(0.0f, 5.0f, leg, false, false);
    boat->set_turn_speed(1.0f);
    hero->run_scenario_brain(nullptr, "halt", false);
    // Stopped, the boat's walk ended and left its chain.
    EXPECT_FALSE(pathtest::chain_has(boat, BRAIN_FOLLOW_PATH));
    EXPECT_FLOAT_EQ(boat->distance, 0.0f);
    EXPECT_FLOAT_EQ(boat->turn_speed, 0.0f);
    // Stopping must not put the hero ashore; only the teleport below breaks the link.
    EXPECT_EQ(hero->get_boat(), boat);

    client_hero_c* rider = actor<client_hero_c>(3, 30.0f, 30.0f, 2);
    client_boat_c* ferry = actor<client_boat_c>(4, 32.0f, 30.0f, 15);
    ferry->embark(rider);
    rider->run_scenario_brain(nullptr, "away", false);
    EXPECT_EQ(result(), "true");
    // Both sides of the link are checked, since the hero and the boat each keep a reference to the
    // other.
    EXPECT_EQ(rider->get_boat(), nullptr);
    EXPECT_EQ(ferry->rider(), nullptr);
}

// The call comes from the enemy's scenario, but the one who acts is the hero found through the
// session, which is why the hero needs a logic unit first.
TEST_F(ScenarioAnimTest, HeroAttackTurnsTheHeroToTheAtom) {
    client_automoved_c* hero = actor(1, 10.0f, 10.0f, 2);
    // The unit is registered for "fieldmap" with 1, the hero's uid, before attach_logic_unit is
    // asked to bind it.
    clienttest::add_map_unit(session->registry, "hero", "fieldmap", 1);
    ASSERT_TRUE(hero->attach_logic_unit(map.get()));
    session->hero = hero->unit;
    client_automoved_c* enemy = actor(2, 20.0f, 10.0f);
    enemy->run_scenario_brain(nullptr, "hit", false);
    // The attack is logged as "restarted", whereas Scenario.animate gives "kept".
    EXPECT_EQ(anim_atom(hero)->plays, std::vector<std::string>{"attack restarted"});
    EXPECT_NE(hero->flags & CLIENT_TURNING, 0u);
    // The direction is the enemy's position minus the hero's: (20, 10) - (10, 10) = (10, 0).
    EXPECT_FLOAT_EQ(hero->target_angle, brain_direction_angle(10.0f, 0.0f));
    EXPECT_TRUE(anim_atom(enemy)->plays.empty());

    // The hero's own scenario does not attack itself.
    anim_atom(hero)->plays.clear();
    hero->run_scenario_brain(nullptr, "hit", false);
    EXPECT_TRUE(anim_atom(hero)->plays.empty());
    session->hero = nullptr;
}

// Three scenarios are set up: one with a running delay, one that asked for an animation without a
// callback, and one that waits for its animation's callback. Only the second has nothing pending.
TEST_F(ScenarioAnimTest, ScenariosWaitingForNothingEndWhenTheCoreRecordIsLoaded) {
    client_automoved_c* waiting = actor(1, 10.0f, 10.0f);
    waiting->run_scenario_brain(nullptr, "wait", false);
    client_automoved_c* idle = actor(2, 20.0f, 10.0f);
    idle->run_scenario_brain(nullptr, "plain", false);
    client_automoved_c* animating = actor(3, 30.0f, 10.0f);
    animating->run_scenario_brain(nullptr, "anim", false);
    ASSERT_NE(scenario(waiting), nullptr);
    ASSERT_NE(scenario(idle), nullptr);
    ASSERT_NE(scenario(animating), nullptr);

    // The record is empty, so what ends the idle scenario is the load itself and not anything read
    // from the record.
    servlib::storage_folder_c record("core");
    core->load_core(record);
    EXPECT_FALSE(scenario(waiting)->finished());
    EXPECT_TRUE(scenario(idle)->finished());
    // This one played the same 'attack' as the idle one; the stored callback 'after' is what keeps
    // it going.
    EXPECT_FALSE(scenario(animating)->finished());
}

// Follows one stop of a way walk: arrival at "a", the scenario pushed over the walk, its end, and
// the leg towards "b". Two timer sets are involved: the arrival notice runs on the real-time
// timers, the scenario's delay on the log timers.
TEST_F(ScenarioAnimTest, ANodeScenarioSuspendsTheWayWalkWhichResumesWithTheLeaveRollOnly) {
    client_automoved_c* c = actor(1, 10.0f, 10.0f);
    clienttest::add_map_unit(session->registry, "npc", "fieldmap", 1);
    ASSERT_TRUE(c->attach_logic_unit(map.get()));
    // Node "a" under the client: a scenario at every stop, then always on
    // to node "b".
    auto paths = std::make_unique<servlib::storage_folder_c>("paths");
    auto* route = new servlib::storage_folder_c("route");
    path_node_s a;
    a.x = 10.0f;
    a.y = 10.0f;
    a.wr = 0.5f;
    a.cr = -1.0f;
    a.t = servlib::str_c("a");
    // Two bytes of 100 packed into one value, 100 + 25600 = 25700; they stand for the "every stop"
    // and "always on" of the note above.
    a.d = 100u | (100u << 8);
    a.s = servlib::str_c("talk");
    a.g = servlib::str_c("b");
    // save() returns an owning pointer; release() hands the record over to the route folder.
    route->add(a.save().release());
    path_node_s b;
    b.x = 30.0f;
    b.y = 10.0f;
    b.wr = 0.5f;
    b.t = servlib::str_c("b");
    route->add(b.save().release());
    paths->add(route);
    map->paths.load(*paths);

    auto* way = new brain_map_actor_way_walk_c("route");
    c->set_brain(way, false);
    EXPECT_EQ(way->current, 0);
    // The client stands at the node: the arrival comes as a deferred notice.
    core->realtime_timers.update(0.1);
    ASSERT_NE(scenario(c), nullptr);
    // The way walk stays in the chain right under the scenario, so it can go on from its own state
    // once the scenario is gone.
    EXPECT_EQ(c->brains->next, way);
    EXPECT_NE(way->flags & brain_map_actor_way_walk_c::kSuspended, 0u);
    EXPECT_NE(way->flags & brain_map_actor_way_walk_c::kScenarioStarted, 0u);
    EXPECT_EQ(way->nodes.node(0)->visits, 2);

    // The scenario's countdown ends it; the way-walk brain goes on to "b".
    core->log_timers.update(1.5);
    c->update(0.1f);
    // Both flags must drop together: the walk is no longer held, and the scenario of "a" is not
    // run a second time before leaving.
    EXPECT_EQ(way->flags & (brain_map_actor_way_walk_c::kScenarioStarted | brain_map_actor_way_walk_c::kSuspended),
              0u);
    EXPECT_EQ(way->current, 1);
    EXPECT_EQ(way->previous, 0);
    ASSERT_NE(c->brains, nullptr);
    EXPECT_EQ(c->brains->type, BRAIN_FOLLOW_PATH);
    // The leg to "b" is a separate follow-path brain on top of the way walk, which waits below it.
    EXPECT_EQ(c->brains->next, way);
}

}  // namespace
