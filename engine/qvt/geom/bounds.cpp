// Growing, clipping and transforming bounding boxes and spheres, four lanes
// at a time with element-wise minimum and maximum.
#include "engine/qvt/geom/records.h"
#include "engine/qvt/geom/vec.h"

#include <xmmintrin.h>

#include <cfloat>
#include <cstring>

using namespace geom;

namespace {

// The aligned load and store fault on an address that is not a multiple of 16, so the boxes,
// spheres and corners handed to this code must sit on 16-byte boundaries.
inline __m128 Load(const Vec4_t& v) { return _mm_load_ps(&v.x); }
inline void Store(Vec4_t& v, __m128 r) { _mm_store_ps(&v.x, r); }

// p.x * row0 + p.y * row1 + p.z * row2 + row3 (p.w is not read).
inline __m128 TransformPoint(float x, float y, float z, const D3DXMATRIX* m) {
    // The matrix must be 16-byte aligned too. row3 is added unscaled, which treats the input as a
    // point with w 1; a direction put through here would pick up the translation.
    const __m128 r0 = _mm_load_ps(m->f), r1 = _mm_load_ps(m->f + 4);
    const __m128 r2 = _mm_load_ps(m->f + 8), r3 = _mm_load_ps(m->f + 12);
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(x), r0), _mm_mul_ps(_mm_set1_ps(y), r1)),
                      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(z), r2), r3));
}

// The eight corners' transforms share their products: each corner is
// (x * row0 + y * row1) + (z * row2 + row3) with x, y, z its box minimum or
// maximum, so the six products and the four pair sums are made once. The
// sums and the order in which the corners meet the minimum and maximum are
// those of transforming each corner on its own, so the box is the same to
// the bit (the sign of a zero included; a NaN stays a NaN).
template <bool Projective>
void TransformBox(BoundingBox_t* out, const BoundingBox_t* in, const D3DXMATRIX* m) {
    const __m128 r0 = _mm_load_ps(m->f), r1 = _mm_load_ps(m->f + 4);
    const __m128 r2 = _mm_load_ps(m->f + 8), r3 = _mm_load_ps(m->f + 12);
    const __m128 x[2] = {_mm_mul_ps(_mm_set1_ps(in->min.x), r0), _mm_mul_ps(_mm_set1_ps(in->max.x), r0)};
    const __m128 y[2] = {_mm_mul_ps(_mm_set1_ps(in->min.y), r1), _mm_mul_ps(_mm_set1_ps(in->max.y), r1)};
    const __m128 z[2] = {_mm_add_ps(_mm_mul_ps(_mm_set1_ps(in->min.z), r2), r3),
                         _mm_add_ps(_mm_mul_ps(_mm_set1_ps(in->max.z), r2), r3)};
    const __m128 xy[4] = {_mm_add_ps(x[0], y[0]), _mm_add_ps(x[1], y[0]), _mm_add_ps(x[0], y[1]),
                          _mm_add_ps(x[1], y[1])};
    // The start values are inverted so that the first corner replaces both. In corner k, bit 0
    // picks the maximum of x, bit 1 that of y and bit 2 that of z: k = 5 takes xy[1] + z[1], which
    // is max.x, min.y, max.z.
    __m128 lo = _mm_set1_ps(FLT_MAX), hi = _mm_set1_ps(-FLT_MAX);
    const auto corner = [&](int k) {
        __m128 p = _mm_add_ps(xy[k & 3], z[k >> 2]);
        // Corners can differ in w, so the divide has to come before the minimum and maximum;
        // bounds taken first and divided afterwards need not enclose the projected corners.
        if constexpr (Projective) p = _mm_div_ps(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3)));
        lo = _mm_min_ps(lo, p);
        hi = _mm_max_ps(hi, p);
    };
    // Written out: a loop kept the sums in memory and indexed them.
    corner(0), corner(1), corner(2), corner(3), corner(4), corner(5), corner(6), corner(7);
    // Every corner is read before out is written, so out may be in.
    Store(out->min, lo);
    Store(out->max, hi);
}

}  // namespace

Vec4_t Vec4_TransformPoint(const Vec4_t& p, const D3DXMATRIX* m) {
    Vec4_t r;
    Store(r, TransformPoint(p.x, p.y, p.z, m));
    return r;
}

// The FLT_MAX limits let BoundingBox_AddPoint work without a test for empty: the first point added
// becomes both min and max.
void BoundingBox_SetEmpty(BoundingBox_t* box) {
    Store(box->min, _mm_set1_ps(FLT_MAX));
    Store(box->max, _mm_set1_ps(-FLT_MAX));
}

