// Plane vectors of two floats: the battle camera's panning axes and the
// screens' helpers use them.
#pragma once

// The length of v (no overflow or underflow on the way).
float vec2_length(const float v[2]);
// Scales v to length 1; false (v unchanged) when its length is within 1e-5
// of 0.
bool vec2_normalize(float v[2]);
// out = m v with m's rows (m[0], m[1]) and (m[2], m[3]): (m00 x + m01 y,
// m10 x + m11 y). out may be v.
void vec2_mul_mat2(float out[2], const float v[2], const float m[4]);
