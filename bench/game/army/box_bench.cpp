// Box pregeneration with a random item rule ("ir_type" "*") over a full
// item table of 1,365 object templates, 1,000 boxes per run, against one
// walk of the template list per box that reads each template's property
// bits (the least any rule must do).
#include "game/army/army_items.h"
#include "game/army/embryo_box.h"
#include "game/army/item_table.h"
#include "game/army/pregen.h"

#include "game/core/app_state.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include "engine/servlib/storage/blockpar.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times rule-driven box generation against a bare walk of the same template list. The fixture
// writes the templates as text, parses them into its own table, publishes that table and a small
// UI through process-wide hooks, and then parses one box definition whose type, level and race are
// all *. One benchmark calls pregenerate on that box, the other follows next() from first().
// Fixtures must not overlap, because the destructor clears the shared hooks and destroys the core.
constexpr int kBoxBenchTemplates = 1365;
constexpr int kBoxBenchBoxes = 1000;

servlib::storage_name_t box_bench_bit(int i) {
    char name[8];
    std::snprintf(name, sizeof name, "b%d", i);
    return servlib::storage_name_t(name);
}

class box_bench_ui_c final : public game_ui_port_c {
public:
    box_bench_ui_c() {
        for (int i = 0; i < 32; ++i) propbits.add(box_bench_bit(i));
    }
    std::span<const std::string> race_names() const override { return races; }
    const servlib::str_array_c* propbit_names() const override { return &propbits; }
    std::vector<std::string> races{"human", "elf", "dwarf", "orc"};
    servlib::str_array_c propbits;
};

class BoxBench {
public:
    BoxBench() {
        std::string text;
        for (int i = 0; i < kBoxBenchTemplates; ++i) {
            char entry[128];
            // Index 7, for example, becomes o0007 with level 3, race orc and property bit b23. The
            // bits used run from b16 to b25, within the 32 names registered below, and an entry
            // stays far below 128 characters.
            std::snprintf(entry, sizeof entry, "o%04d {\ncategory=o\nlevel=%d\nrace=%s\npropbits=b%d\n}\n", i,
                          1 + i % 5, races[i % 4], 16 + i % 10);
            text.append(entry);
        }
        servlib::block_par_c block;
        block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
        item_table_c::load_context_s context;
        for (int i = 0; i < 32; ++i) context.propbits.add(box_bench_bit(i));
        for (const char* race : races) context.races.add(servlib::storage_name_t(race));
        table.load(&block, context);
        army_item_templates().set_table(&table);
        army_install_item_templates();
        core = ModuleCore_c::Instance();
        core->ui = std::make_unique<box_bench_ui_c>();
        SetGameUiExists(true);
        const std::string definition = "choice {\na {\nir_type=*\nir_level=*\nir_race=*\n}\n}\n";
        servlib::block_par_c box_block;
        box_block.load_from_buffer(definition.data(), static_cast<std::uint32_t>(definition.size()), false);
        box.init_text(box_block);
    }
    // The body runs before the members are destroyed, so the global item template hooks are
    // cleared while table still exists.
    ~BoxBench() {
        SetGameUiExists(false);
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        ModuleCore_c::Destroy();
    }

    static constexpr const char* races[4] = {"human", "elf", "dwarf", "orc"};
    item_table_c table;
    ModuleCore_c* core = nullptr;
    embryo_box_c box{1, 1};
};

void BM_BoxPregenerateRuleItems(benchmark::State& state) {
    BoxBench bench;
    for (auto _ : state) {
        servlib::storage_folder_c gd("gd");
        // Restarted in each iteration, together with a new gd folder, so a run times the same
        // starting point again rather than a continuing sequence.
        std::uint32_t seed = 1;
        std::int64_t found = 0;
        for (int b = 0; b < kBoxBenchBoxes; ++b) {
            std::unique_ptr<pregen_c> record = bench.box.pregenerate({&seed, 1}, gd, 1, "bench.box");
            found += record != nullptr;
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_BoxPregenerateRuleItems)->Unit(benchmark::kMillisecond);

void BM_BoxTemplateWalkPerBox(benchmark::State& state) {
    BoxBench bench;
    for (auto _ : state) {
        std::uint64_t bits = 0;
        for (int b = 0; b < kBoxBenchBoxes; ++b)
            for (const item_builder_c* t = bench.table.first(); t != nullptr; t = t->next()) {
                bits += t->get_props();
                // Placed in the inner loop, so the compiler has to produce the running sum after
                // each template and cannot fold the repeated walks into one.
                benchmark::DoNotOptimize(bits);
            }
        benchmark::DoNotOptimize(bits);
    }
}
BENCHMARK(BM_BoxTemplateWalkPerBox)->Unit(benchmark::kMillisecond);

}  // namespace
