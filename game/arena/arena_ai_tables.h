// The battle as the computer player's scripts see it: one description table
// per unit (its numbers, its spells, its own stored texts, and the functions
// "par" and "par_base"), whose attack list "atks" is built each time a
// script reads it; each attack entry lists its target cells, the units on
// them, its damage range and kind, and the functions "calc_damage" and
// "applicable". The functions are program functions bound to program
// objects (captured C closures with light-userdata upvalues).
//
// A script may keep a table past the call it was given in, when the objects
// behind it may be gone. So every bound function also carries the number of
// the decision (arena_ai_scope_c) it was made in, and answers nothing once
// that decision is over.
//
// Numbers travel as floats; the program reads script numbers back truncated
// toward zero and saturated to 32 bits (NaN reads 0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class aa_attack_c;
class chessboard_cell_array_c;
class client_arena_actor_c;
class game_location_arena_c;
class lua_BaseValue;
class lua_TableValue;
class LuaStateMachine_c;
struct lua_State;

// One decision of the computer player: the tables made while one is alive
// answer; once the outermost scope ends they answer nothing. Scopes nest
// (the inner ones belong to the outer decision).
class arena_ai_scope_c {
public:
    arena_ai_scope_c();
    ~arena_ai_scope_c();
    arena_ai_scope_c(const arena_ai_scope_c&) = delete;
    arena_ai_scope_c& operator=(const arena_ai_scope_c&) = delete;
};

// The key of a fixed field name, made once and shared by every table that
// uses it (a table entry then costs no text copy). For names written in the
// program only: texts from data or scripts use slot_by_name.
const lua_BaseValue& arena_ai_key(const char* name);
// The slot of a fixed field name in the table (see arena_ai_key).
std::unique_ptr<lua_BaseValue>& arena_ai_slot(lua_TableValue& table, const char* name);

// Fills the table with the unit's description (an arena unit with a
// parameter block; a unit without one gets its name only).
void arena_ai_describe_unit(lua_TableValue& table, client_arena_actor_c* unit);

// The unit's attack list as "atks" answers it (see the file comment); the
// unit keeps the last attack the build selected.
void arena_ai_build_attack_list(lua_TableValue& list, client_arena_actor_c* unit);

// An answer read as text: "true"/"false", a number by "%g", a string as it
// is, anything else (or nothing) empty.
std::string arena_ai_value_text(const lua_BaseValue* value);

// Calls the global function without arguments for one result; a failure is
// logged ("Error executing lua function '%s':\n%s") and answers null.
std::unique_ptr<lua_BaseValue> arena_ai_call_global(LuaStateMachine_c& lua, const char* name);

// ---- reading answers ------------------------------------------------------------------------
// The value under a name (a fixed field name, see arena_ai_key) or an index
// of a table (null when the value is no table or has no such entry).
const lua_BaseValue* arena_ai_field(const lua_BaseValue* table, const char* name);
const lua_BaseValue* arena_ai_item(const lua_BaseValue* table, std::int32_t index);
// A number, a boolean (0 or 1) or a numeric string, truncated toward zero
// and saturated to 32 bits; false for anything else (out is then 0).
bool arena_ai_integer(const lua_BaseValue* value, std::int32_t& out);

// The target cells of an attack as the computer player computes them: the
// screen's action mode cleared, the chain's cells for the side into list
// (both result lists in one).
void arena_ai_attack_cells(aa_attack_c* attack, game_location_arena_c* arena, std::uint32_t side,
                           chessboard_cell_array_c& list);

// ---- the bound functions --------------------------------------------------------------------
int arena_ai_par(lua_State* state);
int arena_ai_par_base(lua_State* state);
int arena_ai_folder_get(lua_State* state);
int arena_ai_folder_set(lua_State* state);
int arena_ai_unit_index(lua_State* state);
int arena_ai_targets_index(lua_State* state);
int arena_ai_atk_applicable(lua_State* state);
int arena_ai_atk_calc_damage(lua_State* state);
