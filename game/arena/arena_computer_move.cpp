// The computer player's decision for the current unit of a side: the
// situation goes to the target-choice script and the solver as Lua tables
// (arena_ai_tables.h), their answers become one move command, a wait or a
// defence; a walk towards a target follows simple rules of its own. One call
// does one thing.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_ai_tables.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/computer_hero_actions.h"
#include "game/atoms/atom.h"
#include "game/atoms/brain.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

namespace {

constexpr const char* k_computer_move_source = "arena_computer_move.cpp";
// These are compared with the type of a unit's brain. The acting unit may have either one, or no
// brain, for computer_move() to go on; the target in execute() must be idle or have no brain.
constexpr std::uint32_t kMoveIdleBrain = 7;
constexpr std::uint32_t kMoveDeadBrain = 8;
// Serves as the unit's own distance when its cell is not among those reached from the target, so
// that practically every reached cell counts as an improvement.
constexpr std::int32_t kMoveNoLimit = 100000;

arena_form_port_c* move_form() {
    game_ui_port_c* ui = arena_game_ui();
    return ui != nullptr ? ui->get_arena_form() : nullptr;
}

lua_funcset_c* move_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

bool move_contains(const chessboard_cell_array_c& list, const chesscell_c* cell) {
    return std::find(list.begin(), list.end(), cell) != list.end();
}

// The unit's movement mode: bits 0-2 of its unit flags as a signed value.
int move_own_mode(const arena_actor_logic_params_s& block) {
    const int bits = static_cast<int>(block.unit_flags & UNIT_FLAG_MOVETYPE_MASK);
    // Bit 2 carries the sign, which gives a range of -4 to 3: 3 stays 3, 4 becomes -4 and 7
    // becomes -1.
    return (bits & 4) != 0 ? bits - 8 : bits;
}

// One decision's working state.
struct move_decision_s {
    // Side and data are references to records that must outlive the decision; computer_move()
    // builds it as a local and drops it when the call ends.
    arena_belligerent_c& side;
    location_arena_data_c& data;
    client_chesspiece_c* unit = nullptr;
    arena_actor_logic_params_s* block = nullptr;
    game_location_arena_c* arena = nullptr;
    // Attack number - 1 -> the attack's index in the unit's list.
    std::vector<std::int32_t> numbered;

    void defend() {
        arena_refresh_battle_screen();
        // True asks for a defence, false for a pass; only the end of decide() may choose the pass.
        data.pass_or_defend(true);
        side.wait = arena_computer_pause();
    }

    void compute_current_cells() {
        // The two lists describe the attack that is current now. After selecting another attack,
        // call this again before testing a cell against them, or the test answers for the former
        // attack.
        data.available_cells.clear();
        data.avlast_cells.clear();
        if (arena_form_port_c* form = move_form()) form->clear_action_mode();
        aa_attack_c::calc_avcells(block->current_attack_record(), arena, side.id, data.available_cells,
                                  &data.avlast_cells, true);
    }

    chesscell_c* cell_of_answer(const lua_BaseValue* target) const {
        std::int32_t id = 0;
        if (!arena_ai_integer(arena_ai_field(target, "cell"), id)) return nullptr;
        return arena->board->get_cell_by_id(id);
    }

    // The first attack of the unit whose name is the text, made current.
    void select_named(const std::string& name) {
        // The base attack is selected first and stays selected when the name is "base" or matches
        // nothing in the list, so an unknown name from a script still leaves a usable choice.
        block->select_base_attack();
        if (name == "base") return;
        for (std::size_t i = 0; i < block->attacks.size(); ++i)
            if (block->attacks[i] != nullptr && block->attacks[i]->name == name) {
                block->select_attack(side.hostility, static_cast<std::int32_t>(i));
                return;
            }
    }

