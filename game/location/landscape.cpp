/*
 * Holds a location's terrain as a fixed table of tile slots, 16 by 16 cells each, reads it from
 * the location file, answers ground and water height queries and writes it into the engine's
 * world. serialize() sizes the table first and then fills cells; update() pushes dirty tiles,
 * textures, levels pieces and water to the world, guided by update_flags. Apart from the tiles
 * there is a flat cache of heights, 1/16 samples and packed normals, refreshed on demand from
 * per-tile stale marks. Any change to cell heights must therefore pass through heights_changed()
 * or all_heights_changed(). The world's texture records point at textures owned by tile_textures_,
 * so a record has to go before its texture does.
 */
#include "game/location/landscape.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/world/water.h"
#include "game/core/module_core.h"
#include "game/location/decals.h"
#include "game/location/engine_world.h"
#include "game/location/flight_surface.h"
#include "game/location/levels_object.h"
#include "game/location/passfield.h"
#include "game/location/passfield_overlay.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/achtung.h"
#include "game/location/game_location.h"
#include "game/location/location_data.h"
#include "engine/qvt/render/texture_quality.h"
#include "game/location/texture_pack.h"
#include "game/location/texture_stream.h"

namespace {

// A tile of 16 by 16 cells has 17 vertices along each side, the far row and column being shared
// with its neighbours. Valid "CLOD0" indices are therefore 0 to 288.
constexpr std::int32_t kClodVertices = 17 * 17;

}  // namespace

// The row comes first in the key although the column is the first argument: column 3, row 5 gives
// "tile_5$3".
std::string landscape_tile_key(std::int32_t column, std::int32_t row) {
    return "tile_" + std::to_string(row) + "$" + std::to_string(column);
}

namespace {

// A coordinate clamped in floating point (NaN gives lo) before it becomes an
// index.
float landscape_clamp(float v, float lo, float hi) {
    // The comparison is written as a negation because every comparison with NaN is false: `v < lo`
    // would let NaN through to the integer conversion behind this.
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// Null covers both an absent key and an item of another kind; the kind is tested before the
// static_cast because the cast itself checks nothing.
const servlib::storage_file_c* landscape_file_item(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    return item != nullptr && item->kind() == servlib::storage_kind_file
               ? static_cast<const servlib::storage_file_c*>(item)
               : nullptr;
}

// Two-sided ray/triangle test; t of the hit along the ray (t >= 0).
bool landscape_ray_triangle(const double o[3], const double d[3], const double a[3], const double b[3],
                            const double c[3], double& t) {
    // Solves origin + t * direction = a + u * e1 + v * e2 by Cramer's rule (the Moller-Trumbore
    // test). The result t counts in lengths of d, which need not be a unit vector.
    const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // A determinant near zero means the ray runs parallel to the triangle or the triangle has no
    // area. Only its size is tested, not its sign, which is what makes the test accept both sides.
    if (std::fabs(det) < 1e-12) return false;
    const double inv = 1.0 / det;
    const double s[3] = {o[0] - a[0], o[1] - a[1], o[2] - a[2]};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
    // The limits on u and v include the edges, so a ray exactly through an edge shared by two
    // triangles is not lost between them.
    if (u < 0.0 || u > 1.0) return false;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
    if (v < 0.0 || u + v > 1.0) return false;
    // t is written even when the hit lies behind the origin and false is returned, so a caller may
    // read it only after true.
    t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
    return t >= 0.0;
}

// Clips the ray to the box; false when it misses.
bool landscape_clip_ray(const double o[3], const double d[3], const double lo[3], const double hi[3], double& t0,
                        double& t1) {
    // Each axis narrows the interval t0..t1 in which the ray is between that axis's two planes.
    // Starting at 0 drops whatever lies behind the origin. With o = -2, d = 1 and the box from 0
    // to 10, the axis gives 2..12.
    t0 = 0.0;
    t1 = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        // A ray parallel to this pair of planes would divide by zero; it is either between them
        // for its whole length, and sets no limit, or misses the box.
        if (d[k] == 0.0) {
            if (o[k] < lo[k] || o[k] > hi[k]) return false;
            continue;
        }
        double a = (lo[k] - o[k]) / d[k];
        double b = (hi[k] - o[k]) / d[k];
        // With a negative direction the far plane is met first, so the two are put in order before
        // they narrow the interval.
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return false;
    }
    return true;
}

}  // namespace

// The dirty mark is added to the flags and the others are kept, so a tile chosen by
// flag_tiles_in_radius stays chosen. The method does not mark the height cache; a caller reaches
// the tile through the non-const tile(), which does.
void tile_object_s::reset() {
    detail = 0;
    cells.fill(landscape_cell_s{});
    water_preset = servlib::str_c();
    flags |= TILE_DIRTY;
}

// The passability field and the flight surface are made before resize(), which passes the size on
// to them. Either may be left null, and the code that uses them tests for that. resize() raises
// update flags, which are put back to 0 at the end so that a new landscape starts with nothing
// pending.
location_landscape_c::location_landscape_c(game_location_c* location, std::int32_t size_x, std::int32_t size_y,
                                           bool with_field, bool with_flight)
    : location_(location), clod_("CLOD") {
    if (with_field) field_ = std::make_unique<passfield_c>(this, size_x, size_y);
    streams_ = std::make_unique<stream_manager_c>(this);
    if (with_flight) flight_ = std::make_unique<flsurf_c>(size_x, size_y, 1, this);
    decals_ = std::make_unique<decal_mgr_c>(this);
    resize(size_x, size_y);
    update_flags = 0;
}

location_landscape_c::~location_landscape_c() {
    // The display goes for good, however often it was shown.
    if (pass_show_count_ > 1) pass_show_count_ = 1;
    // hide_passfield() takes the overlays out only when its count drops to 0, hence the count cut
    // to 1 just before. It needs location_ and the overlay list, so it runs before anything is
    // torn down.
    hide_passfield();
    for (std::int32_t row = 0; row < LANDSCAPE_MAX_TILES; ++row)
        for (std::int32_t column = 0; column < LANDSCAPE_MAX_TILES; ++column)
            if (tiles_[row * LANDSCAPE_MAX_TILES + column] != nullptr) remove_tile(column, row);
}

void location_landscape_c::remove_tile(std::int32_t column, std::int32_t row) {
    // The limits are those of the slot table, not of the current size, because resize() calls this
    // for tiles that fall outside the new size.
    if (column < 0 || row < 0 || column >= LANDSCAPE_MAX_TILES || row >= LANDSCAPE_MAX_TILES) return;
    if (location_ != nullptr && (location_->flags & LOCATION_DESTROYING) == 0) {
        if (engine_world_c* world = location_->engine_world()) {
            if (DevirLandObject_c* land = world->LockTileLandObject(column, row)) {
                // The index is copied and the land object unlocked first, since remove_texture()
                // locks the land objects of the whole world one by one, this one included.
                const std::int32_t index = land->textureIndex;
                world->UnlockTileLandObject(land, false);
                if (index >= 0) remove_texture(index);
            }
        }
        // The pieces whose origin lies on the tile (a location being
        // destroyed has released its pieces already).
        std::vector<std::pair<std::int32_t, std::int32_t>> slots;
        // Positions are gathered first and the pieces removed afterwards, so that the list is not
        // changed while it is walked. The test for negative positions is needed because integer
        // division rounds towards zero: a piece at column -5 would otherwise count as lying on
        // tile 0.
        for (const levels_object_c* piece : location_->levels())
            if (piece->column() >= 0 && piece->row() >= 0 && piece->column() / LANDSCAPE_TILE_CELLS == column &&
                piece->row() / LANDSCAPE_TILE_CELLS == row)
                slots.emplace_back(piece->column(), piece->row());
        for (const auto& [x, y] : slots) location_->remove_scene_object_at(x, y);
    }
    // The slot becomes null, and heights_changed() makes the cache take the default height for
    // these vertices at the next refresh.
    tiles_[row * LANDSCAPE_MAX_TILES + column].reset();
    heights_changed(column, row);
}

