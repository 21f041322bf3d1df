// The aura outline rebuilt with nothing moved (four totems of radius 2 on
// the sample arena's board: every record found by its key, no effect made
// or removed) against the cell distances the rebuild measures, done plainly
// over the same cells; and "AU.health" called from Lua against a Lua
// function returning a constant.
#include "bench/game/arena/bench_arena.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/au_lua_set.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/arena_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"
#include "tools/storage_tree/storage_tree_tool.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times two pairs of work, each pair sharing one fixture that a static local builds on first use.
// The aura pair runs with a counting port in place of the real one, so the benchmark can tell from
// its totals whether the timed rebuilds made or stopped an effect. The Lua pair runs two loops
// over one unit and checks the sum each returns. A failed setup step or a wrong Lua sum aborts the
// process through this function, while an unexpected effect only marks its benchmark as skipped.
[[noreturn]] void aura_bench_fail(const char* why) {
    std::fprintf(stderr, "aura bench: %s\n", why);
    std::abort();
}

// Every totem entry draws an effect; effects are numbered handles.
class aura_bench_port_c final : public arena_port_c {
public:
    bool get_arenaselect_entry(const char*, servlib::str_c& effect, float& height) override {
        effect = servlib::str_c("fx_totem");
        height = 0.25f;
        return true;
    }
    // The count is raised before use, so the first handle is 16, the second 32, and none is null.
    // The handles point at no object and must not be dereferenced.
    void* spawn_scene_fx(const char*, const float*, bool, bool) override {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(++made * 16));
    }
    void stop_scene_fx(void*) override { ++stopped; }
    std::uintptr_t made = 0;
    std::uintptr_t stopped = 0;
};

struct aura_bench_s {
    aura_bench_s() {
        if (ModuleCore_c::Instance() == nullptr) aura_bench_fail("no core");
        game_config().config_table().set_par(u"resistances", u"physical");
        std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/locations/arena01.loc.txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        servlib::storage_folder_c tree;
        std::string error;
        if (!storage_tree_tool::text_to_folder(text, tree, error)) aura_bench_fail(error.c_str());
        const servlib::storage_folder_c* root = tree.find_folder("game_location_arena_c");
        // Accepts a text whose top level is already the arena's content, without the enclosing
        // folder.
        if (root == nullptr) root = &tree;
        const servlib::storage_folder_c* board = root->find_folder("chessboard_c");
        if (board == nullptr) aura_bench_fail("the sample arena has no board");
        arena = std::make_unique<game_location_arena_c>(nullptr);
        arena->board = std::make_unique<chessboard_c>(arena.get(), board);
        // Four totems of radius 2 on layer-0 cells spread over the board.
        std::vector<chesscell_c*> open;
        for (const auto& c : arena->board->cells)
            if (c->layer() == 0) open.push_back(c.get());
        if (open.size() < 8) aura_bench_fail("too few open cells");
        for (int i = 0; i < 4; ++i) {
            // Takes the odd eighths of the list: 80 open cells give indexes 10, 30, 50 and 70. The
            // minimum of 8 cells checked above gives 1, 3, 5 and 7, so the four cells are always
            // distinct.
            chesscell_c* cell = open[open.size() * static_cast<std::size_t>(2 * i + 1) / 8];
            atoms.push_back(std::make_unique<bench_board_atom_c>(CELL_ATOM_CHESSPIECE, 0));
            auto client = std::make_unique<client_chesspiece_c>(atoms.back().get());
            blocks.push_back(std::make_unique<arena_actor_logic_params_s>(client.get()));
            // Packs radius 2 and a totem type that alternates 0, 1, 0, 1 into one word.
            blocks.back()->rule_word = (2u << RULE_TOTRADIUS_SHIFT) | (static_cast<std::uint32_t>(i % 2) << RULE_TOTTYPE_SHIFT);
            // The client gets a plain pointer; the block itself is owned by the blocks vector.
            client->logic_params = blocks.back().get();
            client->position[0] = cell->centre[0];
            client->position[2] = cell->centre[2];
            cells.push_back(cell);
            // The move leaves client null, so everything that reads it has to come before this
            // line.
            atoms.back()->set_client(std::move(client));
            arena->insert_atom(atoms.back().get(), nullptr);
        }
    }
    ~aura_bench_s() {
        // The qualified name calls the base class's version directly, with no virtual dispatch.
        // This runs in the destructor's body, while the arena and the atoms are both still alive.
        for (auto& a : atoms) arena->game_location_c::remove_atom(a.get(), false);
    }
    std::unique_ptr<game_location_arena_c> arena;
    std::vector<std::unique_ptr<bench_board_atom_c>> atoms;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    std::vector<chesscell_c*> cells;
};

