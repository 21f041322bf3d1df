// Immediate-mode debug drawing of geometric records, in world space with the
// current view and projection of the render device: each call draws at once
// through the immediate drawing (DrawBegin, colour, vertices, DrawEnd).
// Colours are ARGB.
#pragma once

#include "engine/qvt/geom/bound_cone.h"
#include "engine/qvt/geom/principal_axes.h"
#include "engine/qvt/geom/records.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>

class ColMesh_t;
class MeshInstance_c;

void DebugDrawBox(const BoundingBox_t* box, std::uint32_t colour);
// The box's 12 edges turned by `angle` about the vertical through its centre.
void DebugDrawBoxRotY(const BoundingBox_t* box, std::uint32_t colour, float angle);
// Three great circles of 16 segments and three diameters (102 vertices).
void DebugDrawSphere(const BoundSphere_t* sphere, std::uint32_t colour);
void DebugDrawSphereAt(const Vec4_t* centre, float radius, std::uint32_t colour);
void DebugDrawLine(const Vec4_t* a, const Vec4_t* b, std::uint32_t colour);
void DebugDrawPoint(const Vec4_t* p, std::uint32_t colour);
// Origin to origin + direction in colour1, then on to p in colour2.
void DebugDrawRay(const Ray_t* ray, std::uint32_t colour1, std::uint32_t colour2, const Vec4_t* p);
// A yellow axis line, then n + 1 rounds of bottom, top and side lines.
void DebugDrawCylinder(const Cylinder_t* cylinder, std::uint32_t colour, std::uint32_t segments);
void DebugDrawTriangleOutline(const Triangle_t* triangle, std::uint32_t colour);
// One filled triangle (triangle list), corners 0, 1, 2.
void DebugDrawTriangle(const Triangle_t* triangle, std::uint32_t colour);
// A latitude-longitude wire sphere of 8 bands and 16 meridians.
void DebugDrawSphereWire(const BoundSphere_t* sphere, std::uint32_t colour);
void DebugDrawFlag(const Vec4_t* p, float size, std::uint32_t colour);
void DebugDrawEllipticCylinder(const Vec4_t* base, const Vec4_t* axis, float radiusA, float radiusB,
                               std::uint32_t colour, float angle);
void DebugDrawCornerBox(const CornerBox_t* corners, std::uint32_t colour);
void DebugDrawOrientedBox(const OrientedBox_t* box, std::uint32_t colour);
// The six faces as translucent triangles, one colour a face.
void DebugDrawCornerBoxFaces(const CornerBox_t* corners);
// The parts in `partMask` (bit per slot) as coloured triangles; node spheres
// (of every part) where a node has no clip planes, only leaves when asked.
void DebugDrawColMesh(const ColMesh_t* mesh, bool leavesOnly, bool triangles, bool spheres, std::uint32_t partMask);
// An instance's attacker and receiver spheres, then the mesh's triangles in
// the world matrix (edges in white, faces by slot). Nothing without an
// instance.
void DebugDrawMeshCollision(MeshInstance_c* instance, const ColMesh_t* mesh, const platform::D3DXMATRIX* world,
                            bool highlight, std::uint32_t partMask);
// path: a count (u32) and, from byte 16, that many Vec4_t points. A
// translucent band along the path and a post at each point but the last.
void DebugDrawPathStrip(const void* path, std::uint32_t fill, std::uint32_t line, const Vec4_t* up);
void DebugDrawBoundCone(const BoundCone_t* cone, std::uint32_t colour, float length, std::uint32_t segments);
// A square of half size s in the plane, and the normal from the point.
void DebugDrawPlane(const Vec4_t* point, const Vec4_t* normal, float size, std::uint32_t colour);

// Corner k: centre ± half0·axis0 (bit 0 of k) ± half2·axis2 (bit 1) ±
// half1·axis1 (bit 2), w = 1.
void OrientedBox_GetCorners(const OrientedBox_t* box, Vec4_t out[8]);
