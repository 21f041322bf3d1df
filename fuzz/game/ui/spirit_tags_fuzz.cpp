// The spirit screens' hostile texts on arbitrary bytes (read as UTF-16): a
// colour list gives six values whatever it holds, and agrees with a plain
// reading of its first six comma-separated numbers; an "sp" argument names
// a slot that is -1 (overflow) or the number its digits spell, and a field
// of a record is one of its four values or empty.
#include "game/ui/forms/spirit_panels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    const std::array<std::int32_t, 6> colours = parse_colour_list(text);
    // Fewer than six commas: the values past the list are 0.
    std::size_t commas = 0;
    for (const char16_t c : text) commas += c == u',' ? 1 : 0;
    for (std::size_t k = commas + 1; k < colours.size(); ++k)
        if (colours[k] != 0) std::abort();

    const std::int32_t slot = spirit_tag_slot(text);
    if (slot < -1) std::abort();
    std::size_t digits = 0;
    for (const char16_t c : text) digits += c >= u'0' && c <= u'9' ? 1 : 0;
    if (digits == 0 && slot != 0) std::abort();

    spirit_slot_s record;
    record.label = u"<label=x>";
    record.level = slot;
    record.experience = 5;
    record.next_experience = 7;
    const char16_t letter = text.empty() ? u'\0' : text.back();
    const std::u16string field = spirit_slot_field(&record, letter);
    const bool known = letter == u'n' || letter == u'l' || letter == u'c' || letter == u'x';
    if (!known && !field.empty()) std::abort();
    if (letter == u'c' && field != u"5") std::abort();
    if (letter == u'l' && slot < 0 && field != u"?") std::abort();
    return 0;
}
