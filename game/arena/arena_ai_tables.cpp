/*
 * Builds the Lua tables through which computer-player scripts see units and attacks, and the C
 * functions those tables call back. A scope opens a decision and gives it a generation number;
 * every closure carries an object pointer and that number, and ai_bound refuses it once the
 * decision is over. A unit's plain fields are filled at once, while its attacks and their targets
 * are computed only when a script reads them, which keeps the mutual nesting of units and attacks
 * finite. The remaining helpers read the values that scripts answer.
 */
#include "game/arena/arena_ai_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/lua_value.h"

namespace {

constexpr const char* k_ai_tables_source = "arena_ai_tables.cpp";

// The decision the bound functions belong to (0: none running), how deep
// the scopes nest, and the cell lists the "targets" functions are bound to.
struct ai_tables_state_s {
    // Only counts up, and is raised before use, so the first decision is 1 and 0 stays free to
    // mean that none is running.
    std::uint64_t generation = 0;
    std::uint64_t active = 0;
    std::int32_t depth = 0;
    // The lists are held through pointers so that their addresses stay put while this vector
    // grows; closures keep those addresses.
    std::vector<std::unique_ptr<std::vector<chesscell_c*>>> target_lists;
    std::set<std::string> unknown_parameters;
};

ai_tables_state_s& ai_state() {
    static ai_tables_state_s state;
    return state;
}

void* ai_generation_token() {
    // The number travels as a pointer value and is never dereferenced. A closure made outside a
    // scope carries 0 and can never be used, as ai_bound wants a running decision with the same
    // number.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(ai_state().active));
}

// The object a function is bound to, when the function belongs to the
// running decision; else null (a kept table from an earlier decision).
template <class T>
T* ai_bound(lua_State* state) {
    // Upvalue 1 is the object and upvalue 2 the generation, in the order ai_closure passes them.
    // The generation is checked first because the object of an earlier decision may be gone by
    // now.
    const auto token = reinterpret_cast<std::uintptr_t>(lua_touserdata(state, lua_upvalueindex(2)));
    const ai_tables_state_s& s = ai_state();
    if (s.active == 0 || token != static_cast<std::uintptr_t>(s.active)) {
        DAchtung("%s", "[computer player] a table of an earlier decision was used");
        return nullptr;
    }
    // The pointer comes back from void* with no type check, so T must be exactly the type that was
    // given to ai_closure for this function.
    return static_cast<T*>(lua_touserdata(state, lua_upvalueindex(1)));
}

std::unique_ptr<lua_CClosureValue> ai_closure(lua_CFunction function, const void* object) {
    return std::make_unique<lua_CClosureValue>(function, const_cast<void*>(object), ai_generation_token());
}

void ai_set(lua_TableValue& table, const char* name, float value) {
    arena_ai_slot(table, name) = std::make_unique<lua_NumberValue>(value);
}
// Numbers are stored as float, so whole values are exact only up to 16777216; 16777217 would reach
// the script as 16777216.
void ai_set_int(lua_TableValue& table, const char* name, std::int64_t value) {
    ai_set(table, name, static_cast<float>(value));
}
void ai_set_bool(lua_TableValue& table, const char* name, bool value) {
    arena_ai_slot(table, name) = std::make_unique<lua_BooleanValue>(value);
}
void ai_set_text(lua_TableValue& table, const char* name, const char* text) {
    arena_ai_slot(table, name) = std::make_unique<lua_StringValue>(text != nullptr ? text : "");
}

// The metatable entries of a folder view: reads and writes texts in it.
void ai_folder_view(lua_TableValue& table, servlib::storage_folder_c* folder) {
    // Lua consults these two entries only for keys the table itself lacks. Fields set directly,
    // such as a spell's name and duration, are therefore answered from the table and hide folder
    // items of the same name.
    table.metatable()[arena_ai_key("__index").clone()] = ai_closure(&arena_ai_folder_get, folder);
    table.metatable()[arena_ai_key("__newindex").clone()] = ai_closure(&arena_ai_folder_set, folder);
}

// The caller passes its own line number, so the fatal message points at the place that needed the
// arena.
game_location_arena_c* ai_arena_of(const client_arena_actor_c* unit, int line) {
    auto* arena = unit != nullptr && unit->atom != nullptr ? dynamic_cast<game_location_arena_c*>(unit->atom->location())
                                                           : nullptr;
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", k_ai_tables_source, line);
    return arena;
}

client_arena_actor_c* ai_unit_of(atom_c* atom) {
    return atom != nullptr ? dynamic_cast<client_arena_actor_c*>(atom->client()) : nullptr;
}

// The cell named by target.cell on the current location's board (an arena,
// else fatal), and the arena unit standing there; null (after the message)
// when the cell holds none. A non-unit atom there is reported alike: a
// script's cell id must not end the game.
client_arena_actor_c* ai_target_unit(lua_State* state, game_location_arena_c* arena, chesscell_c** cell_out,
                                     const char* message) {
    // Stays 0 when the argument is no table or has no numeric cell. The value is clamped before
    // the cast, because converting an out-of-range double to an integer is undefined; NaN passes
    // through a clamp and so needs its own case.
    std::int32_t id = 0;
    if (lua_istable(state, 1)) {
        lua_getfield(state, 1, "cell");
        if (lua_isnumber(state, -1)) {
            const double v = lua_tonumber(state, -1);
            id = std::isnan(v) ? 0 : static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
        }
        // lua_getfield pushes something even for a missing field, so the pop has to happen whether
        // or not it was a number.
        lua_pop(state, 1);
    }
    chesscell_c* cell = arena != nullptr && arena->board ? arena->board->get_cell_by_id(id) : nullptr;
    client_arena_actor_c* unit = cell != nullptr ? ai_unit_of(cell->get_atom()) : nullptr;
    if (unit == nullptr) {
        DAchtung("%s", message);
        return nullptr;
    }
    if (cell_out != nullptr) *cell_out = cell;
    return unit;
}

arena_form_port_c* ai_form() {
    game_ui_port_c* ui = arena_game_ui();
    return ui != nullptr ? ui->get_arena_form() : nullptr;
}

void ai_push_text(lua_State* state, const std::string& text) { lua_pushlstring(state, text.data(), text.size()); }

std::int32_t ai_parameter(lua_State* state, const arena_actor_logic_params_s& block, bool base) {
    // The name is the first argument, so scripts call par("name") with a dot; a colon call would
    // put the table there and read as the empty name. An unknown name answers 0.
    const char* name = lua_isstring(state, 1) ? lua_tostring(state, 1) : "";
    const std::int32_t index = get_unit_param_index(name);
    if (index < 0 || index >= PARAM_COUNT) {
        ai_tables_state_s& s = ai_state();
        // One report per name (a bounded memory: a script may make names).
        if (s.unknown_parameters.size() < 256 && s.unknown_parameters.insert(name).second)
            DAchtung("[computer player] unknown parameter name: %s", name);
        return 0;
    }
    const param_slot_s& slot = block.params[index];
    return base ? slot.base : slot.effective();
}

}  // namespace

