/*
 * Ties a board unit to three things it reaches through other objects: its client, its floating bar
 * and the arena. Many methods fetch one of these first and return early when it is absent. The bar
 * works in two steps: a request only sets ATOM_FLOATING_INFO_REFRESH, and a later update_info
 * reads the unit's numbers, creates the bar if there is none, fills it and clears the bit. Trap
 * scripts and ending animations report back to the battle through arena_port().
 */
#include "game/atoms/atom_pawn.h"

#include <cstring>
#include <limits>
#include <memory>

#include "engine/gui/floating_frameobject.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/brain_objects.h"
#include "game/atoms/client.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/logic_ports.h"

namespace atom_pawn_impl {

constexpr std::uint32_t kPawnReasonStarted = 0x1;

atom_c* make_pawn(const atom_create_params_s& params) { return new atom_pawn_c(params); }

// Returns the location it was given, after checking that it is an arena; a null or ordinary
// location ends in FatalError, so callers use the result without a test of their own.
game_location_c* arena_of(game_location_c* location) {
    if (location == nullptr || (location->flags & LOCATION_ARENA) == 0)
        FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return location;
}

// An end time equal to the lowest float means that no end is set; a larger value, even a negative
// one, counts as ending.
bool battle_over_or_ending(const game_location_c* arena) {
    const arena_port_c& port = arena_port();
    return port.battle_over(arena) || port.battle_end_time(arena) > std::numeric_limits<float>::lowest();
}

}  // namespace atom_pawn_impl

using namespace atom_pawn_impl;

// Sign extension by hand: values from 4 up have the third bit set and stand for value - 8. Bits 6
// give -2 and bits 7 give -1, while bits 3 stay 3.
std::int32_t unit_movetype(std::uint32_t unit_flags) {
    const std::int32_t bits = static_cast<std::int32_t>(unit_flags & UNIT_MOVETYPE_MASK);
    return bits >= 4 ? bits - 8 : bits;
}

atom_pawn_c::atom_pawn_c(const atom_create_params_s& params) : atom_animated_c(params, false) {
    kind_ = ATOM_KIND_PAWN;
    // The port may return no client, and the pawn then lives without one; this is why the other
    // methods test pawn_client() before using it.
    if (std::unique_ptr<client_c> client = arena_port().make_pawn_client(this, receiver_name().c_str()))
        set_client(std::move(client));
    blend_in_game();
}

atom_pawn_c::~atom_pawn_c() {
    // The bar is destroyed explicitly, because clearing the hook only lets go of the pointer.
    if (gui_ffo_progressbar_c* bar = floating_bar()) bar->destroy();
    bar_.clear();
}

gui_ffo_progressbar_c* atom_pawn_c::floating_bar() const {
    // Neither cast is checked. They hold because bar_ is filled in one place, update_info, and
    // there with FFO_PROGRESSBAR.
    return static_cast<gui_ffo_progressbar_c*>(static_cast<gui_floating_frameobject_c*>(bar_.target));
}

client_c* atom_pawn_c::pawn_client() const { return dynamic_cast<client_c*>(client()); }

bool atom_pawn_c::can_dim() { return floating_bar() != nullptr && (flags & ATOM_DIMMING_BITS) == 0; }

void atom_pawn_c::add_to_world(void* world) {
    atom_animated_c::add_to_world(world);
    place_on_board();
}

void atom_pawn_c::refresh_in_world() {
    place_on_board();
    atom_animated_c::refresh_in_world();
}

bool atom_pawn_c::get_marker_matrix(float out[16]) { return marker_from_model(out); }

void atom_pawn_c::takt(float dt, bool flag) {
    // A false result ends the tick here, so the client is not updated either.
    if (!step_battle_unit(flag)) return;
    if (flag && GameUiExists())
        if (client_c* client = pawn_client()) client->update(dt);
}

void atom_pawn_c::start(std::uint32_t start_flags) {
    (void)start_flags;
    if (client_c* client = pawn_client()) client->set_brain(new brain_arena_actor_idle_c(false), false);
    activate(kPawnReasonStarted);
}

bool atom_pawn_c::on_animation_end() {
    // This points into animation_. Each branch that calls out returns straight afterwards, so the
    // text is not read again once a call could have changed it.
    const char* ended = animation_.c_str();
    if (std::strcmp(ended, "dead") == 0) {
        client_c* client = pawn_client();
        if (client == nullptr || (client->flags & CLIENT_PAWN_DYING) == 0) return false;
        arena_port().finish_death(client);
        return true;
    }
    if (std::strcmp(ended, "finish") == 0) {
        // A location that is being destroyed is left to drop its own atoms; the animation still
        // counts as handled.
        if (location_ != nullptr && (location_->flags & LOCATION_DESTROYING) == 0) location_->remove_atom(this, true);
        return true;
    }
    // Hides the atom but still returns false, unlike a completed "dead" or "finish".
    if (std::strcmp(ended, "turnoff") == 0) flags |= ATOM_HIDDEN;
    return false;
}

