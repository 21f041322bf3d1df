// The "Attack" set's board functions called from Lua against the board
// operations they wrap, on the 24 x 20 open bench board: a path across the
// whole board (calc_path against chessboard_c::find_path, and the result's
// tables alone built with bare Lua calls), and 1,000
// nearest-cell look-ups (find_nearest_cell against the same direct loop).
//
// Path of 34 entries: find_path ~122 K instructions; calc_path ~200 K (1.63x)
// with every Lua block from the heap, ~184 K (1.51x) with the state's cache
// of freed small blocks; CPU medians 14.9 us against 8.6 us before, 14.6 us
// against 9.7 us after (loaded machine), the bare tables 4.8 -> 3.8 us. What
// is left above find_path is the 35 tables themselves (made, filled, swept).
// Nearest cells: 12.5 M -> 12.4 M instructions against 11.05 M (1.12x).
#include "bench/game/arena/bench_arena.h"
#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/attacks/attack_set_support.h"
#include "game/core/module_core.h"
#include "game/logic/lua_funcset.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int k_set_bench_from = 0;
constexpr int k_set_bench_to = 20 * 24 - 1;
constexpr int k_set_bench_lookups = 1000;

struct attack_set_bench_s {
    attack_set_bench_s() {
        if (ModuleCore_c::Instance() == nullptr) std::abort();
        bench_open_arena(arena, data);
        data->location = arena.get();
        game_location_arena_c::set_current(arena.get());
        atom = std::make_unique<bench_board_atom_c>(12, 2);
        auto client = std::make_unique<client_chesspiece_c>(atom.get());
        unit = client.get();
        atom->set_client(std::move(client));
        block = std::make_unique<arena_actor_logic_params_s>(unit);
        unit->logic_params = block.get();
        data->units.push_back(unit);
        record = std::make_unique<attack_context_s>(unit, nullptr, data.get(), 1, nullptr, nullptr);
        attacks_install_script_functions();
        lua.init();
        lua.push_context_ptr(lua_context_e::ATTACK, record.get());
        L = lua.GetLuaStateMachine();
        const std::string path = "return function() return Attack.calc_path({cell = " + std::to_string(k_set_bench_from) +
                                 "}, {cell = " + std::to_string(k_set_bench_to) + "}) end";
        if (luaL_dostring(L, path.c_str()) != 0) std::abort();
        path_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        const std::string nearest = "return function() local c for i = 1, " + std::to_string(k_set_bench_lookups) +
                                    " do c = Attack.find_nearest_cell((i % 48) * 1.0, (i % 40) * 0.9) end return c end";
        if (luaL_dostring(L, nearest.c_str()) != 0) std::abort();
        nearest_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~attack_set_bench_s() {
        lua.pop_context(lua_context_e::ATTACK);
        game_location_arena_c::set_current(nullptr);
    }
    void call(int ref) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        if (lua_pcall(L, 0, 1, 0) != 0) std::abort();
        lua_pop(L, 1);
    }

    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
    std::unique_ptr<bench_board_atom_c> atom;
    client_arena_actor_c* unit = nullptr;
    std::unique_ptr<arena_actor_logic_params_s> block;
    std::unique_ptr<attack_context_s> record;
    lua_funcset_c lua;
    lua_State* L = nullptr;
    int path_ref = LUA_NOREF;
    int nearest_ref = LUA_NOREF;
};

attack_set_bench_s& attack_set_bench() {
    static attack_set_bench_s bench;
    return bench;
}

void BM_CalcPathFromLua(benchmark::State& state) {
    attack_set_bench_s& b = attack_set_bench();
    for (auto _ : state) b.call(b.path_ref);
}
BENCHMARK(BM_CalcPathFromLua);

void BM_FindPathDirect(benchmark::State& state) {
    attack_set_bench_s& b = attack_set_bench();
    chessboard_c& board = *b.arena->board;
    chesscell_c* from = board.get_cell_by_id(k_set_bench_from);
    chesscell_c* to = board.get_cell_by_id(k_set_bench_to);
    chessboard_cell_array_c path;
    for (auto _ : state) {
        path.clear();
        benchmark::DoNotOptimize(board.find_path(path, from, to, 0, -1));
        benchmark::DoNotOptimize(path.size());
    }
}
BENCHMARK(BM_FindPathDirect);

// The result's shape alone, built with the bare Lua calls from a path found
// once: a list of {cell, id, dir} tables (a light userdata for the cell, the
// cheapest value there is). What calc_path adds to find_path cannot fall
// below this.
void BM_PathResultTablesBare(benchmark::State& state) {
    attack_set_bench_s& b = attack_set_bench();
    chessboard_c& board = *b.arena->board;
    chessboard_cell_array_c path;
    if (!board.find_path(path, board.get_cell_by_id(k_set_bench_from), board.get_cell_by_id(k_set_bench_to), 0, -1)) {
        state.SkipWithError("no path");
        return;
    }
    lua_State* L = b.L;
    const int base = lua_gettop(L);
    lua_pushliteral(L, "cell");
    lua_pushliteral(L, "id");
    lua_pushliteral(L, "dir");
    const int n = static_cast<int>(path.size());
    for (auto _ : state) {
        lua_createtable(L, n, 0);
        for (int i = 0; i < n; ++i) {
            lua_createtable(L, 0, 3);
            lua_pushvalue(L, base + 1);
            lua_pushlightuserdata(L, path[static_cast<std::size_t>(i)]);
            lua_rawset(L, -3);
            lua_pushvalue(L, base + 2);
            lua_pushnumber(L, path[static_cast<std::size_t>(i)]->id);
            lua_rawset(L, -3);
            if (i + 1 < n) {
                lua_pushvalue(L, base + 3);
                lua_pushnumber(L, 0);
                lua_rawset(L, -3);
            }
            lua_rawseti(L, -2, i + 1);
        }
        lua_pop(L, 1);
    }
    lua_settop(L, base);
    state.counters["entries"] = n;
}
BENCHMARK(BM_PathResultTablesBare);

void BM_FindNearestCellFromLua(benchmark::State& state) {
    attack_set_bench_s& b = attack_set_bench();
    for (auto _ : state) b.call(b.nearest_ref);
}
BENCHMARK(BM_FindNearestCellFromLua);

void BM_NearestCellDirect(benchmark::State& state) {
    attack_set_bench_s& b = attack_set_bench();
    chessboard_c& board = *b.arena->board;
    for (auto _ : state) {
        chesscell_c* c = nullptr;
        for (int i = 1; i <= k_set_bench_lookups; ++i) {
            const float p[3] = {static_cast<float>(i % 48), board.height, static_cast<float>(i % 40) * 0.9f};
            c = board.get_nearest_cell(p, nullptr);
        }
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_NearestCellDirect);

}  // namespace
