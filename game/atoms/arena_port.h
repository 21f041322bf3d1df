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
#include <type_traits>

#include "engine/servlib/files/path.h"
#include "engine/servlib/memory/hook.h"

class aa_attack_c;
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
//
// Events are reference counted: the creator's reference (refs 1) passes to
// the queue; an event made for an owner client also sits on the owner's
// pending list (refs 2), which keeps the owner busy until the queue is done
// with the event and the list lets it go. A dying owner marks its events
// owner_gone and lets them go: the queue then drops them unrun, and they
// never touch the owner again. A std::unique_ptr<move_event_s> holds one
// reference (see the default_delete below), so the queue's and a collecting
// list's elements release rather than delete.
// Weak references (servlib::hook_s) may point at an event: they read null
// once it is destroyed.
struct move_event_s : servlib::hook_target_c {
    move_event_s() = default;
    // With an owner the event joins the owner's pending list (refs 2).
    move_event_s(float start_time, client_c* owner_in);
    move_event_s(const move_event_s&) = delete;
    move_event_s& operator=(const move_event_s&) = delete;
    // Leaves the owner's pending list unless the owner is gone.
    ~move_event_s() override;
    // True for the kind that waits until no event of another kind is queued.
    virtual bool is_spell_event() const { return false; }
    virtual void execute(game_location_c* arena) = 0;
    // The event's class name, for reports.
    virtual const char* class_name() const = 0;
    void add_ref() { ++refs; }
    // Drops one reference; the last one destroys the event.
    static void release(move_event_s* event);
    // The queue is done with the event: the owner's pending list (when the
    // owner lives) lets it go, dropping the list's reference.
    static void leave_owner(move_event_s* event);

    float start = 0.0f;  // battle time
    std::uint32_t refs = 1;
    std::uint32_t reserved = 0;  // subtracted from start by the latest-time reading; always 0
    bool owner_gone = false;
    client_c* owner = nullptr;
};

// One reference of a move event: std::unique_ptr<move_event_s> releases it
// (destroying the event with the last one). A pointer to a kind converts
// into it as usual.
template <>
struct std::default_delete<move_event_s> {
    constexpr default_delete() noexcept = default;
    template <class U>
        requires std::is_convertible_v<U*, move_event_s*>
    default_delete(const std::default_delete<U>&) noexcept {}
    void operator()(move_event_s* event) const { move_event_s::release(event); }
};

// The numbers of a battle unit's parameter block (arena_actor_logic_params_s)
// and of its client (client_arena_actor_c) that the arena atoms read.
struct arena_unit_numbers_s {
    std::int32_t top_health = 0;    // health of the top unit
    std::int32_t count = 0;         // units in the stack
    std::int32_t max_health = 0;    // effective: base plus modificators, at least the floor
    std::int32_t total_health = 0;  // arena_actor_logic_params_s::total_health
    std::uint32_t unit_flags = 0;   // "movetype" in bits 0-2, realdeath 0x8, 0x80 half speed, 0x100 text style,
                                    // takedmg 0x20, hitpointbar 0x400
    // The parts of the effective maximum: the base, the modificator chain's
    // sum on it (param_modificator_s::sum) and the floor.
    std::int32_t base_max_health = 0;
    std::int32_t max_health_modifier = 0;
    std::int32_t max_health_floor = 0;
    std::uint32_t side = 0;          // 1, 2, 4, 8 or 16
    std::uint32_t record_flags = 0;  // the unit record's flags (8: one linked sequence step only)
    // Active bonus and penalty effects and the third marker count.
    std::int32_t bonus_count = 0;
    std::int32_t penalty_count = 0;
    std::int32_t marker_count = 0;
};

