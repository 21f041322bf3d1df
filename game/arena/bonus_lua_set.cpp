// The Lua set "Bonus": what a battle's bonus script reads of the reward
// container and how it fills it.

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/zv/log.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/au_lua_set.h"
#include "game/arena/win_bonus.h"
#include "game/core/module_core.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

namespace bonus_set_local {

// The container on top of the Bonus stack, after the guard (null: the box
// was shown).
win_arena_bouns_s* bonus_top(lua_State* L) {
    // The guard has to pass before the stack top is read. The pointer comes back untyped, so the
    // cast relies on the BONUS stack holding only reward containers.
    lua_funcset_c* set = lua_funcset_c::of(L);
    if (set == nullptr || !set->check_bonus_set()) return nullptr;
    return static_cast<win_arena_bouns_s*>(set->top_ptr(lua_context_e::BONUS));
}

// Argument index as a text (strings and numbers), or null.
const char* bonus_text(lua_State* L, int index, std::size_t* length = nullptr) {
    // The type is tested first so that nil, tables and booleans give null. For a number,
    // lua_tolstring turns the stack slot itself into a string, and the text belongs to Lua, valid
    // only while that value stays on the stack.
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return nullptr;
    return lua_tolstring(L, index, length);
}

// There is no type check here: lua_tonumber gives 0 for a value that is not numeric, so callers
// that care test the type first.
std::int32_t bonus_integer(lua_State* L, int index) { return LuaRoundToInt(LuaToFloat(lua_tonumber(L, index))); }

int bonus_true(lua_State* L) {
    lua_pushboolean(L, 1);
    return 1;
}

// Entry index of the losses' lists: (before - after, name before); an index
// outside 0..9 is reported under the function's name.
int bonus_dead_get(lua_State* L, bool enemies, const char* function) {
    const win_arena_bouns_s* bonus = bonus_top(L);
    if (bonus == nullptr) return 0;
    std::int64_t lost = 0;
    std::string name;
    // A call without an argument is not reported; it returns zero losses and an empty name.
    if (lua_gettop(L) >= 1) {
        const std::int32_t index = bonus_integer(L, 1);
        if (index >= 0 && index < 10) {
            const auto& before = enemies ? bonus->armies_before.enemies[index] : bonus->armies_before.allies[index];
            const auto& after = enemies ? bonus->armies_after.enemies[index] : bonus->armies_after.allies[index];
            // Widened before subtracting. With 12 creatures before and 5 after, the script gets 7;
            // the name comes from the list before the battle.
            lost = static_cast<std::int64_t>(before.count) - after.count;
            name = before.name;
        } else {
            GAchtung("%s: index out of range: %i", function, index);
        }
    }
    lua_pushnumber(L, static_cast<float>(lost));
    // Lua copies the bytes, so the local string may go away on return.
    lua_pushlstring(L, name.data(), name.size());
    return 2;
}

}  // namespace bonus_set_local


int win_arena_bouns_s::LUAFN_label(lua_State* L) {
    win_arena_bouns_s* bonus = bonus_set_local::bonus_top(L);
    std::size_t length = 0;
    const char* text = bonus != nullptr ? bonus_set_local::bonus_text(L, 1, &length) : nullptr;
    // Covers both a missing container and an argument that is not text; the script then gets no
    // return value at all.
    if (text == nullptr) return 0;
    bonus->label.assign(text, length);
    return bonus_set_local::bonus_true(L);
}

int win_arena_bouns_s::LUAFN_add(lua_State* L) {
    win_arena_bouns_s* bonus = bonus_set_local::bonus_top(L);
    const char* name = bonus != nullptr ? bonus_set_local::bonus_text(L, 1) : nullptr;
    if (name == nullptr) return 0;
    // The default of 1 applies only when the second argument is left out entirely; an explicit nil
    // still goes through the number conversion.
    const std::int32_t count = lua_gettop(L) >= 2 ? bonus_set_local::bonus_integer(L, 2) : 1;
    const item_template_if_c* templates = item_templates();
    const item_builder_c* item = templates != nullptr ? templates->find(name) : nullptr;
    if (item == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"win_arena_bouns_s::LUAFN_add", "No item <%s>", name);
        // Still true after an unknown name: the result says the call was handled, not that an item
        // was added.
        return bonus_set_local::bonus_true(L);
    }
    // templates cannot be null here, because a non-null item was found through it.
    switch (templates->kind(item)) {
        case item_kind_counter:
            // Counters are added by name, while objects are added through their template.
            bonus->reward_unit->item_add_amount_by_name(name, count);
            break;
        case item_kind_object:
            bonus->reward_unit->serv_add_item(item, count);
            break;
        default:
            ZV_LOG(zv::LOG_ERROR, u"QXE", u"win_arena_bouns_s::LUAFN_add", u"Invalid item category");
            break;
    }
    return bonus_set_local::bonus_true(L);
}

