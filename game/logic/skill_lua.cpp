/*
 * Answers Lua calls about a unit's skills, item bonuses, spirits and the hero's title, and lets
 * scripts set a skill or the title. A body enters the Logic set first and gives no result when
 * that yields null; then it reads its arguments, pushes its answers and returns how many it
 * pushed. Called without a skill name, the skill functions fall back on the gen_text_skill_s in
 * the Logic context parameter, so their answer depends on the running context. Bodies that take a
 * unit selector are written once and bound to current, source or hero by a template.
 */
#include "game/logic/skill_lua.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_lua_set.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/skill_table.h"

#include "engine/qvt/lua/lua_stack.h"

#include <cmath>
#include <string>

namespace skill_lua_local {

// Null while there is no core or no game UI, so callers test the result and skip the notification;
// the change to the unit stands without it.
game_ui_port_c* skill_lua_ui() {
    if (g_core == nullptr || !GameUiExists()) return nullptr;
    return g_core->ui.get();
}

// Tests the exact Lua type: a missing argument, a boolean and even the string "3" all give 0.
std::int32_t skill_lua_int(const LuaStack_c& stack, int index) {
    return lua_type(stack.GetState(), index) == LUA_TNUMBER ? LuaRoundToInt(stack.GetNumber(index)) : 0;
}

// A number is accepted as text too; nil, a table or a missing argument gives "".
const char* skill_lua_text(const LuaStack_c& stack, int index) {
    const int type = lua_type(stack.GetState(), index);
    return type == LUA_TSTRING || type == LUA_TNUMBER ? stack.GetString(index) : "";
}

// The cast is unchecked: the context parameter must be null or the address of a gen_text_skill_s.
const gen_text_skill_s* skill_lua_generator(const lua_funcset_c& set) {
    return static_cast<const gen_text_skill_s*>(set.get_logic_context_param());
}

// Row `level` of the generator's costs when it may be bought: inside the
// six rows and not all negative.
const std::int32_t* skill_lua_row(const gen_text_skill_s* generator, std::int32_t level) {
    // With kRows at 6, levels 0 to 4 can yield a row; level 5 and above give null.
    if (generator == nullptr || level < 0 || level + 1 >= gen_text_skill_s::kRows) return nullptr;
    const std::int32_t* row = generator->costs[level];
    // One cost of 0 or more is enough to keep the row: {-1, 0, -1} is still returned.
    if (row[0] < 0 && row[1] < 0 && row[2] < 0) return nullptr;
    return row;
}

// Returns the count pushed, so a caller can add it to its own number of results.
int skill_lua_push_row(const LuaStack_c& stack, const std::int32_t* row) {
    for (int i = 0; i < 3; ++i) stack.PushNumber(static_cast<float>(row[i]));
    return 3;
}

// The argument count picks the action: none describes the generator's skill, one reads the named
// skill's level, two or more store a level.
int lu_skill(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    logic_unit_c* unit = logic_set_unit(*set, which);
    const int arguments = stack.GetTop();
    const gen_text_skill_s* generator = skill_lua_generator(*set);
    // A named skill needs only the unit; the form without arguments needs the generator as well.
    if (unit == nullptr || (arguments == 0 && generator == nullptr)) {
        stack.PushNumber(-1.0f);
        return 1;
    }
    if (arguments == 0) {
        const std::int32_t level = unit->skill_level(generator->skill.c_str());
        stack.PushNumber(static_cast<float>(level));
        stack.PushNumber(static_cast<float>(generator->number));
        const std::int32_t* row = skill_lua_row(generator, level);
        // The script gets five results while a further level has a cost row, otherwise just the
        // level and the generator's number.
        return row != nullptr ? 2 + skill_lua_push_row(stack, row) : 2;
    }
    const std::string name = skill_lua_text(stack, 1);
    if (arguments == 1) {
        stack.PushNumber(static_cast<float>(unit->skill_level(name.c_str())));
        return 1;
    }
    const std::int32_t level = skill_lua_int(stack, 2);
    unit->set_skill(name.c_str(), level);
    // Told after the unit has changed, so a UI that reads the unit back finds the new level.
    if (game_ui_port_c* ui = skill_lua_ui()) ui->skill_learned(name.c_str(), level);
    stack.PushNumber(-1.0f);
    return 1;
}

// Reads the generator's cost row at the index in argument 1, row 0 when it is missing. The unit
// only has to exist; its own level plays no part.
int lu_skill2(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    if (logic_set_unit(*set, which) == nullptr) {
        stack.PushNumber(-1.0f);
        return 1;
    }
    const std::int32_t* row = skill_lua_row(skill_lua_generator(*set), skill_lua_int(stack, 1));
    return row != nullptr ? skill_lua_push_row(stack, row) : 0;
}

// Answers two values: whether the next level can be bought now, and the text of unmet
// dependencies. A yes needs a next level, enough of the three runes and an empty dependency text.
int lu_skill_upg(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    const logic_unit_c* unit = logic_set_unit(*set, which);
    const int arguments = stack.GetTop();
    const gen_text_skill_s* generator = skill_lua_generator(*set);
    auto answer = [&](bool yes, const std::string& text) {
        stack.PushBoolean(yes);
        stack.PushString(text.c_str());
        return 2;
    };
    if (unit == nullptr || arguments >= 2 || (arguments == 0 && generator == nullptr)) return answer(false, "");
    const std::string name = arguments == 0 ? generator->skill : std::string(skill_lua_text(stack, 1));
    const std::int32_t level = unit->skill_level(name.c_str());
    // May read "skills.txt" for this call, hence after the cheap refusals. It must stay alive to
    // the end, since skill points into its table.
    const skills_ref_s table;
    const skill_c* skill = table->find_skill(name.c_str());
    if (skill == nullptr) return answer(false, "");
    std::int32_t costs[3] = {};
    bool usable = false;
    // The present level is the index of the next one: at level 2, skill->level(2) is the record of
    // level 3. The generator's rows are read at the same index.
    if (arguments == 0) {
        if (const std::int32_t* row = skill_lua_row(generator, level)) {
            usable = true;
            std::copy(row, row + 3, costs);
        }
    } else if (const skill_level_c* next = skill->level(level)) {
        usable = true;
        // Capped before the cast, or a cost of 3000000000 would turn negative and count as paid.
        for (int i = 0; i < 3; ++i) costs[i] = static_cast<std::int32_t>(std::min<std::uint32_t>(next->runes[i], INT32_MAX));
    }
    // A generator row alone is not enough: with three levels in the table, a unit at level 3 is
    // refused whatever the row says.
    const bool upgradable = usable && level >= 0 && static_cast<std::uint32_t>(level) < skill->level_count();
    bool runes = true;
    if (upgradable) {
        static const char* const kRunes[3] = {"rune_might", "rune_mind", "rune_magic"};
        for (int i = 0; i < 3; ++i) runes = runes && unit->item_count_by_name(kRunes[i]) >= costs[i];
    }
    // Passed on even when runes are short, so the script can show it either way.
    const std::string missing = skill->missing_dependencies(*unit, level);
    return answer(upgradable && runes && missing.empty(), missing);
}

int lu_spbonus(lua_State* state, logic_set_unit_e which) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    const logic_unit_c* unit = logic_set_unit(*set, which);
    const std::string name = skill_lua_text(stack, 1);
    stack.PushNumber(static_cast<float>(unit != nullptr ? unit->item_param_bonus(name.c_str()) : 0));
    return 1;
}

