/*
 * Builds an arena board from a storage folder and answers questions about its cells: which lies
 * where, which are neighbours, who stands on them and which form the border. load creates the
 * cells first, then indexes their ids, and only then links up to six neighbours per cell, because
 * the links are resolved by id. The board owns its cells, and the lookups hand out plain pointers
 * that are valid only while it lives. The border walk relies on the inverse rotation from
 * set_angle, so the angle has to be set beforehand. Path marks live both in the cells and in a
 * list of indices, which have to stay in step.
 */
#include "game/arena/chessboard.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

namespace chessboard_impl {

// A whole decimal integer (optional '-'); false for anything else.
bool parse_decimal(const std::string& text, std::int32_t& value) {
    // A false result does not mean that value is untouched: "12a" stores 12 and then fails because
    // text is left over. Callers therefore set their own default after a failure. A leading '+' or
    // blank fails too, as does a number outside 32 bits.
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

bool parse_decimal16(const char16_t* text, std::uint32_t length, std::int32_t& value) {
    std::string narrow;
    for (std::uint32_t i = 0; i < length; ++i) {
        // Without this test the narrowing could turn another character into a digit: U+0131 would
        // be cut to 0x31, which is '1'.
        if (text[i] > 0x7F) return false;
        narrow += static_cast<char>(text[i]);
    }
    return parse_decimal(narrow, value);
}

// The row text of a "layers" child: 8-bit text items only.
void read_row(const servlib::storage_item_base_c& item, std::int32_t (&row)[10]) {
    // An item of another kind leaves the row as the caller filled it, which is -1 in each column.
    if (item.kind() != servlib::storage_kind_str) return;
    const std::string text = item.get_str().c_str();
    std::size_t start = 0;
    for (int column = 0; column < 10; ++column) {
        const std::size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::int32_t value = 0;
        // An unreadable piece becomes 0, while columns after the last piece keep their old value.
        // With the row preset to -1, "3,x,5" gives 3, 0, 5 and then -1 seven times.
        if (!parse_decimal(piece, value)) value = 0;
        row[column] = value;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

const servlib::storage_folder_c* folder_child(const servlib::storage_folder_c& folder, const char* name) {
    const servlib::storage_item_base_c* item = folder.find_item(name);
    return item != nullptr && item->kind() == servlib::storage_kind_folder
               ? static_cast<const servlib::storage_folder_c*>(item)
               : nullptr;
}

// A number key of the cell: numeric items only (a text reads as absent).
bool numeric(const servlib::storage_item_base_c* item) {
    // This relies on the order of the storage kinds: the numeric ones start at storage_kind_int
    // and nothing non-numeric may follow them.
    return item != nullptr && item->kind() >= servlib::storage_kind_int;
}

float number_or_zero(const servlib::storage_folder_c& folder, const char* name) {
    const servlib::storage_item_base_c* item = folder.find_item(name);
    return numeric(item) ? item->get_float() : 0.0f;
}

// Squared distance over x, y and z; the fourth component of a is ignored. Callers compare squares,
// so no root is needed.
float dist2(const float a[4], const float b[3]) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// The side is a bit mask that callers AND with another mask, so the 0 for an empty cell or another
// kind of atom matches nobody. A chess piece atom whose client is not a chess piece is a fatal
// error.
std::uint32_t side_of(const atom_c* atom) {
    if (atom == nullptr || atom->kind() != CELL_ATOM_CHESSPIECE) return 0;
    auto* unit = dynamic_cast<client_chesspiece_c*>(atom->client());
    if (unit == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return unit->current_side();
}

}  // namespace chessboard_impl

std::int32_t chessboard_cell_array_c::nearest_to_point(float x, float z, float cell_size) const {
    // The limit is the square of half a cell: with cell_size 2 it is 1, so a centre must lie less
    // than 1 away from the point. Height is ignored. The result is a position in this array, not a
    // cell id, and -1 means no cell is close enough.
    const float limit = cell_size * cell_size / 4.0f;
    float best = limit;
    std::int32_t found = -1;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const float dx = cells[i]->centre[0] - x, dz = cells[i]->centre[2] - z;
        const float d = dx * dx + dz * dz;
        if (d < best) {
            best = d;
            found = static_cast<std::int32_t>(i);
        }
    }
    return found;
}

chessboard_c::chessboard_c(game_location_arena_c* arena_in, const servlib::storage_folder_c* folder) : arena(arena_in) {
    // The placement is filled before the null check, so a board without a folder also has -1 in
    // every slot.
    for (auto& row : placement)
        for (std::int32_t& id : row) id = -1;
    if (folder == nullptr) return;
    load(*folder);
    // This has to follow load, which creates the cells. The common height replaces the y value
    // that each cell took from its "cent" data.
    height = chessboard_impl::number_or_zero(*folder, "zp");
    for (auto& cell : cells) cell->centre[1] = height;
}

chessboard_c::~chessboard_c() {
    while (!cells.empty()) cells.pop_back();
}

void chessboard_c::load(const servlib::storage_folder_c& folder) {
    cell_size = chessboard_impl::number_or_zero(folder, "dist");
    const servlib::storage_item_base_c* dc = folder.find_item("dc");
    // The stored number is one higher than the id: 5 means cell id 4, while 0 or an absent key
    // gives -1, which get_spirit_cell treats as no cell.
    spirit_cell_id = (chessboard_impl::numeric(dc) ? dc->get_int(0) : 0) - 1;
    spirit_angle = chessboard_impl::number_or_zero(folder, "dd");
    for (auto& row : placement)
        for (std::int32_t& id : row) id = -1;
    if (const servlib::storage_folder_c* layers = chessboard_impl::folder_child(folder, "layers"))
        for (int r = 0; r < 6; ++r)
            if (const servlib::storage_item_base_c* row = layers->find_item(std::to_string(r).c_str()))
                chessboard_impl::read_row(*row, placement[r]);
    const servlib::storage_folder_c* list = chessboard_impl::folder_child(folder, "cells");
    if (list == nullptr) return;
    // The first cell without a centre stands at (0, "zp", 0); a later one
    // takes the centre of the cell before it.
    float last_centre[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // Runs parallel to cells: records[i] is the folder cells[i] came from. Skipped children enter
    // neither list, so positions in the source folder must not be used here.
    std::vector<const servlib::storage_folder_c*> records;
    for (std::uint32_t i = 0; i < list->count(); ++i) {
        const servlib::storage_item_base_c* child = list->get(i);
        if (child == nullptr || child->kind() != servlib::storage_kind_folder) continue;
        const auto* record = static_cast<const servlib::storage_folder_c*>(child);
        const servlib::storage_item_base_c* prop = record->find_item("prop");
        const servlib::storage_item_base_c* id = record->find_item("id");
        auto cell = std::make_unique<chesscell_c>(chessboard_impl::numeric(id) ? id->get_int(0) : 0,
                                                  chessboard_impl::numeric(prop) ? prop->get_uint() : 0u, 0.0f, arena);
        if (const servlib::storage_item_base_c* cent = record->find_item("cent");
            cent != nullptr && cent->kind() == servlib::storage_kind_file) {
            std::uint32_t size = 0;
            const void* data = static_cast<const servlib::storage_file_c*>(cent)->get_data(size);
            // Only a block of exactly 16 bytes, four floats, is accepted. Anything else leaves
            // last_centre alone, so the cell repeats the centre before it.
            if (data != nullptr && size == 16) std::memcpy(last_centre, data, 16);
        }
        std::memcpy(cell->centre, last_centre, sizeof last_centre);
        // mark_path uses this index to find the cell without a search, so it has to equal the
        // position in cells.
        cell->index = static_cast<std::int32_t>(cells.size());
        cell->board = this;
        cells.push_back(std::move(cell));
        records.push_back(record);
    }
    // Links are resolved in a second pass because a cell's "ids" may name a cell that comes later
    // in the list.
    index_ids();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const servlib::storage_item_base_c* ids = records[i]->find_item("ids");
        if (ids == nullptr || (ids->kind() != servlib::storage_kind_wstr && ids->kind() != servlib::storage_kind_str))
            continue;
        const servlib::wstr_c text = ids->get_wstr();
        std::uint32_t start = 0;
        // The position of a piece is the direction of the link, so empty pieces count: "3||7"
        // links direction 0 to id 3, leaves direction 1 alone and links direction 2 to id 7.
        // Pieces after the sixth are ignored.
        for (int j = 0; j < 6 && start <= text.length(); ++j) {
            std::uint32_t end = start;
            while (end < text.length() && text[end] != u'|') ++end;
            if (end > start) {
                std::int32_t id = 0;
                // A piece that is not a whole number is looked up as id 0. An id that no cell has
                // stores a null link.
                if (!chessboard_impl::parse_decimal16(text.c_str() + start, end - start, id)) id = 0;
                cells[i]->neighbours[static_cast<std::size_t>(j)] = get_cell_by_id(id);
            }
            start = end + 1;
        }
    }
}

// Stores the angle with the owner, if there is one, and prepares both rotations. Cell centres are
// not turned here. At 90 degrees the rotation is about (0, 1, -1, 0) and the inverse about (0, -1,
// 1, 0).
void chessboard_c::set_angle(game_location_arena_c* owner, float angle) {
    if (owner != nullptr) owner->board_angle = angle;
    const float c = std::cos(angle), s = std::sin(angle);
    rotation[0] = c;
    rotation[1] = s;
    rotation[2] = -s;
    rotation[3] = c;
    const float ci = std::cos(-angle), si = std::sin(-angle);
    inverse_rotation[0] = ci;
    inverse_rotation[1] = si;
    inverse_rotation[2] = -si;
    inverse_rotation[3] = ci;
}

// Marks the outer sides of the board by walking once around it. The start is the cell with the
// greatest x after the board's rotation is undone about the cell with id 0; without such a cell
// the raw x is used. Old border bits are cleared in the same pass that looks for the start.
void chessboard_c::mark_border() {
    if (cells.empty()) return;
    const chesscell_c* pivot = get_cell_by_id(0);
    chesscell_c* start = nullptr;
    float greatest = -100000.0f;
    for (auto& cell : cells) {
        float x = cell->centre[0];
        if (pivot != nullptr) {
            const float dx = cell->centre[0] - pivot->centre[0], dz = cell->centre[2] - pivot->centre[2];
            x = pivot->centre[0] + dx * inverse_rotation[0] + dz * inverse_rotation[1];
        }
        cell->props &= ~CELL_PROP_BORDER_MASK;
        if (x > greatest) {
            greatest = x;
            start = cell.get();
        }
    }
    if (start == nullptr) return;
    int d = 1;
    // Searches backwards from direction 1, in the order 1, 0, 5, 4, 3, 2, for the first linked
    // neighbour, and starts the walk one direction after it. If direction 1 is empty and 0 is
    // linked, d becomes 1, a side just seen to be open. A cell without neighbours keeps d at 1.
    for (int k = 0; k < 6; ++k) {
        const int j = (1 + 6 - k) % 6;
        if (start->neighbours[static_cast<std::size_t>(j)] != nullptr) {
            d = (j + 1) % 6;
            break;
        }
    }
    chesscell_c* c = start;
    // One lap visits each cell at most six times; asymmetric links may never
    // close the lap.
    const std::size_t limit = cells.size() * 6u;
    for (std::size_t steps = 0;; ++steps) {
        if (steps >= limit) {
            // The flag limits the message to one per board, as the same links would fail again on
            // every call.
            if (!border_reported_) {
                border_reported_ = true;
                DAchtung("chessboard_c::mark_border: the border walk of %s does not close",
                         arena != nullptr ? arena->name.c_str() : "(no arena)");
            }
            return;
        }
        // A side that already carries its border bit means the lap has come back to where it
        // began. The bits were all cleared above, so this cannot stop the walk at its first step.
        if (c->has_border(d)) return;
        chesscell_c* next = nullptr;
        for (int k = 0; k < 6; ++k) {
            const int j = (d + k) % 6;
            if (chesscell_c* n = c->neighbours[static_cast<std::size_t>(j)]) {
                next = n;
                // Seen from the next cell, the link back is direction j + 3, so the turn goes on
                // one further, at j + 4. Leaving through 2, the way back is 5 and the search
                // starts at 0.
                d = (j + 4) % 6;
                break;
            }
            c->props |= 1u << (CELL_PROP_BORDER_SHIFT + j);
        }
        // All six directions were empty, so a lone cell ends up with a border on each side.
        if (next == nullptr) return;
        c = next;
    }
}

// ---- geometry -------------------------------------------------------------------------------

std::int32_t chessboard_c::cell_distance(const chesscell_c* a, const chesscell_c* b) const {
    if (a == nullptr || b == nullptr) return 0;
    const float dx = a->centre[0] - b->centre[0], dz = a->centre[2] - b->centre[2];
    const float p = std::sqrt(dx * dx + dz * dz);
    // The factor lifts distances just short of a half step: 3.464 cell sizes become 3.525 and
    // round to 4, where the plain quotient would give 3. Only x and z count, so height does not
    // change the result.
    const float steps = std::nearbyint(p / cell_size * 1.0175f);
    // A cell_size of 0 gives infinity or NaN here, and converting either to an integer would be
    // undefined.
    if (!std::isfinite(steps)) return 0;
    // This is the greatest float below 2 to the power 31; from there on the result is capped
    // instead of converted.
    if (steps >= 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(steps);
}

// Collects the cells inside a cone that starts at a and points to b, no farther from a than b is
// in rounded cell steps. Both end cells are left out. The result is in board order, not sorted by
// distance, and earlier contents of out are lost.
void chessboard_c::get_rail_cells(const chesscell_c* a, const chesscell_c* b, chessboard_cell_array_c& out,
                                  bool occupied_only) const {
    out.clear();
    if (a == nullptr || b == nullptr || a == b) return;
    const std::int32_t limit = cell_distance(a, b);
    float degrees = 0.0f;
    if (const servlib::block_par_c* common = game_config().config_table().get_block(u"arenacommon"))
        if (const servlib::bp_str_t* value = common->get_par(u"rail_hit_threshold")) degrees = value->to_float();
    // Converts degrees to radians and takes the cosine, so angles can be compared by dot product:
    // 10 degrees give about 0.985. If the setting is absent the threshold is 1, which leaves only
    // cells straight on the line, subject to float rounding.
    const float threshold = std::cos(degrees * 0.017453292f);
    float u[3] = {b->centre[0] - a->centre[0], b->centre[1] - a->centre[1], b->centre[2] - a->centre[2]};
    const float ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    // Different cells can share a centre, and then there is no direction to normalise. The negated
    // form also catches NaN.
    if (!(ul > 0.0f)) return;
    for (float& c : u) c /= ul;
    for (const auto& cell : cells) {
        const chesscell_c* k = cell.get();
        if (k == b || k == a || (occupied_only && k->atom == nullptr)) continue;
        float v[3] = {k->centre[0] - a->centre[0], k->centre[1] - a->centre[1], k->centre[2] - a->centre[2]};
        const float vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (!(vl > 0.0f)) continue;
        const float dot = (v[0] * u[0] + v[1] * u[1] + v[2] * u[2]) / vl;
        if (dot >= threshold && cell_distance(a, k) <= limit) out.push_back(cell.get());
    }
}

// Without an arena, a running battle or a record for the side the mask is 0, so no unit counts as
// hostile.
std::uint32_t chessboard_c::hostility_of(std::uint32_t side) const {
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    const arena_belligerent_c* record = data != nullptr ? data->get_belligerent(side) : nullptr;
    return record != nullptr ? record->hostility : 0u;
}

// Bit 1 of the flags admits cells without an atom, bit 2 cells with a chess piece hostile to the
// side; 4 asks for the nearest and 8 for the farthest. Without 4 or 8 the result is null.
chesscell_c* chessboard_c::find_cell_near(const float point[3], std::uint32_t side, std::uint32_t flags) const {
    const bool nearest = (flags & 4u) != 0, farthest = (flags & 8u) != 0;
    if (!nearest && !farthest) return nullptr;
    const std::uint32_t hostility = (flags & 2u) != 0 ? hostility_of(side) : 0u;
    // The start value is compared with squared distances, so a nearest search only accepts cells
    // within about 316 units of the point.
    float best = nearest ? 100000.0f : -100000.0f;
    chesscell_c* result = nullptr;
    for (const auto& cell : cells) {
        const float d2 = chessboard_impl::dist2(cell->centre, point);
        if (!((nearest && d2 < best) || (farthest && d2 > best))) continue;
        bool take = (flags & 1u) != 0 && cell->atom == nullptr;
        if (!take && (flags & 2u) != 0 && cell->atom != nullptr && cell->atom->kind() == CELL_ATOM_CHESSPIECE)
            take = (chessboard_impl::side_of(cell->atom) & hostility) != 0;
        if (take) {
            result = cell.get();
            best = d2;
        }
    }
    return result;
}

// Appends to out without clearing it, unlike get_rail_cells, so one list can gather several calls.
void chessboard_c::get_unit_cells(chessboard_cell_array_c& out, std::uint32_t side_mask) const {
    for (const auto& cell : cells)
        if (cell->atom != nullptr && cell->atom->kind() == CELL_ATOM_CHESSPIECE &&
            (chessboard_impl::side_of(cell->atom) & side_mask) != 0)
            out.push_back(cell.get());
}

void chessboard_c::get_corpse_cells(chessboard_cell_array_c& out, std::uint32_t side_mask) const {
    for (const auto& cell : cells) {
        // A corpse under a standing atom does not count. Otherwise only the top of the stack, its
        // last element, decides the side. The result is appended to out.
        if (cell->atom != nullptr || cell->corpses.empty()) continue;
        const atom_c* top = cell->corpses.back();
        if (top->kind() != CELL_ATOM_CHESSPIECE) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        if ((chessboard_impl::side_of(top) & side_mask) != 0) out.push_back(cell.get());
    }
}

void chessboard_c::get_reached_cells(chessboard_cell_array_c& out) const {
    // reset_path_state sets the distance to -1, so 0 and above marks a cell that was reached since
    // then.
    for (const auto& cell : cells)
        if (cell->path_distance >= 0) out.push_back(cell.get());
}

chesscell_c* chessboard_c::get_spirit_cell() const {
    return spirit_cell_id < 0 ? nullptr : get_cell_by_id(spirit_cell_id);
}

void chessboard_c::remove_corpse_everywhere(atom_c* corpse) {
    for (auto& cell : cells) {
        auto& stack = cell->corpses;
        if (stack.empty()) continue;
        // A corpse on top leaves through the cell's pop_corpse, while one further down is only
        // erased from the list. Either way at most one occurrence is removed per cell.
        if (stack.back() == corpse) {
            cell->pop_corpse();
            continue;
        }
        for (auto it = stack.begin(); it != stack.end(); ++it)
            if (*it == corpse) {
                // The erase invalidates the iterator, so the loop has to end right after it.
                stack.erase(it);
                break;
            }
    }
}

// ---- lookups --------------------------------------------------------------------------------

void chessboard_c::index_ids() {
    // Decides how get_cell_by_id works: if each id equals its position, ids are used as indices
    // directly and the sorted list stays empty. It has to run again whenever cells or their ids
    // change.
    id_index_.clear();
    ids_are_indices_ = true;
    for (std::size_t i = 0; i < cells.size() && ids_are_indices_; ++i)
        ids_are_indices_ = cells[i]->id == static_cast<std::int32_t>(i);
    if (ids_are_indices_) return;
    id_index_.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) id_index_.push_back({cells[i]->id, static_cast<std::int32_t>(i)});
    // Equal ids are ordered by position, which makes lookups of duplicates predictable. Ids 5, 2,
    // 5 sort to (2, 1), (5, 0), (5, 2), so id 5 finds cell 0.
    std::sort(id_index_.begin(), id_index_.end(), [](const id_entry_s& a, const id_entry_s& b) {
        return a.id != b.id ? a.id < b.id : a.index < b.index;
    });
}

chesscell_c* chessboard_c::get_cell_by_id(std::int32_t id) const {
    // The unsigned conversion turns a negative id into a very large number, so one comparison
    // rejects both ends of the range.
    if (ids_are_indices_)
        return static_cast<std::uint32_t>(id) < cells.size() ? cells[static_cast<std::size_t>(id)].get() : nullptr;
    // The first entry of the id holds its lowest index: the scan's answer.
    const auto at = std::lower_bound(id_index_.begin(), id_index_.end(), id,
                                     [](const id_entry_s& e, std::int32_t value) { return e.id < value; });
    return at != id_index_.end() && at->id == id ? cells[static_cast<std::size_t>(at->index)].get() : nullptr;
}

chesscell_c* chessboard_c::get_nearest_cell(const float point[3], const chesscell_c* skip) const {
    chesscell_c* result = nullptr;
    float best = std::numeric_limits<float>::max();
    for (const auto& cell : cells) {
        if (cell.get() == skip) continue;
        const float d2 = chessboard_impl::dist2(cell->centre, point);
        // The null test takes the first candidate whatever its distance, so the result is null
        // only if the board has no cell besides skip.
        if (result == nullptr || d2 < best) {
            best = d2;
            result = cell.get();
        }
    }
    return result;
}

chesscell_c* chessboard_c::get_cell_at(float x, float z, float* distance2) const {
    // The reach is 0.6 of a cell, so with cell_size 2 a centre must be less than 1.2 away, or 1.44
    // squared. That is more than half a cell, so a point can be in reach of two neighbours, and
    // the nearer one wins.
    const float r = 0.6f * cell_size;
    float best = r * r;
    chesscell_c* result = nullptr;
    for (const auto& cell : cells) {
        const float dx = cell->centre[0] - x, dz = cell->centre[2] - z;
        const float d2 = dx * dx + dz * dz;
        if (d2 < best) {
            best = d2;
            result = cell.get();
        }
    }
    // On a miss distance2 is not written, so callers have to test the result before reading it.
    if (result != nullptr && distance2 != nullptr) *distance2 = best;
    return result;
}

// Takes the atom off each cell but keep, without destroying it. The other cells refresh their top
// corpse even if the atom was not on them.
void chessboard_c::release_atom_except(atom_c* which, chesscell_c* keep) {
    for (auto& cell : cells) {
        if (cell.get() == keep) continue;
        if (cell->atom == which) cell->atom = nullptr;
        cell->show_top_corpse();
    }
}

// ---- board-wide -----------------------------------------------------------------------------

void chessboard_c::clear_path_marks() {
    // Visits only the listed cells instead of the whole board. The range check covers indices that
    // no longer fit, and an index listed twice does no harm because clearing a bit again changes
    // nothing.
    for (const std::uint32_t i : path_marked_)
        if (i < cells.size()) cells[i]->marks &= ~CELL_MARK_PATH;
    path_marked_.clear();
}

// Rebuilds the list from the bits in the cells. It is needed after the marks were changed by other
// means than mark_path, since clear_path_marks would miss those cells.
void chessboard_c::relist_path_marks() {
    path_marked_.clear();
    for (std::size_t i = 0; i < cells.size(); ++i)
        if ((cells[i]->marks & CELL_MARK_PATH) != 0) path_marked_.push_back(static_cast<std::uint32_t>(i));
}

// The cell must not be null. A cell found nowhere on this board still gets its mark but is not
// listed, so clear_path_marks will not remove it.
void chessboard_c::mark_path(chesscell_c* cell) {
    cell->marks |= CELL_MARK_PATH;
    const std::size_t i = static_cast<std::size_t>(cell->index);
    // A cell not of this board (or listed under another index) is found by
    // its address.
    if (cell->index >= 0 && i < cells.size() && cells[i].get() == cell) {
        path_marked_.push_back(static_cast<std::uint32_t>(i));
        return;
    }
    for (std::size_t k = 0; k < cells.size(); ++k)
        if (cells[k].get() == cell) path_marked_.push_back(static_cast<std::uint32_t>(k));
}

// Path marks are not touched here; they have their own clearing through the index list.
void chessboard_c::reset_path_state() {
    for (auto& cell : cells) {
        cell->path_distance = -1;
        cell->came_from = nullptr;
        cell->marks &= ~(CELL_MARK_OWN_HIGHLIGHT | CELL_MARK_BOSS);
    }
}

void chessboard_c::mark_boss_cells(client_arena_actor_c* attacker, aa_attack_c* attack) {
    // The reset comes before the check for a boss, so old boss marks disappear even when there is
    // none now.
    reset_path_state();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    client_pawn_c* boss = data != nullptr ? data->boss : nullptr;
    if (boss == nullptr) return;
    for (auto& cell : cells)
        if (boss->cell_attack_boss(attacker, attack, cell.get())) cell->marks |= CELL_MARK_BOSS;
}

void chessboard_c::show_grid(bool on) {
    // Cells on other layers keep the grid mark they have, both when switching on and when
    // switching off.
    for (auto& cell : cells)
        if (cell->layer() == 0) cell->set_grid_mark(on);
}

void chessboard_c::clear_direction_marks() {
    // Each cleared mark lowers the count: the walk ends with the last one.
    for (auto& cell : cells) {
        if (direction_marks_shown == 0) return;
        cell->set_direction_mark(false, nullptr, 0);
    }
}

void chessboard_c::clear_highlights() {
    for (auto& cell : cells) {
        cell->set_highlight(nullptr, 0);
        cell->set_highlight(nullptr, 1);
    }
}

void chessboard_c::reset_cells() {
    for (auto& cell : cells) cell->reset();
}

// Mind the parameter order: the vertical shift comes last, after z. The board height moves along
// so that it still equals the y of the cells.
void chessboard_c::move_by(float dx, float dz, float dy) {
    for (auto& cell : cells) {
        cell->centre[0] += dx;
        cell->centre[1] += dy;
        cell->centre[2] += dz;
    }
    height += dy;
}

void* pick_random_element(const std::vector<void*>& elements) {
    if (elements.empty() || g_core == nullptr) return nullptr;
    // Draws from the core's shared random state, so each call with a non-empty list moves that
    // sequence on. The null return above happens before a draw and leaves it unchanged.
    const std::uint32_t index = servlib::rand_below(&g_core->random_state, elements.size());
    return elements[index];
}
