// The battle data's choice of the current attack and its target cells: the
// two lists the attack fills ("available", and "avlast" for the last step of
// a multi-step choice), the board marks the player sees, the warning of an
// attack that cannot be used and the return to the attack chosen before.
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/servlib/text/servlang.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/atom_spirit.h"
#include "game/core/game_ui_port.h"

namespace {

// The battle screen's flag while it shows the end of the battle.
constexpr std::uint32_t kCellsScreenBattleOver = 0x40000u;

// Null without a UI port, and otherwise whatever the port answers, so the callers here test the
// result before they use it.
arena_form_port_c* cells_form() {
    game_ui_port_c* ui = arena_game_ui();
    return ui != nullptr ? ui->get_arena_form() : nullptr;
}

void cells_clear_action_mode() {
    if (arena_form_port_c* form = cells_form()) form->clear_action_mode();
}

void cells_clear_board(game_location_arena_c* arena) {
    if (arena != nullptr && arena->board) arena->board->clear_highlights();
}

// calc_avcells appends: both lists start empty.
std::int32_t cells_compute(aa_attack_c* attack, game_location_arena_c* arena, std::uint32_t side,
                           chessboard_cell_array_c& available, chessboard_cell_array_c& last) {
    available.clear();
    last.clear();
    return aa_attack_c::calc_avcells(attack, arena, side, available, &last, false);
}

void cells_clear_all(game_location_arena_c* arena) {
    cells_clear_board(arena);
    if (arena != nullptr) arena->unhighlight_atoms(CELL_ATOM_CHESSPIECE);
}

}  // namespace

// Makes attack number index the current one of the acting unit and fills the two cell lists for
// it. True means the choice stands: an instant attack, a count of zero, a dead-only attack with a
// negative count, or target cells found. False means refused or taken back. count is written only
// once the cells have been computed, so the earlier returns leave the caller's value alone.
bool location_arena_data_c::select_attack(std::int32_t index, std::uint32_t side, std::int32_t& count) {
    if ((arena_screen_state().flags & kCellsScreenBattleOver) != 0) return false;
    // Must come before the unit is looked up: it may take the pending unit out of the queues, and
    // the current unit is then the next one.
    const bool consumed = take_pending_actor();
    client_arena_actor_c* unit = get_current_actor(true);
    arena_actor_logic_params_s* block = unit != nullptr ? unit->logic_params : nullptr;
    if (block == nullptr) return false;
    game_location_arena_c* arena = arena_location();
    // Kept so that an attack without target cells can be undone below.
    const std::int32_t before = block->current_attack;
    const arena_belligerent_c* record = get_belligerent(side);
    const std::uint32_t mask = record != nullptr ? record->hostility : 0;
    // A refused choice ends here, except when a pending unit was just removed: then the cells are
    // computed anew for whichever attack the new current unit has.
    if (!block->select_attack(mask, index) && !consumed) return false;
    aa_attack_c* attack = block->current_attack_record();
    if (attack == nullptr) return false;
    // An instant chain returns before cells_compute, so both lists and count keep their old
    // contents.
    if (aa_attack_c::chain_is_instant(attack)) {
        cells_clear_all(arena);
        return true;
    }
    cells_clear_action_mode();
    count = cells_compute(attack, arena, side, available_cells, avlast_cells);
    if (count == 0) {
        cells_clear_all(arena);
        return true;
    }
    // A negative count fails the choice unless the attack is flagged ATTACK_DEADONLY. The board is
    // cleared in both cases, the chess pieces' highlight only for the dead-only attack.
    if (count < 0) {
        cells_clear_board(arena);
        if (!attack->has_flag(ATTACK_DEADONLY)) return false;
        if (arena != nullptr) arena->unhighlight_atoms(CELL_ATOM_CHESSPIECE);
        return true;
    }
    // A positive count with both lists empty means that no cell can be chosen. Attack 0 is let
    // through, so the fallback cannot run for it; the others show their warning, if they have one,
    // and are undone.
    if (available_cells.empty() && avlast_cells.empty() && index != 0) {
        if (!attack->warning.empty())
            if (game_ui_port_c* ui = arena_game_ui()) {
                const servlib::lang_str_t key(attack->warning.c_str());
                const servlib::lang_str_t text = servlib::make_label_tag(key);
                ui->message_box("warning", text.c_str(), 256, nullptr, nullptr, nullptr, false, false);
            }
        if (arena_form_port_c* form = cells_form()) {
            form->refresh_actions();
            // When the form answers true the fallback is skipped: the new attack stays selected
            // and both lists stay empty.
            if (form->send_logic_event(0, false)) return false;
        }
        cells_clear_action_mode();
        // Selecting the old attack is not enough: its cells are recomputed too, so that lists,
        // count and current attack agree again. The answer is still false, because the requested
        // attack was not taken.
        block->select_attack(mask, before);
        count = cells_compute(block->current_attack_record(), arena, side, available_cells, avlast_cells);
        return false;
    }
    cells_clear_all(arena);
    return true;
}

