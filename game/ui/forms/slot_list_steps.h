// The arrow keys' and the wheel's walk over a list of slots shown a few rows
// at a time, as the save list and the campaign list move: a press steps at
// once, a held key again after 0.4 s and then every 0.04 s; a step past the
// last row shown scrolls the list one row down, one before the first row
// shown scrolls it up when the list is not at its top. The wheel steps the
// same way while no arrow key is held, and an arrow key does nothing while
// the wheel drives.
#pragma once

#include <cstdint>

class slot_list_steps_c {
public:
    static constexpr std::uint32_t kMoveDown = 0x1;
    static constexpr std::uint32_t kMoveUp = 0x2;
    static constexpr std::uint32_t kFirstStep = 0x4;
    static constexpr std::uint32_t kArrowHeld = 0x8;
    static constexpr std::uint32_t kWheelDrives = 0x10;
    static constexpr float kRepeatFirst = 0.4f;
    static constexpr float kRepeatNext = 0.04f;
    static constexpr std::int32_t kKeyUp = 38;
    static constexpr std::int32_t kKeyDown = 40;

    // Up or Down pressed or released: true when taken (never while the
    // wheel drives, never for another key).
    bool key(bool down, std::int32_t virtual_key);
    // The frame's wheel movement: down for a negative delta, up for a
    // positive one, while the pointer is over the list; nothing while an
    // arrow key is held.
    void wheel(bool pointer_over, std::int32_t delta);

    struct step_s {
        bool moved = false;
        // The row shown that the step selects.
        std::int32_t target = 0;
        // +1: the list scrolls one row down first; -1: one row up.
        std::int32_t scroll = 0;
    };
    // After dt seconds, with the selected row among rows_shown rows: the
    // step that is due (moved false when none). can_scroll_up says whether
    // rows lie above the first row shown.
    step_s step(float dt, std::int32_t selected_row, std::int32_t rows_shown, bool can_scroll_up);

    std::uint32_t state() const { return state_; }
    float countdown() const { return countdown_; }

private:
    std::uint32_t state_ = 0;
    float countdown_ = kRepeatNext;
};
