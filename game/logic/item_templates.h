// What the logic side asks of the item system, which sits above it (in
// game/army): the item system installs its object at start-up. Until then
// there is none, and callers report what they cannot do.
//
// Templates (item_builder_c) are opaque here: a unit's ".items" entries name
// them, and every question about one goes through the installed object.
// The defaults answer "no such template" (and nothing for the questions
// about one, which are then never asked).
//
// (Other places call item_template_if_c::get_counter/set_counter
// item_counter_get/item_counter_store, notify item_change_announce,
// make_entry item_entry_create and apply_mods item_effect_apply.)
#pragma once

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class item_builder_c;
class logic_unit_c;
struct item_use_ctx_s;


// Template kinds.
enum : std::int32_t {
    item_kind_counter = 0,
    item_kind_object = 1,
    item_kind_spell = 2,
};

// Counter indices: 0 "count", 1 "limit", 2 "moral".
const char* item_counter_name(std::int32_t index);

// Counter flags of a counter template.
enum : std::uint32_t {
    item_counter_zero_kept = 1,   // "zerocount"
    item_counter_no_limit = 2,    // "nolimit"
    item_counter_clamp_zero = 4,  // unless "allowneg"
    item_counter_count_mods = 8,  // "cmc"
    item_counter_limit_mods = 16, // "cml"
};

// The percentage term of base v and percentage p: v * p / 100 rounded away
// from zero for v >= 0 (computed in 64 bits, the result cut to 32).
std::int32_t item_percent_term(std::int32_t v, std::int32_t p);
// v + flat + the percentage term.
std::int32_t apply_percent_mods(std::int32_t v, std::int32_t flat, std::int32_t percent);

// A counter change: the unit is null when there is nothing to report.
struct item_counter_change_s {
    logic_unit_c* unit = nullptr;
    const item_builder_c* item = nullptr;
    std::int32_t counter = 0;
    std::int32_t old_value = 0;
    std::int32_t new_value = 0;
    bool remove = false;  // the caller removes the entry
};

// One copy's state: template, morale (100 when the template has none), id
// (0 = none yet), local variables ("name/value/..." text).
struct item_state_s {
    const item_builder_c* item = nullptr;
    std::int32_t moral = 100;
    std::int32_t id = 0;
    servlib::storage_name_t lvars;
};

// A copy's local variables ("lvars"): one text of '/'-separated fields,
// names at even and values at odd positions, names compared exactly. A last
// name without a value reads as an empty value.
bool lvars_get(const servlib::storage_name_t& vars, const char* name, servlib::storage_name_t* value);
bool lvars_has(const servlib::storage_name_t& vars, const char* name);
// Replaces the name's value or appends the pair; true when the text changed.
bool lvars_set(servlib::storage_name_t& vars, const char* name, const char* value);
// Gives a copy's variables a random id "rndid" unless they hold a non-empty
// one (or when forced): the seed advances once (seed * 1664525 + 1013904223)
// and the id is the decimal text of its mix. True when an id was drawn.
bool lvars_ensure_rndid(servlib::storage_name_t& vars, std::uint32_t* seed, bool force);

class item_template_if_c {
public:
    virtual ~item_template_if_c() = default;
    // A new use context of the item for its owner: index taken from the
    // value, flags 1. Freed with free_use_context.
    virtual item_use_ctx_s* make_use_context(void* item, logic_unit_c* owner, std::uint32_t value) = 0;
    virtual void free_use_context(item_use_ctx_s* context) = 0;
    // The kind and definition flags (property bits) of the template of
    // that name; false when unknown. By default through find, kind and props.
    virtual bool definition(const char* name, std::uint32_t& kind, std::uint32_t& flags) const;

    // ---- the session's templates --------------------------------------------------------
    // A stamp that changes whenever a template may have come or gone (then
    // what was derived from find or a template's address is stale); 0 when
    // the templates keep none, and nothing derived may be kept.
    virtual std::uint64_t change_stamp() const { return 0; }
    virtual const item_builder_c* find(const char* name) const {
        (void)name;
        return nullptr;
    }
    // All templates in load order.
    virtual const item_builder_c* first() const { return nullptr; }
    virtual const item_builder_c* next(const item_builder_c* item) const {
        (void)item;
        return nullptr;
    }

