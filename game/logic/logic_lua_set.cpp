/*
 * Gives scripts their access to the logic side: units, army texts, level tables, companions, boxes
 * and hero state. Each body except is_available and obj_par first calls logic_set_enter, and a
 * null set ends the call without results. The unit bodies then ask logic_set_unit for the current
 * or source unit of the top logic record, or for the hero; the cur_, src_ and hero_ variants only
 * pass a selector to a shared body. Army texts are names and counts in turn, parted by '|', and
 * the army_text functions at the end split, change and total them.
 */
#include "game/logic/logic_lua_set.h"

#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lua_funcset.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/core/module_core.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include <algorithm>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

namespace {

// The highest slot army_text_add accepts. Slot 10 fills pieces 18 and 19, so a script's slot
// number can grow a text to 20 pieces and no further.
constexpr std::int32_t kArmyTextSlots = 10;

// A Lua argument read as an integer: numbers rounded to the nearest, any
// other value 0.
std::int32_t logic_set_int(const LuaStack_c& stack, int index) {
    // The type itself is tested, so the string "3" gives 0 although Lua could convert it, and so
    // does a missing argument. Callers that must tell 0 from "not given" look at the argument
    // count.
    return lua_type(stack.GetState(), index) == LUA_TNUMBER ? LuaRoundToInt(stack.GetNumber(index)) : 0;
}

// A Lua argument as text: strings and numbers as Lua converts them, else null.
const char* logic_set_text(const LuaStack_c& stack, int index) {
    // A missing argument has neither type and gives null, so one null test in the caller covers
    // both "absent" and "not text".
    const int type = lua_type(stack.GetState(), index);
    return type == LUA_TSTRING || type == LUA_TNUMBER ? stack.GetString(index) : nullptr;
}

// Totals are built in 64 bits and cut to the 32-bit range here: 2000000000 + 2000000000 gives
// 2147483647 instead of wrapping to a negative number.
std::int32_t army_text_clamp(std::int64_t total) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
}

// Null while there is no core or no game UI. The core keeps ownership, so callers use the pointer
// within the call and don't store it.
game_ui_port_c* logic_set_game_ui() {
    if (g_core == nullptr || !GameUiExists()) return nullptr;
    return g_core->ui.get();
}

// ---- unit selectors -------------------------------------------------------------------------

int logic_set_push_name(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    // A missing unit still yields one result, the empty string; only a failed guard yields none.
    const logic_unit_c* unit = logic_set_unit(*set, which);
    if (unit != nullptr)
        set->push_unit_name(state, std::string_view(unit->name().c_str(), unit->name().length()));
    else
        lua_pushlstring(state, "", 0);
    return 1;
}
int logic_cur_lu_name(lua_State* state) { return logic_set_push_name(state, logic_set_unit_e::CURRENT); }
int logic_src_lu_name(lua_State* state) { return logic_set_push_name(state, logic_set_unit_e::SOURCE); }
int logic_hero_lu_name(lua_State* state) { return logic_set_push_name(state, logic_set_unit_e::HERO); }

int logic_set_push_is_hero(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const logic_unit_c* unit = logic_set_unit(*set, which);
    // The null test matters: with neither a unit nor a hero both pointers are null and would
    // compare equal, and the script would read "is the hero".
    LuaStack_c(state).PushBoolean(unit != nullptr && unit == logic_hero_lu());
    return 1;
}
int logic_cur_is_hero(lua_State* state) { return logic_set_push_is_hero(state, logic_set_unit_e::CURRENT); }
int logic_src_is_hero(lua_State* state) { return logic_set_push_is_hero(state, logic_set_unit_e::SOURCE); }

// A record may have a current unit and no source. Scripts can ask here first, since the src_
// functions answer a missing source in different ways: an empty name, false or no result.
int logic_src_present(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    LuaStack_c(state).PushBoolean(logic_set_unit(*set, logic_set_unit_e::SOURCE) != nullptr);
    return 1;
}

// No guard: scripts ask before they use the set.
int logic_is_available(lua_State* state) {
    const lua_funcset_c* set = lua_funcset_c::of(state);
    // Asks only has_logic_context, not check_logic_set as logic_set_enter does, because the latter
    // brings up a box and a mere question should not. The answer is one boolean even without a
    // set.
    LuaStack_c(state).PushBoolean(set != nullptr && set->has_logic_context());
    return 1;
}

