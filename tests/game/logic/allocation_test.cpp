// Counts every operator new of this test binary, so that a test can show
// that a path allocates nothing.
#include "game/logic/logic_var.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_news{0};
}

namespace {
void* counted(std::size_t size) {
    ++g_news;
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
}  // namespace

// Every form the program uses, so that each block is freed by its own kind.
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

TEST(LogicVarAllocation, SettingTheSameValueAllocatesNothing) {
    logic_var_c var("gold", 0);
    var.set_int(nullptr, 5);
    var.add_watcher("hero", "gold");
    long before = g_news;
    for (int i = 0; i < 100; ++i) var.set_int(nullptr, 5);
    EXPECT_EQ(g_news - before, 0);
    before = g_news;
    var.set_int(nullptr, 6);
    EXPECT_GT(g_news - before, 0);  // the counter does see the setter's item
}

}  // namespace
