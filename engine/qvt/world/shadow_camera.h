// The shadow camera of a frame: a perspective shadow map. From the main
// camera's record (after its visibility pass) and the sun it fills the shadow
// camera's record: view, projection and view-projection, the light-depth
// plane (lightZ), the caster volume (planes, count and box of its view
// volume; its corners, matrices and sphere keep their values), and the
// texture matrix through which the receivers look up the map; and it sets
// the FX shadow mode.
//
// The virtual camera is the main one with its near plane pushed out as far
// as the nearby geometry allows and slid back along its axis the more, the
// steeper it looks down; the sun becomes a point in its post-projective
// space, and the light's projection is the cone from that point around the
// focus points (the visible tiles inside the pushed view volume), cropped to
// their extent. The depth stored is linear along the light over the scene's
// extent. An orthographic main camera gets an orthographic map fitted to the
// hull of its view volume across the light.
//
// Choices where nothing is given: with no focus point the light looks along
// +z from the light point with up (0, 1, 0) and a depth range of 0.01 to
// 100; when the cone's axis is along z, up is (0, 1, 0); a crop axis whose
// points have no extent is not cropped; with no land object the orthographic
// path leaves its corners unclipped; an empty extent along the light gives a
// depth range of 1.
//
// Module-wide state (the current parameters, the focus points): main thread
// only, not re-entrant.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

struct DevirShadowParams_t;
struct SceneCameraInfo_t;

// Depth range of the light's projection when there is no focus point.
constexpr float kShadowEmptyNear = 0.01f;
constexpr float kShadowEmptyFar = 100.0f;

// texMatrix: 16 floats (row-major) or null.
void DevirShadowCameraSetup(const DevirShadowParams_t* params, const SceneCameraInfo_t* view,
                            SceneCameraInfo_t* shadow, float* texMatrix);
// The orthographic path (|_34| of the main projection below 0.001).
void DevirShadowCameraSetupOrtho(const DevirShadowParams_t* params, const SceneCameraInfo_t* view,
                                 SceneCameraInfo_t* shadow, float* texMatrix);