// Fills the lists for a given attack without touching the unit's current choice. Unlike
// select_attack, it takes any count of zero or less as success with empty lists; false is left for
// a null attack or for a positive count without cells.
bool location_arena_data_c::prepare_attack_cells(aa_attack_c* attack, std::uint32_t side, std::int32_t& count) {
    if (attack == nullptr) {
        GAchtung("Attack not ready");
        return false;
    }
    game_location_arena_c* arena = arena_location();
    if (aa_attack_c::chain_is_instant(attack)) {
        cells_clear_all(arena);
        return true;
    }
    cells_clear_action_mode();
    count = cells_compute(attack, arena, side, available_cells, avlast_cells);
    if (count <= 0) {
        // Drops any cells the calculation appended before it came to a count of zero or less.
        available_cells.clear();
        avlast_cells.clear();
        cells_clear_all(arena);
        return true;
    }
    if (available_cells.empty() && avlast_cells.empty()) return false;
    // Old highlights go before the new ones are set; the other way round would wipe the marks just
    // made.
    cells_clear_all(arena);
    // Callers pass the id of an existing side; an unknown one marks nothing.
    const arena_belligerent_c* record = get_belligerent(side);
    if (record != nullptr && record->id == 1) {
        mark_cells(available_cells, u"available", 0, record->hostility);
        mark_cells(avlast_cells, u"avlast", 0, record->hostility);
    }
    return true;
}

// The board is cleared before anything is tested, so a failed selection also leaves no old marks.
// The cast gives null both for no spirit and for an atom of another kind, and both end in false.
bool location_arena_data_c::prepare_spirit_attack_cells(atom_c* spirit, const char* attack_name, std::uint32_t side,
                                                        std::int32_t& count) {
    game_location_arena_c* arena = arena_location();
    cells_clear_all(arena);
    auto* spirit_atom = dynamic_cast<atom_spirit_c*>(spirit);
    aa_attack_c* attack = spirit_atom != nullptr ? spirit_atom->select_attack(attack_name) : nullptr;
    if (attack == nullptr) return false;
    if (aa_attack_c::chain_is_instant(attack)) return true;
    cells_clear_action_mode();
    count = cells_compute(attack, arena, side, available_cells, avlast_cells);
    if (count <= 0) return true;
    if (available_cells.empty() && avlast_cells.empty()) return false;
    const arena_belligerent_c* record = get_belligerent(side);
    if (record != nullptr && record->id == 1) {
        mark_cells(available_cells, u"available", 0, record->hostility);
        mark_cells(avlast_cells, u"avlast", 0, record->hostility);
    }
    return true;
}

