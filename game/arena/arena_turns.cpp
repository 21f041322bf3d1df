// Turn order and rounds, the turn driver and the item attacks of a battle.
//
// A round fills round_queue with every unit, sorted by initiative; the head
// acts. A unit that waits goes to the end of wait_queue, which is served from
// its tail once round_queue is empty. action_queue holds out-of-order actions
// (pawns with an after-move hook), reentry_pool the units granted another
// action this round, departures the units leaving the battle.

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_state_machine.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_bonuses.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/core/exact_cast.h"
#include "game/arena/arena_lists.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/army_morale.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/atom_spirit.h"
#include "game/atoms/brain_run_anim_seq.h"
#include "game/atoms/server_command.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "game/arena/combat_values.h"

namespace {

constexpr float kTurnsNoHorizon = std::numeric_limits<float>::lowest();

using unit_list_t = std::vector<client_arena_actor_c*>;

bool turns_contains(const unit_list_t& list, const client_arena_actor_c* unit) {
    return std::find(list.begin(), list.end(), unit) != list.end();
}

// Removes all occurrences and keeps the order of the rest; a unit that is not in the list changes
// nothing.
void turns_erase(unit_list_t& list, const client_arena_actor_c* unit) {
    list.erase(std::remove(list.begin(), list.end(), unit), list.end());
}

// A trap pawn lying on a cell where an arena unit now stands, and its trap
// test takes that unit: the trap springs at its next turn.
bool turns_trap_springs(const game_location_arena_c& arena, const client_arena_actor_c* pawn) {
    auto* trap = pawn->atom != nullptr ? dynamic_cast<atom_pawn_c*>(pawn->atom) : nullptr;
    if (trap == nullptr || !arena.board) return false;
    for (const auto& cell : arena.board->cells) {
        if (cell->trap != trap) continue;
        auto* standing = cell->atom != nullptr ? dynamic_cast<client_arena_actor_c*>(cell->atom->client()) : nullptr;
        // The first cell that holds this trap settles the answer: if nobody stands on it the
        // result is false, and the other cells are not looked at.
        return standing != nullptr && trap->can_trap(standing);
    }
    return false;
}

// "Greater" acts earlier: the blocks' initiative order (total through the
// atoms' uids); units without a block after those with one, then by uid.
bool turns_acts_before(const client_arena_actor_c* a, const client_arena_actor_c* b) {
    if (a->logic_params != nullptr && b->logic_params != nullptr)
        return a->logic_params->compare_turn_order(*b->logic_params) > 0;
    if ((a->logic_params != nullptr) != (b->logic_params != nullptr)) return a->logic_params != nullptr;
    const std::uint32_t ua = a->atom != nullptr ? a->atom->uid() : 0u;
    const std::uint32_t ub = b->atom != nullptr ? b->atom->uid() : 0u;
    return ua > ub;
}

// Stable, so units that compare equal, such as two without blocks whose uids both read 0, keep
// their relative order.
void turns_sort(unit_list_t& list) { std::stable_sort(list.begin(), list.end(), turns_acts_before); }

lua_funcset_c* turns_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

// A morale record for a stack that belongs to its army (the out-of-army
// ones, summoned during the battle, do not).
void turns_add_morale_record(std::vector<moral_record_s>& army, client_chesspiece_c* piece) {
    arena_actor_logic_params_s* block = piece->logic_params;
    if (block == nullptr || (block->unit_flags & UNIT_FLAG_OUT_OF_ARMY) != 0) return;
    moral_record_s& r = army.emplace_back();
    if (piece->atom != nullptr) r.unit_name.assign(piece->atom->name().c_str(), piece->atom->name().length());
    r.client = piece;
    r.params = block;
    r.count = block->count;
    r.total_count = block->count;
}

arena_form_port_c* turns_form() {
    game_ui_port_c* ui = arena_game_ui();
    return ui != nullptr ? ui->get_arena_form() : nullptr;
}

// Side 0 stands for no unit and for pawns. drive_turn uses 0 in the same sense and hands such a
// turn to no side record.
std::uint32_t turns_side_of(const client_arena_actor_c* unit) {
    if (unit == nullptr || unit->is_pawn()) return 0;
    return unit->get_belligerent();
}

chesscell_c* turns_cell_of(game_location_arena_c* arena, const client_arena_actor_c* unit) {
    return arena != nullptr ? aa_attack_c::unit_cell(arena, unit) : nullptr;
}

// The count is 1 even when the cell is null, so readers must test the entry itself, as
// exec_item_attack does.
attack_selection_s turns_cell_record(chesscell_c* cell) {
    attack_selection_s record;
    record.cells[0] = cell;
    record.count = 1;
    record.direction = -1;
    return record;
}

// Runs a turn or round hook in the battle script context: the unit (or
// none), the hero's Logic context and an attack record built for the unit.
bool turns_run_hook(location_arena_data_c& data, client_arena_actor_c* unit, const char* function, int arguments,
                    float a, float b) {
    lua_funcset_c* lua = turns_lua();
    if (lua == nullptr || function == nullptr || *function == '\0') return false;
    attack_context_s context = unit != nullptr
                                   ? attack_context_s(unit, nullptr, &data, turns_side_of(unit), nullptr, &unit->values)
                                   : attack_context_s(nullptr, &data, 1, nullptr, nullptr);
    // The unit's own cell becomes the hook's single target; a hook without a unit keeps the
    // default selection and runs for side 1.
    if (unit != nullptr && data.arena_location() != nullptr) {
        context.targets = turns_cell_record(turns_cell_of(data.arena_location(), unit));
    }
    bool out = false;
    {
        // The inner block limits the script scope to this one call, so it has ended before the
        // result is returned.
        attack_script_scope_c scope(*lua, context, nullptr, 0);
        if (arguments == 1)
            lua_call_boolean_1f(*lua, out, function, a);
        else
            lua_call_boolean_2f(*lua, out, function, a, b);
    }
    return out;
}

// Shared by the whole battle code through the two accessors below. queue_turn_spells and
// exec_item_attack test the member they need for null and do nothing without it.
item_attack_maker_s g_item_attack_maker;

}  // namespace

// ---- script calls and item attacks ----------------------------------------------------------

