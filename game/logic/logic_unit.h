// logic_unit_c: the rules' record of one thing of the game world (hero,
// army, box, building, template...): name and serial, flags, location tag,
// variable table, owning registry, client word, the two unit links and the
// hook list (through hook_target_c), its stored form, its message traps
// (held opaquely, reached through unit_traps_port, which the scenario
// installs) and how it receives game messages. Items, clients and most unit
// operations are still to come.
//
// (Other places call the name the unit "id" and the serial its "serial";
// logic_unit_c::expand_reference_traps is include_traps.)
#pragma once

#include "game/logic/logic_var.h"

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/text/str.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class atom_c;
class client_c;
class ic_book_c;
class ic_herobody_c;
class ic_rucksack_c;
class item_builder_c;
class item_template_if_c;
struct item_state_s;
class item_query_s;
class lu_storage_c;
class msg_inpool_c;
class unit_traps_c;
// What the big map shows of a map object: label key, icon name, place,
// hint text and extra text.
struct map_icon_record_s {
    std::string l;
    std::string icon;
    std::string p;
    std::u16string h;
    std::u16string e;
};
namespace servlib {
class block_par_c;
}

// One entry of a hero's medal sheet: the template, the level held (0 for a
// family not yet begun) and the counter (the statistic named like a type-1
// medal, or -1000).
struct medal_entry_s {
    const item_builder_c* def = nullptr;
    std::int32_t level = 0;
    std::int32_t counter = -1000;
    // The entry's picture file: the template's "image"; a family not yet
    // begun shows "0" + image for medal type 1 and the image less its last
    // four characters + "_dis.png" for type 2.
    std::string icon_name() const;
};

class logic_unit_c : public servlib::hook_target_c {
public:
    // Flags word bits.
    static constexpr std::uint32_t kPlaced = 0x4;
    static constexpr std::uint32_t kTemplate = 0x8;
    static constexpr std::uint32_t kRuntime = 0x10;  // made at run time (empty or cloned)
    static constexpr std::uint32_t kReferenceTraps = 0x20;
    static constexpr std::uint32_t kStarted = 0x40;
    static constexpr std::uint32_t kAlwaysActive = 0x200;  // in the current location
    static constexpr std::uint32_t kRemoved = 0x800;
    static constexpr std::uint32_t kClientUid = 0x1000;  // the client word holds a uid
    static constexpr std::uint32_t kBound = 0x2000;      // bound to a map object's client
    static constexpr std::uint32_t kTrapsRestored = 0x4000;
    static constexpr std::uint32_t kTrapsPending = 0x8000;
    // The flags the stored form keeps (bits 0 and 2 to 6).
    static constexpr std::uint32_t kStoredFlags = 125;

    // Indices of the reserved variables the spell-book swap takes.
    static constexpr int kSpellsVar = 7;
    static constexpr int kTempVar = 13;
    static constexpr int kBackupSpellVar = 14;
    // The reserved variable names, by index (".army" 0 ... ".backup_spell" 14).
    static const char* reserved_var_name(int index);

    // An empty unit: flags kRuntime, serial 0, no name.
    explicit logic_unit_c(lu_storage_c* registry);
    // The storage form's start: the given name, serial -1.
    logic_unit_c(lu_storage_c* registry, const servlib::storage_name_t& name);
    // A clone of a template: its stored form read back, flag kRuntime, the
    // serial stored and the name template name + "@" + serial.
    logic_unit_c(lu_storage_c* registry, const logic_unit_c& source, std::int32_t serial);
    ~logic_unit_c() override;
    logic_unit_c(const logic_unit_c&) = delete;
    logic_unit_c& operator=(const logic_unit_c&) = delete;

    const servlib::storage_name_t& name() const { return name_; }
    void set_name(const servlib::storage_name_t& name) { name_ = name; }
    std::int32_t id() const { return id_; }
    void set_id(std::int32_t id) { id_ = id; }
    std::uint32_t flags() const { return flags_; }
    void set_flags(std::uint32_t flags) { flags_ = flags; }
    const servlib::storage_name_t& location() const { return location_; }
    // Stands on a location: a location label and the placed flag.
    bool is_placed() const { return location_.length() != 0 && (flags_ & kPlaced) != 0; }
    void set_location(const servlib::storage_name_t& location) { location_ = location; }
    logic_var_table_c& vars() { return vars_; }
    const logic_var_table_c& vars() const { return vars_; }
    lu_storage_c* registry() const { return registry_; }
    void set_registry(lu_storage_c* registry) { registry_ = registry; }

    // The client word: the bound client while kBound is set, or the stored
    // uid of its map object while kClientUid is set (never a pointer in a
    // 32-bit word).
    client_c* client() const { return (flags_ & kClientUid) != 0 ? nullptr : client_; }
    void set_client(client_c* client) { client_ = client; }
    std::uint32_t stored_uid() const { return stored_uid_; }
    void set_stored_uid(std::uint32_t uid) { stored_uid_ = uid; }

