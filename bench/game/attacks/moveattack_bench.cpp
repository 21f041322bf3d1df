// The move-attack's target cells on a 24 x 20 board (a unit with eight
// action points among six enemies) against one bounded flood of the same
// allowance, the search they are built on; and read_target of a cell object
// and of a unit number against the bare Lua reads of the same values.
//
// Measured (g++ -O2, callgrind instructions per iteration, loop included):
// target cells 198 K against one bounded flood 134 K (1.47x; CPU medians
// 14.6 us / 9.7 us).
// read_target, counted as the loop's own instructions and its calls (the
// harness's per-run calls left out; an earlier count with them gave 94, 23,
// 93, 29): of a unit number 76 against bare lua_tonumber 26 (2.92x; 86,
// 3.31x, while the whole-number read was a call of its own): lua_type 13
// and lua_tonumber 22 are the library's, the rest the loop, the type test,
// the number checks and the answer, all inline. Of a cell object 85 against
// bare lua_touserdata 21 (4.05x; 88 with the answer a call): lua_type 13,
// lua_objlen 19 and lua_touserdata 17 make 49, which with the loop's 4
// leaves 10 under 3x, fewer than the three calls' arguments, the type and
// length tests, the tag compare and the answer take. Asking
// lua_touserdata before the type (a light userdata has no length, so the
// length test alone keeps short blocks unread) decides an object in two
// calls (76, 3.30x, by the earlier count), but a number then pays three
// (115, 3.97x). Numbers are the common argument, so the type comes first;
// the public API has no cheaper way to tell a number from a text or to
// learn a block's size, so an object cannot come under three bare reads.
// CPU medians on the shared machine (same core, before / after): cell
// 9.99 / 9.44 ns against 2.31 / 2.36 ns, number 8.73 / 7.88 ns against
// 3.30 / 2.91 ns.
#include "bench/game/arena/bench_arena.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/attacks/attack_moveattack.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct moveattack_bench_s {
    moveattack_bench_s() {
        if (ModuleCore_c::Instance() == nullptr) std::abort();
        bench_open_battle(arena, data);
        const int cells[] = {250, 100, 130, 262, 300, 340, 380};
        for (int i = 0; i < 7; ++i) {
            atoms.push_back(std::make_unique<bench_board_atom_c>(12, 2));
            auto client = std::make_unique<client_chesspiece_c>(atoms.back().get());
            client->side = i == 0 ? 1u : 4u;
            units.push_back(client.get());
            atoms.back()->set_client(std::move(client));
            blocks.push_back(std::make_unique<arena_actor_logic_params_s>(units.back()));
            blocks.back()->params[PARAM_DISMOVE].base = 0;
            blocks.back()->movement_left = 8;
            units.back()->logic_params = blocks.back().get();
            data->units.push_back(units.back());
            arena->board->get_cell_by_id(cells[i])->atom = atoms.back().get();
        }
        attack = std::make_unique<aa_attack_moveattack_c>(units[0], nullptr);
        owner_cell = arena->board->get_cell_by_id(cells[0]);
        record = std::make_unique<attack_context_s>(units[0], attack.get(), data.get(), 1, nullptr, nullptr);
        lua = luaL_newstate();
        LuaStack_c stack(lua);
        LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::PushValue(stack, owner_cell);  // index 1
        lua_pushnumber(lua, 3.0);                                                    // index 2
    }
    ~moveattack_bench_s() {
        lua_close(lua);
        game_location_arena_c::set_current(nullptr);
    }

    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
    std::vector<std::unique_ptr<bench_board_atom_c>> atoms;
    std::vector<client_arena_actor_c*> units;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    std::unique_ptr<aa_attack_moveattack_c> attack;
    chesscell_c* owner_cell = nullptr;
    std::unique_ptr<attack_context_s> record;
    lua_State* lua = nullptr;
};

moveattack_bench_s& moveattack_bench() {
    static moveattack_bench_s bench;
    return bench;
}

void BM_MoveAttackAvcells(benchmark::State& state) {
    moveattack_bench_s& b = moveattack_bench();
    chessboard_cell_array_c available, last;
    for (auto _ : state) {
        benchmark::DoNotOptimize(aa_attack_c::calc_avcells(b.attack.get(), b.arena.get(), 1, available, &last, false));
        benchmark::DoNotOptimize(available.size());
    }
}
BENCHMARK(BM_MoveAttackAvcells);

void BM_BoundedFloodOfTheAllowance(benchmark::State& state) {
    moveattack_bench_s& b = moveattack_bench();
    for (auto _ : state) {
        b.arena->board->reset_path_state();
        b.owner_cell->path_distance = 0;
        b.owner_cell->flood_limited(0, nullptr, 8, 0, true, false);
        benchmark::DoNotOptimize(b.owner_cell->path_distance);
    }
}
BENCHMARK(BM_BoundedFloodOfTheAllowance);

void BM_ReadTargetCell(benchmark::State& state) {
    moveattack_bench_s& b = moveattack_bench();
    LuaStack_c stack(b.lua);
    script_target_s target;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scripted_attack_framework_s::read_target(b.record.get(), stack, 1, "bench", target));
        benchmark::DoNotOptimize(target.cell);
    }
}
BENCHMARK(BM_ReadTargetCell);

void BM_BareTouserdata(benchmark::State& state) {
    moveattack_bench_s& b = moveattack_bench();
    for (auto _ : state) benchmark::DoNotOptimize(lua_touserdata(b.lua, 1));
}
BENCHMARK(BM_BareTouserdata);

void BM_ReadTargetUnitNumber(benchmark::State& state) {
    moveattack_bench_s& b = moveattack_bench();
    LuaStack_c stack(b.lua);
    script_target_s target;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scripted_attack_framework_s::read_target(b.record.get(), stack, 2, "bench", target));
        benchmark::DoNotOptimize(target.unit);
    }
}
BENCHMARK(BM_ReadTargetUnitNumber);

void BM_BareTonumber(benchmark::State& state) {
    moveattack_bench_s& b = moveattack_bench();
    for (auto _ : state) benchmark::DoNotOptimize(lua_tonumber(b.lua, 2));
}
BENCHMARK(BM_BareTonumber);

}  // namespace

