// Item queries over a unit's possessions, the hand-over of everything a unit
// holds to another, clearing a unit's items and the numbered possessions list.
#include "game/logic/logic_unit.h"

#include "game/logic/item_containers.h"
#include "game/logic/item_query.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"

#include "game/core/game_ui_port.h"

#include "engine/servlib/servlib.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace unit_item_query_local {

// The map is built on the first call, so a query constructed during static initialisation still
// finds it ready. It holds plain addresses and owns none of them; the query's constructor and
// destructor add and remove the entries.
std::unordered_map<std::uint64_t, item_query_s*>& live_queries() {
    static std::unordered_map<std::uint64_t, item_query_s*> queries;
    return queries;
}

// Serials count up from 1 and are not handed out again when a query dies, so an old serial cannot
// match a newer query.
std::uint64_t g_next_query_serial = 1;

// The morale a book record shows: the template's when it has one (scrolls
// only when their definition flags morale), else 100.
std::int32_t book_morale(const item_template_if_c& t, const item_builder_c* item, bool scroll) {
    if (item == nullptr) return 100;
    // A scroll whose template says 40 but lacks this property bit shows 100, while a spell with
    // the same template shows 40.
    if (scroll && (t.props(item) & 0x10) == 0) return 100;
    const std::int32_t moral = t.default_moral(item);
    return moral != 0 ? moral : 100;
}

// Tests only that the book variable exists, not that it holds anything. After clear_items removes
// the variable this turns false.
bool has_book(const logic_var_table_c& vars) { return vars.find(logic_unit_c::reserved_var_name(logic_unit_c::kSpellsVar)) != nullptr; }

}  // namespace unit_item_query_local

item_query_s::item_query_s() : serial_(unit_item_query_local::g_next_query_serial++) {
    unit_item_query_local::live_queries()[serial_] = this;
}

// Erasing the entry here makes find return null for a dead query instead of a dangling pointer.
item_query_s::~item_query_s() { unit_item_query_local::live_queries().erase(serial_); }

// Lets code keep a serial in place of a pointer and learn whether the query still lives. The
// caller does not own the result and must check it for null.
item_query_s* item_query_s::find(std::uint64_t serial) {
    const auto& queries = unit_item_query_local::live_queries();
    const auto found = queries.find(serial);
    return found != queries.end() ? found->second : nullptr;
}

// Collects into a local vector in a fixed order: spells, scrolls, then folder entries in storage
// order. The result replaces the query's earlier records rather than adding to them.
void logic_unit_c::fill_item_query(item_query_s& query, std::uint32_t mask) {
    using namespace unit_item_query_local;
    // An empty mask leaves the query's target and records as they were, whereas a mask that
    // matches nothing still sets the target and empties the records.
    if (mask == 0) return;
    const item_template_if_c* t = item_templates();
    std::vector<item_state_s> records;
    query.unit.set_target(this);
    if (t != nullptr && has_book(vars_)) {
        if ((mask & item_query_spells) != 0)
            for (std::int32_t i = 0; i < book_spell_count(); ++i) {
                item_state_s record;
                // A spell name without a template still yields a record, with a null item and
                // morale 100, so readers of the records must allow for a null item.
                record.item = item_template_find(serv_get_mag_name(i).c_str());
                record.moral = book_morale(*t, record.item, false);
                records.push_back(record);
            }
        if ((mask & item_query_scrolls) != 0)
            for (std::int32_t i = 0; i < book_scroll_total(false); ++i) {
                item_state_s record;
                record.item = item_template_find(serv_get_scroll_name(i).c_str());
                record.moral = book_morale(*t, record.item, true);
                records.push_back(record);
            }
    }
    const storage_folder_c* folder = items_folder();
    if (t != nullptr && folder != nullptr) {
        for (std::uint32_t i = 0; i < folder->count(); ++i) {
            const storage_item_base_c* child = folder->get(i);
            // This check is what makes the downcast to a folder below valid.
            if (child->kind() != servlib::storage_kind_folder) continue;
            const item_builder_c* item = t->find(child->name().c_str());
            if (item == nullptr) continue;
            const std::int32_t kind = t->kind(item);
            const bool stacking = (t->props(item) & kItemStacking) != 0;
            // Objects are split by their stacking property, so a stacking object is taken only
            // under the stacking bit, even if the single bit is set. Kinds other than counter and
            // object are never taken.
            const bool wanted = (kind == item_kind_counter && (mask & item_query_counters) != 0) ||
                                (kind == item_kind_object && !stacking && (mask & item_query_single) != 0) ||
                                (kind == item_kind_object && stacking && (mask & item_query_stacking) != 0);
            if (wanted) records.push_back(t->read_state(item, *static_cast<const storage_folder_c*>(child)));
        }
    }
    query.records = std::move(records);
}

