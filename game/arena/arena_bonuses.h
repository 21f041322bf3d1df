// The bonuses a battle gives its units at its start and to every unit that
// joins it: the arena bonuses of a unit type's own definition (by the
// arena's logic bits or the part of the day) and the owner bonuses of the
// heroes that lead the sides (their items, skills, fight folders, attack
// and defense).
//
// An "arena_bonuses" folder of a type's "arena_params" and its numbered
// sub-folders "1", "2", ... (up to the first one missing) each hold
// "logbits" (logic-bit names), "daytime" (bits 1 morning, 2 day, 4 evening,
// 8 night) and parameter bonuses: an integer, or an integer and "%" for a
// percentage of the base. Definitions are mod content: unknown parameters
// are reported and skipped.
#pragma once

#include <cstdint>
#include <vector>

class arena_belligerent_c;
class client_arena_actor_c;
class game_location_c;
class logic_unit_c;
struct arena_actor_logic_params_s;
namespace servlib {
class storage_folder_c;
}

// The arena bonuses of the unit's type added to its block. The battle's
// location must be an arena (else a fatal error).
void apply_arena_bonuses(const game_location_c* battle_location, client_arena_actor_c* unit);

// The bonus folders of one "arena_bonuses" folder that hold for the logic
// bits and the part of the day (0..3) added to the block; unit_name names
// the unit in messages.
void apply_arena_bonus_folders(const servlib::storage_folder_c& bonuses, arena_actor_logic_params_s& params,
                               const char* unit_name, std::uint32_t logic_bits, std::int32_t day_part);

// One side as the owner bonuses read it: its record and the logic unit
// behind it (null: the side gives nothing).
struct arena_bonus_side_s {
    const arena_belligerent_c* side = nullptr;
    logic_unit_c* logic_unit = nullptr;
};

// The owner bonuses of every side given to the unit, or (unit null) to every
// unit of the battle; then the chess pieces' top creatures get their full
// new health.
void apply_bonus_tables(const std::vector<arena_bonus_side_s>& sides,
                        const std::vector<client_arena_actor_c*>& battle_units, client_arena_actor_c* unit);
