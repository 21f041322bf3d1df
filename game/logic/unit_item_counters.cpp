// A logic unit's counter items: effective counts and limits, setting and
// adding amounts with the statistics they feed, and the rebuild of the
// modifiers that worn items and complete item sets give.
#include "game/logic/logic_unit.h"

#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"

#include "game/core/achtung.h"
#include "game/core/module_core.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace unit_item_counters_local {

constexpr std::uint32_t kSetEffectItem = 0x1000;
constexpr std::uint32_t kHasMorale = 0x10;
constexpr std::uint32_t kSlotBits = 0x3FF0000;

// Inlined: on the count's road only its first test runs.
[[gnu::always_inline]] inline std::int32_t clamp_count(const item_template_if_c& t, const item_builder_c* item,
                                                       std::int32_t value) {
    if (value < 0 && t.kind(item) == item_kind_counter && (t.counter_flags(item) & item_counter_clamp_zero) != 0)
        return 0;
    return value;
}

// Stores an integer under the name: the stored integer of exactly that name
// takes the value in place (a rebuild resets every counter's modifiers, so
// this runs for each of them), anything else is replaced.
void put_int(storage_folder_c& entry, const char* name, std::int32_t value) {
    storage_item_base_c* item = entry.find_item(name);
    if (item != nullptr && item->kind() == servlib::storage_kind_int && std::strcmp(item->name().c_str(), name) == 0) {
        static_cast<servlib::storage_int_c*>(item)->set_value(value);
        return;
    }
    entry.put(new servlib::storage_int_c(name, value));
}

// The modifiers of a counter, which a rebuild starts again from zero, and
// two children the same walk finds on the way.
constexpr std::array<entry_name_s, 6> kCounterResetNames{"%count", "%limit", "%cpr", "%lpr", "id", "count"};
constexpr std::size_t kCounterModifiers = 4;

// What the reset of a counter's entry found: its "id" and "count" children
// (first of their names), when it walked the entry.
struct reset_found_s {
    bool walked = false;
    storage_item_base_c* id = nullptr;
    storage_item_base_c* count = nullptr;
};

// put_int(name, 0) of each modifier in turn; an unsorted entry is walked
// once for all of them. The walk's puts replace or add only modifiers, so
// the other children it found stay.
reset_found_s reset_modifiers(storage_folder_c& entry) {
    reset_found_s result;
    if (entry.is_sorted()) {
        for (std::size_t k = 0; k < kCounterModifiers; ++k) put_int(entry, kCounterResetNames[k].text, 0);
        return result;
    }
    storage_item_base_c* found[kCounterResetNames.size()];
    find_named_children(entry, kCounterResetNames, found);
    for (std::size_t k = 0; k < kCounterModifiers; ++k) {
        if (found[k] != nullptr && found[k]->kind() == servlib::storage_kind_int)
            static_cast<servlib::storage_int_c*>(found[k])->set_value(0);
        else
            entry.put(new servlib::storage_int_c(kCounterResetNames[k].text, 0));
    }
    result.walked = true;
    result.id = found[4];
    result.count = found[5];
    return result;
}

// An object entry's first "slbody" and "id" children (find_item's), an
// unsorted one walked once for both.
constexpr std::array<entry_name_s, 2> kWornEntryNames{"slbody", "id"};

// The count part of an "slruck" value ("slot,count"); 0 when malformed.
std::int32_t rucksack_count(const storage_item_base_c* slruck) {
    std::int32_t slot = 0;
    std::int32_t count = 0;
    item_rucksack_place(slruck->get_str(), &slot, &count);
    return count;
}