// Copies holdings to the target and removes nothing from this unit itself; emptying it is the
// separate job of clear_items.
void logic_unit_c::give_items_to(logic_unit_c* target, bool fresh_copies) {
    item_template_if_c* t = item_templates();
    if (target == nullptr || target == this) return;
    // Done before the templates are checked, so a placed unit's position is noted even if no item
    // ends up being passed on.
    if (is_placed())
        if (game_ui_port_c* ui = logic_game_ui())
            ui->last_emptied_container_crc = servlib::calc_crc(position_, sizeof position_);
    if (t != nullptr) {
        const bool to_hero = target == logic_hero_lu();
        // By index, reading each entry afresh: the target's change scripts
        // may run Lua that changes this unit's items.
        for (std::uint32_t i = 0;; ++i) {
            const storage_folder_c* folder = items_folder();
            if (folder == nullptr || i >= folder->count()) break;
            const storage_item_base_c* child = folder->get(i);
            if (child->kind() != servlib::storage_kind_folder) continue;
            const auto* entry = static_cast<const storage_folder_c*>(child);
            const item_builder_c* item = t->find(entry->name().c_str());
            if (item == nullptr) continue;
            if (t->kind(item) == item_kind_counter) {
                const std::int32_t count = entry->get_int("count", 0);
                const std::int32_t limit = entry->get_int("limit", 0);
                const std::int32_t updated = entry->get_int("updated", 0);
                // With fresh copies, experience goes through add_experience with the plain count,
                // and the entry's limit and updated values are not used.
                if (fresh_copies && std::strcmp(t->name(item), "experience") == 0) {
                    target->add_experience(count);
                    continue;
                }
                // A non-zero updated value replaces the amount sent: count 5 with updated 8 sends
                // 8. A zero limit or count skips its own call whatever updated holds.
                if (limit != 0) target->item_add_amount(item, updated != 0 ? updated : limit, 1);
                if (count != 0) target->item_add_amount(item, updated != 0 ? updated : count, 0);
                continue;
            }
            if (t->kind(item) != item_kind_object) continue;
            // Copies starts at 0, so an object with no "slruck" entry is skipped below. Only
            // copies is used afterwards; slot is just filled along with it.
            std::int32_t slot = 0;
            std::int32_t copies = 0;
            if (const storage_item_base_c* slruck = entry->find_item("slruck"))
                item_rucksack_place(slruck->get_str(), &slot, &copies);
            if (copies <= 0) continue;
            const bool stacking = (t->props(item) & kItemStacking) != 0;
            // The hero gets no second copy of a non-stacking object already held under that name;
            // other targets do.
            if (to_hero && !stacking && target->item_entry(t->name(item)) != nullptr) continue;
            // A stack placed as one copy takes its size from the entry: copies 1 with count 12
            // hands over 12, while copies 3 stays 3.
            if (stacking && copies == 1) copies = entry->get_int("count", 0);
            const item_state_s state = fresh_copies ? t->new_state(item, target) : t->read_state(item, *entry);
            target->item_add_state(state, copies, -1);
        }
    }
    // The book: spells at their levels, scroll charges added to the target's.
    if (unit_item_query_local::has_book(vars_)) {
        // Names and values are copied out first, so all indexed reads of this unit's book are
        // finished before the target's book is written.
        struct book_entry_s {
            std::string name;
            std::int32_t value;
        };
        std::vector<book_entry_s> spells;
        std::vector<book_entry_s> scrolls;
        for (std::int32_t i = 0; i < book_spell_count(); ++i)
            spells.push_back({serv_get_mag_name(i).c_str(), book_spell_level_at(i)});
        for (std::int32_t i = 0; i < book_scroll_total(false); ++i)
            scrolls.push_back({serv_get_scroll_name(i).c_str(), book_scroll_charges_at(i)});
        for (const book_entry_s& spell : spells) target->book_set_spell(spell.name.c_str(), spell.value);
        for (const book_entry_s& scroll : scrolls) target->book_add_scroll(scroll.name.c_str(), scroll.value, true);
        // The target's book was written directly: its base book reads it again.
        if (!spells.empty() || !scrolls.empty()) ic_book_c::reload_owner(target);
    }
    // Runs even when there were no templates or no book; only a null target or the unit itself
    // skips it.
    ic_rucksack_c::reload_owner(target);
}

