// Geometry of the shadow map's set-up: the light direction quantized to
// 1/256 steps, the caster volume (the outline of the main view carried along
// the light, so that the shadow camera's visibility pass picks every object
// that can throw a shadow into the view), the focus points (the corners of
// the part of a box that lies in a view volume) and a 2-D convex hull
// (Graham scan) of at most ten points.
//
// The set-up keeps module-wide state (the current parameters, the focus
// point array, the hull's pivot): main thread only, not re-entrant.
#pragma once

#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/geom/records.h"

#include <cstdint>

struct SceneCameraInfo_t;
class SceneTile_c;

// What the world frame hands to the shadow set-up.
struct DevirShadowParams_t {
    // The sun direction of the light state (unit, pointing down, w 1).
    Vec4_t vLightDir{0.0f, -1.0f, 0.0f, 1.0f};
    // Range of the near-plane search in world units (the frame passes 16).
    std::int32_t nNearRange = 16;
    // Classes whose objects can push the near plane back.
    std::uint32_t uObjectClassMask = 0;
    // The class bit of "landobject": the objects that give the ground.
    std::uint32_t uLandObjectClassMask = 0;
};

// p x m in all four lanes; the same divided by its w (w becomes 1).
Vec4_t ShadowTransform(const Vec4_t& p, const D3DXMATRIX& m);
Vec4_t ShadowTransformPoint(const Vec4_t& p, const D3DXMATRIX& m);

// The parameters of the set-up in progress (null before the first).
const DevirShadowParams_t*& ShadowCurrentParams();

// Each of x, y, z becomes trunc(c x 256 + 0.5) / 256 (in double), and the
// result (qx, qy, qz, 1) is divided by the length of (qx, qy, qz): its w is
// 1 / length. A vector that quantizes to zero gives (0, 0, 1, 1).
Vec4_t ShadowQuantizeDirection(const Vec4_t& v);

// A growable array of points of three floats, one 16-byte aligned block
// from the engine's allocator; it grows from 1024 points by doubling and
// only gives its storage back through Free.
struct Vec3Array {
    std::int32_t capacity = 0;
    float* data = nullptr;  // capacity x (x, y, z)
    std::int32_t count = 0;

    // Appends (x, y, z) of p; answers its index. After it capacity > count.
    std::int32_t Add(const Vec4_t& p);
    // Grows the storage to c points (never shrinks); the points are kept.
    void Reserve(std::int32_t c);
    void Free();
    Vec4_t Get(std::int32_t i) const {
        return Vec4_t{data[3 * i], data[3 * i + 1], data[3 * i + 2], 1.0f};
    }
    void Set(std::int32_t i, const Vec4_t& p) {
        data[3 * i] = p.x;
        data[3 * i + 1] = p.y;
        data[3 * i + 2] = p.z;
    }
};

// The focus points of the shadow set-up (empty until the first set-up).
Vec3Array& ShadowFocusPoints();
// Gives the focus points' storage back (the Devir module's shutdown).
void DevirShadowRelease();

// A convex hull in the x-y plane, counter-clockwise from the pivot (least y,
// then least x) and closed by the pivot again; every z is 0.
struct Hull2D_t {
    std::int32_t count = 0;
    Vec4_t points[13];
};

// The hull of n points (3 to 12; only x and y are read).
void ConvexHull2D(Hull2D_t* out, const Vec4_t* points, std::int32_t n);
// Insertion sort by angle about the pivot of the ConvexHull2D in progress;
// points at equal angles keep their order.
void ConvexHull2D_SortByAngle(Vec4_t* points, std::int32_t n);
// Drops the hull points that are within a slope of 0.01 of the line through
// their neighbours (the closing pivot stays), so collinear runs keep only
// their ends.
void ConvexHull2D_PruneCollinear(Hull2D_t* hull);

// The light basis of a quantized light direction Lq: rows (R.x, U.x, Lq.x),
// (R.y, U.y, Lq.y), (R.z, U.z, Lq.z) with R = Lq x (1, 0, 0) and U = Lq x R,
// both unit; for a light along the x axis, R = Lq x (0, 0, 1). A point p
// becomes (p . R, p . U, p . Lq).
void ShadowLightBasis(D3DXMATRIX* out, const Vec4_t& lq);

// The caster volume of n points (world space, w 1) for the light of
// ShadowCurrentParams: the side planes of their hull across the light and
// the main view's side planes that face the light, at most twelve (the hull's
// planes are all kept; view planes that would not fit are left out, which
// only makes the volume larger); the box is the hull's outline carried along
// the light between the lowest and highest tile of the current scene world
// (the hull points' own heights when there is no tile, or when the light is
// horizontal). Writes the planes, count and box of shadow's view volume,
// and, when given, the light-space hull and the basis from light space to
// world.
void ShadowBuildCasterVolume(const Vec4_t* points, std::int32_t n, const Frustum_t* view, SceneCameraInfo_t* shadow,
                             Hull2D_t* hullOut, D3DXMATRIX* basisOut);

// Appends to points, in world space, the corners of the intersection of box
// b (given in the space that W carries to world) with the view volume: the
// volume's edges crossing the box's faces, the volume's corners inside the
// box, the box's edges crossing the volume's faces. A box's own corners
// inside the volume are not among them, so a box wholly inside adds none.
void ShadowAddBoxFrustumPoints(Vec3Array* points, const BoundingBox_t* b, const D3DXMATRIX* W,
                               const Frustum_t* volume);
