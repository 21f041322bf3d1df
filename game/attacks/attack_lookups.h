// Look-ups the "Attack" set's functions share: pushing a cell to Lua, the
// hero class's parameters, the label of a side's leader.
#pragma once

#include <cstdint>
#include <string>

// get_side_leader_label is kept with the battle log, which uses it too.
#include "game/arena/battle_log.h"

class chesscell_c;
class LuaStack_c;
struct lua_State;

// Pushes a cell object (null: an empty one, which names no cell).
void PushCell(const LuaStack_c& stack, chesscell_c* cell);
// The same in two steps, for a function that pushes many cells: the
// state's table of cell objects once, then each cell through the table at
// that (absolute) index; the caller has room for two more values.
void PushCellObjects(lua_State* L);
void PushCellFrom(const LuaStack_c& stack, int objects, chesscell_c* cell);

// The hero class's parameter: "heroclasses" maps the class number to a
// class name, whose block "hero_" + name holds the parameter. False (out
// untouched) when any step is missing.
bool get_hero_class_param(const char* name, std::u16string& out);
