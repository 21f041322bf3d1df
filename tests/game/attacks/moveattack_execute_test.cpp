// The move-attack's execution: where the unit ends, whom it strikes, the
// events it queues and what it spends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "game/arena/arena_commands.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_walk_events.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/anim_frame_event.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/client_map_objects.h"
#include "engine/qvt/scene/animation.h"
#include "game/core/achtung.h"
#include "game/core/anim_description.h"
#include "game/core/core_hooks.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_core.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

using matest::MoveAttackTest;

constexpr const char* k_walk_end = "move_event_s in aa_attack_moveattack_c::v_execute::move_event_temp_s::dtag";

class MoveAttackRun : public MoveAttackTest {
protected:
    // The blows queued, in order.
    std::vector<const cmd_server_arena_actor_damage_c*> blows() const {
        std::vector<const cmd_server_arena_actor_damage_c*> out;
        for (const auto& e : arena->running_events)
            if (auto* c = dynamic_cast<const move_event_command_s*>(e.get()))
                if (auto* d = dynamic_cast<const cmd_server_arena_actor_damage_c*>(c->command.get())) out.push_back(d);
        return out;
    }
    std::vector<const client_arena_actor_c*> struck() const {
        std::vector<const client_arena_actor_c*> out;
        for (const auto* b : blows()) out.push_back(b->blow.target);
        return out;
    }
    std::size_t count_of(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& e : arena->running_events) n += name == e->class_name() ? 1u : 0u;
        return n;
    }
    const move_event_s* first_of(const std::string& name) const {
        for (const auto& e : arena->running_events)
            if (name == e->class_name()) return e.get();
        return nullptr;
    }
};

TEST_F(MoveAttackRun, BesideTheTargetTheUnitStrikesWithoutWalking) {
    matest::unit_s u = unit(1, 33, 5);
    matest::unit_s enemy = unit(4, 34);  // neighbour 1 of 33
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(34, 4)));
    EXPECT_EQ(cell(33)->atom, u.atom);
    EXPECT_EQ(struck(), std::vector<const client_arena_actor_c*>{enemy.client});
    EXPECT_EQ(blows()[0]->blow.damage, 3);
    EXPECT_TRUE(blows()[0]->retaliate);
    EXPECT_EQ(count_of(k_walk_end), 0u);  // no walk, no move state
    EXPECT_EQ(count_of("move_event_move_done_s"), 0u);  // the blow ends the move
    EXPECT_EQ(count_of("move_event_run_sequence_s"), 2u);  // the reaction and the attacker's
    EXPECT_EQ(u.block->movement_left, 4);
    EXPECT_TRUE(a->has_flag(ATTACK_STRUCK));
    // The attacker's pose is its own again.
    EXPECT_EQ(u.client->position[0], 0.0f);
    EXPECT_FALSE(warned_with("events detected during moveattack"));
    // Selections the attack does not act on.
    EXPECT_FALSE(a->v_execute(params(33)));  // its own cell
    cell(20)->cell_attack = nullptr;
    EXPECT_FALSE(a->v_execute(params(20)));  // a cell it did not offer
    EXPECT_FALSE(warned_with("events detected during moveattack"));
}

// The strike turns and places both units only for the damage computation:
// afterwards each stands and faces as before, and the arena collects no
// more events.
TEST_F(MoveAttackRun, TheStrikeGivesBothUnitsTheirPosesBack) {
    matest::unit_s u = unit(1, 33, 5);
    matest::unit_s enemy = unit(4, 34);
    const float own_position[4] = {7.0f, 8.0f, 9.0f, 1.0f};
    const float enemy_position[4] = {-3.0f, 2.0f, 5.0f, 1.0f};
    std::copy(std::begin(own_position), std::end(own_position), u.client->position);
    std::copy(std::begin(enemy_position), std::end(enemy_position), enemy.client->position);
    // Neither faces along the blow (directions 1 and 4).
    const float own_angle = chesscell_c::direction_to_angle(3);
    const float enemy_angle = chesscell_c::direction_to_angle(2);
    u.client->angle = own_angle;
    enemy.client->angle = enemy_angle;
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(34, 4)));
    ASSERT_EQ(struck(), std::vector<const client_arena_actor_c*>{enemy.client});
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(u.client->position[i], own_position[i]) << i;
        EXPECT_EQ(enemy.client->position[i], enemy_position[i]) << i;
    }
    EXPECT_EQ(u.client->angle, own_angle);
    EXPECT_EQ(enemy.client->angle, enemy_angle);
    EXPECT_EQ(arena->collect_list, nullptr);
}

// Every struck unit reacts once, at the strike (time 0 of the strike: its
// scripts' events are collected and shifted by it), with the death flag.
TEST_F(MoveAttackRun, EachStruckUnitReactsWithItsDeathFlag) {
    ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(),
                            "reactions = ''\n"
                            "function ondamage_common(s, h, k, side) "
                            "reactions = reactions .. string.format('%g/%g/%s/%d ', s, h, tostring(k), side) end\n"),
              0);
    damage("30");
    matest::unit_s u = unit(1, 33, 5);
    unit(4, 34, 5, CELL_ATOM_CHESSPIECE, 1);  // killed by the blow
    unit(4, cell(33)->neighbour(0)->id);      // a side target that survives
    unit(4, cell(33)->neighbour(2)->id, 5, CELL_ATOM_CHESSPIECE, 1);
    aa_attack_moveattack_c* a = attack(u, {{"options", "4"}});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(34, 4)));
    ASSERT_EQ(blows().size(), 3u);
    lua_State* L = session->lua.GetLuaStateMachine();
    lua_getglobal(L, "reactions");
    const std::string reactions = lua_tostring(L, -1);
    lua_pop(L, 1);
    // The main target first, then the side targets in their order; each
    // dies when its result empties the stack.
    EXPECT_EQ(reactions, "0/0/true/1 0/0/false/1 0/0/true/1 ");
}

