// The logic actions that change the world without a location switch:
// TIMER (start or stop a logic timer of a unit, which sends the unit TIMER
// messages; the session keeps the timers).
#pragma once

#include "game/scenario/logic_action.h"
#include "game/scenario/luselected.h"

#include <cstdint>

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

// Fills the action table's rows of this file and installs TIMER's core as
// the Action set's act_timer.
void register_teleport_timer_actions();