// Locks ".items" for writing and finds the template's entry, made (a count
// of 1 for an ordinary item, the default count for a counter) when absent;
// null when the variable holds no folder.
storage_folder_c* lock_entry(logic_unit_c* unit, const item_template_if_c& t, const item_builder_c* item,
                             logic_var_c* var, storage_folder_c** folder) {
    var->lock();
    servlib::storage_item_base_c* value = var->value();
    *folder = value != nullptr && value->kind() == servlib::storage_kind_folder ? static_cast<storage_folder_c*>(value)
                                                                                : nullptr;
    if (*folder == nullptr) return nullptr;
    storage_folder_c* entry = (*folder)->find_folder(t.name(item));
    if (entry == nullptr) {
        entry = t.make_entry(item, unit, t.kind(item) == item_kind_object ? 1 : t.default_count(item), true);
        if (entry != nullptr) (*folder)->add(entry);
    }
    return entry;
}

struct remembered_s {
    const item_builder_c* item;
    std::int32_t count;
    std::int32_t limit;
    // The entry's "count" child as the reset found it (null: none), good
    // while the entry's stamp is still this one (0: not walked) and no item
    // was renamed.
    const storage_item_base_c* count_child;
    std::uint64_t entry_stamp;
};

// An entry that stays through a rebuild, in folder order: its template (null
// when unknown), the template's kind when the entry is a folder of a known
// template (else kNotCounted), its own remembered values (or -1), and its
// "id" when a walk of the first step read it. Templates and the kinds of
// items do not change during a rebuild, nor the ids of the entries (the
// worn items' modifiers change only "%" children).
struct known_s {
    static constexpr std::int32_t kNotCounted = -1;
    const storage_item_base_c* child;
    const item_builder_c* item;
    std::int32_t kind;
    std::int32_t remembered;
    std::int32_t id;
    bool id_read;
};

struct change_s {
    const item_builder_c* item;
    std::int32_t old_count;
    std::int32_t count;
    std::int32_t old_limit;
    std::int32_t limit;
};

}  // namespace unit_item_counters_local

logic_var_c* logic_unit_c::find_items_var() const {
    if (items_var_stamp_ != vars_.stamp()) {
        items_var_ = vars_.find(".items");
        items_var_stamp_ = vars_.stamp();
    }
    return items_var_;
}

logic_var_c* logic_unit_c::items_var() {
    logic_var_c* items = find_items_var();
    if (items == nullptr) {
        auto made = std::make_unique<logic_var_c>(".items", logic_var_c::kUnitData);
        std::unique_ptr<storage_item_base_c> folder(new storage_folder_c());
        static_cast<storage_folder_c*>(folder.get())->sort(false);
        made->set_item(this, folder);
        items = made.get();
        vars_.add(std::move(made));
    }
    return items;
}

storage_folder_c* logic_unit_c::items_folder() const {
    logic_var_c* items = find_items_var();
    if (items == nullptr || items->value() == nullptr || items->value()->kind() != servlib::storage_kind_folder)
        return nullptr;
    return static_cast<storage_folder_c*>(items->value());
}

storage_folder_c* logic_unit_c::item_entry(const char* name) const {
    storage_folder_c* folder = items_folder();
    return folder != nullptr && name != nullptr ? folder->find_folder(name) : nullptr;
}

const logic_unit_c::count_cache_s::slot_s* logic_unit_c::count_slot(const item_template_if_c& t,
                                                                    const item_builder_c* item) const {
    const std::uint64_t templates_stamp = t.change_stamp();
    if (templates_stamp == 0) return nullptr;
    const storage_folder_c* folder = items_folder();
    if (folder == nullptr) return nullptr;
    if (count_cache_ == nullptr) count_cache_ = std::make_unique<count_cache_s>();
    count_cache_s& cache = *count_cache_;
    // The folder is compared by address before its stamp is trusted; a
    // folder made where a freed one was has a stamp of its own.
    const std::uint64_t rename_stamp = servlib::storage_rename_stamp();
    if (cache.templates != &t || cache.templates_stamp != templates_stamp || cache.folder != folder ||
        cache.folder_stamp != folder->stamp() || cache.rename_stamp != rename_stamp) {
        cache = count_cache_s{};
        cache.templates = &t;
        cache.templates_stamp = templates_stamp;
        cache.folder = folder;
        cache.folder_stamp = folder->stamp();
        cache.rename_stamp = rename_stamp;
    }
    // With the folder as it was, a kept entry is still its child.
    const auto key = reinterpret_cast<std::uintptr_t>(item) * 0x9E3779B97F4A7C15ull;
    count_cache_s::slot_s& slot = cache.slots[(key >> 60) & (count_cache_s::kSlots - 1)];
    if (slot.item == item && (slot.entry == nullptr || slot.entry->stamp() == slot.entry_stamp)) return &slot;
    slot = count_cache_s::slot_s{};
    slot.item = item;
    slot.entry = folder->find_folder(t.name(item));
    if (slot.entry != nullptr) {
        slot.entry_stamp = slot.entry->stamp();
        find_named_children(*slot.entry, kCounterCountNames, slot.children);
    }
    return &slot;
}

