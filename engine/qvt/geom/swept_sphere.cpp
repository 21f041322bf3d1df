/*
 * Finds where a moving sphere first touches a still sphere, the inside of a larger sphere, or
 * triangles. The triangle entry points all go through SweepCorners, which gathers candidate hits
 * in a NearestHit and accepts the nearest only if it lies within the move. The list and batch
 * sweeps then shorten the move to each accepted contact, so a later triangle must be closer to
 * replace it. No state is kept between calls.
 */
#include "engine/qvt/geom/swept_sphere.h"

#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/geom/vec.h"

#include <cmath>

using namespace geom;

namespace swept_sphere_impl {

// The sweep of one triangle given by its corners; the masks hold the bits of
// this triangle only (bit k for corner k or edge k). Returns whether a
// contact counts, with the displacement to it.
bool SweepCorners(Contact_t* out, Vec4_t* displacement, const Vec4_t v[3], const Vec4_t& c, float r, const Vec4_t& move,
                  std::uint32_t vertexSkip, std::uint32_t edgeSkip) {
    Triangle_t tri{v[0], v[1], v[2]};
    // Cheap rejection before the seven or so ray tests; it ignores the move's direction, so
    // passing it does not promise a contact.
    if (!SweptSphere_TriangleReach(&tri, c, r, move)) return false;
    const float moveLength = Length(move);
    const Ray_t ray{c, Unit(move)};
    // NearestHit works with displacements from c, so best is how far the centre travels, not a
    // point on the triangle.
    NearestHit nearest{c, Vec4_t{10000.0f, 10000.0f, 10000.0f, 0.0f}};
    Contact_t hit;
    for (int k = 0; k < 3; ++k) {
        if (vertexSkip & (1u << k)) continue;
        const BoundSphere_t s{v[k], r};
        nearest.Consider(Ray_SphereContact(&hit, &s, &ray), hit);
    }
    for (int k = 0; k < 3; ++k) {
        if (edgeSkip & (1u << k)) continue;
        const Cylinder_t cyl{v[k], Sub(v[(k + 1) % 3], v[k]), r};
        nearest.Consider(Ray_CylinderContact(&hit, &ray, &cyl), hit);
    }
    const Vec4_t n = Unit(Cross(Sub(v[1], v[0]), Sub(v[2], v[0])));
    const Vec4_t up = Scale(n, r);
    const Triangle_t front{Add(v[0], up), Add(v[1], up), Add(v[2], up)};
    nearest.Consider(Ray_TriangleContact(&hit, &ray, &front), hit);
    const Triangle_t back{Sub(v[0], up), Sub(v[1], up), Sub(v[2], up)};
    if (Ray_TriangleContact(&hit, &ray, &back)) {
        const Vec4_t d = Sub(hit.point, c);
        // Displacements lie along the ray, so a negative dot product means the current best is on
        // the other side of c from this hit, and length alone would not decide between them.
        if (LengthSq(d) < LengthSq(nearest.best) || Dot(d, nearest.best) < 0.0f) nearest.Take(d, hit.normal);
    }
    const float along = Dot(ray.direction, nearest.best);
    // Both limits are strict: a contact at the very start or exactly at the end of the move does
    // not count. The list sweeps rely on this, since an equally distant later triangle then leaves
    // the earlier index in place.
    if (!nearest.found || !(along > 0.0f) || !(along < moveLength)) return false;
    // Steps from the centre at contact back to the surface. A sphere of radius 1 at z = 5 moving
    // by -10 in z onto a triangle in z = 0 meets the raised face at z = 1, so best is -4 and the
    // point is at z = 0.
    out->point = Sub(Add(c, nearest.best), Scale(nearest.normal, r));
    out->point.w = 1.0f;
    out->normal = nearest.normal;
    out->normal.w = 0.0f;
    *displacement = nearest.best;
    return true;
}

// Written as a negated comparison so that a NaN length also counts as no move; callers must check
// this before normalising the move.
bool ZeroMove(const Vec4_t& move) { return !(LengthSq(move) > 0.0f); }

Vec4_t CornerOf(const ColMeshVertex_t& v) { return Vec4_t{v.x, v.y, v.z, 1.0f}; }

}  // namespace swept_sphere_impl

using namespace swept_sphere_impl;

bool SweptSphere_SphereContact(Contact_t* out, const BoundSphere_t* a, Vec4_t move, const BoundSphere_t* b) {
    if (ZeroMove(move)) return false;
    const float moveSq = LengthSq(move);
    const float gap = Length(Sub(a->centre, b->centre)) - (a->radius + b->radius);
    // The gap is squared only when it is not clearly negative, because the square of an overlap
    // would look like a distance still to cover.
    if (gap >= -0.0001f && gap * gap > moveSq) return false;
    const Vec4_t n = Unit(move);
    const Vec4_t d = Sub(b->centre, a->centre);
    const float p = Dot(d, n);
    if (p <= 0.0f) return false;
    // f is the squared distance from b's centre to the path. With radii 1 and 2, centres 10 apart
    // and a straight move of 8: f = 0, s = 9, dist = 10 - 3 = 7, which is within the move.
    const float f = LengthSq(d) - p * p;
    const float s = (a->radius + b->radius) * (a->radius + b->radius);
    if (f >= s) return false;
    const float t = s - f;
    const float dist = p - std::sqrt(t);
    if (dist > std::sqrt(moveSq)) return false;
    const Vec4_t at = Add(a->centre, Scale(n, dist));
    Vec4_t normal = Unit(Sub(at, b->centre));
    normal.w = 0.0f;
    out->normal = normal;
    out->point = Sub(at, Scale(normal, a->radius));
    out->point.w = 1.0f;
    return true;
}

