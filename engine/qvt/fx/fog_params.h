// The fog record shared by the renderers: mode, colour, the distances where
// fog starts and reaches its limit, the limit factor and a further distance
// for the shaders; and its conversion into the four constants the vertex
// shaders evaluate (factor = x * r^2 + y, clamped below by z, for a
// distance r).
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

struct FogParams_t {
    // 0 none; 4 and 5 the two special curves; any other value the default
    // curve.
    std::uint32_t mode;
    float red, green, blue, alpha;
    float nearDistance;
    float farDistance;
    float limit;  // factor reached at far: 1 no fog, 0 full fog colour
    float extra;

    FogParams_t() { SetDefaults(); }
    // Mode 0, white, alpha 0, near and far 1000, limit 0, extra 50.
    void SetDefaults();
    // Curves that would divide by zero (near = far, or equal square roots in
    // mode 5) give the no-fog constants (0, 1, 1, 0).
    Vec4_t* GetShaderConstants(Vec4_t* out) const;
    void GetShaderConstantsArray(float out[4]) const;
};
static_assert(sizeof(FogParams_t) == 36);
