// Label expansion on texts that refer to themselves: a tag whose label holds
// the same tag and a key that loops. The shared budget bounds the work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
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
