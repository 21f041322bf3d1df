// Static overlap tests between spheres, boxes and triangles, most of them
// with a contact or a push-out vector. (The sphere against an axis-aligned
// box is Frustum_t::IntersectsBounds, next to the culling it serves.)
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

// True when the spheres overlap (touching is not overlapping); out.normal =
// unit(ca - cb), out.point = the point on b's surface towards a.
bool BoundSphere_Overlap(Contact_t* out, const BoundSphere_t* a, const BoundSphere_t* b);
// True when a is within 0.02 of touching b or deeper; out moves a out of b
// (a short vector towards b for a gap below 0.02).
bool BoundSphere_Penetration(Vec4_t* out, const BoundSphere_t* a, const BoundSphere_t* b);
// False when the point is outside the box; otherwise the contact on the
// nearest face (min x, min y, min z, max x, max y, max z; the earlier wins a
// tie) with the normal from the point towards it.
bool BoundingBox_NearestFaceContact(Contact_t* out, const BoundingBox_t* box, Vec4_t point);
// Separating-axis test, bounds included.
bool Triangle_BoxOverlap(const BoundingBox_t* box, const Triangle_t* triangle);
// True when the sphere touches the triangle; out (may be null) pushes along
// the triangle's plane normal on the sphere's side.
bool BoundSphere_TriangleOverlap(const BoundSphere_t* sphere, const Triangle_t* triangle, Vec4_t* out);
// True when the sphere penetrates the triangle; out (may be null) pushes away
// from the triangle's closest point.
bool BoundSphere_TrianglePenetration(const BoundSphere_t* sphere, const Triangle_t* triangle, Vec4_t* out);
// True when the sphere penetrates at least one triangle; out = the deepest
// push-out.
bool BoundSphere_TriangleListPenetration(const BoundSphere_t* sphere, const Triangle_t* triangles, std::int32_t count,
                                         Vec4_t* out);
