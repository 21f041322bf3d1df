// Attack chains and damage: the target cells of a three-attack chain whose
// kind floods the reachable cells of a 24 x 20 board, against the three bare
// calc_cells calls (the chain's own work is the merging, the cell records and
// the path values it keeps); and calc_damage with a Lua damage function
// against a bare lua_pcall of the function with the same seven arguments
// (the units as the same typed userdata), with a hero as in every battle.
#include "bench/game/arena/bench_arena.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using flood_attack_c = bench_flood_attack_c;

// The smallest session the damage path is given: one Lua state and a hero, both held by value and
// lent out as pointers that live as long as the session.
class attack_bench_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return &hero; }
    lua_funcset_c lua;
    logic_unit_c hero{nullptr, "hero"};
};

// Everything the four benchmarks work on. The constructor first builds the board and the attack
// chain, then the Lua session and two opposing units, and aborts when a step it checks fails, so
// no benchmark times a half-built set-up.
struct attack_bench_s {
    attack_bench_s() {
        if (ModuleCore_c::Instance() == nullptr) std::abort();
        bench_open_arena(arena, data);
        // The attacks stand on cells 0, 150 and 300, all inside the 480 cells of the board.
        for (int i = 0; i < 3; ++i)
            chain.push_back(std::make_unique<flood_attack_c>(arena->board->cells[static_cast<std::size_t>(i * 150)].get()));
        // The links are plain pointers; the chain vector keeps the attacks alive.
        chain[0]->set_next(chain[1].get());
        chain[1]->set_next(chain[2].get());

        // The damage: a session with its Lua state, two units on the arena.
        auto made = std::make_unique<attack_bench_session_c>();
        // The raw pointer is taken before the move, because afterwards the core owns the session
        // and made is empty.
        session = made.get();
        ModuleCore_c::Instance()->session = std::move(made);
        if (!session->lua.OpenStdLibs()) std::abort();
        // With health 10 and cc 0, d = 7 + 10 * 0.5 = 12, the bonus branch is skipped, and the
        // function returns 12, 1.2 and two empty strings.
        const char* source =
            "function apply_damage(a, t, health, mode, cf, cc, flag)\n"
            "  local d = 7 + health * 0.5\n"
            "  if cc > 50 then d = d * (1 + cf) end\n"
            "  return d, d / 10, '', ''\n"
            "end\n";
        if (luaL_dostring(session->lua.GetLuaStateMachine(), source) != 0) std::abort();
        // This must match the global defined by the script above, the same one the bare call looks
        // up.
        arena->adscript = "apply_damage";
        for (int i = 0; i < 2; ++i) {
            atoms.push_back(std::make_unique<bench_board_atom_c>(12, 0));
            atoms.back()->set_location(arena.get());
            auto client = std::make_unique<client_chesspiece_c>(atoms.back().get());
            // Noted before the client moves into its atom, which owns it from then on; units only
            // borrows.
            units.push_back(client.get());
            atoms.back()->set_client(std::move(client));
            blocks.push_back(std::make_unique<arena_actor_logic_params_s>(units.back()));
            blocks.back()->count = 50;
            blocks.back()->top_health = 10;
            blocks.back()->params[PARAM_HEALTH].base = 10;
            // The unit points at a block owned by the blocks vector. Each block is a separate
            // allocation, so its address stays put when the vector grows.
            units.back()->logic_params = blocks.back().get();
            arena->board->cells[static_cast<std::size_t>(i)]->atom = atoms.back().get();
        }
        // This attack gets no cell, unlike those of the chain: it serves calc_damage alone, with
        // unit 0 as owner and unit 1 passed as target.
        strike = std::make_unique<flood_attack_c>(nullptr);
        strike->owner = units[0];
    }

    // Members are destroyed from the bottom up, so the strike, the atoms and the chain are gone
    // before the arena they refer to.
    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
    std::vector<std::unique_ptr<flood_attack_c>> chain;
    attack_bench_session_c* session = nullptr;
    std::vector<std::unique_ptr<bench_board_atom_c>> atoms;
    std::vector<client_arena_actor_c*> units;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    std::unique_ptr<flood_attack_c> strike;
};

attack_bench_s& attack_bench() {
    // Built on the first call and then shared, so the chain and the bare calls see the same board,
    // with the two units already standing on cells 0 and 1.
    static attack_bench_s bench;
    return bench;
}

void BM_ChainAvcells(benchmark::State& state) {
    attack_bench_s& b = attack_bench();
    chessboard_cell_array_c available, last;
    for (auto _ : state) {
        // Both lists are reused between passes and emptied first, so each pass starts without the
        // cells of the one before.
        available.clear();
        last.clear();
        benchmark::DoNotOptimize(aa_attack_c::calc_avcells(b.chain[0].get(), b.arena.get(), 1, available, &last, false));
        benchmark::DoNotOptimize(available.size());
    }
}
BENCHMARK(BM_ChainAvcells);

void BM_ThreeBareCalcCells(benchmark::State& state) {
    attack_bench_s& b = attack_bench();
    chessboard_cell_array_c lists[3];
    attack_cell_query_s query;
    query.arena = b.arena.get();
    query.side = 1;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            lists[i].clear();
            // Each attack fills its own list, so nothing is merged; side and arena stay as set
            // once outside the loop.
            query.available = &lists[i];
            benchmark::DoNotOptimize(b.chain[static_cast<std::size_t>(i)]->calc_cells(query));
        }
        benchmark::DoNotOptimize(lists[2].size());
    }
}
BENCHMARK(BM_ThreeBareCalcCells);

void BM_CalcDamage(benchmark::State& state) {
    attack_bench_s& b = attack_bench();
    for (auto _ : state) {
        // A fresh result in every pass, so no damage carries over from the last one.
        damage_result_s r;
        r.flags = DAMAGE_STRIKE_BACK;
        b.strike->calc_damage(r, b.units[1], 1.0f, 0, 0, 1, false, false);
        benchmark::DoNotOptimize(r.killed);
    }
}
BENCHMARK(BM_CalcDamage);

void BM_BareLuaPcall(benchmark::State& state) {
    attack_bench_s& b = attack_bench();
    lua_State* lua = b.session->lua.GetLuaStateMachine();
    for (auto _ : state) {
        // Lua wants the function below its arguments, and these follow in the order of
        // apply_damage's parameters: the two units, health 10, mode 1, cf 0, cc 0 and flag false.
        lua_getglobal(lua, "apply_damage");
        push_arena_unit(lua, b.units[0]);
        push_arena_unit(lua, b.units[1]);
        lua_pushnumber(lua, 10.0);
        lua_pushinteger(lua, 1);
        lua_pushnumber(lua, 0.0);
        lua_pushnumber(lua, 0.0);
        lua_pushboolean(lua, 0);
        if (lua_pcall(lua, 7, 4, 0) != 0) std::abort();
        // With four results on the stack, index -4 is the first, the damage d, here 12.
        benchmark::DoNotOptimize(lua_tonumber(lua, -4));
        // lua_pcall has already removed the function and its arguments; popping the four results
        // brings the stack back to its starting height, so it doesn't grow over the iterations.
        lua_pop(lua, 4);
    }
}
BENCHMARK(BM_BareLuaPcall);

}  // namespace
