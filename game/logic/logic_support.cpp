/*
 * Turns stored text and folder entries into plain values for game logic: experience thresholds,
 * companion tests, item lookups, slot lists and counter integers. Nearly all of it is free
 * functions without state of their own; what they share is the global core, the item templates and
 * the game configuration, read at each call. Threshold lookups go through one scaling function,
 * companion searches through one template test and name searches through one comparison, so a
 * change to any of these reaches all its callers. The few class methods deal with ownership and
 * write-back: a message buffer, companion slots and a unit's count variable.
 */
#include "game/logic/logic_support.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/qvt/lua/lua_state_machine.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

using servlib::storage_folder_c;

namespace {

// The core is tested first because the pointer is reached through it; callers take null to mean
// that no game UI exists.
game_ui_port_c* support_game_ui() {
    if (g_core == nullptr || !GameUiExists()) return nullptr;
    return g_core->ui.get();
}

bool support_is_companion(const storage_folder_c& entry) {
    std::uint32_t kind = 0;
    std::uint32_t flags = 0;
    // The flags are read only after the lookup succeeds, so an entry without a template is no
    // companion.
    return item_template_definition(entry.name().c_str(), kind, flags) && kind == 1 && (flags & 1) != 0;
}

}  // namespace

bool item_entry_is_companion(const storage_folder_c& entry) { return support_is_companion(entry); }

bool item_template_definition(const char* name, std::uint32_t& kind, std::uint32_t& flags) {
    const item_template_if_c* templates = item_templates();
    // With no templates or a null name the answer is false, and kind and flags keep what the
    // caller put there.
    return templates != nullptr && name != nullptr && templates->definition(name, kind, flags);
}

std::unique_ptr<exp_table_t> exp_table_load() {
    if (support_game_ui() != nullptr) return nullptr;
    const servlib::bp_str_t* value = game_config().config_table().get_par(u"exptable");
    if (value == nullptr) return nullptr;
    auto table = std::make_unique<exp_table_t>();
    // Integers separated by anything that is not part of a number.
    const char16_t* p = value->c_str();
    // Each round skips to a digit or '-', then reads one number, so "10, 20;-5" gives 10, 20 and
    // -5. A '-' also ends the number before it: "5-7" gives 5 and -7.
    while (*p != 0) {
        while (*p != 0 && *p != u'-' && (*p < u'0' || *p > u'9')) ++p;
        if (*p == 0) break;
        const bool negative = *p == u'-';
        if (negative) ++p;
        std::int64_t number = 0;
        while (*p >= u'0' && *p <= u'9') {
            // Capping at every digit keeps the 64-bit product from overflowing however long the
            // digit run is. A negative number therefore stops at -INT32_MAX.
            number = std::min<std::int64_t>(number * 10 + (*p - u'0'), INT32_MAX);
            ++p;
        }
        table->push_back(static_cast<std::int32_t>(negative ? -number : number));
    }
    return table;
}

// A non-null table decides alone, even when empty; the UI is asked only without one. The level is
// used directly as the index, so level 0 reads the first entry, and table entries come back
// unscaled, unlike the UI's thresholds.
std::int32_t exp_table_value(const exp_table_t* table, std::int32_t level) {
    if (table != nullptr) {
        // The sign is tested before the cast, which would turn a negative level into a huge index.
        if (level < 0 || static_cast<std::size_t>(level) >= table->size()) return 0;
        return (*table)[static_cast<std::size_t>(level)];
    }
    const game_ui_port_c* ui = support_game_ui();
    if (ui == nullptr) return 0;
    return exp_table_scale(ui->exp_threshold(level), ui->difficulty_factor());
}

