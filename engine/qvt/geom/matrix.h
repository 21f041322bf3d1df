// Matrix and scalar functions used throughout the 3D layer. Matrices are
// D3DXMATRIX: row-major, row vectors (p' = p x M), so A x B applies A first.
// The products read and write whole 16-byte aligned rows.
#pragma once

#include "engine/qvt/geom/records.h"

// out = a x b. Every element is (a[i][0] b[0][j] + a[i][1] b[1][j]) +
// (a[i][2] b[2][j] + a[i][3] b[3][j]) in single precision, in exactly that
// order; out may be a or b.
D3DXMATRIX* MatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
// m = m x b, row by row; b must not be m. (Also known to callers as
// Vec4Transform.)
D3DXMATRIX* MatrixMultiplyInPlace(D3DXMATRIX* m, const D3DXMATRIX* b);
// Cramer's rule with one single-precision reciprocal of the determinant; the
// determinant is not tested, so a singular matrix gives infinities or NaNs.
// out may be in.
void MatrixInverse(D3DXMATRIX* out, const D3DXMATRIX* in);
// Angles of Rz(roll) x Rx(pitch) x Ry(yaw), in radians.
void MatrixToYawPitchRoll(const D3DXMATRIX* m, float* yaw, float* pitch, float* roll);

// x, y, z divided by their length, w = 0; a zero vector gives zero.
Vec4_t Vec4Normalized3(const Vec4_t& v);

// On equal or unordered (NaN) operands each comparison takes its second
// candidate.
float max4f(const float& a, const float& b, const float& c, const float& d);
float min4f(const float& a, const float& b, const float& c, const float& d);

// The 2D line a*x + b*y + c = 0.
struct Line2D_t {
    float a, b, c;
};

void Line2D_FromPoints(Line2D_t* line, float out[3], const Vec2_t* p0, const Vec2_t* p1);
// a and b scaled by 1 / (|a| + |b|); c unchanged.
void Line2D_NormalizeL1(Line2D_t* line, float out[3]);
// out = (v.y, -v.x).
void Line2D_Perpendicular(const Vec2_t* v, Vec2_t* out);
float Line2D_PointDistance(const Line2D_t* line, const Vec2_t* p);
