// lu_storage_c: a registry of logic units. It owns its units in one array
// ordered by unit name (bytes compared unsigned; the order is also the
// message delivery order), answers the look-ups of the game (by name, by
// template name with the global registry behind, by portal, by map object),
// keeps the watch requests for units that do not exist yet, resolves the
// "var=" and "itm=" references of scenario data, and writes and reads the
// unit links of save games ("slavedeps", "spawndeps").
//
// Two registries exist at a time: the session's, and the global one of
// template units read from "lulib.strg", which the core module keeps (made
// and loaded through the hooks logic_install_core_hooks sets).
//
// Texts that may be aliases are first replaced through the logic server's
// alias table. Template units (flag 8) count as absent for references and
// watches.
#pragma once

#include "game/core/core_owned.h"

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class logic_unit_c;

class lu_storage_c final : public core_owned_c {
public:
    struct pending_watch_s {
        servlib::storage_name_t unit;
        servlib::storage_name_t variable;  // empty: a watch on the unit's items
        servlib::storage_name_t form;
        servlib::storage_name_t tag;
    };

    lu_storage_c();
    ~lu_storage_c() override;
    lu_storage_c(const lu_storage_c&) = delete;
    lu_storage_c& operator=(const lu_storage_c&) = delete;

    // The global registry of template units: the one set here (tests), else
    // the core module's, else null.
    static lu_storage_c* global();
    static void set_global(lu_storage_c* registry);

    std::uint32_t count() const { return static_cast<std::uint32_t>(units_.size()); }
    logic_unit_c* at(std::uint32_t index) const { return units_[index].get(); }

    // Binary search over the first `limit` units (negative: all): true and
    // the index when found, else false and the insertion index.
    bool find_index(const char* name, std::int32_t limit, std::uint32_t* index) const;
    // Null when absent, or a template while skip_templates is set.
    logic_unit_c* find_by_id(const char* name, bool skip_templates) const;
    // The template of that name here, else in the global registry.
    logic_unit_c* find_by_name(const char* name) const;
    // The first non-template unit in name order whose ".portal" text is the
    // text (non-empty, for first_portal_unit).
    logic_unit_c* find_by_portal(const char* text) const;
    logic_unit_c* first_portal_unit() const;
    // Units with flag 1 or 16 whose map-object uid and location match: the
    // first one not bound to a map object, else a later match after a bound
    // one, else the bound one.
    logic_unit_c* find_for_map_object(const servlib::storage_name_t& location, std::uint32_t uid) const;

    // A new unit cloned from a template: named template name + "@" + the
    // next serial of the core's counter (the next free one), not a
    // template, active when placed in the current location, its location
    // tag set, registered under the alias (whose pending watches it takes),
    // include markers expanded, and START_GAME, SPAWNED and ACTIVATED queued
    // for it. Null, reported, when the alias is already in use.
    logic_unit_c* create_dynamic_unit(const logic_unit_c& model, const char* location, const char* alias);

    // Takes the unit and puts it at its name's place; null (the unit
    // destroyed) when the name is taken.
    logic_unit_c* insert_unit(std::unique_ptr<logic_unit_c> unit);
    // Destroys the unit and closes the gap.
    void remove_unit(logic_unit_c* unit);
    // Destroys every unit from that index on.
    void clear(std::uint32_t first = 0);

    // Builds one unit from a stored body; inserted and answered when its
    // name is new, else destroyed (null).
    logic_unit_c* load_unit(const servlib::storage_folder_c& body);
    // The "lubodies" of the folder. Replacing (add false): every unit is
    // destroyed first and the new units lose their start flag (64). Adding:
    // a body whose name is already a unit only replaces that unit's
    // variables. Bodies listed twice keep the later one (reported). A child
    // that is not a folder is fatal.
    void load_bodies(const servlib::storage_folder_c& folder, bool add);
    // A location's units: a body replaces the unit of its name or is
    // inserted; clear_start clears their start flag.
    void load_location_bodies(const servlib::storage_folder_c& folder, bool clear_start);
    // Empties the folder, then "lubodies" (every unit's body in name order)
    // and "subs".
    void save(servlib::storage_folder_c& folder) const;

    // Fires every delayed trap firing of every unit now (a location
    // switch); the immediate list is settled around it. A nested call
    // returns at once.
    void flush_delayed_traps();

    // "slavedeps" and "spawndeps": each unit's master and spawner by name.
    void save_deps(servlib::storage_folder_c& folder) const;
    void load_slavedeps(const servlib::storage_folder_c& folder);
    void load_spawndeps(const servlib::storage_folder_c& folder);

