/*
 * Keeps a slider's value as a fraction of its range and keeps the knob picture in step with it,
 * and also holds two console commands that set up a slider and a fill bar made of two pictures.
 * Changes by code alter the fraction, while dragging moves just the knob; both leave a flag
 * behind. The per-frame takt settles the two sides, placing the knob or reading it back, and
 * reports a change to the owner frame. The slider's rectangle must therefore be set before its
 * track and knob, and the range before the value.
 */
#include "engine/gui/gui_slider.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/console/console.h"

#include <algorithm>
#include <cmath>

gui_slider_c::gui_slider_c() : background_(false), knob_(false) {}

gui_slider_c::~gui_slider_c() = default;

// Copies the slider's rectangle and owner frame as they are now, so both have to be set before
// this call.
void gui_slider_c::set_background(const char* texture_name) {
    background_.move_to(x, y);
    background_.size_to(w, h);
    background_.SetTextureByName(texture_name, true, false);
    background_.set_owner_frame(owner_frame());
}

// Places the knob at the left end whatever the current position is; a later set_value or step
// moves it at the next takt. Both names are kept for enable and disable, with null stored as an
// empty string.
void gui_slider_c::set_knob(const char* normal, const char* disabled, std::int32_t width, std::int32_t height) {
    knob_.move_to(x, y + 1.0f);
    knob_.size_to(static_cast<float>(width), static_cast<float>(height));
    knob_.SetTextureByName(normal, true, false);
    knob_.set_owner_frame(owner_frame());
    knob_name_ = normal != nullptr ? normal : "";
    knob_disabled_name_ = disabled != nullptr ? disabled : "";
}

// The position is kept as a fraction, so a new range changes the value it stands for: 0.5 is 5 in
// 0..10 and 10 in 0..20. No flag is set, so this sends no event.
void gui_slider_c::set_range(std::int32_t minimum, std::int32_t maximum) {
    min_ = minimum;
    max_ = maximum;
    step_ = maximum != minimum ? 1.0f / static_cast<float>(maximum - minimum) : 0.0f;
}

std::int32_t gui_slider_c::set_value(std::int32_t value) {
    // std::clamp needs ordered bounds, and the range may be given with the larger number first.
    const std::int32_t lo = std::min(min_, max_), hi = std::max(min_, max_);
    value = std::clamp(value, lo, hi);
    slider_flags |= GUI_SLIDER_SET_BY_CODE;
    if (max_ == min_) {
        position_ = 1.0f;
        return value;
    }
    // In a range of 10..20 the value 14 gives position 0.4 and the answer 4. A reversed range
    // works too, as both differences are then negative.
    position_ = static_cast<float>(value - min_) / static_cast<float>(max_ - min_);
    return value - min_;
}

// Not const, because a negative position is corrected to 0 in place. The result is rounded to the
// nearest whole value: in 10..20 a position of 0.44 gives 14.
std::int32_t gui_slider_c::get_value() {
    if (position_ < 0.0f) position_ = 0.0f;
    float t = position_;
    if ((slider_flags & GUI_SLIDER_SNAP) != 0) {
        // At least 1, so that an empty range does not divide by zero.
        const float r = static_cast<float>(std::max(max_ - min_, 1));
        t = std::round(r * t) / r;
    }
    return static_cast<std::int32_t>(std::lround(static_cast<float>(max_ - min_) * t)) + min_;
}

std::int32_t gui_slider_c::get_offset_value() {
    if (position_ < 0.0f) position_ = 0.0f;
    return static_cast<std::int32_t>(std::lround(static_cast<float>(max_ - min_) * position_));
}

// The unrounded offset: in 10..20 a position of 0.44 gives 4.4, where get_offset_value answers 4.
float gui_slider_c::get_offset_float() {
    if (position_ < 0.0f) position_ = 0.0f;
    return static_cast<float>(max_ - min_) * position_;
}

