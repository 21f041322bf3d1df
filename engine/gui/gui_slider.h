// The value model of the gui sliders: a position from 0 to 1 mapped onto an
// integer range, the step of one whole value, a background picture (the
// track) and a knob picture, the mouse point and grab offset of a drag, and
// the flags that tell the per-frame update what moved. Moving the knob with
// the mouse is drag_to, which each slider lays out in its own way.
//
// gui_slider_c itself is the horizontal slider of the count dialogs (type
// "slider"): the knob rides one unit below the track's top edge, dragged by
// its grab point, snapped to whole values on request; value changes reach
// the owner frame as event 13 at the next per-frame update.
//
// gui_filler_c is no control: it moves and sizes two pictures of a frame (a
// fill and a background or start cap) to show a fraction.
#pragma once

#include "engine/gui/gui_picture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ConsoleCommand_c;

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

    // The knob at (x, y + 1) of the given size with the normal picture; the
    // disabled picture is shown while the slider is disabled.
    void set_knob(const char* normal, const char* disabled, std::int32_t width, std::int32_t height);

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
    // The position as an offset from the minimum, never snapped.
    std::int32_t get_offset_value();
    float get_offset_float();
    bool is_at_max() { return max_ <= get_value(); }
    // One step back or forth, kept within 0..1; nothing while locked.
    void step(bool backwards);
    // Moves the knob to follow the pointer at (mx, my): x less the grab
    // offset, kept on the track, snapped to whole values with the snap flag.
    virtual void drag_to(std::int32_t mx, std::int32_t my);

    // The track moves with the slider; the knob follows at the next value
    // change.
    void move_to(float px, float py) override;
    void move_to(const FramePoint_s& p) override { move_to(p.x, p.y); }
    // Left presses on the knob take it; a release anywhere on it lets go.
    bool mouse_button(bool down, std::int32_t button) override;
    // Drags the held knob.
    bool mouse_over(bool may_take) override;
    void disable() override;
    void enable() override;
    // Places a knob set by code, reads a dragged one back, sends 13 on a
    // change.
    void takt(float dt, std::int32_t arg) override;
    // The track, the knob, then the attachment chain.
    void update(double dt) override;

    std::int32_t slider_grab_offset() const { return slider_grab_; }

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
    std::int32_t slider_grab_ = 0;
};

// The description commands "gui_object_slider_background" and
// "gui_object_slider_button", acting on the open slider.
void gui_add_slider_commands(std::vector<std::unique_ptr<ConsoleCommand_c>>& out);

class gui_frame_c;

// A bar of two pictures showing a fraction. Direction 0 fills upwards
// (the fill shows the texture's lower rows), 1 fills leftwards from the
// right end, 2 is a bar with a 3-unit start cap and the fill after it
// showing the texture's right end. The pictures belong to the frame.
class gui_filler_c {
public:
    // The second picture (when named) and then the fill at (x, y) of the
    // frame, sized to their images and mouse-transparent; shows `progress`.
    gui_filler_c(float x, float y, gui_frame_c* frame, std::int32_t direction, const char* fill_name,
                 const char* second_name, float progress, float unused);
    virtual ~gui_filler_c();
    gui_filler_c(const gui_filler_c&) = delete;
    gui_filler_c& operator=(const gui_filler_c&) = delete;

    // Shows value / max with both clamped at 0 and max raised to the value
    // (and to at least 1).
    void set_progress(std::int32_t max, std::int32_t value);
    void show_fraction(float t);
    void set_visible(bool visible);
    // Played through the gui module at every change shown.
    void set_sound(const char* name) { sound_ = name != nullptr ? name : ""; }
    const std::string& sound() const { return sound_; }

    gui_picture_c* fill() const { return fill_; }
    gui_picture_c* second() const { return second_; }
    float progress() const { return progress_; }
    std::int32_t direction() const { return direction_; }

private:
    std::string sound_;
    gui_picture_c* fill_ = nullptr;
    float origin_x_ = 0.0f, origin_y_ = 0.0f;
    std::int32_t source_[4] = {0, 0, 0, 0};
    gui_picture_c* second_ = nullptr;
    std::int32_t direction_ = 0;
    float progress_ = 0.0f;
    bool frame_owned_ = false;
};
