// The battle screen's panel of the acting unit: the controls its parameter
// block fills (action-point icons, the three special-attack buttons with
// their frames, holders and overlays), the reset that empties them, and the
// refresh that hands the panel to the unit of the player.

#include "game/ui/forms/form_arena.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/zv/gui_listener.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace arena_panel_local {

// A control handle is always the address of the control's gui_frameobject_c
// part (a virtual base of the controls): never the derived object's.
gui_frameobject_c* control_of(void* control) { return static_cast<gui_frameobject_c*>(control); }
// The conversion to the virtual base happens in the parameter, before the address becomes a void
// pointer. Passing a gui_picture_c pointer straight on as void* would skip that step, and
// control_of would then take a wrong address for the gui_frameobject_c part.
void* handle_of(gui_frameobject_c* control) { return control; }

// Offsets and sizes are whole virtual units.
std::int32_t panel_units(float value) { return static_cast<std::int32_t>(std::nearbyint(value)); }

}  // namespace arena_panel_local

using arena_panel_local::control_of;
using arena_panel_local::handle_of;

// ---- the reset and the refresh ---------------------------------------------------------------

void game_form_arena_c::clear_ability_buttons() {
    // The slots are emptied before the frame is looked for, so a form without a frame still drops
    // its pointers to attacks.
    for (aa_attack_c*& slot : ability_state) slot = nullptr;
    gui_frame_c* f = frame();
    // The loop below looks the icon up afresh after each deletion, because several icons can carry
    // the same name and a deleted one cannot lead to the next. It ends when the name finds
    // nothing.
    if (f == nullptr) return;
    while (FrameObject_c* icon = f->find_object("arena_ap_icon")) f->delete_object(icon);
    if (gui_frameobject_c* hint = find_control("ap_hint")) hint->gui_flags |= GUI_FRIGID;
    for (const char* k : {"1", "2", "3"}) {
        if (auto* button = dynamic_cast<gui_button_c*>(find_control((std::string("b_spec_") + k).c_str()))) {
            button->release_visual();
            // A button goes through the branch of set_texture_by_name that fills four looks, so
            // neither hovering nor pressing brings back the picture of the former attack.
            set_texture_by_name(handle_of(button), "ba_darkness.png");
            button->detach_attached();
            button->disable();
        }
        // A missing back or holder is passed over, so a layout may leave some of these controls
        // out.
        if (gui_frameobject_c* back = find_control((std::string("b_spec_r_") + k).c_str()))
            set_texture_by_name(back, "bpbutton_disable.png");
        if (gui_frameobject_c* holder = find_control((std::string("b_spec_e_") + k).c_str())) {
            holder->detach_attached();
            holder->hide();
        }
    }
    // Runs last, since the pointer may rest on a control that was deleted, disabled or hidden
    // above.
    f->update_hover();
}

// Starts with the reset, so whichever test below returns early leaves an empty panel instead of
// the last unit's buttons. To be filled, the panel needs a current actor on side 1 with a
// parameter block, and that side under human control.
void game_form_arena_c::refresh_unit_panel() {
    clear_ability_buttons();
    if (frame() == nullptr || arena_screen_location() == nullptr) return;
    const arena_screen_state_s& state = arena_screen_state();
    if (state.special_spell || (state.flags & ARENA_SCREEN_END_SHOWN) != 0) return;
    location_arena_data_c* data = battle();
    auto* piece = dynamic_cast<client_chesspiece_c*>(data != nullptr ? data->get_current_actor(true) : nullptr);
    if (piece == nullptr || piece->logic_params == nullptr || piece->current_side() != 1) return;
    // A non-null piece proves that data is non-null too, hence no second test.
    const arena_belligerent_c* side = data->get_belligerent(1);
    if (side == nullptr || !side->is_human_controlled()) return;
    piece->logic_params->update_form(*this);
}

// ---- controls --------------------------------------------------------------------------------

void* game_form_arena_c::frame_find_object(const char* name) { return find_control(name); }

void game_form_arena_c::frame_object_position(void* control, float& x, float& y) {
    x = control_of(control)->x;
    y = control_of(control)->y;
}

bool game_form_arena_c::find_texture(const char* texture, float& width, float& height) {
    std::int32_t w = 0, h = 0;
    const bool found = gui_picture_c::natural_size_of(texture, w, h);
    width = static_cast<float>(w);
    height = static_cast<float>(h);
    return found;
}

std::uint32_t game_form_arena_c::object_state(void* control) { return control_of(control)->gui_flags; }

// Replaces the whole flag word. To change one bit, read the word with object_state, alter it and
// write it back, or the other flags are lost.
void game_form_arena_c::set_object_state(void* control, std::uint32_t state) { control_of(control)->gui_flags = state; }

void game_form_arena_c::enable_object(void* control, bool enable) {
    enable ? control_of(control)->enable() : control_of(control)->disable();
}

// Tests for a button first and gives it the one texture for its four looks. A picture takes the
// texture directly, and a control of another kind is left as it is.
void game_form_arena_c::set_texture_by_name(void* control, const char* texture) {
    gui_frameobject_c* object = control_of(control);
    if (dynamic_cast<gui_button_c*>(object) != nullptr) {
        set_button_pictures(control, texture, texture, texture, texture);
        return;
    }
    if (auto* picture = dynamic_cast<gui_picture_c*>(object)) picture->SetTextureByName(texture, true, false);
}

