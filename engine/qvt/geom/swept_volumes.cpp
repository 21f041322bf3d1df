/*
 * Sweeps a sphere against axis-aligned boxes, cylinders and oriented boxes, and computes the push
 * that separates a sphere from a cylinder wall. The box sweep casts a ray against the box grown by
 * the radius and keeps the nearest hit, and the moving box reuses it with the move reversed. Both
 * cylinder sweeps solve one quadratic in CylinderTime and differ in the touching distance and the
 * normal's direction. The oriented box test only answers whether a touch occurs. Nothing is stored
 * between calls.
 */
#include "engine/qvt/geom/swept_volumes.h"

#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/geom/vec.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using namespace geom;

namespace swept_volumes_impl {

bool NoMove(const Vec4_t& m) { return !(LengthSq(m) > 0.0f); }

// The part of v perpendicular to the unit axis a.
Vec4_t Perpendicular(const Vec4_t& v, const Vec4_t& a) { return Sub(v, Scale(a, Dot(v, a))); }

// The cylinder sweep of both sides: R the distance from the axis at which
// the centre touches. False without a contact in [0, 1].
bool CylinderTime(float* t_out, Vec4_t* pp_out, Vec4_t* mp_out, const BoundSphere_t* sphere, const Vec4_t& move,
                  const Cylinder_t* cylinder, float big) {
    // Removing the axial parts reduces the problem to a point moving against a circle. The axis
    // length and end caps play no part, so the cylinder acts as endless.
    const Vec4_t a = Unit(cylinder->axis);
    const Vec4_t pp = Perpendicular(Sub(sphere->centre, cylinder->base), a);
    const Vec4_t mp = Perpendicular(move, a);
    const float qa = LengthSq(mp);
    if (!(qa > 0.0f)) return false;  // parallel to the axis: the distance never changes
    const float qb = 2.0f * Dot(mp, pp);
    const float qk = LengthSq(pp) - big * big;
    // Coefficients of |pp + t*mp|^2 = big^2. With pp = 5, mp = -10 along one line and big = 3: qa
    // = 100, qb = -100, qk = 16, disc = 3600 and t = (100 - 60) / 200 = 0.2.
    const float disc = qb * qb - 4.0f * qa * qk;
    if (disc < 0.0f) return false;
    const float s = std::sqrt(disc);
    float t = (-qb - s) / (2.0f * qa);
    if (t >= 0.0f) {
        if (t > 1.0f) return false;
    } else {
        // The nearer root is behind the start, so the later one is tried. For a centre that begins
        // within big this is the way out, which is the wall contact the inside sweep needs: pp =
        // 0, mp = 8, big = 4 gives -0.5 and then 0.5.
        t = (s - qb) / (2.0f * qa);
        if (t < 0.0f || t > 1.0f) return false;
    }
    *t_out = t;
    *pp_out = pp;
    *mp_out = mp;
    return true;
}

}  // namespace swept_volumes_impl

using namespace swept_volumes_impl;

