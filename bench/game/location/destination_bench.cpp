// The free point near a click inside a blocked 15 x 15 block of a 512 x 512
// field (candidates within 10, up to ten searches nearest first) against
// one full path search from the mover to the point it finds: the click's
// extra cost is its candidate tests, a bounded number of searches of the
// same length.
#include <benchmark/benchmark.h>

#include "game/location/passfield.h"
#include "tests/game/location/passfield_fixture.h"

namespace {

struct DestinationBenchWorld {
    DestinationBenchWorld() : field(nullptr, 32, 32), mover(nullptr, "0.35", 240.0f, 250.0f) {
        for (std::int32_t y = 243; y < 258; ++y)
            for (std::int32_t x = 243; x < 258; ++x) field.cell(x, y)->flags = PASSCELL_OBSTACLE;
        // A wall the mover must walk round on the way.
        for (std::int32_t y = 235; y < 256; ++y) field.cell(236, y)->flags = PASSCELL_OBSTACLE;
        mover.x = 230.0f;
    }
    passfield_c field;
    worldtest::pf_object_c mover;
    const passfield_position_s click{250.0f, 0.0f, 250.0f, 1.0f};
};

DestinationBenchWorld& destination_world() {
    static DestinationBenchWorld world;
    return world;
}

void BM_FindFreePointNear(benchmark::State& state) {
    DestinationBenchWorld& w = destination_world();
    for (auto _ : state) benchmark::DoNotOptimize(w.field.find_free_point_near(w.click, w.mover));
}
BENCHMARK(BM_FindFreePointNear);

void BM_FindPathToTheFreePoint(benchmark::State& state) {
    DestinationBenchWorld& w = destination_world();
    const passfield_position_s found = w.field.find_free_point_near(w.click, w.mover);
    passfield_path_s request;
    request.mover = &w.mover;
    request.start = {w.mover.x, w.mover.z};
    request.goal = {found.x, found.z};
    for (auto _ : state) {
        request.points.clear();
        benchmark::DoNotOptimize(w.field.find_path(request));
    }
}
BENCHMARK(BM_FindPathToTheFreePoint);

}  // namespace
