/*
 * Answers the army functions that Logic scripts call. Each body enters the set from the Lua state,
 * returns no values when there is none, and takes the current, source or hero unit from it. Bodies
 * that serve several units get the choice as an argument, and army_lua_form fixes it at compile
 * time, so one body fills several table rows. Definition texts go through a temporary army_c bound
 * to the unit, while count changes, joins and lookups are left to the unit's own methods.
 */
#include "game/logic/army_lua.h"

#include "game/logic/army.h"
#include "game/logic/logic_lua_set.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

#include "game/core/game_ui_port.h"

#include "engine/qvt/lua/lua_stack.h"

#include <string>

namespace army_lua_local {

// Strings and numbers come back as text; nil, booleans, tables and a missing argument give an
// empty string, so callers need no check of their own.
std::string army_lua_text(const LuaStack_c& stack, int index) {
    const int type = lua_type(stack.GetState(), index);
    return type == LUA_TSTRING || type == LUA_TNUMBER ? std::string(stack.GetString(index)) : std::string();
}

// Lua truth applies: the number 0 and an empty string count as true; nil, false and a missing
// argument count as false.
bool army_lua_flag(const LuaStack_c& stack, int index) {
    return stack.GetTop() >= index && lua_toboolean(stack.GetState(), index) != 0;
}

int lu_army(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    logic_unit_c* unit = logic_set_unit(*set, which);
    if (unit == nullptr) return 0;
    army_c army;
    army.attach(unit);
    if (stack.GetTop() == 0) {
        // to_string does not run a script, so a scripted army answers its "?function?..." text and
        // not the slots it would make.
        stack.PushString(army.to_string().c_str());
        return 1;
    }
    // A script runs at once, and the other armies bound to this unit change too. The result is
    // written back to the unit, so it outlives this temporary army.
    army.set_definition(army_lua_text(stack, 1).c_str(), true, false, true);
    if (game_ui_port_c* ui = logic_game_ui()) ui->request_army_refresh();
    return 0;
}

int lu_army_change(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    logic_unit_c* unit = logic_set_unit(*set, which);
    // The second argument must be a real number: a numeric string such as "5" fails the type test
    // and the call does nothing.
    if (unit == nullptr || stack.GetTop() < 2 || lua_type(state, 2) != LUA_TNUMBER) return 0;
    unit->army_change(army_lua_text(stack, 1).c_str(), LuaTruncToInt(stack.GetNumber(2)));
    return 0;
}

// The count of a garrison (or shop) pair by index, 0 when absent.
int pair_count(lua_State* state, bool garrison) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    const logic_unit_c* unit = logic_set_unit(*set, logic_set_unit_e::CURRENT);
    std::int32_t count = 0;
    if (unit != nullptr && lua_type(state, 1) == LUA_TNUMBER) {
        const std::int32_t index = LuaRoundToInt(stack.GetNumber(1));
        const bool found = garrison ? unit->garrison_pair(index, nullptr, &count) : unit->shop_unit_pair(index, nullptr, &count);
        // Drops whatever the lookup may have left in count before it failed.
        if (!found) count = 0;
    }
    // A float holds whole counts exactly only up to 16777216.
    stack.PushNumber(static_cast<float>(count));
    return 1;
}
int cur_lu_garrison_count(lua_State* state) { return pair_count(state, true); }
int cur_lu_unit_count(lua_State* state) { return pair_count(state, false); }

int cur_is_units(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    logic_unit_c* unit = logic_set_unit(*set, logic_set_unit_e::CURRENT);
    stack.PushBoolean(unit != nullptr && unit->has_units(army_lua_flag(stack, 1)));
    return 1;
}

int join_units(lua_State* state, logic_set_unit_e target) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    logic_unit_c* from = logic_set_unit(*set, logic_set_unit_e::CURRENT);
    logic_unit_c* to = logic_set_unit(*set, target);
    stack.PushBoolean(from != nullptr && to != nullptr && from->take_units(to, army_lua_flag(stack, 1)));
    return 1;
}

int cp_leadship(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    const std::string type = army_lua_text(stack, 1);
    const std::int32_t leadership = army_unit_leadership(type.c_str());
    const logic_unit_c* hero = logic_set_unit(*set, logic_set_unit_e::HERO);
    // Without a hero the plain leadership of the type is answered, which is 0 while no leadership
    // source is installed.
    stack.PushNumber(static_cast<float>(hero != nullptr ? hero->leadership_cost(leadership, type.c_str()) : leadership));
    return 1;
}

template <int (*F)(lua_State*, logic_set_unit_e), logic_set_unit_e W>
int army_lua_form(lua_State* state) {
    return F(state, W);
}

constexpr logic_set_unit_e kCur = logic_set_unit_e::CURRENT;
constexpr logic_set_unit_e kSrc = logic_set_unit_e::SOURCE;
constexpr logic_set_unit_e kHero = logic_set_unit_e::HERO;

// The row of nulls ends the table, since a luaL_Reg array carries no length; new rows go above it.
const luaL_Reg kArmyLuaBodies[] = {
    {"cur_lu_army", &army_lua_form<&lu_army, kCur>},
    {"src_lu_army", &army_lua_form<&lu_army, kSrc>},
    {"hero_lu_army", &army_lua_form<&lu_army, kHero>},
    {"cur_lu_army_change", &army_lua_form<&lu_army_change, kCur>},
    {"src_lu_army_change", &army_lua_form<&lu_army_change, kSrc>},
    {"hero_lu_army_change", &army_lua_form<&lu_army_change, kHero>},
    {"cur_lu_garrison_count", &cur_lu_garrison_count},
    {"cur_lu_unit_count", &cur_lu_unit_count},
    {"cur_is_units", &cur_is_units},
    {"cur_to_hero_join_units", &army_lua_form<&join_units, kHero>},
    {"cur_to_src_join_units", &army_lua_form<&join_units, kSrc>},
    {"cp_leadship", &cp_leadship},
    {nullptr, nullptr},
};

}  // namespace army_lua_local

void install_army_lua_bodies() { lua_funcset_c::add_set_bodies(lua_set_e::LOGIC, army_lua_local::kArmyLuaBodies); }
