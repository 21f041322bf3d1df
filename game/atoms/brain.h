// brain_c: the behaviour of one client (walking a path, roaming a way,
// playing an idle script, running a scripted scenario). A client holds a
// chain of brains through their next pointers: the head is in charge, the
// ones behind it are suspended (or queued, never started yet) and resume
// when the head finishes. Clients and brains talk through numbered events
// (on_event) and messages (command, a brain_msg_s record); the numbers are
// shared with the clients and the logic units and never change.
//
// A brain is saved into a folder named by its type's storage name, with
// the common keys "brf" (flags) and "bru" (serial) first; the factory
// rebuilds a brain from such a folder by its name. Every brain takes its
// serial from one counter at construction; loading a brain raises the
// counter above the loaded serial.
//
// (Other places call the storage name the brain's tag.)
#pragma once

#include <cstdint>
#include <memory>

#include "engine/servlib/files/path.h"
#include "engine/servlib/storage/storage.h"

class atom_c;
class client_c;

// Brain flag bits common to all brains (the others are the brains' own).
enum : std::uint32_t {
    BRAIN_FINISHED = 0x2,
    BRAIN_UNINTERRUPTIBLE = 0x4,
    BRAIN_QUEUED = 0x80000000u,
};

// Brain types: the index of the storage name table.
enum : std::uint32_t {
    BRAIN_MAP_IDLE = 0,
    BRAIN_WAY_WALK = 1,
    BRAIN_FOLLOW_PATH = 2,
    BRAIN_WALK_AND_ROTATE = 3,
    BRAIN_CLIENT_SCENARIO = 4,
    BRAIN_CASTLE = 5,
    BRAIN_MULTISTATE = 6,
    BRAIN_ARENA_IDLE = 7,
    BRAIN_ARENA_DEAD = 8,
    BRAIN_ARENA_VICTORY = 9,
    BRAIN_ARENA_EMOTION = 10,
    BRAIN_RUN_ANIM_SEQ = 11,
    BRAIN_TYPE_COUNT = 12,
};

// Events of brain_c::on_event (param: a brain serial or -1).
enum : std::int32_t {
    BRAIN_EVENT_ACT = 0,
    BRAIN_EVENT_PLACED = 1,
    BRAIN_EVENT_STOPPED = 2,
    BRAIN_EVENT_SUSPENDED = 3,
    BRAIN_EVENT_RESUMED = 4,
    BRAIN_EVENT_STARTED = 5,
    BRAIN_EVENT_UNIT = 6,
    BRAIN_EVENT_UNIT_FLAGS = 8,
};

// Message codes of brain_c::command.
enum : std::uint32_t {
    BRAIN_MSG_TURN = 2,          // f[0] turn speed
    BRAIN_MSG_GO = 3,            // f[0] x, f[1] z, f[2] height, target, run
    BRAIN_MSG_SCENARIO = 4,      // text, param (brain_scenario_params_s*)
    BRAIN_MSG_END_SCENARIO = 5,
    BRAIN_MSG_WALK = 6,
    BRAIN_MSG_STOP = 7,
    BRAIN_MSG_STOP_TURNING = 8,
    BRAIN_MSG_STOP_WALKING = 9,
    BRAIN_MSG_CONTACTS = 10,
    BRAIN_MSG_WAY = 11,          // text: the way name
    BRAIN_MSG_END_IDLE = 12,
};

// The record handed to brain_c::command; only the fields of its code are
// read.
struct brain_msg_s {
    std::uint32_t code = 0;
    const char* text = nullptr;
    void* param = nullptr;
    float f[4] = {};
    atom_c* target = nullptr;
    std::uint8_t run = 0;
};

class brain_c {
public:
    // Takes the next serial; next, flags and client start empty.
    explicit brain_c(std::uint32_t type_in);
    // Clears the client's head pointer when it points here, then destroys
    // the rest of the chain.
    virtual ~brain_c();
    brain_c(const brain_c&) = delete;
    brain_c& operator=(const brain_c&) = delete;

    virtual void on_event(std::int32_t event, std::int32_t param) = 0;
    virtual void command(const brain_msg_s& msg) = 0;
    // "bru" (absent: the counter's value; the counter is raised above the
    // serial) and "brf" (absent: 0). Concrete brains read their keys after.
    virtual void load(const servlib::storage_folder_c& folder);
    // A new folder named by the storage name with "brf" and "bru"; concrete
    // brains add their keys. Null: nothing written (the client's save of
    // its chain ends there).
    virtual std::unique_ptr<servlib::storage_folder_c> save();

    // Rebuilds one brain from its save folder by the folder's name (exact:
    // "mai", "maww", "mafp", "mawar", "cs", "cas", "ra", "aai", "aad",
    // "aav", "mus"); null for any other name or a type whose brain is not
    // installed. The client is set and the brain loaded, not installed. An
    // item that is no folder is the fatal conversion.
    static brain_c* create_from_storage(client_c* client, const servlib::storage_item_base_c& item);
    static brain_c* create_from_storage(const servlib::storage_folder_c& folder) {
        return create_from_storage(nullptr, static_cast<const servlib::storage_item_base_c&>(folder));
    }

    bool finished() const { return (flags & BRAIN_FINISHED) != 0; }

    brain_c* next = nullptr;  // owned
    std::uint32_t flags = 0;
    client_c* client = nullptr;
    std::uint32_t serial = 0;
    const std::uint32_t type;
};

// The storage name of a type, or null.
const char* brain_storage_name(std::uint32_t type);

// A default-constructed brain of a type for the factory (the type's own
// defaults); types whose library is elsewhere install theirs. Null empties
// the row; answers the previous factory.
using brain_factory_t = brain_c* (*)();
brain_factory_t brain_register_factory(std::uint32_t type, brain_factory_t factory);
// A default brain of the type through its factory row; null when none is
// installed.
brain_c* brain_create(std::uint32_t type);

// The brain serial counter: the serial the next brain gets.
std::uint32_t brain_serial_counter();
void brain_set_serial_counter(std::uint32_t value);

// A new scenario brain; push asks it to lock the game UI at its first run.
brain_c* brain_client_scenario_create(bool push);

// The atom's "scripts" folder (a child of its definition), or null when
// absent or no folder.
const servlib::storage_folder_c* brain_atom_scripts(const atom_c* atom);
// The script name under key in the atom's scripts folder; empty when
// either is missing (scripts_present tells which).
servlib::str_c brain_atom_script(const atom_c* atom, const char* key, bool* scripts_present);
// Runs the global Lua function with the client's atom on the Atom stack and
// its logic unit (if any) on the Logic stack; results dropped. A failure is
// logged "brain_map_actor_idle: LUA function execution failed: %s".
void brain_run_atom_script(const char* function, client_c* client);
