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
class lu_storage_c;
namespace servlib {
class storage_folder_c;
}

struct platform_listener_s {
    servlib::hook_s unit;
    std::int32_t station = -1;  // negative: any station
    std::int32_t value = 0;     // the custom event posted
    bool once = false;
};

class platform_listeners_c {
public:
    static constexpr int kLists = 6;

    virtual ~platform_listeners_c() = default;

    // Adds the entry to list k unless an equal one (unit, station, value,
    // one-shot) is there; a list index outside 0..5 adds nothing. After an
    // entry was added the owner hears of it (added).
    void add(int k, logic_unit_c* unit, std::int32_t station, std::int32_t value, bool once);
    // Removes every entry of the unit from the list.
    void remove(int k, const logic_unit_c* unit);
    // Event k at the station: each entry for that station or any station, in
    // order, posts CUSTOM_EVENT (its value, the unit as source and target)
    // through the logic server; entries whose unit is gone and one-shot
    // entries that fired leave the list. True when the list is empty
    // afterwards (also when it was empty).
    bool fire(int k, std::int32_t station);
    // Whether any of lists 2 to 5 (the contact events) has an entry.
    bool contact_listened() const;

    // Stored form (into an "sbs" folder): a folder per list with a live
    // unit named by its index, holding an unnamed folder per entry: "st"
    // (station), "ev" (value), "auns" (1 one-shot), "sbs" (the unit's name).
    // Entries whose unit is gone are not written.
    void save(servlib::storage_folder_c& folder) const;
    // Appends the stored entries: a child whose name is no number (or that
    // has none) is list 0, numbers outside 0..5 are skipped; units are
    // looked up by name among the non-template units of the registry (none
    // found: the entry waits without a unit and is dropped at its first
    // firing).
    void load(const servlib::storage_folder_c& folder, const lu_storage_c* registry);

    const std::vector<platform_listener_s>& list(int k) const { return lists_[k]; }

protected:
    // Told after add appended an entry; contact_before: whether lists 2 to
    // 5 had an entry before it.
    virtual void added(bool contact_before) { (void)contact_before; }

private:
    std::vector<platform_listener_s> lists_[kLists];
};
