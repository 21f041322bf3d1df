// The two-state switch of the gui widgets: a four-state button whose state
// pictures are doubled by a second set shown while it is checked. A
// completed left click (pressed and released over it) toggles the checked
// state, sends 14 and then 16 (checked) or 17 (unchecked) and plays the
// checked or unchecked sound. A companion control of the same frame, named
// by the owner (an invisible hit zone beside the switch), widens the area
// that takes the mouse and is shown and hidden with the switch.
#pragma once

#include "engine/gui/gui_button.h"

#include <array>
#include <cstdint>
#include <string>

// The frame object kind of check buttons.
inline constexpr std::int32_t GUI_KIND_CHECK_BUTTON = 24;

class gui_button_check_c : public gui_button_c {
public:
    gui_button_check_c();
    ~gui_button_check_c() override;

    // Sets the checked state without an event or a sound.
    void set_checked(bool checked) { checked_ = checked ? 1 : 0; }
    bool checked() const { return checked_ != 0; }
    // The picture of a state while checked.
    gui_picture_c& checked_picture(std::int32_t state) {
        return checked_pictures_.at(static_cast<std::size_t>(state));
    }
    void set_linked_object_name(std::u16string name) { linked_object_name_ = std::move(name); }
    const std::u16string& linked_object_name() const { return linked_object_name_; }
    // The companion control in the owner frame, or null.
    gui_frameobject_c* linked_object() const;

    void set_position(float px, float py) override;
    using gui_button_c::set_position;
    void show() override;
    void hide() override;
    // Over the switch itself or over its companion.
    bool is_mouse_over() override;
    void set_owner_frame(gui_frame_c* frame) override;
    bool hit_test_pixel(float, float) override { return true; }
    bool mouse_button(bool down, std::int32_t button) override { return variant_mouse_button(down, button); }
    // The state's picture of the set that matches the checked state and the
    // state's caption (state 4 and above: the checked picture of state - 4,
    // without caption), then the attachment chain.
    void update(double dt) override;

protected:
    void completed_click() override;

private:
    void set_parts_alpha(std::uint8_t alpha);

    std::int32_t checked_ = 0;
    std::array<gui_picture_c, 4> checked_pictures_;
    std::u16string linked_object_name_;
};
