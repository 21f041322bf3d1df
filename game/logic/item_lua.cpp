/*
 * Gives scripts their functions for adding, removing, counting and querying the items and spells
 * of the hero, current and source units. A body usually enters through logic_set_enter, resolves
 * its unit with logic_set_unit, changes that unit directly and returns how many Lua results it
 * leaves. Because the unit is changed behind the containers, spell changes bind the book again and
 * removals announce the body and the rucksack. A query lives in a result node of the function set,
 * and Lua holds only its serial, which item_query later resolves. The table near the end ties
 * script names to bodies, and install_item_lua_bodies registers it.
 */
#include "game/logic/item_lua.h"

#include "game/logic/item_containers.h"
#include "game/logic/item_query.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_lua_set.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

#include "game/core/game_ui_port.h"

#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/text/number_text.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace item_lua_local {

using query_arg_t = LuaFuncArgs_c::ArgumentTyped_t<item_query_handle_s>;

// An index beyond the top has type LUA_TNONE, so a missing argument counts as not text.
bool item_lua_is_text(const LuaStack_c& stack, int index) {
    const int type = lua_type(stack.GetState(), index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// Nil, a boolean, a table or a missing argument gives an empty string. The result is a copy, so it
// doesn't depend on the Lua value staying on the stack.
std::string item_lua_text(const LuaStack_c& stack, int index) {
    return item_lua_is_text(stack, index) ? std::string(stack.GetString(index)) : std::string();
}

// A number argument rounded (or truncated), the fallback for anything else.
std::int32_t item_lua_int(const LuaStack_c& stack, int index, std::int32_t fallback, bool truncate) {
    // The type test is strict: the string "5" gives the fallback, not 5.
    if (lua_type(stack.GetState(), index) != LUA_TNUMBER) return fallback;
    const float value = stack.GetNumber(index);
    // 2.7 gives 2 when truncated and 3 when rounded.
    return truncate ? LuaTruncToInt(value) : LuaRoundToInt(value);
}

// Does nothing when there is no game UI. Both views are told because the callers don't work out
// whether a worn or a carried copy went.
void item_lua_announce() {
    if (game_ui_port_c* ui = logic_game_ui()) {
        ui->announce_body_changed();
        ui->announce_rucksack_changed();
    }
}

// "hero_add_item": adds and answers its topmost argument.
int hero_add_item(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    const int arguments = stack.GetTop();
    if (arguments == 0) return 0;
    if (logic_unit_c* hero = logic_set_unit(*set, logic_set_unit_e::HERO))
        hero->item_add(item_lua_text(stack, 1).c_str(), arguments >= 2 ? item_lua_int(stack, 2, 1, false) : 1);
    // Nothing was pushed, so Lua takes the value on top of the stack: ("sword", 3) answers 3, and
    // ("sword") answers "sword". This happens without a hero too. Anything left pushed above would
    // change the answer.
    return 1;
}

// "hero_add_spell" (name, level [, charges]): level 0 adds scroll charges
// (1 by default), any other level sets the spell; the hero's book is then
// bound again. Fewer than two arguments, or no level: nothing.
int hero_add_spell(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    if (stack.GetTop() < 2 || lua_type(state, 2) != LUA_TNUMBER) return 0;
    logic_unit_c* hero = logic_set_unit(*set, logic_set_unit_e::HERO);
    if (hero == nullptr) return 0;
    const std::string name = item_lua_text(stack, 1);
    const std::int32_t level = item_lua_int(stack, 2, 0, false);
    // The test is on the rounded level, so 0.4 also takes the scroll branch.
    if (level == 0)
        hero->book_add_scroll(name.c_str(), stack.GetTop() >= 3 ? item_lua_int(stack, 3, 1, false) : 1, true);
    else
        hero->book_set_spell(name.c_str(), level);
    // The base book holds a working copy of the spells, and the calls above changed only the unit.
    // Without this the book would keep showing its old contents.
    ic_book_c::reload_owner(hero);
    return 0;
}

// "hero_swap_spellbook" (a, b): each 0 (".spells") or 1 (".backup_spell");
// different valid ones move the known spells from a to b.
int hero_swap_spellbook(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    if (stack.GetTop() != 2) return 0;
    // The fallback -1 makes an argument that isn't a number fail the range test below.
    const std::int32_t a = item_lua_int(stack, 1, -1, false);
    const std::int32_t b = item_lua_int(stack, 2, -1, false);
    if (a < 0 || a > 1 || b < 0 || b > 1 || a == b) return 0;
    logic_unit_c* hero = logic_set_unit(*set, logic_set_unit_e::HERO);
    if (hero == nullptr) return 0;
    // Only 0 and 1 get past the test above, so anything other than 0 means the backup variable
    // here.
    auto variable = [](std::int32_t which) {
        return which == 0 ? logic_unit_c::kSpellsVar : logic_unit_c::kBackupSpellVar;
    };
    logic_unit_c::move_spell_book(hero, variable(a), variable(b));
    ic_book_c::reload_owner(hero);
    return 0;
}

// Takes copies by name (1 when no count is given), then makes a second removal through the
// template. True means that there was a hero and an argument, not that a copy was found.
int hero_item_remove(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    logic_unit_c* hero = logic_set_unit(*set, logic_set_unit_e::HERO);
    if (hero == nullptr || stack.GetTop() == 0) {
        stack.PushBoolean(false);
        return 1;
    }
    const std::string name = item_lua_text(stack, 1);
    hero->item_take_by_name(name.c_str(), stack.GetTop() >= 2 ? item_lua_int(stack, 2, 1, false) : 1, false);
    hero->recompute_item_counters();
    // A name without a template skips this step, but the views are still announced and the answer
    // is still true.
    if (const item_builder_c* item = item_template_find(name.c_str())) hero->item_remove(item, nullptr);
    item_lua_announce();
    stack.PushBoolean(true);
    return 1;
}

// Takes copies of the named item from the chosen unit. As in hero_item_remove, true says only that
// a unit and an argument were there.
int lu_item_del(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    logic_unit_c* unit = logic_set_unit(*set, which);
    const int arguments = stack.GetTop();
    if (unit == nullptr || arguments == 0) {
        stack.PushBoolean(false);
        return 1;
    }
    // A third argument changes how the count is read, though its value is never looked at: 2.7
    // takes 2 copies with two arguments and 3 copies with three. With one argument, index 2 is
    // empty and the count is 1.
    const std::int32_t count = arguments <= 2 ? item_lua_int(stack, 2, 1, true) : item_lua_int(stack, 2, 1, false);
    unit->item_take_by_name(item_lua_text(stack, 1).c_str(), count, false);
    unit->recompute_item_counters();
    item_lua_announce();
    stack.PushBoolean(true);
    return 1;
}

// The hero's copies of the named item: in the rucksack (0 for a name no
// template has), or whether any is worn.
int hero_copies(lua_State* state, bool worn_ones) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    const logic_unit_c* hero = logic_set_unit(*set, logic_set_unit_e::HERO);
    const std::string name = item_lua_text(stack, 1);
    std::uint32_t worn = 0;
    std::uint32_t rucksack = 0;
    // Only the rucksack form needs a template for the name. When the call is skipped both totals
    // stay 0, so the script gets 0 or false.
    if (hero != nullptr && (worn_ones || item_template_find(name.c_str()) != nullptr))
        hero->item_copies(name.c_str(), &worn, &rucksack);
    if (worn_ones)
        stack.PushBoolean(worn > 0);
    else
        stack.PushNumber(static_cast<float>(rucksack));
    return 1;
}
int hero_lu_item_at_rucksack(lua_State* state) { return hero_copies(state, false); }
int hero_lu_item_on_body(lua_State* state) { return hero_copies(state, true); }

// Declared ahead because lu_item, just below, calls it.
int lu_item_of(lua_State* state, logic_unit_c* unit, const char16_t* function);

int lu_item(lua_State* state, logic_set_unit_e which, const char16_t* function) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    return lu_item_of(state, logic_set_unit(*set, which), function);
}

