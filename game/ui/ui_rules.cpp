// UI_Game_c: reading the rule tables, the spirit levels, the statistics
// writes and the effect requests.
#include "game/ui/ui_game.h"

#include "game/core/form_processing.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/logic_support.h"
#include "game/logic/skill_table.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"

#include <string>

namespace {

// The bit pair of an effect: bit (requested) and bit + 1 (gain).
bool effect_requested(std::uint32_t word, std::uint32_t bit) { return (word & (1u << bit)) != 0; }
// 2u << bit is the bit just above the request bit. It has a meaning only while the request bit is
// set.
bool effect_gain(std::uint32_t word, std::uint32_t bit) { return (word & (2u << bit)) != 0; }

// Slot 0 takes bits 4 and 5, and slot 6 takes bits 16 and 17. set_ui_override and
// play_slot_requests both go through here, so the writer and the reader agree on the layout.
std::uint32_t slot_effect_bit(std::uint32_t number) { return 4 + 2 * number; }

// Plays the effect of one request on the form, if it was requested.
void play_request(game_form_c& form, std::uint32_t word, std::uint32_t bit, const char* gain, const char* loss,
                  const std::string& control) {
    if (!effect_requested(word, bit)) return;
    form.play_screen_effect(effect_gain(word, bit) ? gain : loss, control.c_str());
}

// Both ends of the range are included. The control's number counts from control_base, not from the
// slot: slots 5 and 6 with base 1 play on "reserve_unit_1" and "reserve_unit_2".
void play_slot_requests(game_form_c& form, std::uint32_t word, std::uint32_t first, std::uint32_t last,
                        const char* gain, const char* loss, const char* control, std::uint32_t control_base) {
    for (std::uint32_t number = first; number <= last; ++number)
        play_request(form, word, slot_effect_bit(number), gain, loss,
                     control + std::to_string(number - first + control_base));
}

}  // namespace

// The rules are read first because the item-effect timer takes its period from them. The countdown
// goes back to 0, so time left over from an old period is not carried on.
void UI_Game_c::read_rule_tables() {
    servlib::block_par_c& config = game_config().config_table();
    // Without an application config the language is empty, and the world map name then ends in a
    // bare "_" when the config names one.
    const app_config_c* app = g_app_config();
    rules.read(config, app != nullptr ? app->language : "");
    item_effects.period = rules.object_timer_period;
    item_effects.countdown = 0.0f;
    economy_table().read_difficulty_records(config.get_block(u"difficulty"));
}

// Returns the level reached and the table's next value for it. It passes the same table and factor
// as spirit_level_start_exp, so the two answers belong to one scale.
std::pair<std::int32_t, std::int32_t> UI_Game_c::spirit_level_by_exp(std::int32_t experience) const {
    const exp_level_s level = exp_table_find_level(rules.battle_exp, experience, spirit_exp_factor());
    return {static_cast<std::int32_t>(level.reached), level.next};
}

std::int32_t UI_Game_c::spirit_level_start_exp(std::int32_t experience) const {
    return exp_table_level_threshold(rules.battle_exp, experience, spirit_exp_factor());
}

// ---- statistics --------------------------------------------------------------------------

void UI_Game_c::stat_set(const char* name, std::int32_t value) {
    if (name == nullptr) return;
    // The value is stored before the medal check is requested, so a check sees the new number.
    game_ui_port_c::stat_set(name, value);
    request_medal_check();
}

void UI_Game_c::stat_set_in(const char* group, const char* name, std::int32_t value) {
    if (group == nullptr || name == nullptr) return;
    game_ui_port_c::stat_set_in(group, name, value);
    request_medal_check();
}

// A missing folder, a null name and an absent item all read as false, and any stored value other
// than 0 reads as true.
bool UI_Game_c::stat_get_bool(const char* name) const {
    const servlib::storage_folder_c* stats = stats_folder();
    return stats != nullptr && name != nullptr && stats->find_item(name) != nullptr && stats->get_int(name, 0) != 0;
}

// ---- effect requests ---------------------------------------------------------------------

