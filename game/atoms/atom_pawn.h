// atom_pawn_c: the visible object of an arena object unit (kind 13: a trap,
// an obstacle, a boss, any board object that acts as a unit without being an
// army stack). It owns the unit's arena client (client_pawn_c, made by the
// arena through its port), stands on the board's cells, shows a floating
// health bar over itself in the battle screen's frame, lets its scripts
// ("pl_can_trap", "pl_trap") decide whether a unit entering its cell is
// trapped and what the trap does, and ends itself through its animations
// "dead", "finish" and "turnoff".
#pragma once

#include <cstdint>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/atom_animated.h"

class client_c;
class gui_ffo_progressbar_c;

constexpr std::uint32_t ATOM_KIND_PAWN = 13;

// Atom flag-word bit: the floating info is to be refreshed on the next
// update_info (the battle units share it).
constexpr std::uint32_t ATOM_FLOATING_INFO_REFRESH = 0x8000000u;
// The dimming bits that keep a unit from dimming.
constexpr std::uint32_t ATOM_DIMMING_BITS = 0x1000000u | 0x2000000u;

// Client flag-word bits of a pawn's client.
constexpr std::uint32_t CLIENT_PAWN_BOSS = 0x4000u;
constexpr std::uint32_t CLIENT_PAWN_DYING = 0x80000u;

// Unit flags of a battle unit's parameter block.
constexpr std::uint32_t UNIT_MOVETYPE_MASK = 0x7u;
constexpr std::uint32_t UNIT_REALDEATH = 0x8u;
constexpr std::uint32_t UNIT_TAKEDMG = 0x20u;
constexpr std::uint32_t UNIT_HITPOINTBAR = 0x400u;

// The unit's "movetype", bits 0-2 read as a signed 3-bit number (-4..3).
std::int32_t unit_movetype(std::uint32_t unit_flags);

class atom_pawn_c final : public atom_animated_c {
public:
    // The animated construction, kind 13, the client from the arena port
    // with main "receiver" ("undef" when absent), and main "blend" as the
    // opacity in the running game.
    explicit atom_pawn_c(const atom_create_params_s& params);
    ~atom_pawn_c() override;

    bool can_dim() override;
    void add_to_world(void* world) override;
    void refresh_in_world() override;
    bool get_marker_matrix(float out[16]) override;
    void takt(float dt, bool flag) override;
    void update_info() override;
    void start(std::uint32_t start_flags) override;
    bool on_animation_end() override;

    // Asks for a bar on the next update_info, unless the battle screen's info
    // toggle is on, the battle is over or ending, the top unit's health is
    // below 1 or the bar exists.
    void update_floating_info();
    // Clears the request and removes the bar.
    void hide_floating_info();
    // Whether this pawn traps the moving unit: movetypes 1 and -2 only by a
    // pawn named "zlogna"; then "pl_can_trap" (none: yes; a failing call:
    // no).
    bool can_trap(client_c* mover);
    // Runs "pl_trap" in the battle's script context and ends the current
    // move after the events it made, unless the battle is over or ending.
    void trap();

    gui_ffo_progressbar_c* floating_bar() const;
    // The client as a battle unit's (null without one).
    client_c* pawn_client() const;

private:
    servlib::hook_s bar_;
};

// Fills the registry row of kind 13 ("pawn").
void atom_pawn_install();