// name -> the text, nil without such a variable; name, value -> the old
// text after setting it, or a new variable (kind 4) and no result.
int logic_set_unit_var(lua_State* state, logic_unit_c* unit) {
    LuaStack_c stack(state);
    const char* name = logic_set_text(stack, 1);
    if (unit == nullptr || name == nullptr) return 0;
    logic_var_c* variable = unit->vars().find(name);
    // The argument count, not the value, chooses between reading and writing. An explicit nil as
    // second argument is therefore a write, and it stores an empty text.
    if (stack.GetTop() < 2) {
        if (variable == nullptr) {
            stack.PushNil();
            return 1;
        }
        stack.PushString(variable->eval_lua(unit).c_str());
        return 1;
    }
    const char* value = logic_set_text(stack, 2);
    const servlib::storage_name_t text(value != nullptr ? value : "");
    if (variable == nullptr) {
        // The value is set while this function still holds the variable; after the move into the
        // unit's list the pointer is empty.
        auto created = std::make_unique<logic_var_c>(servlib::storage_name_t(name), 4u);
        created->set_str(unit, text);
        unit->vars().add(std::move(created));
        return 0;
    }
    // The old text is taken before set_str replaces it. A variable holding "10" that is set to
    // "25" returns "10", and the next read gives "25".
    const servlib::storage_name_t old = variable->eval_lua(unit);
    variable->set_str(unit, text);
    stack.PushString(old.c_str());
    return 1;
}
int logic_set_var_of(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    // The unit may be null here; logic_set_unit_var tests it and returns no result.
    return logic_set_unit_var(state, logic_set_unit(*set, which));
}
int logic_cur_lu_var(lua_State* state) { return logic_set_var_of(state, logic_set_unit_e::CURRENT); }
int logic_src_lu_var(lua_State* state) { return logic_set_var_of(state, logic_set_unit_e::SOURCE); }
int logic_hero_lu_var(lua_State* state) { return logic_set_var_of(state, logic_set_unit_e::HERO); }

int logic_set_flag_of(lua_State* state, logic_set_unit_e which, const char16_t* function) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    LuaStack_c stack(state);
    logic_unit_c* unit = logic_set_unit(*set, which);
    const char* name = logic_set_text(stack, 1);
    if (unit == nullptr || name == nullptr) return 0;
    // A zero bit means the name is no known flag. That is logged under the script's own function
    // name and answered with false, while a missing unit or name gives no result at all.
    const std::uint32_t bit = logic_unit_c::behaviour_flag_bit(name);
    if (bit == 0) {
        logic_set_error(function, "unknown flag %s", name);
        stack.PushBoolean(false);
        return 1;
    }
    // One argument only reads the flag. With a second one, even false or nil, the flag is written
    // and the script gets the boolean that set_flag_by_name returns.
    if (stack.GetTop() < 2) {
        stack.PushBoolean(unit->test_flags(bit));
        return 1;
    }
    stack.PushBoolean(unit->set_flag_by_name(name, stack.GetBoolean(2)));
    return 1;
}
int logic_cur_lu_flag(lua_State* state) { return logic_set_flag_of(state, logic_set_unit_e::CURRENT, u"cur_lu_flag"); }
int logic_src_lu_flag(lua_State* state) { return logic_set_flag_of(state, logic_set_unit_e::SOURCE, u"src_lu_flag"); }

// ---- army texts -------------------------------------------------------------------------------

int logic_army_add(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    // With fewer than three arguments the result is an empty string, not the text that was passed
    // in, so a script that assigns the result back loses its army.
    if (stack.GetTop() < 3) {
        stack.PushString("");
        return 1;
    }
    const char* given = logic_set_text(stack, 1);
    std::string text = given != nullptr ? given : "";
    // Only a real string names the unit; a number or nil falls back to "peasant", though the text
    // argument above does accept a number.
    const char* name = lua_type(state, 2) == LUA_TSTRING ? stack.GetString(2) : "peasant";
    // Without a slot argument the slot after the named ones; a given slot
    // that reads as 0 is out of range like any other.
    const std::int32_t slot = stack.GetTop() >= 4 ? logic_set_int(stack, 4) : 0;
    // An explicit 0 is caught before the call, because army_text_add takes 0 as "find a slot".
    // ("knight|5", "archer", 3) gives "knight|5|archer|3"; with slot 0 as fourth argument it logs
    // an error and returns "knight|5".
    if ((stack.GetTop() >= 4 && slot == 0) || !army_text_add(text, name, logic_set_int(stack, 3), slot))
        logic_set_error(u"army_add", "slot %d is not one of 1..%d: army text unchanged", slot, kArmyTextSlots);
    stack.PushString(text.c_str());
    return 1;
}

int logic_army_get(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    const char* given = stack.GetTop() >= 2 ? logic_set_text(stack, 1) : nullptr;
    const std::string text = given != nullptr ? given : "";
    // The type of the second argument chooses the question. A string asks whether that unit is
    // present and gives one boolean, so "2" is a unit name here; anything else is read as a slot
    // number and gives two results, name and count.
    if (stack.GetTop() >= 2 && lua_type(state, 2) == LUA_TSTRING) {
        stack.PushBoolean(army_text_has_unit(text, stack.GetString(2)));
        return 1;
    }
    // These defaults are what the script gets when fewer than two arguments are given, so the slot
    // form returns two values in that case too.
    std::string name;
    std::int32_t count = 0;
    if (stack.GetTop() >= 2) army_stack_string_get_slot(text, logic_set_int(stack, 2), &name, &count);
    stack.PushString(name.c_str());
    stack.PushInteger(count);
    return 2;
}

int logic_army_size(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    // A missing or non-text army counts as 0, so scripts can add the result up without testing it.
    const char* given = stack.GetTop() >= 1 ? logic_set_text(stack, 1) : nullptr;
    stack.PushInteger(given != nullptr ? army_text_size(given) : 0);
    return 1;
}