// Changes just the position; the flag leaves snapping, moving the knob and the event to the next
// takt.
void gui_slider_c::step(bool backwards) {
    if ((slider_flags & GUI_SLIDER_LOCKED) != 0) return;
    position_ = backwards ? std::max(position_ - step_, 0.0f) : std::min(position_ + step_, 1.0f);
    slider_flags |= GUI_SLIDER_SET_BY_CODE;
}

// Moves the knob but not position_, which takt reads back later. With x = 100, w = 200 and a knob
// 20 wide, the travel is 180 and the knob stays within 100..280.
void gui_slider_c::drag_to(std::int32_t mx, std::int32_t my) {
    (void)my;
    slider_flags |= GUI_SLIDER_MOVED;
    const float travel = w - knob_.w;
    float kx = static_cast<float>(mx - slider_grab_);
    kx = std::max(kx, x);
    kx = std::min(kx, x + travel);
    if ((slider_flags & GUI_SLIDER_SNAP) != 0 && knob_.w != 0.0f && travel != 0.0f) {
        const float r = static_cast<float>(std::max(max_ - min_, 1));
        // Rounds to the nearest whole value's place on the track. With range 0..4, x = 100 and
        // travel 180, a knob at 200 gives 4 * 100 / 180 = 2.22, rounds to 2 and lands at 190.
        kx = x + std::round(r * (kx - x) / travel) / r * travel;
    }
    knob_.move_to(kx, y + 1.0f);
}

void gui_slider_c::move_to(float px, float py) {
    gui_frameobject_c::move_to(px, py);
    background_.move_to(px, py);
}

bool gui_slider_c::mouse_button(bool down, std::int32_t button) {
    if ((slider_flags & GUI_SLIDER_LOCKED) != 0 || button != GUI_BUTTON_LEFT) return false;
    // Cleared before the knob test, so a left release away from the knob also ends the drag,
    // although the answer is then false.
    slider_flags &= ~GUI_SLIDER_DRAGGING;
    gui_point_s m{};
    if (!gui_pointer_position(m)) return false;
    if (!knob_.contains_point(static_cast<float>(m.x), static_cast<float>(m.y))) return false;
    if (!down) return true;
    slider_flags |= GUI_SLIDER_DRAGGING;
    mouse_x = m.x;
    mouse_y = m.y;
    // Distance from the knob's left edge to the pointer; drag_to subtracts it so the knob does not
    // jump under the pointer. Pointer 195 on a knob at 190 gives 5.
    slider_grab_ = m.x - static_cast<std::int32_t>(std::lround(knob_.x));
    drag_to(m.x, m.y);
    return true;
}

// Acts just during a drag, and then wherever the pointer is, so the knob keeps following when the
// pointer leaves it. With a step of 0 the knob stays put but the mouse is still claimed.
bool gui_slider_c::mouse_over(bool may_take) {
    (void)may_take;
    if ((slider_flags & GUI_SLIDER_LOCKED) != 0 || (slider_flags & GUI_SLIDER_DRAGGING) == 0) return false;
    gui_point_s m{};
    if (step_ != 0.0f && gui_pointer_position(m)) drag_to(m.x, m.y);
    return true;
}

// The lock stops step and the mouse handlers; set_value still works on a disabled slider.
void gui_slider_c::disable() {
    knob_.SetTextureByName(knob_disabled_name_.c_str(), true, false);
    slider_flags |= GUI_SLIDER_LOCKED;
}

void gui_slider_c::enable() {
    knob_.SetTextureByName(knob_name_.c_str(), true, false);
    slider_flags &= ~GUI_SLIDER_LOCKED;
}

