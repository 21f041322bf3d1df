// ModuleLogicServer_c: the rules' view of a running game. The one module that
// owns the game messages in flight (its message pool), the session-wide save
// data, the name-transform table of units cloned from templates (also the
// alias table: "@hero" names the hero's unit), a cache of each location's
// logic-unit definitions, and two short-lived tables that keep pairwise
// interaction events from repeating. Its Update delivers the queued messages
// and ages the interaction tables once per frame while a game runs.
//
// The session data and the session itself are built by the session library
// above this one: the server reaches them through server_session_data_c and
// the core's session port, made through the factories set here.
//
// (Other places call post_interaction_on/_off report_interaction_on/_off.)
#pragma once

#include "game/logic/cmd_server.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/embryo_world_port.h"
#include "game/logic/quest_pool_port.h"

#include "engine/qvt/kernel/module.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class location_data_c;
class client_base_c;
class game_location_c;
class logic_unit_c;
class session_port_c;
namespace servlib {
class buf_granula_c;
}

// The session-wide save data (maps, arenas, boats, time of day) the server
// owns while a game runs. The session library's session_data_c derives from
// it.
class server_session_data_c {
public:
    virtual ~server_session_data_c() = default;
    // A fresh session id (the session's start).
    virtual void new_session_id() = 0;
    // Deletes every boat record.
    virtual void clear_boats() = 0;
    // Appends a boat record read from the folder, placed in that location,
    // with that id.
    virtual void add_boat(const char* location, const servlib::storage_folder_c& record, std::uint32_t id) = 0;
    // The logic event of that code with no location.
    virtual void logic_event(std::int32_t code) = 0;
    // The seed the random ids of item copies are drawn from (advanced in
    // place), or null when the session data keeps none.
    virtual std::uint32_t* item_id_seed() { return nullptr; }
    // The map-item registry: the text registered for an item name (false
    // when none is), and a unit holding a copy of an item whose text is not
    // registered yet (the copies' "map" variables get it when it is).
    virtual bool map_init_text(const char* key, std::string* value) const {
        (void)key, (void)value;
        return false;
    }
    virtual void wait_map_init(const char* key, logic_unit_c* unit) { (void)key, (void)unit; }
    // Registers the text of an item name (a buried box's dig item and its
    // spawn point's "map"); a name registered before is reported.
    virtual void set_map_init(const char* key, const char* value) { (void)key, (void)value; }
    // The session's random state (advanced in place by the scripts' draws),
    // null when the session data keeps none.
    virtual std::uint32_t* random_state() { return nullptr; }
    // The embryo world's generation state (its draws advance it) and the
    // world seed mixed into its spawn-point choices and its generation at
    // switch time; null and 0 when the session data keeps none.
    virtual std::uint32_t* embryo_generation_state() { return nullptr; }
    virtual std::uint32_t world_seed() const { return 0; }
    // The session's seed that random() keys on (made with the session id):
    // draws that must come out the same for the same session key on it; 0
    // when the session data keeps none.
    virtual std::uint32_t session_seed() const { return 0; }
    // Counts a battle begun; answers the new count (0 without a session).
    virtual std::uint32_t count_battle() { return 0; }
    // The data of the map location of that name, or null.
    virtual location_data_c* find_map(const char* name) const {
        (void)name;
        return nullptr;
    }
    // Deletes the location data of that name (a battle's record when the
    // arena is left); false when none has it.
    virtual bool drop_location_data(const char* name) {
        (void)name;
        return false;
    }
    // A value in [0, n) keyed by the key bytes, n and the session's fixed
    // seed (which are appended to key); 0 without a session.
    virtual std::uint32_t random(std::uint32_t n, servlib::buf_granula_c& key) const {
        (void)n, (void)key;
        return 0;
    }
    // Re-applies the location's stored switches to its atoms (a location
    // that becomes current asks for it).
    virtual void apply_switches(game_location_c* location) { (void)location; }
    // The next morning at that hour: when the world's time of day is past
    // it, a new day begins (NEW_DAY, phase 3); then the time becomes it.
    virtual void advance_to(float hour) { (void)hour; }
    // The client list of a location's data, by location name (the add and
    // delete client commands).
    virtual void add_client(const char* location, client_base_c* client) { (void)location, (void)client; }
    // The location prepare command: the session's record of a map location
    // made ready for it (found or made, activated and bound), and of an
    // arena with the battle's argument.
    virtual void prepare_map_record(game_location_c* location) { (void)location; }
    virtual void prepare_arena_record(game_location_c* location, std::uint32_t argument) {
        (void)location, (void)argument;
    }
    virtual void remove_client(const char* location, client_base_c* client) { (void)location, (void)client; }
    // Boats: the record of the boat with that atom uid now names the
    // location; the boat equivalent of a switch (off: the boat's atoms of
    // the current location go; on: made again from its record); and, when
    // a location becomes active, its boats made from their records (those
    // it does not hold already).
    virtual void set_boat_location(const char* location, std::uint32_t boat_uid) { (void)location, (void)boat_uid; }
    virtual void switch_boat(const char* location, std::uint32_t uid, bool off) { (void)location, (void)uid, (void)off; }
    virtual void spawn_boats(game_location_c* location) { (void)location; }
    // A switch of a map object of a location that is not current, applied
    // when it becomes current: value 1 off (the uid joins its off list and
    // leaves its on list), 0 on (the reverse).
    virtual void record_switch(const char* location, std::uint32_t atom_uid, std::uint32_t value) {
        (void)location, (void)atom_uid, (void)value;
    }
    // A switch of a logic unit that is not active now: off moves the unit
    // id from the switched-on list to the switched-off list, on the reverse.
    virtual void record_unit_switch(const char* unit_id, bool off) { (void)unit_id, (void)off; }
    // The day phase (0..3) of the world's time as the current location
    // sees it every second; a change is announced, and phase 3 begins a new
    // day.
    virtual void set_daytime(std::uint32_t phase) { (void)phase; }
    // Those lists themselves (the switched-off one with off), for the map
    // that applies them as it is entered; null when the data keeps none.
    virtual std::vector<std::string>* unit_switches(bool off) {
        (void)off;
        return nullptr;
    }
};