// ---- the decision scope ---------------------------------------------------------------------

arena_ai_scope_c::arena_ai_scope_c() {
    ai_tables_state_s& s = ai_state();
    // Only the outermost scope starts a new decision. If it gets generation 7, a scope nested in
    // it keeps 7 and tables made before it stay usable; the next outermost scope gets 8.
    if (s.depth++ == 0) s.active = ++s.generation;
}

arena_ai_scope_c::~arena_ai_scope_c() {
    ai_tables_state_s& s = ai_state();
    if (--s.depth == 0) {
        // From here ai_bound turns every closure away, which matters because the target lists they
        // point to are freed on the next line.
        s.active = 0;
        s.target_lists.clear();
    }
}

// ---- keys -----------------------------------------------------------------------------------

const lua_BaseValue& arena_ai_key(const char* name) {
    // The names are the program's own texts, each at one address: the
    // address finds the key with no hashing of the text (which is still
    // compared, should an address come to hold another text).
    static std::unordered_map<const char*, const lua_StringValue*> by_address;
    // Neither map ever drops an entry, so the returned reference stays good for the whole run.
    const auto known = by_address.find(name);
    if (known != by_address.end() && name != nullptr && std::strcmp(known->second->c_str(), name) == 0)
        return *known->second;
    // The program's own field names: a few dozen, kept for the run.
    static std::unordered_map<std::string_view, std::unique_ptr<lua_StringValue>> keys;
    const std::string_view text(name != nullptr ? name : "");
    auto found = keys.find(text);
    if (found == keys.end()) {
        auto key = std::make_unique<lua_StringValue>(name);
        // The map's key is a view, so it must look at the text inside the stored key object and
        // not at the caller's name, which may be temporary. Moving the pointer into the map leaves
        // that text where it is.
        const std::string_view stored(key->c_str());
        found = keys.emplace(stored, std::move(key)).first;
    }
    // Bounded: a name made at run time would add an address per call.
    if (known != by_address.end())
        known->second = found->second.get();
    else if (name != nullptr && by_address.size() < 512)
        by_address.emplace(name, found->second.get());
    return *found->second;
}