// With factor 0.5, a threshold of 5 gives 2.5 and becomes 2, while 7 gives 3.5 and becomes 4.
std::int32_t exp_table_scale(std::int32_t threshold, float factor) {
    // Nearest, ties to even (the default rounding mode), saturated; a factor
    // that is no number scales to 0 rather than to an undefined conversion.
    const double rounded = std::nearbyint(static_cast<double>(threshold) * static_cast<double>(factor));
    // Only NaN differs from itself. It has to leave here because the clamp would pass it on to the
    // integer cast.
    if (!(rounded == rounded)) return 0;
    return static_cast<std::int32_t>(std::clamp(rounded, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// Stops at the first scaled threshold above the amount, so the table must ascend. For {100, 200,
// 400} with factor 1.5 the thresholds are 150, 300 and 600: amount 300 gives reached 2 and next
// 600, since an equal amount counts as reached. Amount 700 gives reached 3, with next left at 600.
exp_level_s exp_table_find_level(std::span<const std::int32_t> table, std::int32_t amount, float factor) {
    exp_level_s result;
    for (std::size_t i = 0; i < table.size(); ++i) {
        result.next = exp_table_scale(table[i], factor);
        if (result.next > amount) {
            result.reached = static_cast<std::uint32_t>(i);
            return result;
        }
    }
    result.reached = static_cast<std::uint32_t>(table.size());
    return result;
}

// Uses the same walk and the same equality rule as exp_table_find_level, but keeps the threshold
// before the stop: {100, 200, 400} with factor 1.5 and amount 300 gives 300.
std::int32_t exp_table_level_threshold(std::span<const std::int32_t> table, std::int32_t amount, float factor) {
    std::int32_t reached = 0;
    for (const std::int32_t threshold : table) {
        const std::int32_t scaled = exp_table_scale(threshold, factor);
        if (scaled > amount) break;
        reached = scaled;
    }
    return reached;
}

void item_notify_args_s::set_text(const char* value) {
    // The "%s" format keeps percent signs in the value from being read as conversions, and
    // snprintf terminates the text even when it cuts it.
    std::snprintf(text, kTextSize, "%s", value != nullptr ? value : "");
}

bool notify_item_change_call(LuaStateMachine_c& lua, const char* name, const item_notify_args_s& args, bool& result) {
    LuaStack_c stack(lua.GetLuaStateMachine());
    // The function has to be on the stack before its arguments, and the three pushes below must
    // match the 3 passed to Call.
    if (!stack.GetGlobalFunction(name)) return false;
    stack.PushString(args.text);
    stack.PushNumber(args.first);
    stack.PushNumber(args.second);
    if (!lua.Call(3, 1)) return false;
    lua_State* state = stack.GetState();
    // The type is checked first because lua_toboolean turns any value into a truth value; nil
    // would pass for false. For a non-boolean, result stays as the caller set it.
    const bool is_boolean = lua_type(state, -1) == LUA_TBOOLEAN;
    if (is_boolean) result = lua_toboolean(state, -1) != 0;
    // Takes the single result off again, whatever its type, once it has been read.
    lua_pop(state, 1);
    return is_boolean;
}

std::uint32_t item_count_companions(const item_entry_list_t& entries) {
    std::uint32_t count = 0;
    for (const storage_folder_c* entry : entries)
        if (entry != nullptr && support_is_companion(*entry)) ++count;
    return count;
}

storage_folder_c* item_find_by_name(const item_entry_list_t& entries, const char* name) {
    for (storage_folder_c* entry : entries)
        if (entry != nullptr && item_name_compare(*entry, name) == 0) return entry;
    return nullptr;
}

// The presence of "slbody" is tested separately because get_int falls back to 0, which would let
// an entry without it match slot 0.
storage_folder_c* item_find_by_body_slot(const item_entry_list_t& entries, std::int32_t slot) {
    for (storage_folder_c* entry : entries)
        if (entry != nullptr && support_is_companion(*entry) && entry->find_item("slbody") != nullptr &&
            entry->get_int("slbody", 0) == slot)
            return entry;
    return nullptr;
}

storage_folder_c* item_find_by_test(const item_entry_list_t& entries, item_entry_test_t test, const void* context) {
    for (storage_folder_c* entry : entries)
        if (entry != nullptr && test(*entry, context)) return entry;
    return nullptr;
}

// Null entries are never handed to the test and stay in the list. Only pointers are removed; the
// folders themselves are not destroyed.
void item_drop_by_test(item_entry_list_t& entries, item_entry_test_t test, const void* context) {
    std::erase_if(entries, [&](const storage_folder_c* entry) { return entry != nullptr && test(*entry, context); });
}

void item_drop_by_name(item_entry_list_t& entries, const char* name) {
    std::erase_if(entries,
                  [&](const storage_folder_c* entry) { return entry != nullptr && item_name_compare(*entry, name) == 0; });
}

int item_name_compare(const servlib::storage_item_base_c& entry, const char* text) {
    // The text is the left operand: "a" against an entry named "b" gives -1. A null text compares
    // as an empty one.
    const int order = std::strcmp(text != nullptr ? text : "", entry.name().c_str());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

servlib::storage_name_t name_prefix_record(const char* name) {
    const char* last = name != nullptr ? std::strrchr(name, '_') : nullptr;
    if (last == nullptr) return servlib::storage_name_t();
    // The +1 keeps the underscore: for "medal_gold_3" the last one is at index 10, so 11
    // characters are taken, "medal_gold_".
    return servlib::storage_name_t(name, static_cast<std::uint32_t>(last - name + 1));
}

medal_message_c::medal_message_c(logic_unit_c* unit, std::unique_ptr<char[]> buffer, std::uint32_t flags)
    : buffer_(std::move(buffer)), flags_(flags), unit_(unit) {}

medal_message_c::~medal_message_c() {
    // A kept buffer belongs to someone else.
    if ((flags_ & kKeepBuffer) != 0) static_cast<void>(buffer_.release());
}

logic_unit_c* medal_message_c::unit() const { return unit_.get<logic_unit_c>(); }

item_effect_record_s::item_effect_record_s(const void* effect, logic_unit_c* unit, std::int32_t parameter)
    : effect(effect), unit(unit), parameter(parameter) {}

void companion_slots_s::release() {
    // Assigning a fresh record also puts the numbers back to their defaults, value to 100 and the
    // other two to 0.
    for (int i = 3; i >= 0; --i) slots[i] = companion_slot_s();
}

void lu_count_writer_c::finish() {
    if (!active_ || unit_ == nullptr) return;
    logic_var_c* count = unit_->vars().find("count");
    if (count == nullptr) {
        unit_->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t("count"), 0u));
        // The new variable was moved into the unit's set, so it is looked up again to get the
        // pointer used below.
        count = unit_->vars().find("count");
    }
    count->set_str(unit_, servlib::storage_name_t(std::to_string(count_).c_str()));
}

std::vector<std::string> item_slot_list(const servlib::storage_name_t& text) {
    std::vector<std::string> out;
    const char* p = text.c_str();
    while (true) {
        const char* comma = std::strchr(p, ',');
        // The rest after the last comma is always added, even when empty: "a,,b" gives three
        // names, the middle one empty, and "a," gives two.
        if (comma == nullptr) {
            out.emplace_back(p);
            return out;
        }
        out.emplace_back(p, static_cast<std::size_t>(comma - p));
        p = comma + 1;
    }
}

// The three names must be distinct and not empty: in the unsorted walk a child fills one place
// only, and the two-byte test relies on a first character. A missing child reads as 0.
void stored_counter_ints(const servlib::storage_folder_c& entry, const std::array<const char*, 3>& names,
                         std::int32_t out[3]) {
    if (entry.is_sorted()) {
        for (std::size_t k = 0; k < 3; ++k) out[k] = entry.get_int(names[k], 0);
        return;
    }
    const servlib::storage_item_base_c* found[3] = {nullptr, nullptr, nullptr};
    std::uint32_t missing = 3;
    // One pass serves all three names and ends as soon as each is found. When children share a
    // name, the first one counts.
    for (std::uint32_t i = 0; i < entry.count() && missing != 0; ++i) {
        const servlib::storage_item_base_c* child = entry.get(i);
        const char* name = child->name().c_str();
        for (std::size_t k = 0; k < 3; ++k) {
            // Two leading bytes first: the names read together differ there.
            if (found[k] != nullptr || name[0] != names[k][0] || name[1] != names[k][1] ||
                std::strcmp(name, names[k]) != 0)
                continue;
            found[k] = child;
            --missing;
            break;
        }
    }
    for (std::size_t k = 0; k < 3; ++k) out[k] = found[k] != nullptr ? found[k]->get_int(0) : 0;
}

std::size_t item_slot_count(const servlib::storage_name_t& text) {
    std::size_t count = 1;
    for (const char* p = text.c_str(); *p != '\0'; ++p)
        if (*p == ',') ++count;
    return count;
}

bool item_slot_listed(const servlib::storage_name_t& text, const char* slot) {
    if (slot == nullptr) return false;
    const std::size_t want = std::strlen(slot);
    const char* p = text.c_str();
    while (true) {
        const char* comma = std::strchr(p, ',');
        const std::size_t length = comma != nullptr ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        // Lengths are compared first so that a prefix does not match: in "head,arm" the slot "arm"
        // fails on "head" and matches the second name, but would not match "armor". An empty slot
        // matches an empty name.
        if (length == want && std::strncmp(p, slot, want) == 0) return true;
        if (comma == nullptr) return false;
        p = comma + 1;
    }
}

std::string item_slot_join(const std::vector<std::string>& slots) {
    std::string out;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i > 0) out += ',';
        out += slots[i];
    }
    return out;
}

