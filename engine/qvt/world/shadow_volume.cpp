/*
 * Supplies the geometry of the shadow set-up: point transforms, the quantized light direction, the
 * focus point store, and the volume in which casters matter. ShadowBuildCasterVolume turns outline
 * points into light space, takes their hull there with ConvexHull2D and
 * ConvexHull2D_PruneCollinear, and extrudes it along the light into planes and a box.
 * ShadowAddBoxFrustumPoints collects the points where a box and a view volume meet. The
 * parameters, the focus points and the hull pivot are shared state, so calls must not overlap.
 */
#include "engine/qvt/world/shadow_volume.h"

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/geom/queries.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/zv/memory.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

float VolAxis(const Vec4_t& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

Vec4_t VolCorner(const BoundingBox_t& b, int k) {
    return Vec4_t{(k & 1) ? b.max.x : b.min.x, (k & 2) ? b.max.y : b.min.y, (k & 4) ? b.max.z : b.min.z, 1.0f};
}

// The twelve edges of a box or volume, as corner pairs (x bit 0, y bit 1,
// z bit 2).
constexpr int kVolEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                  {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Where the segment a-b crosses the faces of box b (faces x = min, x = max,
// y = min, ..., strict crossing, the other two coordinates inside or on the
// box): each point goes to emit.
template <class Emit>
void VolEdgeAgainstFaces(const Vec4_t& a, const Vec4_t& b, const BoundingBox_t& box, Emit&& emit) {
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const float value = VolAxis((face & 1) ? box.max : box.min, axis);
        const float ca = VolAxis(a, axis), cb = VolAxis(b, axis);
        // An edge parallel to the face has ca equal to cb and is skipped here, which keeps the
        // division below off zero.
        if ((value < ca) == (value < cb)) continue;
        const float t = (value - ca) / (cb - ca);
        Vec4_t p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), 1.0f};
        bool inside = true;
        for (int other = 0; other < 3; ++other) {
            if (other == axis) continue;
            const float c = VolAxis(p, other);
            if (c < VolAxis(box.min, other) || c > VolAxis(box.max, other)) inside = false;
        }
        if (inside) emit(p);
    }
}

// ConvexHull2D sets this before it sorts; ConvexHull2D_SortByAngle reads it instead of taking a
// parameter.
Vec4_t g_hullPivot{0.0f, 0.0f, 0.0f, 1.0f};

float VolCross(const Vec4_t& a, const Vec4_t& b) { return a.x * b.y - a.y * b.x; }

}  // namespace

// Row vector times matrix, with the translation in row 4: p.w = 1 moves a point, p.w = 0 leaves
// the translation out.
Vec4_t ShadowTransform(const Vec4_t& p, const D3DXMATRIX& m) {
    return Vec4_t{p.x * m._11 + p.y * m._21 + p.z * m._31 + p.w * m._41,
                  p.x * m._12 + p.y * m._22 + p.z * m._32 + p.w * m._42,
                  p.x * m._13 + p.y * m._23 + p.z * m._33 + p.w * m._43,
                  p.x * m._14 + p.y * m._24 + p.z * m._34 + p.w * m._44};
}

// The division brings w back to 1, so results can be chained, also through a projection or its
// inverse. The transformed w must not be zero.
Vec4_t ShadowTransformPoint(const Vec4_t& p, const D3DXMATRIX& m) {
    const Vec4_t q = ShadowTransform(p, m);
    return Vec4_t{q.x / q.w, q.y / q.w, q.z / q.w, 1.0f};
}

// Returns the pointer by reference so that callers can set it; it is null until then.
const DevirShadowParams_t*& ShadowCurrentParams() {
    static const DevirShadowParams_t* params = nullptr;
    return params;
}

Vec4_t ShadowQuantizeDirection(const Vec4_t& v) {
    const double qx = std::trunc(static_cast<double>(v.x) * 256.0 + 0.5) / 256.0;
    const double qy = std::trunc(static_cast<double>(v.y) * 256.0 + 0.5) / 256.0;
    const double qz = std::trunc(static_cast<double>(v.z) * 256.0 + 0.5) / 256.0;
    const double length = std::sqrt(qx * qx + qy * qy + qz * qz);
    if (length == 0.0) return Vec4_t{0.0f, 0.0f, 1.0f, 1.0f};
    return Vec4_t{static_cast<float>(qx / length), static_cast<float>(qy / length), static_cast<float>(qz / length),
                  static_cast<float>(1.0 / length)};
}