std::unique_ptr<lua_BaseValue>& arena_ai_slot(lua_TableValue& table, const char* name) {
    return table.slot_by_key(arena_ai_key(name));
}

// ---- descriptions ---------------------------------------------------------------------------

void arena_ai_describe_unit(lua_TableValue& table, client_arena_actor_c* unit) {
    // A null unit leaves the table untouched, and a unit without logic parameters gets only its
    // name.
    if (unit == nullptr) return;
    ai_set_text(table, "name", unit->atom != nullptr ? unit->atom->name().c_str() : "");
    arena_actor_logic_params_s* block = unit->logic_params;
    if (block == nullptr) return;
    ai_set_int(table, "level", block->level);
    ai_set_int(table, "leadship", block->leadership_value);
    ai_set_int(table, "initial_units", block->initial_count);
    ai_set_int(table, "units", block->count);
    ai_set_int(table, "totalhp", block->total_health());
    ai_set_int(table, "hp", block->top_health);
    // Once the turn is taken the script sees 0 action points, even if some movement is left.
    ai_set_int(table, "ap", (block->state_flags & STATE_TURN_TAKEN) != 0 ? 0 : block->movement_left);
    ai_set_bool(table, "thrower", (block->state_flags & STATE_THROWER) != 0);
    // Unlike the numbers above, which are copies, these read the block when called and so follow
    // changes made during the decision.
    arena_ai_slot(table, "par") = ai_closure(&arena_ai_par, block);
    arena_ai_slot(table, "par_base") = ai_closure(&arena_ai_par_base, block);

    // The nested tables are filled where they stay (a copy would cost as
    // much again).
    auto spells_made = std::make_unique<lua_TableValue>();
    lua_TableValue& spells = *spells_made;
    std::int32_t n = 0;
    for (const auto& entry : block->spells) {
        if (!entry || entry->spell == nullptr) continue;
        // The view below needs a folder to point to, so a missing one is made and stays with the
        // spell entry; what a script writes is kept there.
        if (!entry->parameters) entry->parameters = std::make_unique<servlib::storage_folder_c>("");
        const char* name = entry->spell->name().c_str();
        auto effect = std::make_unique<lua_TableValue>();
        ai_set_text(*effect, "name", name);
        ai_set_int(*effect, "duration", entry->duration);
        ai_folder_view(*effect, entry->parameters.get());
        // Each spell appears twice: as a description under its number and as true under its name.
        // Two spells a and b give spells[1], spells[2], spells.a, spells.b and n = 2. Skipped
        // entries leave no gap in the numbers.
        spells.slot_by_index(++n) = std::move(effect);
        spells.slot_by_name(name) = std::make_unique<lua_BooleanValue>(true);
    }
    ai_set_int(spells, "n", n);
    arena_ai_slot(table, "spells") = std::move(spells_made);

    auto sdata = std::make_unique<lua_TableValue>();
    // Writes to sdata go straight into the unit's own values, so they last beyond this table.
    ai_folder_view(*sdata, &unit->values);
    arena_ai_slot(table, "sdata") = std::move(sdata);

    // Reached only for keys not set above; it is what makes "atks" appear on demand.
    table.metatable()[arena_ai_key("__index").clone()] = ai_closure(&arena_ai_unit_index, unit);
}

void arena_ai_attack_cells(aa_attack_c* attack, game_location_arena_c* arena, std::uint32_t side,
                           chessboard_cell_array_c& list) {
    // Shared by the attack list and the damage forecast, so both work out reach the same way. The
    // arena form, when there is one, has its action mode cleared before the cells are computed.
    list.clear();
    if (arena_form_port_c* form = ai_form()) form->clear_action_mode();
    aa_attack_c::calc_avcells(attack, arena, side, list, nullptr, true);
}

