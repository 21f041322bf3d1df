/*
 * Checks the block cache that sits between Lua's allocator calls and a pair of allocation hooks.
 * The hooks here record each live block in g_ledger, so a test can compare what the cache holds,
 * what Lua was given and what went back. Reallocate covers three jobs: a null block allocates, a
 * new size of zero frees, and the rest resizes. The caller must pass the block's current size each
 * time, as Lua does. Each cache or state lives in an inner block where the test needs its
 * destructor to run before the ledger is checked for leftovers.
 */
#include "engine/qvt/lua/lua_block_cache.h"
#include "engine/qvt/lua/lua_state_machine.h"

#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// Hooks over the C heap that remember every block they handed out with the
// size asked for, and can be told to refuse reallocations of a block.
struct HookLedger {
    // Holds the size requested from the hooks, which can be larger than the size Lua asked the
    // cache for.
    std::map<void*, std::size_t> live;
    bool refuse_reallocation = false;
    bool refuse_all = false;
};
// The hooks receive no context argument, so their record has to be global. The fixture resets it
// around each test.
HookLedger g_ledger;

void* LedgerRealloc(void* block, std::size_t size) {
    // Refusal comes before any change to the ledger, because a failed reallocation leaves the old
    // block valid and still owned by the caller. With refuse_reallocation alone, requests for a
    // new block still succeed.
    if (g_ledger.refuse_all || (block != nullptr && g_ledger.refuse_reallocation)) return nullptr;
    if (block != nullptr) {
        const auto found = g_ledger.live.find(block);
        if (found == g_ledger.live.end()) ADD_FAILURE() << "reallocation of a block the hooks never made";
        else g_ledger.live.erase(found);
    }
    // The old entry is already gone at this point, since realloc may return the same address or
    // another one. The result is entered again with its new size.
    void* result = std::realloc(block, size);
    if (result != nullptr) g_ledger.live[result] = size;
    return result;
}

// A null pointer is not in the ledger either, so passing one here is reported as a failure.
void LedgerFree(void* block) {
    const auto found = g_ledger.live.find(block);
    if (found == g_ledger.live.end()) ADD_FAILURE() << "release of a block the hooks never made";
    else g_ledger.live.erase(found);
    std::free(block);
}

// Adds up the sizes requested from the hooks. Once Lua holds nothing, this must equal what the
// cache says it keeps.
std::size_t LedgerBytes() {
    std::size_t bytes = 0;
    for (const auto& entry : g_ledger.live) bytes += entry.second;
    return bytes;
}

// A block as Lua sees it: its size and the byte every one of its bytes holds.
struct LuaBlock {
    unsigned char* data;
    std::size_t size;
    unsigned char fill;
};

void Fill(LuaBlock& block, unsigned char fill) {
    block.fill = fill;
    std::memset(block.data, fill, block.size);
}

// The length and the fill byte are separate from the block's own fields because after a resize
// just the first part still has defined content.
bool Holds(const LuaBlock& block, std::size_t bytes, unsigned char fill) {
    for (std::size_t i = 0; i < bytes; ++i)
        if (block.data[i] != fill) return false;
    return true;
}

// The hooks must have given the block at least the bytes Lua may use.
void ExpectBacked(const LuaBlock& block) {
    // The lookup uses the exact pointer Lua got, so the cache must hand out the hook's address
    // itself, without a header in front. The size may exceed the request, since small sizes are
    // rounded up to their class.
    const auto found = g_ledger.live.find(block.data);
    ASSERT_NE(found, g_ledger.live.end()) << "a block Lua holds is not a live hook block";
    EXPECT_GE(found->second, block.size);
}

class LuaBlockCacheTest : public ::testing::Test {
protected:
    void SetUp() override { g_ledger = HookLedger{}; }
    void TearDown() override { g_ledger = HookLedger{}; }
};

