// Sprite records of the manager's immediate 2D drawing.
#pragma once

#include <cstdint>

namespace hw3d {

class Texture;

// Texture-coordinate form: pixels of the current target, the texture
// rectangle as top-left (u, v) and extent (du, dv), the alpha word, the
// colour as bytes red, green, blue, alpha and the angle in radians.
struct SpriteRecord {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    Texture* texture = nullptr;
    float u = 0, v = 0, du = 1, dv = 1;
    std::uint32_t alpha = 0;
    std::uint8_t colour[4] = {255, 255, 255, 255};
    float angle = 0;
};

// Texel form: the source rectangle in texels of the texture; the colour a
// word holding the bytes red, green, blue, alpha in memory order.
struct SpritePixelsRecord {
    std::int16_t x = 0, y = 0, w = 0, h = 0;
    Texture* texture = nullptr;
    std::int16_t sourceX = 0, sourceY = 0, sourceW = 0, sourceH = 0;
    std::uint32_t alpha = 0;
    std::uint32_t colour = 0xFFFFFFFFu;
    float angle = 0;
};

// D3DCOLOR (alpha on top, then red, green, blue) of bytes red, green, blue,
// alpha.
inline std::uint32_t d3dColourOf(const std::uint8_t rgba[4]) {
    return static_cast<std::uint32_t>(rgba[3]) << 24 | static_cast<std::uint32_t>(rgba[0]) << 16 |
           static_cast<std::uint32_t>(rgba[1]) << 8 | rgba[2];
}

// 2D affine product out = a ∘ b (b applied first); six floats m0..m5
// meaning [m0 m2 m4; m1 m3 m5].
void multiplyMatrix2D(const float* a, float* out, const float* b);

}  // namespace hw3d