int logic_army_cp_count(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    const char* given = stack.GetTop() >= 2 ? logic_set_text(stack, 1) : nullptr;
    const char* name = stack.GetTop() >= 2 ? logic_set_text(stack, 2) : nullptr;
    // Both the text and the name must be there: army_text_unit_count compares with the name
    // directly and must not get null.
    stack.PushInteger(given != nullptr && name != nullptr ? army_text_unit_count(given, name) : 0);
    return 1;
}

// ---- tables ---------------------------------------------------------------------------------

int logic_exptable(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    // The table is loaded anew on each call and freed on return. If loading fails, the level count
    // comes from the game UI, and exp_table_value below is then called with a null table.
    const std::unique_ptr<exp_table_t> table = exp_table_load();
    std::int32_t levels = 0;
    if (table != nullptr) {
        levels = static_cast<std::int32_t>(table->size());
    } else if (const game_ui_port_c* ui = logic_set_game_ui()) {
        levels = ui->exp_level_count();
    }
    if (stack.GetTop() < 1) {
        stack.PushInteger(levels);
        return 1;
    }
    // Rows count from 0 to levels - 1, and an index outside gives no result. An argument that is
    // not a number reads as 0 and so returns the first row.
    const std::int32_t index = logic_set_int(stack, 1);
    if (index < 0 || index >= levels) return 0;
    stack.PushInteger(exp_table_value(table.get(), index));
    return 1;
}

// n >= 0: n more level-ups on the hero's record of the game UI's queue;
// n < 0: the hero gains the gap between the two thresholds that follow his
// experience (scaled as add_experience scales them), when positive.
int logic_levelup(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    const std::int32_t n = logic_set_int(stack, 1);
    game_ui_port_c* ui = logic_set_game_ui();
    if (ui == nullptr) return 0;
    // A missing or non-number argument reads as 0 and ends here, before the queue entry is looked
    // up.
    if (n >= 0) {
        if (n == 0) return 0;
        game_ui_port_c::levelup_entry_s* entry = ui->find_levelup_entry("", true);
        // Summed in 64 bits, so a count near the top of the range stays at 2147483647 instead of
        // turning negative.
        entry->count = army_text_clamp(static_cast<std::int64_t>(entry->count) + n);
        return 0;
    }
    logic_unit_c* hero = logic_hero_lu();
    if (hero == nullptr) {
        logic_set_error(u"levelup", "No hero available");
        return 0;
    }
    const std::span<const std::int32_t> table = ui->hero_exp_table();
    const std::int32_t experience = hero->item_count_by_name("experience");
    const float factor = ui->difficulty_factor();
    // Testing i + 1 keeps both thresholds inside the table and also holds for an empty one, where
    // size() - 1 would wrap. With scaled thresholds 0, 100, 250, 450 and experience 120, the first
    // one above is 250 and the hero gains 450 - 250 = 200. At experience 300 only 450 lies above,
    // no threshold follows it, and nothing is gained.
    for (std::size_t i = 0; i + 1 < table.size(); ++i) {
        const std::int32_t first = exp_table_scale(table[i], factor);
        if (first <= experience) continue;
        // The difference is taken in 64 bits, as two 32-bit thresholds of opposite sign could
        // overflow. A table that falls or stays level here gives no gain.
        const std::int64_t gap = static_cast<std::int64_t>(exp_table_scale(table[i + 1], factor)) - first;
        if (gap > 0) hero->add_experience(army_text_clamp(gap));
        break;
    }
    return 0;
}

// - : the number of rows; index: that row's value (no result outside).
int logic_leadtable(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    const game_ui_port_c* ui = logic_set_game_ui();
    // Without a game UI the span is empty, so the count is 0 and any index is outside. The span
    // only views the UI's table and must not outlive this call.
    const std::span<const std::int32_t> table = ui != nullptr ? ui->leadership_table() : std::span<const std::int32_t>();
    if (stack.GetTop() < 1) {
        stack.PushInteger(static_cast<std::int32_t>(table.size()));
        return 1;
    }
    const std::int32_t index = logic_set_int(stack, 1);
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return 0;
    stack.PushInteger(table[static_cast<std::size_t>(index)]);
    return 1;
}

// - : the number of resistance kinds; index: that kind's name (no result outside).
int logic_resistance(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    const game_ui_port_c* ui = logic_set_game_ui();
    // Works as in logic_leadtable: no UI means no names, a count of 0 and no result for any index.
    const std::span<const std::string> names = ui != nullptr ? ui->resistance_names() : std::span<const std::string>();
    if (stack.GetTop() < 1) {
        stack.PushInteger(static_cast<std::int32_t>(names.size()));
        return 1;
    }
    const std::int32_t index = logic_set_int(stack, 1);
    if (index < 0 || static_cast<std::size_t>(index) >= names.size()) return 0;
    stack.PushString(names[static_cast<std::size_t>(index)].c_str());
    return 1;
}

