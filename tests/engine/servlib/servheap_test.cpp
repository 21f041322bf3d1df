#include "engine/servlib/memory/servheap.h"

#include "engine/servlib/maths/random.h"
#include "tests/engine/servlib/hook_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using servlib::servheap_c;
using servlib_test::hook_capture_c;

TEST(ServHeap, SizeClasses) {
    struct case_s {
        std::uint32_t size;
        int size_class;
    };
    const case_s cases[] = {{1, 0},  {2, 0},  {4, 0},         {5, 1},          {8, 1},
                            {9, 2},  {16, 2}, {17, 3},        {32, 3},         {33, 4},
                            {1024, 8}, {1025, 9}, {524288, 17}, {262145, 17}};
    servheap_c heap(u"test");
    for (const auto& c : cases) {
        EXPECT_EQ(servheap_c::size_class(c.size), c.size_class) << c.size;
        void* p = heap.alloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(servheap_c::block_class(p), c.size_class) << c.size;
        std::memset(p, 0xAB, 4u << c.size_class);  // the whole class payload is usable
        heap.free(p);
    }
    // Beyond the last class, and 0 bytes (whose size - 1 wraps), are large.
    EXPECT_GE(servheap_c::size_class(524289), 18);
    EXPECT_GE(servheap_c::size_class(0), 18);
    for (std::uint32_t size : {524289u, 0u, 3000000u}) {
        void* p = heap.alloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(servheap_c::block_class(p), -1);
        EXPECT_EQ(*(static_cast<std::uintptr_t*>(p) - 1), 0u);  // header 0
        std::memset(p, 1, size);
        heap.free(p);
    }
}

