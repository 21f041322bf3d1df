// The battle screen's panel of the unit to act: its action points and its
// special-attack buttons.

#include <cmath>
#include <memory>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/gui_listener.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/combat_values.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"

namespace unit_panel_local {

// Fills the battle screen's panel for one unit. update_form is the entry: it draws the row of
// action points, then assigns the unit's special attacks to three slots and dresses each slot's
// button, frame and effect holder. Each button gets a listener that selects its attack through the
// screen, and that selection refreshes the panel, so this code runs again over objects it has
// already dressed. The tests for attached objects are there for such repeats.
constexpr const char* k_panel_source = "unit_panel.cpp";
constexpr std::uint32_t k_mouse_flag = 0x2u;
constexpr std::uint32_t k_hidden_flag = 0x200u;
// The row has ten icons whatever the unit's speed, so points or speed beyond ten do not show.
constexpr int k_icons = 10;

// The click on a special-attack button: the pressed button of the selected
// attack gives the turn back to attack 0; another selects its attack.
class my_listener final : public gui_listener_c {
public:
    // The attack is a position in the unit's attack list, not a slot number. The listener owns
    // neither the screen nor the button.
    my_listener(arena_form_port_c* screen, std::int32_t attack, void* button)
        : screen_(screen), attack_(attack), button_(button) {}
    bool answer() override {
        // The selection refreshes the panel, which gives the button a new
        // listener and deletes this one: only copies are used after it.
        arena_form_port_c* screen = screen_;
        void* button = button_;
        if (screen->button_pressed(button)) {
            screen->select_attack(0);
            screen->release_visual(button);
        } else if (screen->select_attack(attack_)) {
            // The button is pressed only when the screen accepts the selection; a refused one
            // leaves its look alone.
            screen->press_visual(button);
        }
        return false;
    }

private:
    arena_form_port_c* screen_;
    std::int32_t attack_;
    void* button_;
};

// Nearest integer, halves to even.
float panel_round(float value) { return std::nearbyint(value); }

void panel_action_points(const arena_actor_logic_params_s& p, arena_form_port_c& screen) {
    void* anchor = screen.frame_find_object("bp_right");
    if (anchor == nullptr) {
        DAchtung("game_form_arena_c: no \"bp_right\" for the action points");
        return;
    }
    const std::int32_t speed = p.get_speed();
    const std::int32_t points = p.movement_left;
    float x = 0.0f, y = 0.0f;
    screen.frame_object_position(anchor, x, y);
    // The anchor is rounded before the offset is added, so the row starts on a whole coordinate: x
    // 200.4 gives 318.
    const float x0 = panel_round(x) + 118.0f;
    const float y0 = panel_round(y) + 76.0f;
    float w = 0.0f, h = 0.0f;
    // The blue icon's size serves for the green and disabled icons too.
    screen.find_texture("apblue1.png", w, h);
    if (void* hint = screen.frame_find_object("ap_hint"))
        screen.set_object_state(hint, screen.object_state(hint) & ~k_mouse_flag);
    for (int i = 0; i < k_icons; ++i) {
        // Points are tested before speed: with 3 points and speed 5, icons 0 to 2 are green, 3 and
        // 4 blue and 5 to 9 disabled. With 6 points and speed 5, six are green and none blue.
        const char* texture = i < points ? "apgreen1.png" : i < speed ? "apblue1.png" : "apdisable1.png";
        screen.add_picture("arena_ap_icon", texture, x0 + static_cast<float>(i) * (w + 2.0f), y0, w, h, k_mouse_flag);
    }
}

// The cooldown mask and icons of a button's effect holder.
void panel_holder(const aa_attack_c& a, bool barred, arena_form_port_c& screen, void* holder) {
    // The mask takes the full reload and the part already passed: reload 4 with countdown 3 gives
    // 1 of 4. A reload of 1 or less gets no mask.
    if (a.reload > 1 && a.hide_moves == 0) {
        const std::string texture = a.picture + "disabled.png";
        screen.attach_object(holder, screen.create_effect_mask(texture.c_str(), 43.0f, 44.0f, a.reload, a.reload - a.reload_countdown),
                              5.0f, 5.0f, 0);
        if (a.reload_countdown > 0)
            screen.attach_object(holder, screen.create_picture("ba1_cooldownicon.png", 11.0f, 15.0f), 35.0f, 32.0f, 0);
    }
    // Independent of the reload, so a barred attack that is also reloading shows both icons. This
    // one sits in the lower right corner of the 43 by 44 area: a 20 by 20 picture goes to 23, 24.
    if (barred) {
        float w = 0.0f, h = 0.0f;
        screen.find_texture("ba1_cooldownicon.png", w, h);
        screen.attach_object(holder, screen.create_picture("ba1_cooldownicon.png", w, h), panel_round(43.0f - w),
                              panel_round(44.0f - h), 0);
    }
}

void panel_button(const arena_actor_logic_params_s& p, const aa_attack_c& a, std::int32_t index, std::int32_t slot,
                  arena_form_port_c& screen, void* button) {
    // index is the attack's place in p.attacks, which current_attack also uses; slot counts from 1
    // and picks the overlay.
    if (p.current_attack != index) screen.release_visual(button);
    screen.set_listener(button, std::make_unique<my_listener>(&screen, index, button));
    const std::string normal = a.picture + "normal.png";
    const std::string hover = a.picture + "onmouse.png";
    const std::string pressed = a.picture + "onpress.png";
    // While reloading the mask shows the state: the disabled look is the
    // normal picture.
    const std::string disabled = a.reload_countdown > 0 ? normal : a.picture + "disabled.png";
    screen.set_button_pictures(button, normal.c_str(), hover.c_str(), pressed.c_str(), disabled.c_str());
    // The test for attached objects keeps a refresh from stacking a second circle and number on
    // the button. It has to run before the overlay is attached at the end, which would otherwise
    // count as content.
    if (a.moves_left != ATTACK_MOVES_UNLIMITED && a.hide_moves == 0 && screen.next_attached(button) == nullptr) {
        screen.attach_object(button, screen.create_picture("ba_circle.png", 15.0f, 15.0f), 27.0f, 28.0f, 0);
        if ((screen.object_state(button) & k_hidden_flag) == 0) {
            std::u16string text = u"<align=center>";
            // The decimal digits and the minus sign are ASCII, so widening them one by one gives
            // valid UTF-16.
            for (char c : std::to_string(a.moves_left)) text += static_cast<char16_t>(c);
            screen.attach_object(button, screen.create_text_picture(text.c_str(), 15.0f, 15.0f), 28.0f, 29.0f, 0);
        }
    }
    if (void* overlay = screen.slot_overlay(slot - 1)) screen.attach_object(button, overlay, -9.0f, -9.0f, 1);
}

void panel_specials(const arena_actor_logic_params_s& p, arena_form_port_c& screen, location_arena_data_c* data) {
    // Emptied first, so that a unit with fewer than three special attacks does not keep slots of
    // the unit shown before.
    for (std::int32_t k = 0; k < 3; ++k) screen.set_special_slot(k, nullptr);
    const arena_belligerent_c* player = nullptr;
    if (data != nullptr)
        for (const auto& side : data->sides)
            if (side && side->id == 1) player = side.get();
    const bool barred = get_disspec(p) != 0;
    std::int32_t slot = 0;
    for (std::size_t i = 0; i < p.attacks.size() && slot < 3; ++i) {
        const aa_attack_c* a = p.attacks[i].get();
        // Skipped attacks use up no slot, so slot and list position drift apart: if entries 1 and
        // 3 are the first to qualify, they get slots 1 and 2 but keep indices 1 and 3 for the
        // listener.
        if (a == nullptr || !a->has_flag(ATTACK_CHAIN_HEAD) || a->has_flag(ATTACK_BASE_ATTACK) ||
            a->has_flag(ATTACK_DISABLED))
            continue;
        ++slot;
        // The screen counts slots from 0, the frame's object names from 1. The attack stays owned
        // by p.attacks.
        screen.set_special_slot(slot - 1, const_cast<aa_attack_c*>(a));
        // Without battle data or a side with id 1 there is no hostility to test against, and no
        // attack counts as usable. An unusable one leaves its button and frame in the state they
        // already have.
        const bool usable =
            !barred && player != nullptr && arena_actor_logic_params_s::attack_available(*a, player->hostility);
        const std::string k = std::to_string(slot);
        void* button = screen.frame_find_object(("b_spec_" + k).c_str());
        if (button != nullptr && usable) screen.enable_object(button, true);
        if (void* frame = screen.frame_find_object(("b_spec_r_" + k).c_str()); frame != nullptr && usable)
            screen.set_texture_by_name(frame, "bpbutton_normal.png");
        if (void* holder = screen.frame_find_object(("b_spec_e_" + k).c_str())) {
            screen.show_object(holder);
            // The holder is filled only while nothing is attached to it, so a refresh does not add
            // a second mask.
            if (screen.next_attached(holder) == nullptr) panel_holder(*a, barred, screen, holder);
        }
        if (button != nullptr) panel_button(p, *a, static_cast<std::int32_t>(i), slot, screen, button);
    }
}

}  // namespace unit_panel_local

// A missing core, session or location ends in the same null as a location that is not an arena,
// and is fatal: the panel needs the arena's battle data.
void arena_actor_logic_params_s::update_form(arena_form_port_c& screen) {
    game_location_c* where = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    auto* arena = dynamic_cast<game_location_arena_c*>(where);
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", unit_panel_local::k_panel_source, __LINE__);
    unit_panel_local::panel_action_points(*this, screen);
    unit_panel_local::panel_specials(*this, screen, arena->battle_data());
}
