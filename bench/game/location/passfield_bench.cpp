// Passability field queries against a bare loop over the same cells' flags:
// is_free_at (the disc of cells around the point), a 5-cell
// is_segment_blocked (the swept band) and update_owner add + remove of a
// post, on a 512 x 512 field with 20 % obstacles and scattered posts.
#include "game/location/passfield.h"
#include "tests/game/location/passfield_fixture.h"

#include "engine/servlib/shape/shape.h"
#include "game/atoms/colshape_object.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// The world shared by the benchmarks below: a field with posts registered on it, the object that
// queries it and the points to query at.
struct BenchField {
    BenchField() : field(nullptr, 32, 32), mover(nullptr, "0.35", 0, 0) {
        // The fixed seed gives the same obstacles on each run, so timings can be compared between
        // runs.
        std::mt19937 random(7104);
        for (std::int32_t y = 0; y < 512; ++y)
            for (std::int32_t x = 0; x < 512; ++x)
                field.cell(x, y)->flags = random() % 100 < 20 ? PASSCELL_OBSTACLE : 0;
        // The upper bound leaves room for the segment benchmarks, which add 3 to x and 4 to z:
        // their ends stay below 508 and 509 on a field of 512.
        std::uniform_real_distribution<float> anywhere(1.0f, 505.0f);
        for (int i = 0; i < 300; ++i) {
            // The field is handed the raw address of each post. Holding the posts by unique_ptr
            // keeps those addresses fixed while the vector grows.
            posts.push_back(std::make_unique<worldtest::pf_object_c>(nullptr, "0.4", anywhere(random), anywhere(random)));
            field.update_owner(*posts.back()->ground(), {posts.back()->x, posts.back()->z}, true, posts.back().get(), 1);
        }
        // The count is a power of two, so the benchmarks can wrap their index with & 1023. Change
        // both together.
        for (int i = 0; i < 1024; ++i) points.push_back({anywhere(random), anywhere(random)});
    }
    passfield_c field;
    worldtest::pf_object_c mover;
    std::vector<std::unique_ptr<worldtest::pf_object_c>> posts;
    std::vector<passfield_point_s> points;
};

BenchField& bench_field() {
    // Built on the first call, which each benchmark makes before its timed loop. All of them share
    // this one instance, so a benchmark must leave the field as it found it.
    static BenchField f;
    return f;
}

// The bare loop: the flags of the cells of the same disc or band.
std::uint32_t bare_cells(const passfield_c& field, float x0, float z0, float x1, float z1, float reach) {
    std::uint32_t acc = 0;
    // The loop covers the whole bounding box, corners included. A point at x = 10.3 with reach
    // 0.851 gives columns 9 to 12.
    const int lx = static_cast<int>(std::floor(std::fmin(x0, x1) - reach)), hx = static_cast<int>(std::ceil(std::fmax(x0, x1) + reach));
    const int lz = static_cast<int>(std::floor(std::fmin(z0, z1) - reach)), hz = static_cast<int>(std::ceil(std::fmax(z0, z1) + reach));
    // Coordinates off the field yield a null cell and are skipped. The flags are summed so that
    // the caller has a result to keep and the reads are not optimised away.
    for (int z = lz; z <= hz; ++z)
        for (int x = lx; x <= hx; ++x)
            if (const passfield_cell_s* c = field.cell(x, z)) acc += c->flags;
    return acc;
}

void BM_IsFreeAt(benchmark::State& state) {
    BenchField& f = bench_field();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(f.field.is_free_at(f.points[i++ & 1023], f.mover, nullptr));
}

void BM_IsFreeAtBareLoop(benchmark::State& state) {
    BenchField& f = bench_field();
    std::size_t i = 0;
    for (auto _ : state) {
        const passfield_point_s p = f.points[i++ & 1023];
        // With both ends at the same point, the box shrinks to the one around that point.
        benchmark::DoNotOptimize(bare_cells(f.field, p.x, p.z, p.x, p.z, 0.851f));
    }
}

void BM_SegmentBlocked5(benchmark::State& state) {
    BenchField& f = bench_field();
    std::size_t i = 0;
    for (auto _ : state) {
        const passfield_point_s p = f.points[i++ & 1023];
        // The offset (3, 4) makes each segment exactly 5 cells long.
        benchmark::DoNotOptimize(f.field.is_segment_blocked(p, {p.x + 3.0f, p.z + 4.0f}, f.mover, nullptr));
    }
}

void BM_SegmentBlocked5BareLoop(benchmark::State& state) {
    BenchField& f = bench_field();
    std::size_t i = 0;
    for (auto _ : state) {
        const passfield_point_s p = f.points[i++ & 1023];
        benchmark::DoNotOptimize(bare_cells(f.field, p.x, p.z, p.x + 3.0f, p.z + 4.0f, 0.85f));
    }
}

void BM_UpdateOwnerAddRemove(benchmark::State& state) {
    BenchField& f = bench_field();
    worldtest::pf_object_c post(nullptr, "1.5", 0, 0);
    std::size_t i = 0;
    for (auto _ : state) {
        const passfield_point_s p = f.points[i++ & 1023];
        f.field.update_owner(*post.ground(), p, true, &post, 1);
        // The removal repeats the arguments of the add, so the field does not fill up over the
        // iterations and no entry for the local post outlives this function.
        f.field.update_owner(*post.ground(), p, false, &post, 1);
    }
}

void BM_UpdateOwnerBareLoop(benchmark::State& state) {
    BenchField& f = bench_field();
    std::size_t i = 0;
    for (auto _ : state) {
        const passfield_point_s p = f.points[i++ & 1023];
        // Two passes, with reaches 1.5 and 2.0, stand against the two update_owner calls of one
        // iteration above.
        benchmark::DoNotOptimize(bare_cells(f.field, p.x, p.z, p.x, p.z, 1.5f));
        benchmark::DoNotOptimize(bare_cells(f.field, p.x, p.z, p.x, p.z, 2.0f));
    }
}

BENCHMARK(BM_IsFreeAt);
BENCHMARK(BM_IsFreeAtBareLoop);
BENCHMARK(BM_SegmentBlocked5);
BENCHMARK(BM_SegmentBlocked5BareLoop);
BENCHMARK(BM_UpdateOwnerAddRemove);
BENCHMARK(BM_UpdateOwnerBareLoop);

}  // namespace
