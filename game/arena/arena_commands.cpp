/*
 * Carries battle actions from the decision to their effect. A command holds the acting unit, an
 * attack and the chosen cells; running a move, magic or spirit command leaves 0 in result when the
 * attack acted and 4 when it did not. Work that has to wait travels in timed events: one hands its
 * stored command to the logic server, another closes a unit's move and brings on the next. A
 * damage command whose attack or target has gone queues that closing event itself, so the turn
 * does not stall. The arena, the Lua state and the battle form are looked up when they are needed,
 * not stored beforehand.
 */
#include "game/arena/arena_commands.h"
#include "game/arena/arena_attack_context.h"

#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/battle_log.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/condition_filter.h"
#include "game/atoms/atom.h"
#include "game/atoms/server_command.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <algorithm>

namespace {

// A missing session, a missing location and a location of another kind all become null in the
// cast, so one test covers them. The error names the caller's source and line, not this
// function's.
game_location_arena_c* command_arena(const char* source, int line) {
    game_location_c* location =
        g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr;
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", source, line);
    return arena;
}

// Null without a core or a session; the callers here then leave their script out and count the
// action as done all the same.
lua_funcset_c* command_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

arena_form_port_c* command_form() {
    game_ui_port_c* ui = arena_game_ui();
    return ui != nullptr ? ui->get_arena_form() : nullptr;
}

// Gives null for a missing cell, for a cell without an atom and for an atom whose client is no
// battle unit, so a caller has one pointer to test.
client_arena_actor_c* command_cell_unit(const chesscell_c* cell) {
    atom_c* atom = cell != nullptr ? cell->get_atom() : nullptr;
    return atom != nullptr ? dynamic_cast<client_arena_actor_c*>(atom->client()) : nullptr;
}

// Whether the attack answers a strike back against the unit: its nfeatures
// miss the unit's features, its features (when it has any) meet them, and
// its conditions (when it has any) hold.
bool command_attack_accepts(const aa_attack_c& attack, const client_arena_actor_c& unit,
                            const arena_belligerent_c* side_record) {
    // A unit without parameters is judged as one with no features. The buffer is a named local
    // because the reference below may bind to it and is used to the end of the function.
    const servlib::buf_granula_c empty;
    const servlib::buf_granula_c& features = unit.logic_params != nullptr ? unit.logic_params->features : empty;
    if (attack.has_nfeatures(features)) return false;
    bool any = false;
    // A buffer holding only zero bytes demands nothing, whatever its size, so the test for
    // matching features is made only when some byte is set.
    for (std::uint32_t i = 0; i < attack.features.size(); ++i) any = any || attack.features.bytes()[i] != 0;
    if (any && !attack.has_features(features)) return false;
    return attack.conditions == nullptr || attack.conditions->check_unit(side_record, &unit);
}

// The battle screen logs the action; without one the line is composed all
// the same, so the pet's emotions come as they would with a player.
void command_log_action(std::int32_t kind, const attack_execute_params_s& params, client_arena_actor_c* unit,
                        aa_attack_c* attack) {
    if (arena_form_port_c* form = command_form())
        form->log_action(kind, &params, unit, attack);
    else if (params.arena != nullptr)
        battle_log_c(battle_log_language()).compose_action(kind, params, unit, attack);
}

void command_record_cells(aa_attack_c* attack, const attack_execute_params_s& params) {
    if (attack == nullptr) return;
    // The cells remember what resolve() returns, while the caller goes on to execute the attack it
    // was given.
    aa_attack_c* acting = attack->resolve();
    // Magic and spirit parameters arrive here without the clamping the move command does in its
    // constructor, so the count is capped before it indexes the array. A zero or negative count
    // marks nothing.
    const std::int32_t n = std::min(params.selection.count, attack_selection_s::kMaxCells);
    for (std::int32_t i = 0; i < n; ++i)
        if (chesscell_c* c = params.selection.cells[i]) c->cell_attack = acting;
}

// Every selected cell names the attack, which then runs; 0 and a log entry
// of the kind when it acted, else 4.
std::int32_t command_run_on_cells(aa_attack_c* attack, const attack_execute_params_s& params, std::int32_t kind,
                                  client_arena_actor_c* unit) {
    // The cells are marked before the attack runs, and they keep the mark even when it then fails
    // and 4 is returned.
    command_record_cells(attack, params);
    if (attack == nullptr || !aa_attack_c::execute(attack, params)) return 4;
    command_log_action(kind, params, unit, attack);
    return 0;
}

}  // namespace

// ---- events -------------------------------------------------------------------------------

move_event_command_s::move_event_command_s(float start_time, std::unique_ptr<cmd_server_c> command_in)
    : command(std::move(command_in)) {
    // The start time belongs to a base struct, so it is set in the body and not in the initializer
    // list. Both times begin equal, and add_wait() moves them by the same amount.
    start = start_time;
    second_time = start_time;
}

