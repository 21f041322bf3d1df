// Principal axes of point sets: the mean and covariance of the points, the
// eigenvectors of that symmetric 3 x 3 matrix in closed form, and the
// oriented box and cylinder fitted along them; frame matrices from axes.
// Free functions on caller-owned records; nothing allocates.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

// Unit axes (right-handed, by decreasing spread when fitted), centre, half
// extents along each axis.
struct OrientedBox_t {
    float axis[3][3];
    float centre[3];
    float half[3];
};
static_assert(sizeof(OrientedBox_t) == 60);

// a00, a01, a02, a11, a12, a22 of a symmetric matrix.
struct Symmetric3_t {
    float a00, a01, a02, a11, a12, a22;
};

struct KeyedEntry_t {
    std::uint32_t tag;
    float key;
};

// Mean over all four lanes; the covariance sums are not divided by the count.
// A count below 1 gives a zero mean and covariance.
void Points_MeanCovariance(const Vec4_t* points, std::int32_t count, Vec4_t* mean, Symmetric3_t* covariance);
// Unit eigenvectors by decreasing eigenvalue, right-handed. A clearly
// positive discriminant gives the world axes unnormalised. Where the
// matrix has a triple eigenvalue (no unique axes) the world axes are
// returned too.
void Symmetric3_Eigenvectors(const Symmetric3_t* a, Vec4_t* e0, Vec4_t* e1, Vec4_t* e2);
// An eigenvector of a simple eigenvalue (a column of the adjugate of A - l I),
// not normalised.
void Symmetric3_SimpleEigenvector(const Symmetric3_t* a, float eigenvalue, Vec4_t* out);
// Two vectors spanning the plane of a double eigenvalue, not normalised.
void Symmetric3_DoubleEigenvectors(const Symmetric3_t* a, float eigenvalue, Vec4_t* u, Vec4_t* v);
// Box along the principal axes, centred on the mean, holding every point.
void OrientedBox_FitPoints(const Vec4_t* points, std::int32_t count, OrientedBox_t* box);
// Axis of largest spread through the mean; the smallest and largest
// projections on it and the radius holding every point. Returns the radius.
float* Cylinder_FitPoints(const Vec4_t* points, std::int32_t count, Vec4_t* centre, Vec4_t* axis, float* tmin,
                          float* tmax, float* radius);
// Keys in non-increasing order; equal keys keep their order.
void KeyedTriple_SortDescending(KeyedEntry_t entries[3]);
// The rotation turning the direction of a into that of b.
D3DXMATRIX* Matrix_RotationBetween(D3DXMATRIX* out, Vec4_t a, Vec4_t b);
// Rows 0..2 the axes (w 0), row 3 the position (w 1).
D3DXMATRIX* Matrix_FromAxes(D3DXMATRIX* out, const Vec4_t axes[3], Vec4_t position);
void Matrix_FromAxes(D3DXMATRIX* out, Vec4_t x, Vec4_t y, Vec4_t z, const Vec4_t& position);
