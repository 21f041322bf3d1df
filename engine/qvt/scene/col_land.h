// The landscape collider. The landscape is a regular height grid of signed
// 16-bit samples (1/16 unit per step), one per world unit in x and z, cut
// into land tiles of 16 x 16 cells, each held by a land object of the engine
// world. Each land tile is represented in the collision world by four
// colliders, one per 8 x 8 block of cells, so that each fills one column of
// the collision world's 8-unit tiles. The class "collandobject" (serving the
// scene class "landobject") answers the four collision queries against the
// two triangles of each height cell, both split along the diagonal from
// (ix, iz) to (ix + 1, iz + 1):
//   T1 = (ix, h00, iz), (ix + 1, h10, iz), (ix + 1, h11, iz + 1)
//   T2 = (ix, h00, iz), (ix, h01, iz + 1), (ix + 1, h11, iz + 1)
//
// The engine world lies above the scene: what the collider reads of it (the
// height grid, the land tiles and their locks) comes through
// SceneLandTiles_i, which the engine world implements and installs as
// g_currentLandTiles (current_world.h) when it is made current.
#pragma once

#include "engine/qvt/scene/col_object.h"

#include <cstdint>

class SceneLandTiles_i {
public:
    virtual ~SceneLandTiles_i() = default;

    // Samples per land tile along x and z (16).
    virtual std::int32_t LandTileSize() const = 0;
    virtual std::int32_t LandTilesX() const = 0;
    virtual std::int32_t LandTilesZ() const = 0;
    // Row gz of the height grid: LandTilesX() * LandTileSize() samples.
    virtual const std::int16_t* HeightRow(std::int32_t gz) const = 0;
    // The tile indices and the grid coordinates of the first sample of a
    // land object.
    virtual void LandTileOf(const SceneObject_c* land, std::int32_t* tx, std::int32_t* tz, std::int32_t* x0,
                            std::int32_t* z0) const = 0;
    // Locks the tile (x, z) and answers its land object; null (nothing
    // locked) when there is none.
    virtual SceneObject_c* LockTileLandObject(std::int32_t x, std::int32_t z) = 0;
    virtual void UnlockTileLandObject(SceneObject_c* land, bool modified) = 0;
};

// One 8 x 8 block of cells of a land tile. It keeps the land objects of the
// tiles east, south and south-east of its own locked for its whole life when
// its block reaches them (null at the landscape's outer edge), since its
// last row and column of cells take their far samples from them.
class ColLand_c : public ColObject_c {
public:
    // The class "collandobject" of the collision registry (fatal when
    // missing), collision word 0x1. The collision world's tile sizes come
    // from the current collision world (8 without one). Needs
    // g_currentLandTiles.
    ColLand_c(std::int32_t xOffset, std::int32_t zOffset, SceneObject_c* landObject);
    // Unlocks the neighbours that are set.
    ~ColLand_c() override;

    // ComputeBounds.
    void UpdatePlacement() override;
    // The "land" row of the surface settings.
    const ColSurface_t* GetSurface(std::int32_t kind) override;
    // The bounds as a debug box in 0xFFFFFF00.
    bool DrawBounds();

    // The box of the samples of the block and its far row and column (those
    // of a missing neighbour left out); 0.002 high when they are all equal.
    void ComputeBounds();

    // The sample (i, j) of the land tile, i and j from 0 to the tile size
    // (the far ones from the neighbours); false when the neighbour it needs
    // is missing.
    bool Sample(std::int32_t i, std::int32_t j, std::int16_t* out) const;

    BoundingBox_t bounds;
    SceneObject_c* east = nullptr;
    SceneObject_c* south = nullptr;
    SceneObject_c* diagonal = nullptr;
    std::int32_t xOffset;
    std::int32_t zOffset;
    SceneLandTiles_i* tiles;
    std::int32_t tileX = 0, tileZ = 0;    // the land tile
    std::int32_t firstX = 0, firstZ = 0;  // its first sample in the grid
};

class ColObjectClass_Land_c : public ColObjectClass_c {
public:
    // ("collandobject", "landobject"), class flag 0x8.
    ColObjectClass_Land_c();

    // The nearest contact: each collider is traced only up to the last
    // contact found.
    bool TraceSegment(ScenePlacementCell_t* first, const ColFilter_t* filter, Vec4_t start, Vec4_t end) override;
    // Every contact shortens the motion; the hit is the last one found.
    bool SweepSphere(ScenePlacementCell_t* first, const ColFilter_t* filter, const BoundSphere_t* sphere,
                     Vec4_t motion) override;
    // The first triangle overlapping the box.
    bool OverlapBox(ScenePlacementCell_t* first, const ColFilter_t* query, const BoundingBox_t* box) override;
    // Without out: whether any triangle is penetrated. With out: the longest
    // push (out's object is left alone); a zero push is no overlap.
    bool OverlapSphere(ScenePlacementCell_t* first, const ColFilter_t* filter, const BoundSphere_t* sphere,
                       ColPush_t* out) override;
};

// The four corners of the height cell (cx, cz) of the grid of
// g_currentLandTiles, (cx, h00, cz), (cx + 1, h10, cz), (cx + 1, h11, cz + 1),
// (cx, h01, cz + 1), and its box. False (nothing written) for a cell outside
// the grid's interior.
bool LandCellGetQuad(std::int32_t cx, std::int32_t cz, Vec4_t corners[4], Vec4_t* boxMin, Vec4_t* boxMax);
// The trace's test of one cell: when the ray from start along end - start
// meets the cell's box, the contact of T1 or T2 with the smaller fraction of
// start-end (T1 on a tie). False for a cell outside the grid's interior.
bool LandCellTraceSegment(std::int32_t cx, std::int32_t cz, const Vec4_t& start, const Vec4_t& end,
                          Contact_t* out);
// The segment clipped to the box, then the walk over the cells it crosses
// to the first one with a contact.
bool LandTraceSegment(Contact_t* out, const Vec4_t& boxMin, const Vec4_t& boxMax, const Vec4_t& start,
                      const Vec4_t& end);