// A bare cell of the boss's area strikes the boss when its cell script
// accepts the attack there; side cells of the same area strike it no
// second time.
TEST_F(MoveAttackRun, ABossAreaCellStrikesTheBossWhereItsCellScriptAccepts) {
    lua_State* L = session->lua.GetLuaStateMachine();
    ASSERT_EQ(luaL_dostring(L, "accept = true\nfunction boss_cell(cell, part) return accept end"), 0);
    struct case_s {
        bool accept;
        const char* options;
        std::size_t blows;
    } cases[] = {{true, "0", 1u}, {true, "4", 1u}, {false, "0", 0u}, {false, "4", 0u}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.accept ? " accepted" : " refused"));
        arena->running_events.clear();
        data->units.clear();
        for (const auto& cl : arena->board->cells) {
            cl->atom = nullptr;
            cl->props &= ~CELL_PROP_BOSS_MASK;
        }
        matest::unit_s u = unit(1, 33, 5);
        // 34 is the target (direction 1 from 33), the 3in1 side cells are
        // 33's neighbours 0 and 2: all of the boss's area.
        matest::unit_s b = boss(57, "boss_cell", {34, cell(33)->neighbour(0)->id, cell(33)->neighbour(2)->id});
        lua_pushboolean(L, c.accept ? 1 : 0);
        lua_setglobal(L, "accept");
        aa_attack_moveattack_c* a = attack(u, {{"options", c.options}});
        offered(a);
        cell(34)->cell_attack = a;
        ASSERT_TRUE(a->v_execute(params(34, 4)));
        ASSERT_EQ(blows().size(), c.blows);
        if (c.blows == 0) {
            EXPECT_FALSE(a->has_flag(ATTACK_STRUCK));
            continue;
        }
        EXPECT_EQ(blows()[0]->blow.target, b.client);
        EXPECT_EQ(blows()[0]->blow.damage, 3);
        EXPECT_EQ(cell(33)->atom, u.atom);  // it struck from where it stood
        EXPECT_TRUE(a->has_flag(ATTACK_STRUCK));
    }
}

TEST_F(MoveAttackRun, AWalkEndsBesideTheTargetAndSpendsItsSteps) {
    matest::unit_s u = unit(1, 30, 6);
    unit(4, 35);
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(35, 4)));
    EXPECT_EQ(cell(34)->atom, u.atom);
    EXPECT_EQ(cell(30)->atom, nullptr);
    EXPECT_EQ(u.block->movement_left, 1);  // the path's five steps
    EXPECT_EQ(count_of(k_walk_end), 1u);
    EXPECT_EQ(u.client->move_state, 0);
    EXPECT_EQ(blows().size(), 1u);
    // The damage command and the reactions wait for the strike; for units
    // without animations every time is 0.
    for (const auto& e : arena->running_events) EXPECT_EQ(e->start, 0.0f) << e->class_name();
    // A queued event left from before is reported.
    offered(a);
    u.block->movement_left = 6;
    EXPECT_TRUE(a->v_execute(params(33)));
    EXPECT_TRUE(warned_with("events detected during moveattack"));
}

TEST_F(MoveAttackRun, SideCellsByOption) {
    struct case_s {
        const char* options;
        bool retaliation;
        std::size_t blows;
        bool exclusive_message;
    };
    const case_s cases[] = {
        // The message case last: the warnings are collected over the test.
        {"0", false, 1, false}, {"4", false, 3, false}, {"8", false, 6, false},
        {"8", true, 1, false},  {"512", false, 2, false}, {"12", false, 3, true},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << (c.retaliation ? " retaliation" : ""));
        arena->running_events.clear();
        for (const auto& cc : arena->board->cells) cc->atom = nullptr;
        matest::unit_s u = unit(1, 33, 5);
        // The target at neighbour 1, enemies on every other neighbour and
        // behind the target.
        for (int d = 0; d < 6; ++d) unit(4, cell(33)->neighbour(d)->id);
        unit(4, cell(34)->neighbour(1)->id);
        aa_attack_moveattack_c* a = attack(u, {{"options", c.options}});
        offered(a);
        ASSERT_TRUE(a->v_execute(params(34, 4, c.retaliation)));
        EXPECT_EQ(blows().size(), c.blows);
        EXPECT_EQ(warned_with("mutually exclusive options detected: 3in1 and 6in1. 3in1 used."), c.exclusive_message);
        for (std::size_t i = 1; i < blows().size(); ++i) {
            EXPECT_NE(blows()[i]->blow.flags & DAMAGE_NO_FOLLOWUP, 0u);
            EXPECT_FALSE(blows()[i]->retaliate);
        }
        if (c.exclusive_message) {
            // The two cells beside both: neighbours 0 and 2 of the attacker.
            const auto targets = struck();
            EXPECT_EQ(targets[1]->atom, cell(cell(33)->neighbour(0)->id)->atom);
            EXPECT_EQ(targets[2]->atom, cell(cell(33)->neighbour(2)->id)->atom);
        }
    }
}