    // Binds the unit to a map object's client (a unit still bound elsewhere
    // leaves its old client first, without being deleted): flags 0x2000 and
    // 0x4 set, 0x1000 cleared, the client's position taken, both links made;
    // an army's own variables become the unit's (with a game UI).
    void attach_client(client_c* client);
    // The same without importing the map object's variables.
    void attach_client_quiet(client_c* client);
    // Unbinds (both links and 0x2000 cleared); then a unit made at run time
    // (0x10) or bound by id (0x1) leaves its registry and is deleted: such a
    // unit lives only as long as its map object. The caller must not use the
    // unit afterwards. (A unit its registry does not hold stays.)
    void detach_client();
    // For an unbound unit holding a stored id (0x1000): the map object of
    // that id in the unit's location; null otherwise.
    atom_c* placed_object() const;
    static constexpr std::uint32_t kBoundById = 0x1;
    // Bits of a bound client's flag word read on reception: a walking client
    // (0x200) and its interaction suppression (bit 27).
    static constexpr std::uint32_t kClientWalking = 0x200;
    static constexpr std::uint32_t kClientInteractionsPaused = 0x8000000;
    // Map-object kinds with a map icon the unit chooses: armies and characters.
    static constexpr std::int32_t kMapKindArmy = 3;
    static constexpr std::int32_t kMapKindCharacter = 6;
    // Gives the bound map object its icon classes: "ENEMY"/"MEDIUM" for an
    // army, the upper-cased "minimap_pic_type"/"minimap_pic_size" of its
    // "main" block for a character; the unit's variables "mmt" and "mms"
    // (evaluated) replace the type and the size. Nothing for other units.
    void refresh_map_icon();

    servlib::hook_s& master() { return master_; }
    servlib::hook_s& spawner() { return spawner_; }
    logic_unit_c* master_unit() const { return master_.get<logic_unit_c>(); }
    logic_unit_c* spawner_unit() const { return spawner_.get<logic_unit_c>(); }
    // Point the link at the other unit (null: at none): the link leaves the
    // hook list of its previous target and goes to the head of the new
    // target's, so a removed unit leaves no link pointing at it.
    void set_master(logic_unit_c* other) { master_.set_target(other); }
    void set_spawner(logic_unit_c* other) { spawner_.set_target(other); }

    // The stored form: a folder named by the unit holding "auid" (units with
    // flag 1 or 16), "pos", "traps" (unless left out), "flags" (masked with
    // kStoredFlags; kReferenceTraps tells whether an include marker was
    // written), "vars" and "lt", in this order, then "cev" (the cancelled
    // custom events) when there are any.
    std::unique_ptr<servlib::storage_folder_c> save(bool leave_traps_out) const;
    // Reads a stored form; with skip_traps the traps wait (flag 0x8000).
    void load(const servlib::storage_folder_c& folder, bool skip_traps);
    // Reads only "vars".
    void load_vars(const servlib::storage_folder_c& folder);

    // ---- traps and messages (through unit_traps_port) ------------------------------------
    unit_traps_c* traps() const { return traps_.get(); }
    void set_traps(std::unique_ptr<unit_traps_c> traps);
    // Whether the unit holds a trap (or traps still to be restored).
    bool has_traps() const;
    // What the unit does with a message: removed units take none; the
    // internal ids are handled here; an active unit offers it to its traps
    // (restoring them first when they wait); true when it was used.
    bool receive_message(msg_inpool_c& message);
    // Builds traps that wait since loading: a unit made from a template
    // takes the template's, another unit the ones of its body in its
    // location's file; then flag 0x8000 clears.
    void restore_traps();
    // A unit made at run time for the object of an embryo of its location:
    // the record named by the bound record's name after its "." restores it;
    // false when no such record does (the template's traps are taken then).
    bool restore_from_embryo();
    // Puts copies of the traps of the units named by include markers
    // before each marker; the named unit is looked up in the registry,
    // else in the global one.
    void include_traps(const lu_storage_c* registry);
    // Resets every trap of the list (pending delayed firings dropped unfired).
    static void reset_traps(unit_traps_c& traps);
    // A saved delayed firing of the trap at that index, kept (with the
    // message's reference) while the traps wait and re-armed when they are
    // restored; a firing whose trap is gone then is dropped.
    void keep_delayed_firing(std::uint32_t trap_index, msg_inpool_c* message, double seconds);
    std::size_t kept_firings() const { return kept_firings_.size(); }

    // False when removed or a template; otherwise true in the current
    // location or without a location tag.
    bool is_active() const;

    // Unless a template: lets the arrival condition of each QCHANGE trap
    // subscribe the unit with its registry's quest-change table.
    void poll_qchange_traps();

    // ---- item counters (unit_item_counters.cpp) -------------------------------------------
    // The ".items" variable, made when missing (kind 1, an empty sorted folder).
    logic_var_c* items_var();
    // The ".items" folder, or null when the variable is missing or holds no folder.
    servlib::storage_folder_c* items_folder() const;
    // The first entry folder of that name, or null.
    servlib::storage_folder_c* item_entry(const char* name) const;
    // The effective count and limit of a counter (the template's defaults
    // without an entry; a negative count of a counter that clamps reads 0).
    std::int32_t item_count(const item_builder_c* item) const;
    std::int32_t item_limit(const item_builder_c* item) const;
    // 0 for a name no template has.
    std::int32_t item_count_by_name(const char* name) const;
    std::int32_t item_limit_by_name(const char* name) const;
    // The stored "count" without modifiers (default count without an entry).
    std::int32_t item_base_count_by_name(const char* name) const;
    // Any named counter of an item: ordinary items count their copies (worn
    // ones and the rucksack counts); counters read their effective value when
    // the counter has modifiers (rebuilding them first when missing while
    // the game UI exists), else the stored value; 0 for a name no template has.
    std::int32_t item_counter_value(const char* item, const char* counter);
    // The copies of an ordinary item the unit holds: worn on the body (one
    // per entry with "slbody") and in the rucksack (the counts of "slruck").
    void item_copies(const char* name, std::uint32_t* worn, std::uint32_t* rucksack) const;
    // Whether the unit holds the item at all (a copy, or a count above 0).
    // For a companion template: whether any companion is with the unit,
    // whatever its template (levels and slot forms change the name).
    bool has_item(const char* name);
    // Stores a value (mode 0 count, 1 limit) within the counter's rules
    // (forced: the count as given, modifiers not subtracted); an entry the
    // rules remove goes; the change is announced.
    void item_counter_set(const item_builder_c* item, std::int32_t value, std::int32_t mode, bool forced);
    // Adds to the stored value (mode 0 count, 1 limit), feeding the money
    // and crystal statistics of a unit bound to a map object.
    void item_add_amount(const item_builder_c* item, std::int32_t amount, std::int32_t mode);
    // Sets the count (limit) of the item of that name within the counter's
    // rules, as item_counter_set does; nothing for a name no template has.
    void item_count_change_by_name(const char* name, std::int32_t value);
    void item_limit_change_by_name(const char* name, std::int32_t value);
    void item_add_amount_by_name(const char* name, std::int32_t amount);
    void item_add_limit_by_name(const char* name, std::int32_t amount);
    // The effective "booksize" minus the scroll charges held.
    std::int32_t spellbook_free_space() const;
    // Rebuilds every counter's modifiers from the worn items and complete
    // item sets, clamps counts to limits and reports the changes.
    void recompute_item_counters();

