/*
 * Implements the fade state machine behind each object, the objects' place in their frame's list,
 * and the global front-to-back list of registered frames. Frame_c::update walks its objects head
 * to tail, moves each to screen coordinates, lets it step its fade and draw, and puts its own
 * position back. A frame built from a script publishes itself in the frames module while the
 * script runs, and joins the global list only afterwards. Objects and frames hold raw links to
 * each other, so whatever destroys an object must also unlink it and clear the drag pointer.
 */
#include "engine/qvt/frames/frame.h"
#include "engine/qvt/frames/frame_util.h"

#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/path.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace frame_impl {

// The static is initialised on first use, so frames constructed during start-up of other
// translation units still find a valid head. A reference is returned because linking and unlinking
// overwrite the head itself.
Frame_c*& list_head() {
    static Frame_c* head = nullptr;
    return head;
}

}  // namespace frame_impl

// ---- FrameActivator_c -------------------------------------------------------------------

FrameActivator_c::FrameActivator_c() { set_alpha(255); }

// Without the fade-colour flag the fader settles at alpha / 255 whatever the state: 51 gives 0.2.
// A switch in progress then has no time left and completes at the next update. With the flag, the
// state decides where the fade and the colour stand.
void FrameActivator_c::set_alpha(std::int32_t a) {
    alpha_ = a < 0 ? 0 : a > 255 ? 255 : a;
    const float v = static_cast<float>(alpha_) / 255.0f;
    if ((flags_ & FRAME_STATE_FADE_COLOUR) == 0) {
        fader_.value = fader_.target = v;
        fader_.remaining = 0.0;
        // The update would set it anyway; readers between updates see it too.
        set_colour_alpha(static_cast<std::uint32_t>(alpha_));
        return;
    }
    switch (state_) {
    case STATE_ON:
        fader_.value = fader_.target = v;
        fader_.remaining = 0.0;
        set_colour_alpha(static_cast<std::uint32_t>(alpha_));
        break;
    case STATE_OFF:
        fader_.value = fader_.target = 0.0f;
        fader_.remaining = 0.0;
        set_colour_alpha(0);
        break;
    // The full activation time is passed, yet repeated calls do not stretch the fade:
    // ValueFader_SetTarget leaves a fade to the same target alone when it ends sooner.
    case STATE_SWITCHING_ON: ValueFader_SetTarget(&fader_, &v, activation_time_); break;
    case STATE_SWITCHING_OFF: ValueFader_SetTarget(&fader_, &v, deactivation_time_); break;
    default: break;
    }
}

void FrameActivator_c::set_state(std::uint32_t s) {
    const float max = static_cast<float>(alpha_) / 255.0f;
    if (s == STATE_SWITCHING_ON || s == STATE_SWITCHING_OFF) {
        double t = 0.0;
        float target = 0.0f;
        if (s == STATE_SWITCHING_ON) {
            // The time is the part of a full fade still to go. With alpha 255, a 1 s activation
            // time and the fader at 0.25, t is 0.75 s and the rate below is 0.75 / 0.75 = 1 unit
            // per second. Alpha 0 would divide by zero, hence the test.
            t = max > 0.0f ? (1.0 - fader_.value / max) * activation_time_ : 0.0;
            target = max;
        } else {
            // Fading out from 0.25 with alpha 255 and a 1 s deactivation time takes 0.25 s, at a
            // rate of -1 per second.
            t = max > 0.0f ? fader_.value / max * deactivation_time_ : 0.0;
        }
        fader_.target = target;
        // t is zero or negative when the fader already stands at or beyond the end, for example
        // above a lowered alpha, or when the fade time is 0. The value then jumps, which also
        // keeps the division by t valid.
        if (t > 0.0) {
            fader_.remaining = t;
            fader_.rate = static_cast<float>((target - fader_.value) / t);
        } else {
            fader_.value = target;
            fader_.remaining = 0.0;
        }
    }
    state_ = s;
}