// Unit-record flag: the unit takes one linked step per animation sequence.
constexpr std::uint32_t UNIT_RECORD_ONE_LINKED_STEP = 0x8u;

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
    // The running arena's own table comes first: while the current location
    // is an arena, the sub-block of the game configuration's block named by
    // select_block_name, then the block's own entries.
    virtual bool get_arenaselect_entry(const char* name, servlib::str_c& effect, float& height);
    // The name of the arena's own "arenaselect" sub-block (its "partpres"),
    // null or empty for none.
    virtual const char* select_block_name(const game_location_c* arena) const {
        (void)arena;
        return nullptr;
    }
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
    // chesscell_c::direction_from_angle: the direction 0..5 whose heading
    // (with the board's rotation) differs least from the angle, the lower on
    // ties. Both in single precision, as the board computes.
    int direction_from_angle(const game_location_c* arena, float heading) const;
    // The battle time of the arena (what move events start by).
    virtual float battle_time(const game_location_c* arena) const {
        (void)arena;
        return 0.0f;
    }
    // Queues the event on the arena (game_location_arena_c::add_move_event).
    // Without an arena nothing is queued: the event runs at once.
    virtual void add_move_event(game_location_c* arena, std::unique_ptr<move_event_s> event) {
        if (!event) return;
        event->execute(arena);
        move_event_s::leave_owner(event.get());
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

    // ---- battle units of the arena atoms (pawns, spirits, missiles) ----------------------------
    // The arena client of an object unit (client_pawn_c) made for the atom
    // with its receiver name, and that of a hero's spirit (client_spirit_c);
    // null without an arena.
    virtual std::unique_ptr<client_c> make_pawn_client(atom_c* atom, const char* receiver);
    virtual std::unique_ptr<client_c> make_spirit_client(atom_c* atom);
    // The arena client of a unit stack (client_chesspiece_c) made for the
    // atom with its receiver name; null without an arena.
    virtual std::unique_ptr<client_c> make_chesspiece_client(atom_c* atom, const char* receiver);
    // The unit's numbers; false when the client is no battle unit.
    virtual bool unit_numbers(const client_c* client, arena_unit_numbers_s& out) const {
        (void)client, (void)out;
        return false;
    }
    // client_pawn_c::finish_death: the unit's effects go; with "realdeath"
    // the location removes the atom, else the client gets a dead brain.
    virtual void finish_death(client_c* pawn) { (void)pawn; }
    // location_arena_data_c::battle_over, and the battle's end time (the
    // lowest float while the battle is not ending).
    virtual bool battle_over(const game_location_c* arena) const {
        (void)arena;
        return false;
    }
    virtual float battle_end_time(const game_location_c* arena) const;
    // game_location_arena_c::end_move: the current unit's move ends after
    // the delay (seconds).
    virtual void end_move(game_location_c* arena, float delay) { (void)arena, (void)delay; }
    // Records an atom an attachment spawned into the arena during the
    // battle (the battle removes them when it ends).
    virtual void add_spawned_atom(game_location_c* arena, atom_c* atom) { (void)arena, (void)atom; }
    // call_lua_predicate_on_unit inside the battle's attack context, with a
    // fresh attack record for the unit: the global function's boolean
    // answer, false when the call fails.
    virtual bool call_unit_predicate(game_location_c* arena, const char* function, client_c* unit) {
        (void)arena, (void)function, (void)unit;
        return false;
    }
    // A pawn's trap script: the battle's script context gets the pawn's unit
    // context (client and cell) and an attack record of the pawn with its
    // current attack; the function runs without arguments and the record's
    // damage results become arena events (post_damage_events). Answers the
    // time those events take.
    virtual float run_trap_script(game_location_c* arena, client_c* pawn, const char* function) {
        (void)arena, (void)pawn, (void)function;
        return 0.0f;
    }
    // The board's cell distance "dist" (between neighbouring centres).
    virtual float cell_distance(const game_location_c* arena) const {
        (void)arena;
        return 0.0f;
    }
    // Board cells (chessboard_c, chesscell_c): the cell nearest to the point
    // (3D, skipping one), the board's cell list, a cell's centre (x, z) and
    // standing atom; set_cell_atom makes the atom the cell's standing atom
    // (its top corpse fades under it); release_atom_except clears the atom
    // from every cell but the given one (all with null); the board's changed
    // flag.
    virtual void* get_nearest_cell(game_location_c* arena, const float point[3], void* skip) {
        (void)arena, (void)point, (void)skip;
        return nullptr;
    }
    virtual std::int32_t cell_count(const game_location_c* arena) const {
        (void)arena;
        return 0;
    }
    virtual void* cell_at(game_location_c* arena, std::int32_t index) {
        (void)arena, (void)index;
        return nullptr;
    }
    virtual void cell_center(const void* cell, float& x, float& z) const {
        (void)cell;
        x = z = 0.0f;
    }
    virtual atom_c* cell_atom(const void* cell) const {
        (void)cell;
        return nullptr;
    }
    virtual void set_cell_atom(void* cell, atom_c* atom) { (void)cell, (void)atom; }
    virtual void release_atom_except(game_location_c* arena, atom_c* atom, void* cell) {
        (void)arena, (void)atom, (void)cell;
    }
    virtual void set_board_changed(game_location_c* arena) { (void)arena; }
    // What the run-sequence brain asks of a battle unit (client_arena_actor_c)
    // and the board: the unit's cell (second: the second cell of a two-cell
    // unit; null for a one-cell unit or a client that is no battle unit), the
    // neighbour of a cell in a board direction (null past the edge), a cell's
    // corpse display brought up to date, the unit's dead operation, a battle
    // piece leaving its special display, and the two waiting times of a
    // battle damage record moved by seconds.
    virtual void* unit_cell(client_c* unit, bool second) {
        (void)unit, (void)second;
        return nullptr;
    }
    virtual void* cell_neighbour(game_location_c* arena, void* cell, int direction) {
        (void)arena, (void)cell, (void)direction;
        return nullptr;
    }
    virtual void update_corpse_display(void* cell) { (void)cell; }
    virtual void unit_dies(client_c* unit) { (void)unit; }
    virtual void leave_special_display(atom_c* piece) { (void)piece; }
    virtual void add_damage_wait(servlib::hook_target_c* record, float seconds) { (void)record, (void)seconds; }

    // ---- chess pieces' board life ---------------------------------------------------------------
    // chessboard_c::get_cell_at: the cell whose centre lies within 0.6 cell
    // sizes of the point on the ground plane, or null.
    virtual void* get_cell_at(game_location_c* arena, const float point[3]) {
        (void)arena, (void)point;
        return nullptr;
    }
    // game_location_arena_c::forget_atom: every cell drops the atom (as its
    // standing atom and from its corpse stack).
    virtual void forget_atom(game_location_c* arena, atom_c* atom) { (void)arena, (void)atom; }
    // game_location_arena_c::remove_atom_from_cells: builds the board when
    // missing, then clears the atom from every cell.
    virtual void remove_atom_from_cells(game_location_c* arena, atom_c* atom) { (void)arena, (void)atom; }
    // chesscell_c::show_top_corpse: the cell's top corpse fades in (none:
    // nothing).
    virtual void show_top_corpse(void* cell) { (void)cell; }
    // Clears the cell's standing atom when it is that atom.
    virtual void clear_cell_atom(void* cell, atom_c* atom) { (void)cell, (void)atom; }
    // arena_actor_logic_params_s::drop_effects: the unit's active bonuses and
    // penalties go.
    virtual void drop_effects(client_c* unit) { (void)unit; }
    // location_arena_data_c::rejoin_unit: the unit is among the living
    // units again (once); on_unit_death: it leaves the turn queues and the
    // living units.
    virtual void rejoin_unit(servlib::hook_target_c* battle_data, client_c* unit) { (void)battle_data, (void)unit; }
    virtual void on_unit_death(servlib::hook_target_c* battle_data, client_c* unit) {
        (void)battle_data, (void)unit;
    }
    // client_pawn_c::drop_boss: with the client's bit 14 set, the battle data
    // forget the client (its waiting lists, the current unit) and the bit is
    // cleared. False when the client is no pawn client.
    virtual bool drop_boss(client_c* pawn) {
        (void)pawn;
        return false;
    }
    // chessboard_c::board_level: the two-bit level of an atom that the
    // board's path search compares (bits 23-24 of its state word).
    static std::uint32_t board_level(const atom_c& atom);
    // client_spirit_c::find_attack: the spirit attack of that name (compared
    // exactly), made the unit's current attack when asked; null when none.
    virtual aa_attack_c* find_spirit_attack(client_c* spirit, const char* name, bool make_current) {
        (void)spirit, (void)name, (void)make_current;
        return nullptr;
    }
    // aa_attack_c::adjust_min_damage / adjust_max_damage: the attack's
    // damage of the type (by the game's damage-type list) changed by value,
    // mode 1 adding, 0 setting; an unknown type changes nothing.
    virtual void adjust_min_damage(aa_attack_c* attack, const char* type, std::int32_t value, std::int32_t mode) {
        (void)attack, (void)type, (void)value, (void)mode;
    }
    virtual void adjust_max_damage(aa_attack_c* attack, const char* type, std::int32_t value, std::int32_t mode) {
        (void)attack, (void)type, (void)value, (void)mode;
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

