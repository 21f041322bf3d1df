// The unit info window's features text on arbitrary UTF-16 text (two bytes
// a unit, surrogates included): split at the separator set and joined back
// it is the same text; no piece holds a separator; making any feature bold
// and taking the two label references out again gives the text back.
#include "game/ui/dprocessing/cpinfo_processing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (static_cast<unsigned>(data[i + 1]) << 8)));
    const std::u16string& separators = cpinfo_feature_separators();
    const cpinfo_features_s features = cpinfo_split_features(text);
    if (features.pieces.size() != features.separators.size() + 1) std::abort();
    for (const std::u16string& piece : features.pieces)
        if (piece.find_first_of(separators) != std::u16string::npos) std::abort();
    if (cpinfo_join_features(features) != text) std::abort();

    const std::u16string on = u"<label=feature_bold_on>", off = u"<label=feature_bold_off>";
    const auto n = static_cast<std::int32_t>(size > 0 ? data[0] % (features.pieces.size() + 2) : 0);
    std::u16string bold;
    const bool made = cpinfo_bold_feature(text, n, bold);
    if (made != (n >= 1 && static_cast<std::size_t>(n) <= features.pieces.size())) std::abort();
    if (made) {
        // The references sit where the piece starts and ends.
        std::size_t at = 0;
        for (std::int32_t i = 0; i + 1 < n; ++i) at += features.pieces[static_cast<std::size_t>(i)].size() + 1;
        if (bold.compare(at, on.size(), on) != 0) std::abort();
        const std::size_t end = at + on.size() + features.pieces[static_cast<std::size_t>(n - 1)].size();
        if (bold.compare(end, off.size(), off) != 0) std::abort();
        std::u16string back = bold;
        back.erase(end, off.size());
        back.erase(at, on.size());
        if (back != text) std::abort();
    }
    return 0;
}