void UI_Game_c::set_ui_override(std::int32_t number, bool gain) {
    // Numbers outside the slots are dropped here, since a negative or large one would give a shift
    // beyond the word.
    if (number < 0 || number >= static_cast<std::int32_t>(kEffectSlots)) return;
    const std::uint32_t bit = slot_effect_bit(static_cast<std::uint32_t>(number));
    effect_requests |= 1u << bit;
    // The gain bit is written both ways, so a later request for the same slot replaces the
    // direction of an earlier one. Slot 2 has bit 8: a gain sets 256 and 512, a loss sets 256 and
    // clears 512.
    effect_requests = gain ? effect_requests | (2u << bit) : effect_requests & ~(2u << bit);
}

// Only the sign of the change counts. A change of 0 returns early and leaves a pending request as
// it was.
void UI_Game_c::set_ui_override_by_name(const char* name, std::int32_t change) {
    if (name == nullptr || change == 0) return;
    const auto it = effect_names_.find(name);
    if (it == effect_names_.end()) return;
    effect_requests |= 1u << it->second;
    effect_requests = change > 0 ? effect_requests | (2u << it->second) : effect_requests & ~(2u << it->second);
}

void UI_Game_c::clear_ui_override_by_name(const char* name) {
    if (name == nullptr) return;
    const auto it = effect_names_.find(name);
    // 3u covers the pair, so the request and its direction go together.
    if (it != effect_names_.end()) effect_requests &= ~(3u << it->second);
}

// Plays the collected requests once and empties the word. The hero form comes first, and the map
// form is used only when there is no hero form.
void UI_Game_c::apply_ui_overrides() {
    if (effect_requests == 0) return;
    // The discard flag works once: it drops what is pending now and clears itself, so later
    // requests play again.
    if ((flags() & kDiscardEffects) != 0) {
        set_flag_bits(kDiscardEffects, false);
        effect_requests = 0;
        return;
    }
    // The plays below work from this copy, so all of them see the same set of requests.
    const std::uint32_t word = effect_requests;
    // at() has no fallback, so each name used below must be present in effect_names_.
    const auto named = [&](const char* name) { return effect_names_.at(name); };
    if (auto* hero = static_cast<game_form_c*>(hero_link.target)) {
        play_slot_requests(*hero, word, 0, 4, "join_army", "buying_army", "hero_unit_", 1);
        play_slot_requests(*hero, word, 5, 6, "join_army_to_reserve", "buying_army_to_reserve", "reserve_unit_", 1);
        play_request(*hero, word, named("money"), "money_increase", "money_decrease", "her_face");
        play_request(*hero, word, named("defense"), "defence_increase", "defence_decrease", "her_face");
        play_request(*hero, word, named("attack"), "attack_increase", "attack_decrease", "her_face");
        play_request(*hero, word, named("intellect"), "intellect_increase", "intellect_decrease", "her_face");
        play_request(*hero, word, named("mana"), "mana_increase", "mana_decrease", "mana_pos");
        play_request(*hero, word, named("rage"), "rage_increase", "rage_decrease", "rage_pos");
        play_request(*hero, word, named("leadership"), "leadership_increase", "leadership_decrease", "her_face");
    } else if (auto* map = static_cast<game_form_c*>(map_link.target)) {
        play_slot_requests(*map, word, 0, 4, "join_army", "buying_army", "hero_unit_", 1);
        play_request(*map, word, named("money"), "money_increase", "money_decrease", "money_pos");
        play_request(*map, word, named("mana"), "mana_increase", "mana_decrease", "mana_pos");
        play_request(*map, word, named("rage"), "rage_increase", "rage_decrease", "rage_pos");
        play_request(*map, word, named("leadership"), "leadership_map_increase", "leadership_map_decrease",
                     "hero_ldrshp");
        // The reserve slots play on the reserve form, and only while it is the last one in forms_.
        if (!forms_.empty() && forms_.back()->class_key() == "reserve")
            play_slot_requests(*forms_.back(), word, 5, 6, "join_army_to_reserve", "buying_army_to_reserve",
                               "reserve_unit_", 1);
    }
    // Requests that no form could show are dropped too, such as an attack change while only the
    // map form is there.
    effect_requests = 0;
}

// ---- skills ------------------------------------------------------------------------------

void UI_Game_c::set_hero_skill(const skill_c* skill, const char* name, std::int32_t level) {
    (void)name;
    // The refresh below is requested even without a skill. The name plays no part.
    if (skill != nullptr) skill->run_script(level);
    request_army_refresh();
}
