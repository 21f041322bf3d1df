/*
 * Switches between two sets of four state pictures by one checked_ flag and sends the events and
 * sound of each toggle. variant_mouse_button calls completed_click at the end of a left click, and
 * update draws from the set that checked_ selects. The companion control is looked up by name in
 * the owner frame at each use, so no pointer to it is held between calls.
 */
#include "engine/gui/gui_button_check.h"

#include "engine/gui/gui_frame.h"

gui_button_check_c::gui_button_check_c()
    : gui_frameobject_c(GUI_KIND_CHECK_BUTTON),
      checked_pictures_{gui_picture_c(false), gui_picture_c(false), gui_picture_c(false), gui_picture_c(false)} {
    set_sound(SOUND_CHECKED, "default_button_sound_checked");
    set_sound(SOUND_UNCHECKED, "default_button_sound_unchecked");
}

gui_button_check_c::~gui_button_check_c() = default;

gui_frameobject_c* gui_button_check_c::linked_object() const {
    gui_frame_c* frame = owner_frame();
    if (frame == nullptr || linked_object_name_.empty()) return nullptr;
    // Object names are 8-bit.
    std::string name;
    for (char16_t c : linked_object_name_) name.push_back(static_cast<char>(c));
    auto* o = dynamic_cast<gui_frameobject_c*>(frame->find_object(name.c_str()));
    // A button that names itself gets null; otherwise is_mouse_over would call itself without end.
    return o != this ? o : nullptr;
}

void gui_button_check_c::set_position(float px, float py) {
    gui_button_c::set_position(px, py);
    for (gui_picture_c& p : checked_pictures_) p.move_to(px, py);
}

void gui_button_check_c::set_parts_alpha(std::uint8_t alpha) {
    for (gui_picture_c& p : checked_pictures_) p.set_alpha(alpha);
    if (gui_frameobject_c* linked = linked_object()) linked->set_alpha(alpha);
}

void gui_button_check_c::show() {
    set_parts_alpha(255);
    gui_button_c::show();
}

void gui_button_check_c::hide() {
    set_parts_alpha(0);
    gui_button_c::hide();
}

bool gui_button_check_c::is_mouse_over() {
    if (gui_frameobject_c::is_mouse_over()) return true;
    gui_frameobject_c* linked = linked_object();
    return linked != nullptr && linked->is_mouse_over();
}

void gui_button_check_c::set_owner_frame(gui_frame_c* frame) {
    gui_button_c::set_owner_frame(frame);
    for (gui_picture_c& p : checked_pictures_) p.set_owner_frame(frame);
}

void gui_button_check_c::completed_click() {
    gui_frame_c* frame = owner_frame();
    gui_frameobject_c::mouse_button(false, GUI_BUTTON_LEFT);
    // Handlers of this event still read the old checked(); those of the event after the toggle
    // read the new one.
    if (frame != nullptr) frame->handle_event(GUI_EVENT_CLICK, name());
    checked_ = checked_ != 0 ? 0 : 1;
    if (frame != nullptr) frame->handle_event(checked_ != 0 ? GUI_EVENT_CHECKED : GUI_EVENT_UNCHECKED, name());
    play_sound(sound(checked_ != 0 ? SOUND_CHECKED : SOUND_UNCHECKED));
    invoke_button_action();
}

void gui_button_check_c::update(double dt) {
    const std::int32_t s = state();
    if (s < 4) {
        (checked_ != 0 ? checked_picture(s) : picture(s)).update(dt);
        label(s).update(dt);
    } else {
        // State 5 gives (5 - 4) & 3 = 1; the mask keeps the index within the four pictures.
        checked_picture((s - 4) & 3).update(dt);
    }
    gui_frameobject_c::update(dt);
}