int logic_lst(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    const int count = stack.GetTop();
    if (count != 1 && count != 2) return 0;
    const char* name = logic_set_text(stack, 1);
    // A size of 0 also stands for a missing core or name. The range test before list_item thus
    // guards those pointers too: an index below the size proves that both exist.
    const std::uint32_t size = g_core != nullptr && name != nullptr ? g_core->list_size(name) : 0;
    if (count == 1) {
        stack.PushUnsigned(size);
        return 1;
    }
    // Past the list (or a list that does not exist): no result, nothing read.
    const std::int32_t index = logic_set_int(stack, 2);
    if (index < 0 || static_cast<std::uint32_t>(index) >= size) return 0;
    stack.PushString(g_core->list_item(name, static_cast<std::uint32_t>(index)).c_str());
    return 1;
}

// ---- hero state -----------------------------------------------------------------------------

int logic_get_hero_loctag(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    const logic_unit_c* hero = logic_hero_lu();
    // The failure result is the boolean false, not nil or an empty string, so a script can tell a
    // missing hero from a hero whose location tag is empty.
    if (hero == nullptr) {
        logic_set_error(u"get_hero_loctag", "No hero available in session/location");
        stack.PushBoolean(false);
        return 1;
    }
    stack.PushString(hero->location().c_str());
    return 1;
}

// ---- companions ------------------------------------------------------------------------------

// The hero for a companion function that takes exactly `arguments`
// arguments: null after logging a wrong count or a missing hero.
logic_unit_c* logic_companion_hero(lua_State* state, int arguments, const char16_t* function, const char* no_hero) {
    if (LuaStack_c(state).GetTop() != arguments) {
        logic_set_error(function, "Invalid argument count");
        return nullptr;
    }
    logic_unit_c* hero = logic_hero_lu();
    // The message goes through "%s" because it is an argument and must not be read as a format.
    // The null hero is still returned, and callers turn it into false.
    if (hero == nullptr) logic_set_error(function, "%s", no_hero);
    return hero;
}

int logic_hero_full_of_companions(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    // A wrong call answers false, "not full", unlike the missing hero below, which answers true.
    if (stack.GetTop() != 0) {
        logic_set_error(u"hero_full_of_companions", "Invalid argument count");
        stack.PushBoolean(false);
        return 1;
    }
    const logic_unit_c* hero = logic_hero_lu();
    if (hero == nullptr) {
        // No hero takes no companion: scripts read "full" and offer none.
        logic_set_error(u"hero_full_of_companions", "Hero not found, telling he is full");
        stack.PushBoolean(true);
        return 1;
    }
    // Three is the number of companion positions that logic_hero_has_companion searches: 0 for the
    // primary one, 1 and 2 for the secondary ones.
    stack.PushBoolean(hero->companion_count() >= 3);
    return 1;
}

int logic_hero_get_companion_level(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    const logic_unit_c* hero = logic_companion_hero(state, 1, u"hero_get_companion_level", "Hero not found");
    // The name stays null when there is no hero, so the single test below covers both, and a name
    // that is not null proves that the hero can be used.
    const char* name = hero != nullptr ? logic_set_text(stack, 1) : nullptr;
    if (name == nullptr) {
        stack.PushBoolean(false);
        return 1;
    }
    stack.PushInteger(hero->hero_get_companion_level(name));
    return 1;
}

// Whether a companion of that base name (or that item name) sits in the
// primary slot, a secondary one, or any.
int logic_hero_has_companion(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    const logic_unit_c* hero = logic_companion_hero(state, 2, u"hero_has_companion", "Hero not found");
    const char* name = hero != nullptr ? logic_set_text(stack, 1) : nullptr;
    const char* mode = hero != nullptr ? logic_set_text(stack, 2) : nullptr;
    if (name == nullptr || mode == nullptr) {
        stack.PushBoolean(false);
        return 1;
    }
    // The mode must match exactly, in lower case. An unknown mode is logged and gives false
    // instead of being taken as "any".
    const bool primary = std::strcmp(mode, "primary") == 0;
    const bool secondary = std::strcmp(mode, "secondary") == 0;
    if (!primary && !secondary && std::strcmp(mode, "any") != 0) {
        logic_set_error(u"hero_has_companion", "unknown companion kind %s", mode);
        stack.PushBoolean(false);
        return 1;
    }
    bool found = false;
    // The bounds by mode: "primary" looks at position 0 only, "secondary" at 1 and 2, "any" at 0
    // to 2. The search stops at the first match.
    for (std::int32_t position = primary ? 0 : (secondary ? 1 : 0); position <= (primary ? 0 : 2) && !found; ++position) {
        const item_builder_c* companion = hero->companion_template(position);
        const item_template_if_c* templates = item_templates();
        if (companion == nullptr || templates == nullptr) continue;
        const std::string full = templates->name(companion);
        // "aria_1_a": the base name is what precedes the level and the slot letter.
        const std::string base = full.size() > 4 ? full.substr(0, full.size() - 4) : std::string();
        // Either form matches: a companion "aria_1_a" is found as "aria_1_a" and as "aria". The
        // cut removes exactly four characters, which fits a one-digit level, and the length test
        // before it keeps the unsigned subtraction from wrapping.
        found = full == name || base == name;
    }
    stack.PushBoolean(found);
    return 1;
}