namespace {

struct turns_numbers_s {
    const float* values;
    int count;
};

// The pushing lambda captures nothing and reaches the numbers through the context pointer. They
// are pushed in array order, so args[0] becomes the script function's first argument.
bool turns_call_boolean(LuaStateMachine_c& state, bool& out, const char* function, const float* args, int count) {
    const turns_numbers_s numbers{args, count};
    return arena_call_boolean(
        state, out, function, count,
        [](lua_State* L, const void* context) {
            const auto* n = static_cast<const turns_numbers_s*>(context);
            for (int i = 0; i < n->count; ++i) lua_pushnumber(L, static_cast<lua_Number>(n->values[i]));
        },
        &numbers);
}

}  // namespace

bool lua_call_boolean_1f(LuaStateMachine_c& state, bool& out, const char* function, float a) {
    return turns_call_boolean(state, out, function, &a, 1);
}

bool lua_call_boolean_2f(LuaStateMachine_c& state, bool& out, const char* function, float a, float b) {
    const float args[2] = {a, b};
    return turns_call_boolean(state, out, function, args, 2);
}

void set_item_attack_maker(const item_attack_maker_s& maker) { g_item_attack_maker = maker; }
const item_attack_maker_s& item_attack_maker() { return g_item_attack_maker; }

// A null name becomes an empty string here, because building a std::string from a null pointer is
// undefined.
move_event_execspell_s::move_event_execspell_s(float start_time, const char* item_in, client_arena_actor_c* owner_in,
                                               const attack_selection_s& targets_in, std::uint32_t side_in,
                                               bool per_turn_in, std::int32_t second_flag_in)
    : item(item_in != nullptr ? item_in : ""),
      item_owner(owner_in),
      targets(targets_in),
      side(side_in),
      second_flag(second_flag_in),
      per_turn(per_turn_in) {
    start = start_time;
}

// Hands the stored arguments back to exec_item_attack, which created this event while the arena
// was busy or was bypassed by queue_turn_spells. A location that is not an arena, or has no battle
// data, drops the event.
void move_event_execspell_s::execute(game_location_c* arena) {
    auto* a = dynamic_cast<game_location_arena_c*>(arena);
    location_arena_data_c* data = a != nullptr ? a->battle_data() : nullptr;
    if (data != nullptr) data->exec_item_attack(item.c_str(), item_owner, targets, side, per_turn, second_flag);
}

// The command goes through the logic server if there is one and otherwise runs directly, so the
// turn advances in both setups.
void move_event_initnextmove_s::execute(game_location_c* arena) {
    cmd_server_logic_event_c command(4, arena);
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance())
        server->execute_command(&command);
    else
        command.execute();
}

move_event_run_sequence_s::move_event_run_sequence_s(float start_time, client_arena_actor_c* target_in,
                                                     std::unique_ptr<anim_sequence_s> sequence_in)
    : sequence(std::move(sequence_in)) {
    start = start_time;
    target.set_target(target_in);
}

move_event_run_sequence_s::~move_event_run_sequence_s() = default;

void move_event_run_sequence_s::execute(game_location_c* arena) {
    (void)arena;
    // A run that starts or drops the sequence leaves this pointer empty, so running the event
    // again ends here with a log line.
    if (!sequence) {
        DAchtung("%s", "something bad!");
        return;
    }
    auto* unit = target.get<client_arena_actor_c>();
    if (unit == nullptr) return;  // the unit is gone; the sequence goes with the event
    const std::uint32_t kind = unit->atom != nullptr ? unit->atom->kind() : 0;
    // Other kinds of atom cannot play a sequence: its steps are cleared and it is freed now,
    // without waiting for the event to go. A unit without an atom is judged as kind 0.
    if (kind != ATOM_KIND_CHESSPIECE && kind != ATOM_KIND_PAWN && kind != ATOM_KIND_SPIRIT) {
        sequence->clear_steps();
        sequence.reset();
        return;
    }
    // A sequence that is still running is taken off first, so the new brain does not meet another
    // of its own type.
    if (unit->brains != nullptr && unit->brains->type == BRAIN_RUN_ANIM_SEQ) unit->set_brain(nullptr, false);
    // From here the sequence belongs to the brain and no longer to the event. If the unit does not
    // accept the brain, the floating info stays visible.
    if (!unit->set_brain(new brain_run_anim_seq_c(std::move(sequence)), true)) return;
    if (auto* piece = dynamic_cast<atom_chesspiece_c*>(unit->atom))
        piece->hide_floating_info();
    else if (auto* pawn = dynamic_cast<atom_pawn_c*>(unit->atom))
        pawn->hide_floating_info();
}

// ---- unit clients ---------------------------------------------------------------------------

void client_arena_actor_c::end_turn(bool defend, bool wait, bool completed) {
    if (logic_params != nullptr) logic_params->end_turn(defend, wait, completed);
}

void client_arena_actor_c::start_round() {
    if (logic_params != nullptr) logic_params->start_round();
}

// Without a parameter block the answer is 0, which count_friends reads as not living.
std::int32_t client_arena_actor_c::top_health() const {
    return logic_params != nullptr ? logic_params->top_health : 0;
}

client_chesspiece_c::client_chesspiece_c(atom_c* atom_in) : client_arena_actor_c(atom_in) {
    flags |= CLIENT_FLAG_SIDED;
}

// first_side is negative until the first call and is then fixed, while side follows each call.
// Setting 1 and later 16 leaves side 16 and first_side 1, which is how compute_morale still finds
// the stack among the player's.
void client_chesspiece_c::set_belligerent(std::uint32_t side_id) {
    side = side_id;
    if (first_side < 0) first_side = static_cast<std::int32_t>(side_id);
}

game_location_arena_c* location_arena_data_c::arena_location() const {
    return exact_cast<game_location_arena_c>(location);
}

// ---- turn order ----------------------------------------------------------------------------

client_arena_actor_c* location_arena_data_c::get_current_actor(bool no_new_round) {
    // Out-of-order actions come first, then the head of the round, then the tail of the waiting
    // units. Waiting units are appended, so the last one to wait is served first: if A waits and
    // then B, the queue is A, B and B acts before A.
    if (!action_queue.empty()) return action_queue.front();
    bool started = false;
    for (;;) {
        if (!round_queue.empty()) return round_queue.front();
        if (!wait_queue.empty()) return wait_queue.back();
        // With no_new_round the method only looks and changes nothing. Otherwise it asks next_move
        // to start a round, at most once, so a battle in which no unit can act gives null and not
        // an endless loop.
        if (no_new_round || started || units.empty()) return nullptr;
        next_move(false, false, false, true);
        started = true;
        if (!action_queue.empty()) return action_queue.front();
    }
}