namespace {

// A place or count of "slruck": decimal digits (spaces around them allowed)
// of a value from 0 to the largest 32-bit number; else false.
bool rucksack_number(std::string_view text, std::int32_t& value) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Parsing into 64 bits lets 3000000000 be read and then refused by the range test. The end
    // check refuses trailing characters such as "3x".
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed < 0 || parsed > INT32_MAX)
        return false;
    value = static_cast<std::int32_t>(parsed);
    return true;
}

}  // namespace

// Both parts are parsed into locals first, so a bad count cannot leave a slot behind. "3, 5" gives
// 3 and 5; "1,2,3" fails because the second part is "2,3". Both output pointers must be valid.
bool item_rucksack_place(const servlib::storage_name_t& text, std::int32_t* slot, std::int32_t* count) {
    *slot = 0;
    *count = 0;
    const std::string_view whole(text.c_str(), text.length());
    const std::size_t comma = whole.find(',');
    if (comma == std::string_view::npos) return false;
    std::int32_t s = 0;
    std::int32_t c = 0;
    if (!rucksack_number(whole.substr(0, comma), s) || !rucksack_number(whole.substr(comma + 1), c)) return false;
    *slot = s;
    *count = c;
    return true;
}

std::vector<std::string> split_fields(const std::string& text, char separator) {
    std::vector<std::string> fields;
    // Unlike item_slot_list, empty text gives no field at all. A trailing separator still adds an
    // empty one: "a/" gives "a" and "".
    if (text.empty()) return fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        fields.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return fields;
        start = at + 1;
    }
}

// Reverses split_fields for the same separator, provided no field contains it. A list of one empty
// field is the exception: it joins to "", which splits into no fields.
std::string join_fields(const std::vector<std::string>& fields, char separator) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) text += separator;
        text += fields[i];
    }
    return text;
}
