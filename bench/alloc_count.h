// The allocations a benchmark binary makes, counted by its operator new
// (bench/alloc_count.cpp, linked into the binaries that count), so that a
// benchmark can show what it allocates per iteration.
#pragma once

#include <atomic>
#include <cstdint>

std::atomic<std::uint64_t>& BenchAllocationCount();
