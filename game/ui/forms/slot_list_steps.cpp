/*
 * Turns arrow key and wheel input into timed selection steps. key and wheel only change bits in
 * state_, while step reads them, reports at most one move per call and reloads the countdown.
 * kArrowHeld and kWheelDrives lock the other input out.
 */
#include "game/ui/forms/slot_list_steps.h"

bool slot_list_steps_c::key(bool down, std::int32_t virtual_key) {
    if (virtual_key != kKeyDown && virtual_key != kKeyUp) return false;
    if ((state_ & kWheelDrives) != 0) return false;
    const std::uint32_t move = virtual_key == kKeyDown ? kMoveDown : kMoveUp;
    state_ = down ? state_ | move | kFirstStep | kArrowHeld : state_ & ~(move | kArrowHeld);
    return true;
}

void slot_list_steps_c::wheel(bool pointer_over, std::int32_t delta) {
    if ((state_ & kArrowHeld) != 0) return;
    if (pointer_over && delta < 0) {
        state_ = (state_ & ~kMoveUp) | kMoveDown | kFirstStep | kWheelDrives;
    } else if (pointer_over && delta > 0) {
        state_ = (state_ & ~kMoveDown) | kMoveUp | kFirstStep | kWheelDrives;
    } else {
        // No movement, or a pointer off the list, ends the wheel's drive and lets key accept
        // arrows again.
        state_ &= ~(kMoveDown | kMoveUp | kWheelDrives);
    }
}

slot_list_steps_c::step_s slot_list_steps_c::step(float dt, std::int32_t selected_row, std::int32_t rows_shown,
                                                  bool can_scroll_up) {
    step_s s;
    countdown_ -= dt;
    if (countdown_ > 0.0f && (state_ & kFirstStep) == 0) return s;
    if ((state_ & kMoveDown) != 0) {
        s.moved = true;
        s.target = selected_row + 1;
        // With 5 rows shown, a step down from row 4 aims at 5, so the target stays 4 and scroll
        // becomes 1.
        if (s.target > rows_shown - 1) {
            s.scroll = 1;
            s.target = rows_shown - 1;
        }
    } else if ((state_ & kMoveUp) != 0) {
        s.moved = true;
        s.target = selected_row - 1;
        if (s.target < 0) {
            if (can_scroll_up) s.scroll = -1;
            s.target = 0;
        }
    }
    if ((state_ & kFirstStep) != 0) {
        countdown_ = kRepeatFirst;
        state_ &= ~kFirstStep;
    } else {
        countdown_ = kRepeatNext;
    }
    return s;
}
