// game_location_arena_c: the location a battle is fought in. Built by the
// location factory from a file whose root folder is "game_location_arena_c";
// it owns the hexagonal board (chessboard_c) and keeps the arena's own
// settings: where to return after the battle, the damage and bonus script
// names, the spells of the battle start and of each turn, the groups of
// obstacles, boxes and pawns the set-up scatters, its camera and the board
// angle. Its battle data (location_arena_data_c) is found in the session
// data under a name that changes with every battle: the location name
// followed by the program-wide arena run counter.
//
// (Other places call get_came_from get_return_location, load_current
// restore_current and load_root load.)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/files/path.h"
#include "game/atoms/arena_port.h"
#include "game/core/arena_camera_params.h"
#include "game/location/game_location.h"
#include "game/location/location_data.h"

class atom_c;
class chessboard_c;
class chesscell_c;
class client_arena_actor_c;
class location_arena_data_c;

// State-word bits of an arena (besides the base's).
enum : std::uint32_t {
    ARENA_CLOSED = 0x400u,            // the battle is closed (deactivated)
    ARENA_TDF_DEFAULT = 0x10000u,     // default of the set-up's "@tdf"
    ARENA_OWN_CAMERA = 0x100000u,     // the file has its own camera settings
    ARENA_EVENT_RUNNING = 0x400000u,  // a move event is executing
    ARENA_AURA_REBUILD = 0x800000u,   // the aura borders are rebuilt after the next update
    ARENA_PREVIEW_SHOWN = 0x1000000u,  // a move-attack preview is shown
};

// The request attacks and camera events leave for the battle camera.
struct arena_camera_action_s {
    std::uint32_t flags = 0;
    std::int32_t words[4] = {0, 0, 0, 0};
    servlib::str_c first;
    servlib::str_c second;
};

class game_location_arena_c final : public game_location_c {
public:
    explicit game_location_arena_c(session_port_c* owner);
    ~game_location_arena_c() override;

    // ---- the location's operations ---------------------------------------------------------
    // Moves the board by (x, y) on the ground, then the base's.
    void update_atoms(float x, float y, float z) override;
    // The data name: the location name followed by the run counter. (The
    // location keeps its own name as get_name: the session finds its
    // locations by that.)
    const servlib::str_c& get_data_name() const;
    // Out of the spawned atoms; with a game UI its client leaves the
    // location's data through the logic server; off every cell; the base's.
    void remove_atom(atom_c* atom, bool delete_it) override;
    // The battle data found by the data name (through the installed
    // binder), linked both ways; null when none.
    location_data_c* bind_location_data() override;
    // "retloc", else the base's return name.
    const servlib::str_c& get_came_from() const override;
    void activate(std::uint32_t load_flags) override;
    void deactivate() override;
    // Direction (0, -1.5, 1, 1); eye at the centre of cell 0 (without one,
    // (0, board height, 0)) + (0, 18, -15) + the direction.
    bool get_default_view(float position[4], float direction[4]) const override;
    bool load_root(const servlib::storage_folder_c& root, std::uint32_t flags) override;
    // "urt" of the "curloc" record into the run counter (0 when absent).
    void load_current(const servlib::storage_folder_c& folder) override;
    // The base's record, then "urt".
    bool save_current(servlib::storage_folder_c& save_folder) override;

    // ---- the arena's own -------------------------------------------------------------------
    // Moves the board so that cell 0's centre lies at the point in x and z;
    // nothing without a cell 0.
    void place_board(const float point[3]);
    void add_spawned_atom(atom_c* atom);
    // A chess piece going away: off every cell and out of every corpse stack.
    void forget_atom(atom_c* atom);
    // "disable_captains" from the player option; the script names' defaults.
    void set_disable_captains();
    // The battle data, bound first when needed (null when none).
    location_arena_data_c* battle_data();

    // ---- the move-event queue and the turn step (arena_queue.cpp) ---------------------------
    // Queues the event (into collect_list while that is set). An event on an
    // empty queue restarts the clock at 0; a negative start while the clock
    // is not above 0 moves the clock back to it.
    void add_move_event(std::unique_ptr<move_event_s> event);
    // With priority the event runs before the events queued for the same
    // start (arena_damage_events.cpp).
    void add_move_event(std::unique_ptr<move_event_s> event, bool priority);
    // Queues every event of the list in order as add_move_event does; the
    // list keeps its own reference of each.
    void queue_move_events(const std::vector<std::unique_ptr<move_event_s>>& list);
    // Moves every queued event, in queue order, to the list's end.
    void take_running_events(std::vector<std::unique_ptr<move_event_s>>& list);
    // The latest start time queued, at least 0.
    float max_event_time_left() const;
    // Ends a move: highlights and direction marks cleared; with queue_done a
    // move-done event at the delay for the actor.
    void end_move(float delay, bool queue_done, client_arena_actor_c* actor, client_arena_actor_c* extra);
    // No event queued and no event horizon pending.
    bool is_idle() const;
    bool is_busy() const { return !is_idle(); }
    // The event pass: runs every due event in start order (a spell event
    // only while no other kind waits), dropping owner-gone ones unrun;
    // the number run.
    std::int32_t run_due_events();
    // The turn step: the battle data's turn driver while the arena is idle.
    void tick_turn(bool frame_flag);
    // With the queue empty and the clock past a pending horizon: the horizon
    // clears and the battle data settles the action (executed item attacks
    // dropped, the battle decision, after_action).
    void settle();
    // The frame. Running: the water, the clock, the event pass, the settling,
    // the turn step while a game UI exists (the pass again when it queued one
    // event at 0 for an out-of-order action or a pawn). Always: the base
    // step, the aura rebuild when asked. With "r_anim_speed" 2 and events
    // left, the game clock steps 1/15 s and the update repeats while the
    // same unit acts (or one that takes damage); paused, it returns.
    void takt(bool frame_flag, bool running) override;