    // ---- item entries: worn copies ("slbody": body slot names joined by ','),
    // rucksack copies ("slruck": "slot,count") (unit_items.cpp) ------------------------
    // Definition flags (property bits) the entries care about.
    static constexpr std::uint32_t kItemCompanion = 0x1;
    static constexpr std::uint32_t kItemOpensLocation = 0x2;
    static constexpr std::uint32_t kItemNoEffect = 0x8;
    static constexpr std::uint32_t kItemStacking = 0x20;
    static constexpr std::uint32_t kItemNotStored = 0x400;
    static constexpr std::uint32_t kItemEffect = 0x1000;
    static constexpr std::uint32_t kItemKeyedEffect = 0x2000;
    static constexpr std::uint32_t kItemMunchkin = 0x3FF0000;
    // A new copy of the ordinary item of that name, added as the general add
    // says; a name without an ordinary item is reported and nothing changes.
    void item_add(const char* name, std::int32_t count);
    // The general add of a copy (slot: the rucksack slot, -1 = the first
    // free one): counters add to their count; the hero's statistics; the
    // rage ring goes on "power", companions on the first free "wifeN", the
    // hero's effect items on a fresh "@n" slot; items flagged 0x400 and
    // location items store nothing; everything else goes to the rucksack.
    void item_add_state(const item_state_s& state, std::int32_t count, std::int32_t slot);
    // A bare entry of the template ("Ask const - wtf?" when one exists).
    void serv_add_item(const item_builder_c* item, std::int32_t count);
    // Puts the copy on the body slot (stacking items on their one entry);
    // answers the copy's id (a copy without one gets 1 + the highest id).
    std::int32_t item_put_on_body_slot(const item_state_s& state, const char* slot);
    // Adds the change to the copy's rucksack count (slot -1 keeps the stored
    // slot); a count that falls to 0 drops "slruck", and the entry with it
    // when it is not worn. Answers the copy's id.
    std::int32_t item_put_in_rucksack(const item_state_s& state, std::int32_t slot, std::int32_t change);
    // Takes the entry off one body slot (an empty name: the first listed),
    // or off all of them (null); an entry left without slot markers is
    // deleted from the folder. False when the entry was not on that slot.
    static bool item_take_off_body_slot(servlib::storage_folder_c& folder, servlib::storage_folder_c* entry,
                                        const char* slot);
    void item_remove_entry_by_name(const char* name);
    // Removes the item: a keyed effect item's entries, a set-effect item's
    // (or, without a copy, the first) entry, or the worn copies whose id
    // matches the copy's; the counters are recomputed and the views told.
    void item_remove(const item_builder_c* item, const item_state_s* copy);
    // Takes count copies away: from the rucksack stacks first, then (with
    // take_worn) worn copies; counters lose the amount; a name without a
    // template deletes the entries of that name. Answers the copies taken.
    std::int32_t item_take_by_name(const char* name, std::int32_t count, bool take_worn);
    bool body_has_rage_ring() const;
    // Rewrites the stored state of every ordinary item's entry.
    void write_item_states();
    // The template's own morale, overridden by any of its entries' "moral",
    // clamped to -100..100.
    std::int32_t item_morale(const item_builder_c* item) const;
    // The unit's ordinary items flagged 0x400 (entry order).
    std::int32_t special_item_count() const;
    const item_builder_c* special_item_at(std::int32_t index) const;

    // ---- item containers (unit_containers.cpp; game/logic/item_containers.h) -------------
    // Binds the worn-equipment container; when it becomes the unit's base it
    // takes every worn ordinary item that is no effect item (each of its
    // "slbody" slots) without writing back. When a copy's id had to change
    // on the way, the worn entries are rewritten from the container, one
    // entry per occupied slot (rucksack counts of those entries are kept).
    void bind_body_items(ic_herobody_c* body);
    // The same for the rucksack: each copy with "slruck" at its stored slot
    // with its stored count; on a change each occupied rucksack slot is
    // rewritten as an entry (worn slots of those entries are kept).
    void bind_rucksack_items(ic_rucksack_c* rucksack);
    // Takes the copy of the template off that body slot (an entry left
    // with no slot marker goes) and recomputes the counters; false when the
    // template was not worn there. (The containers' "take off body slot".)
    bool item_take_off_slot(const item_builder_c* item, const char* slot);
    // Puts a new copy of the template on one of the first four slots the
    // source item opens ("wifeslots"), leaving out slots whose copy is
    // flagged 0x400, drawn with the seed (which advances once); an item
    // already there moves to the rucksack. False when there was no slot.
    bool equip_random_slot(const item_builder_c* source, const item_builder_c* item, std::uint32_t* seed);