void arena_ai_build_attack_list(lua_TableValue& list, client_arena_actor_c* unit) {
    if (unit == nullptr) return;
    game_location_arena_c* arena = ai_arena_of(unit, __LINE__);
    location_arena_data_c* data = arena->battle_data();
    arena_actor_logic_params_s* block = unit->logic_params;
    const arena_belligerent_c* side = data != nullptr ? data->get_belligerent(unit->get_belligerent()) : nullptr;
    if (side == nullptr || block == nullptr || block->attacks.empty()) return;
    // When this parameter is not zero, chain heads other than the base attack are left out of the
    // list.
    const bool disspec = block->params[PARAM_DISSPEC].effective() != 0;
    chessboard_cell_array_c cells;
    for (std::size_t i = 0; i < block->attacks.size(); ++i) {
        aa_attack_c* attack = block->attacks[i].get();
        if (attack == nullptr || attack->has_flag(ATTACK_DISABLED) || attack->has_flag(ATTACK_AI_IGNORE)) continue;
        if (!arena_actor_logic_params_s::attack_available(*attack, side->hostility)) continue;
        const bool base = attack->has_flag(ATTACK_BASE_ATTACK);
        if (!attack->has_flag(ATTACK_CHAIN_HEAD)) {
            // A later member of a chain: the base entry takes its reach.
            if (!base) continue;
            // The head must come earlier in the attack list for its entry to exist here. With a
            // head of distance 1 and a later member of distance 5 the entry ends with distance 5,
            // while its cells, damage and name stay those of the head. Without a table entry the
            // slot is left empty.
            lua_slot_t& slot = arena_ai_slot(list, "base");
            if (!slot || slot->type() != LUA_TTABLE) {
                slot.reset();
                continue;
            }
            auto& entry = static_cast<lua_TableValue&>(*slot);
            ai_set_int(entry, "distance", attack->distance);
            if (std::strcmp(attack->type_name, "throw") == 0) ai_set(entry, "penalty", attack->throw_penalty());
            continue;
        }
        if (!base && disspec) continue;
        // The attack is made the unit's selected one before its reach is computed, so building the
        // list changes the unit's selection.
        block->select_attack(side->hostility, static_cast<std::int32_t>(i));
        arena_ai_attack_cells(attack, arena, side->id, cells);
        // An attack that reaches nothing still gets one cell, the unit's own, when that can be
        // found.
        if (cells.empty()) {
            if (chesscell_c* own = aa_attack_c::unit_cell(arena, unit)) cells.push_back(own);
        }

        auto entry_made = std::make_unique<lua_TableValue>();
        lua_TableValue& entry = *entry_made;
        auto cell_list = std::make_unique<lua_TableValue>();
        auto targets = std::make_unique<std::vector<chesscell_c*>>();
        std::int32_t j = 0;
        for (chesscell_c* c : cells) {
            auto one = std::make_unique<lua_TableValue>();
            ai_set_int(*one, "cell", c->id);
            cell_list->slot_by_index(++j) = std::move(one);
            // The cell list holds every reachable cell, the target list only those where an arena
            // unit stands now.
            if (ai_unit_of(c->get_atom()) != nullptr) targets->push_back(c);
        }
        ai_set_int(*cell_list, "n", j);
        arena_ai_slot(entry, "cells") = std::move(cell_list);
        auto target_view = std::make_unique<lua_TableValue>();
        ai_set_int(*target_view, "n", static_cast<std::int64_t>(targets->size()));
        target_view->metatable()[arena_ai_key("__index").clone()] =
            ai_closure(&arena_ai_targets_index, targets.get());
        // The closure above took the raw address, so the list is handed to the decision state
        // instead of being freed at the end of this pass. It lives until the outermost scope
        // closes.
        ai_state().target_lists.push_back(std::move(targets));
        arena_ai_slot(entry, "targets") = std::move(target_view);

        attack_damage_range_s range;
        attack->get_damage_range(range);
        ai_set_int(entry, "dmgmin", range.min);
        ai_set_int(entry, "dmgmax", range.max);
        // Added as doubles, so two large values cannot overflow; 3 and 8 give 5.5.
        ai_set(entry, "dmgavg",
               static_cast<float>((static_cast<double>(range.min) + static_cast<double>(range.max)) * 0.5));
        ai_set_text(entry, "name", attack->name.c_str());
        if (std::strcmp(attack->type_name, "moveattack") == 0) {
            // Each name is tied to one bit of the options. A value of 36 has bits 2 and 5 set, so
            // _3in1 and nomove are true and the other five are false. Attacks of other types do
            // not get these fields.
            const std::uint32_t bits = attack->move_options();
            static const std::pair<const char*, int> kMeleeBits[] = {
                {"friend_damage", 0}, {"_3in1", 2}, {"_6in1", 3}, {"nomove", 5},
                {"_return", 6},       {"superhitback", 8}, {"long2", 9}};
            for (const auto& [key, bit] : kMeleeBits) ai_set_bool(entry, key, ((bits >> bit) & 1u) != 0);
        }
        ai_set_text(entry, "class", attack->type_name);
        ai_set_int(entry, "distance", attack->distance);
        ai_set(entry, "penalty", std::strcmp(attack->type_name, "throw") == 0 ? attack->throw_penalty() : 1.0f);
        // Both closures hold the attack's address, so the unit's attack list must not be rebuilt
        // while a decision is running.
        arena_ai_slot(entry, "calc_damage") = ai_closure(&arena_ai_atk_calc_damage, attack);
        arena_ai_slot(entry, "applicable") = ai_closure(&arena_ai_atk_applicable, attack);
        auto custom = std::make_unique<lua_TableValue>();
        // Only reading is bound: a script's assignment lands in the Lua table and leaves the
        // attack's own parameters unchanged.
        custom->metatable()[arena_ai_key("__index").clone()] = ai_closure(&arena_ai_folder_get, &attack->custom_params);
        arena_ai_slot(entry, "custom_params") = std::move(custom);
        // The base attack is found under "base" whatever its name is. The others go by name, and a
        // later attack with the same name replaces the earlier entry.
        if (base)
            arena_ai_slot(list, "base") = std::move(entry_made);
        else
            list.slot_by_name(attack->name.c_str()) = std::move(entry_made);
    }
}