// Ends the current turn and finds the next unit that can act. defend, wait and completed say how
// the turn ended; end_current false skips that step. Each pass of the loop ends a turn, refills
// the round if the queues have run dry, and tests the new head. A unit that must sit out is ended
// by the next pass with wait and completed cleared, so it is not put among the waiting units.
void location_arena_data_c::next_move(bool defend, bool wait, bool completed, bool end_current) {
    game_location_arena_c* arena = arena_location();
    std::int32_t rounds = 0;
    client_arena_actor_c* cur = nullptr;
    for (;;) {
        bool out_of_order = false;
        if (end_current) {
            // Looked up before any queue is touched and without starting a round, since afterwards
            // the head would be another unit.
            client_arena_actor_c* ending = get_current_actor(true);
            if (!action_queue.empty()) {
                // An out-of-order action uses up just its own entry. The head of the round has not
                // acted yet, so round_queue and wait_queue stay as they are and no new round is
                // started below.
                action_queue.erase(action_queue.begin());
                out_of_order = true;
            }
            // units decides whether a unit still takes part. One that is no longer listed gets no
            // end_turn; its pointer is merely removed from the queues.
            if (ending != nullptr && turns_contains(units, ending)) {
                ending->end_turn(defend, wait, completed);
                if (!out_of_order) {
                    // With the round A, B and A waiting, the round becomes B and the waiting queue
                    // gets A. Once the round is empty the unit came from the tail of wait_queue
                    // and is popped there, even if it asks to wait again.
                    if (!round_queue.empty()) {
                        if (wait) wait_queue.push_back(round_queue.front());
                        round_queue.erase(round_queue.begin());
                    } else if (!wait_queue.empty()) {
                        wait_queue.pop_back();
                    }
                    // Just the regular turn of a unit that is not a pawn calls up the after-move
                    // units, each once. If pawn turns did so too, the pawns would keep queueing
                    // one another.
                    if (!ending->is_pawn())
                        for (client_arena_actor_c* u : units)
                            if ((u->flags & CLIENT_FLAG_AFTERMOVE) != 0 && !turns_contains(action_queue, u))
                                action_queue.push_back(u);
                }
            } else if (ending != nullptr) {
                turns_erase(action_queue, ending);
                turns_erase(round_queue, ending);
                turns_erase(wait_queue, ending);
            }
        }
        if (!out_of_order) {
            if (!reentry_pool.empty()) {
                // Takes the front and fills its place from the back, so A, B, C leave the pool as
                // A, C, B. That order does not matter, because the round is sorted right after.
                while (!reentry_pool.empty()) {
                    round_queue.push_back(reentry_pool.front());
                    reentry_pool.front() = reentry_pool.back();
                    reentry_pool.pop_back();
                }
                turns_sort(round_queue);
            }
            if (round_queue.empty() && wait_queue.empty() && !units.empty()) {
                // Every unit may be barred from acting, for example by its skipmove parameter. The
                // limit ends the search with no current unit, and the flag keeps the log line from
                // repeating on each later call.
                if (rounds >= kMaxRoundsPerMove) {
                    if (!stalled_logged_) {
                        DAchtung("no unit of %s can act: %i rounds started without a turn", name().c_str(),
                                 static_cast<int>(rounds));
                        stalled_logged_ = true;
                    }
                    cur = nullptr;
                    break;
                }
                start_round();
                ++rounds;
            }
        }
        // After an out-of-order action the refill above was skipped. If the queues are empty now,
        // this call starts the round through a nested next_move.
        cur = get_current_actor(false);
        if (cur == nullptr) break;
        if (!turns_contains(units, cur)) {
            turns_erase(action_queue, cur);
            turns_erase(round_queue, cur);
            turns_erase(wait_queue, cur);
            // Nobody has acted yet, so the next pass must not end a turn; it just looks at the new
            // head.
            end_current = false;
            continue;
        }
        arena_actor_logic_params_s* p = cur->logic_params;
        // Its turn begins: a use of its attacks counted before (a strike
        // back in another unit's turn) is not a use of this turn's move.
        if (p != nullptr)
            for (const std::unique_ptr<aa_attack_c>& attack : p->attacks)
                if (attack) attack->clear_use_mark();
        // A counter of 3 costs two turns: 3 becomes 2 and then 1, and both times the turn is ended
        // at once; the third time it reaches 0 and the unit acts. A counter of 1 therefore skips
        // nothing, but the unit still misses the work below.
        if (p != nullptr && p->skip_counter > 0) {
            --p->skip_counter;
            if (p->skip_counter <= 0) break;  // acts, without the turn-start work
            wait = completed = false;
            end_current = true;
            continue;
        }
        if (p != nullptr) {
            p->knockouts = 0;
            // Modificators of this name last until the unit's turn comes up again.
            p->remove_modificators("defenseup", false);
            // The bit makes the script and the per-turn spells run once, although the same unit
            // may become current again while it is set. While out-of-order actions are queued, the
            // bit stays clear and the work is left for later.
            if ((p->state_flags & STATE_ROUND_BIT2) == 0 && action_queue.empty()) {
                p->state_flags |= STATE_ROUND_BIT2;
                cur->values.put(new servlib::storage_int_c("was_action", 0));
                // The script is told how long the running events still take, so it can place its
                // own effects after them.
                const float now = arena != nullptr ? arena->max_event_time_left() : 0.0f;
                if (!p->each_turn_script.empty()) turns_run_hook(*this, cur, p->each_turn_script.c_str(), 1, now, 0.0f);
                queue_turn_spells(cur);
            }
        }
        // An out-of-order action goes ahead even for a unit that could not take a regular turn.
        if (unit_can_act(cur) || !action_queue.empty()) break;
        wait = completed = false;
        end_current = true;
    }
    process_departures(defend, wait, completed);
    ai_done = 0;
    ai_state = nullptr;
    // Read after the departures, because a departing current unit runs a nested next_move and the
    // unit chosen above may no longer be the one to act.
    current_unit = get_current_actor(true);
    renumber_queue();
}