// One inverted axis is enough. A box whose min equals its max, such as a single point, counts as
// filled, and w is not looked at.
bool BoundingBox_IsEmpty(const BoundingBox_t* box) {
    return box->max.x < box->min.x || box->max.y < box->min.y || box->max.z < box->min.z;
}

void BoundingBox_AddPoint(BoundingBox_t* box, float x, float y, float z) {
    const __m128 p = _mm_setr_ps(x, y, z, 1.0f);
    Store(box->min, _mm_min_ps(Load(box->min), p));
    Store(box->max, _mm_max_ps(Load(box->max), p));
}

void BoundingBox_AddSphere(BoundingBox_t* box, const BoundSphere_t* sphere) {
    const __m128 c = Load(sphere->centre), r = _mm_set1_ps(sphere->radius);
    const __m128 lo = _mm_sub_ps(c, r), hi = _mm_add_ps(c, r);
    // An empty box is replaced, not merged, whatever its inverted limits are; merging could carry
    // one of them into the result.
    if (BoundingBox_IsEmpty(box)) {
        Store(box->min, lo);
        Store(box->max, hi);
        return;
    }
    Store(box->min, _mm_min_ps(Load(box->min), lo));
    Store(box->max, _mm_max_ps(Load(box->max), hi));
}

void BoundingBox_AddBox(BoundingBox_t* box, const BoundingBox_t* other) {
    if (other == nullptr || BoundingBox_IsEmpty(other)) return;
    if (BoundingBox_IsEmpty(box)) {
        std::memcpy(box, other, sizeof *box);
        return;
    }
    Store(box->min, _mm_min_ps(Load(box->min), Load(other->min)));
    Store(box->max, _mm_max_ps(Load(box->max), Load(other->max)));
}

// Bit 0 of axes selects x, bit 1 y and bit 2 z. Limits only tighten, so boxes that do not meet
// give an inverted, hence empty, result: 0..4 clipped by 6..9 becomes min 6, max 4.
void BoundingBox_Clip(BoundingBox_t* box, const BoundingBox_t* other, std::uint32_t axes) {
    for (int a = 0; a < 3; ++a) {
        if ((axes & (1u << a)) == 0) continue;
        const float lo = Get(other->min, a), hi = Get(other->max, a);
        if (lo > Get(box->min, a)) Set(box->min, a, lo);
        if (hi < Get(box->max, a)) Set(box->max, a, hi);
    }
}

// Test for an empty box first, because emptiness is lost here: under the identity the box of
// BoundingBox_SetEmpty comes out spanning -FLT_MAX to FLT_MAX.
void BoundingBox_Transform(BoundingBox_t* out, const BoundingBox_t* in, const D3DXMATRIX* m) {
    TransformBox<false>(out, in, m);
}

void BoundingBox_TransformProjective(BoundingBox_t* out, const BoundingBox_t* in, const D3DXMATRIX* m) {
    TransformBox<true>(out, in, m);
}

// With this radius the sphere already covers any finite distance, so adding points leaves it
// unchanged. To grow a sphere from nothing, start with BoundSphere_Zero.
BoundSphere_t* BoundSphere_Reset(BoundSphere_t* sphere) {
    sphere->centre = Vec4_t{0.0f, 0.0f, 0.0f, 0.0f};
    sphere->radius = FLT_MAX;
    return sphere;
}

void BoundSphere_Zero(BoundSphere_t* sphere) {
    sphere->centre = Vec4_t{0.0f, 0.0f, 0.0f, 0.0f};
    sphere->radius = 0.0f;
}

// The centre stays put and the radius grows to the farthest point: with radius 2, a point 5 away
// makes it 5 and a point 1 away changes nothing. The negated test also lets a NaN distance through
// into the radius.
void BoundSphere_AddPointV(BoundSphere_t* sphere, Vec4_t point) {
    const float d = Length(Sub(point, sphere->centre));
    if (!(sphere->radius > d)) sphere->radius = d;
}

void BoundSphere_AddPoint(BoundSphere_t* sphere, float x, float y, float z) {
    BoundSphere_AddPointV(sphere, Point(x, y, z));
}

