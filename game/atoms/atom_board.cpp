// atom_c::place_on_board: an atom standing on the cells of the arena board,
// through the arena port's cells.
#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/location/game_location.h"

namespace atom_board_impl {

// Keeps the cells of the arena board in step with where an atom stands. place_on_board asks the
// arena port for the nearest cell, claims either that one or, for an atom with ground, each cell
// whose centre it covers, and drops its older claims. The cells' atom pointers are the state
// shared between atoms, and new claims go through take_cell.
constexpr std::uint32_t kKindChessPiece = 12;
constexpr std::uint32_t kKindPawn = 13;

void take_cell(arena_port_c& port, void* cell, atom_c* atom) {
    // An occupied cell is reported and then overwritten, so the newcomer wins.
    if (port.cell_atom(cell) != nullptr) DAchtung("setting not NULL atom");
    port.set_cell_atom(cell, atom);
}

}  // namespace atom_board_impl

void atom_c::place_on_board() {
    using namespace atom_board_impl;
    if ((flags & ATOM_ON_BOARD) == 0) return;
    if (location_ == nullptr || (location_->flags & LOCATION_ARENA) == 0)
        FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    arena_port_c& port = arena_port();
    float position[4];
    get_position(position);
    void* nearest = port.get_nearest_cell(location_, position, nullptr);
    if (nearest != nullptr && port.cell_atom(nearest) == this) return;
    if (ground() != nullptr) {
        // Old claims go before new ones; otherwise a cell still held by this atom would set off
        // the report in take_cell.
        port.release_atom_except(location_, this, nullptr);
        const std::int32_t count = port.cell_count(location_);
        for (std::int32_t i = 0; i < count; ++i) {
            void* cell = port.cell_at(location_, i);
            if (cell == nullptr) continue;
            float x = 0.0f;
            float z = 0.0f;
            port.cell_center(cell, x, z);
            if (contains_point(x, z)) take_cell(port, cell, this);
        }
    } else if (nearest != nullptr) {
        take_cell(port, nearest, this);
        port.release_atom_except(location_, this, nearest);
    }
    if (kind_ == kKindChessPiece || kind_ == kKindPawn) port.set_board_changed(location_);
}
