// The logic units that listen to a monorail platform's events: six event
// lists (one per kind of platform event), each entry telling its unit with a
// custom event when the platform raises that event at its station (or at
// any station). A platform map object owns one; the PLATFORM action fills
// and empties them. Entries hold their units by hook, so a unit that goes
// leaves an entry that is dropped at the next firing.
#pragma once

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <vector>

class logic_unit_c;

struct platform_listener_s {
    servlib::hook_s unit;
    std::int32_t station = -1;  // -1: any station
    std::int32_t value = 0;     // the custom event posted
    bool once = false;
};

class platform_listeners_c {
public:
    static constexpr int kLists = 6;

    // Adds the entry to list k unless an equal one (unit, station, value,
    // one-shot) is there; a list index outside 0..5 adds nothing.
    void add(int k, logic_unit_c* unit, std::int32_t station, std::int32_t value, bool once);
    // Removes every entry of the unit from the list.
    void remove(int k, const logic_unit_c* unit);
    // Event k at the station: each entry for that station or any station, in
    // order, posts CUSTOM_EVENT (its value, the unit as source and target)
    // through the logic server; entries whose unit is gone and one-shot
    // entries that fired leave the list.
    void fire(int k, std::int32_t station);

    const std::vector<platform_listener_s>& list(int k) const { return lists_[k]; }

private:
    std::vector<platform_listener_s> lists_[kLists];
};