// Returns the index of the tile's texture in the world's list, or -1 without a world, an open pack
// or a loadable texture. The texture is made once per key and kept in tile_textures_; the world's
// record holds just a bare pointer to it.
std::int32_t location_landscape_c::assign_texture(std::int32_t column, std::int32_t row) {
    engine_world_c* world = location_ != nullptr ? location_->engine_world() : nullptr;
    if (world == nullptr || !streams_->reader().is_open() || column < 0 || row < 0 || column >= 128) return -1;
    // The key packs column and row into one number with the low four bits left at zero: column 2,
    // row 3 gives (2 * 128 + 3) * 16 = 4144. A column of 128 or more is turned away above.
    const std::uint32_t key = static_cast<std::uint32_t>(column * 128 + row) * 16u;
    // operator[] puts an empty entry into the map when the key is new, which is why a failed
    // creation has to erase it again below.
    std::unique_ptr<qxe::StreamTexture>& texture = tile_textures_[key];
    if (texture != nullptr) {
        // A texture the map holds may be unknown to the world, for instance once the world was
        // recreated. It is then recorded again below without being created a second time.
        const std::int32_t index = world->FindLandscapeTexture(texture.get());
        if (index >= 0) return index;
    } else {
        RenderSetLoadQualityClass(1);
        texture.reset(streams_->create_texture(key));
        RenderClearLoadQualityClass();
        if (texture == nullptr) {
            tile_textures_.erase(key);
            return -1;
        }
    }
    DevirTextureObject_t record;
    record.texture = texture.get();
    record.scaleU = record.scaleV = 1.0f / 16.0f;
    return world->AddLandscapeTexture(record);
}

// Removes one record from the world's texture list and then destroys the texture behind it. Every
// index at or above the removed one becomes invalid, so callers that hold indices must look them
// up afresh.
void location_landscape_c::remove_texture(std::int32_t index) {
    engine_world_c* world = location_ != nullptr ? location_->engine_world() : nullptr;
    const DevirTextureObject_t* record = world != nullptr ? world->GetTextureRecord(index) : nullptr;
    if (record == nullptr) return;
    // The pointer is read now because the record is gone by the time the owning map entry is
    // searched for.
    const RenderTextureObject_c* texture = record->texture;
    // The world's `changed` value is held at 1 while land objects are locked and unlocked, then
    // given back, so that a caller such as update(), which sets it for its own loop, finds it as
    // it was.
    const std::uint32_t held = world->changed;
    world->changed = 1;
    for (std::int32_t row = 0; row < world->TilesZ(); ++row)
        for (std::int32_t column = 0; column < world->TilesX(); ++column)
            if (DevirLandObject_c* land = world->LockTileLandObject(column, row)) {
                // The list closes up over the removed record. Removing index 2 turns a tile's 2
                // into -1, its 5 into 4, and leaves a 1 alone.
                if (land->textureIndex == index)
                    land->textureIndex = -1;
                else if (land->textureIndex > index)
                    --land->textureIndex;
                world->UnlockTileLandObject(land, false);
            }
    world->changed = held;
    world->RemoveLandscapeTexture(index);
    // The map entry owns the texture and goes last, when neither a tile nor the world's list
    // refers to it. The erased iterator may not be advanced, hence the break.
    for (auto it = tile_textures_.begin(); it != tile_textures_.end(); ++it)
        if (it->second.get() == texture) {
            tile_textures_.erase(it);
            break;
        }
}

// Loads the stream textures of the world's tiles again, all of them or just those
// flag_tiles_in_radius() marked. The tiles are counted in a first pass with the same test, so that
// the progress bar knows its number of steps.
void location_landscape_c::reload_textures(bool marked_only) {
    engine_world_c* world = location_ != nullptr ? location_->engine_world() : nullptr;
    if (world == nullptr) return;
    const auto wanted = [&](std::int32_t column, std::int32_t row) {
        if (!marked_only) return true;
        // The world may have more tiles than the landscape; one outside has no slot whose flags
        // could be read.
        if (column >= size_x_ || row >= size_y_) return false;
        return (tile_slot(column, row)->flags & TILE_IN_RADIUS) != 0;
    };
    std::int32_t steps = 0;
    for (std::int32_t row = 0; row < world->TilesZ(); ++row)
        for (std::int32_t column = 0; column < world->TilesX(); ++column) steps += wanted(column, row) ? 1 : 0;
    ProgressBar* bar = g_core != nullptr && g_core->progress_bar.active() ? &g_core->progress_bar : nullptr;
    if (bar != nullptr) bar->set_stage("update", steps);
    const std::uint32_t held = world->changed;
    world->changed = 1;
    std::int32_t step = 0;
    for (std::int32_t row = 0; row < world->TilesZ(); ++row)
        for (std::int32_t column = 0; column < world->TilesX(); ++column) {
            if (!wanted(column, row)) continue;
            if (DevirLandObject_c* land = world->LockTileLandObject(column, row)) {
                const DevirTextureObject_t* record = world->GetTextureRecord(land->textureIndex);
                // A land object can have no texture record, and a record can hold a texture of
                // another class; the cast gives null for the latter, and both are passed over.
                if (auto* texture = record != nullptr ? dynamic_cast<qxe::StreamTexture*>(record->texture) : nullptr)
                    texture->load(true);
                world->UnlockTileLandObject(land, false);
            }
            if (bar != nullptr) bar->progress(step++, false);
        }
    world->changed = held;
    if (bar != nullptr) bar->progress(-1, false);
}

void location_landscape_c::release_tile_textures() {
    if (engine_world_c* world = location_ != nullptr ? location_->engine_world() : nullptr) {
        // remove_texture takes the texture's entry out of the map: walk a
        // list of them instead, each still alive when its turn comes.
        std::vector<const qxe::StreamTexture*> textures;
        textures.reserve(tile_textures_.size());
        for (const auto& [key, texture] : tile_textures_) textures.push_back(texture.get());
        for (const qxe::StreamTexture* texture : textures) {
            // The index is looked up anew for each texture, because every remove_texture() moves
            // the later ones down by one.
            const std::int32_t index = world->FindLandscapeTexture(texture);
            if (index >= 0) remove_texture(index);
        }
    }
    // Drops what the walk above left: textures the world had no record of, or all of them when
    // there is no world.
    tile_textures_.clear();
}

// Shows are counted, and only the first one builds overlays, one per tile; later ones raise the
// count and return true. Each show needs its own hide_passfield(). Arena locations are refused in
// both methods, which keeps the count even.
bool location_landscape_c::show_passfield() {
    if (location_ == nullptr || (location_->flags & LOCATION_ARENA) != 0) return false;
    engine_world_c* world = location_->engine_world();
    if (!pass_objects_.empty()) {
        ++pass_show_count_;
        return true;
    }
    if (world == nullptr) return false;
    ++pass_show_count_;
    // The serial tells hide_passfield() later whether the overlays still belong to the world they
    // were added to; the pointers alone could not show that.
    pass_world_serial_ = world->serial();
    for (std::int32_t row = 0; row < size_y_; ++row)
        for (std::int32_t column = 0; column < size_x_; ++column) {
            auto* overlay = new passfield_object_c(column, row, this);
            world->AddObject(overlay);
            pass_objects_.push_back(overlay);
        }
    if (g_core != nullptr) {
        // The core's display word is put aside and zeroed while the overlays are shown, and
        // hide_passfield() restores it. As this happens at the first show only, a nested show
        // cannot overwrite the saved word with 0.
        pass_saved_word_ = g_core->passfield_display_word;
        g_core->passfield_display_word = 0;
    }
    return true;
}

