/*
 * Puts the choice of a commander action to a Lua script and turns the answer into a cast or a
 * server command. computer_hero_actions() picks the actions by side id and runs them on one
 * commander_call_s, so they share the side, battle data, unit, script set and arena. Each action
 * collects its candidates in Lua tables, calls its script, then looks the answer up in engine data
 * before acting on it. An action that succeeds goes through issued(), which sets the side's wait;
 * one that returns false leaves the turn to the next action, or to the unit itself.
 */
#include "game/arena/computer_hero_actions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_ai_tables.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/client_spirit.h"
#include "game/army/item_builder.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

// One set of hooks for the whole program, built on the first call and returned by reference, so a
// pointer filled in by one caller is seen by all. The actions below test each pointer before
// calling it.
arena_cast_hooks_s& arena_cast_hooks() {
    static arena_cast_hooks_s hooks;
    return hooks;
}

// Defined here, where atom.h makes atom_c a complete type: deleting an incomplete class with a
// non-trivial destructor is undefined behaviour.
void arena_atom_delete_s::operator()(atom_c* atom) const { delete atom; }

namespace {

// Side ids are single bits. Side 8 has no constant here: computer_hero_actions() sends it to
// enemy_spell(), which casts for side 4.
constexpr std::uint32_t kHeroSide = 1;
constexpr std::uint32_t kAllySide = 2;
constexpr std::uint32_t kEnemySide = 4;
// Caps only what enemy_hero_spell_levels() computes. Levels from the hero's spell list and from
// the ally's configuration text are used as they come.
constexpr std::int32_t kHeroMaxSpellLevel = 3;

// Null without a game UI. hero_spell() and the enemy and ally casts go on without a form, while
// spirits() and pet() need its menus and give up.
arena_form_port_c* commander_form() {
    game_ui_port_c* ui = arena_game_ui();
    return ui != nullptr ? ui->get_arena_form() : nullptr;
}

// Keeps the low byte of each UTF-16 unit, which is exact for ASCII names and numbers. A null text
// gives an empty string.
std::string commander_narrow(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; p != nullptr && *p != 0; ++p) out.push_back(static_cast<char>(*p));
    return out;
}

// A configuration value of config.txt as text; false when absent.
bool commander_config_text(const char16_t* key, std::string& out) {
    // An absent key leaves out untouched and returns false, so a caller can tell it from a key
    // with an empty value.
    const servlib::bp_str_t* value = game_config().config_table().get_par(key);
    if (value == nullptr) return false;
    out = commander_narrow(value->c_str());
    return true;
}

// The cell id of an answer's target field: its "cell" when the field is a
// table (0 when that is no number), 0 for any other value, -1 without it.
std::int32_t commander_target_id(const lua_BaseValue* answer, const char* field) {
    // A bare number is not taken as a cell id: target = {cell = 7} gives 7, but target = 7 gives
    // 0. spirits() and pet() do not use this helper, because their scripts answer with a plain
    // number.
    const lua_BaseValue* target = arena_ai_field(answer, field);
    if (target == nullptr || target->type() == LUA_TNIL) return -1;
    std::int32_t id = 0;
    if (target->type() == LUA_TTABLE) arena_ai_integer(arena_ai_field(target, "cell"), id);
    return id;
}

// The answer's "spell" when it is text.
bool commander_spell_name(const lua_BaseValue* answer, std::string& name) {
    // An answer without a text here is how a script declines to cast; the spell actions then
    // return false and issue nothing.
    const lua_BaseValue* spell = arena_ai_field(answer, "spell");
    if (spell == nullptr || spell->type() != LUA_TSTRING) return false;
    name = arena_ai_value_text(spell);
    return true;
}

// Mana equal to the cost is enough. A null caster or spell counts as not affordable, and the loops
// in hero_spell() rely on that when they use entry.spell after this test.
bool commander_affordable(const logic_unit_c* caster, const item_builder_c* spell, std::int32_t level) {
    return caster != nullptr && spell != nullptr && caster->item_count_by_name("mana") >= spell->get_mana_cost(level);
}

lua_slot_t& commander_slot(lua_TableValue& table, const std::string& name) { return table.slot_by_name(name.c_str()); }

