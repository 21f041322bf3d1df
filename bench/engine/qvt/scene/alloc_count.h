// The allocations counted by the scene benchmarks' operator new
// (scene_world_bench.cpp), so that each benchmark can show it allocates
// nothing per iteration.
#pragma once

#include <atomic>
#include <cstdint>

inline std::atomic<std::uint64_t>& SceneBenchAllocationCount() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}
