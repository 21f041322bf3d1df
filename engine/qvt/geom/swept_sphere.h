// A sphere moving by one step's displacement against a still sphere, the
// inside of a containing sphere, a triangle, a list of triangles and a batch
// of collision-mesh triangles: the first contact within the move. The
// triangle sweeps run the centre along a ray against the triangle's corners
// grown into spheres, its edges into cylinders and its face into two copies
// offset by the radius. out.point is the touched point of the obstacle and
// out.normal points from the obstacle to the sphere's centre at contact
// (for the containing sphere: towards its centre); out is written only for a
// contact. A zero move reports no contact.
#pragma once

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/records.h"

#include <cstdint>

// Up to eight consecutive triangles of a collision-mesh node: the batch
// record's masks (bit 3i + k: corner k or edge k of triangle i was tested by
// an earlier triangle of the batch), the part's vertices, the count and the
// first triangle record.
struct TriBatch_t {
    BoundSphere_t sphere;  // not read by the sweep
    std::uint32_t vertexSkipMask;
    std::uint32_t edgeSkipMask;
    const ColMeshVertex_t* vertices;
    std::int32_t count;
    const ColMeshTri_t* triangles;
};

bool SweptSphere_SphereContact(Contact_t* out, const BoundSphere_t* a, Vec4_t move, const BoundSphere_t* b);
bool SweptSphere_InsideSphereContact(Contact_t* out, const BoundSphere_t* a, Vec4_t move, const BoundSphere_t* b);
bool SweptSphere_TriangleContact(Contact_t* out, const Triangle_t* triangle, const BoundSphere_t* sphere, Vec4_t move);
// Index of the triangle touched first, -1 when none.
std::int32_t SweptSphere_TriangleListContact(Contact_t* out, const Triangle_t* triangles, std::int32_t count,
                                             const BoundSphere_t* sphere, Vec4_t move);
// Index within the batch of the triangle touched first, -1 when none. Corner
// and edge tests whose mask bits are set are skipped; face tests never are.
std::int32_t SweptSphere_TriBatchContact(Contact_t* out, const TriBatch_t* batch, const BoundSphere_t* sphere,
                                         Vec4_t move);

// False when the moving sphere cannot reach the triangle: with G the
// triangle's centroid (its corners' sum times 0.333333) and R the largest
// corner distance from G, false when |G - c| - R - |move| > r.
bool SweptSphere_TriangleReach(const BoundSphere_t* sphere, const Triangle_t* triangle, Vec4_t move);
bool SweptSphere_TriangleReach(const Triangle_t* triangle, Vec4_t centre, float radius, Vec4_t move);