// One record of an interaction table.
struct logic_interaction_s {
    logic_unit_c* active = nullptr;
    logic_unit_c* passive = nullptr;
    std::uint32_t parameter = 0;
    float remaining = 1.0f;  // seconds
};

class ModuleLogicServer_c final : public Module_c {
public:
    // Flags word bits (dispatching and clear-before-post are the pool's).
    static constexpr std::uint32_t kRunning = 1;
    // Set when the server is not the local one (its commands that prepare
    // locations do nothing then).
    static constexpr std::uint32_t kNotLocal = 2;
    static constexpr std::uint32_t kDispatching = msg_pool_c::kDispatching;
    static constexpr std::uint32_t kLoadingSave = 8;
    static constexpr std::uint32_t kClearBeforePost = msg_pool_c::kClearBeforePost;

    // The one module, made on first use.
    static ModuleLogicServer_c* instance();
    // The module when it exists, else null (never makes it).
    static ModuleLogicServer_c* existing();
    // Destroys the module (start-up chain's teardown, tests).
    static void destroy();

    bool Initialize() override;
    void Shutdown() override;
    void Update(double frameSeconds) override;

    // Starts a new game: fresh session data, the session started, and the
    // logic content of every map of the session description not listed in
    // "skiplocs.txt" (the starting location always). Without locations only
    // the first steps run. Answers the play id (1) and leaves it incremented.
    std::uint32_t start_server(const char* start_location, bool without_locations);
    // Tears the running server down.
    void stop_server();
    // The reward slots of the running pool's quests and of the session's
    // quest library find or make their embryo-world records (a new game and
    // a loaded one do it; nothing without an embryo world).
    void place_quest_rewards();
    bool running() const { return (flags() & kRunning) != 0; }

    // The server's flags word (shared with its message pool).
    std::uint32_t& flags() { return pool_.flags; }
    std::uint32_t flags() const { return pool_.flags; }
    std::uint32_t play_id = 1;

    // ---- commands ------------------------------------------------------------------
    // Runs the command at once; its result.
    std::int32_t execute_command(cmd_server_c* command) {
        command->execute();
        return command->result;
    }

    // ---- messages ------------------------------------------------------------------
    void post_message(msg_inpool_c* message) { pool_.post_message(message); }
    void clear_messages() { pool_.clear_messages(); }
    // Releases the parked messages first while the game UI's message flag
    // is clear, then delivers the queue.
    void dispatch_messages();
    // Keeps a message (one reference) until the next dispatch.
    void park_message(msg_inpool_c* message);
    msg_pool_c& messages() { return pool_; }

    // ---- interactions ------------------------------------------------------------------
    // Posts the active and passive messages of the pair unless the same
    // (active, passive, parameter) was posted within the last second.
    void post_interaction_on(logic_unit_c* active, logic_unit_c* passive, std::uint32_t parameter);
    void post_interaction_off(logic_unit_c* active, logic_unit_c* passive, std::uint32_t parameter);
    // Removes every record pairing a with b, in either order, from both tables.
    void forget_interaction(const logic_unit_c* a, const logic_unit_c* b);
    void clear_interactions();
    const std::vector<logic_interaction_s>& interactions_on() const { return interactions_on_; }
    const std::vector<logic_interaction_s>& interactions_off() const { return interactions_off_; }

