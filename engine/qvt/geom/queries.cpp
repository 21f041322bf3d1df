/*
 * Answers side-of-plane, containment, overlap and distance questions from the arguments alone,
 * with no state kept between calls. Box tests against a plane expand the box into corners and pass
 * them to the point loop, while segment and triangle distances each funnel into one solver that
 * the thin wrappers call. Sphere tests compare squared lengths and so need no square root. Boxes
 * are read as min and max corners with min not above max, and the 2D tests work on bare floats.
 */
#include "engine/qvt/geom/queries.h"

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/geom/vec.h"

#include <cmath>

using namespace geom;

namespace {

// The w of q is ignored and d is added whole, so q counts as a point whatever its w holds. The
// value is a true distance only when (a, b, c) has unit length; its sign holds for any length.
inline float PlaneValue(const Plane_t& p, const Vec4_t& q) { return p.a * q.x + p.b * q.y + p.c * q.z + p.d; }

}  // namespace

// Subtracts the offset where PlaneValue adds it, so a plane stored for one form needs its fourth
// number negated before it is used with the other.
float Plane_SignedDistance(const float plane[4], Vec4_t point) {
    return plane[0] * point.x + plane[1] * point.y + plane[2] * point.z - plane[3];
}

bool Plane_AllPointsBehind(const Vec4_t* points, std::int32_t count, const Plane_t* plane) {
    // The negated comparison makes a point on the plane, or one whose value is NaN, end the loop
    // with false.
    for (std::int32_t i = 0; i < count; ++i)
        if (!(PlaneValue(*plane, points[i]) < 0.0f)) return false;
    return true;
}

bool Plane_BoxBehind(const BoundingBox_t* box, const Plane_t* plane) {
    Vec4_t corner[8];
    // The bits of k pick min or max per axis, which yields all eight corners: k = 5 (binary 101)
    // gives max x, min y, max z.
    for (int k = 0; k < 8; ++k)
        corner[k] = Vec4_t{(k & 1) ? box->max.x : box->min.x, (k & 2) ? box->max.y : box->min.y,
                           (k & 4) ? box->max.z : box->min.z, 1.0f};
    return Plane_AllPointsBehind(corner, 8, plane);
}

// The value at the centre plus the radius is the value at the sphere's foremost point along the
// normal. This needs a unit normal, otherwise the radius and the plane value are in different
// scales.
bool Plane_SphereBehind(const BoundSphere_t* sphere, const Plane_t* plane) {
    return PlaneValue(*plane, sphere->centre) + sphere->radius < 0.0f;
}

// Strict comparisons joined by "or", the mirror of BoundingBox_ContainsPoint. The two are
// opposites for ordinary numbers, but a NaN coordinate fails every comparison, so both then return
// false.
bool BoundingBox_PointOutside(const Vec4_t* p, const BoundingBox_t* box) {
    return box->min.x > p->x || box->min.y > p->y || box->min.z > p->z || p->x > box->max.x || p->y > box->max.y ||
           p->z > box->max.z;
}

bool BoundingBox_ContainsPoint(Vec4_t p, const BoundingBox_t* box) {
    return box->min.x <= p.x && p.x <= box->max.x && box->min.y <= p.y && p.y <= box->max.y && box->min.z <= p.z &&
           p.z <= box->max.z;
}

bool BoundSphere_PointOutside(const Vec4_t* p, const BoundSphere_t* sphere) {
    return LengthSq(Sub(*p, sphere->centre)) > sphere->radius * sphere->radius;
}

// Squaring the sum of the radii keeps the test exact for touching spheres: radii 1 and 2 with
// centres 3 apart compare 9 > 9 and are not apart.
bool BoundSphere_Apart(const BoundSphere_t* a, const BoundSphere_t* b) {
    const float r = a->radius + b->radius;
    return LengthSq(Sub(a->centre, b->centre)) > r * r;
}

