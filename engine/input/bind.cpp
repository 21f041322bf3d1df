/*
 * Turns slot values into states and values per event. assign fills the table and keeps it sorted
 * by sequence length, longest first; process runs through it in that order, works out for each
 * entry whether all its slots are active, and moves it through idle, pressed, held and released.
 * An entry that fires clears the non-axis slots it used, so Shift+Tab keeps a plain Tab entry from
 * firing in the same call. The queries then combine the entries that share an event.
 */
#include "engine/input/bind.h"

#include "engine/input/input_log.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace input {

// Two integers select this constructor, as a slot and the inverted flag; a chord needs the third
// argument.
Sequence::Sequence(int slot, int inv) : length(1), slots{slot, 0, 0, 0}, inverted(inv) {}

Sequence::Sequence(int first, int second, int inv) : length(2), slots{first, second, 0, 0}, inverted(inv) {}

bool Sequence::equals(const Sequence& other) const {
    if (length != other.length) return false;
    for (int i = 0; i < length && i < 4; ++i)
        if (slots[i] != other.slots[i]) return false;
    return true;
}

Bind::Bind(int initialCapacity) {
    if (initialCapacity > 0) entries_.reserve(static_cast<std::size_t>(initialCapacity));
}

void Bind::assign(std::uint32_t event, std::uint32_t reaction, const Sequence& sequence) {
    Entry entry;
    entry.event = event;
    entry.reaction = reaction;
    entry.sequence = sequence;
    const bool inverted = sequence.inverted == 1;
    for (const auto& e : entries_) {
        // The inverted flag counts here although equals ignores it, so both directions of one axis
        // can be bound without a warning.
        if (!e.sequence.equals(sequence) || (e.sequence.inverted == 1) != inverted) continue;
        if (e.event == event) return;
        logWarning("input::Bind::assign", "Event " + std::to_string(event) + " and " + std::to_string(e.event) +
                                              " are using the same shortcut sequence");
    }
    if (count() >= MAX_ENTRIES) {
        logWarning("input::Bind::assign",
                   "Shortcut table is full (" + std::to_string(MAX_ENTRIES) + " bindings); event " +
                       std::to_string(event) + " not bound");
        return;
    }
    if (entries_.size() == entries_.capacity()) entries_.reserve(std::max<std::size_t>(1, entries_.capacity() * 2));
    entries_.push_back(entry);
    // Stable, so entries of equal length keep the order in which they were assigned, and the
    // earlier one gets the shared slots first.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.sequence.length > b.sequence.length; });
}

void Bind::process(State state) {
    constexpr float kEpsilon = 0.00001f;
    for (auto& e : entries_) {
        const int length = std::clamp(e.sequence.length, 0, 4);
        const bool inverted = e.sequence.inverted == 1;
        float r[4] = {0, 0, 0, 0};
        int active = 0;
        for (int i = 0; i < length; ++i) {
            const int slot = e.sequence.slots[i];
            // Such a slot can't become active, so the entry fails the test below and the loop that
            // clears slots never sees a bad index.
            if (slot < 0 || slot >= SLOT_COUNT) continue;
            const std::uint32_t kind = state[slot].kind;
            const float v = state[slot].value;
            float& rem = e.remembered[i];
            bool on = false;
            switch (kind) {
            case KIND_ANALOG:
                if (e.reaction == REACTION_VALUE) {
                    r[i] = v;
                    on = std::fabs(v) >= kEpsilon;
                } else if (e.reaction == REACTION_SCALED) {
                    r[i] = analogScale_ * v + rem;
                    on = std::fabs(v) >= kEpsilon;
                } else {
                    on = v > pressThreshold_;
                    r[i] = on ? 1.0f : 0.0f;
                }
                break;
            case KIND_AXIS:
                if (e.reaction == REACTION_VALUE) {
                    // Movement since the last call: from 120 to 150 gives 30 and a value of 0.3,
                    // or 0 when inverted.
                    float d = v - rem;
                    rem = v;
                    if (inverted) d = -d;
                    on = d > kEpsilon;
                    r[i] = on ? d / axisDivisor_ : 0.0f;
                } else if (e.reaction == REACTION_SCALED) {
                    r[i] = v;
                    on = std::fabs(v - rem) >= kEpsilon;
                } else {
                    // The remembered position moves only when a step fires, so slow movement adds
                    // up: from 0, positions 4 and 8 do nothing and 12 fires.
                    const float d = inverted ? rem - v : v - rem;
                    on = d > axisStep_;
                    if (on) rem = v;
                    r[i] = on ? 1.0f : 0.0f;
                }
                break;
            case KIND_DIGITAL:
                r[i] = e.reaction == REACTION_SCALED ? digitalScale_ * v + rem : v;
                on = v > 0.5f;
                break;
            default: break;
            }
            if (on) ++active;
        }
        e.previousState = e.state;
        // An empty sequence needs its own test, as 0 active of 0 would otherwise count as fired.
        if (active < length || length == 0) {
            e.value = 0;
            e.state = (e.previousState == BIND_PRESSED || e.previousState == BIND_HELD) ? BIND_RELEASED : BIND_IDLE;
            continue;
        }
        float smallest = r[0];
        for (int i = 0; i < length; ++i) {
            const int slot = e.sequence.slots[i];
            // Axis values stay because other entries compare them with their remembered position,
            // and a zero would look like movement.
            if (state[slot].kind != KIND_AXIS) state[slot].value = 0;
            smallest = std::min(smallest, r[i]);
        }
        e.value = smallest;
        e.state = (e.previousState == BIND_IDLE || e.previousState == BIND_RELEASED) ? BIND_PRESSED : BIND_HELD;
    }
}

// The numeric order of the states matters: with one entry released and another held, the event
// reads as held.
int Bind::getState(std::uint32_t event) const {
    int result = BIND_IDLE;
    for (const auto& e : entries_)
        if (e.event == event) result = std::max(result, static_cast<int>(e.state));
    return result;
}

float Bind::getValue(std::uint32_t event) const {
    float result = 0.0f;
    for (const auto& e : entries_)
        if (e.event == event) result = std::max(result, e.value);
    return result;
}

bool Bind::anyChanged() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const Entry& e) { return e.state == BIND_RELEASED || e.state == BIND_PRESSED; });
}

void Bind::reserve(int capacity) {
    if (capacity > 0) entries_.reserve(static_cast<std::size_t>(capacity));
}

// Growing fills the new places with copies of entry; shrinking drops entries from the end.
void Bind::resize(int count, const Entry& entry) {
    entries_.resize(static_cast<std::size_t>(std::clamp(count, 0, MAX_ENTRIES)), entry);
}

}  // namespace input
