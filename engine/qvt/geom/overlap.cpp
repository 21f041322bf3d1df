/*
 * Answers whether two static shapes overlap and, in most cases, how to part them. Sphere pairs
 * compare centre distance with the sum of the radii. Box against triangle looks for a separating
 * axis. Sphere against triangle comes in two forms: BoundSphere_TriangleOverlap pushes along the
 * plane normal, while the penetration functions push away from the closest point found by
 * Triangle_ClosestPoint. Push-out vectors and normals carry w = 0 and contact points w = 1. Where
 * a test returns false, its output is left unwritten.
 */
#include "engine/qvt/geom/overlap.h"

#include "engine/qvt/geom/geom2d.h"
#include "engine/qvt/geom/queries.h"
#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/geom/vec.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using namespace geom;

bool BoundSphere_Overlap(Contact_t* out, const BoundSphere_t* a, const BoundSphere_t* b) {
    const Vec4_t ab = Sub(a->centre, b->centre);
    const float d = Length(ab);
    // With a at (3, 0, 0), b at the origin and both radii 2, the distance 3 is below 4; the normal
    // is (1, 0, 0) and the point (2, 0, 0).
    if (!(a->radius + b->radius > d)) return false;
    out->normal = Unit(ab);
    out->normal.w = 0.0f;
    // A meaningful contact: b's surface point facing a.
    out->point = Add(b->centre, Scale(out->normal, b->radius));
    out->point.w = 1.0f;
    return true;
}

bool BoundSphere_Penetration(Vec4_t* out, const BoundSphere_t* a, const BoundSphere_t* b) {
    const Vec4_t ab = Sub(a->centre, b->centre);
    // Positive when the spheres overlap, negative across a gap: radii of 1 with centres 1.5 apart
    // give 0.5, the distance a has to move.
    const float depth = (a->radius + b->radius) - Length(ab);
    if (!(depth > -0.02f)) return false;
    *out = Scale(Unit(ab), depth);
    out->w = 0.0f;
    return true;
}

bool BoundingBox_NearestFaceContact(Contact_t* out, const BoundingBox_t* box, Vec4_t p) {
    if (p.x > box->max.x || box->min.x > p.x || p.y > box->max.y || box->min.y > p.y || p.z > box->max.z ||
        box->min.z > p.z)
        return false;
    float best = FLT_MAX;
    int best_axis = 0;
    float best_bound = 0.0f;
    for (int face = 0; face < 6; ++face) {
        // Faces 0 to 2 are the minimum x, y, z and 3 to 5 the maximum, so face 4 is maximum y. The
        // strict comparison below lets the earlier face keep a tie.
        const int axis = face % 3;
        const float bound = face < 3 ? Get(box->min, axis) : Get(box->max, axis);
        const float diff = std::fabs(Get(p, axis) - bound);
        if (diff < best) {
            best = diff;
            best_axis = axis;
            best_bound = bound;
        }
    }
    Vec4_t point = p;
    Set(point, best_axis, best_bound);
    point.w = 1.0f;
    out->point = point;
    out->normal = Unit(Sub(point, p));
    out->normal.w = 0.0f;
    return true;
}

namespace {

// One of the nine edge-axis tests: the vertices' projections p0, p1 against
// the box's projected radius.
inline bool Separated(float p0, float p1, float rad) {
    // Two projections are enough, since both ends of the edge that formed the axis project to the
    // same value.
    return std::min(p0, p1) > rad || std::max(p0, p1) < -rad;
}

}  // namespace

// A vertex inside the box settles the matter at once. Otherwise the shapes overlap unless one of
// 13 axes separates them: nine cross products of box axes and edges, the three box axes and the
// triangle's normal.
bool Triangle_BoxOverlap(const BoundingBox_t* box, const Triangle_t* tri) {
    if (BoundingBox_ContainsPoint(tri->v0, box) || BoundingBox_ContainsPoint(tri->v1, box) ||
        BoundingBox_ContainsPoint(tri->v2, box))
        return true;
    // With the box centred on the origin, its projection on an axis is symmetric and one radius
    // describes it.
    const Vec4_t centre = Scale(Add(box->min, box->max), 0.5f);
    const Vec4_t h = Scale(Sub(box->max, box->min), 0.5f);
    const Vec4_t v0 = Sub(tri->v0, centre), v1 = Sub(tri->v1, centre), v2 = Sub(tri->v2, centre);
    const Vec4_t f0 = Sub(v1, v0), f1 = Sub(v2, v1), f2 = Sub(v0, v2);

    // Box axis x crossed with the edge f: projections f.z*v.y - f.y*v.z.
    auto axis_x = [&](const Vec4_t& f, const Vec4_t& a, const Vec4_t& b) {
        return Separated(f.z * a.y - f.y * a.z, f.z * b.y - f.y * b.z, std::fabs(f.z) * h.y + std::fabs(f.y) * h.z);
    };
    auto axis_y = [&](const Vec4_t& f, const Vec4_t& a, const Vec4_t& b) {
        return Separated(-f.z * a.x + f.x * a.z, -f.z * b.x + f.x * b.z, std::fabs(f.z) * h.x + std::fabs(f.x) * h.z);
    };
    auto axis_z = [&](const Vec4_t& f, const Vec4_t& a, const Vec4_t& b) {
        return Separated(f.y * a.x - f.x * a.y, f.y * b.x - f.x * b.y, std::fabs(f.y) * h.x + std::fabs(f.x) * h.y);
    };
    // Edge by edge; for each axis the two vertices that are not the edge's
    // shared projection.
    if (axis_x(f0, v0, v2) || axis_y(f0, v0, v2) || axis_z(f0, v1, v2)) return false;
    if (axis_x(f1, v0, v2) || axis_y(f1, v0, v2) || axis_z(f1, v0, v1)) return false;
    if (axis_x(f2, v0, v1) || axis_y(f2, v0, v1) || axis_z(f2, v1, v2)) return false;

    for (int a = 0; a < 3; ++a) {
        const float p0 = Get(v0, a), p1 = Get(v1, a), p2 = Get(v2, a), ha = Get(h, a);
        // Along a box axis the shapes are apart when all three vertices lie beyond the same face.
        if (std::min({p0, p1, p2}) > ha || std::max({p0, p1, p2}) < -ha) return false;
    }

    const Vec4_t n = Cross(f0, f1);
    const float d = -Dot(n, v0);
    Vec4_t vmin, vmax;
    for (int a = 0; a < 3; ++a) {
        const float ha = Get(h, a);
        // vmin is the box corner furthest against the normal and vmax the one furthest along it.
        // If vmin is in front of the plane the whole box is; if vmax is behind, the whole box is
        // behind. A zero normal passes both tests and leaves the decision to the axes before.
        if (Get(n, a) > 0.0f) {
            Set(vmin, a, -ha);
            Set(vmax, a, ha);
        } else {
            Set(vmin, a, ha);
            Set(vmax, a, -ha);
        }
    }
    if (Dot(n, vmin) + d > 0.0f) return false;
    return Dot(n, vmax) + d >= 0.0f;
}