    // ---- item queries, hand-over and the possessions list (unit_item_query.cpp) ---------
    // Replaces the query's records by the possessions the mask asks for
    // (item_query_* bits): spells, then scroll kinds (book order), then the
    // ".items" entries (folder order) of the kinds asked; mask 0 leaves the
    // query as it was.
    void fill_item_query(item_query_s& query, std::uint32_t mask);
    // Hands every item, spell and scroll to the target: counters add their
    // amounts ("updated" standing in when set; "experience" as experience
    // with fresh copies), ordinary items their rucksack copies (fresh ones
    // or the stored states); the hero skips single items he already holds.
    void give_items_to(logic_unit_c* target, bool fresh_copies);
    // Every entry and the spell book go; the counters are recomputed.
    void clear_items();
    // ".items" entries, then spells, then scroll kinds.
    std::int32_t possessions_count() const;
    // Empty past the end.
    servlib::storage_name_t possession_name(std::int32_t index, bool* is_scroll) const;
    // An entry's effective count, 1 for a spell, a scroll's charges; 0 past the end.
    std::int32_t possession_count(std::int32_t index) const;

    // ---- item-state upkeep (unit_item_upkeep.cpp) --------------------------------------------
    // Sets "map" to the value in the local variables ("lvars") of every
    // ".items" entry of that name: what a map initialisation hands the items
    // of a unit that waits for it. The variable is unlocked (and its
    // watchers told) whether or not anything changed.
    void set_item_map_key(const char* item, const char* value);
    // Gives every ordinary item copy without a random id (every copy when
    // forced) one drawn from the seed, which advances once per id, and
    // writes each copy's state back; entries without a template are
    // reported and stay.
    void start_items(std::uint32_t* seed, bool force);
    // For the hero only: tells every counter's change listeners its count
    // and limit (from 0) as an announcement, which runs no change script.
    void announce_counters();
    // Turns the copy of that id into a copy of the new template (its
    // "rndid" kept; the morale, clamped, for templates with morale); the
    // counters are recomputed and the views told. False when no copy has
    // that id.
    bool change_item_template(const item_builder_c* item, std::int32_t id, const item_builder_c* into,
                              std::int32_t morale);
    // Stores a text child on the copy of that id (a stacking item: its one
    // entry); false when there is no such copy.
    bool set_item_text(const item_builder_c* item, const char* child, const char* text, std::int32_t id);
    bool set_item_lvars(const item_builder_c* item, const char* lvars, std::int32_t id);
    // The states of the worn ordinary items (only effect items, flags
    // 0x3008, when asked), in entry order.
    void collect_items(std::vector<item_state_s>& out, bool effects_only) const;

    // ---- small accessors ---------------------------------------------------------------------
    // The ".temp" folder: made (empty) when the variable is missing; null
    // when it holds no folder. A locked ".temp" is reported and read.
    servlib::storage_folder_c* temp_folder();
    // Its child folder of that name, or its child of any kind; null when absent.
    servlib::storage_folder_c* get_temp_folder(const char* name);
    servlib::storage_item_base_c* get_temp_value(const char* name);
    // A variable read as an int (0 when missing or not a number).
    std::int32_t get_var_int(const char* name) const;
    // Made (kind 0) when missing; watchers hear of a change.
    void set_var_int(const char* name, std::int32_t value);

    // ---- skills, coefficients, item morale, title (unit_skills.cpp) ---------------------------
    // ".skills" holds one int child per skill (its level; 0 is never stored).
    std::int32_t skill_count() const;
    // The name and level of the child at the index (empty and 0 without one).
    void find_skill(std::int32_t index, servlib::storage_name_t* name, std::int32_t* level) const;
    std::int32_t skill_level(const char* name) const;
    // 0 removes the skill; ".skills" is made when missing.
    void set_skill(const char* name, std::int32_t level);
    void clear_skills();
    // The sum of the skills' spell-upgrade values; 1.0 (reported) when a
    // level is above its skill's definition.
    float spell_upgrade_coeff() const;
    // Buying: 1 - the clamped sum of "default_buy_coeff" and the skills' buy
    // values; selling the item: the clamped sum of the sell (spells: sell
    // scroll) default and values; 1.0 (reported) when a level is above its
    // skill's definition.
    float trade_coeff(bool buying, const item_builder_c* item) const;
    // Over the unit's items: the number after the first ',' (or the whole
    // text) of the template parameter of that name.
    std::int32_t item_param_bonus(const char* name) const;
    // "moral" (clamped to -100..100) on the item's entries: every one of a
    // stackable item, else the one whose "id" equals id (none reads 0); the
    // counters are recomputed.
    void set_item_morale(const item_builder_c* item, std::int32_t id, std::int32_t value);
    // "hero_title": empty when missing.
    servlib::storage_name_t hero_title() const;
    // Made when missing; the text when on, else empty.
    void set_hero_title(const char* text, bool on);

    // ---- experience and level-up (unit_experience.cpp) -------------------------------------
    // Adds to the "experience" counter and moves its limit to the next
    // threshold of the hero table; at the top level the count stays at the
    // last threshold. Without levels the amount is added and the limit stays.
    void add_experience(std::int32_t amount);
    // Opens the level-up dialog of the UI queue's first entry unless one is
    // up: the hero's "level" rises (an entry past the table is dropped, as
    // is a spirit's past the spirit table); an empty queue clears the UI's
    // level-up flag and pause.
    void open_levelup_dialog();
    // The "pet" variable's text, default "01"; one digit gets a leading "0".
    servlib::storage_name_t pet_picture_id() const;

