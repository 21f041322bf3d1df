/*
 * Finds the narrowest cone from a given apex around a set of points, and tests points and spheres
 * against cones. BoundCone_FromPoints sorts the points, drops duplicates, and for large sets drops
 * points well inside a wedge of three spread-out ones. BoundCone_MinCone then picks at most three
 * support points, from which BoundCone_FromSupport builds the cone. Containment compares cosines:
 * a smaller cosHalf means a wider cone. The tolerance and last measured value are shared by all
 * calls, so one call can influence the tests of the next.
 */
#include "engine/qvt/geom/bound_cone.h"

#include "engine/qvt/geom/vec.h"

#include <cmath>
#include <utility>
#include <vector>

namespace bound_cone_impl {

// Slack of the containment test, compared with cosine minus cosHalf. BoundCone_FromSupport may
// lower it, and the lowered value stays for later cones.
double g_tolerance = static_cast<double>(-6e-6f);
double g_lastValue = 0.0;

double Dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The unit direction from the apex to the point, in double.
void UnitFrom(const float apex[3], const BoundConePoint_t& p, double out[3]) {
    out[0] = static_cast<double>(p.x) - apex[0];
    out[1] = static_cast<double>(p.y) - apex[1];
    out[2] = static_cast<double>(p.z) - apex[2];
    const double len = std::sqrt(Dot3(out, out));
    for (int i = 0; i < 3; ++i) out[i] /= len;
}

double ContainValue(const BoundCone_t* cone, double x, double y, double z) {
    double v[3] = {x - cone->apex[0], y - cone->apex[1], z - cone->apex[2]};
    const double len = std::sqrt(Dot3(v, v));
    for (double& c : v) c /= len;
    // Zero on the cone's surface, positive inside, negative outside. Stored as well, because
    // FromSupport needs the value just after a failed test. The point must differ from the apex,
    // or the division has no meaning.
    g_lastValue = Dot3(v, cone->direction) - cone->cosHalf;
    return g_lastValue;
}

float PlaneDistance(const platform::D3DXPLANE& p, const BoundConePoint_t& q) {
    return p.a * q.x + p.b * q.y + p.c * q.z + p.d;
}

}  // namespace bound_cone_impl

using namespace bound_cone_impl;

double BoundCone_Tolerance() { return g_tolerance; }
double BoundCone_LastValue() { return g_lastValue; }

void BoundCone_Set(BoundCone_t* cone, const double a[3], const double b[3]) {
    // a gives the axis at any length except 0; b must be a unit vector on the surface. With a =
    // (0, 0, 2) and b = (0, 0.6, 0.8), cosHalf is 0.8 and the full angle 2 * acos(0.8), about
    // 1.287 radians.
    const double len = std::sqrt(Dot3(a, a));
    for (int i = 0; i < 3; ++i) cone->direction[i] = a[i] / len;
    cone->cosHalf = Dot3(cone->direction, b);
    cone->angle = 2.0 * std::acos(cone->cosHalf);
}

bool BoundCone_Contains(const BoundCone_t* cone, const float p[3]) {
    return ContainValue(cone, p[0], p[1], p[2]) >= g_tolerance;
}

bool BoundCone_Contains2D(const BoundCone_t* cone, float x, float y) {
    return ContainValue(cone, x, y, 0.0) >= g_tolerance;
}

double BoundCone_GetAngle(const BoundCone_t* cone) { return cone->angle; }

double* BoundCone_GetDirection(const BoundCone_t* cone, double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = cone->direction[i];
    return out;
}

D3DXMATRIX* BoundCone_GetProjection(const BoundCone_t* cone, D3DXMATRIX* out, float nearZ, float farZ, float aspect) {
    const float c = static_cast<float>(cone->cosHalf);
    // Cosine over sine, the cotangent of the half angle: cosHalf 0.6 gives 0.6 / 0.8 = 0.75. The
    // cone must have a non-zero angle.
    const float yScale = c / std::sqrt(1.0f - c * c);
    for (float& f : out->f) f = 0.0f;
    out->f[0] = yScale / aspect;
    out->f[5] = yScale;
    // With the entry at index 14 this maps depth nearZ to 0 and farZ to 1 after the division by w,
    // which index 11 sets to the depth. nearZ and farZ must differ.
    out->f[10] = farZ / (farZ - nearZ);
    out->f[11] = 1.0f;
    out->f[14] = -nearZ * farZ / (farZ - nearZ);
    return out;
}

