/*
 * Checks faders that move a float or a four-part vector to a target at a steady rate. Start or
 * SetTarget fixes the target, rate and remaining time, and each Advance then moves the value and
 * tells whether the fade is still running. The cases cover the last step, times of zero or less,
 * and a new target during a fade.
 */
#include "engine/qvt/camera/value_fader.h"

#include <gtest/gtest.h>

namespace {

TEST(ValueFader, OneSecondFadeInThreeStepsLandsExactlyOnTheTarget) {
    ValueFader f = ValueFader_Make(0.0f);
    ValueFader_Start(&f, 10.0f, 1.0);
    EXPECT_TRUE(ValueFader_Advance(&f, 0.4));
    EXPECT_FLOAT_EQ(f.value, 4.0f);
    EXPECT_TRUE(ValueFader_Advance(&f, 0.4));
    EXPECT_FLOAT_EQ(f.value, 8.0f);
    EXPECT_FALSE(ValueFader_Advance(&f, 0.4));
    EXPECT_EQ(f.value, 10.0f);
    EXPECT_EQ(f.remaining, 0.0);

    Vec4Fader v = Vec4Fader_Make({0, 0, 0, 1});
    Vec4Fader_Start(&v, {1, -2, 3, 0}, 1.0);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(Vec4Fader_Advance(&v, 0.4));
    EXPECT_NEAR(v.value.y, -1.6f, 1e-6f);
    EXPECT_NEAR(v.value.w, 0.2f, 1e-6f);  // w fades too
    EXPECT_FALSE(Vec4Fader_Advance(&v, 0.4));
    EXPECT_EQ(v.value.x, 1.0f);
    EXPECT_EQ(v.value.y, -2.0f);
    EXPECT_EQ(v.value.z, 3.0f);
    EXPECT_EQ(v.value.w, 0.0f);
    EXPECT_EQ(v.remaining, 0.0);
}

// The value is at the target before any Advance, and a later Advance changes nothing.
TEST(ValueFader, ZeroOrNegativeTimeJumps) {
    for (double time : {0.0, -1.0}) {
        ValueFader f = ValueFader_Make(2.0f);
        ValueFader_Start(&f, 5.0f, time);
        EXPECT_EQ(f.value, 5.0f);
        EXPECT_EQ(f.remaining, 0.0);
        EXPECT_FALSE(ValueFader_Advance(&f, 0.5));
        EXPECT_EQ(f.value, 5.0f);

        ValueFader g = ValueFader_Make(2.0f);
        const float target = 7.0f;
        ValueFader_SetTarget(&g, &target, time);
        EXPECT_EQ(g.value, 7.0f);
        EXPECT_EQ(g.target, 7.0f);
        EXPECT_EQ(g.remaining, 0.0);

        Vec4Fader v = Vec4Fader_Make({0, 0, 0, 1});
        Vec4Fader_Start(&v, {4, 5, 6, 1}, time);
        EXPECT_EQ(v.value.z, 6.0f);
        EXPECT_EQ(v.remaining, 0.0);
    }
}

TEST(ValueFader, SetTargetToTheRunningTargetKeepsTheFadeUnlessTheNewTimeIsShorter) {
    const float target = 10.0f;
    ValueFader f = ValueFader_Make(0.0f);
    ValueFader_SetTarget(&f, &target, 2.0);
    // The rate is 10 / 2 = 5 per second.
    ValueFader_Advance(&f, 0.5);  // 1.5 s remain, value 2.5
    const ValueFader before = f;

    ValueFader_SetTarget(&f, &target, 3.0);  // longer: nothing changes
    EXPECT_EQ(f.remaining, before.remaining);
    EXPECT_EQ(f.rate, before.rate);
    EXPECT_EQ(f.value, before.value);

    // 0.5 s is less than the 1.5 s left, so the rate becomes 7.5 / 0.5 = 15 while the value stays
    // at 2.5.
    ValueFader_SetTarget(&f, &target, 0.5);  // shorter: restarts from here
    EXPECT_EQ(f.remaining, 0.5);
    EXPECT_FLOAT_EQ(f.rate, (10.0f - 2.5f) / 0.5f);
    EXPECT_EQ(f.value, before.value);

    const float other = 4.0f;  // another target always restarts
    ValueFader_SetTarget(&f, &other, 5.0);
    EXPECT_EQ(f.remaining, 5.0);
    EXPECT_EQ(f.target, 4.0f);
}

}  // namespace