void location_landscape_c::hide_passfield() {
    if (pass_objects_.empty() || location_ == nullptr || (location_->flags & LOCATION_ARENA) != 0) return;
    // After two shows the first hide takes the count from 2 to 1 and returns; the second takes it
    // to 0 and goes on to remove the overlays.
    if (pass_show_count_ > 0 && --pass_show_count_ > 0) return;
    // A world made since (or none) has dropped the overlays with its own
    // objects already.
    engine_world_c* world = location_->engine_world();
    if (world != nullptr && world->serial() == pass_world_serial_)
        for (passfield_object_c* overlay : pass_objects_) world->RemoveObject(overlay);
    pass_objects_.clear();
    if (g_core != nullptr) g_core->passfield_display_word = pass_saved_word_;
}

const tile_object_s* location_landscape_c::tile(std::int32_t column, std::int32_t row) const {
    return tile_slot(column, row);
}

// Handing out a writable tile counts as a change of its heights, as the caller may write through
// the pointer. The marking happens here, not at the write: a pointer kept past the next refresh
// changes cells without the cache noticing. Code that just reads, or writes fields other than
// heights, uses the const overload or tile_slot(), which leave the cache valid.
tile_object_s* location_landscape_c::tile(std::int32_t column, std::int32_t row) {
    tile_object_s* t = tile_slot(column, row);
    if (t != nullptr) heights_changed(column, row);
    return t;
}

// Marks are set here and the work is left to the next query, so many edits in a row cost one
// refresh. A change to tile (5, 5) marks the normals of the nine tiles 4..6 by 4..6 but the
// heights of that tile alone.
void location_landscape_c::heights_changed(std::int32_t column, std::int32_t row) {
    if (column < 0 || row < 0 || column >= LANDSCAPE_MAX_TILES || row >= LANDSCAPE_MAX_TILES) return;
    // A normal reads the samples next to its vertex: the neighbouring
    // tiles' border normals change with this tile's heights.
    for (std::int32_t r = std::max(row - 1, 0); r <= std::min(row + 1, LANDSCAPE_MAX_TILES - 1); ++r)
        for (std::int32_t c = std::max(column - 1, 0); c <= std::min(column + 1, LANDSCAPE_MAX_TILES - 1); ++c)
            ground_stale_[static_cast<std::size_t>(r * LANDSCAPE_MAX_TILES + c)] |= GROUND_NORMALS_STALE;
    ground_stale_[static_cast<std::size_t>(row * LANDSCAPE_MAX_TILES + column)] |= GROUND_HEIGHTS_STALE;
    heights_stale_ = true;
    // Zeroed limits stand for a grid that is not current; refresh_heights() puts the real ones
    // back once the heights are right.
    grid_x_bits_ = grid_z_bits_ = 0;
    ++ground_version_;
}

void location_landscape_c::all_heights_changed() {
    ground_stale_.fill(GROUND_HEIGHTS_STALE | GROUND_NORMALS_STALE);
    heights_stale_ = true;
    grid_x_bits_ = grid_z_bits_ = 0;
    ++ground_version_;
}

// Copies the tiles marked stale into one row-major grid over the whole landscape, so that a query
// needs no tile look-up and no addition. It is const and changes only cached data. The normals
// marks are left standing for prepare_ground().
void location_landscape_c::refresh_heights() const {
    const auto columns = static_cast<std::size_t>(vertex_columns_);
    for (std::int32_t row = 0; row * LANDSCAPE_TILE_CELLS < vertex_rows_; ++row)
        for (std::int32_t column = 0; column * LANDSCAPE_TILE_CELLS < vertex_columns_; ++column) {
            std::uint8_t& stale = ground_stale_[static_cast<std::size_t>(row * LANDSCAPE_MAX_TILES + column)];
            if ((stale & GROUND_HEIGHTS_STALE) == 0) continue;
            stale = static_cast<std::uint8_t>(stale & ~GROUND_HEIGHTS_STALE);
            // An absent tile's vertices stand at 1024, as the queries read them.
            const tile_object_s* t = tiles_[row * LANDSCAPE_MAX_TILES + column].get();
            const std::int32_t x0 = column * LANDSCAPE_TILE_CELLS, z0 = row * LANDSCAPE_TILE_CELLS;
            // An empty landscape still has a grid of one vertex, so tile (0, 0) is visited with a
            // width and height of 1 and gets the default height.
            const std::int32_t width = std::min(LANDSCAPE_TILE_CELLS, vertex_columns_ - x0);
            const std::int32_t height = std::min(LANDSCAPE_TILE_CELLS, vertex_rows_ - z0);
            for (std::int32_t r = 0; r < height; ++r) {
                // Tile rows lie apart in the grid. With three tiles across, 48 vertices wide, tile
                // column 1, row 2 starts at 32 * 48 + 16 = 1552, and its next row follows 48
                // later.
                const std::size_t at = static_cast<std::size_t>(z0 + r) * columns + static_cast<std::size_t>(x0);
                for (std::int32_t c = 0; c < width; ++c) {
                    const float h =
                        t != nullptr ? t->cells[static_cast<std::size_t>(r * LANDSCAPE_TILE_CELLS + c)].height +
                                           t->cells[static_cast<std::size_t>(r * LANDSCAPE_TILE_CELLS + c)].added
                                     : LANDSCAPE_DEFAULT_HEIGHT;
                    heights_[at + static_cast<std::size_t>(c)] = h;
                    // Samples are in 1/16 units, rounded to the nearest: 1024.04 is 16384.64 and
                    // becomes 16385. The clamp comes before the conversion because a value beyond
                    // 16 bits must not reach the cast; the highest sample is 32767, a height just
                    // under 2048.
                    const double sample = std::nearbyint(static_cast<double>(h) * 16.0);
                    samples_[at + static_cast<std::size_t>(c)] =
                        static_cast<std::int16_t>(std::clamp(sample, -32768.0, 32767.0));
                }
            }
        }
    heights_stale_ = false;
    // The limits are kept as bit patterns of the floats. An empty landscape has a far edge of -1,
    // which is stored as 0, the same value that marks a grid as not ready.
    grid_x_bits_ = far_x_ > 0.0f ? std::bit_cast<std::uint32_t>(far_x_) : 0;
    grid_z_bits_ = far_z_ > 0.0f ? std::bit_cast<std::uint32_t>(far_z_) : 0;
}

