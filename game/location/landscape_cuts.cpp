// Landscape triangle cuts (custom triangle lists of tiles next to levels
// pieces and hole shapes, the water masks) and the terrain normals next to
// levels pieces and along ramps, with the ramp correction records.
#include "game/location/landscape_cuts.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/world/tile_geometry.h"
#include "engine/qvt/world/water_surface.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/core_files.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/levels_object.h"
#include "game/location/levels_shape.h"

namespace landscape_cuts_impl {

// A slot spans two cells of one unit, so 8 slots make the 16 cells and 16 units of a tile side,
// and slot c starts at vertex column 2c.
constexpr std::int32_t kSlots = 8;       // levels slots a tile side
// 16 cells need 17 vertices; the last row and column lie on the border shared with the next tile.
// The highest vertex index is 16 * 17 + 16 = 288, which fits the 16-bit index lists.
constexpr std::int32_t kGrid = 17;       // vertices a tile side
constexpr const char* kRampFile = "ramp_correction.txt";

// Cell code after q quarter turns.
constexpr std::uint8_t kTurned[8][4] = {{0, 1, 0, 1}, {1, 0, 1, 0}, {2, 5, 4, 3}, {3, 2, 5, 4},
                                        {4, 3, 2, 5}, {5, 4, 3, 2}, {6, 7, 6, 7}, {7, 6, 7, 6}};
// Which of k0..k3 goes to the cells (2r+1, 2c), (2r+1, 2c+1), (2r, 2c),
// (2r, 2c+1) after q quarter turns.
constexpr std::uint8_t kPlaced[4][4] = {{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}};

// D0..D7 of the ramp kinds, in the order ramp_step_row picks them.
constexpr std::int32_t kStepRows[RAMP_STEP_ROWS][8] = {
    {0, -2, 0, 1, -1, 0, 4, 0},  {-2, 0, -1, 0, 0, 1, 0, 4},  // code 1
    {0, -2, 0, 1, 1, 0, 4, 2},   {0, 0, -1, 0, 0, -1, 0, 0},  // code 2
    {-2, 0, 1, 0, 0, 1, 2, 4},   {0, 0, 0, -1, -1, 0, 0, 0},  // code 4
    {0, 0, 0, -1, 1, 0, 0, 2},   {0, 0, 1, 0, 0, -1, 2, 0},   // code 8
};

// A null text gives an empty string, so callers can pass a parameter lookup straight in.
std::string narrow_text(const servlib::bp_str_t* text) {
    if (text == nullptr) return {};
    const servlib::str_c n(*text);
    return std::string(n.c_str(), n.length());
}

// "x;y;z": three numbers, or false (all 0).
bool parse_ramp_vector(const std::string& text, float out[3]) {
    // "0;1;0.5" is read number by number, each strtof stopping at the separator, which is then
    // stepped over. Text after the third number, even a blank, makes the whole vector fail.
    const char* p = text.c_str();
    for (int k = 0; k < 3; ++k) {
        char* end = nullptr;
        const float v = std::strtof(p, &end);
        const bool separator_ok = k < 2 ? *end == ';' : *end == '\0';
        // end == p means strtof found no number at all. A failure on a later number also wipes the
        // ones already stored, so the caller gets a full vector or a zero one.
        if (end == p || !separator_ok || !std::isfinite(v)) {
            out[0] = out[1] = out[2] = 0.0f;
            return false;
        }
        out[k] = v;
        p = end + (k < 2 ? 1 : 0);
    }
    return true;
}

// The pieces of a 3 x 3 block of tiles around (column, row), by slot:
// slot (r, c) of tile (column + dc, row + dr) at [8 (dr + 1) + r][8 (dc + 1) + c].
struct piece_block_s {
    const levels_object_c* at[3 * kSlots][3 * kSlots];
};

// Slots without a piece stay null. When two pieces share a slot, the later one in the levels list
// wins.
void fill_piece_block(const game_location_c* location, std::int32_t column, std::int32_t row, piece_block_s& block) {
    std::memset(block.at, 0, sizeof block.at);
    if (location == nullptr) return;
    // The block starts one tile before the centre one: for column 5, x0 is 32, so a piece at slot
    // column 40 lands at 8, the first slot of the centre tile. The 64-bit sums keep extreme tile
    // numbers from overflowing.
    const std::int64_t x0 = (std::int64_t{column} - 1) * kSlots, z0 = (std::int64_t{row} - 1) * kSlots;
    for (const levels_object_c* piece : location->levels()) {
        if (piece == nullptr) continue;
        const std::int64_t x = piece->column() - x0, z = piece->row() - z0;
        if (x < 0 || z < 0 || x >= 3 * kSlots || z >= 3 * kSlots) continue;
        block.at[z][x] = piece;
    }
}

// Zero stands for a piece that is not a ramp; piece_in_charge and correct_tile_normals branch on
// that.
std::uint32_t ramp_code(const levels_object_c& piece) { return (piece.shape().word >> LEVELS_RAMP_SHIFT) & 0xFF; }

// The step-value row of a ramp piece (an index into kStepRows), or -1 for
// ramps the rows do not cover (other codes, and code 8 near half a turn
// with masks other than 3 and 4): their patch is skipped.
std::int32_t ramp_step_row(const levels_object_c& piece) {
    // The angle is in radians. It is compared exactly with 0 but within 0.1 of 3.14, so a tiny
    // nonzero angle already counts as turned.
    const std::uint32_t code = ramp_code(piece);
    const std::uint32_t mask = piece.shape().word & LEVELS_CORNER_MASK;
    const float angle = piece.angle();
    const bool near_pi = std::fabs(angle - 3.14f) < 0.1f;
    std::int32_t pick = -1;
    switch (code) {
        case 1:
            // && binds before ||, and the whole condition feeds the ?:. An unturned piece gets row
            // 1 just for mask 2, a turned one gets row 0 just for mask 4.
            pick = (angle == 0.0f && mask != 2) || (angle != 0.0f && mask == 4) ? 0 : 1;
            break;
        case 2:
            pick = angle == 0.0f || mask == 8 ? 2 : 3;
            break;
        case 4:
            pick = std::fabs(angle - 3.14f) > 0.1f && mask != 1 ? 4 : 5;
            break;
        case 8:
            // Away from half a turn one of the two branches always matches: mask 2 gives row 6,
            // the rest row 7. Near half a turn mask 3 gives 6, mask 4 gives 7, and other masks
            // leave -1.
            if ((!near_pi && mask == 2) || (near_pi && mask == 3))
                pick = 6;
            else if ((!near_pi && mask != 2) || (near_pi && mask == 4))
                pick = 7;
            break;
        default:
            break;
    }
    return pick;
}

// Overwrites the four normal bytes that start 8 bytes into a vertex and leaves the rest of it
// alone. Positions off the tile are dropped silently; callers rely on this, since patches of
// border pieces hang over the edge. Vertex (1, 2) is number 19.
void put_normal(void* vertices, std::int32_t vrow, std::int32_t vcolumn, std::uint32_t packed) {
    if (vrow < 0 || vrow >= kGrid || vcolumn < 0 || vcolumn >= kGrid) return;
    std::memcpy(static_cast<std::uint8_t*>(vertices) + (vrow * kGrid + vcolumn) * kTileVertexStride + 8, &packed, 4);
}

// The piece in charge of slot (r, c) of the centre tile and its patch origin
// in this tile's vertex units; null when none.
const levels_object_c* piece_in_charge(const piece_block_s& block, std::int32_t r, std::int32_t c, bool left_in,
                                       bool right_in, bool up_in, bool down_in, std::int32_t& cx, std::int32_t& cz) {
    const auto own = [&](std::int32_t rr, std::int32_t cc) { return block.at[kSlots + rr][kSlots + cc]; };
    // A piece standing in the slot itself beats neighbours. Its patch starts at the slot's first
    // vertex, two vertices per slot.
    if (const levels_object_c* piece = own(r, c)) {
        cx = 2 * c, cz = 2 * r;
        return piece;
    }
    // Across a border: the neighbour's nearest slot, then (a ramp only) the
    // one behind it.
    struct look_s {
        bool on;
        bool inside;
        std::int32_t r1, c1, r2, c2;  // block coordinates of the two rings
        bool across_columns;
        std::int32_t first, second;  // the coordinate across the border
    };
    // The order decides corner slots, as the first match wins: slot (0, 0) asks the left tile
    // before the upper one. The neighbour's last slot begins at its vertex 14, which is -2 counted
    // from this tile; the slot behind it begins at -4. On the far sides the two slots begin at 16
    // and 18.
    const look_s looks[4] = {
        {c == 0, left_in, kSlots + r, kSlots - 1, kSlots + r, kSlots - 2, true, -2, -4},
        {c == kSlots - 1, right_in, kSlots + r, 2 * kSlots, kSlots + r, 2 * kSlots + 1, true, 16, 18},
        {r == 0, up_in, kSlots - 1, kSlots + c, kSlots - 2, kSlots + c, false, -2, -4},
        {r == kSlots - 1, down_in, 2 * kSlots, kSlots + c, 2 * kSlots + 1, kSlots + c, false, 16, 18},
    };
    for (const look_s& look : looks) {
        if (!look.on || !look.inside) continue;
        const levels_object_c* piece = block.at[look.r1][look.c1];
        std::int32_t across = look.first;
        // The second ring is tried just when the nearest slot is empty. A 3 x 3 patch there would
        // cover vertices -4 to -2 and miss this tile, while a ramp patch is five vertices long and
        // can reach the border: with step row 3, columns run from -4 to 0.
        if (piece == nullptr) {
            piece = block.at[look.r2][look.c2];
            if (piece != nullptr && ramp_code(*piece) == 0) piece = nullptr;
            across = look.second;
        }
        if (piece == nullptr) continue;
        if (look.across_columns)
            cx = across, cz = 2 * r;
        else
            cz = across, cx = 2 * c;
        return piece;
    }
    return nullptr;
}

}  // namespace landscape_cuts_impl

