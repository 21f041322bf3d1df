// Counter arithmetic of item templates: effective values, storing within a
// counter's rules, the change report with its script hooks, and a worn
// item's "mods".
#include "game/army/item_builder.h"

#include "game/core/achtung.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/text/number_text.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <lua.h>
}

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace item_counters_local {

// Set by run_listeners before it walks the callbacks, because item_change_callback_fn has no
// parameter for the unit. A listener that needs the unit, as on_counter_change does for its script
// context, must read it from here during the call.
logic_unit_c* g_notify_unit = nullptr;
// True for announcements through notify_count_limit, notify_count and notify_limit, false for real
// changes reported by notify. The listeners run either way; the flag only makes on_counter_change
// return before it reaches the script.
bool g_notify_suppressed = false;

std::int32_t stored_int(const storage_folder_c& entry, const char* name) { return entry.get_int(name, 0); }

// Calls the global function with the pushed arguments (the caller has
// pushed the Logic context); true with `results` values on the stack (the
// caller restores the top), false when there is no state, no function or
// the call failed.
template <class Push>
bool call_logic_hook(lua_funcset_c* lua, const char* function, int arguments, int results, Push&& push) {
    // The arguments number must match what push puts on the stack, and the function has to be
    // fetched before push runs, since Lua expects a function below its arguments. An early return
    // leaves the caller's context on the stack, which is why callers record the top before pushing
    // that context.
    if (lua == nullptr) return false;
    lua_State* state = lua->GetLuaStateMachine();
    LuaStack_c stack(state);
    if (!stack.GetGlobalFunction(function)) return false;
    push(state);
    return lua->Call(arguments, results);
}

}  // namespace item_counters_local

logic_unit_c* item_notify_unit() { return item_counters_local::g_notify_unit; }
bool item_notify_suppressed() { return item_counters_local::g_notify_suppressed; }

// Reads the stored children of the entry on each call. When the template's flag for the counter is
// set, the base goes through apply_percent_mods with its two modifier children; otherwise the base
// is returned as stored. Index 2 has no modifiers, and an unknown index reads 0.
std::int32_t item_builder_c::get_counter(const storage_folder_c& entry, std::int32_t index) const {
    using item_counters_local::stored_int;
    // A template without a counter record has no flags, so its count and limit read as stored.
    const std::uint32_t flags = counter_ ? counter_->flags : 0;
    switch (index) {
    case 0:
        if ((flags & item_counter_count_mods) != 0) {
            std::int32_t v[3];
            stored_counter_ints(entry, kCounterCountNames, v);
            return apply_percent_mods(v[0], v[1], v[2]);
        }
        return stored_int(entry, "count");
    case 1:
        if ((flags & item_counter_limit_mods) != 0) {
            std::int32_t v[3];
            stored_counter_ints(entry, kCounterLimitNames, v);
            return apply_percent_mods(v[0], v[1], v[2]);
        }
        return stored_int(entry, "limit");
    case 2:
        return stored_int(entry, "moral");
    default:
        return 0;
    }
}

// Must give the same results as get_counter for indices 0 and 1, so a change to the modifier rules
// belongs in both. Both outputs are written on every call.
void item_builder_c::get_counters(const storage_folder_c& entry, std::int32_t* count, std::int32_t* limit) const {
    // The names of both counters and their modifiers; the flags say which
    // of them count.
    static constexpr std::array<entry_name_s, 6> kNames{"count", "%count", "%cpr", "limit", "%limit", "%lpr"};
    // The order of kNames fixes the meaning of v: 0 to 2 are the count with its modifiers, 3 to 5
    // the limit with its own. The modifiers are fetched even when the flags leave them unused.
    const std::uint32_t flags = counter_ ? counter_->flags : 0;
    storage_item_base_c* found[6];
    find_named_children(entry, kNames, found);
    std::int32_t v[6];
    // An absent child counts as 0, the same default that stored_int uses.
    for (std::size_t k = 0; k < 6; ++k) v[k] = found[k] != nullptr ? found[k]->get_int(0) : 0;
    *count = (flags & item_counter_count_mods) != 0 ? apply_percent_mods(v[0], v[1], v[2]) : v[0];
    *limit = (flags & item_counter_limit_mods) != 0 ? apply_percent_mods(v[3], v[4], v[5]) : v[3];
}

