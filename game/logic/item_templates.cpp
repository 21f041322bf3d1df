/*
 * Does the percentage arithmetic for counters, reads and rewrites the '/'-separated variables of
 * an item copy, and supplies the base-class answers of the item template interface. The variable
 * functions share one splitter: a read picks a field out of the split, a write changes the fields,
 * joins them again and stores the text only if it differs. The base-class methods mostly return
 * neutral values, but a few call other virtual methods, so overriding those changes them too. Set
 * membership is the one answer cached here, and the template change stamp decides when it is
 * rebuilt.
 */
#include "game/logic/item_templates.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/storage.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// An index outside 0..2 gives null, so a caller with an unchecked index must test the result
// before using it as text.
const char* item_counter_name(std::int32_t index) {
    static const char* const names[] = {"count", "limit", "moral"};
    return index >= 0 && index < 3 ? names[index] : nullptr;
}

std::int32_t item_percent_term(std::int32_t v, std::int32_t p) {
    // In 64 bits: a large base times a percentage leaves 32 bits.
    const std::int64_t sign = p > 0 ? 1 : (p < 0 ? -1 : 0);
    // Adding 99 with the sign of p before the truncating division does the rounding: v 50 and p 15
    // give (750 + 99) / 100 = 8, and p -15 gives -849 / 100 = -8. With p 0 the sign is 0 and so is
    // the term.
    const std::int64_t q = (static_cast<std::int64_t>(v) * p + 99 * sign) / 100;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(q));
}

// The percentage is taken of the base v alone, never of v plus flat: 50 with flat 10 and 15
// percent is 50 + 10 + 8 = 68. The sum is also formed in 64 bits and only its low 32 bits are
// kept.
std::int32_t apply_percent_mods(std::int32_t v, std::int32_t flat, std::int32_t percent) {
    const std::int64_t sum = static_cast<std::int64_t>(v) + flat + item_percent_term(v, percent);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
}

namespace {

// The fields are views into the text of vars, not copies, so they must not be used once vars is
// changed or destroyed. Empty fields are kept, which preserves the even and odd positions:
// "a//b/2" splits into "a", "", "b" and "2".
std::vector<std::string_view> lvars_fields(const servlib::storage_name_t& vars) {
    std::vector<std::string_view> fields;
    // Without this an empty text would yield one empty field, which would count as a name.
    if (vars.length() == 0) return fields;
    const std::string_view text(vars.c_str(), vars.length());
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        fields.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return fields;
}

}  // namespace

// The first matching name wins, and value is written only on a match. Passing null for value asks
// just whether the name exists.
bool lvars_get(const servlib::storage_name_t& vars, const char* name, servlib::storage_name_t* value) {
    if (name == nullptr) return false;
    const std::vector<std::string_view> fields = lvars_fields(vars);
    // Steps by two so that a value which happens to equal the name is never taken for it.
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        if (fields[i] != name) continue;
        if (value != nullptr) {
            const std::string_view found = i + 1 < fields.size() ? fields[i + 1] : std::string_view();
            *value = servlib::storage_name_t(found.data(), static_cast<std::uint32_t>(found.size()));
        }
        return true;
    }
    return false;
}

bool lvars_has(const servlib::storage_name_t& vars, const char* name) { return lvars_get(vars, name, nullptr); }

// Neither name nor value may contain '/', since nothing escapes it and the next split would shift
// the positions. A null value is stored as an empty one.
bool lvars_set(servlib::storage_name_t& vars, const char* name, const char* value) {
    if (name == nullptr) return false;
    if (value == nullptr) value = "";
    std::vector<std::string_view> fields = lvars_fields(vars);
    bool found = false;
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        if (fields[i] != name) continue;
        // A last name without a value gets its value field here: setting b to 2 in "a/1/b" gives
        // "a/1/b/2".
        if (i + 1 < fields.size())
            fields[i + 1] = value;
        else
            fields.push_back(value);
        found = true;
        break;
    }
    if (!found) {
        fields.push_back(name);
        fields.push_back(value);
    }
    // The joined text is built completely before vars is assigned, because the fields still point
    // into the old text of vars.
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) joined += '/';
        joined.append(fields[i].data(), fields[i].size());
    }
    if (joined.size() == vars.length() && std::memcmp(joined.data(), vars.c_str(), joined.size()) == 0) return false;
    vars = servlib::storage_name_t(joined.c_str(), static_cast<std::uint32_t>(joined.size()));
    return true;
}

bool lvars_ensure_rndid(servlib::storage_name_t& vars, std::uint32_t* seed, bool force) {
    servlib::storage_name_t current;
    if (seed == nullptr) return false;
    // A kept id returns before the seed is touched, so only a real draw advances the random
    // sequence. An empty "rndid" value counts as no id.
    if (!force && lvars_get(vars, "rndid", &current) && current.length() > 0) return false;
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(servlib::mix_next(seed)));
    // The result is ignored on purpose of the return value: true reports that an id was drawn,
    // even if the text came out the same.
    lvars_set(vars, "rndid", text);
    return true;
}

const item_builder_c* item_template_find(const char* name) {
    const item_template_if_c* templates = item_templates();
    return templates != nullptr && name != nullptr ? templates->find(name) : nullptr;
}

// On false, kind and flags are left as the caller had them.
bool item_template_if_c::definition(const char* name, std::uint32_t& kind, std::uint32_t& flags) const {
    const item_builder_c* item = name != nullptr ? find(name) : nullptr;
    if (item == nullptr) return false;
    kind = static_cast<std::uint32_t>(this->kind(item));
    flags = props(item);
    return true;
}

