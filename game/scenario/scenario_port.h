// What the scenario engine reads of the running session, the current
// location, the hero and the game UI, all of which sit above it: one port
// with plain answers for "nothing running" (no registry, no hero, no
// location, no game UI), which the session installs at start-up and tests
// replace. Also the seed source of the "rnd" built-in.
#pragma once

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace servlib {
class expr_function_table_c;
}

class logic_unit_c;
class lu_storage_c;
class quest_pool_c;
class chat_c;

// What the interaction filter reads of the map object a unit is bound to.
struct scenario_map_object_s {
    std::int32_t kind = -1;          // the atom kind (0..16)
    servlib::storage_name_t tag;     // the object's name on its location
    bool moving = false;             // its client walks by itself (client flag 0x200)
    bool carries_nobody = false;     // a boat with nobody aboard
    float radius = 0.0f;             // its ground shape's bounding radius
};

class scenario_port_c {
public:
    virtual ~scenario_port_c() = default;

    // The running session's registry of logic units.
    virtual lu_storage_c* session_registry() { return nullptr; }
    // The hero's logic unit.
    virtual logic_unit_c* hero_unit() { return nullptr; }
    // The hero client's map position; false without a hero client.
    virtual bool hero_position(float (&position)[3]) {
        (void)position;
        return false;
    }
    // The unit's map position; false when it is not placed on a location.
    virtual bool unit_position(const logic_unit_c& unit, float (&position)[3]) {
        (void)unit;
        (void)position;
        return false;
    }
    // The map object of the unit; false when the unit is bound to no map
    // object with a client.
    virtual bool unit_map_object(const logic_unit_c& unit, scenario_map_object_s& object) {
        (void)unit;
        (void)object;
        return false;
    }
    // Whether the hero is in an interaction (the map screen's modes).
    virtual bool hero_in_interaction() { return false; }
    // Whether the clients of two bound units are near: less than 2.0 apart
    // on the ground, or the mover's passability field finds a path from the
    // mover to the other no longer than twice their distance.
    virtual bool clients_near(const logic_unit_c& mover, const logic_unit_c& other) {
        (void)mover;
        (void)other;
        return false;
    }
    // The session data's day counter.
    virtual std::int32_t day_counter() { return 0; }
    // Whether the current location is a battle arena.
    virtual bool location_is_arena() { return false; }
    // The unit named by the trigger zone under the unit's client.
    virtual logic_unit_c* trigger_zone_unit(const logic_unit_c& self) {
        (void)self;
        return nullptr;
    }
    // The unit of the map object the named embryo made on the current
    // location; found tells whether the embryo exists at all.
    virtual logic_unit_c* embryo_unit(const char* name, bool* found) {
        (void)name;
        *found = false;
        return nullptr;
    }
    // The current location's random seed and state words; false without a
    // location.
    virtual bool location_random(std::uint32_t** seed, std::uint32_t** state) {
        (void)seed;
        (void)state;
        return false;
    }
    // The game UI: whether it exists, its global value folder, its hero
    // class number, its medal check request.
    virtual bool ui_exists() { return false; }
    virtual servlib::storage_folder_c* global_values() { return nullptr; }
    virtual bool hero_class(std::int32_t* value) {
        (void)value;
        return false;
    }
    virtual void request_medal_check() { ++medal_checks_; }
    // The session's random state, stepped by the draws of scenario actions,
    // and its random seed; the default keeps a state of its own (seed 0).
    virtual std::uint32_t* session_random_state() { return &random_state_; }
    virtual std::uint32_t session_random_seed() { return 0; }
    // The actor of the session's hero definition of that id; false when
    // the hero list has no such definition.
    virtual bool hero_actor(std::uint32_t hero_id, std::uint32_t* actor_id) {
        (void)hero_id;
        (void)actor_id;
        return false;
    }
    // The game UI's expression function table (operators and built-ins);
    // the default is one such table of the port's own.
    virtual const servlib::expr_function_table_c& expr_functions();
    std::uint32_t medal_checks() const { return medal_checks_; }

    // The session's quest library (every quest of the data, never run).
    virtual quest_pool_c* quest_library() { return nullptr; }
    // The session's dialog trees, ordered by id (chat_list_find).
    virtual std::vector<std::unique_ptr<chat_c>>* chats() { return nullptr; }
    // The session's actors: every actor flagged changed (0x20000, the screens
    // rebuild it); the task counters (the flags' low 16 bits) reset, and one
    // task added to the actor of an id (none when no actor has it).
    virtual void flag_actors_changed() {}
    virtual void reset_actor_tasks() {}
    virtual void add_actor_task(std::uint32_t actor_id) { (void)actor_id; }
    // The text of an actor for a quest tag ("tka_name" its name,
    // "tka_pic" and "tka_pic_ext" its pictures); false when there is no such
    // actor.
    virtual bool actor_text(std::uint32_t actor_id, const char* tag, servlib::storage_wstr_t& text) {
        (void)actor_id;
        (void)tag;
        (void)text;
        return false;
    }

private:
    std::uint32_t medal_checks_ = 0;
    std::uint32_t random_state_ = 0;
};

// The installed port (a headless default until one is set; null restores it).
scenario_port_c& scenario_port();
void set_scenario_port(scenario_port_c* port);

// The millisecond seed of "rnd" without a third argument: the program's one
// clock (timeGetTime) unless a source is injected (replays, tests).
using scenario_seed_source_t = std::uint32_t (*)();
void set_scenario_seed_source(scenario_seed_source_t source);
std::uint32_t scenario_seed();
