// Label expansion on texts that refer to themselves: a tag whose label holds
// the same tag and a key that loops. The shared budget bounds the work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/servlib/text/servlang.h"
#include "engine/servlib/servlib.h"

namespace {

std::vector<std::string> g_parts;

void reader(servlib::block_par_c& target, const char* file, std::uint32_t) {
    target.clear();
    const std::size_t index = static_cast<std::size_t>(file[0] - '0');
    if (index < g_parts.size() && !g_parts[index].empty())
        target.load_from_buffer(g_parts[index].data(), static_cast<std::uint32_t>(g_parts[index].size()), false);
}

// No templates, common "k=[k]", labels "x=<label=,x>[k]": the 22 bytes
// "\0k=[k]\0x=<label=,x>[k]" split at their NULs.
void load(servlib::servlang_c& table) {
    g_parts = {"", "k=[k]", "x=<label=,x>[k]"};
    servlib::message_boxes_silenced = true;
    servlib::str_array_c files;
    files.add(servlib::str_template_c<char>("2"));
    table.load_tables(files, "1", "0", reader, 0);
}

void BM_SelfReferringLabelLoad(benchmark::State& state) {
    for (auto _ : state) {
        servlib::servlang_c table;
        load(table);
        benchmark::DoNotOptimize(table.label_count());
    }
}
BENCHMARK(BM_SelfReferringLabelLoad)->Unit(benchmark::kMillisecond);

void BM_SelfReferringLabelExpand(benchmark::State& state) {
    servlib::servlang_c table;
    load(table);
    for (auto _ : state) {
        servlib::lang_str_t text = servlib::make_label_tag(servlib::lang_str_t(u"x"));
        table.expand_labels(text);
        servlib::lang_str_t built;
        table.build_text(built, servlib::lang_str_t(), servlib::lang_str_t(u"x"), false);
        benchmark::DoNotOptimize(text.length() + built.length());
    }
}
BENCHMARK(BM_SelfReferringLabelExpand)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- growth: n labels set one by one, and loaded from a label file ---------------------------
//
// Compared with a std::unordered_map keyed by the label names given the same
// texts: the table's own index should cost no more than a small factor of it.
namespace {

std::vector<std::u16string> label_names(int n) {
    std::vector<std::u16string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::u16string name = u"lbl_";
        for (char c : std::to_string((i * 7919) % 1000003)) name += static_cast<char16_t>(c);
        names.push_back(std::move(name));
    }
    return names;
}

const char16_t kLabelText[] = u"Plain text of a label, no keys";

void BM_SetLabels(benchmark::State& state) {
    const auto names = label_names(static_cast<int>(state.range(0)));
    const servlib::lang_str_t text(kLabelText);
    for (auto _ : state) {
        servlib::servlang_c table;
        for (const auto& name : names) table.set_label(nullptr, name.c_str(), text);
        benchmark::DoNotOptimize(table.label_count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetLabels)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_SetLabelsUnorderedMapBaseline(benchmark::State& state) {
    const auto names = label_names(static_cast<int>(state.range(0)));
    const std::u16string text(kLabelText);
    for (auto _ : state) {
        std::unordered_map<std::u16string, std::u16string> table;
        for (const auto& name : names) table[name] = text;
        benchmark::DoNotOptimize(table.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetLabelsUnorderedMapBaseline)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_LoadLabelTable(benchmark::State& state) {
    const auto names = label_names(static_cast<int>(state.range(0)));
    std::string file;
    for (const auto& name : names) {
        for (char16_t c : name) file.push_back(static_cast<char>(c));
        file += "=Plain text of a label, no keys\r\n";
    }
    g_parts = {"", "", file};
    servlib::message_boxes_silenced = true;
    servlib::str_array_c files;
    files.add(servlib::str_template_c<char>("2"));
    for (auto _ : state) {
        servlib::servlang_c table;
        table.load_tables(files, "", "", reader, 0);
        benchmark::DoNotOptimize(table.label_count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LoadLabelTable)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
