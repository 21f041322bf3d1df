/*
 * Finds where a ray or segment first meets a shape, mostly by solving for a parameter along the
 * direction and rebuilding the point from it. The triangle tests share one intersection routine
 * and one normal routine, the cylinder falls back on a cap test when its side is missed, and box
 * clipping is built from single slab steps. Contact records are written only on a hit, so a caller
 * must check the result first. The sphere and cylinder solutions rely on a unit direction.
 */
#include "engine/qvt/geom/ray_tests.h"

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/geom/vec.h"

#include <cmath>

using namespace geom;

float Ray_SphereDistance(const BoundSphere_t* sphere, const Ray_t* ray) {
    const Vec4_t l = Sub(sphere->centre, ray->origin);
    const float r2 = sphere->radius * sphere->radius, l2 = LengthSq(l);
    // The origin is strictly inside. This must precede the tca test, which would otherwise report
    // a miss from inside with the centre behind.
    if (r2 > l2) return 0.0f;
    // tca is the distance along the ray to the point nearest the centre, and q below is the square
    // of half the chord. A centre 5 straight ahead with radius 2 gives tca = 5, q = 4 and an entry
    // at 3.
    const float tca = Dot(ray->direction, l);
    if (tca < 0.0f) return -1.0f;
    const float q = r2 - l2 + tca * tca;
    if (q < 0.0f) return -1.0f;
    return tca - std::sqrt(q);
}

bool Ray_SphereContact(Contact_t* out, const BoundSphere_t* sphere, const Ray_t* ray) {
    const Vec4_t l = Sub(sphere->centre, ray->origin);
    const float tca = Dot(ray->direction, l);
    if (tca < 0.0f) return false;
    const float disc = tca * tca - LengthSq(l) + sphere->radius * sphere->radius;
    if (disc < 0.0f) return false;
    // Takes the smaller root without an inside test. From 1 before the centre of a radius 3
    // sphere, tca = 1 and disc = 9, so t = -2.
    const float t = tca - std::sqrt(disc);
    out->point = Add(ray->origin, Scale(ray->direction, t));
    out->point.w = 1.0f;
    out->normal = Unit(Sub(out->point, sphere->centre));
    out->normal.w = 0.0f;
    return true;
}

// Picks, per axis, the one face plane the origin is outside of, takes the farthest of those
// crossings as the entry, and checks that the point there lies within the other two extents. The
// ray has no far limit.
bool Ray_BoxContact(Contact_t* out, const Ray_t* ray, const BoundingBox_t* box) {
    enum Side { kMin, kMax, kMiddle };
    Side side[3];
    float candidate[3] = {0, 0, 0};
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
        const float o = Get(ray->origin, a);
        if (o < Get(box->min, a)) {
            side[a] = kMin;
            candidate[a] = Get(box->min, a);
            inside = false;
        } else if (o > Get(box->max, a)) {
            side[a] = kMax;
            candidate[a] = Get(box->max, a);
            inside = false;
        } else {
            side[a] = kMiddle;
        }
    }
    if (inside) {
        out->point = ray->origin;
        // The normal is unit only if the ray direction is.
        out->normal = Scale(ray->direction, -1.0f);
        return true;
    }
    float tmax[3];
    for (int a = 0; a < 3; ++a) {
        const float d = Get(ray->direction, a);
        // An axis that cannot supply the entry face gets -1: the origin is already between its
        // planes, or the ray runs parallel to them. If no axis supplies one, the negative maximum
        // below becomes a miss.
        tmax[a] = (side[a] != kMiddle && d != 0.0f) ? (candidate[a] - Get(ray->origin, a)) / d : -1.0f;
    }
    int hit = 0;
    // The ray is inside only after crossing the last of its planes, hence the largest value. The
    // strict comparison gives an exact tie, such as an edge hit, to the lowest axis.
    for (int a = 1; a < 3; ++a)
        if (tmax[a] > tmax[hit]) hit = a;
    if (tmax[hit] < 0.0f) return false;
    Vec4_t point{0.0f, 0.0f, 0.0f, 1.0f};
    for (int a = 0; a < 3; ++a) {
        if (a == hit) {
            // The hit coordinate is copied from the face rather than computed, so it lies exactly
            // on the plane.
            Set(point, a, candidate[a]);
            continue;
        }
        const float v = Get(ray->origin, a) + tmax[hit] * Get(ray->direction, a);
        // Also rejects a ray that is parallel to an axis and outside the box on it, since v then
        // stays at the origin's coordinate.
        if (v < Get(box->min, a) || v > Get(box->max, a)) return false;
        Set(point, a, v);
    }
    out->point = point;
    out->normal = Vec4_t{0.0f, 0.0f, 0.0f, 0.0f};
    Set(out->normal, hit, side[hit] == kMin ? -1.0f : 1.0f);
    return true;
}