bool SweptSphere_BoxContact(Contact_t* out, const BoundSphere_t* sphere, const BoundingBox_t* box, Vec4_t m) {
    if (NoMove(m)) return false;
    const Vec4_t c = sphere->centre;
    const float r = sphere->radius;
    const Vec4_t end = Add(c, m);
    for (int a = 0; a < 3; ++a) {
        // Bounds of the whole sweep on one axis, radius included; a gap on a single axis rules out
        // contact.
        const float lo = std::min(Get(c, a), Get(end, a)) - r, hi = std::max(Get(c, a), Get(end, a)) + r;
        if (Get(box->max, a) < lo || hi < Get(box->min, a)) return false;
    }
    const Ray_t ray{c, Unit(m)};
    // The search starts from the move itself as the best displacement. FLT_MIN matters only for
    // components at or near zero, as larger ones absorb it.
    NearestHit nearest{c, Vec4_t{m.x + FLT_MIN, m.y + FLT_MIN, m.z + FLT_MIN, m.w + FLT_MIN}};
    Contact_t hit;
    const Vec4_t& lo = box->min;
    const Vec4_t& hi = box->max;
    const Vec4_t corner[8] = {
        Point(lo.x, lo.y, lo.z), Point(hi.x, hi.y, hi.z), Point(hi.x, lo.y, lo.z), Point(lo.x, hi.y, lo.z),
        Point(lo.x, lo.y, hi.z), Point(lo.x, hi.y, hi.z), Point(hi.x, lo.y, hi.z), Point(hi.x, hi.y, lo.z),
    };
    for (const Vec4_t& k : corner) {
        const BoundSphere_t s{k, r};
        nearest.Consider(Ray_SphereContact(&hit, &s, &ray), hit);
    }
    // Index pairs into corner, four edges along each axis. Corner 0 is the minimum and corner 1
    // the maximum; reordering the corners means rewriting this table.
    static constexpr int kEdges[12][2] = {{0, 2}, {0, 3}, {0, 4}, {1, 5}, {1, 6}, {1, 7},
                                          {5, 3}, {5, 4}, {7, 3}, {6, 4}, {6, 2}, {7, 2}};
    for (const auto& e : kEdges) {
        const Cylinder_t cyl{corner[e[0]], Sub(corner[e[1]], corner[e[0]]), r};
        nearest.Consider(Ray_CylinderContact(&hit, &ray, &cyl), hit);
    }
    for (int a = 0; a < 3; ++a) {
        // Grown along one axis at a time. Growing all three together would square off the rounded
        // corners: with radius 1 the new corner would sit about 1.73 from the old one.
        BoundingBox_t grown = *box;
        Set(grown.min, a, Get(box->min, a) - r);
        Set(grown.max, a, Get(box->max, a) + r);
        nearest.Consider(Ray_BoxContact(&hit, &ray, &grown), hit);
    }
    const float along = Dot(ray.direction, nearest.best);
    // A contact at the very start counts, one exactly at the end of the move does not.
    if (!nearest.found || along < 0.0f || Length(m) <= along) return false;
    out->normal = nearest.normal;
    out->normal.w = 0.0f;
    out->point = Sub(Add(c, nearest.best), Scale(nearest.normal, r));
    out->point.w = 1.0f;
    return true;
}

bool SweptBox_SphereContact(Contact_t* out, const BoundingBox_t* box, const BoundSphere_t* sphere, Vec4_t move) {
    // Seen from the box, the sphere moves the opposite way. The contact point therefore stays
    // relative to the box's starting position, and only the normal is turned round.
    if (!SweptSphere_BoxContact(out, sphere, box, Scale(move, -1.0f))) return false;
    out->normal = Scale(out->normal, -1.0f);
    return true;
}

bool SweptSphere_CylinderContact(Contact_t* out, const BoundSphere_t* sphere, Vec4_t move, const Cylinder_t* cylinder) {
    float t;
    Vec4_t pp, mp;
    if (!CylinderTime(&t, &pp, &mp, sphere, move, cylinder, sphere->radius + cylinder->radius)) return false;
    // This point is the sphere's centre at contact, not the touched spot on the wall, unlike the
    // box sweep's point.
    out->point = Add(sphere->centre, Scale(move, t));
    out->point.w = 1.0f;
    out->normal = Unit(Add(pp, Scale(mp, t)));
    out->normal.w = 0.0f;
    return true;
}

bool SweptSphere_InsideCylinderContact(Contact_t* out, const BoundSphere_t* sphere, Vec4_t move,
                                       const Cylinder_t* cylinder) {
    const float big = cylinder->radius - sphere->radius;
    // A sphere about as wide as the cylinder has no room to move before touching, and is refused.
    if (big < 0.0001f) return false;
    float t;
    Vec4_t pp, mp;
    if (!CylinderTime(&t, &pp, &mp, sphere, move, cylinder, big)) return false;
    out->point = Add(sphere->centre, Scale(move, t));
    out->point.w = 1.0f;
    // pp + t*mp points from the axis to the centre, so the sign change makes the normal face
    // inwards.
    out->normal = Scale(Unit(Add(pp, Scale(mp, t))), -1.0f);
    out->normal.w = 0.0f;
    return true;
}

bool BoundSphere_CylinderPenetration(const BoundSphere_t* sphere, const Cylinder_t* cylinder, Vec4_t* out,
                                     bool skipInside) {
    // Touching distance between centre and axis. Radii 1 and 3 with the centre 3.5 from the axis
    // give a push of 0.5 away from it; exact touching returns true with a zero push.
    const float big = sphere->radius + cylinder->radius;
    const Vec4_t pp = Perpendicular(Sub(sphere->centre, cylinder->base), Unit(cylinder->axis));
    const float d2 = LengthSq(pp);
    if (d2 > big * big) return false;
    if (skipInside && d2 <= cylinder->radius * cylinder->radius) return false;
    if (!(d2 > 0.0f)) return false;  // on the axis: no direction to push in
    *out = Scale(Unit(pp), big - std::sqrt(d2));
    out->w = 0.0f;
    return true;
}