// Grows while one slot is still free: the first point allocates 1024, and the 1024th already
// doubles that. Returns the index of the new point.
std::int32_t Vec3Array::Add(const Vec4_t& p) {
    const std::int32_t next = count + 1;
    if (capacity <= next) {
        std::int32_t grown = capacity == 0 ? 1024 : capacity;
        while (grown <= next) grown *= 2;
        Reserve(grown);
    }
    count = next;
    Set(count - 1, p);
    return count - 1;
}

// Only ever grows. A point takes 12 bytes, three packed floats, and the stored ones are copied
// before the old block is freed.
void Vec3Array::Reserve(std::int32_t c) {
    if (capacity >= c) return;
    auto* grown = static_cast<float*>(zv::allocAligned(16, static_cast<std::size_t>(c) * 12));
    if (data != nullptr) {
        if (count > 0) std::memcpy(grown, data, static_cast<std::size_t>(count) * 12);
        zv::freeAligned(data);
    }
    data = grown;
    capacity = c;
}

void Vec3Array::Free() {
    if (data != nullptr) zv::freeAligned(data);
    data = nullptr;
    count = 0;
    capacity = 0;
}

Vec3Array& ShadowFocusPoints() {
    static Vec3Array points;
    return points;
}

void DevirShadowRelease() { ShadowFocusPoints().Free(); }

// Insertion sort, counterclockwise about the pivot. The cross product alone can order the points
// because the pivot is the lowest, leftmost one, so the others lie within a half turn of it.
// Points in the same direction keep their order.
void ConvexHull2D_SortByAngle(Vec4_t* points, std::int32_t n) {
    for (std::int32_t i = 1; i < n; ++i) {
        const Vec4_t p = points[i];
        const Vec4_t rel{p.x - g_hullPivot.x, p.y - g_hullPivot.y, 0.0f, 0.0f};
        std::int32_t j = i;
        while (j > 0) {
            const Vec4_t pred{points[j - 1].x - g_hullPivot.x, points[j - 1].y - g_hullPivot.y, 0.0f, 0.0f};
            if (!(VolCross(pred, rel) < 0.0f)) break;
            points[j] = points[j - 1];
            --j;
        }
        points[j] = p;
    }
}

// Graham scan over at most twelve points; further ones are ignored. The result is closed, the
// first point repeated at the end, so a square gives a count of 5 and edges are consecutive pairs.
// Fewer than three points give a count of 0.
void ConvexHull2D(Hull2D_t* out, const Vec4_t* points, std::int32_t n) {
    n = std::clamp(n, 0, 12);
    if (n < 3) {
        out->count = 0;
        return;
    }
    std::int32_t pivot = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (points[i].y < points[pivot].y || (points[i].y == points[pivot].y && points[i].x < points[pivot].x))
            pivot = i;
    g_hullPivot = points[pivot];
    Vec4_t* h = out->points;
    h[0] = points[pivot];
    std::int32_t k = 1;
    for (std::int32_t i = 0; i < n; ++i)
        if (i != pivot) h[k++] = points[i];
    ConvexHull2D_SortByAngle(h + 1, n - 1);

    std::int32_t count = 3;
    // The last round, i = n, appends h[0] again. count never exceeds i, so h[i] is still unread
    // when its turn comes.
    for (std::int32_t i = 3; i <= n; ++i) {
        h[count++] = h[i % n];
        while (count > 3) {
            const Vec4_t& t = h[count - 1];
            const Vec4_t& p = h[count - 2];
            const Vec4_t& q = h[count - 3];
            const float ax = t.x - p.x, ay = t.y - p.y;
            const float bx = p.x - q.x, by = p.y - q.y;
            // Positive for a left turn. From q (0, 0) over p (2, 1) to t (3, 1) it is 2 * 0 - 1 *
            // 1 = -1, so p is dropped and t takes its place.
            const float c = bx * ay - by * ax;
            if (c >= 0.001f || (c >= 0.0f && ax <= bx)) break;
            h[count - 2] = h[count - 1];
            --count;
        }
    }
    for (std::int32_t i = 0; i < count; ++i) {
        h[i].z = 0.0f;
        h[i].w = 1.0f;
    }
    out->count = count;
}

