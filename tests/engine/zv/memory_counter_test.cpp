/*
 * Checks that the counter rises with plain, aligned and zero-byte allocations, ignores releases
 * and returns to zero on reset.
 */
#include "engine/zv/memory.h"

#include <gtest/gtest.h>

TEST(MemoryPassCounterTest, CountsAllocationsAndResets) {
    // Drops whatever was counted before this test.
    zv::resetFrameCounter();
    EXPECT_EQ(zv::allocationsThisPass(), 0u);
    void* a = zv::alloc(8);
    void* b = zv::allocAligned(64, 100);
    zv::free(zv::alloc(0));
    EXPECT_EQ(zv::allocationsThisPass(), 3u);
    zv::free(a);
    zv::freeAligned(b);
    EXPECT_EQ(zv::allocationsThisPass(), 3u);  // releases are not counted
    zv::resetFrameCounter();
    EXPECT_EQ(zv::allocationsThisPass(), 0u);
}