// ---- ramp records -----------------------------------------------------------------------------

void pack_corrections(ramp_correction_table_s& table) {
    // Fills packed from v for each step row in advance, so that correcting a tile just picks a row
    // and copies. It must run again whenever v changes.
    for (std::uint32_t k = 0; k < RAMP_VECTORS; ++k) {
        const float* v = table.v[k];
        float n[3] = {v[0], v[1], v[2]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A zero vector stays zero (no NaN).
        if (length > 0.0f)
            for (float& e : n) e /= length;
        for (std::uint32_t row = 0; row < RAMP_STEP_ROWS; ++row) {
            const std::int32_t* d = landscape_cuts_impl::kStepRows[row];
            // Each axis takes its value from the vector's third or first component, whichever has
            // a nonzero step, so the normal turns with the patch. Row 0 has d[4] = -1 and d[3] =
            // 1, which turns (a, b, c) into (c, b, -a).
            const float x = -(d[4] != 0 ? n[2] * static_cast<float>(d[4]) : n[0] * static_cast<float>(d[5]));
            const float z = -(d[2] != 0 ? n[2] * static_cast<float>(d[2]) : n[0] * static_cast<float>(d[3]));
            table.packed[row][k] = PackNormalColor(x, n[1], z);
        }
    }
}

const ramp_correction_table_s* ramp_correction_object_c::find(std::string_view name) const {
    auto it = variants.find(name);
    return it != variants.end() ? tables[it->second].get() : nullptr;
}

// One counter serves all instances, so a freshly loaded set never shares a number with an earlier
// one. With a counter per instance, a piece's cache could match a replaced set and hand out its
// freed table. The first number given is 1.
std::uint64_t ramp_corrections_c::next_generation() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// Groups the blocks by "uid" into objects, each holding several named variants, then builds the
// direct name index. Tables handed out before this call are destroyed by it; the new generation
// number makes the caches look them up again.
void ramp_corrections_c::load(const servlib::block_par_c& file, const char* file_name) {
    generation_ = next_generation();
    objects_.clear();
    by_id_.clear();
    ids_.clear();
    tables_.clear();
    for (std::uint32_t n = 0; n < file.block_count(); ++n) {
        const servlib::block_par_c* block = file.get_block_at(n);
        if (block == nullptr) continue;
        const std::string name = landscape_cuts_impl::narrow_text(file.get_block_name(n));
        std::int32_t id = 0;
        // A missing or empty "uid" is taken as 0 without a message; just unreadable text is
        // reported.
        const std::string id_text = landscape_cuts_impl::narrow_text(block->get_par(u"uid"));
        if (!id_text.empty() && !servlib::str_to_int(id_text.c_str(), id)) {
            DAchtung("%s: block %s: \"uid\" \"%s\" is not a number; taken as 0", file_name, name.c_str(),
                     id_text.c_str());
            id = 0;
        }
        auto table = std::make_unique<ramp_correction_table_s>();
        for (std::uint32_t k = 0; k < RAMP_VECTORS; ++k) {
            // Vectors are read by position starting at parameter 1, so parameter 0 is never taken
            // as a vector. Reading stops at the first absent parameter, and a vector that does not
            // parse becomes zero without a message.
            const servlib::bp_str_t* value = block->get_par_at(k + 1);
            if (value == nullptr) break;
            landscape_cuts_impl::parse_ramp_vector(landscape_cuts_impl::narrow_text(value), table->v[k]);
            table->v[k][3] = 1.0f;
        }
        pack_corrections(*table);
        // by_id_ holds positions in objects_, not pointers. Objects are only appended during a
        // load, so the positions stay right.
        auto found = by_id_.find(id);
        ramp_correction_object_c* object = nullptr;
        if (found == by_id_.end()) {
            by_id_[id] = objects_.size();
            objects_.push_back(std::make_unique<ramp_correction_object_c>(id));
            object = objects_.back().get();
        } else {
            object = objects_[found->second].get();
        }
        auto variant = object->variants.find(name);
        // A repeated name under the same id replaces its table in place. This is tested before the
        // limit, so a full object still accepts new data for a name it already has.
        if (variant != object->variants.end()) {
            object->tables[variant->second] = std::move(table);
        } else if (object->variants.size() >= RAMP_VARIANTS) {
            DAchtung("%s: block %s: ramp %i already has %u variants; this one is refused", file_name, name.c_str(),
                     static_cast<int>(id), RAMP_VARIANTS);
            // Skipping the rest also leaves ids_ untouched, so a name that an earlier block
            // registered under another id keeps that registration.
            continue;
        } else {
            const auto index = static_cast<std::uint32_t>(object->variants.size());
            object->variants[name] = index;
            object->tables[index] = std::move(table);
        }
        // When one name appears under two ids, the later accepted block decides which object's
        // table the name finds.
        ids_[name] = id;
    }
    // The index holds plain pointers into the objects, so it is built after the last block. Filled
    // inside the loop, it would dangle once a later block of the same name replaced its table.
    for (const auto& [name, id] : ids_) {
        const ramp_correction_object_c* owner = object(id);
        if (const ramp_correction_table_s* table = owner != nullptr ? owner->find(name) : nullptr) tables_[name] = table;
    }
}

const ramp_correction_object_c* ramp_corrections_c::object(std::int32_t id) const {
    auto it = by_id_.find(id);
    return it != by_id_.end() ? objects_[it->second].get() : nullptr;
}

const ramp_correction_table_s* ramp_corrections_c::find(const char* mesh_name) const {
    if (mesh_name == nullptr) return nullptr;
    auto found = tables_.find(std::string_view(mesh_name));
    return found != tables_.end() ? found->second : nullptr;
}

// The cache does not remember the mesh name, so one cache must serve a single name. A miss is
// stored as well: a piece without a record costs one lookup per generation.
const ramp_correction_table_s* ramp_corrections_c::find(const char* mesh_name, ramp_table_cache_s& cache) const {
    if (cache.generation != generation_) {
        cache.table = find(mesh_name);
        cache.generation = generation_;
    }
    return cache.table;
}

// Installs a new set even when the file cannot be read; lookups in it then find nothing and ramp
// patches are skipped.
void ramp_corrections_load(ModuleCore_c& core) {
    servlib::block_par_c file;
    auto records = std::make_unique<ramp_corrections_c>();
    if (read_block_file(landscape_cuts_impl::kRampFile, file)) records->load(file, landscape_cuts_impl::kRampFile);
    core.ramp_corrections = std::move(records);
}

const ramp_corrections_c* ramp_corrections() {
    return g_core != nullptr ? dynamic_cast<const ramp_corrections_c*>(g_core->ramp_corrections.get()) : nullptr;
}

// Takes the tile as x = column, y = row. The vertices stay as they are when there is no core,
// session or current location.
void landscape_tile_geometry_hook(std::int32_t x, std::int32_t y, void* vertices) {
    if (g_core == nullptr || g_core->session == nullptr || vertices == nullptr) return;
    if (game_location_c* location = g_core->session->current_location())
        location->landscape().correct_tile_normals(x, y, vertices);
}

// ---- triangle lists ---------------------------------------------------------------------------

void location_landscape_c::collect_cutters() {
    // The list holds plain atom pointers, so it is valid only while those atoms live.
    // compute_tile_triangles and fill_water_circles read it and do not refresh it.
    cutters_.clear();
    if (location_ == nullptr) return;
    for (atom_c* atom = location_->first_atom(); atom != nullptr; atom = location_->next_atom(atom))
        if (atom->hole() != nullptr) cutters_.push_back(atom);
}

void location_landscape_c::compute_tile_triangles(std::int32_t column, std::int32_t row) {
    using namespace landscape_cuts_impl;
    // The result is left in indices_. An empty list means the tile is whole and needs no custom
    // list; a tile with nothing to draw gets the degenerate triangle 0, 0, 0 instead, so the two
    // cases stay apart.
    indices_.clear();
    // A code's bit 4 keeps the cell's first triangle, bit 2 its second, and bit 1 picks the other
    // diagonal. 6 is thus a whole cell with the usual diagonal.
    codes_.fill(6);
    if (column < 0 || row < 0 || column >= size_x_ || row >= size_y_) {
        // No tile: nothing of it is drawn.
        indices_.assign({0, 0, 0});
        return;
    }
    if (location_ != nullptr) {
        // 2. The pieces' cell codes, turned with the piece.
        for (const levels_object_c* piece : location_->levels()) {
            // Division truncates toward zero, so slot column -3 would count as tile 0; the
            // separate sign tests keep such pieces out.
            if (piece == nullptr || piece->column() / kSlots != column || piece->row() / kSlots != row ||
                piece->column() < 0 || piece->row() < 0)
                continue;
            // The word carries four cell codes, one in the low three bits of each byte. A zero
            // word leaves the piece's cells whole.
            const std::uint32_t* packed = g_core != nullptr ? g_core->find_levtris(piece->mesh_name().c_str()) : nullptr;
            if (packed == nullptr || *packed == 0) continue;
            // The mask wraps whole turns and negative counts: -1 becomes 3.
            const std::uint32_t q = static_cast<std::uint32_t>(levels_quarter_turns(piece->angle())) & 3u;
            std::uint8_t k[4];
            // A quarter turn flips the diagonal bit and may swap which triangle remains: code 2
            // after one turn is 5.
            for (int i = 0; i < 4; ++i) k[i] = kTurned[(*packed >> (8 * i)) & 7u][q];
            const std::int32_t r = piece->row() % kSlots, c = piece->column() % kSlots;
            // Turning also moves the codes among the slot's 2 x 2 cells. For q = 1 the four
            // targets below take k[2], k[0], k[3] and k[1].
            codes_[(2 * r + 1) * 16 + 2 * c] = k[kPlaced[q][0]];
            codes_[(2 * r + 1) * 16 + 2 * c + 1] = k[kPlaced[q][1]];
            codes_[(2 * r) * 16 + 2 * c] = k[kPlaced[q][2]];
            codes_[(2 * r) * 16 + 2 * c + 1] = k[kPlaced[q][3]];
        }
        // 3. The holes of the cutters that reach the tile.
        const float tile_x = 16.0f * static_cast<float>(column), tile_z = 16.0f * static_cast<float>(row);
        for (atom_c* cutter : cutters_) {
            const servlib::shape_c* hole = cutter->hole();
            if (hole == nullptr) continue;
            float at[4];
            cutter->get_position(at);
            const servlib::shape_point_s centre = hole->get_center();
            const float bound = hole->get_bound_radius();
            // The hole's second coordinate runs along world z. The offset is measured from the
            // tile's middle, 8 units in, so that the bounding circle can be tested against the
            // tile square before any cell is looked at.
            const servlib::shape_point_s from_tile{at[0] + centre.x - (tile_x + 8.0f), at[2] + centre.y - (tile_z + 8.0f)};
            if (!servlib::square_circle_hit(8.0f, bound * bound, from_tile)) continue;
            for (std::int32_t j = 0; j < 16; ++j)
                for (std::int32_t i = 0; i < 16; ++i) {
                    std::uint8_t& code = codes_[j * 16 + i];
                    // A diagonal bit with no triangle left is an empty cell; it is brought to the
                    // plain 0.
                    if (code == 1) {
                        code = 0;
                        continue;
                    }
                    if ((code & 6) == 0) continue;
                    // The cell's corner relative to the atom, because the hole shape is tested in
                    // coordinates around the atom's position.
                    const float u = tile_x + static_cast<float>(i) - at[0];
                    const float v = tile_z + static_cast<float>(j) - at[2];
                    const bool diagonal = (code & 1) != 0;
                    // The test points are the triangles' centroids. With the usual diagonal the
                    // first triangle has corners (0, 0), (0, 1), (1, 1) in (x, z), so its centroid
                    // is (1/3, 2/3). A triangle goes or stays as a whole by this point; one that
                    // the hole merely grazes stays.
                    const servlib::shape_point_s first = diagonal ? servlib::shape_point_s{u + 1.0f / 3.0f, v + 1.0f / 3.0f}
                                                                  : servlib::shape_point_s{u + 1.0f / 3.0f, v + 2.0f / 3.0f};
                    const servlib::shape_point_s second = diagonal
                                                              ? servlib::shape_point_s{u + 2.0f / 3.0f, v + 2.0f / 3.0f}
                                                              : servlib::shape_point_s{u + 2.0f / 3.0f, v + 1.0f / 3.0f};
                    if ((code & 4) != 0 && hole->contains_point(first)) code &= static_cast<std::uint8_t>(~4u);
                    if ((code & 2) != 0 && hole->contains_point(second)) code &= static_cast<std::uint8_t>(~2u);
                    if (code == 1) code = 0;
                }
        }
    }
    // 4. and 5. Emission: nothing when every cell is whole.
    bool whole = true;
    // Code 7 also draws both triangles, but along the other diagonal, so it counts as not whole
    // and forces a custom list.
    for (std::uint8_t code : codes_) whole = whole && code == 6;
    if (whole) return;
    if (indices_.capacity() < 16 * 16 * 6) indices_.reserve(16 * 16 * 6 + 2);
    for (std::int32_t j = 0; j < 16; ++j)
        for (std::int32_t i = 0; i < 16; ++i) {
            const std::uint8_t code = codes_[j * 16 + i];
            // Cell (j, i) = (1, 2) has corners 19, 20, 36 and 37.
            const auto i00 = static_cast<std::uint16_t>(kGrid * j + i), i01 = static_cast<std::uint16_t>(i00 + 1);
            const auto i10 = static_cast<std::uint16_t>(i00 + kGrid), i11 = static_cast<std::uint16_t>(i10 + 1);
            const bool diagonal = (code & 1) != 0;
            // The four index orders below share one winding. Changing the order in one of them
            // would make that triangle face the other way.
            if ((code & 4) != 0) {
                if (diagonal)
                    indices_.insert(indices_.end(), {i00, i10, i01});
                else
                    indices_.insert(indices_.end(), {i00, i10, i11});
            }
            if ((code & 2) != 0) {
                if (diagonal)
                    indices_.insert(indices_.end(), {i01, i10, i11});
                else
                    indices_.insert(indices_.end(), {i00, i11, i01});
            }
        }
    // Each cell was cut away. An empty list would be read as a whole tile, so a triangle without
    // area is stored.
    if (indices_.empty()) indices_.assign({0, 0, 0});
}

// Rebuilds the water masks from nothing: one circle per cutter, then one per tile that has its own
// water preset. It reads cutters_, so collect_cutters must have run first.
void location_landscape_c::fill_water_circles() {
    grid_surface_c* water = WaterGetSurface();
    if (water == nullptr) return;
    water->ClearMasks();
    for (atom_c* cutter : cutters_) {
        const servlib::shape_c* hole = cutter->hole();
        if (hole == nullptr) continue;
        float at[4];
        cutter->get_position(at);
        const servlib::shape_point_s centre = hole->get_center();
        const float position[4] = {at[0] + centre.x, at[1], at[2] + centre.y, 1.0f};
        water->AddMask(position, hole->get_radius());
    }
    for (std::int32_t row = 0; row < size_y_; ++row)
        for (std::int32_t column = 0; column < size_x_; ++column) {
            const tile_object_s* t = tile_slot(column, row);
            if (t == nullptr || t->water_preset.length() == 0) continue;
            const float position[4] = {16.0f * static_cast<float>(column) + 8.0f, 0.0f,
                                       16.0f * static_cast<float>(row) + 8.0f, 1.0f};
            // Radius 8 about the tile's middle touches the four sides but does not reach the
            // corners.
            water->AddMask(position, 8.0f);
        }
}

// Gives each tile its index list, then redoes the water masks. Lists are computed only in an arena
// with at least one cutter; otherwise the stored "CLOD0" lists are used, even if pieces stand
// there.
void location_landscape_c::rebuild_triangles() {
    collect_cutters();
    const bool computed = location_ != nullptr && (location_->flags & LOCATION_ARENA) != 0 && !cutters_.empty();
    for (std::int32_t row = 0; row < size_y_; ++row)
        for (std::int32_t column = 0; column < size_x_; ++column) {
            const std::int32_t index = row * size_x_ + column;
            if (computed) {
                compute_tile_triangles(column, row);
                // Clearing matters as much as setting: a tile that has become whole would
                // otherwise keep its former list.
                if (indices_.empty())
                    CustomIBArray_ClearTileIndices(index, -1);
                else
                    CustomIBArray_SetTileIndices(index, -1, indices_.data(), static_cast<std::uint32_t>(indices_.size()));
                continue;
            }
            const std::string key = landscape_tile_key(column, row);
            const servlib::storage_folder_c* folder = clod_.find_folder(key.c_str());
            const servlib::storage_item_base_c* item = folder != nullptr ? folder->find_item("CLOD0") : nullptr;
            if (item == nullptr || item->kind() != servlib::storage_kind_file) {
                CustomIBArray_ClearTileIndices(index, -1);
                continue;
            }
            const auto* file = dynamic_cast<const servlib::storage_file_c*>(item);
            if (file == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
            // The stored lists were checked as the landscape was read (whole
            // triangles of indices below 289); a list that failed is absent.
            std::uint32_t size = 0;
            const void* bytes = file->get_data(size);
            // The size is in bytes, and an index takes two.
            if (size < 2 || bytes == nullptr) {
                CustomIBArray_ClearTileIndices(index, -1);
                continue;
            }
            indices_.resize(size / 2);
            std::memcpy(indices_.data(), bytes, size);
            CustomIBArray_SetTileIndices(index, -1, indices_.data(), size / 2);
        }
    // Done on both paths, computed and stored, since the masks depend on cutters and presets and
    // not on the index lists.
    fill_water_circles();
    // Clears just this request; other pending update bits survive.
    update_flags &= ~static_cast<std::uint32_t>(LANDSCAPE_REBUILD_TRIANGLES);
}

// ---- normals ----------------------------------------------------------------------------------

namespace landscape_cuts_impl {

// A ramp piece's table (through the piece's cache) and its step-value row;
// null when it has no record or its ramp has no row (other ramps, and code
// 8 near half a turn with other masks): its patch is skipped.
const ramp_correction_table_s* ramp_table_and_row(const ramp_corrections_c* records, const levels_object_c& piece,
                                                  std::int32_t& row) {
    if (records == nullptr) return nullptr;
    // The lookup goes through the cache kept by the piece, so its name is searched again only
    // after a new load.
    const ramp_correction_table_s* found = records->find(piece.mesh_name().c_str(), piece.ramp_table_cache());
    if (found == nullptr) return nullptr;
    row = ramp_step_row(piece);
    return row >= 0 ? found : nullptr;
}

}  // namespace landscape_cuts_impl

bool location_landscape_c::ramp_descriptor(const levels_object_c& piece, std::int32_t d[8],
                                           const ramp_correction_table_s** table) const {
    // On false neither d nor table is written. The caller may pass a null table when it wants the
    // step values alone.
    std::int32_t row = -1;
    const ramp_correction_table_s* found = landscape_cuts_impl::ramp_table_and_row(ramp_corrections(), piece, row);
    if (found == nullptr) return false;
    for (int k = 0; k < 8; ++k) d[k] = landscape_cuts_impl::kStepRows[row][k];
    if (table != nullptr) *table = found;
    return true;
}

void location_landscape_c::correct_tile_normals(std::int32_t column, std::int32_t row, void* vertices) const {
    using namespace landscape_cuts_impl;
    if (vertices == nullptr || location_ == nullptr) return;
    // The straight-up normal is packed once, on the first call that gets here, and reused.
    static const std::uint32_t up = PackNormalColor(0.0f, 1.0f, 0.0f);
    const ramp_corrections_c* records = ramp_corrections();
    piece_block_s block;
    fill_piece_block(location_, column, row, block);
    const bool left_in = column - 1 >= 0 && column - 1 < size_x_;
    const bool right_in = column + 1 < size_x_;
    const bool up_in = row - 1 >= 0 && row - 1 < size_y_;
    const bool down_in = row + 1 < size_y_;
    // Neighbouring slots share border vertices, and a later slot overwrites what an earlier one
    // wrote there. The scan order is therefore part of the result.
    for (std::int32_t r = 0; r < kSlots; ++r)
        for (std::int32_t c = 0; c < kSlots; ++c) {
            std::int32_t cx = 0, cz = 0;
            const levels_object_c* piece = piece_in_charge(block, r, c, left_in, right_in, up_in, down_in, cx, cz);
            if (piece == nullptr) continue;
            if (ramp_code(*piece) == 0) {
                // The cells whose step offset is nonzero for a rising step,
                // zero for a sinking one: bit 3 i + j for cell (i, j).
                const float h = piece->shape().step_height;
                const std::uint32_t stepped = levels_step_cells(piece->shape().word & LEVELS_CORNER_MASK, h);
                // For a sinking step the mask is inverted within its nine bits: stepped = 0x007
                // gives 0x1F8.
                std::uint32_t cells = h >= 0.0f ? stepped : ~stepped & 0x1FFu;
                const bool above = r > 0 && block.at[kSlots + r - 1][kSlots + c] != nullptr;
                const bool left = c > 0 && block.at[kSlots + r][kSlots + c - 1] != nullptr;
                // Vertex row 0 is shared with the slot above. When a piece stands there in this
                // tile, the row is left as that slot's turn made it. Column 0 is treated likewise
                // toward the left, but for rising steps alone.
                if (above) cells &= ~0x7u;  // row 0
                if (h >= 0.0f && left) cells &= ~0x49u;  // column 0
                for (std::int32_t i = 0; i < 3; ++i)
                    for (std::int32_t j = 0; j < 3; ++j)
                        if ((cells >> (3 * i + j)) & 1u) put_normal(vertices, cz + i, cx + j, up);
                continue;
            }
            std::int32_t step_row = -1;
            const ramp_correction_table_s* table = ramp_table_and_row(records, *piece, step_row);
            if (table == nullptr) continue;
            const std::int32_t* d = kStepRows[step_row];
            // The table's vectors come normalised, turned and packed for
            // this row of step values.
            const std::uint32_t* packed = table->packed[step_row];
            // Lays a strip of 3 by 5 vertices, d[2] to d[5] giving the direction of a and b. With
            // step row 0 the position is row cz + 2 - b, column cx + a: for cz = 6, cx = 4, a = 1,
            // b = 3, vector 8 goes to row 5, column 5. The strip is longer than a slot, so it also
            // changes normals in the next slot.
            for (std::int32_t a = 0; a < 3; ++a)
                for (std::int32_t b = 0; b < 5; ++b)
                    put_normal(vertices, cz + d[1] + d[6] - a * d[2] - b * d[3], cx + d[0] + d[7] - a * d[4] - b * d[5],
                               packed[5 * a + b]);
        }
}