void location_arena_data_c::queue_turn_spells(client_arena_actor_c* unit) {
    game_location_arena_c* arena = arena_location();
    arena_actor_logic_params_s* p = unit->logic_params;
    if (p == nullptr || arena == nullptr || item_attack_maker().has_per_turn_attack == nullptr) return;
    bool checked = false;
    // Names first: an attack run at once may change the spell list.
    std::vector<std::string> names;
    for (const auto& entry : p->spells)
        if (entry && entry->spell != nullptr) names.emplace_back(entry->spell->name().c_str());
    for (const std::string& name : names) {
        if (!item_attack_maker().has_per_turn_attack(name.c_str())) continue;
        if (!checked) {
            // Counted once, when the first per-turn spell turns up. Without living enemies, none
            // of the unit's spells is cast.
            if (count_enemies() <= 0) return;
            checked = true;
        }
        // Placed just behind the last running event, with the unit's own cell as the target. The
        // event has no owner, so the side is passed along separately.
        arena->add_move_event(std::make_unique<move_event_execspell_s>(
            arena->max_event_time_left() + 0.001f, name.c_str(), nullptr,
            turns_cell_record(turns_cell_of(arena, unit)), turns_side_of(unit), true, 0));
    }
}

// Appends all units to round_queue without clearing it, so it must be called with that queue
// empty; next_move calls it when both queues are. Leftover extra actions in reentry_pool lapse
// with the old round.
void location_arena_data_c::start_round() {
    game_location_arena_c* arena = arena_location();
    if (g_core != nullptr) g_core->flags &= ~CORE_ACTION_CAMERA;
    if (arena_form_port_c* form = turns_form()) form->on_round_start_ui();
    reentry_pool.clear();
    apply_subturn_modificators();
    for (client_arena_actor_c* u : units) {
        round_queue.push_back(u);
        u->start_round();
    }
    arena_turn_effect_unit() = nullptr;
    ai_done = 0;
    ai_state = nullptr;
    flags &= ~0x80u;
    // Raised before the hook, so the script sees the number of the round that begins:
    // drive_turn_code sets 0 at the start of a battle, and the first round is 1.
    ++round;
    if (count_friends() > 0 && count_enemies() > 0)
        turns_run_hook(*this, nullptr, "on_round_start", 2, static_cast<float>(round),
                       arena != nullptr ? arena->max_event_time_left() : 0.0f);
    for (client_arena_actor_c* u : units)
        if (auto* piece = dynamic_cast<client_chesspiece_c*>(u)) piece->time_return(true, false, nullptr);
    // Sorted last, so that initiative changed by the subturn scripts, the units' start_round or
    // the round hook already counts in the new order.
    turns_sort(round_queue);
    renumber_queue();
}

// Runs at each round start and turn transition. It first fits each living stack's top health to a
// changed maximum and then calls the script that its definition names under
// "subturn_modificators".
void location_arena_data_c::apply_subturn_modificators() {
    for (client_arena_actor_c* u : units) {
        arena_actor_logic_params_s* p = u->logic_params;
        if (p == nullptr || p->count < 1) continue;
        const std::int32_t h = get_health(*p);
        // Keeps the share of health when the maximum changes: top health 30 of a remembered 60
        // becomes 30 * 90 / 60 = 45 when the maximum is now 90. The product is formed in 64 bits,
        // since two large 32-bit values could overflow. The lower bound 1 keeps a living stack
        // from being rounded down to 0. A remembered 0 means no earlier value, so the maximum is
        // just stored.
        if (p->remembered_max_health != h) {
            if (p->remembered_max_health != 0) {
                const std::int64_t scaled = static_cast<std::int64_t>(p->top_health) * h / p->remembered_max_health;
                p->top_health = static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, 1, 0x7FFFFFFF));
            }
            p->remembered_max_health = h;
        }
        const servlib::storage_folder_c* def = u->atom != nullptr ? u->atom->definition() : nullptr;
        const servlib::storage_folder_c* scripts = def != nullptr ? def->find_folder("scripts") : nullptr;
        const servlib::storage_item_base_c* entry = scripts != nullptr ? scripts->find_item("subturn_modificators")
                                                                       : nullptr;
        // A folder of that name holds no function name, so it is passed over like a missing entry.
        if (entry == nullptr || entry->kind() == servlib::storage_kind_folder) continue;
        const std::string function(entry->get_str().c_str());
        lua_funcset_c* lua = turns_lua();
        if (function.empty() || lua == nullptr) continue;
        aa_attack_c* attack = p->current_attack_record();
        attack_context_s context(u, attack, this, turns_side_of(u), nullptr, &u->values);
        attack_script_scope_c scope(*lua, context, nullptr, 0);
        // The script works through its context; its answer is not used.
        bool ignored = false;
        lua->CallGetBoolean(ignored, function.c_str());
    }
}

// Shows and reports the action first and moves the queue last, because next_move replaces the
// current unit that the effects and the log refer to.
void location_arena_data_c::pass_or_defend(bool defend) {
    game_location_arena_c* arena = arena_location();
    client_arena_actor_c* cur = get_current_actor(true);
    chesscell_c* cell = turns_cell_of(arena, cur);
    game_ui_port_c* ui = arena_game_ui();
    // The cell id goes out as text, with -1 for a unit that stands on no cell or when there is no
    // current unit.
    if (ui != nullptr) ui->gcall(defend ? "defense" : "pass", std::to_string(cell != nullptr ? cell->id : -1).c_str());
    for (client_arena_actor_c* u : units)
        if (u->atom != nullptr && u->atom->kind() == CELL_ATOM_CHESSPIECE) u->atom->set_highlight(3);
    if (cur != nullptr && cur->atom != nullptr) {
        const bool shown = ui == nullptr || (ui->flags() & UI_FLAG_NO_BATTLE_DISPLAY) == 0;
        if (shown && arena != nullptr) {
            float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            cur->atom->get_position(position);
            spawn_scaled_atom(defend ? "effect_unit_defense" : "effect_unit_pass", position, 0.0f);
        }
        if (cur->top_health() > 0) cur->atom->play_animation("rare", false, false);
    }
    if (!defend)
        if (arena_form_port_c* form = turns_form()) form->log_wait(cur);
    // Passing is waiting: without defend the unit goes into wait_queue and gets another chance
    // later in the same round.
    next_move(defend, !defend, false, true);
    arm_countdown(0.1, 0);
}

