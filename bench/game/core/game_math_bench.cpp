// The triangle and box tests over 100,000 prepared random cases, against a
// loop that only reads the same inputs (the cost of walking the cases).
#include "game/core/game_math.h"

#include "engine/servlib/maths/random.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// Times two geometry predicates and a plain read over one shared set of random cases. math_cases()
// builds the set on its first call. The ray and read benchmarks borrow it, while the box benchmark
// reshapes a copy. Hits or sums go to DoNotOptimize so that the compiler must keep the work.
constexpr std::size_t kGameMathCases = 100000;

struct math_case_s {
    game_vec4_s a, b, c, origin, direction;
};

const std::vector<math_case_s>& math_cases() {
    // The fixed seed and the left-to-right order of braced initialisers give the same cases on
    // each run. Points get w = 1 and the direction w = 0.
    static const std::vector<math_case_s> cases = [] {
        std::vector<math_case_s> out(kGameMathCases);
        std::uint32_t state = 12345;
        auto r = [&state]() { return servlib::rand_range_f(&state, -4.0f, 4.0f); };
        for (math_case_s& k : out) {
            k.a = {r(), r(), r(), 1};
            k.b = {r(), r(), r(), 1};
            k.c = {r(), r(), r(), 1};
            k.origin = {r(), r(), r(), 1};
            k.direction = {r(), r(), r(), 0};
        }
        return out;
    }();
    return cases;
}

void BM_RayHitsTriangle(benchmark::State& bench) {
    const std::vector<math_case_s>& cases = math_cases();
    for (auto _ : bench) {
        std::size_t hits = 0;
        float t = 0.0f;
        for (const math_case_s& k : cases) hits += ray_hits_triangle(k.a, k.b, k.c, k.origin, k.direction, &t);
        benchmark::DoNotOptimize(hits);
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * cases.size()));
}
BENCHMARK(BM_RayHitsTriangle);

// Each case's a and b are the box corners (ordered), origin and direction the segment's ends.
void BM_SegmentIntersectsBox(benchmark::State& bench) {
    // Copied because the loop below overwrites a and b, which would change the triangles of the
    // shared set.
    std::vector<math_case_s> cases = math_cases();
    for (math_case_s& k : cases) {
        // Ordered axis by axis: a.x = 3 and b.x = -1 give lo.x = -1 and hi.x = 3, whatever y and z
        // do.
        game_vec4_s lo{std::min(k.a.x, k.b.x), std::min(k.a.y, k.b.y), std::min(k.a.z, k.b.z), 1};
        game_vec4_s hi{std::max(k.a.x, k.b.x), std::max(k.a.y, k.b.y), std::max(k.a.z, k.b.z), 1};
        k.a = lo;
        k.b = hi;
    }
    for (auto _ : bench) {
        std::size_t hits = 0;
        for (const math_case_s& k : cases) hits += segment_intersects_box(k.origin, k.direction, k.a, k.b);
        benchmark::DoNotOptimize(hits);
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * cases.size()));
}
BENCHMARK(BM_SegmentIntersectsBox);

// The walk alone: every input read once and summed.
void BM_ReadTheSameInputs(benchmark::State& bench) {
    const std::vector<math_case_s>& cases = math_cases();
    for (auto _ : bench) {
        float sum = 0.0f;
        // Fifteen floats a case; the constant w components are left out.
        for (const math_case_s& k : cases)
            sum += k.a.x + k.a.y + k.a.z + k.b.x + k.b.y + k.b.z + k.c.x + k.c.y + k.c.z + k.origin.x + k.origin.y +
                   k.origin.z + k.direction.x + k.direction.y + k.direction.z;
        benchmark::DoNotOptimize(sum);
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * cases.size()));
}
BENCHMARK(BM_ReadTheSameInputs);

}  // namespace