// The LEVELS table of spell names and levels, and the level of a name in it
// (0 when it is not listed).
struct commander_levels_s {
    // The same levels are kept twice: table goes to the script as LEVELS, and listed lets
    // level_of() read them back without going through Lua. Fill both through add() so that they
    // agree.
    lua_TableValue table;
    std::vector<std::pair<std::string, std::int32_t>> listed;
    void add(const std::string& name, std::int32_t level) {
        commander_slot(table, name) = std::make_unique<lua_NumberValue>(static_cast<float>(level));
        listed.emplace_back(name, level);
    }
    std::int32_t level_of(const std::string& name) const {
        // The scan does not stop at the first match, so the last entry of a repeated name wins.
        // That matches the table, where a later add() overwrites the slot: "a=1,a=3" gives 3 in
        // both.
        std::int32_t level = 0;
        for (const auto& [n, l] : listed)
            if (n == name) level = l;
        return level;
    }
};

// One call of the hero actions for one unit.
struct commander_call_s {
    // References and pointers borrowed for one computer_hero_actions() call, which has already
    // checked that the unit and the arena are not null.
    arena_belligerent_c& side;
    location_arena_data_c& data;
    client_arena_actor_c* unit;
    lua_funcset_c& lua;
    game_location_arena_c* arena;

    bool issued() {
        // The wait is what holds the side back after an action. The constant true lets an action
        // end with "return issued()".
        side.wait = arena_computer_pause();
        return true;
    }

    // "spell_auto_cast" with the levels, the spell tables (nil without) and
    // the unit; the Logic set's current unit is the caster when given.
    std::unique_ptr<lua_BaseValue> ask_spell(const lua_TableValue& levels, const lua_TableValue* spells,
                                             logic_unit_c* caster) {
        const lua_UserdataValue<client_arena_actor_c*> current(unit);
        // The enemy hero is pushed so that the script's Logic calls refer to the caster; the hero
        // and the ally pass null and keep the context already in place. Push and pop hang on the
        // same test and must stay paired around the call.
        if (caster != nullptr) lua.push_logic_context(caster);
        std::unique_ptr<lua_BaseValue> answer = lua_call_global(lua, "spell_auto_cast", {&levels, spells, &current});
        if (caster != nullptr) lua.pop_logic_context();
        return answer;
    }

    // The answer's spell cast by name for the side at its level in LEVELS,
    // on the answer's targets.
    void cast_answer(const lua_BaseValue* answer, const std::string& name, const commander_levels_s& levels,
                     std::uint32_t caster_side) {
        // Both ids are passed on even when the answer names one target or none; an absent one goes
        // as -1.
        const std::int32_t first = commander_target_id(answer, "target");
        const std::int32_t second = commander_target_id(answer, "target2");
        if (arena_cast_hooks().cast_spell_now != nullptr)
            arena_cast_hooks().cast_spell_now(name.c_str(), levels.level_of(name), caster_side, first, second, unit);
    }

    bool hero_spell();
    bool spirits();
    bool pet();
    bool enemy_spell();
    bool ally_spell();
};

bool commander_call_s::hero_spell() {
    arena_screen_state_s& screen = arena_screen_state();
    if (!screen.can_use_book(data.hero_unit)) return false;
    arena_form_port_c* form = commander_form();
    // The rebuild has to come before hud_attacks is read, because an earlier cast may have changed
    // the mana or the book behind the list. The flag is raised again after each cast below.
    if ((screen.flags & ARENA_SCREEN_SPELLS_STALE) != 0) {
        if (form != nullptr) form->rebuild_spell_list();
        screen.flags &= ~ARENA_SCREEN_SPELLS_STALE;
    }
    const arena_cast_hooks_s& hooks = arena_cast_hooks();
    commander_levels_s levels;
    lua_TableValue spells;
    for (const hero_spell_s& entry : screen.hud_attacks) {
        // Left out are entries without an attack, without a level, marked to be ignored by the AI,
        // or too dear for their owner. The last test also drops a null spell, so the name can be
        // read below.
        if (entry.attack == nullptr || entry.level <= 0 || (entry.attack->flags & ATTACK_AI_IGNORE) != 0 ||
            !commander_affordable(entry.owner, entry.spell, entry.level))
            continue;
        const std::string name = entry.spell->name().c_str();
        levels.add(name, entry.level);
        // Each offered spell gets a table, an empty one when the hook is not set, so that the
        // names in LEVELS and in the spell tables match.
        auto table = std::make_unique<lua_TableValue>();
        if (hooks.make_spell_attack_table != nullptr)
            hooks.make_spell_attack_table(*table, entry.attack.get(), side.id, true);
        commander_slot(spells, name) = std::move(table);
    }
    const std::unique_ptr<lua_BaseValue> answer = ask_spell(levels.table, &spells, nullptr);
    std::string name;
    if (!commander_spell_name(answer.get(), name)) return false;
    for (hero_spell_s& entry : screen.hud_attacks) {
        // The answer is only a name, so the entry is searched for again, with level and mana
        // tested once more. The first entry that fits is cast.
        if (entry.spell == nullptr || entry.level <= 0 || entry.spell->name().c_str() != name ||
            !commander_affordable(entry.owner, entry.spell, entry.level))
            continue;
        const std::int32_t first = commander_target_id(answer.get(), "target");
        const std::int32_t second = commander_target_id(answer.get(), "target2");
        if (hooks.cast_spell_at_cells != nullptr)
            hooks.cast_spell_at_cells(entry.attack.get(), entry.spell, kHeroSide, first, second, data.hero);
        record_spell_use(entry.spell, entry.owner, entry.level);
        // The cast may have spent the book or the mana the list shows.
        screen.flags |= ARENA_SCREEN_SPELLS_STALE;
        return issued();
    }
    // Reached when the script names a spell that is not in the list or cannot be cast now.
    // Returning false still gives spirits() and pet() their chance.
    GAchtung("Spell auto caster error. Non-existent spell selected '%s'", name.c_str());
    return false;
}

