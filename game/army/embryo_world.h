// The embryo world of a game: every world record by name, in byte order, as
// the logic server keeps it (its embryo_world_if_c). Quest rewards' and
// actors' boxes join it as box records read from the box's stored form
// under a fresh embryo id.
//
// (Other places call find embryo_index_find, free_embryo_id
// embryo_index_free_uid.)
#pragma once

#include "game/army/embryo.h"
#include "game/army/embryo_box.h"
#include "game/army/embryo_records.h"
#include "game/logic/embryo_world_port.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>

class client_c;
class game_location_c;
class location_data_c;
#include <memory>
#include <string>
#include <vector>

class army_embryo_world_c final : public embryo_world_if_c {
public:
    void clear() override {
        index_.records.clear();
        names_.clear();
        index_.general.clear();
    }
    // "embs": the records in name order and "gd".
    std::unique_ptr<servlib::storage_folder_c> save_index() override { return index_.save(); }
    // Every record read with the game UI's keys (index records, no traps),
    // then put in name order.
    void load_index(const servlib::storage_folder_c& folder) override;
    // The world's pregeneration folder ("gd"): where generation keeps the
    // counters that must outlive one roll (box item counts, heroes leading
    // armies), saved with the index.
    servlib::storage_folder_c& general() { return index_.general; }
    // Binary search by name (unsigned bytes).
    embryo_world_record_s* find(const char* name) override;
    std::uint32_t free_embryo_id() const override;
    // A new index record (difficulty as given) with a box embryo read from
    // the stored form, chance 100, the free embryo id; the flags added; then
    // inserted in name order (its "not indexed" bit cleared).
    embryo_world_record_s* add_box_record(const char* name, std::uint32_t difficulty, std::uint32_t flags,
                                          const servlib::storage_folder_c& box) override;
    // The record's embryo accepts the request; false without one.
    bool can_hand_out(const embryo_world_record_s& record, std::uint32_t flags) override;
    // A record named "<location>.<name>" whose object (gauid) stands there
    // hands what that object's unit holds to the unit (null: the hero's):
    // ".army" when it has one, ".ehero" or its removal; true. The object's
    // unit is the first of the taker's registry on that location with that
    // map-object uid. Otherwise the record's contents (rolled first when it
    // has none) are flushed into the unit and kept only with the keep bit
    // 0x10000. Only requests the embryo accepts are served.
    bool flush(embryo_world_record_s& record, logic_unit_c* unit, std::uint32_t flags) override;
    // A box-family record's text through the generator; else empty.
    servlib::storage_wstr_t reward_text(const embryo_world_record_s& record, const char* generator) override;
    // The box's definition rolled now into the unit (army_open_box).
    bool open_box(logic_unit_c& unit, const servlib::storage_folder_c& embox, std::uint32_t difficulty) override;
    bool fill_arena_box(logic_unit_c& unit, atom_c* atom, std::uint32_t* state, std::uint32_t value, const char* script,
                        const char* box_name, std::uint32_t difficulty) override;
    // A box whose only variant offers the money text, rolled under
    // "init4arena:tag" with the world's generation state: the money its
    // resource record holds (0 when it rolls none).
    std::int32_t roll_arena_loot(const char* box_name, std::uint32_t difficulty) override;
    // Each child of "embox" rolled with the world's generation state; the
    // items of box records handed to the unit.
    bool prepare_castle_goods(logic_unit_c& unit, const servlib::storage_folder_c& embox,
                              std::uint32_t difficulty) override;

