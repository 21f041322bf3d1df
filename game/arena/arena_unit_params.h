// The battle parameter block of a unit type, as far as the rules outside
// battle read it: the leadership a creature of the type costs, its level and
// its race. The core's atom data table builds one per unit type from the
// type's "arena_params" folder (the loader arena_install gives it) and owns
// it; arena_unit_params finds it by the type's name.
#pragma once

#include "game/core/core_owned.h"

#include <cstdint>
#include <string>
#include <vector>

class logic_unit_c;
namespace servlib {
class storage_folder_c;
}

struct arena_actor_logic_params_s final : core_owned_c {
    // "leadership" (0 when absent), "level" (its low 8 bits, 1 when absent),
    // "race": its index in the race list (-1 when absent or unknown).
    void load(const servlib::storage_folder_c& params, const std::vector<std::string>& races);

    // The leadership a creature of the type costs the owner: less the
    // owner's item bonuses for the type (logic_unit_c::leadership_cost);
    // without a type name or an owner, the record's own.
    std::int32_t leadership(const char* unit_type, const logic_unit_c* owner) const;

    std::int32_t leadership_value = 0;
    std::uint8_t level = 1;
    std::int8_t race = -1;
};

// The race list: the comma-separated "races" of the game configuration,
// each name trimmed.
std::vector<std::string> arena_race_names();

// The record of a unit type (through the core's atom data table), or null
// for a type without atom data or "arena_params".
const arena_actor_logic_params_s* arena_unit_params(const char* unit_type);

// Installs what the arena answers so far: the core's loader of unit
// records, the leadership source of the armies, and the unit-type answers
// of the logic side's battle port (level and race; no battle runs yet), and
// the world objects' arena port with its scene effects (arena_effects_port).
void arena_install();