std::int32_t logic_unit_c::item_count(const item_builder_c* item) const {
    const item_template_if_c* t = item_templates();
    if (t == nullptr || item == nullptr) return 0;
    if (const count_cache_s::slot_s* slot = count_slot(*t, item)) {
        if (slot->entry == nullptr) return t->default_count(item);
        const auto read = [&](std::size_t k) {
            return slot->children[k] != nullptr ? slot->children[k]->get_int(0) : 0;
        };
        if (!t->has_counter(item) || (t->counter_flags(item) & item_counter_count_mods) == 0) return read(0);
        std::int32_t v[3] = {read(0), read(1), read(2)};
        return unit_item_counters_local::clamp_count(*t, item, apply_percent_mods(v[0], v[1], v[2]));
    }
    const storage_folder_c* entry = item_entry(t->name(item));
    if (entry == nullptr) return t->default_count(item);
    if (!t->has_counter(item) || (t->counter_flags(item) & item_counter_count_mods) == 0)
        return entry->get_int("count", 0);
    std::int32_t v[3];
    stored_counter_ints(*entry, kCounterCountNames, v);
    return unit_item_counters_local::clamp_count(*t, item, apply_percent_mods(v[0], v[1], v[2]));
}

std::int32_t logic_unit_c::item_limit(const item_builder_c* item) const {
    const item_template_if_c* t = item_templates();
    if (t == nullptr || item == nullptr) return 0;
    const storage_folder_c* entry = item_entry(t->name(item));
    if (entry == nullptr) return t->default_limit(item);
    if (!t->has_counter(item) || (t->counter_flags(item) & item_counter_limit_mods) == 0)
        return entry->get_int("limit", 0);
    std::int32_t v[3];
    stored_counter_ints(*entry, kCounterLimitNames, v);
    return apply_percent_mods(v[0], v[1], v[2]);
}

std::int32_t logic_unit_c::item_count_by_name(const char* name) const {
    const item_builder_c* item = item_template_find(name);
    return item != nullptr ? item_count(item) : 0;
}

std::int32_t logic_unit_c::item_limit_by_name(const char* name) const {
    const item_builder_c* item = item_template_find(name);
    return item != nullptr ? item_limit(item) : 0;
}

std::int32_t logic_unit_c::item_base_count_by_name(const char* name) const {
    const item_builder_c* item = item_template_find(name);
    if (item == nullptr) return 0;
    const storage_folder_c* entry = item_entry(name);
    if (entry == nullptr) return item_templates()->default_count(item);
    return entry->get_int("count", 0);
}

void logic_unit_c::item_copies(const char* name, std::uint32_t* worn, std::uint32_t* rucksack) const {
    *worn = 0;
    *rucksack = 0;
    storage_folder_c* folder = items_folder();
    if (folder == nullptr || name == nullptr) return;
    folder->for_each_named(name, [&](const storage_item_base_c* child) {
        if (child->kind() != servlib::storage_kind_folder) return true;
        const auto* entry = static_cast<const storage_folder_c*>(child);
        if (entry->find_item("slbody") != nullptr) ++*worn;
        if (const storage_item_base_c* slruck = entry->find_item("slruck"))
            *rucksack += static_cast<std::uint32_t>(unit_item_counters_local::rucksack_count(slruck));
        return true;
    });
}

