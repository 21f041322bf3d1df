// The computer player's decision on the sample arena's board (120 cells),
// ten stacks a side, each with a base attack reaching the cells it can walk
// to and the enemies beside them, and a shot at every enemy. The scripts
// hand the enemies to the solver, which walks towards the nearest one.
//
// BM_ComputerMove is one whole decision; BM_ComputerMoveParts does its
// parts directly: each examined attack's calc_avcells, the two reachable-cell
// searches of the walk, and the two Lua calls with tables of the same size
// built and pushed with the plain Lua API. The rest of the decision is
// building the tables (U, E, MV, ALL) as captured values.
//
// BM_IdleFrameWithTickTurn is an idle frame of the turn driver while the
// computer pauses (twenty units' client updates and tick_turn), against
// BM_IdleFrameClientUpdates, the client updates alone. Measured (g++ -O2
// tree, 8 cores at a load of about 27, pinned): CPU medians 41.0-41.8 ns
// against 40.0-41.0 ns (about 1.03x). Re-measured (load about 12, pinned,
// nine repetitions, four runs): 40.2-45.7 ns against 37.1-47.7 ns (run by
// run 0.94x-1.23x, about 1.06x in the middle); instructions per frame
// (callgrind) 476 against 387 (1.23x): twenty client updates of 12 each,
// the loop's about 150 and tick_turn's 86.
#include "bench/game/arena/computer_move_world.h"
#include "engine/qvt/lua/lua_api.h"
#include "game/core/module_core.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

move_bench_s& move_bench() {
    static move_bench_s bench;
    return bench;
}

void BM_ComputerMove(benchmark::State& state) {
    move_bench_s& b = move_bench();
    arena_belligerent_c& side = *b.data->get_belligerent(4);
    for (auto _ : state) {
        b.data->ai_done = 0;
        side.computer_move();
        benchmark::DoNotOptimize(b.data->available_cells.size());
    }
}
BENCHMARK(BM_ComputerMove);

// A plain table of n unit descriptions of the sizes the decision hands over.
void move_bench_push_units(lua_State* L, int n, bool with_attacks) {
    lua_createtable(L, n, 1);
    for (int i = 1; i <= n; ++i) {
        lua_createtable(L, 0, 16);
        lua_pushstring(L, "unit");
        lua_setfield(L, -2, "name");
        for (const char* key : {"level", "leadship", "initial_units", "units", "totalhp", "hp", "ap", "cell",
                                "distance"}) {
            lua_pushnumber(L, static_cast<float>(i));
            lua_setfield(L, -2, key);
        }
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "thrower");
        lua_createtable(L, 0, 1);
        lua_setfield(L, -2, "spells");
        lua_createtable(L, 0, 0);
        lua_setfield(L, -2, "sdata");
        if (with_attacks) {
            lua_createtable(L, 2, 1);
            lua_pushnumber(L, 1.0f);
            lua_rawseti(L, -2, 1);
            lua_pushnumber(L, 2.0f);
            lua_rawseti(L, -2, 2);
            lua_pushnumber(L, 2.0f);
            lua_setfield(L, -2, "n");
            lua_setfield(L, -2, "attacks");
        }
        lua_rawseti(L, -2, i);
    }
    lua_pushnumber(L, static_cast<float>(n));
    lua_setfield(L, -2, "n");
}

void BM_ComputerMoveParts(benchmark::State& state) {
    move_bench_s& b = move_bench();
    client_arena_actor_c* unit = b.units.front();
    chesscell_c* own = aa_attack_c::unit_cell(b.arena.get(), unit);
    chesscell_c* target = aa_attack_c::unit_cell(b.arena.get(), b.units[10]);
    lua_State* L = b.session->lua.GetLuaStateMachine();
    chessboard_cell_array_c available, reach;
    for (auto _ : state) {
        for (const auto& attack : unit->logic_params->attacks) {
            available.clear();
            benchmark::DoNotOptimize(aa_attack_c::calc_avcells(attack.get(), b.arena.get(), 4, available, nullptr, true));
        }
        available.clear();
        benchmark::DoNotOptimize(
            aa_attack_c::calc_avcells(unit->logic_params->attacks.front().get(), b.arena.get(), 4, available, nullptr, true));
        for (int mode : {0, 2}) {
            b.arena->board->get_reachable_cells(reach, target, mode);
            benchmark::DoNotOptimize(reach.size());
        }
        (void)own;
        lua_getglobal(L, "ai_choose_target");
        move_bench_push_units(L, 1, false);
        move_bench_push_units(L, 10, true);
        move_bench_push_units(L, static_cast<int>(available.size()), false);
        if (lua_pcall(L, 3, 1, 0) != 0) std::abort();
        lua_pop(L, 1);
        lua_getglobal(L, "ai_solver");
        move_bench_push_units(L, 1, false);
        move_bench_push_units(L, 10, true);
        move_bench_push_units(L, static_cast<int>(available.size()), false);
        move_bench_push_units(L, 20, false);
        if (lua_pcall(L, 4, 1, 0) != 0) std::abort();
        lua_pop(L, 1);
    }
}
BENCHMARK(BM_ComputerMoveParts);

// An idle frame while a computer side pauses before deciding: the twenty
// units' clients step (their per-frame update), then the arena's turn step
// finds the queue idle and the pause still running. Against the clients'
// updates alone.
void move_bench_pausing(move_bench_s& b) {
    b.arena->running_events.clear();
    b.data->ai_commands.clear();
    b.data->round_queue = {b.units.front(), b.units[1]};
    b.data->get_belligerent(4)->wait = 1.0e9f;  // never over while measured
    if (ModuleCore_c* core = ModuleCore_c::Instance()) core->frame_dt = 1.0 / 60.0;
}

void BM_IdleFrameClientUpdates(benchmark::State& state) {
    move_bench_s& b = move_bench();
    move_bench_pausing(b);
    for (auto _ : state)
        for (client_arena_actor_c* u : b.units) u->update(1.0f / 60.0f);
}
BENCHMARK(BM_IdleFrameClientUpdates);

void BM_IdleFrameWithTickTurn(benchmark::State& state) {
    move_bench_s& b = move_bench();
    move_bench_pausing(b);
    if (!b.arena->is_idle() || b.data->get_current_actor(true) != b.units.front()) move_bench_fail("not idle");
    for (auto _ : state) {
        for (client_arena_actor_c* u : b.units) u->update(1.0f / 60.0f);
        b.arena->tick_turn(true);
    }
    if (b.data->get_current_actor(true) != b.units.front()) move_bench_fail("the pause ended");
}
BENCHMARK(BM_IdleFrameWithTickTurn);

}  // namespace