// Serves the queries the inline path did not take. Points within the last vertex use the cached
// grid, or the cells themselves for raw heights; anything else goes to height_at_any(), which
// clamps.
float location_landscape_c::height_at_other(float x, float z, bool raw) const {
    // The strict upper limits guarantee a vertex to the east and north of the cell. With one tile
    // the far edge is 15: 14.9 uses vertices 14 and 15, while 15 itself is passed on. NaN fails
    // the test and is passed on too.
    if (!(x >= 0.0f && z >= 0.0f && x < far_x_ && z < far_z_)) return height_at_any(x, z, raw);
    const auto x0 = static_cast<std::int32_t>(x);
    const auto z0 = static_cast<std::int32_t>(z);
    const float fx = x - static_cast<float>(x0);
    const float fz = z - static_cast<float>(z0);
    const bool upper = fz > fx;
    if (!raw) {
        // Inside but not taken inline: a stale grid, or a -0 coordinate.
        if (heights_stale_) refresh_heights();
        const auto stride = static_cast<std::size_t>(vertex_columns_);
        const float* c00 = heights_.data() + static_cast<std::size_t>(z0) * stride + static_cast<std::size_t>(x0);
        // The cell is split along the diagonal from its own vertex to the opposite one, stride + 1
        // further on. The third corner is (x0, z0 + 1) when fz > fx, else (x0 + 1, z0).
        return triangle_height(c00[0], c00[stride + 1], c00[upper ? stride : 1], fx, fz);
    }
    // Raw heights leave out `added`, and the grid holds the sum, so they have to be read from the
    // cells.
    const landscape_cell_s* c00;
    const landscape_cell_s* c11;
    const landscape_cell_s* ch;
    if ((x0 & 15) != 15 && (z0 & 15) != 15) {
        // Most cells lie inside one tile: its corners are neighbours in the
        // tile's rows, one tile look-up for all three.
        const tile_object_s* t = tiles_[(z0 >> 4) * LANDSCAPE_MAX_TILES + (x0 >> 4)].get();
        if (t == nullptr) return height_at_any(x, z, raw);
        c00 = &t->cells[static_cast<std::size_t>((z0 & 15) * 16 + (x0 & 15))];
        // One tile row of 16 cells plus one cell: the corner diagonally opposite. This holds
        // because neither coordinate is the last of its tile.
        c11 = c00 + 17;
        ch = upper ? c00 + 16 : c00 + 1;
    } else {
        const std::int32_t up = upper ? 1 : 0;
        c00 = cell_at(x0, z0);
        c11 = cell_at(x0 + 1, z0 + 1);
        ch = cell_at(x0 + 1 - up, z0 + up);
        if (c00 == nullptr || c11 == nullptr || ch == nullptr) return height_at_any(x, z, raw);
    }
    return triangle_height(c00->height, c11->height, ch->height, fx, fz);
}

// Works out the normals of one tile from samples_, reading one vertex past the tile on each side.
// The samples must be current for the neighbours as well, which prepare_ground() sees to.
void location_landscape_c::refresh_normals(std::int32_t column, std::int32_t row) const {
    const std::int32_t last_x = vertex_columns_ - 1, last_z = vertex_rows_ - 1;
    const auto columns = static_cast<std::size_t>(vertex_columns_);
    const std::int16_t* samples = samples_.data();
    // The unit vector along an edge: its inverse length, its rise over its
    // length, and whether it is level.
    struct edge_s {
        float across;
        float rise;
        bool flat;
    };
    // Vertices are one unit apart, so an edge is (1, step). A step of 1 has length 1.414 and gives
    // 0.707 across and 0.707 of rise.
    const auto edge_of = [](float step) {
        const float length = std::sqrt(1.0f + step * step);
        return edge_s{1.0f / length, step / length, step == 0.0f};
    };
    const edge_s level{1.0f, 0.0f, true};  // towards a neighbour off the landscape
    const std::int32_t x_end = std::min((column + 1) * LANDSCAPE_TILE_CELLS, vertex_columns_);
    const std::int32_t z_end = std::min((row + 1) * LANDSCAPE_TILE_CELLS, vertex_rows_);
    for (std::int32_t gz = row * LANDSCAPE_TILE_CELLS; gz < z_end; ++gz)
        for (std::int32_t gx = column * LANDSCAPE_TILE_CELLS; gx < x_end; ++gx) {
            const std::size_t at = static_cast<std::size_t>(gz) * columns + static_cast<std::size_t>(gx);
            const float own = samples[at] / 16.0f;
            // The west and south edges are the east and north edges of the
            // neighbours, worked out from their side: the same operations on
            // the same values.
            const edge_s east = gx < last_x ? edge_of(samples[at + 1] / 16.0f - own) : level;
            const edge_s west = gx > 0 ? edge_of(own - samples[at - 1] / 16.0f) : level;
            const edge_s north = gz < last_z ? edge_of(samples[at + columns] / 16.0f - own) : level;
            const edge_s south = gz > 0 ? edge_of(own - samples[at - columns] / 16.0f) : level;
            // Around the vertex: east (ea, er, 0), north (0, nr, na), west
            // (-wa, wr, 0), south (0, sr, -sa); the normal is the sum of the
            // cross products of each with the next. Half of their products
            // are by an exact zero, which changes no sum it is added to (at
            // most the sign of a zero, which neither the length, the sign
            // test nor the packing tells apart): the other half, summed in
            // the same order. Reversing an edge is exact (a - b is -(b - a),
            // and so are their quotients by the same length; an equal pair
            // gives +0 either way).
            const float ea = east.across, er = east.rise;
            const float na = north.across, nr = north.rise;
            const float wa = west.across, wr = west.flat ? 0.0f : -west.rise;
            const float sa = south.across, sr = south.flat ? 0.0f : -south.rise;
            float n[3] = {er * na - na * wr - wr * sa + sa * er, -(ea * na) - na * wa - wa * sa - sa * ea,
                          ea * nr + nr * wa - wa * sr - sr * ea};
            const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // The order of the cross products makes the sum point down, and the sign turns it up.
            // Level ground sums to (0, -4, 0) and becomes (0, 1, 0). Ground rising by 1 per unit
            // eastwards sums to (2.83, -2.83, 0) and becomes (-0.71, 0.71, 0), leaning west.
            const float sign = n[1] < 0.0f ? -1.0f : 1.0f;
            if (nl > 0.0f)
                for (float& value : n) value *= sign / nl;
            normals_[at] = pack_normal_color(n[0], n[1], n[2]);
        }
}

// Brings the heights and then the normals up to date for a range of vertices, both ends included:
// x from 10 to 20 covers tile columns 0 and 1. The range is not clamped and must lie inside the
// vertex grid. Heights come first, for the whole landscape, because the normals are computed from
// the samples.
void location_landscape_c::prepare_ground(std::int32_t x_lo, std::int32_t z_lo, std::int32_t x_hi,
                                          std::int32_t z_hi) const {
    if (heights_stale_) refresh_heights();
    for (std::int32_t row = z_lo / LANDSCAPE_TILE_CELLS; row <= z_hi / LANDSCAPE_TILE_CELLS; ++row)
        for (std::int32_t column = x_lo / LANDSCAPE_TILE_CELLS; column <= x_hi / LANDSCAPE_TILE_CELLS; ++column) {
            std::uint8_t& stale = ground_stale_[static_cast<std::size_t>(row * LANDSCAPE_MAX_TILES + column)];
            if ((stale & GROUND_NORMALS_STALE) == 0) continue;
            stale = static_cast<std::uint8_t>(stale & ~GROUND_NORMALS_STALE);
            refresh_normals(column, row);
        }
}

