// The "Attack" set's spells on a unit: the bracket that puts a spell and
// its named effects on a unit, and the queries and edits of a unit's spell
// list. Every argument is checked: scripts are mod content.
#include "game/attacks/attack_lua_units.h"

#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/attack_framework.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/core/achtung.h"
#include "game/logic/item_templates.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/storage/storage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using sctx_t = attack_context_s;

// Decodes argument 1 into the caller's target and resolves it to a unit. Null covers a missing
// run, a call without arguments, a target that can't be read and a target with no unit, so callers
// need one test. They must still check logic_params themselves.
client_arena_actor_c* spells_unit(sctx_t* ctx, lua_State* L, const char* function, script_target_s& target) {
    if (ctx == nullptr || lua_gettop(L) < 1) return nullptr;
    if (!scripted_attack_framework_s::read_target(ctx, L, 1, function, target)) return nullptr;
    return target.get_unit();
}

// Accepts real strings only: lua_tostring would also convert a number, and change it in place on
// the stack. An absent argument gives null too. The pointer belongs to Lua, so text that must
// outlive the call has to be copied.
const char* spells_text(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The clamp comes before the cast
// because converting an out-of-range double to an integer is undefined, and NaN is caught first
// because a clamp would let it through. A value Lua can't read as a number gives 0.
std::int32_t spells_round(lua_State* L, int index) {
    const double v = lua_tonumber(L, index);
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

std::int32_t spells_speed(const arena_actor_logic_params_s& block) { return block.get_speed_unclamped(); }

// Stores at least 1 point, even when the sum comes to zero or less. Points arrive as 64 bits so
// that a caller's subtraction can't wrap before the clamp.
void spells_set_points(arena_actor_logic_params_s& block, std::int64_t points) {
    block.movement_left = static_cast<std::int32_t>(std::clamp<std::int64_t>(points, 1, INT32_MAX));
}

// An entry without a template reads as an empty name, so callers can compare or copy the result
// without a null test.
const char* spells_name_of(const actor_spell_s& entry) {
    return entry.spell != nullptr ? entry.spell->name().c_str() : "";
}

// ---- the bracket ----------------------------------------------------------------------------

int LUAFN_act_apply_spell_begin(lua_State* L) {
    sctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr) return 0;
    // The arguments are the unit, the spell name, and a number and a flag for add_spell. A shorter
    // call answers false before it touches the bracket fields, so a bracket that was already open
    // stays as it was.
    if (lua_gettop(L) < 4) {
        lua_pushboolean(L, 0);
        return 1;
    }
    script_target_s target;
    scripted_attack_framework_s::read_target(ctx, L, 1, "act_apply_spell_begin", target);
    // The context holds one bracket, and a second begin overwrites it. It keeps the target rather
    // than the unit, so each effect function and the end resolve the unit again.
    ctx->spell_bracket_target = target;
    const char* name = spells_text(L, 2);
    // The name is copied because Lua's text may not outlive this call. It also marks the bracket
    // as open: spells_effect_target refuses to work while it is empty.
    ctx->spell_bracket_name = name != nullptr ? name : "";
    const item_template_if_c* templates = item_templates();
    ctx->spell_bracket_definition =
        templates != nullptr && !ctx->spell_bracket_name.empty() ? templates->find(ctx->spell_bracket_name.c_str())
                                                                 : nullptr;
    client_arena_actor_c* unit = ctx->spell_bracket_target.get_unit();
    arena_actor_logic_params_s* block = unit != nullptr ? unit->logic_params : nullptr;
    // A missing unit and an unknown spell take the same way out. Clearing the name closes the
    // bracket, so the effect calls that follow are refused instead of changing the unit.
    if (block == nullptr || ctx->spell_bracket_definition == nullptr) {
        DAchtung("[attack script act_apply_spell_begin] %s spell not found", ctx->spell_bracket_name.c_str());
        ctx->spell_bracket_name.clear();
        ctx->spell_bracket_definition = nullptr;
        lua_pushboolean(L, 0);
        return 1;
    }
    // Remembers how far the remaining points lie below the speed. It must be taken before
    // add_spell and the effects, which may change the speed. With speed 5 and 3 points left the
    // gap is 2; if the spell raises the speed to 7, the end sets 7 - 2 = 5 points.
    ctx->spell_bracket_ap_gap = spells_speed(*block) - block->movement_left;
    block->add_spell(ctx->spell_bracket_definition, spells_round(L, 3), lua_toboolean(L, 4) != 0 ? 1 : 0);
    lua_pushboolean(L, 1);
    return 1;
}

int LUAFN_act_apply_spell_end(lua_State* L) {
    sctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr) return 0;
    // Closes the bracket for effect functions. The target and the gap are not cleared, as the
    // lines below still use them.
    ctx->spell_bracket_name.clear();
    ctx->spell_bracket_definition = nullptr;
    client_arena_actor_c* unit = ctx->spell_bracket_target.get_unit();
    // Reads the speed again, now with the spell's effects in it, and takes off the gap saved by
    // the begin. The unit is tested again because it is resolved anew here.
    if (unit != nullptr && unit->logic_params != nullptr)
        spells_set_points(*unit->logic_params,
                          static_cast<std::int64_t>(spells_speed(*unit->logic_params)) - ctx->spell_bracket_ap_gap);
    return 0;
}