// Requests in the direction already taken are ignored, so calling this every tick does not restart
// a fade. A reversal halfway starts from the fader's present value, because set_state reads it.
void FrameActivator_c::activate(bool on, bool uncovered) {
    (void)uncovered;
    switch (state_) {
    case STATE_ON:
    case STATE_SWITCHING_ON:
        if (!on) set_state(STATE_SWITCHING_OFF);
        break;
    case STATE_OFF:
    case STATE_SWITCHING_OFF:
        if (on) set_state(STATE_SWITCHING_ON);
        break;
    default: break;
    }
}

bool FrameActivator_c::is_on() const {
    return (flags_ & FRAME_STATE_HIDDEN) == 0 && (state_ == STATE_ON || state_ == STATE_SWITCHING_ON);
}

void FrameActivator_c::update(double dt) {
    if (state_ == STATE_SWITCHING_ON || state_ == STATE_SWITCHING_OFF) {
        if (!ValueFader_Advance(&fader_, dt)) {
            // With the fade-colour flag but not the follow flag, the colour's alpha keeps its old
            // value during the fade and changes in one step here, when the fade ends. This must
            // read state_ before the next statement settles it.
            if ((flags_ & FRAME_STATE_FADE_FOLLOW) == 0)
                set_colour_alpha(state_ == STATE_SWITCHING_ON ? static_cast<std::uint32_t>(alpha_) : 0u);
            state_ = state_ == STATE_SWITCHING_ON ? STATE_ON : STATE_OFF;
        }
    }
    if ((flags_ & FRAME_STATE_FADE_COLOUR) == 0) {
        set_colour_alpha(static_cast<std::uint32_t>(alpha_));
    } else if ((flags_ & FRAME_STATE_FADE_FOLLOW) != 0) {
        // Truncated, so 0.5 gives 127. The range is tested before the cast because converting a
        // negative float to unsigned is undefined, and because set_colour_alpha keeps only the low
        // byte, where 256 would become 0.
        const float a = std::trunc(fader_.value * 255.0f);
        set_colour_alpha(a <= 0.0f ? 0u : a >= 255.0f ? 255u : static_cast<std::uint32_t>(a));
    }
}

void FrameActivator_c::reset_off() {
    state_ = STATE_OFF;
    fader_.value = fader_.target = 0.0f;
    fader_.remaining = 0.0;
}

void FrameActivator_c::set_flags(std::uint32_t mask, bool set) {
    if (set)
        flags_ |= mask;
    else
        flags_ &= ~mask;
}

// ---- FrameObject_c ----------------------------------------------------------------------

FrameObject_c::FrameObject_c(std::int32_t kind) : kind_(kind) {}

// Covers objects deleted directly. After Frame_c::delete_object on the holding frame, list_ is
// already null and nothing is left to do.
FrameObject_c::~FrameObject_c() {
    if (list_ != nullptr) list_->object_gone(this);
}

// Works before or after linking: a linked object is counted here, an unlinked one when add_object
// or link_after takes it in. The early return prevents a second count, which unlink would never
// take back.
void FrameObject_c::mark_kept_on_top() {
    if (keeps_on_top_ != 0) return;
    keeps_on_top_ = 1;
    if (list_ != nullptr) ++list_->kept_on_top_;
}

// Both edges count as inside, so two abutting objects are both hit on their shared edge; object_at
// then prefers the one nearer the tail.
bool FrameObject_c::hit_test(std::int32_t px, std::int32_t py) {
    const FramePoint_s p = ModuleFrames_c::get()->normalized_point(px, py);
    return x <= p.x && p.x <= x + w && y <= p.y && p.y <= y + h;
}

bool FrameObject_c::wants_event(std::int32_t event) {
    if ((flags() & FRAME_STATE_DRAGGABLE) != 0) return true;
    return event == FRAME_MOUSE_LEFT_DOWN || event == FRAME_MOUSE_RIGHT_DOWN;
}

bool FrameObject_c::contains_point(float px, float py) {
    return px >= x && px <= x + w && py >= y && py <= y + h;
}

void FrameObject_c::set_position(float px, float py) {
    x = px;
    y = py;
}

void FrameObject_c::begin_render(FrameObject_c* previous) {
    if (previous != nullptr) {
        if (previous->render_group() == render_group() && previous->kind() == kind()) return;
        // The previous object closes its own state before this one opens another. The last object
        // drawn has no successor, so Frame_c::update closes it after the loop.
        previous->end_render_state();
    }
    begin_render_state();
}

