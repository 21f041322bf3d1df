/*
 * Carries out a queued box pickup in the arena. The box and its taker are looked up only when the
 * event runs; a pseudobox first has its script called, then the box is either taken directly or,
 * for the player's side, reported to the hero by message. Both paths end at the same step, which
 * takes a self-destructing box off the board.
 */
#include "game/arena/arena_walk_events.h"

#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_lists.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/msg_inpool.h"

namespace {

// The atom flag that lets a pseudobox be its script's Atom context.
constexpr std::uint32_t TAKEBOX_ATOM_CONTEXT = 0x8u;

// Never returns, so callers may use the cast pointer right after their check. The line is passed
// in to report the caller's place, not this one.
[[noreturn]] void takebox_bad_cast(int line) { FatalError("NULL pointer conversion: %s:%i", __FILE__, line); }

// The pseudobox's script sees the box and the taker before the take.
void takebox_pretaken(atom_c* box, client_arena_actor_c* taker) {
    auto* arena = dynamic_cast<game_location_arena_c*>(box->location());
    if (arena == nullptr) takebox_bad_cast(__LINE__);
    lua_funcset_c* lua = g_core != nullptr && g_core->session ? g_core->session->lua_state() : nullptr;
    if (lua == nullptr) return;
    location_arena_data_c* data = arena->battle_data();
    aa_attack_c* attack =
        taker != nullptr && taker->logic_params != nullptr ? taker->logic_params->current_attack_record() : nullptr;
    // The context lives on this function's stack and Lua gets only its address, so it must be
    // popped before returning.
    attack_context_s context(taker, attack, data, taker != nullptr ? taker->get_belligerent() : 0, nullptr, nullptr);
    // Null is pushed for a box without the flag, so the pop below always has its match.
    lua->push_atom_context((box->flags & TAKEBOX_ATOM_CONTEXT) != 0 ? box : nullptr);
    lua->push_context_ptr(lua_context_e::ATTACK, &context);
    bool answer = false;
    // The script's boolean is not used; the take goes ahead whatever it answers.
    call_lua_bool(*lua, answer, "pseudobox_pretaken", taker);
    lua->pop(lua_context_e::ATTACK);
    lua->pop_atom_context();
}

}  // namespace

move_event_takebox_s::move_event_takebox_s(float start_time, atom_c* box_in, bool player_side_in,
                                           client_arena_actor_c* taker_in)
    : box(box_in), taker(taker_in), player_side(player_side_in) {
    start = start_time;
}

void move_event_takebox_s::execute(game_location_c* location) {
    // A box that is gone by the time the event runs ends it quietly.
    atom_c* taken = box.get<atom_c>();
    if (taken == nullptr) return;
    auto* unit = taker.get<client_arena_actor_c>();
    // Compares the first 9 characters, the length of "pseudobox", so a name like "pseudobox_2"
    // matches too. The script must run before the take changes the box.
    if (std::strncmp(taken->name().c_str(), "pseudobox", 9) == 0) takebox_pretaken(taken, unit);
    if (!player_side) {
        // Set before take, so the flag is already visible while the box is being taken.
        taken->flags |= ATOM_BOX_TAKEN_ON_ARENA;
        auto* box_atom = dynamic_cast<atom_box_c*>(taken);
        if (box_atom == nullptr) takebox_bad_cast(__LINE__);
        box_atom->take(false, -1);
    } else if (logic_unit_c* hero = g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr) {
        // A box whose client is not a client_c still sends the message, with a null unit. Without
        // a logic server nothing is posted.
        auto* client = dynamic_cast<client_c*>(taken->client());
        if (ModuleLogicServer_c::instance() != nullptr)
            post_message_to_unit(arena_poster_s{hero, MSG_TAKEN}, client != nullptr ? client->unit : nullptr);
    }
    auto* box_client = dynamic_cast<client_box_c*>(taken->client());
    if (box_client == nullptr) takebox_bad_cast(__LINE__);
    if ((box_client->flags & CLIENT_BOX_SELF_DESTRUCT) != 0) {
        auto* arena = dynamic_cast<game_location_arena_c*>(location);
        if (arena != nullptr) arena->board->release_atom_except(taken, nullptr);
    }
}

