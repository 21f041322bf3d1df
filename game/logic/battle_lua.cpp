// The "Logic" set's bodies that read battles, unit types, the text
// generator's battle data and item keys, and the granted win.
#include "game/logic/battle_port.h"

#include "game/logic/actor.h"
#include "game/logic/item_lua.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_lua_set.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/skill_lua.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/text/str.h"
#include "engine/zv/text.h"

#include <string>

namespace {

// The pointer below starts at this object and set_logic_battle_port falls back to it, so
// logic_battle_port() has something to dereference even before an arena installs its own port.
logic_battle_port_c g_default_battle_port;
logic_battle_port_c* g_battle_port = &g_default_battle_port;
// A negative value means no granted win is in progress. Hero number 0 counts as a granted win,
// because enemy_hero_level tests for zero or more.
std::int32_t g_fake_win_enemy_hero = -1;

}  // namespace

logic_battle_port_c& logic_battle_port() { return *g_battle_port; }

// Only the address is kept, so the installer still owns the port and must keep it alive until
// another port, or null, is set.
void set_logic_battle_port(logic_battle_port_c* port) {
    g_battle_port = port != nullptr ? port : &g_default_battle_port;
}

std::int32_t fake_win_enemy_hero() { return g_fake_win_enemy_hero; }
void set_fake_win_enemy_hero(std::int32_t hero) { g_fake_win_enemy_hero = hero; }

