/*
 * Keeps the unit list of one battle side and turns the current unit's turn into server commands.
 * step looks the current unit up and hands it to step_for, which first works off the ai_commands
 * queue in data, then deals with a unit that is out of turns or has no health left. After that a
 * computer side counts its wait down and decides, while a human side reads one pending action and
 * runs it. Commands go through the logic server when there is one and run directly otherwise. The
 * queue, the screen state and the turn-effect slot are shared outside this object, so the order of
 * these checks decides what a frame does.
 */
#include "game/arena/arena_belligerent.h"

#include <algorithm>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/brain.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/logic_server.h"

namespace {

arena_form_port_c* sides_form() {
    game_ui_port_c* ui = arena_game_ui();
    return ui != nullptr ? ui->get_arena_form() : nullptr;
}

void sides_refresh() {
    if (arena_form_port_c* form = sides_form()) {
        form->refresh_actions();
        form->refresh_unit_panel();
    }
}

void sides_execute(cmd_server_c& command) {
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance())
        server->execute_command(&command);
    else
        command.execute();
}

// A usable special attack: a chain head other than the base attack, not
// disabled, reloaded, with moves left, and not a dead-only attack of a
// living unit.
bool sides_special_usable(const aa_attack_c& attack, const client_arena_actor_c& unit) {
    if (attack.has_flag(ATTACK_BASE_ATTACK) || attack.has_flag(ATTACK_DISABLED)) return false;
    // A link without the chain-head flag is refused only when another attack follows it; a lone
    // attack passes without the flag.
    if (!attack.has_flag(ATTACK_CHAIN_HEAD) && attack.next() != nullptr) return false;
    if (attack.reload_countdown != 0 || attack.moves_left == 0) return false;
    if (attack.has_flag(ATTACK_DEADONLY) && unit.top_health() > 0) return false;
    return true;
}

constexpr std::uint32_t kSidesIdleBrainKind = 7;

}  // namespace

// Side ids are single bits, so one AND tells whether two sides fight. Side 4 gets 19 = 1 + 2 + 16,
// which leaves out its partner 8; side 16 gets 15 and so fights the other four.
std::uint32_t side_hostility_mask(std::uint32_t side_id) {
    switch (side_id) {
    case 1:
    case 2: return SIDE_MASK_FRIENDS;
    case 4:
    case 8: return SIDE_MASK_ENEMIES;
    case 16: return SIDE_MASK_OUT_OF_CONTROL;
    default: return 0;
    }
}

void arena_refresh_battle_screen() { sides_refresh(); }

// Without a config the longer pause of 0.3 s applies.
float arena_computer_pause() {
    const game_config_c* config = g_game_config();
    return config != nullptr && config->r_anim_speed != 0 ? 0.15f : 0.3f;
}

// Returned by reference so that callers can assign it, as step_for does on a human step. There is
// one slot for the whole program, not one per side.
client_arena_actor_c*& arena_turn_effect_unit() {
    static client_arena_actor_c* unit = nullptr;
    return unit;
}

// Duplicates are not checked: a unit added twice is listed twice, and remove_unit then drops one
// entry.
void arena_belligerent_c::add_unit(client_arena_actor_c* unit) {
    if (unit == nullptr) return;
    // A full list gets room for 64 more units at once. That moves the storage, so iterators into
    // units do not survive a join.
    if (units.size() == units.capacity()) units.reserve(units.size() + 64);
    units.push_back(unit);
    if (unit->get_belligerent() == 1 && unit->atom != nullptr) unit->atom->set_highlight(0);
}

// Taking B out of [A, B, C, D] leaves [A, D, C]. Nothing is shifted, but the joining order is
// lost, and a loop by index that removes entry i must look at i again.
void arena_belligerent_c::remove_unit(const client_arena_actor_c* unit) {
    auto it = std::find(units.begin(), units.end(), unit);
    if (it == units.end()) return;
    *it = units.back();
    units.pop_back();
}

std::int64_t arena_belligerent_c::total_leadership() const {
    std::int64_t total = 0;
    for (const client_arena_actor_c* u : units) {
        if (u->logic_params == nullptr) continue;
        // Widened before the multiplication: 50000 leadership times 100000 creatures is
        // 5000000000, which does not fit in 32 bits.
        total += static_cast<std::int64_t>(u->logic_params->leadership_value) * u->logic_params->count;
    }
    return total;
}

