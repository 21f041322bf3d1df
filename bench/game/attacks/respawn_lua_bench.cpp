// The respawn's target cells with "cure" 2 on the 24 x 20 board against the
// one pass of unit cells and corpse cells they start from; and a Lua loop of
// 10,000 calls of the "Attack" set's unit queries against the same loop over
// a C function that returns its argument (the set's guard and argument
// decoding cost), registered plainly and, as the sets' functions are,
// behind the state machine's exception guard.
#include "bench/game/arena/bench_arena.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_state_machine.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/attacks/attack_respawn.h"
#include "game/core/module_core.h"
#include "game/logic/lua_funcset.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Cuts the stack to its first slot and returns that, so echo(1) and echo(1, 'speed') both give
// back 1. Without the cut, the second form would return 'speed', the value on top.
int respawn_bench_echo(lua_State* L) {
    lua_settop(L, 1);
    return 1;
}

struct respawn_bench_s {
    respawn_bench_s() {
        if (ModuleCore_c::Instance() == nullptr) std::abort();
        bench_open_battle(arena, data);
        // Twelve units a side, every other one wounded, and twelve corpses
        // of each side.
        for (int i = 0; i < 48; ++i) {
            const bool corpse = i >= 24;
            atoms.push_back(std::make_unique<bench_board_atom_c>(12, 2));
            auto client = std::make_unique<client_chesspiece_c>(atoms.back().get());
            client->side = i % 2 == 0 ? 1u : 4u;
            // The raw pointer is taken before the client moves into its atom, because the
            // parameter block, the unit list and the attack still need the unit afterwards.
            client_chesspiece_c* unit = client.get();
            atoms.back()->set_client(std::move(client));
            blocks.push_back(std::make_unique<arena_actor_logic_params_s>(unit));
            // The side follows i % 2 and this value i % 4, so both sides get both values: units 0
            // and 1 (sides 1 and 4) get 4, units 2 and 3 get 10.
            blocks.back()->top_health = i % 4 < 2 ? 4 : 10;
            unit->logic_params = blocks.back().get();
            data->units.push_back(unit);
            // A stride of 9 gives each atom its own cell and spreads them over the columns: ids
            // run from 5 to 47 * 9 + 5 = 428, below the board's 480.
            chesscell_c* cell = arena->board->get_cell_by_id(i * 9 + 5);
            if (corpse)
                cell->corpses.push_back(atoms.back().get());
            else
                cell->atom = atoms.back().get();
        }
        servlib::storage_folder_c folder("heal");
        folder.add(new servlib::storage_str_c("cure", "2"));
        folder.add(new servlib::storage_str_c("rephits", "10"));
        respawn = std::make_unique<aa_attack_respawn_c>(data->units[0], &folder);

        attacks_install_respawn_spell_spirit();
        lua = std::make_unique<lua_funcset_c>();
        lua->init();
        lua_register(lua->GetLuaStateMachine(), "echo", &respawn_bench_echo);
        // The same C function goes in a second time behind the guard, so "gecho" and "echo" differ
        // in nothing but the guard. lua_setglobal takes the pushed function off the stack again.
        LuaPushGuardedFunction(lua->GetLuaStateMachine(), &respawn_bench_echo);
        lua_setglobal(lua->GetLuaStateMachine(), "gecho");
        record = std::make_unique<attack_context_s>(data->units[0], respawn.get(), data.get(), 1, nullptr, nullptr);
        lua->push_context_ptr(lua_context_e::ATTACK, record.get());
        // Each function makes two calls a round, 20,000 in all. If the chunk failed to load, the
        // globals would stay nil and lua_pcall in the benchmarks would abort.
        luaL_dostring(lua->GetLuaStateMachine(),
                      "function bench_set() local A = Attack for i = 1, 10000 do A.act_hp(1) "
                      "A.act_get_par(1, 'speed') end end "
                      "function bench_echo() for i = 1, 10000 do echo(1) echo(1, 'speed') end end "
                      "function bench_gecho() for i = 1, 10000 do gecho(1) gecho(1, 'speed') end end");
    }
    // The context is popped while the record it points to still exists, and the record goes before
    // the state, the attack and the battle data. The current arena is cleared before the member
    // that owns it is destroyed.
    ~respawn_bench_s() {
        lua->pop_context(lua_context_e::ATTACK);
        record.reset();
        lua.reset();
        game_location_arena_c::set_current(nullptr);
    }

    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
    std::vector<std::unique_ptr<bench_board_atom_c>> atoms;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    std::unique_ptr<aa_attack_respawn_c> respawn;
    std::unique_ptr<lua_funcset_c> lua;
    std::unique_ptr<attack_context_s> record;
};

