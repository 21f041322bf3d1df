// The value model of the gui sliders: a position from 0 to 1 mapped onto an
// integer range, the step of one whole value, a background picture (the
// track) and a knob picture, the mouse point and grab offset of a drag, and
// the flags that tell the per-frame update what moved. Moving the knob with
// the mouse is drag_to, which each slider lays out in its own way.
//
// Only what the vertical scroll bar builds on is here yet: the horizontal
// slider's own mouse handling, per-frame update and drawing are not.
#pragma once

#include "engine/gui/gui_picture.h"

#include <cstdint>
#include <string>

// Bits of a slider's flags.
enum : std::uint32_t {
    GUI_SLIDER_SET_BY_CODE = 0x1,      // the knob must be placed from the position
    GUI_SLIDER_MOVED = 0x2,            // the position must be read back from the knob
    GUI_SLIDER_QUIET_ONCE = 0x4,       // no value-changed event at the next update
    GUI_SLIDER_DRAGGING = 0x8,
    GUI_SLIDER_LOCKED = 0x10,          // takes no mouse input
    GUI_SLIDER_THUMB_HOVER = 0x40,     // scroll bars: the pointer is over the thumb
    GUI_SLIDER_QUIET = 0x80,           // no value-changed events while set
    GUI_SLIDER_SNAP = 0x100,           // the position snaps to whole values
};

class gui_slider_c : public virtual gui_frameobject_c {
public:
    gui_slider_c();
    ~gui_slider_c() override;

    // The track at the slider's rectangle, textured by name (image files
    // allowed), owned by the slider's frame.
    void set_background(const char* texture_name);
    // The range; the step is 1 / (maximum - minimum), 0 for an empty range.
    void set_range(std::int32_t minimum, std::int32_t maximum);
    // Clamps the value into the range and puts the position there (1 for an
    // empty range); the knob follows at the next update. Answers the value
    // minus the minimum (the clamped value for an empty range).
    std::int32_t set_value(std::int32_t value);
    // The position as a whole value of the range (snapped with the snap flag).
    std::int32_t get_value();
    // One step back or forth, kept within 0..1; nothing while locked.
    void step(bool backwards);
    // Moves the knob to follow the pointer at (mx, my).
    virtual void drag_to(std::int32_t mx, std::int32_t my) = 0;

    gui_picture_c& background() { return background_; }
    gui_picture_c& knob() { return knob_; }
    float position() const { return position_; }
    void set_position_fraction(float position) { position_ = position; }
    float step_size() const { return step_; }
    std::int32_t range_min() const { return min_; }
    std::int32_t range_max() const { return max_; }

    std::uint32_t slider_flags = 0;
    // The pointer when the knob was taken.
    std::int32_t mouse_x = 0, mouse_y = 0;

protected:
    gui_picture_c background_;
    gui_picture_c knob_;
    std::string knob_name_;
    std::string knob_disabled_name_;
    float position_ = 0.0f;
    float step_ = 0.0f;
    std::int32_t min_ = 0, max_ = 0;
};