// Grants a unit another action in this round through reentry_pool, which next_move or a merging
// turn_transition empties into the round. The current unit stays at the head to finish its turn,
// with a rule bit set for the end of that turn. Any other unit, or a forced one, leaves its queue
// now, since it would otherwise stand in the order twice.
void location_arena_data_c::act_again(client_arena_actor_c* unit, bool force) {
    if (unit == nullptr) return;
    if (!force && unit == get_current_actor(true)) {
        if (unit->logic_params != nullptr) unit->logic_params->rule_word |= RULE_SKIP_NEXT_END_OF_TURN;
    } else {
        turns_erase(round_queue, unit);
        turns_erase(wait_queue, unit);
    }
    if (!turns_contains(reentry_pool, unit)) reentry_pool.push_back(unit);
    if (unit->logic_params != nullptr) unit->logic_params->state_flags &= ~STATE_TURN_TAKEN;
    renumber_queue();
}

// wait_queue is served from its tail, so the front is the last place: this unit acts after all the
// others that wait. It is not taken out of round_queue here; the caller has to see to that.
void location_arena_data_c::postpone_to_wait_queue(client_arena_actor_c* unit) {
    wait_queue.insert(wait_queue.begin(), unit);
    renumber_queue();
}

bool location_arena_data_c::in_round_queue(const client_arena_actor_c* unit) const {
    return turns_contains(round_queue, unit);
}

bool location_arena_data_c::in_wait_queue(const client_arena_actor_c* unit) const {
    return turns_contains(wait_queue, unit);
}

client_arena_actor_c* location_arena_data_c::get_current_pawn() {
    client_arena_actor_c* cur = get_current_actor(true);
    return cur != nullptr && cur->is_pawn() ? cur : nullptr;
}

// Removes the pending unit from the order if it is still the current one, and says whether it did.
// The unit gets no end_turn. In either case the pending mark is cleared, so one mark removes a
// unit at most once.
bool location_arena_data_c::take_pending_actor() {
    if (pending_actor == nullptr || pending_actor != get_current_actor(true)) {
        pending_actor = nullptr;
        return false;
    }
    turns_erase(round_queue, pending_actor);
    turns_erase(wait_queue, pending_actor);
    turns_erase(action_queue, pending_actor);
    pending_actor = nullptr;
    renumber_queue();
    return true;
}

// A unit needs at least one attack and a skipmove value of exactly 0.
bool location_arena_data_c::unit_can_act(const client_arena_actor_c* unit) const {
    const arena_actor_logic_params_s* p = unit != nullptr ? unit->logic_params : nullptr;
    if (p == nullptr || p->attacks.empty()) return false;
    // Asked every idle frame: a slot no modificator touches is its base at
    // least the floor, which the chain walk would answer too.
    const param_slot_s& skipmove = p->params[PARAM_SKIPMOVE];
    // With base -1 and floor 0 the larger value is 0 and the unit may act; with base 1 it is 1 and
    // the turn is skipped.
    if (skipmove.chain == nullptr) return std::max(skipmove.base, skipmove.floor) == 0;
    return skipmove.effective() == 0;
}

// Puts the new unit in the old one's exact place, so the order of the others does not change. The
// number is copied because the queue is not renumbered here. Replacing the entry in units is left
// to the caller.
void location_arena_data_c::replace_unit(client_arena_actor_c* old_unit, client_arena_actor_c* new_unit) {
    auto it = std::find(round_queue.begin(), round_queue.end(), old_unit);
    if (it != round_queue.end()) {
        *it = new_unit;
    } else {
        it = std::find(wait_queue.begin(), wait_queue.end(), old_unit);
        if (it != wait_queue.end()) *it = new_unit;
    }
    if (old_unit != nullptr && new_unit != nullptr) new_unit->order_number = old_unit->order_number;
    if (new_unit != nullptr && new_unit->atom != nullptr)
        if (auto* piece = dynamic_cast<atom_chesspiece_c*>(new_unit->atom)) piece->update_floating_info();
}

void location_arena_data_c::on_unit_death(client_arena_actor_c* unit) {
    game_location_arena_c* arena = arena_location();
    if (unit == nullptr) return;
    // Noted before the unit is erased, since afterwards the head would already be its successor.
    // Out-of-order actions are left aside: this is the unit whose regular turn it is.
    client_arena_actor_c* current = !round_queue.empty()  ? round_queue.front()
                                    : !wait_queue.empty() ? wait_queue.back()
                                                          : nullptr;
    turns_erase(round_queue, unit);
    turns_erase(wait_queue, unit);
    renumber_queue();
    // A unit with an attack usable only while dead stays on the board: that
    // attack becomes usable and every other one unusable.
    bool stays = false;
    if (unit->logic_params != nullptr)
        for (const auto& a : unit->logic_params->attacks) stays = stays || (a && a->has_flag(ATTACK_DEADONLY));
    // A unit that stays also stays in units, so start_round goes on queueing it and its dead-only
    // attack can get a turn. Its side record drops it all the same.
    if (stays) {
        for (const auto& a : unit->logic_params->attacks) {
            if (!a) continue;
            if (a->has_flag(ATTACK_DEADONLY))
                a->flags &= ~ATTACK_DISABLED;
            else
                a->flags |= ATTACK_DISABLED;
        }
    } else {
        turns_erase(units, unit);
    }
    turns_erase(reentry_pool, unit);
    if (arena_belligerent_c* side = get_belligerent(unit->get_belligerent())) side->remove_unit(unit);
    // The dead unit's own targets and highlights must not stay for the next one. The short
    // countdown then lets the battle go on.
    if (unit == current) {
        available_cells.clear();
        avlast_cells.clear();
        if (arena != nullptr) arena->board->clear_highlights();
        for (client_arena_actor_c* u : units)
            if (u->atom != nullptr && u->atom->kind() == CELL_ATOM_CHESSPIECE) u->atom->set_highlight(3);
        arm_countdown(0.1, 0);
        if (arena_form_port_c* form = turns_form()) {
            form->refresh_actions();
            form->refresh_unit_panel();
        }
    }
}

void location_arena_data_c::process_departures(bool defend, bool wait, bool completed) {
    while (!departures.empty()) {
        client_arena_actor_c* u = departures.back();
        // Taken off the list before anything else: next_move ends by calling this method again and
        // would otherwise find the same unit and recurse without end.
        departures.pop_back();
        const bool was_current = u == get_current_actor(true);
        if (was_current) {
            next_move(defend, wait, completed, true);
            turn_transition(false);
        }
        if (u->atom != nullptr) {
            game_location_c* where = u->atom->location();
            // A location that is being destroyed is left to deal with its atoms itself. After the
            // removal, u is only compared as a pointer and no longer followed.
            if (where != nullptr && (where->flags & LOCATION_DESTROYING) == 0) where->remove_atom(u->atom, true);
        }
        turns_erase(units, u);
        turns_erase(round_queue, u);
        turns_erase(wait_queue, u);
        // The nested next_move has already worked through the remaining departures.
        if (was_current) break;
    }
}