// base name, level -> true after placing the companion on the first free
// companion slot. The level is truncated toward zero, 1 when not given.
int logic_hero_add_companion(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    // Extra or missing arguments are tolerated here, unlike in the companion functions that go
    // through logic_companion_hero and its exact count.
    const int arguments = stack.GetTop();
    const char* base = arguments >= 1 ? logic_set_text(stack, 1) : nullptr;
    std::int32_t level = 1;
    // lua_isnumber also accepts numeric strings, so "2" works as a level here, while logic_set_int
    // would read it as 0. Anything else keeps level 1.
    if (arguments >= 2 && lua_isnumber(state, 2)) {
        const double number = lua_tonumber(state, 2);
        // Only NaN differs from itself, and it becomes 0. The clamp comes before the cast because
        // converting a double outside the int range is undefined: 2.9 gives 2, -2.9 gives -2 and
        // 1e12 gives 2147483647.
        level = number == number ? static_cast<std::int32_t>(std::clamp(number, -2147483648.0, 2147483647.0)) : 0;
    }
    logic_unit_c* hero = logic_hero_lu();
    if (hero == nullptr) {
        logic_set_error(u"hero_add_companion", "No hero available");
        stack.PushBoolean(false);
        return 1;
    }
    stack.PushBoolean(hero->add_companion(base != nullptr ? base : "", level));
    return 1;
}

// The one-name companion moves: false after a wrong argument count or
// without a hero.
int logic_set_companion_move(lua_State* state, const char16_t* function, bool (logic_unit_c::*move)(const char*)) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    logic_unit_c* hero = logic_companion_hero(state, 1, function, "Hero not found");
    const char* name = hero != nullptr ? logic_set_text(stack, 1) : nullptr;
    // A null name also stands for a missing hero, and && then skips the call, so the member
    // pointer is never used on null. Otherwise the script gets what the move itself returns.
    stack.PushBoolean(name != nullptr && (hero->*move)(name));
    return 1;
}
int logic_hero_levelup_companion(lua_State* state) {
    return logic_set_companion_move(state, u"hero_levelup_companion", &logic_unit_c::serv_levelup_companion);
}
int logic_hero_make_primary_companion(lua_State* state) {
    return logic_set_companion_move(state, u"hero_make_primary_companion", &logic_unit_c::serv_make_primary_companion);
}
int logic_hero_remove_companion(lua_State* state) {
    return logic_set_companion_move(state, u"hero_remove_companion", &logic_unit_c::serv_remove_companion);
}

int logic_hi_slots(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    const char* path = logic_set_text(stack, 1);
    // The walk starts at the root of the config table and goes down one block per path part: "a/b"
    // looks up "a" in the root, then "b" inside it. A part that is not found leaves null, which
    // stops the loop and is reported below.
    const servlib::block_par_c* block = path != nullptr ? &game_config().config_table() : nullptr;
    for (const std::string& name : army_split(path != nullptr ? path : "", '/')) {
        if (block == nullptr) break;
        // The extra element gives ansiToWide room for a terminator. The string's own length then
        // counts that zero too, so the lookup gets c_str() and not the string object.
        std::u16string wide(name.size() + 1, u'\0');
        zv::ansiToWide(name.c_str(), wide.data(), static_cast<std::uint32_t>(wide.size()));
        block = block->get_block(wide.c_str());
    }
    // An empty path is refused in its own right, whatever block the walk ended on. All of this is
    // checked before the hero is looked up, so a bad path is reported first.
    if (path == nullptr || path[0] == '\0' || block == nullptr) {
        logic_set_error(u"hi_slots", "[hi_slots] bad parameter");
        return 0;
    }
    logic_unit_c* hero = logic_hero_lu();
    if (hero == nullptr) {
        logic_set_error(u"hi_slots", "No hero available");
        return 0;
    }
    // The block belongs to the config table; the hero gets a reference to it.
    hero->set_hero_slots(*block);
    return 0;
}

// ---- items and armies -------------------------------------------------------------------------

// No guard: item scripts read parameters outside any Logic record.
int logic_obj_par(lua_State* state) {
    LuaStack_c stack(state);
    if (stack.GetTop() < 2) return 0;
    const char* item = logic_set_text(stack, 1);
    const char* name = logic_set_text(stack, 2);
    const item_builder_c* found = item != nullptr ? item_template_find(item) : nullptr;
    if (found == nullptr || name == nullptr) return 0;
    const char* value = item_templates()->param(found, name);
    // Two failures differ for the script: an unknown item gives no result, a known item without
    // this parameter gives an empty string.
    stack.PushString(value != nullptr ? value : "");
    return 1;
}

