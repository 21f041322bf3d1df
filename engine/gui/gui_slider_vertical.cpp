/*
 * Runs a vertical scroll bar whose thumb is four pairs of pictures moved together. Pointer
 * handlers and scroll_to_top only place the thumb and raise flags in slider_flags; takt later
 * turns the thumb's place into position_, or position_ into a place, and reports a changed value
 * to the owner frame. The thumb's pixel place and position_ are therefore two copies of one state
 * that agree only after takt has run. Textures must be set before the visible count, because the
 * thumb's length is worked out from the cap heights.
 */
#include "engine/gui/gui_slider_vertical.h"

#include "engine/gui/gui_frame.h"

#include <cmath>

gui_slider_vertical_c::gui_slider_vertical_c()
    : pieces_{{gui_picture_c(false), gui_picture_c(false)},
              {gui_picture_c(false), gui_picture_c(false)},
              {gui_picture_c(false), gui_picture_c(false)},
              {gui_picture_c(false), gui_picture_c(false)}} {
    for (gui_picture_c& p : pieces_[MIDDLE]) p.picture_flags |= GUI_PICTURE_BOTTOM_CARE;
}

gui_slider_vertical_c::~gui_slider_vertical_c() = default;

gui_slider_vertical_c* gui_slider_vertical_c::create(gui_frame_c* frame, float x, float y, float width,
                                                     float height, std::int32_t minimum, std::int32_t maximum,
                                                     std::int32_t visible, const char* track,
                                                     const char* const (&pieces)[8]) {
    // The order of the setters matters: the pieces copy the bar's position and owner frame, the
    // visible count needs the height, the range and the cap heights, and scroll_to_top clamps with
    // the finished thumb length.
    auto* bar = new gui_slider_vertical_c;
    bar->set_owner_frame(frame);
    bar->set_position(x, y);
    bar->set_size(width, height);
    bar->set_background(track);
    for (std::int32_t p = 0; p < PIECE_COUNT; ++p)
        bar->set_piece_textures(static_cast<piece_e>(p), pieces[2 * p], pieces[2 * p + 1]);
    bar->set_range(minimum, maximum);
    bar->set_visible_count(visible);
    bar->scroll_to_top();
    if (frame != nullptr) {
        frame->add_object(bar, false);
        frame->refresh_object_order();
    }
    return bar;
}

void gui_slider_vertical_c::set_piece_textures(piece_e piece, const char* normal, const char* hover) {
    const char* names[2] = {normal, hover};
    for (std::int32_t k = 0; k < 2; ++k) {
        gui_picture_c& p = pieces_[piece][k];
        // Every piece lands on the bar's corner at first, so the thumb is not assembled until
        // layout_thumb runs.
        p.move_to(x, y);
        p.SetTextureByName(names[k], true, false);
        // This also resets the middle to its image height, so after a later texture change
        // set_visible_count has to run again to restore the proportional length.
        p.size_to(static_cast<float>(p.natural_width()), static_cast<float>(p.natural_height()));
        p.set_owner_frame(owner_frame());
    }
}

float gui_slider_vertical_c::thumb_length() const {
    return pieces_[TOP][0].h + pieces_[MIDDLE][0].h + pieces_[BOTTOM][0].h;
}

// With h 200, caps of 10 each, a maximum of 100 and a count of 25, the free height is 180, the
// middle becomes 45 and the thumb 65. A count at or above the maximum gives a middle of 180 and a
// thumb of 200, which leaves nothing to scroll.
void gui_slider_vertical_c::set_visible_count(std::int32_t count) {
    float fraction = 1.0f;
    // A range maximum of 0 or less has no share to give: the thumb fills the bar.
    if (count < max_ && max_ > 0) {
        fraction = static_cast<float>(count) / static_cast<float>(max_);
        visible_count_ = count;
    } else {
        visible_count_ = max_;
    }
    const float free = h - pieces_[TOP][0].h - pieces_[BOTTOM][0].h;
    const float middle = std::trunc(free * fraction);
    // Both middles get the same height, so switching to the hover picture doesn't change the
    // thumb's length. GUI_SLIDER_MOVED is not raised here, so position_ stays as it was.
    for (gui_picture_c& p : pieces_[MIDDLE]) p.size_to(p.w, middle);
    layout_thumb(pieces_[MIDDLE][0].x, pieces_[TOP][0].y);
}

// Moves normal and hover pictures alike, stacking each part on the height of the one above. No
// flag is touched, so callers decide whether takt reads the new place back.
void gui_slider_vertical_c::layout_thumb(float px, float py) {
    const float y0 = std::trunc(py);
    const float mx = pieces_[MIDDLE][0].x;
    for (gui_picture_c& p : pieces_[TOP]) p.move_to(mx, y0);
    for (gui_picture_c& p : pieces_[MIDDLE]) p.move_to(mx, y0 + pieces_[TOP][0].h);
    const gui_picture_c& middle = pieces_[MIDDLE][0];
    for (gui_picture_c& p : pieces_[BOTTOM]) p.move_to(px, middle.y + middle.h);
    // Rounding down keeps the grip on whole units: a middle at y 20 with height 45 and a grip of
    // height 10 give 37.5, so the grip sits at 37.
    for (gui_picture_c& p : pieces_[GRIP])
        p.move_to(std::floor(middle.x + (middle.w - p.w) * 0.5f), std::floor(middle.y + (middle.h - p.h) * 0.5f));
}

