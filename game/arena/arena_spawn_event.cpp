/*
 * Carries out the event that brings a prepared atom onto the arena. The event finds the cell
 * nearest the target position, may drop the atom if that cell is empty, and otherwise hands it to
 * the pawn path or to the path for boxes and the rest. Ownership moves along with it: from the
 * event to the helper, and to the location once the insertion succeeds, so an early return before
 * that point deletes the atom. Both paths register clients through the same command helper, but a
 * failed registration takes back a pawn and not a box.
 */
#include "game/arena/arena_spawn_event.h"

#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/server_command.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

namespace {

constexpr std::uint32_t SPAWN_KIND_BOX = 4;

// With a logic server the command goes through it and its answer is the status; without one the
// command runs directly and leaves the status in its own result.
std::int32_t spawn_event_execute(cmd_server_c& command) {
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance()) return server->execute_command(&command);
    command.execute();
    return command.result;
}

// Null pointer conversions are fatal; the line says which one.
[[noreturn]] void spawn_event_bad_cast(int line) { FatalError("NULL pointer conversion: %s:%i", __FILE__, line); }

void spawn_pawn(game_location_arena_c& arena, std::unique_ptr<atom_c> owned, const float transform[16],
                chesscell_c* cell) {
    atom_c* atom = owned.get();
    const servlib::storage_folder_c* definition = g_core != nullptr ? g_core->find_atom_data(atom->name().c_str()) : nullptr;
    const servlib::storage_folder_c& params = arena_required_folder(definition, "arena_params");
    if (params.get_int("chessboard_aligned") != 0) {
        // For a pawn aligned to the board, the cell's present atom is released before the new one
        // is inserted.
        if (cell != nullptr && cell->atom != nullptr) arena.board->release_atom_except(cell->atom, nullptr);
        atom->flags |= ATOM_ON_BOARD;
    }
    if (!arena.insert_atom(atom, transform)) return;  // the event still owns it and deletes it
    owned.release();                                    // the location's now
    auto* client = dynamic_cast<client_c*>(atom->client());
    cmd_server_addclient_c command(client, &arena, nullptr);
    // A pawn without a client never sends the command and gets 6, the lowest failing status, so it
    // takes the same way out as a refused one; 5 and below pass.
    const std::int32_t status = client != nullptr ? spawn_event_execute(command) : 6;
    if (status >= 6) {
        // The name is logged before the removal, and the atom is not touched after it.
        DAchtung("pawn not added to server: %s", atom->name().c_str());
        arena.remove_atom(atom, true);
        return;
    }
    atom->start(0);
    auto* pawn = dynamic_cast<client_pawn_c*>(client);
    // A null client has already left through the failed status, so this stops on a client that
    // exists but is not a pawn's.
    if (pawn == nullptr) spawn_event_bad_cast(__LINE__);
    pawn->on_spawn();
    arena.add_spawned_atom(atom);
    if ((atom->flags & ATOM_ON_BOARD) != 0 && cell != nullptr) cell->dim_top_corpse();
}

void spawn_other(game_location_arena_c& arena, std::unique_ptr<atom_c> owned, const float transform[16]) {
    atom_c* atom = owned.get();
    const bool box = atom->kind() == SPAWN_KIND_BOX;
    if (box) atom->flags |= ATOM_ON_BOARD;
    if (!arena.insert_atom(atom, transform)) return;
    owned.release();
    if (box) {
        lu_storage_c* units = g_core != nullptr && g_core->session ? g_core->session->units() : nullptr;
        logic_unit_c* model = units != nullptr ? units->find_by_name("box_temp_arena11") : nullptr;
        // Without the model unit a box gets no logic unit, contents or server client, yet it is
        // still listed and started below.
        if (model != nullptr) {
            logic_unit_c* unit = units->create_dynamic_unit(*model, arena.get_name().c_str(), nullptr);
            auto* client = dynamic_cast<client_c*>(atom->client());
            if (unit != nullptr) unit->attach_client(client);
            (void)arena.battle_data();
            auto* box_atom = dynamic_cast<atom_box_c*>(atom);
            if (box_atom == nullptr) spawn_event_bad_cast(__LINE__);
            std::uint32_t state = 0;
            // The client goes to the server only once the contents are set up; if that fails, the
            // command is skipped and the box stays.
            if (box_atom->init4arena(&state, 0, "custom_genbox")) {
                if (unit != nullptr) unit->poll_qchange_traps();
                cmd_server_addclient_c command(client, &arena, nullptr);
                if (client != nullptr) spawn_event_execute(command);
            }
        }
    }
    arena.add_spawned_atom(atom);
    atom->start(0);
}

}  // namespace

move_event_spawnatom_s::move_event_spawnatom_s(float start_time, const float transform_in[16],
                                               std::unique_ptr<atom_c> atom_in, bool occupied_only_in)
    : atom(std::move(atom_in)), occupied_only(occupied_only_in) {
    // The start time belongs to the base struct, so it is set in the body and not in the
    // initializer list.
    start = start_time;
    std::memcpy(transform, transform_in, sizeof transform);
}

// Defined here because deleting the owned atom needs the full atom_c type, which the header only
// declares.
move_event_spawnatom_s::~move_event_spawnatom_s() = default;

void move_event_spawnatom_s::execute(game_location_c* location) {
    if (!atom) return;
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    if (arena == nullptr) spawn_event_bad_cast(__LINE__);
    atom->set_location(nullptr);
    // Elements 12 to 14 are the translation row of the row-vector matrix.
    const float at[3] = {transform[12], transform[13], transform[14]};
    chesscell_c* cell = arena->board->get_nearest_cell(at, nullptr);
    if (occupied_only && (cell == nullptr || cell->atom == nullptr)) {
        atom.reset();
        return;
    }
    // The member is empty from here on, so executing the event a second time returns at the first
    // check.
    std::unique_ptr<atom_c> placed = std::move(atom);
    if (placed->kind() == ATOM_KIND_PAWN)
        spawn_pawn(*arena, std::move(placed), transform, cell);
    else
        spawn_other(*arena, std::move(placed), transform);
}
