/*
 * Gives Lua scripts the functions that read and change the item a script runs for, and adds troops
 * to the hero. The functions listed in kObjBodies take their arguments from the Lua stack, mostly
 * get the current item record through record(), and push their answers; they return the number of
 * results, so 0 gives the script nothing. Changes to the item go through the record and set its
 * changed flag, which run_script acts on after the script. add_troop stands apart: it works on the
 * hero's army and needs no record, so C++ code can call it directly.
 */
#include "game/army/obj_lua_set.h"

#include "game/army/army_generation.h"
#include "game/army/army_items.h"
#include "game/army/item_builder.h"
#include "game/army/item_use.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/army.h"
#include "game/logic/item_containers.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/skill_table.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/nameset.h"
#include "engine/servlib/text/servlang.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace obj_set {

// The current record after the guard; null (the box shown) when none.
item_use_ctx_s* record(lua_State* state) {
    // A record whose template is null is refused as well, so callers use use->item without a test.
    // The stored pointer is untyped, so whatever is pushed for OBJ must be an item_use_ctx_s.
    lua_funcset_c* set = lua_funcset_c::of(state);
    if (set == nullptr || !set->check_obj_set()) return nullptr;
    auto* use = static_cast<item_use_ctx_s*>(set->top_ptr(lua_context_e::OBJ));
    return use != nullptr && use->item != nullptr ? use : nullptr;
}

bool is_object(const item_use_ctx_s& use) { return use.item->category() == item_kind_object; }
bool is_spell(const item_use_ctx_s& use) { return use.item->category() == item_kind_spell; }

// A missing or non-numeric argument reads as 0 in lua_tonumber, so callers that want another
// default test lua_gettop first.
std::int32_t round_arg(lua_State* state, int index) { return LuaRoundToInt(LuaToFloat(lua_tonumber(state, index))); }

int push_text(lua_State* state, const char* text) {
    // lua_pushstring pushes nil for a null pointer; the empty text keeps the result a string.
    lua_pushstring(state, text != nullptr ? text : "");
    return 1;
}
int push_number(lua_State* state, std::int32_t value) {
    lua_pushnumber(state, static_cast<lua_Number>(LuaToFloat(static_cast<double>(value))));
    return 1;
}
int push_bool(lua_State* state, bool value) {
    lua_pushboolean(state, value ? 1 : 0);
    return 1;
}

// The template of a name argument, or null (none given, not a text, unknown).
const item_builder_c* named_item(lua_State* state, int index) {
    // The strict type test keeps numbers out: lua_tostring would accept one and turn it into a
    // string in place on the stack.
    if (lua_gettop(state) < index || lua_type(state, index) != LUA_TSTRING) return nullptr;
    const army_item_templates_c& templates = army_item_templates();
    return templates.find(lua_tostring(state, index));
}

int get_param(lua_State* state) {
    // Tested before the guard, so a call without arguments gives no result and shows no box.
    if (lua_gettop(state) < 1) return 0;
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    const char* name = lua_tostring(state, 1);
    servlib::storage_name_t value;
    if (name == nullptr || !use->get_lvar(name, &value)) return push_text(state, "");
    return push_text(state, value.c_str());
}

int add_troop_fn(lua_State* state) {
    // The record serves only as the guard here; the troops go to the hero, whoever owns the item.
    if (record(state) == nullptr) return 0;
    const char* troop = lua_gettop(state) >= 1 ? lua_tostring(state, 1) : nullptr;
    if (troop == nullptr) return push_bool(state, false);
    const std::int32_t count = lua_gettop(state) >= 2 ? round_arg(state, 2) : 1;
    return push_bool(state, add_troop(troop, count));
}

int moral(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr || !is_object(*use) || !use->item->is_living()) return 0;
    // The number of arguments picks the direction: none reads the stored morale, one or more
    // writes the first, rounded. Items that are not living give no result at all.
    if (lua_gettop(state) < 1) return push_number(state, use->stored_moral());
    return push_bool(state, use->set_moral(round_arg(state, 1)));
}

// Never reads the record: the hero's worn copy of that name.
int obmoral(lua_State* state) {
    const char* name = lua_gettop(state) >= 1 ? lua_tostring(state, 1) : nullptr;
    logic_unit_c* hero = logic_hero_lu();
    if (name == nullptr || hero == nullptr) return 0;
    ic_herobody_c body;
    hero->bind_body_items(&body);
    std::int32_t value = 0;
    if (!body.moral_of(name, &value)) return 0;
    return push_number(state, value);
}

int onbody(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    return push_bool(state, is_object(*use) && use->is_worn());
}

int id(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    return push_number(state, is_object(*use) ? use->id : -1);
}

