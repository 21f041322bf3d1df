// The arena's move-event queue: queueing with the clock rules, the latest
// queued time, the end of a move, the idle test, the event pass and the
// frame (takt) that runs the due events, settles the action, drives the
// turns between events and plays fast animations on.

#include <algorithm>
#include <limits>
#include <typeinfo>

#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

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
    if (queue_watch) queue_watch(*event);
    running_events.push_back(std::move(event));
}

void game_location_arena_c::queue_move_events(const std::vector<std::unique_ptr<move_event_s>>& list) {
    for (const auto& e : list) {
        if (!e) continue;
        e->add_ref();  // the list keeps its own
        add_move_event(std::unique_ptr<move_event_s>(e.get()));
    }
}

void game_location_arena_c::take_running_events(std::vector<std::unique_ptr<move_event_s>>& list) {
    for (auto& e : running_events) list.push_back(std::move(e));
    running_events.clear();
}

float game_location_arena_c::max_event_time_left() const {
    float latest = 0.0f;
    for (const auto& e : running_events) latest = std::max(latest, e->start - static_cast<float>(e->reserved));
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
    const auto by_start = [](const std::unique_ptr<move_event_s>& a, const std::unique_ptr<move_event_s>& b) {
        return a->start < b->start;
    };
    // Whether an event of another kind than the spell event waits: asked
    // only when a due spell event is met (most passes meet none).
    const auto holds_spells = [this] {
        for (const auto& e : running_events)
            if (!e->is_spell_event()) return true;
        return false;
    };
    std::int32_t ran = 0;
    for (;;) {
        // By start, equal starts in queue order. The queue is mostly in order
        // already: one look decides, and only a broken order is sorted.
        if (!std::is_sorted(running_events.begin(), running_events.end(), by_start))
            std::stable_sort(running_events.begin(), running_events.end(), by_start);
        int hold = -1;  // not asked yet
        bool ran_one = false;
        for (std::size_t i = 0; i < running_events.size();) {
            move_event_s& e = *running_events[i];
            if (e.start > event_clock) break;  // sorted: none behind it is due either
            if (e.is_spell_event()) {
                if (hold < 0) hold = holds_spells() ? 1 : 0;
                if (hold == 1) {
                    ++i;
                    continue;
                }
            }
            std::unique_ptr<move_event_s> taken = std::move(running_events[i]);
            running_events.erase(running_events.begin() + static_cast<std::ptrdiff_t>(i));
            if (taken->owner_gone) continue;  // dropped unrun; the next one takes its place
            flags |= ARENA_EVENT_RUNNING;
            taken->execute(this);
            flags &= ~ARENA_EVENT_RUNNING;
            move_event_s::leave_owner(taken.get());
            ++ran;
            ran_one = true;
            break;
        }
        if (!ran_one) return ran;
    }
}

// Beside its only caller, into which it is inlined. Every test below may
// send a frame to the full step that the short way would also have
// counted (the full step comes to the same), never the other way round.
inline bool location_arena_data_c::tick_pause(const game_location_arena_c& arena) {
    arena_belligerent_c* const side = pause_side_;
    if (side == nullptr) return false;
    // The record still listed in its place (so alive) and the only one of
    // its id (ids are fixed when a record is made).
    if (sides.size() != pause_side_count_ || sides[pause_side_index_].get() != side) return false;
    // The same unit heads the round (so it is still in the battle) and no
    // out-of-order unit or queued command comes first.
    client_arena_actor_c* const cur = pause_unit_;
    if (!action_queue.empty() || round_queue.empty() || round_queue.front() != cur || !ai_commands.empty())
        return false;
    if (battle_over != 0 || location != &arena) return false;
    if ((arena.flags & ARENA_CLOSED) != 0) return false;
    // A chess piece (it was one when the pause began; the same type record
    // settles it without comparing names, anything else takes the full
    // step) of the same side. The pause is never kept for a null unit.
    const client_arena_actor_c& unit = *cur;  // never null: typeid asks no null test
    if (&typeid(unit) != &typeid(client_chesspiece_c)) return false;
    const auto* piece = static_cast<const client_chesspiece_c*>(cur);
    if (piece->current_side() != side->id) return false;
    // Able to act (attacks, no skip-move: a slot no modificator touches
    // with a base of 0 and a floor not above it; any other slot is left to
    // the full step), turns and health left.
    const arena_actor_logic_params_s* p = cur->logic_params;
    if (p == nullptr || p->attacks.empty() || p->skip_counter == 0 || p->top_health <= 0) return false;
    const param_slot_s& skipmove = p->params[PARAM_SKIPMOVE];
    if (skipmove.chain != nullptr || skipmove.base != 0 || skipmove.floor > 0) return false;
    // The screen's begin_step_ui ran on the frame that began the pause
    // (the full step); all a later call reacts to is an autofight ending
    // (the screen record's flag). Then the full step runs instead, in its
    // order: the screen ends the autofight before the side's control is
    // read, so side 1 may be the player's from this very frame. Side 1 is
    // the computer's here only under the screen's autofight (a unit's own
    // "autofight" is left to the full step).
    if (!(side->wait > 0.0f) || pause_screen_->all_human ||
        (pause_screen_->flags & pause_screen_mask_) != pause_screen_want_)
        return false;
    side->wait -= g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f;
    return true;
}