TEST_F(MoveAttackRun, OwnSideSideTargetsOnlyWithTheAnySideOption) {
    for (const char* options : {"4", "5"}) {
        SCOPED_TRACE(options);
        arena->running_events.clear();
        for (const auto& cc : arena->board->cells) cc->atom = nullptr;
        matest::unit_s u = unit(1, 33, 5);
        unit(4, 34);
        matest::unit_s ally = unit(1, cell(33)->neighbour(0)->id);
        matest::unit_s enemy = unit(4, cell(33)->neighbour(2)->id);
        aa_attack_moveattack_c* a = attack(u, {{"options", options}});
        offered(a);
        ASSERT_TRUE(a->v_execute(params(34, 4)));
        const auto targets = struck();
        const bool ally_struck = std::find(targets.begin(), targets.end(), ally.client) != targets.end();
        EXPECT_EQ(ally_struck, std::string(options) == "5");
        EXPECT_NE(std::find(targets.begin(), targets.end(), enemy.client), targets.end());
    }
}

TEST_F(MoveAttackRun, ATrapStopsTheWalkAndNobodyIsStruck) {
    matest::unit_s u = unit(1, 30, 6);
    unit(4, 35);
    atom_pawn_c* trap = new atom_pawn_c(atom_create_params_s{});
    std::unique_ptr<atom_c> owned_trap(trap);
    trap->set_location(arena.get());
    cell(32)->trap = trap;
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(35, 4)));
    EXPECT_TRUE(blows().empty());
    EXPECT_EQ(cell(32)->atom, u.atom);
    EXPECT_EQ(cell(34)->atom, nullptr);
    EXPECT_EQ(u.block->movement_left, 4);
    EXPECT_FALSE(a->has_flag(ATTACK_STRUCK));
    // The move ends for the unit.
    const auto* done = dynamic_cast<const move_event_move_done_s*>(first_of("move_event_move_done_s"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->unit.get<client_arena_actor_c>(), u.client);
    cell(32)->trap = nullptr;
    trap->set_location(nullptr);
}

// A trap with a script springs as the walk arrives on its cell: its script
// runs once, and the end of the move it asks for
// (after its own events) is the only one queued, not before the walk's end.
TEST_F(MoveAttackRun, AScriptedTrapSpringsOnArrivalAndEndsTheMoveOnce) {
    matest::unit_s u = unit(1, 30, 6);
    unit(4, 35);
    lua_State* L = session->lua.GetLuaStateMachine();
    ASSERT_EQ(luaL_dostring(L, "sprung = 0\nfunction spring() sprung = sprung + 1 return true end"), 0);
    servlib::storage_folder_c* main = nullptr;
    auto definition = worldtest::make_definition("spikes", "pawn", &main);
    auto* scripts = new servlib::storage_folder_c("scripts");
    scripts->add(new servlib::storage_str_c("pl_trap", "spring"));
    definition->add(scripts);
    atom_create_params_s p;
    p.definition = definition.get();
    auto* trap = new atom_pawn_c(p);
    std::unique_ptr<atom_c> owned_trap(trap);
    trap->set_location(arena.get());
    cell(32)->trap = trap;
    const float own_angle = chesscell_c::direction_to_angle(3);
    u.client->angle = own_angle;
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(35, 4)));
    // The trap's events were collected and queued: the arena collects no
    // more; nobody was struck, so the unit's facing is untouched.
    EXPECT_EQ(arena->collect_list, nullptr);
    EXPECT_EQ(u.client->angle, own_angle);
    lua_getglobal(L, "sprung");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 1);
    EXPECT_EQ(cell(32)->atom, u.atom);
    EXPECT_TRUE(blows().empty());
    ASSERT_EQ(count_of("move_event_move_done_s"), 1u);
    const move_event_s* walk_end = first_of(k_walk_end);
    ASSERT_NE(walk_end, nullptr);
    EXPECT_GE(first_of("move_event_move_done_s")->start, walk_end->start);
    cell(32)->trap = nullptr;
    trap->set_location(nullptr);
}

TEST_F(MoveAttackRun, ARetaliationNeverChargesAndCostsNothing) {
    for (const bool retaliation : {false, true}) {
        SCOPED_TRACE(retaliation);
        arena->running_events.clear();
        for (const auto& cc : arena->board->cells) cc->atom = nullptr;
        matest::unit_s u = unit(1, 30, 10);
        unit(4, 35);
        aa_attack_moveattack_c* a = attack(u, {{"rush_dmg_inc", "100"}});
        offered(a);
        ASSERT_TRUE(a->v_execute(params(35, 4, retaliation)));
        ASSERT_EQ(blows().size(), 1u);
        // A charge over five straight cells: 1 + 4 x 100 %.
        EXPECT_EQ(blows()[0]->blow.damage, retaliation ? 3 : 15);
        EXPECT_EQ(blows()[0]->counter, retaliation);
        EXPECT_EQ(u.block->movement_left, retaliation ? 10 : 5);
    }
}

// The two cells the path script below links to each other (none: it
// changes nothing).
chesscell_c* g_moveattack_loop_cells[2] = {nullptr, nullptr};

// A path script that keeps the path and makes the search's came-from links
// of the two cells point at each other.
int moveattack_loop_links(lua_State*) {
    chesscell_c* a = g_moveattack_loop_cells[0];
    chesscell_c* b = g_moveattack_loop_cells[1];
    if (a != nullptr && b != nullptr) {
        a->came_from = b;
        b->came_from = a;
    }
    return 0;
}

