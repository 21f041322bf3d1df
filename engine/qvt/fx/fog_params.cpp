/*
 * Fills a fog record with its defaults and turns one into the four floats the vertex shaders take.
 * The mode picks the formula, and each formula guards its own divisor; the Vec4_t form wraps the
 * array form.
 */
#include "engine/qvt/fx/fog_params.h"

#include <cmath>

void FogParams_t::SetDefaults() {
    mode = 0;
    red = green = blue = 1.0f;
    alpha = 0.0f * (1.0f / 255.0f);
    nearDistance = 1000.0f;
    farDistance = 1000.0f;
    limit = 0.0f;
    extra = 50.0f;
}

void FogParams_t::GetShaderConstantsArray(float out[4]) const {
    // Every step is rounded to single precision, as the shaders see it.
    const float n = nearDistance, f = farDistance, m = limit;
    const float none[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    auto put = [&](float x, float y, float z, float w) {
        out[0] = x;
        out[1] = y;
        out[2] = z;
        out[3] = w;
    };
    switch (mode) {
    case 0:
        put(none[0], none[1], none[2], none[3]);
        return;
    case 4: {
        const float f2 = f * f;
        if (f2 == 0.0f) {
            put(none[0], none[1], none[2], none[3]);
            return;
        }
        // Solved so that x * far^2 + 1 equals the limit; near only travels along in the last slot.
        const float x = (m - 1.0f) / f2;
        put(x, 1.0f, m, n);
        return;
    }
    case 5: {
        const float s = 2.0f * m + 1.0f;
        const float sf = std::sqrt(f);
        const float d = sf - std::sqrt(n);
        // A negative distance makes a square root NaN, which the isfinite test catches.
        if (d == 0.0f || !std::isfinite(d)) {
            put(none[0], none[1], none[2], none[3]);
            return;
        }
        const float x = -s / d;
        const float y = sf * s / d;
        put(x, y, 0.0f, 0.0f);
        return;
    }
    default: {
        const float n2 = n * n, f2 = f * f;
        const float span = f2 - n2;
        if (span == 0.0f) {
            put(none[0], none[1], none[2], none[3]);
            return;
        }
        // Gives 1 at near and the limit at far: near 100, far 200, limit 0 make span 30000, x =
        // -1/30000 and y = 4/3, so the factor is 0 at r = 200.
        const float x = (m - 1.0f) / span;
        const float mn2 = m * n2;
        const float y = (f2 - mn2) / span;
        put(x, y, m, 0.0f);
        return;
    }
    }
}

Vec4_t* FogParams_t::GetShaderConstants(Vec4_t* out) const {
    float v[4];
    GetShaderConstantsArray(v);
    *out = Vec4_t{v[0], v[1], v[2], v[3]};
    return out;
}
