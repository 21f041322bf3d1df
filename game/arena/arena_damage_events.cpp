// A script run's results as arena events (attack_context_s::
// post_damage_events) and the small events they need.
#include "game/arena/arena_damage_events.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/damage_reception.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/atom_throwable.h"
#include "game/core/game_ui_port.h"

namespace {

constexpr const char* k_damage_events_source = "aaa_framework";

// The floating info of a unit's atom goes away while its sequence plays.
void damage_events_hide_info(atom_c* atom) {
    // An atom that is neither kind, or null, is left alone, since both casts then give null.
    if (auto* piece = dynamic_cast<atom_chesspiece_c*>(atom))
        piece->hide_floating_info();
    else if (auto* pawn = dynamic_cast<atom_pawn_c*>(atom))
        pawn->hide_floating_info();
}

// One unit's reaction to the run: when, and whether the run killed it.
struct damage_events_reaction_s {
    client_arena_actor_c* unit = nullptr;
    // Stays 0 for a killed unit until one of its hits is found; for other units it is the latest
    // hit time.
    float time = 0.0f;
    bool killed = false;
};

// A moved atom's placement on the board: a board-aligned atom takes the
// cells its shape covers; any other stands on the cell it was moved to
// alone.
void teleport_place(game_location_arena_c& arena, atom_c* atom, chesscell_c* cell) {
    if ((atom->flags & ATOM_ON_BOARD) != 0) {
        atom->place_on_board();
        return;
    }
    // The release spares the new cell, which is claimed next; with a null cell the atom claims
    // nothing.
    arena.board->release_atom_except(atom, cell);
    if (cell != nullptr) cell->atom = atom;
}

}  // namespace

// ---- the events ---------------------------------------------------------------------------------

move_event_teleport_s::move_event_teleport_s(float start_time, client_arena_actor_c* unit_in, chesscell_c* cell_in,
                                             float angle_in)
    : unit(unit_in), cell(cell_in), angle(angle_in) {
    start = start_time;
}

