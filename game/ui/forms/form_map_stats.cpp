// The adventure-map screen's stat effects, the tag pictures of its army
// panel and hero face, and the count of the hero's adventure buffs.
#include "game/ui/forms/form_map.h"
#include "game/ui/forms/army_reserve_slots.h"

#include "game/ui/ui_game.h"

#include "game/army/item_builder.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"

#include <cstring>
#include <string>
#include <vector>

namespace form_map_stats_impl {

constexpr std::uint32_t mst_kAdventureBuff = 0x2000;
constexpr std::int32_t mst_kMaxAdventureBuffs = 8;

logic_unit_c* mst_hero_unit() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
}

}  // namespace form_map_stats_impl

using namespace form_map_stats_impl;

namespace map_screen {

// Reads the decimal number after the last underscore: "hero_unit_3" gives 3. A null name, no
// underscore, nothing after it, or any character that is not a digit gives -1, so callers can tell
// failure from a real 0.
std::int32_t tag_number(const char* name) {
    if (name == nullptr) return -1;
    const char* last = std::strrchr(name, '_');
    if (last == nullptr || last[1] == '\0') return -1;
    std::int32_t value = 0;
    std::int32_t digits = 0;
    for (const char* c = last + 1; *c != '\0'; ++c) {
        // Nine digits at most keep the value within 999999999, which fits a signed 32-bit integer;
        // a tenth digit rejects the name before the multiplication could overflow.
        if (*c < '0' || *c > '9' || ++digits > 9) return -1;
        value = value * 10 + (*c - '0');
    }
    return value;
}

// Writes the count only on success: a ninth matching item returns false and leaves the caller's
// value as it was. Null items, items without the buff bit and items with an empty name are passed
// over.
bool count_adventure_buffs(const std::vector<const item_builder_c*>& items, std::int32_t& count) {
    std::int32_t found = 0;
    for (const item_builder_c* item : items) {
        if (item == nullptr || (item->get_props() & mst_kAdventureBuff) == 0 || item->name().length() == 0) continue;
        if (++found > mst_kMaxAdventureBuffs) {
            DAchtung("Too many adv buffs!");
            return false;
        }
    }
    count = found;
    return true;
}

}  // namespace map_screen

// ---- stat effects ----------------------------------------------------------------------------

void game_form_map_c::play_army_slot_effect(std::int32_t slot, bool grew) {
    // The joined name, "hero_unit_2" for slot 2, is a temporary that lives until the call returns.
    play_screen_effect(grew ? "join_army" : "buying_army", ("hero_unit_" + std::to_string(slot)).c_str());
}
void game_form_map_c::play_money_effect(bool grew) {
    play_screen_effect(grew ? "money_increase" : "money_decrease", "money_pos");
}
void game_form_map_c::play_mana_effect(bool grew) {
    play_screen_effect(grew ? "mana_increase" : "mana_decrease", "mana_pos");
}
void game_form_map_c::play_rage_effect(bool grew) {
    play_screen_effect(grew ? "rage_increase" : "rage_decrease", "rage_pos");
}
void game_form_map_c::play_leadership_effect(bool grew) {
    play_screen_effect(grew ? "leadership_map_increase" : "leadership_map_decrease", "hero_ldrshp");
}

// ---- tag pictures ----------------------------------------------------------------------------

void game_form_map_c::get_tag_picture(std::string& result, const char* control) {
    // Cleared first, so a null control, or the face asked for without a game UI, yields an empty
    // name and not the caller's old text.
    result.clear();
    if (control == nullptr) return;
    UI_Game_c* ui = game_ui();
    logic_unit_c* hero = mst_hero_unit();
    if (std::strcmp(control, "her_face") == 0) {
        if (ui != nullptr) result = ui->get_hero_face(u"face", true);
        return;
    }
    reserve_slots::army_tag_picture(control, hero, result);
}

// ---- adventure buffs -------------------------------------------------------------------------

void game_form_map_c::count_adventure_buffs(bool clear_pending) {
    logic_unit_c* hero = mst_hero_unit();
    if (hero == nullptr) return;
    std::vector<item_state_s> states;
    hero->collect_items(states, false);
    std::vector<const item_builder_c*> items;
    items.reserve(states.size());
    for (const item_state_s& state : states) items.push_back(state.item);
    std::int32_t count = 0;
    // Too many buffs end the recount here, with the stored count, the pending list and the flash
    // timer untouched.
    if (!map_screen::count_adventure_buffs(items, count)) return;
    adventure_buff_count = count;
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    // Emptied before the test below, so a recount that clears the list cannot start a flash.
    if (clear_pending) ui->new_adventure_buffs.clear();
    if (!ui->new_adventure_buffs.empty() && adventure_buff_count < mst_kMaxAdventureBuffs) buff_flash_timer = 1.0f;
}

void game_form_map_c::update_adv_buffs(bool new_buff, const item_builder_c* item) {
    UI_Game_c* ui = game_ui();
    // Added before the recount, which starts the flash only if it finds the list filled.
    if (new_buff && item != nullptr && ui != nullptr) ui->new_adventure_buffs.push_back(item);
    count_adventure_buffs(false);
}

void game_form_map_c::tick_adventure_buffs() {
    // Handled ahead of the timer check, so a change is counted even while no flash runs.
    if ((state & kBuffsChanged) != 0) {
        state &= ~kBuffsChanged;
        count_adventure_buffs(false);
    }
    if (buff_flash_timer <= 0.0f) return;
    const double dt = g_core != nullptr ? g_core->frame_dt : 0.0;
    // Runs at half speed: from 1.0, a flash lasts two seconds of frame time.
    buff_flash_timer -= static_cast<float>(dt * 0.5);
    if (buff_flash_timer > 0.0f) return;
    buff_flash_timer = 0.0f;
    // The list must be emptied before the recount; with entries left and fewer than eight buffs,
    // it would set the timer back to 1.0 and the flash would start over.
    if (UI_Game_c* ui = game_ui()) ui->new_adventure_buffs.clear();
    count_adventure_buffs(false);
}
