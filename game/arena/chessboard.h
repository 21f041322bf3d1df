// chessboard_c: the hexagonal battle board of an arena location. It owns the
// cells (chesscell_c) in file order, which is the board order every scan
// runs in; knows the cell size, the board height, the spirit cell, the six
// placement rows of ten cell ids and the board rotation; and answers the
// battle's geometric questions: cell distances, directions, lines of cells,
// cells holding units of given sides, nearest and farthest cells, paths and
// traces.
//
// The board is read from the arena file's "chessboard_c" folder: "dist",
// "zp", "dc", "dd", "layers" (rows "0".."5", comma-separated ids) and "cells"
// (per cell "prop", "id", "cent" of 16 bytes, "ids": six neighbour ids
// separated by '|'). The file is mod content: a key of the wrong kind reads
// as absent, at most six neighbours and ten ids a row are taken.
//
// (Other places call get_unit_cells collect_side_units, get_reached_cells
// collect_reached_cells, clear_path_marks and reset_path_state
// reset_path_marks, show_grid show_cell_grid, board_level
// arena_port_c::board_level.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "game/arena/chesscell.h"

class atom_c;
class aa_attack_c;
class client_arena_actor_c;
class game_location_arena_c;
class location_arena_data_c;
namespace servlib {
class buf_granula_c;
class storage_folder_c;
}

// A working list of cells (not owned).
class chessboard_cell_array_c {
public:
    std::size_t size() const { return cells.size(); }
    bool empty() const { return cells.empty(); }
    chesscell_c* operator[](std::size_t i) const { return cells[i]; }
    void push_back(chesscell_c* cell) { cells.push_back(cell); }
    void clear() { cells.clear(); }
    auto begin() const { return cells.begin(); }
    auto end() const { return cells.end(); }
    // The index of the cell whose centre is nearest in x and z to the point
    // with a squared distance strictly below cell_size^2 / 4 (the first on
    // ties), or -1.
    std::int32_t nearest_to_point(float x, float z, float cell_size) const;

    // ---- filters (arena_cell_array.cpp) ----------------------------------------------------
    // Every filter removes a cell by moving the last cell into its place, so
    // the order of the cells left changes; the "move" filters append the
    // cells they remove to the other array in visiting order.
    void remove_atom(const atom_c* atom);
    void remove_boxes();
    // Boxes whose logic unit has flag 4.
    void remove_flagged_units();
    void remove_occupied();
    // Cells whose occupant is a battle unit of a side in the mask.
    void remove_side_units(std::uint32_t side_mask);
    // Units with "spell_invisibility" of a side the given side fights (the
    // current arena's side record); nothing without that record.
    void remove_invisible_units(std::uint32_t side);
    // The same with the side record of the given battle data (a caller that
    // already holds the current arena's data spares the look-up).
    void remove_invisible_units(std::uint32_t side, const location_arena_data_c* data);
    // Pawns and chess pieces that take no damage.
    void remove_undamageable();
    // Empty cells above layer 0.
    void remove_unstandable();
    // Keeps the cells on which the attack finds a target.
    void keep_targets(aa_attack_c* attack);
    // Removes a cell held by another than the attacker when no neighbour of
    // layer 0 within 0 <= path distance < steps is empty or the attacker's.
    void keep_attackable(const client_arena_actor_c* attacker, std::int32_t steps);
    // Removes a cell whose pawn or chess piece has a feature of nfeatures,
    // none of features (when features has any), or fails the conditions
    // check (when one is given); empty cells and boxes stay.
    using unit_check_t = bool (*)(const void* conditions, const client_arena_actor_c* unit,
                                  const client_arena_actor_c* attacker);
    void remove_unfit_targets(const servlib::buf_granula_c& nfeatures, const servlib::buf_granula_c& features,
                              const client_arena_actor_c* attacker, const void* conditions = nullptr,
                              unit_check_t check = nullptr);
    void move_targets_to(chessboard_cell_array_c& other, aa_attack_c* attack);
    void move_at_distance(std::int32_t distance, chessboard_cell_array_c& other);

