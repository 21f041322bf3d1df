// How a logic unit reaches its message traps, which the scenario library
// (above this one) builds: the unit holds its trap list as an opaque
// unit_traps_c and works on it through the installed port. Without the
// scenario installed a unit has no traps and takes no message.
#pragma once

#include "engine/servlib/files/path.h"
#include "engine/servlib/storage/storage.h"

#include <memory>
#include <vector>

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
    // when keep is set and one exists, else a new one). The default keeps
    // the stored form as read, so that a unit loaded and saved without the
    // scenario loses nothing.
    virtual std::unique_ptr<unit_traps_c> load(logic_unit_c& owner, const servlib::storage_folder_c& folder,
                                               std::unique_ptr<unit_traps_c> keep);
    // Writes the list; true when a written trap is a reference (an include
    // marker naming another unit).
    virtual bool save(const unit_traps_c& traps, servlib::storage_folder_c& folder);
    // Whether the list holds a trap.
    virtual bool has_traps(const unit_traps_c& traps);
    // Offers the message; true when a trap stopped the offering.
    virtual bool dispatch(unit_traps_c& traps, msg_inpool_c& message) {
        (void)traps;
        (void)message;
        return false;
    }
    // Runs every pending delayed firing now (location switch).
    virtual void flush_delayed(unit_traps_c& traps) { (void)traps; }
    // Resets every trap of the list: its pending delayed firings are
    // dropped unfired.
    virtual void reset(unit_traps_c& traps) { (void)traps; }
    // Re-arms a saved delayed firing of the trap at that index, due in the
    // given seconds; true when the trap exists and has delayed actions (it
    // then holds the message's reference).
    virtual bool arm(unit_traps_c& traps, std::uint32_t index, msg_inpool_c* message, double seconds) {
        (void)traps;
        (void)index;
        (void)message;
        (void)seconds;
        return false;
    }
    // Offers the owner to the arrival condition of each QCHANGE trap (their
    // quest-change filters subscribe it with its registry).
    virtual void poll_qchange(logic_unit_c& owner, unit_traps_c& traps) {
        (void)owner;
        (void)traps;
    }
    // Appends, in trap order and without repeats, the portals the traps'
    // location switches lead to.
    virtual void collect_portals(const unit_traps_c& traps, std::vector<servlib::str_c>& out) {
        (void)traps;
        (void)out;
    }
    // Puts before each include marker copies (flag 32) of the traps of the
    // unit it names, found through find.
    virtual void include(logic_unit_c& owner, unit_traps_c& traps,
                         logic_unit_c* (*find)(const char* name, const void* context), const void* context) {
        (void)owner;
        (void)traps;
        (void)find;
        (void)context;
    }
};

unit_traps_port_c& unit_traps_port();
// Null restores the default (no traps).
void set_unit_traps_port(unit_traps_port_c* port);