// Positive den means the line enters the slab, so near may rise; negative den means it leaves, so
// far may drop. With den 10 and num 4, near becomes 0.4; with den -10 and num -8, far becomes 0.8.
// Both bounds are inputs too and must be set before the first step.
bool Segment_ClipStep(float den, float num, float& nearT, float& farT) {
    // The tolerance is the f32 0.01 compared in double precision.
    const double tolerance = 0.01f;
    if (den > 0.0f) {
        // The tolerance is applied to num, not to t. A line accepted only through it can leave
        // near above far.
        if (num > double(den) * farT + tolerance) return false;
        if (num > den * nearT) nearT = num / den;
        return true;
    }
    if (den < 0.0f) {
        if (num > double(den) * nearT + tolerance) return false;
        if (num > den * farT) farT = num / den;
        return true;
    }
    // The line is parallel to the slab, so num alone decides and no tolerance applies.
    return num <= 0.0f;
}

// Runs two opposing slabs per axis, with the box held as centre and half size. On a miss the
// bounds may already be partly narrowed, so they mean something only for a nonzero result.
std::int32_t Segment_ClipToBox(Vec4_t start, Vec4_t end, const Vec4_t& boxMin, const Vec4_t& boxMax, float& nearT,
                               float& farT) {
    const Vec4_t centre = Scale(Add(boxMin, boxMax), 0.5f);
    const Vec4_t half = Scale(Sub(boxMax, boxMin), 0.5f);
    const Vec4_t d = Sub(end, start), rel = Sub(start, centre);
    for (int a = 0; a < 3; ++a) {
        if (!Segment_ClipStep(Get(d, a), -Get(rel, a) - Get(half, a), nearT, farT)) return 0;
        if (!Segment_ClipStep(-Get(d, a), Get(rel, a) - Get(half, a), nearT, farT)) return 0;
    }
    // Near equal to far, or past it within the step tolerance, counts as a touch.
    return farT > nearT ? 2 : 1;
}

float Segment_OrientedBoxEntry(const BoundingBox_t* box, const D3DXMATRIX* m, const Ray_t* ray) {
    D3DXMATRIX inverse;
    MatrixInverse(&inverse, m);
    const Vec4_t s = Vec4_TransformPoint(ray->origin, &inverse);
    // Transforms the end point and subtracts, which gives the displacement in the box frame. An
    // affine map keeps fractions along a line, so the result also applies to the world
    // displacement.
    const Vec4_t e = Vec4_TransformPoint(Add(ray->origin, ray->direction), &inverse);
    const Vec4_t d = Sub(e, s), q = Sub(s, box->min), size = Sub(box->max, box->min);
    // Starting tmin at 0 yields 0 from inside and stops entries behind the start from being
    // reported.
    float tmin = 0.0f, tmax = 1e10f;
    for (int a = 0; a < 3; ++a) {
        const float da = Get(d, a), qa = Get(q, a), sa = Get(size, a);
        // q is measured from the min corner, so the slab runs from 0 to sa. With qa = -2, da = 4
        // and sa = 2 the range is 0.5 to 1. Directions within 1e-6 of parallel skip the division
        // and only need qa in the slab.
        if (da > 1e-6f) {
            tmin = std::fmax(tmin, -qa / da);
            tmax = std::fmin(tmax, (sa - qa) / da);
        } else if (da < -1e-6f) {
            tmin = std::fmax(tmin, (sa - qa) / da);
            tmax = std::fmin(tmax, -qa / da);
        } else if (qa < 0.0f || qa > sa) {
            return -1.0f;
        }
        if (tmin > tmax) return -1.0f;
    }
    return tmin;
}

