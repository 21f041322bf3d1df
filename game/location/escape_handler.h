// Escape handlers: what waits on the current location for a countdown or
// for the player's Escape key, whichever comes first: a delayed location
// switch (kind 1) and migrators held back until their reveal (kind 2). A
// handler lives in its location's list (game_location_c::add_escape_handler)
// and deletes itself when it fires. While one of these two kinds exists the
// game UI's escape-pending bit is set.
//
// The switch itself and the scenario text runner belong to the logic
// actions, above this library: they are reached through the two hooks below,
// which the actions install (none installed: no switch, text not run, each
// reported).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/files/path.h"
#include "engine/servlib/memory/hook.h"
#include "game/core/log_timer.h"

class atom_c;
class game_location_c;
class logic_unit_c;

enum : std::int32_t {
    ESCAPE_SWITCH_DELAY = 1,
    ESCAPE_BEFORE_DRAW_MIGRATORS = 2,
    ESCAPE_SCENARIO = 3,
};

// The location switch of the switch-location action: target entry text and
// whether the loading form shows; false when it could not switch.
using location_do_switch_t = bool (*)(const char* target, bool show_loading);
void set_location_do_switch(location_do_switch_t fn);
// Runs a scenario command text with a logic unit as self.
using location_exec_text_t = void (*)(const char* text, logic_unit_c* self);
void set_location_exec_text(location_exec_text_t fn);
// Locks (true) or releases (false) the location switch: a box being taken
// or dug out holds the hero in place until it is done.
using location_lock_switch_t = void (*)(bool locked);
void set_location_lock_switch(location_lock_switch_t fn);
// The installed lock; without one nothing is locked.
void location_lock_switch(bool locked);
// The installed hooks' callers (reporting when none is installed).
bool location_do_switch(const char* target, bool show_loading);
void location_exec_text(const char* text, logic_unit_c* self);

// Starts the brain heading the atom's client (nothing without one).
void location_start_client_brain(atom_c* atom);

class on_escape_c : public log_timer_subscriber_c {
public:
    explicit on_escape_c(std::int32_t kind_in);
    ~on_escape_c() override;
    // Runs when the countdown ends or Escape is pressed; the handler
    // removes (deletes) itself from its location.
    virtual void fire(std::uint32_t id) = 0;
    // Whether the Escape press counts as used.
    virtual bool consumes_escape() { return true; }
    void on_timer(std::uint32_t id) override { fire(id); }
    // A pending switch or reveal cannot be written into a save.
    bool save_pending(servlib::storage_folder_c&) override { return false; }

    std::int32_t kind;
    game_location_c* location = nullptr;

protected:
    // Leaves the location's list (deleting this handler).
    void remove_self();
};

class on_escape_break_switch_loc_delay_c final : public on_escape_c {
public:
    // Sets the game UI's escape-pending bit.
    on_escape_break_switch_loc_delay_c(const char* target, bool show_loading, atom_c* leaving_atom);
    void fire(std::uint32_t id) override;
    const servlib::str_c& target() const { return target_; }

private:
    servlib::str_c target_;
    servlib::hook_s atom_;
    bool show_loading_;
};

class on_escape_before_draw_migrators_c final : public on_escape_c {
public:
    // Sets the game UI's escape-pending bit.
    on_escape_before_draw_migrators_c();
    // Holds the atom back (hidden until the handler fires).
    void hold(atom_c* atom);
    void fire(std::uint32_t id) override;
    std::size_t held_count() const { return held_.size(); }

private:
    std::vector<std::unique_ptr<servlib::hook_s>> held_;
};
