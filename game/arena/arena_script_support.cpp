// Small look-ups of the "Attack" set on a script run's targets: damage
// times, corpses and stacks that can be restored.
#include "game/arena/arena_attack_context.h"

#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_turns.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/combat_values.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/core/achtung.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <algorithm>

namespace {

// The side of the top corpse on the target's cell; false when there is none
// or the cell is off the ground layer.
bool script_support_corpse_side(script_target_s& target, std::uint32_t& side) {
    chesscell_c* cell = target.get_cell();
    if (cell == nullptr || cell->layer() != 0) return false;
    atom_c* corpse = cell->top_corpse();
    if (corpse == nullptr) return false;
    const auto* unit = dynamic_cast<const client_arena_actor_c*>(corpse->client());
    // A corpse whose client is no arena actor gets side 0 and still returns true, so callers must
    // handle side 0.
    side = unit != nullptr ? unit->get_belligerent() : 0;
    return true;
}

// The battle's own record for the side takes precedence; the general mask serves only when there
// is no data or no record.
std::uint32_t script_support_enemies(const location_arena_data_c* data, std::uint32_t side) {
    if (data != nullptr)
        if (const arena_belligerent_c* record = data->get_belligerent(side)) return record->hostility;
    return side_hostility_mask(side);
}

}  // namespace

bool attack_context_s::set_damage_time(script_target_s& target, float time) {
    // Changes the hit time in the target's existing description. When none is found, a warning is
    // logged and nothing changes.
    aseq_description_s* d = find_aseq_description(target, false, false);
    if (d == nullptr) {
        GAchtung("%s", "[dmgtshift] no sequence initialized for requested unit");
        return false;
    }
    d->hit_time = time;
    return true;
}

bool attack_context_s::cell_has_ally_corpse(script_target_s& target) {
    std::uint32_t corpse_side = 0;
    if (!script_support_corpse_side(target, corpse_side)) return false;
    // Sides are tested as bits: with an enemy mask of 4, a corpse of side 2 is an ally and one of
    // side 4 is not. Side 0 would pass the mask test as well, so it is excluded first.
    return corpse_side != 0 && (corpse_side & script_support_enemies(battle_data, side)) == 0;
}

bool attack_context_s::cell_has_enemy_corpse(script_target_s& target) {
    std::uint32_t corpse_side = 0;
    if (!script_support_corpse_side(target, corpse_side)) return false;
    // Side 0 needs no test of its own here, since it shares no bit with any mask. Such a corpse is
    // neither ally nor enemy.
    return (corpse_side & script_support_enemies(battle_data, side)) != 0;
}

bool script_target_s::can_be_restored() {
    // A unit on the target decides alone: if it has no losses the answer is false, even when a
    // corpse lies on the cell.
    if (client_arena_actor_c* u = get_unit()) {
        const arena_actor_logic_params_s* block = u->logic_params;
        return block != nullptr && has_losses(*block);
    }
    chesscell_c* c = get_cell();
    return c != nullptr && c->top_corpse() != nullptr;
}