int win_arena_bouns_s::LUAFN_exp(lua_State* L) {
    win_arena_bouns_s* bonus = bonus_set_local::bonus_top(L);
    if (bonus == nullptr) return 0;
    // Without arguments the function is a getter for the experience before the battle; with a
    // number it becomes the setter for the gain.
    if (lua_gettop(L) == 0) {
        lua_pushnumber(L, static_cast<float>(bonus->exp_before));
        return 1;
    }
    // A numeric string is refused here, unlike in bonus_text, and leaves the container unchanged.
    if (lua_type(L, 1) != LUA_TNUMBER) return 0;
    bonus->exp_gained = bonus_set_local::bonus_integer(L, 1);
    // A missing second argument has the type "none", so no count check is needed and exp_second
    // keeps its value.
    if (lua_type(L, 2) == LUA_TNUMBER) bonus->exp_second = bonus_set_local::bonus_integer(L, 2);
    return bonus_set_local::bonus_true(L);
}

int win_arena_bouns_s::LUAFN_info_unitexp(lua_State* L) {
    // The container is only checked for, not read: the answer depends on the unit's parameters
    // alone.
    if (bonus_set_local::bonus_top(L) == nullptr) return 0;
    const char* name = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    const arena_actor_logic_params_s* params = name != nullptr ? arena_unit_params(name) : nullptr;
    // The factor falls back to 0.1 while there is no core; a leadership of 50 then gives 5. An
    // unknown unit or a name that is not a string gives 0.
    const float k = g_core != nullptr ? g_core->exp_from_lead_k : 0.1f;
    lua_pushnumber(L, params != nullptr ? static_cast<float>(params->leadership(nullptr, nullptr)) * k : 0.0f);
    return 1;
}

int win_arena_bouns_s::LUAFN_info_dead_count(lua_State* L) {
    // Scripts can use this count as the bound of a loop over indices 0 to 9, the range
    // bonus_dead_get accepts; unused entries are included.
    if (bonus_set_local::bonus_top(L) == nullptr) return 0;
    // Both lists always have ten entries, used or not.
    lua_pushnumber(L, 10.0f);
    return 1;
}

int win_arena_bouns_s::LUAFN_info_enemy_dead_get(lua_State* L) {
    return bonus_set_local::bonus_dead_get(L, true, "info_enemy_dead_get");
}

int win_arena_bouns_s::LUAFN_info_ally_dead_get(lua_State* L) {
    return bonus_set_local::bonus_dead_get(L, false, "info_ally_dead_get");
}

int win_arena_bouns_s::LUAFN_is_win(lua_State* L) {
    const win_arena_bouns_s* bonus = bonus_set_local::bonus_top(L);
    if (bonus == nullptr) return 0;
    // Compared with victory exactly, so an outcome that is neither victory nor defeat makes both
    // this and is_loose false.
    lua_pushboolean(L, bonus->outcome == WIN_BONUS_VICTORY ? 1 : 0);
    return 1;
}

int win_arena_bouns_s::LUAFN_is_loose(lua_State* L) {
    const win_arena_bouns_s* bonus = bonus_set_local::bonus_top(L);
    if (bonus == nullptr) return 0;
    lua_pushboolean(L, bonus->outcome == WIN_BONUS_DEFEAT ? 1 : 0);
    return 1;
}

namespace bonus_set_local {

// Both count names share one body since the two lists have the same fixed length. The null pair
// ends the table and must stay last.
const luaL_Reg kBonusBodies[] = {
    {"label", &win_arena_bouns_s::LUAFN_label},
    {"add", &win_arena_bouns_s::LUAFN_add},
    {"exp", &win_arena_bouns_s::LUAFN_exp},
    {"info_unitexp", &win_arena_bouns_s::LUAFN_info_unitexp},
    {"info_enemy_dead_count", &win_arena_bouns_s::LUAFN_info_dead_count},
    {"info_ally_dead_count", &win_arena_bouns_s::LUAFN_info_dead_count},
    {"info_enemy_dead_get", &win_arena_bouns_s::LUAFN_info_enemy_dead_get},
    {"info_ally_dead_get", &win_arena_bouns_s::LUAFN_info_ally_dead_get},
    {"is_win", &win_arena_bouns_s::LUAFN_is_win},
    {"is_loose", &win_arena_bouns_s::LUAFN_is_loose},
    {nullptr, nullptr},
};

}  // namespace bonus_set_local

// Binds the names above to the BONUS set, the same set whose stack bonus_top reads.
void install_bonus_lua_set() { lua_funcset_c::install_set(lua_set_e::BONUS, bonus_set_local::kBonusBodies); }