// Changes the size in place. Tiles inside both sizes keep their cells, new ones start with
// defaults, and those outside are removed while the old world is still there to give up their
// textures. Afterwards every slot inside the size holds a tile.
void location_landscape_c::resize(std::int32_t size_x, std::int32_t size_y) {
    size_x = std::clamp(size_x, 0, LANDSCAPE_MAX_TILES);
    size_y = std::clamp(size_y, 0, LANDSCAPE_MAX_TILES);
    // The tiles that go take their textures and levels pieces with them.
    for (std::int32_t row = 0; row < LANDSCAPE_MAX_TILES; ++row)
        for (std::int32_t column = 0; column < LANDSCAPE_MAX_TILES; ++column) {
            std::unique_ptr<tile_object_s>& slot = tiles_[row * LANDSCAPE_MAX_TILES + column];
            if (column >= size_x || row >= size_y) {
                if (slot != nullptr) remove_tile(column, row);
            } else if (slot == nullptr) {
                slot = std::make_unique<tile_object_s>();
            }
        }
    size_x_ = size_x;
    size_y_ = size_y;
    // The far edge is the last vertex, not the end of the last tile: two tiles reach to 31, none
    // gives -1. The inside test of the height queries then fails for every point of an empty
    // landscape.
    far_x_ = static_cast<float>(size_x * 16 - 1);
    far_z_ = static_cast<float>(size_y * 16 - 1);
    // At least one vertex is kept, so the grids are not empty even for a landscape of size 0.
    vertex_columns_ = std::max(size_x * LANDSCAPE_TILE_CELLS, 1);
    vertex_rows_ = std::max(size_y * LANDSCAPE_TILE_CELLS, 1);
    grid_steps_[1] = static_cast<std::size_t>(vertex_columns_);
    const auto vertices = static_cast<std::size_t>(vertex_columns_) * static_cast<std::size_t>(vertex_rows_);
    heights_.assign(vertices, LANDSCAPE_DEFAULT_HEIGHT);
    samples_.assign(vertices, 0);
    normals_.assign(vertices, 0);
    // The grids were just filled with placeholders, so every tile is marked for both heights and
    // normals.
    all_heights_changed();
    if (field_ != nullptr) field_->resize(LANDSCAPE_TILE_CELLS * size_x, LANDSCAPE_TILE_CELLS * size_y);
    if (flight_ != nullptr) flight_->resize(size_x, size_y, flight_->step());
    update_flags |= LANDSCAPE_FULL_UPDATE | LANDSCAPE_APPLY_WATER;
    // A current location's world is rebuilt in place for the new size and
    // written again; the atoms leave it for the rebuild and come back.
    if (engine_world_c* world = location_ != nullptr ? location_->engine_world() : nullptr) {
        location_->detach_atoms_from_world();
        world->recreate(size_x, size_y);
        // The recreated world has none of the old heights or textures. The full-update flag raised
        // above makes this call write every tile, not just the dirty ones, and it runs before the
        // atoms return so that they meet the new ground.
        update();
        location_->attach_atoms_to_world();
        if (DevirWorld_c::Current() == world) world->CreateCollisions();
    }
}