// Works in three steps: apply the rules of the counter to the value, store it in the entry, then
// fill the record if the value changed. It calls no listener itself; the caller passes the record
// to notify. A template without a counter record stores the value unchecked and reports nothing.
void item_builder_c::set_counter(item_counter_change_s& record, logic_unit_c* unit, storage_folder_c& entry,
                                 std::int32_t value, std::int32_t index, bool raw) const {
    // Reset first, so that each early return hands back a record without a unit, which notify
    // ignores, instead of an older report.
    record = item_counter_change_s{};
    const char* counter_name = item_counter_name(index);
    if (counter_name == nullptr) return;
    const std::uint32_t flags = counter_ ? counter_->flags : 0;
    std::int64_t d = 0;
    // With modifiers the change goes to the base, and the report shows the
    // effective value before and after.
    bool effective = false;
    std::int32_t before = 0;
    // Only a non-raw count with modifiers takes this path. The difference from the effective count
    // is moved onto the base: if a base of 100 reads as 120 and 130 is asked for, d is 10, the
    // base becomes 110 and the report says 120 to 130. Raw stores use the next branch and write
    // the base directly.
    if (counter_ && index == 0 && !raw && (flags & item_counter_count_mods) != 0) {
        before = get_counter(entry, 0);
        if (value == before) return;
        d = static_cast<std::int64_t>(value) - before;
        effective = true;
    } else if (counter_ && index == 0) {
        // Removal is only requested here: the entry keeps its stored count, and the caller has to
        // act on record.remove. A report is filled only if the stored count was positive, so
        // dropping an already empty entry stays silent.
        if (value < 0 || (value == 0 && (flags & item_counter_zero_kept) == 0)) {
            const std::int32_t stored = item_counters_local::stored_int(entry, "count");
            record.remove = true;
            if (stored > 0) {
                record.unit = unit;
                record.item = this;
                record.counter = 0;
                record.old_value = stored;
                record.new_value = 0;
            }
            return;
        }
        // A limit of 0 means unlimited. The comparison uses the effective limit, so a limit raised
        // by modifiers lets more be stored: with a limit reading 12, a value of 15 is stored as
        // 12.
        if ((flags & item_counter_no_limit) == 0) {
            const std::int32_t limit = get_counter(entry, 1);
            if (limit != 0 && value > limit) value = limit;
        }
        // Negative requests have already returned above, so this matters only when a negative
        // limit has just pulled the value below zero.
        if ((flags & item_counter_clamp_zero) != 0 && value < 0) value = 0;
    } else if (counter_ && index == 1) {
        // A limit may not fall below the effective count: with 8 held, asking for 5 gives 8. Zero
        // is let through because it means unlimited. This runs before the difference is taken, so
        // the base receives the corrected value.
        if ((flags & item_counter_no_limit) == 0 && value != 0) {
            const std::int32_t count = get_counter(entry, 0);
            if (value < count) value = count;
        }
        // The limit is shifted by difference like the count above, but the raw argument is not
        // consulted here.
        if ((flags & item_counter_limit_mods) != 0) {
            before = get_counter(entry, 1);
            if (value == before) return;
            d = static_cast<std::int64_t>(value) - before;
            effective = true;
        }
    }
    // From here d tells the two ways of storing apart. It is nonzero only on the modifier paths,
    // which return early when nothing changes, so d equal to 0 means that value itself is stored.
    std::int32_t old_value = 0;
    storage_item_base_c* item = entry.find_item(counter_name);
    if (item != nullptr) {
        old_value = item->get_int(0);
        const std::int32_t stored =
            d != 0 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(old_value + d)) : value;
        entry.put(new servlib::storage_int_c(counter_name, stored));
    } else {
        // A missing base reads as 0, so the difference alone becomes the new base.
        entry.add(new servlib::storage_int_c(counter_name, d != 0 ? static_cast<std::int32_t>(d) : value));
        // A large unsorted entry is kept sorted from here on.
        if (!entry.is_sorted() && entry.count() > 16) entry.sort(false);
    }
    // The base read above is replaced by the effective value taken before the store, so that old
    // and new in the report are on the same scale.
    if (effective) old_value = before;
    if (counter_ && old_value != value) {
        record.unit = unit;
        record.item = this;
        record.counter = index;
        record.old_value = old_value;
        record.new_value = value;
    }
}

void item_builder_c::run_listeners(logic_unit_c* unit, std::int32_t counter, std::int32_t old_value,
                                   std::int32_t new_value, bool suppress) const {
    // Both globals must be set before the walk, since the callbacks read them. The callback count
    // is read again on every pass, so a listener added during the walk is also called for this
    // change.
    if (!counter_) return;
    item_counters_local::g_notify_unit = unit;
    item_counters_local::g_notify_suppressed = suppress;
    // By index: a listener may add another (a screen opening).
    for (std::size_t i = 0; i < counter_->callbacks.size(); ++i) counter_->callbacks[i](this, counter, old_value, new_value);
}