// The charge goes back to the unit along the cells' came-from links; links
// that run in a circle end that walk after as many steps as the board has
// cells, and the unit walks its plain path. From 32 the charge line behind
// the target at 35 runs to 30, past the unit, and comes back through 31.
TEST_F(MoveAttackRun, AChargeWhoseLinksLoopWalksThePlainPath) {
    lua_State* L = session->lua.GetLuaStateMachine();
    lua_pushcfunction(L, &moveattack_loop_links);
    lua_setglobal(L, "loop_links");
    struct case_s {
        const char* name;
        bool loop;
        int movement_left;  // 10 less the path's steps, the one onto the target too
    };
    const case_s cases[] = {
        {"linked back to the unit", false, 3},  // 32-31-30-31-32-33-34-35
        {"linked in a circle", true, 7},        // 32-33-34-35
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        arena->running_events.clear();
        for (const auto& cc : arena->board->cells) cc->atom = nullptr;
        matest::unit_s u = unit(1, 32, 10);
        matest::unit_s enemy = unit(4, 35);
        aa_attack_moveattack_c* a = attack(u, {{"rush_dmg_inc", "100"}, {"fixpath", "loop_links"}});
        offered(a);
        g_moveattack_loop_cells[0] = c.loop ? cell(30) : nullptr;
        g_moveattack_loop_cells[1] = c.loop ? cell(31) : nullptr;
        const bool executed = a->v_execute(params(35, 4));
        g_moveattack_loop_cells[0] = g_moveattack_loop_cells[1] = nullptr;
        ASSERT_TRUE(executed);
        if (c.loop) {
            ASSERT_EQ(cell(31)->came_from, cell(30));  // the links did loop
        }
        EXPECT_EQ(cell(34)->atom, u.atom);
        EXPECT_EQ(cell(32)->atom, nullptr);
        EXPECT_EQ(u.block->movement_left, c.movement_left);
        ASSERT_EQ(struck(), std::vector<const client_arena_actor_c*>{enemy.client});
        // The blow's factor counts the straight cells behind the target
        // (34 to 30: 1 + 4 x 100 %) whichever way the unit came.
        EXPECT_EQ(blows()[0]->blow.damage, 15);
    }
}

TEST_F(MoveAttackRun, WithoutEndmoveTheMoveEndsAtOnceAndAUseIsSpent) {
    matest::unit_s u = unit(1, 33, 5);
    unit(4, 34);
    aa_attack_moveattack_c* a = attack(u, {{"endmove", "0"}, {"moves", "2"}});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(34, 4)));
    const move_event_s* done = first_of("move_event_move_done_s");
    ASSERT_NE(done, nullptr);
    EXPECT_FLOAT_EQ(done->start, 0.1f);
    EXPECT_EQ(a->moves_left, 1);
    EXPECT_NE(blows()[0]->blow.flags & DAMAGE_NO_FOLLOWUP, 0u);
}

TEST_F(MoveAttackRun, AWalkWithoutAStrikeKeepsAStrikeCountedUse) {
    matest::unit_s u = unit(1, 30, 6);
    aa_attack_moveattack_c* a = attack(u, {{"options", "2"}, {"moves", "2"}, {"reload", "2"}});
    a->flags |= ATTACK_STRUCK;  // from an earlier strike
    offered(a);
    ASSERT_TRUE(a->v_execute(params(32)));
    EXPECT_FALSE(a->has_flag(ATTACK_STRUCK));
    EXPECT_FALSE(a->use());
    EXPECT_EQ(a->moves_left, 2);
    EXPECT_EQ(a->reload_countdown, 0);
    EXPECT_EQ(cell(32)->atom, u.atom);
    EXPECT_EQ(u.block->movement_left, 4);
    // The walk ends the move for the unit.
    EXPECT_EQ(count_of("move_event_move_done_s"), 1u);
}

TEST_F(MoveAttackRun, ATeleportLandsBesideTheTargetForItsCellDistance) {
    matest::unit_s u = unit(1, 30, 3);
    matest::unit_s enemy = unit(4, 33);
    aa_attack_moveattack_c* a = attack(u, {{"options", "32"}});
    const std::vector<int> cells = offered(a);
    ASSERT_NE(std::find(cells.begin(), cells.end(), 33), cells.end());
    // Four cells away: beyond the allowance.
    EXPECT_EQ(std::find(cells.begin(), cells.end(), 34), cells.end());
    chesscell_c* landing = cell(33)->find_neighbour_or_free(cell(30));
    ASSERT_NE(landing, nullptr);
    ASSERT_TRUE(a->v_execute(params(33)));
    EXPECT_EQ(landing->atom, u.atom);
    EXPECT_EQ(cell(30)->atom, nullptr);
    EXPECT_EQ(struck(), std::vector<const client_arena_actor_c*>{enemy.client});
    EXPECT_EQ(u.block->movement_left, 0);  // the cell distance 3
}

TEST_F(MoveAttackRun, ADirectionOffTheSixIsRefused) {
    matest::unit_s u = unit(1, 33, 5);
    unit(4, 34);
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    const float own_angle = chesscell_c::direction_to_angle(3);
    u.client->angle = own_angle;
    for (std::int32_t d : {6, -2, 100}) {
        EXPECT_FALSE(a->v_execute(params(34, d))) << d;
        EXPECT_EQ(arena->collect_list, nullptr) << d;
        EXPECT_EQ(u.client->angle, own_angle) << d;
        attack_selection_s s = select(34, d);
        EXPECT_TRUE(a->check_selection(arena.get(), 0, s));
        EXPECT_EQ(s.direction, -1) << d;
    }
    EXPECT_TRUE(arena->running_events.empty());
    EXPECT_EQ(u.block->movement_left, 5);
}

