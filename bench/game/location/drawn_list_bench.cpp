// The location's drawn-this-frame bookkeeping for 10 000 atoms (the list
// emptied and refilled each frame) against a bare walk of their pointers.
#include "game/location/game_location.h"
#include "tests/game/atoms/atom_fixture.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Compares refilling a location's drawn list with reading one field of each atom through the same
// pointers. Each run builds its own location and 10,000 atoms, and a frame empties the list before
// noting every atom again.
struct DrawnBenchScene {
    DrawnBenchScene() {
        for (std::uint32_t i = 0; i < 10000; ++i) {
            atom_create_params_s p;
            p.definition = definition.get();
            p.location = &location;
            p.uid = i + 1;
            atoms.push_back(std::make_unique<worldtest::test_atom_c>(p, 0));
        }
    }
    // The list is emptied first because it was filled with pointers to these atoms; clearing them
    // before that would leave it pointing at destroyed objects. The location itself outlives both
    // steps.
    ~DrawnBenchScene() {
        location.begin_drawn_frame();
        atoms.clear();
    }
    worldtest::test_location_c location;
    std::unique_ptr<servlib::storage_folder_c> definition = worldtest::make_definition("post", "static");
    std::vector<std::unique_ptr<worldtest::test_atom_c>> atoms;
};

void BM_DrawnListFrame(benchmark::State& state) {
    DrawnBenchScene scene;
    for (auto _ : state) {
        // Without this the list would still hold the previous pass's atoms when the same ones are
        // noted again.
        scene.location.begin_drawn_frame();
        for (const auto& atom : scene.atoms) scene.location.note_drawn(atom.get());
        benchmark::DoNotOptimize(scene.location.drawn_list().data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.atoms.size()));
}
BENCHMARK(BM_DrawnListFrame);

void BM_DrawnPointerWalk(benchmark::State& state) {
    DrawnBenchScene scene;
    for (auto _ : state) {
        std::uint32_t sum = 0;
        // Reading flags makes the walk touch each atom's own memory, not just the array of
        // pointers.
        for (const auto& atom : scene.atoms) sum += atom->flags;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.atoms.size()));
}
BENCHMARK(BM_DrawnPointerWalk);

}  // namespace
