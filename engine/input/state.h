// The base engine's merged input state: 234 fixed slots that every keyboard,
// mouse and game controller driver fills, and the slot numbers.
#pragma once

#include <cstdint>

namespace input {

// Slot kinds.
enum : std::uint32_t {
    KIND_NONE = 0,     // no device produces the slot
    KIND_ANALOG = 1,   // a non-negative amount
    KIND_AXIS = 2,     // a position
    KIND_DIGITAL = 3,  // 0.0 or 1.0
};

struct Slot {
    std::uint32_t kind;
    float value;
};

constexpr int SLOT_COUNT = 234;

// Slot numbers. Keyboard keys take 0 to 143 (keySlot).
enum : int {
    SLOT_KEY_FIRST = 0,
    SLOT_KEY_LAST = 143,
    SLOT_MOUSE_LEFT = 145,
    SLOT_MOUSE_RIGHT = 146,
    SLOT_MOUSE_MIDDLE = 147,
    SLOT_MOUSE_X = 148,
    SLOT_MOUSE_Y = 149,
    SLOT_WHEEL_FORWARD = 150,
    SLOT_WHEEL_BACKWARD = 151,
    SLOT_JOY_BUTTON0 = 184,  // buttons 0 to 9: 184 to 193
    SLOT_JOY_X_POS = 210,    // axis halves X+, X-, Y+, Y-, Z+, Z-, Rx+, Rx-, Ry+, Ry-, Rz+, Rz-: 210 to 221
    SLOT_JOY_X_NEG = 211,
    SLOT_JOY_Y_POS = 212,
    SLOT_JOY_Y_NEG = 213,
    SLOT_JOY_HAT_UP = 228,
    SLOT_JOY_HAT_DOWN = 229,
    SLOT_JOY_HAT_LEFT = 230,
    SLOT_JOY_HAT_RIGHT = 231,
};

struct State {
    Slot slots[SLOT_COUNT];

    void clear() {
        for (auto& s : slots) s = Slot{KIND_NONE, 0.0f};
    }
    Slot& operator[](int slot) { return slots[slot]; }
    const Slot& operator[](int slot) const { return slots[slot]; }
};
static_assert(sizeof(State) == SLOT_COUNT * 8);

// The slot of a keyboard key: the keys that have a name are numbered in
// ascending order of their DirectInput scan code (DIK_ESCAPE 0 ... DIK_MEDIASELECT
// 143); -1 for every other scan code.
int keySlot(unsigned dik);

}  // namespace input