    void execute(chesscell_c* cell);
    void approach(chesscell_c* target);
    void decide();
};

void move_decision_s::execute(chesscell_c* cell) {
    if (cell != nullptr) {
        aa_attack_c* attack = block->current_attack_record();
        atom_c* atom = aa_attack_c::get_cell_target(attack, arena, cell, false);
        const auto* target = atom != nullptr ? dynamic_cast<const client_c*>(atom->client()) : nullptr;
        const brain_c* brain = target != nullptr ? target->brains : nullptr;
        // A target whose brain is still doing something is not struck yet. The cell is put aside
        // on the side's record, no command is sent, and a later computer_move() takes it up before
        // deciding anything new.
        if (brain != nullptr && brain->type != kMoveIdleBrain) {
            side.pending_cell = cell;
            return;
        }
    }
    attack_selection_s record;
    record.cells[0] = cell;
    record.count = cell != nullptr ? 1 : 0;
    record.direction = -1;
    // The flags say that the blow may be answered, that it is not itself an answer and that the
    // computer ordered it. With no target unit given, the selection stands as built; a null cell
    // makes it empty.
    cmd_server_arena_actor_move_c command(unit, side.id, record, true, false, true, nullptr);
    arena_execute_command(command);
    if (command.result == 4) GAchtung("ai can't move");
}

void move_decision_s::approach(chesscell_c* target) {
    // A walk uses the base attack's cells, so it is selected before the lists are computed,
    // whatever attack was current until now.
    block->select_base_attack();
    compute_current_cells();
    if (target == nullptr) {
        defend();
        return;
    }
    // The cells the approach may end on, asked only for membership below:
    // the filter chain's cells in one pass.
    chessboard_cell_array_c m;
    m.assign_open_cells(data.available_cells, data.avlast_cells, ~side.hostility);
    chesscell_c* own = aa_attack_c::unit_cell(arena, unit);
    chessboard_cell_array_c p;
    // The unit's own movement mode is tried first and mode 2 only when that yields no cell. Each
    // pass measures paths from the target, so a smaller path_distance means nearer to it.
    for (const int mode : {move_own_mode(*block), 2}) {
        p.clear();
        arena->board->get_reachable_cells(p, target, mode);
        // Read before the filters below, since the unit's own cell is occupied and would be
        // removed from the list. A cell must beat this limit: a unit at distance 6 may go to 5 or
        // less, never to another 6.
        const std::int32_t limit = own != nullptr && move_contains(p, own) ? own->path_distance : kMoveNoLimit;
        p.remove_unstandable();
        p.remove_occupied();
        chesscell_c* best = nullptr;
        for (chesscell_c* c : p) {
            if (c->path_distance >= limit || !move_contains(m, c)) continue;
            // Only a strictly smaller distance replaces the best, so among cells at 4, 3 and 3 the
            // first one at 3 is taken.
            if (best == nullptr || c->path_distance < best->path_distance) best = c;
        }
        if (best != nullptr) {
            execute(best);
            return;
        }
    }
    defend();
}

void move_decision_s::decide() {
    // Set further down as soon as the choice script names a target. While it stays set, another
    // decision defends at once and does not ask the script again.
    if (data.ai_done != 0) {
        defend();
        return;
    }
    if (arena_turn_effect_unit() != unit) {
        game_ui_port_c* ui = arena_game_ui();
        if ((ui == nullptr || (ui->flags() & UI_FLAG_NO_BATTLE_DISPLAY) == 0) && unit->atom != nullptr) {
            float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            unit->atom->get_position(position);
            spawn_scaled_atom("effect_unit_turn", position, 0.0f);
        }
        // Remembered even when the effect was not shown, so repeated decisions for the same unit
        // in a row neither spawn it twice nor show it late.
        arena_turn_effect_unit() = unit;
    }

    chesscell_c* own = aa_attack_c::unit_cell(arena, unit);
    lua_TableValue u;
    arena_ai_describe_unit(u, unit);
    arena_ai_slot(u, "can_pass") = std::make_unique<lua_BooleanValue>(data.round_queue_has_several());
    // A cell id of 0 tells the scripts that the unit stands on no cell; the table of all units
    // uses the same convention.
    arena_ai_slot(u, "cell") = std::make_unique<lua_NumberValue>(static_cast<float>(own != nullptr ? own->id : 0));
    block->select_base_attack();
    // Kept for the attack loop, which compares pointers to know when it is looking at the base
    // attack, the only one whose free cells become moves.
    aa_attack_c* base = block->current_attack_record();

    // The enemies: one entry per cell where the base attack finds a hostile
    // unit, and where each entry's cell sits in the list.
    lua_TableValue e;
    // These pointers do not own the entries. They stay good after the entries move into the table
    // below, because only the ownership moves and each table remains where it was allocated.
    std::vector<lua_TableValue*> enemy_entries;
    std::vector<std::int32_t> enemy_of_cell(arena->board->cells.size(), -1);
    for (const auto& c : arena->board->cells) {
        atom_c* atom = aa_attack_c::get_cell_target(base, arena, c.get(), false);
        auto* target = atom != nullptr ? dynamic_cast<client_arena_actor_c*>(atom->client()) : nullptr;
        // Sides are single bits and hostility is a mask of them: with hostility 6, a unit of side
        // 2 is listed and a unit of side 1 is passed over.
        if (target == nullptr || (target->get_belligerent() & side.hostility) == 0) continue;
        auto entry = std::make_unique<lua_TableValue>();
        arena_ai_describe_unit(*entry, target);
        arena_ai_slot(*entry, "cell") = std::make_unique<lua_NumberValue>(static_cast<float>(c->id));
        arena_ai_slot(*entry, "distance") =
            std::make_unique<lua_NumberValue>(static_cast<float>(own != nullptr ? arena->board->cell_distance(own, c.get()) : 0));
        // Starts with a count of 0 so that the attack loop can append to it. An enemy no attack
        // reaches keeps an empty list, not a missing one.
        auto attacks = std::make_unique<lua_TableValue>();
        arena_ai_slot(*attacks, "n") = std::make_unique<lua_NumberValue>(0.0f);
        arena_ai_slot(*entry, "attacks") = std::move(attacks);
        // Cells with an index outside the board's list get no mapping, and the first entry for an
        // index is kept if another follows.
        if (c->index >= 0 && static_cast<std::size_t>(c->index) < enemy_of_cell.size() &&
            enemy_of_cell[static_cast<std::size_t>(c->index)] < 0)
            enemy_of_cell[static_cast<std::size_t>(c->index)] = static_cast<std::int32_t>(enemy_entries.size());
        // The entry is noted before it is moved away, and the size after the push is its Lua
        // index: the first enemy has position 0 here and slot 1 in the table.
        enemy_entries.push_back(entry.get());
        e.slot_by_index(static_cast<std::int32_t>(enemy_entries.size())) = std::move(entry);
    }
    arena_ai_slot(e, "n") = std::make_unique<lua_NumberValue>(static_cast<float>(enemy_entries.size()));

    // The attacks and the free cells of the base attack.
    lua_TableValue mv;
    std::int32_t moves = 0;
    const bool disspec = block->params[PARAM_DISSPEC].effective() != 0;
    chessboard_cell_array_c cells;
    // Walks the unit's attacks from the base onwards. Each one adds its number to the enemies it
    // reaches, and the base attack also fills the list of moves.
    for (;;) {
        aa_attack_c* attack = block->current_attack_record();
        if (attack == nullptr) break;
        arena_ai_attack_cells(attack, arena, side.id, cells);
        cells.remove_boxes();
        // Only provisional: an attack that finds nobody gives its number up to the next one. If
        // attacks 0 and 2 find units and 1 does not, 0 gets number 1, 2 gets number 2, and
        // numbered holds 0 and 2.
        const std::int32_t number = static_cast<std::int32_t>(numbered.size()) + 1;
        bool found = false;
        for (chesscell_c* c : cells) {
            if (aa_attack_c::get_cell_target(attack, arena, c, false) != nullptr) {
                // Set before the enemy lookup, so an attack whose only finds are units outside the
                // enemy list still uses up a number.
                found = true;
                const std::int32_t at =
                    c->index >= 0 && static_cast<std::size_t>(c->index) < enemy_of_cell.size()
                        ? enemy_of_cell[static_cast<std::size_t>(c->index)]
                        : -1;
                if (at < 0) continue;
                // The casts hold because the enemy loop gave every entry an "attacks" table with a
                // numeric "n".
                auto& list = static_cast<lua_TableValue&>(*arena_ai_slot(*enemy_entries[static_cast<std::size_t>(at)], "attacks"));
                const std::int32_t n =
                    static_cast<std::int32_t>(static_cast<const lua_NumberValue&>(*arena_ai_slot(list, "n")).value()) + 1;
                list.slot_by_index(n) = std::make_unique<lua_NumberValue>(static_cast<float>(number));
                // Asked again: adding the entry may have moved the slots.
                arena_ai_slot(list, "n") = std::make_unique<lua_NumberValue>(static_cast<float>(n));
            } else if (attack == base) {
                auto move = std::make_unique<lua_TableValue>();
                arena_ai_slot(*move, "cell") = std::make_unique<lua_NumberValue>(static_cast<float>(c->id));
                arena_ai_slot(*move, "distance") = std::make_unique<lua_NumberValue>(static_cast<float>(c->path_distance));
                mv.slot_by_index(++moves) = std::move(move);
            }
        }
        if (found) numbered.push_back(block->current_attack);
        const std::int32_t examined = block->current_attack;
        // With a nonzero PARAM_DISSPEC only the base attack is examined. Otherwise the walk ends
        // when there is no next attack or when the index stops rising, for example on a return
        // from 2 to 0, which would loop for ever.
        if (disspec || !block->select_next_attack(side.hostility) || block->current_attack <= examined) break;
    }
    arena_ai_slot(mv, "n") = std::make_unique<lua_NumberValue>(static_cast<float>(moves));

    // A move the solver planned at the last decision.
    if (data.ai_state != nullptr) {
        chesscell_c* planned = data.ai_state;
        select_named(data.ai_attack_name);
        compute_current_cells();
        // A plan gets one try: it is cleared before its cell is tested. If the cell is no longer
        // among those of the planned attack, the decision goes on afresh with the tables built
        // above.
        data.ai_state = nullptr;
        if (move_contains(data.available_cells, planned) || move_contains(data.avlast_cells, planned)) {
            execute(planned);
            return;
        }
    }

    lua_funcset_c* lua = move_lua();
    std::unique_ptr<lua_BaseValue> answer;
    // The unit's own script sees itself, its enemies and its free moves. It may name a target
    // directly or hand back "new_enemies", which sends the question on to the solver.
    if (lua != nullptr) answer = lua_call_global(*lua, unit->target_function.c_str(), {&u, &e, &mv});
    const lua_BaseValue* target = arena_ai_field(answer.get(), "target");
    // Any target value sets this, even one that is not a table. Only a table leads to a blow or a
    // walk here; another value falls through to the "new_enemies" branch.
    if (target != nullptr) data.ai_done = 1;
    if (target != nullptr && target->type() == LUA_TTABLE) {
        chesscell_c* cell = cell_of_answer(target);
        const lua_BaseValue* attack = arena_ai_field(answer.get(), "attack");
        if (attack == nullptr) {
            approach(cell);
            return;
        }
        // Starts at 0, just below the valid range of 1 to numbered.size(), so an attack value that
        // gives no number is refused by the test that follows.
        std::int32_t a = 0;
        arena_ai_integer(attack, a);
        if (a < 1 || static_cast<std::size_t>(a) > numbered.size()) {
            // A number this decision never handed out.
            GAchtung("Wrong attack (%i) selected in choose_target_script", a);
            approach(cell);
            return;
        }
        // Turns the script's number back into the unit's own attack index: with numbered holding 0
        // and 2, an answer of 2 means index 2.
        const std::int32_t idx = numbered[static_cast<std::size_t>(a) - 1];
        const lua_BaseValue* listed = arena_ai_field(target, "attacks");
        std::int32_t n = 0;
        arena_ai_integer(arena_ai_field(listed, "n"), n);
        // The attack must also be listed for the chosen target, since one that reaches some other
        // enemy need not reach this one. Both sides are compared as attack indexes, not as the
        // numbers given out.
        bool found = false;
        // Counting stops at the entries present, whatever "n" claims.
        for (std::int32_t i = 1; i <= n && !found; ++i) {
            const lua_BaseValue* item = arena_ai_item(listed, i);
            if (item == nullptr) break;
            std::int32_t number = 0;
            if (!arena_ai_integer(item, number)) continue;
            found = number >= 1 && static_cast<std::size_t>(number) <= numbered.size() &&
                    numbered[static_cast<std::size_t>(number) - 1] == idx;
        }
        if (!found) {
            // Index 0 is turned down without a message; in either case the unit walks towards the
            // target. The message carries the index, where the one above carries the script's
            // number.
            if (idx != 0) GAchtung("Wrong attack (%i) selected in choose_target_script", idx);
            approach(cell);
            return;
        }
        // The order matters: computing the cells and sending the command both work on the attack
        // that is current, so it is selected first.
        block->select_attack(side.hostility, idx);
        compute_current_cells();
        execute(cell);
        return;
    }
    const lua_BaseValue* enemies = arena_ai_field(answer.get(), "new_enemies");
    if (enemies == nullptr || enemies->type() != LUA_TTABLE) {
        // Without a target this comes down to selecting the base attack, refreshing its cells and
        // defending.
        approach(nullptr);
        return;
    }
    lua_TableValue all;
    std::int32_t i = 0;
    // Takes in the whole battle, the acting unit and its own side included, with no filter for
    // hostility as in the enemy table.
    for (client_arena_actor_c* other : data.units) {
        auto entry = std::make_unique<lua_TableValue>();
        arena_ai_describe_unit(*entry, other);
        const chesscell_c* at = aa_attack_c::unit_cell(arena, other);
        arena_ai_slot(*entry, "cell") = std::make_unique<lua_NumberValue>(static_cast<float>(at != nullptr ? at->id : 0));
        all.slot_by_index(++i) = std::move(entry);
    }
    // The solver receives the enemy table returned by the choice script, not the one built above.
    std::unique_ptr<lua_BaseValue> solved = lua != nullptr ? lua_call_global(*lua, "ai_solver", {&u, enemies, &mv, &all})
                                                          : nullptr;
    const lua_BaseValue* chosen = arena_ai_field(solved.get(), "target");
    if (chosen == nullptr) GAchtung("ai_solver error");
    if (chosen != nullptr && chosen->type() == LUA_TTABLE) {
        chesscell_c* cell = cell_of_answer(chosen);
        const lua_BaseValue* next = arena_ai_field(solved.get(), "next");
        // The solver may plan one step ahead. The cell and the attack's name are stored in the
        // battle data, and the next decision to get that far tries them before calling any script.
        if (next != nullptr && next->type() == LUA_TTABLE) {
            data.ai_state = cell_of_answer(arena_ai_field(next, "target"));
            data.ai_attack_name = arena_ai_value_text(arena_ai_field(next, "attack"));
        }
        const lua_BaseValue* attack = arena_ai_field(solved.get(), "attack");
        if (attack == nullptr) {
            approach(cell);
            return;
        }
        // The solver names its attack by text, unlike the choice script, which answers with a
        // number.
        select_named(arena_ai_value_text(attack));
        compute_current_cells();
        // When the attack has no cells at all, the command goes out with an empty selection and
        // the solver's cell is dropped.
        execute(data.available_cells.empty() && data.avlast_cells.empty() ? nullptr : cell);
        return;
    }
    arena_refresh_battle_screen();
    std::int32_t t = 0;
    arena_ai_integer(chosen, t);
    const bool can_pass = data.round_queue_has_several();
    // Passing needs both an odd answer and several units in the round's queue: 1 with several
    // queued passes, while 1 with a lone unit, or 0 or 2 in any case, defends.
    data.pass_or_defend(!(can_pass && (t & 1) != 0));
    side.wait = arena_computer_pause();
}

}  // namespace

