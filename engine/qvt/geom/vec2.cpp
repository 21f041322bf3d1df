/*
 * Measures, normalises and transforms two-float vectors held in caller arrays.
 */
#include "engine/qvt/geom/vec2.h"

#include <cmath>

float vec2_length(const float v[2]) { return std::hypot(v[0], v[1]); }

bool vec2_normalize(float v[2]) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    // The negated comparison also refuses a NaN length, which a plain less-than test would let
    // through.
    if (!(length > 1e-5f)) return false;
    v[0] /= length;
    v[1] /= length;
    return true;
}

void vec2_mul_mat2(float out[2], const float v[2], const float m[4]) {
    const float x = m[0] * v[0] + m[1] * v[1];
    const float y = m[2] * v[0] + m[3] * v[1];
    out[0] = x;
    out[1] = y;
}