bool logic_unit_c::has_item(const char* name) {
    const item_builder_c* item = item_template_find(name);
    const item_template_if_c* t = item_templates();
    if (item != nullptr && t->kind(item) == item_kind_object && (t->props(item) & kItemCompanion) != 0)
        return companion_count() > 0;
    return item_counter_value(name, "count") > 0;
}

std::int32_t logic_unit_c::item_counter_value(const char* name, const char* counter) {
    const item_builder_c* item = item_template_find(name);
    if (item == nullptr || counter == nullptr) return 0;
    const item_template_if_c& t = *item_templates();
    storage_folder_c* folder = items_folder();
    if (t.kind(item) == item_kind_object) {
        std::uint32_t worn = 0;
        std::uint32_t rucksack = 0;
        item_copies(name, &worn, &rucksack);
        return static_cast<std::int32_t>(worn + rucksack);
    }
    storage_folder_c* entry = folder != nullptr ? folder->find_folder(name) : nullptr;
    if (entry == nullptr) {
        if (t.kind(item) != item_kind_counter) return 0;
        if (std::strcmp(counter, "count") == 0) return t.default_count(item);
        if (std::strcmp(counter, "limit") == 0) return t.default_limit(item);
        return 0;
    }
    const std::uint32_t mod_flag = counter[0] == 'c' ? item_counter_count_mods : item_counter_limit_mods;
    if (!t.has_counter(item) || (t.counter_flags(item) & mod_flag) == 0) return entry->get_int(counter, 0);
    if (entry->find_item(counter) == nullptr) return 0;
    const std::string flat = std::string("%") + counter;
    const std::string percent = std::string("%") + counter[0] + "pr";
    if ((entry->find_item(flat.c_str()) == nullptr || entry->find_item(percent.c_str()) == nullptr) &&
        logic_ui_exists()) {
        recompute_item_counters();
        entry = item_entry(name);
        if (entry == nullptr || entry->find_item(counter) == nullptr) return 0;
    }
    return unit_item_counters_local::clamp_count(
        t, item, apply_percent_mods(entry->get_int(counter, 0), entry->get_int(flat.c_str(), 0),
                                    entry->get_int(percent.c_str(), 0)));
}

void logic_unit_c::item_counter_set(const item_builder_c* item, std::int32_t value, std::int32_t mode, bool forced) {
    item_template_if_c* t = item_templates();
    if (t == nullptr || item == nullptr) return;
    logic_var_c* var = items_var();
    storage_folder_c* folder = nullptr;
    storage_folder_c* entry = unit_item_counters_local::lock_entry(this, *t, item, var, &folder);
    item_counter_change_s record;
    if (entry != nullptr) {
        t->set_counter(record, this, item, *entry, value, mode, forced);
        if (record.remove) folder->delete_item(entry);
    }
    var->unlock(this);
    t->notify(record);
}

void logic_unit_c::item_add_amount(const item_builder_c* item, std::int32_t amount, std::int32_t mode) {
    item_template_if_c* t = item_templates();
    if (t == nullptr || item == nullptr) return;
    logic_var_c* var = items_var();
    storage_folder_c* folder = nullptr;
    storage_folder_c* entry = unit_item_counters_local::lock_entry(this, *t, item, var, &folder);
    item_counter_change_s record;
    const char* name = t->name(item);
    if (entry != nullptr) {
        const std::int32_t current = t->get_counter(item, *entry, mode);
        const std::int64_t total = static_cast<std::int64_t>(current) + amount;
        const std::int32_t total32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(total));
        const bool on_map = client_ != nullptr || stored_uid_ != 0;
        if (on_map && std::strcmp(name, "money") == 0) {
            logic_ui_stat_set("ma_cormorant", total32);
            const std::int32_t level = logic_ui_stat_get("m_fat_cat_level");
            if (amount > 0 && level >= 0 && level < 3) {
                static const std::int64_t thresholds[3] = {500000, 1000000, 3000000};
                const std::int64_t threshold = thresholds[level];
                if (current < threshold) {
                    if (total >= threshold) {
                        logic_ui_stat_set("m_fat_cat", level < 2 ? total32 : static_cast<std::int32_t>(threshold));
                        logic_ui_stat_set("m_fat_cat_level", level + 1);
                    } else if (total > logic_ui_stat_get("m_fat_cat")) {
                        logic_ui_stat_set("m_fat_cat", total32);
                    }
                }
            }
        }
        if (on_map && amount >= 1 && std::strcmp(name, "crystals") == 0)
            logic_ui_stat_add("m_crystals_collector", amount);
        t->set_counter(record, this, item, *entry, total32, mode, false);
        if (record.remove) folder->delete_item(entry);
    }
    var->unlock(this);
    if (logic_ui_exists())
        t->notify(record);
    else
        record.unit = nullptr;
}