void move_event_command_s::execute(game_location_c* arena) {
    (void)arena;
    if (!command) {
        DAchtung("%s", "something bad");
        return;
    }
    // Moving the command out first leaves the event empty while the command runs, so a second
    // execute() would log and not repeat the action. The local owner deletes the command on
    // return.
    std::unique_ptr<cmd_server_c> held = std::move(command);
    ModuleLogicServer_c::instance()->execute_command(held.get());
}

move_event_move_done_s::move_event_move_done_s(float start_time, client_arena_actor_c* unit_in,
                                               client_arena_actor_c* second_in)
    : unit(unit_in), second(second_in) {
    start = start_time;
    second_time = start_time;
}

void move_event_move_done_s::execute(game_location_c* arena) {
    auto* a = dynamic_cast<game_location_arena_c*>(arena);
    if (a == nullptr) return;
    location_arena_data_c* data = a->battle_data();
    if (data == nullptr) return;
    // The finished move is counted before the order is rebuilt and the next unit is sought, so
    // both steps already find the new count.
    ++data->moves_done;
    // Either this event's own resort byte or units waiting in resort_units calls for a new order.
    // It has to come before next_move(), which then works on the rebuilt order.
    if (resort != 0 || !data->resort_units.empty()) data->resort_turn_order();
    // The hook yields null once the unit is gone; next_move() is then skipped, while the count
    // above and the logic event below still happen. The last argument says whether the unit that
    // finished is still the current actor.
    if (auto* actor = unit.get<client_arena_actor_c>())
        data->next_move(false, false, true, actor == data->get_current_actor(true));
    cmd_server_logic_event_c command(5, arena);
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance())
        server->execute_command(&command);
    else
        command.execute();
}

// ---- the move command ---------------------------------------------------------------------

cmd_server_arena_actor_move_c::cmd_server_arena_actor_move_c(client_arena_actor_c* unit_in, std::uint32_t side,
                                                             const attack_selection_s& selection,
                                                             bool allow_retaliation, bool is_retaliation,
                                                             bool computer, client_arena_actor_c* target_in)
    : cmd_server_c(CMD_SERVER_ARENA_ACTOR_MOVE), unit(unit_in), target(target_in) {
    // The count is forced into 0 to kMaxCells here, so the loops in execute() can use it as an
    // index limit without checking again.
    params.side = side;
    params.selection = selection;
    if (params.selection.count > attack_selection_s::kMaxCells) params.selection.count = attack_selection_s::kMaxCells;
    if (params.selection.count < 0) params.selection.count = 0;
    params.allow_retaliation = allow_retaliation ? 1 : 0;
    params.is_retaliation = is_retaliation ? 1 : 0;
    params.computer = computer ? 1 : 0;
    params.spare = 0;
}

void cmd_server_arena_actor_move_c::execute() {
    // Looked up when the command runs, not when it is built, so the action takes place in the
    // location that is current at that moment.
    params.arena = command_arena("cmd_server_arena_actor_move", __LINE__);
    if (unit == nullptr) {
        result = 4;
        return;
    }
    // Set before the attack is tried, so a command that ends with 4 leaves the mark on the unit
    // too.
    unit->values.put(new servlib::storage_int_c("was_action", 1));
    aa_attack_c* head = unit->logic_params != nullptr ? unit->logic_params->current_attack_record() : nullptr;
    // An explicit target replaces the whole selection given to the constructor. If the target
    // stands on no cell, the count becomes 0 and the attack gets an empty selection.
    if (target != nullptr) {
        params.selection = attack_selection_s{};
        params.selection.cells[0] = aa_attack_c::unit_cell(params.arena, target);
        params.selection.count = params.selection.cells[0] != nullptr ? 1 : 0;
    }
    // A strike back picks an attack for each cell on its own: the unit's chain is walked from the
    // head, and the first attack that the unit in the cell accepts ends the walk. If the head is
    // refused and the second attack accepted, the cell names the second.
    if (params.is_retaliation != 0 && head != nullptr) {
        location_arena_data_c* data = params.arena != nullptr ? params.arena->battle_data() : nullptr;
        const arena_belligerent_c* side_record = data != nullptr ? data->get_belligerent(params.side) : nullptr;
        for (std::int32_t i = 0; i < params.selection.count; ++i) {
            chesscell_c* cell = params.selection.cells[i];
            if (cell == nullptr) continue;
            const client_arena_actor_c* struck = command_cell_unit(cell);
            for (aa_attack_c* a = head; a != nullptr; a = a->next()) {
                // Written before the test, so a cell whose unit accepts nothing in the chain keeps
                // the last attack tried, and a cell without a unit takes the head at once.
                cell->cell_attack = a->resolve();
                if (struck == nullptr || command_attack_accepts(*a, *struck, side_record)) break;
            }
        }
    }
    if (head == nullptr || !aa_attack_c::execute(head, params)) {
        result = 4;
        return;
    }
    result = 0;
    command_log_action(0, params, unit, head);
    // Reached only after a successful attack that has been logged, so the script finds the action
    // already carried out.
    if (!unit->after_action_script.empty() && params.spare == 0) {
        chesscell_c* first = params.selection.count > 0 ? params.selection.cells[0] : nullptr;
        // An action on the unit's own cell runs no script. An empty selection does not count as
        // the own cell: the script then runs with no target put into its context.
        const bool own_cell = first != nullptr && first->get_atom() == unit->atom;
        if (!own_cell)
            if (lua_funcset_c* lua = command_lua()) {
                attack_context_s context(unit, head, params.arena->battle_data(), unit->get_belligerent(),
                                         &head->custom_params, &unit->values);
                if (first != nullptr) {
                    context.targets.cells[0] = first;
                    context.targets.count = 1;
                }
                attack_script_scope_c scope(*lua, context, head, head->has_flag(ATTACK_AD_FACTOR) ? 1 : 0);
                // The answer is not used; the script is called for its effects alone.
                bool answer = false;
                lua->CallGetBoolean(answer, unit->after_action_script.c_str());
            }
    }
}

