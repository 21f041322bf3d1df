/*
 * Builds a gui screen from its script and then runs it: clicks, hover events, hints, message
 * boxes, removals and timed expiry. Input walks the object list from the tail, while
 * refresh_object_order keeps the boxes in one run there and rebuilds boxes_ to match, so a change
 * to the list must be followed by it or by an edit of boxes_. For hints, update_hover picks the
 * control, show_hint shifts the request by the frame's position and show_message_box makes the
 * box. The frame remembers that box by id, which may go stale, but the hinted control by raw
 * pointer, which must be cleared when the control goes.
 */
#include "engine/gui/gui_frame.h"

#include "engine/gui/gui_text.h"

#include "engine/gui/floating_frameobject.h"
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_button_check.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_combobox.h"
#include "engine/gui/gui_masked_picture.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/files/path.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- gui_message_box_c ------------------------------------------------------------------

namespace gui_frame_impl {

// Null for a null object and for an object that is not a gui control, so callers test the result
// and skip the others.
gui_frameobject_c* as_control(FrameObject_c* o) { return dynamic_cast<gui_frameobject_c*>(o); }

}  // namespace gui_frame_impl

// ---- factory ----------------------------------------------------------------------------

FrameObject_c* gui_create_object(const char* type_name) {
    // strcmp must not be given null. Each match makes a new object, which belongs to the caller
    // until a frame links it.
    if (type_name == nullptr) return nullptr;
    if (std::strcmp(type_name, "picture") == 0) return new gui_picture_c(false);
    if (std::strcmp(type_name, "button") == 0) return new gui_button_c;
    if (std::strcmp(type_name, "resizing_picture") == 0) return new gui_resizing_picture_c;
    if (std::strcmp(type_name, "simple_text") == 0) return new gui_text_c;
    if (std::strcmp(type_name, "button_gt") == 0) return new gui_button_gt_c;
    if (std::strcmp(type_name, "button_check") == 0) return new gui_button_check_c;
    if (std::strcmp(type_name, "multitext") == 0) return new gui_multitext_c;
    if (std::strcmp(type_name, "combo_box") == 0) return new gui_combobox_c(0);
    if (std::strcmp(type_name, "masked_picture") == 0) return new gui_masked_picture_c;
    if (std::strcmp(type_name, "slider") == 0) return new gui_slider_c;
    return nullptr;
}

// The factory lives in the frames module, so that frame description scripts
// create gui controls once the gui layer has installed one.
void gui_set_object_factory(gui_object_factory_t factory) {
    set_object_factory(factory != nullptr ? factory : &gui_create_object);
}

// While the frames module still has its own default, the answer is gui_create_object, so a caller
// can save the result and hand it back to gui_set_object_factory.
gui_object_factory_t gui_object_factory() {
    const FrameObjectFactory_t f = object_factory();
    return f != &default_object_factory ? f : &gui_create_object;
}

// Returned by reference so that callers assign through it. build sets it and does not reset it;
// the destructor clears it if it still names the dying frame.
gui_frame_c*& gui_current_frame() {
    static gui_frame_c* frame = nullptr;
    return frame;
}

// The out pointer is written in every case, with null when the frame is null, the name is not
// found or the object found is not a gui control.
gui_frameobject_c* gui_frameobject_c::find_child(gui_frame_c* frame, const char* name, bool fatal,
                                                 gui_frameobject_c** out) {
    gui_frameobject_c* c = nullptr;
    if (frame != nullptr) c = gui_frame_impl::as_control(frame->find_object(name, fatal));
    if (out != nullptr) *out = c;
    return c;
}

// ---- gui_frame_c ------------------------------------------------------------------------

gui_frame_c::gui_frame_c() : Frame_c(false) {}

// The script runs inside this constructor, where virtual calls on the frame still reach
// gui_frame_c's versions and not the overrides of a derived frame.
gui_frame_c::gui_frame_c(const char* path, bool register_frame) : Frame_c(register_frame) { build(path); }