TEST_F(MoveAttackRun, AOneStepWalkLeavesTheStartCell) {
    matest::unit_s u = unit(1, 30, 6);
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(31)));
    EXPECT_EQ(cell(31)->atom, u.atom);
    EXPECT_EQ(cell(30)->atom, nullptr);
    EXPECT_EQ(u.block->movement_left, 5);
    EXPECT_EQ(count_of(k_walk_end), 1u);
}

TEST_F(MoveAttackRun, ABoxIsTakenAtTheArrivalForAllActionPoints) {
    matest::unit_s u = unit(1, 30, 6);
    atom_c* box = atoms.make(CELL_ATOM_BOX, 2);
    auto box_client = std::make_unique<client_box_c>(box);
    box_client->flags |= CLIENT_BOX_SELF_DESTRUCT;  // a box that goes once taken
    box->set_client(std::move(box_client));
    cell(35)->atom = box;
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(35, 4)));
    EXPECT_TRUE(blows().empty());
    EXPECT_EQ(u.block->movement_left, 0);
    const auto* take = dynamic_cast<const move_event_takebox_s*>(first_of("move_event_takebox_s"));
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->start, 0.0f);
    EXPECT_TRUE(take->player_side);
    EXPECT_EQ(cell(34)->atom, u.atom);
    // Run, it takes the box off the board.
    for (const auto& e : arena->running_events)
        if (std::string(e->class_name()) == "move_event_takebox_s") e->execute(arena.get());
    EXPECT_EQ(cell(35)->atom, nullptr);
}


// A blow that kills the stack gives it a death step linked to the unit (its
// end makes the unit die), even without a "death" animation; a wound adds
// no linked step.
TEST_F(MoveAttackRun, AKilledStackGetsItsLinkedDeathStep) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "wounded");
        arena->running_events.clear();
        for (const auto& c : arena->board->cells) c->atom = nullptr;
        damage(killed ? "100" : "3");
        matest::unit_s u = unit(1, 33, 5);
        matest::unit_s struck = unit(4, -1, 5, CELL_ATOM_CHESSPIECE, killed ? 1 : 10);
        // The struck stack stands as an animated piece with the same client.
        atom_create_params_s p;
        auto piece = std::make_unique<matest::animated_piece_c>(p);
        piece->set_client(std::make_unique<client_chesspiece_c>(piece.get()));
        auto* client = static_cast<client_arena_actor_c*>(piece->client());
        client->side = 4;
        client->unit_flags = UNIT_FLAG_TAKEDMG;
        client->logic_params = struck.block;
        client->count = struck.block->count;
        piece->set_location(arena.get());
        struck.block->owner = client;
        std::replace(data->units.begin(), data->units.end(), struck.client, client);
        cell(34)->atom = piece.get();
        aa_attack_moveattack_c* a = attack(u, {});
        offered(a);
        ASSERT_TRUE(a->v_execute(params(34, 4)));
        std::size_t linked = 0;
        bool reaction = false;
        for (const auto& e : arena->running_events)
            if (auto* run = dynamic_cast<const move_event_run_sequence_s*>(e.get()); run != nullptr && run->target.get<client_arena_actor_c>() == client) {
                reaction = true;
                ASSERT_TRUE(run->sequence);
                for (const auto& step : run->sequence->steps)
                    linked += (step->options.word & ANIM_OPTION_LINKED) != 0 ? 1u : 0u;
            }
        EXPECT_TRUE(reaction);
        EXPECT_EQ(linked, killed ? 1u : 0u);
        arena->running_events.clear();
        cell(34)->atom = nullptr;
        piece->set_location(nullptr);
    }
}

}  // namespace

namespace {

// Timed animations without meshes: an atom's "animations" entry "frames" or
// "frames:key" plays that many frames at 10 a second; the key is a frame
// event "hit" at that frame (the attack's and the reaction's shared mark).
class matimed_animation_c final : public Animation_c {
public:
    explicit matimed_animation_c(std::int32_t frames) : frames_(frames) {
        SetFrameRate(10.0f);
        SetFrameRange(0, frames - 1);
    }
    bool Advance(double) override { return true; }
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t) override { return out; }
    std::int32_t GetFrameCount() override { return frames_; }
    std::int32_t GetBoneCount() override { return 0; }
    const char* GetName() override { return "matimed"; }
    Animation_c* Clone() override { return new matimed_animation_c(frames_); }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }

private:
    std::int32_t frames_;
};

class matimed_description_c final : public anim_description_s {
public:
    matimed_description_c(std::int32_t frames, std::int32_t key) : frames_(frames), key_(key) {}
    bool is_valid() const override { return frames_ > 1; }
    bool is_empty() const override { return false; }
    float get_length(bool, const char* label) override {
        return static_cast<float>(label != nullptr ? key_ : frames_ - 1) / 10.0f;
    }
    Animation_c* create_animation(bool, anim_create_out_s* out) override {
        if (out != nullptr && out->events != nullptr && key_ >= 0)
            out->events->append(new anim_frame_event_s(static_cast<float>(key_), servlib::str_c("hit")));
        return new matimed_animation_c(frames_);
    }
    Animation_c* restart_animation(Animation_c*, bool fast, anim_create_out_s* out) override {
        return create_animation(fast, out);
    }

private:
    std::int32_t frames_, key_;
};

