// Landscape decals: textured quadrilaterals laid onto the terrain. The
// landscape's decal manager (decal_mgr_c) reads them from "DECALS"; each
// activation builds every decal's vertex grid from the current landscape
// heights (texture coordinates stretched bilinearly across the corners) and
// cuts it into one scene object per landscape tile (decal_frag_object_c,
// class "dfrg"), which go into the engine world while the location is
// active. All fragments of a decal share its vertex buffer; each holds a
// small 16-bit index buffer of its tile.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/qvt/scene/spotlit.h"
#include "engine/servlib/files/path.h"
#include "engine/servlib/memory/hook.h"

class decal_mgr_c;
class FXMaterial_c;
class location_landscape_c;
class RenderTexture_c;
class RenderVertexBuffer_c;
class tex_decal_c;
struct SceneCameraInfo_t;
namespace hw3d {
class IndexBuffer;
}
namespace servlib {
class storage_folder_c;
}

// One vertex of a decal's grid (the decal vertex declaration's layout).
struct decal_vertex_s {
    std::uint16_t x;       // landscape grid column
    std::int16_t height;   // landscape height sample, 1/16 world units
    std::uint16_t z;       // landscape grid row
    std::uint16_t w;       // 1
    std::uint32_t normal;  // pack_normal_color
    float u;
    float v;
};
static_assert(sizeof(decal_vertex_s) == 20);

// A unit normal as a colour: bits 16-23 x, 8-15 y, 0-7 z, each
// trunc((c x 0.5 + 0.5) x 255) within 0..255.
// Inline: each decal vertex packs one.
inline std::uint32_t pack_normal_color(float x, float y, float z) {
    const auto lane = [](float c) {
        const float v = (c * 0.5f + 0.5f) * 255.0f;
        if (!(v > 0.0f)) return 0u;
        return std::min(static_cast<std::uint32_t>(v), 255u);
    };
    return lane(x) << 16 | lane(y) << 8 | lane(z);
}

// The part of one decal on one landscape tile.
class decal_frag_object_c : public SceneSpotlitObject_c {
public:
    // Class "dfrg"; the decal's texture and vertex buffer; placed.
    explicit decal_frag_object_c(tex_decal_c* decal);
    ~decal_frag_object_c() override;
    // Fragments are made again at every activation, never stored.
    Serializer_c* GetSerializer() override;

    // The drawing steps of the fragment class (decal_render.h), on the
    // current engine world and the material being drawn with:
    // "vTex0" from the tile's landscape texture record (scale, and offset
    // less the signed tile column/row) with border addressing on sampler 1;
    // the decal's texture on sampler 1 when the record has a texture, else
    // sampler 1 cleared; the shadow map on sampler 0, clamped.
    void bind_tile_texture(FXMaterial_c* material);
    // Only for a tile among the camera's visible tiles: bits 8-9 of the
    // permutation cleared, the lights of the world's light classes linked
    // to the tile offered to the light candidates (hidden by flag 0x200,
    // switched off, or outside the view volume: skipped; those meeting the
    // tile's bounds, reference point the tile's origin), the chosen (at
    // most 12) set as "g_vOmni" and "g_vOmniRanges" with bits 8-9 =
    // (count + 3) / 4. False (nothing set) for a tile out of view.
    bool set_omni_lights(FXMaterial_c* material, const SceneCameraInfo_t* camera, std::uint32_t& permutation);
    // The decal's vertex buffer on stream 0, the fragment's index buffer,
    // one indexed triangle list.
    void draw_buffers();

    std::int32_t tile_column() const { return static_cast<std::int32_t>(tile_code & 31u); }
    std::int32_t tile_row() const { return static_cast<std::int32_t>(tile_code >> 5); }

    RenderTexture_c* texture = nullptr;              // the decal's
    RenderVertexBuffer_c* vertex_buffer = nullptr;   // the decal's, shared
    hw3d::IndexBuffer* index_buffer = nullptr;       // own
    std::uint32_t tile_code = 0;                     // column in bits 0-4, row from bit 5
    std::int32_t primitive_count = 0;
    std::int32_t vertex_count = 0;
    BoundingBox_t bounds{};
    bool registered = false;  // in the location's engine world
};

// Flags of a decal.
constexpr std::uint32_t DECAL_TEXTURE_LOADED = 0x1;

// The largest vertex grid a decal may have: its fragments index it with
// 16-bit indices.
constexpr std::int64_t DECAL_MAX_VERTICES = 65536;

