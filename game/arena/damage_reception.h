// What happens to a unit when it is damaged: its reaction scripts (its own
// "ondamage", the game's "ondamage_common", the attacker's "onmakedamage"),
// then what damage ends on its parameter block (spells that end on damage,
// marked post-hit entries, modificators that expire on damage). Also the end
// of a spell (counters, the piece's markers, the spell's "onremove" script)
// and the queries scripts make on a unit's spells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class aa_attack_c;
class client_arena_actor_c;
struct actor_spell_s;
struct arena_actor_logic_params_s;

// The reaction of a damaged unit: answers the time at which the events of
// the common script (r1) or of the attacker's script (r2) end, the later of
// the two. The current location must be an arena (else a fatal error).
float on_damage(client_arena_actor_c& unit, aa_attack_c* attack, float start_time, float hit_time, bool killed,
                std::int32_t attacker_side);

// Drops what damage ends on the block: spells with dod (each ended by
// damage), marked post-hit entries, modificators expiring on damage; a lost
// speed bonus lowers the movement left (not below 1).
void after_damage(arena_actor_logic_params_s& params);

// Announces a spell's end on the unit (null: nothing): its bonus or penalty
// counter falls, a chess piece's markers follow, the spell's "onremove"
// script runs with (unit, timed_out, by_damage).
void end_spell(const actor_spell_s& entry, client_arena_actor_c* unit, bool timed_out, bool by_damage);

// Spell queries by exact name.
bool has_spell(const arena_actor_logic_params_s& params, const char* name);
std::int32_t spell_count(const arena_actor_logic_params_s& params);
// Null (and a message) for an index outside the list.
const char* spell_get_name(const arena_actor_logic_params_s& params, std::int32_t index);
std::uint8_t spell_get_dod(const arena_actor_logic_params_s& params, const char* name);
std::uint8_t spell_set_dod(arena_actor_logic_params_s& params, const char* name, std::uint8_t value);
std::int32_t spell_get_duration(const arena_actor_logic_params_s& params, const char* name);
std::int32_t spell_set_duration(arena_actor_logic_params_s& params, const char* name, std::int32_t value);
std::optional<std::string> spell_get_param(const arena_actor_logic_params_s& params, const char* spell,
                                           const char* key);
void spell_set_param(arena_actor_logic_params_s& params, const char* spell, const char* key, const char* value);
