#include "game/arena/arena_attack.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/logic/logic_unit.h"

#include "engine/servlib/memory/buf.h"

#include <algorithm>
#include <cstdint>
#include <typeinfo>


namespace {

client_arena_actor_c* cell_array_unit(const atom_c* atom) {
    client_base_c* client = atom != nullptr ? atom->client() : nullptr;
    if (client == nullptr) return nullptr;
    // The two (final) unit classes by their exact type first: the filters
    // run over every listed cell, and a cast that walks the class tree
    // costs far more than the type test.
    const std::type_info& type = typeid(*client);
    if (type == typeid(client_chesspiece_c)) return static_cast<client_chesspiece_c*>(client);
    if (type == typeid(client_pawn_c)) return static_cast<client_pawn_c*>(client);
    return dynamic_cast<client_arena_actor_c*>(client);
}

// The unit flags the rules read: the parameter block's once the unit has
// one, else the client's own copy.
std::uint32_t cell_array_unit_flags(const client_arena_actor_c& unit) {
    return unit.logic_params != nullptr ? unit.logic_params->unit_flags : unit.unit_flags;
}

bool cell_array_is_unit_kind(const atom_c* atom) {
    return atom != nullptr && (atom->kind() == CELL_ATOM_PAWN || atom->kind() == CELL_ATOM_CHESSPIECE);
}

}  // namespace

template <typename Pred>
void chessboard_cell_array_c::remove_if_swap(Pred&& remove, chessboard_cell_array_c* moved) {
    std::size_t i = 0;
    while (i < cells.size()) {
        if (remove(cells[i])) {
            if (moved != nullptr) moved->push_back(cells[i]);
            cells[i] = cells.back();
            cells.pop_back();
        } else {
            ++i;
        }
    }
}

void chessboard_cell_array_c::remove_atom(const atom_c* atom) {
    remove_if_swap([atom](const chesscell_c* c) { return c->atom == atom; });
}

void chessboard_cell_array_c::remove_boxes() {
    remove_if_swap([](const chesscell_c* c) { return c->atom != nullptr && c->atom->kind() == CELL_ATOM_BOX; });
}

void chessboard_cell_array_c::remove_flagged_units() {
    remove_if_swap([](const chesscell_c* c) {
        if (c->atom == nullptr || c->atom->kind() != CELL_ATOM_BOX) return false;
        const auto* client = dynamic_cast<const client_c*>(c->atom->client());
        return client != nullptr && client->unit != nullptr && client->unit->test_flags(4u);
    });
}

void chessboard_cell_array_c::remove_occupied() {
    remove_if_swap([](const chesscell_c* c) { return c->atom != nullptr; });
}

void chessboard_cell_array_c::remove_side_units(std::uint32_t side_mask) {
    remove_if_swap([side_mask](const chesscell_c* c) {
        const client_arena_actor_c* unit = cell_array_unit(c->get_atom());
        return unit != nullptr && (unit->get_belligerent() & side_mask) != 0;
    });
}

void chessboard_cell_array_c::remove_invisible_units(std::uint32_t side) {
    game_location_arena_c* arena = game_location_arena_c::current();
    remove_invisible_units(side, arena != nullptr ? arena->battle_data() : nullptr);
}

void chessboard_cell_array_c::remove_invisible_units(std::uint32_t side, const location_arena_data_c* data) {
    // Most listed cells are empty (a script's marks, an area): one plain
    // pass finds the first cell with an atom, and the filter starts there,
    // since every cell before it stays where it is.
    const auto first = std::find_if(cells.begin(), cells.end(), [](const chesscell_c* c) { return c->atom != nullptr; });
    if (first == cells.end()) return;
    const arena_belligerent_c* record = data != nullptr ? data->get_belligerent(side) : nullptr;
    if (record == nullptr) return;
    const std::uint32_t hostile = record->hostility;
    const auto hidden = [hostile](const chesscell_c* c) {
        const client_arena_actor_c* unit = cell_array_unit(c->atom);
        if (unit == nullptr || unit->logic_params == nullptr) return false;
        return unit->logic_params->find_spell("spell_invisibility") != nullptr &&
               (unit->get_belligerent() & hostile) != 0;
    };
    // The same swap-with-the-last removal as the other filters, so the
    // list keeps the order they would leave.
    std::size_t i = static_cast<std::size_t>(first - cells.begin());
    while (i < cells.size()) {
        if (hidden(cells[i])) {
            cells[i] = cells.back();
            cells.pop_back();
        } else {
            ++i;
        }
    }
}

void chessboard_cell_array_c::remove_undamageable() {
    remove_if_swap([](const chesscell_c* c) {
        if (!cell_array_is_unit_kind(c->atom)) return false;
        const client_arena_actor_c* unit = cell_array_unit(c->atom);
        return unit != nullptr && (cell_array_unit_flags(*unit) & UNIT_FLAG_TAKEDMG) == 0;
    });
}