// No argument reads the title and two or more set it; a single argument changes nothing and
// answers -1.
int hero_lu_title(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    logic_unit_c* hero = logic_set_unit(*set, logic_set_unit_e::HERO);
    const int arguments = stack.GetTop();
    if (arguments == 0) {
        stack.PushString(hero != nullptr ? hero->hero_title().c_str() : "");
        return 1;
    }
    if (arguments >= 2 && hero != nullptr) {
        const std::string title = skill_lua_text(stack, 1);
        // The flag must be a number above 0; a Lua true is no number and counts as false.
        hero->set_hero_title(title.c_str(), skill_lua_int(stack, 2) > 0);
        if (game_ui_port_c* ui = skill_lua_ui()) ui->set_hero_changed();
    }
    stack.PushNumber(-1.0f);
    return 1;
}

int hero_spirit(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    const logic_unit_c* hero = logic_set_unit(*set, logic_set_unit_e::HERO);
    bool answer = false;
    if (hero != nullptr)
        answer = stack.GetTop() == 0 ? hero->has_spirits_without_pet()
                                     : hero->spirit_has_upgrades(skill_lua_text(stack, 1));
    stack.PushBoolean(answer);
    return 1;
}

// - / name: the number of level records of the generator's or the named
// skill (0 when no such skill); index / name, index: the "pars" text of the
// record at that 0-based index ("" outside the records or for a missing
// one). The generator's forms give no result without a generator, the
// index forms none for a skill that does not exist.
int skill_levels(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const LuaStack_c stack(state);
    const int arguments = stack.GetTop();
    // A lone number is an index into the generator's skill, a lone string a name, even "2". With
    // two arguments the first is a name whatever its type.
    const bool first_number = arguments >= 1 && lua_type(state, 1) == LUA_TNUMBER;
    const bool indexed = (arguments == 1 && first_number) || arguments >= 2;
    std::string name;
    if (arguments == 0 || (arguments == 1 && first_number)) {
        const gen_text_skill_s* generator = skill_lua_generator(*set);
        if (generator == nullptr) return 0;
        name = generator->skill;
    } else {
        name = skill_lua_text(stack, 1);
    }
    const skills_ref_s skills;
    const skill_c* skill = skills->find_skill(name.c_str());
    if (!indexed) {
        stack.PushInteger(skill != nullptr ? static_cast<std::int32_t>(skill->level_count()) : 0);
        return 1;
    }
    if (skill == nullptr) return 0;
    const skill_level_c* record = skill->level(skill_lua_int(stack, arguments >= 2 ? 2 : 1));
    stack.PushString(record != nullptr ? record->pars.c_str() : "");
    return 1;
}