void location_arena_data_c::resort_turn_order() {
    resort_units.clear();
    // The head keeps its place while it is the unit acting now.
    const bool head_acting = !round_queue.empty() && action_queue.empty() && round_queue.front() == get_current_actor(true);
    // With A acting in A, B, C and C now faster than both others, the result is A, C, B: the
    // running turn is not interrupted.
    const auto from = round_queue.begin() + (head_acting ? 1 : 0);
    if (from < round_queue.end()) std::stable_sort(from, round_queue.end(), turns_acts_before);
    renumber_queue();
}

// Gives the chess pieces their place in the order, counting from 1; 0 means not queued. Pawns take
// no number, and waiting units are counted from the tail, as they are served. A round of A, pawn,
// B with C and D waiting gives A 1, B 2, D 3 and C 4.
void location_arena_data_c::renumber_queue() {
    for (client_arena_actor_c* u : units) u->order_number = 0;
    std::int32_t n = 0;
    const auto number = [&n](client_arena_actor_c* u) {
        if (dynamic_cast<client_chesspiece_c*>(u) == nullptr) return;
        u->order_number = ++n;
    };
    for (client_arena_actor_c* u : round_queue) number(u);
    for (auto it = wait_queue.rbegin(); it != wait_queue.rend(); ++it) number(*it);
    for (client_arena_actor_c* u : units)
        if (u->atom != nullptr)
            if (auto* piece = dynamic_cast<atom_chesspiece_c*>(u->atom)) piece->update_floating_info();
}

void location_arena_data_c::turn_transition(bool merge) {
    game_location_arena_c* arena = arena_location();
    if (g_core != nullptr) g_core->flags &= ~CORE_ACTION_CAMERA;
    apply_subturn_modificators();
    if (merge) {
        client_arena_actor_c* head = nullptr;
        // The head is set aside before the sort and put back in front, so a returning unit with
        // higher initiative cannot push out the one whose turn it is.
        if (!round_queue.empty()) {
            head = round_queue.front();
            round_queue.erase(round_queue.begin());
        }
        while (!reentry_pool.empty()) {
            round_queue.push_back(reentry_pool.front());
            reentry_pool.front() = reentry_pool.back();
            reentry_pool.pop_back();
        }
        turns_sort(round_queue);
        if (head != nullptr) round_queue.insert(round_queue.begin(), head);
        renumber_queue();
    }
    // Cast without owner or targets and for side 1. It comes before the idle test below, because
    // the cast may itself add events to wait for.
    if (arena != nullptr && arena->turnspell.length() != 0) {
        attack_selection_s none;
        exec_item_attack(arena->turnspell.c_str(), nullptr, none, 1, false, 0);
    }
    check_control();
    if (arena_form_port_c* form = turns_form()) form->clear_action_mode();
    // The follow-up runs at once only in an idle arena. The attacks kept in executed_attacks are
    // released here too, and not while the arena still has work in progress.
    if (arena == nullptr || arena->is_idle()) {
        executed_attacks.clear();
        check_battle_over();
        after_action();
    } else {
        // Moves the horizon just behind the last running event; max keeps one that is already
        // later.
        arena->event_horizon = std::max(arena->event_horizon, arena->max_event_time_left() + 0.001f);
    }
}

// Counts living stacks by the side they started on, 1 or 2, so a stack won over later is not a
// friend here. One that is out of control does not count either, although its first side is still
// 1.
std::int32_t location_arena_data_c::count_friends() const {
    std::int32_t n = 0;
    for (const client_arena_actor_c* u : units) {
        const auto* piece = dynamic_cast<const client_chesspiece_c*>(u);
        if (piece == nullptr || piece->top_health() < 1) continue;
        const std::uint32_t first = piece->get_first_side();
        const std::uint32_t uf = piece->logic_params != nullptr ? piece->logic_params->unit_flags : piece->unit_flags;
        if ((first == 1 || first == 2) && (uf & UNIT_FLAG_OUT_OF_CONTROL) == 0) ++n;
    }
    return n;
}

std::int32_t location_arena_data_c::count_enemies() const { return count_enemies_except({}); }

void location_arena_data_c::arm_countdown(double seconds, std::uint32_t code) {
    if (g_core != nullptr) g_core->log_timers.subscribe(this, seconds, code, true);
}

// ---- the turn driver -----------------------------------------------------------------------

void location_arena_data_c::drive_turn(std::int32_t code) {
    if (code != 0) {
        drive_turn_code(code);
        return;
    }
    // Every frame of an idle arena comes here (most of them while a unit's
    // side pauses or waits for the player): the current unit is looked up
    // once and handed to its side; the other sides' steps would do nothing.
    game_location_arena_c* arena = arena_location();
    if (arena != nullptr && (arena->flags & ARENA_CLOSED) != 0) return;
    if (battle_over != 0) return;
    client_arena_actor_c* cur = get_current_actor(true);
    // A current unit that lost its ability to act since it was chosen is passed over here; the
    // next unit gets its step on a later call.
    if (cur != nullptr && !unit_can_act(cur) && action_queue.empty()) {
        next_move(false, false, false, true);
        if (arena != nullptr) arena->event_horizon = std::max(arena->event_horizon, 0.0f);
        return;
    }
    std::uint32_t side = 0;
    if (cur != nullptr) {
        // Chess pieces are most turns' units: asked first.
        if (auto* piece = exact_cast<client_chesspiece_c>(cur))
            side = piece->current_side();
        else if (auto* pawn = exact_cast<client_pawn_c>(cur))
            pawn->take_turn(!action_queue.empty());
    }
    if (side == 0) return;
    // A step may change the order: a later side of the same id looks again.
    bool looked_up = true;
    std::size_t stepped = 0, at = 0;
    bool paused = false;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (sides[i]->id != side) continue;
        // Only the first matching record gets the unit looked up above. Its step may have ended
        // the turn, so a later record with the same id gets a fresh lookup.
        paused = sides[i]->step_for(looked_up ? cur : get_current_actor(true));
        looked_up = false;
        ++stepped;
        at = i;
    }
    // The pause of a side's only record: the next idle frames count it down
    // through tick_pause while nothing it reads changes.
    client_arena_actor_c* const pausing = stepped == 1 && paused ? get_current_actor(true) : nullptr;
    if (pausing != nullptr) {
        pause_side_ = sides[at].get();
        pause_side_index_ = at;
        pause_side_count_ = sides.size();
        pause_unit_ = pausing;
        pause_screen_ = &arena_screen_state();
        const bool first_side = pause_side_->id == 1;
        // The mask picks the screen flags that matter to the pause, and the next value is what
        // they should read. For side 1, autofight must be on and not ending; for the others it
        // just must not be ending.
        pause_screen_mask_ = ARENA_SCREEN_AUTOFIGHT_ENDING | (first_side ? ARENA_SCREEN_AUTOFIGHT : 0u);
        pause_screen_want_ = first_side ? ARENA_SCREEN_AUTOFIGHT : 0u;
    }
}

