// arena_belligerent_c: one side of a battle. It lists the side's units,
// knows the set of side ids it fights and the logic unit behind it, and
// carries what the computer player keeps between frames (its pause and a
// postponed target cell). Each frame the side whose unit acts takes its
// step: a human side turns the battle screen's pending action into a
// server command, a computer side waits its pause and then decides.
//
// Side ids: 1 the player, 2 an ally, 4 the enemy, 8 a second enemy, 16 the
// player's units that went out of control.
//
// The battle screen's state the rules read and change is kept once on the
// rule side (arena_screen_state.h), so a battle runs whole without a
// screen; a screen reads and fills it and keeps only its display state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/arena/arena_attack.h"
#include "game/arena/arena_screen_state.h"

class chesscell_c;
class client_arena_actor_c;
class location_arena_data_c;
class logic_unit_c;

// Hostility masks of the sides at battle start.
enum : std::uint32_t {
    SIDE_MASK_FRIENDS = 28u,  // 4 + 8 + 16
    SIDE_MASK_ENEMIES = 19u,  // 1 + 2 + 16
    SIDE_MASK_OUT_OF_CONTROL = 15u,
};
// The mask a side id fights (0 for an id that is no side).
std::uint32_t side_hostility_mask(std::uint32_t side_id);

// The army summary of a battle: ten (unit name, count) pairs of the enemy
// sides, ten of the player's and the ally's; slot s is index s - 1.
struct battle_armies_s {
    struct entry_s {
        std::string name;
        std::int32_t count = 0;
    };
    entry_s enemies[10];
    entry_s allies[10];
};

// The index of the name in a screen's list of names (its tag names, its
// refresh list), a copy appended when it is missing.
std::int32_t name_index_add(std::vector<std::string>& list, const char* name);

class arena_belligerent_c {
public:
    arena_belligerent_c(std::uint32_t id_in, std::uint32_t hostility_in) : id(id_in), hostility(hostility_in) {}

    // Appends the unit; a unit of side 1 loses its atom's highlight.
    void add_unit(client_arena_actor_c* unit);
    // Removes the unit (the last one takes its place).
    void remove_unit(const client_arena_actor_c* unit);
    // Sum of leadership per creature times count, in 64 bits.
    std::int64_t total_leadership() const;
    // Adds the side's army-slot units to the summary's half (enemies for 4
    // and 8, allies for 1 and 2; nothing for other sides). Slots outside
    // 1..10 are ignored.
    void fill_army(battle_armies_s& record) const;
    bool is_human_controlled() const;
    // The same, the current unit already known (the turn driver's).
    bool is_human_controlled(const client_arena_actor_c* current) const;
    // One decision step; a non-zero skip returns at once.
    void step(std::int32_t skip);
    // One decision step for the current unit the caller has just looked up
    // (the turn driver asks for it once per frame, not once per question).
    // True when the step only counted a computer pause down.
    bool step_for(client_arena_actor_c* current);
    // The computer player's decision for the current unit
    // (arena_computer_move.cpp): one move command, a wait or a defence.
    void computer_move();

    std::uint32_t id = 0;
    std::uint32_t hostility = 0;
    std::vector<client_arena_actor_c*> units;  // not owned, in order of joining
    location_arena_data_c* data = nullptr;
    logic_unit_c* logic_unit = nullptr;
    chesscell_c* pending_cell = nullptr;
    float wait = 0.0f;
};

// Refreshes the battle screen's action buttons and unit panel (nothing
// without a screen).
void arena_refresh_battle_screen();
// The computer's pause between decisions: 0.3 s at "r_anim_speed" 0, else
// 0.15 s.
float arena_computer_pause();
// The unit for which a turn started last under a side's step or the
// computer (the turn effect is shown for a new one only).
client_arena_actor_c*& arena_turn_effect_unit();
