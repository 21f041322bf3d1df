// location_skymesh_c: a location's sky, one or two meshes (entry 0 the night
// sky, entry 1 the day sky) cross-faded by the time of day and drawn around
// the camera with a height fog term. Read from the location's base folder
// ("skymesh", "skyoff", "skyfogo", "skyfogh"); drawn once a frame by the
// frame's location light pass.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/servlib/files/path.h"
#include "platform/d3d9_base/d3dx_math.h"

class MeshInstance_c;
namespace servlib {
class storage_folder_c;
}

struct sky_entry_s {
    float number = 0.0f;  // read and kept; the drawing does not use it
    servlib::str_c mesh_name;
    MeshInstance_c* mesh = nullptr;
};

// One mesh to draw and its opacity.
struct sky_draw_s {
    std::int32_t entry = -1;
    float opacity = 0.0f;
};

class location_skymesh_c {
public:
    location_skymesh_c() = default;
    location_skymesh_c(const location_skymesh_c&) = delete;
    location_skymesh_c& operator=(const location_skymesh_c&) = delete;
    virtual ~location_skymesh_c();

    // "skymesh": each non-folder child named "key" appends an entry from its
    // text "number/mesh name" (without a '/' the entry stays empty). Without
    // a "skymesh" folder nothing is read; with one, the three floats take
    // their items or defaults (1.4, -2.0, 1.0).
    void load(const servlib::storage_folder_c& folder);
    // The mesh instances of the named entries (texture category 4 while they
    // load), transform identity; an entry whose mesh fails stays without.
    void create_meshes();
    // What the keys (a, b) and blend t draw, in order, with entry 0 the
    // night sky and entry 1 the day sky: at most two; the count.
    static std::int32_t choose(std::size_t entries, std::int32_t a, std::int32_t b, float t, sky_draw_s out[2]);
    // The float4 "fogInfo" every material of a sky mesh gets.
    platform::D3DXVECTOR4 fog_info() const;
    // The frame's sky at the time of day (hours): the meshes `choose` picks
    // from the day-phase keys around it, each drawn around `camera` with its
    // opacity, the view's translation row replaced by (0, skyoff, 0) (the
    // caller's copy is changed), depth writes off; the FX view and
    // projection are put back afterwards. An entry without a mesh is
    // skipped.
    void draw(float hour, platform::D3DXMATRIX& view, const platform::D3DXMATRIX& projection);

    const std::vector<sky_entry_s>& entries() const { return entries_; }

    // Where the sky is centred (the frame's camera position).
    float camera[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float skyfogh = 1.0f;
    float skyfogo = -2.0f;
    float skyoff = 1.4f;

private:
    void release_meshes();
    void draw_mesh(MeshInstance_c* mesh, float opacity, platform::D3DXMATRIX& view,
                   const platform::D3DXMATRIX& projection);

    std::vector<sky_entry_s> entries_;
};
