/*
 * Answers collision queries against the landscape, a grid of height samples one unit apart in
 * which each cell is split into two triangles. A collider covers one block of a land tile and
 * keeps a bounding box of its heights; its class walks a list of placement cells, drops colliders
 * by filter and bounds, and tests the triangles of the cells that remain. Segment traces step
 * through cells of the whole height grid, while the sphere and box queries visit cells within the
 * collider's tile. The land tiles must be installed before a collider is built, and neighbouring
 * tiles stay locked for the collider's lifetime because cells on the tile's edge take corners from
 * them. Each query of the class first resets its shared hit record, so a result has to be read
 * before the next query.
 */
#include "engine/qvt/scene/col_land.h"

#include "engine/qvt/geom/col_settings.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/geom/overlap.h"
#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/geom/ray_variants.h"
#include "engine/qvt/geom/swept_sphere.h"
#include "engine/qvt/geom/vec.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/debug_draw.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using namespace geom;

namespace col_land_impl {

// Heights are stored in sixteenths of a unit: a sample of 24 is 1.5, and the 16-bit range covers
// -2048 to 2047.9375.
constexpr float kSampleScale = 1.0f / 16.0f;

float Height(std::int16_t sample) { return static_cast<float>(sample) * kSampleScale; }

// Touching counts.
bool LandBoxesOverlap(const BoundingBox_t& a, const BoundingBox_t& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// The two triangles of a cell from its corner heights, at world (x, z).
void CellTriangles(float x, float z, float h00, float h10, float h11, float h01, Triangle_t* t1, Triangle_t* t2) {
    // In the height names the first digit is the step in x and the second the step in z. Both
    // triangles share the diagonal from p00 to p11; LandCellTraceSegment must split the cell the
    // same way, or traces and overlaps would meet different surfaces.
    const Vec4_t p00{x, h00, z, 1.0f};
    const Vec4_t p10{x + 1.0f, h10, z, 1.0f};
    const Vec4_t p11{x + 1.0f, h11, z + 1.0f, 1.0f};
    const Vec4_t p01{x, h01, z + 1.0f, 1.0f};
    *t1 = Triangle_t{p00, p10, p11};
    *t2 = Triangle_t{p00, p01, p11};
}

// The cells of a query box within a collider's land tile, clamped to the
// tile and kept off its far row and column where the neighbour beyond is
// missing (the landscape's outer edge).
struct LandCellRange_t {
    // Cell indices within the tile, both ends included; a range whose end lies below its start
    // visits nothing.
    std::int32_t x0, x1, z0, z1;
};

LandCellRange_t CellRange(const ColLand_c& land, const BoundingBox_t& box) {
    const std::int32_t k = land.tiles->LandTileSize();
    const auto clamp = [k](std::int32_t v) { return std::clamp(v, 0, k - 1); };
    LandCellRange_t r;
    // A cell is one unit wide, so the whole part of a coordinate is its cell in the grid: with k =
    // 64 and tileX = 2, x = 130.7 gives cell 2. A box outside the tile is clamped onto its edge
    // cells, not rejected, so callers compare bounds first. The range is limited to the tile, not
    // to the collider's own block.
    r.x0 = clamp(static_cast<std::int32_t>(box.min.x) - land.tileX * k);
    r.x1 = clamp(static_cast<std::int32_t>(box.max.x) - land.tileX * k);
    r.z0 = clamp(static_cast<std::int32_t>(box.min.z) - land.tileZ * k);
    r.z1 = clamp(static_cast<std::int32_t>(box.max.z) - land.tileZ * k);
    // Cell k - 1 has its far corners in column k, which is the neighbour's first. A collider whose
    // block does not touch the tile's east edge holds no neighbour either, and leaves that cell to
    // the block that does.
    if (r.x1 == k - 1 && land.east == nullptr) r.x1 = k - 2;
    if (r.z1 == k - 1 && land.south == nullptr) r.z1 = k - 2;
    // Only the corner cell needs the diagonal tile, but a rectangular range cannot leave out a
    // single cell, so the last row and column go together.
    if (r.x1 == k - 1 && r.z1 == k - 1 && land.diagonal == nullptr) r.x1 = r.z1 = k - 2;
    return r;
}

// Calls visit(t1, t2) for each cell of the range (z outermost) whose height
// range meets [yMin, yMax], until it answers true (then true).
template <class Visit>
bool VisitLandCells(const ColLand_c& land, const BoundingBox_t& box, Visit&& visit) {
    const LandCellRange_t r = CellRange(land, box);
    const std::int32_t k = land.tiles->LandTileSize();
    for (std::int32_t cz = r.z0; cz <= r.z1; ++cz)
        for (std::int32_t cx = r.x0; cx <= r.x1; ++cx) {
            std::int16_t s00, s10, s11, s01;
            // A cell that lacks a corner sample is skipped; it has no complete surface to test.
            if (!land.Sample(cx, cz, &s00) || !land.Sample(cx + 1, cz, &s10) || !land.Sample(cx + 1, cz + 1, &s11) ||
                !land.Sample(cx, cz + 1, &s01))
                continue;
            const float h00 = Height(s00), h10 = Height(s10), h11 = Height(s11), h01 = Height(s01);
            const float lo = min4f(h00, h10, h11, h01), hi = max4f(h00, h10, h11, h01);
            if (hi < box.min.y || box.max.y < lo) continue;
            Triangle_t t1, t2;
            CellTriangles(static_cast<float>(land.tileX * k + cx), static_cast<float>(land.tileZ * k + cz), h00, h10,
                          h11, h01, &t1, &t2);
            if (visit(t1, t2)) return true;
        }
    return false;
}

}  // namespace col_land_impl

using namespace col_land_impl;

// Collider.

ColLand_c::ColLand_c(std::int32_t x, std::int32_t z, SceneObject_c* landObject)
    : ColObject_c(static_cast<ColObjectClass_c*>(ColClassRegistry().GetClass("collandobject")), landObject, 0),
      xOffset(x), zOffset(z), tiles(g_currentLandTiles) {
    // The pointer is kept for the collider's lifetime: sampling and the unlocking in the
    // destructor both go through it.
    if (tiles == nullptr) FatalError("ColLand_c: no land tiles installed for the landscape collider.");
    collisionWord |= COL_WORD_LANDSCAPE;
    // Points into this object, so a later ComputeBounds shows through box without setting it
    // again.
    box = &bounds;
    tiles->LandTileOf(landObject, &tileX, &tileZ, &firstX, &firstZ);
    // The size of the block in cells. ComputeBounds uses the same fallback of 8, and the two must
    // agree, or the bounds would sample a border for which no neighbour was locked.
    const std::int32_t w = g_currentColWorld != nullptr ? g_currentColWorld->SizeX() : 8;
    const std::int32_t d = g_currentColWorld != nullptr ? g_currentColWorld->SizeZ() : 8;
    const std::int32_t k = tiles->LandTileSize();
    // With tiles of 64 cells and blocks of 8, the block at offset 56 touches the edge: 56 + 8 =
    // 64.
    const bool eastEdge = xOffset + w == k, southEdge = zOffset + d == k;
    const bool lastX = tileX >= tiles->LandTilesX() - 1, lastZ = tileZ >= tiles->LandTilesZ() - 1;
    if (eastEdge && !lastX) east = tiles->LockTileLandObject(tileX + 1, tileZ);
    if (southEdge && !lastZ) south = tiles->LockTileLandObject(tileX, tileZ + 1);
    if (eastEdge && southEdge && !lastX && !lastZ) diagonal = tiles->LockTileLandObject(tileX + 1, tileZ + 1);
    // Has to follow the locks, since Sample reads the border row and column through the
    // neighbours.
    ComputeBounds();
}

// Null marks a neighbour that was never locked, so each lock taken by the constructor is returned
// once.
ColLand_c::~ColLand_c() {
    if (east != nullptr) tiles->UnlockTileLandObject(east, false);
    if (south != nullptr) tiles->UnlockTileLandObject(south, false);
    if (diagonal != nullptr) tiles->UnlockTileLandObject(diagonal, false);
}

// Only the bounds are renewed from the current heights; the block's offset, its tile and the
// locked neighbours stay as the constructor set them.
void ColLand_c::UpdatePlacement() { ComputeBounds(); }

const ColSurface_t* ColLand_c::GetSurface(std::int32_t kind) { return ColSettingsLand_GetSurface(kind); }

bool ColLand_c::DrawBounds() {
    DebugDrawBox(&bounds, 0xFFFFFF00u);
    return true;
}

// Takes indices from 0 to k within the tile, where k means the first row or column of the next
// tile: with k = 64, (64, 5) reads sample (0, 5) of the east neighbour. Other indices are not
// checked. Without the needed neighbour it returns false and leaves out unwritten.
bool ColLand_c::Sample(std::int32_t i, std::int32_t j, std::int16_t* out) const {
    const std::int32_t k = tiles->LandTileSize();
    const SceneObject_c* from = this->represented;
    std::int32_t fi = i, fj = j;
    // The corner comes first, because it would also satisfy each of the two single tests below.
    if (i == k && j == k) {
        from = diagonal;
        fi = fj = 0;
    } else if (j == k) {
        from = south;
        fj = 0;
    } else if (i == k) {
        from = east;
        fi = 0;
    }
    if (from == nullptr) return false;
    std::int32_t gx = firstX, gz = firstZ;
    // firstX and firstZ belong to the collider's own tile; a neighbour's first sample has to be
    // looked up.
    if (from != represented) {
        std::int32_t tx, tz;
        tiles->LandTileOf(from, &tx, &tz, &gx, &gz);
    }
    *out = tiles->HeightRow(gz + fj)[gx + fi];
    return true;
}

void ColLand_c::ComputeBounds() {
    const std::int32_t w = g_currentColWorld != nullptr ? g_currentColWorld->SizeX() : 8;
    const std::int32_t d = g_currentColWorld != nullptr ? g_currentColWorld->SizeZ() : 8;
    std::int32_t lo = INT32_MAX, hi = INT32_MIN;
    // Both loops include the far border, since a block of 8 by 8 cells has 9 by 9 corners. Missing
    // samples at the landscape's edge are skipped and do not affect the height range.
    for (std::int32_t iz = 0; iz <= d; ++iz)
        for (std::int32_t ix = 0; ix <= w; ++ix) {
            std::int16_t s;
            if (!Sample(xOffset + ix, zOffset + iz, &s)) continue;
            lo = std::min<std::int32_t>(lo, s);
            hi = std::max<std::int32_t>(hi, s);
        }
    const BoundingBox_t* landBox = represented->box;
    const float minX = (landBox != nullptr ? landBox->min.x : static_cast<float>(firstX)) + static_cast<float>(xOffset);
    const float minZ = (landBox != nullptr ? landBox->min.z : static_cast<float>(firstZ)) + static_cast<float>(zOffset);
    bounds.min = Vec4_t{minX, Height(static_cast<std::int16_t>(lo)), minZ, 1.0f};
    bounds.max = Vec4_t{minX + static_cast<float>(w), Height(static_cast<std::int16_t>(hi)),
                        minZ + static_cast<float>(d), 1.0f};
    // A flat block would give a box without height; lifting the top gives the box tests some
    // thickness to work with.
    if (lo == hi) bounds.max.y += 0.002f;
}

// Grid cells and the trace.

bool LandCellGetQuad(std::int32_t cx, std::int32_t cz, Vec4_t corners[4], Vec4_t* boxMin, Vec4_t* boxMax) {
    const SceneLandTiles_i* tiles = g_currentLandTiles;
    if (tiles == nullptr) return false;
    const std::int32_t k = tiles->LandTileSize();
    // Cell indices here run over the whole landscape. A cell needs the next row and column, so the
    // last samples start none: 4 tiles of 64 give 256 samples and cells 0 to 254.
    if (cx < 0 || cz < 0 || cx >= tiles->LandTilesX() * k - 1 || cz >= tiles->LandTilesZ() * k - 1) return false;
    const std::int16_t* row0 = tiles->HeightRow(cz);
    const std::int16_t* row1 = tiles->HeightRow(cz + 1);
    const float h00 = Height(row0[cx]), h10 = Height(row0[cx + 1]);
    const float h11 = Height(row1[cx + 1]), h01 = Height(row1[cx]);
    const float x = static_cast<float>(cx), z = static_cast<float>(cz);
    // The corners go round the cell, so 0 and 2 are the ends of the diagonal that splits it.
    corners[0] = Vec4_t{x, h00, z, 1.0f};
    corners[1] = Vec4_t{x + 1.0f, h10, z, 1.0f};
    corners[2] = Vec4_t{x + 1.0f, h11, z + 1.0f, 1.0f};
    corners[3] = Vec4_t{x, h01, z + 1.0f, 1.0f};
    *boxMin = Vec4_t{x, min4f(h00, h10, h11, h01), z, 1.0f};
    *boxMax = Vec4_t{x + 1.0f, max4f(h00, h10, h11, h01), z + 1.0f, 1.0f};
    return true;
}

bool LandCellTraceSegment(std::int32_t cx, std::int32_t cz, const Vec4_t& start, const Vec4_t& end,
                          Contact_t* out) {
    Vec4_t q[4], lo, hi;
    if (!LandCellGetQuad(cx, cz, q, &lo, &hi)) return false;
    // The cell's box is a cheap test that spares most missed cells the two triangle tests.
    if (!Ray_BoxOverlap(start, Sub(end, start), lo, hi)) return false;
    const Triangle_t t1{q[0], q[1], q[2]};
    const Triangle_t t2{q[0], q[3], q[2]};
    Contact_t c1, c2;
    float f1 = FLT_MAX, f2 = FLT_MAX;
    const bool hit1 = Segment_TriangleContact(&c1, start, end, &t1, &f1);
    const bool hit2 = Segment_TriangleContact(&c2, start, end, &t2, &f2);
    // When both triangles are hit the one met first along the segment wins. On a tie, as on the
    // shared diagonal, the first triangle is taken.
    if (hit1 && (!hit2 || f1 <= f2)) {
        *out = c1;
        return true;
    }
    if (hit2) {
        *out = c2;
        return true;
    }
    return false;
}

bool LandTraceSegment(Contact_t* out, const Vec4_t& boxMin, const Vec4_t& boxMax, const Vec4_t& start,
                      const Vec4_t& end) {
    float t0 = 0.0f, t1 = FLT_MAX;
    if (Segment_ClipToBox(start, end, boxMin, boxMax, t0, t1) == 0) return false;
    const Vec4_t d = Sub(end, start);
    // The part of the segment inside the box only decides which columns are walked. Each cell is
    // tested with the full segment, so clipping does not alter the contact.
    const Vec4_t a = Add(start, Scale(d, t0));
    const Vec4_t b = Add(start, Scale(d, t1));
    return ColWalkColumns(a, b, [&](std::int32_t ix, std::int32_t iz) {
        return LandCellTraceSegment(ix, iz, start, end, out);
    });
}

// The class.

ColObjectClass_Land_c::ColObjectClass_Land_c() : ColObjectClass_c("collandobject", "landobject") { flags_ |= 0x8u; }

bool ColObjectClass_Land_c::TraceSegment(ScenePlacementCell_t* first, const ColFilter_t* filter, Vec4_t start,
                                         Vec4_t end) {
    ResetHit();
    // Ends at the nearest contact so far, so a later collider can only replace the hit with one
    // that is no farther away. After a hit at 4 on a segment of length 10, the next collider is
    // traced over the first 4 units.
    Vec4_t reach = end;
    for (ScenePlacementCell_t* cell = first; cell != nullptr; cell = cell->tileNext) {
        // The cast is unchecked here and in the queries below: each object in the list must be a
        // ColLand_c.
        auto* land = static_cast<ColLand_c*>(cell->object);
        if (!Admit(land, filter)) continue;
        Contact_t contact;
        if (!LandTraceSegment(&contact, land->bounds.min, land->bounds.max, start, reach)) continue;
        hit.contact = contact;
        hit.owner = land->represented;
        hit.object = land;
        reach = contact.point;
    }
    return hit.owner != nullptr;
}

bool ColObjectClass_Land_c::SweepSphere(ScenePlacementCell_t* first, const ColFilter_t* filter,
                                        const BoundSphere_t* sphere, Vec4_t motion) {
    ResetHit();
    bool found = false;
    const Vec4_t c = sphere->centre;
    const float r = sphere->radius;
    Vec4_t move = motion;
    for (ScenePlacementCell_t* cell = first; cell != nullptr; cell = cell->tileNext) {
        auto* land = static_cast<ColLand_c*>(cell->object);
        if (!Admit(land, filter)) continue;
        // Worked out anew for each collider, because an earlier hit may have shortened the motion.
        const Vec4_t e = Add(c, move);
        BoundingBox_t swept{
            Vec4_t{std::fmin(c.x, e.x) - r, std::fmin(c.y, e.y) - r, std::fmin(c.z, e.z) - r, 1.0f},
            Vec4_t{std::fmax(c.x, e.x) + r, std::fmax(c.y, e.y) + r, std::fmax(c.z, e.z) + r, 1.0f}};
        if (!LandBoxesOverlap(swept, land->bounds)) continue;
        // The cell range is limited only to the tile, so clipping to the collider's bounds keeps
        // the visit on its own block.
        BoundingBox_Clip(&swept, &land->bounds, 7);
        VisitLandCells(*land, swept, [&](const Triangle_t& t1, const Triangle_t& t2) {
            for (const Triangle_t* t : {&t1, &t2}) {
                Contact_t contact;
                if (!SweptSphere_TriangleContact(&contact, t, sphere, move)) continue;
                found = true;
                hit.contact = contact;
                hit.owner = land->represented;
                hit.object = land;
                // Shortens the motion to where the sphere touches: its centre then lies one radius
                // from the contact along the normal. A sphere of radius 1 at height 5 that falls
                // onto flat ground at 0 gets a motion of -4. Later triangles are tested with the
                // shorter motion, so the last hit recorded is the one to keep.
                move = Sub(Add(contact.point, Scale(contact.normal, r)), c);
            }
            // Cells come in grid order, not in order of contact, so the visit must go on after a
            // hit.
            return false;
        });
    }
    return found;
}

bool ColObjectClass_Land_c::OverlapBox(ScenePlacementCell_t* first, const ColFilter_t* query,
                                       const BoundingBox_t* box) {
    ResetHit();
    for (ScenePlacementCell_t* cell = first; cell != nullptr; cell = cell->tileNext) {
        auto* land = static_cast<ColLand_c*>(cell->object);
        if (!Admit(land, query) || !LandBoxesOverlap(*box, land->bounds)) continue;
        // One touching triangle is enough, so the visit and the list both stop there. The hit
        // names the collider and its land object, but this query fills in no contact.
        const bool overlaps = VisitLandCells(*land, *box, [&](const Triangle_t& t1, const Triangle_t& t2) {
            return Triangle_BoxOverlap(box, &t1) || Triangle_BoxOverlap(box, &t2);
        });
        if (overlaps) {
            hit.owner = land->represented;
            hit.object = land;
            return true;
        }
    }
    return false;
}

// Works in two ways. With out null it is a yes or no question and stops at the first triangle
// penetrated; with out given it goes through all admitted colliders and returns the longest single
// push. The hit record is only reset, so callers have to use the return value.
bool ColObjectClass_Land_c::OverlapSphere(ScenePlacementCell_t* first, const ColFilter_t* filter,
                                          const BoundSphere_t* sphere, ColPush_t* out) {
    ResetHit();
    Vec4_t best{0, 0, 0, 0};
    const Vec4_t c = sphere->centre;
    const float r = sphere->radius;
    const BoundingBox_t query{Vec4_t{c.x - r, c.y - r, c.z - r, 1.0f}, Vec4_t{c.x + r, c.y + r, c.z + r, 1.0f}};
    for (ScenePlacementCell_t* cell = first; cell != nullptr; cell = cell->tileNext) {
        auto* land = static_cast<ColLand_c*>(cell->object);
        if (!Admit(land, filter) || !LandBoxesOverlap(query, land->bounds)) continue;
        const bool any = VisitLandCells(*land, query, [&](const Triangle_t& t1, const Triangle_t& t2) {
            for (const Triangle_t* t : {&t1, &t2}) {
                Vec4_t push{0, 0, 0, 0};
                if (!BoundSphere_TrianglePenetration(sphere, t, out != nullptr ? &push : nullptr)) continue;
                if (out == nullptr) return true;
                // Pushes are not added up, since neighbouring triangles of one slope would each
                // push for the same penetration: 0.1 and 0.3 give 0.3.
                if (LengthSq(push) > LengthSq(best)) best = push;
            }
            return false;
        });
        // Can only be true when out is null; with out given the visitor never stops early.
        if (any) return true;
    }
    // A push of zero length counts as no overlap, and out is then left unwritten.
    if (out == nullptr || !(LengthSq(best) > 0.0f)) return false;
    out->push = best;
    return true;
}