class alignas(16) tex_decal_c {
public:
    tex_decal_c(decal_mgr_c* manager, std::uint32_t uid);
    tex_decal_c(const tex_decal_c&) = delete;
    tex_decal_c& operator=(const tex_decal_c&) = delete;
    virtual ~tex_decal_c();

    // Reads "DECAL_<index>": false (reported, naming the decal) when the
    // folder, its region, a point value, its texture name is missing, it
    // has fewer than four points or a corner is not finite.
    bool load(const servlib::storage_folder_c* folder, std::uint32_t index);
    // Layout from the corners; a new vertex buffer when the grid's size
    // changed. False (reported) for a grid past 65,536 vertices.
    bool layout();
    // The vertices from the landscape's heights, then the fragments.
    void build(const location_landscape_c& landscape);
    // Takes every fragment registered in the world out of it.
    void leave_world();

    // Corner i (0..3) as read.
    double corner_x(int i) const;
    double corner_z(int i) const;
    // The bilinear coordinates of (x, z) in the quadrilateral.
    void uv_at(double x, double z, float* u, float* v) const;

    struct tile_rect_s {
        std::int32_t first = 0;
        std::int32_t columns = 0;
        std::int32_t rows = 0;
        std::int32_t row = -1;  // the grid row last counted
    };

    decal_mgr_c* manager;
    RenderTexture_c* texture = nullptr;
    RenderVertexBuffer_c* vertex_buffer = nullptr;
    float width = 0.0f;
    float height = 0.0f;
    float centre_x = 0.0f;
    float centre_z = 0.0f;
    std::int32_t id = 0;
    std::uint32_t uid;
    std::uint32_t atom_uid = 0;
    servlib::str_c texture_name{"ring.png"};
    servlib::str_c name2;
    servlib::str_c name3;
    std::int32_t cells_x = 0;
    std::int32_t cells_z = 0;
    std::int32_t half_x = 0;
    std::int32_t half_z = 0;
    std::int32_t grid_width = 0;
    std::int32_t grid_height = 0;
    std::int32_t x_start = 0;
    std::int32_t z_start = 0;
    // x0, x3, x2, x1, z0, z3, z2, z1.
    double corners[8] = {};
    std::uint32_t flags = 0;
    std::map<std::uint32_t, tile_rect_s> tiles;
    std::vector<decal_frag_object_c*> fragments;

private:
    void release_fragments();
    void rebuild_fragments(const decal_vertex_s* vertices);
    // What the last build's vertices were made from: while all of it holds,
    // the next build copies them, keeps the tile rectangles, and locks the
    // same tiles' land objects.
    struct built_from_s {
        const location_landscape_c* landscape = nullptr;
        std::uint64_t ground = 0;  // the landscape's ground_version()
        double corners[8] = {};
        double terms[6] = {};
        std::int32_t place[6] = {};  // x_start, z_start, grid_width, grid_height, last x, last z
        bool operator==(const built_from_s&) const = default;
    };
    built_from_s built_from_{};
    std::vector<decal_vertex_s> built_vertices_;
    std::vector<std::uint32_t> built_locks_;  // the land objects' tiles, (column, row) as key
    // The point-independent terms of the two quadratics.
    double u_a_ = 0.0, u_b0_ = 0.0, v_a_ = 0.0, v_b0_ = 0.0, ex_ = 0.0, ez_ = 0.0;
};

class decal_mgr_c : public servlib::hook_target_c {
public:
    explicit decal_mgr_c(location_landscape_c* landscape);
    decal_mgr_c(const decal_mgr_c&) = delete;
    decal_mgr_c& operator=(const decal_mgr_c&) = delete;
    ~decal_mgr_c() override;

    // Reads "DECALS" of the landscape folder (nothing when absent).
    void load(const servlib::storage_folder_c& landscape_folder);
    // Loads missing textures ("Decal not found: %s" deletes the decal), lays
    // out and builds every decal, registers new fragments in the current
    // engine world.
    void activate();
    // Takes every registered fragment out of the world.
    void deactivate();

    std::size_t count() const { return decals_.size(); }
    tex_decal_c* decal(std::size_t index) const { return decals_[index].get(); }
    std::uint32_t next_uid() const { return next_uid_; }
    location_landscape_c* landscape() const { return landscape_; }
    // The name reports give the decal: the location's name and "DECAL_<i>".
    const char* location_name() const;

private:
    location_landscape_c* landscape_;
    std::vector<std::unique_ptr<tex_decal_c>> decals_;
    std::uint32_t next_uid_ = 1;
};