    // ---- locations ----------------------------------------------------------------------
    // The location's "llus" folder (without "lutree"), read once from its
    // file and cached; null for a missing file or folder.
    servlib::storage_folder_c* get_location_units(const char* name);
    // Stores the folder under the name, replacing a cached one.
    void set_location_units(const char* name, std::unique_ptr<servlib::storage_folder_c> folder);
    void clear_location_units() { location_units_.clear(); }

    // ---- name transforms --------------------------------------------------------------
    // Item name = alias, value = the name of the unit it stands for; saved as "nt".
    servlib::storage_folder_c& name_transforms() { return name_transforms_; }
    void add_name_transform(const servlib::storage_name_t& alias, const servlib::storage_name_t& unit_name);

    server_session_data_c* session_data() const { return session_data_.get(); }

    // ---- save records -----------------------------------------------------------------
    // Adds to a save's root folder "initserver" (app.ini's "session/sessionadd"),
    // the session's records and "server" (embryos when they exist, "plid",
    // "pool", the queues "0" and "1", "nt", "quest"). A stopped server writes
    // nothing and answers false; a session that cannot save leaves only
    // "initserver" and false.
    bool save_records(servlib::storage_folder_c& root);
    // "initserver": a running server stops, then a new one starts without a
    // location and without locations' content.
    void load_initserver_record(const servlib::storage_item_base_c& record);
    // "server": play id, the saved queues (messages posted since the load
    // began follow them), the quests and the name transforms.
    void load_server_record(const servlib::storage_folder_c& folder);

    // ---- quests ---------------------------------------------------------------------
    // The running quest pool, made on first use by the factory the scenario
    // library sets; null without one.
    quest_pool_if_c* quests();
    using quest_pool_factory_fn = std::unique_ptr<quest_pool_if_c> (*)();
    static void set_quest_pool_factory(quest_pool_factory_fn factory);

    // ---- the embryo world -----------------------------------------------------------
    // The world index, made on first use by the factory the army library
    // sets; null without one.
    embryo_world_if_c* embryo_world();
    // The record of that name (null without a world or such a record).
    embryo_world_record_s* find_embryo(const char* name);
    // The record named location + "." + name.
    embryo_world_record_s* find_location_embryo(const char* location, const char* name);
    // The first record, in table order, whose placed object is the object of
    // that uid (not 0) and whose name is the location's name, "." and more.
    embryo_world_record_s* find_bound_embryo(const char* location, std::uint32_t object_uid);
    using embryo_world_factory_fn = std::unique_ptr<embryo_world_if_c> (*)();
    static void set_embryo_world_factory(embryo_world_factory_fn factory);

    // What the session library installs: the maker of the session data and
    // of the session the core holds (null: none).
    using session_data_factory_fn = std::unique_ptr<server_session_data_c> (*)();
    using session_factory_fn = std::unique_ptr<session_port_c> (*)();
    static void set_session_data_factory(session_data_factory_fn factory);
    static void set_session_factory(session_factory_fn factory);
    // The core's session, made by the installed maker when the core has
    // none (a screen that shows a location before any game needs one);
    // null without a core or a maker.
    static session_port_c* ensure_session();

private:
    std::vector<msg_inpool_c*> parked_;
    ModuleLogicServer_c();
    ~ModuleLogicServer_c() override;

    void post_interaction(std::vector<logic_interaction_s>& table, std::uint32_t active_id,
                          std::uint32_t passive_id, logic_unit_c* active, logic_unit_c* passive,
                          std::uint32_t parameter);
    void create_location_content(const servlib::storage_folder_c& tree, const char* name);

    struct cached_units_s {
        std::string name;
        std::unique_ptr<servlib::storage_folder_c> folder;
    };

    msg_pool_c pool_;
    std::unique_ptr<server_session_data_c> session_data_;
    servlib::storage_folder_c name_transforms_;
    std::vector<logic_interaction_s> interactions_on_;
    std::vector<logic_interaction_s> interactions_off_;
    std::vector<cached_units_s> location_units_;
    std::unique_ptr<quest_pool_if_c> quests_;
    std::unique_ptr<embryo_world_if_c> embryo_world_;
};

// The alias table (the server's name transforms).
servlib::storage_folder_c& logic_aliases();
// Adds (or replaces) an alias.
void logic_add_alias(const servlib::storage_name_t& alias, const servlib::storage_name_t& unit_name);
// The unit name an alias stands for, or the text itself when it is none.
servlib::storage_name_t logic_resolve_alias(const servlib::storage_name_t& text);
