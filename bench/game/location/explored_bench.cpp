// The explored stamp on a 512 x 512 field against a plain loop of the same
// formula over a byte array of the same size (the loop the compiler
// vectorises unaided): the stamp should stay within 1.5 times of it.
#include "game/location/passfield.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

const passfield_point_s kExploredCentres[4] = {{100.5f, 37.25f}, {400.0f, 300.0f}, {12.0f, 500.0f}, {256.0f, 256.0f}};

void BM_StampExplored(benchmark::State& state) {
    passfield_c field(nullptr, 32, 32);
    std::size_t i = 0;
    for (auto _ : state) {
        field.stamp_explored(kExploredCentres[i++ & 3]);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(field.explored_at(3, 3));
}
BENCHMARK(BM_StampExplored);

void BM_PlainExploredLoop(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(512 * 512, 255);
    std::size_t i = 0;
    for (auto _ : state) {
        const passfield_point_s p = kExploredCentres[i++ & 3];
        for (int j = 0; j < 512; ++j) {
            const float dz = static_cast<float>(j) - p.z;
            std::uint8_t* row = bytes.data() + j * 512;
            for (int x = 0; x < 512; ++x) {
                const float dx = static_cast<float>(x) - p.x;
                const float d = std::min(std::sqrt(dx * dx + dz * dz), 255.0f);
                row[x] = std::min(row[x], static_cast<std::uint8_t>(static_cast<std::int32_t>(d)));
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(bytes[3]);
}
BENCHMARK(BM_PlainExploredLoop);

}  // namespace
