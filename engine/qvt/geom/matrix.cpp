/*
 * Supplies the matrix products, inverse and angle extraction, along with small scalar, line and
 * vector helpers. The products work with SSE on one row at a time, and aligned loads and stores
 * make 16-byte alignment of the matrices a precondition. The functions share no state; what
 * differs between them is whether the output may alias an input. The line helpers are meant to be
 * chained: points to line, line to scaled normal, normal to direction.
 */
#include "engine/qvt/geom/matrix.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

namespace {

// One row of a times b, with the pairwise order of additions.
inline __m128 RowTimes(const float* row, __m128 b0, __m128 b1, __m128 b2, __m128 b3) {
    const __m128 lo = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(row[0]), b0), _mm_mul_ps(_mm_set1_ps(row[1]), b1));
    const __m128 hi = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(row[2]), b2), _mm_mul_ps(_mm_set1_ps(row[3]), b3));
    return _mm_add_ps(lo, hi);
}

}  // namespace

D3DXMATRIX* MatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    // All of b is in registers before the first store, which is what lets out be b.
    const __m128 b0 = _mm_load_ps(b->f), b1 = _mm_load_ps(b->f + 4);
    const __m128 b2 = _mm_load_ps(b->f + 8), b3 = _mm_load_ps(b->f + 12);
    for (int i = 0; i < 4; ++i) {
        alignas(16) float row[4];
        _mm_store_ps(row, _mm_load_ps(a->f + 4 * i));  // row i of a, read before row i of out is written
        _mm_store_ps(out->f + 4 * i, RowTimes(row, b0, b1, b2, b3));
    }
    return out;
}

D3DXMATRIX* MatrixMultiplyInPlace(D3DXMATRIX* m, const D3DXMATRIX* b) {
    for (int i = 0; i < 4; ++i) {
        alignas(16) float row[4];
        _mm_store_ps(row, _mm_load_ps(m->f + 4 * i));
        // b is read again for every row, so if b were m, row 1 would already be multiplied by the
        // new row 0.
        const __m128 b0 = _mm_load_ps(b->f), b1 = _mm_load_ps(b->f + 4);
        const __m128 b2 = _mm_load_ps(b->f + 8), b3 = _mm_load_ps(b->f + 12);
        _mm_store_ps(m->f + 4 * i, RowTimes(row, b0, b1, b2, b3));
    }
    return m;
}

void MatrixInverse(D3DXMATRIX* out, const D3DXMATRIX* in) {
    float a[16];
    std::memcpy(a, in->f, sizeof a);  // read whole: out may be in
    // 2 x 2 minors of the upper two rows (s) and of the lower two rows (c).
    const float s0 = a[0] * a[5] - a[4] * a[1];
    const float s1 = a[0] * a[6] - a[4] * a[2];
    const float s2 = a[0] * a[7] - a[4] * a[3];
    const float s3 = a[1] * a[6] - a[5] * a[2];
    const float s4 = a[1] * a[7] - a[5] * a[3];
    const float s5 = a[2] * a[7] - a[6] * a[3];
    const float c0 = a[8] * a[13] - a[12] * a[9];
    const float c1 = a[8] * a[14] - a[12] * a[10];
    const float c2 = a[8] * a[15] - a[12] * a[11];
    const float c3 = a[9] * a[14] - a[13] * a[10];
    const float c4 = a[9] * a[15] - a[13] * a[11];
    const float c5 = a[10] * a[15] - a[14] * a[11];
    float r[16];
    // r collects the signed cofactors already transposed, which is the adjugate; dividing it by
    // the determinant gives the inverse. Each entry reuses the 2 x 2 minors above instead of
    // expanding its own 3 x 3 determinant.
    r[0] = a[5] * c5 - a[6] * c4 + a[7] * c3;
    r[1] = -a[1] * c5 + a[2] * c4 - a[3] * c3;
    r[2] = a[13] * s5 - a[14] * s4 + a[15] * s3;
    r[3] = -a[9] * s5 + a[10] * s4 - a[11] * s3;
    r[4] = -a[4] * c5 + a[6] * c2 - a[7] * c1;
    r[5] = a[0] * c5 - a[2] * c2 + a[3] * c1;
    r[6] = -a[12] * s5 + a[14] * s2 - a[15] * s1;
    r[7] = a[8] * s5 - a[10] * s2 + a[11] * s1;
    r[8] = a[4] * c4 - a[5] * c2 + a[7] * c0;
    r[9] = -a[0] * c4 + a[1] * c2 - a[3] * c0;
    r[10] = a[12] * s4 - a[13] * s2 + a[15] * s0;
    r[11] = -a[8] * s4 + a[9] * s2 - a[11] * s0;
    r[12] = -a[4] * c3 + a[5] * c1 - a[6] * c0;
    r[13] = a[0] * c3 - a[1] * c1 + a[2] * c0;
    r[14] = -a[12] * s3 + a[13] * s1 - a[14] * s0;
    r[15] = a[8] * s3 - a[9] * s1 + a[10] * s0;
    // The first row of cofactors against the first column of the input.
    const float det = a[0] * r[0] + a[4] * r[1] + a[8] * r[2] + a[12] * r[3];
    const float inv = 1.0f / det;
    for (int i = 0; i < 16; ++i) out->f[i] = r[i] * inv;
}

