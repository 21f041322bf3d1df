// item_use_ctx_s: the record an item's scripts run with: the owner unit
// (held by hook: a unit that dies leaves the record without one), the
// template and the copy (by id) or the spell level. The "Obj" function set
// reads and changes the copy through it; the scenario's actions and
// conditions find it in their execution record.
//
// Scripts are the template's action lists of twelve kinds ("tick",
// "onuse", ... "custom1") and its three conditions ("usec", "pacic",
// "medc"), built from their decoded folders on first use. A script that
// changed the copy or the unit's items through the record leaves the
// record's changed flag set: the owner's rucksack and worn equipment are
// then bound again from the unit, and the game UI hears that the hero
// changed.
//
// Scripts add, remove and re-record items while they run: callers hold no
// element of a container across a run.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>

class action_container_c;
class condition_simple_c;
class item_builder_c;
class logic_unit_c;

// The script kinds, in their numbering (kItemScriptNames).
enum : std::int32_t {
    item_script_tick = 0,
    item_script_onuse = 1,
    item_script_ondlg = 2,
    item_script_onupg = 3,
    item_script_bfight = 4,
    item_script_afight = 5,
    item_script_aafight = 6,
    item_script_apacify = 7,
    item_script_newobjr = 8,
    item_script_clean = 9,
    item_script_custom0 = 10,
    item_script_custom1 = 11,
};

struct item_use_ctx_s {
    // by_id: value is the copy's id (level -1); otherwise the spell level
    // (id 0). changed clear, where 0.
    item_use_ctx_s(logic_unit_c* owner, const item_builder_c* item, std::int32_t value, bool by_id,
                   std::int32_t multiuse = 1);

    // The owner, or null once it died.
    logic_unit_c* unit() const;

    const item_builder_c* item = nullptr;
    std::int32_t id = 0;
    std::int32_t level = -1;
    std::int32_t multiuse = 1;
    bool changed = false;
    std::int32_t where = 0;

    // ---- use (the owner is the sender; true when a script ran) -------------------------
    // "onuse" with multiuse as the count. In developer mode a template that
    // is no object ("[%s] is not a object. Use aborted") or an object that
    // is not usable ("[%s] is not usable. Use aborted") is reported and
    // nothing runs.
    bool use();
    bool use_in_dialog();  // "ondlg"
    bool upgrade();        // "onupg"
    // k 0 or 1: "custom0", "custom1"; other k run nothing.
    bool run_custom(std::int32_t k);
    // "apacify" with the battle's outcome as the event value.
    void run_apacify(std::int32_t outcome);
    // Runs the template's script of the kind: the owner as self and hero,
    // the sender, the event value and the count; then the reload when the
    // script changed something. False (nothing changes) without a script.
    bool run_script(std::int32_t kind, logic_unit_c* sender, std::int32_t event_value, std::int32_t count);

    // ---- conditions: false without the property bit (256 use, 16 pacify,
    // 8 medal), true with it and no condition, else the condition's check
    // with the owner as its three units and this record.
    bool check_use();
    bool check_pacify();
    bool check_medal();

    // ---- the copy's variables ----------------------------------------------------------
    // The copy's variables as the owner stores them (empty without one).
    servlib::storage_name_t stored_lvars() const;
    // A medal's (bit 8) template "params" value, else the copy's stored
    // variable; false when absent.
    bool get_lvar(const char* name, servlib::storage_name_t* value) const;
    // False for a medal, and (reported) for a name or value holding '/',
    // which would shift every later pair. Otherwise the copy's variable is
    // set; a change sets changed and stores the variables in the unit.
    bool set_lvar(const char* name, const char* value);
    // The copy's morale as the owner stores it (the template's "moral"
    // when the entry holds none; 100 without an entry).
    std::int32_t stored_moral() const;
    // Whether the owner wears the copy (its entry names a body slot).
    bool is_worn() const;
    // The copy's morale (the unit stores it); for the hero while the game
    // UI exists, also its rucksack and worn equipment, and the hero changed.
    bool set_moral(std::int32_t value);

    // The pacify battle of a living item with an army: guardians rolled
    // from the copy's "rndid", the battle on the location (null: the item's
    // "arena") at the next tick.
    void pacify_object(const char* location);

private:
    bool check_condition(std::uint32_t bit, std::int32_t which);

    servlib::hook_s owner_;
};

// The template's action list of the kind, or null when it has none (an
// empty list counts as none). Built from its folder on first use.
action_container_c* item_script_list(const item_builder_c* item, std::int32_t kind);
// Condition 0 "usec", 1 "pacic", 2 "medc", or null.
condition_simple_c* item_condition(const item_builder_c* item, std::int32_t which);