void FrameObject_c::update(double dt) {
    FrameActivator_c::update(dt);
    if ((flags() & FRAME_STATE_NO_SNAP) != 0) return;
    // Truncation goes toward zero, so the half pixel takes the sign of the coordinate: 0.3 is
    // 307.2 pixels and becomes 307.5 / 1024, and -0.3 becomes -307.5 / 1024. Zero takes the
    // negative half. Snapping a snapped position again leaves it on the same pixel centre.
    const float sx = x > 0.0f ? 0.5f : -0.5f;
    const float sy = y > 0.0f ? 0.5f : -0.5f;
    x = (std::trunc(x * 1024.0f) + sx) / 1024.0f;
    y = (std::trunc(y * 768.0f) + sy) / 768.0f;
}

void FrameObject_c::set_name(const char* name) {
    frame_copy_cut(name_, kNameLimit, name);
    if (list_ != nullptr) list_->restamp();
}

void FrameObject_c::set_template(const char* file_name) {
    from_template_ = 1;
    frame_copy_cut(template_name_, kTemplateNameLimit, file_name);
}

void FrameObject_c::set_tooltip(const char* name) {
    tooltip_ = name != nullptr && name[0] != '\0' ? ModuleFrames_c::get()->find_tooltip(name) : nullptr;
}

void FrameObject_c::tick_click_timers(double dt) {
    // A timer at 0 takes one more step to below zero and then stays there; click_timer_running
    // treats both as stopped.
    for (float& t : click_timers_)
        if (t >= 0.0f) t = static_cast<float>(t - dt);
}

// ---- Frame_c: life and lists ------------------------------------------------------------

Frame_c::Frame_c(bool register_frame) : registered_(register_frame) {
    restamp();
    if (registered_) link_frame_at_head();
}

// One counter serves all frames and starts at 1, so no two stamps are equal and 0 can stand for no
// stamp yet.
void Frame_c::restamp() {
    static std::uint64_t last = 0;
    objects_stamp_ = ++last;
}

// registered_ stays false until the script has finished, so a bring_to_front issued by the script
// does nothing and the half-built frame is not on the global list.
Frame_c::Frame_c(const char* script_path, bool register_frame) : registered_(false) {
    restamp();
    char name[1024] = {};
    // The name is taken only from a path shorter than the buffer; a longer or null path leaves the
    // frame with an empty name.
    if (script_path != nullptr && std::strlen(script_path) < sizeof name) {
        Path_c p(script_path);
        p.GetName(name);
    }
    set_name(name);
    ModuleFrames_c* m = ModuleFrames_c::get();
    // Saved and put back after the run, so a script that builds another frame carries on with its
    // own frame afterwards.
    Frame_c* const outer = m->building_frame;
    const char* const outer_script = m->building_script;
    m->building_frame = this;
    m->building_script = script_path != nullptr ? script_path : "";
    const bool ran = ConsoleCallCommand("exec", script_path != nullptr ? script_path : "");
    // An object the script left open has no frame to go to.
    if (m->current_object != nullptr && m->building_frame == this && outer == nullptr) {
        Warning("Frame script [%s] ends inside object [%s]; the object is dropped", m->building_script,
                m->current_object->name());
        // Only the outermost build drops the open object; in a nested build it is left for the
        // enclosing one. The pointer is cleared so that no later script works on the deleted
        // object.
        delete m->current_object;
        m->current_object = nullptr;
    }
    m->building_frame = outer;
    m->building_script = outer_script;
    if (!ran) FatalError("Frame_c::Frame_c : ConsoleExec [%s] failed", script_path != nullptr ? script_path : "");
    registered_ = register_frame;
    if (registered_) link_frame_at_head();
}

Frame_c::~Frame_c() {
    ModuleFrames_c* m = ModuleFrames_c::get();
    // A frame destroyed while its own script runs must not remain the target for further objects.
    if (m->building_frame == this) m->building_frame = nullptr;
    delete_all_objects();
    if (registered_) unlink_frame();
}