// Scripts ask for the name over and over: the set keeps the last name's
// Lua string.
int name(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    const servlib::storage_name_t& text = use->item->name();
    // record() has already found a function set for this state, so the pointer is used without a
    // test.
    lua_funcset_c::of(state)->push_unit_name(state, std::string_view(text.c_str(), text.length()));
    return 1;
}

int image(lua_State* state) {
    const item_builder_c* item = named_item(state, 1);
    // An unknown name falls back to the record's item just as a missing one does; with a known
    // name the record is not needed.
    if (item == nullptr) {
        item_use_ctx_s* use = record(state);
        if (use == nullptr) return 0;
        item = use->item;
    }
    if (item->spell() != nullptr) return push_text(state, item->spell()->button_image.c_str());
    return push_text(state, item->image().c_str());
}

int replace(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    const item_builder_c* into = named_item(state, 1);
    // The new template must be an object with an entry per copy: the exchange is made by the
    // copy's id, which the one entry of a stacking item does not depend on.
    if (into == nullptr || into->category() != item_kind_object || into->is_stackable()) return push_bool(state, false);
    std::int32_t morale = 100;
    // A living item takes the script's morale or, without one, its template's own; other objects
    // are passed 100.
    if (into->is_living()) morale = lua_gettop(state) >= 2 ? round_arg(state, 2) : into->get_moral();
    logic_unit_c* owner = use->unit();
    if (owner == nullptr || !owner->change_item_template(use->item, use->id, into, morale)) return push_bool(state, false);
    // Without the flag run_script would leave the owner's rucksack and worn equipment as they were
    // bound before the exchange.
    use->changed = true;
    return push_bool(state, true);
}

int lvar(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    const char* key = lua_gettop(state) >= 1 ? lua_tostring(state, 1) : nullptr;
    if (!is_object(*use) || key == nullptr) return push_text(state, "");
    if (lua_gettop(state) >= 2) {
        const char* value = lua_tostring(state, 2);
        // A nil second argument still counts for lua_gettop, so it lands here and answers false
        // instead of reading the variable.
        return push_bool(state, value != nullptr && use->set_lvar(key, value));
    }
    servlib::storage_name_t value;
    use->get_lvar(key, &value);
    return push_text(state, value.c_str());
}

// Never reads the record.
int param(lua_State* state) {
    const item_builder_c* item = named_item(state, 1);
    const char* key = lua_gettop(state) >= 2 ? lua_tostring(state, 2) : nullptr;
    if (item == nullptr || key == nullptr || item->category() != item_kind_object) return push_text(state, "");
    return push_text(state, item->get_param_str(key).c_str());
}

int upg(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    return push_text(state, is_object(*use) ? use->item->get_upgrade().c_str() : "");
}

int setname(lua_State* state) {
    const item_builder_c* item = nullptr;
    if (lua_gettop(state) >= 1) {
        item = named_item(state, 1);
        // An unknown name ends here with an empty text; unlike image, there is no fallback to the
        // record.
        if (item == nullptr) return push_text(state, "");
    } else {
        item_use_ctx_s* use = record(state);
        if (use == nullptr) return 0;
        item = use->item;
    }
    return push_text(state, item->object() != nullptr ? item->object()->setref.c_str() : "");
}

int price(lua_State* state) {
    item_use_ctx_s* use = record(state);
    return use != nullptr ? push_number(state, use->item->get_price(1)) : 0;
}

int offprice(lua_State* state) {
    item_use_ctx_s* use = record(state);
    return use != nullptr ? push_number(state, use->item->get_price(0)) : 0;
}

int level(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    const item_object_data_s* object = use->item->object();
    return push_number(state, object != nullptr ? static_cast<std::int32_t>(object->level) : 0);
}

int spell_mana(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    if (!is_spell(*use) || lua_gettop(state) < 1) return push_number(state, -1);
    return push_number(state, use->item->get_mana_cost(round_arg(state, 1)));
}

// The largest crystal discount ("upgreb") the hero's skills give at their
// levels.
std::int32_t skill_crystal_discount(const logic_unit_c& hero) {
    const skills_ref_s skills;
    std::int32_t best = 0;
    for (std::int32_t i = 0; i < hero.skill_count(); ++i) {
        servlib::storage_name_t skill_name;
        std::int32_t at = 0;
        hero.find_skill(i, &skill_name, &at);
        const skill_c* skill = skills->find_skill(skill_name.c_str());
        // Levels count from 1 and rows from 0: level 3 reads row 2. A level below 1 has no row and
        // is skipped.
        if (skill == nullptr || at < 1) continue;
        const skill_level_c* row = skill->level(at - 1);
        // The largest value wins and they are not added up: 2 and 5 give 5. The cap is applied
        // while the value is still unsigned, so the cast cannot turn it negative.
        if (row != nullptr) best = std::max(best, static_cast<std::int32_t>(std::min<std::uint32_t>(row->upgreb, INT32_MAX)));
    }
    return best;
}