    // ---- spirits (unit_spirits.cpp): ".spirits" holds a folder per spirit
    // ("spxp", "nxp", "lev", "upgs") -----------------------------------------------------------
    static constexpr std::uint32_t kSpiritSetLevel = 1;
    static constexpr std::uint32_t kSpiritAddLevel = 2;
    static constexpr std::uint32_t kSpiritReset = 4;
    static constexpr std::uint32_t kSpiritDefaults = 8;
    static constexpr std::uint32_t kSpiritSetExperience = 16;
    std::int32_t spirit_experience(const char* name) const;
    std::int32_t spirit_level(const char* name) const;
    std::int32_t spirit_next_experience(const char* name) const;
    // "upgs", empty when anything is missing.
    servlib::storage_name_t spirit_upgrade_text(const char* name) const;
    bool spirit_has_upgrades(const char* name) const;
    bool has_spirits_without_pet() const;
    // The spirit "pet" is awakened (it holds upgrades).
    bool has_awakened_pet() const { return spirit_has_upgrades("pet"); }
    // Spirit names (only_upgraded: those with upgrades), ordered by the UI's
    // "sporder" (names it lacks first, folder order kept).
    void get_spirit_upgrades(std::vector<std::string>& list, bool only_upgraded) const;
    // After a lost battle: the spirits take the folder's contents (nothing
    // when it is empty or the unit has no spirits).
    void replace_spirits(const servlib::storage_folder_c& folder);
    // The folder emptied, then a copy of the spirits.
    void copy_spirits(servlib::storage_folder_c& folder) const;
    // Experience for a spirit (never "pet", never below 1): capped at the
    // highest threshold; the levels it reaches are queued with the UI.
    void add_spirit_experience(const char* name, std::int32_t amount);
    // Flags kSpirit*: reset the configured spirits, set the experience to
    // a level's threshold, set or add the level, grant the default upgrades
    // of the levels reached; then the upgrades (items split at '/') join
    // "upgs" once each.
    void serv_upgrade_spirit(const char* name, std::int32_t level, const char* upgrades, std::uint32_t flags);
    // Grants the default upgrades of one entry of the spirit's definition.
    void serv_hack_spirit(const char* name, const char* entry);

    // ---- garrison and shop units: ".garrison" and ".shopunits" hold
    // "type/count/type/count..." texts (unit_garrison.cpp) ----------------------------------
    std::int32_t garrison_pair_count() const;
    // False without the variable or past the last whole pair; a count that
    // is not a number reads 0.
    bool garrison_pair(std::int32_t index, servlib::storage_name_t* name, std::int32_t* count) const;
    bool garrison_count_of(const char* name, std::int32_t* count) const;
    // As garrison_count_of, but a type the garrison lacks reads true with 0
    // while the garrison has room (fewer than three pairs).
    bool garrison_count(const char* name, std::int32_t* count) const;
    // Below 1 removes the type's pair; else replaces or appends its count.
    void set_garrison_count(const char* name, std::int32_t count);
    std::int32_t shop_unit_count() const;
    bool shop_unit_pair(std::int32_t index, servlib::storage_name_t* name, std::int32_t* count) const;
    // Adds the change to the type's count: a pair whose count falls below 1
    // goes; a new type is appended only for a change of at least 1.
    void shop_units_change(const char* name, std::int32_t change);
    // Whether the army has a filled slot (army), or a shop pair has a name
    // and a count above 0.
    bool has_units(bool army);
    // Moves the army's stacks (army) or the shop units into the
    // destination's army (slots 1..kTakenSlots) when they all fit; the
    // unit's "template" then names what was taken ("taken_units" below five
    // stacks, else "taken_reserv"), otherwise "usentm" is set. True when the
    // game UI exists and stacks moved.
    static constexpr int kTakenSlots = 7;
    bool take_units(logic_unit_c* destination, bool army);

    // ---- army stacks (unit_army.cpp) ------------------------------------------------------
    // Adds to the first stack of the unit type (a type the army lacks gains
    // nothing), or takes from its stacks in slot order; the hero's purchases
    // count as "units_kupleno".
    void army_change(const char* unit_type, std::int32_t change);
    // The leadership a unit type costs: less the percentage bonus of the
    // counter items from the first "sp_" entry on whose "units" parameter
    // lists the type; never below 0.
    std::int32_t leadership_cost(std::int32_t leadership, const char* unit_type) const;
    // A won battle granted without fighting against this unit's army: the
    // arena's win bonus (with the unit's ".ehero" hero as the enemy hero),
    // the retreat dialog with "spare_message", ARENA_WIN to the unit from
    // the hero and one more "clear_wins". Nothing happens (false) when the
    // arena can make no bonus: off the adventure map, or without an arena.
    bool army_fake_win(const char* bonus);

