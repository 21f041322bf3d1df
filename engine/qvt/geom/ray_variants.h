// Further ray and segment tests beside the main family (ray_tests.h): a
// segment against a plane, a ray against a box without a hit point, the
// fraction at which a segment's line meets a triangle, a segment against
// triangles lying in one known plane, and ray tests against a sphere, the
// side of a cylinder and a triangle whose normals keep their natural length
// (a caller needing a unit normal normalises it). Nothing allocates;
// products and lengths use x, y, z.
#pragma once

#include "engine/qvt/geom/records.h"

// True when the segment meets the plane (its ends count); out, when given,
// receives the crossing point.
bool Segment_PlaneIntersect(Vec4_t start, Vec4_t end, const Plane_t* plane, Vec4_t* out);
// True when the ray (a half-line) passes through the box or starts in it;
// grazing the boundary counts.
bool Ray_BoxOverlap(const Vec4_t& origin, const Vec4_t& direction, const Vec4_t& boxMin, const Vec4_t& boxMax);
// The fraction of the segment at which its line meets the triangle, as an
// absolute distance (a triangle behind the start gives its mirror's
// fraction; beyond the end it exceeds 1); 1 for a miss.
float Segment_TriangleFraction(const Vec4_t& start, const Vec4_t& end, Vec4_t v0, const Vec4_t& v1, const Vec4_t& v2);
// The first triangle of the array (all in the plane of the given normal,
// whose value at the start is given) that the segment's line hits ahead of
// the start: contact with the unit normal facing the start and the
// triangle's address. False when the start lies on the plane or the segment
// does not cross it (triangle untouched), or when nothing is hit (null).
bool Segment_TriangleListContact(Contact_t* out, const Triangle_t** triangle, const Vec4_t& start, const Vec4_t& end,
                                 const Triangle_t* triangles, std::int32_t count, const float normal[3],
                                 float startValue);
// Normal = point - centre.
bool Ray_SphereHit(Contact_t* out, const Ray_t* ray, Vec4_t centre, float radius);
// The side of the cylinder between its end planes (axis not unit); normal =
// the radial vector from the axis. A cylinder behind the origin can be
// reported.
bool Ray_OpenCylinderHit(Contact_t* out, const Ray_t* ray, Vec4_t base, Vec4_t axis, float radius);
// Front side only; normal = (v1 - v0) x (v2 - v0).
bool Ray_TriangleHit(Contact_t* out, const Ray_t* ray, const Triangle_t* triangle);
