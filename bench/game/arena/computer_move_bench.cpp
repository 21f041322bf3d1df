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
// BM_IdleFrameClientUpdates, the client updates alone.
#include "bench/game/arena/bench_arena.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_ai_tables.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "tools/storage_tree/storage_tree_tool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The cells the owner can walk to (mode 0) and the hostile units beside
// them; acting does nothing.
class reach_attack_c final : public aa_attack_c {
public:
    explicit reach_attack_c(client_arena_actor_c* owner_in) : aa_attack_c("moveattack", owner_in, nullptr, true) {}
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s& query) override {
        chessboard_c& board = *query.arena->board;
        board.get_reachable_cells(*query.available, query.owner_cell, 0);
        query.available->remove_occupied();
        const std::uint32_t hostility = query.side_record != nullptr ? query.side_record->hostility : 0;
        for (const auto& c : board.cells) {
            atom_c* atom = c->atom;
            auto* unit = atom != nullptr ? dynamic_cast<client_arena_actor_c*>(atom->client()) : nullptr;
            if (unit != nullptr && (unit->get_belligerent() & hostility) != 0) query.available->push_back(c.get());
        }
        for (chesscell_c* c : *query.available) c->cell_attack = this;
        return 1;
    }
    bool v_execute(const attack_execute_params_s&) override { return true; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
};

// Every hostile unit's cell.
class shot_attack_c final : public aa_attack_c {
public:
    explicit shot_attack_c(client_arena_actor_c* owner_in) : aa_attack_c("throw", owner_in, nullptr, false) {
        name = "shot";
    }
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s& query) override {
        const std::uint32_t hostility = query.side_record != nullptr ? query.side_record->hostility : 0;
        for (const auto& c : query.arena->board->cells) {
            atom_c* atom = c->atom;
            auto* unit = atom != nullptr ? dynamic_cast<client_arena_actor_c*>(atom->client()) : nullptr;
            if (unit != nullptr && (unit->get_belligerent() & hostility) != 0) {
                c->cell_attack = this;
                query.available->push_back(c.get());
            }
        }
        return 1;
    }
    bool v_execute(const attack_execute_params_s&) override { return true; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
};

class move_bench_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    logic_unit_c* get_hero_lu() override { return &hero; }
    lua_funcset_c lua;
    game_location_c* location = nullptr;
    logic_unit_c hero{nullptr, "hero"};
};

const char* const k_move_bench_scripts =
    "function ai_choose_target(U, E, MV) return {new_enemies = E} end\n"
    "function ai_solver(U, E, MV, ALL)\n"
    "  local best\n"
    "  for i = 1, E.n do\n"
    "    if best == nil or E[i].distance < best.distance then best = E[i] end\n"
    "  end\n"
    "  if best == nil then return {target = 0} end\n"
    "  return {target = {cell = best.cell}}\n"
    "end\n";

[[noreturn]] void move_bench_fail(const char* why) {
    std::fprintf(stderr, "computer move bench: %s\n", why);
    std::abort();
}

struct move_bench_s {
    move_bench_s() {
        if (ModuleCore_c::Instance() == nullptr) move_bench_fail("no core");
        game_config().config_table().set_par(u"resistances", u"physical");
        std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/locations/arena01.loc.txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        servlib::storage_folder_c tree;
        std::string error;
        if (!storage_tree_tool::text_to_folder(text, tree, error)) move_bench_fail(error.c_str());
        const servlib::storage_folder_c* root = tree.find_folder("game_location_arena_c");
        if (root == nullptr) root = &tree;
        const servlib::storage_folder_c* board = root != nullptr ? root->find_folder("chessboard_c") : nullptr;
        if (board == nullptr) move_bench_fail("the sample arena has no board");
        arena = std::make_unique<game_location_arena_c>(nullptr);
        arena->board = std::make_unique<chessboard_c>(arena.get(), board);
        data = std::make_unique<location_arena_data_c>(nullptr, "bench");
        arena->location_data = data.get();
        data->location = arena.get();
        for (std::uint32_t id : {1u, 4u}) data->add_belligerent(id, side_hostility_mask(id))->data = data.get();

        auto made = std::make_unique<move_bench_session_c>();
        session = made.get();
        session->location = arena.get();
        ModuleCore_c::Instance()->session = std::move(made);
        if (!session->lua.OpenStdLibs()) move_bench_fail("Lua");
        if (luaL_dostring(session->lua.GetLuaStateMachine(), k_move_bench_scripts) != 0) move_bench_fail("scripts");

        // The player's stacks on the two placement rows, the enemy's on the
        // last free cells of layer 0.
        std::vector<chesscell_c*> player, enemy;
        for (int row = 0; row < 2; ++row)
            for (int slot = 0; slot < 10; ++slot)
                if (chesscell_c* c = arena->board->get_cell_by_id(arena->board->placement[row][slot])) player.push_back(c);
        for (auto it = arena->board->cells.rbegin(); it != arena->board->cells.rend() && enemy.size() < 10; ++it)
            if ((*it)->layer() == 0 && (*it)->atom == nullptr &&
                ((*it)->props & (CELL_PROP_BOX | CELL_PROP_OBSTACLE | CELL_PROP_PAWN)) == 0)
                enemy.push_back(it->get());
        if (player.size() < 10 || enemy.size() < 10) move_bench_fail("too few free cells");
        for (int i = 0; i < 10; ++i) add_unit(4, enemy[static_cast<std::size_t>(i)]);
        for (int i = 0; i < 10; ++i) add_unit(1, player[static_cast<std::size_t>(i)]);
        data->round_queue = {units.front(), units[1]};
    }

    void add_unit(std::uint32_t side, chesscell_c* cell) {
        atoms.push_back(std::make_unique<bench_board_atom_c>(12, 0));
        atom_c* atom = atoms.back().get();
        atom->set_location(arena.get());
        atom->set_name(servlib::str_c(("unit" + std::to_string(atoms.size())).c_str()));
        auto client = std::make_unique<client_chesspiece_c>(atom);
        client_chesspiece_c* unit = client.get();
        atom->set_client(std::move(client));
        unit->set_belligerent(side);
        blocks.push_back(std::make_unique<arena_actor_logic_params_s>(unit));
        arena_actor_logic_params_s& block = *blocks.back();
        for (std::int32_t i = 0; i < PARAM_COUNT; ++i) block.params[i].base = 0;
        block.params[PARAM_HEALTH].base = 10;
        block.top_health = 10;
        block.count = 20;
        block.movement_left = 4;
        block.attacks.push_back(std::make_unique<reach_attack_c>(unit));
        block.attacks.push_back(std::make_unique<shot_attack_c>(unit));
        block.attacks.back()->flags |= ATTACK_CHAIN_HEAD;
        block.attacks.front()->flags |= ATTACK_CHAIN_HEAD;
        unit->logic_params = &block;
        cell->atom = atom;
        units.push_back(unit);
        data->units.push_back(unit);
        data->get_belligerent(side)->add_unit(unit);
    }

    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
    move_bench_session_c* session = nullptr;
    std::vector<std::unique_ptr<bench_board_atom_c>> atoms;
    std::vector<client_arena_actor_c*> units;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
};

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
