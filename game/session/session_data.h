// session_data_c: the session-wide state of a game that is not part of a
// live location, saved as "sesd": the data of every visited map and arena,
// the boat records, the day counter and the day phase, the battle counter,
// the session's random seeds, and the small registries scenario actions
// write (switched atoms per location, switched names, one-time map
// initialisations). The logic server owns the one instance (made through its
// session-data factory); the game session keeps a pointer to it.
//
// Loading checks the whole "sesd" folder before it changes anything (see
// check_folder), so a damaged record leaves the running game as it was.
//
// (Other places call random mutate, advance_to next_morning, store_arena
// prepare_arena_record, store_map prepare_map_record, record_switch
// set_atom_switch, set_map_init register_dig_item_map, travel advance_time.)
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/memory/buf.h"
#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/boat_descriptor.h"
#include "game/location/location_data.h"
#include "game/logic/logic_server.h"

class game_location_c;

class client_base_c;
class logic_unit_c;

class session_data_c final : public server_session_data_c, public location_data_owner_c {
public:
    // Atoms switched by scenario actions in one location: "n" value 0, "f"
    // value 1; a uid is in at most one of the two.
    struct switch_record_s {
        std::string location;
        std::vector<std::uint32_t> n;
        std::vector<std::uint32_t> f;
    };
    struct init_waiter_s {
        std::string name;
        servlib::hook_s unit;
    };

    session_data_c();
    ~session_data_c() override;

    // ---- server_session_data_c -------------------------------------------------------------
    // New seeds from the clock; logs "Session ID: %u".
    void new_session_id() override;
    void clear_boats() override;
    void add_boat(const char* location, const servlib::storage_folder_c& record, std::uint32_t id) override;
    // Id 7: the phase of the day key in force now, day 1; others nothing.
    void logic_event(std::int32_t id) override { on_logic_event(id); }
    void on_logic_event(std::int32_t id);

    // ---- location_data_owner_c -------------------------------------------------------------
    std::uint32_t list_handle() const override { return uid; }
    std::uint32_t first_seed() const override { return seed1; }
    std::uint32_t* item_id_seed() override { return &seed2; }
    std::uint32_t* random_state() override { return &seed2; }
    // The embryo world draws from the first seed and mixes in the second.
    std::uint32_t* embryo_generation_state() override { return &seed1; }
    std::uint32_t world_seed() const override { return seed2; }
    std::uint32_t session_seed() const override { return seed1; }

    // ---- location data ----------------------------------------------------------------------
    location_data_c* find_map(const char* name) const override;
    location_data_c* find_arena(const char* name) const;
    void add_client(const char* location, client_base_c* client) override;
    void remove_client(const char* location, client_base_c* client) override;
    // Deletes the arena data of that name, else the map data.
    bool remove_location(const char* name);
    bool drop_location_data(const char* name) override { return remove_location(name); }
    // Appends data made elsewhere (the arena, the map store).
    void add_arena(std::unique_ptr<location_data_c> data) { arenas.push_back(std::move(data)); }
    void add_map(std::unique_ptr<location_map_data_c> data) { maps.push_back(std::move(data)); }
    // The map data of the location, by its name: found, or made and
    // appended; then activated on the location (fresh seeds the first time,
    // the pending state handed back) and bound to it. Null without a
    // location.
    location_map_data_c* store_map(game_location_c* location);
    void prepare_map_record(game_location_c* location) override { store_map(location); }
    // The battle data of an arena, by its data name: found, or made (its
    // seed from the clock, logged with the name) and appended; bound to the
    // arena both ways; then the battle begins with the record's seed. Null
    // for a location that is no arena.
    location_data_c* store_arena(game_location_c* location);
    // Arenas find their battle data in the running session's records.
    static void install_arena_binder();
    void prepare_arena_record(game_location_c* location, std::uint32_t argument) override {
        (void)argument;
        store_arena(location);
    }
    std::uint32_t count_battle() override { return static_cast<std::uint32_t>(++battles); }
    // Re-applies the location's stored switches to its atoms: every "f" atom
    // switched off, then every "n" atom on (static, dynamic and land atoms;
    // boats through switch_boat_in).
    void apply_switches(game_location_c* location) override;
    // ---- boats ----------------------------------------------------------------------------
    // The record of the boat with that atom uid names the location now.
    void set_boat_location(const char* location, std::uint32_t boat_uid) override;
    // The record of that location and uid: the current location's boat
    // atoms of its number leave (hide effect); not off, it makes its boat
    // again. With no record or no such atom, off removes the current
    // location's boat atoms of that uid (no effect).
    void switch_boat(const char* location, std::uint32_t uid, bool off) override;
    // Every record naming the location whose boat the location does not hold
    // (no atom of its uid) makes its boat there.
    void spawn_boats(game_location_c* location) override;
    // The same as switch_boat, in the given location (activation runs it
    // before the location is the session's current one).
    void switch_boat_in(game_location_c* location, const char* location_name, std::uint32_t uid, bool off);