void BoundCone_FromSupport(BoundCone_t* out, const float apex[3], const BoundConePoint_t* support, std::int32_t k) {
    for (int i = 0; i < 3; ++i) out->apex[i] = apex[i];
    double u[3][3];
    if (k == 2) {
        UnitFrom(apex, support[0], u[0]);
        UnitFrom(apex, support[1], u[1]);
        // The midpoint of two unit vectors lies on their bisector, so both points end up on the
        // surface. Directions x and y give a cosHalf of about 0.707, a right angle in full.
        const double mid[3] = {(u[0][0] + u[1][0]) * 0.5, (u[0][1] + u[1][1]) * 0.5, (u[0][2] + u[1][2]) * 0.5};
        BoundCone_Set(out, mid, u[0]);
    } else if (k == 3) {
        for (int i = 0; i < 3; ++i) UnitFrom(apex, support[i], u[i]);
        double e1[3], e2[3];
        for (int i = 0; i < 3; ++i) {
            e1[i] = u[1][i] - u[0][i];
            e2[i] = u[2][i] - u[0][i];
        }
        const double A = Dot3(e1, e1), B = Dot3(e2, e2), C = Dot3(e1, e2);
        const double det = A * B - C * C;
        // s and t place the centre of the circle through the three unit ends, measured along e1
        // and e2; the axis through it makes equal angles with all three. For the x, y and z
        // directions A = B = 2, C = 1, det = 3, so s = t = 1/3 and the centre is (1/3, 1/3, 1/3).
        // Ends on one line make det 0.
        const double s = (A * B - C * B) / det * 0.5, t = (A * B - C * A) / det * 0.5;
        double centre[3];
        for (int i = 0; i < 3; ++i) centre[i] = u[0][i] + s * e1[i] + t * e2[i];
        BoundCone_Set(out, centre, u[0]);
    } else {
        // Other support counts give a cone of zero width along +z, which serves the recursion as a
        // starting cone.
        const double z[3] = {0.0, 0.0, 1.0};
        BoundCone_Set(out, z, z);
        return;
    }
    // Support points count as inside from now on.
    for (std::int32_t i = 0; i < k; ++i) {
        const float p[3] = {support[i].x, support[i].y, support[i].z};
        // Rounding can put a support point slightly outside its own cone. Relies on
        // BoundCone_Contains having just written g_lastValue.
        if (!BoundCone_Contains(out, p)) g_tolerance = g_lastValue;
    }
}

void BoundCone_MinCone(BoundCone_t* out, const float apex[3], const BoundConePoint_t* points, std::int32_t n,
                       BoundConePoint_t* support, std::int32_t k) {
    // The recursion "cone of the first n - 1 points; when point n is outside
    // it, again with that point as one more support point" walked with a
    // stack of its own, one level per point, so that no point set is too
    // deep for the call stack. Level d works on the first n - d points; it
    // keeps its support count and how far it got.
    if (n < 0) n = 0;
    enum : std::uint8_t { kEnter, kAfterFirst, kAfterSecond };
    struct Level {
        std::uint8_t k;
        std::uint8_t stage;
    };
    Level local[64];
    // Kept from call to call: a frame that fits a cone to as many points as
    // the frame before allocates nothing.
    static thread_local std::vector<Level> heap;
    Level* levels = local;
    // Depth runs from 0 to n, which takes n + 1 levels: 63 points still fit the local array. The
    // vector is sized before the loop, so references into it stay valid.
    if (n + 1 > 64) {
        if (heap.size() < static_cast<std::size_t>(n) + 1) heap.resize(static_cast<std::size_t>(n) + 1);
        levels = heap.data();
    }
    std::int32_t d = 0;
    levels[0] = Level{static_cast<std::uint8_t>(k), kEnter};
    while (d >= 0) {
        Level& level = levels[d];
        const std::int32_t count = n - d;
        if (level.stage == kEnter) {
            // Either no points are left or three support points already fix the cone. The result
            // goes to out, which all levels share and the level above reads next.
            if (count == 0 || level.k == 3) {
                BoundCone_FromSupport(out, apex, support, level.k);
                --d;
                continue;
            }
            level.stage = kAfterFirst;
            levels[d + 1] = Level{level.k, kEnter};
            ++d;
            continue;
        }
        if (level.stage == kAfterFirst) {
            // out now holds the cone of the points before this one, so only this point has to be
            // tested.
            const BoundConePoint_t& p = points[count - 1];
            const float pf[3] = {p.x, p.y, p.z};
            if (!BoundCone_Contains(out, pf)) {
                // Deeper levels write only to higher slots, so the support points chosen by the
                // levels above are preserved. The array needs room for three.
                support[level.k] = p;
                level.stage = kAfterSecond;
                levels[d + 1] = Level{static_cast<std::uint8_t>(level.k + 1), kEnter};
                ++d;
                continue;
            }
        }
        --d;
    }
}