namespace battle_lua_local {

// Only strings and numbers give text. A missing argument, nil, a boolean or a table reads as
// empty, which the callers that need a name take as "no name".
std::string battle_lua_text(const LuaStack_c& stack, int index) {
    const int type = lua_type(stack.GetState(), index);
    return type == LUA_TSTRING || type == LUA_TNUMBER ? std::string(stack.GetString(index)) : std::string();
}

// The type test is strict: a numeric string is not converted, so the string "3" reads as 0, just
// like a missing argument. The callers therefore cannot tell a bad argument from a real 0.
std::int32_t battle_lua_int(const LuaStack_c& stack, int index) {
    return lua_type(stack.GetState(), index) == LUA_TNUMBER ? LuaRoundToInt(stack.GetNumber(index)) : 0;
}

// The enemy side's unit of the battle on the current location. Off an
// arena a script asked for an enemy that cannot exist: reported under the
// function's name, and the function gives its empty result (a script must
// not end the session).
logic_unit_c* battle_lua_enemy(const char16_t* function) {
    // Null comes back in two cases: off an arena, which is reported, and in a battle without an
    // enemy unit, which is not. Callers need only the null test for both.
    logic_unit_c* unit = nullptr;
    if (!logic_battle_port().enemy_unit(unit)) {
        logic_set_error(function, "the current location is no battle arena");
        return nullptr;
    }
    return unit;
}

// Without an enemy unit the script gets no value at all; otherwise the shared counter body reads
// the arguments and decides how many results there are.
int enemy_lu_item(lua_State* state) {
    logic_unit_c* unit = battle_lua_enemy(u"enemy_lu_item");
    return unit != nullptr ? item_lua_counter_body(state, unit, u"enemy_lu_item") : 0;
}

int enemy_lu_var(lua_State* state) {
    logic_unit_c* unit = battle_lua_enemy(u"enemy_lu_var");
    return unit != nullptr ? logic_set_var_body(state, unit) : 0;
}

// The session's hero record of that id, or null.
const hero_c* battle_lua_hero_record(std::int32_t id) {
    // The sign is tested before the cast below, since -1 would turn into 4294967295 and be looked
    // up as an ordinary id.
    if (id < 0 || g_core == nullptr || !g_core->session) return nullptr;
    const hero_list_c* heroes = g_core->session->hero_list();
    return heroes != nullptr ? hero_find_by_id(*heroes, static_cast<std::uint32_t>(id)) : nullptr;
}

// Pushes one number on every path, so a script can do arithmetic with the result: 0 stands for no
// arena, no enemy hero or no hero record.
int enemy_hero_level(lua_State* state) {
    const LuaStack_c stack(state);
    std::int32_t level = 0;
    // A granted win takes precedence and the port is not asked at all, so the answer does not
    // depend on the current location being an arena.
    if (fake_win_enemy_hero() >= 0) {
        // A granted win names its enemy hero by number: its record's level.
        const hero_c* hero = battle_lua_hero_record(fake_win_enemy_hero());
        level = hero != nullptr ? static_cast<std::int32_t>(hero->le) : 0;
    } else {
        logic_unit_c* enemy = nullptr;
        std::int32_t actor = 0;
        // The unit itself is not used here. The call only tells "no arena", which is an error
        // worth reporting, from "an arena without an enemy hero", which quietly gives 0.
        if (!logic_battle_port().enemy_unit(enemy))
            logic_set_error(u"enemy_hero_level", "the current location is no battle arena");
        else if (!logic_battle_port().enemy_hero(level, actor))
            level = 0;
    }
    stack.PushNumber(static_cast<float>(level));
    return 1;
}

// Unlike enemy_hero_level, this gives no value when any step fails, and only the missing arena is
// reported. The name comes from the actor whose id the port gives for the enemy hero.
int enemy_lu_name(lua_State* state) {
    std::int32_t level = 0;
    std::int32_t actor_id = 0;
    logic_unit_c* enemy = nullptr;
    if (!logic_battle_port().enemy_unit(enemy)) {
        logic_set_error(u"enemy_lu_name", "the current location is no battle arena");
        return 0;
    }
    // The port fills both values in one call; the level is not needed for the name.
    if (!logic_battle_port().enemy_hero(level, actor_id)) return 0;
    if (g_core == nullptr || !g_core->session) return 0;
    const actor_list_c* actors = g_core->session->actors();
    const actor_c* actor = actors != nullptr ? actor_c::find_by_id(*actors, static_cast<std::uint32_t>(actor_id)) : nullptr;
    if (actor == nullptr) return 0;
    // Scripts read 8-bit text in the system code page.
    const servlib::str_c narrow(servlib::wstr_c(actor->name_text().c_str()));
    LuaStack_c(state).PushString(narrow.c_str());
    return 1;
}

// A battle side's intellect comes first. When the port has none to give, the hero unit's own
// "intellect" counter is read, and without a hero the answer is 0, so one number is pushed in each
// case.
int get_hero_intellect(lua_State* state) {
    std::int32_t intellect = 0;
    if (!logic_battle_port().battle_intellect(intellect)) {
        logic_unit_c* hero = logic_hero_lu();
        intellect = hero != nullptr ? hero->item_counter_value("intellect", "count") : 0;
    }
    LuaStack_c(state).PushNumber(static_cast<float>(intellect));
    return 1;
}

// ---- unit types ------------------------------------------------------------------------------

int cp(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    const LuaStack_c stack(state);
    // With no core the count is 0, so the range check below turns every index away before g_core
    // is dereferenced for the name.
    const std::uint32_t types = g_core != nullptr ? g_core->chesspiece_names.count() : 0;
    // Without arguments the function answers how many unit types there are; with one it answers
    // the name at that zero-based index. With 3 types, indexes 0 to 2 give names, while 3 and -1
    // give no value.
    if (stack.GetTop() == 0) {
        stack.PushInteger(static_cast<std::int32_t>(types));
        return 1;
    }
    const std::int32_t index = battle_lua_int(stack, 1);
    if (index < 0 || static_cast<std::uint32_t>(index) >= types) return 0;
    stack.PushString(g_core->chesspiece_names[static_cast<std::uint32_t>(index)].c_str());
    return 1;
}

// Shared by cp_level and cp_race. It wants exactly one argument, a type name that is not empty,
// and on false the callers push nothing, so data must not be read then.
bool battle_lua_type_data(const LuaStack_c& stack, unit_type_data_s& data) {
    if (stack.GetTop() != 1) return false;
    const std::string type = battle_lua_text(stack, 1);
    return !type.empty() && logic_battle_port().unit_type_data(type.c_str(), data);
}

// An unknown type gives no value rather than 0, so a script can tell it from a type whose level is
// 0.
int cp_level(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    const LuaStack_c stack(state);
    unit_type_data_s data;
    if (!battle_lua_type_data(stack, data)) return 0;
    stack.PushInteger(data.level);
    return 1;
}

int cp_race(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    const LuaStack_c stack(state);
    unit_type_data_s data;
    if (!battle_lua_type_data(stack, data)) return 0;
    // A type that has a record but no race gives an empty string here, whereas a type without a
    // record has already left with no value.
    stack.PushString(data.race.c_str());
    return 1;
}

// The first argument is the army text, the second the level. army_text_count_if does the counting;
// the function passed to it only decides which types count. With fewer than two arguments the
// answer is 0.
int army_level_count(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    const LuaStack_c stack(state);
    std::int32_t total = 0;
    if (stack.GetTop() >= 2) {
        const std::int32_t level = battle_lua_int(stack, 2);
        // The port's answer is tested before the level. Otherwise a type without a record would
        // keep the default level 0 and match a request for level 0.
        total = army_text_count_if(battle_lua_text(stack, 1), [level](const std::string& type) {
            unit_type_data_s data;
            return logic_battle_port().unit_type_data(type.c_str(), data) && data.level == level;
        });
    }
    stack.PushInteger(total);
    return 1;
}

// Works like army_level_count with a race name in place of the level. The names are compared
// exactly, so a difference in case is no match.
int army_race_count(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    const LuaStack_c stack(state);
    std::int32_t total = 0;
    const std::string race = stack.GetTop() >= 2 ? battle_lua_text(stack, 2) : std::string();
    // A type without a race never matches, so neither does an empty name.
    if (!race.empty()) {
        total = army_text_count_if(battle_lua_text(stack, 1), [&race](const std::string& type) {
            unit_type_data_s data;
            return logic_battle_port().unit_type_data(type.c_str(), data) && data.race == race;
        });
    }
    stack.PushInteger(total);
    return 1;
}

// ---- shop price ------------------------------------------------------------------------------

int cur_lu_unit_cost(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    logic_unit_c* unit = logic_set_unit(*set, logic_set_unit_e::CURRENT);
    std::int32_t cost = 0;
    servlib::storage_name_t type;
    std::int32_t count = 0;
    // The order matters: shop_unit_pair fills the type and count that stack_cost then reads. If
    // the pair is missing, cost keeps its 0; if stack_cost fails, cost is set back to 0 in case
    // the port wrote to it.
    if (unit != nullptr && unit->shop_unit_pair(battle_lua_int(stack, 1), &type, &count) &&
        !logic_battle_port().stack_cost(type.c_str(), count, cost))
        cost = 0;
    stack.PushNumber(static_cast<float>(cost));
    return 1;
}

// ---- the text generator's battle data ----------------------------------------------------------

const gen_text_skill_s* battle_lua_generator(lua_State* state) {
    // The cast is unchecked: it holds only while whoever sets the context parameter of this set
    // stores a gen_text_skill_s there.
    const lua_funcset_c* set = lua_funcset_c::of(state);
    return set != nullptr ? static_cast<const gen_text_skill_s*>(set->get_logic_context_param()) : nullptr;
}

int dmg_params(lua_State* state) {
    const gen_text_skill_s* generator = battle_lua_generator(state);
    if (generator == nullptr) return 0;
    const LuaStack_c stack(state);
    for (const std::int32_t value : generator->damage) stack.PushNumber(static_cast<float>(value));
    // Lua takes this many values from the top of the stack, so the number must equal the number of
    // elements in damage and change with it.
    return 5;
}

// The port does the pushing, and its count goes straight back to Lua as the number of results, so
// nothing may be pushed here besides.
int attack_params(lua_State* state) {
    const gen_text_skill_s* generator = battle_lua_generator(state);
    if (generator == nullptr || generator->attack == nullptr) return 0;
    return logic_battle_port().push_attack_params(state, generator->attack);
}

// ---- item keys -------------------------------------------------------------------------------

int item_key(lua_State* state, bool description) {
    if (logic_set_enter(state) == nullptr) return 0;
    const LuaStack_c stack(state);
    const char16_t* function = description ? u"item_get_description" : u"item_get_name";
    // A wrong number of arguments answers false without an error report, while an unknown item
    // below answers false and is reported. Either way the script gets one value it can test.
    if (stack.GetTop() != 1) {
        stack.PushBoolean(false);
        return 1;
    }
    const std::string name = battle_lua_text(stack, 1);
    const item_template_if_c* templates = item_templates();
    const item_builder_c* item = item_template_find(name.c_str());
    if (item == nullptr || templates == nullptr) {
        logic_set_error(function, "Item not found: %s", name.c_str());
        stack.PushBoolean(false);
        return 1;
    }
    const std::u16string key = description ? templates->description_key(item) : templates->name_key(item);
    // The key is wide text and the stack takes 8-bit text. The named object keeps the converted
    // characters alive until PushString has run.
    const servlib::str_c narrow(servlib::wstr_c(key.c_str()));
    stack.PushString(narrow.c_str());
    return 1;
}
int item_get_name(lua_State* state) { return item_key(state, false); }
int item_get_description(lua_State* state) { return item_key(state, true); }

// ---- the granted win -------------------------------------------------------------------------

int lu_army_fake_win(lua_State* state, logic_set_unit_e which) {
    // Gives the script no result whatever happens. The single argument is the bonus name; with any
    // other number of arguments, or without a unit, nothing is granted.
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    logic_unit_c* unit = logic_set_unit(*set, which);
    if (unit != nullptr && stack.GetTop() == 1) unit->army_fake_win(battle_lua_text(stack, 1).c_str());
    return 0;
}
int cur_lu_army_fake_win(lua_State* state) { return lu_army_fake_win(state, logic_set_unit_e::CURRENT); }
int src_lu_army_fake_win(lua_State* state) { return lu_army_fake_win(state, logic_set_unit_e::SOURCE); }

// The first column holds the names scripts call. By the luaL_Reg convention the null pair ends the
// list, so new entries go above it.
const luaL_Reg kBattleLuaBodies[] = {
    {"enemy_lu_item", &enemy_lu_item},
    {"enemy_lu_var", &enemy_lu_var},
    {"enemy_hero_level", &enemy_hero_level},
    {"enemy_lu_name", &enemy_lu_name},
    {"get_hero_intellect", &get_hero_intellect},
    {"cp", &cp},
    {"cp_level", &cp_level},
    {"cp_race", &cp_race},
    {"army_level_count", &army_level_count},
    {"army_race_count", &army_race_count},
    {"cur_lu_unit_cost", &cur_lu_unit_cost},
    {"dmg_params", &dmg_params},
    {"attack_params", &attack_params},
    {"item_get_name", &item_get_name},
    {"item_get_description", &item_get_description},
    {"cur_lu_army_fake_win", &cur_lu_army_fake_win},
    {"src_lu_army_fake_win", &src_lu_army_fake_win},
    {nullptr, nullptr},
};

}  // namespace battle_lua_local

void install_battle_lua_bodies() {
    lua_funcset_c::add_set_bodies(lua_set_e::LOGIC, battle_lua_local::kBattleLuaBodies);
}