void MatrixToYawPitchRoll(const D3DXMATRIX* m, float* yaw, float* pitch, float* roll) {
    const float* e = m->f;
    // e[9] is -sin(pitch), so -0.5 gives a pitch of asin(0.5), about 0.524. At 1 or -1 the cosine
    // of the pitch is zero, yaw and roll turn about the same axis, and only their combination can
    // be recovered: yaw takes it all and roll is 0. The bounds also keep a value rounded just past
    // 1 away from asin. The matrix must be a rotation without scale.
    if (e[9] >= 1.0f) {
        *yaw = static_cast<float>(std::atan2(-double(e[4]), double(e[0])));
        *pitch = -1.57079637f;  // bits 0xBFC90FDB
        *roll = 0.0f;
    } else if (e[9] <= -1.0f) {
        *yaw = static_cast<float>(std::atan2(double(e[4]), double(e[0])));
        *pitch = 1.57079637f;  // bits 0x3FC90FDB
        *roll = 0.0f;
    } else {
        *yaw = static_cast<float>(std::atan2(double(e[8]), double(e[10])));
        *pitch = static_cast<float>(std::asin(-double(e[9])));
        *roll = static_cast<float>(std::atan2(double(e[1]), double(e[5])));
    }
}

// Because of the order of the operands the result is NaN exactly when d is NaN. A NaN in b takes a
// out of the comparison with it. The same holds for min4f.
float max4f(const float& a, const float& b, const float& c, const float& d) {
    const float m1 = (a > b) ? a : b;
    const float m2 = (c > d) ? c : d;
    return (m1 > m2) ? m1 : m2;
}

float min4f(const float& a, const float& b, const float& c, const float& d) {
    const float m1 = (b > a) ? a : b;
    const float m2 = (d > c) ? c : d;
    return (m2 > m1) ? m1 : m2;
}

// Swapping the points negates a, b and c: the same line with its normal reversed.
void Line2D_FromPoints(Line2D_t* line, float out[3], const Vec2_t* p0, const Vec2_t* p1) {
    line->a = p1->y - p0->y;
    line->b = p0->x - p1->x;
    line->c = p1->x * p0->y - p0->x * p1->y;
    out[0] = line->a;
    out[1] = line->b;
    out[2] = line->c;
}

void Line2D_NormalizeL1(Line2D_t* line, float out[3]) {
    // a and b must not both be zero, which means the points that made the line must differ.
    const float s = std::fabs(line->a) + std::fabs(line->b);
    line->a = line->a / s;
    line->b = line->b / s;
    out[0] = line->a;
    out[1] = line->b;
    out[2] = line->c;
}

void Line2D_Perpendicular(const Vec2_t* v, Vec2_t* out) {
    // Built in a local first so that out may be v.
    const Vec2_t r{v->y, -v->x};
    *out = r;
}

float Line2D_PointDistance(const Line2D_t* line, const Vec2_t* p) {
    const double a = line->a, b = line->b;
    // Divides by the length of (a, b) itself, so the line needs no prior scaling.
    return static_cast<float>(std::fabs(a * p->x + b * p->y + line->c) / std::sqrt(a * a + b * b));
}

Vec4_t Vec4Normalized3(const Vec4_t& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Written as a negation so that a NaN length also gives the zero vector.
    if (!(length > 0.0f)) return Vec4_t{0.0f, 0.0f, 0.0f, 0.0f};
    return Vec4_t{v.x / length, v.y / length, v.z / length, 0.0f};
}
