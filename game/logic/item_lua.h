// The item functions of the "Logic" Lua set: adding, taking away and
// counting a unit's items, setting their counters, item queries, clearing
// a unit's items and handing them to another unit.
#pragma once

class logic_unit_c;
struct lua_State;

// The body of the *_lu_item forms on a unit (null: no result): an item
// counter's value, or with a third argument a new value ("count" or
// "limit"; errors are logged under the function's name).
int item_lua_counter_body(lua_State* state, logic_unit_c* unit, const char16_t* function);

// Gives the set its item bodies (game_session_install calls it).
void install_item_lua_bodies();
