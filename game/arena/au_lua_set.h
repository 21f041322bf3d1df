// The Lua set "AU" (battle scripts asking about arena units), the set
// "Bonus" (the bonus script of a won or lost battle, win_bonus.h), and the
// call operations through which the arena runs global Lua functions with
// unit arguments.
//
// A unit reaches Lua as a typed userdata holding the client pointer. Scripts
// may keep such a value after the unit is gone, so every AU function reads
// argument 1 by its type tag and resolves the pointer against the units
// alive now: anything else (a number, nil, a cell, a destroyed unit) reads
// as no unit and gets the function's no-unit answer.
//
// The AU context stack holds {attack in use (aa_attack_c*) or null, the
// attack's "ad_factor" flag}; "attack" and "defence" answer 1 when the flag
// is false, "minresdmg" and "maxresdmg" read the attack's damage table.
#pragma once

#include <cstdint>

class client_arena_actor_c;
class LuaStateMachine_c;
struct lua_State;

// Installs the bodies of the sets "AU" and "Bonus" (arena_install does).
void install_au_lua_set();
void install_bonus_lua_set();

// Whether the client is an arena unit that exists now (constructed and not
// yet destroyed).
bool arena_unit_alive(const client_arena_actor_c* unit);
// The unit of the typed userdata at the stack index, or null for anything
// else and for a unit no longer alive.
client_arena_actor_c* lua_arena_unit_at(lua_State* state, int index);

// Calls into Lua: each answers false when the global function is missing,
// the protected call fails (its error kept and logged by the call) or the
// results are not of the kind expected; the out values are set only when it
// answers true. The Lua stack is left as it was.
//
// Unit userdata, two integer records; two integer results, each a full
// userdata holding an integer record or a plain number.
bool call_lua_unit_int_int(LuaStateMachine_c& lua, const char* function, client_arena_actor_c* unit,
                           std::int32_t first, std::int32_t second, std::int32_t& out_first,
                           std::int32_t& out_second);
// One boolean result (a Lua boolean; numbers and nil do not count).
bool call_lua_number_number_bool(LuaStateMachine_c& lua, const char* function, float a, float b, bool c,
                                 bool& out);
bool call_lua_number_unit_number(LuaStateMachine_c& lua, const char* function, float a, client_arena_actor_c* unit,
                                 float b, bool& out);
bool call_lua_unit_bool_bool(LuaStateMachine_c& lua, const char* function, client_arena_actor_c* unit, bool a,
                             bool b, bool& out);
bool call_lua_number_number_bool_number(LuaStateMachine_c& lua, const char* function, float a, float b, bool c,
                                        float d, bool& out);