// The open bracket's unit for an effect function; false (reported once the
// function has arguments) without a bracket or a unit.
arena_actor_logic_params_s* spells_effect_target(lua_State* L, sctx_t*& ctx, const char* function) {
    // The context goes back through the reference even when the result is null, so that
    // spells_answer can tell a missing run from a refused call.
    ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 1) return nullptr;
    // The name is empty when no begin succeeded or when the end has already run.
    if (ctx->spell_bracket_name.empty()) {
        GAchtung("[attack script %s] missed \"act_apply_spell_begin\"?", function);
        return nullptr;
    }
    client_arena_actor_c* unit = ctx->spell_bracket_target.get_unit();
    return unit != nullptr ? unit->logic_params : nullptr;
}

// Without a run nothing is pushed and the script sees no result; otherwise it gets one boolean.
// The return value is the number of results, as Lua expects from a C function.
int spells_answer(lua_State* L, const sctx_t* ctx, bool value) {
    if (ctx == nullptr) return 0;
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

int LUAFN_act_apply_par_spell(lua_State* L) {
    sctx_t* ctx = nullptr;
    arena_actor_logic_params_s* block = spells_effect_target(L, ctx, "act_apply_par_spell");
    const char* parameter = spells_text(L, 1);
    if (block == nullptr || parameter == nullptr) return spells_answer(L, ctx, false);
    // The text is mapped to an index and checked against both bounds before add_modificator gets
    // it, so an unknown name changes nothing and answers false.
    const std::int32_t index = get_unit_param_index(parameter);
    if (index < 0 || index >= PARAM_COUNT) {
        GAchtung("Unknown parameter of unit: %s", parameter);
        return spells_answer(L, ctx, false);
    }
    param_modificator_desc_s desc = param_modificator_desc_s::from_lua(L, 2);
    // The modificator's name ties it to its spell: spell "a" on parameter "b" gives "a@par@b".
    // act_del_spell removes effects by the "a@par@" part, so the two formats must change together.
    desc.set_name((ctx->spell_bracket_name + "@par@" + parameter).c_str());
    block->add_modificator(index, desc);
    return spells_answer(L, ctx, true);
}

// Shared body of the three damage functions, which differ only in their name for messages and in
// whether the minimum, the maximum or both are changed.
int spells_damage(lua_State* L, const char* function, bool minimum, bool maximum) {
    sctx_t* ctx = nullptr;
    arena_actor_logic_params_s* block = spells_effect_target(L, ctx, function);
    const char* type = spells_text(L, 1);
    if (block == nullptr || type == nullptr) return spells_answer(L, ctx, false);
    const param_modificator_desc_s desc = param_modificator_desc_s::from_lua(L, 2);
    // The three variants build the same name for the same spell and damage type, so a single
    // "@dmg@" removal in act_del_spell serves them all.
    attach_damage_modificators(*block, type, (ctx->spell_bracket_name + "@dmg@" + type).c_str(), desc, false, minimum,
                               maximum);
    return spells_answer(L, ctx, true);
}
int LUAFN_act_apply_dmg_spell(lua_State* L) { return spells_damage(L, "act_apply_dmg_spell", true, true); }
int LUAFN_act_apply_dmgmin_spell(lua_State* L) { return spells_damage(L, "act_apply_dmgmin_spell", true, false); }
int LUAFN_act_apply_dmgmax_spell(lua_State* L) { return spells_damage(L, "act_apply_dmgmax_spell", false, true); }

int LUAFN_act_apply_res_spell(lua_State* L) {
    sctx_t* ctx = nullptr;
    arena_actor_logic_params_s* block = spells_effect_target(L, ctx, "act_apply_res_spell");
    const char* type = spells_text(L, 1);
    if (block == nullptr || type == nullptr) return spells_answer(L, ctx, false);
    param_modificator_desc_s desc = param_modificator_desc_s::from_lua(L, 2);
    // Same naming scheme with "@res@", the third kind act_del_spell looks for. Here the type's
    // text itself is the key, so there is no index to check.
    desc.set_name((ctx->spell_bracket_name + "@res@" + type).c_str());
    block->add_resistance_modificator(type, desc);
    return spells_answer(L, ctx, true);
}

// ---- the spell list -------------------------------------------------------------------------

int LUAFN_act_del_spell(lua_State* L) {
    sctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr) return 0;
    script_target_s t;
    client_arena_actor_c* unit = spells_unit(ctx, L, "act_del_spell", t);
    arena_actor_logic_params_s* block = unit != nullptr ? unit->logic_params : nullptr;
    if (block == nullptr) return spells_answer(L, ctx, false);
    // Same gap as in the bracket, measured before anything is removed. With speed 7 and 5 points
    // left the gap is 2; if the removal lowers the speed to 5, the unit keeps 3 points.
    const std::int64_t gap = static_cast<std::int64_t>(spells_speed(*block)) - block->movement_left;
    // The argument count picks the mode, not the argument's value. A second argument that is nil
    // or a number therefore removes nothing, rather than clearing the whole list.
    if (lua_gettop(L) >= 2) {
        const char* name = spells_text(L, 2);
        if (name != nullptr) {
            // Takes off the effects the bracket functions attached, under the three markers they
            // use, and then the spell entry itself.
            for (const char* kind : {"@par@", "@dmg@", "@res@"})
                block->remove_modificators((std::string(name) + kind).c_str(), true);
            block->remove_spell(name);
        }
    } else {
        // Totems stay; the others go one after the other (an ending spell's
        // script may change the list, so the names are taken first).
        std::vector<std::string> names;
        // Empty entries are skipped. The 6 is the length of "totem_", so only the start of the
        // name is compared.
        for (const auto& entry : block->spells)
            if (entry && std::strncmp(spells_name_of(*entry), "totem_", 6) != 0) names.emplace_back(spells_name_of(*entry));
        for (const std::string& name : names) block->remove_spell(name.c_str());
    }
    spells_set_points(*block, static_cast<std::int64_t>(spells_speed(*block)) - gap);
    // True means that the unit was found, not that a spell was removed.
    return spells_answer(L, ctx, true);
}