float BoundCone_TripleScore(const float apex[3], const BoundConePoint_t& p0, const BoundConePoint_t& p1,
                            const BoundConePoint_t& p2) {
    Vec4_t u[3];
    const BoundConePoint_t* ps[3] = {&p0, &p1, &p2};
    for (int i = 0; i < 3; ++i) {
        const Vec4_t d{ps[i]->x - apex[0], ps[i]->y - apex[1], ps[i]->z - apex[2], 0.0f};
        // A point closer than 0.1 to the apex has no dependable direction. A sum of three cosines
        // is at most 3, so 4 loses against any usable triple.
        if (geom::LengthSq(d) < 0.01f) return 4.0f;
        u[i] = geom::Unit(d);
    }
    // Sum of the pairwise cosines: the lower, the wider the three directions are spread.
    return geom::Dot(u[1], u[2]) + geom::Dot(u[0], u[1]) + geom::Dot(u[0], u[2]);
}

std::int32_t Point_CompareLexicographic(const BoundConePoint_t& a, const BoundConePoint_t& b) {
    constexpr float e = 1e-6f;
    const float av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
    for (int i = 0; i < 3; ++i) {
        // A coordinate decides only when it differs by more than the tolerance; otherwise the next
        // one does, and 0 means equal in all three.
        if (av[i] < bv[i] - e) return -1;
        if (av[i] > bv[i] + e) return 1;
    }
    return 0;
}

void Points_Sort(BoundConePointList_t* list, std::int32_t lo, std::int32_t hi) {
    // A negative hi stands for the last point of the list.
    if (hi < 0) hi = list->count - 1;
    BoundConePoint_t* p = list->data;
    struct Range {
        std::int32_t lo, hi;
    };
    Range stack[20];
    std::int32_t depth = 0;
    Range r{lo, hi};
    for (;;) {
        while (r.lo < r.hi) {
            // Copied by value, since the swaps below may move the pivot element. The scans sort in
            // descending order: larger points go left.
            const BoundConePoint_t pivot = p[r.lo + (r.hi - r.lo) / 2];
            std::int32_t i = r.lo, j = r.hi;
            while (i <= j) {
                while (Point_CompareLexicographic(p[i], pivot) > 0) ++i;
                while (Point_CompareLexicographic(p[j], pivot) < 0) --j;
                if (i <= j) std::swap(p[i++], p[j--]);
            }
            // The smaller part first; the larger waits (its size at most
            // halves each level, so 20 entries hold any 32-bit count).
            Range left{r.lo, j}, right{i, r.hi};
            if (left.hi - left.lo > right.hi - right.lo) std::swap(left, right);
            if (right.lo < right.hi) stack[depth++] = right;
            r = left;
        }
        if (depth == 0) return;
        r = stack[--depth];
    }
}