aura_bench_s& aura_bench() {
    static aura_bench_s bench;
    return bench;
}

void BM_AuraRebuildNothingMoved(benchmark::State& state) {
    aura_bench_s& b = aura_bench();
    aura_bench_port_c port;
    set_arena_port(&port);
    // The first rebuild is left out of the timing because it is the one that may make effects. The
    // count noted after it is what the timed rebuilds must leave unchanged.
    b.arena->rebuild_aura_borders();
    const std::uintptr_t made = port.made;
    for (auto _ : state) {
        b.arena->rebuild_aura_borders();
        benchmark::DoNotOptimize(b.arena->aura_borders.data());
    }
    // Checked before the borders are cleared, so that effects stopped by the clearing cannot count
    // against the rebuilds.
    if (port.made != made || port.stopped != 0) state.SkipWithError("a rebuild with nothing moved drew or removed");
    state.counters["edges"] = static_cast<double>(b.arena->aura_borders.size());
    b.arena->clear_aura_borders();
    // The port is a local of this function, so the global pointer to it must be dropped before
    // returning.
    set_arena_port(nullptr);
}
BENCHMARK(BM_AuraRebuildNothingMoved);

// The baseline: each totem's distance to every cell, plainly.
void BM_AuraCellDistancePass(benchmark::State& state) {
    aura_bench_s& b = aura_bench();
    const chessboard_c& board = *b.arena->board;
    for (auto _ : state) {
        // A cell within 2 of two totems counts twice; the sum only gives the compiler a result it
        // must keep.
        std::int32_t within = 0;
        for (const chesscell_c* source : b.cells)
            for (const auto& c : board.cells) within += board.cell_distance(c.get(), source) <= 2;
        benchmark::DoNotOptimize(within);
    }
}
BENCHMARK(BM_AuraCellDistancePass);

struct au_bench_s {
    au_bench_s() {
        if (ModuleCore_c::Instance() == nullptr) aura_bench_fail("no core");
        install_au_lua_set();
        lua.init();
        atom = std::make_unique<bench_board_atom_c>(CELL_ATOM_CHESSPIECE, 0);
        auto client = std::make_unique<client_chesspiece_c>(atom.get());
        block = std::make_unique<arena_actor_logic_params_s>(client.get());
        // The same 30 that bench_constant returns, so one check in loop() serves both scripts.
        block->params[PARAM_HEALTH].base = 30;
        client->logic_params = block.get();
        // Taken before the move below; the atom owns the client and this pointer only borrows it.
        unit = client.get();
        atom->set_client(std::move(client));
        lua_State* L = lua.GetLuaStateMachine();
        push_arena_unit(L, unit);
        lua_setglobal(L, "bench_unit");
        // The two loops differ in the called function alone, though AU.health also costs a field
        // look-up in the AU table on top of the global one.
        if (luaL_dostring(L, "function bench_constant(u) return 30 end\n"
                             "function bench_health(n) local s = 0 for i = 1, n do s = s + AU.health(bench_unit) end return s end\n"
                             "function bench_plain(n) local s = 0 for i = 1, n do s = s + bench_constant(bench_unit) end return s end\n") != 0)
            aura_bench_fail("scripts");
    }
    // One call of the loop function with n calls inside.
    void loop(const char* function, int n) {
        lua_State* L = lua.GetLuaStateMachine();
        lua_getglobal(L, function);
        lua_pushnumber(L, n);
        // The status is tested first, so an error value is never read as a number. For n = 1000
        // the sum must be 30000, which doubles hold exactly, so comparing with != is sound.
        if (lua_pcall(L, 1, 1, 0) != 0 || lua_tonumber(L, -1) != 30.0 * n) aura_bench_fail(function);
        // Drops the result, or the Lua stack would grow by one value per iteration.
        lua_pop(L, 1);
    }
    lua_funcset_c lua;
    std::unique_ptr<bench_board_atom_c> atom;
    std::unique_ptr<arena_actor_logic_params_s> block;
    client_arena_actor_c* unit = nullptr;
};

au_bench_s& au_bench() {
    static au_bench_s bench;
    return bench;
}

void BM_AuHealthFromLua(benchmark::State& state) {
    au_bench_s& b = au_bench();
    for (auto _ : state) b.loop("bench_health", 1000);
    // Each iteration makes 1000 calls, which spreads the cost of entering Lua and makes the
    // reported rate one per inner call.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AuHealthFromLua);

void BM_LuaConstantFunction(benchmark::State& state) {
    au_bench_s& b = au_bench();
    for (auto _ : state) b.loop("bench_plain", 1000);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LuaConstantFunction);

}  // namespace
