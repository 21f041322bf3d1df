// The outlines of the totems' auras on the board.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/files/path.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "platform/d3d9_base/d3dx_math.h"

namespace {

constexpr const char* k_aura_source = "aura_borders.cpp";
// The group is a four-bit field of the rule word, so 16 lists cover each value it can take and
// need no range check.
constexpr std::uint32_t k_aura_groups = 16;

using aura_border_s = game_location_arena_c::aura_border_s;

// Packs an edge into one number: group from bit 24, direction from bit 16, cell id in the low 16
// bits. Cell 37, direction 2, group 3 gives 0x03020025. Ids must fit 16 bits to stay distinct.
std::uint32_t aura_key(std::int32_t cell_id, std::int32_t direction, std::int32_t group) {
    return (static_cast<std::uint32_t>(group) << 24) | (static_cast<std::uint32_t>(direction) << 16) |
           (static_cast<std::uint32_t>(cell_id) & 0xFFFFu);
}

std::uint32_t aura_plain(std::uint32_t key) { return key & ~game_location_arena_c::AURA_ALIVE; }

// One aura source of a group: the cell under the unit and its radius.
struct aura_source_s {
    // May be null when the unit stands on no cell; the rebuild skips such a source.
    chesscell_c* cell;
    std::int32_t radius;
};

// The records that lived before the rebuild now running (sorted by key
// without the alive bit); appended records come after them.
std::size_t g_aura_sorted = 0;

// Sorts a unit into its group's list when it radiates an aura.
void aura_collect(const chessboard_c& board, client_arena_actor_c* unit,
                  std::array<std::vector<aura_source_s>, k_aura_groups>& groups) {
    if (unit == nullptr || unit->logic_params == nullptr) return;
    const std::uint32_t word = unit->logic_params->rule_word;
    const std::int32_t radius = static_cast<std::int32_t>((word >> RULE_TOTRADIUS_SHIFT) & 0xFu);
    // Radius 0 means no aura. The field has four bits, so the largest radius is 15.
    if (radius == 0) return;
    chesscell_c* cell = board.get_cell_at(unit->position[0], unit->position[2], nullptr);
    groups[(word >> RULE_TOTTYPE_SHIFT) & 0xFu].push_back({cell, radius});
}

// Every atom of the kind on the location, by its arena client.
void aura_collect_kind(game_location_arena_c& arena, std::uint32_t kind,
                       std::array<std::vector<aura_source_s>, k_aura_groups>& groups) {
    for (atom_c* atom = arena.atom_list_head(kind); atom != nullptr; atom = atom->kind_next) {
        auto* unit = dynamic_cast<client_arena_actor_c*>(atom->client());
        // Both a missing client and one of another type end up here, as the cast gives null for
        // either.
        if (unit == nullptr) FatalError("NULL pointer conversion: %s:%i", k_aura_source, __LINE__);
        aura_collect(*arena.board, unit, groups);
    }
}

}  // namespace

