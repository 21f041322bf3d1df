// The smallest cone with a given apex holding a set of points, in double
// precision: Welzl's incremental scheme (points taken in order, no shuffle)
// carried from circles to directions on the unit sphere, after sorting the
// points, dropping duplicates and, for more than 32 points, dropping those
// well inside the cone over a widely spread triple. With it a sphere-against-
// cone test and the perspective projection that belongs to a cone.
//
// The containment tolerance is one global of the run: it starts at -6e-6 and
// only moves down, each time a support point is found outside its own cone.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

struct BoundCone_t {
    double apex[3];
    double direction[3];  // unit
    double angle;         // full opening angle, radians
    double cosHalf;
};

struct BoundConePoint_t {
    float x, y, z;
};
static_assert(sizeof(BoundConePoint_t) == 12);

// A caller's growable array of points; BoundCone_FromPoints sorts and
// compacts it in place (its count stays).
struct BoundConePointList_t {
    std::int32_t capacity;
    BoundConePoint_t* data;
    std::int32_t count;
};

// The f32 cone of the sphere test.
struct Cone_t {
    float halfAngle;
    alignas(16) Vec4_t apex;
    Vec4_t axis;  // unit
};

BoundCone_t* BoundCone_FromPoints(BoundCone_t* out, const float apex[3], BoundConePointList_t* list);
// Direction a / |a|; b is a unit vector on the surface. The apex is kept.
void BoundCone_Set(BoundCone_t* cone, const double a[3], const double b[3]);
bool BoundCone_Contains(const BoundCone_t* cone, const float point[3]);
bool BoundCone_Contains2D(const BoundCone_t* cone, float x, float y);
double BoundCone_GetAngle(const BoundCone_t* cone);
double* BoundCone_GetDirection(const BoundCone_t* cone, double out[3]);
// The left-handed perspective projection with the full angle as the
// vertical field of view.
D3DXMATRIX* BoundCone_GetProjection(const BoundCone_t* cone, D3DXMATRIX* out, float nearZ, float farZ, float aspect);
// From 2 or 3 support points; any other count: angle 0 along +z.
void BoundCone_FromSupport(BoundCone_t* out, const float apex[3], const BoundConePoint_t* support, std::int32_t k);
void BoundCone_MinCone(BoundCone_t* out, const float apex[3], const BoundConePoint_t* points, std::int32_t n,
                       BoundConePoint_t* support, std::int32_t k);
// Smaller is more widely spread; 4 when a point lies within 0.1 of the apex.
float BoundCone_TripleScore(const float apex[3], const BoundConePoint_t& p0, const BoundConePoint_t& p1,
                            const BoundConePoint_t& p2);
// -1, 0 or 1, comparing x, then y, then z within 1e-6.
std::int32_t Point_CompareLexicographic(const BoundConePoint_t& a, const BoundConePoint_t& b);
// Descending order (the greatest first); hi -1 means the last point.
void Points_Sort(BoundConePointList_t* list, std::int32_t lo, std::int32_t hi);
bool Cone_SphereIntersect(const BoundSphere_t* sphere, const Cone_t* cone);

// The run's containment tolerance and the last containment value computed.
double BoundCone_Tolerance();
double BoundCone_LastValue();