void arena_belligerent_c::fill_army(battle_armies_s& record) const {
    battle_armies_s::entry_s* half = nullptr;
    if (id == 4 || id == 8)
        half = record.enemies;
    else if (id == 1 || id == 2)
        half = record.allies;
    else
        return;
    // Counts are added to what the record already holds, and two sides share each half. Ten
    // creatures in slot 3 of side 4 and five in slot 3 of side 8 make enemies[2].count 15, under
    // the name of the unit added last.
    for (const client_arena_actor_c* u : units) {
        if (u->logic_params == nullptr || u->atom == nullptr) continue;
        const auto slot = static_cast<std::uint8_t>(u->logic_params->slot);
        if (slot < 1 || slot > 10) continue;  // 255: none; others index past the ten pairs
        battle_armies_s::entry_s& entry = half[slot - 1];
        const char* name = u->atom->name().c_str();
        if (entry.name != name) entry.name = name;
        entry.count += u->logic_params->count;
    }
}

// With no data the current unit counts as null, so no unit's PARAM_AUTOFIGHT is read and the
// screen state and side id decide alone.
bool arena_belligerent_c::is_human_controlled() const {
    return is_human_controlled(data != nullptr ? data->get_current_actor(true) : nullptr);
}

// all_human wins over everything else, autofight included. Otherwise only side 1 can be human, and
// either the unit's own PARAM_AUTOFIGHT or the screen's flag hands it to the computer.
bool arena_belligerent_c::is_human_controlled(const client_arena_actor_c* cur) const {
    const arena_screen_state_s& screen = arena_screen_state();
    if (screen.all_human) return true;
    if (id != 1) return false;
    const std::int32_t autofight =
        cur != nullptr && cur->logic_params != nullptr ? cur->logic_params->params[PARAM_AUTOFIGHT].effective() : 0;
    return autofight == 0 && (screen.flags & ARENA_SCREEN_AUTOFIGHT) == 0;
}

void arena_belligerent_c::step(std::int32_t skip) {
    if (skip != 0 || data == nullptr) return;
    step_for(data->get_current_actor(true));
}

