// Queries on a loaded collision mesh over the parts a mask selects (bit i for
// slot i): the nearest hit of a ray of given length, the first contact of a
// moving sphere, whether a box touches a triangle, and the push that moves a
// penetrating sphere out. Each walks every selected part's tree from its
// root, rejects subtrees with the node's clip planes (or its sphere, in a
// part whose root has none), descends by the side of the split plane and
// tests the node's own triangles. The node and triangle (or batch) counts of
// the last query that stores them are read with ColMeshGetQueryStats.
// Queries only read the mesh; they are not re-entrant.
#pragma once

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/records.h"

#include <cstdint>

struct ColMeshHit_t {
    Contact_t contact;
    std::uint16_t triangle;  // mesh-wide index, kColMeshNone when nothing was hit
};

// ray.direction is unit length. Without a hit out.contact.point is the ray's
// end and out.triangle kColMeshNone.
bool ColMeshIntersectRay(ColMeshHit_t* out, const Ray_t* ray, const ColMesh_t* mesh, std::uint32_t partMask,
                         float length);
bool ColMeshSweepSphere(ColMeshHit_t* out, const BoundSphere_t* sphere, Vec4_t move, const ColMesh_t* mesh,
                        std::uint32_t partMask);
bool ColMeshOverlapBox(const BoundingBox_t* box, const ColMesh_t* mesh, std::uint32_t partMask);
// out receives the longest push of the parts; untouched when false.
bool ColMeshPushSphere(const BoundSphere_t* sphere, const ColMesh_t* mesh, std::uint32_t partMask, Vec4_t* out);

// Plane classes: 1 behind (distance below zero), 2 on the plane (|distance|
// < 0.0001), 4 in front; sets of points answer the OR of their points'
// classes. Planes are (a, b, c, d) with distance a x + b y + c z + d.
constexpr std::uint32_t kPlaneBehind = 1, kPlaneOn = 2, kPlaneFront = 4;
std::uint32_t Plane_ClassifyPoint2D(const Vec4_t* plane, float x, float y);
std::uint32_t Plane_ClassifyTriangle(const Vec4_t* plane, const Vec4_t* a, const Vec4_t* b, const Vec4_t* c);
std::uint32_t Plane_ClassifyBox(const Vec4_t* plane, const BoundingBox_t* box);
std::uint32_t Plane_ClassifySegment(const Vec4_t* plane, const Vec4_t* start, const Vec4_t* end);
// 7 when the centre is nearer than the radius, else 4 in front, else 1.
std::uint32_t Plane_ClassifySphere(const Vec4_t* plane, const BoundSphere_t* sphere);
// The sweep's classification for the move (x, y, 0).
std::uint32_t Plane_ClassifySweptSphere2D(const Vec4_t* plane, const BoundSphere_t* sphere, float x, float y);
// Six outward planes.
bool ClipPlanes_SegmentOutside(const Vec4_t planes[6], const Vec4_t* start, const Vec4_t* end);
bool ClipPlanes_SphereOutside(const Vec4_t planes[6], const BoundSphere_t* sphere);
bool ClipPlanes_SweptSphere2DOutside(const Vec4_t planes[6], const BoundSphere_t* sphere, float x, float y);
// 1 when the moving sphere b (move (x, y, 0)) cannot come near the still
// sphere a (the sweep's batch rejection), else 0.
std::int32_t SweptSpherePair_Reject(const BoundSphere_t* a, const BoundSphere_t* b, float x, float y);
// x^2 + y^2 + z^2 in every lane.
Vec4_t Vec4_LengthSq3(const Vec4_t* v);
