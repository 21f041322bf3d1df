// aa_attack_moveattack_c: the melee attack of battle units (type
// "moveattack"). The unit walks, flies or teleports along a path to a cell
// next to its target and strikes; it may charge in a straight line for extra
// damage, strike the cells beside or behind the target or all around
// itself, take a box instead of striking, or walk back to its start cell.
//
// The choice of a target (cells, selection check, cursor, path preview,
// charge factor) and the execution (path, walk and strike animations, the
// damage results and the move events that apply them) are here; the common
// record, the chains and the damage computation are aa_attack_c's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "game/arena/arena_attack.h"

class atom_c;
class chessboard_cell_array_c;
class chesscell_c;

// Option bits of a move-attack ("options": a decimal word, or names of the
// configuration's "maoptions" block).
enum : std::uint32_t {
    MOVEATTACK_ANY_SIDE = 0x1u,         // side hits strike units of every side
    MOVEATTACK_USE_ON_STRIKE = 0x2u,    // a use counts only when the attack struck
    MOVEATTACK_3IN1 = 0x4u,             // also the two cells next to attacker and target
    MOVEATTACK_6IN1 = 0x8u,             // also the attacker's five other neighbours
    MOVEATTACK_NO_CHARGE = 0x10u,
    MOVEATTACK_TELEPORT = 0x20u,
    MOVEATTACK_RETURN = 0x40u,          // back to the start cell after the strike
    MOVEATTACK_BEHIND = 0x200u,         // also the cell behind the target
    MOVEATTACK_DIVE = 0x400u,
};

// The option word of an "options" text: all digits, the decimal number;
// otherwise the comma-separated names looked up in the configuration's
// "maoptions" block, whose values are OR-ed (an unknown name adds nothing).
std::uint32_t moveattack_options_from_text(const std::string& text);

// The cursor angle of an attack from the neighbour cell towards the target
// cell: 0..345 in steps of 15 degrees (see the folder's README for the axes).
std::int32_t moveattack_cursor_angle(const chesscell_c& from, const chesscell_c& target);

class aa_attack_moveattack_c final : public aa_attack_c {
public:
    aa_attack_moveattack_c(client_arena_actor_c* owner, const servlib::storage_folder_c* folder);
    ~aa_attack_moveattack_c() override;

    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c* arena, std::int32_t value, attack_selection_s& selection) override;
    std::int32_t calc_cells(attack_cell_query_s& query) override;
    bool v_execute(const attack_execute_params_s& params) override;
    bool get_cursor(std::string& cursor, game_location_arena_c* arena, const attack_selection_s& selection) override;
    bool show_preview(game_location_arena_c* arena, const attack_selection_s& selection) override;
    bool use() override;
    float get_damage_factor(chesscell_c* attacker_cell, chesscell_c* target_cell, std::int32_t direction) override;
    std::uint32_t move_options() const override { return options; }
    void reread_params(const servlib::storage_folder_c& folder) override;

    // 1 for a unit that cannot walk (dismove), else its action points.
    std::int32_t allowance() const;
    // The owner's action points, movement mode (0..7) and dismove value (0
    // without a parameter block).
    std::int32_t action_points() const;
    std::int32_t movement_mode() const;
    std::int32_t dismove() const;

    // Builds the path for a selection as the execution walks it: the owner's
    // cell first, then the approach cell, then the target cell when the
    // target is approached from a neighbour. target_cell receives the cell
    // struck (or the destination). False when there is no approach or path,
    // or the direction is outside -1..5.
    bool build_path(game_location_arena_c* arena, const attack_selection_s& selection, const attack_execute_params_s* params,
                    bool preview, chessboard_cell_array_c& path, chesscell_c*& target_cell);

    std::int32_t rush_dmg_inc = 0;
    std::uint32_t options = 0;
    std::string anim_attack;  // empty: "attack"
    std::int32_t speed = 0;
    std::int32_t usefly = -1;
    std::int32_t tocorpse_ap = 0;
    std::string fixpath;
    std::string fixavcells;
};

// Installs the attack kinds' creators in the attack type table.
void attacks_install();