bool BoundSphere_TriangleOverlap(const BoundSphere_t* sphere, const Triangle_t* tri, Vec4_t* out) {
    const Vec4_t& c = sphere->centre;
    const float r = sphere->radius;
    const platform::D3DXVECTOR3 p0{tri->v0.x, tri->v0.y, tri->v0.z}, p1{tri->v1.x, tri->v1.y, tri->v1.z},
        p2{tri->v2.x, tri->v2.y, tri->v2.z};
    platform::D3DXPLANE plane;
    platform::D3DXPlaneFromPoints(&plane, &p0, &p1, &p2);
    const Vec4_t n{plane.a, plane.b, plane.c, 0.0f};
    // The plane's normal has unit length, so this is a true distance and can be compared with the
    // radius.
    const float dist = Dot(n, c) + plane.d;
    if (std::fabs(dist) > r) return false;

    const float r2 = r * r;
    // The edges go first, as a sphere may touch one while its centre projects outside the
    // triangle.
    bool contact = Segment_SphereTouch(tri->v0, tri->v1, c, r2) || Segment_SphereTouch(tri->v0, tri->v2, c, r2) ||
                   Segment_SphereTouch(tri->v1, tri->v2, c, r2);
    if (!contact) {
        const float m = LengthSq(n);
        // A triangle without area has no usable normal, so only its edges could have been touched.
        if (m <= 1e-5f) return false;
        const float s = Dot(Sub(c, tri->v0), n);
        if (s * s / m - r2 > 0.0001f) return false;
        // No edge is touched, so contact is possible only if the centre's foot on the plane lies
        // inside the triangle. Foot and triangle are flattened with the same code.
        const Vec4_t projected = Sub(c, Scale(n, s / m));
        Triangle2D_t flat;
        const std::int32_t code = Triangle_ProjectTo2D(tri, &flat);
        Vec2_t q;
        Vec4_ProjectTo2D(&q, code, &projected);
        if (!Triangle2D_ContainsPoint(q.x, q.y, &flat)) return false;
    }
    if (out != nullptr) {
        Vec4_t normal = n;
        // The push is measured from the plane even when an edge made the contact: radius 2 with
        // the centre 1.5 behind the plane gives 0.5 along the reversed normal.
        float side = Dot(n, c) + plane.d;
        if (side < 0.0f) {
            normal = Scale(normal, -1.0f);
            side = -side;
        }
        *out = Scale(Unit(normal), r - side);
        out->w = 0.0f;
    }
    return true;
}

bool BoundSphere_TrianglePenetration(const BoundSphere_t* sphere, const Triangle_t* tri, Vec4_t* out) {
    const TriangleClosest_t q = Triangle_ClosestPoint(sphere->centre, *tri);
    if (!(sphere->radius * sphere->radius > std::fabs(q.distanceSq))) return false;
    if (out != nullptr) {
        const Vec4_t away = Sub(sphere->centre, q.point);
        *out = Scale(Unit(away), sphere->radius - Length(away));
        out->w = 0.0f;
    }
    return true;
}

bool BoundSphere_TriangleListPenetration(const BoundSphere_t* sphere, const Triangle_t* triangles, std::int32_t count,
                                         Vec4_t* out) {
    if (count < 1) return false;
    float best_len = 0.0f;
    Vec4_t best{0.0f, 0.0f, 0.0f, 0.0f};
    const float r2 = sphere->radius * sphere->radius;
    for (std::int32_t i = 0; i < count; ++i) {
        const TriangleClosest_t q = Triangle_ClosestPoint(sphere->centre, triangles[i]);
        if (!(r2 > std::fabs(q.distanceSq))) continue;
        const Vec4_t away = Sub(sphere->centre, q.point);
        Vec4_t candidate = Scale(Unit(away), sphere->radius - Length(away));
        candidate.w = 0.0f;
        const float len = Length(candidate);
        if (len > best_len) {
            best_len = len;
            best = candidate;
        }
    }
    if (!(best_len > 0.0f)) return false;
    *out = best;
    return true;
}