bool commander_call_s::spirits() {
    arena_screen_state_s& screen = arena_screen_state();
    logic_unit_c* hero = data.hero_unit;
    arena_form_port_c* form = commander_form();
    if (hero == nullptr || form == nullptr || !screen.can_use_casket(&data)) return false;
    std::vector<std::string> names;
    hero->get_spirit_upgrades(names, false);
    // Only the first upgrade is looked at. Without any, or when it begins with "pet", the spirits
    // are passed over and pet() is tried next.
    if (names.empty() || names.front().starts_with("pet")) return false;

    lua_TableValue abilities;
    for (const std::string& spirit : names) {
        // A spirit that still has rest left is not offered at all, so the script sees only
        // abilities that can be used now.
        if (screen.spirit_rest(spirit.c_str()) != 0) continue;
        std::vector<arena_menu_ability_s> menu;
        if (!form->spirit_menu_abilities(spirit.c_str(), true, menu, nullptr)) continue;
        for (std::size_t j = 0; j < menu.size(); ++j) {
            // Skipping does not renumber: j stays the position in the full menu. If the first
            // ability is unavailable, the second is still sent as 1, and the same number indexes
            // the menu fetched after the answer.
            if (menu[j].unavailable) continue;
            auto entry = std::make_unique<lua_TableValue>();
            // The row is ability name, spirit name and menu position. The script hands such a row
            // back as "attack", and items 1 to 3 are read from it below.
            lua_slot_set(entry->slot_by_index(1), menu[j].name.c_str());
            lua_slot_set(entry->slot_by_index(2), spirit.c_str());
            lua_slot_set(entry->slot_by_index(3), static_cast<std::int32_t>(j));
            commander_slot(abilities, menu[j].name) = std::move(entry);
        }
    }
    const std::unique_ptr<lua_BaseValue> answer = lua_call_global(lua, "demonbox_controller", {&abilities});
    const lua_BaseValue* attack = arena_ai_field(answer.get(), "attack");
    // Anything but a table here means that the script chose no spirit.
    if (attack == nullptr || attack->type() != LUA_TTABLE) return false;
    const std::string ability = arena_ai_value_text(arena_ai_item(attack, 1));
    const std::string spirit = arena_ai_value_text(arena_ai_item(attack, 2));
    std::int32_t j = 0;
    arena_ai_integer(arena_ai_item(attack, 3), j);

    std::vector<arena_menu_ability_s> menu;
    std::unique_ptr<atom_c> atom;
    // The menu is fetched a second time, now together with the spirit's atom, whose client object
    // the command needs. The calls made for the offer passed null instead.
    if (!form->spirit_menu_abilities(spirit.c_str(), false, menu, &atom) || atom == nullptr) return false;
    auto* client = dynamic_cast<client_spirit_c*>(atom->client());
    if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", "computer_hero_actions.cpp", __LINE__);
    // The screen takes the atom over so that it outlives this function; client was taken from that
    // atom and stays usable with it. The cast is checked first, so an atom of the wrong kind never
    // gets here.
    screen.computer_spirit.reset(atom.release());
    // The position comes from the script, hence the range test. Outside the menu only the custom
    // parameters are skipped, since the attack itself is found by name.
    if (j >= 0 && static_cast<std::size_t>(j) < menu.size() && menu[static_cast<std::size_t>(j)].params)
        client->set_data(*menu[static_cast<std::size_t>(j)].params);
    aa_attack_c* chosen = client->find_attack(ability.c_str(), true);
    std::int32_t target = 0;
    arena_ai_integer(arena_ai_field(answer.get(), "target"), target);
    attack_execute_params_s params;
    params.arena = arena;
    params.side = kHeroSide;
    // The target is a plain cell id here, 0 when the answer gives no number. The direction is -1,
    // the value pet() also sends when none is given.
    params.selection = attack_selection_s(arena->board ? arena->board->get_cell_by_id(target) : nullptr, -1);
    params.computer = 1;
    cmd_server_run_arena_spirit_c command(client, chosen, params);
    arena_execute_command(command);
    return issued();
}

