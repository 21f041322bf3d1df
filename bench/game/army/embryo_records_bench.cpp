// The world index: save and load of a generated index of 5,000 records (two
// spawn points each, box embryos) against the storage tree's own binary save
// and load of the folder it makes; and the look-up of embryo definitions by
// uid over 2,000 definitions against std::lower_bound over the same uids.
#include "game/army/embryo.h"
#include "game/army/embryo_records.h"
#include "game/atoms/atom_registry.h"
#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times two parts of the embryo index next to simpler counterparts. For saving and loading, a
// record list becomes a storage folder, the folder becomes bytes, and both steps are then undone;
// the tree-only run starts from the finished folder and skips the conversion to and from records.
// For look-ups, a text of definitions served from memory is loaded through the core hooks and
// searched by uid, against a binary search over the same numbers. The runs that touch embryos
// create the game fixture first, since it installs the embryo support they call.
constexpr int kEmbryoBenchRecords = 5000;
constexpr std::uint32_t kEmbryoBenchDefinitions = 2000;

// A game with its UI (so the index keeps the UI's keys) and the box kind.
struct embryo_bench_game_s {
    embryo_bench_game_s() {
        ModuleCore_c::Instance()->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        army_install_embryos();
    }
    // Undoes the constructor's global changes so that the next benchmark can set up its own game:
    // the box factory is unregistered and the hooks go back to defaults before the core is
    // destroyed.
    ~embryo_bench_game_s() {
        SetGameUiExists(false);
        atom_register_embryo_factory(embryo_c::kBox, nullptr);
        CoreHooks() = core_hooks_s{};
        ModuleCore_c::Destroy();
    }
};

std::unique_ptr<servlib::storage_folder_c> embryo_bench_index() {
    embryo_location_record_s list;
    // One folder describes every box; only the index passed as the second argument differs between
    // the embryos made from it.
    servlib::storage_folder_c box;
    box.add(new servlib::storage_str_c("items", "gold|100"));
    box.add(new servlib::storage_str_c("class", "box"));
    for (int i = 0; i < kEmbryoBenchRecords; ++i) {
        auto record = std::make_unique<army_embryo_record_s>(2, true);
        // A hundred records share a location prefix: index 1234 gives loc12.box1234, and the 5,000
        // records spread over loc0 to loc49.
        record->name = ("loc" + std::to_string(i / 100) + ".box" + std::to_string(i)).c_str();
        // Unsigned multiplication wraps modulo 2^32. The factor is odd, so different indices still
        // give different values; index 2 gives 1013904226.
        record->rndid = static_cast<std::uint32_t>(i) * 2654435761u;
        record->embryo = embryo_create_from_storage(box, static_cast<std::uint32_t>(i), 7);
        for (int k = 0; k < 2; ++k) {
            auto point = std::make_unique<embryo_instance_s>();
            point->position[0] = static_cast<float>(i);
            point->position[1] = static_cast<float>(k);
            // Uids stay unique across records: record 3 takes 6 and 7, record 4 takes 8 and 9.
            point->uid = static_cast<std::uint32_t>(i * 2 + k);
            record->instances.push_back(std::move(point));
        }
        list.records.push_back(std::move(record));
    }
    return list.save();
}

std::vector<std::uint8_t> embryo_bench_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<65536> out;
    folder.save(out, 0);
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

void BM_WorldIndexSaveLoad5000(benchmark::State& state) {
    embryo_bench_game_s game;
    embryo_location_record_s list;
    list.load(*embryo_bench_index(), true);
    // SkipWithError does not leave the function; called before the loop, it makes the loop run
    // zero times.
    if (list.records.size() != static_cast<std::size_t>(kEmbryoBenchRecords)) state.SkipWithError("records lost");
    for (auto _ : state) {
        std::unique_ptr<servlib::storage_folder_c> saved = list.save();
        const std::vector<std::uint8_t> bytes = embryo_bench_bytes(*saved);
        servlib::storage_folder_c read;
        servlib::stream_input_memory_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        read.load(in, 0);
        embryo_location_record_s again;
        again.load(read, true);
        benchmark::DoNotOptimize(again.records.data());
    }
    state.SetItemsProcessed(state.iterations() * kEmbryoBenchRecords);
}
BENCHMARK(BM_WorldIndexSaveLoad5000)->Unit(benchmark::kMillisecond);