// ---- answers --------------------------------------------------------------------------------

std::string arena_ai_value_text(const lua_BaseValue* value) {
    // Null and types without a text form, such as tables, give an empty text. Numbers keep six
    // significant digits: 12 becomes "12" and 1234567 becomes "1.23457e+06".
    if (value == nullptr) return {};
    switch (value->type()) {
    case LUA_TBOOLEAN: return static_cast<const lua_BooleanValue*>(value)->value() ? "true" : "false";
    case LUA_TNUMBER: {
        char text[64];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(static_cast<const lua_NumberValue*>(value)->value()));
        return text;
    }
    case LUA_TSTRING: return static_cast<const lua_StringValue*>(value)->c_str();
    default: return {};
    }
}

std::unique_ptr<lua_BaseValue> arena_ai_call_global(LuaStateMachine_c& lua, const char* name) {
    return lua_call_global(lua, name, {});
}

const lua_BaseValue* arena_ai_field(const lua_BaseValue* table, const char* name) {
    // Looks only at the table's own entries, so nothing behind an __index function is found. The
    // answer belongs to the table and must not outlive it.
    if (table == nullptr || table->type() != LUA_TTABLE) return nullptr;
    const auto& entries = static_cast<const lua_TableValue*>(table)->entries();
    auto it = entries.find(&arena_ai_key(name));
    return it != entries.end() ? it->second.get() : nullptr;
}

const lua_BaseValue* arena_ai_item(const lua_BaseValue* table, std::int32_t index) {
    if (table == nullptr || table->type() != LUA_TTABLE) return nullptr;
    const auto& entries = static_cast<const lua_TableValue*>(table)->entries();
    // Numeric keys are floats, so the index is converted the same way. The key lives only for this
    // lookup, which works because entries are matched by value and not by address.
    const lua_NumberValue key(static_cast<float>(index));
    auto it = entries.find(static_cast<const lua_BaseValue*>(&key));
    return it != entries.end() ? it->second.get() : nullptr;
}

