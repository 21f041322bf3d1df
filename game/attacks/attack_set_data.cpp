// The "Attack" set's functions on the running attack's own data: its type,
// name, damage and log texts, the next selection step and the marked
// cells, the action's timing, and values scripts keep on units.
#include "game/attacks/attack_set_support.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/attacks/attack_local_events.h"
#include "game/attacks/storage_variant.h"
#include "game/logic/lua_funcset.h"

#include <algorithm>
#include <memory>

namespace attack_set_data {

using attack_set::call_s;

// A missing attack or type name gives an empty string, while a missing context gives no result at
// all, so a script can tell the two apart. atk_name, is_base_attack and get_cycle make the same
// split, with an empty string, false and 0.
int atk_class(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    aa_attack_c* a = c.context->attack;
    return c.push_text(a != nullptr && a->type_name != nullptr ? a->type_name : "");
}

int atk_name(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    aa_attack_c* a = c.context->attack;
    return c.push_text(a != nullptr ? a->name : std::string());
}

int is_base_attack(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    aa_attack_c* a = c.context->attack;
    return c.push_bool(a != nullptr && a->has_flag(ATTACK_BASE_ATTACK));
}

int get_cycle(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    aa_attack_c* a = c.context->attack;
    return c.push_int(a != nullptr ? a->cycle : 0);
}

// The value goes back as text whatever the item held. A missing folder and a missing item both
// give an empty string, not nil.
int get_custom_param(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    const servlib::storage_folder_c* f = c.context->custom_params;
    const std::string name = c.text(1);
    const servlib::storage_item_base_c* item = f != nullptr ? f->find_item(name.c_str()) : nullptr;
    return c.push_text(item != nullptr ? std::string(item->get_str().c_str()) : std::string());
}

// Writes to the attack the context points at now, so after change_attack it is the newly selected
// attack that gets the flag. The other flag bits are left alone.
int atk_endmove(lua_State* L) {
    call_s c(L);
    aa_attack_c* a = c.context != nullptr ? c.context->attack : nullptr;
    if (a == nullptr || c.argc < 1) return 0;
    if (c.truth(1))
        a->flags |= ATTACK_ENDMOVE;
    else
        a->flags &= ~ATTACK_ENDMOVE;
    return 0;
}

int atk_set_damage(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    aa_attack_c* a = c.context->attack;
    const std::string type = c.text(1);
    // A null attack takes the same path as an unknown type: both leave -1, which is logged and
    // answered with false before set_damage can be given a negative index.
    const std::int32_t index = a != nullptr ? a->damage_type_index(type.c_str()) : -1;
    if (index < 0) {
        GAchtung("Unknown resistance: %s", type.c_str());
        return c.push_bool(false);
    }
    const std::int32_t low = c.rounded(2);
    // With two arguments the range shrinks to one value: (type, 10) sets 10 to 10, while (type,
    // 10, 15) sets 10 to 15. Both bounds are rounded to whole numbers.
    const std::int32_t high = c.argc >= 3 ? c.rounded(3) : low;
    a->set_damage(index, low, high);
    return c.push_bool(true);
}

int atk_min_time(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    const float seconds = c.number(1);
    // The time is kept in the context, where atom_spawn later compares its own time with it, and
    // is also handed to the arena when there is one.
    c.context->latest_event_time = seconds;
    if (game_location_arena_c* arena = c.arena()) arena->raise_max_time(seconds);
    return 0;
}

// True comes back for any single argument, even when there is no attacker or the index is
// negative, so it does not prove that a switch took place.
int change_attack(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc != 1) return c.push_bool(false);
    const std::int32_t index = c.rounded(1);
    client_arena_actor_c* unit = c.context->attacker;
    if (unit != nullptr && index >= 0 && unit->logic_params != nullptr) {
        chessboard_c* b = c.board();
        const std::uint32_t hostility = b != nullptr ? b->hostility_of(unit->side) : 0u;
        unit->logic_params->select_attack(hostility, index);
        // The context holds its own pointer to the running attack, so it must be read again after
        // the selection. Otherwise atk_set_damage, atk_endmove and the rest would go on working on
        // the previous attack.
        c.context->attack = unit->logic_params->current_attack_record();
    }
    return c.push_bool(true);
}

