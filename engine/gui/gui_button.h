// The push button of the gui widgets: four visual states (normal, focused,
// pressed, disabled), each drawn from a picture of its own; a focus sound and
// a click sound; a pressed state that moves the controls attached to it one
// unit down and right; the click event (14) its frame reacts to, sent when
// the left button goes up over the button after it went down there.
//
// The owned extra object of the control base is the button's click hook:
// its answer is asked on every click, and a true answer makes the button
// forget it (without deleting it).
//
// gui_effect_mask_c: a picture of a private copy of a texture that a
// cooldown display erases from the right, edged by a line texture.
//
// (Other places call the click hook the listener or the extra object's click
// operation.)
#pragma once

#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_text.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class gui_frame_c;

// The description of the create functions. The extra object passes to the
// button.
struct gui_button_desc_s {
    gui_frame_c* frame = nullptr;
    float x = 0.0f, y = 0.0f;
    float w = 0.0f, h = 0.0f;
    std::string name;
    std::unique_ptr<gui_listener_c> extra;
};

// The description of gui_button_c::create: the four state pictures by name.
struct gui_button_states_desc_s {
    gui_frame_c* frame = nullptr;
    float x = 0.0f, y = 0.0f;
    float w = 0.0f, h = 0.0f;
    std::string normal, focused, pressed, disabled;
    std::unique_ptr<gui_listener_c> extra;
};

class gui_particle_c;

class gui_button_c : public virtual gui_frameobject_c {
public:
    enum state_e : std::int32_t { STATE_NORMAL = 0, STATE_FOCUSED = 1, STATE_PRESSED = 2, STATE_DISABLED = 3 };
    enum sound_e : std::int32_t { SOUND_FOCUS = 0, SOUND_CLICK = 1, SOUND_CHECKED = 2, SOUND_UNCHECKED = 3 };

    gui_button_c();
    ~gui_button_c() override;

    // A button of the four named state pictures (image files allowed),
    // owned by the description's frame and named "create_button"; with add
    // it is linked at the top and the frame reorders its message boxes.
    static gui_button_c* create(gui_button_states_desc_s& desc, bool add);
    // The state pictures base + "_normal.png", "_onmouse.png",
    // "_onpress.png" and "_disable.png"; with disabled_fallback a missing
    // disabled image shows the normal one.
    static gui_button_c* create_from_base_name(gui_button_desc_s& desc, bool add, bool disabled_fallback);
    // A button of one picture (the description's name) for the normal and
    // focused states, shown one unit smaller and one unit in when pressed,
    // with no disabled picture; named "create_button_ex". Its focus effect
    // sits at the button's centre at scale 0.2: the frame's first free gui
    // particle control is taken over, or a new one is linked at the top; it
    // starts cleared and hidden and shows while the button has the focus.
    static gui_button_c* create_button_ex(gui_button_desc_s& desc, const char* effect, bool add);

    // A non-null name replaces sound 0..3.
    void set_sound(std::int32_t index, const char* name);
    const std::string& sound(std::int32_t index) const { return sounds_.at(static_cast<std::size_t>(index)); }
    // Plays the name when it is not empty (gui_play_sound).
    static void play_sound(const std::string& sound);

    // Shows the button as held (state 2, pressed-look flag) and moves the
    // attached controls (+1, +1); release_visual undoes it when the state
    // is 2 and clears the pressed-look flag in every case.
    void press_visual();
    void release_visual();
    // A button held down as the selected one (pressed or disabled after
    // press_visual) is released as release_visual does; any other only loses
    // the pressed look, so its attached controls never creep.
    void release_selected();
    // Frigid or input locked.
    bool is_input_blocked() const { return (gui_flags & (GUI_FRIGID | GUI_INPUT_LOCKED)) != 0; }

    gui_picture_c& picture(std::int32_t state) { return pictures_.at(static_cast<std::size_t>(state)); }
    // The caption of a state.
    gui_text_c& label(std::int32_t state) { return labels_.at(static_cast<std::size_t>(state)); }
    std::int32_t state() const { return state_; }
    std::uint32_t creation_time() const { return creation_time_; }

    void set_position(float px, float py) override;
    using gui_frameobject_c::set_position;
    void move_to(float px, float py) override { set_position(px, py); }
    void move_to(const FramePoint_s& p) override { set_position(p.x, p.y); }
    void size_to(float width, float height) override;
    void show() override;
    void hide() override;
    void set_owner_frame(gui_frame_c* frame) override;
    bool hit_test_pixel(float px, float py) override;
    bool mouse_button(bool down, std::int32_t button) override;
    bool mouse_over(bool may_take) override;
    // Disable: state 3; enable: state 3 becomes 0.
    void disable() override { state_ = STATE_DISABLED; }
    void enable() override {
        if (state_ == STATE_DISABLED) state_ = STATE_NORMAL;
    }
    // Draws the current state's picture and label, then the attachment
    // chain.
    void update(double dt) override;
    // Each label draws its text again and is centred on the button; the
    // pressed label one unit lower and to the right.
    void refresh() override;

    // The highlight effect this button owns (not owned: it lives on the
    // frame); the control clears this when it goes.
    gui_particle_c* focus_particle = nullptr;
    // The button no longer points to its focus effect.
    void forget_particle() { focus_particle = nullptr; }

protected:
    // For the button variants, which run their own mouse handling.
    void set_state(std::int32_t state) { state_ = state; }
    // Moves every attached control by (dx, dy).
    void shift_attached(float dx, float dy);
    // Asks the click hook; a true answer forgets it.
    void invoke_button_action();
    // The mouse of the button variants (gui_button_variants.cpp): nothing
    // while disabled or blocked; a left press and release over the button
    // run completed_click after the attached controls moved back; a right
    // press and release over it send 15; anything off the button resets the
    // state and both captures.
    bool variant_mouse_button(bool down, std::int32_t button);
    // The left button over the button: a press holds it down (event 6, the
    // attached controls one unit down and right); a release after a press
    // here moves them back and answers true (the click is the caller's);
    // one without a press here only focuses it and answers false.
    bool left_over(bool down);
    // A whole left click: the click sound, event 7, event 14, the hook.
    virtual void completed_click();
    // A focus effect with an effect attached: its particles cleared, then
    // shown or hidden.
    void show_focus_particle(bool on);

private:

    std::uint32_t creation_time_ = 0;
    std::array<gui_picture_c, 4> pictures_;
    std::array<gui_text_c, 4> labels_;
    std::array<std::string, 4> sounds_;
    std::int32_t state_ = STATE_NORMAL;
};

// Places a state label in the middle of its button by the label's rendered
// text size, moved by (dx, dy).
void gui_center_button_label(gui_button_c& button, gui_text_c& label, float dx, float dy);

// A picture of its own copy of a texture, erased from the right by
// set_cooldown: at the maximum nothing is left.
class gui_effect_mask_c : public gui_picture_c {
public:
    // Loads the texture file of the name into the mask's own texture; the
    // control takes the texture's size (0 x 0 when it does not load).
    gui_effect_mask_c(std::int32_t maximum, const char* texture_name);

    // Clears round(width / maximum * value) columns at the right of every
    // row (clamped to the width) and, below the maximum, blends the five
    // columns of "ba1_cooldownline.png" over the mask just left of them.
    // Columns cleared earlier stay clear.
    void set_cooldown(std::int32_t value);
    std::int32_t maximum() const { return maximum_; }
    const std::string& mask_texture_name() const { return texture_name_; }

private:
    std::int32_t maximum_;
    std::string texture_name_;
};
