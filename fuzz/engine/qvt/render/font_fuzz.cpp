// Bitmap font files and texts from arbitrary bytes: the input is read as a
// ".fnt" archive (damage goes to the serializer's hook, a count the data
// cannot hold is refused before anything is made), and the same bytes,
// as a text, are parsed for colour codes and word-wrapped, justified and
// measured with the first variant read (or a default one).
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/render/font.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
void FontFuzzIgnoreDamage(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        Serializer_c::SetFatalHook(&FontFuzzIgnoreDamage);
        return true;
    }();
    (void)ready;
    FontVariants_t variants;
    Readable_c in(data, static_cast<std::uint32_t>(size), "fuzz.fnt", kFontFileVersion);
    bool read = in.Open() && FontReadVariants(in, variants);
    in.Close();

    std::vector<char> text(data, data + size);
    text.push_back(0);
    std::uint32_t colour = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        const std::int32_t n = FontParseColorCode(text.data() + i, &colour);
        if (n != 0 && n != 4 && n != 10) __builtin_trap();
        if (i + static_cast<std::size_t>(n) > size) __builtin_trap();
    }
    FontVariants_t fallback;
    Font_c* font = read && variants.size() > 0 ? variants[0] : fallback.Add();
    if (font->designWidth <= 0 || font->designHeight <= 0) {
        font->designWidth = 1024;
        font->designHeight = 768;
    }
    font->xScale = 1.0f / static_cast<float>(font->designWidth);
    font->yScale = 1.0f / static_cast<float>(font->designHeight);
    float rect[4] = {0.1f, 0.1f, 0.6f, 0.9f};
    font->Draw(rect, colour, text.data(), JF_FONTBREAK | JF_JUSTIFY | JF_MEASURE | JF_CENTER | JF_VCENTER, 0.001f,
               0.002f);
    font->MeasureLine(text.data(), 0.0f, 1024, 0.0f);
    return 0;
}