    // ---- the battle set-up (arena_setup.cpp) -------------------------------------------------
    // Obstacles, pawns, the army line's stacks (or ten test units without
    // one), boxes, then the battle start. Army slots the line named but
    // could not place are listed in unplaced_slots.
    void setup_battle(const char* army_line);
    std::vector<std::pair<std::uint32_t, std::int32_t>> unplaced_slots;  // (side, slot)

    static std::uint32_t run_counter();
    static void set_run_counter(std::uint32_t value);
    // The arena whose update ran last (null when none).
    static game_location_arena_c* current();
    static void set_current(game_location_arena_c* arena);

    // ---- fields ----------------------------------------------------------------------------
    std::unique_ptr<chessboard_c> board;  // never null: an empty board until one is read
    std::uint32_t logbits = 0;
    std::int32_t ashape = 0;
    float event_clock = 0.0f;
    float event_horizon = -3.4028235e38f;
    // The horizon moves to t when t is later.
    void raise_max_time(float t) { event_horizon = event_horizon < t ? t : event_horizon; }
    std::vector<std::unique_ptr<move_event_s>> running_events;
    // Sees every event as it enters running_events (an event held on a
    // collecting list is seen when it is queued from there): a test's record
    // of what a battle queued. Unset, the queue calls nothing.
    std::function<void(const move_event_s&)> queue_watch;
    // The aura outline: one record per drawn edge, {key, effect}; key =
    // (group << 24) | (direction << 16) | (cell id & 0xFFFF), plus
    // AURA_ALIVE while the record lives through a rebuild. Sorted by key
    // after every rebuild.
    struct aura_border_s {
        std::uint32_t key = 0;
        void* effect = nullptr;
    };
    static constexpr std::uint32_t AURA_ALIVE = 0x10000000u;
    std::vector<aura_border_s> aura_borders;

    // ---- aura borders (aura_borders.cpp) ----------------------------------------------------
    // Draws the outline of every aura anew, keeping the effects of edges
    // that did not change: units with a "totradius" mark the free cells of
    // layer 0 within that many steps for their "tottype" group (the battle's
    // units with a game UI, else the location's chess pieces then pawns);
    // every edge between a marked cell and an unmarked one or the board's
    // edge gets the effect of the "arenaselect" entry "totem" + group.
    void rebuild_aura_borders();
    // Keeps the edge's record alive, or draws its effect (at the cell's
    // centre raised by the entry's height, turned to the opposite
    // direction) and records it.
    void add_aura_border(std::int32_t cell_id, std::int32_t direction, std::int32_t group);
    // Takes every aura effect away.
    void clear_aura_borders();
    arena_camera_params_s camera;
    servlib::str_c retloc;
    servlib::str_c adscript;
    servlib::str_c boscript;
    servlib::str_c startspell;
    servlib::str_c turnspell;
    servlib::str_c partpres;
    servlib::wstr_c obgroup;
    servlib::str_c sickcam;
    std::int32_t obcount = 1;
    std::int32_t obchance = 20;
    servlib::wstr_c bxgroup;
    std::int32_t bxcount = 1;
    std::int32_t bxchance = 20;
    servlib::wstr_c pagroup;
    std::int32_t pacount = 1;
    std::int32_t pachance = 50;
    float board_angle = 0.0f;
    arena_camera_action_s camera_action;
    std::vector<atom_c*> spawned_atoms;
    std::vector<void*> marker_effects;
    std::uint32_t marker_key = 0;
    std::vector<std::pair<servlib::wstr_c, servlib::wstr_c>> saved_highlights;
    float water_from = 0.0f;
    float water_to = 0.0f;
    float water_left = 0.0f;
    float water_duration = 0.0f;
    // Eases the water level from the current one to height over duration
    // seconds (nothing for a duration of 0 or less); step_water moves it on
    // by a frame.
    void start_water_change(float height, float duration);
    void step_water(float dt);
    std::vector<std::unique_ptr<move_event_s>>* collect_list = nullptr;

private:
    // The battle data battle_data() last found bound here (its exact type
    // checked then); the record clears it when it goes.
    location_arena_data_c* typed_data_ = nullptr;
    friend class location_arena_data_c;

    mutable servlib::str_c data_name_;
};

// How the arena finds its battle data by data name: the session installs
// its finder (null: none is found).
using arena_data_binder_t = location_data_c* (*)(game_location_arena_c* arena, const char* data_name);
void set_arena_data_binder(arena_data_binder_t binder);
// The battle data the session data makes for an arena data name.
std::unique_ptr<location_data_c> make_arena_data(location_data_owner_c* owner, const char* name);

// Registers the arena with the location factory and installs the arena
// port that answers the world objects from the real board.
void arena_location_install();
