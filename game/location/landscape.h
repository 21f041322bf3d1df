// location_landscape_c: the terrain of one location, a grid of at most
// 32 x 32 tiles of 16 x 16 cells (one world unit each; x = column, z = row).
// Every cell holds a height, an added height and a water offset; every tile
// its water preset, texture detail and triangle list ("CLOD0"). It reads its
// section "location_landscape_c" of the location file and answers the height
// and water-height queries of the rest of the game.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/files/path.h"
#include "engine/servlib/storage/storage.h"

class atom_c;
class decal_mgr_c;
class levels_object_c;
struct ramp_correction_table_s;
class flsurf_c;
class game_location_c;
class passfield_c;
class passfield_object_c;
class stream_manager_c;
namespace qxe {
class StreamTexture;
}

constexpr std::int32_t LANDSCAPE_MAX_TILES = 32;
constexpr std::int32_t LANDSCAPE_TILE_CELLS = 16;
constexpr float LANDSCAPE_DEFAULT_HEIGHT = 1024.0f;

// Tile flags.
enum : std::uint32_t {
    TILE_DIRTY = 0x1,
    TILE_IN_RADIUS = 0x10,
};

// Landscape update flags.
enum : std::uint32_t {
    LANDSCAPE_FULL_UPDATE = 0x01,
    LANDSCAPE_PLACE_LEVELS = 0x04,
    LANDSCAPE_REBUILD_TRIANGLES = 0x08,
    LANDSCAPE_APPLY_WATER = 0x10,
    LANDSCAPE_ASSIGN_TEXTURES = 0x80,
};

// The key of a tile's folder in the landscape record and of its CLOD list:
// "tile_" + row + "$" + column.
std::string landscape_tile_key(std::int32_t column, std::int32_t row);

struct landscape_cell_s {
    float height = LANDSCAPE_DEFAULT_HEIGHT;
    float added = 0.0f;
    float water = 0.0f;
};

struct tile_object_s {
    tile_object_s() = default;
    tile_object_s(const tile_object_s&) = delete;
    tile_object_s& operator=(const tile_object_s&) = delete;
    virtual ~tile_object_s() = default;
    // Detail 0, every cell (1024, 0, 0), no water preset, dirty.
    virtual void reset();

    std::uint32_t flags = TILE_DIRTY;
    servlib::str_c water_preset;
    std::int32_t detail = 0;
    std::array<landscape_cell_s, 256> cells{};  // row-major, row = z
};

class location_landscape_c {
public:
    // with_field: the location has a passability field (16 cells a tile);
    // with_flight: a flight surface (one sample a tile to begin with).
    location_landscape_c(game_location_c* location, std::int32_t size_x, std::int32_t size_y,
                         bool with_field = false, bool with_flight = false);
    location_landscape_c(const location_landscape_c&) = delete;
    location_landscape_c& operator=(const location_landscape_c&) = delete;
    ~location_landscape_c();

    // Reads the landscape record (and the field's, "passfield_c"). A damaged item (a size outside 0..32, an
    // array of the wrong length, a triangle list that is not whole
    // triangles of indices below 289) is reported with the location, key and
    // value and counts as absent.
    void serialize(const servlib::storage_folder_c& folder, std::int32_t version, std::int32_t unused);
    // The path of the pack "tex_" + name + ".stream" through the file
    // registry ("can't find file : " and the file name logged, empty, when
    // it is not there); the same path open_texture_pack opens.
    static std::u16string getPathTexturePack(const char* pack_name);
    // Adds "stream" (the texture pack name) to folder by its add rule.
    void save_stream_name(servlib::storage_folder_c& folder) const;
    void resize(std::int32_t size_x, std::int32_t size_y);

