// The one way from below game/session to the running game session: the core
// holds the session through this interface (null while no game runs), and
// the session library's game_session_c derives from it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "game/core/entry_point.h"

class actor_c;
class hero_c;
class atom_c;
class game_location_c;
class logic_unit_c;
class quest_pool_if_c;
class lu_storage_c;
class lua_funcset_c;
class msg_inpool_c;
namespace servlib {
class storage_folder_c;
}

class session_port_c {
public:
    virtual ~session_port_c() = default;
    // Empties the current location's list of marked atoms.
    virtual void clear_flagged_atoms() {}
    // The session's per-tick step; second_tick once per 1.005 s.
    virtual void update(bool second_tick) { (void)second_tick; }
    // Delivers one game message by its delivery mode (broadcast, target,
    // first taker) to the session's logic units.
    virtual void dispatch_message(msg_inpool_c* message) { (void)message; }
    // The session's Lua state (game/logic), null while there is none.
    virtual lua_funcset_c* lua_state() { return nullptr; }
    // Builds the session's content from the data (description, Lua state,
    // logic units); true when it ran.
    virtual bool start() { return false; }
    // Ends the session's content (disconnects a connected player, drops the
    // locations and the description).
    virtual void reset() {}
    // The player leaves: the game's "shutdown" script call runs.
    virtual void player_disconnect() {}
    // The session's logic-unit registry, null while there is none.
    virtual lu_storage_c* units() { return nullptr; }
    // The maps of the session description, in its order.
    virtual std::uint32_t count_maps() const { return 0; }
    virtual const char* map_name(std::uint32_t index) const {
        (void)index;
        return nullptr;
    }
    // The number of save folders of a campaign (the save manager's count);
    // 0 without one.
    virtual std::uint32_t count_saves(const char* session, const char* sessionadd) const {
        (void)session;
        (void)sessionadd;
        return 0;
    }
    // The current location's name, or null while there is none.
    virtual const char* current_location_name() const { return nullptr; }
    // The current location, null when none.
    virtual game_location_c* current_location() const { return nullptr; }
    // The loaded location of exactly that name, or null.
    virtual game_location_c* find_location(const char* name) const {
        (void)name;
        return nullptr;
    }
    // The loaded location whose own name (its virtual name operation)
    // equals name, or null.
    virtual game_location_c* find_location_by_name(const char* name) const {
        (void)name;
        return nullptr;
    }
    // Stores and deletes one loaded location (its clients frozen into its
    // location data while a game UI exists); true, also when none has the
    // name.
    virtual bool unload_location(const char* name) {
        (void)name;
        return true;
    }
    // Activates or deactivates every logic unit of that location (START_GAME
    // once and ACTIVATED with send_messages).
    virtual void set_units_active(const char* location, bool active, bool send_messages) {
        (void)location, (void)active, (void)send_messages;
    }
    // The logic timers of the session: (unit, index) posts TIMER to the unit
    // with the index after period seconds, once or repeating; a second set
    // of the same pair changes period and once only.
    virtual void set_timer(logic_unit_c* unit, float period, std::int32_t index, bool once) {
        (void)unit, (void)period, (void)index, (void)once;
    }
    virtual void kill_timer(const logic_unit_c* unit, std::int32_t index) { (void)unit, (void)index; }
    virtual void kill_unit_timers(const logic_unit_c* unit) { (void)unit; }
    // The logic timers of the units of one location (its data's "lts"):
    // written into the emptied folder, and made again from such a folder
    // (a unit's running timer of the same index gives way to the saved one).
    virtual bool save_timers(servlib::storage_folder_c& folder, const char* location) const {
        (void)folder, (void)location;
        return false;
    }
    virtual void load_timers(const servlib::storage_folder_c& folder) { (void)folder; }
    // The session's quest library (the quests of its description), null
    // while there is none.
    virtual quest_pool_if_c* session_quests() { return nullptr; }
    // The session's actors (sorted by id), null while there are none.
    virtual std::vector<std::unique_ptr<actor_c>>* actors() { return nullptr; }
    // The session's hero definitions (each names the actor it stands for).
    virtual const std::vector<std::unique_ptr<hero_c>>* hero_list() const { return nullptr; }
    // The hero's logic unit, or null.
    virtual logic_unit_c* get_hero_lu() { return nullptr; }
    // ---- locations (the location switch's road) ------------------------------------------
    // True when a loaded location or the session description names it.
    virtual bool has_location(const char* name) const {
        (void)name;
        return false;
    }
    // True when the session description lists the location as a cave.
    virtual bool is_cave(const char* name) const {
        (void)name;
        return false;
    }
    // Leaves the current location for the named one (null: the start
    // location) with an entry selector (deleted after use); false, reported,
    // when there is no such location.
    virtual bool goto_location(const char* name, std::unique_ptr<get_entry_point_c> selector) {
        (void)name, (void)selector;
        return false;
    }
    // Records that the atom arrives at the portal (or the point) when that
    // location is entered, and takes it out of its current location.
    virtual void queue_arrival_at_portal(atom_c* atom, const char* location, const char* portal) {
        (void)atom, (void)location, (void)portal;
    }
    virtual void queue_arrival_at_point(atom_c* atom, const char* location, float x, float z) {
        (void)atom, (void)location, (void)x, (void)z;
    }
    // The activation of a location places the atoms queued to arrive there
    // (each gets its reveal through game_location_c::reveal_migrator).
    virtual void place_migrators(game_location_c& location) { (void)location; }
    // Where the atoms queued for the location will stand, the last queued
    // one deciding: its target unit's position, or its own point when it
    // names no target (x, z). False, x and z untouched, when none is queued
    // there or none of their targets exists.
    virtual bool migrator_view_point(const char* location, float& x, float& z) const {
        (void)location, (void)x, (void)z;
        return false;
    }
    // The session's records of a save game ("session" and the unit links)
    // added to parent; false when the session cannot be saved now.
    virtual bool save(servlib::storage_folder_c& parent) {
        (void)parent;
        return false;
    }
};