bool arena_belligerent_c::step_for(client_arena_actor_c* cur) {
    if (data == nullptr) return false;
    // A queued command blocks every new decision, since the step returns whether or not it
    // finished. Result 4 keeps it at the front to be run again on the next step; any other result
    // removes it. The queue owns the command, so the reference is dead after the erase.
    if (!data->ai_commands.empty()) {
        cmd_server_c& command = *data->ai_commands.front();
        sides_execute(command);
        if (command.result != 4) data->ai_commands.erase(data->ai_commands.begin());
        return false;
    }
    if (cur == nullptr) return false;
    arena_actor_logic_params_s* p = cur->logic_params;
    if (cur != arena_turn_effect_unit())
        if (arena_form_port_c* form = sides_form()) form->begin_step_ui();

    if (p != nullptr && p->skip_counter == 0) {
        // Out of turns: the unit plays "death" and its turn passes after it.
        if (arena_form_port_c* form = sides_form()) form->refresh_unit_panel();
        auto* piece_atom = dynamic_cast<atom_chesspiece_c*>(cur->atom);
        if (piece_atom == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        auto* piece = dynamic_cast<client_chesspiece_c*>(cur);
        if (piece == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        piece_atom->aseq_add_animation(*sequence, "death", anim_options_s::flagged(true, false));
        // Measured before the sequence is moved into the event. end_move gets 0.1 s on top, so a 2
        // s animation gives 2.1.
        const float length = atom_animated_c::aseq_length(*sequence);
        if (game_location_arena_c* arena = data->arena_location()) {
            arena->add_move_event(std::make_unique<move_event_run_sequence_s>(0.0f, piece, std::move(sequence)));
            arena->end_move(static_cast<float>(static_cast<double>(length) + static_cast<double>(0.1f)), true, cur,
                            nullptr);
        }
        if (cur == data->get_current_actor(true)) data->pending_actor = cur;
        data->next_move(false, false, true, true);
        return false;
    }

    // A unit without health keeps its turn only if a special attack is usable, and a non-zero
    // PARAM_DISSPEC rules them all out. Otherwise it waits when the round queue has several
    // entries and defends when not. The step then goes on with the new current unit, while p still
    // points at the earlier unit's block and must not be read below.
    if (p != nullptr && p->top_health <= 0) {
        bool usable = false;
        if (p->params[PARAM_DISSPEC].effective() == 0)
            for (const auto& a : p->attacks) usable = usable || (a && sides_special_usable(*a, *cur));
        if (!usable) {
            sides_refresh();
            data->pass_or_defend(!data->round_queue_has_several());
            wait = arena_computer_pause();
            cur = data->get_current_actor(true);
            if (cur == nullptr) return false;
        }
    }

    if (!is_human_controlled(cur)) {
        // The test comes before the subtraction, so the step that crosses zero still returns true.
        // With 0.15 s and frames of 0.0625 s, three steps count down and the fourth decides.
        if (wait > 0.0f) {
            wait -= g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f;
            return true;
        }
        computer_move();
        return false;
    }

    // Autofight can change who controls a unit between steps, so a human step drops the pause and
    // the computer state left behind.
    wait = 0.0f;
    arena_turn_effect_unit() = cur;
    data->ai_state = nullptr;
    game_location_arena_c* arena = data->arena_location();
    attack_selection_s record;
    // An open battle screen answers (it also plays a replay back); else the
    // rule side's record does.
    arena_form_port_c* form = sides_form();
    std::int32_t kind = form != nullptr ? form->take_pending_action(record) : -1;
    if (kind < 0) kind = arena_screen_state().take_pending_action(data, record);
    switch (kind) {
    case ARENA_ACTION_UNIT: {
        auto command = std::make_unique<cmd_server_arena_actor_move_c>(cur, cur->get_belligerent(), record, true,
                                                                       false, false, nullptr);
        sides_execute(*command);
        const brain_c* brain = cur->brains;
        // The command is on the heap because it may outlive this step. With result 4 and a brain
        // of another type than kSidesIdleBrainKind it moves into the queue, which runs it again at
        // the top of the next step; otherwise it is destroyed here.
        if (command->result == 4 && brain != nullptr && brain->type != kSidesIdleBrainKind)
            data->ai_commands.push_back(std::move(command));
        break;
    }
    case ARENA_ACTION_WAIT: data->pass_or_defend(false); break;
    case ARENA_ACTION_DEFEND: data->pass_or_defend(true); break;
    case ARENA_ACTION_PET:
        if (data->pet != nullptr) {
            cmd_server_arena_actor_move_c command(data->pet, 1, record, true, false, false, nullptr);
            sides_execute(command);
        }
        // The stat and the pet mode are cleared even when there is no pet, so the mode cannot stay
        // switched on.
        if (game_ui_port_c* ui = arena_game_ui()) ui->stat_set("ma_true_warrior_can_add", 0);
        arena_screen_state().flags &= ~ARENA_SCREEN_PET_MODE;
        break;
    case ARENA_ACTION_SPELL: {
        // The hero casts the selected spell on the committed target.
        client_arena_actor_c* hero = data->hero;
        if (hero != nullptr && hero->atom != nullptr) {
            auto* animated = dynamic_cast<atom_animated_c*>(hero->atom);
            if (animated == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
            animated->play_animation("cast", false, false);
        }
        attack_execute_params_s params;
        params.arena = arena;
        params.side = 1;
        params.selection = record;
        cmd_server_run_arena_magic_c command(hero, arena_screen_state().get_action_attack(data), params);
        sides_execute(command);
        if (game_ui_port_c* ui = arena_game_ui()) {
            ui->stat_set("ma_mage_commander_can_add", 0);
            ui->stat_set("ma_almost_sacred_can_add", 0);
        }
        break;
    }
    case ARENA_ACTION_SPIRIT: {
        // The chosen spirit's ability on the committed target.
        client_arena_actor_c* spirit = arena_screen_state().spirit_action;
        attack_execute_params_s params;
        params.arena = arena;
        params.side = 1;
        params.selection = record;
        cmd_server_run_arena_spirit_c command(spirit, arena_screen_state().get_action_attack(data), params);
        sides_execute(command);
        break;
    }
    // Without a known action the step leaves before the refresh, so idle frames do not touch the
    // buttons and the unit panel.
    default: return false;
    }
    sides_refresh();
    return false;
}
