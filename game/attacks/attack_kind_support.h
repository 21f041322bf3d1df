// What the attack kinds share: the owner's named feature, the conditions
// check of the cell filters, the hostility of a side, whether a unit is busy.
#pragma once

#include <cstdint>

class arena_belligerent_c;
class cl_filter_c;
class client_arena_actor_c;
class game_location_arena_c;

// The unit has the named feature of the configuration's "features" (false
// without a unit or parameter block, or for a name not listed).
bool attack_unit_has_feature(const client_arena_actor_c* unit, const char* name);

// The conditions check the cell filters call back: the attack's filter
// against the side record (`attack_check_conditions` takes a pointer to it).
struct attack_conditions_s {
    const cl_filter_c* filter;
    const arena_belligerent_c* side;
};
bool attack_check_conditions(const void* conditions, const client_arena_actor_c* unit,
                             const client_arena_actor_c* attacker);
// The sides the side fights: its battle side record's hostility, else the
// board's answer.
std::uint32_t attack_side_hostility(game_location_arena_c* arena, std::uint32_t side);
// The unit's brain is at work: it has one and the head is not the idle
// brain.
bool attack_unit_busy(const client_arena_actor_c* unit);