bool commander_call_s::pet() {
    logic_unit_c* hero = data.hero_unit;
    client_arena_actor_c* pet = data.pet;
    arena_form_port_c* form = commander_form();
    if (hero == nullptr || pet == nullptr || form == nullptr || pet->logic_params == nullptr) return false;
    std::vector<std::string> names;
    hero->get_spirit_upgrades(names, false);
    // The upgrade may stand anywhere in the list, and the pet's own "available" value must not be
    // 0; a pet without that value counts as unavailable.
    if (std::find(names.begin(), names.end(), "pet") == names.end() || pet->values.get_int("available", 0) == 0)
        return false;
    std::vector<arena_menu_ability_s> menu;
    if (!form->pet_menu_abilities(menu)) return false;
    arena_actor_logic_params_s& block = *pet->logic_params;
    // Menu and attack records are numbered independently, and this links them by name. Empty
    // records are skipped, the first match wins, and -1 means that the pet has no such attack.
    const auto attack_named = [&block](const std::string& name) -> std::int32_t {
        for (std::size_t i = 0; i < block.attacks.size(); ++i)
            if (block.attacks[i] != nullptr && block.attacks[i]->name == name) return static_cast<std::int32_t>(i);
        return -1;
    };
    lua_TableValue table;
    chessboard_cell_array_c cells;
    for (std::size_t i = 0; i < menu.size(); ++i) {
        if (menu[i].unavailable) continue;
        const std::int32_t index = attack_named(menu[i].name);
        cells.clear();
        // An ability without an attack record is still offered, with no cells. Choosing it ends at
        // the index < 0 test after the answer.
        if (index >= 0) arena_ai_attack_cells(block.attacks[static_cast<std::size_t>(index)].get(), arena, side.id, cells);
        auto entry = std::make_unique<lua_TableValue>();
        lua_slot_set(entry->slot_by_index(1), menu[i].name.c_str());
        lua_slot_set(entry->slot_by_index(2), static_cast<std::int32_t>(i));
        auto list = std::make_unique<lua_TableValue>();
        // Lua lists start at 1, so k is raised before each store: cells 5 and 9 become list[1] and
        // list[2], and "n" is 2.
        std::int32_t k = 0;
        for (const chesscell_c* c : cells) {
            auto cell = std::make_unique<lua_TableValue>();
            lua_slot_set(arena_ai_slot(*cell, "cell"), static_cast<float>(c->id));
            list->slot_by_index(++k) = std::move(cell);
        }
        lua_slot_set(arena_ai_slot(*list, "n"), static_cast<float>(k));
        arena_ai_slot(*entry, "cells") = std::move(list);
        commander_slot(table, menu[i].name) = std::move(entry);
    }
    const std::unique_ptr<lua_BaseValue> answer = lua_call_global(lua, "pet_brain", {&table});
    const lua_BaseValue* attack = arena_ai_field(answer.get(), "attack");
    if (attack == nullptr || attack->type() != LUA_TTABLE) return false;
    std::int32_t i = -1;
    // Here the menu position alone identifies the ability; the name in item 1 is not read.
    // Starting from -1 and testing the range keeps a missing or wild number from indexing the
    // menu.
    if (!arena_ai_integer(arena_ai_item(attack, 2), i) || i < 0 || static_cast<std::size_t>(i) >= menu.size())
        return false;
    const arena_menu_ability_s& chosen = menu[static_cast<std::size_t>(i)];
    const std::int32_t index = attack_named(chosen.name);
    if (index < 0) return false;
    aa_attack_c* record = block.attacks[static_cast<std::size_t>(index)].get();
    // The record gets the ability's own parameters before it is selected and before calc_avcells()
    // runs on it, so the target cells are worked out with them.
    if (chosen.params) record->custom_params.copy_from(*chosen.params);
    block.select_attack(0, index);
    // The battle's target cells become the chosen ability's.
    data.available_cells.clear();
    data.avlast_cells.clear();
    form->clear_action_mode();
    aa_attack_c::calc_avcells(record, arena, side.id, data.available_cells, &data.avlast_cells, true);
    const lua_BaseValue* target = arena_ai_field(answer.get(), "target");
    chesscell_c* cell = nullptr;
    std::int32_t id = 0;
    // Only a Lua number is accepted as target. With anything else, or without a board, the command
    // goes out with a null cell.
    if (target != nullptr && target->type() == LUA_TNUMBER && arena_ai_integer(target, id) && arena->board)
        cell = arena->board->get_cell_by_id(id);
    std::int32_t direction = -1;
    const lua_BaseValue* dir = arena_ai_field(answer.get(), "dir");
    if (dir != nullptr && dir->type() == LUA_TNUMBER) arena_ai_integer(dir, direction);
    cmd_server_arena_actor_move_c command(pet, kHeroSide, attack_selection_s(cell, direction), true, false, false,
                                          nullptr);
    arena_execute_command(command);
    return issued();
}