anim_description_s* matimed_create(const char*, const servlib::storage_folder_c&, const char*, const char* value) {
    int frames = 0, key = -1;
    if (std::sscanf(value, "%d:%d", &frames, &key) < 1) return nullptr;
    return new matimed_description_c(frames, key);
}

// Seconds of a sequence's steps named so (at 10 frames a second).
constexpr float k_timed_start = 0.5f, k_timed_move = 0.4f, k_timed_stop = 0.3f;
constexpr float k_timed_attack = 2.0f, k_timed_attack_key = 1.5f;
constexpr float k_timed_ouch = 2.0f, k_timed_ouch_key = 0.5f;

// The move-attack with animated units: the attacker's kind "walker" walks,
// stops and attacks (its key 1.5 s in), the struck kind "stander" reacts
// with "ouch" (its key 0.5 s in).
class MoveAttackTimed : public MoveAttackRun {
protected:
    void SetUp() override {
        saved_create_ = CoreHooks().create_anim_description;
        MoveAttackRun::SetUp();
        CoreHooks().create_anim_description = &matimed_create;
        core->clear_anim_descs();
        kind("walker", {{"start", "6"}, {"move", "5"}, {"stop", "4"}, {"attack", "21:15"}});
        kind("stander", {{"ouch", "21:5"}});
        ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(),
                                "function apply_damage(a, t, h, mode, cf, cc, flag) return 3, 0, 'ouch', 'fall' end"),
                  0);
    }
    void TearDown() override {
        arena->running_events.clear();
        for (auto& p : pieces_) {
            for (auto& c : arena->board->cells)
                if (c->atom == p.get()) c->atom = nullptr;
            p->set_location(nullptr);
        }
        // The core goes with the base fixture's tear-down: its descriptions
        // and the hook go first.
        core->clear_anim_descs();
        CoreHooks().create_anim_description = saved_create_;
        MoveAttackRun::TearDown();
        pieces_.clear();
    }
    void kind(const char* name, std::initializer_list<std::pair<const char*, const char*>> animations) {
        auto def = worldtest::make_definition(name, "chesspiece");
        auto* folder = new servlib::storage_folder_c("animations");
        for (const auto& [a, v] : animations) folder->add(new servlib::storage_str_c(a, servlib::str_c(v)));
        def->add(folder);
        core->atoms.insert_owned(name, def.release());
    }
    // A stack whose atom is an animated piece of that kind.
    matest::unit_s animated(const char* name, std::uint32_t side, int cell_id, std::int32_t ap = 5) {
        matest::unit_s u = unit(side, -1, ap);
        atom_create_params_s p;
        auto piece = std::make_unique<matest::animated_piece_c>(p);
        piece->set_name(servlib::str_c(name));
        piece->set_client(std::make_unique<client_chesspiece_c>(piece.get()));
        auto* client = static_cast<client_arena_actor_c*>(piece->client());
        client->side = side;
        client->unit_flags = UNIT_FLAG_TAKEDMG;
        client->logic_params = u.block;
        client->count = u.block->count;
        u.block->owner = client;
        piece->set_location(arena.get());
        std::replace(data->units.begin(), data->units.end(), u.client, client);
        cell(cell_id)->atom = piece.get();
        u.atom = piece.get();
        u.client = client;
        pieces_.push_back(std::move(piece));
        return u;
    }
    // The queued sequence run of that unit.
    const move_event_run_sequence_s* run_of(const matest::unit_s& u) const {
        for (const auto& e : arena->running_events)
            if (auto* run = dynamic_cast<const move_event_run_sequence_s*>(e.get()))
                if (run->target.get<client_arena_actor_c>() == u.client) return run;
        return nullptr;
    }
    static std::vector<std::string> step_names(const move_event_run_sequence_s& run) {
        std::vector<std::string> out;
        if (run.sequence)
            for (const auto& step : run.sequence->steps) out.emplace_back(step->name.c_str());
        return out;
    }
    const move_event_s* damage_command() const {
        for (const auto& e : arena->running_events)
            if (auto* c = dynamic_cast<const move_event_command_s*>(e.get()))
                if (dynamic_cast<const cmd_server_arena_actor_damage_c*>(c->command.get()) != nullptr) return e.get();
        return nullptr;
    }

    decltype(CoreHooks().create_anim_description) saved_create_ = nullptr;
    std::vector<std::unique_ptr<matest::animated_piece_c>> pieces_;
};