// Built on the first call and kept until the program exits, so the benchmarks of this file share
// one battle and one Lua state, and the set-up stays outside the timed loops.
respawn_bench_s& respawn_bench() {
    static respawn_bench_s bench;
    return bench;
}

void BM_RespawnCells(benchmark::State& state) {
    respawn_bench_s& b = respawn_bench();
    chessboard_cell_array_c available;
    attack_cell_query_s q;
    q.arena = b.arena.get();
    q.side = 1;
    q.available = &available;
    q.battle_data = b.data.get();
    q.computer = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.respawn->calc_cells(q));
        benchmark::DoNotOptimize(available.size());
    }
}
BENCHMARK(BM_RespawnCells);

void BM_UnitAndCorpseCellsPass(benchmark::State& state) {
    respawn_bench_s& b = respawn_bench();
    chessboard_cell_array_c list;
    // Room for more than the fixture's 48 atoms is reserved up front, so the timed pass does not
    // pay for the list growing.
    list.cells.reserve(128);
    for (auto _ : state) {
        list.clear();
        // Of the two side values in the fixture, ~4u keeps bit 1 and clears bit 4.
        b.arena->board->get_unit_cells(list, ~4u);
        b.arena->board->get_corpse_cells(list, ~4u);
        benchmark::DoNotOptimize(list.size());
    }
}
BENCHMARK(BM_UnitAndCorpseCellsPass);

void BM_AttackSetUnitQueries(benchmark::State& state) {
    respawn_bench_s& b = respawn_bench();
    lua_State* L = b.lua->GetLuaStateMachine();
    for (auto _ : state) {
        lua_getglobal(L, "bench_set");
        // With no arguments and no results, the call takes the function off the stack and leaves
        // nothing, so the stack stays level over the iterations. An error aborts, so a loop cut
        // short is never timed as a full one.
        if (lua_pcall(L, 0, 0, 0) != 0) std::abort();
    }
}
BENCHMARK(BM_AttackSetUnitQueries)->Unit(benchmark::kMillisecond);

void BM_EchoFunctionCalls(benchmark::State& state) {
    respawn_bench_s& b = respawn_bench();
    lua_State* L = b.lua->GetLuaStateMachine();
    for (auto _ : state) {
        lua_getglobal(L, "bench_echo");
        if (lua_pcall(L, 0, 0, 0) != 0) std::abort();
    }
}
BENCHMARK(BM_EchoFunctionCalls)->Unit(benchmark::kMillisecond);

// Runs the same loop as BM_EchoFunctionCalls over the guarded function; the difference between the
// two times is the guard's cost for 20,000 calls.
void BM_GuardedEchoFunctionCalls(benchmark::State& state) {
    respawn_bench_s& b = respawn_bench();
    lua_State* L = b.lua->GetLuaStateMachine();
    for (auto _ : state) {
        lua_getglobal(L, "bench_gecho");
        if (lua_pcall(L, 0, 0, 0) != 0) std::abort();
    }
}
BENCHMARK(BM_GuardedEchoFunctionCalls)->Unit(benchmark::kMillisecond);

}  // namespace
