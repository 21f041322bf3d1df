/*
 * Checks a block allocator on three levels: a group is a fixed run of equal blocks, a pool opens
 * and drops groups as use changes, and a sized pool chooses a class by block size. Group capacity
 * comes in steps of 32 blocks. Running out gives null from a group, a further group in a pool, and
 * the end of the program in a sized pool. The tests keep the pointers they get and compare them to
 * check order, reuse and marks.
 */
#include "engine/qvt/kernel/memory/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace {

TEST(PoolGroup, CapacityIsWholeWordsAndOverflowAnswersNull) {
    PoolGroup_c g;
    // 33 blocks need two words of 32, so the capacity becomes 64.
    g.Init(33, 16);
    EXPECT_EQ(g.Capacity(), 64u);
    std::vector<std::uint8_t*> blocks;
    for (int i = 0; i < 64; ++i) {
        auto* p = static_cast<std::uint8_t*>(g.Alloc(false));
        ASSERT_NE(p, nullptr) << i;
        blocks.push_back(p);
    }
    // The refused 65th request changes neither the used count nor the high-water mark.
    EXPECT_EQ(g.Alloc(false), nullptr);
    EXPECT_EQ(g.UsedCount(), 64);
    EXPECT_EQ(g.HighWater(), 64);
    // Blocks come in address order, 16-byte aligned and block-size apart.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[0]) % 16, 0u);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(blocks[i] - blocks[i - 1], 16);

    PoolGroup_c empty;
    empty.Init(0, 16);
    EXPECT_EQ(empty.Capacity(), 0u);
    EXPECT_EQ(empty.Alloc(false), nullptr);
}

TEST(PoolGroup, FreedBlockOfFullWordIsReusedFirst) {
    PoolGroup_c g;
    g.Init(96, 8);
    std::vector<void*> blocks;
    // Blocks 0 to 31 fill word 0, and 32 to 39 take the first eight of word 1.
    for (int i = 0; i < 40; ++i) blocks.push_back(g.Alloc(false));  // word 0 full, word 1 partly
    // Block 9 is freed before block 5, but 5 is handed out first: within a word the lowest free
    // block wins, not the latest one freed.
    ASSERT_TRUE(g.Free(blocks[9], false));
    ASSERT_TRUE(g.Free(blocks[5], false));
    // Word 0 moved to the head of the free chain: its lowest free block next.
    EXPECT_EQ(g.Alloc(false), blocks[5]);
    EXPECT_EQ(g.Alloc(false), blocks[9]);
    EXPECT_EQ(g.Alloc(false), static_cast<std::uint8_t*>(blocks[0]) + 40 * 8);  // then word 1 again
    // 40 blocks less 2 freed plus 3 taken makes 41 in use, one more than the earlier peak.
    EXPECT_EQ(g.HighWater(), 41);
    g.ResetHighWater();
    // The mark drops to 0 although 41 blocks are still taken.
    EXPECT_EQ(g.HighWater(), 0);
}

TEST(PoolGroup, FreeRefusesForeignMisalignedAndFreeBlocks) {
    PoolGroup_c g;
    g.Init(32, 24);
    // The flag given to Alloc marks the block, so a is marked and b is not.
    auto* a = static_cast<std::uint8_t*>(g.Alloc(true));
    auto* b = static_cast<std::uint8_t*>(g.Alloc(false));
    int outside = 0;
    EXPECT_FALSE(g.Contains(&outside));
    EXPECT_FALSE(g.Free(&outside, false));
    // The address lies within the group but is not a multiple of 24 bytes from its start.
    EXPECT_FALSE(g.Free(a + 1, false));       // inside a block
    EXPECT_FALSE(g.Free(b + 24, false));      // a block never taken
    // The refused frees must leave the count at the two blocks really taken.
    EXPECT_EQ(g.UsedCount(), 2);
    EXPECT_TRUE(g.IsMarked(a));
    EXPECT_FALSE(g.IsMarked(b));
    EXPECT_TRUE(g.Free(a, true));
    EXPECT_FALSE(g.Free(a, true));            // twice
    EXPECT_EQ(g.UsedCount(), 1);
    EXPECT_FALSE(g.IsMarked(a));
    // Freed without the mark flag, the block still comes back unmarked.
    void* c = g.Alloc(true);
    // Both earlier blocks were at the start, and a is the lowest free one, so the same address
    // returns.
    EXPECT_EQ(c, a);
    EXPECT_TRUE(g.Free(c, false));
    EXPECT_EQ(g.Alloc(false), a);
    EXPECT_FALSE(g.IsMarked(a));
}

