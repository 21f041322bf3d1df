/*
 * Computes products, transposes, inverses and transforms on plain float arrays. Results are built
 * in local storage before out is written, so out may overlap an input; the plain copy gets the
 * same freedom from memmove. Nothing is allocated and no state is kept between calls.
 */
#include "engine/hw3d/matrix.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace hw3d {

void transposeMatrix4x4(float* out, const float* m) {
    float t[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t[c * 4 + r] = m[r * 4 + c];
    std::memcpy(out, t, sizeof t);
}

void transposeMatrix4x3(float* out, const float* m) {
    float t[12];
    // Column r of m becomes row r of the result, so a translation at m[12] to m[14] lands in
    // elements 3, 7 and 11. The fourth column of m is dropped.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) t[r * 4 + c] = m[c * 4 + r];
    std::memcpy(out, t, sizeof t);
}

void copyMatrix4x4(float* out, const float* m) { std::memmove(out, m, 16 * sizeof(float)); }

void multiplyMatrix4x4(const float* a, float* out, const float* b) {
    float t[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            // Row r of b meets column c of a, so a row-vector point goes through b first and then
            // through a.
            for (int k = 0; k < 4; ++k) s += b[r * 4 + k] * a[k * 4 + c];
            t[r * 4 + c] = s;
        }
    std::memcpy(out, t, sizeof t);
}

void multiplyAffine4x3(const float* a, float* out, const float* b) {
    float t[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            // Only the last row takes a's translation. With b moving x by 1 and a scaling by 2 and
            // moving x by 5, the new x translation is 5 + 1 * 2 = 7. The fourth columns of a and b
            // are taken as 0, 0, 0, 1 and not read.
            float s = r == 3 ? a[12 + c] : 0.0f;
            for (int k = 0; k < 3; ++k) s += b[r * 4 + k] * a[k * 4 + c];
            t[r * 4 + c] = s;
        }
    t[3] = t[7] = t[11] = 0.0f;
    t[15] = 1.0f;
    std::memcpy(out, t, sizeof t);
}

bool invertMatrix4x4(const float* m, float* out) {
    float a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[r * 4 + c];
            a[r][c + 4] = r == c ? 1.0f : 0.0f;
        }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        // The negated comparison also catches a NaN pivot, which would pass a plain "less than"
        // test.
        if (!(std::fabs(a[pivot][col]) >= 0.00001f)) {
            for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
            return false;
        }
        if (pivot != col) std::swap(a[pivot], a[col]);
        const float inv = 1.0f / a[col][col];
        for (int c = 0; c < 8; ++c) a[col][c] *= inv;
        // Clearing the column above the pivot as well as below it leaves the identity on the left
        // and the inverse on the right, with no back substitution.
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            const float f = a[r][col];
            if (f == 0.0f) continue;
            for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r * 4 + c] = a[r][c + 4];
    return true;
}

void quaternionToMatrix(float* out, const float* q) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // Expects a unit quaternion, since nothing is normalised here. A quarter turn about z, (0, 0,
    // 0.7071, 0.7071), gives a first row of about (0, 1, 0).
    const float m[16] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
                         0,                       0,                       0,                       1};
    std::memcpy(out, m, sizeof m);
}

void composeScaleRotationTranslation(float* out, const float* scale3, const float* rotation,
                                     const float* translation3) {
    float t[16];
    for (int r = 0; r < 3; ++r) {
        // Scaling whole rows applies the scale before the rotation. The rotation's fourth column
        // and last row are ignored.
        for (int c = 0; c < 3; ++c) t[r * 4 + c] = scale3[r] * rotation[r * 4 + c];
        t[r * 4 + 3] = 0.0f;
    }
    t[12] = translation3[0];
    t[13] = translation3[1];
    t[14] = translation3[2];
    t[15] = 1.0f;
    std::memcpy(out, t, sizeof t);
}

bool normalizeVector3(float* v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A NaN length also fails this test, so v is never divided by it.
    if (!(length > 0.00001f)) return false;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
    return true;
}

}  // namespace hw3d
