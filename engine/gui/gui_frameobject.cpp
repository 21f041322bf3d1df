/*
 * Gives gui controls their shared behaviour: chaining controls to a host, showing and hiding them,
 * and turning mouse buttons into events. The chain is a doubly linked list, and show, hide, takt
 * and update pass from a control to the ones after it. A mouse button goes through the pointer
 * position in virtual units, the flags, the rectangle and the pixel test, then to the owner frame,
 * which must be set before a control can be hit.
 */
#include "engine/gui/gui_frameobject.h"

#include "engine/gui/gui_frame.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"

bool gui_pointer_position(gui_point_s& out) {
    InputDeviceMouse_c* mouse = InputGetMouse();
    if (mouse == nullptr) return false;
    const InputDeviceMouse_c::Point p = mouse->GetPosition();
    out = {p.x, p.y};
    gui_screen_to_virtual(out);
    return true;
}

gui_frameobject_c::gui_frameobject_c(std::int32_t kind) : FrameObject_c(kind) {
    platform::D3DXMatrixIdentity(&transform);
}

namespace gui_frameobject_impl {

// Dismantles the chain from `member` on, deepest first.
void dismantle(gui_frameobject_c* member) {
    if (member == nullptr) return;
    dismantle(member->next_attached);
    // Both links are cleared before the delete because the destructor follows them itself: a stale
    // next_attached would make it dismantle a control already gone.
    member->next_attached = nullptr;
    member->prev_attached = nullptr;
    if (!member->not_owned) delete member;
}

}  // namespace gui_frameobject_impl

void gui_frameobject_c::detach_attached() {
    gui_frameobject_impl::dismantle(next_attached);
    next_attached = nullptr;
}

gui_frameobject_c::~gui_frameobject_c() {
    extra_.reset();
    // With A, B and C linked in that order, deleting B also deletes C if it is owned, and leaves A
    // as the last of the chain.
    gui_frameobject_c* predecessor = prev_attached;
    detach_attached();
    prev_attached = nullptr;
    if (predecessor != nullptr) predecessor->next_attached = nullptr;
}

bool gui_frameobject_c::contains_point(float px, float py) {
    if (owner_frame_ == nullptr) return false;
    const frame_position_s origin = owner_frame_->truncated_position();
    // Pointer and origin are whole numbers before the subtraction: with origin.x 100, x 10 and w
    // 20, a px of 130.9 counts as 30 and hits, while 131 misses.
    const float rx = static_cast<float>(static_cast<std::int32_t>(px) - origin.x);
    const float ry = static_cast<float>(static_cast<std::int32_t>(py) - origin.y);
    return rx >= x && rx <= x + w && ry >= y && ry <= y + h;
}

// A control already shown (hidden) at rest is left as it is: screens show
// or hide their controls every frame, and nearly always find them so.
void gui_frameobject_c::show() {
    // The chain goes first, since the early return below judges this control alone.
    if (next_attached != nullptr) next_attached->show();
    if ((gui_flags & GUI_HIDDEN) == 0 && alpha_at_rest(255)) return;
    set_alpha(255);
    gui_flags &= ~GUI_HIDDEN;
}

void gui_frameobject_c::hide() {
    if (next_attached != nullptr) next_attached->hide();
    if ((gui_flags & GUI_HIDDEN) != 0 && alpha_at_rest(0)) return;
    set_alpha(0);
    gui_flags |= GUI_HIDDEN;
}

bool gui_frameobject_c::is_mouse_over() {
    gui_point_s p{};
    if (!gui_pointer_position(p)) return false;
    if ((gui_flags & (GUI_FRIGID | GUI_INPUT_LOCKED)) != 0 || alpha() == 0) return false;
    const float px = static_cast<float>(p.x), py = static_cast<float>(p.y);
    return contains_point(px, py) && hit_test_pixel(px, py);
}

bool gui_frameobject_c::mouse_button(bool down, std::int32_t button) {
    if (!is_mouse_over() || owner_frame_ == nullptr) return false;
    std::int32_t event;
    switch (button) {
    case GUI_BUTTON_LEFT: event = down ? GUI_EVENT_LEFT_DOWN : GUI_EVENT_LEFT_UP; break;
    case GUI_BUTTON_RIGHT: event = down ? GUI_EVENT_RIGHT_DOWN : GUI_EVENT_RIGHT_UP; break;
    // A double click has no release event of its own; its release goes out as OTHER_UP.
    case GUI_BUTTON_DOUBLE_CLICK: event = down ? GUI_EVENT_DOUBLE_CLICK : GUI_EVENT_OTHER_UP; break;
    default: event = down ? GUI_EVENT_OTHER_DOWN : GUI_EVENT_OTHER_UP; break;
    }
    return owner_frame_->handle_event(static_cast<control_events_e>(event), name());
}

void gui_frameobject_c::takt(float dt, std::int32_t arg) {
    if (next_attached != nullptr) next_attached->takt(dt, arg);
}

void gui_frameobject_c::destroy() {
    if (Frame_c* frame = list_frame()) frame->detach_object(this);
    delete this;
}

void gui_frameobject_c::update(double dt) {
    if (next_attached != nullptr) next_attached->update(dt);
}

void gui_frameobject_c::attach_object(gui_frameobject_c* object, std::int32_t dx, std::int32_t dy, bool not_owned_) {
    if (object == nullptr || object == this) return;
    object->not_owned = not_owned_;
    object->move_to(x + static_cast<float>(dx), y + static_cast<float>(dy));
    // The walk to the end may start at a control that is itself attached, but the offset counts
    // from this control. The object must not be in the chain already, or the links would form a
    // loop.
    gui_frameobject_c* last = this;
    while (last->next_attached != nullptr) last = last->next_attached;
    last->next_attached = object;
    object->prev_attached = last;
}

void gui_frameobject_c::set_hint_str(const char16_t* text) {
    if (text != nullptr && text[0] != u'\0') {
        hint_ = text;
        gui_flags |= GUI_HAS_HINT;
    } else {
        hint_.clear();
        gui_flags &= ~GUI_HAS_HINT;
    }
}

void gui_frameobject_c::set_texts(const char* file, const char* label) {
    hint_file_ = file != nullptr ? file : "";
    hint_label_ = label != nullptr ? label : "";
}
