// The per-tick pass over the registered frames: input front to back with the
// tick's shared state deciding what frames further back still see, the
// tooltip and hint timers, then drawing back to front.
#include "engine/qvt/frames/frame_mesh.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/render/render_ops.h"

namespace frames_input_impl {

bool& enabled() {
    static bool on = true;
    return on;
}

void (*&callback())(double) {
    static void (*cb)(double) = nullptr;
    return cb;
}

// DirectInput codes of the modifier keys.
constexpr unsigned kLeftCtrl = 0x1D, kRightCtrl = 0x9D, kLeftShift = 0x2A, kRightShift = 0x36, kLeftAlt = 0x38,
                   kRightAlt = 0xB8;

}  // namespace frames_input_impl

// One state serves all frames: each process_input() reads what the frames in front of it wrote
// during the same tick.
FrameTickState_s& frame_tick_state() {
    static FrameTickState_s state;
    return state;
}

void set_frames_callback(void (*cb)(double dt)) { frames_input_impl::callback() = cb; }
bool mouse_over_ui() { return frame_tick_state().mouse_over_opaque; }
bool ui_has_mouse() { return frame_tick_state().ui_has_mouse; }
void set_frames_enabled(bool on) { frames_input_impl::enabled() = on; }
bool frames_enabled() { return frames_input_impl::enabled(); }