// Either raises the top corpse of a cell or, failing that, heals a living stack; true means one of
// them was done. Inside, ::resurrect names the free function, because the plain name would find
// this method.
bool attack_context_s::resurrect(script_target_s& target, std::int32_t amount, float delay, const char* frame_key) {
    if (amount < 1) return false;
    chesscell_c* cell = target.get_cell();
    // A corpse is raised only while no atom occupies the cell; otherwise the call goes on to the
    // healing branch.
    if (cell != nullptr && cell->atom == nullptr && cell->top_corpse() != nullptr) {
        atom_c* corpse = cell->top_corpse();
        auto* unit = dynamic_cast<client_arena_actor_c*>(corpse->client());
        if (unit == nullptr || unit->logic_params == nullptr)
            FatalError("NULL pointer conversion: %s:%i", "aaa_framework", __LINE__);
        arena_actor_logic_params_s& block = *unit->logic_params;
        // The attacks are only switched by their disabled bit and keep ATTACK_DEADONLY, so
        // has_deadonly_attack still answers true after the raising.
        if (unit->has_deadonly_attack()) {
            // Raised for good: the attacks only a dead unit has go, the
            // others come back, and it stands at full health.
            for (const auto& a : block.attacks) {
                if (!a) continue;
                if (a->has_flag(ATTACK_DEADONLY))
                    a->flags |= ATTACK_DISABLED;
                else
                    a->flags &= ~ATTACK_DISABLED;
            }
            amount = get_health(block);
        }
        float start = delay;
        if (auto* animated = dynamic_cast<atom_animated_c*>(corpse)) {
            std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
            animated->aseq_add_animation(*sequence, "respawn", anim_options_s{});
            animated->aseq_turn_to_angle(*sequence, unit->angle, chesscell_c::direction_from_angle(unit->angle));
            // Starts the animation early so that its key event falls on delay: with delay 2.0 and
            // the event at 0.5 it starts at 1.5. Without a key the animation itself starts at
            // delay.
            if (frame_key != nullptr) start = delay - atom_animated_c::aseq_event_time(*sequence, frame_key);
            // The maximum keeps an earlier, longer event from being cut short: a start of 1.5 and
            // a length of 1.2 give 2.7, used only if later than the stored time. The length must
            // be read before the sequence is moved away below.
            latest_event_time = std::max(latest_event_time, start + atom_animated_c::aseq_length(*sequence));
            game_location_arena_c* arena = battle_data != nullptr ? battle_data->arena_location() : nullptr;
            if (arena == nullptr) arena = game_location_arena_c::current();
            if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", "aaa_framework", __LINE__);
            arena->add_move_event(std::make_unique<move_event_run_sequence_s>(start, unit, std::move(sequence)));
        }
        ::resurrect(block, amount);
        cell->revive_top_corpse();
        if (auto* piece = dynamic_cast<atom_chesspiece_c*>(corpse)) piece->fade_in();
        return true;
    }
    client_arena_actor_c* unit = target.get_unit();
    // The count must be above 0 because this branch only heals a living stack. With a unit
    // present, can_be_restored asks for losses, so a full stack returns false and nothing is
    // changed.
    if (unit != nullptr && unit->logic_params != nullptr && unit->logic_params->count > 0 && target.can_be_restored()) {
        add_health(*unit->logic_params, amount);
        // Pawns and chess pieces refresh their floating info through different methods, and this
        // has to follow add_health to show the new state.
        if (auto* pawn = dynamic_cast<atom_pawn_c*>(unit->atom))
            pawn->update_floating_info();
        else if (auto* piece = dynamic_cast<atom_chesspiece_c*>(unit->atom))
            piece->refresh_floating_info();
        return true;
    }
    return false;
}

bool attack_context_s::give_extra_action(script_target_s& target) {
    client_arena_actor_c* unit = target.get_unit();
    if (unit == nullptr || battle_data == nullptr) return false;
    // A unit still in either queue has a turn to come, so it gets no second entry.
    if (battle_data->in_round_queue(unit) || battle_data->in_wait_queue(unit)) return false;
    // The turn-taken mark is cleared before the unit is queued again, so it does not enter the
    // wait queue marked as done.
    if (unit->logic_params != nullptr) unit->logic_params->state_flags &= ~STATE_TURN_TAKEN;
    battle_data->postpone_to_wait_queue(unit);
    return true;
}

// ---- small questions of a unit --------------------------------------------------------------------

aa_attack_c* client_arena_actor_c::get_current_attack() const {
    return logic_params != nullptr ? logic_params->current_attack_record() : nullptr;
}

bool client_arena_actor_c::has_deadonly_attack() const {
    if (logic_params == nullptr) return false;
    // Empty slots are skipped, and disabled attacks count too because only the one flag is tested.
    return std::any_of(logic_params->attacks.begin(), logic_params->attacks.end(),
                       [](const auto& a) { return a && a->has_flag(ATTACK_DEADONLY); });
}

// Worked out from angle on each call, so it follows every turn of the unit without a stored copy.
int client_arena_actor_c::get_direction() const { return chesscell_c::direction_from_angle(angle); }
