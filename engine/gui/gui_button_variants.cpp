/*
 * Turns raw mouse buttons into clicks for the button kinds that forward mouse_button here. A left
 * release over the button ends in completed_click, while a right click needs both press and
 * release over it, tracked by GUI_RIGHT_CAPTURED.
 */
#include "engine/gui/gui_button.h"

#include "engine/gui/gui_frame.h"

bool gui_button_c::variant_mouse_button(bool down, std::int32_t button) {
    if (state_ == STATE_DISABLED || is_input_blocked()) return false;
    if (!is_mouse_over()) {
        state_ = STATE_NORMAL;
        // Leaving drops both captures, so a right press released outside cannot become a right
        // click.
        gui_flags &= ~(GUI_CAPTURED | GUI_RIGHT_CAPTURED);
        return gui_frameobject_c::mouse_button(down, button);
    }
    if (button == GUI_BUTTON_LEFT) {
        if (!left_over(down)) return false;
        if (!down) completed_click();
        return true;
    }
    if (button == GUI_BUTTON_RIGHT) {
        gui_frameobject_c::mouse_button(down, button);
        if (down) {
            gui_flags |= GUI_RIGHT_CAPTURED;
        } else if ((gui_flags & GUI_RIGHT_CAPTURED) != 0) {
            gui_flags &= ~GUI_RIGHT_CAPTURED;
            if (gui_frame_c* frame = owner_frame()) frame->handle_event(GUI_EVENT_RIGHT_CLICK, name());
        }
        return true;
    }
    gui_flags &= ~(GUI_CAPTURED | GUI_RIGHT_CAPTURED);
    return gui_frameobject_c::mouse_button(down, button);
}
