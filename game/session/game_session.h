// game_session_c: the running game. It owns the session description, the
// logic-unit registry and the game's Lua state; it delivers game messages
// to the logic units, activates and deactivates the units of a location,
// answers who the hero is, and counts the seconds played. The core module
// holds the one session behind its session port (g_core->session); the
// logic server makes it when a game starts and calls start.
//
// (Other places call is_location has_location, set_units_active
// set_location_units_active.)
#pragma once

#include "game/army/item_builder.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/scenario/chat.h"
#include "game/session/logic_timer.h"

#include <cstdint>
#include <memory>
#include <vector>

class atom_c;
class client_hero_c;
class game_location_c;
class game_ui_port_c;
class item_builder_c;
class item_table_c;
class lu_storage_c;
class lua_funcset_c;
namespace servlib {
class block_par_c;
}
class quest_pool_c;
class session_desc_c;
class session_desc_cache_c;
class server_session_data_c;

class game_session_c final : public session_port_c {
public:
    // Flags word bits.
    static constexpr std::uint32_t kPlayerConnected = 2;

    game_session_c();
    ~game_session_c() override;
    game_session_c(const game_session_c&) = delete;
    game_session_c& operator=(const game_session_c&) = delete;

    // Builds the session from the data: the description (read once), the
    // item table, a fresh Lua state, the registry's units from the
    // description, and the logic server's session data.
    bool start() override;
    void reset() override;
    void player_disconnect() override;

    void dispatch_message(msg_inpool_c* message) override;
    // Activates or deactivates every unit tagged with that location, posting
    // START_GAME (once per unit) and ACTIVATED when send_messages is set.
    void set_units_active(const char* location, bool active, bool send_messages) override;
    // The hero's unit: the placed hero atom's client's unit, else the unit
    // the "@hero" alias names.
    logic_unit_c* get_hero_lu() override;
    // The hero's client: the placed hero atom's, else the hero unit's bound
    // client; null without a hero unit, and "Hero logic unit has no client"
    // when the unit has none.
    client_hero_c* get_hero_client();
    // The per-tick step; second_tick once per second of the core clock. The
    // current location steps every tick (its atoms held while paused).
    void update(bool second_tick) override;
    // The current location's list of atoms drawn last frame empties: each
    // loses its drawn mark and is marked moved (not drawn again yet).
    void clear_flagged_atoms() override;

    lua_funcset_c* lua_state() override { return lua_.get(); }
    lu_storage_c* units() override { return units_.get(); }
    // The session's quest library, read from the description's quests at
    // every start (reward points reset).
    quest_pool_c* quest_library() const { return quest_library_.get(); }
    // The session's dialog trees, read from the description's chats at
    // every start, ordered by id.
    chat_list_c& chats() { return chats_; }
    std::uint32_t count_maps() const override;
    const char* map_name(std::uint32_t index) const override;

    // Logic timers (logic_timer.h): set_timer, kill_timer and
    // kill_unit_timers are also the session port's, for the scenario's
    // "timer" action.
    void set_timer(logic_unit_c* unit, float period, std::int32_t index, bool once) override {
        timers_.set_timer(unit, period, index, once);
    }
    void kill_timer(const logic_unit_c* unit, std::int32_t index) override { timers_.kill_timer(unit, index); }
    void kill_unit_timers(const logic_unit_c* unit) override { timers_.kill_unit_timers(unit); }
    void sweep_timers() { timers_.sweep_timers(); }
    bool save_timers(servlib::storage_folder_c& folder, const char* location) const override {
        return timers_.save_timers(folder, location);
    }
    void load_timers(const servlib::storage_folder_c& folder) override { timers_.load_timers(folder, *units_); }
    logic_timer_list_c& timers() { return timers_; }

    // Actors and hero definitions of the description, sorted by id.
    actor_list_c* actors() override { return &actors_; }
    quest_pool_if_c* session_quests() override;
    const hero_list_c& heroes() const { return heroes_; }
    const hero_list_c* hero_list() const override { return &heroes_; }

    // The item table: emptied, then the templates of the block, or of
    // "items.txt" when null (none when the file is missing); the item
    // templates the logic side asks are this table's from then on.
    void load_items(const servlib::block_par_c* block);
    item_builder_c* find_item(const char* name) const;
    const item_table_c& items() const { return *items_; }
    // Registers the callback on the counter of that name (the screens that
    // show "mana", "rage" or "experience"): listed once however often it is
    // added, run on every change; nothing for a name the table lacks.
    void add_item_watcher(const char* name, item_change_callback_fn callback);

    // A loaded location of that name or one of the description's.
    bool is_location(const char* name) const;
    bool is_cave(const char* name) const override;

    // ---- locations ------------------------------------------------------------------------
    // The first loaded location of exactly that name, or null.
    game_location_c* find_location(const char* name) const override;
    // The first loaded location whose own name (get_name) is that name.
    game_location_c* find_location_by_name(const char* name) const override;
    // Makes the named location current: a loaded one, else one read from its
    // files (the arena part for the description's arenas, else the map part)
    // and created by its class, its unit library ("llus") handed to the
    // logic server; the game UI's recent lists note it first (and unload
    // what lies beyond their limits). A location not current yet replaces
    // the current one: that one is deactivated, the forms but "loading"
    // close, the new one is activated with mode and the pause bits cleared.
    // Mode bits: LOCATION_LOAD_NO_PROGRESS (no progress display),
    // LOCATION_LOAD_DATA_ONLY (a background load: no arena, no unit
    // library). Null when it cannot be read or created.
    game_location_c* load_location(const char* name, std::uint32_t mode);
    // Freezes the named location's clients into its location data (while a
    // game UI exists), deactivates it when current and deletes it; true.
    bool unload_location(const char* name) override;
    // Takes a location the caller created into the loaded list.
    game_location_c* add_location(std::unique_ptr<game_location_c> location);
    void set_current_location(game_location_c* location) { current_ = location; }
    game_location_c* current_location() const override { return current_; }

