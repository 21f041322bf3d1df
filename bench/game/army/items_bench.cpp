// A unit's item counters: the rebuild of the modifiers of 200 entries (40
// worn with "mods", pieces of two sets) among 1,000 templates, against one
// walk copying the same integers; the count of a counter among 500 entries
// against a binary search over the sorted names.
//
// Measured (RelWithDebInfo, CPU medians of 5, pinned, five runs, each
// against the build before this work, alternating), the other cores idle
// but the clock low: the rebuild 21.3-22.2 us against 13.2-13.8 us for the
// copy (1.58-1.61x; before 25.7-26.9 us against 12.6-13.4 us, 1.92-2.11x);
// the count 24.6-26.3 ns against 33.4-35.8 ns (0.71-0.76x; before
// 63.1-66.6 ns against 33.6-35.6 ns, 1.84-1.94x). Earlier, on a loaded
// machine at a higher clock and without the rebuild's last step (lists
// reserved): the rebuild 13.7-16.5 us against 6.8-8.1 us (1.82-2.03x,
// middle 1.98x; before middle 2.16x); the count 0.60-0.77x (before 1.74-2.7x).
//
// The count: 205 instructions against 681 before (about 300 for the library
// search). A unit keeps, for 16 templates, the entry's address and its
// "count", "%count" and "%cpr" children, good while the templates' stamp,
// the ".items" folder's and the entry's change stamps and the rename stamp
// hold; what is left is those checks, the three values' virtual reads, the
// templates' virtual calls and the sum.
// The rebuild: about 215 K instructions against 245 K before and 152 K per
// copy walk; in a cache simulation (callgrind) 4.1 K first-level read
// misses against 5.8 K before (1.2 K for the copy) and 2.3 K mispredicted
// branches against 2.6 K (1.1 K). The reset and the worn list share one
// walk of the entries, which also reads the ids the set effects need (their
// own walk of all 200 entries is gone) and each counter's stored count for
// the clamping. What is left, per rebuild: the templates' get_counters
// before and after (100 walks of six names: 53 K instructions, 1 K misses),
// the worn items' mods (80 binary searches of the items folder and scans of
// the entry: 46 K, 0.75 K misses), the counters' reset walk 22 K, look-ups
// of the 200 templates by name 22 K (0.5 K misses), the worn slots and ids
// 11 K (0.6 K misses). Each step reads entries, children and names that the
// 1,000 templates between them have pushed out of the first-level cache,
// where the copy reads each entry once.
#include "game/army/army_items.h"
#include "game/army/item_table.h"

#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "engine/servlib/storage/blockpar.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kItemsBenchCounters = 50;
constexpr int kItemsBenchTemplates = 1000;

std::string items_bench_name(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%04d", prefix, i);
    return text;
}

// 50 counters with modifiers, 950 objects: every object modifies two
// counters; objects 0..9 are the pieces of set "a", 10..19 of set "b",
// 940 and 941 their effect items.
std::string items_bench_text() {
    std::string text;
    for (int c = 0; c < kItemsBenchCounters; ++c)
        text += items_bench_name("c", c) + " {\ncount=10\nlimit=100000\ncmc=1\ncml=1\n}\n";
    for (int o = 0; o < kItemsBenchTemplates - kItemsBenchCounters; ++o) {
        const bool effect = o == 940 || o == 941;
        text += items_bench_name("o", o) + " {\ncategory=o\npropbits=" + (effect ? "b12" : "b16") + "\n";
        if (o < 10 || o == 940) text += "setref=a\n";
        if ((o >= 10 && o < 20) || o == 941) text += "setref=b\n";
        text += "mods {\n" + items_bench_name("c", o % kItemsBenchCounters) + "=count,5\n" +
                items_bench_name("c", (o + 7) % kItemsBenchCounters) + "=limit,3%\n}\n}\n";
    }
    return text;
}