// ---- the damage command -------------------------------------------------------------------

cmd_server_arena_actor_damage_c::cmd_server_arena_actor_damage_c(aa_attack_c* attack_in,
                                                                 const damage_result_s& result_in, bool retaliate_in,
                                                                 bool counter_in, bool third_in)
    : cmd_server_c(CMD_SERVER_ARENA_ACTOR_DAMAGE),
      attack(attack_in),
      target(result_in.target),
      blow(result_in),
      retaliate(retaliate_in),
      counter(counter_in),
      third(third_in) {}

void cmd_server_arena_actor_damage_c::execute() {
    result = 0;
    aa_attack_c* hit = attack.get<aa_attack_c>();
    auto* struck = target.get<client_arena_actor_c>();
    if (hit != nullptr && struck != nullptr) {
        // Only the copy is changed. Its target is set from the hook, because the pointer stored
        // with the blow may have outlived the unit by the time this runs.
        damage_result_s applied = blow;
        applied.target = struck;
        // The pet's emotion (the battle log's code) plays as the blow lands;
        // the battle is found before the blow can take the unit away.
        auto* arena = struck->atom != nullptr ? dynamic_cast<game_location_arena_c*>(struck->atom->location()) : nullptr;
        // Left null when the blow carries no emotion, so the one test after the damage covers both
        // a missing battle and nothing to play.
        location_arena_data_c* data = arena != nullptr && blow.pet_emotion != 0 ? arena->battle_data() : nullptr;
        hit->apply_damage(applied, retaliate, counter);
        if (data != nullptr) data->play_pet_emotion(static_cast<std::int32_t>(blow.pet_emotion));
        return;
    }
    // The attack or the struck unit went before the blow landed: nothing
    // changes, but the move still ends so that the turn goes on.
    if ((blow.flags & DAMAGE_NO_FOLLOWUP) != 0) return;
    game_location_arena_c* arena = command_arena("cmd_server_arena_actor_damage", __LINE__);
    location_arena_data_c* data = arena->battle_data();
    // The small addition puts the end of the move behind everything already queued: with the
    // latest event at 12.5 it comes at 12.501. No second unit is given, since this is not the end
    // of a strike back.
    arena_port().add_move_event(arena, std::make_unique<move_event_move_done_s>(
                                           arena_latest_event_time(arena) + 0.001f,
                                           data != nullptr ? data->current_unit : nullptr, nullptr));
}

// ---- spells and spirits -------------------------------------------------------------------

cmd_server_run_arena_magic_c::cmd_server_run_arena_magic_c(client_arena_actor_c* caster_in, aa_attack_c* attack_in,
                                                           const attack_execute_params_s& params_in)
    : cmd_server_c(CMD_SERVER_RUN_ARENA_MAGIC), caster(caster_in), attack(attack_in), params(params_in) {}

void cmd_server_run_arena_magic_c::execute() {
    result = command_run_on_cells(attack, params, 1, caster);
    if (result != 0) return;
    // The script function runs only after a spell that acted; the spirit command has no such call.
    if (lua_funcset_c* lua = command_lua()) lua->ExecuteFunc("on_use_arena_magic", nullptr);
}

// The command stays the caller's own, so result can be read afterwards, as the computer's move
// does to notice a 4.
void arena_execute_command(cmd_server_c& command) {
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        server->execute_command(&command);
    else
        command.execute();
}

cmd_server_run_arena_spirit_c::cmd_server_run_arena_spirit_c(client_arena_actor_c* spirit_in, aa_attack_c* attack_in,
                                                             const attack_execute_params_s& params_in)
    : cmd_server_c(CMD_SERVER_RUN_ARENA_SPIRIT), spirit(spirit_in), attack(attack_in), params(params_in) {}

// Kind 2 sets a spirit apart in the log from a unit's move, which is 0, and a spell, which is 1.
void cmd_server_run_arena_spirit_c::execute() { result = command_run_on_cells(attack, params, 2, spirit); }