// Code 3 sets up a battle, and codes 4 and 5 follow an action, where 5 also merges the units
// granted another action. Whatever the code, each side's step receives it at the end.
void location_arena_data_c::drive_turn_code(std::int32_t code) {
    game_location_arena_c* arena = arena_location();
    if (arena != nullptr && (arena->flags & ARENA_CLOSED) != 0) return;
    if (code == 3) {
        battle_over = 0;
        departures.clear();
        // The items' "bfight" scripts, against the unit the hero fights.
        if (const item_template_if_c* templates = item_templates()) templates->run_item_scripts(4, enemy_unit, nullptr);
        record_armies_before();
        // Every unit's arena bonuses, then its owners' (the heroes' items,
        // skills, fight folders, attack and defense) with full top health.
        for (client_arena_actor_c* u : units) apply_arena_bonuses(location, u);
        std::vector<arena_bonus_side_s> owners;
        for (const auto& s : sides)
            if (s) owners.push_back(arena_bonus_side_s{s.get(), s->logic_unit});
        apply_bonus_tables(owners, units, nullptr);
        // A new battle: the end of the last one is no longer shown.
        arena_screen_state_s& screen = arena_screen_state();
        screen.flags &= ~(ARENA_SCREEN_FINISHED | ARENA_SCREEN_END_SHOWN);
        for (const char* tag : {"enemy_face", "enemy_hero_name", "enemy_mana"}) screen.add_tag(tag);
        if (arena_form_port_c* form = turns_form())
            form->on_battle_start_ui();
        else
            screen.flags |= ARENA_SCREEN_AUTOFIGHT;  // no screen: the computer plays side 1
        // next_move finds the queues empty and starts the first round, which raises this to 1.
        round = 0;
        apply_subturn_modificators();
        next_move(false, false, false, true);
        check_control();
        if (arena != nullptr && arena->startspell.length() != 0) {
            attack_selection_s none;
            exec_item_attack(arena->startspell.c_str(), nullptr, none, 1, false, 0);
        }
        run_start_attacks();
        if (arena != nullptr) {
            // If the start attacks are still playing, the first move waits for an event behind
            // them. Otherwise the end of the battle is tested at once and the next move is queued
            // with no delay.
            if (arena->is_busy()) {
                arena->add_move_event(std::make_unique<move_event_move_done_s>(arena->max_event_time_left() + 0.001f,
                                                                               nullptr, nullptr));
            } else {
                check_battle_over();
                arena->add_move_event(std::make_unique<move_event_initnextmove_s>(0.0f));
            }
        }
    } else if (code == 4 || code == 5) {
        // Recorded before the transition, so the history holds the queues as the action left them,
        // without the merged units.
        snapshot_turn_history();
        turn_transition(code == 5);
    }
    for (std::size_t i = 0; i < sides.size(); ++i) sides[i]->step(code);
}

// Prepares the next choice once an action is over: it queues the after-move units that are due,
// returns the current unit to its base attack with new target cells, and then refreshes the form.
// The departures come late because they may change the current unit again.
void location_arena_data_c::after_action() {
    game_location_arena_c* arena = arena_location();
    if (battle_over != 0) return;
    take_pending_actor();
    if (arena != nullptr) {
        for (client_arena_actor_c* u : units) {
            if ((u->flags & CLIENT_FLAG_AFTERMOVE) == 0 || turns_contains(action_queue, u)) continue;
            // An after-move unit is due when its health is used up or a unit stands on its trap.
            // The others are not queued from here.
            if (u->top_health() < 1 || turns_trap_springs(*arena, u)) action_queue.push_back(u);
        }
        client_arena_actor_c* cur = get_current_actor(true);
        if (cur != nullptr && cur->logic_params != nullptr && !cur->is_pawn()) {
            cur->logic_params->select_base_attack();
            if (aa_attack_c* attack = cur->logic_params->current_attack_record()) {
                // calc_avcells appends, so cells left from the last action would otherwise remain
                // among the targets.
                available_cells.clear();
                avlast_cells.clear();
                aa_attack_c::calc_avcells(attack, arena, cur->get_belligerent(), available_cells, &avlast_cells,
                                          false);
            }
        }
    }
    if (arena_form_port_c* form = turns_form()) form->refresh_actions();
    process_departures(false, false, false);
    check_control();
}

void location_arena_data_c::compute_morale() {
    // The player's army: the stacks that started with side 1 (also those now
    // out of control, under side 16), without the summoned ones; a "ram" is
    // a siege engine, never a soldier whose mood counts.
    std::vector<moral_record_s> player;
    logic_unit_c* player_hero = nullptr;
    for (const auto& s : sides) {
        // The first record of side 1 supplies the hero, even if more records share that id.
        if (s->id == 1 && player_hero == nullptr) player_hero = s->logic_unit;
        if (s->id != 1 && s->id != 16) continue;
        for (client_arena_actor_c* u : s->units) {
            auto* piece = dynamic_cast<client_chesspiece_c*>(u);
            if (piece == nullptr || piece->get_first_side() != 1) continue;
            if (piece->atom != nullptr && std::strcmp(piece->atom->name().c_str(), "ram") == 0) continue;
            turns_add_morale_record(player, piece);
        }
    }
    if (!player.empty()) calc_army_moral(player_hero, player.data(), static_cast<std::int32_t>(player.size()));
    // The enemy's army, without a hero; its rams count.
    std::vector<moral_record_s> enemy;
    if (const arena_belligerent_c* s = get_belligerent(4))
        for (client_arena_actor_c* u : s->units) {
            // The stack must also have started on side 4; one that came over from another side is
            // left out of the enemy's morale.
            auto* piece = dynamic_cast<client_chesspiece_c*>(u);
            if (piece != nullptr && piece->get_first_side() == 4) turns_add_morale_record(enemy, piece);
        }
    if (!enemy.empty()) calc_army_moral(nullptr, enemy.data(), static_cast<std::int32_t>(enemy.size()));
}