int logic_hero_have_free_slots(lua_State* state) {
    if (logic_set_enter(state) == nullptr) return 0;
    LuaStack_c stack(state);
    logic_unit_c* hero = logic_hero_lu();
    bool free = false;
    if (hero != nullptr) {
        army_c army;
        army.attach(hero);
        // Slots count from 1 to 7, and one is free when it has no unit name or a count below 1.
        // The loop ends through its condition, not a return, so detach below runs for every
        // attach. Without a hero the answer stays false.
        for (int slot = 1; slot <= 7 && !free; ++slot) {
            std::string name;
            std::int32_t count = 0;
            army.get_slot(slot, &name, &count);
            free = name.empty() || count < 1;
        }
        army.detach();
    }
    stack.PushBoolean(free);
    return 1;
}

// The unit's ".temp" holds a folder "winbonus".
int logic_set_with_bonus(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const logic_unit_c* unit = logic_set_unit(*set, which);
    const logic_var_c* temp =
        unit != nullptr ? unit->vars().find(logic_unit_c::reserved_var_name(logic_unit_c::kTempVar)) : nullptr;
    // The order of the tests matters: the value must exist before its kind is read, and its kind
    // must be folder before the cast. The folder's mere presence counts, whatever it contains.
    const bool bonus = temp != nullptr && temp->value() != nullptr &&
                       temp->value()->kind() == servlib::storage_kind_folder &&
                       static_cast<const servlib::storage_folder_c*>(temp->value())->find_folder("winbonus") != nullptr;
    LuaStack_c(state).PushBoolean(bonus);
    return 1;
}
int logic_cur_lu_army_with_bonus(lua_State* state) { return logic_set_with_bonus(state, logic_set_unit_e::CURRENT); }
int logic_src_lu_army_with_bonus(lua_State* state) { return logic_set_with_bonus(state, logic_set_unit_e::SOURCE); }

// The unit's ".ehero" names an actor of the session.
int logic_set_with_hero(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const logic_unit_c* unit = logic_set_unit(*set, which);
    const logic_var_c* ehero = unit != nullptr ? unit->vars().find(".ehero") : nullptr;
    bool found = false;
    // Each pointer on the way to the actors is tested in turn, so the answer is a plain false when
    // the variable, its value, the core or the session is missing.
    if (ehero != nullptr && ehero->value() != nullptr && g_core != nullptr && g_core->session) {
        // The stored integer is compared as unsigned, the type used for actor ids. The actor list
        // may be null, and so may its entries, hence the two tests in the search.
        const std::uint32_t id = static_cast<std::uint32_t>(ehero->get_int(0));
        if (const std::vector<std::unique_ptr<actor_c>>* actors = g_core->session->actors())
            for (const std::unique_ptr<actor_c>& actor : *actors) found = found || (actor && actor->id() == id);
    }
    LuaStack_c(state).PushBoolean(found);
    return 1;
}
int logic_cur_lu_army_with_hero(lua_State* state) { return logic_set_with_hero(state, logic_set_unit_e::CURRENT); }
int logic_src_lu_army_with_hero(lua_State* state) { return logic_set_with_hero(state, logic_set_unit_e::SOURCE); }

// ---- boxes ----------------------------------------------------------------------------------

int logic_set_box_before_take(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    // A missing unit is passed over without a log entry, and the script gets no result either way.
    if (logic_unit_c* unit = logic_set_unit(*set, which)) unit->box_before_take();
    return 0;
}
int logic_cur_box_before_take(lua_State* state) { return logic_set_box_before_take(state, logic_set_unit_e::CURRENT); }
int logic_src_box_before_take(lua_State* state) { return logic_set_box_before_take(state, logic_set_unit_e::SOURCE); }

// ---- the unit's map object ------------------------------------------------------------------

int logic_set_atom_of(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    logic_unit_c* unit = logic_set_unit(*set, which);
    std::string name;
    // When the unit is missing or the world port finds no object name, there is no result, unlike
    // the name functions, which answer with an empty string.
    if (unit == nullptr || !logic_world_port().unit_object_name(*unit, name)) return 0;
    LuaStack_c(state).PushString(name.c_str());
    return 1;
}
int logic_cur_lu_atom(lua_State* state) { return logic_set_atom_of(state, logic_set_unit_e::CURRENT); }
int logic_src_lu_atom(lua_State* state) { return logic_set_atom_of(state, logic_set_unit_e::SOURCE); }

// Only a unit bound to a box answers: its "BOXEMPTY" flag, set (a true
// value takes the box's minimap mark off first) when an argument is given.
int logic_set_box_empty_of(lua_State* state, logic_set_unit_e which) {
    constexpr std::int32_t kBoxKind = 4;
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    logic_unit_c* unit = logic_set_unit(*set, which);
    // The client is asked for only while the unit's bound flag is set; an unbound unit counts as
    // having no client.
    const client_c* client = unit != nullptr && (unit->flags() & logic_unit_c::kBound) != 0 ? unit->client() : nullptr;
    if (client == nullptr || logic_world_port().client_atom_kind(*client) != kBoxKind) return 0;
    const std::uint32_t bit = logic_unit_c::behaviour_flag_bit("BOXEMPTY");
    LuaStack_c stack(state);
    if (stack.GetTop() < 1) {
        stack.PushBoolean(unit->test_flags(bit));
        return 1;
    }
    const bool empty = stack.GetBoolean(1);
    // The mark goes before the flag changes. Setting the flag back to false touches only the flag;
    // nothing here restores the mark.
    if (empty) logic_world_port().box_mark_off(*client);
    stack.PushBoolean(unit->set_flags(bit, empty));
    return 1;
}
int logic_cur_cl_box_empty(lua_State* state) { return logic_set_box_empty_of(state, logic_set_unit_e::CURRENT); }
int logic_src_cl_box_empty(lua_State* state) { return logic_set_box_empty_of(state, logic_set_unit_e::SOURCE); }