bool arena_ai_integer(const lua_BaseValue* value, std::int32_t& out) {
    // Set first, so a false answer leaves 0 in out. False means that there is no number at all:
    // null, another type, or a text that does not begin with one.
    out = 0;
    if (value == nullptr) return false;
    double number = 0.0;
    switch (value->type()) {
    case LUA_TBOOLEAN: out = static_cast<const lua_BooleanValue*>(value)->value() ? 1 : 0; return true;
    case LUA_TNUMBER: number = static_cast<const lua_NumberValue*>(value)->value(); break;
    case LUA_TSTRING: {
        const char* text = static_cast<const lua_StringValue*>(value)->c_str();
        char* end = nullptr;
        // Only the start of the text has to be a number: "12abc" gives 12, while "abc" is refused.
        number = std::strtod(text, &end);
        if (end == text) return false;
        break;
    }
    default: return false;
    }
    // NaN counts as a number and answers 0. Everything else is clamped before the cast and cut
    // toward zero, so -2.7 gives -2 and 3e10 gives 2147483647.
    if (std::isnan(number)) return true;
    number = std::trunc(std::clamp(number, -2147483648.0, 2147483647.0));
    out = static_cast<std::int32_t>(number);
    return true;
}

// ---- the bound functions --------------------------------------------------------------------

int arena_ai_par(lua_State* state) {
    const auto* block = ai_bound<arena_actor_logic_params_s>(state);
    // Returning 0 means no results, so a script holding a table from an earlier decision gets nil
    // instead of a value read through an old pointer. The other bound functions follow the same
    // rule.
    if (block == nullptr) return 0;
    lua_pushnumber(state, static_cast<float>(ai_parameter(state, *block, false)));
    return 1;
}

int arena_ai_par_base(lua_State* state) {
    const auto* block = ai_bound<arena_actor_logic_params_s>(state);
    if (block == nullptr) return 0;
    lua_pushnumber(state, static_cast<float>(ai_parameter(state, *block, true)));
    return 1;
}

int arena_ai_folder_get(lua_State* state) {
    const auto* folder = ai_bound<servlib::storage_folder_c>(state);
    if (folder == nullptr) return 0;
    // As an __index function this receives the table first and the key second. A missing item
    // answers an empty text, not nil, so a script cannot tell it from an item that is empty.
    const char* key = lua_isstring(state, 2) ? lua_tostring(state, 2) : "";
    const servlib::storage_item_base_c* item = folder->find_item(key);
    ai_push_text(state, item != nullptr ? std::string(item->get_str().c_str()) : std::string());
    return 1;
}

int arena_ai_folder_set(lua_State* state) {
    auto* folder = ai_bound<servlib::storage_folder_c>(state);
    if (folder == nullptr) return 0;
    const char* key = lua_isstring(state, 2) ? lua_tostring(state, 2) : "";
    std::string value;
    // Numbers arrive here too, as Lua counts them as convertible to text. Booleans become "true"
    // or "false"; anything else, nil included, is stored as an empty text.
    if (lua_isstring(state, 3))
        value = lua_tostring(state, 3);
    else if (lua_isboolean(state, 3))
        value = lua_toboolean(state, 3) ? "true" : "false";
    folder->put(new servlib::storage_str_c(key, value.c_str()));
    lua_pushboolean(state, 1);
    return 1;
}

int arena_ai_unit_index(lua_State* state) {
    auto* unit = ai_bound<client_arena_actor_c>(state);
    if (unit == nullptr) return 0;
    const char* key = lua_type(state, 2) == LUA_TSTRING ? lua_tostring(state, 2) : "";
    // Any other absent field reads as nil. The list is not stored in the table, so each read of
    // "atks" builds it again; a script that needs it repeatedly does better to keep it in a local.
    if (std::strcmp(key, "atks") != 0) return 0;
    lua_TableValue list;
    arena_ai_build_attack_list(list, unit);
    list.push(state);
    return 1;
}

