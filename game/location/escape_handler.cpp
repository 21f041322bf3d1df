/*
 * Runs the delayed actions that a countdown or the Escape key sets off: a location switch, or the
 * reveal of held atoms. Creating either handler raises the UI's escape-pending bit, and its fire
 * lowers the bit, does the work and then removes the handler from its location. The switch, the
 * scenario text runner and the lock are reached through three function pointers shared by the
 * whole program, which have to be installed before they have any effect.
 */
#include "game/location/escape_handler.h"

#include "game/atoms/atom.h"
#include "game/atoms/brain.h"
#include "game/atoms/client.h"
#include "game/atoms/client_base.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"

namespace escape_handler_impl {

location_do_switch_t g_do_switch = nullptr;
location_exec_text_t g_exec_text = nullptr;
location_lock_switch_t g_lock_switch = nullptr;

// The client flag of a frozen client.
constexpr std::uint32_t kClientFrozen = 0x80;

// Does nothing while the core or its UI does not exist, so handlers can be made and fired without
// them.
void set_escape_pending(bool on) {
    if (g_core != nullptr && g_core->ui != nullptr) g_core->ui->set_escape_pending(on);
}

}  // namespace escape_handler_impl

void set_location_do_switch(location_do_switch_t fn) { escape_handler_impl::g_do_switch = fn; }
void set_location_exec_text(location_exec_text_t fn) { escape_handler_impl::g_exec_text = fn; }
void set_location_lock_switch(location_lock_switch_t fn) { escape_handler_impl::g_lock_switch = fn; }

void location_lock_switch(bool locked) {
    if (escape_handler_impl::g_lock_switch != nullptr) escape_handler_impl::g_lock_switch(locked);
}

bool location_do_switch(const char* target, bool show_loading) {
    if (escape_handler_impl::g_do_switch == nullptr) {
        DAchtung("Location switch not available: %s", target != nullptr ? target : "");
        return false;
    }
    return escape_handler_impl::g_do_switch(target, show_loading);
}

void location_exec_text(const char* text, logic_unit_c* self) {
    if (escape_handler_impl::g_exec_text == nullptr) {
        DAchtung("Scenario text not run (no runner installed): %s", text != nullptr ? text : "");
        return;
    }
    escape_handler_impl::g_exec_text(text, self);
}

void location_start_client_brain(atom_c* atom) {
    client_base_c* base = atom != nullptr ? atom->client() : nullptr;
    client_c* client = base != nullptr ? base->as_client() : nullptr;
    // Every link from atom to brain may be absent; the event is sent only when the whole chain
    // exists.
    if (client != nullptr && client->brains != nullptr) client->brains->on_event(BRAIN_EVENT_PLACED, -1);
}

on_escape_c::on_escape_c(std::int32_t kind_in) : kind(kind_in) {}

on_escape_c::~on_escape_c() = default;

void on_escape_c::remove_self() {
    // A handler that was never put in a location has a null pointer here and is not deleted.
    if (location != nullptr) location->remove_escape_handler(this);
}

on_escape_break_switch_loc_delay_c::on_escape_break_switch_loc_delay_c(const char* target, bool show_loading,
                                                                       atom_c* leaving_atom)
    : on_escape_c(ESCAPE_SWITCH_DELAY),
      target_(target != nullptr ? target : ""),
      atom_(leaving_atom),
      show_loading_(show_loading) {
    escape_handler_impl::set_escape_pending(true);
}

void on_escape_break_switch_loc_delay_c::fire(std::uint32_t) {
    escape_handler_impl::set_escape_pending(false);
    // The unit that asked for the switch stops whatever it was doing.
    if (atom_c* leaving = atom_.get<atom_c>()) leaving->play_animation("idle", false, false);
    // Cleared before the switch runs, because this handler may not survive the switch.
    if (g_core != nullptr) g_core->flags &= ~CORE_SWITCH_DELAY;
    // The switch may replace the location; this handler may be gone after it.
    servlib::hook_s self(this);
    // A local copy, since target_ dies with the handler while the switch may still be reading the
    // text.
    const servlib::str_c target = target_;
    location_do_switch(target.c_str(), show_loading_);
    // The hook reads null once the handler has been destroyed; calling remove_self then would
    // touch freed memory.
    if (self.target != nullptr) remove_self();
}

on_escape_before_draw_migrators_c::on_escape_before_draw_migrators_c() : on_escape_c(ESCAPE_BEFORE_DRAW_MIGRATORS) {
    escape_handler_impl::set_escape_pending(true);
}

void on_escape_before_draw_migrators_c::hold(atom_c* atom) {
    if (atom == nullptr) return;
    atom->flags |= ATOM_HIDDEN;
    if (client_base_c* client = atom->client()) client->flags |= escape_handler_impl::kClientFrozen;
    // Held through a hook, so an atom destroyed while waiting reads as null in fire instead of
    // dangling.
    held_.push_back(std::make_unique<servlib::hook_s>(atom));
}

void on_escape_before_draw_migrators_c::fire(std::uint32_t) {
    escape_handler_impl::set_escape_pending(false);
    if (g_core != nullptr && g_core->ui != nullptr) g_core->ui->release_waiting_migrator();
    // All held migrators appear together and their brains start.
    for (const std::unique_ptr<servlib::hook_s>& hook : held_) {
        atom_c* atom = hook->get<atom_c>();
        if (atom == nullptr) continue;
        atom->flags &= ~ATOM_HIDDEN;
        // Hiding and freezing are both undone before the brain gets its placed event, so it starts
        // on a visible, unfrozen client.
        if (client_base_c* client = atom->client()) client->flags &= ~escape_handler_impl::kClientFrozen;
        location_start_client_brain(atom);
    }
    // Has to stay last: it deletes this handler together with held_, which the loop above walks.
    remove_self();
}