void arena_belligerent_c::computer_move() {
    if (data == nullptr) return;
    client_arena_actor_c* current = data->get_current_actor(true);
    auto* unit = dynamic_cast<client_chesspiece_c*>(current);
    if (unit == nullptr) return;
    arena_actor_logic_params_s* block = unit->logic_params;
    if (block == nullptr) return;
    if (block->movement_left == 0) {
        DAchtung("[computer move calculator] Client %s has no no action points",
                 unit->atom != nullptr ? unit->atom->name().c_str() : "");
        return;
    }
    // A unit still busy with some other brain is left alone for this call. This comes before the
    // pending cell is read, so a postponed blow stays stored until the unit is free.
    if (const brain_c* brain = unit->brains; brain != nullptr && brain->type != kMoveIdleBrain &&
                                             brain->type != kMoveDeadBrain)
        return;
    auto* arena = unit->atom != nullptr ? dynamic_cast<game_location_arena_c*>(unit->atom->location()) : nullptr;
    if (arena == nullptr || !arena->board) FatalError("NULL pointer conversion: %s:%i", k_computer_move_source, __LINE__);
    // The side's state is taken from the record of the unit's own belligerent, which may differ
    // from the object the call was made on; that object serves only when no record is found.
    arena_belligerent_c* record = data->get_belligerent(unit->get_belligerent());
    if (record == nullptr) record = this;

    move_decision_s decision{*record, *data, unit, block, arena, {}};
    if (record->pending_cell != nullptr) {
        chesscell_c* cell = record->pending_cell;
        // Cleared before the attempt, because execute() stores the cell again if the target is
        // still busy; clearing it afterwards would lose the blow.
        record->pending_cell = nullptr;
        decision.execute(cell);
        return;
    }
    arena_ai_scope_c scope;
    attack_context_s context(unit, block->current_attack_record(), data, record->id, nullptr, &unit->values);
    lua_funcset_c* lua = move_lua();
    // Without Lua the decision still runs: a move planned earlier can be carried out, and
    // otherwise, with no script to answer, the unit defends.
    if (lua == nullptr) {
        decision.decide();
        return;
    }
    // Has to stay alive through both the hero's actions and the decision, as the scripts they call
    // run under this context.
    attack_script_scope_c contexts(*lua, context, nullptr, 0);
    // The hero's, the enemy hero's and the ally's own actions come first for
    // sides 1, 2, 4 and 8 unless the unit fights on its own ("autofight");
    // one issued ends this call.
    if (computer_hero_actions(*record, unit, *lua)) return;
    decision.decide();
}
