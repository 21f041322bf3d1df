// Text routines the hint and popup menu processors share: counting the
// fields of a text, reading the placement keys of their configuration
// ("align_position", "align_from"), splitting a hint's lower section off
// its text, and the rounding their layout uses. All of them read mod data:
// any text is accepted and gives a defined answer.
#pragma once

#include <cstdint>
#include <string>

namespace popup_layout {

// Placement bits: above, below, left of, right of the anchor; centred
// horizontally on it (hints only).
constexpr std::uint32_t kAbove = 1;
constexpr std::uint32_t kBelow = 2;
constexpr std::uint32_t kLeft = 4;
constexpr std::uint32_t kRight = 8;
constexpr std::uint32_t kCenter = 128;
// The hint's anchor kinds: an object, the mouse, fixed coordinates.
constexpr std::uint32_t kAnchorObject = 16;
constexpr std::uint32_t kAnchorMouse = 32;
constexpr std::uint32_t kAnchorCoords = 64;

// 1 + the number of characters of text that are among the separators; 0
// for an empty text or an empty separator set. Counted in UTF-16 units.
std::int32_t wstr_count_fields(const std::u16string& text, const std::u16string& separators);

// The field'th comma-separated field (from 0), empty past the last.
std::u16string field(const std::u16string& text, std::int32_t index);

// A decimal integer at the start of a text (sign, then digits; anything
// else ends it); 0 when there is none. Values are clamped to +-1000000: a
// layout value beyond that makes no sense and would overflow the sums.
std::int32_t leading_int(const std::u16string& text);

struct align_s {
    std::uint32_t flags = kAbove | kRight;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
};

// "align_position": with at least two fields, "top" gives above (else
// below), "left" left of (with allow_center "center" centred, else right
// of); the third and fourth fields are dx and dy. Fewer fields: above and
// right of, dx and dy 0.
align_s parse_align_position(const std::u16string& value, bool allow_center);

struct align_from_s {
    // kAnchorObject, kAnchorMouse, kAnchorCoords, or 0 for a value the
    // hint does not know.
    std::uint32_t kind = kAnchorMouse;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// "align_from": absent (null) or "mouse", "object", a value beginning with
// "coords" (its second and third fields are the point), else kind 0.
align_from_s parse_align_from(const std::u16string* value);

struct lower_split_s {
    std::u16string main;
    std::u16string lower;
    bool has_lower = false;
};

// "<ud>" followed later by "<ude>": the lower section is what lies between
// them, the main text what comes before "<ud>" and after "<ude>". Else the
// whole text is the main text.
lower_split_s split_lower_section(const std::u16string& text);

// The shift that keeps [pos, pos + size] 5 units inside [0, limit]: to the
// left (negative) when its end would pass limit - 5, else to the right when
// pos is below 5, else 0.
std::int32_t keep_inside(std::int32_t pos, std::int32_t size, std::int32_t limit);

// Single-precision rounding to the nearest integer, ties to even.
std::int32_t round_even(float v);

}  // namespace popup_layout