    // ---- the spell book: ".spells" {"m": spell levels, "s": scroll charges},
    // both sorted by spell name; positions index them (unit_spell_book.cpp) -----
    // The ".spells" variable, made with empty "m" and "s" when missing.
    logic_var_c* spells_var();
    void book_set_spell(const char* name, std::int32_t level);
    // With add and an existing entry the charges add up; otherwise they replace.
    void book_add_scroll(const char* name, std::int32_t charges, bool add);
    // Adds to the charges at a position; the entry stays whatever the result.
    void book_change_scroll_at(std::int32_t position, std::int32_t change);
    // Negative: the entry goes; else the charges drop and an entry left with
    // fewer than 1 goes.
    void book_use_scroll_at(std::int32_t position, std::int32_t used);
    std::int32_t book_spell_index(const char* name) const;
    std::int32_t book_scroll_index(const char* name) const;
    std::int32_t book_spell_count() const;
    // The number of scroll kinds, or with total the sum of their charges.
    std::int32_t book_scroll_total(bool total) const;
    // Names at a position: a unit without a book is a fatal fault of the
    // caller ("[serv_get_mag_name:%i] bad call"); a position out of range
    // reads empty.
    servlib::storage_name_t serv_get_mag_name(std::int32_t position) const;
    servlib::storage_name_t serv_get_scroll_name(std::int32_t position) const;
    std::int32_t book_spell_level_at(std::int32_t position) const;
    std::int32_t book_scroll_charges_at(std::int32_t position) const;
    std::int32_t book_scroll_charges(const char* name) const;
    void book_set_spell_at(std::int32_t position, std::int32_t value);
    void book_set_scroll(const char* name, std::int32_t value);
    // The watcher form of the item query: (form, tag) watches ".items",
    // which is made (kind 1, an empty sorted folder) when absent.
    void watch_items(const servlib::storage_name_t& form, const servlib::storage_name_t& tag);

    // Binds the spell-book container; when it becomes the unit's base it is
    // filled from ".spells" ("m" spells at their levels, "s" scrolls with
    // their charges; a name no template has is reported "Spell [%s] not
    // found"), sorted, and the books' school levels recomputed; otherwise
    // only the arena screen's book is refreshed.
    void bind_spell_book(ic_book_c* book);
    // Moves the spells ("m") of the reserved variable `from` into `to`
    // (".spells" 7 or ".backup_spell" 14), creating `to` as {"m", "s"} when
    // missing; scrolls ("s") stay.
    static void move_spell_book(logic_unit_c* unit, int from, int to);

    // The actors the unit shows (".actors": a binary array of u32 words,
    // bits 0..30 an actor id, bit 31 set while that actor is enabled).
    // add_actor sets the entry of that id or appends one (the variable made
    // when missing) and answers its index.
    std::int32_t add_actor(std::uint32_t id, bool enabled);
    // The id at the index (0 past the end), with its enabled bit.
    std::uint32_t actor_at(std::uint32_t index, bool* enabled) const;
    // The index of the id, -1 when absent.
    std::int32_t actor_index(std::uint32_t id) const;
    std::uint32_t actor_count() const;
    // The id of the n-th enabled actor (n from 1), 0 when there are fewer; a
    // locked ".actors" is reported ("locked var") and read.
    std::uint32_t get_actor(std::uint32_t n) const;
    // The ".ehero" id (the hero the unit's army follows), 0 without one.
    std::uint32_t get_ehero() const;
    // Sets or clears the enabled bit of the entry at the index; a change
    // asks the game UI to refresh its actors (its request bit 0x10).
    void set_actor_flag(std::uint32_t index, bool enabled);
    // The portrait (".face"), battle arena (".arena") and backdrop
    // (".zadnik") texts, "" when absent; the setters make the variable (kind
    // word 1) when missing.
    servlib::storage_name_t get_face() const;
    servlib::storage_name_t get_arena() const;
    servlib::storage_name_t get_zadnik() const;
    void set_face(const char* text);
    void set_arena(const char* text);
    void set_zadnik(const char* text);
    void set_ehero(std::uint32_t id);

    // Field f of the reserved variable's text split at every "/" (two "/"
    // in a row hold an empty field); "" when the variable is missing or
    // has fewer fields.
    servlib::storage_name_t get_var_field(int variable, std::uint32_t field) const;
    // ".portal" is "target/yaw/pitch/distance/value": the target (field 0);
    // the signed value (field 4, 0 when absent); the camera a portal hands
    // the hero-follow view (fields 1-3; missing ones 0, 40 degrees, 18).
    servlib::storage_name_t portal_target() const;
    std::int32_t portal_value() const;
    void portal_params(float& yaw, float& pitch, float& distance) const;
    static constexpr int kPortalVar = 6;
    // The game UI's request bit: the actors shown changed.
    static constexpr std::uint32_t kUiActorsChanged = 0x10;

    // Behaviour flags: the unsigned "flags" of the ".temp" folder variable
    // (kDeathOnDeactivate: the unit goes with its location; kTracked: the
    // unit registers with its location's unit list).
    static constexpr std::uint32_t kDeathOnDeactivate = 0x2;
    static constexpr std::uint32_t kTracked = 0x8;
    bool test_flags(std::uint32_t mask) const;
    // Sets or clears the bits (".temp" made when needed); answers whether
    // any of them was set before.
    bool set_flags(std::uint32_t mask, bool on);
    // The bit of a behaviour flag's name ("MOVE2HERO_STRONG", "DEATH_ON_DEACTIVATE",
    // "BOXEMPTY", "BURRIED", "CANDIG", "AGGRESSIVE", "FREEZE"); 0 for any other name.
    static std::uint32_t behaviour_flag_bit(const char* name);
    // set_flags with the bit of the name; a name without a bit changes
    // nothing and answers false.
    bool set_flag_by_name(const char* name, bool on);