// Null stands for a missing unit, a missing name and a spell the unit doesn't have alike. The
// result points at the unit's own entry, so act_spell_duration and act_spell_dod edit the spell in
// place.
actor_spell_s* spells_entry(sctx_t* ctx, lua_State* L, const char* function) {
    script_target_s t;
    client_arena_actor_c* unit = spells_unit(ctx, L, function, t);
    const char* name = spells_text(L, 2);
    if (unit == nullptr || unit->logic_params == nullptr || name == nullptr) return nullptr;
    return unit->logic_params->find_spell(name);
}

int LUAFN_act_is_spell(lua_State* L) {
    sctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 2) return 0;
    return spells_answer(L, ctx, spells_entry(ctx, L, "act_is_spell") != nullptr);
}

// Pushes a number in every case, 0 without a run or a unit. The indexes act_spell_name accepts run
// from 0 to this count minus 1.
int LUAFN_act_spell_count(lua_State* L) {
    sctx_t* ctx = scripted_attack_framework_s::context(L);
    double count = 0;
    if (ctx != nullptr) {
        script_target_s t;
        client_arena_actor_c* unit = spells_unit(ctx, L, "act_spell_count", t);
        if (unit != nullptr && unit->logic_params != nullptr) count = static_cast<double>(unit->logic_params->spells.size());
    }
    lua_pushnumber(L, count);
    return 1;
}

int LUAFN_act_spell_name(lua_State* L) {
    sctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 2) return 0;
    script_target_s t;
    client_arena_actor_c* unit = spells_unit(ctx, L, "act_spell_name", t);
    const char* name = "";
    if (unit != nullptr && unit->logic_params != nullptr) {
        const auto& list = unit->logic_params->spells;
        const std::int32_t index = spells_round(L, 2);
        // The sign is tested before the cast to an unsigned size. With 3 spells, 0 to 2 are valid;
        // -1 and 3 report a message and answer an empty string.
        if (index < 0 || static_cast<std::size_t>(index) >= list.size())
            DAchtung("%s", "[spell_get_name]: index out of range");
        else
            name = spells_name_of(*list[static_cast<std::size_t>(index)]);
    }
    lua_pushstring(L, name);
    return 1;
}