void gui_slider_vertical_c::drag_to(std::int32_t mx, std::int32_t my) {
    (void)mx;
    slider_flags |= GUI_SLIDER_MOVED;
    // In quiet mode my is the wanted top itself; otherwise it is the pointer, and the offset taken
    // at the press is subtracted.
    float top = static_cast<float>((slider_flags & GUI_SLIDER_QUIET) != 0 ? my : my - grab_offset_);
    if (top < y) top = y;
    // Keeps the thumb's lower end inside the bar: with y 100, h 200 and a thumb of 65, the top
    // can't go below 235.
    if (top + thumb_length() > y + h) top = y + h - thumb_length();
    layout_thumb(pieces_[MIDDLE][0].x, top);
}

void gui_slider_vertical_c::scroll_to_top() {
    slider_flags |= GUI_SLIDER_QUIET;
    mouse_x = static_cast<std::int32_t>(x);
    mouse_y = static_cast<std::int32_t>(y);
    // Zeroed before the thumb moves, so that when takt reads the thumb back it compares against
    // the value at the top and finds no change.
    position_ = 0.0f;
    drag_to(mouse_x, mouse_y);
    slider_flags &= ~GUI_SLIDER_QUIET;
}

void gui_slider_vertical_c::show() {
    for (auto& pair : pieces_)
        for (gui_picture_c& p : pair) p.show();
}

void gui_slider_vertical_c::hide() {
    for (auto& pair : pieces_)
        for (gui_picture_c& p : pair) p.hide();
}

bool gui_slider_vertical_c::mouse_button(bool down, std::int32_t button) {
    if ((slider_flags & GUI_SLIDER_LOCKED) != 0) return false;
    gui_point_s m{};
    if (!gui_pointer_position(m) || button != GUI_BUTTON_LEFT) return false;
    // Cleared before the hit test, so a release outside the bar still ends the drag.
    slider_flags &= ~GUI_SLIDER_DRAGGING;  // every press or release ends a drag
    const auto px = static_cast<float>(m.x), py = static_cast<float>(m.y);
    const bool on_thumb = pieces_[MIDDLE][0].contains_point(px, py);
    if (!on_thumb && !contains_point(px, py)) return false;
    if (down) {
        // Remembers how far below the thumb's top it was grabbed. With the top at 120 and a press
        // at 130 the offset is 10, and moving the pointer to 150 puts the top at 140.
        grab_offset_ = m.y - static_cast<std::int32_t>(std::lround(pieces_[TOP][0].y));
        mouse_x = m.x;
        mouse_y = m.y;
        if (on_thumb)
            slider_flags |= GUI_SLIDER_DRAGGING;
        else
            drag_to(m.x, m.y);
    }
    return true;
}

bool gui_slider_vertical_c::mouse_over(bool may_take) {
    (void)may_take;
    if ((slider_flags & GUI_SLIDER_LOCKED) != 0) return false;
    gui_point_s m{};
    const bool pointer = gui_pointer_position(m);
    if (pointer && pieces_[MIDDLE][0].contains_point(static_cast<float>(m.x), static_cast<float>(m.y)))
        slider_flags |= GUI_SLIDER_THUMB_HOVER;
    else
        slider_flags &= ~GUI_SLIDER_THUMB_HOVER;
    // During a drag the bar keeps answering true even when the pointer has left it; without a drag
    // it only refreshes the hover flag and answers false.
    if ((slider_flags & GUI_SLIDER_DRAGGING) == 0) return false;
    if (pointer && step_ != 0.0f) drag_to(m.x, m.y);
    return true;
}

void gui_slider_vertical_c::takt(float dt, std::int32_t arg) {
    const float length = thumb_length();
    bool changed = false;
    // A value set by code is placed first. layout_thumb truncates to whole units, but position_ is
    // not read back from that, so it keeps its exact value.
    if ((slider_flags & GUI_SLIDER_SET_BY_CODE) != 0) {
        slider_flags &= ~GUI_SLIDER_SET_BY_CODE;
        layout_thumb(pieces_[MIDDLE][0].x, y + (h - length) * position_);
        changed = true;
    }
    if ((slider_flags & GUI_SLIDER_MOVED) != 0) {
        slider_flags &= ~GUI_SLIDER_MOVED;
        // A thumb that fills the bar has no free length to read a position from.
        if (h - length != 0.0f) {
            const std::int32_t before = get_value();
            // The thumb's way from the top divided by its free way: with y 100, h 200, a thumb of
            // 65 and its top at 127, this is 27 / 135 = 0.2. A move too small to alter get_value
            // sends no event.
            position_ = (pieces_[TOP][0].y - y) / (h - length);
            if (get_value() != before) changed = true;
        }
    }
    if (changed && (slider_flags & (GUI_SLIDER_QUIET | GUI_SLIDER_QUIET_ONCE)) == 0)
        if (gui_frame_c* frame = owner_frame()) frame->handle_event(GUI_EVENT_VALUE_CHANGED, name());
    // Dropped on every call, used or not, so it silences one takt at most.
    slider_flags &= ~GUI_SLIDER_QUIET_ONCE;
    gui_frameobject_c::takt(dt, arg);
}

void gui_slider_vertical_c::update(double dt) {
    background_.update(dt);
    const std::size_t k = (slider_flags & GUI_SLIDER_THUMB_HOVER) != 0 ? 1 : 0;
    // Later pieces are drawn over earlier ones, so the grip must follow the middle it lies on.
    for (piece_e p : {MIDDLE, GRIP, TOP, BOTTOM}) pieces_[p][k].update(dt);
    gui_frameobject_c::update(dt);
}
