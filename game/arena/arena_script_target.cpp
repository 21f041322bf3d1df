// How battle scripts name places and units: decoded targets, the ground
// points of the battle, and the descriptions a script run keeps for the
// atoms it animates or spawns.
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/core/achtung.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <algorithm>

namespace {

constexpr const char* k_framework_source = "aaa_framework";

// The client of an atom as a battle unit: null without a client; a client
// of another class is fatal.
client_arena_actor_c* script_target_unit_of(atom_c* atom) {
    if (atom == nullptr || atom->client() == nullptr) return nullptr;
    auto* unit = dynamic_cast<client_arena_actor_c*>(atom->client());
    if (unit == nullptr) FatalError("NULL pointer conversion: %s:%i", k_framework_source, __LINE__);
    return unit;
}

}  // namespace

// ---- targets --------------------------------------------------------------------------------

script_target_s::script_target_s(const chessboard_c& board, float x, float z) {
    position[0] = x;
    position[1] = board.height;
    position[2] = z;
}

// A unit found here is kept in unit, so later calls skip the cell. A lookup that finds nothing is
// not remembered and the next call asks the cell again. A client of another class gives null here,
// while script_target_unit_of treats it as fatal.
client_arena_actor_c* script_target_s::get_unit() {
    if (unit != nullptr) return unit;
    if (cell == nullptr) return nullptr;
    atom_c* atom = nullptr;
    if (attack != nullptr && cell->arena != nullptr)
        atom = aa_attack_c::get_cell_target(attack, cell->arena, cell, true);
    else
        atom = cell->get_atom();
    if (atom == nullptr) return nullptr;
    unit = dynamic_cast<client_arena_actor_c*>(atom->client());
    return unit;
}

// Without a cell, get_unit can return just the unit already stored, since its own lookup needs a
// cell. The cell is then worked out from that unit on each call and is not stored.
chesscell_c* script_target_s::get_cell() {
    if (cell != nullptr) return cell;
    client_arena_actor_c* u = get_unit();
    if (u == nullptr || u->atom == nullptr) return nullptr;
    auto* arena = dynamic_cast<game_location_arena_c*>(u->atom->location());
    // A unit whose atom is in no arena location falls back to the current arena.
    if (arena == nullptr) arena = game_location_arena_c::current();
    return aa_attack_c::unit_cell(arena, u);
}

void script_target_s::get_position(float out[4]) {
    const float* from = position;
    // The cell's centre wins even when the unit is known; the target's own point serves when there
    // is neither.
    if (cell != nullptr)
        from = cell->centre;
    else if (client_arena_actor_c* u = get_unit())
        from = u->position;
    for (int i = 0; i < 4; ++i) out[i] = from[i];
}

// ---- selections -----------------------------------------------------------------------------

void attack_selection_s::set_multi(std::int32_t multi) {
    // The count is the pattern's size, kept within the slots: a script's
    // "multi" is data text and may be anything.
    count = std::clamp(multi, 0, kMaxCells);
    // cells[0] must hold the centre before this call, as the other slots derive from it. With
    // multi below 7, slots 1 to 6 keep what they held.
    chesscell_c* centre = cells[0];
    if (multi >= 7)
        for (int d = 0; d < 6; ++d) cells[d + 1] = centre != nullptr ? centre->neighbour(d) : nullptr;
    for (std::int32_t i = 7; i < kMaxCells; ++i) cells[i] = nullptr;
    // Size 19 is the centre, its 6 neighbours and the 12 cells around those, all within distance
    // 2. Without a board the neighbour pattern above stands.
    if (multi != 19 || centre == nullptr || centre->arena == nullptr || !centre->arena->board) return;
    // The slots are filled afresh in board order, so no neighbour is entered twice. Near an edge
    // fewer cells match and the last slots stay null, but count is not lowered.
    for (std::int32_t i = 1; i < kMaxCells; ++i) cells[i] = nullptr;
    const chessboard_c& board = *centre->arena->board;
    std::int32_t next = 1;
    for (const auto& c : board.cells) {
        if (next >= kMaxCells) break;
        if (c.get() != centre && board.cell_distance(centre, c.get()) <= 2) cells[next++] = c.get();
    }
}

// ---- ground points --------------------------------------------------------------------------

