// The "Attack" set's functions that ask about a unit and set its simple
// values: identity, side, stack, health, action points, kind and state.
#pragma once

// Adds the bodies to the "Attack" set (the session's install of the
// respawn, spell and spirit kinds runs it).
void install_attack_unit_lua_bodies();

// The parameter, modificator and feature functions of the set.
void install_attack_param_lua_bodies();

struct arena_actor_logic_params_s;
struct param_modificator_desc_s;
// Attaches minimum and/or maximum damage modificators of the type to every
// base attack of the unit (only its throws when asked), each named name +
// ".min#"/".max#" + the attack's index digit and registered on the unit; an
// attack whose node of that name is already registered keeps its own.
void attach_damage_modificators(arena_actor_logic_params_s& block, const char* type, const char* name,
                                const param_modificator_desc_s& desc, bool throws_only, bool minimum, bool maximum);

// The spell bracket and spell-list functions of the set.
void install_attack_spell_lua_bodies();