gui_frame_c::gui_frame_c(const char* path, float lifetime, bool register_frame)
    : Frame_c(register_frame), lifetime_(lifetime) {
    // Set before build, so the commands of the script already see a timed frame.
    gui_frame_flags |= kTimed;
    build(path);
}

// The name, then the current frame, then the script: the commands find the frame they fill through
// gui_current_frame, so it must be set before "exec". A null path gives an unnamed frame and runs
// nothing.
void gui_frame_c::build(const char* path) {
    // Stays empty when the path does not fit: 1023 characters still fit with the terminator, 1024
    // do not. The script is run either way.
    char name[1024] = {};
    if (path != nullptr && std::strlen(path) < sizeof name) {
        Path_c p(path);
        p.GetName(name);
    }
    set_name(name);
    gui_current_frame() = this;
    if (path != nullptr) ConsoleCallCommand("exec", path);
    // A script that ends inside a control still gets it.
    if (gui_current_object() != nullptr && gui_current_frame() == this) gui_end_current_object();
    refresh_object_order();
}

gui_frame_c::~gui_frame_c() {
    // Frame_c deletes the objects after this frame part is gone: they must
    // not unlink themselves from it then.
    for (gui_ffo_place_s& p : floating_)
        if (p.object != nullptr) p.object->unlist();
    // The slots hold plain pointers and own nothing, so clearing them deletes no object.
    floating_.clear();
    boxes_.clear();
    // Another frame may have been built since and taken the place; that one must stay.
    if (gui_current_frame() == this) gui_current_frame() = nullptr;
    // The hooks are cleared by hook_target_c; Frame_c deletes the objects.
}

std::uint32_t gui_frame_c::object_count() const {
    std::uint32_t n = 0;
    for (FrameObject_c* o = head(); o != nullptr; o = o->next()) ++n;
    return n;
}

// Index 0 is the head. An index past the end gives null: with three objects, index 3 steps off the
// tail.
FrameObject_c* gui_frame_c::object(std::uint32_t index) const {
    FrameObject_c* o = head();
    for (; o != nullptr && index > 0; --index) o = o->next();
    return o;
}

// Counts the boxes lying together at the tail and compares that with the count of all boxes. If
// they agree the order stands and only boxes_ is refilled; otherwise all boxes are moved to the
// tail.
void gui_frame_c::refresh_object_order() {
    boxes_.clear();
    // Called after every control a screen creates: with no box in the list,
    // or with every box already in the run at the tail, it touches nothing
    // but the boxes (a walk of the whole list each time made building a
    // screen quadratic).
    const std::uint32_t boxes = kept_on_top_count();
    if (boxes == 0) return;
    std::uint32_t run = 0;
    FrameObject_c* below = tail();
    for (; below != nullptr && below->keeps_on_top(); below = below->prev()) ++run;
    if (run == boxes) {
        // A null below means that the list holds nothing but boxes, so the run starts at the head.
        for (FrameObject_c* o = below != nullptr ? below->next() : head(); o != nullptr; o = o->next())
            boxes_.push_back(dynamic_cast<gui_message_box_c*>(o));
        return;
    }
    // Some box lies below another object: gather them all from the head.
    for (FrameObject_c* o = head(); o != nullptr; o = o->next())
        if (o->keeps_on_top()) boxes_.push_back(dynamic_cast<gui_message_box_c*>(o));
    // Each box goes to the tail in turn, last one first. From A, box1, B, box2 the list becomes A,
    // B, box2, box1. The next call finds a run of two and leaves it, so repeated calls do not flip
    // the order again.
    for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it) {
        Frame_c::detach_object(*it);
        Frame_c::add_object(*it, true);
    }
    // The list now ends with the boxes in reverse order; keep the array in
    // list order (reversed in place: assigning a vector its own reversed
    // range reads what it has just overwritten).
    std::reverse(boxes_.begin(), boxes_.end());
}