bool SweptSphere_InsideSphereContact(Contact_t* out, const BoundSphere_t* a, Vec4_t move, const BoundSphere_t* b) {
    if (ZeroMove(move)) return false;
    if (a->radius >= b->radius) return false;
    const Vec4_t d = Sub(b->centre, a->centre);
    if (a->radius + Length(d) > b->radius) return false;
    if (Dot(move, d) > 0.0f) return false;
    // While a stays inside b, its centre stays within this distance of b's centre, so the sweep
    // becomes a ray leaving a sphere of radius big.
    const float big = b->radius - a->radius;
    const Vec4_t n = Unit(move);
    const float p = Dot(n, d);
    const float disc = big * big - LengthSq(d) + p * p;
    if (disc < 0.0f) return false;
    float t = p - std::sqrt(disc);
    if (t < 0.0f) {
        // From inside, the first root normally lies behind the start and this one is the exit.
        // Radii 1 and 5 with a common centre give big = 4 and roots -4 and 4, so a move of 6
        // touches after 4.
        t = p + std::sqrt(disc);
        if (t < 0.0f) return false;
    }
    if (t > Length(move)) return false;
    Vec4_t normal = Unit(Sub(d, Scale(n, t)));
    normal.w = 0.0f;
    out->normal = normal;
    out->point = Sub(b->centre, Scale(normal, b->radius));
    out->point.w = 1.0f;
    return true;
}

bool SweptSphere_TriangleReach(const Triangle_t* triangle, Vec4_t centre, float radius, Vec4_t move) {
    const Vec4_t g = Scale(Add(Add(triangle->v0, triangle->v1), triangle->v2), 0.333333f);
    float r2 = LengthSq(Sub(g, triangle->v0));
    r2 = std::fmax(r2, LengthSq(Sub(g, triangle->v1)));
    r2 = std::fmax(r2, LengthSq(Sub(g, triangle->v2)));
    // Treats the triangle as a sphere around its centroid. A centroid 10 away with corner distance
    // 2 and a move of 5 leaves 3, out of reach for radius 1.
    return Length(Sub(g, centre)) - std::sqrt(r2) - Length(move) <= radius;
}

bool SweptSphere_TriangleReach(const BoundSphere_t* sphere, const Triangle_t* triangle, Vec4_t move) {
    return SweptSphere_TriangleReach(triangle, sphere->centre, sphere->radius, move);
}

bool SweptSphere_TriangleContact(Contact_t* out, const Triangle_t* triangle, const BoundSphere_t* sphere, Vec4_t move) {
    if (ZeroMove(move)) return false;
    const Vec4_t v[3] = {triangle->v0, triangle->v1, triangle->v2};
    Vec4_t displacement;
    return SweepCorners(out, &displacement, v, sphere->centre, sphere->radius, move, 0, 0);
}

std::int32_t SweptSphere_TriangleListContact(Contact_t* out, const Triangle_t* triangles, std::int32_t count,
                                             const BoundSphere_t* sphere, Vec4_t move) {
    std::int32_t result = -1;
    for (std::int32_t i = 0; i < count; ++i) {
        if (ZeroMove(move)) break;
        const Vec4_t v[3] = {triangles[i].v0, triangles[i].v1, triangles[i].v2};
        Vec4_t displacement;
        if (SweepCorners(out, &displacement, v, sphere->centre, sphere->radius, move, 0, 0)) {
            result = i;
            // Only contacts nearer than this one can now succeed. With contacts at 6 and then 4
            // along a move of 10, the second wins; out is untouched by triangles that fail.
            move = displacement;
        }
    }
    return result;
}

std::int32_t SweptSphere_TriBatchContact(Contact_t* out, const TriBatch_t* batch, const BoundSphere_t* sphere,
                                         Vec4_t move) {
    std::int32_t result = -1;
    // Each triangle owns three bits in each mask, so eight triangles take 24 of the 32 bits.
    for (std::int32_t i = 0; i < batch->count && i < 8; ++i) {
        if (ZeroMove(move)) break;
        const ColMeshTri_t& t = batch->triangles[i];
        const Vec4_t v[3] = {CornerOf(batch->vertices[t.index0]), CornerOf(batch->vertices[t.index1]),
                             CornerOf(batch->vertices[t.index2])};
        // Triangle 2 reads bits 6 to 8. Skipping a shared corner or edge depends on the triangles
        // being swept in ascending order, so that the one which tests it has already had its turn.
        const std::uint32_t vertexSkip = (batch->vertexSkipMask >> (3 * i)) & 7u;
        const std::uint32_t edgeSkip = (batch->edgeSkipMask >> (3 * i)) & 7u;
        Vec4_t displacement;
        if (SweepCorners(out, &displacement, v, sphere->centre, sphere->radius, move, vertexSkip, edgeSkip)) {
            result = i;
            move = displacement;
        }
    }
    return result;
}
