/*
 * Checks that the running flag follows start and stop, beginning with a stop so that earlier use
 * of the library does not matter.
 */
#include "engine/zv/mathlib.h"

#include <gtest/gtest.h>

TEST(MathlibTest, StartsAndStops) {
    zv::shutdownMathlib();
    EXPECT_FALSE(zv::isMathlibRunning());
    EXPECT_TRUE(zv::initMathlib());
    EXPECT_TRUE(zv::isMathlibRunning());
    zv::shutdownMathlib();
    EXPECT_FALSE(zv::isMathlibRunning());
}
