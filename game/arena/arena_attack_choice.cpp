// A unit's choice of its current attack: the base attack, a chosen attack
// when it can be used now, the computer player's step to the next special
// attack, and the reload state of the list.
#include <cstddef>
#include <cstdint>

#include "game/arena/arena_attack.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"

namespace {

// The arena the unit stands in: its atom's location when that is an arena,
// else the current arena.
game_location_arena_c* choice_arena_of(const client_arena_actor_c* unit) {
    // A null unit, a unit without an atom and an atom outside an arena all fall through to the
    // current arena, which may itself be null.
    if (unit != nullptr && unit->atom != nullptr)
        if (auto* arena = dynamic_cast<game_location_arena_c*>(unit->atom->location())) return arena;
    return game_location_arena_c::current();
}

// The cell the unit stands on, or for a dead unit the cell whose corpse
// stack holds it on top.
chesscell_c* choice_owner_cell(const client_arena_actor_c* unit) {
    game_location_arena_c* arena = choice_arena_of(unit);
    // A missing atom must stop the search here: a null atom would compare equal to that of the
    // first empty cell.
    if (arena == nullptr || !arena->board || unit->atom == nullptr) return nullptr;
    for (const auto& c : arena->board->cells)
        if (c->atom == unit->atom) return c.get();
    // Corpses are searched only after no cell holds the atom as its occupant, so a standing unit
    // is found first.
    for (const auto& c : arena->board->cells)
        if (c->top_corpse() == unit->atom) return c.get();
    return nullptr;
}

bool choice_is_special(const aa_attack_c& attack) {
    return attack.has_flag(ATTACK_CHAIN_HEAD) && !attack.has_flag(ATTACK_BASE_ATTACK);
}

}  // namespace

bool aa_attack_c::needs_charge_or_reload() const {
    if (has_flag(ATTACK_DISABLED)) return false;
    // With unlimited moves the charge comparison is skipped and only the reload counts. With moves
    // 3 and moves_left 2 the last line answers true even at countdown 0.
    if (moves == ATTACK_MOVES_UNLIMITED) return reload_countdown != 0;
    return moves_left < moves || reload_countdown != 0;
}

// Takes the first enabled base attack that heads a chain, else the first disabled one, else -1.
// With a special attack at 0, a disabled base at 1 and an enabled base at 2 the choice is 2; were
// 2 disabled as well, it would be 1.
void arena_actor_logic_params_s::select_base_attack() {
    std::int32_t fallback = -1;
    for (std::size_t i = 0; i < attacks.size(); ++i) {
        const aa_attack_c* a = attacks[i].get();
        if (a == nullptr || !a->has_flag(ATTACK_CHAIN_HEAD) || !a->has_flag(ATTACK_BASE_ATTACK)) continue;
        if (!a->has_flag(ATTACK_DISABLED)) {
            current_attack = static_cast<std::int32_t>(i);
            return;
        }
        if (fallback < 0) fallback = static_cast<std::int32_t>(i);
    }
    current_attack = fallback;
}

bool arena_actor_logic_params_s::attack_available(const aa_attack_c& attack, std::uint32_t hostility) {
    if (attack.reload_countdown != 0) return false;
    // The unlimited value is -100, itself below 1, so it has to be exempted by name.
    if (attack.moves_left < 1 && attack.moves_left != ATTACK_MOVES_UNLIMITED) return false;
    const client_arena_actor_c* owner = attack.owner;
    if (owner == nullptr) return true;
    if (attack.has_flag(ATTACK_DONTUSENEARENEMY)) {
        const chesscell_c* cell = choice_owner_cell(owner);
        return !aa_attack_c::enemy_adjacent(cell, hostility);
    }
    if (attack.has_flag(ATTACK_DEADONLY)) {
        // The count in the logic parameters takes precedence; the actor's own is read only without
        // them.
        const std::int32_t count = owner->logic_params != nullptr ? owner->logic_params->count : owner->count;
        if (count <= 0) {
            const chesscell_c* cell = choice_owner_cell(owner);
            // A dead owner is found through its corpse, so an atom on that cell is another one
            // standing over it, and the attack is refused.
            if (cell != nullptr && cell->atom != nullptr) return false;
        }
    }
    return true;
}

// False means that nothing changed, also when the index is already current. The disabled and chain
// head flags are not examined here; select_next_attack tests them before it calls.
bool arena_actor_logic_params_s::select_attack(std::uint32_t hostility, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= attacks.size()) return false;
    const aa_attack_c* attack = attacks[static_cast<std::size_t>(index)].get();
    if (attack == nullptr || !attack_available(*attack, hostility)) return false;
    if (index == current_attack) return false;
    current_attack = index;
    return true;
}

// Searches forward only, without wrapping: with current_attack 2 in a list of five, just 3 and 4
// are tried. On false the current attack stays.
bool arena_actor_logic_params_s::select_next_attack(std::uint32_t hostility) {
    const std::size_t first = current_attack < 0 ? 0 : static_cast<std::size_t>(current_attack) + 1;
    for (std::size_t i = first; i < attacks.size(); ++i) {
        const aa_attack_c* a = attacks[i].get();
        if (a == nullptr || !choice_is_special(*a) || a->has_flag(ATTACK_DISABLED) || a->has_flag(ATTACK_AI_IGNORE))
            continue;
        if (!attack_available(*a, hostility)) continue;
        select_attack(hostility, static_cast<std::int32_t>(i));
        return true;
    }
    return false;
}

// Charges stay as they are, so an enabled attack with moves 3 and moves_left 1 still makes
// needs_charge_or_reload true afterwards.
void arena_actor_logic_params_s::clear_reload_counters() {
    for (const auto& a : attacks)
        if (a != nullptr) a->reload_countdown = 0;
}

bool arena_actor_logic_params_s::needs_charge_or_reload() const {
    for (const auto& a : attacks)
        if (a != nullptr && a->needs_charge_or_reload()) return true;
    return false;
}