    // ---- scenario registries ----------------------------------------------------------------
    void record_switch(const char* location, std::uint32_t atom_uid, std::uint32_t value) override;
    // names_a holds the switched-on units, names_b the switched-off ones.
    void record_unit_switch(const char* unit_id, bool off) override;
    std::vector<std::string>* unit_switches(bool off) override { return off ? &names_b : &names_a; }
    void unrecord_switch(const char* location, std::uint32_t atom_uid);
    const switch_record_s* find_switches(const char* location) const;
    // Stores value under key ("Duplicate map initialization detected!" when
    // key was set; the new value wins) and tells the waiters of that key.
    void set_map_init(const char* key, const char* value) override;
    bool map_init_text(const char* key, std::string* value) const override;
    void wait_map_init(const char* key, logic_unit_c* unit) override;

    // ---- time of day and days ---------------------------------------------------------------
    // Every frame from the current location: a new phase posts NEW_DAY with
    // it (phase 3 starts a day).
    void set_daytime(std::uint32_t phase) override;
    void advance_to(float hour) override;
    void set_time(float hour);
    void add_time(float hours);
    // add_time's day roll-over with the hours scaled by config.txt's
    // "travel_time".
    void travel(float hours);

    // ---- random ------------------------------------------------------------------------------
    // In [0, n), the same for the same seed, key bytes and n; n and the
    // session's hash are appended to key.
    std::uint32_t random(std::uint32_t n, servlib::buf_granula_c& key) const override;

    // ---- save and load -----------------------------------------------------------------------
    // Writes "sesd" into parent; false when a location data fails to save.
    bool save(servlib::storage_folder_c& parent);
    // Whether a "sesd" folder holds what load reads with the right kinds and
    // sizes; false with the offending item's path ("aoff/map01/n").
    static bool check_folder(const servlib::storage_folder_c& sesd, std::string* where);
    // Reads "sesd" (check_folder first: false changes nothing).
    bool load(servlib::storage_folder_c& sesd);

    std::vector<std::unique_ptr<location_data_c>> arenas;
    std::vector<std::unique_ptr<location_map_data_c>> maps;
    std::vector<std::unique_ptr<boat_descriptor_c>> boats;
    std::uint32_t uid = 1;
    std::uint32_t seed1 = 0;
    std::uint32_t seed2 = 0;
    std::int32_t battles = -1;
    std::uint32_t day = 0;
    std::uint32_t phase = 0;
    std::string current_name;
    std::map<std::string, std::string> map_inits;
    std::vector<init_waiter_s> init_waiters;
    std::vector<std::string> names_a;  // "non"
    std::vector<std::string> names_b;  // "noff"
    std::vector<switch_record_s> switches;

private:
    void post_new_day(std::uint32_t phase_value) const;
    // Each midnight a time of day at or past 24 crosses: the next day,
    // NEW_DAY posted, the night phase; answers the time left within the day.
    float cross_midnights(float t);
};