BoundCone_t* BoundCone_FromPoints(BoundCone_t* out, const float apex[3], BoundConePointList_t* list) {
    BoundConePoint_t* p = list->data;
    std::int32_t n = list->count;
    if (n > 0) {
        Points_Sort(list, 0, n - 1);
        std::int32_t kept = 1;
        // Sorting has brought equal points together, so comparing neighbours is enough. kept does
        // not overtake i, so packing in place leaves p[i - 1] intact. The caller's array is
        // changed but list->count is not.
        for (std::int32_t i = 1; i < n; ++i)
            if (Point_CompareLexicographic(p[i], p[i - 1]) != 0) p[kept++] = p[i];
        n = kept;
    }
    if (n > 32) {
        std::int32_t best[3] = {0, 1, 2};
        // Greedy search: each further point is tried in each of the three slots and kept when the
        // score drops.
        float bestScore = BoundCone_TripleScore(apex, p[0], p[1], p[2]);
        for (std::int32_t i = 3; i < n; ++i)
            for (int slot = 0; slot < 3; ++slot) {
                std::int32_t trial[3] = {best[0], best[1], best[2]};
                trial[slot] = i;
                const float score = BoundCone_TripleScore(apex, p[trial[0]], p[trial[1]], p[trial[2]]);
                if (score < bestScore) {
                    bestScore = score;
                    best[0] = trial[0];
                    best[1] = trial[1];
                    best[2] = trial[2];
                }
            }
        // Slot k of the best triple only ever holds k or an index above 2,
        // so the swaps never move a point another slot still names.
        for (int k = 0; k < 3; ++k) std::swap(p[k], p[best[k]]);
        const platform::D3DXVECTOR3 a{apex[0], apex[1], apex[2]};
        const platform::D3DXVECTOR3 q[3] = {{p[0].x, p[0].y, p[0].z}, {p[1].x, p[1].y, p[1].z}, {p[2].x, p[2].y, p[2].z}};
        platform::D3DXPLANE planes[3];
        platform::D3DXPlaneFromPoints(&planes[0], &a, &q[0], &q[1]);
        platform::D3DXPlaneFromPoints(&planes[1], &a, &q[0], &q[2]);
        platform::D3DXPlaneFromPoints(&planes[2], &a, &q[1], &q[2]);
        const BoundConePoint_t centroid{(p[0].x + p[1].x + p[2].x) / 3, (p[0].y + p[1].y + p[2].y) / 3,
                                        (p[0].z + p[1].z + p[2].z) / 3};
        // Turns each plane so that the triangle's centre is on its positive side; "inside the
        // wedge" then means positive for all three.
        for (platform::D3DXPLANE& plane : planes)
            if (PlaneDistance(plane, centroid) < 0.0f) plane = {-plane.a, -plane.b, -plane.c, -plane.d};
        for (std::int32_t i = 3; i < n;) {
            // Such a point lies between the three chosen directions, so it cannot widen the cone.
            // The margin keeps points near a face in the set.
            if (PlaneDistance(planes[0], p[i]) > 0.01f && PlaneDistance(planes[1], p[i]) > 0.01f &&
                PlaneDistance(planes[2], p[i]) > 0.01f) {
                --n;
                // The last point moves into the gap and i stays, so that the moved point is tested
                // too.
                if (i != n) std::swap(p[i], p[n]);
            } else {
                ++i;
            }
        }
    }
    BoundConePoint_t support[3];
    BoundCone_MinCone(out, apex, p, n, support, 0);
    return out;
}

bool Cone_SphereIntersect(const BoundSphere_t* sphere, const Cone_t* cone) {
    using namespace geom;
    const Vec4_t& c = sphere->centre;
    const float r = sphere->radius;
    const float s = std::sin(cone->halfAngle), co = std::cos(cone->halfAngle);
    // Moves the apex back along the axis by r / s, which pushes the cone's surface out by r; the
    // sphere then reduces to its centre. Half angle 30 degrees and radius 1 give a shift of 2. The
    // sine must not be 0.
    const Vec4_t u = Add(Sub(c, cone->apex), Scale(cone->axis, r / s));
    const float xu = Dot(cone->axis, u);
    // The sign is tested first because squaring would also accept centres behind the shifted apex.
    if (xu <= 0.0f || xu * xu < co * co * LengthSq(u)) return false;
    const Vec4_t d = Sub(c, cone->apex);
    const float xd = Dot(cone->axis, d);
    // Behind the real apex the enlarged cone is too generous, so there the sphere must reach the
    // apex itself. In the example above, a centre 1.5 behind the apex passes the first test but
    // fails here, as 1 < 2.25.
    if (-xd > 0.0f && xd * xd >= s * s * LengthSq(d)) return r * r >= LengthSq(d);
    return true;
}
