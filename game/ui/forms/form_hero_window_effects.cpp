// The hero window's stat change effects: a form effect at a point of the
// window for each change of the hero's stats, army slots and reserve slots
// the game UI hands over once a frame.
#include "game/ui/forms/form_hero_window.h"

#include "game/ui/form_effects.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_frame.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace form_hero_window_effects_impl {

// Where an effect shows: an offset from the anchor's top-left corner, or the
// anchor's centre.
struct stat_effect_s {
    // The name add_stat_effect looks up in the window; a layout without that control shows no
    // effect for the row.
    const char* anchor;
    // When set, dx and dy are ignored and the point comes from the control's size, which is why
    // the centred rows carry zeros.
    bool centre;
    float dx, dy;
    // The gain and loss names do two jobs: play_screen_effect matches an incoming name against
    // them, and the same string is then handed to the effect that gets added.
    const char* gain;
    const char* loss;
};

// Offsets are measured from the face's corner: with her_face at 100, 50 the attack effect shows at
// 134, 268.
constexpr stat_effect_s hwe_kAttack{"her_face", false, 34.0f, 218.0f, "attack_increase", "attack_decrease"};
constexpr stat_effect_s hwe_kDefence{"her_face", false, 133.0f, 213.0f, "defence_increase", "defence_decrease"};
constexpr stat_effect_s hwe_kIntellect{"her_face", false, 236.0f, 220.0f, "intellect_increase", "intellect_decrease"};
constexpr stat_effect_s hwe_kLeadership{"her_face", false, 133.0f, 139.0f, "leadership_increase", "leadership_decrease"};
constexpr stat_effect_s hwe_kMoney{"her_face", false, 34.0f, 368.0f, "money_increase", "money_decrease"};
constexpr stat_effect_s hwe_kMana{"mana_pos", true, 0.0f, 0.0f, "mana_increase", "mana_decrease"};
constexpr stat_effect_s hwe_kRage{"rage_pos", true, 0.0f, 0.0f, "rage_increase", "rage_decrease"};
// The search list of play_screen_effect. The named show methods use the rows directly, so a new
// stat must also be entered here to be found by its effect name.
constexpr stat_effect_s hwe_kStats[] = {hwe_kAttack, hwe_kDefence, hwe_kIntellect, hwe_kLeadership, hwe_kMoney, hwe_kMana, hwe_kRage};

// These four names stay out of hwe_kStats because their anchor depends on a slot number and can't
// be fixed in a table.
constexpr const char* hwe_kArmyGain = "join_army";
constexpr const char* hwe_kArmyLoss = "buying_army";
constexpr const char* hwe_kReserveGain = "join_army_to_reserve";
constexpr const char* hwe_kReserveLoss = "buying_army_to_reserve";

// Widens char by char without decoding, which is right for plain ASCII names such as those above.
std::u16string hwe_wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// Tests just the beginning of the name; whatever follows the prefix is left for the caller to read
// as the slot number.
bool hwe_is_slot_anchor(const char* control, const char* prefix) {
    return control != nullptr && std::strncmp(control, prefix, std::strlen(prefix)) == 0;
}

}  // namespace form_hero_window_effects_impl

using namespace form_hero_window_effects_impl;

// Works out the point from the anchor's position at the moment of the call. A missing anchor or a
// window without a frame drops the effect quietly, so callers need not check the layout first.
void game_form_hero_window_c::add_stat_effect(const char* anchor, bool centre, float dx, float dy, const char* name) {
    gui_frameobject_c* control = find_control(anchor);
    if (control == nullptr || frame == nullptr) return;
    const float x = centre ? control->x + control->w * 0.5f : control->x + dx;
    const float y = centre ? control->y + control->h * 0.5f : control->y + dy;
    form_effects(*this).add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(frame, x, y, hwe_wide(name), nullptr));
}

