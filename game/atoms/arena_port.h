// The battle arena as the world objects below it reach it. The arena library
// sits above game_world, so everything the atoms, brains and Lua sets ask of
// the board, its cells and the battle goes through this one port, which the
// arena installs at start-up. The default answers as if no arena existed:
// no battle is running, there is no board and nothing is done.
//
// Owners add the operations they call here, under the arena's own names.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/servlib/files/path.h"

class atom_c;
class client_c;
class game_location_c;
class location_data_c;
struct lua_param_block_s;

namespace servlib {
class hook_target_c;
}

// An attack execution record the arena builds for a battle unit's idle
// script (attack_execute_params_s); it lives while the script runs, on the
// Attack context stack.
class arena_attack_context_c {
public:
    virtual ~arena_attack_context_c() = default;
    // What the Attack stack holds.
    virtual void* record() = 0;
};

// A queued move event of an arena (the arena's move_event_s): it runs on
// the arena when the battle time reaches its start.
struct move_event_s {
    virtual ~move_event_s() = default;
    virtual void execute(game_location_c* arena) = 0;
    // The event's class name, for reports.
    virtual const char* class_name() const = 0;
    float start = 0.0f;  // battle time
};

class arena_port_c {
public:
    virtual ~arena_port_c() = default;
    // True while a battle arena is the running location.
    virtual bool battle_running() const { return false; }
    // The name of the map location the arena was entered from
    // (game_location_arena_c's map-location name); null when unknown.
    virtual const char* map_location_name(const game_location_c* arena) const {
        (void)arena;
        return nullptr;
    }
    // Starts the named effect as a particle scene object at the matrix
    // (turned with the arena board when both flags are set: the current
    // location must then be the arena) and answers it, or null when none
    // starts. The default starts nothing.
    virtual void* spawn_scene_fx(const char* name, const float matrix[16], bool board_aligned, bool arena_only) {
        (void)name;
        (void)matrix;
        (void)board_aligned;
        (void)arena_only;
        return nullptr;
    }
    // Takes an effect spawn_scene_fx made out of the location's engine
    // world, which ends it.
    virtual void stop_scene_fx(void* effect) { (void)effect; }
    // The "arenaselect" entry of a highlight name: the effect name and the
    // number after its first '/' (0 when missing); false without an entry.
    // The running arena's own table comes first; the default reads the
    // game configuration's block.
    virtual bool get_arenaselect_entry(const char* name, servlib::str_c& effect, float& height);
    // The location prepare command on an arena: the arena's run counter
    // ("urt") goes up and the arena lets go of its battle data.
    virtual void prepare_arena(game_location_c* arena) { (void)arena; }
    // The logic event command on an arena: the battle data's turn driver
    // receives the event code (location_arena_data_c::drive_turn).
    virtual void drive_turn(location_data_c* battle_data, std::int32_t code) { (void)battle_data, (void)code; }
    // The rotation of the arena's board (radians); an arena without a board
    // is not rotated.
    virtual float board_rotation(const game_location_c* arena) const {
        (void)arena;
        return 0.0f;
    }
    // chesscell_c::direction_to_angle: the heading of a board direction
    // (taken modulo 6): 60 degrees a step minus 150 degrees plus the board's
    // rotation, brought into (-pi, pi].
    float direction_to_angle(const game_location_c* arena, int direction) const;
    // chesscell_c::direction_from_angle: the direction 0..5 nearest to the
    // heading relative to the board's rotation.
    int direction_from_angle(const game_location_c* arena, float heading) const;
    // The battle time of the arena (what move events start by).
    virtual float battle_time(const game_location_c* arena) const {
        (void)arena;
        return 0.0f;
    }
    // Queues the event on the arena (game_location_arena_c::add_move_event).
    // Without an arena nothing is queued: the event runs at once.
    virtual void add_move_event(game_location_c* arena, std::unique_ptr<move_event_s> event) {
        if (event) event->execute(arena);
    }
    // The arena's battle data (location_arena_data_c; weak references hook
    // it), made by the arena when missing and create is set; else null.
    virtual servlib::hook_target_c* battle_data(game_location_c* arena, bool create) {
        (void)arena, (void)create;
        return nullptr;
    }
    // The hero's pet plays the emotion listed for the event
    // (location_arena_data_c::play_pet_emotion); false when it did not.
    virtual bool play_pet_emotion(servlib::hook_target_c* battle_data, std::int32_t event) {
        (void)battle_data, (void)event;
        return false;
    }
    // The attack execution record of a battle unit's idle script: the
    // unit's client (when it is a battle unit's), the battle data and the
    // unit's parameters. Null: nothing goes on the Attack stack.
    virtual std::unique_ptr<arena_attack_context_c> idle_attack_context(client_c* client,
                                                                        servlib::hook_target_c* battle_data) {
        (void)client, (void)battle_data;
        return nullptr;
    }
    // The arena's logic bits and shape number.
    virtual std::uint32_t logic_bits(const game_location_c* arena) const {
        (void)arena;
        return 0;
    }
    virtual std::int32_t shape(const game_location_c* arena) const {
        (void)arena;
        return 0;
    }
    // The two battle numbers of the arena's battle data; false without them.
    virtual bool fight_params(const game_location_c* arena, std::int32_t& number, float& value) const {
        (void)arena, (void)number, (void)value;
        return false;
    }
    // The board cell with that id (chessboard_c::get_cell_by_id), or null.
    virtual void* cell_by_id(game_location_c* arena, std::int32_t id) {
        (void)arena, (void)id;
        return nullptr;
    }
    // The battle data's spell executor: queues a spell move event or runs
    // the spell at once.
    virtual void exec_spell(game_location_c* arena, const char* spell, void* caster, const lua_param_block_s& targets,
                            std::int32_t value, std::int32_t a) {
        (void)arena, (void)spell, (void)caster, (void)targets, (void)value, (void)a;
    }
};

// An angle brought into (-pi, pi], as the board keeps headings; 0 for a
// value that is not finite.
float board_wrap_angle(float angle);

// The board directions on the current location's board: the arena port's
// heading of a direction and direction of a heading, with the current
// location when it is an arena (an unrotated board otherwise).
float board_direction_to_angle(int direction);
int board_direction_from_angle(float heading);

arena_port_c& arena_port();
// The installer keeps ownership; null restores the default.
void set_arena_port(arena_port_c* port);