// Gives the script two numbers, damage and killed, as calc_damage finds them for the target.
// Argument 2 is truncated, not rounded, and argument 3 may pick another of the attacker's attacks.
// Without a target or an attack there are no results.
int damage_results(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_damage_results", t);
    client_arena_actor_c* target = c.context->get_target_unit(t);
    if (target == nullptr) return 0;
    aa_attack_c* attack = c.context->attack;
    if (c.argc >= 3) {
        client_arena_actor_c* own = c.context->attacker;
        const std::int32_t n = c.truncated(3);
        // Clearing the pointer first means that a bad index ends in no result instead of quietly
        // falling back to the running attack. With three attacks, 0 to 2 are accepted and 3 is
        // refused.
        attack = nullptr;
        if (own != nullptr && own->logic_params != nullptr && n >= 0 &&
            static_cast<std::size_t>(n) < own->logic_params->attacks.size())
            attack = own->logic_params->attacks[static_cast<std::size_t>(n)].get();
    }
    if (attack == nullptr) return 0;
    damage_result_s result;
    // Only the lowest bit of retaliation counts, so 1 and 3 set the flag while 0 and 2 do not. It
    // has to be in place before calc_damage runs, because the same structure carries the input in
    // and the figures out.
    result.flags = (c.context->retaliation & 1u) != 0 ? DAMAGE_INPUT_FLAG : 0u;
    attack->calc_damage(result, target, 1.0f, 0, 0, c.truncated(2), false, false);
    c.push_int(result.damage);
    c.push_int(result.killed);
    return 2;
}

// Log texts of the attack, wide from the system code page.
int set_log_text(lua_State* L, std::u16string aa_attack_c::*field) {
    call_s c(L);
    aa_attack_c* a = c.context != nullptr ? c.context->attack : nullptr;
    if (a == nullptr || c.argc < 1) return 0;
    // The field comes in as a pointer to member, so log_label and log_image share the argument
    // checks and differ only in the text they overwrite.
    a->*field = attack_set::widen(c.text(1));
    return 0;
}

int log_label(lua_State* L) { return set_log_text(L, &aa_attack_c::log_label); }
int log_image(lua_State* L) { return set_log_text(L, &aa_attack_c::log_image); }

int log_special(lua_State* L) {
    call_s c(L);
    aa_attack_c* a = c.context != nullptr ? c.context->attack : nullptr;
    if (a == nullptr || c.argc < 1) return 0;
    a->special_log = attack_set::widen(c.text(1));
    // With one argument special_log2 keeps what it held before.
    if (c.argc >= 2) a->special_log2 = attack_set::widen(c.text(2));
    return 0;
}

int get_target(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    const std::int32_t i = c.argc >= 1 ? c.rounded(1) : 0;
    const attack_selection_s& s = c.context->targets;
    // Indices start at 0, which is also the default. The second upper bound protects the fixed
    // cells array should count ever exceed kMaxCells.
    if (i < 0 || i >= s.count || i >= attack_selection_s::kMaxCells) return 0;
    chesscell_c* cell = s.cells[i];
    return cell != nullptr ? c.push_cell(cell) : 0;
}

int get_targets_count(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    return c.push_int(c.context->targets.count);
}

int multiselect(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    // direction writes the same selection_mode, so the later of the two calls decides it.
    c.context->selection_mode = c.rounded(1);
    return c.push_bool(true);
}

// Reading and writing use different fields: without an argument the script gets the context's
// direction, while with one the call sets direction_flag and forces selection_mode to 1.
int direction(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 1) return c.push_int(c.context->direction);
    c.context->selection_mode = 1;
    c.context->direction_flag = c.truth(1) ? 1 : 0;
    return c.push_bool(true);
}

int railgun(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    c.context->railgun = c.truth(1) ? 1 : 0;
    return c.push_bool(true);
}