// Code changes are handled before drags. If both happened since the last call, the knob is first
// put where the code wants it and then read back from there, so the code's value wins.
void gui_slider_c::takt(float dt, std::int32_t arg) {
    const float travel = w - knob_.w;
    const float r = static_cast<float>(std::max(max_ - min_, 1));
    bool changed = false;
    if ((slider_flags & GUI_SLIDER_SET_BY_CODE) != 0) {
        slider_flags &= ~GUI_SLIDER_SET_BY_CODE;
        if ((slider_flags & GUI_SLIDER_SNAP) != 0) position_ = std::round(r * position_) / r;
        knob_.move_to(x + travel * position_, y + 1.0f);
        // Set without comparing values, so set_value with the current value also sends the event
        // unless a quiet flag is set.
        changed = true;
    }
    if ((slider_flags & GUI_SLIDER_MOVED) != 0) {
        slider_flags &= ~GUI_SLIDER_MOVED;
        // A knob as wide as the track has no travel to read a position from.
        if (travel != 0.0f) {
            // Whole values are compared, so a drag too short to reach another value updates the
            // position without an event.
            const std::int32_t before = get_value();
            position_ = (knob_.x - x) / travel;
            if (get_value() != before) {
                if ((slider_flags & GUI_SLIDER_SNAP) != 0) position_ = std::round(r * position_) / r;
                changed = true;
            }
        }
    }
    if (changed && (slider_flags & (GUI_SLIDER_QUIET | GUI_SLIDER_QUIET_ONCE)) == 0)
        if (gui_frame_c* frame = owner_frame()) frame->handle_event(GUI_EVENT_VALUE_CHANGED, name());
    // Cleared on each call, even if nothing changed, so it mutes just the next takt.
    slider_flags &= ~GUI_SLIDER_QUIET_ONCE;
    gui_frameobject_c::takt(dt, arg);
}

void gui_slider_c::update(double dt) {
    background_.update(dt);
    knob_.update(dt);
    gui_frameobject_c::update(dt);
}

// ---- description commands -----------------------------------------------------------------

namespace gui_slider_commands_impl {

// "gui_object_slider_background" [background_name]: the track, and the range
// 0 .. the slider's width.
class ConCmd_gui_object_slider_background_c final : public ConsoleCommand_c {
public:
    ConCmd_gui_object_slider_background_c() : ConsoleCommand_c("gui_object_slider_background", "s") {
        description_ = "[background_name]";
    }
    void Execute(const ConsoleArgs_c& args, bool&) override {
        // With no current object, or one that is not a slider, the command does nothing.
        auto* s = dynamic_cast<gui_slider_c*>(gui_current_object());
        if (s == nullptr) return;
        s->set_background(args.GetString(0));
        // Uses the width at this moment, so the size must be described before this command.
        s->set_range(0, static_cast<std::int32_t>(std::lround(s->w)));
    }
};

// "gui_object_slider_button" [button_name] [button_name] [wdth] [hght]: the
// knob's normal and disabled pictures and its size.
class ConCmd_gui_object_slider_button_c final : public ConsoleCommand_c {
public:
    ConCmd_gui_object_slider_button_c() : ConsoleCommand_c("gui_object_slider_button", "ssnn") {
        description_ = "[button_name] [button_name] [wdth] [hght]";
    }
    void Execute(const ConsoleArgs_c& args, bool&) override {
        auto* s = dynamic_cast<gui_slider_c*>(gui_current_object());
        if (s == nullptr) return;
        s->set_knob(args.GetString(0), args.GetString(1), args.GetInt(2), args.GetInt(3));
    }
};

}  // namespace gui_slider_commands_impl

void gui_add_slider_commands(std::vector<std::unique_ptr<ConsoleCommand_c>>& out) {
    out.push_back(std::make_unique<gui_slider_commands_impl::ConCmd_gui_object_slider_background_c>());
    out.push_back(std::make_unique<gui_slider_commands_impl::ConCmd_gui_object_slider_button_c>());
}

// ---- fill bar -------------------------------------------------------------------------------

