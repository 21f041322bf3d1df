// Strings against std::string: copy (one count increment against a heap
// copy), appending one character at a time, equality of equal texts.
#include "engine/servlib/text/str.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Pairs a servlib string operation with the same operation on the standard string, so each result
// has a baseline measured on equal input. Within a pair the loop bodies match, which keeps the
// ratio meaningful; a change to one side belongs in the other too. This text feeds the copy and
// equality pairs. Its 44 characters exceed the inline buffer of the common std::string
// implementations, so the standard copy has to allocate.
const char* const text = "data/locations/castle_of_the_north/atoms.txt";

void BM_str_copy(benchmark::State& state) {
    const servlib::str_template_c<char> source(text);
    for (auto _ : state) {
        // The copy dies at the end of each pass, so the time covers its release as well as its
        // construction.
        servlib::str_template_c<char> copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_str_copy);

void BM_std_string_copy(benchmark::State& state) {
    const std::string source(text);
    for (auto _ : state) {
        std::string copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_std_string_copy);

void BM_str_append_char(benchmark::State& state) {
    for (auto _ : state) {
        servlib::str_template_c<char> s;
        // The string starts empty in each pass, so the cost of growing it is included. The
        // characters cycle through the alphabet: i = 27 appends 'b'.
        for (int i = 0; i < 1000; ++i) s.append(static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(s.c_str());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_str_append_char);

void BM_std_string_append_char(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_std_string_append_char);

void BM_wstr_append_text(benchmark::State& state) {
    for (auto _ : state) {
        servlib::str_template_c<char16_t> s;
        for (int i = 0; i < 100; ++i) s.append(u"piece of text ");
        benchmark::DoNotOptimize(s.c_str());
    }
    // Items here are append calls, not characters: 100 a pass, each adding 14 code units.
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_wstr_append_text);

void BM_std_u16string_append_text(benchmark::State& state) {
    for (auto _ : state) {
        std::u16string s;
        for (int i = 0; i < 100; ++i) s.append(u"piece of text ");
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_std_u16string_append_text);

void BM_str_equal(benchmark::State& state) {
    // Both are built from the raw text; a copy of the first would share its buffer, and comparing
    // the two might not need to read the characters.
    const servlib::str_template_c<char> a(text), b(text);
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_str_equal);

void BM_std_string_equal(benchmark::State& state) {
    const std::string a(text), b(text);
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_std_string_equal);

}  // namespace
