/*
 * Intersects rays, lines and segments with planes, boxes, triangles, spheres and open cylinders,
 * working from the arguments alone with no stored state. LineMeetsTriangle does the shared
 * triangle work for the fraction and the list contact, while Ray_TriangleHit runs the same steps
 * for front faces only. Contact records are written only once a hit is certain, so a miss leaves
 * them as they were.
 */
#include "engine/qvt/geom/ray_variants.h"

#include "engine/qvt/geom/vec.h"

#include <cmath>

using namespace geom;

bool Segment_PlaneIntersect(Vec4_t p, Vec4_t q, const Plane_t* plane, Vec4_t* out) {
    const Vec4_t n{plane->a, plane->b, plane->c, 0.0f};
    const Vec4_t pq = Sub(q, p);
    // t solves n.(p + t*pq) + d = 0. With the plane z = 2, p at z = 0 and q at z = 4 this is 2 / 4
    // = 0.5.
    const float t = -(Dot(n, p) + plane->d) / Dot(n, pq);
    if (t < 0.0f || t > 1.0f) return false;
    if (out != nullptr) *out = Add(p, Scale(pq, t));
    return true;
}

bool Ray_BoxOverlap(const Vec4_t& o, const Vec4_t& d, const Vec4_t& boxMin, const Vec4_t& boxMax) {
    const Vec4_t e = Scale(Sub(boxMax, boxMin), 0.5f);
    const Vec4_t D = Sub(o, Scale(Add(boxMax, boxMin), 0.5f));
    // Beyond a face and not moving back towards it means a miss. The >= also covers a ray parallel
    // to the slab, whose direction component is zero.
    for (int a = 0; a < 3; ++a)
        if (std::fabs(Get(D, a)) > Get(e, a) && Get(D, a) * Get(d, a) >= 0.0f) return false;
    // The remaining separating axes are d crossed with each box axis. Both sides of each
    // comparison scale with the length of d, so the direction need not be unit.
    const Vec4_t W = Cross(d, D);
    if (std::fabs(W.x) > e.y * std::fabs(d.z) + e.z * std::fabs(d.y)) return false;
    if (std::fabs(W.y) > e.x * std::fabs(d.z) + e.z * std::fabs(d.x)) return false;
    if (std::fabs(W.z) > e.x * std::fabs(d.y) + e.y * std::fabs(d.x)) return false;
    return true;
}

namespace ray_variants_impl {

// The barycentric walk shared by the fraction and the list contact: false
// when the line misses the triangle; det made positive (back side noted).
struct LineTriangle {
    // q, u and v are complete only after a true return, as an early miss leaves q and v unset. u
    // and v are scaled by det, so the inside test is u >= 0, v >= 0 and u + v <= det, without a
    // division.
    Vec4_t e1, e2, q;
    float det, u, v;
    bool back;
};

bool LineMeetsTriangle(const Vec4_t& a, const Vec4_t& d, const Vec4_t& v0, const Vec4_t& v1, const Vec4_t& v2,
                       LineTriangle* r) {
    r->e1 = Sub(v1, v0);
    r->e2 = Sub(v2, v0);
    const Vec4_t p = Cross(d, r->e2);
    r->det = Dot(p, r->e1);
    Vec4_t s;
    r->back = !(r->det > 0.0f);
    if (!r->back) {
        s = Sub(a, v0);
    } else {
        r->det = -r->det;
        // Flipping s together with det flips u, q and v too, so one set of range checks serves
        // both sides and Dot(e2, q) / det keeps its sign as a distance along d.
        s = Sub(v0, a);
    }
    r->u = Dot(s, p);
    if (r->u < 0.0f || r->u > r->det) return false;
    r->q = Cross(s, r->e1);
    r->v = Dot(r->q, d);
    return !(r->v < 0.0f || r->u + r->v > r->det);
}

}  // namespace ray_variants_impl

using namespace ray_variants_impl;

float Segment_TriangleFraction(const Vec4_t& a, const Vec4_t& b, Vec4_t v0, const Vec4_t& v1, const Vec4_t& v2) {
    const Vec4_t ab = Sub(b, a);
    const float length = Length(ab);
    const Vec4_t d = Scale(ab, 1.0f / length);
    LineTriangle r;
    if (!LineMeetsTriangle(a, d, v0, v1, v2, &r)) return 1.0f;
    const Vec4_t n = Unit(Cross(r.e1, r.e2));
    // d is unit, so t is a distance to the triangle's plane; dividing by the segment length makes
    // it a fraction. A plane 1 away on a segment of length 4 gives 0.25.
    const float t = (Dot(n, v0) - Dot(n, a)) / Dot(n, d);
    return std::fabs(t) / length;
}