// Every allocation is unique and in range through a long random run; the
// counts stay exact.
TEST(PoolGroup, RandomAllocFreeKeepsBlocksDistinct) {
    PoolGroup_c g;
    // 1000 is rounded up to 32 words, which gives 1024 blocks.
    g.Init(1000, 4);
    std::set<void*> taken;
    // A fixed seed makes the run the same each time, so a failure can be repeated.
    std::uint32_t x = 12345;
    for (int step = 0; step < 20000; ++step) {
        x = x * 1103515245u + 12345u;
        // About two steps in three allocate, so the group fills up during the run and the null
        // answer is exercised too. An empty set forces an allocation, since there is nothing to
        // free.
        if ((x >> 16) % 3 != 0 || taken.empty()) {
            void* p = g.Alloc(false);
            if (taken.size() == g.Capacity()) {
                ASSERT_EQ(p, nullptr);
                continue;
            }
            ASSERT_NE(p, nullptr);
            // The set refuses an address it already holds, which exposes a block given out while
            // still in use.
            ASSERT_TRUE(taken.insert(p).second) << "block handed out twice";
        } else {
            auto it = taken.begin();
            std::advance(it, (x >> 8) % taken.size());
            ASSERT_TRUE(g.Free(*it, false));
            taken.erase(it);
        }
        ASSERT_EQ(g.UsedCount(), std::int32_t(taken.size()));
    }
}

TEST(Pool, BlocksPerGroup) {
    // Small expected counts share a group size of 262144 bytes. For 100-byte blocks that is 2621
    // whole blocks, rounded up to 82 words or 2624 blocks.
    const struct {
        std::uint32_t expected, size, blocks;
    } cases[] = {
        {1000, 64, 4096},       // 262144 / 64
        {1, 16, 16384},
        {100000, 64, 6272},     // 400000 / 64 = 6250, rounded up to 6272
        {10, 100, 2624},        // 262144 / 100 = 2621 -> 2624
        {0, 64, 0},             // uninitialised
        {5, 0, 0},
    };
    for (const auto& c : cases) {
        Pool_c pool;
        pool.Init(c.expected, c.size);
        EXPECT_EQ(pool.BlocksPerGroup(), c.blocks) << c.expected << " x " << c.size;
        if (c.blocks == 0) {
            // A pool with a zero count or a zero size must answer null instead of opening a group.
            EXPECT_EQ(pool.Alloc(false), nullptr);
        }
    }
}

TEST(Pool, GroupsGrowAndTheEmptyOneIsKeptSpare) {
    Pool_c pool;
    pool.Init(1, 65536);  // 4 blocks per group
    ASSERT_EQ(pool.BlocksPerGroup(), 32u);  // rounded up to a whole word
    std::vector<void*> first, second;
    // Fills the first group completely, so the three blocks that follow have to open a second one.
    for (int i = 0; i < 32; ++i) first.push_back(pool.Alloc(false));
    EXPECT_EQ(pool.GroupCount(), 1);
    for (int i = 0; i < 3; ++i) second.push_back(pool.Alloc(false));
    EXPECT_EQ(pool.GroupCount(), 2);
    EXPECT_EQ(pool.UsedCount(), 35);

    // A block of the full group goes back: that group has room again.
    ASSERT_TRUE(pool.Free(first[7], false));
    // The second group still has 29 free blocks, but the group that has just regained room is
    // served first.
    EXPECT_EQ(pool.Alloc(false), first[7]);

    // Emptying the second group keeps it as the spare ...
    for (void* p : second) ASSERT_TRUE(pool.Free(p, false));
    // The spare is not included in GroupCount.
    EXPECT_EQ(pool.GroupCount(), 1);
    EXPECT_TRUE(pool.HasSpare());
    // ... which serves the next group's worth of blocks.
    void* again = pool.Alloc(false);
    EXPECT_TRUE(std::find(second.begin(), second.end(), again) != second.end());
    EXPECT_FALSE(pool.HasSpare());
    ASSERT_TRUE(pool.Free(again, false));
    EXPECT_TRUE(pool.HasSpare());

    // With a spare present, emptying another group destroys it.
    for (void* p : first) ASSERT_TRUE(pool.Free(p, false));
    EXPECT_EQ(pool.GroupCount(), 0);
    EXPECT_TRUE(pool.HasSpare());
    // The group's memory has been given up, so its old addresses no longer belong to the pool.
    EXPECT_FALSE(pool.Contains(first[0]));
    EXPECT_EQ(pool.UsedCount(), 0);
    // The peak was 32 + 3 blocks and stays after all have been freed.
    EXPECT_EQ(pool.HighWater(), 35);

    int outside = 0;
    EXPECT_FALSE(pool.Free(&outside, false));
    EXPECT_EQ(pool.UsedCount(), 0);
    pool.Clear();
    EXPECT_FALSE(pool.HasSpare());
}