// The state bits are added to the flags the new picture has, not put in their place. The picture
// is put into the frame here, so one named "arena_ap_icon" is deleted by the next reset and its
// handle must not be used after that.
void* game_form_arena_c::add_picture(const char* name, const char* texture, float x, float y, float width, float height,
                                     std::uint32_t state) {
    gui_frame_c* f = frame();
    if (f == nullptr) return nullptr;
    gui_picture_c* picture = gui_picture_c::create(f, texture, x, y, false, nullptr);
    picture->size_to(width, height);
    picture->gui_flags |= state;
    // A null name becomes an empty one, and a longer name is cut to the limit before it is set.
    picture->set_name(std::string(name != nullptr ? name : "").substr(0, gui_frameobject_c::kNameLimit).c_str());
    f->add_object(picture, true);
    f->refresh_object_order();
    return handle_of(picture);
}

void* game_form_arena_c::create_picture(const char* texture, float width, float height) {
    gui_picture_c* picture = gui_picture_c::create(frame(), texture, 0.0f, 0.0f, false, nullptr);
    // One zero dimension is enough to keep the size the picture was created with: 64 by 0 does not
    // resize it.
    if (width != 0.0f && height != 0.0f) picture->size_to(width, height);
    return handle_of(picture);
}

void* game_form_arena_c::create_effect_mask(const char* texture, float width, float height, std::int32_t period,
                                            std::int32_t progress) {
    auto* mask = new gui_effect_mask_c(period, texture);
    mask->set_owner_frame(frame());
    mask->size_to(width, height);
    mask->set_cooldown(progress);
    return handle_of(mask);
}

void* game_form_arena_c::create_text_picture(const char16_t* text, float width, float height) {
    // A text area has 2 units each way at least.
    const std::int32_t w = std::max(2, arena_panel_local::panel_units(width));
    // For example 37.6 by 0.8 rounds to 38 by 1, and the minimum makes the texture 38 by 2. The
    // picture itself is still sized to 37.6 by 0.8 further down.
    const std::int32_t h = std::max(2, arena_panel_local::panel_units(height));
    gui_font_texture_c* texture = gui_font_texture_c::create(w, h, nullptr);
    const std::int32_t area[4] = {0, 0, w, h};
    texture->draw_text(frame(), "arena_panel_text", gui_font_texture_c::first_font(), text != nullptr ? text : u"", -1,
                       area, false);
    auto* picture = new gui_picture_c(true);
    picture->set_single_piece(texture->used_piece());  // the piece holds the texture
    picture->size_to(width, height);
    picture->gui_flags |= GUI_FRIGID;
    picture->set_owner_frame(frame());
    return handle_of(picture);
}

void game_form_arena_c::attach_object(void* holder, void* control, float x, float y, std::int32_t option) {
    if (holder == nullptr || control == nullptr) return;
    gui_frameobject_c* object = control_of(control);
    // A control attached somewhere already (the slot's overlay on a panel
    // filled again) leaves that place first: a chain never holds it twice.
    if (gui_frameobject_c* before = object->prev_attached) {
        // Unlinking B from the chain A, B, C joins A to C. B's own links are cleared, so what
        // followed it stays in the old chain and does not move along.
        before->next_attached = object->next_attached;
        if (object->next_attached != nullptr) object->next_attached->prev_attached = before;
        object->next_attached = object->prev_attached = nullptr;
    }
    control_of(holder)->attach_object(object, arena_panel_local::panel_units(x), arena_panel_local::panel_units(y),
                                      option == 1);
}

void* game_form_arena_c::next_attached(void* control) { return control_of(control)->next_attached_control(); }

void game_form_arena_c::show_object(void* control) { control_of(control)->show(); }

void game_form_arena_c::set_listener(void* control, std::unique_ptr<gui_listener_c> listener) {
    control_of(control)->set_extra_object(std::move(listener));
}

void game_form_arena_c::set_button_pictures(void* button, const char* normal, const char* hover, const char* pressed,
                                            const char* disabled) {
    auto* b = dynamic_cast<gui_button_c*>(control_of(button));
    if (b == nullptr) return;
    // The array order must match the index of picture(state): 0 normal, 1 hover, 2 pressed, 3
    // disabled.
    const char* looks[4] = {normal, hover, pressed, disabled};
    for (std::int32_t state = 0; state < 4; ++state) b->picture(state).SetTextureByName(looks[state], true, false);
}

// The handle must not be null here, whereas press_visual and release_visual do nothing for a null
// handle or a control that is no button.
bool game_form_arena_c::button_pressed(void* button) {
    return (control_of(button)->gui_flags & GUI_PRESSED_LOOK) != 0;
}

void game_form_arena_c::press_visual(void* button) {
    if (auto* b = dynamic_cast<gui_button_c*>(control_of(button))) b->press_visual();
}

void game_form_arena_c::release_visual(void* button) {
    if (auto* b = dynamic_cast<gui_button_c*>(control_of(button))) b->release_visual();
}

// The slot keeps a bare pointer and does not own the attack, so the attack must live as long as it
// stands here; clear_ability_buttons sets the slot back to null. Indices outside 0 to 2 are
// ignored.
void game_form_arena_c::set_special_slot(std::int32_t index, aa_attack_c* attack) {
    if (index >= 0 && index < 3) ability_state[index] = attack;
}

// The form keeps ownership of the overlay, so a caller may attach it but must not delete it.
void* game_form_arena_c::slot_overlay(std::int32_t index) {
    return index >= 0 && index < 3 ? ability_overlays[index].get() : nullptr;
}