    void assign(const chessboard_cell_array_c& other);
    // The cells of available, then of last, that an approach may end on:
    // with no standing atom, on layer 0 unless the battle's boss may be hit
    // there, and not held by a unit of a side in side_mask. The same cells
    // as assign, merge_unique, remove_side_units, remove_undamageable,
    // remove_unstandable, remove_occupied and remove_boxes in turn, in one
    // pass; the lists' order is kept (no swaps) and a cell of both lists is
    // listed twice, so the result answers membership only. Each cell is
    // judged by its occupancy record.
    void assign_open_cells(const chessboard_cell_array_c& available, const chessboard_cell_array_c& last,
                           std::uint32_t side_mask);
    // Appends each cell of the other this array does not hold yet.
    void merge_unique(const chessboard_cell_array_c& other);
    void clear_marks();
    // Bit j of a cell's approach bits: neighbour j exists, lies on layer 0
    // within 0 <= path distance < steps, and is the search start or empty.
    void set_approach_bits(std::int32_t steps);
    // Every cell records the attack that acts there (the attack's resolve).
    void resolve_attacks(aa_attack_c* attack);

    std::vector<chesscell_c*> cells;

private:
    template <typename Pred>
    void remove_if_swap(Pred&& remove, chessboard_cell_array_c* moved = nullptr);
};

class chessboard_c;

// A place or a unit as battle scripts name them (a decoded argument of the
// "Attack" set), and a position of a trace: a cell, a unit, a bare ground
// point (x, board height, z) or the id of an atom a script run spawned
// (1000 + k, -1 none). The attack decides which atom of a cell counts as
// standing on it. (Traces call it trace_position_s.)
struct script_target_s {
    script_target_s() = default;
    explicit script_target_s(client_arena_actor_c* unit_in) : unit(unit_in) {}
    explicit script_target_s(chesscell_c* cell_in) : cell(cell_in) {}
    // A ground point at the board's height.
    script_target_s(const chessboard_c& board, float x, float z);

    // The cached unit; else the unit standing on the cell (with an attack:
    // the atom it can hit there, multi-cell units included), cached; null
    // otherwise (arena_script_target.cpp).
    client_arena_actor_c* get_unit();
    // The cell, else the cell the unit stands on (null when none).
    chesscell_c* get_cell();
    // The cell's centre, else the unit's position, else the point.
    void get_position(float out[4]);
    // With a unit: its stack is below its first size, or at it and
    // wounded. Without one: its cell has a corpse (arena_script_support.cpp).
    bool can_be_restored();

    float position[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    chesscell_c* cell = nullptr;
    client_arena_actor_c* unit = nullptr;
    std::int32_t spawned_id = -1;
    aa_attack_c* attack = nullptr;
};
using trace_position_s = script_target_s;

class chessboard_c {
public:
    // Reads the folder (null: an empty board), then sets every centre's y
    // to "zp".
    chessboard_c(game_location_arena_c* arena, const servlib::storage_folder_c* folder);
    ~chessboard_c();
    chessboard_c(const chessboard_c&) = delete;
    chessboard_c& operator=(const chessboard_c&) = delete;

    void load(const servlib::storage_folder_c& folder);
    // Stores the angle in the arena (its board angle) and the matrices.
    void set_angle(game_location_arena_c* owner, float angle);
    // Marks the outer ring's border bits, walking round it once from the
    // cell of the greatest x' (turned back about cell 0); a walk over
    // asymmetric links stops after six steps a cell (logged once).
    void mark_border();

    // ---- geometry --------------------------------------------------------------------------
    std::int32_t cell_distance(const chesscell_c* a, const chesscell_c* b) const;
    // The nearest cell within the distance holding a unit of a side the
    // given side is hostile to (the first in board order among equals);
    // null when none (board_enemies.cpp).
    chesscell_c* find_nearest_enemy(const chesscell_c* cell, std::uint32_t side, std::int32_t distance) const;
    // The cells along the line from a towards b within "rail_hit_threshold"
    // degrees and the distance of b; out is cleared first.
    void get_rail_cells(const chesscell_c* a, const chesscell_c* b, chessboard_cell_array_c& out,
                        bool occupied_only) const;
    // Flags: 1 empty, 2 a unit hostile to the side, 4 nearest, 8 farthest.
    chesscell_c* find_cell_near(const float point[3], std::uint32_t side, std::uint32_t flags) const;
    void get_unit_cells(chessboard_cell_array_c& out, std::uint32_t side_mask) const;
    void get_corpse_cells(chessboard_cell_array_c& out, std::uint32_t side_mask) const;
    void get_reached_cells(chessboard_cell_array_c& out) const;
    chesscell_c* get_spirit_cell() const;
    void remove_corpse_everywhere(atom_c* corpse);