void move_event_teleport_s::execute(game_location_c* arena) {
    // The unit is looked up when the event runs, not when it was made, and the event does nothing
    // if the unit, its atom, the cell or the board is missing by then.
    auto* client = unit.get<client_arena_actor_c>();
    auto* a = dynamic_cast<game_location_arena_c*>(arena);
    if (client == nullptr || client->atom == nullptr || cell == nullptr || a == nullptr || !a->board) return;
    atom_c* atom = client->atom;
    // Kept before the position is overwritten, because a displaced unit is sent to exactly this
    // spot.
    float before[4];
    std::memcpy(before, client->position, sizeof before);
    std::memcpy(client->position, cell->centre, sizeof cell->centre);
    client->angle = angle;
    atom->set_transform_parts(1 | 16, cell->centre, 1.0f, 0.0f, 0.0f, angle);

    // A unit standing on the target cell changes places with the teleported one.
    atom_c* other = cell->atom;
    // Landing on its own cell is not a swap, and an atom without a client is not moved away.
    if (other != nullptr && other != atom && other->client() != nullptr) {
        auto* other_unit = dynamic_cast<client_arena_actor_c*>(other->client());
        if (other_unit == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        // Both atoms leave the board before either is placed. Take A going from cell 1 to cell 2,
        // where B stands: with both cells free, B is set on cell 1 here and A takes cell 2 at the
        // end. Placing one first would work on cells the other still holds.
        a->board->release_atom_except(atom, nullptr);
        a->board->release_atom_except(other, nullptr);
        std::memcpy(other_unit->position, before, sizeof before);
        other->set_transform_parts(1, before, 1.0f, 0.0f, 0.0f, 0.0f);
        teleport_place(*a, other, a->board->get_nearest_cell(before, nullptr));
        // The old spot is occupied again by the displaced unit, so a corpse lying there is dimmed,
        // as is done below for the target cell.
        if (chesscell_c* left = a->board->get_nearest_cell(before, nullptr)) left->dim_top_corpse();
        other_unit->turn_attachments(true);
    }
    teleport_place(*a, atom, cell);
    if ((atom->flags & ATOM_ON_BOARD) != 0) {
        cell->dim_top_corpse();
        client->turn_attachments(true);
    }
}

move_event_cure_numbers_s::move_event_cure_numbers_s(float start_time, client_arena_actor_c* unit_in,
                                                     std::int32_t amount_in)
    : unit(unit_in), amount(amount_in) {
    start = start_time;
    if (game_ui_port_c* ui = arena_game_ui()) setting = ui->damage_number_setting();
}

std::u16string move_event_cure_numbers_s::number_text(std::int32_t amount) {
    // An amount of 25 becomes 25 with a space on either side. Digits, the minus sign and the space
    // are ASCII, so widening char by char gives valid UTF-16.
    const std::string digits = " " + std::to_string(amount) + " ";
    return std::u16string(digits.begin(), digits.end());
}

void move_event_cure_numbers_s::execute(game_location_c* arena) {
    (void)arena;
    auto* client = unit.get<client_arena_actor_c>();
    if (client == nullptr || client->atom == nullptr) return;
    atom_c* atom = client->atom;
    float anchor[3];
    float point[16];
    // The number rises from the damage attach point, whose position sits in elements 12 to 14 of
    // the matrix. Without that point it starts at the unit's own x and z, with y taken from the
    // atom's bounding box.
    if (atom->find_attach_point(servlib::str_c("damage"), point, nullptr)) {
        anchor[0] = point[12], anchor[1] = point[13], anchor[2] = point[14];
    } else {
        float box[8];
        atom->get_bbox(box);
        anchor[0] = client->position[0], anchor[1] = box[5], anchor[2] = client->position[2];
    }
    game_ui_port_c* ui = arena_game_ui();
    if (ui == nullptr || (ui->flags() & game_ui_port_c::kNoHighlights) != 0) return;
    ui->add_ffo(kCureNumberKind, "FFO_FLYING_UP_TEXT", number_text(amount).c_str(), anchor, "ffo_config");
}

move_event_makesmall_s::move_event_makesmall_s(float start_time, client_arena_actor_c* unit_in) : unit(unit_in) {
    start = start_time;
}

void move_event_makesmall_s::execute(game_location_c* arena) {
    (void)arena;
    if (auto* client = unit.get<client_arena_actor_c>()) client->make_small();
}

move_event_makebig_s::move_event_makebig_s(float start_time, client_arena_actor_c* unit_in) : unit(unit_in) {
    start = start_time;
}

void move_event_makebig_s::execute(game_location_c* arena) {
    (void)arena;
    if (auto* client = unit.get<client_arena_actor_c>()) client->make_big();
}

// ---- the queue's priority -------------------------------------------------------------------------

void game_location_arena_c::add_move_event(std::unique_ptr<move_event_s> event, bool priority) {
    // Puts an event at the head of the queue. While collect_list is set the priority is dropped
    // and the plain overload takes the event, as it does for events without priority.
    if (!event) return;
    if (!priority || collect_list != nullptr) {
        add_move_event(std::move(event));
        return;
    }
    // The queue runs equal starts in queue order: first in the queue is
    // first among them.
    if (running_events.empty()) event_clock = 0.0f;
    // An event that starts before time 0 pulls the clock back to its start, but only while the
    // clock has not passed 0: with the clock at 0, a start of -0.5 sets it to -0.5.
    if (event->start < 0.0f && event_clock <= 0.0f && event_clock > event->start) event_clock = event->start;
    // The watcher has to be called first, because the insertion below moves the event away.
    if (queue_watch) queue_watch(*event);
    // Each insertion goes to the very front, so of two priority events with equal start the one
    // added later runs first.
    running_events.insert(running_events.begin(), std::move(event));
}

// ---- the run's results ----------------------------------------------------------------------------

float attack_context_s::post_damage_events(bool allow_retaliation, bool is_retaliation) {
    // Turns what the script run collected into queued events and returns the latest end time it
    // found. Damage is not applied here but when its command event runs. The arena is looked up on
    // first use, so a run that queues nothing does not need one.
    game_location_arena_c* arena_cache = nullptr;
    const auto arena = [&]() -> game_location_arena_c& {
        if (arena_cache == nullptr && battle_data != nullptr) arena_cache = battle_data->arena_location();
        if (arena_cache == nullptr) arena_cache = game_location_arena_c::current();
        if (arena_cache == nullptr) FatalError("NULL pointer conversion: %s:%i", k_damage_events_source, __LINE__);
        return *arena_cache;
    };

    std::vector<damage_events_reaction_s> reactions;
    reactions.reserve(8);
    // Units killed outright go in first, so a hit on one of them found later updates its entry
    // instead of adding a second.
    for (client_arena_actor_c* unit : killed_units)
        if (unit != nullptr) reactions.push_back({unit, 0.0f, true});
    float end = latest_event_time;

    for (const std::unique_ptr<aseq_description_s>& d : aseq_descriptions) {
        atom_animated_c* animated = d->animated();
        if (d->spawn_event != nullptr) {
            // A spawned atom: its sequence only.
            if (!d->sequence) continue;
            if (animated == nullptr) {
                d->sequence.reset();
            } else if (auto* thrown = dynamic_cast<atom_throwable_c*>(animated)) {
                // The length is read before the move below leaves d->sequence empty. A spawn at
                // 2.0 with a sequence of 1.5 pushes end to at least 3.5.
                end = std::max(end, atom_animated_c::aseq_length(*d->sequence) + d->spawn_event->start);
                thrown->set_sequence(std::move(d->sequence));
            } else if (auto* pawn = dynamic_cast<client_arena_actor_c*>(animated->client());
                       pawn != nullptr && dynamic_cast<atom_pawn_c*>(animated) != nullptr) {
                arena().add_move_event(
                    std::make_unique<move_event_run_sequence_s>(d->time_shift, pawn, std::move(d->sequence)));
            } else {
                d->sequence.reset();
            }
            // The damage, teleport and number parts of a spawned atom's entry are never looked at.
            continue;
        }

        client_arena_actor_c* unit = nullptr;
        if (animated != nullptr && animated->client() != nullptr) {
            // An atom without a client simply gives no unit; a client that is not an arena actor
            // is fatal.
            unit = dynamic_cast<client_arena_actor_c*>(animated->client());
            if (unit == nullptr) FatalError("NULL pointer conversion: %s:%i", k_damage_events_source, __LINE__);
        }
        if (d->sequence) {
            end = std::max(end, atom_animated_c::aseq_length(*d->sequence) + d->time_shift);
            if (unit == nullptr) {
                d->sequence.reset();
                continue;
            }
            damage_events_hide_info(animated);
            arena().add_move_event(
                std::make_unique<move_event_run_sequence_s>(d->time_shift, unit, std::move(d->sequence)));
        }

        if (d->damage.target != nullptr) {
            d->damage.flags |= 0x1u;
            auto command = std::make_unique<cmd_server_arena_actor_damage_c>(attack, d->damage, allow_retaliation,
                                                                             is_retaliation, false);
            arena().add_move_event(std::make_unique<move_event_command_s>(d->hit_time, std::move(command)));
            client_arena_actor_c* target = d->damage.target;
            auto same = std::find_if(reactions.begin(), reactions.end(),
                                     [target](const damage_events_reaction_s& r) { return r.unit == target; });
            // One reaction per unit: a unit killed outright keeps its killed
            // entry with the hit's time; a second hit moves its entry to the
            // later time.
            if (same == reactions.end())
                reactions.push_back({target, d->hit_time, false});
            else
                same->time = same->killed ? d->hit_time : std::max(same->time, d->hit_time);
            for (std::unique_ptr<move_event_s>& e : d->collected_events) {
                if (!e) continue;
                // Collected events carry times relative to the hit: a start of 0.3 with a hit at
                // 2.0 becomes 2.3.
                e->start += d->hit_time;
                arena().add_move_event(std::move(e));
            }
            d->collected_events.clear();
        }

        // The damage part above works from its own target; what follows acts on the animated unit
        // and needs one.
        if (unit == nullptr) continue;
        if (d->teleport.cell != nullptr)
            arena().add_move_event(
                std::make_unique<move_event_teleport_s>(d->teleport.start, unit, d->teleport.cell, d->teleport.angle));
        if (d->number.set) {
            end = std::max(end, d->number.time);
            arena().add_move_event(std::make_unique<move_event_cure_numbers_s>(d->number.time, unit, d->number.amount));
        }
        if (d->shrink.set) {
            end = std::max(end, d->shrink.time);
            arena().add_move_event(std::make_unique<move_event_makesmall_s>(d->shrink.time, unit));
        }
        if (d->enlarge.set) {
            end = std::max(end, d->enlarge.time);
            arena().add_move_event(std::make_unique<move_event_makebig_s>(d->enlarge.time, unit));
        }
    }

    if (end_of_move_request != 0) {
        end = std::max(end, end_of_move_time);
        auto done = std::make_unique<move_event_move_done_s>(end_of_move_time, attacker,
                                                             is_retaliation ? attacker : nullptr);
        done->resort = resort;
        // Queued with priority, so that it comes ahead of events with the same start that are
        // already waiting.
        arena().add_move_event(std::move(done), true);
    }

    // Fixed before the loop, since end grows inside it: all units get the same start for their
    // reactions, however long the first one takes.
    const float reactions_start = end;
    for (const damage_events_reaction_s& r : reactions) {
        const float t = on_damage(*r.unit, attack, reactions_start, r.time, r.killed, static_cast<std::int32_t>(side));
        end = std::max(end, t);
    }
    return end;
}