// Lists the cell once, then settles its own-highlight mark from the optional second argument:
// absent or true clears the mark, false sets it, and a string sets a highlight text as well as the
// mark. A repeated call can thus change the mark without adding a second entry.
int marktarget(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_marktarget", t);
    chesscell_c* cell = t.get_cell();
    if (cell == nullptr) return c.push_bool(false);
    if (chessboard_cell_array_c* list = c.context->target_list) {
        if (std::find(list->begin(), list->end(), cell) == list->end()) {
            // Room grows by at least 128 cells at a time, so marking a large area does not
            // reallocate cell by cell.
            if (list->cells.size() == list->cells.capacity()) list->cells.reserve(list->cells.size() + 128);
            list->push_back(cell);
        }
    }
    bool flag = true;
    if (c.is_boolean(2)) {
        flag = c.truth(2);
    } else if (c.is_string(2)) {
        const std::u16string text = attack_set::widen(c.text(2));
        cell->set_highlight(text.c_str(), 0);
        flag = false;
    }
    if (flag)
        cell->marks &= ~CELL_MARK_OWN_HIGHLIGHT;
    else
        cell->marks |= CELL_MARK_OWN_HIGHLIGHT;
    return c.push_bool(true);
}

int unmarktarget(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_unmarktarget", t);
    chesscell_c* cell = t.get_cell();
    if (cell == nullptr) return c.push_bool(false);
    if (chessboard_cell_array_c* list = c.context->target_list) {
        auto& v = list->cells;
        // remove moves the kept cells forward in their old order and erase cuts the leftover tail.
        // A cell that is not listed changes nothing, and the call still answers true.
        v.erase(std::remove(v.begin(), v.end(), cell), v.end());
    }
    return c.push_bool(true);
}

// Arguments add to the list and a bare call empties it, so a script that wants a fresh set has to
// make the bare call first. Targets without a unit are skipped.
int setnodimming(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    std::vector<servlib::hook_s>& list = c.context->no_dimming;
    if (c.argc < 1) {
        list.clear();
        return c.push_bool(true);
    }
    for (int i = 1; i <= c.argc; ++i) {
        script_target_s t;
        c.target(i, "scripted_attack_framework_s::LUAFN_setnodimming", t);
        client_arena_actor_c* unit = t.get_unit();
        if (unit == nullptr) continue;
        if (list.size() == list.capacity()) list.reserve(list.size() + 5);
        list.emplace_back(unit);
    }
    return c.push_bool(true);
}

int resort(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    // The request is raised before the arguments are looked at, so a bare call or a target without
    // a unit still asks for it.
    c.context->resort = 1;
    if (c.argc < 1) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_resort", t);
    client_arena_actor_c* unit = t.get_unit();
    location_arena_data_c* data = c.data();
    if (unit == nullptr) return 0;
    if (data != nullptr) data->resort_units.push_back(unit);
    if (unit->logic_params != nullptr) unit->logic_params->state_flags &= ~STATE_TURN_TAKEN;
    return 0;
}

int is_computer_move(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    return c.push_bool(c.context->computer != 0);
}

int done_timeshift(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 1) return c.push_bool(false);
    c.context->end_of_move_time = c.number(1);
    // The flag beside the time lets a time of 0 be told from no request. next fills its own pair
    // in the same way.
    c.context->end_of_move_request = 1;
    return c.push_bool(true);
}

int next(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    c.context->next_selection_time = c.number(1);
    c.context->next_selection_request = 1;
    return 0;
}

int dmg_timeshift(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 2) return c.push_bool(false);
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_dmg_timeshift", t);
    return c.push_bool(c.context->set_damage_time(t, c.number(2)));
}

int add_exp(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    // Each call is rounded before it is added: 10 and then 5 raise the total by 15, but 0.4 twice
    // adds nothing.
    c.context->experience += c.rounded(1);
    return 0;
}

