// The allocations counted by this benchmark binary's operator new
// (alloc_count.cpp), so that a benchmark can show what it allocates per
// iteration.
#pragma once

#include <atomic>
#include <cstdint>

std::atomic<std::uint64_t>& WorldBenchAllocationCount();
