// Point, plane and distance queries: which side of a plane points, boxes and
// spheres lie on, containment in boxes and spheres, distances from a point to
// a segment, a triangle and an oriented box, and two 2D tests. A point is
// behind a plane where its value a*x + b*y + c*z + d is below 0 (strictly).
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

// The other common plane form: normal (x, y, z) and offset d with n . p = d on
// the plane. Returns n . p - d.
float Plane_SignedDistance(const float plane[4], Vec4_t point);
// True when every point is behind the plane (and when count <= 0).
bool Plane_AllPointsBehind(const Vec4_t* points, std::int32_t count, const Plane_t* plane);
bool Plane_BoxBehind(const BoundingBox_t* box, const Plane_t* plane);
bool Plane_SphereBehind(const BoundSphere_t* sphere, const Plane_t* plane);

// A point on the boundary is inside.
bool BoundingBox_PointOutside(const Vec4_t* point, const BoundingBox_t* box);
bool BoundingBox_ContainsPoint(Vec4_t point, const BoundingBox_t* box);
// A point at exactly the radius is inside.
bool BoundSphere_PointOutside(const Vec4_t* point, const BoundSphere_t* sphere);
// Touching spheres are not apart.
bool BoundSphere_Apart(const BoundSphere_t* a, const BoundSphere_t* b);

// Squared distance from the point to a box given in its own frame and placed
// by the world matrix m.
float OrientedBox_PointDistanceSq(const BoundingBox_t* box, const D3DXMATRIX* m, const Vec4_t* point);
float Segment_PointDistance(const Segment_t* segment, Vec4_t point);
float PointSegmentDistance(Vec4_t point, Vec4_t start, Vec4_t end);
// Never below 0.
float Triangle_PointDistanceSq(const Vec4_t* point, const Triangle_t* triangle);
float Triangle_PointDistance(const Vec4_t* point, const Triangle_t* triangle);

// The closest point of a triangle to p, as V0 + s*e0 + t*e1, and the squared
// distance to it (clamped at 0). Shared with the sphere-against-triangle
// tests.
struct TriangleClosest_t {
    float s, t, distanceSq;
    Vec4_t point;
};
TriangleClosest_t Triangle_ClosestPoint(const Vec4_t& p, const Triangle_t& triangle);

// 2D tests in a plane the caller chooses.
bool Segment2D_Intersect(float ax0, float ay0, float ax1, float ay1, float bx0, float by0, float bx1, float by1);
// circle = (x, y, radius), rect = (min x, min y, max x, max y). True when they
// overlap (touching is not overlapping); out is then the rectangle point
// nearest the circle centre and is written only then.
bool Circle2D_RectContact(float out[2], const float circle[3], const float rect[4]);