// The sphere passes through the box's corners: its radius is half the diagonal, so a box of size 2
// x 4 x 4 has the half extents 1, 2, 2 and gets radius 3.
void BoundSphere_FromBox(BoundSphere_t* out, const BoundingBox_t* box) {
    const __m128 lo = Load(box->min), hi = Load(box->max);
    Store(out->centre, _mm_mul_ps(_mm_add_ps(lo, hi), _mm_setr_ps(0.5f, 0.5f, 0.5f, 1.0f)));
    Vec4_t half;
    Store(half, _mm_mul_ps(_mm_sub_ps(hi, lo), _mm_set1_ps(0.5f)));
    out->radius = Length(half);
}

// The radius is carried over unscaled, so this suits matrices that only rotate and move;
// BoundSphere_TransformScaled measures the scale.
void BoundSphere_Transform(BoundSphere_t* out, const BoundSphere_t* sphere, const D3DXMATRIX* m) {
    const float radius = sphere->radius;
    out->centre = Vec4_TransformPoint(sphere->centre, m);
    out->radius = radius;
}

void BoundSphere_TransformScaled(BoundSphere_t* out, const BoundSphere_t* sphere, const D3DXMATRIX* m) {
    const Vec4_t c = sphere->centre;
    // A surface point along local x is transformed with the centre, and their distance is the new
    // radius: radius 2 under a uniform scale of 3 gives 6. Scaling on the other two axes is not
    // measured.
    const Vec4_t edge = Vec4_TransformPoint(Vec4_t{c.x + sphere->radius, c.y, c.z, c.w}, m);
    out->centre = Vec4_TransformPoint(c, m);
    out->radius = Length(Sub(edge, out->centre));
}

void CornerBox_SetUnitCube(CornerBox_t* corners) {
    // Corners k and k + 4 share x and y and differ in z. The index table in CornerBox_GetTriangles
    // depends on this order.
    static const float kXY[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (int k = 0; k < 4; ++k) {
        corners->corner[k] = Vec4_t{kXY[k][0], kXY[k][1], -1.0f, 1.0f};
        corners->corner[k + 4] = Vec4_t{kXY[k][0], kXY[k][1], 1.0f, 1.0f};
    }
}

CornerBox_t* CornerBox_Copy(CornerBox_t* corners, const CornerBox_t* source) {
    std::memmove(corners, source, sizeof *corners);
    return corners;
}

void CornerBox_GetBounds(const CornerBox_t* corners, BoundingBox_t* out) {
    __m128 lo = Load(corners->corner[0]), hi = lo;
    for (int k = 1; k < 8; ++k) {
        const __m128 p = Load(corners->corner[k]);
        lo = _mm_min_ps(lo, p);
        hi = _mm_max_ps(hi, p);
    }
    Store(out->min, lo);
    Store(out->max, hi);
}

void CornerBox_GetTriangles(const CornerBox_t* corners, Triangle_t out[12]) {
    // Two triangles per face, sharing a diagonal. Both z faces are walked in the same direction,
    // so seen from outside they wind opposite ways.
    static const int kFaces[12][3] = {{0, 1, 2}, {2, 3, 0}, {4, 5, 6}, {6, 7, 4}, {2, 3, 7}, {7, 6, 2},
                                      {0, 1, 5}, {5, 4, 0}, {1, 2, 6}, {6, 5, 1}, {0, 3, 7}, {7, 4, 0}};
    for (int t = 0; t < 12; ++t) {
        out[t].v0 = corners->corner[kFaces[t][0]];
        out[t].v1 = corners->corner[kFaces[t][1]];
        out[t].v2 = corners->corner[kFaces[t][2]];
    }
}

Vec4_t Vector_RotateAboutCross(Vec4_t a, Vec4_t b) {
    // Both inputs need a nonzero length. The result comes from the unit vector ua, so the length
    // of a is not restored.
    const Vec4_t ua = Scale(a, 1.0f / Length(a));
    const Vec4_t ub = Scale(b, 1.0f / Length(b));
    const Vec4_t axis = Cross(ub, ua);
    const platform::D3DXVECTOR3 axis3{axis.x, axis.y, axis.z};
    platform::D3DXQUATERNION q;
    platform::D3DXQuaternionRotationAxis(&q, &axis3, 2.0f * Dot(ua, ub));
    D3DXMATRIX m;
    platform::D3DXMatrixRotationQuaternion(&m, &q);
    return Vec4_t{ua.x * m._11 + ua.y * m._21 + ua.z * m._31, ua.x * m._12 + ua.y * m._22 + ua.z * m._32,
                  ua.x * m._13 + ua.y * m._23 + ua.z * m._33, 0.0f};
}
