// The end of a battle: the result dialogs the battle opens, the after-fight
// notification of the items, and the small rules of the settlement
// (compensation, win streak, the result form's name) as plain functions.
//
// The countdown callback, the settlement and leaving the arena are members
// of location_arena_data_c (battle_end.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/servlib/memory/hook.h"
#include "game/core/game_ui_port.h"

class location_arena_data_c;
class logic_unit_c;
class win_arena_bouns_s;
struct battle_losses_s;

// The after-fight notification: which item the battle brought (name and
// value, empty and 0 when none), the reward container (one reference), the
// enemy's logic unit (weak) and whether the battle was won. Queued in the
// game UI's message-box queue at priority 40; running it is fire.
class notify_af_items_s final : public post_levelup_commands_c {
public:
    notify_af_items_s(const char* item_in, std::int32_t value_in, win_arena_bouns_s* reward_in, logic_unit_c* enemy,
                      bool won_in);
    // Releases the container; clears the game UI's flag 0x400.
    ~notify_af_items_s() override;
    void run() override { fire(); }
    // The item notification (a won battle naming an item), else the items'
    // "afight" scripts (won only); "aafight" always; the map screen flagged.
    void fire();

    std::string item;
    std::int32_t value = 0;
    win_arena_bouns_s* reward = nullptr;
    servlib::hook_s enemy_unit;
    bool won = false;
};

// How the result dialogs of a battle open. The game UI installs its own,
// whose processors settle the battle when the player closes them; the
// default opens the form through the game UI and closes it at once
// (settle_battle (false, won)).
class battle_dialogs_port_c {
public:
    virtual ~battle_dialogs_port_c() = default;
    virtual void open_result(location_arena_data_c& data, const char* form, bool won, win_arena_bouns_s* bonus);
};
battle_dialogs_port_c& battle_dialogs_port();
// Null restores the default.
void set_battle_dialogs_port(battle_dialogs_port_c* port);

// ---- the rules of the settlement ---------------------------------------------------------------
// A decimal factor: an optional '-', digits and at most one '.'; nullopt
// when the text is malformed (the factor is then 0).
std::optional<float> parse_compensation_factor(const char16_t* text, std::uint32_t length);
// The compensation paid for an army worth total: factor × total (the factor
// a float, total made a float, their product in double, truncated), or
// total without a factor; 0 becomes 1, then anything not a multiple of 100
// is rounded up to the next hundred (toward zero first). Saturates at the
// 32-bit range.
std::int32_t compensation_amount(std::int64_t total, std::optional<float> factor);
// The win streak after a battle: victory from a negative streak 0, else +1
// (1 when none was kept); defeat from a positive streak 0, else -1 more
// (-1 when none was kept).
std::int32_t win_streak_after(std::optional<std::int32_t> wins, bool victory);
// "victory_" or "lose_", then "few" while both sides lost at most five unit
// types, else "many"; "_hero" after a victory over a hero-led army.
std::string battle_result_form(bool victory, const battle_losses_s& losses, bool hero_led);