    float height_at_vertex(std::int32_t column, std::int32_t row, bool raw) const;
    // The height at (fx, fz) within a cell (each in 0..1) on the triangle of
    // its corners (0, 0), (1, 1) and h, the third corner on the point's side
    // of the diagonal: the weights 1 - max and min of fx and fz either way.
    static float triangle_height(float h00, float h11, float h, float fx, float fz) {
        const float across = 1.0f - (fx > fz ? fx : fz);
        const float along = fx < fz ? fx : fz;
        return (h00 - h) * across + (h11 - h) * along + h;
    }
    // Interpolated over the two triangles of the cell (split from (x0, z0)
    // to (x1, z1)); coordinates are clamped to the landscape; an empty
    // landscape answers 1024.
    float height_at(float x, float z, bool raw) const {
        // The common case inline: heights with their added heights, inside
        // the landscape away from its far edges, the grid current. The
        // bounds are compared as bit patterns: for floats from +0 up they
        // order as the values do, while negative numbers (-0 too) and NaN
        // fail (height_at_other then answers them by the float rules). The
        // cell's corners are (x0, z0) .. (x0 + 1, z0 + 1), one float a
        // vertex, at fixed steps from the first. Which triangle: past the
        // diagonal (fz > fx) the far corner is (x0, z1), else (x1, z0); it
        // is picked by arithmetic, as the weights are (max and min), since a
        // point's side of the diagonal is a coin toss to a branch.
        const std::uint32_t xb = std::bit_cast<std::uint32_t>(x);
        const std::uint32_t zb = std::bit_cast<std::uint32_t>(z);
        if (raw || xb >= grid_x_bits_ || zb >= grid_z_bits_) [[unlikely]]
            return height_at_other(x, z, raw);
        // (64-bit cell numbers index without widening.)
        const auto x0 = static_cast<std::int64_t>(x);
        const auto z0 = static_cast<std::int64_t>(z);
        const float fx = x - static_cast<float>(x0);
        const float fz = z - static_cast<float>(z0);
        const std::size_t stride = grid_steps_[1];
        const float* c00 = heights_.data() + static_cast<std::size_t>(z0) * stride + static_cast<std::size_t>(x0);
        return triangle_height(c00[0], c00[stride + 1], c00[grid_steps_[static_cast<std::size_t>(fz > fx)]], fx, fz);
    }
    // Asks the cache for the vertices height_at reads within a cell of
    // (x, z); a mover calls it before its field tests so that the ground
    // height it asks next does not wait on memory. Reads nothing.
    void prefetch_heights(float x, float z) const;
    float water_height_at_vertex(std::int32_t column, std::int32_t row) const;
    float water_height_at(float x, float z) const;
    // With the location's water grid flag, every cell's water height times
    // 16 (rows of 16 size_x values) to the engine water; else none.
    void export_water_heights();
    const std::vector<std::int16_t>& water_grid() const { return water_grid_; }
    // The first hit of the ray with the water surface.
    bool pick_water(const float origin[3], const float direction[3], float point[3], float normal[3]) const;
    // The slope from a to b (points (x, z)) over the location's ground.
    float terrain_pitch(const float a[2], const float b[2]) const;
    void flag_tiles_in_radius(float x, float z, float radius);
    // Writes the landscape into the location's engine world (nothing without
    // one): every dirty tile, or every tile on a full update, puts its
    // heights plus added heights, in 1/16 units, into the world's height
    // grid; the land objects of the tiles written, and of their west, north
    // and north-west neighbours (whose far samples they hold), take their
    // new bounds and colliders. Then the triangle lists when asked for; the
    // dirty bits and update flags are cleared.
    void update();
    void set_mip_bias(float bias) { mip_bias_ = bias; }
    float mip_bias() const { return mip_bias_; }

    // ---- tile textures (while the location has its engine world) ----
    // The world's landscape-texture index of the tile's streamed texture:
    // the one of key (column * 128 + row) * 16 when the world holds it,
    // else that texture made by the stream manager (texture category 1) and
    // added to the world (1/16 a unit, no offset). -1 without an open pack,
    // a world, or for a column of 128 or more.
    std::int32_t assign_texture(std::int32_t column, std::int32_t row);
    // The world's record at the index goes with its texture; land objects
    // naming it name none (-1), those naming later ones follow them down.
    void remove_texture(std::int32_t index);
    // The tile goes: with an engine world its texture leaves the world
    // (remove_texture), the levels pieces whose origin lies on it leave the
    // location and are released, and the tile is deleted and its slot cleared.
    void remove_tile(std::int32_t column, std::int32_t row);
    // Every tile's texture loaded again at once, however far it had
    // streamed (progress stage "update", one step a tile). With
    // marked_only, only the tiles flag_tiles_in_radius marked are loaded
    // (a teleport needs no more than the view around its destination).
    void reload_textures(bool marked_only = false);
    // Every tile texture goes (the engine world that names them is going).
    void release_tile_textures();

    // ---- the passability display (a developer's view of the field) ----
    // Shows are counted: the first one puts an overlay object per tile
    // (passfield_object_c) into the location's engine world and sets the
    // core's passability display word aside (0 while shown). False on an
    // arena, or without an engine world.
    bool show_passfield();
    // Each hide takes one show back; the last one takes the overlays out of
    // the world they went into (when that world still stands) and restores
    // the core's word. Nothing on an arena or while nothing is shown.
    void hide_passfield();
    bool passfield_shown() const { return !pass_objects_.empty(); }
    std::int32_t passfield_show_count() const { return pass_show_count_; }
    const std::vector<passfield_object_c*>& passfield_objects() const { return pass_objects_; }