TEST_F(LuaBlockCacheTest, RandomSequencesKeepContentAndReturnEveryBlock) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        // Fixed seeds make a failure repeatable, and the messages name the seed and step to look
        // at.
        std::mt19937 random(seed);
        {
            LuaBlockCache_c cache(&LedgerRealloc, &LedgerFree);
            std::vector<LuaBlock> blocks;
            const auto size_of = [&random]() -> std::size_t {
                // Mostly small blocks, now and then a large one, class
                // boundaries included.
                switch (random() % 4) {
                case 0: return 1 + random() % 32;
                // Gives a multiple of 16, one less or one more. With 2 from the first draw the
                // base is 16 * 3 = 48, and the result is 47, 48 or 49, on both sides of a class
                // boundary. The smallest result is 15, so no size becomes zero, which would mean a
                // free.
                case 1: return 16 * (1 + random() % 16) + (random() % 3) - 1;
                case 2: return 1 + random() % LuaBlockCache_c::kMaxSmall;
                default: return 1 + random() % 2000;
                }
            };
            for (int step = 0; step < 6000; ++step) {
                const unsigned op = random() % 10;
                // Four in ten steps allocate, three resize and three free, so the set of live
                // blocks tends to grow. An empty list forces an allocation, which also keeps the
                // modulo below from dividing by zero.
                if (op < 4 || blocks.empty()) {
                    const std::size_t size = size_of();
                    LuaBlock block{static_cast<unsigned char*>(cache.Reallocate(nullptr, 0, size)), size, 0};
                    ASSERT_NE(block.data, nullptr);
                    ExpectBacked(block);
                    Fill(block, static_cast<unsigned char>(random()));
                    blocks.push_back(block);
                } else if (op < 7) {
                    const std::size_t i = random() % blocks.size();
                    LuaBlock& block = blocks[i];
                    const std::size_t size = size_of();
                    // A resize preserves the smaller of the two sizes: going from 100 to 40 keeps
                    // 40 bytes, going from 40 to 100 keeps 40 as well.
                    const std::size_t kept = size < block.size ? size : block.size;
                    void* moved = cache.Reallocate(block.data, block.size, size);
                    ASSERT_NE(moved, nullptr);
                    block.data = static_cast<unsigned char*>(moved);
                    block.size = size;
                    // The old content must be checked before Fill writes a new pattern over the
                    // whole block.
                    ASSERT_TRUE(Holds(block, kept, block.fill)) << "seed " << seed << " step " << step;
                    ExpectBacked(block);
                    Fill(block, static_cast<unsigned char>(random()));
                } else {
                    const std::size_t i = random() % blocks.size();
                    ASSERT_TRUE(Holds(blocks[i], blocks[i].size, blocks[i].fill)) << "seed " << seed << " step " << step;
                    EXPECT_EQ(cache.Reallocate(blocks[i].data, blocks[i].size, 0), nullptr);
                    // The last entry takes the freed one's place, so nothing has to be shifted.
                    // The order of the list does not matter.
                    blocks[i] = blocks.back();
                    blocks.pop_back();
                }
            }
            for (const LuaBlock& block : blocks) {
                ASSERT_TRUE(Holds(block, block.size, block.fill));
                cache.Reallocate(block.data, block.size, 0);
            }
            // All of Lua's blocks are released by now, so the blocks still live in the ledger must
            // be exactly those the cache keeps for reuse.
            EXPECT_EQ(cache.CachedBytes(), LedgerBytes());
        }
        // The cache has been destroyed, so the blocks it kept must have gone back through the free
        // hook.
        EXPECT_TRUE(g_ledger.live.empty()) << "seed " << seed;
    }
}

TEST_F(LuaBlockCacheTest, AFreedSmallBlockServesTheNextRequestOfItsClass) {
    LuaBlockCache_c cache(&LedgerRealloc, &LedgerFree);
    void* first = cache.Reallocate(nullptr, 0, 40);
    ASSERT_NE(first, nullptr);
    cache.Reallocate(first, 40, 0);
    // 33 to 48 bytes share a class; a hook that refuses everything shows
    // the block comes from the cache.
    g_ledger.refuse_all = true;
    void* again = cache.Reallocate(nullptr, 0, 48);
    EXPECT_EQ(again, first);
    // 49 bytes belong to the next class, where nothing is cached. The request therefore reaches
    // the refusing hook and fails.
    EXPECT_EQ(cache.Reallocate(nullptr, 0, 49), nullptr);
    // Growing inside the class keeps the block.
    EXPECT_EQ(cache.Reallocate(again, 48, 33), again);
    EXPECT_EQ(cache.Reallocate(again, 33, 48), again);
    g_ledger.refuse_all = false;
    cache.Reallocate(again, 48, 0);
}

