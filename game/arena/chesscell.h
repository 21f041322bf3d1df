// chesscell_c: one hexagonal cell of the arena board. It knows its centre,
// id and six neighbours, what stands on it (a unit, an obstacle or a box),
// the trap lying on it, its stack of corpses, its static property word
// (facing, border, placement bits, boss part, layer) and the scratch state
// of the board searches (path distance, came-from, marks). It owns the marks
// drawn on it: two highlight layers, a direction mark and a grid mark, each
// a scene effect named by an "arenaselect" entry.
//
// Directions: direction d (0..5) is neighbour slot d; its heading is
// 60 degrees times d minus 150 degrees plus the board angle; the opposite of
// d is (d + 3) mod 6.
//
// (Other places call find_neighbour_or_free approach_cell,
// point_in_direction step_point, set_direction_mark set_path_decal, flood
// flood_path_values and flood_limited flood_path_values_towards.)
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "engine/servlib/files/path.h"
#include "engine/servlib/memory/hook.h"

class aa_attack_c;
class atom_c;
class client_arena_actor_c;
class chessboard_c;
class client_pawn_c;
class chesscell_c;
class game_location_arena_c;

// Mark word bits.
enum : std::uint32_t {
    CELL_MARK_OWN_HIGHLIGHT = 0x10u,  // a target that carries its own highlight
    CELL_MARK_BOSS = 0x20u,           // covered by the boss unit
    CELL_MARK_AURA = 0x40u,           // inside the aura being built
    CELL_MARK_PATH = 0x80000000u,     // on the current path or trace
};

// Property word bits.
enum : std::uint32_t {
    CELL_PROP_FACING_MASK = 0xFFu,
    CELL_PROP_BORDER_SHIFT = 8,
    CELL_PROP_BORDER_MASK = 0x3Fu << 8,
    CELL_PROP_BOX = 1u << 17,
    CELL_PROP_OBSTACLE = 1u << 18,
    CELL_PROP_PAWN = 1u << 19,
    CELL_PROP_BOSS_SHIFT = 20,
    CELL_PROP_BOSS_MASK = 0xFu << 20,
    CELL_PROP_LAYER_SHIFT = 30,
};

// Atom kinds that stand on the board.
constexpr std::uint32_t CELL_ATOM_BOX = 4;
constexpr std::uint32_t CELL_ATOM_CHESSPIECE = 12;
constexpr std::uint32_t CELL_ATOM_PAWN = 13;

// The occupancy record of a cell: what the approach filters ask of it,
// packed in one word the filters read instead of the cell's atom and
// properties. 0: open (nothing stands there, layer 0, no boss part).
// Closed: something stands there, or it is raised. Ask: a boss part with
// nothing standing (the boss's side decides, looked up each time). Both
// non-open values have the top bit set.
enum : std::uint32_t {
    CELL_OCCUPANCY_OPEN = 0,
    CELL_OCCUPANCY_CLOSED = 0x80000000u,
    CELL_OCCUPANCY_ASK = 0xC0000000u,
};

// A cell field whose every write brings the cell's occupancy record up to
// date: the standing atom and the property word are written in many places
// (placing, moving, removing, deaths, revivals, large units, boxes, corpses,
// raised cells), so they keep the record themselves. Read like the plain
// value.
template <typename T>
class cell_field_c {
public:
    explicit cell_field_c(chesscell_c* cell, T value = T{}) : value_(value), cell_(cell) {}
    cell_field_c(const cell_field_c&) = delete;
    cell_field_c& operator=(const cell_field_c& other) { return *this = other.value_; }
    cell_field_c& operator=(T value);
    operator T() const { return value_; }
    T get() const { return value_; }
    // A standing atom's members.
    T operator->() const
        requires std::is_pointer_v<T>
    {
        return value_;
    }
    cell_field_c& operator|=(T bits)
        requires std::is_integral_v<T>
    {
        return *this = static_cast<T>(value_ | bits);
    }
    cell_field_c& operator&=(T bits)
        requires std::is_integral_v<T>
    {
        return *this = static_cast<T>(value_ & bits);
    }

private:
    T value_;
    chesscell_c* cell_;
};

// The game UI's flag that suppresses highlights, direction marks and other
// battle displays.
constexpr std::uint32_t UI_FLAG_NO_BATTLE_DISPLAY = 0x40000u;

class chesscell_c {
public:
    chesscell_c(std::int32_t id, std::uint32_t props, float x, game_location_arena_c* arena);
    ~chesscell_c();
    chesscell_c(const chesscell_c&) = delete;
    chesscell_c& operator=(const chesscell_c&) = delete;