namespace {

// A landscape height in the engine's 1/16 units, held in the 16-bit range
// (NaN counts as 0).
std::int16_t engine_height(float height) {
    // NaN must be caught before the cast, as std::clamp would let it through. A height of 1024
    // gives 16384; 3000 would be 48000 and is held at 32767. The cast drops the fraction.
    const float scaled = height * 16.0f;
    if (!(scaled == scaled)) return 0;
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

// Writes pending changes to the engine's world, in an order that matters: heights, land objects
// and textures, triangles, levels pieces, then water. Each flag is cleared after the step it asked
// for. Without a world nothing happens and all flags stay set, so the work is done once there is
// one.
void location_landscape_c::update() {
    engine_world_c* world = location_ != nullptr ? location_->engine_world() : nullptr;
    if (world == nullptr) return;
    const bool full = (update_flags & LANDSCAPE_FULL_UPDATE) != 0;
    ProgressBar* bar = full && g_core != nullptr && g_core->progress_bar.active() ? &g_core->progress_bar : nullptr;
    if (bar != nullptr) bar->set_stage("update", size_x_ * size_y_ - 1);
    // Landscape and world can differ in size; only the tiles both have are written.
    const std::int32_t columns = std::min(size_x_, world->TilesX());
    const std::int32_t rows = std::min(size_y_, world->TilesZ());
    const std::int32_t width = world->HeightsWidth();
    std::vector<std::uint8_t> written(static_cast<std::size_t>(std::max(0, columns * rows)), 0);
    // Heights first, every tile's: a land object's bounds and colliders
    // take their far row and column from the tiles east and south of it.
    std::int16_t* grid = world->Heights();
    for (std::int32_t row = 0; row < rows; ++row)
        for (std::int32_t column = 0; column < columns; ++column) {
            tile_object_s* t = tile_slot(column, row);
            if (t == nullptr || ((t->flags & TILE_DIRTY) == 0 && !full)) continue;
            const std::int32_t x0 = column * LANDSCAPE_TILE_CELLS;
            const std::int32_t z0 = row * LANDSCAPE_TILE_CELLS;
            for (std::int32_t r = 0; r < LANDSCAPE_TILE_CELLS; ++r)
                for (std::int32_t c = 0; c < LANDSCAPE_TILE_CELLS; ++c) {
                    const landscape_cell_s& cell = t->cells[static_cast<std::size_t>(r * LANDSCAPE_TILE_CELLS + c)];
                    // Rows are spaced by the world's own grid width, which is asked for rather
                    // than derived from the tile count.
                    grid[static_cast<std::size_t>(z0 + r) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x0 + c)] = engine_height(cell.height + cell.added);
                }
            t->flags &= ~TILE_DIRTY;
            written[static_cast<std::size_t>(row * columns + column)] = 1;
        }
    // Tiles past the last column or row count as not written, so the loop below can ask about
    // eastern and southern neighbours without testing for the border.
    const auto was_written = [&](std::int32_t column, std::int32_t row) {
        return column < columns && row < rows && written[static_cast<std::size_t>(row * columns + column)] != 0;
    };
    world->changed = 1;
    const bool reassign = (update_flags & LANDSCAPE_ASSIGN_TEXTURES) != 0;
    for (std::int32_t row = 0; row < rows; ++row)
        for (std::int32_t column = 0; column < columns; ++column) {
            // Writing tile (4, 4) also changes the far edges of (3, 4), (4, 3) and (3, 3), so all
            // four land objects are unlocked as modified.
            const bool modified = was_written(column, row) || was_written(column + 1, row) ||
                                  was_written(column, row + 1) || was_written(column + 1, row + 1);
            DevirLandObject_c* land = world->LockTileLandObject(column, row);
            if (land != nullptr) {
                if (reassign && land->textureIndex >= 0) {
                    const std::int32_t old_index = land->textureIndex;
                    // remove_texture() locks every land object itself and sets this tile's index
                    // to -1. The object is therefore unlocked before the call and locked again
                    // after it, and the pointer is fetched anew.
                    world->UnlockTileLandObject(land, false);
                    remove_texture(old_index);
                    land = world->LockTileLandObject(column, row);
                }
                // A tile written without a texture gets its own.
                if (land != nullptr && land->textureIndex < 0 && (reassign || was_written(column, row)))
                    land->textureIndex = assign_texture(column, row);
                if (land != nullptr) world->UnlockTileLandObject(land, modified);
            }
            if (bar != nullptr) bar->progress(row * columns + column, false);
        }
    world->changed = 0;
    update_flags &= ~LANDSCAPE_ASSIGN_TEXTURES;
    // The triangles are rebuilt before the levels pieces are placed, and also when placement alone
    // was asked for.
    if ((update_flags & (LANDSCAPE_FULL_UPDATE | LANDSCAPE_PLACE_LEVELS | LANDSCAPE_REBUILD_TRIANGLES)) != 0)
        rebuild_triangles();
    update_flags &= ~LANDSCAPE_REBUILD_TRIANGLES;
    // Levels pieces waiting for their placement lie down on the new ground.
    if ((update_flags & LANDSCAPE_PLACE_LEVELS) != 0 && location_ != nullptr) {
        location_->refresh_scene_objects(false);
        update_flags &= ~LANDSCAPE_PLACE_LEVELS;
    }
    // Objects placed for the build before this one go with it.
    if (std::find(written.begin(), written.end(), std::uint8_t{1}) != written.end()) world->remove_unused_objects();
    if ((update_flags & LANDSCAPE_APPLY_WATER) != 0) {
        location_->water().apply(*this, (location_->flags & LOCATION_SHOW_WATER) != 0);
        update_flags &= ~LANDSCAPE_APPLY_WATER;
    }
    if (bar != nullptr) bar->progress(-1, false);
    // Cleared last because the triangle step above still tests it.
    update_flags &= ~LANDSCAPE_FULL_UPDATE;
}

void location_landscape_c::report(const char* key, const char* what, std::uint32_t value) const {
    DAchtung("Location %s: landscape \"%s\" %s (%u); taken as absent",
             location_ != nullptr ? location_->name.c_str() : "", key, what, value);
}

// Fills one float field, chosen by the member pointer, in every cell. The data runs tile by tile,
// each tile's 256 cells together, not in rows across the landscape. False means nothing was
// written, be the item absent or of the wrong size, and the caller decides on the default.
bool location_landscape_c::fill_cells(const servlib::storage_folder_c& folder, const char* key,
                                      float landscape_cell_s::*field) {
    const servlib::storage_file_c* item = landscape_file_item(folder, key);
    if (item == nullptr) return false;
    // Four bytes for each of a tile's 256 cells: 2 by 3 tiles need 6 * 256 * 4 = 6144 bytes. The
    // size is checked for equality up front, so the loop needs no bounds test.
    const std::uint32_t expected = static_cast<std::uint32_t>(size_x_ * size_y_) * 256u * 4u;
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(item->get_data(size));
    if (size != expected) {
        report(key, "does not hold size_x * size_y * 1024 bytes", size);
        return false;
    }
    std::uint32_t at = 0;
    for (std::int32_t row = 0; row < size_y_; ++row)
        for (std::int32_t column = 0; column < size_x_; ++column) {
            // The non-const tile() marks the height cache stale, which the new values need.
            tile_object_s* t = tile(column, row);
            for (landscape_cell_s& cell : t->cells) {
                // Copied bytewise, since the item's data need not be aligned for floats.
                std::memcpy(&(cell.*field), bytes + at, 4);
                at += 4;
            }
            t->flags |= TILE_DIRTY;
        }
    return true;
}

namespace landscape_impl {

// The registered file of the pack "tex_" + name + ".stream" (the name
// lower-cased): its folder and name as the pack reader opens them, empty
// when no such file is registered; file receives the file name.
std::u16string pack_path(const std::string& name, std::string& file) {
    // Only A to Z are lowered, so "Pack_A" gives "tex_pack_a.stream".
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    file = "tex_" + lower + ".stream";
    if (file.size() > 63 || !FileExists(file.c_str())) return {};
    const std::u16string wide(file.begin(), file.end());
    char16_t folder[260] = {};
    // When no directory is found the bare file name is returned. No separator is put between the
    // two parts, so the folder has to end with its own.
    std::u16string full = FileGetDirectoryW(wide.c_str(), folder) ? std::u16string(folder) : std::u16string();
    return full + wide;
}

}  // namespace landscape_impl

std::u16string location_landscape_c::getPathTexturePack(const char* pack_name) {
    std::string file;
    // pack_path() fills in the file name even when it returns an empty path, so the message can
    // name the file looked for.
    std::u16string path = landscape_impl::pack_path(pack_name != nullptr ? pack_name : "", file);
    if (path.empty())
        QXE_LOG(zv::LOG_ERROR, u"location_landscape_c::getPathTexturePack", "can't find file : %s", file.c_str());
    return path;
}

bool location_landscape_c::open_texture_pack() {
    if (location_ == nullptr || !streams_) return false;
    // A pack name set by the location data wins; without one the location's own name is used.
    const std::string name = pack_name_.length() != 0
                                 ? std::string(servlib::storage_wstr_c("", pack_name_).get_str().c_str())
                                 : std::string(location_->name.c_str());
    std::string file;
    const std::u16string full = landscape_impl::pack_path(name, file);
    if (full.empty()) {
        QXE_LOG(zv::LOG_ERROR, u"location_landscape_c::serialize", "Failed to read texture stream from: %s",
                file.c_str());
        return false;
    }
    return streams_->setTextureStream(full.c_str());
}

// Reads the landscape in dependent steps: texture pack, size, per-tile settings, then the cell
// arrays, whose expected length follows from the size. Damaged parts are reported and replaced by
// defaults, so loading runs to its end.
void location_landscape_c::serialize(const servlib::storage_folder_c& folder, std::int32_t, std::int32_t) {
    // Texture pack: looked up by name; streaming itself joins with the pack
    // reader.
    if (location_ != nullptr && (location_->flags & LOCATION_NO_STREAMING) == 0) {
        // Emptied first so that the name from an earlier load does not stay. A stream name of 64
        // or more characters is not taken, and the location's name serves instead.
        pack_name_ = servlib::wstr_c();
        if (location_data_c* data = location_->get_location_data()) {
            zv::FixedString<128> stream;
            data->get_landscape_stream(stream);
            if (stream.length() < 64) pack_name_ = servlib::wstr_c(stream.c_str());
        }
        open_texture_pack();
    }

    std::int32_t sizes[2] = {0, 0};
    const char* size_keys[2] = {"lsizex", "lsizey"};
    // An absent size counts as 0 without a report; one out of range is reported and counts as 0
    // too. Either leaves an empty landscape.
    for (int k = 0; k < 2; ++k) {
        if (folder.find_item(size_keys[k]) == nullptr) continue;
        const std::int32_t v = folder.get_int(size_keys[k], 0);
        if (v < 0 || v > LANDSCAPE_MAX_TILES)
            report(size_keys[k], "is outside 0..32", static_cast<std::uint32_t>(v));
        else
            sizes[k] = v;
    }
    // This creates a tile in every slot inside the size, which the loops below rely on when they
    // use tile pointers without a test.
    resize(sizes[0], sizes[1]);
    clod_.clear();

    for (std::int32_t row = 0; row < size_y_; ++row)
        for (std::int32_t column = 0; column < size_x_; ++column) {
            const std::string key = landscape_tile_key(column, row);
            const servlib::storage_folder_c* tile_folder = folder.find_folder(key.c_str());
            if (tile_folder == nullptr) continue;
            tile_object_s* t = tile_slot(column, row);
            t->water_preset = tile_folder->get_str("water_preset");
            t->detail = tile_folder->get_int("tsc", 0);
            const servlib::storage_file_c* clod = landscape_file_item(*tile_folder, "CLOD0");
            if (clod == nullptr) continue;
            std::uint32_t size = 0;
            const auto* bytes = static_cast<const std::uint8_t*>(clod->get_data(size));
            // The list reaches the engine as it stands: only whole triangles
            // of this tile's vertices are kept. The value named is the byte
            // size when it is not whole triangles, else the first bad index.
            bool whole = size % 6 == 0;
            std::uint32_t value = size;
            for (std::uint32_t i = 0; whole && i < size; i += 2) {
                value = static_cast<std::uint32_t>(bytes[i] | (bytes[i + 1] << 8));
                whole = value < static_cast<std::uint32_t>(kClodVertices);
            }
            if (!whole) {
                report((key + "/CLOD0").c_str(), "is not whole triangles of indices below 289", value);
                continue;
            }
            // The list is cloned under the tile's key, so that clod_ does not depend on the folder
            // being read. A rejected list skips just this step; the tile keeps its preset and
            // detail.
            auto* copy = new servlib::storage_folder_c(key.c_str());
            copy->add(clod->clone());
            clod_.add(copy);
        }

    fill_cells(folder, "wdata", &landscape_cell_s::water);
    // Without heights every tile returns entirely to its defaults, the settings and water read
    // above included. "addheight" is read after this, so its values are not wiped by the reset.
    if (!fill_cells(folder, "ldata", &landscape_cell_s::height))
        for (std::int32_t row = 0; row < size_y_; ++row)
            for (std::int32_t column = 0; column < size_x_; ++column) tile(column, row)->reset();
    if (!fill_cells(folder, "addheight", &landscape_cell_s::added))
        for (std::int32_t row = 0; row < size_y_; ++row)
            for (std::int32_t column = 0; column < size_x_; ++column)
                for (landscape_cell_s& cell : tile(column, row)->cells) cell.added = 0.0f;
    if (const servlib::storage_folder_c* pass = folder.find_folder("passfield_c"); pass != nullptr && field_ != nullptr)
        field_->load(*pass);
    if (const servlib::storage_folder_c* flight = folder.find_folder("flsurf_c"); flight != nullptr && flight_ != nullptr)
        flight_->load(*flight);
    decals_->load(folder);
    // Just a request: the loaded data reaches the world with the next update().
    update_flags |= LANDSCAPE_FULL_UPDATE;
}

void location_landscape_c::save_stream_name(servlib::storage_folder_c& folder) const {
    folder.add(new servlib::storage_wstr_c("stream", pack_name_));
}

// The sign test is needed even though the tile was found: integer division rounds towards zero, so
// column -5 finds tile 0. Outside the landscape the default height is returned, unlike
// height_at(), which continues the border.
float location_landscape_c::height_at_vertex(std::int32_t column, std::int32_t row, bool raw) const {
    const tile_object_s* t = tile(column / LANDSCAPE_TILE_CELLS, row / LANDSCAPE_TILE_CELLS);
    if (t == nullptr || column < 0 || row < 0) return LANDSCAPE_DEFAULT_HEIGHT;
    const landscape_cell_s& cell = t->cells[(row % 16) * 16 + column % 16];
    return raw ? cell.height : cell.height + cell.added;
}

// Answers for any point by clamping it to the landscape, so the border height continues outwards.
// With one tile, x = 20 becomes 15; x0 and x1 are then both 15 and fx is 0. NaN is read as 0. It
// reads the cells directly and does not need the cached grid.
float location_landscape_c::height_at_any(float x, float z, bool raw) const {
    if (size_x_ == 0 || size_y_ == 0) return LANDSCAPE_DEFAULT_HEIGHT;
    const std::int32_t last_column = size_x_ * 16 - 1;
    const std::int32_t last_row = size_y_ * 16 - 1;
    x = landscape_clamp(x, 0.0f, static_cast<float>(last_column));
    z = landscape_clamp(z, 0.0f, static_cast<float>(last_row));
    const std::int32_t x0 = static_cast<std::int32_t>(x);
    const std::int32_t z0 = static_cast<std::int32_t>(z);
    const std::int32_t x1 = std::min(x0 + 1, last_column);
    const std::int32_t z1 = std::min(z0 + 1, last_row);
    const float fx = x - static_cast<float>(x0);
    const float fz = z - static_cast<float>(z0);
    // The four corners are inside the landscape (clamped above): read them
    // straight from their tiles, and pick the cell's triangle without a jump
    // (which side of the diagonal a point lies on is a coin toss).
    const auto corner = [this, raw](std::int32_t column, std::int32_t row) {
        const tile_object_s* t = tiles_[(row >> 4) * LANDSCAPE_MAX_TILES + (column >> 4)].get();
        if (t == nullptr) return LANDSCAPE_DEFAULT_HEIGHT;
        const landscape_cell_s& cell = t->cells[static_cast<std::size_t>((row & 15) * 16 + (column & 15))];
        return raw ? cell.height : cell.height + cell.added;
    };
    const float h00 = corner(x0, z0);
    const float h11 = corner(x1, z1);
    const float h01 = corner(x0, z1);
    const float h10 = corner(x1, z0);
    return triangle_height(h00, h11, fz > fx ? h01 : h10, fx, fz);
}

// Only a hint to the processor, with no effect on results. Points that are not finite are skipped,
// others are clamped as in height_at_any(). When the row is the last of its tile, the second fetch
// goes to the next tile down the z axis.
void location_landscape_c::prefetch_heights(float x, float z) const {
    if (size_x_ == 0 || size_y_ == 0 || !(std::isfinite(x) && std::isfinite(z))) return;
    const std::int32_t last_column = size_x_ * 16 - 1;
    const std::int32_t last_row = size_y_ * 16 - 1;
    const std::int32_t column = static_cast<std::int32_t>(landscape_clamp(x, 0.0f, static_cast<float>(last_column)));
    const std::int32_t row = static_cast<std::int32_t>(landscape_clamp(z, 0.0f, static_cast<float>(last_row)));
    // The cell's two rows: the vertices of a step that stays in the cell.
    for (std::int32_t r = row; r <= std::min(row + 1, last_row); ++r) {
        const tile_object_s* t = tiles_[(r / 16) * LANDSCAPE_MAX_TILES + column / 16].get();
        if (t != nullptr) __builtin_prefetch(&t->cells[(r % 16) * 16 + column % 16]);
    }
}

float location_landscape_c::water_level_of(const tile_object_s* t) const {
    if (location_ == nullptr) return LANDSCAPE_DEFAULT_HEIGHT;
    location_water_c& water = location_->water();
    // A tile that names no preset, or no tile at all, uses the location's default preset.
    const water_preset_c* preset =
        t != nullptr && t->water_preset.length() != 0 ? water.find(t->water_preset.c_str()) : &water.default_preset();
    return preset->params.fWaterLevel;
}

// Builds the water surface row by row in the engine's 1/16 units, a height of 1024 being 16384.
// When the location does not ask for a grid the surface is set to null. The result is a snapshot:
// later changes to cells or presets need another call.
void location_landscape_c::export_water_heights() {
    if (location_ == nullptr || (location_->flags & LOCATION_WATER_GRID) == 0) {
        water_grid_.clear();
        WaterSetSurfaceHeights(nullptr);
        return;
    }
    const std::int32_t columns = size_x_ * 16;
    const std::int32_t rows = size_y_ * 16;
    water_grid_.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    std::size_t at = 0;
    for (std::int32_t row = 0; row < rows; ++row)
        for (std::int32_t column = 0; column < columns; ++column)
            water_grid_[at++] = engine_height(water_height_at_vertex(column, row));
    WaterSetSurfaceHeights(water_grid_.data());
}

// The cell holds an offset from the level of its tile's preset: an offset of 0.5 on a level of
// 1000 gives 1000.5. Outside the landscape the default level is returned.
float location_landscape_c::water_height_at_vertex(std::int32_t column, std::int32_t row) const {
    if (column < 0 || row < 0 || column >= size_x_ * 16 || row >= size_y_ * 16) return water_level_of(nullptr);
    const tile_object_s* t = tile(column / 16, row / 16);
    return t->cells[(row % 16) * 16 + column % 16].water + water_level_of(t);
}

float location_landscape_c::water_height_at(float x, float z) const {
    const std::int32_t last_column = std::max(size_x_ * 16 - 1, 0);
    const std::int32_t last_row = std::max(size_y_ * 16 - 1, 0);
    // Far outside coordinates are kept to a range whose truncation is
    // defined; x0 and z0 themselves stay unclamped (outside: the default).
    x = landscape_clamp(x, -1.0e6f, 1.0e6f);
    z = landscape_clamp(z, -1.0e6f, 1.0e6f);
    const std::int32_t x0 = static_cast<std::int32_t>(x);
    const std::int32_t z0 = static_cast<std::int32_t>(z);
    const std::int32_t x1 = std::clamp(x0 + 1, 0, last_column);
    const std::int32_t z1 = std::clamp(z0 + 1, 0, last_row);
    const float fx = x - static_cast<float>(x0);
    const float fz = z - static_cast<float>(z0);
    const float h00 = water_height_at_vertex(x0, z0);
    const float h11 = water_height_at_vertex(x1, z1);
    // The same diagonal split as for the ground. With h00 = 1000, h01 = 1004, h11 = 1008, fx =
    // 0.25 and fz = 0.75 the result is -4 * 0.25 + 4 * 0.25 + 1004 = 1004.
    if (fz > fx) {
        const float h01 = water_height_at_vertex(x0, z1);
        return (h00 - h01) * (1.0f - fz) + (h11 - h01) * fx + h01;
    }
    const float h10 = water_height_at_vertex(x1, z0);
    return (h00 - h10) * (1.0f - fx) + (h11 - h10) * fz + h10;
}

// Walks the cells under the ray in the order it crosses them and stops at the first one hit, which
// is therefore the nearest. `point` and `normal` are written only on a hit, and `normal` may be
// null.
bool location_landscape_c::pick_water(const float origin[3], const float direction[3], float point[3],
                                      float normal[3]) const {
    const double o[3] = {origin[0], origin[1], origin[2]};
    const double d[3] = {direction[0], direction[1], direction[2]};
    // Only rays that cross the band of heights from 896 to 1152 over the landscape are followed;
    // this also bounds the walk through t1.
    const double lo[3] = {0.0, 896.0, 0.0};
    const double hi[3] = {16.0 * size_x_, 1152.0, 16.0 * size_y_};
    double t0 = 0, t1 = 0;
    if (size_x_ == 0 || size_y_ == 0 || !landscape_clip_ray(o, d, lo, hi, t0, t1)) return false;
    const std::int32_t columns = size_x_ * 16, rows = size_y_ * 16;
    // The walk starts where the ray enters the box, or at the origin when that is inside. Entering
    // exactly at the far edge would give a cell one past the end, hence the clamp.
    std::int32_t i = std::clamp(static_cast<std::int32_t>(std::floor(o[0] + d[0] * t0)), 0, columns - 1);
    std::int32_t j = std::clamp(static_cast<std::int32_t>(std::floor(o[2] + d[2] * t0)), 0, rows - 1);
    const double inf = std::numeric_limits<double>::infinity();
    const std::int32_t step_i = d[0] > 0 ? 1 : -1, step_j = d[2] > 0 ? 1 : -1;
    // next_i and next_j are the ray parameters of the next cell border on each axis, delta_i and
    // delta_j the distance between borders. From x = 2.5 with direction 0.5 the border at 3 is
    // reached at t = 1 and the following ones every 2. An axis the ray does not move along gets
    // infinity.
    double next_i = d[0] != 0 ? ((i + (d[0] > 0 ? 1 : 0)) - o[0]) / d[0] : inf;
    double next_j = d[2] != 0 ? ((j + (d[2] > 0 ? 1 : 0)) - o[2]) / d[2] : inf;
    const double delta_i = d[0] != 0 ? 1.0 / std::fabs(d[0]) : inf;
    const double delta_j = d[2] != 0 ? 1.0 / std::fabs(d[2]) : inf;
    // Each step moves one cell in a fixed direction, so no walk can need more steps than columns
    // plus rows.
    for (std::int32_t guard = 0; guard < columns + rows + 2; ++guard) {
        // Cells in the last column or row have no vertices on their far side, and so no surface to
        // hit.
        if (i >= 0 && j >= 0 && i + 1 <= columns - 1 && j + 1 <= rows - 1) {
            const double w00 = water_height_at_vertex(i, j), w01 = water_height_at_vertex(i, j + 1);
            const double w11 = water_height_at_vertex(i + 1, j + 1), w10 = water_height_at_vertex(i + 1, j);
            const double cell_lo[3] = {double(i), std::min({w00, w01, w11, w10}), double(j)};
            const double cell_hi[3] = {double(i + 1), std::max({w00, w01, w11, w10}), double(j + 1)};
            double c0 = 0, c1 = 0;
            // A cheap test against the cell's box before the two triangle tests. The clip includes
            // its limits, so level water, whose box has no height, still passes.
            if (landscape_clip_ray(o, d, cell_lo, cell_hi, c0, c1)) {
                const double p00[3] = {double(i), w00, double(j)}, p01[3] = {double(i), w01, double(j + 1)};
                const double p11[3] = {double(i + 1), w11, double(j + 1)}, p10[3] = {double(i + 1), w10, double(j)};
                double ta = inf, tb = inf, t = 0;
                if (landscape_ray_triangle(o, d, p00, p01, p11, t)) ta = t;
                if (landscape_ray_triangle(o, d, p00, p11, p10, t)) tb = t;
                if (ta < inf || tb < inf) {
                    // A ray through the shared diagonal hits both triangles at the same t; the
                    // first is then taken.
                    const bool first = ta <= tb;
                    const double best = first ? ta : tb;
                    for (int k = 0; k < 3; ++k) point[k] = static_cast<float>(o[k] + best * d[k]);
                    if (normal != nullptr) {
                        const double* a = p00;
                        const double* b = first ? p01 : p11;
                        const double* c = first ? p11 : p10;
                        // Both triangles are wound so that e1 x e2 points up, whichever side the
                        // ray comes from.
                        const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                        const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                       e1[0] * e2[1] - e1[1] * e2[0]};
                        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                        for (int k = 0; k < 3; ++k) normal[k] = static_cast<float>(len > 0 ? n[k] / len : 0.0);
                    }
                    return true;
                }
            }
        }
        // Crosses the nearer border. If that lies beyond t1 the ray has left the box, and the
        // search ends without a hit.
        if (next_i < next_j) {
            if (next_i > t1) break;
            i += step_i;
            next_i += delta_i;
        } else {
            if (next_j > t1) break;
            j += step_j;
            next_j += delta_j;
        }
        if (i < 0 || j < 0 || i >= columns || j >= rows) break;
    }
    return false;
}

