/*
 * Picks the lost stack a hero may get back after a battle and turns it into a queued yes/no box.
 * The work has two halves: prepare_respawn_offer reads the skill level, draws a percentage, picks
 * one unit kind and queues a request; the request's run later looks for an army slot and opens the
 * box, whose listener writes the army. Unit name, count and percent text travel as strings and
 * numbers inside the request, so neither the losses nor the battle data has to outlive the first
 * half. The draw uses the battle's seed2 even when no kind qualifies afterwards.
 */
#include "game/ui/dprocessing/respawn_offer.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/servlang.h"
#include "engine/zv/gui_listener.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/win_bonus.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/skill_table.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace respawn_local {

// Saturates instead of wrapping: 3,000,000 units times a leadership of 1,000 is 3,000,000,000,
// which comes back as 2,147,483,647.
std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// One side of the range: trailing '%' gone, a signed integer or 0.
std::int32_t percent_bound(std::string_view text) {
    while (!text.empty() && text.back() == '%') text.remove_suffix(1);
    std::int32_t value = 0;
    // The view can end in the middle of a longer text, so it is copied to get the terminating zero
    // a C string needs.
    if (!servlib::str_to_int(std::string(text).c_str(), value)) return 0;
    return value;
}

// The confirming button: the stack the box promised, over whatever the
// slot holds by then.
class respawn_listener_c final : public gui_listener_c {
public:
    respawn_listener_c(std::int32_t slot, std::int32_t total, std::string unit)
        : slot_(slot), total_(total), unit_(std::move(unit)) {}
    bool answer() override {
        // The hero is looked up again at the click; if there is none by then, nothing is written.
        if (logic_unit_c* hero = logic_hero_lu()) {
            army_c army;
            army.attach(hero);
            // total_ already contains the units found in the slot when the box opened, so the slot
            // is set to the sum, not added to.
            army.set_slot(slot_, unit_.c_str(), total_, true);
        }
        return false;
    }

private:
    std::int32_t slot_;
    std::int32_t total_;
    std::string unit_;
};

// Every occurrence of `from` replaced, searching on after each inserted text.
void replace_every(std::u16string& text, std::u16string_view from, const std::u16string& to) {
    // An empty pattern is found at any position, so the loop below would not end.
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The battle data whose random sequence the draw advances.
location_arena_data_c* draw_battle(location_arena_data_c* battle) {
    if (battle != nullptr) return battle;
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    // The cast gives null when the current location is not an arena, which prepare_respawn_offer
    // takes as no offer.
    auto* arena = session != nullptr ? dynamic_cast<game_location_arena_c*>(session->current_location()) : nullptr;
    return arena != nullptr ? arena->battle_data() : nullptr;
}

}  // namespace respawn_local

// "10-20%,3" yields the text "10-20%", low 10 and high 20. Without a comma the whole text is used.
respawn_percent_s respawn_percent_range(std::string_view pars) {
    respawn_percent_s out;
    const std::string_view text = pars.substr(0, pars.find(','));
    out.text = std::string(text);
    const std::size_t dash = text.find('-');
    out.low = respawn_local::percent_bound(text.substr(0, dash));
    // A single value such as "30%" leaves high at 0; the draw then raises the upper end to low, so
    // the result is fixed at 30.
    out.high = dash == std::string_view::npos ? 0 : respawn_local::percent_bound(text.substr(dash + 1));
    return out;
}

std::int32_t respawn_draw_percent(const respawn_percent_s& range, std::uint32_t* state) {
    const std::int64_t low = range.low;
    // Both ends are included: 10 to 20 gives a span of 11. An upper bound below low counts as low,
    // which keeps the span at 1 or more. 64 bits are needed because the full 32-bit range would
    // overflow.
    const std::int64_t span = std::max<std::int64_t>(low, range.high) - low + 1;  // 1 .. 2^32
    return respawn_local::clamp32(low + servlib::rand_below(state, static_cast<std::uint64_t>(span)));
}

// The heaviest line can lose to a lighter one that gives back a whole unit. At 20 percent, 10
// units of leadership 50 weigh 500 and return 2, while 4 units of leadership 200 weigh 800 but
// return 0 (0.8 cut off), so the first kind is picked.
std::optional<respawn_pick_s> respawn_pick(const battle_losses_s& losses, std::int32_t percent,
                                           const respawn_lead_fn& lead) {
    const battle_armies_s::entry_s* best = nullptr;
    std::int32_t best_weight = 0;
    // The clamp keeps the index inside the ten lines a side has, whatever the counter says.
    const std::int32_t lines = std::clamp(losses.kinds_lost[1], 0, 10);
    for (std::int32_t i = 0; i < lines; ++i) {
        const battle_armies_s::entry_s& line = losses.units.allies[i];
        if (line.name.empty()) continue;
        const std::optional<std::int32_t> unit_lead = lead(line.name);
        // No leadership data skips the line here; a leadership of 0 passes but fails the weight
        // test, as 0 is not greater than the starting 0.
        if (!unit_lead) continue;
        const std::int32_t weight = respawn_local::clamp32(static_cast<std::int64_t>(line.count) * *unit_lead);
        const std::int32_t back = respawn_local::clamp32(static_cast<std::int64_t>(line.count) * percent / 100);
        if (weight > best_weight && back >= 1) {
            best = &line;
            best_weight = weight;
        }
    }
    if (best == nullptr) return std::nullopt;
    const std::int32_t count = respawn_local::clamp32(static_cast<std::int64_t>(best->count) * percent / 100);
    if (count <= 0) return std::nullopt;
    return respawn_pick_s{best->name, count};
}