int LUAFN_act_spell_duration(lua_State* L) {
    sctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 2) return 0;
    actor_spell_s* entry = spells_entry(ctx, L, "act_spell_duration");
    if (entry == nullptr) {
        lua_pushnumber(L, 0);
        return 1;
    }
    // Read before the write, so a call that sets a new duration answers the previous one.
    const std::int32_t old = entry->duration;
    // Only a real number changes the duration; a numeric string or nil leaves it alone.
    if (lua_gettop(L) >= 3 && lua_type(L, 3) == LUA_TNUMBER) entry->duration = spells_round(L, 3);
    lua_pushnumber(L, old);
    return 1;
}

int LUAFN_act_spell_dod(lua_State* L) {
    sctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 2) return 0;
    actor_spell_s* entry = spells_entry(ctx, L, "act_spell_dod");
    if (entry == nullptr) return spells_answer(L, ctx, false);
    const bool old = entry->dod != 0;
    // Any third argument writes, even nil, which clears the flag. In Lua the number 0 is true, so
    // passing 0 sets it.
    if (lua_gettop(L) >= 3) entry->dod = lua_toboolean(L, 3) != 0 ? 1 : 0;
    return spells_answer(L, ctx, old);
}

int LUAFN_act_spell_param(lua_State* L) {
    sctx_t* ctx = scripted_attack_framework_s::context(L);
    if (ctx == nullptr || lua_gettop(L) < 3) return 0;
    script_target_s t;
    client_arena_actor_c* unit = spells_unit(ctx, L, "act_spell_param", t);
    if (unit == nullptr || unit->logic_params == nullptr) return 0;
    const char* name = spells_text(L, 2);
    actor_spell_s* entry = name != nullptr ? unit->logic_params->find_spell(name) : nullptr;
    const int top = lua_gettop(L);
    // Exactly three arguments make this a read, which pushes one text, empty when the spell, its
    // parameters or the key is missing. With more it is a write and pushes nothing.
    if (top == 3) {
        const char* key = spells_text(L, 3);
        const servlib::storage_item_base_c* item =
            entry != nullptr && entry->parameters && key != nullptr ? entry->parameters->find_item(key) : nullptr;
        const std::string text = item != nullptr && entry != nullptr ? attack_folder_text(*entry->parameters, key) : "";
        lua_pushstring(L, text.c_str());
        return 1;
    }
    if (entry == nullptr) return 0;
    // The folder is created on the first write, so an entry may have none; the read above tests
    // for that.
    if (!entry->parameters) entry->parameters = std::make_unique<servlib::storage_folder_c>();
    // Pairs from argument 3; a key without a value is ignored.
    for (int i = 3; i + 1 <= top; i += 2) {
        if (lua_type(L, i) != LUA_TSTRING || (lua_type(L, i + 1) != LUA_TSTRING && lua_type(L, i + 1) != LUA_TNUMBER))
            continue;
        entry->parameters->put(new servlib::storage_str_c(lua_tostring(L, i), lua_tostring(L, i + 1)));
    }
    return 0;
}

// Maps script names to functions. The null pair ends the list and must stay last; a function
// without a row here can't be reached by scripts.
const luaL_Reg kAttackSpellBodies[] = {
    {"act_apply_spell_begin", &LUAFN_act_apply_spell_begin},
    {"act_apply_spell_end", &LUAFN_act_apply_spell_end},
    {"act_apply_par_spell", &LUAFN_act_apply_par_spell},
    {"act_apply_dmg_spell", &LUAFN_act_apply_dmg_spell},
    {"act_apply_dmgmin_spell", &LUAFN_act_apply_dmgmin_spell},
    {"act_apply_dmgmax_spell", &LUAFN_act_apply_dmgmax_spell},
    {"act_apply_res_spell", &LUAFN_act_apply_res_spell},
    {"act_del_spell", &LUAFN_act_del_spell},
    {"act_is_spell", &LUAFN_act_is_spell},
    {"act_spell_count", &LUAFN_act_spell_count},
    {"act_spell_name", &LUAFN_act_spell_name},
    {"act_spell_duration", &LUAFN_act_spell_duration},
    {"act_spell_dod", &LUAFN_act_spell_dod},
    {"act_spell_param", &LUAFN_act_spell_param},
    {nullptr, nullptr},
};

}  // namespace

// Adds the table to the ATTACK set, the same set that install_attack_unit_lua_bodies fills with
// the unit queries.
void install_attack_spell_lua_bodies() { lua_funcset_c::add_set_bodies(lua_set_e::ATTACK, kAttackSpellBodies); }