TEST_F(LuaBlockCacheTest, WhatIsKeptForReuseIsBounded) {
    {
        LuaBlockCache_c cache(&LedgerRealloc, &LedgerFree);
        // Twice the bound in blocks of one class, all freed.
        const std::size_t count = 2 * LuaBlockCache_c::kMaxCachedBytes / 128;
        std::vector<void*> blocks;
        // All blocks are allocated before the first is freed. Freeing each at once would let one
        // block serve every request, and the bound would not be reached. A request for 120 bytes
        // is rounded up to 128, the size used for the count.
        for (std::size_t i = 0; i < count; ++i) blocks.push_back(cache.Reallocate(nullptr, 0, 120));
        for (void* block : blocks) cache.Reallocate(block, 120, 0);
        // Frees beyond the bound must go straight to the free hook, or the ledger would still hold
        // about twice the limit.
        EXPECT_LE(LedgerBytes(), LuaBlockCache_c::kMaxCachedBytes);
        EXPECT_EQ(cache.CachedBytes(), LedgerBytes());
    }
    EXPECT_TRUE(g_ledger.live.empty());
}

TEST_F(LuaBlockCacheTest, AShrinkTheHooksRefuseKeepsTheBlock) {
    struct Case {
        std::size_t from;
        std::size_t to;
    };
    // The pair 256 and 241 stays inside one 16-byte class, which runs from 241 to 256. The other
    // pairs end in a lower size step, so the kept block is larger than its new size calls for.
    const Case cases[] = {{400, 40}, {400, 300}, {200, 20}, {256, 241}};
    for (const Case& c : cases) {
        {
            LuaBlockCache_c cache(&LedgerRealloc, &LedgerFree);
            LuaBlock block{static_cast<unsigned char*>(cache.Reallocate(nullptr, 0, c.from)), c.from, 0};
            ASSERT_NE(block.data, nullptr);
            Fill(block, 0x5a);
            // Lua relies on a shrink not failing, so the cache must answer with the old block even
            // when the hook returns null.
            g_ledger.refuse_reallocation = true;
            void* shrunk = cache.Reallocate(block.data, c.from, c.to);
            EXPECT_EQ(shrunk, block.data) << c.from << " -> " << c.to;
            // From here on Lua names the block by its smaller size, and the cache has to cope with
            // a block that is really larger.
            block.size = c.to;
            EXPECT_TRUE(Holds(block, c.to, 0x5a));
            // A growth the hooks refuse fails and leaves the block as it was.
            EXPECT_EQ(cache.Reallocate(block.data, c.to, 3000), nullptr);
            EXPECT_TRUE(Holds(block, c.to, 0x5a));
            g_ledger.refuse_reallocation = false;
            // Freed by its new size, it serves a request of that size.
            cache.Reallocate(block.data, c.to, 0);
            LuaBlock reused{static_cast<unsigned char*>(cache.Reallocate(nullptr, 0, c.to)), c.to, 0};
            ASSERT_NE(reused.data, nullptr);
            Fill(reused, 0x11);
            cache.Reallocate(reused.data, c.to, 0);
        }
        EXPECT_TRUE(g_ledger.live.empty()) << c.from << " -> " << c.to;
    }
}

TEST_F(LuaBlockCacheTest, AStateReturnsEveryBlockToItsHooks) {
    // The hooks are set before the state is created, so that its first allocations are recorded
    // too. They are cleared after the inner block has destroyed the state and its blocks have gone
    // back.
    LuaSetAllocationHooks(&LedgerRealloc, &LedgerFree);
    {
        LuaStateMachine_c machine;
        ASSERT_TRUE(machine.OpenStdLibs());
        // Tables, strings and closures made and dropped across collections.
        luatest::Run(machine,
                     "local sum = 0\n"
                     "for round = 1, 50 do\n"
                     "  local list = {}\n"
                     "  for i = 1, 40 do list[i] = {cell = i, id = tostring(i * round), dir = function() return i end} end\n"
                     "  for i = 1, 40 do sum = sum + list[i].cell + tonumber(list[i].id) / round + list[i].dir() end\n"
                     "  collectgarbage()\n"
                     "end\n"
                     "result = sum\n");
        // For each i the script adds i, then i * round / round, then i again. One round gives 3 *
        // 820 = 2460, and 50 rounds give 123000.
        lua_State* state = machine.GetLuaStateMachine();
        lua_getglobal(state, "result");
        // Each round adds 3 i for i = 1 to 40.
        EXPECT_EQ(lua_tonumber(state, -1), 50.0 * 3 * (40 * 41 / 2));
        lua_pop(state, 1);
        // Shows that the state really allocated through these hooks. Without this, the empty
        // ledger checked at the end would prove nothing.
        EXPECT_FALSE(g_ledger.live.empty());
    }
    LuaSetAllocationHooks(nullptr, nullptr);
    EXPECT_TRUE(g_ledger.live.empty());
}

}  // namespace