void chessboard_cell_array_c::remove_unstandable() {
    remove_if_swap([](const chesscell_c* c) { return c->get_atom() == nullptr && c->layer() != 0; });
}

void chessboard_cell_array_c::keep_targets(aa_attack_c* attack) {
    remove_if_swap([attack](chesscell_c* c) {
        return aa_attack_c::get_cell_target(attack, c->arena, c, true) == nullptr;
    });
}

void chessboard_cell_array_c::keep_attackable(const client_arena_actor_c* attacker, std::int32_t steps) {
    const atom_c* own = attacker != nullptr ? attacker->atom : nullptr;
    remove_if_swap([own, steps](const chesscell_c* c) {
        const atom_c* occupant = c->get_atom();
        if (occupant == nullptr || occupant == own) return false;
        for (const chesscell_c* n : c->neighbours) {
            if (n == nullptr || n->layer() != 0 || n->path_distance < 0 || n->path_distance >= steps) continue;
            const atom_c* there = n->get_atom();
            if (there == nullptr || there == own) return false;
        }
        return true;
    });
}

void chessboard_cell_array_c::remove_unfit_targets(const servlib::buf_granula_c& nfeatures,
                                                   const servlib::buf_granula_c& features,
                                                   const client_arena_actor_c* attacker, const void* conditions,
                                                   unit_check_t check) {
    const bool need_feature = !attack_bits_empty(features);
    remove_if_swap([&](const chesscell_c* c) {
        const atom_c* occupant = c->get_atom();
        if (!cell_array_is_unit_kind(occupant)) return false;
        const client_arena_actor_c* unit = cell_array_unit(occupant);
        if (unit == nullptr) return false;
        static const servlib::buf_granula_c none;
        const servlib::buf_granula_c& own = unit->logic_params != nullptr ? unit->logic_params->features : none;
        if (attack_bits_meet(own, nfeatures)) return true;
        if (need_feature && !attack_bits_meet(own, features)) return true;
        return conditions != nullptr && check != nullptr && !check(conditions, unit, attacker);
    });
}

void chessboard_cell_array_c::move_targets_to(chessboard_cell_array_c& other, aa_attack_c* attack) {
    remove_if_swap(
        [attack](chesscell_c* c) { return aa_attack_c::get_cell_target(attack, c->arena, c, true) != nullptr; },
        &other);
}

void chessboard_cell_array_c::move_at_distance(std::int32_t distance, chessboard_cell_array_c& other) {
    remove_if_swap([distance](const chesscell_c* c) { return c->path_distance == distance; }, &other);
}

void chessboard_cell_array_c::assign(const chessboard_cell_array_c& other) {
    if (&other == this) return;
    cells.assign(other.cells.begin(), other.cells.end());
}

namespace {

// Whether the approach chain keeps a cell with no standing atom that a
// boss part lies under: the occupant is then null (only layer 0 stands) or
// the boss reaching over the cell (kept unless of a side in the mask).
bool cell_array_open_boss_part(const chesscell_c* c, std::uint32_t side_mask) {
    const atom_c* occupant = c->get_atom();
    if (occupant == nullptr) return c->layer() == 0;
    const client_arena_actor_c* unit = cell_array_unit(occupant);
    return unit == nullptr || (unit->get_belligerent() & side_mask) == 0;
}

// One cell of the pass: written unconditionally, the end moving on one
// slot exactly when the record is open (0; the non-open records have the
// top bit set, so the record's sign says which). A boss part's record asks
// its occupant.
inline chesscell_c** cell_array_open_step(chesscell_c* c, chesscell_c** out, std::uint32_t side_mask) {
    const std::int64_t record = static_cast<std::int32_t>(c->occupancy);
    *out = c;
    if (record == static_cast<std::int32_t>(CELL_OCCUPANCY_ASK)) [[unlikely]]
        return out + (cell_array_open_boss_part(c, side_mask) ? 1 : 0);
    return out + (1 + (record >> 63));
}

// Every cell of the list by its open flag alone (no cell holds an ask
// record): each cell written at the count, the count moving on by the
// flag. Sixteen cells a round, then the rest entered at its number, each
// cell at a fixed place from the end: a list of any length costs one loop
// test per sixteen cells and one dispatch beside its three moves per cell.
// Answers how many it kept. Inlined into the pass over both lists.
[[gnu::always_inline]] inline std::size_t cell_array_open_plain(chesscell_c* const* in, std::size_t size,
                                                                 chesscell_c** out) {
    std::size_t n = 0;
    const auto step = [out, &n](chesscell_c* c) {
        out[n] = c;
        n += c->open_cell;
    };
    const std::size_t rest = size % 16;
    for (chesscell_c* const* const end = in + (size - rest); in != end; in += 16) {
        step(in[0]);
        step(in[1]);
        step(in[2]);
        step(in[3]);
        step(in[4]);
        step(in[5]);
        step(in[6]);
        step(in[7]);
        step(in[8]);
        step(in[9]);
        step(in[10]);
        step(in[11]);
        step(in[12]);
        step(in[13]);
        step(in[14]);
        step(in[15]);
    }
    in += rest;
    switch (rest) {
        case 15: step(in[-15]); [[fallthrough]];
        case 14: step(in[-14]); [[fallthrough]];
        case 13: step(in[-13]); [[fallthrough]];
        case 12: step(in[-12]); [[fallthrough]];
        case 11: step(in[-11]); [[fallthrough]];
        case 10: step(in[-10]); [[fallthrough]];
        case 9: step(in[-9]); [[fallthrough]];
        case 8: step(in[-8]); [[fallthrough]];
        case 7: step(in[-7]); [[fallthrough]];
        case 6: step(in[-6]); [[fallthrough]];
        case 5: step(in[-5]); [[fallthrough]];
        case 4: step(in[-4]); [[fallthrough]];
        case 3: step(in[-3]); [[fallthrough]];
        case 2: step(in[-2]); [[fallthrough]];
        case 1: step(in[-1]); [[fallthrough]];
        default: break;
    }
    return n;
}

// Every cell of the list by its record, four a round. Answers the end of
// what it wrote.
chesscell_c** cell_array_open(const chessboard_cell_array_c& list, chesscell_c** out, std::uint32_t side_mask) {
    chesscell_c* const* in = list.cells.data();
    chesscell_c* const* const end = in + list.cells.size();
    chesscell_c* const* const end4 = in + (list.cells.size() & ~std::size_t{3});
    for (; in != end4; in += 4) {
        out = cell_array_open_step(in[0], out, side_mask);
        out = cell_array_open_step(in[1], out, side_mask);
        out = cell_array_open_step(in[2], out, side_mask);
        out = cell_array_open_step(in[3], out, side_mask);
    }
    for (; in != end; ++in) out = cell_array_open_step(*in, out, side_mask);
    return out;
}

}  // namespace