// Two arguments read a counter and push its value; three or more set one and push nothing. The
// function set isn't entered here, so the caller must supply the unit. The function name serves
// only the error reports.
int lu_item_of(lua_State* state, logic_unit_c* unit, const char16_t* function) {
    const LuaStack_c stack(state);
    const int arguments = stack.GetTop();
    if (unit == nullptr || arguments < 2) return 0;
    const std::string name = item_lua_text(stack, 1);
    const std::string counter = item_lua_text(stack, 2);
    if (arguments == 2) {
        stack.PushNumber(static_cast<float>(unit->item_counter_value(name.c_str(), counter.c_str())));
        return 1;
    }
    std::string text;
    // A number is rounded and turned into text so that both kinds of argument pass the same parse
    // below: 4.6 becomes "5".
    if (lua_type(state, 3) == LUA_TNUMBER) {
        text = std::to_string(item_lua_int(stack, 3, 0, false));
    } else {
        text = item_lua_text(stack, 3);
    }
    // Only the setting form checks the counter's name here; the reading form above hands it to the
    // unit as it is.
    const std::int32_t mode = counter == "count" ? 0 : (counter == "limit" ? 1 : -1);
    if (mode < 0) {
        logic_set_error(function, "Unknown item value: %s", counter.c_str());
        return 0;
    }
    std::int32_t value = 0;
    if (!servlib::str_to_int(text.c_str(), value)) {
        logic_set_error(function, "item %s: %s [%s] is not a number", name.c_str(), counter.c_str(), text.c_str());
        return 0;
    }
    // A name without a template sets nothing and reports no error.
    if (const item_builder_c* item = item_template_find(name.c_str())) unit->item_counter_set(item, value, mode, false);
    return 0;
}

