// Windows-1251 text to UTF-16 through the code-page stand-in against the C
// library's iconv on the same bytes: realistic mixed text (Latin markup,
// numbers and Cyrillic words, as the game's data files hold) and all-Cyrillic
// text. The conversion should not care which bytes it meets.
#include "platform/win/codepage.h"

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <string>
#include <vector>

namespace {

std::string mixedText(bool cyrillicOnly) {
    // Cyrillic words as 1251 bytes (0xC0..0xFF letters), Latin keys and numbers.
    const std::vector<std::string> cyrillic = {"\xCF\xF0\xE8\xE2\xE5\xF2", "\xEC\xE8\xF0", "\xC3\xE5\xF0\xEE\xE9",
                                               "\xE7\xEE\xEB\xEE\xF2\xEE", "\xE4\xF0\xE0\xEA\xEE\xED"};
    const std::vector<std::string> latin = {"name=", "<color=255,0,0>", "hp ", "12345", " // note\r\n"};
    std::string text;
    for (std::size_t i = 0; text.size() < (64u << 10); ++i) {
        text += cyrillic[i % cyrillic.size()];
        text += cyrillicOnly ? cyrillic[(i * 7) % cyrillic.size()] : latin[(i * 3) % latin.size()];
        text += cyrillicOnly ? "\xDD" : " ";
    }
    return text;
}

void BM_Cp1251ToUtf16(benchmark::State& state) {
    const std::string text = mixedText(state.range(0) != 0);
    std::u16string out(text.size(), u'\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::MultiByteToWideChar(platform::CP_1251, 0, text.data(),
                                                               static_cast<int>(text.size()), out.data(),
                                                               static_cast<int>(out.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Cp1251ToUtf16)->Arg(0)->Arg(1);

void BM_Cp1251ToUtf16IconvBaseline(benchmark::State& state) {
    const std::string text = mixedText(state.range(0) != 0);
    std::u16string out(text.size(), u'\0');
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    for (auto _ : state) {
        char* in = const_cast<char*>(text.data());
        std::size_t inLeft = text.size();
        char* to = reinterpret_cast<char*>(out.data());
        std::size_t outLeft = out.size() * 2;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &to, &outLeft));
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Cp1251ToUtf16IconvBaseline)->Arg(0)->Arg(1);

}  // namespace