// Changes of units other than the hero are dropped without a report. The unit is cleared on every
// path, so passing the same record twice reports it once.
void item_builder_c::notify(item_counter_change_s& record) {
    if (record.unit == nullptr || record.item == nullptr) {
        record.unit = nullptr;
        return;
    }
    if (record.unit == logic_hero_lu()) {
        record.item->run_listeners(record.unit, record.counter, record.old_value, record.new_value, false);
        // Taken in 64 bits because the difference of two 32-bit values can overflow. Only its sign
        // is used, 1 for a gain and -1 for a loss.
        const std::int64_t change = static_cast<std::int64_t>(record.new_value) - record.old_value;
        if (change != 0) logic_ui_set_override_by_name(record.item->name().c_str(), change > 0 ? 1 : -1);
    }
    record.unit = nullptr;
}

// Announces current values, not a change, so both old values are given as 0. The explicit null
// test keeps a null unit from matching if logic_hero_lu() is null as well.
void item_builder_c::notify_count_limit(logic_unit_c* unit, std::int32_t count, std::int32_t limit) const {
    if (unit == nullptr || unit != logic_hero_lu()) return;
    run_listeners(unit, 0, 0, count, true);
    run_listeners(unit, 1, 0, limit, true);
}

void item_builder_c::notify_count(logic_unit_c* unit, std::int32_t old_value, std::int32_t new_value) const {
    if (unit == nullptr || unit != logic_hero_lu()) return;
    run_listeners(unit, 0, old_value, new_value, true);
}

void item_builder_c::notify_limit(logic_unit_c* unit, std::int32_t old_value, std::int32_t new_value) const {
    if (unit == nullptr || unit != logic_hero_lu()) return;
    run_listeners(unit, 1, old_value, new_value, true);
}

// Static so that it fits item_change_callback_fn. A missing Lua state, an index without a counter
// name and a failed call all end in the same report.
void item_builder_c::on_counter_change(const item_builder_c* item, std::int32_t counter, std::int32_t old_value,
                                       std::int32_t new_value) {
    if (item == nullptr || !item->counter_ || item_counters_local::g_notify_suppressed) return;
    const char* function = item->counter_->onchange.c_str();
    const char* counter_name = item_counter_name(counter);
    lua_funcset_c* lua = logic_game_lua();
    bool ok = false;
    if (lua != nullptr && counter_name != nullptr) {
        lua_State* state = lua->GetLuaStateMachine();
        // Recorded before the context is pushed, so that the lua_settop below drops the context
        // along with whatever the call left.
        const int top = lua_gettop(state);
        lua->push_logic_context(item_counters_local::g_notify_unit);
        lua_context_scope_c scope(*lua, lua_context_e::LOGIC);
        ok = item_counters_local::call_logic_hook(lua, function, 3, 0,
                                                  [&](lua_State* s) {
                                                      lua_pushstring(s, counter_name);
                                                      lua_pushnumber(s, old_value);
                                                      lua_pushnumber(s, new_value);
                                                  });
        lua_settop(state, top);
    }
    if (!ok) DAchtung("notify_change_item: LUA function execution failed: %s", function);
}

// An empty hook name leaves count and limit as they are. Both are replaced together or not at all:
// a script that returns one number gets nil as its second result, which fails the test below, and
// the failure is reported.
void item_builder_c::run_onchest(logic_unit_c* unit, std::int32_t& count, std::int32_t& limit) const {
    if (!counter_ || counter_->onchest.length() == 0) return;
    const char* function = counter_->onchest.c_str();
    lua_funcset_c* lua = logic_game_lua();
    bool ok = false;
    if (lua != nullptr) {
        lua_State* state = lua->GetLuaStateMachine();
        const int top = lua_gettop(state);
        lua->push_logic_context(unit);
        {
            lua_context_scope_c scope(*lua, lua_context_e::LOGIC);
            const bool called = item_counters_local::call_logic_hook(lua, function, 2, 2, [&](lua_State* s) {
                lua_pushnumber(s, count);
                lua_pushnumber(s, limit);
            });
            // The results lie in return order, count at -2 and limit on top at -1, and must be
            // read before the top is restored. Rounding turns 2.5 into 2 and 3.5 into 4.
            if (called && lua_isnumber(state, -2) && lua_isnumber(state, -1)) {
                // Script numbers are 4-byte floats, rounded to nearest, ties to even.
                count = static_cast<std::int32_t>(std::nearbyint(static_cast<float>(lua_tonumber(state, -2))));
                limit = static_cast<std::int32_t>(std::nearbyint(static_cast<float>(lua_tonumber(state, -1))));
                ok = true;
            }
        }
        lua_settop(state, top);
    }
    if (!ok) DAchtung("notify_change_item: LUA function execution failed: %s", function);
}