int lu_item_query(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    logic_unit_c* unit = logic_set_unit(*set, which);
    lua_result_node_s* node = set->add_logic_result(0);
    if (node == nullptr) return 0;
    // The query is made even without a unit or an argument. It then stays unfilled, and the script
    // still gets a handle to pass to item_query.
    auto query = std::make_unique<item_query_s>();
    if (unit != nullptr && stack.GetTop() >= 1)
        unit->fill_item_query(*query, static_cast<std::uint32_t>(item_lua_int(stack, 1, 0, false)));
    // The push must come before the move, which leaves the local pointer null. The node then owns
    // the query, while the script has only its serial.
    item_query_push(stack, *query);
    node->results = std::move(query);
    return 1;
}

// "item_query": the number of records, or (with an index) the record made
// the context's current item.
int item_query(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    const int arguments = stack.GetTop();
    if (arguments == 0) {
        stack.PushBoolean(false);
        return 1;
    }
    const item_query_s* query = item_query_at(stack, 1);
    if (arguments == 1) {
        // A handle that finds no query counts as 0 records, so a script's loop over it simply
        // doesn't run.
        stack.PushNumber(query != nullptr ? static_cast<float>(query->records.size()) : 0.0f);
        return 1;
    }
    // Indices start at 0, unlike Lua's usual 1: with 3 records, 0 to 2 are valid. The fallback -1
    // sends an argument that isn't a number to the false answer.
    const std::int32_t index = item_lua_int(stack, 2, -1, false);
    if (query == nullptr || index < 0 || static_cast<std::size_t>(index) >= query->records.size()) {
        stack.PushBoolean(false);
        return 1;
    }
    const item_state_s& record = query->records[static_cast<std::size_t>(index)];
    // The setter takes a non-const template while the record holds a const one, hence the cast.
    // The unit comes from the query, not from the context's units.
    set->set_logic_item(const_cast<item_builder_c*>(record.item), query->unit.get<logic_unit_c>(),
                        static_cast<std::uint32_t>(record.id));
    stack.PushBoolean(true);
    return 1;
}

int cur_lu_clear_items(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    if (logic_unit_c* unit = logic_set_unit(*set, logic_set_unit_e::CURRENT)) unit->clear_items();
    return 0;
}