TEST(ServHeap, OneByteRequestIsReported) {
    hook_capture_c capture;
    servheap_c heap(u"test");
    heap.free(heap.alloc(2));
    heap.free(heap.alloc(4));
    EXPECT_TRUE(hook_capture_c::errors().empty());
    void* p = heap.alloc(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(servheap_c::block_class(p), 0);
    ASSERT_EQ(hook_capture_c::errors().size(), 1u);
    EXPECT_EQ(hook_capture_c::errors()[0], "assertion: engine/servlib/memory/servheap.h(95)");
    heap.free(p);
}

TEST(ServHeap, FreedBlocksAreReusedFromTheirBin) {
    servheap_c heap(u"test");
    void* a = heap.alloc(24);
    void* b = heap.alloc(24);
    EXPECT_NE(a, b);
    heap.free(a);
    EXPECT_EQ(heap.alloc(20), a);  // same class, last freed first
    heap.free(nullptr);            // ignored
    heap.free(a);
    heap.free(b);
}

TEST(ServHeap, Reallocation) {
    servheap_c heap(u"test");
    // A class-3 block keeps its place for 20 bytes and moves up for 40.
    auto* p = static_cast<unsigned char*>(heap.alloc(32));
    for (int i = 0; i < 32; ++i) p[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(heap.realloc(p, 20), p);
    EXPECT_EQ(heap.realloc(p, 8), p);  // blocks never shrink
    auto* q = static_cast<unsigned char*>(heap.realloc(p, 40));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(servheap_c::block_class(q), 4);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(q[i], i + 1);
    // The old block went back to its bin.
    void* again = heap.alloc(32);
    EXPECT_EQ(again, p);
    heap.free(again);

    // Up into a large block: the old payload comes along.
    auto* large = static_cast<unsigned char*>(heap.realloc(q, 600000));
    EXPECT_EQ(servheap_c::block_class(large), -1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(large[i], i + 1);
    large[599999] = 7;
    // A large block stays large when it becomes small, keeping its contents.
    auto* still_large = static_cast<unsigned char*>(heap.realloc(large, 8));
    EXPECT_EQ(servheap_c::block_class(still_large), -1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(still_large[i], i + 1);
    heap.free(still_large);

    // A null block allocates; 0 bytes from a small block gives an empty large block.
    void* fresh = heap.realloc(nullptr, 12);
    EXPECT_EQ(servheap_c::block_class(fresh), 2);
    void* empty = heap.realloc(fresh, 0);
    EXPECT_EQ(servheap_c::block_class(empty), -1);
    heap.free(empty);

    // With discard nothing needs to be copied, but the block is still valid.
    void* d = heap.alloc(8);
    void* d2 = heap.realloc(d, 100, true);
    EXPECT_EQ(servheap_c::block_class(d2), 5);
    std::memset(d2, 0, 128);
    heap.free(d2);
}

TEST(ServHeap, NewChunkWhenTheFirstRunsOut) {
    servheap_c heap(u"test");
    std::uint32_t counts[servheap_c::class_count];
    for (auto& c : counts) c = 3;
    heap.set_chunk_counts(counts);
    std::vector<void*> blocks;
    std::set<void*> distinct;
    for (int i = 0; i < 10; ++i) {
        void* p = heap.alloc(16);
        ASSERT_NE(p, nullptr);
        std::memset(p, i, 16);
        blocks.push_back(p);
        distinct.insert(p);
    }
    EXPECT_EQ(distinct.size(), 10u);
    // Blocks of one chunk are handed out in address order.
    EXPECT_EQ(static_cast<char*>(blocks[1]) - static_cast<char*>(blocks[0]),
              static_cast<std::ptrdiff_t>(16 + sizeof(std::uintptr_t)));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[15], i);
    for (void* p : blocks) heap.free(p);
}

TEST(ServHeap, FreeThroughAForeignHeapIsReportedAndHarmless) {
    hook_capture_c capture;
    servheap_c a(u"a"), b(u"b");
    void* p = a.alloc(64);
    void* other = b.alloc(64);
    b.free(p);
    ASSERT_EQ(hook_capture_c::errors().size(), 1u);
    EXPECT_EQ(hook_capture_c::errors()[0], "assertion: engine/servlib/memory/servheap.h(145)");
    // The block went back to the heap that owns it.
    EXPECT_EQ(a.alloc(64), p);
    void* next_b = b.alloc(64);
    EXPECT_NE(next_b, p);
    a.free(p);
    b.free(other);
    b.free(next_b);
}

TEST(ServHeap, TheFourLibraryHeaps) {
    EXPECT_TRUE(servlib::map_heap().name() == zv::FixedString<64>(u"servlib/map"));
    EXPECT_TRUE(servlib::str_heap().name() == zv::FixedString<64>(u"servlib/str"));
    EXPECT_TRUE(servlib::arr_heap().name() == zv::FixedString<64>(u"servlib/arr"));
    EXPECT_TRUE(servlib::strg_heap().name() == zv::FixedString<64>(u"servlib/strg"));

    hook_capture_c capture;
    void* s = servlib::str_heap_alloc(10);
    void* a = servlib::arr_heap_alloc(10);
    void* g = servlib::strg_heap_alloc(10);
    auto* m = servlib::map_heap_alloc<std::uint64_t>(3);
    m[2] = 5;
    servlib::str_heap_free(s);
    servlib::arr_heap_free(a);
    servlib::strg_heap_free(g);
    servlib::map_heap_free(m);
    EXPECT_TRUE(hook_capture_c::errors().empty());
    // Each entry point names its own heap.
    void* wrong = servlib::arr_heap_alloc(10);
    servlib::str_heap_free(wrong);
    EXPECT_EQ(hook_capture_c::errors().size(), 1u);

    // Ordered maps can keep their nodes in the map heap.
    std::map<int, int, std::less<int>, servlib::map_allocator_T<std::pair<const int, int>>> tree;
    for (int i = 0; i < 100; ++i) tree[i] = i * i;
    EXPECT_EQ(tree[9], 81);

    struct pooled_s : servlib::strg_pooled_c {
        int value[5];
    };
    auto* pooled = new pooled_s{};
    EXPECT_EQ(servheap_c::block_class(pooled), 3);
    delete pooled;
}

// Reuse order against a plain model, one stack of freed blocks per class:
// thousands of seeded allocations, frees and moves (enough to spill the
// thread's cache into the bins many times) must hand back exactly the block
// the model has on top, and a fresh one only when the model has none.
TEST(ServHeap, FreedBlocksComeBackNewestFirstUnderChurn) {
    servheap_c heap(u"churn");
    std::map<int, std::vector<void*>> freed;  // class -> freed blocks, newest last
    std::vector<std::pair<void*, std::uint32_t>> live;
    std::set<void*> live_set;
    servlib::crt_random_c rng(57);
    auto expect_from_model = [&](void* p, int n) {
        auto& stack = freed[n];
        if (!stack.empty()) {
            ASSERT_EQ(p, stack.back()) << "class " << n;
            stack.pop_back();
        } else {
            ASSERT_EQ(live_set.count(p), 0u) << "class " << n;
            for (auto& [c, blocks] : freed) ASSERT_EQ(std::count(blocks.begin(), blocks.end(), p), 0);
        }
    };
    for (int step = 0; step < 20000; ++step) {
        const int op = rng.next() % 10;
        if (op < 5 || live.empty()) {
            // Mostly cached classes, some larger ones that always use the bin.
            const std::uint32_t size = rng.next() % 8 == 0 ? 600 + rng.next() % 3000 : 3 + rng.next() % 500;
            void* p = heap.alloc(size);
            ASSERT_NE(p, nullptr);
            ASSERT_NO_FATAL_FAILURE(expect_from_model(p, servheap_c::block_class(p)));
            std::memset(p, 0x3C, size);
            live.emplace_back(p, size);
            live_set.insert(p);
        } else if (op < 9) {
            const std::size_t k = static_cast<std::size_t>(rng.next()) % live.size();
            void* p = live[k].first;
            freed[servheap_c::block_class(p)].push_back(p);
            heap.free(p);
            live_set.erase(p);
            live[k] = live.back();
            live.pop_back();
        } else {  // a move up: the new block per the model, then the old one freed
            const std::size_t k = static_cast<std::size_t>(rng.next()) % live.size();
            auto [p, size] = live[k];
            const int old_class = servheap_c::block_class(p);
            const std::uint32_t bigger = std::min<std::uint32_t>(size * 2 + 8, 60000);
            void* q = heap.realloc(p, bigger);
            const int new_class = servheap_c::block_class(q);
            if (q != p) {
                ASSERT_NO_FATAL_FAILURE(expect_from_model(q, new_class));
                freed[old_class].push_back(p);
                live_set.erase(p);
                live_set.insert(q);
            }
            live[k] = {q, bigger};
            std::memset(q, 0x3C, bigger);
        }
    }
    for (auto& [p, size] : live) heap.free(p);
}

// A thread's kept blocks go back to the heap when the thread ends; a heap
// destroyed while another thread still keeps blocks of it is simply
// forgotten by that thread.
TEST(ServHeap, KeptBlocksOutliveNeitherTheirThreadNorTheirHeap) {
    servheap_c heap(u"threads");
    std::vector<void*> given;
    std::thread([&] {
        for (int i = 0; i < 8; ++i) given.push_back(heap.alloc(40));
        for (void* p : given) heap.free(p);
    }).join();
    // Back in the bin, newest first.
    for (auto it = given.rbegin(); it != given.rend(); ++it) EXPECT_EQ(heap.alloc(40), *it);
    for (void* p : given) heap.free(p);

    auto doomed = std::make_unique<servheap_c>(u"doomed");
    std::mutex step;
    std::condition_variable changed;
    int stage = 0;
    std::thread keeper([&] {
        void* p = doomed->alloc(40);
        doomed->free(p);  // kept by this thread
        std::unique_lock<std::mutex> lock(step);
        stage = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return stage == 2; });
    });  // ends after the heap is gone: nothing to give back to
    {
        std::unique_lock<std::mutex> lock(step);
        changed.wait(lock, [&] { return stage == 1; });
        doomed.reset();
        stage = 2;
        changed.notify_all();
    }
    keeper.join();
}

TEST(ServHeap, ConcurrentUseFromSeveralThreads) {
    servheap_c heap(u"shared");
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    std::vector<std::thread> workers;
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
            std::vector<std::pair<unsigned char*, std::uint32_t>> live;
            for (int r = 0; r < rounds; ++r) {
                if (live.size() < 64 && (rng() & 1u)) {
                    const std::uint32_t size = 2 + rng() % 3000;
                    auto* p = static_cast<unsigned char*>(heap.alloc(size));
                    std::memset(p, t + 1, size);
                    live.emplace_back(p, size);
                } else if (!live.empty()) {
                    const std::size_t i = rng() % live.size();
                    auto [p, size] = live[i];
                    if (rng() % 4 == 0) {
                        // Grow in place or move, keeping the pattern.
                        const std::uint32_t bigger = size + rng() % 5000;
                        p = static_cast<unsigned char*>(heap.realloc(p, bigger));
                        std::memset(p + size, t + 1, bigger - size);
                        live[i] = {p, bigger};
                        size = bigger;
                    }
                    for (std::uint32_t k = 0; k < size; ++k)
                        if (p[k] != t + 1) {
                            ++failures[t];
                            break;
                        }
                    if (live[i].first == p && rng() % 2 == 0) {
                        heap.free(p);
                        live[i] = live.back();
                        live.pop_back();
                    }
                }
            }
            for (auto& [p, size] : live) heap.free(p);
        });
    }
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace

// g++ defines __SANITIZE_ADDRESS__ under AddressSanitizer; clang answers
// __has_feature(address_sanitizer) instead.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULM_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ULM_TEST_ASAN)
namespace {
// Freed blocks are poisoned, so a use after free inside a chunk is caught.
TEST(ServHeapDeathTest, UseAfterFreeIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            servheap_c heap(u"test");
            auto* p = static_cast<volatile char*>(heap.alloc(64));
            heap.free(const_cast<char*>(p));
            p[3] = 1;
        },
        "use-after-poison");
}
}  // namespace
#endif