// Takes the point into the box's frame, where the box is axis-aligned, and sums the squared
// overshoot per axis. The result is in that frame's units, so it matches the world distance only
// when m does not scale. m must be invertible.
float OrientedBox_PointDistanceSq(const BoundingBox_t* box, const D3DXMATRIX* m, const Vec4_t* point) {
    D3DXMATRIX inverse;
    MatrixInverse(&inverse, m);
    Vec4_t q = Vec4_TransformPoint(*point, &inverse);
    // Brings w back to 1 after the transform, so x, y and z can be compared with the box corners.
    q = Scale(q, 1.0f / q.w);
    float sum = 0.0f;
    for (int a = 0; a < 3; ++a) {
        const float v = Get(q, a), lo = Get(box->min, a), hi = Get(box->max, a);
        // Zero between lo and hi, otherwise the signed overshoot, whose sign vanishes in the
        // square. With hi = 3, v = 5 adds 4; a point inside the box sums to 0.
        const float excess = v > hi ? v - hi : v < lo ? v - lo : 0.0f;
        sum += excess * excess;
    }
    return sum;
}

// Projects p on the line through a and b, then decides whether the foot lies on the segment. The
// two ends must differ, because the direction is divided by its length.
float PointSegmentDistance(Vec4_t p, Vec4_t a, Vec4_t b) {
    Vec4_t u = Sub(b, a);
    u = Scale(u, 1.0f / Length(u));
    u = Scale(u, 1.0f / Length(u));  // the second pass only settles the last bits
    const float t = Dot(Sub(p, a), u) / Dot(u, u);
    const Vec4_t q = Add(a, Scale(u, t));
    // The vectors from the two ends to q point opposite ways only when q is strictly between them.
    // On a segment from 0 to 10, a foot at 4 gives 4 * -6 < 0, while one at 12 gives 12 * 2 > 0
    // and falls through to the nearer end.
    if (Dot(Sub(q, a), Sub(q, b)) < 0.0f) return Length(Sub(q, p));
    const float da = Length(Sub(p, a)), db = Length(Sub(p, b));
    return da < db ? da : db;
}

float Segment_PointDistance(const Segment_t* segment, Vec4_t point) {
    return PointSegmentDistance(point, segment->start, segment->end);
}