// The giver is the CURRENT unit; the target varies. Nothing happens unless both exist.
int add_items_to(lua_State* state, logic_set_unit_e target) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    logic_unit_c* from = logic_set_unit(*set, logic_set_unit_e::CURRENT);
    logic_unit_c* to = logic_set_unit(*set, target);
    if (from != nullptr && to != nullptr) from->give_items_to(to, false);
    return 0;
}

// Lua accepts only functions taking a lua_State, so the body and its unit are template arguments,
// and each pair becomes a function of its own for the table.
template <int (*F)(lua_State*, logic_set_unit_e), logic_set_unit_e W>
int item_lua_form(lua_State* state) {
    return F(state, W);
}

template <logic_set_unit_e W>
int item_lua_counter_form(lua_State* state) {
    // Indexed by the enum's value, so the names must stay in the order of logic_set_unit_e. A
    // wrong order would put another function's name in the error reports.
    static const char16_t* const kNames[] = {u"cur_lu_item", u"src_lu_item", u"hero_lu_item"};
    return lu_item(state, W, kNames[static_cast<int>(W)]);
}

constexpr logic_set_unit_e kCur = logic_set_unit_e::CURRENT;
constexpr logic_set_unit_e kSrc = logic_set_unit_e::SOURCE;
constexpr logic_set_unit_e kHero = logic_set_unit_e::HERO;

// Registration gets no length, so the null pair must stay last.
const luaL_Reg kItemLuaBodies[] = {
    {"hero_add_item", &hero_add_item},
    {"hero_item_remove", &hero_item_remove},
    {"hero_add_spell", &hero_add_spell},
    {"hero_swap_spellbook", &hero_swap_spellbook},
    {"cur_lu_item_del", &item_lua_form<&lu_item_del, kCur>},
    {"src_lu_item_del", &item_lua_form<&lu_item_del, kSrc>},
    {"hero_lu_item_del", &item_lua_form<&lu_item_del, kHero>},
    {"hero_lu_item_at_rucksack", &hero_lu_item_at_rucksack},
    {"hero_lu_item_on_body", &hero_lu_item_on_body},
    {"cur_lu_item", &item_lua_counter_form<kCur>},
    {"src_lu_item", &item_lua_counter_form<kSrc>},
    {"hero_lu_item", &item_lua_counter_form<kHero>},
    {"cur_lu_item_query", &item_lua_form<&lu_item_query, kCur>},
    {"src_lu_item_query", &item_lua_form<&lu_item_query, kSrc>},
    {"hero_lu_item_query", &item_lua_form<&lu_item_query, kHero>},
    {"item_query", &item_query},
    {"cur_lu_clear_items", &cur_lu_clear_items},
    {"cur_to_hero_add_items", &item_lua_form<&add_items_to, kHero>},
    {"cur_to_src_add_items", &item_lua_form<&add_items_to, kSrc>},
    {nullptr, nullptr},
};

}  // namespace item_lua_local

void item_query_push(const LuaStack_c& stack, const item_query_s& query) {
    item_lua_local::query_arg_t::PushValue(stack, item_query_handle_s{query.serial()});
}

// Answers null when the argument isn't a query handle. The pointer doesn't own the query, which
// belongs to its result node.
item_query_s* item_query_at(const LuaStack_c& stack, int index) {
    item_query_handle_s handle{0};
    if (!item_lua_local::query_arg_t::FromStack(stack, index, handle)) return nullptr;
    return item_query_s::find(handle.serial);
}

// For callers that already have the unit: it skips the entry and the unit lookup that lu_item does
// first.
int item_lua_counter_body(lua_State* state, logic_unit_c* unit, const char16_t* function) {
    return item_lua_local::lu_item_of(state, unit, function);
}

// The table has static storage, so its entries outlive this call.
void install_item_lua_bodies() { lua_funcset_c::add_set_bodies(lua_set_e::LOGIC, item_lua_local::kItemLuaBodies); }
