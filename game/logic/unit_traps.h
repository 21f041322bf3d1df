// How a logic unit reaches its message traps, which the scenario library
// (above this one) builds: the unit holds its trap list as an opaque
// unit_traps_c and works on it through the installed port. Without the
// scenario installed a unit has no traps and takes no message.
#pragma once

#include "engine/servlib/storage/storage.h"

#include <memory>

class logic_unit_c;
class msg_inpool_c;

class unit_traps_c {
public:
    virtual ~unit_traps_c() = default;
};

class unit_traps_port_c {
public:
    virtual ~unit_traps_port_c() = default;
    // The unit's trap list read from its "traps" folder (into the given list
    // when keep is set and one exists, else a new one).
    virtual std::unique_ptr<unit_traps_c> load(logic_unit_c& owner, const servlib::storage_folder_c& folder,
                                               std::unique_ptr<unit_traps_c> keep) {
        (void)owner;
        (void)folder;
        return keep;
    }
    // Writes the list; true when a written trap is a reference.
    virtual bool save(const unit_traps_c& traps, servlib::storage_folder_c& folder) {
        (void)traps;
        (void)folder;
        return false;
    }
    // Offers the message; true when a trap stopped the offering.
    virtual bool dispatch(unit_traps_c& traps, msg_inpool_c& message) {
        (void)traps;
        (void)message;
        return false;
    }
    // Runs every pending delayed firing now (location switch).
    virtual void flush_delayed(unit_traps_c& traps) { (void)traps; }
};

unit_traps_port_c& unit_traps_port();
// Null restores the default (no traps).
void set_unit_traps_port(unit_traps_port_c* port);
