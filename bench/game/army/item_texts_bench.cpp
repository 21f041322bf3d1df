// Loading 2,000 item templates whose definitions name their labels (so each
// builds its name, header, information and map texts through hint
// templates) against the same templates without those labels. The hint
// templates' name lists are read into masks once per load; the texts wait
// for their first reader, so the third run loads and then reads every
// template's texts: what building them all costs.
//
// The text keys are packed into one store per load instead of a string
// each, and each hint template is read once per language table
// (servlib::servlang_prepared_c) instead of once per text. Measured as
// instructions inside the loads and the text building (callgrind, g++ -O3,
// one iteration each): without texts 20.7 M, with texts 22.9 M (1.11x),
// loading and reading every text 30.8 M (1.49x). Wall-clock figures on the
// shared machine (load average above 30) varied by 3x between runs.
#include "game/army/item_table.h"

#include "game/core/module_config.h"
#include "game/core/module_core.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kTextsBenchItems = 2000;
constexpr int kTextsBenchBits = 20;
constexpr int kTextsBenchEntries = 8;

std::u16string texts_bench_wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Prefix and number (appended, not added: g++ warns about the sum's copy).
std::string texts_bench_name(const char* prefix, int number) {
    std::string out(prefix);
    out += std::to_string(number);
    return out;
}

void texts_bench_setup() {
    ModuleCore_c* core = ModuleCore_c::Instance();
    core->language = std::make_unique<servlib::servlang_c>();
    servlib::servlang_c& language = *core->language;
    servlib::block_par_c& config = game_config().config_table();
    config.clear();
    servlib::block_par_c* bits = config.add_block(u"propbits");
    for (int b = 0; b < kTextsBenchBits; ++b)
        bits->add_par(texts_bench_wide(texts_bench_name("p", b)).c_str(), texts_bench_wide(std::to_string(1u << b)).c_str());
    servlib::block_par_c* templates = config.add_block(u"templates");
    templates->add_par(u"item_hint_header_s", u"t0");
    servlib::block_par_c* objects = templates->add_block(u"objects");
    for (const char16_t* kind : {u"hhint", u"hint", u"info", u"mhint", u"minfo"}) {
        servlib::block_par_c* entries = objects->add_block(kind);
        entries->add_par(u"*", u"t0");
        for (int e = 1; e < kTextsBenchEntries; ++e) {
            std::string names = texts_bench_name("p", e);
            names += texts_bench_name(",p", e + 5);
            names += texts_bench_name(",p", e + 10);
            entries->add_par(texts_bench_wide(names).c_str(), texts_bench_wide(texts_bench_name("t", e)).c_str());
        }
    }
    for (int e = 0; e < kTextsBenchEntries; ++e)
        language.templates_block().add_par(texts_bench_wide(texts_bench_name("t", e)).c_str(), u"<c>$</c>");
    for (int i = 0; i < kTextsBenchItems; ++i)
        for (const char* prefix : {"lbl_", "hnt_", "inf_", "mh_", "mi_"})
            language.set_label(nullptr, texts_bench_wide(texts_bench_name(prefix, i)).c_str(),
                               servlib::lang_str_t(texts_bench_wide(texts_bench_name("Text of item ", i)).c_str()));
}

std::string texts_bench_items(bool texts) {
    std::string out;
    for (int i = 0; i < kTextsBenchItems; ++i) {
        const std::string n = std::to_string(i);
        out += texts_bench_name("item_", i);
        out += " {\nprice=";
        out += n;
        out += "\n";
        switch (i % 3) {
        case 0:
            out += texts_bench_name("category=o\npropbits=p", i % kTextsBenchBits);
            out += texts_bench_name(",p", (i / 3) % kTextsBenchBits);
            out += "\nlevel=2\nuse {\nmoral=50\n}\n";
            break;
        case 1:
            out += "count=5\nlimit=100\n";
            break;
        default:
            out += "category=s\nschool=2\nprofit=1\nlevels {\n1=5,4\n2=8,6\n}\n";
            break;
        }
        if (texts)
            for (const char* key : {"label=lbl_", "hint=hnt_", "information_label=inf_", "maphint=mh_", "mapinfo=mi_"}) {
                out += texts_bench_name(key, i);
                out += "\n";
            }
        out += "}\n";
    }
    return out;
}

void texts_bench_run(benchmark::State& state, bool texts, bool read = false) {
    texts_bench_setup();
    const std::string text = texts_bench_items(texts);
    servlib::block_par_c block;
    block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    item_table_c::load_context_s context;
    for (int b = 0; b < kTextsBenchBits; ++b) context.propbits.add(servlib::storage_name_t(texts_bench_name("p", b).c_str()));
    {
        item_table_c table;
        for (auto _ : state) {
            table.load(&block, context);
            benchmark::DoNotOptimize(table.last());
            if (read)
                for (const item_builder_c* item = table.first(); item != nullptr; item = item->next())
                    benchmark::DoNotOptimize(item->map_info_text());
        }
        int loaded = 0;
        for (const item_builder_c* item = table.first(); item != nullptr; item = item->next()) ++loaded;
        if (loaded != kTextsBenchItems) state.SkipWithError("not every template was loaded");
        if (texts && table.first()->name_text().empty()) state.SkipWithError("no name text");
    }
    state.SetItemsProcessed(state.iterations() * kTextsBenchItems);
    game_config().config_table().clear();
    ModuleCore_c::Destroy();
}

void BM_ItemLoad2000WithTexts(benchmark::State& state) { texts_bench_run(state, true); }
BENCHMARK(BM_ItemLoad2000WithTexts)->Unit(benchmark::kMillisecond);

void BM_ItemLoad2000WithoutTexts(benchmark::State& state) { texts_bench_run(state, false); }
BENCHMARK(BM_ItemLoad2000WithoutTexts)->Unit(benchmark::kMillisecond);

void BM_ItemLoad2000AndReadTexts(benchmark::State& state) { texts_bench_run(state, true, true); }
BENCHMARK(BM_ItemLoad2000AndReadTexts)->Unit(benchmark::kMillisecond);

}  // namespace
