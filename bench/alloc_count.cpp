// Every operator new of the binary counts itself; the array and aligned
// forms come here through their default definitions.
#include "bench/alloc_count.h"

#include <cstdlib>
#include <new>

std::atomic<std::uint64_t>& BenchAllocationCount() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

void* operator new(std::size_t size) {
    BenchAllocationCount().fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
