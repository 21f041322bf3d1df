// The Game set's hero items of the story: a rare item into the backpack, the
// active valkyrie changed, a valkyrie raised to her fifth level. They work
// on the hero's worn-equipment and backpack containers.
#include "game/app/game_set_support.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_stack.h"
#include "game/army/item_builder.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/item_containers.h"
#include "game/logic/item_templates.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/logic_unit.h"

#include <string>

namespace qx::game_set_items {

// The wife slots, the active one first.
constexpr const char* kWifeSlots[] = {"wife0", "wife1", "wife2", "wife3", "wife4"};
// A valkyrie of this level or above may rise to the next.
constexpr std::uint32_t kRaisableLevel = 4;

logic_unit_c* heroUnit() { return g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr; }

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. Every occurrence changes, not just a suffix: "x_b_b" becomes "x_a_a". The
// pattern must not be empty, because an empty one matches at every position and the loop would not
// end.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// An empty slot or a template without a name gives "", so callers can compare the result without a
// null test.
std::string templateName(const item_template_if_c& templates, const item_builder_c* item) {
    const char* name = item != nullptr ? templates.name(item) : nullptr;
    return name != nullptr ? name : "";
}

// The object level of a template (1 for anything that is no object).
std::uint32_t objectLevel(const item_builder_c* item) {
    return item != nullptr && item->object() != nullptr ? item->object()->level : 1;
}

// Called after the containers have been written, so the UI finds the new equipment; without a UI
// the change stands unannounced.
void announceBodyChanged() {
    if (game_ui_port_c* ui = game_set::gameUi()) ui->announce_body_changed();
}

// A string argument is handed back whether or not the item was added, so the return value does not
// tell a script that it worked. Anything but a string returns no value.
int AddRareItem(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 1 || lua_type(L, 1) != LUA_TSTRING) return 0;
    const std::string name = stack.GetString(1);
    logic_unit_c* hero = heroUnit();
    const item_template_if_c* templates = item_templates();
    const item_builder_c* item = templates != nullptr ? templates->find(name.c_str()) : nullptr;
    if (hero != nullptr && item != nullptr) {
        ic_herobody_c body;
        hero->bind_body_items(&body);
        ic_rucksack_c rucksack;
        hero->bind_rucksack_items(&rucksack);
        rucksack.add_item(templates->new_state(item, hero), 1, -1);
    }
    stack.PushString(name.c_str());
    return 1;
}

// Swaps two valkyries by exchanging template suffixes: the active slot holds an "_a" form, the
// others "_b" forms. With "u_a" in wife0 and "v_b" in wife2, ChangeWife("v_b") leaves "v_a" in
// wife0 and "u_b" in wife2. The name must match the resting form exactly.
int ChangeWife(lua_State* L) {
    LuaStack_c stack(L);
    const char* argument = stack.GetTop() >= 1 ? stack.GetString(1) : nullptr;
    logic_unit_c* hero = heroUnit();
    const item_template_if_c* templates = item_templates();
    if (argument == nullptr || hero == nullptr || templates == nullptr) return 0;
    const std::string name = argument;
    ic_herobody_c body;
    hero->bind_body_items(&body);
    ic_rucksack_c rucksack;
    hero->bind_rucksack_items(&rucksack);

    // The valkyrie to become active, from the last wife slot to the second.
    const char* found = nullptr;
    item_state_s chosen;
    // wife0 is left out of the search, and the highest matching slot wins if a name occurs twice.
    for (int i = 4; i >= 1 && found == nullptr; --i) {
        item_state_s state;
        if (body.find_item(kWifeSlots[i], &state) && templateName(*templates, state.item) == name) {
            found = kWifeSlots[i];
            chosen = state;
        }
    }
    if (found == nullptr) GAchtung("Valkyre %s not found", name.c_str());

    // The former occupant has to be read before wife0 is written below, or its state would be lost
    // to the swap.
    item_state_s former;
    const bool had_active = body.find_item(kWifeSlots[0], &former);
    const item_builder_c* active = templates->find(replaceAll(name, "_b", "_a").c_str());
    const item_builder_c* resting =
        had_active ? templates->find(replaceAll(templateName(*templates, former.item), "_a", "_b").c_str()) : nullptr;

    if (active != nullptr) {
        item_state_s state;
        if (found != nullptr) {
            state = chosen;  // she keeps her copy's id, morale and variables
        } else {
            state = templates->new_state(active, hero);
            if (g_core != nullptr) lvars_ensure_rndid(state.lvars, &g_core->random_state, false);
        }
        // A state copied from a resting slot still points at the "_b" template, so it is
        // redirected here to the active one.
        state.item = active;
        body.put_item(state, kWifeSlots[0], true);
    }
    if (found != nullptr) {
        if (resting != nullptr) {
            // Only the template changes; the rest of the former valkyrie's state travels with her
            // into the freed slot.
            former.item = resting;
            body.put_item(former, found, true);
        } else if (active != nullptr) {
            body.remove_item(found);  // she moved to the active slot
        }
    }
    announceBodyChanged();
    return 0;
}

// The argument is both a filter and the source of the new name: slots whose template name starts
// with it match, and its last four characters are cut off to build the raised name. It comes back
// unchanged whatever happened, as long as it was a string.
int Valk5Lvl(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 1 || lua_type(L, 1) != LUA_TSTRING) return 0;
    const std::string prefix = stack.GetString(1);
    logic_unit_c* hero = heroUnit();
    const item_template_if_c* templates = item_templates();
    if (prefix.size() >= 4 && hero != nullptr && templates != nullptr) {
        ic_herobody_c body;
        hero->bind_body_items(&body);
        for (const char* slot : kWifeSlots) {
            item_state_s state;
            if (!body.find_item(slot, &state)) continue;
            const std::string name = templateName(*templates, state.item);
            const std::uint32_t level = objectLevel(state.item);
            // Anything that is no object counts as level 1 and so is passed over here.
            if (name.compare(0, prefix.size(), prefix) != 0 || level < kRaisableLevel) continue;
            const bool first_form = name.size() >= 2 && name.compare(name.size() - 2, 2, "_a") == 0;
            // With the argument "valk_4_a" and level 4, the cut leaves "valk", and the result is
            // "valk_5_a". The final letter follows the form of the item found in the slot, not the
            // argument.
            const std::string raised =
                prefix.substr(0, prefix.size() - 4) + "_" + std::to_string(level + 1) + "_" + (first_form ? "a" : "b");
            if (const item_builder_c* item = templates->find(raised.c_str())) {
                state.item = item;
                body.put_item(state, slot, true);
                announceBodyChanged();
            } else {
                GAchtung("[Valk5Lvl] item %s not found", raised.c_str());
            }
            // One valkyrie at most is handled per call; the loop ends at the first match even when
            // the raised template does not exist.
            break;
        }
    }
    stack.PushString(prefix.c_str());
    return 1;
}

}  // namespace qx::game_set_items

namespace qx::game_set {

// Scripts call the functions by these strings, so renaming one breaks its callers. The null pair
// ends the list and must stay last.
const luaL_Reg kItemBodies[] = {
    {"AddRareItem", &game_set_items::AddRareItem},
    {"ChangeWife", &game_set_items::ChangeWife},
    {"Valk5Lvl", &game_set_items::Valk5Lvl},
    {nullptr, nullptr},
};

}  // namespace qx::game_set