// Without templates none of these is reached: find answers none.
const char* item_template_if_c::name(const item_builder_c*) const { return ""; }
// Widens the name byte by byte without decoding any multi-byte encoding. The cast through unsigned
// char keeps a byte such as 0xE9 at 0x00E9 instead of sign-extending it to 0xFFE9.
std::u16string item_template_if_c::display_name(const item_builder_c* item) const {
    std::u16string out;
    for (const char* p = name(item); p != nullptr && *p != 0; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return out;
}
std::int32_t item_template_if_c::kind(const item_builder_c*) const { return item_kind_counter; }
bool item_template_if_c::has_counter(const item_builder_c*) const { return false; }
std::int32_t item_template_if_c::default_count(const item_builder_c*) const { return 0; }
std::int32_t item_template_if_c::default_limit(const item_builder_c*) const { return 0; }
std::uint32_t item_template_if_c::counter_flags(const item_builder_c*) const { return 0; }
std::uint32_t item_template_if_c::props(const item_builder_c*) const { return 0; }
const char* item_template_if_c::set_name(const item_builder_c*) const { return ""; }

// The set name must not be null. The returned reference points into a member that later calls may
// clear or refill, so copy the list to keep it longer.
const std::vector<const item_builder_c*>& item_template_if_c::set_members(const char* set) const {
    const std::uint64_t stamp = change_stamp();
    if (stamp == 0) {
        set_members_walk_.clear();
        for (const item_builder_c* item = first(); item != nullptr; item = next(item))
            if (const char* name = set_name(item); std::strcmp(set, name != nullptr ? name : "") == 0)
                set_members_walk_.push_back(item);
        return set_members_walk_;
    }
    // The stored stamp starts at 0, so the first non-zero stamp builds the map. One walk groups
    // the templates of every set, and a template with a null set name falls under the empty name.
    if (stamp != set_members_stamp_) {
        set_members_.clear();
        for (const item_builder_c* item = first(); item != nullptr; item = next(item)) {
            const char* name = set_name(item);
            set_members_[name != nullptr ? name : ""].push_back(item);
        }
        set_members_stamp_ = stamp;
    }
    // Uses find rather than operator[], so asking for an unknown set adds no entry to the map; the
    // emptied walk list serves as the empty answer.
    const auto found = set_members_.find(set);
    if (found != set_members_.end()) return found->second;
    set_members_walk_.clear();
    return set_members_walk_;
}
std::int32_t item_template_if_c::get_counter(const item_builder_c*, const servlib::storage_folder_c&,
                                             std::int32_t) const {
    return 0;
}
// Goes through the virtual get_counter, so a class that overrides only that one gets matching
// values here.
void item_template_if_c::get_counters(const item_builder_c* item, const servlib::storage_folder_c& entry,
                                       std::int32_t* count, std::int32_t* limit) const {
    *count = get_counter(item, entry, 0);
    *limit = get_counter(item, entry, 1);
}
void item_template_if_c::set_counter(item_counter_change_s& record, logic_unit_c*, const item_builder_c*,
                                     servlib::storage_folder_c&, std::int32_t, std::int32_t, bool) const {
    // A fresh record has a null unit and remove false, so the caller has nothing to report and no
    // entry to remove.
    record = item_counter_change_s{};
}
// Clearing the unit marks the record as dealt with, so passing it on again reports nothing.
void item_template_if_c::notify(item_counter_change_s& record) const { record.unit = nullptr; }
void item_template_if_c::notify_count(const item_builder_c*, logic_unit_c*, std::int32_t, std::int32_t) const {}
void item_template_if_c::notify_limit(const item_builder_c*, logic_unit_c*, std::int32_t, std::int32_t) const {}
servlib::storage_folder_c* item_template_if_c::make_entry(const item_builder_c*, logic_unit_c*, std::int32_t,
                                                          bool) const {
    return nullptr;
}
void item_template_if_c::apply_mods(const item_builder_c*, logic_unit_c*, std::int32_t,
                                    servlib::storage_folder_c&) const {}
// The entry is not read: morale 100 and id 0 come from the defaults of item_state_s.
item_state_s item_template_if_c::read_state(const item_builder_c* item, const servlib::storage_folder_c&) const {
    item_state_s state;
    state.item = item;
    return state;
}
void item_template_if_c::write_state(const item_state_s&, servlib::storage_folder_c&) const {}
item_state_s item_template_if_c::new_state(const item_builder_c* item, logic_unit_c*) const {
    item_state_s state;
    state.item = item;
    return state;
}

namespace {

// The item system is not installed: each use operation says so once.
void item_use_unavailable(bool& reported, const char* what) {
    // The flag belongs to the calling method, so each operation warns once per run of the program,
    // however many objects or calls there are.
    if (!reported) Warning("%s: no item use records without the item system", what);
    reported = true;
}

}  // namespace

const item_builder_c* item_template_if_c::use_item(const item_use_ctx_s* use) const {
    (void)use;
    static bool reported = false;
    item_use_unavailable(reported, "use_item");
    return nullptr;
}
bool item_template_if_c::run_use(item_use_ctx_s* use, std::int32_t mode) {
    (void)use, (void)mode;
    static bool reported = false;
    item_use_unavailable(reported, "run_use");
    return false;
}
void item_template_if_c::dispatch_effects(std::int32_t kind, logic_unit_c* sender, logic_unit_c* filter,
                                          std::int32_t value) {
    (void)kind, (void)sender, (void)filter, (void)value;
    static bool reported = false;
    item_use_unavailable(reported, "dispatch_effects");
}
void item_template_if_c::pacify(item_use_ctx_s* use, const char* location) {
    (void)use, (void)location;
    static bool reported = false;
    item_use_unavailable(reported, "pacify");
}