void BM_WorldIndexTreeOnly5000(benchmark::State& state) {
    embryo_bench_game_s game;
    const std::unique_ptr<servlib::storage_folder_c> folder = embryo_bench_index();
    for (auto _ : state) {
        const std::vector<std::uint8_t> bytes = embryo_bench_bytes(*folder);
        servlib::storage_folder_c read;
        servlib::stream_input_memory_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        read.load(in, 0);
        benchmark::DoNotOptimize(read.count());
    }
    state.SetItemsProcessed(state.iterations() * kEmbryoBenchRecords);
}
BENCHMARK(BM_WorldIndexTreeOnly5000)->Unit(benchmark::kMillisecond);

// "embryos.txt" from memory.
class embryo_bench_files_c final : public servlib::servfile_c {
public:
    // The address of text serves as a non-null handle; size and buffer ignore it, since there is a
    // single file to serve.
    void* open(const char* name) override { return std::string(name) == "embryos.txt" ? &text : nullptr; }
    void close(void*) override {}
    std::uint32_t size(void*) override { return static_cast<std::uint32_t>(text.size()); }
    const void* buffer(void*) override { return text.data(); }
    std::string text;
};

std::vector<std::uint32_t> embryo_bench_uids() {
    std::vector<std::uint32_t> uids;
    // Gives 1, 4, 7 up to 5998: ascending, as the binary search below requires, and without
    // duplicates.
    for (std::uint32_t i = 0; i < kEmbryoBenchDefinitions; ++i) uids.push_back(i * 3 + 1);
    return uids;
}

void BM_FindEmbryoById2000(benchmark::State& state) {
    embryo_bench_game_s game;
    auto files = std::make_unique<embryo_bench_files_c>();
    for (std::uint32_t uid : embryo_bench_uids()) files->text += std::to_string(uid) + " {\nclass=box\n}\n";
    // The text must be complete by now, since the move leaves files empty, and the provider must
    // be in place before load_embryos runs.
    servlib::set_file_provider(std::move(files));
    ModuleCore_c* core = ModuleCore_c::Instance();
    core->embryos.reset(CoreHooks().create_embryos());
    CoreHooks().load_embryos(*core->embryos);
    const std::vector<std::uint32_t> uids = embryo_bench_uids();
    for (std::uint32_t uid : uids)
        if (find_embryo_definition(uid) == nullptr) state.SkipWithError("a definition was not found");
    for (auto _ : state)
        for (std::uint32_t uid : uids) benchmark::DoNotOptimize(find_embryo_definition(uid));
    state.SetItemsProcessed(state.iterations() * kEmbryoBenchDefinitions);
    servlib::set_file_provider(nullptr);
}
BENCHMARK(BM_FindEmbryoById2000);

void BM_LowerBound2000(benchmark::State& state) {
    const std::vector<std::uint32_t> uids = embryo_bench_uids();
    std::vector<std::unique_ptr<std::uint32_t>> held;
    // Each uid gets its own allocation, so a comparison in the search follows a pointer instead of
    // reading neighbouring numbers.
    for (std::uint32_t uid : uids) held.push_back(std::make_unique<std::uint32_t>(uid));
    for (auto _ : state)
        for (std::uint32_t uid : uids) {
            const auto at = std::lower_bound(held.begin(), held.end(), uid,
                                             [](const std::unique_ptr<std::uint32_t>& e, std::uint32_t v) { return *e < v; });
            // lower_bound gives the first uid not less than the key, which may be the end, so the
            // end test must come before the dereference.
            benchmark::DoNotOptimize(at != held.end() && **at == uid ? at->get() : nullptr);
        }
    state.SetItemsProcessed(state.iterations() * kEmbryoBenchDefinitions);
}
BENCHMARK(BM_LowerBound2000);

}  // namespace