namespace {

// Moller-Trumbore with the determinant threshold 0.001. With two_sided a back
// hit is accepted and reported through `back`. Returns t or a negative value
// for a miss.
bool RayTriangle(const Vec4_t& origin, const Vec4_t& dir, const Triangle_t& tri, bool two_sided, float* t_out,
                 bool* back) {
    const Vec4_t e1 = Sub(tri.v1, tri.v0), e2 = Sub(tri.v2, tri.v0);
    const Vec4_t p = Cross(dir, e2);
    float det = Dot(e1, p);
    Vec4_t s = Sub(origin, tri.v0);
    *back = false;
    // For a back hit, det and s change sign together, so u, v and t come out as for a front hit
    // and the same range tests serve both sides.
    if (two_sided && det < 0.0f) {
        det = -det;
        s = Sub(tri.v0, origin);
        *back = true;
    }
    // Drops rays nearly parallel to the plane and, when one-sided, back hits, whose det is
    // negative. det grows with the triangle's area and the direction's length, and so does the
    // effect of this threshold.
    if (det < 0.001f) return false;
    const float u = Dot(s, p);
    // u and v are still multiplied by det, hence the comparison with det instead of 1; the single
    // division waits until the hit is certain to be within the edges.
    if (u < 0.0f || u > det) return false;
    const Vec4_t qv = Cross(s, e1);
    const float v = Dot(dir, qv);
    if (v < 0.0f || u + v > det) return false;
    const float t = Dot(e2, qv) / det;
    if (t <= 0.0f) return false;
    *t_out = t;
    return true;
}

// Winding order sets the normal's direction; a back hit flips it towards the ray's origin.
Vec4_t FaceNormal(const Triangle_t& tri, bool back) {
    Vec4_t n = Unit(Cross(Sub(tri.v1, tri.v0), Sub(tri.v2, tri.v0)));
    if (back) n = Scale(n, -1.0f);
    n.w = 0.0f;
    return n;
}

}  // namespace

bool Ray_TriangleContact(Contact_t* out, const Ray_t* ray, const Triangle_t* triangle) {
    float t;
    bool back;
    if (!RayTriangle(ray->origin, ray->direction, *triangle, false, &t, &back)) return false;
    out->point = Add(ray->origin, Scale(ray->direction, t));
    out->point.w = 1.0f;
    out->normal = FaceNormal(*triangle, false);
    return true;
}

bool Ray_TriangleContactTwoSided(Contact_t* out, const Ray_t* ray, const Triangle_t* triangle, float* t_out) {
    float t;
    bool back;
    if (!RayTriangle(ray->origin, ray->direction, *triangle, true, &t, &back)) return false;
    out->point = Add(ray->origin, Scale(ray->direction, t));
    out->point.w = 1.0f;
    out->normal = FaceNormal(*triangle, back);
    if (t_out != nullptr) *t_out = t;
    return true;
}

bool Segment_TriangleContact(Contact_t* out, const Vec4_t& start, const Vec4_t& end, const Triangle_t* triangle,
                             float* fraction) {
    const Vec4_t n = Cross(Sub(triangle->v1, triangle->v0), Sub(triangle->v2, triangle->v0));
    const Vec4_t d = Sub(end, start);
    // Rejects segments nearly parallel to the plane and also those of zero length, which keeps the
    // division by len valid.
    const float den = -Dot(d, n);
    if (std::fabs(den) < 0.001f) return false;
    const float f = Dot(Sub(start, triangle->v0), n) / den;
    if (f < -0.001f || f > 1.001f) return false;
    const float len = Length(d);
    // A unit direction makes t a distance, so t / len turns it back into a fraction: t = 4 on a
    // segment of length 10 gives 0.4.
    const Vec4_t dir = Scale(d, 1.0f / len);
    float t;
    bool back;
    if (!RayTriangle(start, dir, *triangle, true, &t, &back)) return false;
    out->point = Add(start, Scale(dir, t));
    out->point.w = 1.0f;
    out->normal = FaceNormal(*triangle, back);
    if (fraction != nullptr) *fraction = t / len;
    return true;
}

namespace {

// Meets the ray with the cap's plane and accepts points strictly within the radius. The normal is
// passed apart from the axis because the base cap faces against it.
bool CapHit(Contact_t* out, const Ray_t* ray, const Vec4_t& cap_centre, const Vec4_t& cap_normal, const Vec4_t& axis,
            float radius) {
    const float da = Dot(ray->direction, axis);
    if (da == 0.0f) return false;
    const float tc = Dot(Sub(cap_centre, ray->origin), axis) / da;
    const Vec4_t p = Add(ray->origin, Scale(ray->direction, tc));
    if (!(radius * radius > LengthSq(Sub(p, cap_centre)))) return false;
    out->point = p;
    out->point.w = 1.0f;
    out->normal = cap_normal;
    return true;
}

}  // namespace

