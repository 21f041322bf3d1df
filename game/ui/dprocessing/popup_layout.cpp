/*
 * Turns configuration text into numbers and placement bits, and does the small sums a layout
 * needs. The two align parsers cut a value at its commas with field and read the numbers with
 * leading_int, so a missing part becomes a default instead of a failure. No function keeps
 * changing state, so they can be called in any order.
 */
#include "game/ui/dprocessing/popup_layout.h"

#include <cmath>
#include <cstdint>

namespace popup_layout {

std::int32_t wstr_count_fields(const std::u16string& text, const std::u16string& separators) {
    if (text.empty() || separators.empty()) return 0;
    // Neighbouring separators enclose an empty field, which counts too: "a,,b" gives 3.
    std::int32_t count = 1;
    for (char16_t c : text)
        if (separators.find(c) != std::u16string::npos) ++count;
    return count;
}

// Skips index commas, then cuts up to the next one. In "top,left,5" index 1 starts at 4, ends at 8
// and gives "left"; index 3 runs out of commas and gives an empty text.
std::u16string field(const std::u16string& text, std::int32_t index) {
    std::size_t begin = 0;
    for (std::int32_t i = 0; i < index; ++i) {
        const std::size_t comma = text.find(u',', begin);
        if (comma == std::u16string::npos) return {};
        begin = comma + 1;
    }
    const std::size_t end = text.find(u',', begin);
    return text.substr(begin, end == std::u16string::npos ? std::u16string::npos : end - begin);
}

std::int32_t leading_int(const std::u16string& text) {
    constexpr std::int64_t kLimit = 1000000;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Checked after each digit, so value is at most 1000000 before the next multiplication and
        // cannot overflow.
        if (value > kLimit) {
            value = kLimit;
            break;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

align_s parse_align_position(const std::u16string& value, bool allow_center) {
    align_s out;
    if (wstr_count_fields(value, u",") < 2) return out;
    // Any first field other than "top" means below: "bottom,left,5,-3" gives below and left of, dx
    // 5, dy -3.
    out.flags = field(value, 0) == u"top" ? kAbove : kBelow;
    const std::u16string across = field(value, 1);
    if (across == u"left")
        out.flags |= kLeft;
    else if (allow_center && across == u"center")
        out.flags |= kCenter;
    else
        out.flags |= kRight;
    out.dx = leading_int(field(value, 2));
    out.dy = leading_int(field(value, 3));
    return out;
}

align_from_s parse_align_from(const std::u16string* value) {
    align_from_s out;
    if (value == nullptr || *value == u"mouse") return out;
    if (*value == u"object") {
        out.kind = kAnchorObject;
    } else if (value->rfind(u"coords", 0) == 0) {
        out.kind = kAnchorCoords;
        out.x = leading_int(field(*value, 1));
        out.y = leading_int(field(*value, 2));
    } else {
        out.kind = 0;
    }
    return out;
}

lower_split_s split_lower_section(const std::u16string& text) {
    lower_split_s out;
    static const std::u16string open = u"<ud>";
    static const std::u16string close = u"<ude>";
    const std::size_t begin = text.find(open);
    const std::size_t end = text.find(close);
    // Both searched from the start: "<ude>" itself begins with "<ud", never
    // with "<ud>", so the two never match the same characters.
    if (begin == std::u16string::npos || end == std::u16string::npos || end < begin + open.size()) {
        out.main = text;
        return out;
    }
    out.has_lower = true;
    out.lower = text.substr(begin + open.size(), end - begin - open.size());
    // Both markers vanish and the outer parts are joined directly: with a before, b between and c
    // after them, lower is b and main is ac.
    out.main = text.substr(0, begin) + text.substr(end + close.size());
    return out;
}

std::int32_t keep_inside(std::int32_t pos, std::int32_t size, std::int32_t limit) {
    // The end is tested first, so it decides when both sides are too tight. Position 90, size 20,
    // limit 100: 110 passes 95, and the shift is -15.
    if (pos + size > limit - 5) return (limit - 5) - (pos + size);
    if (pos < 5) return 5 - pos;
    return 0;
}

std::int32_t round_even(float v) {
    const float r = std::nearbyintf(v);
    // The negated comparison also catches NaN, which gives INT32_MIN. Both limits are tested
    // before the cast because converting a float outside the integer's range is undefined.
    if (!(r > -2147483648.0f)) return INT32_MIN;
    if (!(r < 2147483648.0f)) return INT32_MAX;
    return static_cast<std::int32_t>(r);
}

}  // namespace popup_layout