    // ---- references and watch requests -----------------------------------------------------
    // The variable's text with script evaluation; "?name?" when the unit
    // lacks it; empty when the unit is absent.
    servlib::storage_name_t var_text(const servlib::storage_name_t& unit, const servlib::storage_name_t& variable) const;
    // The decimal item counter; empty when the unit is absent.
    servlib::storage_name_t item_text(const servlib::storage_name_t& unit, const servlib::storage_name_t& item,
                                      const servlib::storage_name_t& counter) const;
    // The text of a watched value; for an absent unit the request is kept
    // (once) until a unit appears under that alias, and the text is empty.
    servlib::storage_wstr_t watch_var(const servlib::storage_name_t& unit, const servlib::storage_name_t& variable,
                                      const servlib::storage_name_t& form, const servlib::storage_name_t& tag);
    servlib::storage_wstr_t watch_items(const servlib::storage_name_t& unit, const servlib::storage_name_t& item,
                                        const servlib::storage_name_t& counter, const servlib::storage_name_t& form,
                                        const servlib::storage_name_t& tag);
    // Applies and removes the pending watches of the alias to the unit.
    void apply_pending_watches(const servlib::storage_name_t& alias, logic_unit_c* unit);
    const std::vector<pending_watch_s>& pending_watches() const { return pending_; }
    // "var=", "itm=" references against a context unit (may be null);
    // other texts unchanged.
    servlib::storage_name_t resolve_reference(logic_unit_c* context, const servlib::storage_name_t& text) const;

    // ---- quest-change subscriptions --------------------------------------------------------
    // Units waiting for a quest node to switch on or off (their QCHANGE
    // traps' filters subscribe them); a switch marks the entries, and the
    // session's frame posts QCHANGE to the marked units that are active.
    struct subscription_entry_s {
        servlib::hook_s unit;  // cleared when the unit dies
        std::uint8_t changed = 0;
    };
    struct subscription_s {
        std::uint32_t quest = 0;
        servlib::storage_name_t node;
        std::vector<std::unique_ptr<subscription_entry_s>> on;
        std::vector<std::unique_ptr<subscription_entry_s>> off;
    };
    // Appends an entry for the unit to the (quest, node) subscription's on or
    // off list (made when absent); one already there for the unit is
    // reported ("Dup condition found (trap spec: quest changed)") and the
    // entry is added all the same.
    void subscribe_quest_change(logic_unit_c* unit, std::uint32_t quest, const char* node, bool on);
    // Marks every entry of the matching subscriptions' on or off list.
    void mark_quest_changed(std::uint32_t quest, const char* node, bool on);
    // Posts QCHANGE (parameter quest id, bit 31 for "on"; the node name as
    // text; the quest's logic unit as source) to every marked unit that is
    // active; inactive ones stay marked.
    void post_quest_changes();
    // Empties the table and lets every unit's QCHANGE traps subscribe again.
    void rebuild_subscriptions();
    // Removes the unit's entries, and subscriptions left empty.
    void drop_unit_subscriptions(const logic_unit_c* unit);
    // Replaces the table from a save's "subs" folder.
    void load_subscriptions(const servlib::storage_folder_c& folder);
    // Writes the table (entries of dead units and subscriptions without a
    // live one left out) into the "subs" folder.
    void save_subscriptions(servlib::storage_folder_c& folder) const;
    const std::vector<std::unique_ptr<subscription_s>>& subscriptions() const { return subscriptions_; }
    bool quest_changes_pending() const { return subscriptions_changed_; }
    // Raises the changed flag without marking anything: units that became
    // active may hold entries marked while they were not (the next posting
    // reaches them).
    void mark_changed() { subscriptions_changed_ = true; }

private:
    // By name or alias; templates count as absent.
    logic_unit_c* find_live(const servlib::storage_name_t& text) const;
    void load_links(const servlib::storage_folder_c& folder, bool spawner);
    void add_pending(const pending_watch_s& watch);
    // Expands the include markers of the named units (flag 0x4000 set).
    void include_traps_of(const std::vector<std::string>& names);
    // Sorts by name; of equal names the later stays (reported).
    void sort_units(const char* source);

    // The units' names, parallel to units_, so that a search walks one
    // array; rebuilt after every change of the array (names never change
    // while a unit is registered).
    void rebuild_keys();

    // Before the units: a unit's destructor may still drop its entries.
    std::vector<std::unique_ptr<subscription_s>> subscriptions_;
    bool subscriptions_changed_ = false;

    std::vector<std::unique_ptr<logic_unit_c>> units_;
    std::vector<const char*> keys_;
    std::vector<pending_watch_s> pending_;
};