// The enemy hero record of the battle's enemy logic unit, or null.
const hero_c* commander_enemy_hero(const logic_unit_c* enemy) {
    if (enemy == nullptr || g_core == nullptr || !g_core->session) return nullptr;
    const std::uint32_t id = enemy->get_ehero();
    const hero_list_c* heroes = g_core->session->hero_list();
    // An id of 0 stands for no hero record; enemy_spell() then has no spell list and gives up.
    return id != 0 && heroes != nullptr ? hero_find_by_id(*heroes, id) : nullptr;
}

bool commander_call_s::enemy_spell() {
    logic_unit_c* enemy = data.enemy_unit;
    const hero_c* hero = commander_enemy_hero(enemy);
    if (hero == nullptr || !arena_screen_state().can_use_book(enemy)) return false;
    std::int32_t max_level = 0;
    std::string text;
    // The configuration value takes precedence over the UI's level count. Text that is no number
    // gives 0, just like having no UI, and is reported below.
    if (commander_config_text(u"enemy_heroes_max_level", text)) {
        max_level = std::atoi(text.c_str());
    } else {
        game_ui_port_c* ui = arena_game_ui();
        max_level = ui != nullptr ? ui->exp_level_count() : 0;
    }
    if (max_level < 1) {
        // The static flag limits the message to one per run. The value itself is raised to 1
        // inside enemy_hero_spell_levels().
        static bool reported = false;
        if (!reported) DAchtung("enemy_heroes_max_level %i is below 1: 1 is taken", max_level);
        reported = true;
    }
    const std::vector<std::int32_t> level_of = enemy_hero_spell_levels(max_level, static_cast<std::int32_t>(hero->le),
                                                                       hero->sp.size());
    const item_template_if_c* templates = item_templates();
    commander_levels_s levels;
    for (std::size_t i = 0; i < hero->sp.size(); ++i) {
        const char* name = hero->sp[i].c_str();
        const item_builder_c* spell = templates != nullptr ? templates->find(name) : nullptr;
        // Levels were dealt out over the full spell list, so a skipped spell keeps its place and
        // does not shift the levels of those after it.
        if (spell == nullptr || !commander_affordable(enemy, spell, level_of[i])) continue;
        levels.add(name, level_of[i]);
    }
    // No spell tables are passed for the enemy, only names and levels, but the enemy unit is made
    // the current Logic unit for the call.
    const std::unique_ptr<lua_BaseValue> answer = ask_spell(levels.table, nullptr, enemy);
    std::string name;
    if (!commander_spell_name(answer.get(), name)) return false;
    cast_answer(answer.get(), name, levels, kEnemySide);
    const item_builder_c* spell = templates != nullptr ? templates->find(name.c_str()) : nullptr;
    if (spell != nullptr) record_spell_use(spell, enemy, levels.level_of(name));
    issued();
    if (arena_form_port_c* form = commander_form()) form->show_cast_effect("enemy_face");
    return true;
}

