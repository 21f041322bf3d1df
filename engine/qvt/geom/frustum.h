// The view volume of a camera or of a light's projection: the eight corners of
// the Direct3D clip cube carried back to world space, up to twelve
// inward-facing planes, the matrix it was built from with its inverse, a
// bounding sphere and box. Used for culling spheres and boxes.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

struct Frustum_t {
    // Clip-space corners (x, y from -1 to +1, depth 0 near, 1 far): corner k
    // has x = +1 when bit 0 is set, y = +1 when bit 1 is set, z = 1 when bit
    // 2 is set.
    float corners[8][3];
    // 0 near, 1 far, 2 left, 3 right, 4 top, 5 bottom from FromMatrix; a point
    // is inside a plane where a*x + b*y + c*z + d >= 0.
    alignas(16) Plane_t planes[12];
    std::int32_t count;
    D3DXMATRIX viewProj;
    D3DXMATRIX inverse;
    BoundSphere_t sphere;
    BoundingBox_t box;
    std::uint32_t sphereValid : 1;

    // Plane count 0 and a reset sphere: it culls nothing. Corners, planes,
    // matrices and box are left unset.
    Frustum_t();

    Frustum_t* FromMatrix(const D3DXMATRIX* m);
    // The far face pulled to `depth` from the near face along each side edge;
    // the box stays that of the full volume and no sphere is computed.
    Frustum_t* FromMatrixDepth(const D3DXMATRIX* m, float depth);
    // Inverse matrix, corners and box from the stored matrix.
    void ComputeCorners();
    // Centre = the clip point (0, 0, 0.5) carried back, radius = its distance
    // to corner 7.
    void ComputeSphere();

    // True when the sphere lies wholly behind one of the planes.
    static bool SphereOutside(const BoundSphere_t* sphere, const Frustum_t* volume);
    // 0 outside, 1 inside, 2 intersecting.
    static std::int32_t ClassifyBox(const BoundingBox_t* box, const Frustum_t* volume);
    static std::int32_t ClassifySphere(const BoundSphere_t* sphere, const Frustum_t* volume);
    // True when the sphere overlaps the axis-aligned box; out is the contact
    // on the box surface and the unit direction that pushes the sphere out.
    static bool IntersectsBounds(Contact_t* out, const BoundSphere_t* sphere, const BoundingBox_t* box);

private:
    void BuildPlanes();
};