// With A, B, C from head to tail, reference B gives A, B, object, C, while reference C, the top,
// gives object, A, B, C.
void gui_frame_c::insert_object_before(gui_frameobject_c* object, gui_frameobject_c* reference) {
    if (object == nullptr) return;
    object->set_owner_frame(this);
    FrameObject_c* found = nullptr;
    for (FrameObject_c* o = top_object(); o != nullptr; o = o->prev())
        if (o == reference) {
            found = o;
            break;
        }
    // A null reference matches nothing and ends here too. An object given as its own reference
    // keeps its place.
    if (found == nullptr || found == object) return;
    if (found == top_object()) {
        Frame_c::add_object(object, false);
    } else {
        Frame_c::link_after(object, found);
    }
    refresh_object_order();
}

void gui_frame_c::delete_object(FrameObject_c* object) {
    if (object == nullptr) return;
    // Has to be asked before the deletion, which changes the top.
    const bool was_top = object == top_object();
    if (hint_owner_ == object) hint_owner_ = nullptr;
    Frame_c::delete_object(object);
    if (was_top) refresh_object_order();
    else
        boxes_.erase(std::remove(boxes_.begin(), boxes_.end(), object), boxes_.end());
}

// The membership test comes first, so an object of another frame is left alone, as is this frame's
// hint owner.
void gui_frame_c::remove_object(FrameObject_c* object) {
    if (!holds(object)) return;
    if (hint_owner_ == object) hint_owner_ = nullptr;
    Frame_c::delete_object(object);
    refresh_object_order();
}

// The object stays alive and is no longer among those the frame deletes. Taking one out cannot
// disturb the order of the rest, so dropping it from boxes_ is enough.
void gui_frame_c::detach_object_if_member(FrameObject_c* object) {
    if (!holds(object)) return;
    if (hint_owner_ == object) hint_owner_ = nullptr;
    Frame_c::detach_object(object);
    boxes_.erase(std::remove(boxes_.begin(), boxes_.end(), object), boxes_.end());
}

// The step to the next object is read after refresh returns, so a control must not delete or
// unlink itself there.
void gui_frame_c::refresh_objects(const char* name) {
    const bool every = name == nullptr || name[0] == '\0';
    for (FrameObject_c* o = top_object(); o != nullptr; o = o->prev())
        if (every || std::strcmp(o->name(), name) == 0)
            if (gui_frameobject_c* c = gui_frame_impl::as_control(o)) c->refresh();
}

// Goes on after the first match, since names may repeat. Unlike in refresh_objects, a null name
// matches nothing and "" matches just the objects with an empty name.
bool gui_frame_c::show_object(const char* name, bool show) {
    if (name == nullptr) return false;
    bool found = false;
    for (FrameObject_c* o = top_object(); o != nullptr; o = o->prev())
        if (std::strcmp(o->name(), name) == 0)
            if (gui_frameobject_c* c = gui_frame_impl::as_control(o)) {
                show ? c->show() : c->hide();
                found = true;
            }
    return found;
}

// A stale id finds no box, and the id is reset all the same.
void gui_frame_c::drop_hint_box() {
    if (gui_message_box_c* box = find_message_box(hint_box_)) remove_object(box);
    hint_box_ = -1;
}

bool gui_frame_c::on_mouse_button(bool down, std::int32_t button) {
    // Recorded before any control is asked, so their handlers already see the new state of the
    // button.
    if (button == GUI_BUTTON_LEFT) {
        if (down)
            gui_frame_flags |= kLeftHeld;
        else
            gui_frame_flags &= ~kLeftHeld;
    }
    for (FrameObject_c* o = top_object(); o != nullptr;) {
        // Read before the call, so the walk survives a control that deletes itself in its handler;
        // the object below must still be there.
        FrameObject_c* below = o->prev();
        if (gui_frameobject_c* c = gui_frame_impl::as_control(o); c != nullptr && c->mouse_button(down, button)) {
            if (hint_box_ != -1) drop_hint_box();
            return true;
        }
        o = below;
    }
    // No control took the button, hence the empty name.
    handle_event(GUI_EVENT_MISSED, "");
    return false;
}