    // The records of a location file's "embs" ("els" when present, else the
    // folder itself): each read with full clear, the location's difficulty
    // and the index bit, named "<location>.<name>"; records that fail to
    // load are dropped. Then the index is sorted again (stable).
    void add_location(const servlib::storage_folder_c& embs, const char* location,
                      std::uint32_t difficulty) override;
    // The world pregeneration with the server's generation state and world
    // seed (kept in its session data).
    void pregenerate_world() override;
    // The same with the state and seed given: the pick counters emptied;
    // round 1 over the records with 0x4 (a = 1, c = 1), round 2 over those
    // with neither 0x4 nor 0x8, each round taking the k-th remaining record
    // (k below the remaining count) until none is left.
    void pregenerate_world(std::uint32_t* state, std::uint32_t world_seed);
    // One record: its pregeneration record replaced by a new roll with the
    // request flags 2, 1 (the record takes part), 4 (a), 8 (b), 16 (c); the
    // shop block reset; none rolled: 0x200. A record that takes part gets
    // its spawn point from its rndid, a draw of the state and the world
    // seed.
    void pregenerate_record(army_embryo_record_s& record, std::uint32_t* state, std::uint32_t world_seed, bool a,
                            bool b, bool c);
    // The record's object made on the location: contents rolled first when
    // it has none and the core's regeneration switch is on (from the
    // location data's second seed); the embryo spawns at the contents' spawn
    // point; the contents go; with an object, gauid is its uid and its unit's
    // ".temp" "ugid" the record's rndid. Null: nothing made.
    client_c* spawn_record(army_embryo_record_s& record, game_location_c& location);
    // spawn_record, the client handed to the receiver, and the atom's
    // flag 0x40 when the cell under it has the field's bit 2.
    void place(army_embryo_record_s& record, game_location_c& location, location_data_c* receiver);
    // A record of the current location without an object, switched on: its
    // contents rolled from its name's checksum and the world seed when it has
    // none, then placed.
    void generate_now(embryo_world_record_s& record) override;
    // The first record whose name starts with the prefix, or -1.
    std::int32_t find_prefix(const char* prefix) const;
    // The passes a location switch ends with, over the records of that
    // location (from find_prefix of "<location>." on) that take part and
    // have placed an object: a box, army, castle or character is hidden or
    // shown by its 0x40 bit; a castle's or character's unit gets flag 32 by
    // the 0x80 bit; a stored shop name is applied to a castle or character
    // and emptied.
    void apply_switches(const char* location) override;
    void apply_aggressive(const char* location) override;
    void apply_assortments(const char* location) override;
    // The record's pending shop (its shop name and refresh flags) applied by
    // its embryo to the unit's object. (shop_assortment.cpp)
    void update_assortment(embryo_world_record_s& record, logic_unit_c* unit) override;
    // The unit of the object the record placed: the traps of the current
    // location's own record of that name (the unit of that location), else
    // its template's. (embryo_traps.cpp)
    bool restore_unit(embryo_world_record_s& record, logic_unit_c& unit) override;
    // The current map's placed objects take their traps again; nothing for
    // an arena; any other kind of location is fatal.
    void rebind_current_location() override;

    std::size_t count() const { return index_.records.size(); }
    std::size_t record_count() const override { return index_.records.size(); }
    embryo_world_record_s* record_at(std::size_t index) override {
        return index < index_.records.size() ? index_.records[index].get() : nullptr;
    }
    const army_embryo_record_s& at(std::size_t index) const { return *index_.records[index]; }

private:
    // Calls visit(record, kind, unit) for each placed record of the location
    // whose object stands on the current location.
    template <class Visit>
    void walk_placed(const char* location, Visit visit);
    // Appends, sorts by name and clears the record's "not indexed" bit.
    void insert(std::unique_ptr<army_embryo_record_s> record);
    // The records' names again, after the list was rebuilt.
    void rebuild_names();
    // The position of the first name not below the key (byte order).
    std::size_t lower_name(const char* key) const;

    // The world index: its records in name order and its general data.
    embryo_location_record_s index_;
    // The records' names in the same order, side by side: a search by name
    // reads them without reaching into each record. A record's name is
    // fixed once it is in the index.
    std::vector<std::string> names_;
};

// The world's number steps (u32 arithmetic): lcg(x) = x * 1664525 +
// 1013904223; seed(x) spreads a value into a state. The mix is
// servlib::mix_draw.
std::uint32_t embryo_lcg(std::uint32_t x);
// The logic server's generation state (its session data's; a process-wide
// stand-in without one) and world seed (0 without one).
std::uint32_t* embryo_generation_state();
std::uint32_t embryo_world_seed();
std::uint32_t embryo_seed(std::uint32_t x);

// Places the objects of a location's own list: each record that takes part
// through its world-index record; the spawn errors are shown afterwards.
void embryo_records_spawn_all(embryo_location_record_s& list, game_location_c& location,
                              location_data_c* receiver);

// ---- spawn errors ----------------------------------------------------------------------------
// Problems the kinds meet while a location's objects are spawned: texts of
// at most 63 units, gathered process-wide and shown after the spawning in
// "ACHTUNG!" boxes (error icon, system-modal, foreground, topmost), as many
// texts per box as fit 1,023 characters, each followed by a new line.
void embryo_spawn_error_add(const char16_t* text);
std::size_t embryo_spawn_error_count();
// Shows the gathered texts and empties the list (nothing to show: no box).
void embryo_spawn_errors_show();
void embryo_spawn_errors_clear();

// Makes the logic server's embryo world an army_embryo_world_c.
void army_install_embryo_world();