// The hero's map client's flag word and its location's; false without.
bool logic_set_hero_client_flags(lua_funcset_c& set, std::uint32_t& client_flags, std::uint32_t& location_flags) {
    // On false the two words may not have been filled in, so callers start them at 0 and test the
    // result before any bit.
    logic_unit_c* hero = logic_set_unit(set, logic_set_unit_e::HERO);
    const client_c* client = hero != nullptr && (hero->flags() & logic_unit_c::kBound) != 0 ? hero->client() : nullptr;
    return client != nullptr && logic_world_port().client_is_hero(*client) &&
           logic_world_port().client_flag_words(*client, client_flags, location_flags);
}

int logic_hero_is_flymode(lua_State* state) {
    constexpr std::uint32_t kFlightLocation = 0x40000;  // a location the hero always flies over
    constexpr std::uint32_t kFlying = 0x10000000;
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    std::uint32_t client_flags = 0, location_flags = 0;
    const bool known = logic_set_hero_client_flags(*set, client_flags, location_flags);
    // Either word is enough: a flight location counts even when the hero's own flying bit is
    // clear. Unknown flags read as "not flying".
    LuaStack_c(state).PushBoolean(known && ((location_flags & kFlightLocation) != 0 || (client_flags & kFlying) != 0));
    return 1;
}

int logic_hero_is_onboat(lua_State* state) {
    constexpr std::uint32_t kOnBoat = 1u << 19;
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    std::uint32_t client_flags = 0, location_flags = 0;
    // The helper fills both words together; only the client's decides here, as the boat has no
    // location flag.
    const bool known = logic_set_hero_client_flags(*set, client_flags, location_flags);
    LuaStack_c(state).PushBoolean(known && (client_flags & kOnBoat) != 0);
    return 1;
}

// Binds the names that scripts call to their bodies. The null pair marks the end, as usual for Lua
// registration arrays, so new rows must go before it.
const luaL_Reg kLogicSetBodies[] = {
    {"cur_lu_atom", &logic_cur_lu_atom},
    {"src_lu_atom", &logic_src_lu_atom},
    {"cur_cl_box_empty", &logic_cur_cl_box_empty},
    {"src_cl_box_empty", &logic_src_cl_box_empty},
    {"hero_is_flymode", &logic_hero_is_flymode},
    {"hero_is_onboat", &logic_hero_is_onboat},
    {"cur_is_hero", &logic_cur_is_hero},
    {"src_is_hero", &logic_src_is_hero},
    {"cur_lu_var", &logic_cur_lu_var},
    {"src_lu_var", &logic_src_lu_var},
    {"hero_lu_var", &logic_hero_lu_var},
    {"cur_lu_name", &logic_cur_lu_name},
    {"src_lu_name", &logic_src_lu_name},
    {"hero_lu_name", &logic_hero_lu_name},
    {"cur_lu_flag", &logic_cur_lu_flag},
    {"src_lu_flag", &logic_src_lu_flag},
    {"src_present", &logic_src_present},
    {"army_add", &logic_army_add},
    {"army_size", &logic_army_size},
    {"army_cp_count", &logic_army_cp_count},
    {"army_get", &logic_army_get},
    {"lst", &logic_lst},
    {"exptable", &logic_exptable},
    {"levelup", &logic_levelup},
    {"leadtable", &logic_leadtable},
    {"resistance", &logic_resistance},
    {"is_available", &logic_is_available},
    {"get_hero_loctag", &logic_get_hero_loctag},
    {"hero_full_of_companions", &logic_hero_full_of_companions},
    {"hero_get_companion_level", &logic_hero_get_companion_level},
    {"hero_has_companion", &logic_hero_has_companion},
    {"hi_slots", &logic_hi_slots},
    {"hero_add_companion", &logic_hero_add_companion},
    {"hero_levelup_companion", &logic_hero_levelup_companion},
    {"hero_make_primary_companion", &logic_hero_make_primary_companion},
    {"hero_remove_companion", &logic_hero_remove_companion},
    {"cur_box_before_take", &logic_cur_box_before_take},
    {"obj_par", &logic_obj_par},
    {"hero_have_free_slots", &logic_hero_have_free_slots},
    {"cur_lu_army_with_bonus", &logic_cur_lu_army_with_bonus},
    {"src_lu_army_with_bonus", &logic_src_lu_army_with_bonus},
    {"cur_lu_army_with_hero", &logic_cur_lu_army_with_hero},
    {"src_lu_army_with_hero", &logic_src_lu_army_with_hero},
    {"src_box_before_take", &logic_src_box_before_take},
    {nullptr, nullptr},
};

}  // namespace