TEST(SizedPool, ClassesServeTheirSizes) {
    testing::internal::CaptureStdout();  // the destructors' reports
    {
        SizedPool_c pool("test");
        EXPECT_TRUE(pool.AddClass(16, 32));
        EXPECT_TRUE(pool.AddClass(64, 32));
        void* small = pool.Alloc(16, false);
        // 17 bytes do not fit the 16-byte class and move up to the next. SizeOf then reports the
        // class size, 64, not the 17 requested.
        void* medium = pool.Alloc(17, true);
        EXPECT_EQ(pool.SizeOf(small), 16u);
        EXPECT_EQ(pool.SizeOf(medium), 64u);
        EXPECT_TRUE(pool.IsMarked(medium));
        EXPECT_FALSE(pool.IsMarked(small));
        EXPECT_EQ(pool.HighWater(0), 1);
        EXPECT_EQ(pool.HighWater(1), 1);
        // There are two classes, so index 2 is out of range and answers -1.
        EXPECT_EQ(pool.HighWater(2), -1);
        int outside = 0;
        EXPECT_FALSE(pool.Free(&outside, false));
        EXPECT_EQ(pool.SizeOf(&outside), 0u);
        EXPECT_TRUE(pool.Free(medium, true));
        EXPECT_TRUE(pool.Free(small, false));
        pool.ResetHighWater();
        EXPECT_EQ(pool.HighWater(0), 0);

        SizedPool_c many("many");
        // Twelve classes, from 16 to 32768 bytes, fill the table, and a thirteenth is refused.
        for (int i = 0; i < 12; ++i) EXPECT_TRUE(many.AddClass(16u << i, 32));
        EXPECT_FALSE(many.AddClass(1u << 20, 32));
        EXPECT_EQ(many.ClassCount(), 12);
    }
    testing::internal::GetCapturedStdout();
}

TEST(SizedPoolDeathTest, TooBigAndFullClassesAreFatal) {
    // In this style the child process runs the test program anew instead of carrying on from a
    // plain fork.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            SizedPool_c pool("fx");
            pool.AddClass(16, 32);
            pool.AddClass(64, 32);
            pool.Alloc(65, false);
        },
        testing::ExitedWithCode(1), "pool fx: allocation size 65 too big");
    EXPECT_EXIT(
        {
            SizedPool_c pool("fx");
            pool.AddClass(16, 32);
            pool.AddClass(64, 32);
            for (int i = 0; i < 32; ++i) pool.Alloc(8, false);
            pool.Alloc(8, false);  // never falls back to the 64-byte class
        },
        testing::ExitedWithCode(1), "pool fx: 16 bytes group too small \\(32 items\\)");
}

TEST(SizedPool, DestructorReportsLeaksAndHighWater) {
    testing::internal::CaptureStdout();
    {
        SizedPool_c pool("report");
        pool.AddClass(16, 32);
        pool.AddClass(64, 32);
        // Two leaked requests of 10 bytes are reported as 32 bytes, because whole 16-byte blocks
        // are counted.
        pool.Alloc(10, false);
        pool.Alloc(10, false);
        void* p = pool.Alloc(40, false);
        // Returned in time, so the 64-byte class reports its high-water mark but no leak.
        pool.Free(p, false);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "pool report group 16: leaked 32 bytes in 2 allocations, high-water-mark 2\n"
              "pool report group 64: high-water-mark 1\n");
}

}  // namespace