// The angle in radians from a to b, each given as (x, z), positive when b is higher: 3 up over 3
// along gives 0.785. Equal points give 0. With a location its ground_height() is asked, otherwise
// the bare landscape.
float location_landscape_c::terrain_pitch(const float a[2], const float b[2]) const {
    const float ha = location_ != nullptr ? location_->ground_height(a[0], a[1], false) : height_at(a[0], a[1], false);
    const float hb = location_ != nullptr ? location_->ground_height(b[0], b[1], false) : height_at(b[0], b[1], false);
    const float dx = b[0] - a[0], dz = b[1] - a[1];
    return std::atan2(hb - ha, std::sqrt(dx * dx + dz * dz));
}

void location_landscape_c::flag_tiles_in_radius(float x, float z, float radius) {
    const float cx = x / 16.0f, cz = z / 16.0f, r = radius / 16.0f;
    for (std::int32_t row = 0; row < size_y_; ++row)
        for (std::int32_t column = 0; column < size_x_; ++column) {
            const float ex = std::max(0.0f, std::fabs(static_cast<float>(column) - cx) - 0.5f);
            const float ez = std::max(0.0f, std::fabs(static_cast<float>(row) - cz) - 0.5f);
            tile_object_s* t = tile_slot(column, row);
            // Distances are compared squared, in tile units. The mark is cleared as well as set,
            // so each call replaces the earlier selection that reload_textures(true) works from.
            if (ex * ex + ez * ez <= r * r)
                t->flags |= TILE_IN_RADIUS;
            else
                t->flags &= ~TILE_IN_RADIUS;
        }
}