std::int32_t location_arena_data_c::add_point(float x, float z) {
    for (std::size_t i = 0; i < ground_points.size(); ++i) {
        const float dx = ground_points[i].first - x, dz = ground_points[i].second - z;
        // Compares squared distances, so a point closer than 1 is shared: with (10, 10) stored,
        // (10.5, 10.5) gives 0.5 and returns its index, while (11, 10) gives 1 and is added.
        if (dx * dx + dz * dz < 1.0f) return static_cast<std::int32_t>(i);
    }
    if (ground_points.size() == ground_points.capacity()) ground_points.reserve(ground_points.size() + 129);
    ground_points.emplace_back(x, z);
    return static_cast<std::int32_t>(ground_points.size() - 1);
}

bool location_arena_data_c::get_point(std::int32_t index, float& x, float& z) const {
    // The sign is tested before the cast, which would turn -1 into a huge index. On failure x and
    // z are left untouched.
    if (index < 0 || static_cast<std::size_t>(index) >= ground_points.size()) return false;
    x = ground_points[static_cast<std::size_t>(index)].first;
    z = ground_points[static_cast<std::size_t>(index)].second;
    return true;
}

// ---- descriptions ---------------------------------------------------------------------------

aseq_description_s::aseq_description_s() = default;
aseq_description_s::~aseq_description_s() = default;

atom_animated_c* aseq_description_s::animated() const { return animated_atom.get<atom_animated_c>(); }
atom_c* aseq_description_s::plain() const { return plain_atom.get<atom_c>(); }

// Descriptions made for units carry id -1, so callers turn away negative ids before asking here.
aseq_description_s* attack_context_s::spawned_description(std::int32_t id) const {
    for (const auto& d : aseq_descriptions)
        if (d->id == id) return d.get();
    return nullptr;
}

aseq_description_s* attack_context_s::get_unit_aseq_description(client_arena_actor_c* unit, bool create,
                                                                bool need_sequence) {
    if (unit == nullptr) return nullptr;
    for (const auto& d : aseq_descriptions) {
        atom_animated_c* atom = d->animated();
        // The match goes through the atom's client, so a spawned atom's description is found too
        // if the unit is its client.
        if (atom == nullptr || atom->client() != unit) continue;
        // A description first made without a sequence gets one when a later caller needs it,
        // whatever create says.
        if (!d->sequence && need_sequence) d->sequence = atom_animated_c::aseq_create();
        return d.get();
    }
    if (!create) return nullptr;
    auto* atom = dynamic_cast<atom_animated_c*>(unit->atom);
    if (atom == nullptr) FatalError("NULL pointer conversion: %s:%i", k_framework_source, __LINE__);
    auto made = std::make_unique<aseq_description_s>();
    made->id = -1;
    made->animated_atom.set_target(atom);
    if (need_sequence) made->sequence = atom_animated_c::aseq_create();
    aseq_descriptions.push_back(std::move(made));
    // The vector owns each description through a pointer, so this address stays valid when the
    // vector grows.
    return aseq_descriptions.back().get();
}

aseq_description_s* attack_context_s::find_aseq_description(script_target_s& target, bool create, bool need_sequence) {
    if (client_arena_actor_c* unit = target.get_unit()) return get_unit_aseq_description(unit, create, need_sequence);
    // Descriptions of spawned atoms are just looked up here; create makes one for units alone.
    if (target.spawned_id < 0) return nullptr;
    aseq_description_s* d = spawned_description(target.spawned_id);
    if (d == nullptr) {
        if (create) GAchtung("%s", "cannot create aseq description for spawned atom");
        return nullptr;
    }
    if (!d->sequence && need_sequence) {
        if (d->animated() == nullptr) GAchtung("%s", "cannot initialize sequence for non animated atom");
        d->sequence = atom_animated_c::aseq_create();
    }
    return d;
}

client_arena_actor_c* attack_context_s::get_target_unit(script_target_s& target) {
    if (client_arena_actor_c* unit = target.get_unit()) return unit;
    if (target.spawned_id < 0) return nullptr;
    aseq_description_s* d = spawned_description(target.spawned_id);
    if (d == nullptr) return nullptr;
    // The animated atom is preferred; the plain one serves descriptions that have no animated
    // atom.
    atom_c* atom = d->animated() != nullptr ? static_cast<atom_c*>(d->animated()) : d->plain();
    return script_target_unit_of(atom);
}
