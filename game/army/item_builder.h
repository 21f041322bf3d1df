// item_builder_c: one item template, built once per session from one
// sub-block of "items.txt". So far it holds what the units' items need:
// name, category, price, "params", the counter record (default count and
// limit, counter flags, "onchange"/"onchest" and the change listeners), the
// object record's "mods", "use", "wifeslots", "setref", race and property
// bits, and the links of the session's item table. Spell records, scripts,
// conditions, army embryos and texts come with their users.
//
// Counters (item_counters.cpp): the effective value of a counter entry, the
// rules of storing one, the change record's report with the "onchange" and
// "onchest" script hooks, and the application of a worn item's "mods".
//
// (Other places call get_counter/set_counter item_counter_get and
// item_counter_store, make_entry item_entry_create, apply_mods
// item_effect_apply and notify item_change_announce.)
#pragma once

#include "game/logic/item_templates.h"

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/str.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace servlib {
class block_par_c;
}

class logic_unit_c;

// Called on every reported change of a counter: (template, counter index,
// old value, new value).
using item_change_callback_fn = void (*)(const item_builder_c* item, std::int32_t counter, std::int32_t old_value,
                                         std::int32_t new_value);

struct item_counter_data_s {
    std::vector<item_change_callback_fn> callbacks;
    servlib::storage_name_t onchange;
    servlib::storage_name_t onchest;
    std::int32_t limit = 0;
    std::int32_t count = 0;
    std::uint32_t flags = 0;
};

struct item_object_data_s {
    std::int32_t race = -1;
    servlib::storage_folder_c mods;
    servlib::storage_folder_c use;
    servlib::storage_folder_c wifeslots;
    std::uint32_t props = 0;
    servlib::storage_name_t setref;
    // The location the item opens when taken ("openmap").
    servlib::storage_name_t openmap;
};

// Property bits the system tests.
enum : std::uint32_t {
    item_prop_opens_slots = 1,
    item_prop_medal = 8,
    item_prop_living = 16,
    item_prop_stackable = 32,
    item_prop_usable = 256,
    item_prop_goes_with_slots = 1024,
};

class item_builder_c {
public:
    // Loads the template from its definition block (a null block is empty).
    item_builder_c(const char* name, const servlib::block_par_c* definition);
    ~item_builder_c();
    item_builder_c(const item_builder_c&) = delete;
    item_builder_c& operator=(const item_builder_c&) = delete;

    const servlib::storage_name_t& name() const { return name_; }
    std::int32_t category() const { return category_; }
    std::int32_t price() const { return price_; }
    const servlib::storage_folder_c& params() const { return params_; }
    item_counter_data_s* counter() const { return counter_.get(); }
    item_object_data_s* object() const { return object_.get(); }

    // The session's item table sets these.
    item_builder_c* prev() const { return prev_; }
    item_builder_c* next() const { return next_; }
    void set_links(item_builder_c* prev, item_builder_c* next) {
        prev_ = prev;
        next_ = next;
    }
    std::uint32_t table_slot() const { return table_slot_; }
    void set_table_slot(std::uint32_t slot) { table_slot_ = slot; }

    // Property bits (0 without an object record) and their tests.
    std::uint32_t get_props() const { return object_ ? object_->props : 0; }
    bool is_living() const { return (get_props() & item_prop_living) != 0; }
    bool is_usable() const { return (get_props() & item_prop_usable) != 0; }
    bool is_stackable() const { return (get_props() & item_prop_stackable) != 0; }
    bool opens_slots() const { return (get_props() & item_prop_opens_slots) != 0; }
    bool goes_with_slots() const { return (get_props() & item_prop_goes_with_slots) != 0; }
    // The "use" block's "moral" as an integer, 0 when absent.
    std::int32_t get_moral() const;
    // The text of the named "params" entry, empty when absent.
    servlib::storage_name_t get_param_str(const char* name) const;
    // The first "mods" entry named exactly "@" whose text starts with prefix.
    const servlib::storage_item_base_c* find_special_mod(const char* prefix) const;

    // ---- counters (item_counters.cpp) -----------------------------------------------------
    std::int32_t get_counter(const servlib::storage_folder_c& entry, std::int32_t index) const;
    void set_counter(item_counter_change_s& record, logic_unit_c* unit, servlib::storage_folder_c& entry,
                     std::int32_t value, std::int32_t index, bool raw) const;
    // Reports a filled record: for the hero, the change listeners (script
    // hook on) and the display's highlight; the record's unit is cleared.
    static void notify(item_counter_change_s& record);
    // For the hero only: the listeners of counter 0 (count) or 1 (limit),
    // with the script hook suppressed.
    void notify_count_limit(logic_unit_c* unit, std::int32_t count, std::int32_t limit) const;
    void notify_count(logic_unit_c* unit, std::int32_t old_value, std::int32_t new_value) const;
    void notify_limit(logic_unit_c* unit, std::int32_t old_value, std::int32_t new_value) const;
    // The "onchest" hook: count and limit replaced by the script's two results.
    void run_onchest(logic_unit_c* unit, std::int32_t& count, std::int32_t& limit) const;
    // Adds m times each "mods" entry to the unit's counter entries.
    void apply_mods(logic_unit_c* unit, std::int32_t m, servlib::storage_folder_c& items) const;
    // The change listener a template with "onchange" installs: runs the
    // script unless the notification suppresses it.
    static void on_counter_change(const item_builder_c* item, std::int32_t counter, std::int32_t old_value,
                                  std::int32_t new_value);

    // ---- entries and copies ---------------------------------------------------------------
    // A new entry folder named by the template (the caller owns it).
    servlib::storage_folder_c* make_entry(logic_unit_c* unit, std::int32_t count, bool with_mods) const;
    // A new copy's state written into an entry.
    void write_state(logic_unit_c* unit, servlib::storage_folder_c& folder) const;

private:
    void run_listeners(logic_unit_c* unit, std::int32_t counter, std::int32_t old_value, std::int32_t new_value,
                       bool suppress) const;

    servlib::storage_name_t name_;
    std::int32_t category_ = item_kind_counter;
    std::int32_t price_ = 0;
    servlib::storage_folder_c params_;
    std::unique_ptr<item_counter_data_s> counter_;
    std::unique_ptr<item_object_data_s> object_;
    item_builder_c* prev_ = nullptr;
    item_builder_c* next_ = nullptr;
    std::uint32_t table_slot_ = 0;
};

// The notification globals: the unit of the change being reported, and
// whether the "onchange" script is suppressed (announcements).
logic_unit_c* item_notify_unit();
bool item_notify_suppressed();

// item_state_s's three forms: empty (no template, morale 100); a new copy of
// the template; a copy stored in an entry.
item_state_s item_state_new(const item_builder_c* item);
item_state_s item_state_from_entry(const item_builder_c* item, const servlib::storage_folder_c& entry);
// "id"; "moral" for living templates; "lvars" when not empty, else removed.
void item_state_write(const item_state_s& state, servlib::storage_folder_c& folder);

// Fills a copy's variables from the template's "params" (keeping its old
// "rndid" when asked).
void item_state_init_lvars(item_state_s& state, bool keep_rndid);
// Gives the copy a random id unless it has one (or when forced): the seed
// advances once.
void item_state_ensure_rndid(item_state_s& state, std::uint32_t* seed, bool force);