int spell_crystals(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    if (!is_spell(*use) || lua_gettop(state) < 1) return push_number(state, -1);
    const logic_unit_c* hero = logic_hero_lu();
    const std::int64_t cost = use->item->get_crystal_cost(round_arg(state, 1), 0, hero);
    const std::int64_t discount = hero != nullptr ? skill_crystal_discount(*hero) : 0;
    // Computed in 64 bits and held at 0 from below: cost 10 with discount 4 gives 6, cost 3 with
    // discount 5 gives 0. Without a hero the discount is 0.
    return push_number(state, static_cast<std::int32_t>(std::max<std::int64_t>(cost - discount, 0)));
}

int spell_school(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    return push_number(state, is_spell(*use) ? use->item->spell()->school : -1);
}

int spell_level(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    // A record made from a copy's id holds level -1, the same value answered for items that are
    // not spells.
    return push_number(state, is_spell(*use) ? use->level : -1);
}

int where(lua_State* state) {
    item_use_ctx_s* use = record(state);
    return use != nullptr ? push_number(state, use->where) : 0;
}

int mods(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    if (!is_object(*use) || !use->item->is_living()) return push_number(state, 0);
    const servlib::storage_folder_c& entries = use->item->object()->mods();
    if (lua_gettop(state) < 1) return push_number(state, static_cast<std::int32_t>(entries.count()));
    const std::int32_t index = round_arg(state, 1);
    // Entries are numbered from 0, and an index outside the folder gives no results instead of
    // empty texts.
    if (index < 0 || static_cast<std::uint32_t>(index) >= entries.count()) return 0;
    const servlib::storage_item_base_c* entry = entries.get(static_cast<std::uint32_t>(index));
    const std::string value = entry->get_str().c_str();
    // Takes the first two parts of the value: "x,10,5" has commas at 1 and 4, so they are "x" and
    // the 4 - 1 - 1 = 2 characters from position 2, "10"; the rest is dropped. Without a comma the
    // whole value is the first part and the second is empty.
    const std::size_t comma = value.find(',');
    std::string second;
    if (comma != std::string::npos) {
        const std::size_t end = value.find(',', comma + 1);
        second = value.substr(comma + 1, end == std::string::npos ? std::string::npos : end - comma - 1);
    }
    push_text(state, entry->name().c_str());
    push_text(state, value.substr(0, comma).c_str());
    push_text(state, second.c_str());
    return 3;
}

int race(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    const item_object_data_s* object = use->item->object();
    if (object == nullptr || object->race < 0) return push_text(state, "");
    // Held in a local because the pointer passed on below must stay valid until Lua has copied the
    // text.
    const std::vector<std::string> names = army_race_names();
    const auto index = static_cast<std::size_t>(object->race);
    return push_text(state, index < names.size() ? names[index].c_str() : "");
}

int props(lua_State* state) {
    item_use_ctx_s* use = record(state);
    if (use == nullptr) return 0;
    if (!is_object(*use)) return push_text(state, "");
    // The game UI's names, or a list read for the call.
    servlib::str_array_c loaded;
    const servlib::str_array_c* names = &loaded;
    game_ui_port_c* ui = GameUiExists() ? logic_game_ui() : nullptr;
    if (ui != nullptr && ui->propbit_names() != nullptr)
        names = ui->propbit_names();
    else
        item_prop_names_load(loaded);
    const std::uint32_t bits = use->item->get_props();
    std::uint32_t mask = 0xFFFFFFFFu;
    if (lua_gettop(state) >= 1) {
        if (lua_type(state, 1) == LUA_TSTRING) {
            const servlib::storage_name_t asked(lua_tostring(state, 1));
            // True when the item has at least one of the named properties, not necessarily all of
            // them.
            return push_bool(state, (servlib::names_to_bits(*names, asked) & bits) != 0);
        }
        // Of the numbers only one that rounds to 0 is accepted, and it narrows the list to bits 16
        // to 25; without an argument all 32 bits are considered. The text "0" is a string and was
        // taken as a property name above.
        if (lua_type(state, 1) != LUA_TNUMBER || round_arg(state, 1) != 0) return push_text(state, "");
        mask = 0x3FF0000u;
    }
    servlib::str_template_c<char> joined;
    servlib::bits_to_names(joined, *names, bits & mask);
    return push_text(state, joined.c_str());
}

int multiuse(lua_State* state) {
    item_use_ctx_s* use = record(state);
    return use != nullptr ? push_number(state, use->multiuse) : 0;
}