// Visits every object even after one has taken the pointer, because those below still need their
// not-hovered events. The first hovered control with a hint that is not hidden becomes the
// candidate.
bool gui_frame_c::update_hover() {
    // Cleared for each pass, so a handler that sets it during the events below holds back the hint
    // for this pass alone.
    gui_frame_flags &= ~kHintSuppressed;
    bool over = false;
    gui_frameobject_c* candidate = nullptr;
    for (FrameObject_c* o = top_object(); o != nullptr;) {
        FrameObject_c* below = o->prev();
        gui_frameobject_c* c = gui_frame_impl::as_control(o);
        if (c == nullptr) {
            o = below;
            continue;
        }
        if (c->mouse_over(!over)) {
            if (!over) {
                if ((c->gui_flags & GUI_HAS_HINT) != 0 && (c->gui_flags & GUI_HIDDEN) == 0 && candidate == nullptr)
                    candidate = c;
                handle_event(GUI_EVENT_HOVERED, c->name());
                auto* picture = dynamic_cast<gui_picture_c*>(c);
                // A picture without a texture gets its hovered event but does not block: the
                // controls below may still take the pointer. Its hint, if it has one, keeps
                // precedence over theirs.
                if (picture == nullptr || !picture->texture_name().empty()) over = true;
            }
        } else if ((c->gui_flags & (GUI_FRIGID | GUI_INPUT_LOCKED)) != 0) {
            // A frigid or input-locked control refused the pointer, so its area is tested here to
            // tell "inside" from "not hovered". Without a pointer position it counts as not
            // hovered.
            gui_point_s p{};
            const bool inside = gui_pointer_position(p) &&
                                c->contains_point(static_cast<float>(p.x), static_cast<float>(p.y));
            handle_event(inside ? GUI_EVENT_INSIDE_FRIGID : GUI_EVENT_NOT_HOVERED, c->name());
        } else {
            handle_event(GUI_EVENT_NOT_HOVERED, c->name());
        }
        o = below;
    }
    hint_descriptor_s descriptor;
    // Asked before the suppression flag is read, so an override can still set that flag here.
    get_hint_descriptor(descriptor);
    if (candidate != nullptr && (gui_frame_flags & kHintSuppressed) == 0) {
        const bool suppressed = (candidate->gui_flags & GUI_HINT_SUPPRESSED) != 0;
        // show_hint leaves an open box as it is, so the box of the previous control must go first
        // or its text would stay.
        if (candidate != hint_owner_ || suppressed) drop_hint_box();
        if (!suppressed) show_hint(candidate->hint().c_str(), descriptor);
        hint_owner_ = candidate;
    } else if (hint_box_ != -1) {
        drop_hint_box();
    }
    return over;
}

// Asks keeps_on_top first, so the cast is made for likely boxes and not for every object.
gui_message_box_c* gui_frame_c::find_message_box(std::int32_t id) const {
    if (id == -1) return nullptr;
    for (FrameObject_c* o = top_object(); o != nullptr; o = o->prev())
        if (!o->keeps_on_top()) continue;
        else if (auto* box = dynamic_cast<gui_message_box_c*>(o); box != nullptr && box->id() == id) return box;
    return nullptr;
}

std::int32_t gui_frame_c::show_message_box(std::int32_t id, hint_descriptor_s descriptor, bool keep_open) {
    if (id == -1) {
        // The list owns the box from add_object on. When an id is given instead, the request is
        // not used and is destroyed on return, listeners included.
        auto* box = new gui_message_box_c(this, std::move(descriptor));
        Frame_c::add_object(box, true);
        refresh_object_order();
        if (!keep_open) box->start_close();
        return box->id();
    }
    gui_message_box_c* box = find_message_box(id);
    if (box == nullptr) return -1;
    if (!keep_open) box->start_close();
    return id;
}

