// The small upkeep around the battle's queues: a revived unit rejoining the
// battle, the clearing of the selected attack's target cells, and the
// developer-mode turn history (written after every action, stepped through
// by the battle screen's developer keys).

#include <algorithm>
#include <string>

#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/core/screen_info.h"

namespace {

bool history_contains(const std::vector<client_arena_actor_c*>& list, const client_arena_actor_c* unit) {
    return std::find(list.begin(), list.end(), unit) != list.end();
}

// The floating info over every chess piece and pawn shows the restored
// numbers.
void history_refresh_floating_info(const std::vector<client_arena_actor_c*>& units) {
    for (client_arena_actor_c* u : units) {
        if (u == nullptr || u->atom == nullptr) continue;
        if (auto* piece = dynamic_cast<atom_chesspiece_c*>(u->atom))
            piece->update_floating_info();
        else if (auto* pawn = dynamic_cast<atom_pawn_c*>(u->atom))
            pawn->update_floating_info();
    }
}

}  // namespace

void location_arena_data_c::rejoin_unit(client_arena_actor_c* unit) {
    if (unit == nullptr) return;
    const std::uint32_t side_id = unit->get_belligerent();
    if (arena_belligerent_c* record = get_belligerent(side_id)) {
        if (!history_contains(record->units, unit)) record->add_unit(unit);
    } else {
        // Every side is made at battle start: a unit of another side has no
        // record to join, but it still stands among the living units.
        DAchtung("rejoin_unit: no side record %u for unit %s", side_id,
                 unit->atom != nullptr ? unit->atom->name().c_str() : "");
    }
    if (!history_contains(units, unit)) units.push_back(unit);
    arena_actor_logic_params_s* p = unit->logic_params;
    if (p != nullptr && (p->unit_flags & UNIT_FLAG_IMMOVE) != 0 && p->movement_left != 0) {
        if (!history_contains(reentry_pool, unit)) reentry_pool.push_back(unit);
        p->reset_hit_counter();
    }
}

void location_arena_data_c::show_queue_debug() const {
    if (!developer_mode() || g_core == nullptr) return;
    const auto text_of = [](const std::vector<client_arena_actor_c*>& queue) {
        std::string text;
        for (const client_arena_actor_c* u : queue) {
            if (u == nullptr) continue;
            if (u->atom != nullptr) text += u->atom->name().c_str();
            text += '.';
            text += std::to_string(u->uid);
            text += ' ';
        }
        return text;
    };
    constexpr std::uint32_t green = 0xFF00FF00u;
    // The lines join the core's helper list, which owns and ages them.
    new helper_screen_info_text_c("1st move...", text_of(round_queue).c_str(), 0.5f, green);
    new helper_screen_info_text_c("2nd move...", text_of(wait_queue).c_str(), 0.5f, green);
}

void location_arena_data_c::clear_target_cells() {
    available_cells.clear();
    avlast_cells.clear();
    if (game_location_arena_c* arena = arena_location())
        if (arena->board != nullptr) arena->board->clear_highlights();
}

void location_arena_data_c::snapshot_turn_history() {
    if (developer_mode()) {
        history_head = (history_head + 1) % kHistorySize;
        if (history_head == history_tail) history_tail = (history_head + 1) % kHistorySize;
        turn_history_rec_s& record = history[history_head];
        record.units = units;
        record.round_queue = round_queue;
        record.wait_queue = wait_queue;
        record.written = true;
        for (client_arena_actor_c* u : units)
            if (auto* piece = dynamic_cast<client_chesspiece_c*>(u))
                piece->time_return(true, false, &piece->turn_snapshots[history_head]);
    }
    history_refresh_floating_info(units);
}

bool location_arena_data_c::step_turn_history(bool back) {
    if (back && history_head == history_tail) return false;  // no older record
    const std::int32_t target = (history_head + (back ? kHistorySize - 1 : 1)) % kHistorySize;
    // Forward from the newest record of a full ring would land on the
    // oldest; a record never written is past the newest.
    if (!back && target == history_tail) return false;
    const turn_history_rec_s& record = history[target];
    if (!record.written || record.units.size() != units.size()) return false;
    for (const client_arena_actor_c* u : record.units)
        if (!history_contains(units, u)) return false;  // a unit of the record is gone

    history_head = target;
    round_queue = record.round_queue;
    wait_queue = record.wait_queue;
    for (client_arena_actor_c* u : units)
        if (auto* piece = dynamic_cast<client_chesspiece_c*>(u))
            piece->time_return(false, false, &piece->turn_snapshots[target]);
    if (game_location_arena_c* arena = arena_location()) {
        if (arena->board != nullptr) arena->board->clear_highlights();
        arena->unhighlight_atoms(12);
    }
    turn_transition(true);
    return true;
}
