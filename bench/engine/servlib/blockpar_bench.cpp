// Parameter-block parsing speed on a 5 MB data table, and label look-up by
// name in a table of game size.
#include <benchmark/benchmark.h>

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"

#include <string>

namespace {

// A data table as the game writes them: many blocks of a dozen parameters,
// with comments, as UTF-16 LE bytes with the mark.
std::string make_table(std::size_t target_bytes) {
    std::u16string text;
    for (int unit = 0; text.size() * 2 < target_bytes; ++unit) {
        const std::u16string id = u"unit_" + std::u16string(1, static_cast<char16_t>(u'a' + unit % 26)) +
                                  static_cast<char16_t>(u'0' + unit % 10);
        text += id + u" { // unit\r\n";
        for (int p = 0; p < 12; ++p) {
            text += u"  param";
            text += static_cast<char16_t>(u'a' + p);
            text += u" = value with some text, 12345 // note\r\n";
        }
        text += u"  stats {\r\n    hp=100\r\n    mp=50\r\n  }\r\n}\r\n";
    }
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

void BM_ParseParameterFile(benchmark::State& state) {
    const std::string bytes = make_table(5u << 20);
    for (auto _ : state) {
        servlib::block_par_c block;
        benchmark::DoNotOptimize(block.load_from_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseParameterFile)->Unit(benchmark::kMillisecond);

void BM_LabelLookupByName(benchmark::State& state) {
    servlib::servlang_c table;
    std::vector<std::u16string> names;
    for (int i = 0; i < 20000; ++i) {
        std::u16string name = u"label_";
        for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
        table.set_label(nullptr, name.c_str(), servlib::lang_str_t(u"Some text of the label"));
        names.push_back(name);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.find_text(names[i].c_str()));
        i = (i + 7919) % names.size();
    }
}
BENCHMARK(BM_LabelLookupByName);

}  // namespace
