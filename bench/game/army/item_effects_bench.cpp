// A "tick" dispatch over 500 registrations whose template has no script of
// the kind, against a plain walk over 500 pointers; binding a spell book of
// 100 spells and 100 scrolls, against one sort of the 200 entries in book
// order.
#include "game/army/army_items.h"
#include "game/army/item_effects.h"
#include "game/army/item_table.h"
#include "game/army/item_use.h"

#include "game/logic/item_containers.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "game/core/game_ui_port.h"

#include "engine/servlib/storage/blockpar.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Must stay a multiple of 10: the dispatch benchmark registers ten items on each of 500 / 10 = 50
// units, while the plain walk uses the full number, so a remainder would make the two loads
// differ.
constexpr int kEffectsBenchRegistrations = 500;
constexpr int kEffectsBenchSpells = 100;

// Padding to three digits makes text order equal number order below 1000, so "s007" sorts before
// "s010".
std::string effects_bench_name(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", prefix, i);
    return text;
}

// 50 units, each with ten copies of a plain object registered for "tick".
void BM_TickDispatch500(benchmark::State& state) {
    item_table_c table;
    const std::string text = "plain {\ncategory=o\n}\n";
    servlib::block_par_c block;
    block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    item_table_c::load_context_s context;
    table.load(&block, context);
    const item_builder_c* plain = table.find("plain");
    lu_storage_c registry;
    game_ui_port_c ui;
    for (int u = 0; u < kEffectsBenchRegistrations / 10; ++u) {
        logic_unit_c* unit = registry.insert_unit(
            std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t(effects_bench_name("u", u).c_str())));
        // All ten registrations of a unit share one template and differ only in the number, 1 to
        // 10.
        for (int k = 0; k < 10; ++k) ui.register_item_effect(unit, plain, k + 1, item_script_tick);
    }
    for (auto _ : state) item_effects_dispatch(ui, item_script_tick, nullptr, nullptr, 0);
    ui.item_effects.clear();
}
BENCHMARK(BM_TickDispatch500);

void BM_PlainWalk500(benchmark::State& state) {
    std::vector<std::unique_ptr<int>> values;
    // One heap allocation per value, so the walk has to follow a pointer for each element.
    for (int i = 0; i < kEffectsBenchRegistrations; ++i) values.push_back(std::make_unique<int>(i));
    for (auto _ : state) {
        int sum = 0;
        for (const auto& v : values) sum += *v;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PlainWalk500);

// 100 spells over five schools and three tiers, named in reverse.
std::string effects_bench_spells() {
    std::string text;
    // i = 0 writes s099 with school 1 and profit 1, i = 7 writes s092 with school 3 and profit 2.
    // Five schools and three profits give 15 pairs for 100 spells, so each pair is shared by six
    // or seven spells and the name has to break ties.
    for (int i = 0; i < kEffectsBenchSpells; ++i)
        text += effects_bench_name("s", kEffectsBenchSpells - 1 - i) + " {\ncategory=s\nschool=" +
                std::to_string(1 + i % 5) + "\nprofit=" + std::to_string(1 + i % 3) + "\n}\n";
    return text;
}

// Publishes its own table through the process-wide template interface and withdraws it on
// destruction, so two instances must not overlap. The registry owns the unit; the raw pointer is
// good only while the registry lives.
class BookBench {
public:
    BookBench() {
        const std::string text = effects_bench_spells();
        servlib::block_par_c block;
        block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
        item_table_c::load_context_s context;
        table.load(&block, context);
        army_item_templates().set_table(&table);
        army_install_item_templates();
        unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t("reader")));
        for (int i = 0; i < kEffectsBenchSpells; ++i) {
            unit->book_set_spell(effects_bench_name("s", i).c_str(), 1 + i % 3);
            // 37 shares no factor with 100, so the scrolls visit every name once in scattered
            // order: s000, s037, s074, s011.
            unit->book_add_scroll(effects_bench_name("s", (i * 37) % kEffectsBenchSpells).c_str(), 2, true);
        }
    }
    ~BookBench() {
        // The body runs before the members are destroyed, so the shared pointers are reset while
        // the table still exists.
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
    }
    BookBench(const BookBench&) = delete;
    BookBench& operator=(const BookBench&) = delete;

    item_table_c table;
    lu_storage_c registry;
    logic_unit_c* unit = nullptr;
};

void BM_BindBook200(benchmark::State& state) {
    BookBench bench;
    for (auto _ : state) {
        // A new book per iteration keeps every bind starting from empty; its construction and
        // destruction are timed too.
        ic_book_c book;
        bench.unit->bind_spell_book(&book);
        benchmark::DoNotOptimize(book.spell_count() + book.scroll_count());
    }
}
BENCHMARK(BM_BindBook200);

void BM_SortBook200(benchmark::State& state) {
    BookBench bench;
    std::vector<const item_builder_c*> entries;
    // The index runs through the 100 names twice, so each template appears two times, matching 100
    // spells plus 100 scrolls.
    for (int i = 0; i < 2 * kEffectsBenchSpells; ++i)
        entries.push_back(bench.table.find(effects_bench_name("s", (i * 37) % kEffectsBenchSpells).c_str()));
    // Needs the bench object above, whose constructor installs the templates.
    const item_template_if_c* t = item_templates();
    for (auto _ : state) {
        // Sorting a fresh copy keeps later iterations from starting with sorted input; the copy is
        // part of the measured time.
        std::vector<const item_builder_c*> sorted = entries;
        // Profit decides first, then school, then name: s099 (profit 1, school 1) precedes s096
        // (1, 4), which precedes s098 (2, 2). The two copies of a template compare equal both
        // ways, as std::sort requires.
        std::sort(sorted.begin(), sorted.end(), [t](const item_builder_c* a, const item_builder_c* b) {
            if (t->spell_profit(a) != t->spell_profit(b)) return t->spell_profit(a) < t->spell_profit(b);
            if (t->spell_school(a) != t->spell_school(b)) return t->spell_school(a) < t->spell_school(b);
            return std::strcmp(t->name(a), t->name(b)) < 0;
        });
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(BM_SortBook200);

}  // namespace
