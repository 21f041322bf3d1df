// aa_attack_spirit_c: the action of a hero's spirit (type "spirit"). The
// spirit's atom is not on the board until it acts: the attack's cells come
// from a Lua function; the execution places the spirit on the board's spirit
// cell, runs its Lua attack function, turns the run's results into events,
// takes the spirit off the board again, gives the spirit experience and
// makes it rest.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>

#include "engine/servlib/memory/hook.h"
#include "game/arena/arena_attack.h"
#include "game/atoms/arena_port.h"

class chessboard_cell_array_c;

// The spirit leaves the board: the battle screen refreshes, the atom leaves
// the arena location (it owns nothing of it then) and every unit's floating
// info is refreshed. The atom is held by hook: a gone atom leaves nothing to
// do.
struct move_event_unspirit_s final : move_event_s {
    move_event_unspirit_s(float start_time, atom_c* spirit_in);
    virtual bool flag() const { return false; }
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_unspirit_s"; }

    servlib::hook_s spirit;
};

// The flag-word bit calc_cells sets from the script's direction flag: the
// cursor then points along the selection's direction.
constexpr std::uint32_t SPIRIT_DIRECTION_CURSOR = ATTACK_STRUCK;

class aa_attack_spirit_c final : public aa_attack_c {
public:
    aa_attack_spirit_c(client_arena_actor_c* owner, const servlib::storage_folder_c* folder);
    ~aa_attack_spirit_c() override;

    // Resets the cycle counter; true without a cell script.
    bool is_instant() const override;
    // A spirit takes any selection as it is.
    bool check_selection(game_location_arena_c* arena, std::int32_t value, attack_selection_s& selection) override;
    // The run's selection mode (also after a failed call, which is only
    // reported).
    std::int32_t calc_cells(attack_cell_query_s& query) override;
    bool v_execute(const attack_execute_params_s& params) override;
    bool get_cursor(std::string& cursor, game_location_arena_c* arena, const attack_selection_s& selection) override;

    const chessboard_cell_array_c* own_cells() const { return own_cells_.get(); }

    std::string script_calccells;
    std::string script_attack;
    std::string framekey;

private:
    std::unique_ptr<chessboard_cell_array_c> own_cells_;
};

// The width of the bracket of scaled thresholds (each rounded to nearest
// after the factor) that holds the value: the first scaled threshold above
// it less the one before (0 before the first); past the last, the value
// less the last (the value itself for an empty table).
std::int32_t level_bracket_width(std::int32_t value, float factor, std::span<const std::int32_t> thresholds);

// Where the spirit experience's three debug lines go (standard output
// unless replaced); answers the stream used before.
std::ostream* set_spirit_experience_log(std::ostream* stream);