void Frame_c::link_frame_at_head() {
    Frame_c*& head = frame_impl::list_head();
    prev_frame_ = nullptr;
    next_frame_ = head;
    if (head != nullptr) head->prev_frame_ = this;
    head = this;
}

// The frame must be on the list. For an unlinked frame both links are null, so it would pass for
// the head and the whole list would be lost; callers therefore test registered_ first.
void Frame_c::unlink_frame() {
    Frame_c*& head = frame_impl::list_head();
    (prev_frame_ != nullptr ? prev_frame_->next_frame_ : head) = next_frame_;
    if (next_frame_ != nullptr) next_frame_->prev_frame_ = prev_frame_;
    prev_frame_ = next_frame_ = nullptr;
}

void Frame_c::set_name(const char* name) { frame_copy_cut(name_, kNameLimit, name); }

// The object must be in this list. Its links are cleared because add_object sets only one of them
// and relies on the other being null.
void Frame_c::unlink(FrameObject_c* o) {
    restamp();
    (o->prev_ != nullptr ? o->prev_->next_ : head_) = o->next_;
    (o->next_ != nullptr ? o->next_->prev_ : tail_) = o->prev_;
    o->next_ = o->prev_ = nullptr;
    o->list_ = nullptr;
    kept_on_top_ -= o->keeps_on_top_;
}

// Runs from the object's base destructor, when its derived parts are already gone, so only its
// address and base members may be used here.
void Frame_c::object_gone(FrameObject_c* o) {
    if (dragged_ == o) dragged_ = nullptr;
    detach_object(o);
}

void Frame_c::add_object(FrameObject_c* object, bool at_end) {
    if (object == nullptr) return;
    restamp();
    // This also applies when the object is already in this frame, so adding it again moves it to
    // the chosen end. The old list's kept-on-top count drops before the new one rises.
    if (object->list_ != nullptr) object->list_->unlink(object);
    object->list_ = this;
    kept_on_top_ += object->keeps_on_top_;
    if (at_end) {
        object->prev_ = tail_;
        (tail_ != nullptr ? tail_->next_ : head_) = object;
        tail_ = object;
    } else {
        object->next_ = head_;
        (head_ != nullptr ? head_->prev_ : tail_) = object;
        head_ = object;
    }
}

void Frame_c::link_after(FrameObject_c* object, FrameObject_c* reference) {
    // The reference is checked before anything changes, so a refused call leaves the object in its
    // old list.
    if (object == nullptr || object == reference || !holds(reference)) return;
    restamp();
    if (object->list_ != nullptr) object->list_->unlink(object);
    object->list_ = this;
    kept_on_top_ += object->keeps_on_top_;
    object->prev_ = reference;
    // Read only after the object has been unlinked. If it already stood right behind the
    // reference, next_ would otherwise be the object itself and the list would loop. Moving C
    // after A in A, B, C gives A, C, B.
    object->next_ = reference->next_;
    (reference->next_ != nullptr ? reference->next_->prev_ : tail_) = object;
    reference->next_ = object;
}

void Frame_c::detach_object(FrameObject_c* object) {
    if (holds(object)) unlink(object);
}

void Frame_c::delete_object(FrameObject_c* object) {
    if (object == nullptr) return;
    if (dragged_ == object) dragged_ = nullptr;
    // An object held by another frame is not touched here; its destructor then unlinks it from
    // that frame.
    detach_object(object);
    delete object;
}

void Frame_c::delete_all_objects() {
    while (head_ != nullptr) delete_object(head_);
}

void Frame_c::restore_resources() {
    for (FrameObject_c* o = head_; o != nullptr; o = o->next_) o->restore_resources();
}

void Frame_c::release_resources() {
    for (FrameObject_c* o = head_; o != nullptr; o = o->next_) o->release_resources();
}

FrameObject_c* Frame_c::find_object(const char* name, bool fatal) const {
    if (name != nullptr)
        for (FrameObject_c* o = head_; o != nullptr; o = o->next_)
            if (std::strcmp(o->name_, name) == 0) return o;
    if (fatal)
        FatalError("UI: Frame object [%s] not found on the frame [%s], please check your media",
                   name != nullptr ? name : "", name_);
    return nullptr;
}

