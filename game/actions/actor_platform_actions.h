// Logic actions with small data and direct effects on the world:
// ACTOR_SWITCH switches a set of actors (the characters that offer
// dialogs) on or off.
#pragma once

#include "game/scenario/logic_action.h"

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

// Fills the action table's rows of this file.
void register_actor_platform_actions();
