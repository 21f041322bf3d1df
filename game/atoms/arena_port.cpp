// The arena port's default and its installation.
#include "game/atoms/arena_port.h"

#include <cmath>
#include <limits>
#include <string>

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/code_page.h"
#include "engine/zv/text.h"
#include "game/atoms/client.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"

#include <cmath>

namespace arena_port_impl {

// Supplies the arena port in force, with a built-in default while none is installed, together with
// the arenaselect lookup, the board's angle arithmetic and the reference counting of move events.
// Callers go through arena_port(), which chooses between the installed port and the default at
// each call. The two direction conversions are not virtual and reach an installed arena through
// board_rotation, so both work with the same rotation. Move events are shared between their queue
// and an owner client, and leave_owner and release together decide when one is destroyed.
arena_port_c& default_port() {
    static arena_port_c port;
    return port;
}

// A plain pointer that is not owned: the installer has to restore null before its port is
// destroyed.
arena_port_c* g_installed = nullptr;

}  // namespace arena_port_impl

// ---- move events ----------------------------------------------------------------------------------

move_event_s::move_event_s(float start_time, client_c* owner_in) : start(start_time), owner(owner_in) {
    if (owner != nullptr) {
        owner->pending_events.push_back(this);
        // One reference for the creator and one for the owner's list, which holds a bare pointer.
        refs = 2;
    }
}

move_event_s::~move_event_s() {
    // Covers an event destroyed while its owner still lists it; after leave_owner the owner is
    // null and nothing is looked up.
    if (owner != nullptr && !owner_gone) owner->remove_pending_event(this);
}

void move_event_s::release(move_event_s* event) {
    if (event == nullptr) return;
    if (event->refs > 1) {
        --event->refs;
        return;
    }
    event->refs = 0;
    delete event;
}

// Gives back the list's reference, and does nothing on a repeated call because the owner is null
// by then. In the port's default add_move_event an owned event starts with 2 references, drops to
// 1 here, and is destroyed when the unique_ptr goes.
void move_event_s::leave_owner(move_event_s* event) {
    if (event == nullptr || event->owner == nullptr || event->owner_gone) return;
    client_c* owner = event->owner;
    // Off the list first, so that a last reference going here does not look
    // for the event on the list again.
    event->owner = nullptr;
    // This can destroy the event, so a caller that goes on using it needs a reference of its own.
    if (owner->remove_pending_event(event)) release(event);
}

bool arena_port_c::get_arenaselect_entry(const char* name, servlib::str_c& effect, float& height) {
    // Both outputs are reset before the first exit, so a false answer leaves an empty effect and
    // height 0.
    effect = servlib::str_c();
    height = 0.0f;
    const servlib::block_par_c* block = game_config().config_table().get_block(u"arenaselect");
    if (block == nullptr || name == nullptr) return false;
    char16_t wide[64];
    zv::ansiToWide(name, wide, 64);
    // The running arena's own block of entries comes first.
    const servlib::bp_str_t* entry = nullptr;
    const game_location_c* current = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    const char* own = current != nullptr && (current->flags & LOCATION_ARENA) != 0 ? select_block_name(current) : nullptr;
    if (own != nullptr && *own != 0) {
        char16_t own_wide[128];
        zv::ansiToWide(own, own_wide, 128);
        if (const servlib::block_par_c* sub = block->get_block(own_wide)) entry = sub->get_par(wide);
    }
    // An arena block that lacks the name falls back to the common entries.
    if (entry == nullptr) entry = block->get_par(wide);
    if (entry == nullptr) return false;
    // Splits at the first slash: an entry "glow/1.5" gives effect "glow" and height 1.5, while
    // "glow" alone keeps height 0.
    std::uint32_t slash = 0;
    while (slash < entry->length() && (*entry)[slash] != u'/') ++slash;
    std::string text;
    for (std::uint32_t i = 0; i < slash; ++i) text += zv::wideCharToAnsi((*entry)[i]);
    effect = servlib::str_c(text.c_str());
    if (slash < entry->length()) height = zv::wstrToFloat(entry->c_str() + slash + 1);
    return true;
}

