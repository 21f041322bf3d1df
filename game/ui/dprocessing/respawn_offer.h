// The offer to bring back part of the units a won battle cost the hero: a
// hero with the skill "resurrection" draws a percentage from the skill's
// level text on the battle's own random sequence and applies it to the one
// lost kind of the hero's side that weighs most in leadership. The offer
// waits in the game UI's request queue (after the pending level-ups) and,
// when the hero's army has room, asks in a "warning" message box; the
// confirming button puts the units into the army.
#pragma once

#include "game/core/game_ui_port.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct battle_losses_s;
class location_arena_data_c;

// The percent text of a level's "pars" (the part before the first ",") and
// its range: A before the first "-", B after it (empty without a dash),
// trailing '%' removed, each read as a signed integer (0 when unreadable).
struct respawn_percent_s {
    std::string text;
    std::int32_t low = 0;
    std::int32_t high = 0;
};
respawn_percent_s respawn_percent_range(std::string_view pars);

// A + r with r in [0, max(A, B) - A], drawn from the state (rand_below).
std::int32_t respawn_draw_percent(const respawn_percent_s& range, std::uint32_t* state);

// The unit kind offered and how many come back.
struct respawn_pick_s {
    std::string unit;
    std::int32_t count = 0;
};
// Leadership of a unit type: nullopt when the type has no "arena_params"
// folder (the line is passed over), else its "leadership" (0 when absent).
using respawn_lead_fn = std::function<std::optional<std::int32_t>(const std::string& unit)>;
// The hero side's line (side 1) of the losses whose weight (lost x lead) is
// the greatest among those giving lost x percent / 100 >= 1; ties keep the
// earlier line. Products are 64-bit, clamped to 32 bits.
std::optional<respawn_pick_s> respawn_pick(const battle_losses_s& losses, std::int32_t percent,
                                           const respawn_lead_fn& lead);
// The leadership the offer weighs by: the unit definition's "arena_params".
std::optional<std::int32_t> respawn_unit_lead(const std::string& unit);

// The queued request. Runs once: finds army slot 1..7 that holds the unit
// or is empty; with none it lets the next request run and shows nothing,
// else it shows the "necromancy_yesno" box.
class show_me_da_respawn_dlg_c final : public post_levelup_commands_c {
public:
    static constexpr std::int32_t kPriority = 10;
    static constexpr std::uint32_t kBoxPause = 0x100;
    show_me_da_respawn_dlg_c(std::string unit, std::int32_t count, std::string percent_text);
    void run() override;

    const std::string& unit() const { return unit_; }
    std::int32_t count() const { return count_; }
    const std::string& percent_text() const { return percent_text_; }

private:
    std::string unit_;
    std::int32_t count_;
    std::string percent_text_;
};

// The box text: "<count>", "<name>", "<uimg>", "<perc>" replaced in this
// order in the label's text.
std::u16string respawn_box_text(std::u16string label, std::int32_t count, const std::string& unit,
                                 const std::string& percent_text);

// After a won battle's loss lines: queues the offer on the game UI when one
// unit at least comes back. The percentage is drawn from the battle's
// random state (the given battle data, else the current arena's).
void prepare_respawn_offer(const battle_losses_s& losses, location_arena_data_c* battle);