// A unit without any definition gives the same nullopt as one without the folder, so the pick
// passes over both.
std::optional<std::int32_t> respawn_unit_lead(const std::string& unit) {
    const servlib::storage_folder_c* definition = g_core != nullptr ? g_core->find_atom_data(unit.c_str()) : nullptr;
    const servlib::storage_folder_c* params = definition != nullptr ? definition->find_folder("arena_params") : nullptr;
    if (params == nullptr) return std::nullopt;
    return params->get_int("leadership", 0);
}

void prepare_respawn_offer(const battle_losses_s& losses, location_arena_data_c* battle) {
    logic_unit_c* hero = logic_hero_lu();
    if (hero == nullptr) return;
    const std::int32_t level = hero->skill_level("resurrection");
    // This test comes ahead of the draw, so a hero without the skill leaves the battle's random
    // sequence untouched.
    if (level <= 0) return;
    const skills_ref_s skills;
    const skill_c* skill = skills->find_skill("resurrection");
    // Skill levels count from 1 and their records from 0: level 1 reads record 0.
    const skill_level_c* record = skill != nullptr ? skill->level(static_cast<std::int64_t>(level) - 1) : nullptr;
    if (record == nullptr) return;
    const respawn_percent_s range = respawn_percent_range(record->pars);
    location_arena_data_c* data = respawn_local::draw_battle(battle);
    // Without a battle there is no random sequence to draw from: no offer.
    if (data == nullptr) return;
    const std::int32_t percent = respawn_draw_percent(range, &data->seed2);
    const std::optional<respawn_pick_s> pick = respawn_pick(losses, percent, respawn_unit_lead);
    if (!pick) return;
    // Tested after the draw, so the percentage is drawn whether or not a game UI exists.
    if (g_core == nullptr || !GameUiExists() || g_core->ui == nullptr) return;
    g_core->ui->queue_message_box(std::make_unique<show_me_da_respawn_dlg_c>(pick->unit, pick->count, range.text));
}

show_me_da_respawn_dlg_c::show_me_da_respawn_dlg_c(std::string unit, std::int32_t count, std::string percent_text)
    : post_levelup_commands_c(kPriority), unit_(std::move(unit)), count_(count), percent_text_(std::move(percent_text)) {}

std::u16string respawn_box_text(std::u16string label, std::int32_t count, const std::string& unit,
                                 const std::string& percent_text) {
    const servlib::lang_str_t name_tag = servlib::make_label_tag(servlib::lang_str_t(ui_shell::widen(("cpsn_" + unit).c_str()).c_str()));
    // Each pass also scans what earlier passes inserted, so a placeholder contained in an earlier
    // value would be replaced by a later pass. Changing the order can change the text.
    respawn_local::replace_every(label, u"<count>", ui_shell::widen(std::to_string(count).c_str()));
    respawn_local::replace_every(label, u"<name>", std::u16string(name_tag.c_str(), name_tag.length()));
    respawn_local::replace_every(label, u"<uimg>", ui_shell::widen(("<imu=" + unit + ".png>").c_str()));
    respawn_local::replace_every(label, u"<perc>", ui_shell::widen(percent_text.c_str()));
    return label;
}

void show_me_da_respawn_dlg_c::run() {
    game_ui_port_c* ui = g_core != nullptr && GameUiExists() ? g_core->ui.get() : nullptr;
    if (ui == nullptr) return;
    logic_unit_c* hero = logic_hero_lu();
    std::int32_t slot = 0, held = 0;
    if (hero != nullptr) {
        army_c army;
        army.attach(hero);
        // The first fitting slot ends the search: an empty slot 2 is taken even if slot 5 already
        // holds the unit.
        for (std::int32_t i = 1; i <= 7 && slot == 0; ++i) {
            std::string name;
            std::int32_t count = 0;
            army.get_slot(i, &name, &count);
            if (name.empty() || name == unit_) {
                slot = i;
                held = name.empty() ? 0 : count;
            }
        }
    }
    // A missing hero ends here too, since slot then stays 0.
    if (slot == 0) {
        // No room: nothing shown, and the queue goes on with the next request.
        ui->set_flag_bits(UI_Game_c::kQueuedBoxShowing, false);
        return;
    }
    servlib::lang_str_t label;
    if (g_core->language) g_core->language->get_label(label, u"necromancy_yesno");
    const std::u16string text =
        respawn_box_text(std::u16string(label.c_str(), label.length()), count_, unit_, percent_text_);
    // The listener gets the size of the whole stack: 12 held and 3 offered give 15, while the box
    // text still says 3.
    const std::int32_t total = respawn_local::clamp32(static_cast<std::int64_t>(count_) + held);
    ui->message_box("warning", text.c_str(), kBoxPause,
                    std::make_unique<respawn_local::respawn_listener_c>(slot, total, unit_), nullptr, "", true,
                    false);
}