// Treats the cylinder as infinite to find the entry on its side, then uses the height of that
// entry to choose side, top or base. The length of cyl->axis is the height, so a separate unit
// copy is used for projections.
bool Ray_CylinderContact(Contact_t* out, const Ray_t* ray, const Cylinder_t* cyl) {
    const Vec4_t a = Unit(cyl->axis);
    const Vec4_t rc = Sub(ray->origin, cyl->base);
    Vec4_t n = Cross(ray->direction, a);
    const float n_len = Length(n);
    // The ray is parallel to the axis, so only caps can be hit: the base when starting below it
    // and rising, the top when starting above it and descending. An origin between the cap planes
    // gives false.
    if (n_len == 0.0f) {
        const float d = Dot(rc, a);
        const Vec4_t radial = Sub(rc, Scale(a, d));
        if (!(cyl->radius * cyl->radius >= LengthSq(radial))) return false;
        const float da = Dot(ray->direction, a);
        if (d < 0.0f && da > 0.0f) {
            out->point = Add(cyl->base, radial);
        } else if (d > Length(cyl->axis) && da < 0.0f) {
            out->point = Add(Add(cyl->base, cyl->axis), radial);
        } else {
            return false;
        }
        out->point.w = 1.0f;
        out->normal = Scale(ray->direction, -1.0f);
        return true;
    }
    n = Scale(n, 1.0f / n_len);
    // Shortest distance between the ray's line and the axis line.
    const float dist = std::fabs(Dot(rc, n));
    if (dist >= cyl->radius) return false;
    // t is the ray parameter nearest the axis and s half the chord through the infinite cylinder.
    // Crossing a radius 1 cylinder at right angles from 5 away gives t = 5, s = 1 and an entry at
    // 4.
    const float t = -Dot(Cross(rc, a), n) / n_len;
    const Vec4_t o = Unit(Cross(n, a));
    const float s = std::fabs(std::sqrt(cyl->radius * cyl->radius - dist * dist) / Dot(ray->direction, o));
    const float tin = t - s;
    const Vec4_t h = Add(ray->origin, Scale(ray->direction, tin));
    const float h0 = Dot(Sub(h, cyl->base), a);
    const Vec4_t top = Add(cyl->base, cyl->axis);
    const float h1 = Dot(Sub(h, top), a);
    // The side is entered above the top, so only that cap can come first. A ray moving away from
    // it crosses the cap's plane before tin, outside the radius, and CapHit refuses it.
    if (h1 > 0.0f) return CapHit(out, ray, top, Vec4_t{a.x, a.y, a.z, 0.0f}, a, cyl->radius);
    if (h0 >= 0.0f) {
        out->point = h;
        out->point.w = 1.0f;
        // Subtracting the axis point at the same height leaves a purely radial vector.
        out->normal = Unit(Sub(h, Add(cyl->base, Scale(a, h0))));
        out->normal.w = 0.0f;
        return true;
    }
    return CapHit(out, ray, cyl->base, Vec4_t{-a.x, -a.y, -a.z, 0.0f}, a, cyl->radius);
}

// Checks the start, then the foot of the perpendicular, then the end, in squared lengths with a
// small slack. The early exits depend on the start having already failed.
bool Segment_SphereTouch(Vec4_t a, Vec4_t b, Vec4_t c, float r2) {
    const Vec4_t w = Sub(c, a);
    const float w2 = LengthSq(w);
    if (w2 - r2 <= 0.0001f) return true;
    const Vec4_t d = Sub(b, a);
    const float proj = Dot(d, w);
    // The centre lies behind a, which makes a the nearest point, and a is already known to be out
    // of reach. The same reasoning covers the very short segment below.
    if (proj < -0.0001f) return false;
    const float d2 = LengthSq(d);
    if (d2 <= 1e-5f) return false;
    // Squared distance from a to the foot of the perpendicular. For a = (0,0), b = (10,0), c =
    // (4,3) and r2 = 9, p2 is 16 and 25 - 9 - 16 = 0, a touch.
    const float p2 = proj * proj / d2;
    if (p2 - d2 < 0.0001f) return w2 - r2 - p2 <= 0.0001f;
    return LengthSq(Sub(c, b)) - r2 <= 0.0001f;
}