// The generator's skill name; "" without a generator.
int skill_name(lua_State* state) {
    lua_funcset_c* set = logic_set_enter(state);
    if (set == nullptr) return 0;
    const gen_text_skill_s* generator = skill_lua_generator(*set);
    LuaStack_c(state).PushString(generator != nullptr ? generator->skill.c_str() : "");
    return 1;
}

// Lua calls a plain function that takes only the state, so the body and the unit are fixed as
// template arguments, one function for each pair.
template <int (*F)(lua_State*, logic_set_unit_e), logic_set_unit_e W>
int skill_lua_form(lua_State* state) {
    return F(state, W);
}

constexpr logic_set_unit_e kCur = logic_set_unit_e::CURRENT;
constexpr logic_set_unit_e kSrc = logic_set_unit_e::SOURCE;
constexpr logic_set_unit_e kHero = logic_set_unit_e::HERO;

// The null pair ends the list, as luaL_Reg arrays require; new entries go before it.
const luaL_Reg kSkillLuaBodies[] = {
    {"cur_lu_skill", &skill_lua_form<&lu_skill, kCur>},
    {"src_lu_skill", &skill_lua_form<&lu_skill, kSrc>},
    {"hero_lu_skill", &skill_lua_form<&lu_skill, kHero>},
    {"cur_lu_skill2", &skill_lua_form<&lu_skill2, kCur>},
    {"src_lu_skill2", &skill_lua_form<&lu_skill2, kSrc>},
    {"hero_lu_skill2", &skill_lua_form<&lu_skill2, kHero>},
    {"cur_lu_skill_upg", &skill_lua_form<&lu_skill_upg, kCur>},
    {"src_lu_skill_upg", &skill_lua_form<&lu_skill_upg, kSrc>},
    {"hero_lu_skill_upg", &skill_lua_form<&lu_skill_upg, kHero>},
    {"cur_lu_spbonus", &skill_lua_form<&lu_spbonus, kCur>},
    {"src_lu_spbonus", &skill_lua_form<&lu_spbonus, kSrc>},
    {"hero_lu_spbonus", &skill_lua_form<&lu_spbonus, kHero>},
    {"hero_lu_title", &hero_lu_title},
    {"hero_spirit", &hero_spirit},
    {"skill", &skill_levels},
    {"skill_name", &skill_name},
    {nullptr, nullptr},
};

}  // namespace skill_lua_local

void install_skill_lua_bodies() { lua_funcset_c::add_set_bodies(lua_set_e::LOGIC, skill_lua_local::kSkillLuaBodies); }
