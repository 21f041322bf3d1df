// What the computer player does for the commander of a side before the
// side's current unit decides its own move: the player's hero (when the
// computer fights for the player) casts a spell, sends a spirit or the pet;
// the enemy hero casts a spell; one scripted ally casts once a round in its
// own battle. Each asks a script ("spell_auto_cast", "demonbox_controller",
// "pet_brain") and, when the answer names a valid action, issues one
// command: the unit's own move then waits for a later call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class arena_belligerent_c;
class client_arena_actor_c;
class lua_funcset_c;

// The battle's arena location named for the scripted ally's battle.
inline constexpr const char* kAllyBattleLocation = "aglford_finalbattle";
// Battle data flag: the ally has cast in this round.
inline constexpr std::uint32_t kAllyHasCastFlag = 0x80u;

// Tries the side's commander actions for the unit (side 1: hero spell,
// spirits, pet; 4 and 8: the enemy hero's spell; 2: the ally). True when an
// action was issued: the side waits and the unit's decision is skipped.
// The caller has pushed the decision's Attack context.
bool computer_hero_actions(arena_belligerent_c& side, client_arena_actor_c* unit, lua_funcset_c& lua);

// The levels of the enemy hero's spells in list order: the level scale
// max_level (below 1 taken as 1) is cut into bands of (max_level + 1) / 2
// levels; a hero at level h in band b casts at b + 1, its first spells one
// level more in proportion to how far it is into the band; never above 3.
std::vector<std::int32_t> enemy_hero_spell_levels(std::int32_t max_level, std::int32_t hero_level,
                                                  std::size_t spell_count);

// "name=level,name2=level2": a part without '=' is a name of level 0; a
// level that is no number is 0.
std::vector<std::pair<std::string, std::int32_t>> parse_ally_spells(const std::string& text);