bool commander_call_s::ally_spell() {
    // The ally acts only in its own battle and only while the flag is clear, whichever unit of the
    // side is deciding.
    if ((data.flags & kAllyHasCastFlag) != 0 || std::strcmp(arena->get_name().c_str(), kAllyBattleLocation) != 0)
        return false;
    commander_levels_s levels;
    std::string text;
    if (commander_config_text(u"erig_spells", text))
        for (const auto& [name, level] : parse_ally_spells(text)) levels.add(name, level);
    // Mana plays no part for the ally: each spell in "erig_spells" is offered. "erig_on_cast" is
    // called afterwards even when the answer names no spell.
    const std::unique_ptr<lua_BaseValue> answer = ask_spell(levels.table, nullptr, nullptr);
    (void)lua_call_global(lua, "erig_on_cast", {});
    std::string name;
    if (!commander_spell_name(answer.get(), name)) return false;
    cast_answer(answer.get(), name, levels, kAllySide);
    // Set only after a cast, so an answer without a spell leaves the ally free to try again on a
    // later call.
    data.flags |= kAllyHasCastFlag;
    issued();
    if (arena_form_port_c* form = commander_form()) form->show_cast_effect("erig_rekt");
    return true;
}

}  // namespace

std::vector<std::int32_t> enemy_hero_spell_levels(std::int32_t max_level, std::int32_t hero_level,
                                                  std::size_t spell_count) {
    // For max_level 30 a band is 31 / 2 = 15 levels. A level 20 hero with 4 spells has base 20 /
    // 15 + 1 = 2 and extra 5 * 4 / 15 = 1, which gives 3, 2, 2, 2. Raising max_level to 1 keeps
    // the divisor at 1 or more, and the 64-bit sums cannot overflow at the top of the int range.
    const std::int64_t half = (static_cast<std::int64_t>(std::max(max_level, 1)) + 1) / 2;
    const std::int64_t h = std::max(hero_level, 0);
    const std::int64_t base = h / half + 1;
    const std::int64_t extra = ((h % half) * static_cast<std::int64_t>(spell_count)) / half;
    std::vector<std::int32_t> levels(spell_count);
    for (std::size_t i = 0; i < spell_count; ++i)
        levels[i] = static_cast<std::int32_t>(
            std::min<std::int64_t>(kHeroMaxSpellLevel, base + (static_cast<std::int64_t>(i) < extra ? 1 : 0)));
    return levels;
}

std::vector<std::pair<std::string, std::int32_t>> parse_ally_spells(const std::string& text) {
    std::vector<std::pair<std::string, std::int32_t>> out;
    std::size_t start = 0;
    // The bound includes text.size() so that the part after the last comma is handled too.
    // "fire=2,,ice" gives fire at 2 and ice at 0; the empty part in the middle is dropped.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        const std::size_t equals = part.find('=');
        // Without '=' the length is npos and the whole part becomes the name. Blanks are not
        // trimmed, so a space after a comma belongs to the next name.
        const std::string name = part.substr(0, equals);
        const std::string level = equals == std::string::npos ? std::string() : part.substr(equals + 1);
        if (!name.empty()) out.emplace_back(name, static_cast<std::int32_t>(std::strtol(level.c_str(), nullptr, 10)));
        start = end + 1;
    }
    return out;
}

bool computer_hero_actions(arena_belligerent_c& side, client_arena_actor_c* unit, lua_funcset_c& lua) {
    if (side.data == nullptr || unit == nullptr) return false;
    // A unit with a non-zero autofight value gets no commander action on its turn.
    if (unit->logic_params != nullptr && unit->logic_params->params[PARAM_AUTOFIGHT].effective() != 0) return false;
    game_location_arena_c* arena = side.data->arena_location();
    if (arena == nullptr) return false;
    commander_call_s call{side, *side.data, unit, lua, arena};
    switch (side.id) {
    // The order is the priority: the first action that returns true stops the chain, so one call
    // issues at most one of the three.
    case kHeroSide: return call.hero_spell() || call.spirits() || call.pet();
    case kAllySide: return call.ally_spell();
    case kEnemySide:
    case 8: return call.enemy_spell();
    default: return false;
    }
}