// The first member is the name scripts call, so renaming one breaks them. The null pair marks the
// end of the list, and new functions go before it.
const luaL_Reg kObjBodies[] = {
    {"get_param", &get_param},
    {"add_troop", &add_troop_fn},
    {"moral", &moral},
    {"obmoral", &obmoral},
    {"onbody", &onbody},
    {"id", &id},
    {"name", &name},
    {"image", &image},
    {"replace", &replace},
    {"lvar", &lvar},
    {"param", &param},
    {"upg", &upg},
    {"setname", &setname},
    {"price", &price},
    {"offprice", &offprice},
    {"level", &level},
    {"spell_mana", &spell_mana},
    {"spell_crystals", &spell_crystals},
    {"spell_school", &spell_school},
    {"spell_level", &spell_level},
    {"where", &where},
    {"mods", &mods},
    {"race", &race},
    {"props", &props},
    {"multiuse", &multiuse},
    {nullptr, nullptr},
};

// ---- add_troop ----------------------------------------------------------------------------------

// Through the engine's code page.
servlib::lang_str_t widen(const std::string& text) {
    return servlib::lang_str_t(servlib::str_template_c<char>(text.c_str()));
}

// The label's text of the "labels" block, label references expanded; false
// (reported) without the block or the entry.
bool troop_message(const char16_t* key, const char* missing, servlib::lang_str_t& text) {
    const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
    if (labels == nullptr) {
        DAchtung("labels configuration not found");
        return false;
    }
    const servlib::bp_str_t* value = labels->get_par(key);
    if (value == nullptr) {
        DAchtung("%s", missing);
        return false;
    }
    text = *value;
    // Works on the caller's copy, not on the configuration. Without a language table the
    // references stay as written.
    if (g_core != nullptr && g_core->language) g_core->language->expand_labels(text);
    return true;
}

}  // namespace obj_set

bool add_troop(const char* troop, std::int32_t count) {
    using namespace obj_set;
    logic_unit_c* hero = logic_hero_lu();
    if (troop == nullptr || *troop == 0 || hero == nullptr) return false;
    army_c army;
    army.attach(hero);
    // Taken before the troops are added, since the need below is the old count plus the new one.
    const std::int64_t current = army.count_unit(troop, 0);
    const std::int64_t leadership = hero->item_count_by_name("leadership");
    // Leadership is needed for the whole number held afterwards: at 10 each, 5 held and 3 added
    // need 80. The product is formed in 64 bits. A shortage does not stop the gift, it only
    // changes the message.
    const std::int64_t need = static_cast<std::int64_t>(hero->leadership_cost(army_unit_leadership(troop), troop)) *
                              (current + count);
    const bool short_of_leadership = need > leadership;
    const std::vector<std::string> pairs{troop, std::to_string(count)};
    game_ui_port_c* ui = logic_game_ui();
    servlib::lang_str_t text;
    // Checked before add_units, so a refusal returns with no troops added. The message is looked
    // up first, so a missing label is reported even without a UI.
    if (!army.can_fit_units(pairs, 7)) {
        if (troop_message(u"at_no_place", "<at_no_place> label not found", text) && ui != nullptr)
            ui->message_box("warning", text.c_str(), 0, nullptr, nullptr, nullptr, false, false);
        return false;
    }
    const bool reserve = army.add_units(false, pairs, 7, true) >= 5;
    // Four keys can come out: at_ok, at_res, at_nol and at_res_nol. The reserve is recognised by a
    // result of 5 or more from add_units.
    std::u16string key = u"at";
    if (reserve) key += u"_res";
    if (short_of_leadership) key += u"_nol";
    if (!reserve && !short_of_leadership) key += u"_ok";
    // The troops are in the army by now, so a missing label costs the message box but not the true
    // result.
    if (troop_message(key.c_str(), "<at_no_lead> label not found", text)) {
        // "<lead>" does not occur inside "<needlead>", because the opening bracket is part of it,
        // so the order of these two replacements does not matter.
        text.replace_all(u"<lead>", widen(std::to_string(leadership)));
        text.replace_all(u"<needlead>", widen(std::to_string(need)));
        // For a troop named archer this makes "<imu=archer.png>".
        servlib::lang_str_t image(u"<imu=");
        image.append(widen(troop));
        image.append(u".png>");
        text.replace_all(u"<image>", image);
        text.replace_all(u"<count>", widen(std::to_string(count)));
        if (ui != nullptr) ui->message_box("taken", text.c_str(), 0, nullptr, nullptr, nullptr, false, false);
    }
    // Told directly because no item record, and so no changed flag, is involved.
    if (ui != nullptr && GameUiExists()) ui->set_hero_changed();
    return true;
}

void army_install_obj_set() { lua_funcset_c::install_set(lua_set_e::OBJ, obj_set::kObjBodies); }