    // ---- properties ------------------------------------------------------------------------
    std::uint32_t layer() const { return props.get() >> CELL_PROP_LAYER_SHIFT; }
    void set_layer(std::uint32_t value) {
        props = (props.get() & 0x3FFFFFFFu) | ((value & 3u) << CELL_PROP_LAYER_SHIFT);
    }
    std::uint32_t boss_part() const { return (props.get() & CELL_PROP_BOSS_MASK) >> CELL_PROP_BOSS_SHIFT; }
    bool has_border(int direction) const { return (props.get() >> (CELL_PROP_BORDER_SHIFT + direction)) & 1u; }
    chesscell_c* neighbour(int direction) const { return neighbours[static_cast<std::size_t>(direction)]; }

    // ---- occupation ------------------------------------------------------------------------
    // The standing atom; on an empty cell of a boss part, the battle's boss
    // atom when the boss may be attacked there; else null.
    atom_c* get_atom() const;
    // Clears the standing atom when it is this one; the top corpse fades in.
    void release_atom(atom_c* which);
    client_pawn_c* get_bonus_client() const;
    // The given cell when it is a neighbour; else the first neighbour in
    // direction order that is empty and of layer 0; else null.
    chesscell_c* find_neighbour_or_free(chesscell_c* cell) const;

    // ---- corpses ---------------------------------------------------------------------------
    // The atom must be a chess piece with a chess-piece client (fatal
    // otherwise). Unless the unit dies for real, the present top is buried
    // and the atom goes on the stack; the atom dies in every case and stops
    // standing here.
    void add_corpse(atom_c* corpse);
    // The top leaves; a corpse left below is shown again. Nothing on an
    // empty stack.
    void pop_corpse();
    // The top stands again (reported when another atom stood here), the one
    // below is shown, the unit is revived. Nothing on an empty stack.
    void revive_top_corpse();
    // Every occurrence of the atom leaves the stack, the others keep their
    // order.
    void remove_corpse(atom_c* corpse);
    void show_top_corpse();
    void dim_top_corpse();
    atom_c* top_corpse() const { return corpses.empty() ? nullptr : corpses.back(); }

    // ---- marks -----------------------------------------------------------------------------
    // The "highlight" entry's effect (on), or none (off).
    void set_grid_mark(bool on);
    // On: false when the same entry and direction is already shown; else the
    // entry's effect turned to the direction replaces the mark. Off: false
    // when none was shown. Suppressed (true) while the UI flag is set.
    bool set_direction_mark(bool on, const char16_t* entry, int direction);
    // A name on layer 0 or 1 (a trailing digit turns the entry named by the
    // rest to that direction); false when suppressed or already shown. An
    // empty or null name clears the layer: false when it showed nothing.
    bool set_highlight(const char16_t* name, int layer);
    // CRC of the entry's UTF-16LE bytes XOR (direction << 24).
    static std::uint32_t direction_key_of(const char16_t* entry, int direction);
    // A direction mark is shown (or kept as a key whose entry named nothing).
    bool has_direction_mark() const { return direction_fx != nullptr || direction_key != 0; }

    // ---- traps and resets ------------------------------------------------------------------
    // A trap already lying here dies at once (its "death" sequence runs now)
    // and loses its health and count; the new one (a pawn atom or null) lies
    // here.
    void set_trap(atom_c* pawn);
    // The bonus pawn lying here works once: its atom's "pl_bonus" script
    // runs with (value, actor) and the hero's logic unit (a temporary one
    // without a hero) as the Logic context; its number, rounded to nearest
    // with ties to even, is the bonus. 0 without a bonus pawn, or when the
    // function is missing, fails or answers no number.
    std::int32_t apply_bonus(std::int32_t value, client_arena_actor_c* actor);
    // Standing atom, trap, grid mark, bonus link, corpses, first screen text
    // and both highlights cleared.
    void reset();

    // ---- directions ------------------------------------------------------------------------
    // The heading of direction d (taken modulo 6), turned by the current
    // arena's board angle while a game UI exists, in (-pi, pi].
    static float direction_to_angle(int direction);
    // The direction whose heading is nearest the angle (the lower on ties).
    static int direction_from_angle(float angle);
    // The direction from a to b (0 for a null cell); deviation receives the
    // heading less that direction's, 0 within one degree.
    static int direction_between(const chesscell_c* a, const chesscell_c* b, float* deviation);
    static int direction_between_points(const float p[3], const float q[3]);
    // The ground point distance away in direction d: out = (x, z).
    static void point_in_direction(float x, float z, float distance, int direction, float out[2]);
    static void point_in_direction(const chesscell_c& cell, float distance, int direction, float out[2]);
    // The heading of a ground vector: atan2(dx, dz) + pi in (-pi, pi].
    static float heading(float dx, float dz);