    // ---- lookups ---------------------------------------------------------------------------
    // The first cell in board order with the id (ids come from the file and
    // may repeat or skip), or null. Ids are fixed once the board is loaded.
    chesscell_c* get_cell_by_id(std::int32_t id) const;
    chesscell_c* get_nearest_cell(const float point[3], const chesscell_c* skip) const;
    // The nearest cell to the ground point (x, z) strictly within 0.6 cell
    // sizes, or null; distance2 receives its squared ground distance.
    chesscell_c* get_cell_at(float x, float z, float* distance2) const;
    void release_atom_except(atom_c* which, chesscell_c* keep);

    // ---- board-wide ------------------------------------------------------------------------
    // Clears the path bit of the cells the board's path and trace marked
    // since the last clearing (not a walk over the whole board).
    void clear_path_marks();
    // Lists every cell carrying the path bit anew, for callers that wrote
    // the marks back from a saved copy.
    void relist_path_marks();
    void reset_path_state();
    void mark_boss_cells(client_arena_actor_c* attacker, aa_attack_c* attack);
    void show_grid(bool on);
    // Walks the cells only while some show a direction mark.
    void clear_direction_marks();
    void clear_highlights();
    void reset_cells();
    void move_by(float dx, float dz, float dy);

    // ---- paths and traces (board_paths.cpp) ------------------------------------------------
    bool find_path(chessboard_cell_array_c& path, chesscell_c* start, chesscell_c* target, int mode, int prefer);
    void get_reachable_cells(chessboard_cell_array_c& out, chesscell_c* start, int mode);
    void trace_from_point(const float point[3], int direction, std::vector<trace_position_s>& out);
    void trace_from_cell(chesscell_c* cell, int direction, std::vector<trace_position_s>& out);

    // The owning arena's battle side record hostility for a side (0 when
    // there is no battle data or no such side).
    std::uint32_t hostility_of(std::uint32_t side) const;

    std::vector<std::unique_ptr<chesscell_c>> cells;
    game_location_arena_c* arena = nullptr;
    float cell_size = 0.0f;
    float height = 0.0f;
    std::int32_t spirit_cell_id = -1;
    float spirit_angle = 0.0f;
    std::int32_t placement[6][10];
    float rotation[4] = {1.0f, 0.0f, -0.0f, 1.0f};
    float inverse_rotation[4] = {1.0f, 0.0f, -0.0f, 1.0f};
    // The cells showing a direction mark, kept by chesscell_c::set_direction_mark.
    std::size_t direction_marks_shown = 0;

    // Scratch of the searches.
    struct search_frame_s {
        chesscell_c* cell;
        int next;
    };
    std::vector<chesscell_c*> search_queue;
    std::vector<search_frame_s> search_stack;
    std::vector<std::uint32_t> limited_seen;
    std::uint32_t limited_stamp = 0;
    std::int32_t limited_width = 0;

private:
    // Sets up get_cell_by_id's look-up for the cells as loaded.
    void index_ids();
    void trace(float x, float z, chesscell_c* start, int direction, std::vector<trace_position_s>& out);
    void mark_path(chesscell_c* cell);
    // Board indices of the cells given the path bit since the last clearing.
    std::vector<std::uint32_t> path_marked_;
    bool border_reported_ = false;
    // Most boards number their cells in board order (id = index): the id
    // is then the index. Any other board keeps its (id, index) pairs sorted,
    // the lowest index of each id first, for a binary search.
    struct id_entry_s {
        std::int32_t id;
        std::int32_t index;
    };
    bool ids_are_indices_ = true;
    std::vector<id_entry_s> id_index_;
};

// A uniformly drawn element (the core's random state advances first); null
// for an empty list, which draws nothing.
void* pick_random_element(const std::vector<void*>& elements);