    // ---- one template's definition ------------------------------------------------------
    virtual const char* name(const item_builder_c* item) const;
    virtual std::int32_t kind(const item_builder_c* item) const;
    virtual bool has_counter(const item_builder_c* item) const;
    virtual std::int32_t default_count(const item_builder_c* item) const;
    virtual std::int32_t default_limit(const item_builder_c* item) const;
    virtual std::uint32_t counter_flags(const item_builder_c* item) const;
    // The property bits (0 without an object record).
    virtual std::uint32_t props(const item_builder_c* item) const;
    // The flag word of the template's category record (0 without one; bit 0:
    // CHECKITEM conditions ask only whether the unit holds the item).
    virtual std::uint32_t category_flags(const item_builder_c* item) const {
        (void)item;
        return 0;
    }
    // The name of the item set the item belongs to ("setref"), empty when none.
    virtual const char* set_name(const item_builder_c* item) const;
    // The templates whose set name equals the name, in load order. Built
    // from one walk of all templates and kept while change_stamp holds (a
    // unit's set bonuses ask it on every rebuild of its counters); without a
    // stamp every call walks. Valid until the next call.
    const std::vector<const item_builder_c*>& set_members(const char* set) const;
    // The unsigned value of that body-slot name in the template's slot
    // table (the slots a worn companion opens); 0 when it has none.
    virtual std::uint32_t slot_value(const item_builder_c* item, const char* slot) const {
        (void)item;
        (void)slot;
        return 0;
    }
    // The worn-equipment slots the item opens: the names of the first four
    // entries of its "wifeslots"; none by default.
    virtual std::vector<std::string> opened_slots(const item_builder_c* item) const {
        (void)item;
        return {};
    }
    // An object's "children" (the item names a worn companion may bear) and
    // its "weight" (10 by default); none and 0 for anything that is no object.
    virtual std::vector<std::string> children(const item_builder_c* item) const {
        (void)item;
        return {};
    }
    virtual std::uint32_t object_weight(const item_builder_c* item) const {
        (void)item;
        return 0;
    }
    // An object's "level" (1 by default); 0 for anything that is no object.
    virtual std::int32_t object_level(const item_builder_c* item) const {
        (void)item;
        return 0;
    }
    // A spell's school (1..5; 0 for anything that is no spell), its profit
    // tier, whether it is hidden from the book, and the crystals a level of
    // it costs (at least 1) with the book's discount.
    virtual std::int32_t spell_school(const item_builder_c* item) const {
        (void)item;
        return 0;
    }
    virtual std::int32_t spell_profit(const item_builder_c* item) const {
        (void)item;
        return 0;
    }
    virtual bool spell_hidden(const item_builder_c* item) const {
        (void)item;
        return false;
    }
    // The picture of a spell's button ("unknown_picture.png" unless the
    // spell names one; empty for anything that is no spell).
    virtual const char* spell_button_image(const item_builder_c* item) const {
        (void)item;
        return "";
    }
    // The crystals a spell level costs less the discount and, with a hero,
    // the hero's "alchemist" share (alchemist_crystal_discount); at least 1.
    virtual std::int32_t crystal_cost(const item_builder_c* item, std::int32_t level, std::int32_t discount,
                                      const logic_unit_c* hero) const {
        (void)item;
        (void)level;
        (void)discount;
        (void)hero;
        return 1;
    }
    // The name players read (its text label); the template name by default.
    virtual std::u16string display_name(const item_builder_c* item) const;
    // The language keys of the item's name and description (its "label"
    // and "information_label"); the template name where the definition
    // names none, as the texts built from them show.
    virtual std::u16string name_key(const item_builder_c* item) const { return display_name(item); }
    virtual std::u16string description_key(const item_builder_c* item) const { return display_name(item); }
    // Whether a medal's award condition ("medc") holds for the hero; a
    // medal without one always qualifies.
    virtual bool medal_condition(const item_builder_c* item, logic_unit_c* hero) const {
        (void)item;
        (void)hero;
        return true;
    }
    // Whether the template's definition has flag 2 and a script of its own
    // (a box holding it is marked "nobox").
    virtual bool has_script(const item_builder_c* item) const {
        (void)item;
        return false;
    }
    // Whether the object has a non-empty action list of that script kind
    // (0..11: "tick", "onuse", ... "custom1").
    virtual bool has_script_kind(const item_builder_c* item, std::int32_t kind) const {
        (void)item;
        (void)kind;
        return false;
    }
    // The items' battle scripts of that kind ("bfight" 4, "afight" 5,
    // "aafight" 6) for every registered item, the unit as the battle's enemy
    // and the reward container as sender. None run by default.
    virtual void run_item_scripts(std::int32_t kind, logic_unit_c* unit, void* reward) const {
        (void)kind, (void)unit, (void)reward;
    }
    // The "apacify" script of the item in the use context, after the battle
    // that pacified it, with the reward container. None runs by default.
    virtual void run_apacify(item_use_ctx_s& context, void* reward) const { (void)context, (void)reward; }
    // Runs a counter template's change script for a box's unit, which may
    // replace the count and the limit.
    virtual void run_onchest(const item_builder_c* item, logic_unit_c* unit, std::int32_t& count,
                             std::int32_t& limit) const {
        (void)item;
        (void)unit;
        (void)count;
        (void)limit;
    }
    // The text of an item parameter of the template; null when it has none.
    virtual const char* param(const item_builder_c* item, const char* name) const {
        (void)item;
        (void)name;
        return nullptr;
    }