    // ---- companions (items worn in "wife0" to "wife2") ------------------------------------
    // The number of a companion body slot: the integer after the slot name's
    // first four characters ("wife0" gives 0); -1 when the name is shorter
    // or holds no number there.
    static std::int32_t companion_slot_number(const char* slot);
    // A companion's template name: "aria_1" in "wife0" gives "aria_1_a", in
    // any other slot "aria_1_b".
    static std::string companion_template_name(const char* slot, const char* base_and_level);
    // The level digit of a companion template name (third character from the
    // end): 0 for a name under three characters; above 3 an error ("invalid
    // companion level (max 3)") and 0.
    static std::int32_t companion_level_of(const char* template_name);
    // Entries of ".items" whose template is an ordinary item flagged as a
    // companion.
    std::uint32_t companion_count() const;
    bool has_items() const { return companion_count() > 0; }
    // The template of the companion sitting in the slot numbered i (first
    // match in item order), or null.
    const item_builder_c* companion_template(std::int32_t i) const;
    // The "slbody" text of the first item of that name; empty when the item
    // is missing or not on the body.
    std::string item_body_slot(const char* item) const;
    // The entry worn in that body slot ("slbody" lists it), or null.
    servlib::storage_folder_c* body_slot_entry(const char* slot) const;
    // The first of "wife0", "wife1", "wife2" that is empty; empty when all are taken.
    std::string free_companion_slot() const;
    // The level of the companion worn where the named item sits; 0 when it
    // is not on the body.
    std::int32_t hero_get_companion_level(const char* item) const;
    // The availability value of a hero body slot: ".temp" "hsl" first, then
    // the companions' slot tables ("comp_item_N" from the primary's,
    // "comp1_item"/"comp2_item" the "comp_item_0" of companion 1 or 2), else 0.
    std::uint32_t hero_slot_value(const char* key) const;
    // Whether the unit is bound to a map object whose client is the hero's.
    bool bound_to_hero_client() const;
    // While the game UI exists, for a unit bound to the hero's client: the
    // unit's registrations in the item-effect table are dropped and one is
    // made for every script kind each ordinary item entry's template has
    // (copy id from "id"); with write_states each copy's state is first
    // written back into its entry.
    void refresh_item_effects(bool write_states);
    static constexpr std::int32_t kItemScriptKinds = 12;
    // Replaces ".temp" "hsl" by one unsigned value per parameter of the block.
    void set_hero_slots(const servlib::block_par_c& block);
    // Puts a fresh copy of the companion template named from the slot and
    // "base_level" ("aria_1" in "wife0": "aria_1_a") on that body slot and
    // shows the template's "titlescreen_image"; false, nothing changed, when
    // no ordinary item of that name exists.
    bool place_companion(const char* slot, const char* base_and_level);
    // place_companion on the first free companion slot, then the body view
    // is told; false when all three are taken (nothing placed, reported) or
    // the template is missing.
    bool add_companion(const char* base, std::int32_t level);
    // Puts the copy on "wife<n>" when the body view holds nothing there (a
    // slot the body lacks counts as empty) and adds 1 to the statistic
    // "hero_companion_count"; whether it did.
    bool place_new_companion(ic_herobody_c& body, std::int32_t n, const item_state_s& state);
    // The companion worn under that item name one level up: a fresh copy of
    // the next level's template in the same slot. False, nothing changed, at
    // level 3 ("Attempt to set invalid level (max 3)"), when the companion is
    // not worn or the next template is missing.
    bool serv_levelup_companion(const char* item);
    // Swaps the named companion with the primary one ("wife0"): each changes
    // its "_a"/"_b" form, each keeps its first companion item, the former
    // primary's other companion items go to the rucksack; the companion
    // listeners and the body view are told. True when done or already
    // primary; false when the companion is not worn (reported).
    bool serv_make_primary_companion(const char* item);
    // Takes the named companion off its slot (its title picture hidden) and
    // its companion items into the rucksack; false when it is not worn
    // (reported).
    bool serv_remove_companion(const char* item);

    // ---- boxes and map icons -------------------------------------------------------------
    // Before a box is taken: the counter items' change scripts decide what
    // the box gives ("updated" on their entries, "count" the last such
    // value), an item with a script marks "nobox". The embryo of ".temp"
    // "embox" stays until embryos can be generated.
    void box_before_take();
    // When the town screen opens a castle's building form: the castle's goods
    // come from the embryos of ".temp" "embox" at the difficulty "embdiff".
    // Until embryos can be generated both stay, reported once per unit.
    void prepare_castle_boxes();
    // Writes the map-icon record ".temp" "bmd" (h, e, l, p, i) when the icon
    // number (the "mapicon" variable, else the map object's) is listed in the
    // "mapicons" block of the game tables.
    void set_map_icon(const client_c* client, const char16_t* h, const char16_t* e, const char* l, const char* p);
    // Once per unit (flag kMapIconDone): the record of the first portal its
    // location switches lead to ("portal.location": p the portal, l the
    // location, unless a cave; h the location's label). Traps still waiting
    // are restored first.
    void init_map_icon(const client_c* client);
    static constexpr std::uint32_t kMapIconDone = 0x80;
    // The record the big map shows; null when the object shows no icon.
    std::unique_ptr<map_icon_record_s> map_icon_record() const;
    // The map label of the bound client's map object: the extra text of its
    // "bmd" record (its hint, label key and place kept), which the big map
    // turns into the shown text with the object's kind code as the last
    // character. Sources given: joined as they are. None (the ordinary way):
    // the unit's "name" variable, else the object's infobox hint, followed by
    // the object's kind code. Nothing without a bound client; an icon the
    // game tables do not list writes nothing, as for set_map_icon.
    void make_map_label(std::span<const std::u16string> sources = {});
    // The bound map object's texts from the unit's own variables: "hint" and
    // "msg" (label names; each only when not empty) become its infobox hint
    // and message-box text as label tags; then the ordinary map label.
    void refresh_atom_texts();