namespace {
// Common end of the named show methods and of play_screen_effect, so both ways place a stat's
// effect at the same point.
void hwe_show_row(game_form_hero_window_c& window, const stat_effect_s& row, bool increase) {
    window.add_stat_effect(row.anchor, row.centre, row.dx, row.dy, increase ? row.gain : row.loss);
}
}  // namespace

void game_form_hero_window_c::show_attack_effect(bool increase) { hwe_show_row(*this, hwe_kAttack, increase); }
void game_form_hero_window_c::show_defence_effect(bool increase) { hwe_show_row(*this, hwe_kDefence, increase); }
void game_form_hero_window_c::show_intellect_effect(bool increase) { hwe_show_row(*this, hwe_kIntellect, increase); }
void game_form_hero_window_c::show_leadership_effect(bool increase) { hwe_show_row(*this, hwe_kLeadership, increase); }
void game_form_hero_window_c::show_money_effect(bool increase) { hwe_show_row(*this, hwe_kMoney, increase); }
void game_form_hero_window_c::show_mana_effect(bool increase) { hwe_show_row(*this, hwe_kMana, increase); }
void game_form_hero_window_c::show_rage_effect(bool increase) { hwe_show_row(*this, hwe_kRage, increase); }

// Without a game UI the panel counts as closed.
bool game_form_hero_window_c::extra_inventory_open() const {
    const UI_Game_c* ui = game_ui();
    return ui != nullptr && ui->stat_get_bool("extra_inventory_opened");
}

void game_form_hero_window_c::show_army_slot_effect(std::int32_t slot, bool join) {
    // The extra backpack panel covers the army slots.
    if (extra_inventory_open()) return;
    // Slot 3 gives the anchor "hero_unit_3". The temporary string lives until the call returns, so
    // passing its c_str() is valid here, but the pointer must not be kept.
    add_stat_effect(("hero_unit_" + std::to_string(slot)).c_str(), true, 0.0f, 0.0f, join ? hwe_kArmyGain : hwe_kArmyLoss);
}

void game_form_hero_window_c::show_reserve_slot_effect(std::int32_t slot, bool join) {
    // The reserve positions follow the same rule as the army slots: nothing plays while the extra
    // panel is open.
    if (extra_inventory_open()) return;
    add_stat_effect(("reserve_unit_" + std::to_string(slot)).c_str(), true, 0.0f, 0.0f,
                    join ? hwe_kReserveGain : hwe_kReserveLoss);
}

// The game UI names each change by its effect and the control it belongs
// to; the window places it by its own table.
void game_form_hero_window_c::play_screen_effect(const char* effect, const char* control) {
    // Both pointers are needed below: the effect to build a string, the control for the slot
    // number.
    if (effect == nullptr || control == nullptr) return;
    const std::string name = effect;
    const bool army = name == hwe_kArmyGain || name == hwe_kArmyLoss;
    const bool reserve = name == hwe_kReserveGain || name == hwe_kReserveLoss;
    // Slot effects are settled here and return, so their names don't reach the stat table.
    if (army || reserve) {
        const char* prefix = army ? "hero_unit_" : "reserve_unit_";
        // An army effect named for a control of another kind is dropped rather than read as a slot
        // number.
        if (!hwe_is_slot_anchor(control, prefix)) return;
        // "hero_unit_3" leaves "3" after the prefix and gives slot 3. Text without digits gives 0,
        // and the effect then shows if the layout has a control with that number.
        const std::int32_t slot = std::atoi(control + std::strlen(prefix));
        army ? show_army_slot_effect(slot, name == hwe_kArmyGain) : show_reserve_slot_effect(slot, name == hwe_kReserveGain);
        return;
    }
    // For a stat the given control has no say in the place; the row's anchor decides. A name found
    // in no row does nothing.
    for (const stat_effect_s& row : hwe_kStats)
        if (name == row.gain || name == row.loss) {
            hwe_show_row(*this, row, name == row.gain);
            return;
        }
}
