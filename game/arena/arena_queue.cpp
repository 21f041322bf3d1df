// The arena's move-event queue as far as the turns need it: queueing with
// the clock rules, the latest queued time, the end of a move, the idle test,
// the event pass and the frame (takt) that drives the turns between events.

#include <algorithm>
#include <limits>

#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/module_core.h"

namespace {

constexpr float kQueueNoHorizon = std::numeric_limits<float>::lowest();

}  // namespace

void game_location_arena_c::add_move_event(std::unique_ptr<move_event_s> event) {
    if (!event) return;
    if (collect_list != nullptr) {
        collect_list->push_back(std::move(event));
        return;
    }
    if (running_events.empty()) event_clock = 0.0f;
    if (event->start < 0.0f && event_clock <= 0.0f && event_clock > event->start) event_clock = event->start;
    running_events.push_back(std::move(event));
}

float game_location_arena_c::max_event_time_left() const {
    float latest = 0.0f;
    for (const auto& e : running_events) latest = std::max(latest, e->start);
    return latest;
}

void game_location_arena_c::end_move(float delay, bool queue_done, client_arena_actor_c* actor,
                                     client_arena_actor_c* extra) {
    board->clear_highlights();
    board->clear_direction_marks();
    unhighlight_atoms(CELL_ATOM_CHESSPIECE);
    if (queue_done) add_move_event(std::make_unique<move_event_move_done_s>(delay, actor, extra));
}

bool game_location_arena_c::is_idle() const {
    return running_events.empty() && event_horizon <= kQueueNoHorizon;
}

std::int32_t game_location_arena_c::run_due_events() {
    std::int32_t ran = 0;
    for (;;) {
        bool hold = false;
        for (const auto& e : running_events) hold = hold || !is_spell_event(*e);
        // Sorted by start; equal starts keep their order. Most passes find
        // the queue in order already.
        const auto by_start = [](const std::unique_ptr<move_event_s>& a, const std::unique_ptr<move_event_s>& b) {
            return a->start < b->start;
        };
        if (!std::is_sorted(running_events.begin(), running_events.end(), by_start))
            std::stable_sort(running_events.begin(), running_events.end(), by_start);
        bool ran_one = false;
        for (std::size_t i = 0; i < running_events.size(); ++i) {
            move_event_s& e = *running_events[i];
            if (e.start > event_clock) continue;
            if (hold && is_spell_event(e)) continue;
            std::unique_ptr<move_event_s> taken = std::move(running_events[i]);
            running_events.erase(running_events.begin() + static_cast<std::ptrdiff_t>(i));
            flags |= ARENA_EVENT_RUNNING;
            taken->execute(this);
            flags &= ~ARENA_EVENT_RUNNING;
            ++ran;
            ran_one = true;
            break;
        }
        if (!ran_one) return ran;
    }
}

void game_location_arena_c::tick_turn(bool frame_flag) {
    (void)frame_flag;
    location_arena_data_c* data = battle_data();
    if (data == nullptr) return;
    if (is_idle()) data->drive_turn(0);
}

void game_location_arena_c::takt(bool update, bool full) {
    set_current(this);
    location_arena_data_c* data = battle_data();
    if (full) {
        event_clock += g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f;
        step_water(g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f);
        // A pass, the settling and the turn step; again at once when the turn
        // step queued a single event at 0 for an out-of-order or pawn action.
        for (int again = 0; again < 2; ++again) {
            run_due_events();
            if (running_events.empty() && event_horizon > kQueueNoHorizon && event_clock >= event_horizon) {
                event_horizon = kQueueNoHorizon;
                if (data != nullptr) {
                    data->executed_attacks.clear();
                    data->check_battle_over();
                    data->after_action();
                }
            }
            const std::size_t n0 = running_events.size();
            if (arena_game_ui() != nullptr) tick_turn(update);
            if (n0 != 0 || data == nullptr) break;
            const client_arena_actor_c* current = data->get_current_actor(true);
            const bool continues = data->has_action_queue() || (current != nullptr && current->is_pawn());
            if (!continues || running_events.size() != 1 || running_events.front()->start != 0.0f) break;
        }
        if ((flags & ARENA_AURA_REBUILD) != 0) {
            rebuild_aura_borders();
            flags &= ~ARENA_AURA_REBUILD;
        }
    }
    game_location_c::takt(update, full);
}