void chessboard_cell_array_c::assign_open_cells(const chessboard_cell_array_c& available,
                                                const chessboard_cell_array_c& last, std::uint32_t side_mask) {
    if (&available == this || &last == this) {
        chessboard_cell_array_c copy;
        copy.assign_open_cells(available, last, side_mask);
        cells.swap(copy.cells);
        return;
    }
    // A standing atom removes a cell (remove_occupied; the undamageable and
    // box filters only ever drop such cells). An empty cell on layer 0 with
    // no boss part stays whatever the mask; one above layer 0 goes. Only
    // cells under a boss part ask for their occupant. Each cell's record
    // says which (see chesscell_c::occupancy).
    // Each list is written on from where the one before ended, and the
    // array grows only as far as that list may reach: an array filtered
    // again mostly holds enough cells already, and is not grown (and
    // zeroed) to the two lists' whole length only to be cut again.
    const std::size_t first = available.size(), second = last.size();
    if (cells.capacity() < first + second) cells.reserve(first + second);
    if (cells.size() < first) cells.resize(first);
    if (chesscell_c::ask_cells() != 0) [[unlikely]] {
        chesscell_c** out = cell_array_open(available, cells.data(), side_mask);
        const std::size_t n = static_cast<std::size_t>(out - cells.data());
        if (cells.size() < n + second) cells.resize(n + second);
        out = cell_array_open(last, cells.data() + n, side_mask);
        cells.resize(static_cast<std::size_t>(out - cells.data()));
        return;
    }
    // While no cell asks (no boss part lies empty), each cell's open flag
    // says it alone.
    std::size_t n = cell_array_open_plain(available.cells.data(), first, cells.data());
    if (cells.size() < n + second) cells.resize(n + second);
    n += cell_array_open_plain(last.cells.data(), second, cells.data() + n);
    cells.resize(n);
}

void chessboard_cell_array_c::merge_unique(const chessboard_cell_array_c& other) {
    // Walk a copy's length: merging an array into itself adds nothing.
    const std::size_t n = other.cells.size();
    for (std::size_t i = 0; i < n; ++i) {
        chesscell_c* c = other.cells[i];
        if (std::find(cells.begin(), cells.end(), c) == cells.end()) cells.push_back(c);
    }
}

void chessboard_cell_array_c::clear_marks() {
    for (chesscell_c* c : cells) c->approach_bits = 0;
}

void chessboard_cell_array_c::set_approach_bits(std::int32_t steps) {
    for (chesscell_c* c : cells)
        for (int j = 0; j < 6; ++j) {
            const chesscell_c* n = c->neighbours[static_cast<std::size_t>(j)];
            if (n == nullptr || n->layer() != 0 || n->path_distance < 0 || n->path_distance >= steps) continue;
            if (n->path_distance == 0 || n->get_atom() == nullptr) c->approach_bits |= 1u << j;
        }
}

void chessboard_cell_array_c::resolve_attacks(aa_attack_c* attack) {
    for (chesscell_c* c : cells) c->cell_attack = attack != nullptr ? attack->resolve() : nullptr;
}
