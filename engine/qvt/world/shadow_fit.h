// The first half of the shadow set-up: from the main camera's record (its
// visible tiles and the objects on them) what the shadow map must cover: the
// scene's extent along the light, the ground, a near distance pushed out as
// far as the nearby geometry allows, a far distance, and ten points that
// outline the view volume clipped at the ground.
//
// Main thread only: the visit stamp written into the scene objects assumes
// that no other pass stamps them at the same time.
#pragma once

#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/geom/records.h"

#include <cstdint>

struct DevirShadowParams_t;
struct SceneCameraInfo_t;
class SceneTile_c;

struct ShadowFit_t {
    Vec4_t lq;       // the light direction, quantized
    Vec4_t forward;  // the camera's forward axis, quantized
    Vec4_t eye;      // the camera position
    // The scene's extent along the light, h(p) = -(p . lq).
    float hMin = 0.0f, hMax = 0.0f;
    float ground = 0.0f;  // lowest land object (largest float without one)
    float zMax = 0.0f;    // deepest tile corner in view space
    float nearDist = 0.0f;
    float farDist = 0.0f;
    // V0 the near-plane centre, V1..V4 the far corners, V5..V9 the far
    // plane's edge middles and centre (V7), clipped at the ground.
    Vec4_t points[10];
};

// The box of the tile's objects of the classes of the mask, clipped to the
// tile's own box lane by lane; empty (min largest float, max its negative)
// when there is none.
BoundingBox_t* ShadowTileClassBounds(BoundingBox_t* out, const SceneTile_c* tile, std::uint32_t classMask);

// The least view depth (p - E) . D of the part of box b (given in the space
// that W carries to world) that lies in the view volume; the largest float
// for a box wholly inside every plane (it does not lower a near plane) or one
// the volume does not reach. The search ends with `floor` as soon as a
// crossing below it is found.
float ShadowNearestViewDepth(const Frustum_t* volume, const BoundingBox_t* b, const D3DXMATRIX* W, float floor,
                             const Vec4_t& E, const Vec4_t& D);

// The near-plane search's part-box categories: the highest index of "roof",
// "outdoor", "indoor" and "default" among the mesh part names; -1 when none
// is known, and then no part box is searched.
std::int32_t ShadowPartCategoryLimit();

// The fitting; also raises the 8-bit frame counter of the visit stamp.
void ShadowFitView(const DevirShadowParams_t& params, const SceneCameraInfo_t& view, ShadowFit_t* out);

// Ground clipping of the view points V1..V9 (see ShadowFit_t): only when the
// ground lies more than 0.1 below V0, each point whose direction from V0
// falls by more than 0.05 is pulled in to where that direction meets the
// ground, when that is nearer.
void ShadowClipToGround(Vec4_t* points, std::int32_t count, const Vec4_t& v0, float ground);

// The stamp of the last fitting: (counter << 8) | 0x1FA9003C.
std::uint32_t ShadowVisitStamp();