// The first and last points are never removed, so the hull stays closed. After a removal i stands
// still, because the point before it now has a new neighbour to be tested against.
void ConvexHull2D_PruneCollinear(Hull2D_t* hull) {
    Vec4_t* h = hull->points;
    std::int32_t i = 1;
    while (i < hull->count - 1) {
        float d1x = h[i].x - h[i - 1].x, d1y = h[i].y - h[i - 1].y;
        float d2x = h[i + 1].x - h[i].x, d2y = h[i + 1].y - h[i].y;
        const float l1 = std::sqrt(d1x * d1x + d1y * d1y), l2 = std::sqrt(d2x * d2x + d2y * d2y);
        bool remove = l1 == 0.0f || l2 == 0.0f;  // a repeated point says nothing of the line
        if (!remove) {
            d1x /= l1;
            d1y /= l1;
            d2x /= l2;
            d2y /= l2;
            // Dividing by the larger component keeps the slope finite. With d1 = (1, 0), a d2
            // whose y is 0.005 counts as straight on, while (0, 1) deviates by 1 and keeps the
            // corner.
            if (std::fabs(d1x) < std::fabs(d1y)) {
                std::swap(d1x, d1y);
                std::swap(d2x, d2y);
            }
            remove = std::fabs((d2x / d1x) * d1y - d2y) <= 0.01f;
        }
        if (remove) {
            for (std::int32_t j = i; j + 1 < hull->count; ++j) h[j] = h[j + 1];
            --hull->count;
        } else {
            ++i;
        }
    }
}