void game_location_arena_c::rebuild_aura_borders() {
    // Without a board the existing records and their effects are left as they are.
    if (!board) return;
    // Each record is presumed gone until add_aura_border finds its edge again. Clearing the bit
    // also turns the keys back into the plain form used by the search.
    for (aura_border_s& r : aura_borders) r.key &= ~AURA_ALIVE;
    g_aura_sorted = aura_borders.size();

    // Static, so the lists keep their memory between rebuilds; they must be emptied first because
    // the last run's sources are still in them.
    static std::array<std::vector<aura_source_s>, k_aura_groups> groups;
    for (auto& g : groups) g.clear();
    // With a game UI the units come from the battle data, without one from the location's atoms. A
    // UI without battle data yields no sources, and so all outlines are removed below.
    location_arena_data_c* data = arena_game_ui() != nullptr ? battle_data() : nullptr;
    if (data != nullptr) {
        for (client_arena_actor_c* unit : data->units) aura_collect(*board, unit, groups);
    } else if (arena_game_ui() == nullptr) {
        aura_collect_kind(*this, CELL_ATOM_CHESSPIECE, groups);
        aura_collect_kind(*this, CELL_ATOM_PAWN, groups);
    }

    for (std::uint32_t g = 0; g < k_aura_groups; ++g) {
        if (groups[g].empty()) continue;
        // The mark is shared by all groups, so it is wiped before each one. Sources of the same
        // group merge into one outline, while different groups keep separate outlines even where
        // they overlap.
        for (const auto& c : board->cells) c->marks &= ~CELL_MARK_AURA;
        bool marked = false;
        // A cell whose centre lies a whole step beyond the radius cannot
        // round into it: the squared distance rules it out before the
        // board's distance (a root and a rounding) is asked. Without a
        // positive cell size every cell is asked.
        const float cell_size = board->cell_size;
        const bool prefilter = cell_size > 0.0f && std::isfinite(cell_size);
        for (const aura_source_s& source : groups[g]) {
            if (source.cell == nullptr) continue;
            // For radius 2 and cell size 1 this is 3 / 1.0175, about 2.95, so cells with a squared
            // distance of about 8.69 or more are dropped without the costlier question.
            const float reach = (static_cast<float>(source.radius) + 1.0f) * cell_size / 1.0175f;
            const float reach2 = prefilter && reach > 0.0f ? reach * reach : std::numeric_limits<float>::infinity();
            const float sx = source.cell->centre[0], sz = source.cell->centre[2];
            for (const auto& c : board->cells) {
                if (c->layer() != 0) continue;
                const float dx = c->centre[0] - sx, dz = c->centre[2] - sz;
                if (dx * dx + dz * dz >= reach2) continue;
                if (board->cell_distance(c.get(), source.cell) <= source.radius) {
                    c->marks |= CELL_MARK_AURA;
                    marked = true;
                }
            }
        }
        // Happens when every source of the group lacks a cell or reaches none.
        if (!marked) continue;
        // A second pass, because the edge test reads the marks of neighbours and needs the whole
        // area marked first.
        for (const auto& c : board->cells) {
            if ((c->marks & CELL_MARK_AURA) == 0) continue;
            for (int d = 0; d < 6; ++d) {
                // A side is part of the outline when nothing marked lies beyond it, which includes
                // the rim of the board.
                const chesscell_c* n = c->neighbour(d);
                if (n == nullptr || (n->marks & CELL_MARK_AURA) == 0)
                    add_aura_border(c->id, d, static_cast<std::int32_t>(g));
            }
        }
    }
    for (const auto& c : board->cells) c->marks &= ~CELL_MARK_AURA;

    // Edges no longer drawn lose their effects, from the last record on.
    arena_port_c& port = arena_port();
    // The effects are stopped before the records are erased, since the handles live only in the
    // records.
    for (std::size_t i = aura_borders.size(); i-- > 0;)
        if ((aura_borders[i].key & AURA_ALIVE) == 0) port.stop_scene_fx(aura_borders[i].effect);
    std::erase_if(aura_borders, [](const aura_border_s& r) { return (r.key & AURA_ALIVE) == 0; });
    // The new records were appended unsorted. All remaining keys carry the alive bit, so this
    // order stays valid once the next rebuild clears it, and the binary search relies on that.
    std::sort(aura_borders.begin(), aura_borders.end(),
              [](const aura_border_s& a, const aura_border_s& b) { return a.key < b.key; });
    g_aura_sorted = aura_borders.size();
}

void game_location_arena_c::add_aura_border(std::int32_t cell_id, std::int32_t direction, std::int32_t group) {
    const std::uint32_t key = aura_key(cell_id, direction, group);
    // Only the front part is sorted; records added during this rebuild follow it and must stay out
    // of the search. The minimum guards against a count larger than this location's list.
    const std::size_t sorted = std::min(g_aura_sorted, aura_borders.size());
    const auto end = aura_borders.begin() + static_cast<std::ptrdiff_t>(sorted);
    const auto it = std::lower_bound(aura_borders.begin(), end, key,
                                     [](const aura_border_s& r, std::uint32_t k) { return aura_plain(r.key) < k; });
    // An edge that was drawn before only gets its alive bit back, so its running effect continues
    // without a restart.
    if (it != end && it->key == key) {
        it->key |= AURA_ALIVE;
        return;
    }
    char entry[32];
    std::snprintf(entry, sizeof entry, "totem%d", static_cast<int>(group));
    servlib::str_c effect;
    float height = 0.0f;
    arena_port_c& port = arena_port();
    // Without an effect for the group no record is made, so the edge is tried again at the next
    // rebuild.
    if (!port.get_arenaselect_entry(entry, effect, height) || effect.length() == 0) return;
    const chesscell_c* cell = board ? board->get_cell_by_id(cell_id) : nullptr;
    if (cell == nullptr) return;
    D3DXMATRIX turn;
    D3DXMATRIX at;
    D3DXMATRIX m;
    // Directions 0 to 5 are passed as 3 to 8, half a turn further among six.
    platform::D3DXMatrixRotationY(&turn, chesscell_c::direction_to_angle(direction + 3));
    platform::D3DXMatrixTranslation(&at, cell->centre[0], cell->centre[1] + height, cell->centre[2]);
    // Turn first, then move: in the other order the effect would swing around the world origin.
    platform::D3DXMatrixMultiply(&m, &turn, &at);
    // Only a spawned effect gets a record, so every record has a handle to stop.
    if (void* handle = port.spawn_scene_fx(effect.c_str(), &m.m[0][0], false, true))
        aura_borders.push_back({key | AURA_ALIVE, handle});
}

void game_location_arena_c::clear_aura_borders() {
    arena_port_c& port = arena_port();
    for (std::size_t i = aura_borders.size(); i-- > 0;) port.stop_scene_fx(aura_borders[i].effect);
    aura_borders.clear();
    // The sorted count must fall with the list, as there are no older records left to search.
    g_aura_sorted = 0;
}
