// Moving a sphere through the current collision world: the slide sweeps it,
// stops it a small skin short of each contact, turns the rest of the motion
// along the contact's plane (weighed by the surface's angle limits and
// friction), and pushes it out of whatever it still overlaps. The overlap
// resolver does only the last step. Both read the current collision world
// at the time of the call; without one nothing is in the way.
#pragma once

#include "engine/qvt/scene/col_object.h"

#include <cstdint>

// The sphere tested is the given one moved by the offset, its radius times
// radiusScale; the movement returned is relative to that start. surfaceKind
// picks the contact surface's record (1 gravity, 2 bump, else default);
// contact, when given, receives the last accepted contact. False when a
// contact refused the motion or the push-out did not succeed. No sphere: the
// movement is moveScale × motion.
bool SceneSlideSphere(Vec4_t* movement, const BoundSphere_t* sphere, float moveScale, const ColFilter_t* filter,
                      std::int32_t surfaceKind, float radiusScale, ColHit_t* contact, std::int32_t slideIterations,
                      std::int32_t pushIterations, Vec4_t offset, Vec4_t motion);

// Pushes the sphere (moved by the offset, radius times radiusScale plus
// 0.01) out of what it overlaps, up to `iterations` times; push receives the
// total (zero when overlaps remain after the last push). True when at least
// one push was applied.
bool SceneResolveSphereOverlap(const BoundSphere_t* sphere, const ColFilter_t* filter, float radiusScale, Vec4_t* push,
                               std::int32_t iterations, Vec4_t offset);