void gui_frame_c::show_hint(const char16_t* text, const hint_descriptor_s& descriptor) {
    if (text == nullptr) {
        drop_hint_box();
        return;
    }
    // The copy leaves the listeners behind, so a hint box has none. The point is moved by the
    // frame's position, rounded to the nearest whole number with halves going to the even one by
    // default: 2.5 adds 2, 3.5 adds 4.
    hint_descriptor_s d = descriptor;
    d.x += static_cast<std::int32_t>(std::nearbyint(x));
    d.y += static_cast<std::int32_t>(std::nearbyint(y));
    d.text = text;
    // With a stale id show_message_box would answer -1 and make no box, and the hint would be
    // missing until the next call.
    if (hint_box_ != -1 && find_message_box(hint_box_) == nullptr) hint_box_ = -1;  // gone meanwhile
    hint_box_ = show_message_box(hint_box_, std::move(d), true);
}

// When the id is unknown the listener is deleted with the argument.
void gui_frame_c::set_message_box_part_object(std::int32_t id, bool first_part,
                                              std::unique_ptr<gui_listener_c> object) {
    if (gui_message_box_c* box = find_message_box(id)) box->set_part_object(first_part, std::move(object));
}

void gui_frame_c::delete_message_boxes() {
    // Gathered first, because deleting during the walk would lose the link to the next object.
    std::vector<gui_message_box_c*> doomed;
    doomed.reserve(4);
    for (FrameObject_c* o = top_object(); o != nullptr; o = o->prev())
        if (o->keeps_on_top())
            if (auto* box = dynamic_cast<gui_message_box_c*>(o)) doomed.push_back(box);
    for (gui_message_box_c* box : doomed) {
        // The id must be read while the box is still alive.
        if (box->id() == hint_box_) hint_box_ = -1;
        Frame_c::delete_object(box);
    }
    refresh_object_order();
}

// The flagged objects go before Frame_c::update, so they are not drawn once more.
void gui_frame_c::update(double dt) {
    bool deleted = false;
    for (FrameObject_c* o = head(); o != nullptr;) {
        FrameObject_c* next = o->next();
        if ((o->flags() & GUI_STATE_REMOVE) != 0) {
            if (hint_owner_ == o) hint_owner_ = nullptr;
            Frame_c::delete_object(o);
            deleted = true;
        }
        o = next;
    }
    if (deleted) refresh_object_order();
    Frame_c::update(dt);
}

void gui_frame_c::update_objects(float dt, std::int32_t arg) {
    refresh_object_order();
    for (FrameObject_c* o = top_object(); o != nullptr;) {
        FrameObject_c* below = o->prev();
        if (gui_frameobject_c* c = gui_frame_impl::as_control(o)) c->takt(dt, arg);
        o = below;
    }
    if ((gui_frame_flags & kTimed) != 0) {
        // Expiry needs a value below zero: a lifetime of 1.0 with steps of 0.5 gives 0.5, 0.0 and
        // -0.5, so the third call is the first to report it. The value is not reset, so later
        // calls report it again.
        lifetime_ -= dt;
        if (lifetime_ < 0.0f) on_lifetime_expired();
    }
}

// The default puts the tag back as text: tag "a" with parameter "b" gives "{a=b}", and an empty
// parameter gives "{a=}".
void gui_frame_c::resolve_tag_text(std::u16string& result, const char* control_name, const std::u16string& tag,
                                   const std::u16string& param) {
    (void)control_name;
    result = u"{" + tag + u"=" + param + u"}";
}

void gui_frame_c::resolve_tag_picture(std::string& result, const char* control_name) {
    (void)control_name;
    result = "unknown_picture.png";
}

// Sets just these two fields; the point, padding and anchor stay as the caller had them. The
// default flags contain neither kOk nor kOkCancel, so the box gets no buttons.
void gui_frame_c::get_hint_descriptor(hint_descriptor_s& descriptor) {
    descriptor.flags = hint_descriptor_s::kDefaultHintFlags;
    descriptor.style = 0;
}

// The passes above ignore the result; an override acts through what it does during the call.
bool gui_frame_c::handle_event(control_events_e event, const char* control_name) {
    (void)event, (void)control_name;
    return false;
}