FrameObject_c* Frame_c::object_at(std::int32_t px, std::int32_t py) const {
    // Objects nearer the tail are drawn later and so lie on top, which is why the search starts
    // there.
    for (FrameObject_c* o = tail_; o != nullptr; o = o->prev_)
        if (o->hit_test(px, py)) return o;
    return nullptr;
}

// Repeated calls cycle through a stack. With A, B and C under the point from tail to head, A gives
// B, B gives C, and C or null gives A. A lone object is returned again.
FrameObject_c* Frame_c::next_object_at(std::int32_t px, std::int32_t py, FrameObject_c* current) const {
    FrameObject_c* first = nullptr;
    bool after_current = false;
    for (FrameObject_c* o = tail_; o != nullptr; o = o->prev_) {
        if (!o->hit_test(px, py)) continue;
        if (first == nullptr) first = o;
        if (after_current) return o;
        if (o == current) after_current = true;
    }
    return first;
}

// ---- Frame_c: virtual defaults ----------------------------------------------------------

bool Frame_c::on_click(const char* name) {
    (void)name;
    return false;
}
bool Frame_c::on_right_click(const char* name) {
    (void)name;
    return false;
}
bool Frame_c::on_double_click(const char* name) {
    (void)name;
    return false;
}
bool Frame_c::on_right_double_click(const char* name) {
    (void)name;
    return false;
}
bool Frame_c::on_drag_start(const char* name) {
    (void)name;
    return false;
}
bool Frame_c::on_drop(const char* dragged, const char* target) {
    (void)dragged;
    (void)target;
    return false;
}
bool Frame_c::on_drop_fallback(const char* dragged, const char* target) {
    (void)dragged;
    (void)target;
    return false;
}
bool Frame_c::get_hint(FrameHint_s* hint) {
    (void)hint;
    return false;
}

// Every path answers false, so the default takes the key even when it clicks nothing, and
// on_click's result is ignored.
bool Frame_c::on_key(std::uint8_t code, bool pressed, std::uint32_t modifiers) {
    if (!pressed || modifiers != 0) return false;
    if (code == 1)
        on_click("btn_cancel");
    else if (code == 28 || code == 156)
        on_click("btn_ok");
    return false;
}

bool Frame_c::on_char(std::uint32_t ch) {
    for (FrameObject_c* o = head_; o != nullptr; o = o->next_)
        if (o->on_char(ch)) return true;
    return false;
}

// ---- Frame_c: drawing, switching, ordering ----------------------------------------------

void Frame_c::update(double dt) {
    if ((flags_ & kActive) == 0) return;
    if ((flags_ & kButtons) != 0) takt(dt);
    FrameObject_c* previous = nullptr;
    std::int32_t previous_group = 0;
    for (FrameObject_c* o = head_; o != nullptr;) {
        // Read before the object's update, so one that relinks itself does not send the walk to
        // another part of the list.
        FrameObject_c* const next = o->next_;
        if (o->is_visible()) {
            const std::int32_t group = o->render_group();
            const float home[2] = {o->x, o->y};
            const float screen[2] = {x + home[0], y + home[1]};
            o->set_position_vec(screen);
            o->begin_render(previous);
            // Only the next visible object is clipped. Hidden objects in between are skipped
            // without using up the clip, because previous_group changes only for drawn ones.
            const bool clip = previous_group == 5 && previous != nullptr;
            if (clip) {
                std::int32_t r[4];
                ModuleFrames_c::get()->pixel_rect(previous->get_rect(), r);
                const platform::RECT rect{r[0], r[1], r[2], r[3]};
                RenderSetScissor(&rect);
            }
            o->update(dt);
            if (clip) {
                // A batching kind has only queued its vertices: draw them
                // while the scissor still stands, and keep the batch open.
                if (const std::int32_t primitive = DrawGetPrimitive(); primitive >= 0) {
                    DrawEnd();
                    DrawBegin(static_cast<platform::D3DPRIMITIVETYPE>(primitive));
                }
                RenderSetScissor(nullptr);
            }
            // Stored positions are relative to the frame origin. Restoring them also undoes the
            // pixel snap, which would otherwise build up from one update to the next.
            o->set_position_vec(home);
            previous = o;
            previous_group = group;
        }
        o = next;
    }
    if (previous != nullptr) previous->end_render_state();
}