bool BoundSphere_InsideCylinderPenetration(const BoundSphere_t* sphere, const Cylinder_t* cylinder, Vec4_t* out,
                                           bool skipOutside) {
    const float big = cylinder->radius - sphere->radius;
    if (big <= 0.0f) return false;
    const Vec4_t pp = Perpendicular(Sub(sphere->centre, cylinder->base), Unit(cylinder->axis));
    const float d2 = LengthSq(pp);
    // Past this check d2 is at least big * big, which is above zero, so the direction in pp
    // exists. The length below is zero or negative and so pushes towards the axis: radii 5 and 1
    // at distance 4.5 give -0.5.
    if (d2 < big * big) return false;
    if (skipOutside && d2 >= cylinder->radius * cylinder->radius) return false;
    *out = Scale(Unit(pp), big - std::sqrt(d2));
    out->w = 0.0f;
    return true;
}

bool SweptSphere_OrientedBoxTouch(const OrientedBox_t* box, const BoundSphere_t* sphere, Vec4_t move) {
    // In the box's frame the squared distance from the moving centre to the
    // box is, between the times at which a coordinate crosses a face plane,
    // a quadratic in t over the coordinates beyond their half extents.
    float c[3], v[3];
    const Vec4_t rel = Sub(sphere->centre, Point(box->centre[0], box->centre[1], box->centre[2]));
    for (int k = 0; k < 3; ++k) {
        const Vec4_t axis{box->axis[k][0], box->axis[k][1], box->axis[k][2], 0.0f};
        // Plain dot products give box coordinates only if the three axes are unit length and
        // perpendicular.
        c[k] = Dot(rel, axis);
        v[k] = Dot(move, axis);
    }
    const float r2 = sphere->radius * sphere->radius;
    // Room for the two ends plus at most two face crossings on each of three axes.
    float cuts[8] = {0.0f, 1.0f};
    int n = 2;
    for (int k = 0; k < 3; ++k) {
        if (v[k] == 0.0f) continue;
        for (float face : {box->half[k], -box->half[k]}) {
            const float t = (face - c[k]) / v[k];
            if (t > 0.0f && t < 1.0f) cuts[n++] = t;
        }
    }
    // At most eight times, sorted in place (std::sort's branch for long
    // ranges, never taken here, reads to the optimiser as an overrun).
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && cuts[j] < cuts[j - 1]; --j) std::swap(cuts[j], cuts[j - 1]);
    for (int i = 0; i + 1 < n; ++i) {
        const float t0 = cuts[i], t1 = cuts[i + 1];
        // No face plane is crossed inside an interval, so the axes found outside at its middle are
        // outside throughout it.
        const float mid = 0.5f * (t0 + t1);
        // d(t)^2 = qa t^2 + qb t + qc over the axes outside at mid.
        float qa = 0.0f, qb = 0.0f, qc = -r2;
        for (int k = 0; k < 3; ++k) {
            const float at = c[k] + v[k] * mid;
            if (std::fabs(at) <= box->half[k]) continue;
            const float s = at > 0.0f ? 1.0f : -1.0f;
            // base + rate * t is the distance beyond the face. For c = 5, v = -10, half extent 1
            // and radius 1, the interval 0..0.4 gives qa = 100, qb = -80, qc = 15 and t = 0.3,
            // where the centre is at 2.
            const float base = s * c[k] - box->half[k], rate = s * v[k];
            qa += rate * rate;
            qb += 2.0f * rate * base;
            qc += base * base;
        }
        // Already within the radius when the interval begins. With no axis outside, only -r2
        // remains, so a centre inside the box also ends here.
        if (qa * t0 * t0 + qb * t0 + qc <= 0.0f) return true;
        // Without a t^2 term the distance is constant over the interval, and the check at t0 has
        // already settled it.
        if (!(qa > 0.0f)) continue;
        const float disc = qb * qb - 4.0f * qa * qc;
        if (disc < 0.0f) continue;
        // Only the smaller root is an approach; at the larger one the sphere is leaving. A touch
        // exactly at t = 1 is not counted here.
        const float t = (-qb - std::sqrt(disc)) / (2.0f * qa);
        if (t >= t0 && t <= t1 && t < 1.0f) return true;
    }
    return false;
}
