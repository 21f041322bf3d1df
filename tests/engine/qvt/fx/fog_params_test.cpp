/*
 * Runs one reused FogParams_t through a table of modes and distances, compares its two ways of
 * giving the shader constants, and puts the constants of modes 1 and 2 back into their formula at
 * both distances.
 */
#include "engine/qvt/fx/fog_params.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(FogParams, DefaultsAndShaderConstants) {
    FogParams_t fog;
    EXPECT_EQ(fog.mode, 0u);
    EXPECT_EQ(fog.red, 1.0f);
    EXPECT_EQ(fog.alpha, 0.0f);
    EXPECT_EQ(fog.nearDistance, 1000.0f);
    EXPECT_EQ(fog.farDistance, 1000.0f);
    EXPECT_EQ(fog.limit, 0.0f);
    EXPECT_EQ(fog.extra, 50.0f);

    struct Case {
        std::uint32_t mode;
        float nearDistance, farDistance, limit;
        float expected[4];
    };
    // For modes 1 and 2 the first two values are slope and offset over the squared distance: 10,
    // 20 and limit 0.5 give -0.5 / (400 - 100) and 350 / 300.
    const Case cases[] = {
        {0, 1000, 1000, 0, {0, 1, 1, 0}},
        {2, 10, 20, 0, {-1.0f / 300, 400.0f / 300, 0, 0}},
        {1, 10, 20, 0.5f, {-0.5f / 300, 350.0f / 300, 0.5f, 0}},
        {4, 7, 100, 0.5f, {-0.00005f, 1, 0.5f, 7}},
        {5, 4, 16, 0, {-0.5f, 2, 0, 0}},
        // Curves that would divide by zero give no fog.
        {2, 30, 30, 0.2f, {0, 1, 1, 0}},
        {5, 9, 9, 0.2f, {0, 1, 1, 0}},
        {4, 5, 0, 0.2f, {0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        fog.mode = c.mode;
        fog.nearDistance = c.nearDistance;
        fog.farDistance = c.farDistance;
        fog.limit = c.limit;
        Vec4_t v;
        EXPECT_EQ(fog.GetShaderConstants(&v), &v);
        const float got[4] = {v.x, v.y, v.z, v.w};
        float array[4];
        fog.GetShaderConstantsArray(array);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], c.expected[i], 1e-6f) << "mode " << c.mode << " component " << i;
            EXPECT_EQ(array[i], got[i]);
        }
        // Equal distances are left out: their constants 0 and 1 stay at 1 and cannot reach a limit
        // of 0.2.
        if ((c.mode == 1 || c.mode == 2) && c.nearDistance != c.farDistance) {
            // The default curve is 1 at near and the limit at far.
            EXPECT_NEAR(got[0] * c.nearDistance * c.nearDistance + got[1], 1.0f, 1e-5f);
            EXPECT_NEAR(got[0] * c.farDistance * c.farDistance + got[1], c.limit, 1e-5f);
        }
    }
    // The last case left mode 4 and near distance 5 behind, so the defaults have something to
    // replace.
    fog.SetDefaults();
    EXPECT_EQ(fog.mode, 0u);
    EXPECT_EQ(fog.nearDistance, 1000.0f);
}