void game_location_arena_c::tick_turn(bool frame_flag) {
    (void)frame_flag;
    // Most idle frames only count a computer side's pause down: that way
    // calls nothing. Any other frame takes the full step, which comes to
    // the same where the short way would have.
    location_arena_data_c* const typed = typed_data_;
    if (typed != nullptr && location_data == typed && is_idle() && typed->tick_pause(*this)) return;
    location_arena_data_c* data = battle_data();
    if (data != nullptr && is_idle()) data->drive_turn(0);
}

void game_location_arena_c::settle() {
    if (!running_events.empty() || !(event_horizon > kQueueNoHorizon) || event_clock < event_horizon) return;
    event_horizon = kQueueNoHorizon;
    location_arena_data_c* data = battle_data();
    if (data == nullptr) return;
    data->executed_attacks.clear();
    data->check_battle_over();
    data->after_action();
}

void game_location_arena_c::takt(bool frame_flag, bool running) {
    set_current(this);
    if (developer_mode() && g_core != nullptr) g_core->state |= CORE_STATE_DEV_MODE_USED;
    for (;;) {
        location_arena_data_c* data = battle_data();
        client_arena_actor_c* const a0 = data != nullptr ? data->get_current_actor(true) : nullptr;
        if (running) {
            const float dt = g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f;
            step_water(dt);
            event_clock += dt;
            // The event pass, the settling and the turn step; the pass again
            // at once when the turn step of an idle arena queued exactly one
            // event at 0 for an out-of-order action or a pawn.
            for (;;) {
                if (!running_events.empty()) run_due_events();
                settle();
                const std::size_t n0 = running_events.size();
                if (arena_game_ui() != nullptr) tick_turn(frame_flag);
                if (n0 != 0 || data == nullptr || running_events.size() != 1 || running_events.front()->start != 0.0f)
                    break;
                const client_arena_actor_c* current = data->get_current_actor(true);
                if (!data->has_action_queue() && (current == nullptr || !current->is_pawn())) break;
            }
        }
        game_location_c::takt(frame_flag, running);
        if ((flags & ARENA_AURA_REBUILD) != 0) {
            rebuild_aura_borders();
            flags &= ~ARENA_AURA_REBUILD;
        }
        // Fast animations: the queued events play on in steps of 1/15 s
        // while the same unit acts (or one that takes damage in turn). Paused,
        // nothing would move on: the update returns.
        const game_config_c* config = g_game_config();
        if (!running || running_events.empty() || config == nullptr || config->r_anim_speed != 2 || g_core == nullptr)
            return;
        g_core->freeze_time(15.0f);
        g_core->tick_clock();
        g_core->unfreeze_time();
        data = battle_data();
        const client_arena_actor_c* now = data != nullptr ? data->get_current_actor(true) : nullptr;
        const bool takes_damage = now != nullptr && now->logic_params != nullptr &&
                                  (now->logic_params->unit_flags & UNIT_FLAG_TAKEDMG) != 0;
        if (now != a0 && !takes_damage) return;
    }
}
