// The location's bookkeeping against plain containers:
// - find_atom over 10,000 atoms against std::map::find of the same uids;
// - walking the 10,000 atoms over the 17 kind lists against a std::vector
//   loop over them;
// - the takt of 100 active atoms among 10,000 idle ones against the same
//   100 alone (should be near 1: idle atoms are never visited);
// - the landscape's height_at against bilinear reads of a flat
//   std::vector<float> of the same heights (measured, RelWithDebInfo, CPU
//   medians of 5, pinned: 17.3-17.4 us against 12.3-12.4 us, 1.40-1.41x;
//   45 against 33 instructions a point by the loops' code, 1.37x: the two
//   bounds checks 6, the grid's base and row step read again each point 2
//   (the loop holds the out-of-line call for the rare points, so nothing of
//   the landscape stays in registers), the triangle's far corner by its step
//   table 4, the sum kept in memory across that call 1, one more conversion
//   fence 1; three corner reads against four and the triangle weights
//   against the bilinear ones make up the rest);
// - loading a map of 10,000 atom records from its bytes against reading its
//   storage tree alone.
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"

#include "tests/game/atoms/atom_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kAtoms = 10000;

struct LocationWorld {
    explicit LocationWorld(std::uint32_t atoms, std::uint32_t active = 0) {
        worldtest::world_test_begin();
        location = std::make_unique<worldtest::test_location_c>();
        location->flags |= LOCATION_NO_STREAMING;
        for (std::uint32_t i = 0; i < atoms; ++i) {
            atom_create_params_s p;
            p.location = location.get();
            p.uid = i + 1;
            auto* atom = new worldtest::test_atom_c(p, i % ATOM_KIND_COUNT);
            location->add_atom(atom, nullptr);
            all.push_back(atom);
        }
        // The active ones are spread over the kinds and the lists.
        for (std::uint32_t i = 0; i < active; ++i) all[(i * 97u) % all.size()]->activate(1u << 3);
    }
    ~LocationWorld() {
        location.reset();
        worldtest::world_test_end();
    }
    std::unique_ptr<worldtest::test_location_c> location;
    std::vector<atom_c*> all;
};

std::vector<std::uint32_t> shuffled_uids(std::uint32_t n) {
    std::vector<std::uint32_t> uids(n);
    for (std::uint32_t i = 0; i < n; ++i) uids[i] = i + 1;
    std::shuffle(uids.begin(), uids.end(), std::mt19937(39));
    return uids;
}

void BM_FindAtom(benchmark::State& state) {
    LocationWorld world(kAtoms);
    const std::vector<std::uint32_t> uids = shuffled_uids(kAtoms);
    for (auto _ : state)
        for (const std::uint32_t uid : uids) benchmark::DoNotOptimize(world.location->find_atom(uid));
    state.SetItemsProcessed(state.iterations() * kAtoms);
}
BENCHMARK(BM_FindAtom)->Unit(benchmark::kMicrosecond);

void BM_StdMapFind(benchmark::State& state) {
    LocationWorld world(kAtoms);
    std::map<std::uint32_t, atom_c*> by_uid;
    for (atom_c* atom : world.all) by_uid.emplace(atom->uid(), atom);
    const std::vector<std::uint32_t> uids = shuffled_uids(kAtoms);
    for (auto _ : state)
        for (const std::uint32_t uid : uids) {
            auto found = by_uid.find(uid);
            benchmark::DoNotOptimize(found != by_uid.end() ? found->second : nullptr);
        }
    state.SetItemsProcessed(state.iterations() * kAtoms);
}
BENCHMARK(BM_StdMapFind)->Unit(benchmark::kMicrosecond);

void BM_WalkAtoms(benchmark::State& state) {
    LocationWorld world(kAtoms);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        world.location->walk_atoms([&sum](atom_c* atom) { sum += atom->uid(); });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAtoms);
}
BENCHMARK(BM_WalkAtoms)->Unit(benchmark::kMicrosecond);

void BM_VectorLoop(benchmark::State& state) {
    LocationWorld world(kAtoms);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (atom_c* atom : world.all) sum += atom->uid();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAtoms);
}
BENCHMARK(BM_VectorLoop)->Unit(benchmark::kMicrosecond);

void BM_TaktActiveAmongIdle(benchmark::State& state) {
    LocationWorld world(kAtoms, 100);
    for (auto _ : state) world.location->takt(true, false);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_TaktActiveAmongIdle)->Unit(benchmark::kMicrosecond);

// The same 100 atoms where they were made among the others (the same spread
// over memory), the idle ones removed.
void BM_TaktActiveAlone(benchmark::State& state) {
    LocationWorld world(kAtoms, 100);
    for (atom_c* atom : world.all)
        if (atom->active_prev == nullptr && world.location->active_head() != atom)
            world.location->remove_atom(atom, true);
    world.location->flush_dead_atoms();
    for (auto _ : state) world.location->takt(true, false);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_TaktActiveAlone)->Unit(benchmark::kMicrosecond);

