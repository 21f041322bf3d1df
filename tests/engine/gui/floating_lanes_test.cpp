// The rounding the floating objects' placement uses, alone and four or two
// lanes at a time: bit for bit what std::trunc and std::nearbyint give, or
// an object placed by a step lands a pixel off its own placement.
#include "engine/gui/floating_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace floating_lanes_test {

using namespace gui_ffo_impl;

// Comparing bytes tells -0.0 from 0.0, which == would treat as equal. NaNs are matched first
// because their payload bits may differ.
template <typename T>
bool same_bits(T a, T b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(FloatingLanesTest, TruncLanesIsStdTruncInEveryLane) {
    const float inf = std::numeric_limits<float>::infinity();
    // The values crowd the places where truncation goes wrong: -0.5 must become -0.0, floats from
    // 8388608 (2 to the 23rd) up have no fraction left, and those from 2147483648 up do not fit a
    // 32-bit signed integer.
    const float cases[] = {
        0.0f,       -0.0f,      0.5f,      -0.5f,      0.99999994f, -0.99999994f, 1.0f,         -1.0f,
        2.5f,       -2.5f,      123.75f,   -123.75f,   8388607.5f,  -8388607.5f,  8388608.0f,   -8388608.0f,
        8388609.0f, 1.0e20f,    -3.0e38f,  inf,        -inf,        std::numeric_limits<float>::quiet_NaN(),
        1.0e-40f,   -1.0e-40f,  2147483520.0f, -2147483648.0f, 4294967296.0f, -1.0e10f,
    };
    constexpr std::size_t kCount = sizeof cases / sizeof cases[0];
    // Every value in every lane, beside different neighbours.
    for (std::size_t i = 0; i < kCount; ++i)
        for (int lane = 0; lane < 4; ++lane) {
            float in[4] = {cases[(i + 1) % kCount], cases[(i + 2) % kCount], cases[(i + 3) % kCount],
                           cases[(i + 5) % kCount]};
            // The value under test replaces whichever neighbour was in its lane; the neighbours'
            // results are checked too, so one lane cannot disturb another.
            in[lane] = cases[i];
            const ffo_lanes_t out = trunc_lanes(lanes_of(in));
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(same_bits(out[k], std::trunc(in[k])))
                    << in[k] << " in lane " << k << " gave " << out[k] << ", std::trunc " << std::trunc(in[k]);
        }
}

TEST(FloatingLanesTest, NearestIsNearbyintAloneAndInEveryLane) {
    const double inf = std::numeric_limits<double>::infinity();
    // Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
    // 0.49999999999999994 is the largest double below 0.5 and must give 0, although adding 0.5 and
    // cutting the fraction would give 1. The values near 2 to the 51st and 52nd are where the last
    // fraction bits disappear.
    const double cases[] = {
        0.0,  -0.0, 0.3,  -0.3, 0.5,  -0.5, 1.5, -1.5, 2.5, -2.5, 3.5, -3.5, 0.49999999999999994, -0.49999999999999994,
        1023.5, -1023.5, 1024.5, 4503599627370495.5, -4503599627370495.5, 2251799813685247.5, -2251799813685247.5,
        2251799813685248.0, 4503599627370497.0, -9007199254740993.0, 1.0e300, -1.0e300, inf, -inf,
        std::numeric_limits<double>::quiet_NaN(), 5e-324, -5e-324,
    };
    constexpr std::size_t kCount = sizeof cases / sizeof cases[0];
    for (std::size_t i = 0; i < kCount; ++i)
        for (int lane = 0; lane < 2; ++lane) {
            ffo_doubles_t in = {cases[(i + 1) % kCount], cases[(i + 2) % kCount]};
            in[lane] = cases[i];
            const ffo_doubles_t out = nearest_lanes(in);
            for (int k = 0; k < 2; ++k)
                EXPECT_TRUE(same_bits(out[k], std::nearbyint(in[k])))
                    << in[k] << " in lane " << k << " gave " << out[k] << ", nearbyint " << std::nearbyint(in[k]);
        }
    // The single value, to float.
    for (double v : cases)
        EXPECT_TRUE(same_bits(nearest(v), static_cast<float>(std::nearbyint(v)))) << v;
}

}  // namespace floating_lanes_test
