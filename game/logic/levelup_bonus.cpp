/*
 * Lets the level-up script report bonuses one call at a time. The single body finds the function
 * set of the Lua state, takes the list on top of its LEVELUP context stack and appends one entry,
 * so the caller must push its list before running the script.
 */
#include "game/logic/levelup_bonus.h"

#include "game/logic/lua_funcset.h"

#include "engine/qvt/lua/lua_stack.h"

namespace levelup_bonus_local {

// Levelup.add(option, name, amount [, limit amount]): appends a bonus to
// the list being collected. Fewer than three arguments add nothing.
int add(lua_State* state) {
    lua_funcset_c* set = lua_funcset_c::of(state);
    if (set == nullptr || !set->check_levelup_set()) return 0;
    const LuaStack_c stack(state);
    const int count = stack.GetTop();
    if (count < 3) return 0;
    auto* list = static_cast<levelup_bonus_list*>(set->top_ptr(lua_context_e::LEVELUP));
    // Without a pushed list the call ends quietly, before any argument is read.
    if (list == nullptr) return 0;
    levelup_bonus bonus;
    bonus.option = LuaRoundToInt(stack.GetNumber(1));
    const char* name = lua_type(state, 2) == LUA_TSTRING || lua_type(state, 2) == LUA_TNUMBER ? stack.GetString(2)
                                                                                             : nullptr;
    bonus.name = name != nullptr ? name : "";
    bonus.amount = LuaRoundToInt(stack.GetNumber(3));
    // The count decides, so a three-argument call leaves the limit unchanged with 0.
    bonus.limit_amount = count >= 4 ? LuaRoundToInt(stack.GetNumber(4)) : 0;
    list->push_back(std::move(bonus));
    return 0;
}

const luaL_Reg kLevelupBodies[] = {
    {"add", &add},
    {nullptr, nullptr},
};

}  // namespace levelup_bonus_local

void install_levelup_lua_set() { lua_funcset_c::install_set(lua_set_e::LEVELUP, levelup_bonus_local::kLevelupBodies); }