void update_all_frames(double dt) {
    FrameTickState_s& s = frame_tick_state();
    ModuleFrames_c* m = ModuleFrames_c::get();
    // Last tick's tooltip and hint id must be saved before the resets below, because the timers
    // further down compare against them.
    s.previous_candidate = s.tooltip_candidate;
    s.previous_hint = s.hint.id;
    s.blink_clock += dt;
    if (s.blink_clock > 1.0) s.blink_clock = 0.0;
    // These flags describe a single tick. ui_press_held is left out on purpose of the reset: it
    // has to last from the press to the release, which usually fall in different ticks.
    s.mouse_consumed = s.keys_blocked = s.mouse_over_opaque = s.wheel_claimed = false;
    s.over_clickable = s.hint_requested = false;
    s.tooltip_candidate = nullptr;
    s.hint = FrameHint_s{};

    const bool on = frames_input_impl::enabled();
    if (on) {
        for (Frame_c* f = first_frame(); f != nullptr;) {
            // Taken before the handlers run, so the walk does not rely on f's links afterwards.
            Frame_c* const next = f->next_frame();
            f->process_input(dt);
            f = next;
        }
        if (m->cursor_manager != nullptr) m->cursor_manager->set_over_clickable(s.over_clickable);
        // A press consumed by the UI keeps the mouse with the UI until a release arrives, even if
        // the pointer leaves the frame; a wheel claim lasts one tick.
        s.ui_has_mouse = s.ui_press_held || s.wheel_claimed;
    }

    // A new candidate restarts the countdown and an unchanged one continues it. With a delay of
    // 0.5 and ticks of 0.25, the first tick sets 0.5 and two more bring it to 0, when
    // current_tooltip() starts returning it.
    if (s.tooltip_candidate == nullptr || s.tooltip_candidate != s.previous_candidate)
        s.tooltip_timer = s.tooltip_candidate != nullptr ? s.tooltip_candidate->delay : 0.0;
    else
        s.tooltip_timer -= dt;

    if (!s.hint_requested)
        s.hint_timer = 0.0;
    else if (s.hint.id == s.previous_hint)
        s.hint_timer -= dt;
    else
        s.hint_timer = 0.0;  // the hint delay

    // Runs even while frames are disabled, after the timers are settled and before anything is
    // drawn.
    if (void (*cb)(double) = frames_input_impl::callback()) cb(dt);

    if (!on) return;
    // Only depth is cleared: the picture already in the target stays, and its depth values cannot
    // hide the frames.
    RenderClear(platform::D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    // Drawing starts at the last frame and follows prev_frame(), so frames nearer the front paint
    // over those behind.
    Frame_c* back = first_frame();
    while (back != nullptr && back->next_frame() != nullptr) back = back->next_frame();
    for (Frame_c* f = back; f != nullptr;) {
        Frame_c* const in_front = f->prev_frame();
        f->update(dt);
        f = in_front;
    }
    if (m->cursor_manager != nullptr) m->cursor_manager->draw(dt);
}

// Offers the character front to back and stops at the first frame that takes it or is not key
// transparent. False therefore also covers a character that was blocked without being used. Frames
// with no flags set neither receive nor block it.
bool dispatch_char(std::uint32_t ch) {
    for (Frame_c* f = first_frame(); f != nullptr; f = f->next_frame()) {
        if (f->flags() == 0) continue;
        if (f->on_char(ch)) return true;
        if (!f->is_key_transparent()) return false;
    }
    return false;
}

FrameTooltip_s* current_tooltip() {
    const FrameTickState_s& s = frame_tick_state();
    return s.tooltip_candidate != nullptr && s.tooltip_timer <= 0.0 ? s.tooltip_candidate : nullptr;
}

bool take_hint(FrameHint_s* out) {
    const FrameTickState_s& s = frame_tick_state();
    // The request is not cleared by taking it, so repeated calls within a tick give the same hint.
    if (!s.hint_requested || s.hint_timer > 0.0 || out == nullptr) return false;
    *out = s.hint;
    return true;
}

// ---- one frame --------------------------------------------------------------------------

void Frame_c::process_input(double dt) {
    using namespace frames_input_impl;
    InputDeviceMouse_c* mouse = InputGetMouse();
    if (mouse == nullptr) return;
    // Swallows one whole pass, including the wheel and keys, and is spent only when a mouse device
    // exists.
    if (skip_input_once_ != 0) {
        skip_input_once_ = 0;
        return;
    }
    FrameTickState_s& s = frame_tick_state();
    const InputDeviceMouse_c::Point pixel = mouse->GetPosition();
    const FramePoint_s at = ModuleFrames_c::get()->normalized_point(pixel.x, pixel.y);
    const bool f1 = (flags_ & kActive) != 0, f2 = (flags_ & kMouse) != 0, f4 = (flags_ & kButtons) != 0;

    // A frame sees at most one button event per tick, with presses tested before releases and left
    // before right. Without kButtons it stays FRAME_MOUSE_NONE.
    std::int32_t event = FRAME_MOUSE_NONE;
    if (f4) {
        // Press of button b is b + 1, release b + 9.
        if (mouse->HasButtonEvent(1))
            event = FRAME_MOUSE_LEFT_DOWN;
        else if (mouse->HasButtonEvent(2))
            event = FRAME_MOUSE_RIGHT_DOWN;
        else if (mouse->HasButtonEvent(9))
            event = FRAME_MOUSE_LEFT_UP;
        else if (mouse->HasButtonEvent(10))
            event = FRAME_MOUSE_RIGHT_UP;
    }

    if (f4) {
        // The frontmost active frame that supplies a hint wins, unless an opaque object in a frame
        // before it is under the mouse.
        if (!s.hint_requested && f1 && !s.mouse_over_opaque && get_hint(&s.hint)) s.hint_requested = true;
        // The drop is settled before the loop below starts shifting object positions.
        if (dragged_ != nullptr && event == FRAME_MOUSE_LEFT_UP) finish_drag(pixel.x, pixel.y);
    }

    bool handled = false, opaque = false;
    FrameTooltip_s* candidate = nullptr;
    if (f2) {
        if (event == FRAME_MOUSE_LEFT_UP) on_left_release();
        for (FrameObject_c* o = head_; o != nullptr;) {
            FrameObject_c* const next = o->next_;
            const float home[2] = {o->x, o->y};
            // Objects store places relative to their frame, so each is moved to screen coordinates
            // for its handlers and hit test: a frame at 0.25 and an object at 0.5 give 0.75.
            const float screen[2] = {x + home[0], y + home[1]};
            o->set_position_vec(screen);
            // Called for hidden objects and for objects away from the mouse too; the visibility
            // and hit tests come later.
            o->on_mouse_event(event);
            if (o->is_visible()) {
                o->tick_click_timers(dt);
                const std::uint32_t af = o->flags();
                if (!o->hit_test(pixel.x, pixel.y)) {
                    // Away from the mouse, always-on wins over blinking. A blinking object is
                    // active while the blink clock is at most 0.6 and inactive for the rest of its
                    // cycle.
                    if ((af & FRAME_STATE_ALWAYS_ON) != 0)
                        o->activate(true, true);
                    else if ((af & FRAME_STATE_BLINK) != 0)
                        o->activate(s.blink_clock <= 0.6, false);
                    else
                        o->activate(false, false);
                } else {
                    if (f1 && o->tooltip() != nullptr && !s.mouse_over_opaque && candidate == nullptr)
                        candidate = o->tooltip();
                    // Kept local until the loop ends, so an opaque object shuts out the frames
                    // behind but not its siblings in this frame.
                    if ((af & FRAME_STATE_MOUSE_OPAQUE) != 0) opaque = true;
                    if (o->kind() == FRAME_KIND_BUTTON || o->kind() == FRAME_KIND_MENU_TEXT ||
                        (af & FRAME_STATE_CLICKABLE) != 0)
                        s.over_clickable = true;
                    o->activate(true, !s.mouse_over_opaque);
                    bool skip_press = false;
                    if (event == FRAME_MOUSE_LEFT_DOWN || event == FRAME_MOUSE_RIGHT_DOWN) {
                        const bool right = event == FRAME_MOUSE_RIGHT_DOWN;
                        // A press while the timer for that button still runs counts as a double
                        // click. If the handler returns false, skip_press stays false and the
                        // press goes on as an ordinary click or drag.
                        if (o->click_timer_running(right)) {
                            const bool r = right ? on_right_double_click(o->name()) : on_double_click(o->name());
                            handled = handled || r;
                            o->stop_click_timer(right);
                            skip_press = r;
                        } else {
                            o->start_click_timer(right);
                        }
                    }
                    if (event != FRAME_MOUSE_NONE && !skip_press && o->wants_event(event) && f4) {
                        // Flags are read afresh rather than taken from af, so changes made by the
                        // calls above count. Only a left press can start a drag, and only one
                        // object per frame is dragged at a time.
                        if ((o->flags() & FRAME_STATE_DRAGGABLE) != 0 && event == FRAME_MOUSE_LEFT_DOWN &&
                            dragged_ == nullptr) {
                            if (!s.mouse_consumed) {
                                const bool r = start_drag_at(o, home, at);
                                handled = handled || r;
                            }
                        } else if (!s.mouse_consumed) {
                            bool r = false;
                            if (event == FRAME_MOUSE_LEFT_DOWN)
                                r = on_click(o->name());
                            else if (event == FRAME_MOUSE_RIGHT_DOWN)
                                r = on_right_click(o->name());
                            handled = handled || r;
                        }
                    }
                }
            }
            // Back to the frame-relative place; otherwise the frame's offset would be added again
            // next tick.
            o->set_position_vec(home);
            o = next;
        }
    }
    if (event == FRAME_MOUSE_LEFT_DOWN) on_left_press_done(handled);
    // Set only after the loop, so overlapping objects in one frame can each receive the same
    // press, while frames further back cannot.
    if (handled || opaque) s.mouse_consumed = true;
    if (s.mouse_consumed && (event == FRAME_MOUSE_LEFT_DOWN || event == FRAME_MOUSE_RIGHT_DOWN)) s.ui_press_held = true;
    if (event == FRAME_MOUSE_LEFT_UP || event == FRAME_MOUSE_RIGHT_UP) s.ui_press_held = false;
    if (opaque) s.mouse_over_opaque = true;

    const float wheel = mouse->GetWheelDelta();
    // The first frame to find the mouse over something opaque claims a moving wheel. It and the
    // frames behind it then get on_wheel() if they have kButtons; frames already passed do not.
    if (s.wheel_claimed || (s.mouse_over_opaque && wheel != 0.0f)) {
        s.wheel_claimed = true;
        if (f4) on_wheel(wheel);
    } else {
        s.wheel_claimed = false;
    }

    if (s.tooltip_candidate == nullptr) s.tooltip_candidate = candidate;

    const InputDeviceKeyboard_c* keyboard = InputGetKeyboard();
    if (keyboard != nullptr && keyboard->GetKeyEvents()[0] != 0 && !s.keys_blocked && f4) {
        const std::uint32_t modifiers =
            (keyboard->IsKeyDown(kLeftCtrl) || keyboard->IsKeyDown(kRightCtrl) ? FRAME_MOD_CTRL : 0u) |
            (keyboard->IsKeyDown(kLeftShift) || keyboard->IsKeyDown(kRightShift) ? FRAME_MOD_SHIFT : 0u) |
            (keyboard->IsKeyDown(kLeftAlt) || keyboard->IsKeyDown(kRightAlt) ? FRAME_MOD_ALT : 0u);
        bool refused = false;
        const std::uint16_t* events = keyboard->GetKeyEvents();
        // The event list ends at a zero entry or at MAX_EVENTS. The low byte is the key code and
        // the top bit a flag, so 0x801E passes 0x1E and true.
        for (int i = 0; i < InputDeviceKeyboard_c::MAX_EVENTS && events[i] != 0; ++i)
            if (!on_key(static_cast<std::uint8_t>(events[i] & 0xFF), (events[i] & 0x8000) != 0, modifiers))
                refused = true;
        // Every event is offered to this frame first; a single false from on_key() then closes the
        // keyboard to the frames behind, unless this frame is key transparent.
        if (refused && key_transparent_ == 0) s.keys_blocked = true;
    }
}

// ---- drag and drop ----------------------------------------------------------------------

bool Frame_c::start_drag_at(FrameObject_c* object, const float home[2], FramePoint_s mouse) {
    // Set before on_drag_start() so the drag already exists while that handler runs; it is undone
    // if the handler declines.
    dragged_ = object;
    // Home is the frame-relative place the object returns to.
    object->home_x = home[0];
    object->home_y = home[1];
    // A mesh keeps its depth too: the drag may change it.
    if (auto* mesh = dynamic_cast<FrameMesh_c*>(object)) mesh->keep_home_z();
    // process_input() has the object in screen coordinates at this point, matching the mouse. An
    // object at 0.5 grabbed at 0.75 gives an offset of -0.25.
    drag_offset_ = {object->x - mouse.x, object->y - mouse.y};
    const bool ok = on_drag_start(object->name());
    if (!ok) dragged_ = nullptr;
    return ok;
}

// Needs a dragged object: both callers check for one first. dragged_ stays set, and the callers
// clear it when they are done.
void Frame_c::return_dragged_home() {
    if (FrameCursorHooks_c* cursor = ModuleFrames_c::get()->cursor_manager) cursor->end_carry();
    FrameObject_c* o = dragged_;
    o->set_position(o->home_x, o->home_y);
    if (auto* mesh = dynamic_cast<FrameMesh_c*>(o)) mesh->restore_home_z();
    o->apply_settings();
}

void Frame_c::finish_drag(std::int32_t px, std::int32_t py) {
    return_dragged_home();
    FrameTickState_s& s = frame_tick_state();
    s.mouse_consumed = true;
    FrameObject_c* const o = dragged_;
    // The first pass offers on_drop() to every visible object under the mouse in all frames, front
    // to back. on_drop_fallback() is tried only when none of them took it, so a fallback in front
    // cannot beat a real drop target behind.
    for (int pass = 0; pass < 2; ++pass) {
        for (Frame_c* f = first_frame(); f != nullptr; f = f->next_frame()) {
            if (f->flags() == 0) continue;
            for (FrameObject_c* t = f->head(); t != nullptr; t = t->next()) {
                if ((t->flags() & FRAME_STATE_HIDDEN) != 0 || !t->hit_test(px, py)) continue;
                const bool taken = pass == 0 ? f->on_drop(o->name(), t->name()) : f->on_drop_fallback(o->name(), t->name());
                if (taken) {
                    dragged_ = nullptr;
                    return;
                }
            }
        }
    }
    // Nobody took the drop. dragged_ is still set while on_drag_cancel() runs.
    on_drag_cancel(o->name());
    dragged_ = nullptr;
}

// Puts the object back without offering a drop or calling on_drag_cancel(); does nothing when no
// drag is active.
void Frame_c::abort_drag() {
    if (dragged_ == nullptr) return;
    return_dragged_home();
    dragged_ = nullptr;
}
