// The throw's target cells on a 24 x 20 board with 40 units against the
// side look-up they start from; and a scripted attack's target cells with a
// script marking 20 cells (without and with a hero in the session) against
// the same script called bare: lua_pcall between the pushes of the contexts
// the script reads (hero, run record, parameter block), marking the same 20
// cells into the record's list, each cell then noting the attack.
#include "bench/game/arena/bench_arena.h"
#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/attacks/attack_scripted.h"
#include "game/attacks/attack_throw.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class ranged_bench_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lua_funcset_c lua;
    game_location_c* location = nullptr;
    logic_unit_c* hero = nullptr;  // none: each call makes a temporary unit
};

// mark20(): the run's target list takes 20 cells (nothing without a run).
std::vector<chesscell_c*> g_ranged_bench_marked;
int ranged_bench_mark20(lua_State* L) {
    attack_context_s* record = scripted_attack_framework_s::context(L, true);
    if (record == nullptr || record->target_list == nullptr) return 0;
    for (chesscell_c* c : g_ranged_bench_marked) record->target_list->push_back(c);
    return 0;
}

struct ranged_bench_s {
    ranged_bench_s() {
        ModuleCore_c* core = ModuleCore_c::Instance();
        if (core == nullptr) std::abort();
        bench_open_battle(arena, data);
        for (int i = 0; i < 40; ++i) {
            atoms.push_back(std::make_unique<bench_board_atom_c>(12, 2));
            auto client = std::make_unique<client_chesspiece_c>(atoms.back().get());
            client->side = i < 20 ? 1u : 4u;
            client->unit_flags = UNIT_FLAG_TAKEDMG;
            units.push_back(client.get());
            atoms.back()->set_client(std::move(client));
            blocks.push_back(std::make_unique<arena_actor_logic_params_s>(units.back()));
            blocks.back()->unit_flags = UNIT_FLAG_TAKEDMG;
            units.back()->logic_params = blocks.back().get();
            data->units.push_back(units.back());
            // One side down the left edge, the other down the right.
            const int row = i % 20;
            const int column = i < 20 ? (i / 20) : 23;
            arena->board->get_cell_by_id(row * 24 + column)->atom = atoms.back().get();
        }
        for (int id = 200; id < 220; ++id) g_ranged_bench_marked.push_back(arena->board->get_cell_by_id(id));
        auto made = std::make_unique<ranged_bench_session_c>();
        session = made.get();
        session->location = arena.get();
        core->session = std::move(made);
        session->lua.OpenStdLibs();
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_register(L, "mark20", &ranged_bench_mark20);
        luaL_dostring(L, "function bench_cells() mark20() return true end");

        thrower = std::make_unique<aa_attack_throw_c>(units[0], nullptr);
        thrower->distance = 6;
        servlib::storage_folder_c ability("ability");
        ability.add(new servlib::storage_str_c("script_calccells", servlib::storage_name_t("bench_cells")));
        scripted = std::make_unique<aa_attack_scripted_c>(units[0], &ability);
    }
    ~ranged_bench_s() {
        game_location_arena_c::set_current(nullptr);
        if (g_core != nullptr) g_core->session.reset();
    }

    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
    std::vector<std::unique_ptr<bench_board_atom_c>> atoms;
    std::vector<client_arena_actor_c*> units;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    ranged_bench_session_c* session = nullptr;
    std::unique_ptr<aa_attack_throw_c> thrower;
    std::unique_ptr<aa_attack_scripted_c> scripted;
};

ranged_bench_s& ranged_bench() {
    static ranged_bench_s bench;
    return bench;
}

void BM_ThrowCells(benchmark::State& state) {
    ranged_bench_s& b = ranged_bench();
    chessboard_cell_array_c available, last;
    for (auto _ : state) {
        benchmark::DoNotOptimize(aa_attack_c::calc_avcells(b.thrower.get(), b.arena.get(), 1, available, &last, false));
        benchmark::DoNotOptimize(last.size());
    }
}
BENCHMARK(BM_ThrowCells);

void BM_UnitCellsOfTheEnemySide(benchmark::State& state) {
    ranged_bench_s& b = ranged_bench();
    chessboard_cell_array_c out;
    for (auto _ : state) {
        out.clear();
        b.arena->board->get_unit_cells(out, 4);
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_UnitCellsOfTheEnemySide);

// The scripted attack marks its twenty cells over and over; the set-up is
// the same with or without a hero in the session.
void run_scripted_cells(benchmark::State& state, ranged_bench_s& b) {
    chessboard_cell_array_c available;
    attack_cell_query_s query;
    query.arena = b.arena.get();
    query.side = 1;
    query.available = &available;
    query.battle_data = b.data.get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.scripted->calc_cells(query));
        benchmark::DoNotOptimize(available.size());
    }
    if (available.size() != 20) state.SkipWithError("the script marked no cells");
}

void BM_ScriptedCellsMarkingTwenty(benchmark::State& state) {
    run_scripted_cells(state, ranged_bench());
}
BENCHMARK(BM_ScriptedCellsMarkingTwenty);

// The same in a session with a hero, as in a game: the hero's logic unit is
// the script's unit, so no temporary unit is made per call.
void BM_ScriptedCellsMarkingTwentyWithHero(benchmark::State& state) {
    ranged_bench_s& b = ranged_bench();
    logic_unit_c hero(nullptr);
    b.session->hero = &hero;
    run_scripted_cells(state, b);
    b.session->hero = nullptr;
}
BENCHMARK(BM_ScriptedCellsMarkingTwentyWithHero);

void BM_SameScriptBare(benchmark::State& state) {
    ranged_bench_s& b = ranged_bench();
    lua_funcset_c& lua = b.session->lua;
    lua_State* L = lua.GetLuaStateMachine();
    logic_unit_c hero(nullptr);
    chessboard_cell_array_c marked;
    attack_context_s record(b.units[0], b.scripted.get(), b.data.get(), 1, nullptr, nullptr);
    record.target_list = &marked;
    const lua_param_block_s block{};
    for (auto _ : state) {
        marked.clear();
        lua.push_logic_context(&hero);
        lua.push_context_ptr(lua_context_e::ATTACK, &record);
        lua.push_param_block(b.units[0]->logic_params, &block, 1);
        lua_getglobal(L, "bench_cells");
        lua_pcall(L, 0, 1, 0);
        benchmark::DoNotOptimize(lua_toboolean(L, -1));
        lua_pop(L, 1);
        lua.pop_param_block();
        lua.pop_context(lua_context_e::ATTACK);
        lua.pop_logic_context();
        for (chesscell_c* c : marked.cells) c->cell_attack = b.scripted.get();
        benchmark::DoNotOptimize(marked.size());
    }
    if (marked.size() != 20) state.SkipWithError("the script marked no cells");
}
BENCHMARK(BM_SameScriptBare);

}  // namespace