void Frame_c::set_takt(bool on) {
    if ((flags_ & kActive) == 0) return;
    if (on)
        flags_ |= kButtons;
    else
        flags_ &= ~kButtons;
}

void Frame_c::set_active(bool on) {
    // Read before the flags are overwritten. Switching off a frame that is already off skips the
    // resets and on_deactivate, whereas switching on one that is already on brings it forward and
    // runs on_activate again.
    const bool was_on = flags_ != 0;
    flags_ = on ? kAllOn : 0;
    for (FrameObject_c* o = head_; o != nullptr; o = o->next_)
        if (o->kind() == FRAME_KIND_PARTICLE)
            if (FrameParticleSwitch_c* p = o->particle_instance()) p->set_running(on);
    if (on) {
        bring_to_front();
        on_activate();
        skip_input_once_ = 1;
        return;
    }
    if (!was_on) return;
    for (FrameObject_c* o = head_; o != nullptr; o = o->next_) {
        o->reset_off();
        o->stop_click_timer(false);
        o->stop_click_timer(true);
    }
    // The drag is ended before on_deactivate, so the frame's own handler runs with its objects
    // already reset.
    abort_drag();
    on_deactivate();
}

void Frame_c::bring_to_front() {
    if (!registered_) return;
    unlink_frame();
    link_frame_at_head();
    // Topmost frames stay in front, in their order.
    static std::vector<Frame_c*> scratch;
    if (scratch.capacity() < 1024) scratch.reserve(1024);
    scratch.clear();
    for (Frame_c* f = frame_impl::list_head(); f != nullptr; f = f->next_frame_)
        if (f->topmost_ != 0) scratch.push_back(f);
    // Walked backwards because each link goes to the head. If F is raised over T1, A, T2 with T1
    // and T2 topmost, the list is first F, T1, A, T2; linking T2 and then T1 gives T1, T2, F, A. A
    // raised topmost frame leads the others.
    for (auto it = scratch.rbegin(); it != scratch.rend(); ++it) {
        (*it)->unlink_frame();
        (*it)->link_frame_at_head();
    }
}

// ---- the frame list ---------------------------------------------------------------------

Frame_c* first_frame() { return frame_impl::list_head(); }

Frame_c* find_frame(const char* name) {
    if (name == nullptr) return nullptr;
    for (Frame_c* f = first_frame(); f != nullptr; f = f->next_frame())
        if (std::strcmp(f->name(), name) == 0) return f;
    return nullptr;
}

void deactivate_frames_except(Frame_c* keep) {
    for (Frame_c* f = first_frame(); f != nullptr;) {
        // Saved first because set_active calls the virtual on_deactivate, which could unlink or
        // delete the frame.
        Frame_c* const next = f->next_frame();
        if (f != keep && f->flags() != 0) f->set_active(false);
        f = next;
    }
}

void set_frames_input_except(bool on, Frame_c* keep) {
    for (Frame_c* f = first_frame(); f != nullptr; f = f->next_frame()) {
        if (f == keep || !f->is_active()) continue;
        // The active flag is left alone, so the frame is still drawn: flags 7 become 1 when input
        // goes off and 7 again when it returns. Frames with flags 0 were skipped and stay off.
        f->set_flags(on ? f->flags() | Frame_c::kMouse | Frame_c::kButtons
                        : f->flags() & ~(Frame_c::kMouse | Frame_c::kButtons));
    }
}

void move_frame_after(Frame_c* frame, Frame_c* after) {
    if (frame == nullptr || after == nullptr || frame == after || !frame->registered_ || !after->registered_) return;
    // Unlinking comes first so that after->next_frame_ cannot be the frame itself, and it moves
    // the head on if the frame was in front. The head needs no further care, since the frame lands
    // behind another one. Topmost order is not re-established here.
    frame->unlink_frame();
    frame->prev_frame_ = after;
    frame->next_frame_ = after->next_frame_;
    if (after->next_frame_ != nullptr) after->next_frame_->prev_frame_ = frame;
    after->next_frame_ = frame;
}

Frame_c* current_building_frame() { return ModuleFrames_c::get()->building_frame; }
