// What the throw and the scripted attack share: the owner's named feature,
// the hostility of a side, whether a unit is busy.
#pragma once

#include <cstdint>

class client_arena_actor_c;
class game_location_arena_c;

// The unit has the named feature of the configuration's "features" (false
// without a unit or parameter block, or for a name not listed).
bool attack_unit_has_feature(const client_arena_actor_c* unit, const char* name);
// The sides the side fights: its battle side record's hostility, else the
// board's answer.
std::uint32_t attack_side_hostility(game_location_arena_c* arena, std::uint32_t side);
// The unit's brain is at work: it has one and the head is not the idle
// brain.
bool attack_unit_busy(const client_arena_actor_c* unit);