bool Segment_TriangleListContact(Contact_t* out, const Triangle_t** triangle, const Vec4_t& a, const Vec4_t& b,
                                 const Triangle_t* triangles, std::int32_t count, const float normal[3],
                                 float startValue) {
    if (std::fabs(startValue) < 0.001f) return false;
    const Vec4_t ab = Sub(b, a);
    const Vec4_t n{normal[0], normal[1], normal[2], 0.0f};
    // Fraction at which the segment crosses the common plane: a start value of 2 with Dot(n, ab) =
    // -4 gives 0.5. A parallel segment divides a non-zero value by zero, and the resulting
    // infinity fails the range check.
    const float f = -startValue / Dot(n, ab);
    if (f < 0.0f || f > 1.0f) return false;
    const Vec4_t d = Unit(Vec4_t{ab.x, ab.y, ab.z, 0.0f});
    *triangle = nullptr;
    // Array order is enough here: the triangles share one plane, so the line meets them at a
    // single point and no later hit could be nearer.
    for (std::int32_t i = 0; i < count; ++i) {
        const Triangle_t& tri = triangles[i];
        LineTriangle r;
        if (!LineMeetsTriangle(a, d, tri.v0, tri.v1, tri.v2, &r)) continue;
        const float t = Dot(r.e2, r.q) / r.det;
        if (!(t > 0.0f)) continue;
        out->point = Add(a, Scale(d, t));
        Vec4_t facing = Unit(Cross(r.e1, r.e2));
        if (r.back) facing = Scale(facing, -1.0f);
        out->normal = Vec4_t{facing.x, facing.y, facing.z, 0.0f};
        *triangle = &tri;
        return true;
    }
    return false;
}

bool Ray_SphereHit(Contact_t* out, const Ray_t* ray, Vec4_t centre, float radius) {
    const Vec4_t L = Sub(centre, ray->origin);
    const float tca = Dot(ray->direction, L);
    if (tca < 0.0f) return false;
    // Squared half chord, valid only for a unit direction. A centre 5 straight ahead with radius 2
    // gives 25 - 25 + 4 = 4, so t = 5 - 2 = 3.
    const float disc = tca * tca - LengthSq(L) + radius * radius;
    if (disc < 0.0f) return false;
    const float t = tca - std::sqrt(disc);
    out->point = Add(ray->origin, Scale(ray->direction, t));
    out->normal = Sub(out->point, centre);
    return true;
}

bool Ray_OpenCylinderHit(Contact_t* out, const Ray_t* ray, Vec4_t base, Vec4_t axis, float radius) {
    const Vec4_t& o = ray->origin;
    const Vec4_t& d = ray->direction;
    const Vec4_t n = Cross(d, axis);
    const float nn = LengthSq(n);
    if (nn <= 0.0f) return false;
    const Vec4_t rc = Sub(o, base);
    const float along = Dot(rc, n);
    // along / |n| is the distance between the ray's line and the axis line; comparing squares
    // avoids a root and a division.
    if (along * along > radius * radius * nn) return false;
    const float t0 = -Dot(Cross(rc, axis), n) / nn;
    const Vec4_t O = Unit(Cross(n, axis));
    const float s = std::sqrt(radius * radius - along * along / nn);
    // s is half the chord in the cross-section, and dividing by Dot(O, d) turns it into a length
    // along the ray. Only the nearer wall crossing is tried.
    const float t = t0 - std::fabs(s / Dot(O, d));
    const Vec4_t P = Add(o, Scale(d, t));
    const float h = Dot(Sub(P, base), axis);
    if (h < 0.0f || Dot(Sub(P, Add(base, axis)), axis) > 0.0f) return false;
    out->point = P;
    // h carries the axis length as a factor, so h / LengthSq(axis) is the fraction along the axis:
    // with axis length 2 and a hit 0.5 above the base, h = 1 and the fraction is 0.25.
    out->normal = Sub(P, Add(base, Scale(axis, h / LengthSq(axis))));
    return true;
}

bool Ray_TriangleHit(Contact_t* out, const Ray_t* ray, const Triangle_t* triangle) {
    const Vec4_t e1 = Sub(triangle->v1, triangle->v0);
    const Vec4_t e2 = Sub(triangle->v2, triangle->v0);
    const Vec4_t p = Cross(ray->direction, e2);
    const float det = Dot(e1, p);
    // Drops back faces and near-parallel rays together. det also grows with the triangle's area,
    // so the threshold depends on scale.
    if (det < 0.001f) return false;
    const Vec4_t s = Sub(ray->origin, triangle->v0);
    const float u = Dot(s, p);
    if (u < 0.0f || u > det) return false;
    const Vec4_t q = Cross(s, e1);
    const float v = Dot(ray->direction, q);
    if (v < 0.0f || u + v > det) return false;
    const float t = Dot(e2, q) / det;
    if (t <= 0.0f) return false;
    out->point = Add(ray->origin, Scale(ray->direction, t));
    out->normal = Cross(e1, e2);
    return true;
}