void location_arena_data_c::check_control() {
    // The armies' morale (which marks the stacks beyond the hero's
    // leadership) comes first; then every stack's control test.
    compute_morale();
    game_location_arena_c* arena = arena_location();
    std::vector<chesscell_c*> went_out;
    std::vector<chesscell_c*> came_back;
    // A copy, so that a change to units during the control tests cannot disturb the loop.
    const unit_list_t list = units;
    for (client_arena_actor_c* u : list) {
        auto* piece = dynamic_cast<client_chesspiece_c*>(u);
        // True reports a change, so a stack that stays in or out of control is not cast on again.
        // The flag read next tells which way it went.
        if (piece == nullptr || !piece->update_out_of_control(this)) continue;
        const std::uint32_t uf = piece->logic_params != nullptr ? piece->logic_params->unit_flags : piece->unit_flags;
        ((uf & UNIT_FLAG_OUT_OF_CONTROL) != 0 ? went_out : came_back).push_back(turns_cell_of(arena, piece));
        if (piece->atom != nullptr)
            if (auto* shown = dynamic_cast<atom_chesspiece_c*>(piece->atom)) shown->update_floating_info();
    }
    // A target record holds 19 cells: a larger change is cast in batches.
    const auto cast = [](const std::vector<chesscell_c*>& cells, auto&& spell) {
        // Forty cells become batches of 19, 19 and 2. An empty list makes no batch, so nothing is
        // cast.
        for (std::size_t from = 0; from < cells.size(); from += attack_selection_s::kMaxCells) {
            attack_selection_s batch;
            for (std::size_t i = from; i < cells.size() && batch.count < attack_selection_s::kMaxCells; ++i)
                batch.cells[batch.count++] = cells[i];
            spell(batch);
        }
    };
    cast(went_out, [this](const attack_selection_s& b) { cast_spell_ooc(b); });
    cast(came_back, [this](const attack_selection_s& b) { cast_spell_buc(b); });
}

namespace {

// The control-change spell's name under that key of "arenacommon"; empty
// when absent.
std::string turns_control_spell(const char16_t* key) {
    const servlib::block_par_c* common = game_config().config_table().get_block(u"arenacommon");
    const servlib::bp_str_t* text = common != nullptr ? common->get_par(key) : nullptr;
    std::string name;
    if (text == nullptr) return name;
    for (std::uint32_t i = 0; i < text->length(); ++i) {
        const char16_t c = (*text)[i];
        // Names are expected to be plain ASCII: each UTF-16 unit from 0x80 up becomes a question
        // mark, which keeps the length but not the text.
        name += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return name;
}

}  // namespace

// An empty or absent name in the configuration turns this effect off. The cast has no owner and
// counts as side 1, whichever side the stacks belong to.
void location_arena_data_c::cast_spell_ooc(const attack_selection_s& targets) {
    const std::string name = turns_control_spell(u"spell_ooc");
    if (!name.empty()) exec_item_attack(name.c_str(), nullptr, targets, 1, false, 0);
}

void location_arena_data_c::cast_spell_buc(const attack_selection_s& targets) {
    const std::string name = turns_control_spell(u"spell_buc");
    if (!name.empty()) exec_item_attack(name.c_str(), nullptr, targets, 1, false, 0);
}

void location_arena_data_c::run_start_attacks() {
    game_location_arena_c* arena = arena_location();
    // A copy: a start attack may add or remove units.
    const unit_list_t list = units;
    for (client_arena_actor_c* u : list) {
        if (u->logic_params == nullptr || u->logic_params->startspell.empty()) continue;
        // The unit is both the owner and, through its cell, the target of its own start attack.
        exec_item_attack(u->logic_params->startspell.c_str(), u, turns_cell_record(turns_cell_of(arena, u)),
                         turns_side_of(u), false, 0);
    }
}

// Makes the named item attack and executes it on the targets. In a busy arena the call is turned
// into an event and comes back later with the same arguments, so callers cannot count on the
// effect having happened on return. Without a maker, or if the maker has no attack for the name,
// nothing happens.
void location_arena_data_c::exec_item_attack(const char* name, client_arena_actor_c* owner,
                                             const attack_selection_s& targets, std::uint32_t side, bool per_turn,
                                             std::int32_t second_flag) {
    game_location_arena_c* arena = arena_location();
    if (name == nullptr) return;
    // A call from inside a running event goes ahead at once. Without that exception the postponed
    // event would find the arena busy and queue itself again.
    if (arena != nullptr && arena->is_busy() && (arena->flags & ARENA_EVENT_RUNNING) == 0) {
        arena->add_move_event(std::make_unique<move_event_execspell_s>(arena->max_event_time_left() + 0.001f, name,
                                                                       owner, targets, side, per_turn, second_flag));
        return;
    }
    if (item_attack_maker().make == nullptr) return;
    std::unique_ptr<aa_attack_c> attack = item_attack_maker().make(name, owner, per_turn, second_flag);
    if (!attack) return;
    // The plain pointer stays valid after the move, since only the ownership passes to
    // executed_attacks. The attack has to outlive this call and is released by turn_transition
    // when the arena is idle.
    aa_attack_c* made = attack.get();
    executed_attacks.push_back(std::move(attack));
    // Keeps the loop inside the fixed cell array: a count of 25 is cut to 19, a negative one to 0.
    const std::int32_t n = std::clamp(targets.count, 0, attack_selection_s::kMaxCells);
    for (std::int32_t i = 0; i < n; ++i)
        if (chesscell_c* c = targets.cells[i]) c->cell_attack = made->resolve();
    // Without this flag, a scripted item attack does not count as the end of the acting unit's
    // move.
    if (std::string(made->type_name) == "scripted") made->flags &= ~ATTACK_ENDMOVE;
    attack_execute_params_s params;
    params.arena = arena;
    params.side = side;
    params.selection = targets;
    aa_attack_c::execute(made, params);
}
