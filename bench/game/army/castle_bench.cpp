// Castles and their shops. Pregenerating a castle of 3 shops of 4 item
// boxes against pregenerating the same 12 box embryos directly (what the
// castle adds: the generation-state push and pop, the "ass" folder, the
// records); applying a shop of 20 item records with refresh 1 against the
// same 20 write_taken calls into one unit.
#include "game/army/army_items.h"
#include "game/army/embryo_castle.h"
#include "game/army/item_table.h"
#include "game/army/pregen.h"

#include "game/core/app_state.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "engine/servlib/storage/blockpar.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Compares castle-level work with the same work done through its parts. One fixture serves the
// four benchmarks: it parses a table of forty items, publishes it with a UI through global hooks,
// builds a castle from generated text, collects pointers to the castle's boxes, and prepares a
// unit with twenty item records. The castle and box runs thus work on equal box definitions, and
// the two shop runs on equal records. The hooks are process-wide, so fixtures must not overlap.
constexpr int kCastleBenchItems = 40;

class castle_bench_ui_c final : public game_ui_port_c {
public:
    std::span<const std::string> race_names() const override { return races; }
    std::vector<std::string> races{"human"};
};

std::string castle_bench_item(int i) {
    char name[8];
    std::snprintf(name, sizeof name, "c%03d", i);
    return name;
}

class CastleBench {
public:
    CastleBench() {
        std::string text;
        for (int i = 0; i < kCastleBenchItems; ++i)
            text += castle_bench_item(i) + " {\ncategory=o\nlevel=1\nrace=human\n}\n";
        servlib::block_par_c block;
        block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
        item_table_c::load_context_s context;
        context.races.add(servlib::storage_name_t("human"));
        table.load(&block, context);
        army_item_templates().set_table(&table);
        army_install_item_templates();
        core = ModuleCore_c::Instance();
        core->ui = std::make_unique<castle_bench_ui_c>();
        SetGameUiExists(true);

        // Shop s, box b offers items 4s+b .. 4s+b+2 (listed, one each).
        std::string definition = "asso {\n";
        for (int s = 0; s < 3; ++s) {
            // The first shop has an empty name; the others are shop1 and shop2.
            definition += (s == 0 ? std::string() : "shop" + std::to_string(s)) + " {\nitms {\n";
            for (int b = 0; b < 4; ++b) {
                std::string items;
                // For s = 1 and b = 2 this builds c006/1/c007/1/c008/1, stored under box number 7.
                // The highest index reached is 4 * 2 + 3 + 2 = 13, so each name exists in the
                // forty-item table.
                for (int k = 0; k < 3; ++k) items += (k != 0 ? "/" : "") + castle_bench_item(4 * s + b + k) + "/1";
                definition += std::to_string(4 * s + b + 1) + " {\nchoice {\na {\nitems=" + items + "\n}\n}\n}\n";
            }
            definition += "}\n}\n";
        }
        definition += "}\n";
        servlib::block_par_c castle_block;
        castle_block.load_from_buffer(definition.data(), static_cast<std::uint32_t>(definition.size()), false);
        castle.init_text(castle_block);
        // Borrowed pointers: the castle keeps ownership, so they are taken after init_text has
        // filled the shops and hold only while those shops stay as they are.
        for (const auto& shop : castle.shops)
            for (const auto& box : shop->item_boxes) boxes.push_back(box.get());

        unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t("shop")));
        for (int i = 0; i < 20; ++i) {
            auto record = std::make_unique<embpg_biregen_s>();
            record->item = table.find(castle_bench_item(i).c_str());
            record->count = 1;
            records.push_back(std::move(record));
        }
    }
    // The global template hooks are reset before member destruction starts, while table is still
    // alive.
    ~CastleBench() {
        SetGameUiExists(false);
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        ModuleCore_c::Destroy();
    }

    item_table_c table;
    ModuleCore_c* core = nullptr;
    embryo_castle_c castle{1, 1};
    std::vector<embryo_box_c*> boxes;
    servlib::storage_folder_c gd{"gd"};
    lu_storage_c registry;
    logic_unit_c* unit = nullptr;
    std::vector<std::unique_ptr<pregen_c>> records;
};

void BM_CastlePregenerate(benchmark::State& state) {
    CastleBench bench;
    // Declared outside the loop, so any change made through the pointer carries into the next
    // iteration and the rolls need not repeat.
    std::uint32_t seed = 1;
    for (auto _ : state) {
        std::unique_ptr<pregen_c> record = bench.castle.pregenerate({&seed, 0}, bench.gd, 0, "isle.keep");
        benchmark::DoNotOptimize(record.get());
    }
}
BENCHMARK(BM_CastlePregenerate);

void BM_TwelveBoxesPregenerate(benchmark::State& state) {
    CastleBench bench;
    std::uint32_t seed = 1;
    for (auto _ : state) {
        for (embryo_box_c* box : bench.boxes) {
            std::unique_ptr<pregen_c> record = box->pregenerate({&seed, 0}, bench.gd, kEmbryoApplyChance, "isle.keep");
            benchmark::DoNotOptimize(record.get());
        }
    }
}
BENCHMARK(BM_TwelveBoxesPregenerate);

void BM_AssortmentApply20(benchmark::State& state) {
    CastleBench bench;
    const std::vector<std::string> no_units;
    for (auto _ : state) embcomon_assortment_apply(nullptr, bench.records, no_units, *bench.unit, 0, 1);
}
BENCHMARK(BM_AssortmentApply20);

void BM_WriteTaken20(benchmark::State& state) {
    CastleBench bench;
    for (auto _ : state) {
        // Removed before the writes, so each iteration starts without the .items entry, whatever
        // the previous one left there.
        bench.unit->vars().remove(".items");
        // The downcast is unchecked and holds because the fixture puts only embpg_biregen_s
        // objects into records.
        for (const auto& record : bench.records) static_cast<const embpg_biregen_s&>(*record).write_taken(bench.unit);
    }
}
BENCHMARK(BM_WriteTaken20);

}  // namespace