gui_filler_c::gui_filler_c(float px, float py, gui_frame_c* frame, std::int32_t direction, const char* fill_name,
                           const char* second_name, float progress, float unused)
    : direction_(direction), frame_owned_(frame != nullptr) {
    (void)unused;
    if (second_name != nullptr && second_name[0] != 0)
        second_ = gui_picture_c::create(frame, second_name, px, py, true, nullptr);
    fill_ = gui_picture_c::create(frame, fill_name != nullptr ? fill_name : "", px, py, true, nullptr);
    if (direction == 0) fill_->picture_flags |= GUI_PICTURE_BOTTOM_CARE;
    if (direction == 2) {
        fill_->picture_flags |= GUI_PICTURE_RIGHT_ANCHOR;
        if (second_ != nullptr) second_->picture_flags |= GUI_PICTURE_CUT_RIGHT;
    }
    // show_fraction moves the fill, so its starting place is saved here and later positions are
    // computed from it instead of adding up.
    origin_x_ = fill_->x;
    origin_y_ = fill_->y;
    // Without a picture piece the source size stays 0.
    if (gui_picture_piece_list_c* list = fill_->pieces(); list != nullptr && list->count() > 0) {
        const gui_picture_piece_s* first = list->at(0);
        source_[0] = first->in_tex_pos[0];
        source_[1] = first->in_tex_pos[1];
        source_[2] = first->in_tex_size[0];
        source_[3] = first->in_tex_size[1];
    }
    // Needs the origin and source size stored above. No sound name can be set yet, so this first
    // display is silent.
    show_fraction(progress);
    fill_->gui_flags |= GUI_FRIGID;
    if (second_ != nullptr) second_->gui_flags |= GUI_FRIGID;
}

gui_filler_c::~gui_filler_c() {
    // Without a frame nothing else holds the pictures.
    if (!frame_owned_) {
        delete fill_;
        delete second_;
    }
}

// 50 of 200 shows 0.25. A value above max raises max and shows a full bar, and 0 of 0 becomes 0 /
// 1, an empty one.
void gui_filler_c::set_progress(std::int32_t max, std::int32_t value) {
    max = std::max(max, 0);
    value = std::max(value, 0);
    max = std::max({max, value, 1});
    show_fraction(static_cast<float>(value) / static_cast<float>(max));
}

// Does not clamp t: set_progress passes 0..1, and other callers must keep to that themselves.
// Sizes are cut to whole units, and a set sound plays on every call, even for an unchanged
// fraction.
void gui_filler_c::show_fraction(float t) {
    const auto sw = static_cast<float>(source_[2]), sh = static_cast<float>(source_[3]);
    switch (direction_) {
    case 0: {
        // The bottom edge stays fixed: a source 40 high at 0.25 gives a fill 10 high, moved down
        // by 30.
        const float fh = std::trunc(sh * t);
        fill_->move_to(origin_x_, origin_y_ + std::trunc(sh - fh));
        fill_->size_to(fill_->w, fh);
        break;
    }
    case 1: {
        // The right edge stays fixed: a source 120 wide at 0.5 gives a fill 60 wide, moved right
        // by 60.
        const float fw = std::trunc(sw * t);
        fill_->move_to(origin_x_ + std::trunc(sw - fw), origin_y_);
        fill_->size_to(fw, fill_->h);
        break;
    }
    case 2: {
        // The cap takes 3 units of the width: a source 103 wide at 0.5 gives a fill of 50 after
        // the cap. When the fill comes to 0, the cap is closed too.
        const float fw = std::trunc((sw - 3.0f) * t);
        if (second_ != nullptr) second_->size_to(fw > 0.0f ? 3.0f : 0.0f, second_->h);
        fill_->move_to(origin_x_ + 3.0f, fill_->y);
        fill_->size_to(fw, fill_->h);
        break;
    }
    default:
        break;
    }
    progress_ = t;
    if (!sound_.empty()) gui_play_sound(sound_.c_str());
}

void gui_filler_c::set_visible(bool visible) {
    for (gui_picture_c* p : {second_, fill_}) {
        if (p == nullptr) continue;
        if (visible)
            p->show();
        else
            p->hide();
    }
}
