// The world records of embryos and their lists. A world record says, for
// one map object that an embryo generates, which embryo makes it, where it
// may appear (its instances: spawn points), what was rolled for it (its
// pregeneration record), whether it stands on its location (gauid) and
// what happened to it (flags). Record lists: the logic server's world index
// (names "<location>.<name>", every record an index record, saved with the
// game) and each location's own list ("embs" of its file, with the traps
// of its objects).
//
// Storage form of a record, in order: "rndid", "n", "aa", "f", "cnt" and
// "ii0".."ii<cnt-1>" (instances: "p" 16 bytes of four floats, "a", "s",
// "u", "vp" variables), "aov", "e" (the embryo), "tr" (traps), then only
// while the game UI exists "dif", "asso", "pregen", "gauid". A record with
// no instances is saved without "cnt" and reads back with one instance at
// zero (the older single-instance form), so such a record is stable from
// its second write on.
//
// A list: "embs" holding "els" (one unnamed folder per record, read by
// position) and "gd" (the general data: the world's pregeneration folder,
// where content generators keep their shared counters). The older form
// without "els" lists the records directly.
//
// (Other places call embryo_location_record_s the embryo table and its
// operations embryo_index_*.)
#pragma once

#include "game/army/embryo.h"
#include "game/army/pregen.h"
#include "game/logic/embryo_world_port.h"
#include "game/location/location_embryos.h"
#include "game/logic/logic_var.h"
#include "game/scenario/trap.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <string>

class atom_c;
class game_location_c;
class logic_unit_c;
class lu_storage_c;
#include <memory>
#include <vector>

// One spawn point of a record.
struct embryo_instance_s {
    float position[4] = {};
    float angle = 0.0f;
    // 0 or less means 1.0 (the atom's "spawnscale" replaces it).
    float scale = 0.0f;
    // The atom uid given to the object: 0 until its first spawn.
    std::uint32_t uid = 0;
    logic_var_table_c variables;
};

// One named shop of a castle or character object: the pregeneration
// records of its spell and item boxes (spells first, as rolled), its units
// (name, count text, ...), its name and its index in the embryo's shops.
struct embryo_assortment_s {
    std::vector<std::unique_ptr<pregen_c>> records;
    std::vector<std::string> units;
    std::string name;
    std::int32_t index = 0;
};

// The assortment state of a castle or character object: its named shops,
// the two words the record keeps (a container's choice of child, and the
// word handed to the application as its difficulty), and the pending
// request (the shop to apply and its refresh flags), set just before the
// embryo's update_assortment.
//
// Storage ("asso"): one folder per assortment, named by it, holding "itms"
// (one unnamed folder per record), "units" (joined with '/') and "index";
// then one unnamed file item of 8 bytes, the two words little-endian.
struct embryo_shop_block_s {
    std::vector<std::unique_ptr<embryo_assortment_s>> assortments;
    std::int32_t selector = -1;
    std::uint32_t second = 0;
    std::string pending;
    std::uint32_t refresh = 0;
    void reset() {
        assortments.clear();
        selector = -1;
        second = 0;
        pending.clear();
        refresh = 0;
    }
};

// Cleared (assortments, pending name and flags), then read; the words only
// from a file item of exactly 8 bytes. Records are re-created by class tag,
// nulls skipped. (shop_assortment.cpp)
void shop_block_load(embryo_shop_block_s& shop, const servlib::storage_folder_c& folder,
                     const embryo_generation_context_s& context);
// Appends the assortments and the words to the folder.
void shop_block_save(const embryo_shop_block_s& shop, servlib::storage_folder_c& folder);

struct army_embryo_record_s final : embryo_world_record_s {
    static constexpr std::uint32_t kTakesPart = 0x1;
    // Flags a record starts with: not yet in the index (0x2), an index
    // record (0x400).
    static constexpr std::uint32_t kNotIndexed = 0x2;
    static constexpr std::uint32_t kFirstRound = 0x4;
    static constexpr std::uint32_t kNoSecondRound = 0x8;
    static constexpr std::uint32_t kLocationRead = 0x10;
    static constexpr std::uint32_t kIndexRecord = 0x400;

    army_embryo_record_s() : army_embryo_record_s(0, false) {}
    army_embryo_record_s(std::uint32_t difficulty, bool index_record);
    ~army_embryo_record_s();

    // False (the caller drops the record) when "e" gives no embryo; full
    // reads the game UI's keys too, while a game UI exists.
    bool load(const servlib::storage_folder_c& folder, bool full);
    // The folder emptied, then the record written into it.
    void save(servlib::storage_folder_c& folder) const;
    void set_embryo(std::unique_ptr<embryo_c> made) { embryo = std::move(made); }
    void clear_instances() { instances.clear(); }

    std::vector<std::unique_ptr<embryo_instance_s>> instances;
    std::uint32_t rndid = 0;
    std::unique_ptr<pregen_c> pregen;
    servlib::storage_folder_c aov;
    servlib::storage_name_t aa;
    std::unique_ptr<embryo_c> embryo;
    // Location lists only; null when the record has none.
    std::unique_ptr<trap_c::list_t> traps;
    embryo_shop_block_s shop;
};

class embryo_location_record_s {
public:
    // Empties the list, then reads it; records that fail are dropped.
    void load(const servlib::storage_folder_c& folder, bool full);
    // A new folder "embs" holding the list.
    std::unique_ptr<servlib::storage_folder_c> save() const;
    void clear() { records.clear(); }

    std::vector<std::unique_ptr<army_embryo_record_s>> records;
    servlib::storage_folder_c general;
};

// The largest instance uid over the list's records (0 when none).
std::uint32_t embryo_records_max_uid(const embryo_location_record_s& list);

// A location's list as the location keeps it (game/location's
// location_embryo_list_c): the file's "embs" read with full clear.
// The traps of the location's own record of a world record (the name after
// its first '.', found by binary search over the file's order; a list out of
// name order is reported once), or null.
const trap_c::list_t* embryo_location_find_traps(const embryo_world_record_s& record, game_location_c& location);
// The traps built for the unit, their targets resolved in the registry, and
// the unit's traps-restored flag.
void embryo_spawn_copy_traps(const trap_c::list_t& traps, logic_unit_c& unit, const lu_storage_c* registry);
// The traps of an object's unit made again: the location record's traps
// when given, else the traps of the unit's template (its name up to "@");
// their targets resolved, the traps-restored flag set and the unit's
// quest-change traps polled. False when neither exists.
bool embryo_copy_traps_to_unit(const trap_c::list_t* location_traps, logic_unit_c& unit);
// After a saved game's world index is read: each record of the location's
// list that takes part and whose world record has an object standing on
// the location gives that object's unit its traps.
void embryo_location_apply_traps(const embryo_location_record_s& list, game_location_c& location);
// Where a spawned atom goes: the spawn point's position and angle, and its
// scale (the point's when above 0, else 1.0; the atom's "main"/"spawnscale"
// wins), as the record the location adds the atom with.
servlib::storage_folder_c embryo_spawn_placement(atom_c& atom, const embryo_instance_s& point);
// The atom's "main"/"lutemplate" (empty when missing).
std::string embryo_spawn_template_name(atom_c& atom);

class army_location_embryos_c final : public location_embryo_list_c {
public:
    void load(const servlib::storage_folder_c& folder) override;
    std::uint32_t max_uid() const override { return embryo_records_max_uid(list); }
    void spawn_all(game_location_c& location, location_data_c* receiver) override;
    embryo_location_record_s list;
    // Whether the names' order was checked (once per location).
    mutable bool order_checked = false;
};