// Beside the target the attacker's sequence is the strike alone; from
// afar its walk comes first.
TEST_F(MoveAttackTimed, BesideTheTargetNoWalkStepIsPlayed) {
    struct case_s {
        const char* name;
        int from;
        std::vector<std::string> steps;
    };
    const case_s cases[] = {
        {"beside", 34, {"attack"}},
        {"three cells off", 32, {"start", "move", "stop", "attack"}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        arena->running_events.clear();
        for (const auto& cc : arena->board->cells) cc->atom = nullptr;
        // The target at 35, the attacker on the same row, facing it.
        matest::unit_s u = animated("walker", 1, c.from, 6);
        u.client->angle = chesscell_c::direction_to_angle(1);
        animated("stander", 4, 35);
        aa_attack_moveattack_c* a = attack(u, {});
        offered(a);
        ASSERT_TRUE(a->v_execute(params(35, 4)));
        const move_event_run_sequence_s* own = run_of(u);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(step_names(*own), c.steps);
    }
}

// The blow lands at the attacker's key; the reaction starts so that its
// own key meets it.
TEST_F(MoveAttackTimed, TheDamageCommandWaitsForTheKeyAndTheReactionMeetsIt) {
    matest::unit_s u = animated("walker", 1, 34);
    u.client->angle = chesscell_c::direction_to_angle(1);
    matest::unit_s enemy = animated("stander", 4, 35);
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(35, 4)));
    const move_event_s* blow = damage_command();
    ASSERT_NE(blow, nullptr);
    EXPECT_NEAR(blow->start, k_timed_attack_key, 1e-4f);
    const move_event_run_sequence_s* reaction = run_of(enemy);
    ASSERT_NE(reaction, nullptr);
    EXPECT_EQ(step_names(*reaction), std::vector<std::string>{"ouch"});
    EXPECT_NEAR(reaction->start, k_timed_attack_key - k_timed_ouch_key, 1e-4f);
    const move_event_run_sequence_s* own = run_of(u);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->start, 0.0f);
}

// One move is one use of the attack in hand: with "endmove" the end of the
// turn counts it; without, the strike has counted it and the end of the
// turn does not count it again; an attack that counts only a strike
// (option 2) counts nothing for a walk. The use comes before the round's
// reload countdown (reload 2 ends at 1).
TEST_F(MoveAttackRun, TheEndOfAMoveCountsTheAttacksUseOnce) {
    struct case_s {
        const char* what;
        const char* endmove;
        const char* options;
        bool strike;  // an enemy beside the unit is struck; else a walk
        bool completed;
        std::int32_t countdown;
        std::int32_t moves_left;
    };
    const case_s cases[] = {
        {"endmove, strike", "1", "0", true, true, 1, 1},
        {"endmove, walk", "1", "0", false, true, 1, 1},
        {"endmove, strike, not completed", "1", "0", true, false, 0, 2},
        {"no endmove, strike", "0", "0", true, true, 1, 1},
        {"no endmove, strike, not completed", "0", "0", true, false, 1, 1},
        {"strike counted, strike", "1", "2", true, true, 1, 1},
        {"strike counted, walk", "1", "2", false, true, 0, 2},
        {"no endmove, strike counted, walk", "0", "2", false, true, 0, 2},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        matest::unit_s u = unit(1, c.strike ? 33 : 30, 6);
        if (c.strike) unit(4, 34);
        auto f = attacktest::folder(
            "hit", {{"endmove", c.endmove}, {"options", c.options}, {"moves", "2"}, {"reload", "2"}});
        attacktest::add_damage(*f, {{"physical", "2"}});
        u.block->add_attack(std::make_unique<aa_attack_moveattack_c>(u.client, f.get()));
        u.block->current_attack = 0;
        u.block->params[PARAM_DISRELOAD].base = 0;
        aa_attack_c* a = u.block->attacks[0].get();
        u.block->start_round();
        u.block->movement_left = 6;
        offered(a);
        ASSERT_TRUE(a->v_execute(c.strike ? params(34, 4) : params(32)));
        ASSERT_EQ(a->has_flag(ATTACK_STRUCK), c.strike);
        u.block->end_turn(false, false, c.completed);
        EXPECT_EQ(a->reload_countdown, c.countdown);
        EXPECT_EQ(a->moves_left, c.moves_left);
        // The next case's units stand on a free board.
        for (int id : {30, 31, 32, 33, 34}) cell(id)->atom = nullptr;
        data->units.clear();
        arena->running_events.clear();
    }
}

// Without "endmove" the move ends 0.1 s after the last thing the strike
// queued: here the reaction's end, after the attacker's own sequence.
TEST_F(MoveAttackTimed, WithoutEndmoveTheMoveEndsAfterTheLatestEnd) {
    matest::unit_s u = animated("walker", 1, 34);
    u.client->angle = chesscell_c::direction_to_angle(1);
    matest::unit_s enemy = animated("stander", 4, 35);
    aa_attack_moveattack_c* a = attack(u, {{"endmove", "0"}, {"moves", "2"}});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(35, 4)));
    const move_event_run_sequence_s* reaction = run_of(enemy);
    ASSERT_NE(reaction, nullptr);
    ASSERT_TRUE(reaction->sequence);
    const float reaction_end = reaction->start + atom_animated_c::aseq_length(*reaction->sequence);
    EXPECT_NEAR(reaction_end, k_timed_attack_key - k_timed_ouch_key + k_timed_ouch, 1e-4f);
    EXPECT_GT(reaction_end, k_timed_attack);  // later than the attacker's own end
    std::size_t done = 0;
    for (const auto& e : arena->running_events)
        if (std::string(e->class_name()) == "move_event_move_done_s") {
            ++done;
            EXPECT_NEAR(e->start, reaction_end + 0.1f, 1e-4f);
        }
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(a->moves_left, 1);
}