    // The passability field, or null when the location has none.
    passfield_c* passfield() const { return field_.get(); }
    // The texture streaming of the tiles (made with the landscape; its pack
    // is opened by serialize).
    stream_manager_c* stream_manager() const { return streams_.get(); }
    // The flight surface, or null when the location has none.
    flsurf_c* flight_surface() const { return flight_.get(); }
    // The landscape decals ("DECALS").
    decal_mgr_c* decals() const { return decals_.get(); }
    game_location_c* location() const { return location_; }

    std::int32_t size_x() const { return size_x_; }
    std::int32_t size_y() const { return size_y_; }
    // The tile, or null outside the landscape. The writable form counts as a
    // change of the tile's cells: what the landscape keeps worked out from
    // its heights (the height grid, the decals' samples and normals) is
    // worked out again for it when next asked. Write through the pointer
    // before the landscape is next asked for a height; take it anew after.
    const tile_object_s* tile(std::int32_t column, std::int32_t row) const;
    tile_object_s* tile(std::int32_t column, std::int32_t row);

    // ---- the ground as decals lay on it ----
    // Per vertex of the landscape (rows of vertex_columns() values, row =
    // z; an empty landscape has the one vertex (0, 0) at 1024): the height
    // plus added height in 1/16 units, rounded to even and clamped to 16
    // bits, and the normal packed by pack_normal_color: the sum of the cross
    // products of the unit vectors along the four edges to the neighbouring
    // samples (an edge off the landscape is level). Worked out a tile at a
    // time, again only for tiles whose heights, or whose neighbours'
    // heights, changed since. prepare_ground makes the vertices of the
    // rectangle current (corners inside the grid); the pointers hold until
    // the next resize.
    void prepare_ground(std::int32_t x_lo, std::int32_t z_lo, std::int32_t x_hi, std::int32_t z_hi) const;
    const std::int16_t* ground_samples() const { return samples_.data(); }
    const std::uint32_t* ground_normals() const { return normals_.data(); }
    std::int32_t vertex_columns() const { return vertex_columns_; }
    // Counts every change of the heights (any tile's, a resize): while it
    // stands, so do the samples and normals.
    std::uint64_t ground_version() const { return ground_version_; }
    // Per tile key, a folder of that name with a copy of the tile's CLOD item.
    const servlib::storage_folder_c& clod() const { return clod_; }
    const servlib::wstr_c& pack_name() const { return pack_name_; }
    // The texture pack the landscape keeps with its saved state (opened at
    // its next load, or now by open_texture_pack).
    void set_pack_name(const servlib::wstr_c& name) { pack_name_ = name; }
    // Opens "tex_" + the pack name (the location's own name without one),
    // lower case, + ".stream" through the file registry as the tiles'
    // texture stream; false, reported, when no such file is registered or
    // it does not open.
    bool open_texture_pack();

    std::uint32_t update_flags = 0;

    // ---- triangle cuts and normal corrections (landscape_cuts.cpp) -------------------
    // The cutter list, then every tile's custom triangle list (computed on an
    // arena with cutters, else the stored CLOD list) and the water circles;
    // clears update flag 0x08.
    void rebuild_triangles();
    // Every atom of the location with a hole shape.
    void collect_cutters();
    // One tile's list into the index buffer (empty: the full grid is kept;
    // (0, 0, 0): nothing of the tile is drawn).
    void compute_tile_triangles(std::int32_t column, std::int32_t row);
    // The engine water's masks: one per cutter, one of half size 8 per tile
    // with a water preset.
    void fill_water_circles();
    // The tile build's hook: the packed normals of the tile's 17 x 17 vertex
    // records (12 bytes each) next to levels pieces and along ramps.
    void correct_tile_normals(std::int32_t column, std::int32_t row, void* vertices) const;
    // A ramp piece's step values D0..D7 and its correction table; false when
    // the piece has no ramp record or its ramp is not one the table knows.
    bool ramp_descriptor(const levels_object_c& piece, std::int32_t d[8], const ramp_correction_table_s** table) const;
    const std::vector<atom_c*>& cutters() const { return cutters_; }
    const std::vector<std::uint16_t>& index_buffer() const { return indices_; }
    // The cell codes of the last tile computed (row-major, row = z).
    const std::array<std::uint8_t, 256>& cell_codes() const { return codes_; }

private:

