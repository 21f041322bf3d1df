// The computer player's decision on the sample arena's board (120 cells),
// ten stacks a side, each with a base attack reaching the cells it can walk
// to and the enemies beside them, and a shot at every enemy; the scripts
// hand the enemies to the solver, which walks towards the nearest one.
// Shared by the arena's decision benches and the battle screen's (where
// the hero's pet and spirits take part).
#pragma once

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
    // The order matters: occupied cells are dropped from the walkable ones first, and only then
    // are the hostile units' cells appended, since those are occupied themselves and would be
    // dropped too.
    std::int32_t calc_cells(attack_cell_query_s& query) override {
        chessboard_c& board = *query.arena->board;
        board.get_reachable_cells(*query.available, query.owner_cell, 0);
        query.available->remove_occupied();
        // Without a side record the mask is 0, so the test below fails for every unit and only the
        // walkable cells are left.
        const std::uint32_t hostility = query.side_record != nullptr ? query.side_record->hostility : 0;
        for (const auto& c : board.cells) {
            atom_c* atom = c->atom;
            // An atom's client need not be an arena actor; the cast then gives null and the cell
            // is passed over.
            auto* unit = atom != nullptr ? dynamic_cast<client_arena_actor_c*>(atom->client()) : nullptr;
            // Sides are bits, not indices: with a hostility of 1, a unit of side 1 gives 1 & 1 = 1
            // and is taken, while one of side 4 gives 4 & 1 = 0 and is not.
            if (unit != nullptr && (unit->get_belligerent() & hostility) != 0) query.available->push_back(c.get());
        }
        // Marking waits until the list is complete, so walkable and enemy cells both point back to
        // this attack. A cell that the shot marks afterwards keeps the shot instead.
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
        // Set in the body, after the base constructor has run with "throw", so the attack goes by
        // "shot" from then on.
        name = "shot";
    }
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    // Appends to whatever the list already holds and marks only the cells it adds itself. Neither
    // distance nor obstacles are looked at, so the cost is one pass over the board.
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

// The least session the decision needs: a Lua state, a location and a hero. The location stays
// null until move_bench_s sets it, and is not owned here.
class move_bench_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    logic_unit_c* get_hero_lu() override { return &hero; }
    lua_funcset_c lua;
    game_location_c* location = nullptr;
    logic_unit_c hero{nullptr, "hero"};
};

// The first script passes the enemies on unchanged. The solver compares with a strict <, so the
// earliest of equally near enemies wins: distances 5, 3, 3 pick the second. Its loop runs to E.n,
// so the tables must carry their length in "n"; with n = 0 it returns the number 0 as target
// instead of a table.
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

// Aborts instead of returning, so a half-built arena is never measured and callers may use what
// they checked without a further branch.
[[noreturn]] void move_bench_fail(const char* why) {
    std::fprintf(stderr, "computer move bench: %s\n", why);
    std::abort();
}

