// The two pure steps from which the session and each location derive their
// random seeds (and the logic code its own): `spread` stirs a 32-bit value
// with the draw step's constants; `mix` is the library's draw-step mix, the
// 32-bit integer hash (Thomas Wang's). Session data calls the pair
// "mix" and "wang"; location data calls it "spread" and "mix".
#pragma once

#include <cstdint>

#include "engine/servlib/maths/random.h"
#include "platform/win/clock.h"

inline std::uint32_t spread(std::uint32_t y) {
    return ((((y >> 1) & 0x7FFFu) * 0x643Au) >> 14) + (((y >> 17) * 0x5E21u) >> 14) + (y >> 16) * 0xC874u -
           y * 0x378B43BDu + 0x3C6EF35Fu;
}

inline std::uint32_t mix(std::uint32_t x) { return servlib::mix_draw(x); }

// A seed made from the multimedia clock's milliseconds (when use_time) plus
// the addend, spread.
inline std::uint32_t random_seed_init(bool use_time, std::uint32_t addend) {
    const std::uint32_t now = use_time ? static_cast<std::uint32_t>(platform::timeGetTime()) : 0u;
    return spread(now + addend);
}
