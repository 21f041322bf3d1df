// Tests of a ray or segment against spheres, boxes, oriented boxes, triangles
// and capped cylinders. A contact test returns whether it hit and fills a
// Contact_t (point and unit normal); a distance test returns -1 for a miss.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

// Distance along the unit direction to the entry point; 0 from inside, -1 for
// a miss.
float Ray_SphereDistance(const BoundSphere_t* sphere, const Ray_t* ray);
// Normal from the centre to the hit point. From inside, with the centre
// ahead, the reported point lies behind the origin.
bool Ray_SphereContact(Contact_t* out, const BoundSphere_t* sphere, const Ray_t* ray);
// Outward axis normal of the face hit; from inside: the origin and the
// reversed direction.
bool Ray_BoxContact(Contact_t* out, const Ray_t* ray, const BoundingBox_t* box);
// Slab clipping of start + t (end - start) with a rejection tolerance of 0.01
// world units; near and far are narrowed in place. 0 miss, 1 touch, 2 pass.
std::int32_t Segment_ClipToBox(Vec4_t start, Vec4_t end, const Vec4_t& boxMin, const Vec4_t& boxMax, float& nearT,
                               float& farT);
// Entry fraction of start + t displacement into a box given in its own frame
// and placed by m; 0 from inside, -1 for a miss, above 1 when the entry lies
// beyond the end.
float Segment_OrientedBoxEntry(const BoundingBox_t* box, const D3DXMATRIX* m, const Ray_t* ray);
// Front side only; normal unit((V1 - V0) x (V2 - V0)).
bool Ray_TriangleContact(Contact_t* out, const Ray_t* ray, const Triangle_t* triangle);
// Both sides; the normal faces the ray origin. t (may be null) receives the
// distance along the direction.
bool Ray_TriangleContactTwoSided(Contact_t* out, const Ray_t* ray, const Triangle_t* triangle, float* t);
// Both sides; the normal faces the start. fraction (may be null) receives the
// fraction of end - start, accepted up to 0.001 beyond either end.
bool Segment_TriangleContact(Contact_t* out, const Vec4_t& start, const Vec4_t& end, const Triangle_t* triangle,
                             float* fraction);
// Radial normal on the side, along the axis on a cap. A cylinder behind the
// origin can be reported.
bool Ray_CylinderContact(Contact_t* out, const Ray_t* ray, const Cylinder_t* cylinder);
// True when the segment a-b comes within the radius (squared: r2) of c.
bool Segment_SphereTouch(Vec4_t a, Vec4_t b, Vec4_t c, float r2);

// One slab of parametric line clipping, shared by the box and rectangle
// clips: the line is inside where num <= den * t. False when the slab rejects
// it; the tolerance 0.01 widens only the rejection, never the range.
bool Segment_ClipStep(float den, float num, float& nearT, float& farT);