void logic_unit_c::item_count_change_by_name(const char* name, std::int32_t value) {
    if (const item_builder_c* item = item_template_find(name)) item_counter_set(item, value, 0, false);
}

void logic_unit_c::item_limit_change_by_name(const char* name, std::int32_t value) {
    if (const item_builder_c* item = item_template_find(name)) item_counter_set(item, value, 1, false);
}

void logic_unit_c::item_add_amount_by_name(const char* name, std::int32_t amount) {
    if (const item_builder_c* item = item_template_find(name)) item_add_amount(item, amount, 0);
}

void logic_unit_c::item_add_limit_by_name(const char* name, std::int32_t amount) {
    if (const item_builder_c* item = item_template_find(name)) item_add_amount(item, amount, 1);
}

std::int32_t logic_unit_c::spellbook_free_space() const {
    const std::int64_t charges = book_scroll_total(true);
    const item_builder_c* booksize = item_template_find("booksize");
    const std::int64_t size = booksize != nullptr ? item_count(booksize) : 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(size - charges));
}

void logic_unit_c::recompute_item_counters() {
    using namespace unit_item_counters_local;
    item_template_if_c* t = item_templates();
    logic_var_c* var = find_items_var();
    if (var == nullptr || t == nullptr) return;
    var->lock();
    storage_folder_c* folder = var->value() != nullptr && var->value()->kind() == servlib::storage_kind_folder
                                   ? static_cast<storage_folder_c*>(var->value())
                                   : nullptr;
    std::vector<change_s> changes;
    if (folder != nullptr) {
        // 1. Reset: set-effect entries go, counters remember their values and
        // start again from zero modifiers. 2. The worn list: once per body
        // slot, living items without morale left out. Both in one walk: the
        // worn list reads only object entries, which the reset leaves.
        // The entries that stay are kept in folder order with what was found
        // of them: later steps only add entries, so the same order lets them
        // skip the look-ups.
        std::vector<remembered_s> remembered;
        std::vector<known_s> known;
        std::vector<const item_builder_c*> worn;
        // Room for every entry at once: growing step by step would allocate
        // a few times per list on every rebuild.
        known.reserve(folder->count());
        remembered.reserve(folder->count());
        worn.reserve(folder->count());
        for (std::uint32_t i = 0; i < folder->count();) {
            storage_item_base_c* child = folder->get(i);
            const item_builder_c* item = t->find(child->name().c_str());
            if (item == nullptr) {
                DAchtung("no more item <%s> (%s, %s)", child->name().c_str(), name_.c_str(), location_.c_str());
                known.push_back({child, nullptr, known_s::kNotCounted, -1, 0, false});
                ++i;
                continue;
            }
            if (child->kind() != servlib::storage_kind_folder) {
                known.push_back({child, item, known_s::kNotCounted, -1, 0, false});
                ++i;
                continue;
            }
            auto* entry = static_cast<storage_folder_c*>(child);
            const std::int32_t kind = t->kind(item);
            known_s stays{child, item, kind, -1, 0, false};
            if (kind == item_kind_object) {
                const std::uint32_t props = t->props(item);
                if ((props & kSetEffectItem) != 0) {
                    folder->remove_at(i);
                    continue;
                }
                storage_item_base_c* found[kWornEntryNames.size()];
                find_named_children(*entry, kWornEntryNames, found);
                const storage_item_base_c* slbody = found[0];
                const storage_item_base_c* id = found[1];
                if (slbody != nullptr && ((props & kHasMorale) == 0 || entry->get_int("moral", 0) >= 1))
                    for (std::size_t n = item_slot_count(slbody->get_str()); n > 0; --n) worn.push_back(item);
                stays.id = id != nullptr ? id->get_int(0) : 0;
                stays.id_read = true;
            } else if (kind == item_kind_counter) {
                std::int32_t count = 0;
                std::int32_t limit = 0;
                t->get_counters(item, *entry, &count, &limit);
                const reset_found_s reset = reset_modifiers(*entry);
                if (reset.walked) {
                    stays.id = reset.id != nullptr ? reset.id->get_int(0) : 0;
                    stays.id_read = true;
                }
                stays.remembered = static_cast<std::int32_t>(remembered.size());
                remembered.push_back(
                    {item, clamp_count(*t, item, count), limit, reset.count, reset.walked ? entry->stamp() : 0});
            }
            known.push_back(stays);
            ++i;
        }
        const std::uint64_t renamed_at = servlib::storage_rename_stamp();
        // What a counter read before the rebuild: the first remembered of its
        // template. An entry's own is that one unless a template has two.
        bool twice = false;
        {
            std::vector<const item_builder_c*> items;
            items.reserve(remembered.size());
            for (const remembered_s& r : remembered) items.push_back(r.item);
            std::sort(items.begin(), items.end());
            twice = std::adjacent_find(items.begin(), items.end()) != items.end();
        }
        // 3. Effects, and the sets they belong to.
        std::vector<const item_builder_c*> sets;
        sets.reserve(worn.size());
        std::int32_t largest = 0;
        bool largest_known = false;
        std::uint32_t largest_walked_at = 0;  // the entries' count when it was known
        for (const item_builder_c* item : worn) {
            t->apply_mods(item, this, 1, *folder);
            const char* set = t->set_name(item);
            if (set != nullptr && set[0] != '\0') sets.push_back(item);
        }
        // 4. Complete sets give their effect item. Every walk drops its set's
        // templates from the list, so a piece without slot bits cannot keep
        // the loop going.
        while (!sets.empty()) {
            const std::string set = t->set_name(sets.front());
            const item_builder_c* effect = nullptr;
            bool complete = true;
            for (const item_builder_c* item : t->set_members(set.c_str())) {
                if (t->kind(item) == item_kind_object && (t->props(item) & kSetEffectItem) != 0) {
                    if (effect == nullptr) effect = item;
                    continue;
                }
                if ((t->props(item) & kSlotBits) == 0) continue;
                auto found = std::find(sets.begin(), sets.end(), item);
                if (found == sets.end()) {
                    complete = false;
                    break;
                }
                *found = sets.back();
                sets.pop_back();
            }
            sets.erase(std::remove_if(sets.begin(), sets.end(),
                                      [&](const item_builder_c* item) { return set == t->set_name(item); }),
                       sets.end());
            if (!complete || effect == nullptr) continue;
            logic_ui_stat_add("ma_connoisseur_of_antiques", 1);
            storage_folder_c* entry = t->make_entry(effect, this, 1, false);
            if (entry == nullptr) continue;
            // The largest id is walked for again only when the count of
            // entries moved since it was known: the effect added below
            // carries the id given here, and nothing in this loop changes
            // an entry's id in place.
            // The ids the first step read are taken as read while no item was
            // renamed.
            if (!largest_known || largest_walked_at != folder->count()) {
                largest = 0;
                std::size_t next = 0;
                const bool ids_kept = renamed_at == servlib::storage_rename_stamp();
                for (std::uint32_t i = 0; i < folder->count(); ++i) {
                    storage_item_base_c* child = folder->get(i);
                    if (next < known.size() && known[next].child == child && known[next++].id_read && ids_kept) {
                        largest = std::max(largest, known[next - 1].id);
                        continue;
                    }
                    if (child->kind() == servlib::storage_kind_folder)
                        largest = std::max(largest, static_cast<storage_folder_c*>(child)->get_int("id", 0));
                }
            }
            const std::int32_t id = largest + 1;
            entry->put(new servlib::storage_int_c("id", id));
            std::int32_t slot = 0;
            if (g_core != nullptr) slot = static_cast<std::int32_t>(++g_core->uniqs[CORE_UNIQ_PSEUDO_SLOT]);
            char text[16];
            std::snprintf(text, sizeof text, "@%d", slot);
            entry->put(new servlib::storage_str_c("slbody", storage_name_t(text)));
            folder->add(entry);
            largest = std::max(largest, id);
            largest_known = true;
            largest_walked_at = folder->count();
            t->apply_mods(effect, this, 1, *folder);
        }
        // 5. Counts within limits, and what changed.
        const bool developer = g_core != nullptr && (g_core->flags & 1) != 0;
        std::size_t next_known = 0;
        for (std::uint32_t i = 0; i < folder->count(); ++i) {
            storage_item_base_c* child = folder->get(i);
            const item_builder_c* item = nullptr;
            std::int32_t own_remembered = -1;
            if (next_known < known.size() && known[next_known].child == child) {
                const known_s& found = known[next_known++];
                if (found.kind != item_kind_counter) continue;
                item = found.item;
                own_remembered = found.remembered;
            } else {
                if (child->kind() != servlib::storage_kind_folder) continue;
                item = t->find(child->name().c_str());
                if (item == nullptr || t->kind(item) != item_kind_counter) continue;
            }
            auto* entry = static_cast<storage_folder_c*>(child);
            // Clamping the count leaves the limit as it was; the count is
            // read again only when clamped.
            std::int32_t count = 0;
            std::int32_t limit = 0;
            t->get_counters(item, *entry, &count, &limit);
            if ((t->counter_flags(item) & item_counter_no_limit) == 0 && limit >= 1) {
                if (developer && (entry->get_int("%count", 0) != 0 || entry->get_int("%cpr", 0) != 0))
                    GAchtung("Tragical error! Can't clamp count upgrades of counter [%s]", child->name().c_str());
                const remembered_s* own =
                    own_remembered >= 0 ? &remembered[static_cast<std::size_t>(own_remembered)] : nullptr;
                const std::int32_t stored = own != nullptr && own->entry_stamp == entry->stamp() &&
                                                    renamed_at == servlib::storage_rename_stamp()
                                                ? (own->count_child != nullptr ? own->count_child->get_int(0) : 0)
                                                : entry->get_int("count", 0);
                if (stored > limit) {
                    put_int(*entry, "count", limit);
                    count = t->get_counter(item, *entry, 0);
                }
            }
            count = clamp_count(*t, item, count);
            std::int32_t old_count = 0;
            std::int32_t old_limit = 0;
            if (own_remembered >= 0 && !twice) {
                old_count = remembered[static_cast<std::size_t>(own_remembered)].count;
                old_limit = remembered[static_cast<std::size_t>(own_remembered)].limit;
            } else {
                for (const remembered_s& r : remembered)
                    if (r.item == item) {
                        old_count = r.count;
                        old_limit = r.limit;
                        break;
                    }
            }
            if (count == old_count && limit == old_limit) continue;
            if (count != old_count) logic_ui_set_override_by_name(child->name().c_str(), count > old_count ? 1 : -1);
            if (limit != old_limit) logic_ui_set_override_by_name(child->name().c_str(), limit > old_limit ? 1 : -1);
            changes.push_back({item, old_count, count, old_limit, limit});
        }
    }
    // 6. Listeners hear of the changes after the unlock.
    var->unlock(this);
    for (const change_s& change : changes) {
        if (change.count != change.old_count) t->notify_count(change.item, this, change.old_count, change.count);
        if (change.limit != change.old_limit) t->notify_limit(change.item, this, change.old_limit, change.limit);
    }
}
