// Logic actions with small data and direct effects on the world:
// ACTOR_SWITCH switches a set of actors (the characters that offer
// dialogs) on or off; PLATFORM drives the monorail platforms of the current
// location (place, remove, send, select a stop, and the units that listen
// to a platform's events).
#pragma once

#include "game/scenario/logic_action.h"
#include "game/scenario/luselected.h"

#include <cstdint>
#include <vector>

class logic_action_actor_switch_c final : public logic_action_c {
public:
    // Entry bits: 0..30 the actor id, 31 set for on.
    static constexpr std::uint32_t kOn = 0x80000000u;

    logic_action_actor_switch_c() : logic_action_c(kind_actor_switch) { switches.reserve(1024); }
    void execute(la_execute_params_s& params) override;
    // Empties the buffer, then takes the bytes of "a" when it is a file item.
    void load(const servlib::storage_folder_c& folder) override;
    // "a" with the whole entries, written only when there is one.
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    // The entries in order (little-endian u32 each; bytes past the last
    // whole entry are never read).
    std::vector<std::uint8_t> switches;
    std::size_t entry_count() const { return switches.size() / 4; }
    std::uint32_t entry(std::size_t i) const;
    void add_entry(std::uint32_t id, bool on);
};

class logic_action_platform_c final : public logic_action_c {
public:
    // un: bits 0..15 the event mask (bit k: event list k), 16..19 the
    // operation, 20 unique placement, 21 one-shot listener.
    enum op_e : std::uint32_t { op_place, op_remove, op_send, op_select_stop, op_listen, op_unlisten };
    static constexpr std::uint32_t kUnique = 0x100000;
    static constexpr std::uint32_t kOnce = 0x200000;

    logic_action_platform_c() : logic_action_c(kind_platform) {}
    void execute(la_execute_params_s& params) override;
    // Absent "lun", "pln", "stn": empty; "cuv", "un": 0; "sp": 3.
    void load(const servlib::storage_folder_c& folder) override;
    // All six keys, always.
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t operation() const { return (un >> 16) & 0xFu; }

    // Operations 2 and 3: a stop name; 4 and 5: a unit selector.
    luselected_s lun;
    servlib::storage_name_t pln;
    servlib::storage_name_t stn;
    std::int32_t cuv = 0;
    float sp = 3.0f;
    std::uint32_t un = kUnique;
};

// Fills the action table's rows of this file.
void register_actor_platform_actions();