std::unique_ptr<client_c> arena_port_c::make_pawn_client(atom_c* atom, const char* receiver) {
    (void)atom, (void)receiver;
    return nullptr;
}

std::unique_ptr<client_c> arena_port_c::make_chesspiece_client(atom_c* atom, const char* receiver) {
    (void)atom, (void)receiver;
    return nullptr;
}

std::uint32_t arena_port_c::board_level(const atom_c& atom) { return (atom.state_flags >> ATOM_STATE_APASS_SHIFT) & 3u; }

std::unique_ptr<client_c> arena_port_c::make_spirit_client(atom_c* atom) {
    (void)atom;
    return nullptr;
}

float arena_port_c::battle_end_time(const game_location_c* arena) const {
    (void)arena;
    // lowest() is the most negative float; min() would be the smallest positive normal one.
    return std::numeric_limits<float>::lowest();
}

namespace arena_port_impl {

constexpr double kArenaPi = 3.14159265358979323846;

double arena_wrap_pi(double a) {
    if (!std::isfinite(a)) return 0.0;
    // fmod keeps the sign of its argument and stays within one full turn, so a single correction
    // is enough: 270 degrees becomes -90, and -180 becomes 180.
    a = std::fmod(a, 2.0 * kArenaPi);
    if (a <= -kArenaPi) a += 2.0 * kArenaPi;
    if (a > kArenaPi) a -= 2.0 * kArenaPi;
    return a;
}

}  // namespace arena_port_impl

float board_wrap_angle(float angle) { return static_cast<float>(arena_port_impl::arena_wrap_pi(angle)); }

float arena_port_c::direction_to_angle(const game_location_c* arena, int direction) const {
    // Single precision, as the board keeps its directions: 60 degrees a step
    // from -150 degrees, plus the board's rotation.
    const int d = ((direction % 6) + 6) % 6;
    const float angle = static_cast<float>(d) * 1.0471975803f - 2.6179938316f + board_rotation(arena);
    return board_wrap_angle(angle);
}

int arena_port_c::direction_from_angle(const game_location_c* arena, float heading) const {
    // The direction whose heading differs least from the angle; the lower
    // direction on ties.
    const float a = board_wrap_angle(heading);
    // Larger than any wrapped difference, so direction 0 is accepted first.
    float best = 100.0f;
    int chosen = 0;
    for (int d = 0; d < 6; ++d) {
        // The difference is wrapped as well: on an unrotated board 170 degrees is 40 from
        // direction 0 and 20 from direction 5, so 5 is chosen.
        const float diff = std::fabs(board_wrap_angle(a - direction_to_angle(arena, d)));
        if (diff < best) {
            best = diff;
            chosen = d;
        }
    }
    return chosen;
}

// A reference kept across set_arena_port may name a port that is no longer installed.
arena_port_c& arena_port() {
    return arena_port_impl::g_installed != nullptr ? *arena_port_impl::g_installed : arena_port_impl::default_port();
}

void set_arena_port(arena_port_c* port) { arena_port_impl::g_installed = port; }

namespace arena_port_impl {

// Null without a core, a session or an arena as current location. The port then receives a null
// arena, so an installed board_rotation has to accept one.
const game_location_c* current_board_arena() {
    if (g_core == nullptr || !g_core->session) return nullptr;
    const game_location_c* location = g_core->session->current_location();
    return location != nullptr && (location->flags & LOCATION_ARENA) != 0 ? location : nullptr;
}

}  // namespace arena_port_impl

float board_direction_to_angle(int direction) {
    return arena_port().direction_to_angle(arena_port_impl::current_board_arena(), direction);
}

int board_direction_from_angle(float heading) {
    return arena_port().direction_from_angle(arena_port_impl::current_board_arena(), heading);
}