// Without a spell record or with an empty function name nothing is called, which is reported as a
// failure and answers false.
bool item_builder_c::execute_advspell_action(logic_unit_c* unit) const {
    const char* function = spell_ ? spell_->attack_class.c_str() : "";
    lua_funcset_c* lua = logic_game_lua();
    bool called = false;
    bool result = false;
    if (lua != nullptr && function[0] != '\0') {
        lua_State* state = lua->GetLuaStateMachine();
        const int top = lua_gettop(state);
        lua->push_logic_context(unit);
        {
            lua_context_scope_c scope(*lua, lua_context_e::LOGIC);
            called = item_counters_local::call_logic_hook(lua, function, 0, 1, [](lua_State*) {});
            // The type test is needed because lua_toboolean treats every value except nil and
            // false as true, so a script returning 0 would otherwise count as success. A
            // non-boolean answer gives false without a report.
            result = called && lua_isboolean(state, -1) && lua_toboolean(state, -1) != 0;
        }
        lua_settop(state, top);
    }
    if (!called) DAchtung("execute_advspell_action: LUA function execution failed: %s", function);
    return result;
}

// Turns each text into the name of the entry child it changes. "count,5" becomes "%count" with
// amount 5, and "count,10%" becomes "%cpr" with amount 10; "limit" gives "%limit" and "%lpr" the
// same way. These are the names get_counters looks up.
void item_object_data_s::parse_mods() {
    // set_mods may run more than once, so the earlier results have to go first.
    parsed_mods_.clear();
    for (std::uint32_t i = 0; i < mods_.count(); ++i) {
        const storage_item_base_c* mod = mods_.get(i);
        // Entries named "@" are not counter changes; find_special_mod looks them up in the folder.
        if (std::strcmp(mod->name().c_str(), "@") == 0) continue;
        item_mod_s parsed;
        parsed.counter = mod->name();
        const storage_name_t text = mod->get_str();
        parsed.text.assign(text.c_str(), text.length());
        const std::string& value = parsed.text;
        const std::size_t comma = value.find(',');
        parsed.well_formed = comma != std::string::npos && value.find(',', comma + 1) == std::string::npos;
        if (parsed.well_formed) {
            const std::string first = value.substr(0, comma);
            std::string second = value.substr(comma + 1);
            parsed.modifier = "%";
            if (!second.empty() && second.back() == '%') {
                parsed.modifier += first.empty() ? std::string() : first.substr(0, 1);
                parsed.modifier += "pr";
                second.pop_back();
            } else {
                parsed.modifier += first;
            }
            parsed.amount_ok = servlib::str_to_int(second.c_str(), parsed.amount);
            if (!parsed.amount_ok) parsed.amount = 0;
        }
        // Malformed entries are kept too, so that apply_mods can report them with their text when
        // the item is applied.
        parsed_mods_.push_back(std::move(parsed));
    }
}

// Writes straight into the modifier children, without set_counter, so no limit is checked and no
// listener is told. Calling it with -1 takes off what a call with 1 added.
void item_builder_c::apply_mods(logic_unit_c* unit, std::int32_t m, storage_folder_c& items) const {
    if (!object_) return;
    for (const item_mod_s& mod : object_->parsed_mods()) {
        const char* counter = mod.counter.c_str();
        storage_folder_c* entry = items.find_folder(counter);
        // A missing counter entry is created from its template even when m is 0 or the modifier
        // text is malformed, because those tests come later. Only templates of the counter
        // category qualify.
        if (entry == nullptr) {
            const item_builder_c* target = item_template_find(counter);
            if (target == nullptr || target->category() != item_kind_counter) {
                DAchtung("Unable to upgrade counter: %s", counter);
                continue;
            }
            entry = target->make_entry(unit, target->counter() ? target->counter()->count : 0, true);
            // The folder from make_entry belongs to the caller until it is added here. It is still
            // used below, so add must keep this same object.
            items.add(entry);
        }
        if (!mod.well_formed) {
            DAchtung("Incorrect counter modifier of item <%s>: %s", name_.c_str(), mod.text.c_str());
            continue;
        }
        if (m == 0) continue;
        storage_item_base_c* target = entry->find_item(mod.modifier.c_str());
        // The modifier child must already exist, as it is never created here. The kind test has to
        // come before the unchecked cast to storage_int_c below.
        if (target == nullptr || target->kind() != servlib::storage_kind_int || !mod.amount_ok) {
            DAchtung("Incorrect counter modifier of item <%s>: %s", name_.c_str(), mod.text.c_str());
            continue;
        }
        // The sum is formed in 64 bits and then cut to 32, so it wraps instead of overflowing.
        // Adding 1 to 2147483647 stores -2147483648, and applying the same item with -1 restores
        // 2147483647 exactly.
        const std::int64_t grown =
            static_cast<std::int64_t>(target->get_int(0)) + static_cast<std::int64_t>(m) * mod.amount;
        static_cast<servlib::storage_int_c*>(target)->set_value(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(grown)));
    }
}