TriangleClosest_t Triangle_ClosestPoint(const Vec4_t& p, const Triangle_t& tri) {
    // Minimises |V0 + s e0 + t e1 - p|^2 over the triangle's parameter domain,
    // region by region.
    const Vec4_t e0 = Sub(tri.v1, tri.v0), e1 = Sub(tri.v2, tri.v0), w = Sub(tri.v0, p);
    // With these products the squared distance is a s^2 + 2 b s t + c t^2 + 2 d s + 2 e t + f, so
    // d and e are half its slopes in s and t at V0. The closed forms for dist below all come from
    // this expression.
    const float a = Dot(e0, e0), b = Dot(e0, e1), c = Dot(e1, e1);
    const float d = Dot(e0, w), e = Dot(e1, w), f = Dot(w, w);
    const float det = std::fabs(a * c - b * b);
    // The unconstrained minimum, still multiplied by det. Its signs and the test s + t <= det
    // choose the region without a division, which only region 0 needs.
    float s = b * e - c * d;
    float t = b * d - a * e;
    float dist;
    if (s + t <= det) {
        if (s < 0.0f) {
            if (t < 0.0f) {  // region 4
                // Beyond the corner V0 either edge may hold the answer. A negative d means the
                // distance falls when leaving V0 along e0, so that edge is searched; otherwise the
                // e1 edge is.
                if (d < 0.0f) {
                    t = 0.0f;
                    if (-d >= a) {
                        s = 1.0f;
                        dist = a + 2.0f * d + f;
                    } else {
                        // Minimum along t = 0. There a s^2 equals -d s, which shortens the
                        // distance to d s + f. With a = 4, d = -2, f = 2 this gives s = 0.5 and
                        // dist = 1.
                        s = -d / a;
                        dist = d * s + f;
                    }
                } else {
                    s = 0.0f;
                    if (e >= 0.0f) {
                        t = 0.0f;
                        dist = f;
                    } else if (-e >= c) {
                        t = 1.0f;
                        dist = c + 2.0f * e + f;
                    } else {
                        t = -e / c;
                        dist = e * t + f;
                    }
                }
            } else {  // region 3
                s = 0.0f;
                if (e >= 0.0f) {
                    t = 0.0f;
                    dist = f;
                } else if (-e >= c) {
                    t = 1.0f;
                    dist = c + 2.0f * e + f;
                } else {
                    t = -e / c;
                    dist = e * t + f;
                }
            }
        } else if (t < 0.0f) {  // region 5
            t = 0.0f;
            if (d >= 0.0f) {
                s = 0.0f;
                dist = f;
            } else if (-d >= a) {
                s = 1.0f;
                dist = a + 2.0f * d + f;
            } else {
                s = -d / a;
                dist = d * s + f;
            }
        } else {  // region 0: inside
            // Needs a triangle with area, since det is 0 when the edges are parallel.
            const float inv = 1.0f / det;
            s *= inv;
            t *= inv;
            dist = s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
        }
    } else if (s < 0.0f) {  // region 2
        // Half the slopes in s and t at V2. When tmp1 exceeds tmp0, moving from V2 towards V1
        // lowers the distance, so the edge s + t = 1 is searched; otherwise the edge s = 0 is.
        const float tmp0 = b + d, tmp1 = c + e;
        if (tmp1 > tmp0) {
            // denom is the squared length of the edge V1 - V2, and numer / denom is the share of
            // the way from V2 to V1. Reaching 1 or more clamps to V1.
            const float numer = tmp1 - tmp0, denom = a - 2.0f * b + c;
            if (numer >= denom) {
                s = 1.0f;
                t = 0.0f;
                dist = a + 2.0f * d + f;
            } else {
                s = numer / denom;
                t = 1.0f - s;
                dist = s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
            }
        } else {
            s = 0.0f;
            if (tmp1 <= 0.0f) {
                t = 1.0f;
                dist = c + 2.0f * e + f;
            } else if (e >= 0.0f) {
                t = 0.0f;
                dist = f;
            } else {
                t = -e / c;
                dist = e * t + f;
            }
        }
    } else if (t < 0.0f) {  // region 6
        // The mirror of region 2 about V1: the choice is between the edge s + t = 1, now measured
        // from V1 towards V2, and the edge t = 0.
        const float tmp0 = b + e, tmp1 = a + d;
        if (tmp1 > tmp0) {
            const float numer = tmp1 - tmp0, denom = a - 2.0f * b + c;
            if (numer >= denom) {
                t = 1.0f;
                s = 0.0f;
                dist = c + 2.0f * e + f;
            } else {
                t = numer / denom;
                s = 1.0f - t;
                dist = s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
            }
        } else {
            t = 0.0f;
            if (tmp1 <= 0.0f) {
                s = 1.0f;
                dist = a + 2.0f * d + f;
            } else if (d >= 0.0f) {
                s = 0.0f;
                dist = f;
            } else {
                s = -d / a;
                dist = d * s + f;
            }
        }
    } else {  // region 1
        // Only the edge s + t = 1 can be nearest here. For edges (2,0,0) and (0,2,0) from the
        // origin and p = (3,3,0), numer is 4 and denom 8, giving s = t = 0.5 and dist = 8.
        const float numer = c + e - b - d;
        if (numer <= 0.0f) {
            s = 0.0f;
            t = 1.0f;
            dist = c + 2.0f * e + f;
        } else {
            const float denom = a - 2.0f * b + c;
            if (numer >= denom) {
                s = 1.0f;
                t = 0.0f;
                dist = a + 2.0f * d + f;
            } else {
                s = numer / denom;
                t = 1.0f - s;
                dist = s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
            }
        }
    }
    // Rounding can push a near-zero result slightly negative, which would make the square root in
    // Triangle_PointDistance NaN.
    if (dist < 0.0f) dist = 0.0f;
    TriangleClosest_t r;
    r.s = s;
    r.t = t;
    r.distanceSq = dist;
    r.point = Add(tri.v0, Add(Scale(e0, s), Scale(e1, t)));
    r.point.w = 1.0f;
    return r;
}

float Triangle_PointDistanceSq(const Vec4_t* point, const Triangle_t* triangle) {
    return Triangle_ClosestPoint(*point, *triangle).distanceSq;
}

