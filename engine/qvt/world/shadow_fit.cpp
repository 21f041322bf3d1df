/*
 * Works out what a frame's shadow map must cover. ShadowFitView first walks the visible tiles for
 * the height range along the light, the deepest tile corner and the ground, then walks them again
 * to shrink a near distance against land, object and part boxes, which ShadowNearestViewDepth
 * measures. Last it outlines the view volume with ten points and has ShadowClipToGround pull them
 * in. The second walk writes a stamp into spotlit objects, so the file-scope counter has to rise
 * before it starts.
 */
#include "engine/qvt/world/shadow_fit.h"

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/geom/queries.h"
#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_file.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_parts.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/qvt/world/shadow_volume.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Fills bits 8 to 15 of the stamp, which the constant leaves clear; it wraps from 255 to 0, so a
// stamp repeats after 256 fittings.
std::uint8_t g_fitCounter = 0;
std::uint32_t g_fitStamp = 0;

Vec4_t FitSub(const Vec4_t& a, const Vec4_t& b) { return Vec4_t{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
float FitDot(const Vec4_t& a, const Vec4_t& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float FitLength(const Vec4_t& a) { return std::sqrt(FitDot(a, a)); }
float FitAxis(const Vec4_t& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }
// Bit 0 of k picks the x side, bit 1 y, bit 2 z: corner 5 is (max.x, min.y, max.z). kFitBoxEdges
// counts on this order.
Vec4_t FitCorner(const BoundingBox_t& b, int k) {
    return Vec4_t{(k & 1) ? b.max.x : b.min.x, (k & 2) ? b.max.y : b.min.y, (k & 4) ? b.max.z : b.min.z, 1.0f};
}
Vec4_t FitCornerOf(const Frustum_t& f, int k) { return Vec4_t{f.corners[k][0], f.corners[k][1], f.corners[k][2], 1.0f}; }

// Boxes that just touch count as overlapping. An empty box, its minimum above its maximum,
// overlaps no finite box, so tiles without land drop out here.
bool FitOverlap(const BoundingBox_t& a, const BoundingBox_t& b) {
    return !(a.max.x < b.min.x || b.max.x < a.min.x || a.max.y < b.min.y || b.max.y < a.min.y ||
             a.max.z < b.min.z || b.max.z < a.min.z);
}

BoundingBox_t FitEyeBox(const Vec4_t& e, float n) {
    return BoundingBox_t{Vec4_t{e.x - n, e.y - n, e.z - n, e.w - 1.0f}, Vec4_t{e.x + n, e.y + n, e.z + n, e.w + 1.0f}};
}

constexpr int kFitBoxEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                     {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// What the near search reads of an object: its box and, for a mesh object,
// the instance (world matrix, parts mask, the mesh's part boxes).
struct FitShape {
    const BoundingBox_t* box = nullptr;
    MeshInstance_c* instance = nullptr;
};

// A mesh instance goes first because it also leads to the part boxes; an object whose instance is
// null falls back to its own box. The box can still be null, and the caller skips such an object.
FitShape FitShapeOf(SceneObject_c* object) {
    FitShape shape;
    if (auto* mesh = dynamic_cast<SceneStaticMesh_c*>(object); mesh != nullptr && mesh->instance != nullptr)
        shape.instance = mesh->instance;
    else if (auto* copies = dynamic_cast<SceneInstancedMesh_c*>(object); copies != nullptr)
        shape.instance = copies->instance;
    if (shape.instance != nullptr) {
        shape.box = shape.instance->GetBoundingBox();
        return shape;
    }
    // Objects without a mesh instance stand with their own box.
    if (auto* lit = dynamic_cast<SceneSpotlitObject_c*>(object); lit != nullptr && lit->GetBoundingBox() != nullptr)
        shape.box = lit->GetBoundingBox();
    else
        shape.box = object->box;
    return shape;
}

bool FitHasPartBoxes(const MeshInstance_c* instance) {
    return instance != nullptr && instance->mesh != nullptr && instance->mesh->body.tables != nullptr &&
           !instance->mesh->body.tables->coverBoxes.empty();
}

}  // namespace

std::uint32_t ShadowVisitStamp() { return g_fitStamp; }

// Bit j of the mask selects list j. The clipping keeps an object that sticks out of the tile from
// widening the result beyond it; an empty box stays empty.
BoundingBox_t* ShadowTileClassBounds(BoundingBox_t* out, const SceneTile_c* tile, std::uint32_t classMask) {
    BoundingBox_SetEmpty(out);
    for (int j = 0; j < 32; ++j) {
        if ((classMask & (1u << j)) == 0) continue;
        for (const ScenePlacementCell_t* cell = tile->lists[j]; cell != nullptr; cell = cell->tileNext)
            if (cell->object != nullptr && cell->object->box != nullptr) BoundingBox_AddBox(out, cell->object->box);
    }
    out->min = Vec4_t{std::max(out->min.x, tile->bounds.min.x), std::max(out->min.y, tile->bounds.min.y),
                      std::max(out->min.z, tile->bounds.min.z), std::max(out->min.w, tile->bounds.min.w)};
    out->max = Vec4_t{std::min(out->max.x, tile->bounds.max.x), std::min(out->max.y, tile->bounds.max.y),
                      std::min(out->max.z, tile->bounds.max.z), std::min(out->max.w, tile->bounds.max.w)};
    return out;
}

// Takes the least depth over box corners inside the volume, pyramid edges through box faces, and
// box edges through pyramid faces. An eye inside the box is no case of its own here: ShadowFitView
// tests for it before measuring tiles, objects and parts.
float ShadowNearestViewDepth(const Frustum_t* volume, const BoundingBox_t* b, const D3DXMATRIX* W, float floor,
                             const Vec4_t& E, const Vec4_t& D) {
    Vec4_t corners[8];
    bool inAll[8];
    for (int k = 0; k < 8; ++k) {
        corners[k] = ShadowTransform(FitCorner(*b, k), *W);
        inAll[k] = true;
    }
    // A plane with the whole box behind it ends this loop but not the search: the pyramid below
    // starts at the eye, so a box between the eye and the volume can still be met.
    std::int32_t whole = 0;
    for (std::int32_t i = 0; i < volume->count; ++i) {
        const Plane_t& pl = volume->planes[i];
        int inside = 0;
        for (int k = 0; k < 8; ++k) {
            const Vec4_t& c = corners[k];
            if (pl.a * c.x + pl.b * c.y + pl.c * c.z + pl.d >= 0.0f)
                ++inside;
            else
                inAll[k] = false;
        }
        if (inside == 0) break;
        if (inside == 8) ++whole;
    }
    if (whole == volume->count) return FLT_MAX;

    float best = FLT_MAX;
    for (int k = 0; k < 8; ++k)
        if (inAll[k]) best = std::min(best, FitDot(FitSub(corners[k], E), D));

    // In box space the faces are axis-aligned, so a crossing takes one division and two range
    // checks. Corners 4 to 7 are the far ones in bit order, hence 0, 1, 3, 2 round the far
    // rectangle.
    D3DXMATRIX wi;
    MatrixInverse(&wi, W);
    const Vec4_t e = ShadowTransformPoint(Vec4_t{E.x, E.y, E.z, 1.0f}, wi);
    Vec4_t q[4];
    for (int i = 0; i < 4; ++i) q[i] = ShadowTransformPoint(FitCornerOf(*volume, 4 + i), wi);
    const Vec4_t* pyramid[8][2] = {{&e, &q[0]},    {&e, &q[1]},    {&e, &q[2]},    {&e, &q[3]},
                                   {&q[0], &q[1]}, {&q[1], &q[3]}, {&q[3], &q[2]}, {&q[2], &q[0]}};
    for (const auto& edge : pyramid) {
        const Vec4_t& a = *edge[0];
        const Vec4_t& c = *edge[1];
        for (int face = 0; face < 6; ++face) {
            const int axis = face / 2;
            const float value = FitAxis((face & 1) ? b->max : b->min, axis);
            const float ca = FitAxis(a, axis), cc = FitAxis(c, axis);
            // Equal coordinates fail this test too, so the divisor below is never zero. A face at
            // 2 between ends at 0 and 4 gives t = 0.5.
            if ((value < ca) == (value < cc)) continue;
            const float t = (value - ca) / (cc - ca);
            const Vec4_t p{a.x + t * (c.x - a.x), a.y + t * (c.y - a.y), a.z + t * (c.z - a.z), 1.0f};
            bool within = true;
            for (int other = 0; other < 3; ++other)
                if (other != axis &&
                    (FitAxis(p, other) < FitAxis(b->min, other) || FitAxis(p, other) > FitAxis(b->max, other)))
                    within = false;
            if (!within) continue;
            best = std::min(best, FitDot(FitSub(ShadowTransformPoint(p, *W), E), D));
            // Corner and box-edge depths are not raised to the floor, so a result can lie below
            // it; ShadowFitView clamps at the end.
            if (best < floor) return floor;
        }
    }

    // D' = D turned by the 3 x 3 part of inverse(W).
    const Vec4_t dl{D.x * wi._11 + D.y * wi._21 + D.z * wi._31, D.x * wi._12 + D.y * wi._22 + D.z * wi._32,
                    D.x * wi._13 + D.y * wi._23 + D.z * wi._33, 0.0f};
    // Four sides and the far rectangle in two halves. Box edges run against them find a long box
    // that crosses the view with both ends outside.
    const Triangle_t faces[6] = {{e, q[0], q[1]},    {e, q[1], q[3]},    {e, q[3], q[2]},
                                 {e, q[2], q[0]},    {q[0], q[1], q[2]}, {q[1], q[3], q[2]}};
    for (const auto& edge : kFitBoxEdges) {
        const Vec4_t start = FitCorner(*b, edge[0]), end = FitCorner(*b, edge[1]);
        for (const Triangle_t& tri : faces) {
            Contact_t hit;
            if (Segment_TriangleContact(&hit, start, end, &tri, nullptr))
                best = std::min(best, FitDot(FitSub(hit.point, e), dl));
        }
    }
    return best;
}

std::int32_t ShadowPartCategoryLimit() {
    std::int32_t k = -1;
    for (const char* name : {"roof", "outdoor", "indoor", "default"}) k = std::max(k, MeshPartsFindByName(name));
    return k;
}

// hd and u.y are both negative past the tests, so s is positive. With v0 at height 10 and ground
// 0, a point at offset (40, -20, 0) moves to offset (20, -10, 0); one at (40, -5, 0) would land at
// (80, -10, 0), farther out, and stays. Without land, ground is the largest float and nothing
// moves.
void ShadowClipToGround(Vec4_t* points, std::int32_t count, const Vec4_t& v0, float ground) {
    const float hd = ground - v0.y;
    if (!(hd < -0.1f)) return;
    for (std::int32_t i = 0; i < count; ++i) {
        const Vec4_t dir = FitSub(points[i], v0);
        if (!(dir.y < -0.05f)) continue;
        const float len = FitLength(dir);
        const Vec4_t u{dir.x / len, dir.y / len, dir.z / len, dir.w / len};
        const float s = hd / u.y;
        const Vec4_t hit{v0.x + u.x * s, v0.y + u.y * s, v0.z + u.z * s, v0.w + u.w * s};
        const Vec4_t rel = FitSub(hit, v0);
        if (FitDot(rel, rel) < FitDot(dir, dir)) points[i] = hit;
    }
}

void ShadowFitView(const DevirShadowParams_t& params, const SceneCameraInfo_t& view, ShadowFit_t* out) {
    const D3DXMATRIX P = view.projection;
    const D3DXMATRIX V = view.view;
    D3DXMATRIX vi;
    // Row 3 of the inverse view matrix is the camera's forward axis, row 4 its position.
    MatrixInverse(&vi, &V);
    const Vec4_t eye{vi._41, vi._42, vi._43, 1.0f};
    Vec4_t axis{vi._31, vi._32, vi._33, 0.0f};
    const float axisLength = FitLength(axis);
    if (axisLength > 0.0f) axis = Vec4_t{axis.x / axisLength, axis.y / axisLength, axis.z / axisLength, 0.0f};
    const Vec4_t forward = ShadowQuantizeDirection(axis);

    // The search starts at the largest near distance allowed and lowers it. A range of 1 gives n =
    // 0, which skips the search and ends at 0.5.
    float n = static_cast<float>(params.nNearRange - 1);
    BoundingBox_t eyeBox = FitEyeBox(eye, n);
    const std::int32_t K = ShadowPartCategoryLimit();
    const Vec4_t lq = ShadowQuantizeDirection(params.vLightDir);
    // For light straight down lq is (0, -1, 0) and the height is simply p.y.
    auto height = [&](const Vec4_t& p) { return -FitDot(p, lq); };

    float hMin = FLT_MAX, hMax = -FLT_MAX, zMax = 0.0f, ground = FLT_MAX;
    // zMax starts at 0, so tiles behind the camera cannot make it negative. A tile without land
    // has min.y at the largest float and leaves the ground as it was.
    for (std::int32_t t = 0; t < view.tileCount; ++t) {
        const SceneTile_c* tile = view.tiles[t];
        BoundingBox_t cb;
        ShadowTileClassBounds(&cb, tile, params.uLandObjectClassMask);
        for (int k = 0; k < 8; ++k) {
            const Vec4_t c = FitCorner(tile->bounds, k);
            hMin = std::min(hMin, height(c));
            hMax = std::max(hMax, height(c));
            zMax = std::max(zMax, ShadowTransform(c, V).z);
        }
        ground = std::min(ground, cb.min.y);
    }

    // Must come before the object walk, so that stamps left by the previous fitting no longer
    // match. Counter 1 gives 0x1FA9013C.
    g_fitCounter = static_cast<std::uint8_t>(g_fitCounter + 1);
    g_fitStamp = (static_cast<std::uint32_t>(g_fitCounter) << 8) | 0x1FA9003Cu;
    const std::uint32_t stamp = g_fitStamp;

    // One percent at each end: heights 0 to 200 become -2 to 202. The later cut to the view volume
    // can take this margin away again.
    const float widen = 0.01f * (hMax - hMin);
    hMin -= widen;
    hMax += widen;

    D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    const Frustum_t& volume = view.volume;
    bool done = n <= 0.5f;
    for (std::int32_t t = 0; t < view.tileCount && !done; ++t) {
        const SceneTile_c* tile = view.tiles[t];
        const BoundingBox_t& tb = tile->bounds;
        BoundingBox_t cb;
        ShadowTileClassBounds(&cb, tile, params.uLandObjectClassMask);
        if (!FitOverlap(tb, eyeBox)) continue;
        // With the eye inside the tile its objects are looked at in any case. From outside, the
        // largest float, returned for a tile wholly in view or out of reach, skips the tile just
        // as a depth beyond n does.
        if (BoundingBox_PointOutside(&eye, &tb) &&
            ShadowNearestViewDepth(&volume, &tb, &identity, 0.5f, eye, forward) > n)
            continue;
        // eyeBox is not rebuilt here; it stays the larger cube until an object sets n, which
        // merely lets more candidates through.
        if (FitOverlap(cb, eyeBox)) n = std::min(n, ShadowNearestViewDepth(&volume, &cb, &identity, 0.5f, eye, forward));

        for (int j = 0; j < 32 && !done; ++j) {
            if ((params.uObjectClassMask & (1u << j)) == 0) continue;
            for (const ScenePlacementCell_t* cell = tile->lists[j]; cell != nullptr && !done; cell = cell->tileNext) {
                SceneObject_c* object = cell->object;
                if (object == nullptr) continue;
                if (auto* lit = dynamic_cast<SceneSpotlitObject_c*>(object); lit != nullptr) {
                    // A spotlit object met again in another list or tile is measured once per
                    // fitting.
                    if (lit->visibilityStamp == stamp) continue;
                    lit->visibilityStamp = stamp;
                }
                const FitShape shape = FitShapeOf(object);
                if (shape.box == nullptr || !FitOverlap(*shape.box, eyeBox)) continue;
                float depth = 0.5f;
                if (BoundingBox_PointOutside(&eye, shape.box)) {
                    const float d = ShadowNearestViewDepth(&volume, shape.box, &identity, 0.5f, eye, forward);
                    if (d > n) continue;
                    depth = d;
                }
                if (FitHasPartBoxes(shape.instance)) {
                    // The whole box only made the mesh a candidate; from here just its parts can
                    // lower n. With n = 20, the eye inside the whole box and the nearest part at
                    // depth 7, n becomes 7 instead of 0.5.
                    depth = n;
                    const D3DXMATRIX& wo = shape.instance->palette != nullptr ? shape.instance->palette[0] : identity;
                    D3DXMATRIX woi;
                    MatrixInverse(&woi, &wo);
                    const Vec4_t e = ShadowTransformPoint(eye, woi);
                    const std::uint32_t mask = shape.instance->GetPartsMask();
                    for (std::int32_t k = 0; k <= K && k < 32; ++k) {
                        if ((mask & (1u << k)) == 0) continue;
                        const BoundingBox_t* boxes = nullptr;
                        const std::int32_t count = shape.instance->mesh->GetPartBoxes(k, &boxes);
                        bool stop = false;
                        for (std::int32_t i = 0; i < count && !stop; ++i) {
                            const BoundingBox_t& pb = boxes[i];
                            if (!BoundingBox_PointOutside(&e, &pb)) {
                                depth = 0.5f;
                                stop = true;
                                break;
                            }
                            // Cheap rejection in mesh space by the nearer face on each axis. With
                            // the eye at the origin and depth 10, a box from 12 to 20 on all axes
                            // gives 12 three times and is passed over; a single value of 10 or
                            // less gets it measured.
                            const float ax = std::min(std::fabs(pb.min.x - e.x), std::fabs(pb.max.x - e.x));
                            const float ay = std::min(std::fabs(pb.min.y - e.y), std::fabs(pb.max.y - e.y));
                            const float az = std::min(std::fabs(pb.min.z - e.z), std::fabs(pb.max.z - e.z));
                            if (ax <= depth || ay <= depth || az <= depth) {
                                depth = std::min(depth, ShadowNearestViewDepth(&volume, &pb, &wo, 0.5f, eye, forward));
                                if (depth <= 0.5f) stop = true;
                            }
                        }
                        if (stop) break;
                    }
                }
                n = depth;
                eyeBox = FitEyeBox(eye, n);
                if (n <= 0.5f) {
                    n = 0.5f;
                    done = true;
                }
            }
        }
    }
    // Needed for a small near range and for land nearer than 0.5, neither of which passes the
    // floor test in the loop.
    n = std::max(n, 0.5f);

    float fMin = FLT_MAX, fMax = -FLT_MAX;
    for (int k = 0; k < 8; ++k) {
        const float h = height(FitCornerOf(volume, k));
        fMin = std::min(fMin, h);
        fMax = std::max(fMax, h);
    }
    // Heights the view volume does not span are cut off. If the two ranges do not meet, hMin ends
    // above hMax.
    hMin = std::max(hMin, fMin);
    hMax = std::min(hMax, fMax);

    // Clip-space points with z = 0 near and z = 1 far. The far corners run round the rectangle,
    // not in the bit order of the volume's own corners.
    static const float kNdc[10][3] = {{0, 0, 0},  {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
                                      {0, -1, 1}, {-1, 0, 1},  {0, 0, 1},  {1, 0, 1}, {0, 1, 1}};
    Vec4_t pts[10];
    for (int i = 0; i < 10; ++i) pts[i] = ShadowTransformPoint(Vec4_t{kNdc[i][0], kNdc[i][1], kNdc[i][2], 1.0f}, volume.inverse);

    // Recovers the far distance: -_43 / _33 is the near distance and 1 - 1 / _33 is near over far.
    // Near 1 and far 100 make _33 about 1.0101, so zf = 1 / 0.01 = 100.
    const float zf = (-P._43 / P._33) / (1.0f - 1.0f / P._33);
    // Clips a copy, because axisLen below needs the far centre pts[7] still unclipped.
    Vec4_t c[4] = {pts[1], pts[2], pts[3], pts[4]};
    ShadowClipToGround(c, 4, pts[0], ground);
    const float axisLen = FitLength(FitSub(pts[7], pts[0]));
    const float ref = std::max(zf, FitLength(FitSub(c[2], pts[0])));
    float len = 0.0f;
    for (const Vec4_t& ci : c) len = std::max(len, FitLength(FitSub(ci, pts[0])));
    // Ground that shortens the corners shortens the far distance in proportion. With zf 100,
    // axisLen 99 and the longest clipped corner at 50, this is 50 * 99 / 100 + 0.75 = 50.25,
    // unless zMax is below 49.5.
    const float f = std::min(len * axisLen / ref, zMax) + 0.75f;
    ShadowClipToGround(pts + 1, 9, pts[0], ground);

    out->lq = lq;
    out->forward = forward;
    out->eye = eye;
    out->hMin = hMin;
    out->hMax = hMax;
    out->ground = ground;
    out->zMax = zMax;
    out->nearDist = n;
    out->farDist = f;
    for (int i = 0; i < 10; ++i) out->points[i] = pts[i];
}