    // ---- medals and achievements (the hero's) ----------------------------------------------
    // Picks at most one new medal (templates with definition flag 8, in
    // families of levels), updates the statistics and starts its
    // announcement, which awards it when the player closes the box; true
    // when more medals qualified than were taken.
    bool check_medals();
    // Puts the medal into ".items" on a fresh "@" pseudo slot, replacing
    // every owned medal of its family; the hero sheet is told and the item
    // counters recomputed.
    void award_medal(const item_builder_c* medal);
    // The entries of the hero's medal sheet (medal_entry_s); at most
    // kMedalRows.
    static constexpr std::size_t kMedalRows = 128;
    std::vector<medal_entry_s> list_item_defs() const;

    // The ".temp" folder for an in-place edit: made when absent (or when its
    // value is no folder), locked until unlock_temp_folder, which notifies
    // the variable's watchers once. A second writer meeting the lock is
    // reported and goes on. The last writer's unlock removes ".temp" when
    // its folder is left empty (an inner writer never pulls the folder from
    // under an outer one).
    servlib::storage_folder_c* lock_temp_folder();
    void unlock_temp_folder();
    // Removes the named item of ".temp" (nothing without it); ".temp" goes
    // with its last item unless a writer holds it.
    void remove_temp_value(const char* name);

    // Custom events marked cancelled for this unit (a CUSTOM_EVENT message
    // with the negated number); kept in the order they were marked, once each.
    void cancel_custom_event(std::int32_t event);
    bool custom_event_canceled(std::int32_t event) const;
    // Clears the mark of that event (nothing when it is not marked).
    void uncancel_custom_event(std::int32_t event);

    // The unit's position vector (x, y, z and a fourth word, as stored in
    // "pos"); the ground plane is x/z.
    const float* position() const { return position_; }
    void set_position(float x, float y, float z) {
        position_[0] = x;
        position_[1] = y;
        position_[2] = z;
        if (box_listed_) ++box_moves_;
    }
    // A unit in a location's list of searchable boxes: its moves (and its
    // end) count in box_moves(), which the list's packed copy of the
    // positions compares before it is read, so the search that runs on every
    // step of the hero reads no unit.
    void mark_box_listed() { box_listed_ = true; }
    static std::uint64_t box_moves() { return box_moves_; }
    // Seconds for which the objects that arrive at this unit after a
    // location switch stay hidden and still (0: they show at once). Not
    // written into a save.
    float reveal_delay = 0.0f;

private:
    // The variable of that name, made (kind word 1) when missing.
    logic_var_c* own_var(const char* name);
    // The variable of that name holding a folder: made (kind kUnitData, an
    // empty folder) when missing or holding something else.
    logic_var_c* folder_var(const char* name);
    // The ".items" variable or null, found again only when the variable
    // table's stamp moved since it was last found.
    logic_var_c* find_items_var() const;
    // What item_count reads for a few templates: each one's entry in
    // ".items" (null: none) and that entry's "count", "%count" and "%cpr"
    // children, kept while the templates, the folder, the entry and every
    // item name are as they were (their stamps). Values are read in place.
    struct count_cache_s {
        struct slot_s {
            const item_builder_c* item = nullptr;
            const servlib::storage_folder_c* entry = nullptr;
            std::uint64_t entry_stamp = 0;
            servlib::storage_item_base_c* children[3] = {};
        };
        static constexpr std::size_t kSlots = 16;
        const item_template_if_c* templates = nullptr;
        std::uint64_t templates_stamp = 0;
        const servlib::storage_folder_c* folder = nullptr;
        std::uint64_t folder_stamp = 0;
        std::uint64_t rename_stamp = 0;
        slot_s slots[kSlots];
    };
    // The item's slot, found again where a stamp moved; null when nothing
    // may be kept (no ".items" folder, or templates without a stamp).
    const count_cache_s::slot_s* count_slot(const item_template_if_c& t, const item_builder_c* item) const;
    // ".temp" (made when needed) and its folder value.
    servlib::storage_folder_c* temp_folder(logic_var_c** variable);
    // Removes ".temp" when its folder is empty and no writer holds it.
    void drop_temp_if_empty();

    servlib::storage_name_t name_;
    std::int32_t id_ = 0;
    std::uint32_t flags_ = kRuntime;
    servlib::storage_name_t location_;
    logic_var_table_c vars_;
    mutable logic_var_c* items_var_ = nullptr;
    mutable std::uint64_t items_var_stamp_ = 0;  // the table's stamp when items_var_ was found; 0: never
    mutable std::unique_ptr<count_cache_s> count_cache_;  // made at the first count
    lu_storage_c* registry_ = nullptr;
    client_c* client_ = nullptr;
    std::uint32_t stored_uid_ = 0;
    // Writers holding the ".temp" folder (lock_temp_folder not yet unlocked).
    std::uint32_t temp_writers_ = 0;
    servlib::hook_s master_;
    servlib::hook_s spawner_;
    float position_[4] = {};
    bool box_listed_ = false;
    inline static std::uint64_t box_moves_ = 0;
    std::unique_ptr<unit_traps_c> traps_;
    std::vector<std::int32_t> canceled_events_;
    struct kept_firing_s {
        double seconds;
        std::uint32_t trap;
        msg_inpool_c* message;  // one reference
    };
    std::vector<kept_firing_s> kept_firings_;
};

// Lets the message delivery hand messages to logic_unit_c::receive_message
// and ask logic_unit_c::has_traps (the session installs it).
void logic_install_unit_receiver();