// ---- the floating bar ------------------------------------------------------------------------

void atom_pawn_c::update_floating_info() {
    if ((logic_ui_flags() & game_ui_port_c::kNoHighlights) != 0) return;
    // Outside an arena this is fatal rather than a quiet return.
    game_location_c* arena = arena_of(location_);
    if (battle_over_or_ending(arena)) return;
    arena_unit_numbers_s numbers;
    const client_c* client = pawn_client();
    if (client == nullptr || !arena_port().unit_numbers(client, numbers) || numbers.top_health < 1) return;
    if (floating_bar() != nullptr) return;
    flags |= ATOM_FLOATING_INFO_REFRESH;
}

void atom_pawn_c::hide_floating_info() {
    // Without this, a request still pending would bring the bar back on the next update_info.
    flags &= ~ATOM_FLOATING_INFO_REFRESH;
    if (gui_ffo_progressbar_c* bar = floating_bar()) bar->destroy();
}

void atom_pawn_c::update_info() {
    if (!GameUiExists() || (flags & ATOM_FLOATING_INFO_REFRESH) == 0) return;
    client_c* client = pawn_client();
    arena_unit_numbers_s numbers;
    if (client == nullptr || !arena_port().unit_numbers(client, numbers)) return;
    // Returns with the refresh bit still set, so the request waits until the unit has both taken
    // damage and has UNIT_HITPOINTBAR.
    if ((numbers.unit_flags & UNIT_TAKEDMG) == 0 || (numbers.unit_flags & UNIT_HITPOINTBAR) == 0) return;
    if (floating_bar() == nullptr) {
        arena_form_port_c* form = g_core != nullptr && g_core->ui != nullptr ? g_core->ui->get_arena_form() : nullptr;
        if (gui_frame_c* frame = form != nullptr ? form->frame() : nullptr) {
            const servlib::block_par_c* ffo = game_config().config_table().get_block(u"ffo_config");
            const char16_t* block = (client->flags & CLIENT_PAWN_BOSS) != 0 ? u"pb_boss" : u"pb_pawn";
            frame->add_named_ffo(bar_, FFO_PROGRESSBAR, u"floating_pb", ffo != nullptr ? ffo->get_block(block) : nullptr);
        }
    }
    if (gui_ffo_progressbar_c* bar = floating_bar()) {
        // A stack without units or health fills nothing (never a NaN).
        const double whole = static_cast<double>(numbers.count) * static_cast<double>(numbers.max_health);
        // The filled share of the stack: 3 units of 20 health make 60, so 45 health left gives
        // 0.75.
        bar->set_value(whole != 0.0 ? static_cast<float>(numbers.total_health / whole) : 0.0f);
        const float anchor[4] = {client->position[0], client->position[1], client->position[2], 1.0f};
        bar->set_world_position(anchor);
    }
    // Cleared even when no frame was there to hold a bar, so a new bar then needs a new request.
    flags &= ~ATOM_FLOATING_INFO_REFRESH;
}

// ---- traps -------------------------------------------------------------------------------------

bool atom_pawn_c::can_trap(client_c* mover) {
    game_location_c* arena = arena_of(location_);
    arena_port_c& port = arena_port();
    arena_unit_numbers_s numbers;
    // A null mover, or one without unit numbers, counts as movetype 0 and so passes the movetype
    // test below.
    const std::int32_t movetype = mover != nullptr && port.unit_numbers(mover, numbers) ? unit_movetype(numbers.unit_flags) : 0;
    if ((movetype == 1 || movetype == -2) && std::strcmp(name_.c_str(), "zlogna") != 0) return false;
    const servlib::str_c function = script_name("pl_can_trap");
    if (function.length() == 0) return true;
    return port.call_unit_predicate(arena, function.c_str(), mover);
}

void atom_pawn_c::trap() {
    const servlib::str_c function = script_name("pl_trap");
    if (function.length() == 0) return;
    game_location_c* arena = arena_of(location_);
    arena_port_c& port = arena_port();
    const float time = port.run_trap_script(arena, pawn_client(), function.c_str());
    // Tested after the script has run, so that a battle the script itself brought to an end is
    // seen.
    if (!battle_over_or_ending(arena)) port.end_move(arena, time);
}

void atom_pawn_install() { atom_register_kind(ATOM_KIND_PAWN, make_pawn); }