// The columns are two axes across the light and the light itself, so a transformed point has its
// position across the light in x and y and its depth along it in z. For lq = (0, -1, 0), the point
// (3, 5, 7) becomes (7, -3, -5). lq must have unit length.
void ShadowLightBasis(D3DXMATRIX* out, const Vec4_t& lq) {
    auto cross = [](const Vec4_t& a, const Vec4_t& b) {
        return Vec4_t{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
    };
    auto unit = [](Vec4_t v) {
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (l > 0.0f) v = Vec4_t{v.x / l, v.y / l, v.z / l, 0.0f};
        return v;
    };
    Vec4_t r = cross(lq, Vec4_t{1.0f, 0.0f, 0.0f, 0.0f});
    // A light along the x axis leaves Lq x (1, 0, 0) at zero: z serves.
    if (r.x * r.x + r.y * r.y + r.z * r.z < 1e-8f) r = cross(lq, Vec4_t{0.0f, 0.0f, 1.0f, 0.0f});
    r = unit(r);
    const Vec4_t u = unit(cross(lq, r));
    platform::D3DXMatrixIdentity(out);
    out->_11 = r.x;
    out->_12 = u.x;
    out->_13 = lq.x;
    out->_21 = r.y;
    out->_22 = u.y;
    out->_23 = lq.y;
    out->_31 = r.z;
    out->_32 = u.z;
    out->_33 = lq.z;
}

void ShadowBuildCasterVolume(const Vec4_t* points, std::int32_t n, const Frustum_t* view, SceneCameraInfo_t* shadow,
                             Hull2D_t* hullOut, D3DXMATRIX* basisOut) {
    const DevirShadowParams_t* params = ShadowCurrentParams();
    const Vec4_t lq = ShadowQuantizeDirection(params != nullptr ? params->vLightDir : Vec4_t{0, -1, 0, 1});
    D3DXMATRIX m, mi;
    ShadowLightBasis(&m, lq);
    MatrixInverse(&mi, &m);

    n = std::min(n, 12);
    Vec4_t light[12];
    for (std::int32_t i = 0; i < n; ++i) light[i] = ShadowTransformPoint(Vec4_t{points[i].x, points[i].y, points[i].z, 1.0f}, m);
    Hull2D_t hull;
    ConvexHull2D(&hull, light, n);
    ConvexHull2D_PruneCollinear(&hull);

    Frustum_t& volume = shadow->volume;
    std::int32_t planes = 0;
    // One plane per hull edge, parallel to the light. The hull runs counterclockwise, so (-e.y,
    // e.x) points inward: edge (2, 0) gives (0, 2). The basis has no translation, so the normal
    // can go through the point transform. Planes are not normalized; inside means a value of zero
    // or more.
    for (std::int32_t i = 1; i < hull.count && planes < 12; ++i) {
        const Vec4_t e{hull.points[i].x - hull.points[i - 1].x, hull.points[i].y - hull.points[i - 1].y, 0.0f, 0.0f};
        const Vec4_t normal = ShadowTransformPoint(Vec4_t{-e.y, e.x, 0.0f, 1.0f}, mi);
        const Vec4_t p = ShadowTransformPoint(hull.points[i - 1], mi);
        volume.planes[planes++] =
            Plane_t{normal.x, normal.y, normal.z, -(p.x * normal.x + p.y * normal.y + p.z * normal.z)};
    }

    // The heights the scene's tiles span.
    BoundingBox_t scene;
    BoundingBox_SetEmpty(&scene);
    if (g_currentSceneWorld != nullptr)
        if (SceneTileTable_c* table = g_currentSceneWorld->GetTileTable(); table != nullptr)
            for (SceneTileTable_c::Iterator it(table); it.IsValid(); it.Advance())
                BoundingBox_AddBox(&scene, &it.Current()->bounds);
    // Without tiles, or with a horizontal light that never reaches another height, the box holds
    // just the hull points themselves.
    const bool heights = !BoundingBox_IsEmpty(&scene) && lq.y != 0.0f;
    BoundingBox_SetEmpty(&volume.box);
    for (std::int32_t i = 0; i + 1 < hull.count; ++i) {
        const Vec4_t p = ShadowTransformPoint(hull.points[i], mi);
        if (!heights) {
            BoundingBox_AddPoint(&volume.box, p.x, p.y, p.z);
            continue;
        }
        for (const float y : {scene.min.y, scene.max.y}) {
            // Slides the hull point along the light to height y. With lq = (0.6, -0.8, 0), p at
            // the origin and y = 8, t is -10 and the point (-6, 8, 0).
            const float t = (y - p.y) / lq.y;
            BoundingBox_AddPoint(&volume.box, p.x + lq.x * t, p.y + lq.y * t, p.z + lq.z * t);
        }
    }

    if (view != nullptr && view->count >= 6)
        for (std::int32_t i = 2; i < 6 && planes < 12; ++i) {
            const Plane_t& pl = view->planes[i];
            // The light leaves the view through such a plane, so a caster beyond it throws its
            // shadow farther out and can be culled. Through a plane facing the other way a shadow
            // may fall into the view, so that plane is left out.
            if (pl.a * lq.x + pl.b * lq.y + pl.c * lq.z < -0.01f) volume.planes[planes++] = pl;
        }
    volume.count = planes;

    if (hullOut != nullptr) *hullOut = hull;
    if (basisOut != nullptr) *basisOut = mi;
}

// Adds volume edges crossing the box faces, volume corners inside the box, and box edges crossing
// the volume. Box corners inside the volume are not added for themselves, so a box wholly inside
// adds nothing.
void ShadowAddBoxFrustumPoints(Vec3Array* points, const BoundingBox_t* b, const D3DXMATRIX* W,
                               const Frustum_t* volume) {
    D3DXMATRIX wi;
    MatrixInverse(&wi, W);
    Vec4_t world[8], local[8];
    for (int k = 0; k < 8; ++k) {
        world[k] = Vec4_t{volume->corners[k][0], volume->corners[k][1], volume->corners[k][2], 1.0f};
        local[k] = ShadowTransformPoint(world[k], wi);
    }
    auto toWorld = [&](const Vec4_t& p) { points->Add(ShadowTransformPoint(p, *W)); };
    for (const auto& edge : kVolEdges) VolEdgeAgainstFaces(local[edge[0]], local[edge[1]], *b, toWorld);
    for (int k = 0; k < 8; ++k)
        if (!BoundingBox_PointOutside(&local[k], b)) points->Add(world[k]);

    // In clip space the volume is itself a box, x and y from -1 to 1 and z from 0 to 1, so the
    // same face test serves for the box's edges. The volume's inverse takes the hits straight to
    // world space.
    D3DXMATRIX toClip;
    MatrixMultiply(&toClip, W, &volume->viewProj);
    Vec4_t clip[8];
    for (int k = 0; k < 8; ++k) clip[k] = ShadowTransformPoint(VolCorner(*b, k), toClip);
    BoundingBox_t clipBox;
    BoundingBox_SetEmpty(&clipBox);
    BoundingBox_AddPoint(&clipBox, -1.0f, -1.0f, 0.0f);
    BoundingBox_AddPoint(&clipBox, 1.0f, 1.0f, 1.0f);
    auto fromClip = [&](const Vec4_t& p) { points->Add(ShadowTransformPoint(p, volume->inverse)); };
    for (const auto& edge : kVolEdges) VolEdgeAgainstFaces(clip[edge[0]], clip[edge[1]], clipBox, fromClip);
}
