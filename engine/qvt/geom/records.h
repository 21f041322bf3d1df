// The plain records of the geometry library and the operations that build
// and move bounding volumes. Every record is made of 16-byte aligned
// four-float vectors so that each vector is one SSE register. Dot products,
// lengths and distances use x, y and z; element-wise minimum, maximum, sum
// and difference run over all four lanes, so w lanes follow along and carry
// no meaning of their own. Nothing here allocates or reports an error.
//
// Matrices are D3DXMATRIX (row-major, row vectors, translation in the fourth
// row): a point p becomes p.x * row0 + p.y * row1 + p.z * row2 + row3.
#pragma once

#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>

using platform::D3DXMATRIX;

struct alignas(16) Vec4_t {
    float x, y, z, w;
};
static_assert(sizeof(Vec4_t) == 16);

struct Vec2_t {
    float x, y;
};

// Axis-aligned box; empty when max < min on any of x, y, z.
struct BoundingBox_t {
    Vec4_t min;
    Vec4_t max;
};
static_assert(sizeof(BoundingBox_t) == 32);

// The reset form (radius FLT_MAX) reaches everything.
struct BoundSphere_t {
    Vec4_t centre;
    float radius;
};
static_assert(sizeof(BoundSphere_t) == 32);

// a*x + b*y + c*z + d = 0; (a, b, c) is a unit normal when built from points.
// In front of the plane where the value is positive.
struct Plane_t {
    float a, b, c, d;
};
static_assert(sizeof(Plane_t) == 16);

// A ray's direction is unit length for tests that return a distance; tests on
// a segment in this form carry the whole displacement (end = origin +
// direction) and report a fraction.
struct Ray_t {
    Vec4_t origin;
    Vec4_t direction;
};

struct Segment_t {
    Vec4_t start;
    Vec4_t end;
};

// The front side is the one (V1 - V0) x (V2 - V0) points to.
struct Triangle_t {
    Vec4_t v0, v1, v2;
};
static_assert(sizeof(Triangle_t) == 48);

// The hit record every contact test fills: point and unit normal.
struct Contact_t {
    Vec4_t point;
    Vec4_t normal;
};

// Capped cylinder: base is the bottom cap centre, axis reaches the top cap
// centre (its length is the height).
struct Cylinder_t {
    Vec4_t base;
    Vec4_t axis;
    float radius;
};

// Corners 0..3 go around the bottom face, 4..7 around the top, k + 4 above k.
struct CornerBox_t {
    Vec4_t corner[8];
};
static_assert(sizeof(CornerBox_t) == 128);

// Box growth and clipping.
void BoundingBox_AddPoint(BoundingBox_t* box, float x, float y, float z);
void BoundingBox_AddSphere(BoundingBox_t* box, const BoundSphere_t* sphere);
void BoundingBox_AddBox(BoundingBox_t* box, const BoundingBox_t* other);
// Axis mask: bit 0 x, bit 1 y, bit 2 z.
void BoundingBox_Clip(BoundingBox_t* box, const BoundingBox_t* other, std::uint32_t axes);
// The empty form: min +FLT_MAX, max -FLT_MAX in all four lanes.
void BoundingBox_SetEmpty(BoundingBox_t* box);
bool BoundingBox_IsEmpty(const BoundingBox_t* box);
// Box of the eight transformed corners; out may be in.
void BoundingBox_Transform(BoundingBox_t* out, const BoundingBox_t* in, const D3DXMATRIX* m);
// The same with every transformed corner divided by its w.
void BoundingBox_TransformProjective(BoundingBox_t* out, const BoundingBox_t* in, const D3DXMATRIX* m);

// Spheres.
BoundSphere_t* BoundSphere_Reset(BoundSphere_t* sphere);
void BoundSphere_Zero(BoundSphere_t* sphere);
// The radius grows to reach the point; the centre stays.
void BoundSphere_AddPoint(BoundSphere_t* sphere, float x, float y, float z);
void BoundSphere_AddPointV(BoundSphere_t* sphere, Vec4_t point);
void BoundSphere_FromBox(BoundSphere_t* out, const BoundingBox_t* box);
void BoundSphere_Transform(BoundSphere_t* out, const BoundSphere_t* sphere, const D3DXMATRIX* m);
// The radius scales with the length of the matrix's first row only.
void BoundSphere_TransformScaled(BoundSphere_t* out, const BoundSphere_t* sphere, const D3DXMATRIX* m);

// Eight-corner boxes.
void CornerBox_SetUnitCube(CornerBox_t* corners);
CornerBox_t* CornerBox_Copy(CornerBox_t* corners, const CornerBox_t* source);
void CornerBox_GetBounds(const CornerBox_t* corners, BoundingBox_t* out);
void CornerBox_GetTriangles(const CornerBox_t* corners, Triangle_t out[12]);

// a rotated about b^ x a^ by twice a^ . b^ radians (unit a and b).
Vec4_t Vector_RotateAboutCross(Vec4_t a, Vec4_t b);

// p transformed as a point (p.x * row0 + p.y * row1 + p.z * row2 + row3).
Vec4_t Vec4_TransformPoint(const Vec4_t& p, const D3DXMATRIX* m);