    // ---- searches (board_paths.cpp) --------------------------------------------------------
    // The depth-first relaxation from this cell at distance d, reached from
    // from, for the mover self with a movement mode and a preferred last
    // direction (-1 none). On a board whose search state is reset (every
    // distance -1) and with no predecessor it runs as a breadth-first
    // distance pass and a depth-first pass along shortest steps alone, which
    // leaves the same distances and predecessors.
    void flood(std::int32_t d, chesscell_c* from, const atom_c* self, int mode, int prefer);
    // The same from distance 0 without a predecessor on a board whose
    // searches the caller has just reset (every distance and scratch
    // distance -1).
    void flood_fresh(const atom_c* self, int mode, int prefer);
    // The bounded relaxation of the move-attack search (no predecessors);
    // the caller sets this cell's distance first.
    void flood_limited(std::int32_t d, const chesscell_c* target, std::int32_t limit, int mode, bool honour_boss,
                       bool pass_units);
    // Whether the atom standing somewhere keeps a mover of that mode out.
    static bool blocks(const atom_c* atom, const atom_c* self, int mode);

    // ---- fields ----------------------------------------------------------------------------
    float centre[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::uint32_t initial_layer = 0;
    std::uint32_t marks = 0;
    std::int32_t id = 0;
    std::array<chesscell_c*, 6> neighbours{};
    // The standing atom (see cell_field_c).
    cell_field_c<atom_c*> atom{this};
    atom_c* trap = nullptr;
    std::vector<atom_c*> corpses;
    cell_field_c<std::uint32_t> props{this};
    // The occupancy record, kept by every write of the atom or the
    // properties (refresh_occupancy), with its open flag: 1 exactly when
    // the record is open, a whole word so that a pass over the cells adds
    // it to its count as it reads it.
    std::uint32_t occupancy = CELL_OCCUPANCY_OPEN;
    std::size_t open_cell = 1;
    // The record the atom and the properties give now.
    std::uint32_t occupancy_now() const;
    void refresh_occupancy();
    // How many live cells, on any board, hold an ask record: while none
    // does, a pass over cells judges each by its open flag alone.
    static std::int32_t ask_cells() { return ask_cells_; }
    servlib::wstr_c highlight_name[2];
    void* highlight_fx[2] = {nullptr, nullptr};
    void* direction_fx = nullptr;
    void* grid_fx = nullptr;
    game_location_arena_c* arena = nullptr;
    std::uint32_t direction_key = 0;
    std::int32_t path_distance = -1;
    chesscell_c* came_from = nullptr;
    aa_attack_c* cell_attack = nullptr;
    std::uint32_t approach_bits = 0;
    servlib::wstr_c screen_text[2];
    servlib::hook_s bonus;

    // Board order (the index in the board's cell array; -1 off a board) and
    // the searches' scratch.
    std::int32_t index = -1;
    // The board holding the cell (null off a board): it counts the cells
    // showing a direction mark.
    chessboard_c* board = nullptr;
    std::int32_t search_distance = -1;
    std::int32_t came_slot = -1;  // the last neighbour slot holding came_from

private:
    static inline std::int32_t ask_cells_ = 0;
    // set_direction_mark without the board's count.
    bool change_direction_mark(bool on, const char16_t* entry, int direction);
    // The "arenaselect" entry's effect at the centre raised by its number,
    // turned about y by the angle when turned; null when none.
    void* spawn_select_fx(const char* entry, bool turned, float angle) const;
    static void stop_fx(void*& effect);
};

inline std::uint32_t chesscell_c::occupancy_now() const {
    if (atom.get() != nullptr) return CELL_OCCUPANCY_CLOSED;
    if ((props.get() & CELL_PROP_BOSS_MASK) != 0) return CELL_OCCUPANCY_ASK;
    return layer() != 0 ? CELL_OCCUPANCY_CLOSED : CELL_OCCUPANCY_OPEN;
}

inline void chesscell_c::refresh_occupancy() {
    const std::uint32_t now = occupancy_now();
    ask_cells_ += (now == CELL_OCCUPANCY_ASK ? 1 : 0) - (occupancy == CELL_OCCUPANCY_ASK ? 1 : 0);
    occupancy = now;
    open_cell = now == CELL_OCCUPANCY_OPEN ? 1 : 0;
}

template <typename T>
cell_field_c<T>& cell_field_c<T>::operator=(T value) {
    value_ = value;
    cell_->refresh_occupancy();
    return *this;
}

