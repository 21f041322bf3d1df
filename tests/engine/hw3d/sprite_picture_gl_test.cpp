// Sprites drawn on the OpenGL renderer (Mesa's llvmpipe) at 128 x 128 and
// checked by their invariants: a texel-form sprite shows the texture block
// its source rectangle names, drawSprite tints the white texture by the
// record colour, and a sprite rotated by 30° covers the pixels just inside
// each corner the test's own rotation places and leaves those just outside.
#include "engine/hw3d/manager.h"
#include "engine/hw3d/sprite.h"
#include "tests/engine/hw3d/gl_standalone_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace hw3d_sprite_picture {

using namespace platform;
using namespace hw3d;

constexpr int kSize = 128;

class Hw3dSpritePictureGl : public hw3d_test::GlStandaloneTest {
protected:
    void SetUp() override { startGl(kSize); }
    void releaseObjects() override { blocks.reset(); }
    // Draws between a cleared (black) frame's start and end and reads it back.
    template <class Draw>
    void frame(Draw draw) {
        RenderTargetDx* main = m->getRenderTarget();
        main->setClearColor(0xFF000000u);
        m->beginRender();
        main->select(0, true);
        main->clear(CLEAR_COLOUR);
        draw();
        m->endRender();
        const auto* bits = static_cast<const std::uint8_t*>(main->lockPixels(pitch));
        ASSERT_NE(bits, nullptr);
        picture.assign(bits, bits + static_cast<std::size_t>(pitch) * kSize);
        main->unlockPixels();
    }
    std::uint32_t pixel(int x, int y) const {
        std::uint32_t c = 0;
        std::memcpy(&c, &picture[static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * 4], 4);
        return c & 0xFFFFFFu;
    }

    std::unique_ptr<TextureDx> blocks;
    std::vector<std::uint8_t> picture;
    std::uint32_t pitch = 0;
};

TEST_F(Hw3dSpritePictureGl, TexelSpritesShowTheirBlockAndDrawSpriteTints) {
    // 256 x 128: four 64-texel blocks, red, green, blue, white.
    blocks = std::make_unique<TextureDx>();
    ASSERT_TRUE(blocks->init(256, 128, 1));
    blocks->width = 256;
    blocks->height = 128;
    blocks->minFilter = blocks->magFilter = D3DTEXF_POINT;
    void* bits = nullptr;
    std::uint32_t texPitch = 0;
    ASSERT_TRUE(blocks->lock(0, bits, texPitch));
    const std::uint32_t colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    for (std::uint32_t y = 0; y < 128; ++y)
        for (std::uint32_t x = 0; x < 256; ++x)
            std::memcpy(static_cast<std::uint8_t*>(bits) + y * texPitch + x * 4, &colours[x / 64], 4);
    blocks->unlock(0);

    frame([&] {
        SpritePixelsRecord r;
        r.w = r.h = 64;
        r.texture = blocks.get();
        r.sourceX = 64;
        r.sourceW = r.sourceH = 64;
        r.alpha = ManagerImpWinDx9::A0;
        m->drawSpritePixels(r);
        SpriteRecord tint;
        tint.x = 64;
        tint.w = tint.h = 64;
        tint.texture = const_cast<TextureDx*>(Manager::getWhiteTexture());
        tint.alpha = ManagerImpWinDx9::A0;
        tint.colour[0] = 255;
        tint.colour[1] = 0;
        tint.colour[2] = 0;
        tint.colour[3] = 255;
        m->drawSprite(tint);
    });
    for (int y = 2; y < 62; y += 6)
        for (int x = 2; x < 62; x += 6) {
            EXPECT_EQ(pixel(x, y), 0x00FF00u) << "texel sprite at " << x << "," << y;
            EXPECT_EQ(pixel(64 + x, y), 0xFF0000u) << "tinted sprite at " << 64 + x << "," << y;
        }
    EXPECT_EQ(pixel(32, 100), 0u);
}

TEST_F(Hw3dSpritePictureGl, ARotatedSpriteCoversItsTurnedCorners) {
    constexpr double kAngle = 30.0 * 3.14159265358979 / 180.0;
    frame([&] {
        SpriteRecord r;
        r.x = 40;
        r.y = 40;
        r.w = 48;
        r.h = 24;
        r.alpha = ManagerImpWinDx9::A0;
        r.angle = static_cast<float>(kAngle);
        m->drawSpriteRotated(r);
    });
    const double cx = 64, cy = 52;
    for (const auto& [ox, oy] : {std::pair{-24.0, -12.0}, {-24.0, 12.0}, {24.0, -12.0}, {24.0, 12.0}}) {
        // The corner by the test's rotation, and points 4 pixels inward and
        // outward along the diagonal.
        const double x = cx + ox * std::cos(kAngle) - oy * std::sin(kAngle);
        const double y = cy + ox * std::sin(kAngle) + oy * std::cos(kAngle);
        const double len = std::hypot(x - cx, y - cy);
        const double dx = (x - cx) / len, dy = (y - cy) / len;
        const int inX = static_cast<int>(std::floor(x - 4 * dx)), inY = static_cast<int>(std::floor(y - 4 * dy));
        const int outX = static_cast<int>(std::floor(x + 4 * dx)), outY = static_cast<int>(std::floor(y + 4 * dy));
        EXPECT_EQ(pixel(inX, inY), 0xFFFFFFu) << "inside corner " << ox << "," << oy;
        EXPECT_EQ(pixel(outX, outY), 0u) << "outside corner " << ox << "," << oy;
    }
    // The unrotated rectangle's corner is outside the turned one.
    EXPECT_EQ(pixel(41, 41), 0u);
}

}  // namespace hw3d_sprite_picture