    // ---- travel (session_travel.cpp) --------------------------------------------------------
    bool has_location(const char* name) const override { return is_location(name); }
    // The location switch: with the game UI's switching bit up, makes the
    // named location current (no name: the description's start location;
    // names lower-cased; load_location, which deactivates the one left and
    // activates the new one), places the atoms queued for it, starts the
    // core's two-frame settle and enters it (enter_with: the selector's seed
    // and entry, then the selector is deleted); a player is connected from
    // then on. "Session has no start location defined!" for an empty name,
    // "Location %s not found!" for one neither loaded nor described.
    bool goto_location(const char* name, std::unique_ptr<get_entry_point_c> selector) override;
    void queue_arrival_at_portal(atom_c* atom, const char* location, const char* portal) override;
    void queue_arrival_at_point(atom_c* atom, const char* location, float x, float z) override;
    // Activation's placement of the atoms queued for the location: each
    // gets a fresh uid, its place (the portal unit's, else its point on the
    // ground), its brain set up and its reveal; a boat replaces its owner's
    // boats there; each portal unit arrived at is told once (ON_TELEPORT).
    void place_migrators(game_location_c& location) override { place_arrivals(location); }
    bool migrator_view_point(const char* location, float& x, float& z) const override;
    // Atoms waiting to arrive somewhere.
    std::size_t queued_arrivals() const { return arrivals_.size(); }
    // The entry text of the last switch's selector (the entered location's
    // hero placement reads it).
    const servlib::str_c& last_entry_text() const { return last_entry_text_; }
    const char* current_location_name() const override;
    // The save manager's count of the campaign's save folders.
    std::uint32_t count_saves(const char* session, const char* sessionadd) const override;
    std::uint32_t location_count() const { return static_cast<std::uint32_t>(locations_.size()); }

    // ---- save and load ---------------------------------------------------------------------
    // "session" ("lus", "sesd", "curloc", "timers", "actos") and the unit
    // links ("slavedeps", "spawndeps") added to parent. False while there is
    // no current location or no session data, or when one of them cannot
    // save (what was added stays: the caller drops the tree).
    bool save(servlib::storage_folder_c& parent) override;
    // Reads what save wrote into the running session: the units are added
    // to those of the description, then the session data, the current
    // location, the timers (all replaced) and the actors' states. False when
    // "sesd" is missing or damaged (checked before anything changes) or the
    // current location could not be restored.
    bool load(servlib::storage_folder_c& session);

    std::uint32_t flags() const { return flags_; }
    const session_desc_c* desc() const { return desc_.get(); }
    server_session_data_c* session_data() const { return session_data_; }

private:
    std::uint32_t flags_ = 0;
    // The last description built, shared by the next start while the data
    // stays the same (a load starts the session anew).
    std::unique_ptr<session_desc_cache_c> desc_shared_;
    std::unique_ptr<session_desc_c> desc_;
    std::unique_ptr<lu_storage_c> units_;
    std::unique_ptr<quest_pool_c> quest_library_;
    std::unique_ptr<lua_funcset_c> lua_;
    std::unique_ptr<item_table_c> items_;
    server_session_data_c* session_data_ = nullptr;
    logic_timer_list_c timers_;
    actor_list_c actors_;
    hero_list_c heroes_;
    chat_list_c chats_;
    std::vector<std::unique_ptr<game_location_c>> locations_;
    game_location_c* current_ = nullptr;
    // An atom taken out of its location, waiting to arrive (owned until
    // placed).
    struct arrival_s {
        atom_c* atom = nullptr;
        servlib::str_c location;
        servlib::str_c portal;
        float x = 0.0f;
        float z = 0.0f;
        bool at_point = false;
        arrival_s() = default;
        arrival_s(const arrival_s&) = delete;
        arrival_s& operator=(const arrival_s&) = delete;
        ~arrival_s();
    };
    std::vector<std::unique_ptr<arrival_s>> arrivals_;
    // goto_location between setting and clearing the UI's switch bits.
    bool switch_to(const char* name, std::unique_ptr<get_entry_point_c> selector);
    servlib::str_c last_entry_text_;
    void place_arrivals(game_location_c& location);
    // The wall-clock second count of the last second tick (0: none yet).
    std::int64_t last_second_ = 0;
};

// What the scenario reads of the running session (registry, hero, quest
// library, actors); game_session_install installs it.
class scenario_port_c;
scenario_port_c& game_session_scenario_port();

// Gives the actors the scenario's conditions (actor_rules_port).
void game_session_install_actor_rules();

// The "curloc" switch (set_location_switcher): the running session's
// load_location.
game_location_c* game_session_switch_location(const char* name, std::uint32_t flags);

// The maps' data binder (set_map_data_binder): the session data's
// store_map of the map.
class location_data_c;
location_data_c* game_session_bind_map_data(game_location_c* map);

// The save loaders of the server's and the session's records
// ("initserver", "server", "session", "slavedeps", "spawndeps", "traps",
// "curloc"): game_session_install has the core register them in every game
// UI it makes, and registers them in a game UI that exists already.
void game_session_register_loaders(game_ui_port_c& ui);

// Makes the logic server build game_session_c for new games, lets logic
// units reach their traps and take messages, and gives the scenario the
// session's registry and hero. The start-up chain calls it once, before the
// modules are initialised; it also registers the logic server module.
void game_session_install();
