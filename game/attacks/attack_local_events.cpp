/*
 * Applies battle changes one event at a time: item counts, fades, health, visibility, log lines,
 * traps, corpses, water and stored values. One constructor of each type takes the values, a second
 * one copies a prototype under a new start time, and execute makes the change. Hooks are resolved,
 * and the hero, the battle form and the top corpse looked up, only inside execute, so the result
 * follows the state of the battle at that moment. Cells and folders are held as plain pointers and
 * must outlive a queued event. Executing an event leaves its data in place, except for val_store,
 * which gives its value away.
 */
#include "game/attacks/attack_local_events.h"

#include <algorithm>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/str.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/mutator.h"
#include "game/attacks/storage_variant.h"
#include "game/core/game_ui_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"

namespace attack_local_events {

namespace hero_change_item_count {
// A null name is stored as an empty string, because a std::string may not be built from a null
// pointer.
move_event_temp_s::move_event_temp_s(const char* item_in, std::int32_t amount_in)
    : item(item_in != nullptr ? item_in : ""), amount(amount_in) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : item(prototype.item), amount(prototype.amount) {
    // The start time is a member of the base, so it cannot be set in the initializer list. The
    // base part is built afresh here, and nothing else of the prototype's base is carried over.
    start = start_time;
}
void move_event_temp_s::execute(game_location_c*) {
    // The hero is looked up when the event runs, not when it is built; without a hero the count is
    // left alone. A negative amount is passed on unchanged.
    if (logic_unit_c* hero = logic_hero_lu()) hero->item_add_amount_by_name(item.c_str(), amount);
}
}  // namespace hero_change_item_count

namespace act_fadeout {
move_event_temp_s::move_event_temp_s(atom_c* atom_in, float from_in, float to_in, float duration_in)
    : atom(atom_in), from(from_in), to(to_in), duration(duration_in) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : atom(prototype.atom), from(prototype.from), to(prototype.to), duration(prototype.duration) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c*) {
    // Each run makes a new mutator and hands its ownership to the atom, so the event itself keeps
    // nothing of the fade.
    if (atom_c* a = atom.get<atom_c>()) a->set_mutator(std::make_unique<mutator_alpha_c>(from, to, duration));
}
}  // namespace act_fadeout

namespace act_hp {
move_event_temp_s::move_event_temp_s(client_arena_actor_c* unit_in, std::int32_t value_in)
    : unit(unit_in), value(value_in) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : unit(prototype.unit), value(prototype.value) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c*) {
    auto* u = unit.get<client_arena_actor_c>();
    if (u == nullptr || u->logic_params == nullptr) return;
    // The value is written as it stands, with no limit applied here; the display is refreshed
    // after it so that it reads the new number.
    u->logic_params->top_health = value;
    // Pawns and chess pieces refresh their info through different calls. A unit without an atom
    // fails both casts and still keeps the new health.
    if (auto* pawn = dynamic_cast<atom_pawn_c*>(u->atom))
        pawn->update_floating_info();
    else if (auto* piece = dynamic_cast<atom_chesspiece_c*>(u->atom))
        piece->refresh_floating_info();
}
}  // namespace act_hp

namespace act_nodraw {
move_event_temp_s::move_event_temp_s(client_arena_actor_c* unit_in, bool on_in) : unit(unit_in), on(on_in) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : unit(prototype.unit), on(prototype.on) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c*) {
    auto* u = unit.get<client_arena_actor_c>();
    if (u == nullptr || u->atom == nullptr) return;
    u->atom->set_nodraw(on);
    if (on)
        if (auto* piece = dynamic_cast<atom_chesspiece_c*>(u->atom)) piece->hide_floating_info();
}
}  // namespace act_nodraw

