// The layout variant of a screen size: the table resolutions.txt names its
// entries "A.B" (an aspect pair) and gives each a layout variant name
// ("1280x960"); a form description holds one layout file per variant name.
#pragma once

#include <cstdint>
#include <string>

namespace servlib {
class block_par_c;
}

namespace ui_shell {

// The default variant.
inline constexpr const char16_t* kDefaultLayoutVariant = u"1280x960";

// The aspect pair of an entry name: two positive integers around the first
// '.'; false for any other name.
bool parse_aspect_pair(const std::u16string& name, std::int32_t& a, std::int32_t& b);

// The variant for a screen of width x height: with an aspect option (both
// non-zero) the first entry dividing it exactly; else the first entry
// dividing the screen size; else the entry with the largest fitted area
// (ties keep the earlier), "1280x960" when none fits. "ui" when no screen
// size is known (either side not positive).
std::u16string choose_layout_variant(const servlib::block_par_c& table, std::int32_t aspect_x, std::int32_t aspect_y,
                                     std::int32_t width, std::int32_t height);

// The largest size of aspect a:b within width x height whose sides are
// whole numbers (trying heights from height down to b); false when none.
bool fit_aspect(std::int32_t a, std::int32_t b, std::int32_t width, std::int32_t height, std::int64_t& fitted_w,
                std::int64_t& fitted_h);

}  // namespace ui_shell
