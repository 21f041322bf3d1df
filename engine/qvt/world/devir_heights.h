// Height queries on the current engine world's height grid. A sample (x, z)
// holds the height times 16 and covers world x in [x, x + 1), z likewise;
// every query reads through the land object of the sample's tile, locking
// the tile for the read and unlocking it before it returns.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

class DevirLandObject_c;
class DevirWorld_c;

// Bilinear height at a world point; negative x or z count as 0, samples
// outside the grid as 0. Without a current world: "invalid world pointer"
// on "QXE" and 0. The particles' and the scene's ground-height query.
float DevirGetHeight(float x, float z);
// (16 tilesX / 2, height there, 16 tilesZ / 2); (0, 0, 0) without a world.
Vec4_t Landscape_GetWorldCenter();
// One sample's height; tile by truncating division, 0 outside the grid.
float DevirGetSampleHeight(std::int32_t x, std::int32_t z);
// The highest land-object bound over the tiles under the box's x and z
// (clamped to the grid); the lowest finite float when there are none.
float DevirGetMaxHeight(const BoundingBox_t& box);
// The height of the triangulated surface (cells split from (x0, z0) to
// (x0 + 1, z0 + 1)); 0 below 0 or past the last sample, a point on the last
// column or row moved back by one.
float DevirGetExactHeight(float x, float z);

// Keeps one tile of the current world locked while a caller reads many
// samples; moving to another tile unlocks the previous one first.
struct DevirHeightCursor_t {
    std::int32_t tileX = -1;
    std::int32_t tileZ = -1;
    DevirLandObject_c* land = nullptr;
    std::uint8_t modified = 0;  // passed to the unlock
    DevirWorld_c* world;        // the current world when made

    DevirHeightCursor_t();
    ~DevirHeightCursor_t() { Release(); }
    DevirHeightCursor_t(const DevirHeightCursor_t&) = delete;
    DevirHeightCursor_t& operator=(const DevirHeightCursor_t&) = delete;

    // Unlocks the held land object (with modified) and forgets it.
    void Release();
    // Holds the tile of sample (x, z); false outside the grid or when the
    // tile has no land object.
    bool Select(std::int32_t x, std::int32_t z);
    // The sample's height; outside the grid the nearest sample's.
    float Sample(std::int32_t x, std::int32_t z);
    // (h00 + fx h10 + fz h01) / (1 + fx + fz) over the truncated point and
    // its +x and +z neighbours.
    float Interpolate(float x, float z);
};