// Side ids serve as bits of the hostility mask. With hostility 4, a piece of side 4 gives 4 & 4,
// not zero, and its cell is marked "avlast" on layer 0 whatever name was passed; a piece of side 1
// gives 0, and its cell gets the given name and layer.
void location_arena_data_c::mark_cells(const chessboard_cell_array_c& list, const char16_t* name, int layer,
                                       std::uint32_t hostility) {
    for (chesscell_c* cell : list) {
        if (cell == nullptr || (cell->marks & CELL_MARK_OWN_HIGHLIGHT) != 0) continue;
        atom_c* atom = cell->get_atom();
        const auto* piece =
            atom != nullptr && atom->kind() == CELL_ATOM_CHESSPIECE ? dynamic_cast<client_chesspiece_c*>(atom->client())
                                                                    : nullptr;
        if (piece != nullptr && (piece->current_side() & hostility) != 0)
            cell->set_highlight(u"avlast", 0);
        else
            cell->set_highlight(name, layer);
    }
}

void location_arena_data_c::mark_current_cells(const arena_belligerent_c& side) {
    game_location_arena_c* arena = arena_location();
    client_arena_actor_c* unit = get_current_actor(true);
    if (dynamic_cast<client_chesspiece_c*>(unit) != nullptr)
        if (chesscell_c* own = aa_attack_c::unit_cell(arena, unit)) own->set_highlight(u"available", 0);
    mark_cells(available_cells, u"available", 0, side.hostility);
    mark_cells(avlast_cells, u"avlast", 0, side.hostility);
    if (unit != nullptr && unit->atom != nullptr) unit->atom->set_highlight(1);
    for (client_arena_actor_c* u : units) {
        auto* piece = dynamic_cast<client_chesspiece_c*>(u);
        if (piece == nullptr || piece->atom == nullptr || piece->atom->kind() != CELL_ATOM_CHESSPIECE) continue;
        if (piece->current_side() == 1) piece->atom->set_highlight(0);
    }
    if (arena != nullptr) {
        arena->marker_key = 0;
        clear_marker_effects(arena->marker_effects);
    }
}

// Stops the effects from the newest to the oldest, then brings the buffer back to 64 entries.
// clear() keeps the capacity, so a list that had grown to 100 would hold that memory; the swap
// hands it to a local vector that frees it.
void location_arena_data_c::clear_marker_effects(std::vector<void*>& list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (*it != nullptr) arena_port().stop_scene_fx(*it);
    list.clear();
    if (list.capacity() != 64) {
        std::vector<void*> fresh;
        fresh.reserve(64);
        list.swap(fresh);
    }
}

// Advances the attack's cycle, then computes its cells again. The side comes from the owner: a
// chess piece's current side, 0 for a pawn, and 1 for another owner or none.
std::int32_t location_arena_data_c::select_next_target(aa_attack_c* attack) {
    if (attack == nullptr) return 0;
    ++attack->cycle;
    std::uint32_t side = 1;
    if (attack->owner != nullptr) {
        if (const auto* piece = dynamic_cast<const client_chesspiece_c*>(attack->owner))
            side = piece->current_side();
        else if (attack->owner->is_pawn())
            side = 0;
    }
    game_location_arena_c* arena = arena_location();
    cells_clear_action_mode();
    const std::int32_t count = cells_compute(attack, arena, side, available_cells, avlast_cells);
    // Other sides need just the number; the board, the floating info and the form below are
    // refreshed for side 1 alone.
    if (side != 1) return count;
    if (arena != nullptr && arena->board) {
        arena->board->clear_path_marks();
        arena->board->clear_highlights();
    }
    for (client_arena_actor_c* u : units) {
        if (u->atom == nullptr) continue;
        if (auto* piece = dynamic_cast<atom_chesspiece_c*>(u->atom))
            piece->update_floating_info();
        else if (auto* pawn = dynamic_cast<atom_pawn_c*>(u->atom))
            pawn->update_floating_info();
    }
    arena_form_port_c* form = cells_form();
    // The form may answer with another number than the one computed, and its answer is what the
    // caller gets.
    return form != nullptr ? form->next_target_step(count) : count;
}