    // ---- counters -----------------------------------------------------------------------
    // The effective value of the counter of that index in the entry.
    virtual std::int32_t get_counter(const item_builder_c* item, const servlib::storage_folder_c& entry,
                                     std::int32_t index) const;
    // get_counter of index 0 (count) and 1 (limit) at once; templates that
    // can read both in one walk of the entry do.
    virtual void get_counters(const item_builder_c* item, const servlib::storage_folder_c& entry, std::int32_t* count,
                              std::int32_t* limit) const;
    // Stores a value within the counter's rules and fills the record.
    virtual void set_counter(item_counter_change_s& record, logic_unit_c* unit, const item_builder_c* item,
                             servlib::storage_folder_c& entry, std::int32_t value, std::int32_t index,
                             bool raw) const;
    // Reports a filled record (the hero's only), then clears its unit.
    virtual void notify(item_counter_change_s& record) const;
    // For the hero only: the change listeners of counter 0 (notify_count) or
    // 1 (notify_limit) with the script hook suppressed.
    virtual void notify_count(const item_builder_c* item, logic_unit_c* unit, std::int32_t old_value,
                              std::int32_t new_value) const;
    virtual void notify_limit(const item_builder_c* item, logic_unit_c* unit, std::int32_t old_value,
                              std::int32_t new_value) const;
    // A new entry folder named by the template (the caller owns it).
    virtual servlib::storage_folder_c* make_entry(const item_builder_c* item, logic_unit_c* unit, std::int32_t count,
                                                  bool with_mods) const;
    // Adds m times the template's "mods" to the unit's counter entries.
    virtual void apply_mods(const item_builder_c* item, logic_unit_c* unit, std::int32_t m,
                            servlib::storage_folder_c& items) const;

    // ---- copies -------------------------------------------------------------------------
    // A new copy's state: what the template writes into a fresh entry, read
    // back (id 0). By default the template with morale 100.
    virtual item_state_s new_state(const item_builder_c* item, logic_unit_c* unit) const;
    // The morale a copy starts from (the "use" block's "moral"), 0 when none.
    virtual std::int32_t default_moral(const item_builder_c* item) const {
        (void)item;
        return 0;
    }
    // The location an item opens when taken ("openmap"); null when none.
    virtual const char* open_map(const item_builder_c* item) const {
        (void)item;
        return nullptr;
    }
    // The state stored in an entry ("id", "moral", "lvars").
    virtual item_state_s read_state(const item_builder_c* item, const servlib::storage_folder_c& entry) const;
    // Writes "id", "moral" (templates with morale) and "lvars" (removed when
    // empty) into the entry.
    virtual void write_state(const item_state_s& state, servlib::storage_folder_c& entry) const;

    // ---- item use records (the item system's; opaque here) --------------------------------
    // Without the item system each of these is reported once and does
    // nothing (the template is null, nothing runs).
    // The template a use record names.
    virtual const item_builder_c* use_item(const item_use_ctx_s* use) const;
    // Runs the record's script of a use mode (0 "onuse", 1 "ondlg", 2
    // "onupg"); true when a script ran.
    virtual bool run_use(item_use_ctx_s* use, std::int32_t mode);
    // Runs the scripts of a kind (0..11) of every registered item: the
    // sender, a unit filter (null: every unit) and the event value.
    virtual void dispatch_effects(std::int32_t kind, logic_unit_c* sender, logic_unit_c* filter, std::int32_t value);
    // The pacify battle of the record's item on the location (null: the
    // item's own "arena").
    virtual void pacify(item_use_ctx_s* use, const char* location);

    // What the medal checks derive from the templates, kept with them while
    // change_stamp holds (its type is the medal checks' own).
    std::shared_ptr<void>& medal_index() const { return medal_index_; }

private:
    mutable std::shared_ptr<void> medal_index_;
    mutable std::uint64_t set_members_stamp_ = 0;
    mutable std::unordered_map<std::string, std::vector<const item_builder_c*>> set_members_;
    mutable std::vector<const item_builder_c*> set_members_walk_;
};

// The installed item templates, or null. The installer keeps ownership and
// uninstalls (null) before destroying.
item_template_if_c* item_templates();
void set_item_templates(item_template_if_c* templates);

// What the logic side reads of an item template's definition (the session's
// item table): its kind (1: an ordinary item) and definition flags (bit 0:
// a companion). False for an unknown name or without item templates.
bool item_template_definition(const char* name, std::uint32_t& kind, std::uint32_t& flags);
// The installed template of that name, or null (also without templates).
const item_builder_c* item_template_find(const char* name);
