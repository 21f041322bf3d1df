// The Lua set "AU" and the arena's calls into Lua with unit arguments.

#include "game/arena/au_lua_set.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/qvt/lua/lua_state_machine.h"
#include "engine/servlib/text/nameset.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_lists.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/combat_values.h"
#include "game/atoms/atom.h"
#include "game/logic/logic_ports.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

namespace au_set_local {

using unit_record_t = LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>;
using int_record_t = LuaFuncArgs_c::ArgumentTyped_t<std::int32_t>;

// The parameter block of the unit named by argument 1 (null: no unit).
const arena_actor_logic_params_s* au_block(lua_State* L) {
    // The pointer is resolved against the living units first, so the block of a destroyed unit is
    // never read. Callers test the result once: no unit and a unit without a block look the same
    // to them.
    const client_arena_actor_c* unit = lua_arena_unit_at(L, 1);
    return unit != nullptr ? unit->logic_params : nullptr;
}

// The top AU record after the guard; null when the stack is empty (the
// guard has shown its box then).
lua_au_record_s* au_checked_record(lua_State* L) {
    // A state without a function set is treated like a failed guard, so the callers have one null
    // to test for both cases.
    lua_funcset_c* set = lua_funcset_c::of(L);
    if (set == nullptr || !set->check_au_set()) return nullptr;
    return set->top_au();
}

// Pushes the value and returns 1, the number of results Lua expects a C function to report, so a
// body can end with a plain return of this call.
int au_push_number(lua_State* L, float value) {
    lua_pushnumber(L, value);
    return 1;
}

// Integers travel to Lua as floats, which hold whole numbers exactly up to 16777216 in magnitude;
// 16777217 would arrive as 16777216.
int au_push_int(lua_State* L, std::int32_t value) { return au_push_number(L, static_cast<float>(value)); }

int au_push_bool(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

// The length is passed explicitly, so a text containing a zero byte arrives whole.
int au_push_text(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// The integer of argument index, rounded (halves to even); a missing or
// non-number argument reads -1, outside every list.
std::int32_t au_index_argument(lua_State* L, int index) {
    // The type tag itself is compared, so the string "2" is refused although Lua could convert it.
    // Lists count from 0: the argument 0 names the first entry, and -1 fails the lower bound test
    // of each caller.
    if (lua_type(L, index) != LUA_TNUMBER) return -1;
    return LuaRoundToInt(LuaToFloat(lua_tonumber(L, index)));
}

// "attack" and "defence": 1 while the attack in use ignores the values.
int au_combat_value(lua_State* L, std::int32_t parameter) {
    // The answers are tried in a fixed order: no record gives 0, a cleared flag gives 1, and only
    // then is the unit looked at. The parameter is an index into the block's params array.
    const lua_au_record_s* record = au_checked_record(L);
    if (record == nullptr) return au_push_int(L, 0);
    // This comes before the unit is resolved, so a cleared flag answers 1 even when argument 1
    // names no unit.
    if (record->flag == 0) return au_push_int(L, 1);
    const arena_actor_logic_params_s* p = au_block(L);
    return au_push_int(L, p != nullptr ? p->params[parameter].effective() : 0);
}

int attack(lua_State* L) { return au_combat_value(L, PARAM_ATTACK); }
int defence(lua_State* L) { return au_combat_value(L, PARAM_DEFENSE); }

int unitcount(lua_State* L) {
    const arena_actor_logic_params_s* p = au_block(L);
    // No unit counts as a stack of one, not as an empty one.
    return au_push_int(L, p != nullptr ? p->count : 1);
}

// Takes no argument. Type indices run from 0 to this count minus 1, the numbering that the second
// argument of the resistance and damage functions follows.
int rescount(lua_State* L) { return au_push_int(L, static_cast<std::int32_t>(arena_damage_type_names().size())); }

int resistance(lua_State* L) {
    const arena_actor_logic_params_s* p = au_block(L);
    const std::int32_t i = au_index_argument(L, 2);
    // The sign is tested before the cast to an unsigned size, since -1 would otherwise turn into a
    // huge index. The unit's own list sets the upper bound, so a list shorter than the type names
    // answers 0 for the rest.
    if (p == nullptr || i < 0 || static_cast<std::size_t>(i) >= p->resistances.size()) return au_push_int(L, 0);
    // Only the upper end is capped: an effective value of 130 answers 100, while -20 is passed on
    // as -20.
    return au_push_int(L, std::min(p->resistances[static_cast<std::size_t>(i)].effective(), 100));
}

// "minresdmg" / "maxresdmg": the damage of a type of the attack in use.
int au_damage(lua_State* L, bool maximum) {
    const lua_au_record_s* record = au_checked_record(L);
    // The cast is not checked at run time, so whoever pushes an AU record must put an aa_attack_c
    // or null in this slot. The damage belongs to the attack in use; argument 1 is not read here.
    const auto* a = record != nullptr ? static_cast<const aa_attack_c*>(record->unit) : nullptr;
    const std::int32_t i = au_index_argument(L, 2);
    // Covers a failed guard, a record without an attack and an index outside the attack's damage
    // types, all with the answer 0.
    if (a == nullptr || i < 0 || i >= a->damage_type_count()) return au_push_int(L, 0);
    return au_push_int(L, maximum ? a->get_max_damage(i) : a->get_min_damage(i));
}

int minresdmg(lua_State* L) { return au_damage(L, false); }
int maxresdmg(lua_State* L) { return au_damage(L, true); }

int health(lua_State* L) {
    const arena_actor_logic_params_s* p = au_block(L);
    // Without a unit the answer is 0.0001 and not 0, so a script that divides by it still gets a
    // finite number. It is pushed directly because the integer path would lose the fraction.
    return p != nullptr ? au_push_int(L, get_health(*p)) : au_push_number(L, 0.0001f);
}

int abslead(lua_State* L) {
    const arena_actor_logic_params_s* p = au_block(L);
    // The stored leadership value of the block, read as it is; curlead instead works its number
    // out for the current hero.
    return au_push_int(L, p != nullptr ? p->leadership_value : 0);
}

// The atom's name, or the unit's own name without an atom.
int curlead(lua_State* L) {
    // The client itself is needed here besides its block, because the name that selects the
    // leadership comes from the client.
    const client_arena_actor_c* unit = lua_arena_unit_at(L, 1);
    if (unit == nullptr || unit->logic_params == nullptr) return au_push_int(L, 0);
    const std::string name = client_arena_actor_c::get_unit_name(unit);
    return au_push_int(L, unit->logic_params->leadership(name.c_str(), logic_hero_lu()));
}

// "race" (unit) → its race's name; "race" (unit, text) → whether it is that
// race. No unit counts as race 0.
int race(lua_State* L) {
    const arena_actor_logic_params_s* p = au_block(L);
    const std::int32_t index = p != nullptr ? p->race : 0;
    std::string name;
    // A negative index, or one past the end of the race list, leaves the name empty instead of
    // reading outside the list.
    if (index >= 0) {
        const std::vector<std::string> races = arena_current_race_names();
        if (static_cast<std::size_t>(index) < races.size()) name = races[static_cast<std::size_t>(index)];
    }
    // The name is returned only for exactly one argument. Every other count takes the comparison
    // path, where a missing second argument answers false.
    if (lua_gettop(L) == 1) return au_push_text(L, name);
    std::size_t length = 0;
    // The type is tested first because lua_tolstring converts a number on the stack into a string
    // in place; a number is therefore compared by its text. Other types leave the text null.
    const char* text = lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER ? lua_tolstring(L, 2, &length)
                                                                                     : nullptr;
    const std::string wanted = text != nullptr ? std::string(text, length) : std::string();
    // The null test keeps a nil argument from matching an empty race name.
    return au_push_bool(L, text != nullptr && wanted == name);
}

int feature(lua_State* L) {
    const arena_actor_logic_params_s* p = au_block(L);
    // Unlike race, this accepts strings only; a number answers false.
    const char* text = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    if (p == nullptr || text == nullptr) return au_push_bool(L, false);
    servlib::str_array_c names;
    // The name list is rebuilt on each call, and its order decides which bit a name stands for. It
    // has to match the bit order of the unit's features, or the comparison below would test the
    // wrong feature.
    for (const std::string& n : arena_feature_names()) names.add(servlib::str_template_c<char>(n.c_str()));
    servlib::buf_granula_c wanted;
    servlib::bitset_from_names(wanted, names, servlib::str_template_c<char>(text));
    return au_push_bool(L, attack_bits_meet(p->features, wanted));
}

int moral(lua_State* L) {
    const arena_actor_logic_params_s* p = au_block(L);
    return au_push_int(L, p != nullptr ? p->get_moral() : 0);
}

int mlabels(lua_State* L) {
    const arena_actor_logic_params_s* p = au_block(L);
    std::string text;
    // Each 16-bit unit gives one byte: ASCII is kept and anything else becomes a question mark, so
    // a character stored as a surrogate pair shows as two of them. Without a unit the text stays
    // empty.
    if (p != nullptr)
        for (char16_t c : p->morale_reasons) text += c < 0x80 ? static_cast<char>(c) : '?';
    return au_push_text(L, text);
}

int level(lua_State* L) {
    const arena_actor_logic_params_s* p = au_block(L);
    // No unit reads as level 1, the same neutral answer that unitcount gives.
    return au_push_int(L, p != nullptr ? p->level : 1);
}

int name(lua_State* L) {
    const client_arena_actor_c* unit = lua_arena_unit_at(L, 1);
    // There is no null test here: get_unit_name receives null when argument 1 names no unit, and
    // its result is the answer.
    return au_push_text(L, client_arena_actor_c::get_unit_name(unit));
}

// "hp" (unit [, new]): the top health before; a number stores the new one.
int hp(lua_State* L) {
    client_arena_actor_c* unit = lua_arena_unit_at(L, 1);
    arena_actor_logic_params_s* p = unit != nullptr ? unit->logic_params : nullptr;
    if (p == nullptr) return au_push_int(L, 0);
    // Read before the store, because the script gets the old value back: with 12 stored, hp(unit,
    // 5) returns 12 and leaves 5.
    const std::int32_t before = p->top_health;
    // A missing or non-number second argument makes the call a pure read.
    if (lua_type(L, 2) == LUA_TNUMBER) p->top_health = LuaRoundToInt(LuaToFloat(lua_tonumber(L, 2)));
    return au_push_int(L, before);
}

int is_human(lua_State* L) {
    const client_arena_actor_c* unit = lua_arena_unit_at(L, 1);
    // No unit answers true, in contrast to a living unit that is not a chess piece, such as a
    // pawn, which answers false below.
    if (unit == nullptr) return au_push_bool(L, true);
    const auto* piece = dynamic_cast<const client_chesspiece_c*>(unit);
    // The current side is asked, so a piece that has changed sides is judged by where it stands
    // now.
    return au_push_bool(L, piece != nullptr && piece->current_side() == 1);
}

// The names are the ones scripts use; both spellings of defence share one body. The null pair at
// the end marks the end of the table and must stay last, since no length is handed to install_set.
const luaL_Reg kAuBodies[] = {
    {"attack", &attack},
    {"defence", &defence},
    {"defense", &defence},
    {"unitcount", &unitcount},
    {"rescount", &rescount},
    {"resistance", &resistance},
    {"minresdmg", &minresdmg},
    {"maxresdmg", &maxresdmg},
    {"health", &health},
    {"abslead", &abslead},
    {"curlead", &curlead},
    {"race", &race},
    {"feature", &feature},
    {"moral", &moral},
    {"mlabels", &mlabels},
    {"level", &level},
    {"name", &name},
    {"hp", &hp},
    {"is_human", &is_human},
    {nullptr, nullptr},
};

// ---- calls into Lua ---------------------------------------------------------------------------

// An integer result: an integer record or a plain number (rounded).
bool au_read_integer(lua_State* L, int index, std::int32_t& out) {
    // The tag is compared, so a numeric string is not taken as a number; it goes on to the record
    // reader like any other type.
    if (lua_type(L, index) == LUA_TNUMBER) {
        out = LuaRoundToInt(LuaToFloat(lua_tonumber(L, index)));
        return true;
    }
    return int_record_t::FromStack(LuaStack_c(L), index, out);
}

// Carries the arguments of one call to its push lambda. The lambdas capture nothing and get this
// block through the context pointer, so it must outlive arena_call_boolean; each caller keeps it
// as a local. Slots are grouped by type, and the lambda alone decides the order in which Lua sees
// them.
struct au_call_arguments_s {
    float numbers[3] = {0.0f, 0.0f, 0.0f};
    bool flags[2] = {false, false};
    client_arena_actor_c* unit = nullptr;
};

}  // namespace au_set_local

void install_au_lua_set() { lua_funcset_c::install_set(lua_set_e::AU, au_set_local::kAuBodies); }

client_arena_actor_c* lua_arena_unit_at(lua_State* state, int index) {
    if (lua_type(state, index) != LUA_TUSERDATA) return nullptr;
    client_arena_actor_c* unit = nullptr;
    // The record reader checks that the userdata holds a unit pointer. The pointer may still be
    // stale at this point, so it is only compared with the living units on the next line and not
    // dereferenced.
    if (!au_set_local::unit_record_t::FromStack(LuaStack_c(state), index, unit)) return nullptr;
    return arena_unit_alive(unit) ? unit : nullptr;
}

bool call_lua_unit_int_int(LuaStateMachine_c& lua, const char* function, client_arena_actor_c* unit,
                           std::int32_t first, std::int32_t second, std::int32_t& out_first,
                           std::int32_t& out_second) {
    lua_State* L = lua.GetLuaStateMachine();
    if (L == nullptr || function == nullptr) return false;
    // Taken before anything is pushed, so that the reset at the end can drop the function, the
    // arguments, the results or an error value alike.
    const int height = lua_gettop(L);
    const LuaStack_c stack(L);
    bool ok = false;
    if (stack.GetGlobalFunction(function)) {
        // Pushed as the same record type that lua_arena_unit_at reads, so the script can hand this
        // value on to the AU functions. The push order is the argument order.
        au_set_local::unit_record_t::PushValue(stack, unit);
        au_set_local::int_record_t::PushValue(stack, first);
        au_set_local::int_record_t::PushValue(stack, second);
        if (lua.Call(3, 2)) {
            // Both results are read into locals first: if the second has the wrong kind, the
            // caller's out values stay untouched even though the first was good. With two results
            // on the stack, -2 is the first and -1 the second.
            std::int32_t a = 0, b = 0;
            ok = au_set_local::au_read_integer(L, -2, a) && au_set_local::au_read_integer(L, -1, b);
            if (ok) out_first = a, out_second = b;
        }
    }
    // Reached with success and with failure alike, which keeps the stack balanced for callers that
    // are themselves running inside Lua.
    lua_settop(L, height);
    return ok;
}

bool call_lua_number_number_bool(LuaStateMachine_c& lua, const char* function, float a, float b, bool c,
                                 bool& out) {
    au_set_local::au_call_arguments_s args;
    args.numbers[0] = a, args.numbers[1] = b, args.flags[0] = c;
    // The argument count 3 must equal the number of pushes in the lambda; the two are not tied
    // together by the compiler.
    return arena_call_boolean(
        lua, out, function, 3,
        [](lua_State* L, const void* context) {
            const auto& x = *static_cast<const au_set_local::au_call_arguments_s*>(context);
            lua_pushnumber(L, x.numbers[0]);
            lua_pushnumber(L, x.numbers[1]);
            lua_pushboolean(L, x.flags[0] ? 1 : 0);
        },
        &args);
}

bool call_lua_number_unit_number(LuaStateMachine_c& lua, const char* function, float a, client_arena_actor_c* unit,
                                 float b, bool& out) {
    au_set_local::au_call_arguments_s args;
    // The second number sits in slot 1 but is pushed third, after the unit.
    args.numbers[0] = a, args.numbers[1] = b, args.unit = unit;
    return arena_call_boolean(
        lua, out, function, 3,
        [](lua_State* L, const void* context) {
            const auto& x = *static_cast<const au_set_local::au_call_arguments_s*>(context);
            lua_pushnumber(L, x.numbers[0]);
            push_arena_unit(L, x.unit);
            lua_pushnumber(L, x.numbers[1]);
        },
        &args);
}

bool call_lua_unit_bool_bool(LuaStateMachine_c& lua, const char* function, client_arena_actor_c* unit, bool a,
                             bool b, bool& out) {
    au_set_local::au_call_arguments_s args;
    // Flags keep their order in the slots; the unit goes to Lua before both.
    args.flags[0] = a, args.flags[1] = b, args.unit = unit;
    return arena_call_boolean(
        lua, out, function, 3,
        [](lua_State* L, const void* context) {
            const auto& x = *static_cast<const au_set_local::au_call_arguments_s*>(context);
            push_arena_unit(L, x.unit);
            lua_pushboolean(L, x.flags[0] ? 1 : 0);
            lua_pushboolean(L, x.flags[1] ? 1 : 0);
        },
        &args);
}

bool call_lua_number_number_bool_number(LuaStateMachine_c& lua, const char* function, float a, float b, bool c,
                                        float d, bool& out) {
    au_set_local::au_call_arguments_s args;
    // The last argument takes number slot 2, since the boolean before it has its own array. Lua
    // receives number, number, boolean, number.
    args.numbers[0] = a, args.numbers[1] = b, args.numbers[2] = d, args.flags[0] = c;
    return arena_call_boolean(
        lua, out, function, 4,
        [](lua_State* L, const void* context) {
            const auto& x = *static_cast<const au_set_local::au_call_arguments_s*>(context);
            lua_pushnumber(L, x.numbers[0]);
            lua_pushnumber(L, x.numbers[1]);
            lua_pushboolean(L, x.flags[0] ? 1 : 0);
            lua_pushnumber(L, x.numbers[2]);
        },
        &args);
}
