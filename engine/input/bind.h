// Shortcut bindings: a table that maps shortcut sequences (a key, a chord such
// as Shift+Tab, a mouse button or axis, the wheel, a joystick axis half or
// button) to events numbered by the table's owner. Once per frame the owner
// hands the merged input state to process(), then asks per event whether it
// was pressed, released, is held, or what value it has.
#pragma once

#include "engine/input/state.h"

#include <cstdint>
#include <vector>

namespace input {

// A sequence of one to four input slots, all of which must be active at once.
struct Sequence {
    std::int32_t length;
    std::int32_t slots[4];
    std::int32_t inverted;  // 1 means inverted; any other value not

    Sequence(int slot, int inverted = 0);
    Sequence(int first, int second, int inverted);

    // Same length and same slots (the inverted flag is not compared).
    bool equals(const Sequence& other) const;
};

// Reactions: how a slot's value turns into the binding's value.
enum : std::uint32_t {
    REACTION_VALUE = 0,  // analog/digital value as is; axis movement / 100
    REACTION_SCALED = 1, // values times 10; axis position as is
    REACTION_PRESS = 2,  // a press above a threshold or a step of the axis
    REACTION_PRESS2 = 3, // as REACTION_PRESS
};

// Binding states.
enum : std::int32_t { BIND_IDLE = 0, BIND_RELEASED = 1, BIND_PRESSED = 2, BIND_HELD = 3 };

class Bind {
public:
    struct Entry {
        std::uint32_t event = 0;
        std::uint32_t reaction = 0;
        Sequence sequence{0};
        float remembered[4] = {0, 0, 0, 0};
        float value = 0;
        std::int32_t state = BIND_IDLE;
        std::int32_t previousState = BIND_IDLE;
    };

    // The queries count entries with an 8-bit index; a table holds at most
    // this many.
    static constexpr int MAX_ENTRIES = 255;

    explicit Bind(int initialCapacity = 0);

    // Adds a binding. The exact same binding is not added twice; a sequence
    // already bound to another event is added as well, with a warning.
    void assign(std::uint32_t event, std::uint32_t reaction, const Sequence& sequence);
    // Evaluates every binding against the state, longest sequences first; a
    // binding that fires consumes the button and key values it used.
    void process(State state);

    int getState(std::uint32_t event) const;
    bool wasPressed(std::uint32_t event) const { return getState(event) == BIND_PRESSED; }
    bool wasReleased(std::uint32_t event) const { return getState(event) == BIND_RELEASED; }
    float getValue(std::uint32_t event) const;
    bool anyChanged() const;

    void reserve(int capacity);
    void resize(int count, const Entry& entry);
    int count() const { return static_cast<int>(entries_.size()); }
    int capacity() const { return static_cast<int>(entries_.capacity()); }
    const Entry& entry(int i) const { return entries_[static_cast<std::size_t>(i)]; }

private:
    float pressThreshold_ = 0.65f;
    float axisDivisor_ = 100.0f;
    float axisStep_ = 10.0f;
    float digitalScale_ = 10.0f;
    float analogScale_ = 10.0f;
    std::vector<Entry> entries_;
};

}  // namespace input
