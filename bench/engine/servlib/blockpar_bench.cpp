// Parameter-block parsing speed on a 5 MB data table, and label look-up by
// name in a table of game size.
#include <benchmark/benchmark.h>

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"

#include <map>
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

// ---- growth: one flat block of n parameters with comment lines ---------------------------
//
// Every fourth line is a comment, so the empty-named entries form one long
// run beside n distinct names. Compared with a plain line parse of the same
// bytes into a std::multimap: the block's own work (its entries, comments
// and name index) should stay within a small factor of it at every size.
namespace {

std::string make_flat_block(int entries) {
    std::string bytes = "\xFF\xFE";
    auto put = [&bytes](const std::string& line) {
        for (char c : line) {
            bytes.push_back(c);
            bytes.push_back('\0');
        }
    };
    for (int i = 0; i < entries; ++i) {
        if (i % 4 == 0) put("// group " + std::to_string(i / 4) + "\r\n");
        put("param_" + std::to_string((i * 7919) % 1000003) + " = value " + std::to_string(i) + " // note\r\n");
    }
    return bytes;
}

// The baseline: lines split at CR/LF, the comment cut, the name and the
// trimmed value put into an ordered multimap of UTF-16 strings.
std::size_t parse_into_multimap(const std::string& bytes, std::multimap<std::u16string, std::u16string>& out) {
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                        (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t le = text.find_first_of(u"\r\n", p);
        if (le == std::u16string::npos) le = text.size();
        std::size_t ce = text.find(u"//", p);
        if (ce == std::u16string::npos || ce > le) ce = le;
        std::size_t ls = p;
        while (ls < ce && blank(text[ls])) ++ls;
        while (ce > ls && blank(text[ce - 1])) --ce;
        const std::size_t eq = text.find(u'=', ls);
        if (eq != std::u16string::npos && eq < ce) {
            std::size_t ne = eq, vs = eq + 1;
            while (ne > ls && blank(text[ne - 1])) --ne;
            while (vs < ce && blank(text[vs])) ++vs;
            out.emplace(text.substr(ls, ne - ls), text.substr(vs, ce - vs));
        } else {
            out.emplace(std::u16string(), text.substr(ls, ce - ls));
        }
        p = le;
        while (p < text.size() && text[p] != u'\n') ++p;
        if (p < text.size()) ++p;
    }
    return out.size();
}

void BM_ParseFlatBlock(benchmark::State& state) {
    const std::string bytes = make_flat_block(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        servlib::block_par_c block;
        benchmark::DoNotOptimize(block.load_from_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseFlatBlock)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

void BM_ParseFlatBlockMultimapBaseline(benchmark::State& state) {
    const std::string bytes = make_flat_block(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::multimap<std::u16string, std::u16string> map;
        benchmark::DoNotOptimize(parse_into_multimap(bytes, map));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseFlatBlockMultimapBaseline)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace
