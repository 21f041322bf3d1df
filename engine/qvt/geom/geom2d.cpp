/*
 * Reduces triangle and ray questions to two dimensions. Triangle_ProjectTo2D picks the plane and
 * returns its code; a point to be tested with Triangle2D_ContainsPoint must go through
 * Vec4_ProjectTo2D with that same code, or point and triangle lie in different planes. The two
 * clippers narrow a near/far range one rectangle side at a time and give up at the first side that
 * fails. Triangle2D_Inflate combines the centroid with the line functions of matrix.h.
 */
#include "engine/qvt/geom/geom2d.h"

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/geom/vec.h"

#include <cfloat>
#include <cmath>

using namespace geom;

namespace {

void Put(Triangle2D_t* out, const Vec2_t& a, const Vec2_t& b, const Vec2_t& c) {
    *out = Triangle2D_t{a.x, a.y, b.x, b.y, c.x, c.y};
}

inline float Cross2(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

}  // namespace

void Vec4_ProjectTo2D(Vec2_t* out, std::int32_t code, const Vec4_t* v) {
    // Any code other than 1 or 2 gives (x, z).
    if (code == 1)
        *out = Vec2_t{v->x, v->y};
    else if (code == 2)
        *out = Vec2_t{v->z, v->y};
    else
        *out = Vec2_t{v->x, v->z};
}

std::int32_t Triangle_ProjectTo2D(const Triangle_t* tri, Triangle2D_t* out) {
    const Vec4_t n = Cross(Sub(tri->v1, tri->v0), Sub(tri->v2, tri->v0));
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    std::int32_t code;
    bool swap;
    // A tie with z keeps (x, y); a tie between x and y alone drops x.
    if (ax > az && ax >= ay) {
        code = 2;
        // In (z, y) and (x, z) a positive dominant component projects clockwise, in (x, y) a
        // negative one does, hence the differing signs. For (0,0,0), (0,1,0), (0,0,1) the normal
        // is (1,0,0) and the projections (0,0), (0,1), (1,0) run clockwise, so the first two are
        // swapped.
        swap = n.x > 0.0001f;
    } else if (ay > az && ay >= ax) {
        code = 3;
        swap = n.y > 0.0001f;
    } else {
        code = 1;
        swap = n.z < -0.0001f;
    }
    Vec2_t p0, p1, p2;
    Vec4_ProjectTo2D(&p0, code, &tri->v0);
    Vec4_ProjectTo2D(&p1, code, &tri->v1);
    Vec4_ProjectTo2D(&p2, code, &tri->v2);
    if (swap)
        Put(out, p1, p0, p2);
    else
        Put(out, p0, p1, p2);
    return code;
}

bool Triangle2D_ContainsPoint(float x, float y, const Triangle2D_t* t) {
    const double tolerance = -1e-6f;
    // Each cross product is the edge length times the signed distance from the edge, so on an edge
    // 10 long the slack is 1e-7 in distance. A NaN fails the comparisons and counts as outside.
    if (!(Cross2(t->x1 - t->x0, t->y1 - t->y0, x - t->x0, y - t->y0) > tolerance)) return false;
    if (!(Cross2(t->x2 - t->x1, t->y2 - t->y1, x - t->x1, y - t->y1) > tolerance)) return false;
    return Cross2(t->x0 - t->x2, t->y0 - t->y2, x - t->x2, y - t->y2) > tolerance;
}

bool Ray2D_ClipToRect(float x0, float y0, float x1, float y1, float minX, float minY, float maxX, float maxY,
                      float* nearOut, float* farOut) {
    const float cx = (minX + maxX) * 0.5f, cy = (minY + maxY) * 0.5f;
    const float hx = (maxX - minX) * 0.5f, hy = (maxY - minY) * 0.5f;
    const float sx = x0 - cx, sy = y0 - cy;
    const float dx = (x1 - cx) - sx, dy = (y1 - cy) - sy;
    float nearT = 0.0f, farT = FLT_MAX;
    if (!Segment_ClipStep(dx, -sx - hx, nearT, farT)) return false;
    if (!Segment_ClipStep(-dx, sx - hx, nearT, farT)) return false;
    if (!Segment_ClipStep(dy, -sy - hy, nearT, farT)) return false;
    if (!Segment_ClipStep(-dy, sy - hy, nearT, farT)) return false;
    // No side narrowed the range, as when both points coincide inside the rectangle and give no
    // direction.
    if (nearT == 0.0f && farT == FLT_MAX) return false;
    if (nearT > 0.0f && nearOut != nullptr) *nearOut = nearT;
    if (farOut != nullptr) *farOut = farT;
    return true;
}

bool Segment2D_ClipToCentredRect(const Vec2_t* start, const Vec2_t* end, const Vec2_t* half, float& nearT,
                                 float& farT) {
    const float dx = end->x - start->x, dy = end->y - start->y;
    const float near_in = nearT, far_in = farT;
    if (!Segment_ClipStep(dx, -start->x - half->x, nearT, farT)) return false;
    if (!Segment_ClipStep(-dx, start->x - half->x, nearT, farT)) return false;
    if (!Segment_ClipStep(dy, -start->y - half->y, nearT, farT)) return false;
    if (!Segment_ClipStep(-dy, start->y - half->y, nearT, farT)) return false;
    // False therefore means either a miss or a segment wholly inside. From (-2, 0) to (2, 0) with
    // half sizes 1, a range of 0 to 1 becomes 0.25 to 0.75 and the result is true.
    return nearT != near_in || farT != far_in;
}

float Triangle2D_Area(const Triangle2D_t* t) {
    return std::fabs(((t->x1 - t->x0) * (t->y2 - t->y0) - (t->x2 - t->x0) * (t->y1 - t->y0)) * 0.5f);
}

Vec2_t* Triangle2D_Centroid(const Triangle2D_t* t, Vec2_t* out) {
    const double k = 1.0f / 3.0f;  // the f32 nearest 1/3, used in double precision
    *out = Vec2_t{static_cast<float>((t->x0 + t->x1 + t->x2) * k), static_cast<float>((t->y0 + t->y1 + t->y2) * k)};
    return out;
}

void Point2D_MoveFromCentre(Vec2_t* p, const Vec2_t* g, float s) {
    // At the centre there is no direction to move in, and the normalisation below would divide by
    // almost zero.
    if (std::fabs(p->x - g->x) < 0.00001f && std::fabs(p->y - g->y) < 0.00001f) return;
    Line2D_t line;
    float tmp[3];
    Line2D_FromPoints(&line, tmp, p, g);
    Line2D_NormalizeL1(&line, tmp);
    const Vec2_t normal{line.a, line.b};
    Vec2_t dir;
    // The perpendicular of the line's normal points from g to p. Its components sum to 1 in
    // magnitude, so its length runs from about 0.707 to 1: for p = (3, 4) and g = (0, 0) it is
    // (3/7, 4/7), and a step of 7 moves p by (3, 4), a length of 5.
    Line2D_Perpendicular(&normal, &dir);
    const float dx = g->x - p->x, dy = g->y - p->y;
    const float l = std::sqrt(dx * dx + dy * dy);
    const float step = s < -l ? -l : s > FLT_MAX ? FLT_MAX : s;
    p->x += dir.x * step;
    p->y += dir.y * step;
}

void Triangle2D_Inflate(Triangle2D_t* t, float s) {
    Vec2_t g;
    Triangle2D_Centroid(t, &g);
    // The centroid is fixed before any corner moves, so the order of the corners does not matter.
    Vec2_t p[3] = {{t->x0, t->y0}, {t->x1, t->y1}, {t->x2, t->y2}};
    for (Vec2_t& v : p) Point2D_MoveFromCentre(&v, &g, s);
    *t = Triangle2D_t{p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y};
}

float Vec2_ApproxLength(float x, float y) {
    const double big = 0.961f, small = 0.398f;
    const float a = std::fabs(x), b = std::fabs(y);
    // Stays within about 4 percent of the true length: (3, 4) gives 0.961 * 4 + 0.398 * 3 = 5.038.
    if (b > a) return static_cast<float>(small * a + big * b);
    return static_cast<float>(big * a + small * b);
}
