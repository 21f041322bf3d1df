// Small operations the arena and its neighbours lean on: the list of arena
// units alive (so that script values naming a destroyed unit read as no
// unit), carried units, the departed list, an attack's damage bases from a
// spirit's upgrade lines and the preview of an attack chain.

#include <algorithm>
#include <vector>

#include "game/arena/arena_attack.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/au_lua_set.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"

namespace {

// The units alive, unsorted: a battle has a few dozen, and a scan of a
// small contiguous list beats a hash lookup at that size.
std::vector<const client_arena_actor_c*>& support_live_units() {
    static std::vector<const client_arena_actor_c*> units;
    return units;
}

}  // namespace

// ---- the units alive -----------------------------------------------------------------------------

client_arena_actor_c::client_arena_actor_c(atom_c* atom_in) : client_c(atom_in) {
    support_live_units().push_back(this);
}

client_arena_actor_c::client_arena_actor_c(arena_actor_logic_params_s* outside, const char* unit_name)
    : client_c(nullptr) {
    support_live_units().push_back(this);
    logic_params = outside;
    block_name = servlib::str_c(unit_name != nullptr ? unit_name : "");
}

std::string client_arena_actor_c::get_unit_name(const client_arena_actor_c* unit) {
    if (unit == nullptr) return {};
    if (unit->atom != nullptr) return unit->atom->name().c_str();
    return unit->block_name.c_str();
}

client_arena_actor_c::~client_arena_actor_c() {
    detach_all();
    auto& units = support_live_units();
    const auto it = std::find(units.begin(), units.end(), this);
    if (it != units.end()) {
        *it = units.back();
        units.pop_back();
    }
}

bool arena_unit_alive(const client_arena_actor_c* unit) {
    if (unit == nullptr) return false;
    const auto& units = support_live_units();
    return std::find(units.begin(), units.end(), unit) != units.end();
}

// ---- carried units -------------------------------------------------------------------------------

void client_arena_actor_c::detach_all() {
    if (carrier != nullptr) std::erase(carrier->attached_units, this);
    carrier = nullptr;
    for (client_arena_actor_c* carried : attached_units)
        if (carried != nullptr && carried->carrier == this) carried->carrier = nullptr;
    attached_units.clear();
}

void client_arena_actor_c::attach_unit(client_arena_actor_c* unit) {
    if (unit == nullptr || unit == this) return;
    if (unit->carrier != nullptr) std::erase(unit->carrier->attached_units, unit);
    attached_units.push_back(unit);
    unit->carrier = this;
}

void location_arena_data_c::add_departed(client_arena_actor_c* unit) {
    if (unit == nullptr) return;
    if (std::find(departures.begin(), departures.end(), unit) == departures.end()) departures.push_back(unit);
}

// ---- attacks -------------------------------------------------------------------------------------

namespace {

void support_adjust_damage(param_value_s& slot, std::int32_t value, std::int32_t mode) {
    if (mode == 1)
        slot.base = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(static_cast<std::int64_t>(slot.base) + value, INT32_MIN, INT32_MAX));
    else if (mode == 0)
        slot.base = value;
}

}  // namespace

void aa_attack_c::adjust_min_damage(const char* type, std::int32_t value, std::int32_t mode) {
    const std::int32_t i = damage_type_index(type);
    if (i < 0) return;
    support_adjust_damage(damage_slot(static_cast<std::size_t>(i)), value, mode);
}

void aa_attack_c::adjust_max_damage(const char* type, std::int32_t value, std::int32_t mode) {
    const std::int32_t i = damage_type_index(type);
    if (i < 0) return;
    support_adjust_damage(damage_slot(damage_types_.size() + static_cast<std::size_t>(i)), value, mode);
}

bool aa_attack_c::show_preview_chain(game_location_arena_c* arena, const attack_selection_s& target) {
    if (arena == nullptr) return false;
    arena->flags &= ~ARENA_PREVIEW_SHOWN;
    for (aa_attack_c* a = this; a != nullptr; a = a->next())
        if (a->show_preview(arena, target)) return true;
    if (arena->board) arena->board->clear_direction_marks();
    return false;
}