// An 8 x 8 tile landscape of rolling heights, and the points asked.
struct HeightWorld {
    static constexpr std::int32_t kTiles = 8;
    static constexpr std::int32_t kSide = kTiles * 16;
    HeightWorld() {
        worldtest::world_test_begin();
        location = std::make_unique<worldtest::test_location_c>();
        const auto height = [](std::int32_t column, std::int32_t row) {
            return 1000.0f + 8.0f * std::sin(column * 0.21f) + 5.0f * std::cos(row * 0.13f);
        };
        std::vector<float> cells;
        for (std::int32_t ty = 0; ty < kTiles; ++ty)
            for (std::int32_t tx = 0; tx < kTiles; ++tx)
                for (std::int32_t r = 0; r < 16; ++r)
                    for (std::int32_t c = 0; c < 16; ++c) cells.push_back(height(tx * 16 + c, ty * 16 + r));
        servlib::storage_folder_c record("location_landscape_c");
        record.add(new servlib::storage_int_c("lsizex", kTiles));
        record.add(new servlib::storage_int_c("lsizey", kTiles));
        record.add(new servlib::storage_file_c("ldata", cells.data(), static_cast<std::uint32_t>(cells.size() * 4)));
        location->landscape().serialize(record, 0, -1);
        flat.resize(static_cast<std::size_t>(kSide * kSide));
        for (std::int32_t row = 0; row < kSide; ++row)
            for (std::int32_t column = 0; column < kSide; ++column)
                flat[static_cast<std::size_t>(row * kSide + column)] = height(column, row);
        std::mt19937 random(7103);
        std::uniform_real_distribution<float> inside(0.0f, static_cast<float>(kSide - 1) - 0.001f);
        for (int i = 0; i < 4096; ++i) points.push_back({inside(random), inside(random)});
    }
    ~HeightWorld() {
        location.reset();
        worldtest::world_test_end();
    }
    std::unique_ptr<worldtest::test_location_c> location;
    std::vector<float> flat;
    std::vector<std::pair<float, float>> points;
};

void BM_LandscapeHeightAt(benchmark::State& state) {
    HeightWorld world;
    const location_landscape_c& land = world.location->landscape();
    for (auto _ : state) {
        float sum = 0.0f;
        for (const auto& [x, z] : world.points) sum += land.height_at(x, z, false);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(world.points.size()));
}
BENCHMARK(BM_LandscapeHeightAt)->Unit(benchmark::kMicrosecond);

void BM_FlatBilinear(benchmark::State& state) {
    HeightWorld world;
    const std::vector<float>& h = world.flat;
    constexpr std::int32_t side = HeightWorld::kSide;
    for (auto _ : state) {
        float sum = 0.0f;
        for (const auto& [x, z] : world.points) {
            const auto x0 = static_cast<std::int32_t>(x), z0 = static_cast<std::int32_t>(z);
            const float fx = x - static_cast<float>(x0), fz = z - static_cast<float>(z0);
            const float* r0 = &h[static_cast<std::size_t>(z0 * side + x0)];
            const float* r1 = r0 + side;
            sum += (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fz) + (r1[0] * (1 - fx) + r1[1] * fx) * fz;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(world.points.size()));
}
BENCHMARK(BM_FlatBilinear)->Unit(benchmark::kMicrosecond);

// A map of 10,000 static-kind records (the test kind stands in for it) as
// the bytes of its storage tree.
struct RecordsWorld {
    RecordsWorld() {
        core = worldtest::world_test_begin();
        core->atoms.insert_owned("rock", worldtest::make_definition("rock", "static").release());
        servlib::storage_folder_c root("game_location_map_c");
        auto* base = new servlib::storage_folder_c("game_location_c");
        auto* atoms = new servlib::storage_folder_c("atoms");
        for (std::uint32_t i = 0; i < kAtoms; ++i) {
            auto* record = new servlib::storage_folder_c(std::to_string(i).c_str());
            record->add(new servlib::storage_str_c("tag", servlib::str_c("rock")));
            record->add(new servlib::storage_uint_c("uid", i + 1));
            const float pos[4] = {static_cast<float>(i % 100), 0.0f, static_cast<float>(i / 100), 1.0f};
            record->add(new servlib::storage_file_c("pos", pos, sizeof pos));
            record->add(new servlib::storage_float_c("scale", 1.0f));
            record->add(new servlib::storage_float_c("angz", 0.5f));
            atoms->add(record);
        }
        base->add(atoms);
        root.add(base);
        servlib::stream_output_memory_c<65536> out;
        root.save(out, 0);
        bytes.assign(out.data(), out.data() + out.size());
    }
    ~RecordsWorld() { worldtest::world_test_end(); }
    bool read_tree(servlib::storage_folder_c& root) const {
        servlib::stream_input_memory_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return root.load(in, 0);
    }
    ModuleCore_c* core = nullptr;
    worldtest::test_kind_scope_c kinds{0};
    std::vector<std::uint8_t> bytes;
};

void BM_LoadAtomRecords(benchmark::State& state) {
    RecordsWorld world;
    for (auto _ : state) {
        servlib::storage_folder_c root;
        if (!world.read_tree(root)) state.SkipWithError("the tree does not read");
        std::unique_ptr<game_location_c> location(
            game_location_c::create_from_folder(root, nullptr, "records", LOCATION_LOAD_NO_PROGRESS));
        if (location == nullptr || location->find_atom(kAtoms) == nullptr) state.SkipWithError("the map did not load");
        benchmark::DoNotOptimize(location.get());
    }
    state.SetItemsProcessed(state.iterations() * kAtoms);
}
BENCHMARK(BM_LoadAtomRecords)->Unit(benchmark::kMillisecond);

void BM_ReadRecordsTree(benchmark::State& state) {
    RecordsWorld world;
    for (auto _ : state) {
        servlib::storage_folder_c root;
        if (!world.read_tree(root)) state.SkipWithError("the tree does not read");
        benchmark::DoNotOptimize(root.count());
    }
    state.SetItemsProcessed(state.iterations() * kAtoms);
}
BENCHMARK(BM_ReadRecordsTree)->Unit(benchmark::kMillisecond);

}  // namespace
