// The logic actions that change the world without a location switch:
// TELEPORT (put the acting unit's walking map object, or the boat the hero
// rides, onto a portal of the current location), TIMER (start or stop a
// logic timer of a unit, which sends the unit TIMER messages; the session
// keeps the timers) and SWITCH_LAND_TEXPACK (give a location's landscape
// another texture pack, at once or from its next load).
#pragma once

#include "game/scenario/logic_action.h"
#include "game/scenario/luselected.h"

#include <cstdint>

class logic_action_teleport_c final : public logic_action_c {
public:
    logic_action_teleport_c() : logic_action_c(kind_teleport) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_name_t tppt;  // the portal: a unit's ".portal" value
};

class logic_action_timer_c final : public logic_action_c {
public:
    // td: 0 start a repeating timer, 1 stop it, 2 start a one-shot timer.
    static constexpr std::uint32_t kRepeat = 0;
    static constexpr std::uint32_t kStop = 1;
    static constexpr std::uint32_t kOnce = 2;

    logic_action_timer_c() : logic_action_c(kind_timer) {}
    void execute(la_execute_params_s& params) override { run(td, idx, lu, per, params); }
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    // The execution TIMER and the Action set's act_timer share: nothing
    // without the game UI, without a single unit ("$all" names none) or
    // for a mode above 2.
    static void run(std::uint32_t td, std::uint32_t idx, const luselected_s& lu, float per,
                    la_execute_params_s& params);

    float per = 1.0f;
    std::uint32_t idx = 0xFFFFFFFFu;
    std::uint32_t td = kRepeat;
    luselected_s lu;
};

class logic_action_switch_land_texpack_c final : public logic_action_c {
public:
    // Names are kept to 63 UTF-16 units.
    static constexpr std::uint32_t kMaxName = 63;

    logic_action_switch_land_texpack_c() : logic_action_c(kind_switch_land_texpack) {}
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    servlib::storage_wstr_t ntpn;  // the new texture pack
    servlib::storage_wstr_t locn;  // the location: the text after its last "."
    bool isim = false;             // at once
};

// Fills the action table's rows of this file and installs TIMER's core as
// the Action set's act_timer.
void register_teleport_timer_actions();