void install_logic_lua_set() { lua_funcset_c::add_set_bodies(lua_set_e::LOGIC, kLogicSetBodies); }

// A set without a logic record can still pass when check_logic_set accepts it, so a non-null
// result does not promise a record; logic_set_unit tests for one itself.
lua_funcset_c* logic_set_enter(lua_State* state) {
    lua_funcset_c* set = lua_funcset_c::of(state);
    // The guard is asked only for its box: a record on the stack passes.
    return set != nullptr && (set->has_logic_context() || set->check_logic_set()) ? set : nullptr;
}

// The hero comes from logic_hero_lu and needs no record. The other two are read from the top
// record, and either may be null, so callers must test the result.
logic_unit_c* logic_set_unit(const lua_funcset_c& set, logic_set_unit_e which) {
    if (which == logic_set_unit_e::HERO) return logic_hero_lu();
    const lua_logic_record_s* record = set.top_logic();
    if (record == nullptr) return nullptr;
    return which == logic_set_unit_e::CURRENT ? record->current : record->source;
}

// Offers the variable body without the guard: the caller picks the unit itself and must have done
// its own checks. A null unit gives no result.
int logic_set_var_body(lua_State* state, logic_unit_c* unit) { return logic_set_unit_var(state, unit); }

void logic_set_error(const char16_t* function, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters and a terminator. The finished text is then logged
    // through "%s", so a percent sign in a script's flag or unit name is not read as a format
    // again.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    QXE_LOG(zv::LOG_ERROR, function, "%s", text);
}

// ---- army texts -----------------------------------------------------------------------------

bool army_text_add(std::string& text, const char* name, std::int32_t count, std::int32_t slot) {
    // The pieces are copies, so the text stays as it was until the slot has passed the range
    // check.
    std::vector<std::string> pieces = army_split(text, '|');
    if (slot == 0) {
        // Takes the first slot whose name is empty or lies past the end. The pieces knight, 5,
        // empty, empty, archer, 3 give slot 2. With ten named slots the search ends at 11, which
        // the range check refuses.
        slot = 1;
        while (static_cast<std::size_t>(slot) * 2 - 2 < pieces.size() && !pieces[static_cast<std::size_t>(slot) * 2 - 2].empty())
            ++slot;
    }
    // A script's slot drives how many pairs are written: keep it to the army's ten.
    if (slot < 1 || slot > kArmyTextSlots) return false;
    // Slot numbers start at 1 and each takes two pieces, so slot 3 has its name at 4 and its count
    // at 5. Growing the list fills skipped slots with empty pieces: archer, 3 in slot 3 of
    // "knight|5" gives "knight|5|||archer|3".
    const std::size_t at = static_cast<std::size_t>(slot) * 2 - 2;
    if (pieces.size() < at + 2) pieces.resize(at + 2);
    pieces[at] = name != nullptr ? name : "";
    pieces[at + 1] = std::to_string(count);
    text.clear();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += '|';
        text += pieces[i];
    }
    return true;
}

std::int32_t army_text_size(const std::string& text) {
    const std::vector<std::string> pieces = army_split(text, '|');
    std::int64_t total = 0;
    // Steps through whole pairs, so a last name without a count is left out, and so is a count
    // whose name is empty. "knight|5|archer|3" gives 8, "knight|5|archer" gives 5.
    for (std::size_t at = 0; at + 1 < pieces.size(); at += 2)
        if (!pieces[at].empty()) total += army_count_of(pieces[at + 1]);
    return army_text_clamp(total);
}

std::int32_t army_text_count_if(const std::string& text, const std::function<bool(const std::string&)>& keep) {
    const std::vector<std::string> pieces = army_split(text, '|');
    std::int64_t total = 0;
    // The predicate sees only names that are not empty and is asked once per pair, so a name that
    // occurs twice is asked about twice.
    for (std::size_t at = 0; at + 1 < pieces.size(); at += 2)
        if (!pieces[at].empty() && keep(pieces[at])) total += army_count_of(pieces[at + 1]);
    return army_text_clamp(total);
}

std::int32_t army_text_unit_count(const std::string& text, const char* name) {
    const std::vector<std::string> pieces = army_split(text, '|');
    std::int64_t total = 0;
    // The name must match exactly, and repeated slots add up: "knight|5|archer|3|knight|2" gives 7
    // for "knight".
    for (std::size_t at = 0; at + 1 < pieces.size(); at += 2)
        if (!pieces[at].empty() && pieces[at] == name) total += army_count_of(pieces[at + 1]);
    return army_text_clamp(total);
}

bool army_text_has_unit(const std::string& text, const char* name) {
    const std::vector<std::string> pieces = army_split(text, '|');
    // Unlike the totals, this looks at names alone: a last name without a count is found, and so
    // is a unit whose count is 0. The name must not be null.
    for (std::size_t at = 0; at < pieces.size(); at += 2)
        if (!pieces[at].empty() && pieces[at] == name) return true;
    return false;
}
