// The passability overlay: one scene object per landscape tile ("pfo")
// drawing the tile's 16 x 16 passability cells as coloured, slightly
// raised triangles over the ground (blue free, magenta blocked, yellow the
// 0x4000 cells while the core's passability display bit is set; odd cells a
// little more opaque), and its scene class.
#pragma once

#include "engine/qvt/scene/spotlit.h"

#include <cstdint>

class location_landscape_c;
class passfield_c;
class RenderVertexBuffer_c;

// One overlay vertex as the device takes it (FVF 0x42: position, diffuse).
struct passfield_vertex_s {
    float x, y, z;
    std::uint32_t colour;
};
static_assert(sizeof(passfield_vertex_s) == 16);

constexpr std::int32_t PASSFIELD_OVERLAY_VERTICES = 16 * 16 * 24;

// The tile's geometry in the tile's frame (cell (i, j) centred at (j, 0, i)),
// cells row by row, 8 triangles each, heights from the landscape + 0.05;
// initial colours 0x8000FF00 with 0xFF0000 on even cells, 0xFFFF on odd.
void passfield_overlay_build(const location_landscape_c& landscape, std::int32_t column, std::int32_t row,
                             passfield_vertex_s out[PASSFIELD_OVERLAY_VERTICES]);
// The colours from the field's cell flags (see the file comment); cells
// outside the field count as free.
void passfield_overlay_colours(const passfield_c* field, std::int32_t column, std::int32_t row, bool display_bit,
                               passfield_vertex_s out[PASSFIELD_OVERLAY_VERTICES]);

class passfield_object_c : public SceneSpotlitObject_c {
public:
    // The overlay of tile (column, row): its vertex buffer filled, placed.
    passfield_object_c(std::int32_t column, std::int32_t row, location_landscape_c* landscape);
    ~passfield_object_c() override;

    // The base placement, then the tile's bounds from the current engine
    // world's land object.
    void UpdatePlacement() override;
    // Overlays are never stored: fatal.
    Serializer_c* GetSerializer() override;
    const BoundingBox_t* GetBoundingBox() override { return &tile_bounds; }

    // Rewrites the colours from the landscape's passability field.
    void update_colours();

    RenderVertexBuffer_c* vertex_buffer = nullptr;
    location_landscape_c* landscape;
    std::int32_t vertex_count = PASSFIELD_OVERLAY_VERTICES;
    std::int32_t column;
    std::int32_t row;
    BoundingBox_t tile_bounds;
};

class passfield_object_class_c : public SceneObjectClass_c {
public:
    passfield_object_class_c();
    // Every pass but the shadow pass: fixed-function, blended, no depth
    // writes, the game camera's matrices; each overlay's colours rewritten,
    // then drawn at its tile.
    void DrawObjects(std::uint32_t pass, SceneCameraInfo_t* camera, SceneObject_c** objects,
                     std::int32_t count) override;
};