// A box is taken as the walk arrives beside it, before the closing stop.
TEST_F(MoveAttackTimed, ABoxIsTakenAsTheWalkArrives) {
    matest::unit_s u = animated("walker", 1, 30, 6);
    u.client->angle = chesscell_c::direction_to_angle(1);
    atom_c* box = atoms.make(CELL_ATOM_BOX, 2);
    auto box_client = std::make_unique<client_box_c>(box);
    box->set_client(std::move(box_client));
    cell(35)->atom = box;
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(35, 4)));
    const move_event_run_sequence_s* own = run_of(u);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(step_names(*own), (std::vector<std::string>{"start", "move", "move", "move", "stop"}));
    const move_event_s* take = first_of("move_event_takebox_s");
    ASSERT_NE(take, nullptr);
    EXPECT_NEAR(take->start, k_timed_start + 3 * k_timed_move, 1e-4f);
    EXPECT_NEAR(take->start, atom_animated_c::aseq_length(*own->sequence) - k_timed_stop, 1e-4f);
    EXPECT_EQ(u.block->movement_left, 0);
    cell(35)->atom = nullptr;
}

}  // namespace

namespace {

// Records what the attack hands the action cameras.
class moveattack_camera_recorder_c final : public game_camera_port_c {
public:
    void set_camera_action(const camera_action_record_s& action) override {
        actions.push_back(action);
        attacker_animations.emplace_back(action.attacker_animation);
        receiver_animations.emplace_back(action.receiver_animation);
        calls.push_back("action");
    }
    void action_camera_count_down() override { calls.push_back("down"); }
    void action_camera_reset_count() override { calls.push_back("reset"); }
    std::vector<camera_action_record_s> actions;
    std::vector<std::string> attacker_animations, receiver_animations, calls;
};

class MoveAttackCamera : public MoveAttackRun {
protected:
    void SetUp() override {
        MoveAttackRun::SetUp();
        set_game_camera_port(&camera);
    }
    void TearDown() override {
        set_game_camera_port(nullptr);
        MoveAttackRun::TearDown();
    }
    void damage_with_animations(const char* dmg) {
        const std::string source =
            std::string("function apply_damage(a, t, h, mode, cf, cc, flag) return ") + dmg + ", 0, 'ouch', 'fall' end";
        ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), source.c_str()), 0);
    }
    moveattack_camera_recorder_c camera;
};

TEST_F(MoveAttackCamera, EachBlowIsHandedToTheActionCamerasAndCountsThemDown) {
    struct case_s {
        const char* name;
        const char* damage;
        std::int32_t count;
        bool second_enemy;  // another unit of the struck side stays on the board
        std::int32_t after;
        bool army;
        const char* reaction;
    };
    const case_s cases[] = {
        {"a wound", "3", 10, false, 10, false, "ouch"},
        {"the stack killed, its side left empty", "100", 1, false, 0, true, "fall"},
        {"the stack killed, its side still standing", "100", 1, true, 0, false, "fall"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        arena->running_events.clear();
        for (const auto& cc : arena->board->cells) {
            cc->atom = nullptr;
            cc->set_layer(0);
        }
        camera = moveattack_camera_recorder_c{};
        damage_with_animations(c.damage);
        matest::unit_s u = unit(1, 33, 5);
        matest::unit_s enemy = unit(4, 34, 5, CELL_ATOM_CHESSPIECE, c.count);
        if (c.second_enemy) unit(4, 70);
        aa_attack_moveattack_c* a = attack(u, {});
        offered(a);
        // Height classes of the two cells (after the offer: the board's
        // path search reads them as well).
        cell(33)->set_layer(1);
        cell(34)->set_layer(2);
        ASSERT_TRUE(a->v_execute(params(34, 4)));
        ASSERT_EQ(camera.calls, (std::vector<std::string>{"action", "down"}));
        const camera_action_record_s& r = camera.actions[0];
        EXPECT_EQ(r.attacker, u.atom);
        EXPECT_EQ(r.receiver, enemy.atom);
        EXPECT_EQ(camera.attacker_animations[0], "attack");
        EXPECT_EQ(camera.receiver_animations[0], c.reaction);
        EXPECT_EQ(r.count_before, c.count);
        EXPECT_EQ(r.count_after, c.after);
        EXPECT_EQ(r.army, c.army);
        EXPECT_EQ(r.camlevel, 2);  // the higher of the two cells
        EXPECT_EQ(r.pending, 0x6u);
    }
}

TEST_F(MoveAttackCamera, AfterACutThisTurnTheCamerasGetAnEmptyRecord) {
    ASSERT_NE(g_core, nullptr);
    matest::unit_s u = unit(1, 33, 5);
    unit(4, 34, 5, CELL_ATOM_CHESSPIECE, 10);
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    g_core->flags |= CORE_ACTION_CAMERA;
    const bool executed = a->v_execute(params(34, 4));
    g_core->flags &= ~CORE_ACTION_CAMERA;
    ASSERT_TRUE(executed);
    ASSERT_EQ(camera.calls, (std::vector<std::string>{"action", "down"}));
    const camera_action_record_s& r = camera.actions[0];
    EXPECT_EQ(r.attacker, nullptr);
    EXPECT_EQ(r.receiver, nullptr);
    EXPECT_EQ(r.pending, 0u);  // no frame event of an earlier blow cuts either
    EXPECT_EQ(camera.attacker_animations[0], "");
}

TEST_F(MoveAttackCamera, AWalkWithoutABlowOnlyCountsDown) {
    matest::unit_s u = unit(1, 30, 6);
    aa_attack_moveattack_c* a = attack(u, {{"anim_attack", "bite"}});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(33)));
    EXPECT_EQ(camera.calls, std::vector<std::string>{"down"});
    EXPECT_TRUE(camera.actions.empty());
}

}  // namespace
