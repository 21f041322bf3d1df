/*
 * Chooses a layout variant by turning the table's "A.B" names into aspect pairs once, then running
 * up to three passes over that list, from exact matches to the best partial fit. The list keeps
 * table order, which decides between several matching entries. Entries whose name is no aspect
 * pair drop out while the list is built and never reach the matching.
 */
#include "game/ui/layout.h"

#include "engine/servlib/storage/blockpar.h"

#include <cstring>
#include <vector>

namespace ui_shell {

namespace {

// Entry names hold small numbers; anything longer is not an aspect pair.
constexpr std::int64_t kLayoutNumberLimit = 1000000;

// The limit is tested after every digit, so the 64-bit value cannot overflow however long the text
// is. Zero is refused because the result is later used as a divisor. out is written only on
// success.
bool parse_positive(const std::u16string& text, std::size_t from, std::size_t to, std::int32_t& out) {
    if (from >= to) return false;
    std::int64_t v = 0;
    for (std::size_t i = from; i < to; ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + (c - u'0');
        if (v > kLayoutNumberLimit) return false;
    }
    if (v <= 0) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool divides_evenly(std::int32_t a, std::int32_t b, std::int32_t w, std::int32_t h) {
    // Equal quotients mean that one whole factor scales both sides: 4:3 goes into 1280x960 320
    // times each way, while 1280x1024 fails because 1024 % 3 is 1.
    return w % a == 0 && h % b == 0 && w / a == h / b;
}

}  // namespace

bool parse_aspect_pair(const std::u16string& name, std::int32_t& a, std::int32_t& b) {
    const std::size_t dot = name.find(u'.');
    if (dot == std::u16string::npos) return false;
    return parse_positive(name, 0, dot, a) && parse_positive(name, dot + 1, name.size(), b);
}

bool fit_aspect(std::int32_t a, std::int32_t b, std::int32_t width, std::int32_t height, std::int64_t& fitted_w,
                std::int64_t& fitted_h) {
    if (a <= 0 || b <= 0) return false;
    // For 16:9 in 1024x768, the height steps down past 765, whose width of 1360 is too wide, to
    // 576, which gives 1024x576.
    for (std::int64_t h = height; h >= b; --h) {
        if (h * a % b != 0) continue;
        const std::int64_t w = h * a / b;
        if (w > width) continue;
        fitted_w = w;
        fitted_h = h;
        return true;
    }
    return false;
}

std::u16string choose_layout_variant(const servlib::block_par_c& table, std::int32_t aspect_x, std::int32_t aspect_y,
                                     std::int32_t width, std::int32_t height) {
    // This must come before the matching: a 0x0 size would leave no remainder and match the first
    // entry.
    if (width <= 0 || height <= 0) return u"ui";
    struct entry_s {
        std::int32_t a, b;
        std::u16string value;
    };
    std::vector<entry_s> entries;
    for (const servlib::block_par_entry_c* e = table.first_entry(); e != nullptr; e = e->next()) {
        if (e->kind() != servlib::bp_kind_par || e->value() == nullptr) continue;
        entry_s entry{};
        if (!parse_aspect_pair(std::u16string(e->name().c_str(), e->name().length()), entry.a, entry.b)) continue;
        entry.value.assign(e->value()->c_str(), e->value()->length());
        entries.push_back(std::move(entry));
    }
    if (aspect_x != 0 && aspect_y != 0 && aspect_x > 0 && aspect_y > 0)
        for (const entry_s& e : entries)
            if (divides_evenly(e.a, e.b, aspect_x, aspect_y)) return e.value;
    for (const entry_s& e : entries)
        if (divides_evenly(e.a, e.b, width, height)) return e.value;
    std::u16string best = kDefaultLayoutVariant;
    std::int64_t best_area = 0;
    for (const entry_s& e : entries) {
        std::int64_t w = 0, h = 0;
        if (!fit_aspect(e.a, e.b, width, height, w, h)) continue;
        if (w * h > best_area) {
            best_area = w * h;
            best = e.value;
        }
    }
    return best;
}

}  // namespace ui_shell