// (name, value) goes into the context's stored_values at once. (target, name, value, delay) posts
// an event for the unit's own values, with a delay of 0 when the fourth argument is missing.
// val_restore tells the two stores apart by its argument count as well.
int val_store(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    if (c.argc == 2) {
        servlib::storage_folder_c* folder = c.context->stored_values;
        if (folder == nullptr) return 0;
        const std::string name = c.text(1);
        // The last constructor argument is the value's stack position: 2 here, but 3 in the
        // targeted form, where the target pushes everything up by one.
        folder->put(new storage_variant_c(name.c_str(), c.stack, 2));
        return c.push_bool(true);
    }
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_val_store", t);
    client_arena_actor_c* unit = c.context->get_target_unit(t);
    if (unit == nullptr) return 0;
    const std::string name = c.text(2);
    // The value is taken off the Lua stack now, since its slot no longer belongs to this call once
    // the function has returned and the delayed event runs.
    const storage_variant_c value(name.c_str(), c.stack, 3);
    const float delay = c.argc >= 4 ? c.number(4) : 0.0f;
    scripted_attack_framework_s::post_event(
        *c.context, std::make_unique<attack_local_events::val_store::move_event_temp_s>(&unit->values, value), delay);
    return c.push_bool(true);
}

// A stored value as the script gets it back. A unit that has left the
// battle since it was stored reads as nothing.
int push_stored(const call_s& c, const servlib::storage_folder_c* folder, const std::string& name) {
    const servlib::storage_item_base_c* item = folder != nullptr ? folder->find_item(name.c_str()) : nullptr;
    if (item == nullptr) return 0;
    // This check is what makes the static_cast valid, so no other item class may report the same
    // kind. Items of other kinds go back as text.
    if (item->kind() == storage_variant_c::kKind) {
        const auto* v = static_cast<const storage_variant_c*>(item);
        // The unit pointer is only compared with the arena's current units here, not followed,
        // because the unit may be gone. A value with a cell skips the test, and without arena data
        // the unit counts as absent.
        if (v->cell() == nullptr && v->unit() != nullptr) {
            location_arena_data_c* data = c.data();
            const bool present =
                data != nullptr && std::find(data->units.begin(), data->units.end(), v->unit()) != data->units.end();
            if (!present) {
                // An explicit nil is one result, unlike the missing item above, which gives none.
                lua_pushnil(c.stack.GetState());
                return 1;
            }
        }
        return v->push(c.stack);
    }
    return c.push_text(item->get_str().c_str());
}

int val_restore(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    if (c.argc == 1) return push_stored(c, c.context->stored_values, c.text(1));
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_val_restore", t);
    client_arena_actor_c* unit = c.context->get_target_unit(t);
    if (unit == nullptr) return 0;
    return push_stored(c, &unit->values, c.text(2));
}

// The null pair ends the list and must stay last, since no length is passed along with the table.
const luaL_Reg k_bodies[] = {
    {"atk_class", &atk_class},
    {"atk_name", &atk_name},
    {"is_base_attack", &is_base_attack},
    {"get_cycle", &get_cycle},
    {"get_custom_param", &get_custom_param},
    {"atk_endmove", &atk_endmove},
    {"atk_set_damage", &atk_set_damage},
    {"atk_min_time", &atk_min_time},
    {"change_attack", &change_attack},
    {"damage_results", &damage_results},
    {"log_label", &log_label},
    {"log_image", &log_image},
    {"log_special", &log_special},
    {"get_target", &get_target},
    {"get_targets_count", &get_targets_count},
    {"multiselect", &multiselect},
    {"direction", &direction},
    {"railgun", &railgun},
    {"marktarget", &marktarget},
    {"unmarktarget", &unmarktarget},
    {"setnodimming", &setnodimming},
    {"resort", &resort},
    {"is_computer_move", &is_computer_move},
    {"done_timeshift", &done_timeshift},
    {"next", &next},
    {"dmg_timeshift", &dmg_timeshift},
    {"add_exp", &add_exp},
    {"val_store", &val_store},
    {"val_restore", &val_restore},
    {nullptr, nullptr},
};

}  // namespace attack_set_data

// attack_set_install_sequences adds its table to the same ATTACK set, so both tables share one
// space of names.
void attack_set_install_data() { lua_funcset_c::add_set_bodies(lua_set_e::ATTACK, attack_set_data::k_bodies); }
