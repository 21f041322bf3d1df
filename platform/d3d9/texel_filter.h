// The bilinear sample both the D3DX scaling and the device's linear
// stretch take: the four texels around (fx, fy) (clamped to the picture)
// weighted by distance, each 8-bit channel of the 32-bit texel on its own,
// rounded to nearest.
#pragma once

#include <algorithm>
#include <cstdint>

namespace platform {

// `at(x, y)` answers the texel at column x, row y of a width x height
// picture.
template <class At>
std::uint32_t TexelBilinear(const At& at, std::uint32_t width, std::uint32_t height, float fx, float fy) {
    fx = std::clamp(fx, 0.0f, static_cast<float>(width - 1));
    fy = std::clamp(fy, 0.0f, static_cast<float>(height - 1));
    const auto x0 = static_cast<std::uint32_t>(fx), y0 = static_cast<std::uint32_t>(fy);
    const std::uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
    const std::uint32_t t00 = at(x0, y0), t10 = at(x1, y0), t01 = at(x0, y1), t11 = at(x1, y1);
    const auto channel = [](std::uint32_t c, int shift) { return static_cast<float>(c >> shift & 255u); };
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float top = channel(t00, shift) * (1 - ax) + channel(t10, shift) * ax;
        const float bottom = channel(t01, shift) * (1 - ax) + channel(t11, shift) * ax;
        out |= static_cast<std::uint32_t>(top * (1 - ay) + bottom * ay + 0.5f) << shift;
    }
    return out;
}

}  // namespace platform