int arena_ai_targets_index(lua_State* state) {
    const auto* cells = ai_bound<std::vector<chesscell_c*>>(state);
    if (cells == nullptr || !lua_isnumber(state, 2)) return 0;
    const double k = lua_tonumber(state, 2);
    // Written as a negated comparison so that NaN is refused as well. Lua counts from 1: with
    // three cells, 3 picks the element at 2, 2.7 is cut to 2 and picks the element at 1, and 3.5
    // is out of range.
    if (!(k >= 1.0) || k > static_cast<double>(cells->size())) return 0;
    chesscell_c* cell = (*cells)[static_cast<std::size_t>(k) - 1];
    // The cell is read again now, since the unit may have left after the list was made. An empty
    // cell reads as nil, but an atom that is no arena unit is fatal here.
    atom_c* atom = cell->get_atom();
    if (atom == nullptr) return 0;
    client_arena_actor_c* unit = ai_unit_of(atom);
    if (unit == nullptr) FatalError("NULL pointer conversion: %s:%i", k_ai_tables_source, __LINE__);
    lua_TableValue description;
    // The target gets a full description of its own, so a script can go on to its "atks" in turn.
    arena_ai_describe_unit(description, unit);
    ai_set_int(description, "cell", cell->id);
    description.push(state);
    return 1;
}

int arena_ai_atk_applicable(lua_State* state) {
    auto* attack = ai_bound<aa_attack_c>(state);
    if (attack == nullptr) return 0;
    game_location_c* where = g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location()
                                                                             : nullptr;
    auto* arena = dynamic_cast<game_location_arena_c*>(where);
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", k_ai_tables_source, __LINE__);
    client_arena_actor_c* unit = ai_target_unit(state, arena, nullptr, "atk.applicable tragical error");
    if (unit == nullptr) return 0;
    bool applies = true;
    if (unit->logic_params != nullptr) {
        const servlib::buf_granula_c& features = unit->logic_params->features;
        // One match with the excluded features rules the target out. Required features are tested
        // only if the attack names some, and a target without logic parameters is taken as
        // applicable.
        if (attack->has_nfeatures(features)) applies = false;
        if (applies && !attack_bits_empty(attack->features) && !attack->has_features(features)) applies = false;
    }
    lua_pushboolean(state, applies ? 1 : 0);
    return 1;
}

int arena_ai_atk_calc_damage(lua_State* state) {
    auto* attack = ai_bound<aa_attack_c>(state);
    if (attack == nullptr) return 0;
    // The arena comes from the attack's owner here, while arena_ai_atk_applicable takes it from
    // the session's current location.
    client_arena_actor_c* attacker = attack->owner;
    game_location_arena_c* arena = ai_arena_of(attacker, __LINE__);
    chesscell_c* cell = nullptr;
    client_arena_actor_c* target = ai_target_unit(state, arena, &cell, "atk.calc_damage tragical error");
    if (target == nullptr || target->logic_params == nullptr) return 0;
    aa_attack_c* used = attack;
    // For the base attack the reach is computed afresh with that attack selected. If the target's
    // cell is in reach and names an attack of its own, that one is used for the forecast;
    // otherwise the bound attack stays. The unit's selection is changed by this.
    if (attack->has_flag(ATTACK_BASE_ATTACK) && attacker->logic_params != nullptr) {
        attacker->logic_params->select_base_attack();
        chessboard_cell_array_c cells;
        arena_ai_attack_cells(attacker->logic_params->current_attack_record(), arena, attacker->get_belligerent(),
                              cells);
        if (std::find(cells.begin(), cells.end(), cell) != cells.end() && cell->cell_attack != nullptr)
            used = cell->cell_attack;
    }
    const float factor = used->get_damage_factor(aa_attack_c::unit_cell(arena, attacker), cell, -1);
    // The mode used when the script gives no second argument. A numeric one replaces it, cut
    // toward zero and clamped, with NaN read as 0.
    std::int32_t mode = 3;
    if (lua_isnumber(state, 2)) {
        const double v = lua_tonumber(state, 2);
        mode = std::isnan(v) ? 0 : static_cast<std::int32_t>(std::trunc(std::clamp(v, -2147483648.0, 2147483647.0)));
    }
    damage_result_s result;
    // The flag goes in set and is read again after the calculation: "hitback" tells whether it is
    // still there.
    result.flags = DAMAGE_STRIKE_BACK;
    used->calc_damage(result, target, factor, 0, 0, mode, false, false);
    lua_TableValue answer;
    ai_set_int(answer, "damage", result.damage);
    ai_set_int(answer, "dead", result.killed);
    ai_set_int(answer, "hp", result.new_health);
    ai_set_int(answer, "units", result.new_count);
    ai_set_bool(answer, "hitback", (result.flags & DAMAGE_STRIKE_BACK) != 0);
    answer.push(state);
    return 1;
}