    // The cell at a vertex inside the landscape; null when its tile is absent.
    const landscape_cell_s* cell_at(std::int32_t column, std::int32_t row) const {
        const tile_object_s* t = tiles_[(row >> 4) * LANDSCAPE_MAX_TILES + (column >> 4)].get();
        return t != nullptr ? &t->cells[static_cast<std::size_t>((row & 15) * 16 + (column & 15))] : nullptr;
    }
    // height_at for any point: clamped to the landscape, corners read
    // from their own tiles.
    float height_at_any(float x, float z, bool raw) const;
    // The tile without counting as a change (for its flags and water).
    tile_object_s* tile_slot(std::int32_t column, std::int32_t row) const {
        if (column < 0 || row < 0 || column >= size_x_ || row >= size_y_) return nullptr;
        return tiles_[row * LANDSCAPE_MAX_TILES + column].get();
    }
    // The cells of the tile changed (their heights or added heights): its
    // kept heights and samples, its and its neighbours' normals, are to be
    // worked out again. Nothing outside the 32 x 32 tiles.
    void heights_changed(std::int32_t column, std::int32_t row);
    // The height grid and samples of every changed tile worked out again.
    void refresh_heights() const;
    // height_at where its inline case does not hold: raw heights, a stale
    // grid (worked out again first), the far edges and outside.
    float height_at_other(float x, float z, bool raw) const;
    void refresh_normals(std::int32_t column, std::int32_t row) const;
    void all_heights_changed();
    void report(const char* key, const char* what, std::uint32_t value) const;
    bool fill_cells(const servlib::storage_folder_c& folder, const char* key, float landscape_cell_s::*field);
    float water_level_of(const tile_object_s* tile) const;

    game_location_c* location_ = nullptr;
    std::unique_ptr<tile_object_s> tiles_[LANDSCAPE_MAX_TILES * LANDSCAPE_MAX_TILES];
    std::int32_t size_x_ = 0;
    std::int32_t size_y_ = 0;
    // The last column and row as floats (size x 16 - 1; -1 when empty):
    // height_at's bounds, worked out once a resize.
    float far_x_ = -1.0f;
    float far_z_ = -1.0f;
    // The same bounds as bit patterns while the height grid is current and
    // the landscape not empty; 0 (no point passes) otherwise.
    mutable std::uint32_t grid_x_bits_ = 0;
    mutable std::uint32_t grid_z_bits_ = 0;
    servlib::storage_folder_c clod_;
    servlib::wstr_c pack_name_;
    float mip_bias_ = 0.0f;
    std::unique_ptr<passfield_c> field_;
    std::unique_ptr<stream_manager_c> streams_;
    // The tiles' streamed textures by key (after the stream manager: they
    // go first).
    std::map<std::uint32_t, std::unique_ptr<qxe::StreamTexture>> tile_textures_;
    std::unique_ptr<flsurf_c> flight_;
    std::unique_ptr<decal_mgr_c> decals_;
    std::vector<atom_c*> cutters_;
    std::vector<std::uint16_t> indices_;
    std::vector<std::int16_t> water_grid_;
    // The overlays while shown (the engine world holds them), the world's
    // serial they went into, the core's word set aside.
    std::int32_t pass_show_count_ = 0;
    std::vector<passfield_object_c*> pass_objects_;
    std::uint32_t pass_world_serial_ = 0;
    std::uint32_t pass_saved_word_ = 0;
    std::array<std::uint8_t, 256> codes_{};
    // What is kept worked out from the heights (see prepare_ground), a tile
    // at a time: per tile whether its heights and samples, and whether its
    // normals, are to be worked out again; heights_stale_ when any tile's
    // heights are. Sized by resize: vertex_columns_ x vertex_rows_ values.
    enum : std::uint8_t { GROUND_HEIGHTS_STALE = 1, GROUND_NORMALS_STALE = 2 };
    mutable std::array<std::uint8_t, LANDSCAPE_MAX_TILES * LANDSCAPE_MAX_TILES> ground_stale_{};
    mutable bool heights_stale_ = false;
    std::uint64_t ground_version_ = 0;
    std::int32_t vertex_columns_ = 1;
    // The steps in heights_ to a cell's corner east (1) and north (a row).
    std::size_t grid_steps_[2] = {1, 1};
    std::int32_t vertex_rows_ = 1;
    mutable std::vector<float> heights_;
    mutable std::vector<std::int16_t> samples_;
    mutable std::vector<std::uint32_t> normals_;
};
