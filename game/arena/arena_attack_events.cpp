// The attack kinds' own move events: the missile's flight, a spirit's
// experience, the next target step and the end of a cast without a caster.
#include "game/arena/arena_attack_events.h"

#include <cstring>
#include <string>

#include "game/arena/arena_attack.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/atom_throwable.h"
#include "game/core/game_ui_port.h"
#include "game/logic/logic_unit.h"

// ---- the missile ---------------------------------------------------------------------------

move_event_throw_s::move_event_throw_s(float start_time, std::unique_ptr<atom_throwable_c> missile_in, float arc_in,
                                       const float from_in[4], const float to_in[4])
    : missile(std::move(missile_in)), arc(arc_in) {
    start = start_time;
    // The size is taken from the member arrays, four floats or 16 bytes each; the parameters are
    // plain pointers here, so sizeof on them would give a pointer's size.
    std::memcpy(from, from_in, sizeof from);
    std::memcpy(to, to_in, sizeof to);
}

// Defined here because the header only forward-declares atom_throwable_c, and the unique_ptr needs
// the full type to delete a missile that was never thrown.
move_event_throw_s::~move_event_throw_s() = default;

void move_event_throw_s::execute(game_location_c* arena) {
    if (!missile || arena == nullptr) return;
    // A missile class without its "main" folder is broken data: the flight
    // stops the game as every other lookup of that folder does.
    const float scale = arena_required_folder(missile->definition(), "main").get_float("spawnscale", 1.0f);
    float m[16];
    atom_c::compose_transform(m, from, scale, 0.0f, 0.0f, 0.0f);
    // Ownership leaves the event here: its destructor no longer deletes the missile, and a second
    // execute() would stop at the null check above.
    atom_throwable_c* flying = missile.release();
    // The missile enters with a cleared location and is given the arena as the last step, after
    // insertion, launch and start; keep this order when adding steps.
    flying->set_location(nullptr);
    arena->insert_atom(flying, m);
    flying->start_throw(from, to, arc, scale);
    flying->start(0);
    flying->set_location(arena);
}

// ---- a spirit's experience -----------------------------------------------------------------

move_event_add_exp_s::move_event_add_exp_s(float start_time, logic_unit_c* hero_in, const char* spirit_in,
                                           std::int32_t amount_in)
    : hero(hero_in), spirit(spirit_in != nullptr ? spirit_in : ""), amount(amount_in) {
    start = start_time;
}

// The spirit's name was copied at queue time, with null turned into an empty string, so the
// caller's buffer may go before the event runs.
void move_event_add_exp_s::execute(game_location_c* arena) {
    (void)arena;
    if (hero != nullptr) hero->add_spirit_experience(spirit.c_str(), amount);
}

// ---- the next target step ------------------------------------------------------------------

move_event_move_next_selection_s::move_event_move_next_selection_s(float start_time, aa_attack_c* attack_in) {
    start = start_time;
    attack.set_target(attack_in);
}

void move_event_move_next_selection_s::execute(game_location_c* arena) {
    auto* a = attack.get<aa_attack_c>();
    auto* location = dynamic_cast<game_location_arena_c*>(arena);
    // A null arena and a location of another kind both come out of the cast as null, so they end
    // here just like a gone attack.
    if (a == nullptr || location == nullptr) return;
    if (location_arena_data_c* data = location->battle_data()) data->select_next_target(a);
}

// ---- the end of a cast without a caster ----------------------------------------------------

move_event_unmagic_s::move_event_unmagic_s(float start_time, std::uint8_t resort_in) : resort(resort_in) {
    start = start_time;
}

void move_event_unmagic_s::execute(game_location_c* arena) {
    auto* location = dynamic_cast<game_location_arena_c*>(arena);
    // The form is told before the arena is checked, so the event goes out even when there is no
    // arena to refresh.
    if (game_ui_port_c* ui = arena_game_ui())
        if (arena_form_port_c* form = ui->get_arena_form()) form->send_logic_event(resort, true);
    if (location == nullptr) return;
    // Only a negative clock is lifted: -1 becomes 0, while 2.5 stays 2.5.
    if (location->event_clock < 0.0f) location->event_clock = 0.0f;
    for (const auto& cell : location->board->cells) {
        // An empty cell's null atom fails both casts and is skipped.
        atom_c* atom = cell->atom;
        if (auto* piece = dynamic_cast<atom_chesspiece_c*>(atom))
            piece->update_floating_info();
        else if (auto* pawn = dynamic_cast<atom_pawn_c*>(atom))
            pawn->update_floating_info();
    }
}

// ---- time return --------------------------------------------------------------------------------

move_event_time_return_s::move_event_time_return_s(float start_time, client_arena_actor_c* unit_in)
    : move_event_s(start_time, nullptr), unit(unit_in) {}

void move_event_time_return_s::execute(game_location_c* arena) {
    (void)arena;
    auto* client = unit.get<client_arena_actor_c>();
    if (client == nullptr) return;
    if (auto* piece = dynamic_cast<client_chesspiece_c*>(client)) piece->time_return(false, false, nullptr);
    // Without logic parameters the spells and modificators are passed over, but the script values
    // at the end are still removed.
    if (arena_actor_logic_params_s* block = client->logic_params) {
        // The list is read anew after each removal: an ended spell's script
        // may change it.
        for (bool again = true; again;) {
            again = false;
            // Six characters are compared, so "totem_life" matches and "totem" does not. One entry
            // goes per pass, and the list is left at once because the removal may invalidate the
            // iterator; two totems therefore take three passes, the last finding none.
            for (const auto& entry : block->spells)
                if (entry != nullptr && entry->spell != nullptr &&
                    std::strncmp(entry->spell->name().c_str(), "totem_", 6) == 0) {
                    // A copy of the name, since the spell it belongs to may be destroyed while
                    // remove_spell still uses the argument.
                    const std::string name = entry->spell->name().c_str();
                    block->remove_spell(name.c_str());
                    again = true;
                    break;
                }
        }
        block->remove_modificators("defenseup", false);
        for (const char* prefix : {"blood_rune", "shroud", "totem_death", "totem_life"})
            block->remove_modificators(prefix, true);
        block->purge_detached();
    }
    for (const char* key : {"blood_rune", "shroud", "totem_death", "totem_life"}) client->values.remove(key);
}
