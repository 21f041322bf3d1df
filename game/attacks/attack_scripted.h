// aa_attack_scripted_c: an attack whose target cells, cell filter, cursor and
// execution are global Lua functions (type "scripted"): most special
// abilities of units and the spells. Around every call the attack pushes a
// fresh script-run record (attack_context_s) and the contexts the function
// sets need: the hero's Logic context (a temporary logic unit when there is
// no hero), the run record on the "Attack" stack, the spell's item-use
// context when the attack belongs to a spell, and the owner's parameter
// block with the target cells. Every push is undone on every way out. The
// script's visible effects are the move events the "Attack" functions
// queue; the attack turns the script's answer into the end of the move.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "game/arena/arena_attack.h"

struct attack_context_s;
class chessboard_cell_array_c;
class item_builder_c;

// The attack's flag-word bit that marks a scripted attack (the spell's
// attack builder hands the spell item and level to attacks that have it).
constexpr std::uint32_t ATTACK_SCRIPTED = 0x10u;

// The direction cursor's angle from the vector between two ground points
// (from the owner's side towards the target): 0..345 in steps of 15.
std::int32_t scripted_cursor_angle(const float from[4], const float to[4]);

class aa_attack_scripted_c final : public aa_attack_c {
public:
    aa_attack_scripted_c(client_arena_actor_c* owner, const servlib::storage_folder_c* folder);
    ~aa_attack_scripted_c() override;

    // Resets the cycle counter; true when the attack needs no target cells.
    bool is_instant() const override;
    bool check_selection(game_location_arena_c* arena, std::int32_t value, attack_selection_s& selection) override;
    // The script's selection mode; -1 when the script failed or answered
    // false; 0 without a cell script.
    std::int32_t calc_cells(attack_cell_query_s& query) override;
    bool v_execute(const attack_execute_params_s& params) override;
    bool get_cursor(std::string& cursor, game_location_arena_c* arena, const attack_selection_s& selection) override;
    float get_damage_factor(chesscell_c* attacker_cell, chesscell_c* target_cell, std::int32_t direction) override;

    // The cells of the last calc_cells (null before the first).
    const chessboard_cell_array_c* own_cells() const { return own_cells_.get(); }

    std::string script_calccells;
    std::string script_attack;
    std::string script_filter;
    std::string attack_cursor;
    bool spell_log_name(std::string& out) const override;
    const item_builder_c* spell_item = nullptr;
    std::int32_t spell_level = 0;
    float penalty = 1.0f;

private:
    // A fresh run record for a call, built in the caller's variable (no heap
    // block per call): with the owner (its storage folder for stored
    // values) or without one. The battle data is the arena's unless the
    // caller already holds it.
    attack_context_s make_context(game_location_arena_c* arena, std::uint32_t side,
                                  location_arena_data_c* data = nullptr);
    // The computer flag, the spell item and level, and (cells) the own cell
    // list as the record's target list.
    void set_up_context(attack_context_s& context, std::uint8_t computer, bool cells);
    // The failed call's report.
    void report_failure(const char* function) const;

    std::unique_ptr<chessboard_cell_array_c> own_cells_;
};