// Owns the arena, its data, the atoms and the parameter blocks. The clients belong to their atoms
// and the session to the core, so both are kept here as plain pointers.
struct move_bench_s {
    move_bench_s() {
        if (ModuleCore_c::Instance() == nullptr) move_bench_fail("no core");
        game_config().config_table().set_par(u"resistances", u"physical");
        std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/locations/arena01.loc.txt", std::ios::binary);
        // A file that cannot be opened gives an empty text, which holds no board, so setup ends at
        // the board check at the latest.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        servlib::storage_folder_c tree;
        std::string error;
        if (!storage_tree_tool::text_to_folder(text, tree, error)) move_bench_fail(error.c_str());
        const servlib::storage_folder_c* root = tree.find_folder("game_location_arena_c");
        // Accepts both layouts: the location wrapped in a folder of its own, or its contents
        // directly at the top of the tree.
        if (root == nullptr) root = &tree;
        const servlib::storage_folder_c* board = root != nullptr ? root->find_folder("chessboard_c") : nullptr;
        if (board == nullptr) move_bench_fail("the sample arena has no board");
        arena = std::make_unique<game_location_arena_c>(nullptr);
        arena->board = std::make_unique<chessboard_c>(arena.get(), board);
        data = std::make_unique<location_arena_data_c>(nullptr, "bench");
        // The arena and its data point at each other; both links must be in place before units are
        // added, as add_unit goes through both objects.
        arena->location_data = data.get();
        data->location = arena.get();
        // The ids double as bits in the hostility masks, which is why they are 1 and 4 and why
        // add_unit must use the same two.
        for (std::uint32_t id : {1u, 4u}) data->add_belligerent(id, side_hostility_mask(id))->data = data.get();

        auto made = std::make_unique<move_bench_session_c>();
        // The plain pointer is taken before the core receives ownership, because made is empty
        // after the move.
        session = made.get();
        session->location = arena.get();
        ModuleCore_c::Instance()->session = std::move(made);
        if (!session->lua.OpenStdLibs()) move_bench_fail("Lua");
        // Runs the chunk as well as compiling it, which is what defines the two global functions;
        // a non-zero result covers a failure of either step.
        if (luaL_dostring(session->lua.GetLuaStateMachine(), k_move_bench_scripts) != 0) move_bench_fail("scripts");

        // The player's stacks on the two placement rows, the enemy's on the
        // last free cells of layer 0.
        std::vector<chesscell_c*> player, enemy;
        // Up to 2 * 10 = 20 slots are tried and those without a cell skipped. Only the first ten
        // cells found are used, so a full first row leaves the second one empty.
        for (int row = 0; row < 2; ++row)
            for (int slot = 0; slot < 10; ++slot)
                if (chesscell_c* c = arena->board->get_cell_by_id(arena->board->placement[row][slot])) player.push_back(c);
        for (auto it = arena->board->cells.rbegin(); it != arena->board->cells.rend() && enemy.size() < 10; ++it)
            if ((*it)->layer() == 0 && (*it)->atom == nullptr &&
                ((*it)->props & (CELL_PROP_BOX | CELL_PROP_OBSTACLE | CELL_PROP_PAWN)) == 0)
                enemy.push_back(it->get());
        if (player.size() < 10 || enemy.size() < 10) move_bench_fail("too few free cells");
        // Side 4 must come first: units[0] to units[9] are then the computer's stacks and
        // units[10] to units[19] the player's, and the benches pick the deciding unit and its
        // target by these indices.
        for (int i = 0; i < 10; ++i) add_unit(4, enemy[static_cast<std::size_t>(i)]);
        for (int i = 0; i < 10; ++i) add_unit(1, player[static_cast<std::size_t>(i)]);
        // Both queued units are of side 4, so the turn belongs to the computer.
        data->round_queue = {units.front(), units[1]};
    }

    // Links one stack together: the cell points to the atom, the atom owns the client, and the
    // client points to its parameter block. The attacks reach a unit from its cell along this
    // chain.
    void add_unit(std::uint32_t side, chesscell_c* cell) {
        atoms.push_back(std::make_unique<bench_board_atom_c>(12, 0));
        atom_c* atom = atoms.back().get();
        atom->set_location(arena.get());
        // The atom is already in the list, so numbering starts at "unit1".
        atom->set_name(servlib::str_c(("unit" + std::to_string(atoms.size())).c_str()));
        auto client = std::make_unique<client_chesspiece_c>(atom);
        client_chesspiece_c* unit = client.get();
        atom->set_client(std::move(client));
        unit->set_belligerent(side);
        blocks.push_back(std::make_unique<arena_actor_logic_params_s>(unit));
        arena_actor_logic_params_s& block = *blocks.back();
        // Every base value is zeroed first, so that the parameters not set below have a known
        // value.
        for (std::int32_t i = 0; i < PARAM_COUNT; ++i) block.params[i].base = 0;
        block.params[PARAM_HEALTH].base = 10;
        block.top_health = 10;
        block.count = 20;
        block.movement_left = 4;
        block.attacks.push_back(std::make_unique<reach_attack_c>(unit));
        block.attacks.push_back(std::make_unique<shot_attack_c>(unit));
        // With two attacks in the list, back() is the shot and front() the walking attack, so both
        // get the flag.
        block.attacks.back()->flags |= ATTACK_CHAIN_HEAD;
        block.attacks.front()->flags |= ATTACK_CHAIN_HEAD;
        unit->logic_params = &block;
        cell->atom = atom;
        units.push_back(unit);
        // The same pointer is entered in three lists: the bench's own, the arena data's and the
        // side's.
        data->units.push_back(unit);
        data->get_belligerent(side)->add_unit(unit);
    }

    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
    move_bench_session_c* session = nullptr;
    std::vector<std::unique_ptr<bench_board_atom_c>> atoms;
    std::vector<client_arena_actor_c*> units;
    // Each block is allocated separately, so the clients' logic_params pointers stay valid while
    // this vector grows.
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
};

}  // namespace
