// The placement and text fields of hints, popup menus and message-box
// styles, all mod data: any UTF-16 text read as "align_position",
// "align_from", a hint text with "<ud>"/"<ude>", a field-counted text and
// an "mbox" entry. Checks what must hold for every input.
#include "game/ui/dprocessing/popup_layout.h"

#include "engine/gui/gui_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    using namespace popup_layout;
    for (bool center : {false, true}) {
        const align_s a = parse_align_position(text, center);
        const std::uint32_t vertical = a.flags & (kAbove | kBelow);
        const std::uint32_t across = a.flags & (kLeft | kRight | kCenter);
        if (vertical != kAbove && vertical != kBelow) std::abort();
        if (across != kLeft && across != kRight && across != kCenter) std::abort();
        if (!center && across == kCenter) std::abort();
        if (a.dx < -1000000 || a.dx > 1000000 || a.dy < -1000000 || a.dy > 1000000) std::abort();
    }
    const align_from_s from = parse_align_from(&text);
    if (from.kind != 0 && from.kind != kAnchorMouse && from.kind != kAnchorObject && from.kind != kAnchorCoords)
        std::abort();

    const lower_split_s split = split_lower_section(text);
    if (!split.has_lower && split.main != text) std::abort();
    // The parts never outgrow the text, and the tags are all that is cut.
    if (split.has_lower && split.main.size() + split.lower.size() + 9 != text.size()) std::abort();

    const std::int32_t fields = wstr_count_fields(text, u",");
    if (text.empty() ? fields != 0 : fields < 1 || static_cast<std::size_t>(fields) > text.size() + 1) std::abort();
    if (!text.empty() && field(text, fields).size() != 0) std::abort();

    hint_descriptor_s style;
    style.parse(text);
    return 0;
}