class ItemsBench {
public:
    explicit ItemsBench(int counters, int carried) {
        const std::string text = items_bench_text();
        servlib::block_par_c block;
        block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
        item_table_c::load_context_s context;
        for (int i = 0; i < 32; ++i) context.propbits.add(servlib::storage_name_t(("b" + std::to_string(i)).c_str()));
        table.load(&block, context);
        army_item_templates().set_table(&table);
        army_install_item_templates();
        unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t("bench")));
        unit->items_var();
        servlib::storage_folder_c* folder = unit->items_folder();
        for (int c = 0; c < counters; ++c) {
            auto* entry = new servlib::storage_folder_c(items_bench_name("c", c % kItemsBenchCounters).c_str());
            if (c >= kItemsBenchCounters) entry->set_name(servlib::storage_name_t(items_bench_name("x", c).c_str()));
            for (const char* key : {"count", "limit", "%count", "%limit", "%cpr", "%lpr"})
                entry->add(new servlib::storage_int_c(key, 10));
            folder->add(entry);
        }
        // 40 worn: the pieces of both sets, then others; the rest carried.
        for (int w = 0; w < 40; ++w) {
            const int o = w < 20 ? w : 100 + w;
            auto* entry = new servlib::storage_folder_c(items_bench_name("o", o).c_str());
            entry->add(new servlib::storage_int_c("id", w + 1));
            entry->add(new servlib::storage_str_c("slbody", servlib::storage_name_t(("s" + std::to_string(w)).c_str())));
            folder->add(entry);
        }
        for (int r = 0; r < carried; ++r) {
            auto* entry = new servlib::storage_folder_c(items_bench_name("o", 300 + r).c_str());
            entry->add(new servlib::storage_int_c("id", 100 + r));
            entry->add(new servlib::storage_str_c("slruck", servlib::storage_name_t((std::to_string(r) + ",1").c_str())));
            folder->add(entry);
        }
    }
    ~ItemsBench() {
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
    }
    ItemsBench(const ItemsBench&) = delete;
    ItemsBench& operator=(const ItemsBench&) = delete;

    item_table_c table;
    lu_storage_c registry;
    logic_unit_c* unit = nullptr;
};

void BM_RecomputeItemCounters(benchmark::State& state) {
    ItemsBench bench(kItemsBenchCounters, 110);  // 50 + 40 + 110 = 200 entries
    for (auto _ : state) {
        bench.unit->recompute_item_counters();
        benchmark::DoNotOptimize(bench.unit->items_folder());
    }
}
BENCHMARK(BM_RecomputeItemCounters);

void BM_CopyEntryIntegers(benchmark::State& state) {
    ItemsBench bench(kItemsBenchCounters, 110);
    std::vector<std::int32_t> values;
    for (auto _ : state) {
        values.clear();
        const servlib::storage_folder_c* folder = bench.unit->items_folder();
        for (std::uint32_t i = 0; i < folder->count(); ++i) {
            const auto* entry = static_cast<const servlib::storage_folder_c*>(folder->get(i));
            for (const char* key : {"count", "limit", "%count", "%limit", "%cpr", "%lpr", "id"})
                values.push_back(entry->get_int(key, 0));
        }
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_CopyEntryIntegers);

void BM_ItemCountIn500(benchmark::State& state) {
    ItemsBench bench(500, 0);
    const item_builder_c* item = item_template_find(items_bench_name("c", 25).c_str());
    for (auto _ : state) benchmark::DoNotOptimize(bench.unit->item_count(item));
}
BENCHMARK(BM_ItemCountIn500);

void BM_LowerBoundIn500(benchmark::State& state) {
    std::vector<std::string> names;
    for (int c = 0; c < 500; ++c)
        names.push_back(c < kItemsBenchCounters ? items_bench_name("c", c) : items_bench_name("x", c));
    std::sort(names.begin(), names.end());
    const std::string wanted = items_bench_name("c", 25);
    for (auto _ : state) benchmark::DoNotOptimize(std::lower_bound(names.begin(), names.end(), wanted));
}
BENCHMARK(BM_LowerBoundIn500);

}  // namespace