namespace log {
// Whether a unit was given is remembered apart from the hook: later, an empty hook alone could not
// tell a line that never had a unit from one whose unit has gone.
move_event_temp_s::move_event_temp_s(atom_c* atom_in, const char* text_in, client_arena_actor_c* unit_in)
    : atom(atom_in), text(text_in != nullptr ? text_in : ""), unit(unit_in), has_unit(unit_in != nullptr) {}
move_event_temp_s::move_event_temp_s(atom_c* atom_in, std::u16string text_in, client_arena_actor_c* unit_in)
    : atom(atom_in), unit(unit_in), has_unit(unit_in != nullptr), wide(std::move(text_in)), is_wide(true) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : atom(prototype.atom),
      text(prototype.text),
      unit(prototype.unit),
      has_unit(prototype.has_unit),
      wide(prototype.wide),
      is_wide(prototype.is_wide) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c*) {
    if (has_unit) {
        // A unit that went away, or one without health left, logs nothing.
        const auto* u = unit.get<client_arena_actor_c>();
        if (u == nullptr || u->top_health() < 1) return;
    }
    game_ui_port_c* ui = arena_game_ui();
    arena_form_port_c* form = ui != nullptr ? ui->get_arena_form() : nullptr;
    // Both a missing interface and an interface without a battle form end here, before any text is
    // converted.
    if (form == nullptr) return;
    if (is_wide) {
        form->log_line(wide.c_str());
        return;
    }
    // The buffer has two wide characters for each byte of text and one for the terminator: 5 bytes
    // give 11 places. If the conversion answers 5, the terminator goes to index 5; an answer of 11
    // or more is held to index 10. Empty text still has its one place.
    std::vector<char16_t> converted(text.size() * 2 + 1, u'\0');
    const std::uint32_t n = servlib::mb_to_wide(converted.data(), static_cast<std::uint32_t>(converted.size()),
                                                text.c_str(), static_cast<std::uint32_t>(text.size()));
    converted[std::min<std::size_t>(n, converted.size() - 1)] = u'\0';
    form->log_line(converted.data());
}
}  // namespace log

namespace cp_remove {
move_event_temp_s::move_event_temp_s(atom_c* atom_in) : atom(atom_in) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype) : atom(prototype.atom) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c*) {
    // The cast gives null both for an atom that has gone and for one that is no chess piece, so
    // either case does nothing.
    if (auto* piece = dynamic_cast<atom_chesspiece_c*>(atom.get<atom_c>())) piece->remove_from_battle();
}
}  // namespace cp_remove

namespace cell_set_trap {
// The flag separates a null trap, which is a request to set none, from a trap that was given but
// has gone by the time the event runs.
move_event_temp_s::move_event_temp_s(chesscell_c* cell_in, atom_c* trap_in)
    : cell(cell_in), trap(trap_in), has_trap(trap_in != nullptr) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : cell(prototype.cell), trap(prototype.trap), has_trap(prototype.has_trap) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c*) {
    if (cell == nullptr) return;
    atom_c* t = trap.get<atom_c>();
    // A trap that went away is not laid.
    if (has_trap && t == nullptr) return;
    // The pointer is null here only when the event was built without a trap.
    cell->set_trap(t);
}
}  // namespace cell_set_trap

namespace cell_remove_last_corpse {
move_event_temp_s::move_event_temp_s(chesscell_c* cell_in) : cell(cell_in) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype) : cell(prototype.cell) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c*) {
    atom_c* corpse = cell != nullptr ? cell->top_corpse() : nullptr;
    if (corpse == nullptr) return;
    // The corpse leaves its own cell first, whatever its location. The board and the arena follow
    // only if that location is an arena, and the arena's removal comes last because the board's
    // still needs the corpse pointer.
    cell->pop_corpse();
    game_location_c* where = corpse->location();
    if (auto* arena = dynamic_cast<game_location_arena_c*>(where)) {
        arena->board->remove_corpse_everywhere(corpse);
        arena->remove_atom(corpse, true);
    }
}
}  // namespace cell_remove_last_corpse

namespace water_height_level {
move_event_temp_s::move_event_temp_s(float height_in, float duration_in) : height(height_in), duration(duration_in) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : height(prototype.height), duration(prototype.duration) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c* arena) {
    // This event uses the location passed to execute; a location that is not an arena is left
    // alone.
    if (auto* where = dynamic_cast<game_location_arena_c*>(arena)) where->start_water_change(height, duration);
}
}  // namespace water_height_level

namespace val_store {
// The variant is cloned at once, so the caller's value may change or go out of scope before the
// event runs.
move_event_temp_s::move_event_temp_s(servlib::storage_folder_c* folder_in, const storage_variant_c& value_in)
    : folder(folder_in), value(static_cast<storage_variant_c*>(value_in.clone())) {}
// A prototype that has already run holds no value, so the clone is made only when there is one.
// Otherwise each copy owns a separate variant.
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : folder(prototype.folder),
      value(prototype.value ? static_cast<storage_variant_c*>(prototype.value->clone()) : nullptr) {
    start = start_time;
}
move_event_temp_s::~move_event_temp_s() = default;
void move_event_temp_s::execute(game_location_c*) {
    if (folder == nullptr || !value) return;
    // Ownership passes to the folder, which leaves this event empty; running it a second time
    // stops at the check above.
    folder->put(value.release());
}
}  // namespace val_store

}  // namespace attack_local_events