// Empties the item folder but keeps its variable, while the book variable is removed outright.
// Both must happen before the reloads, or the containers would read the old contents again.
void logic_unit_c::clear_items() {
    if (logic_var_c* var = vars_.find(".items")) {
        var->lock();
        if (storage_item_base_c* value = var->value(); value != nullptr && value->kind() == servlib::storage_kind_folder)
            static_cast<storage_folder_c*>(value)->clear();
        var->unlock(this);
    }
    vars_.remove(reserved_var_name(kSpellsVar));
    // The unit's containers still show what it held: they read it again.
    ic_book_c::reload_owner(this);
    ic_rucksack_c::reload_owner(this);
    ic_herobody_c::reload_owner(this);
    recompute_item_counters();
    // The UI is told last, once the containers and counters already reflect the empty state.
    if (game_ui_port_c* ui = logic_game_ui()) {
        ui->announce_body_changed();
        ui->announce_rucksack_changed();
    }
}

// The list runs folder entries, then spells, then scrolls; possession_name and possession_count
// split an index the same way, so the three must change together. With 3 entries, 2 spells and 4
// scrolls there are 9 possessions, scrolls being 5 to 8.
std::int32_t logic_unit_c::possessions_count() const {
    const storage_folder_c* folder = items_folder();
    const std::int32_t entries = folder != nullptr ? static_cast<std::int32_t>(folder->count()) : 0;
    return entries + book_spell_count() + book_scroll_total(false);
}

storage_name_t logic_unit_c::possession_name(std::int32_t index, bool* is_scroll) const {
    // Set before any return, so the caller's flag is defined even for an index out of range.
    if (is_scroll != nullptr) *is_scroll = false;
    const storage_folder_c* folder = items_folder();
    const std::int32_t entries = folder != nullptr ? static_cast<std::int32_t>(folder->count()) : 0;
    // Must come before the cast to unsigned, which would turn a negative index into a huge one.
    if (index < 0) return storage_name_t();
    if (index < entries) return folder->get(static_cast<std::uint32_t>(index))->name();
    index -= entries;
    if (index < book_spell_count()) return serv_get_mag_name(index);
    // Each range passed is subtracted: with 3 entries and 2 spells, index 6 becomes 3, then 1, the
    // second scroll.
    index -= book_spell_count();
    if (index < book_scroll_total(false)) {
        if (is_scroll != nullptr) *is_scroll = true;
        return serv_get_scroll_name(index);
    }
    return storage_name_t();
}

std::int32_t logic_unit_c::possession_count(std::int32_t index) const {
    const storage_folder_c* folder = items_folder();
    const std::int32_t entries = folder != nullptr ? static_cast<std::int32_t>(folder->count()) : 0;
    if (index < 0) return 0;
    if (index < entries) {
        const storage_item_base_c* child = folder->get(static_cast<std::uint32_t>(index));
        // Children that are not folders still take up an index, so they report 0 instead of being
        // skipped.
        if (child->kind() != servlib::storage_kind_folder) return 0;
        const auto* entry = static_cast<const storage_folder_c*>(child);
        const std::int32_t count = apply_percent_mods(entry->get_int("count", 0), entry->get_int("%count", 0),
                                                      entry->get_int("%cpr", 0));
        const item_template_if_c* t = item_templates();
        const item_builder_c* item = t != nullptr ? t->find(child->name().c_str()) : nullptr;
        // A counter flagged to clamp shows 0 where the modified count is, say, -3. Without the
        // flag or a known template the negative value is returned as it is.
        if (count < 0 && item != nullptr && t->kind(item) == item_kind_counter &&
            (t->counter_flags(item) & item_counter_clamp_zero) != 0)
            return 0;
        return count;
    }
    index -= entries;
    // A spell counts as one whatever its level, while a scroll reports its charges.
    if (index < book_spell_count()) return 1;
    index -= book_spell_count();
    if (index < book_scroll_total(false)) return book_scroll_charges_at(index);
    return 0;
}