float Triangle_PointDistance(const Vec4_t* point, const Triangle_t* triangle) {
    return std::sqrt(Triangle_PointDistanceSq(point, triangle));
}

// Intersects the two infinite lines, then requires the crossing to lie in the extents of both
// segments. A zero denominator leaves an infinity or NaN in the crossing, which fails the range
// tests and yields false.
bool Segment2D_Intersect(float ax0, float ay0, float ax1, float ay1, float bx0, float by0, float bx1, float by1) {
    float a = ay1 - ay0, b = ax0 - ax1, c = ax1 * ay0 - ax0 * ay1;
    float x, y;
    // Value of the first segment's line equation at the start of the second. For (0,0)-(4,0) and
    // (2,-1)-(2,3) it is 4, so u = 0.25 and the crossing is (2, 0).
    const float at_b0 = a * bx0 + b * by0 + c;
    if (std::fabs(at_b0) > 0.001f) {
        const float u = -at_b0 / (a * (bx1 - bx0) + b * (by1 - by0));
        x = bx0 + u * (bx1 - bx0);
        y = by0 + u * (by1 - by0);
    } else {
        // The second segment starts almost on the first line, so the roles swap and the crossing
        // is found along the first segment instead.
        a = by1 - by0;
        b = bx0 - bx1;
        c = bx1 * by0 - bx0 * by1;
        const float t = -(a * ax0 + b * ay0 + c) / (a * (ax1 - ax0) + b * (ay1 - ay0));
        x = ax0 + t * (ax1 - ax0);
        y = ay0 + t * (ay1 - ay0);
    }
    // The ends may come in either order, so they are sorted first; both bounds are inclusive.
    auto within = [](float v, float e0, float e1) {
        const float lo = e0 < e1 ? e0 : e1, hi = e0 < e1 ? e1 : e0;
        return lo <= v && v <= hi;
    };
    return within(x, ax0, ax1) && within(y, ay0, ay1) && within(x, bx0, bx1) && within(y, by0, by1);
}

bool Circle2D_RectContact(float out[2], const float circle[3], const float rect[4]) {
    const float px = circle[0], py = circle[1], r = circle[2];
    // Rectangle edges relative to the centre: dx1 < 0 puts the centre beyond max x, dx0 > 0 puts
    // it short of min x.
    const float dx0 = rect[0] - px, dy0 = rect[1] - py, dx1 = rect[2] - px, dy1 = rect[3] - py;
    float qx, qy;
    bool hit;
    if (dx1 < 0.0f) {  // right of the rectangle
        if (dy1 < 0.0f) {
            // Corner case: the nearest point is the corner itself. Circle (5, 5, 2) against (0, 0,
            // 4, 4) compares 4 > 2, so it hits at (4, 4).
            hit = r * r > dx1 * dx1 + dy1 * dy1;
            qx = rect[2];
            qy = rect[3];
        } else if (dy0 > 0.0f) {
            hit = r * r > dx1 * dx1 + dy0 * dy0;
            qx = rect[2];
            qy = rect[1];
        } else {
            hit = r > std::fabs(dx1);
            qx = rect[2];
            qy = py;
        }
    } else if (dx0 > 0.0f) {  // left of it
        if (dy1 < 0.0f) {
            hit = r * r > dx0 * dx0 + dy1 * dy1;
            qx = rect[0];
            qy = rect[3];
        } else if (dy0 > 0.0f) {
            hit = r * r > dx0 * dx0 + dy0 * dy0;
            qx = rect[0];
            qy = rect[1];
        } else {
            hit = r > dx0;
            qx = rect[0];
            qy = py;
        }
    } else if (dy1 < 0.0f) {  // within the x range, above
        hit = r > std::fabs(dy1);
        qx = px;
        qy = rect[3];
    } else if (dy0 > 0.0f) {  // below
        hit = r > dy0;
        qx = px;
        qy = rect[1];
    } else {
        // The centre is in the rectangle or on its border, so it is its own nearest point and the
        // radius is not consulted.
        hit = true;
        qx = px;
        qy = py;
    }
    if (hit) {
        out[0] = qx;
        out[1] = qy;
    }
    return hit;
}
