// A line of text drawn on the OpenGL renderer (Mesa's llvmpipe) at 1:1 with
// point sampling: every pixel of each glyph's quad equals the page texel the
// glyph's texture rectangle places there, the spacing between glyphs stays
// the clear colour, and so does a character without a glyph.
#include "engine/hw3d/font.h"
#include "engine/hw3d/manager.h"
#include "tests/engine/hw3d/font_records.h"
#include "tests/engine/hw3d/gl_standalone_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hw3d_font_picture {

using namespace platform;
using namespace hw3d;

constexpr int kSize = 64;
constexpr std::uint32_t kPageW = 32, kPageH = 16;

// Opaque, and different for every texel of the page.
std::uint32_t texel(std::uint32_t x, std::uint32_t y) { return 0xFF000000u | (x * 7u + 1u) << 16 | (y * 13u + 3u) << 8 | (x ^ y) * 5u; }

class Hw3dFontPictureGl : public hw3d_test::GlStandaloneTest {
protected:
    void SetUp() override { startGl(kSize); }
    void releaseObjects() override {
        font.reset();
        page.reset();
    }
    std::uint32_t pixel(int x, int y) const {
        std::uint32_t c = 0;
        std::memcpy(&c, &picture[static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * 4], 4);
        return c & 0xFFFFFFu;
    }
    std::unique_ptr<TextureDx> page;
    std::unique_ptr<Font> font;
    std::vector<std::uint8_t> picture;
    std::uint32_t pitch = 0;
};

TEST_F(Hw3dFontPictureGl, ALineShowsThePageTexelsAtTheLaidOutPositions) {
    if (!started()) return;
    page = std::make_unique<TextureDx>();
    ASSERT_TRUE(page->init(kPageW, kPageH, 1));
    page->width = kPageW;
    page->height = kPageH;
    page->minFilter = page->magFilter = D3DTEXF_POINT;
    void* bits = nullptr;
    std::uint32_t texPitch = 0;
    ASSERT_TRUE(page->lock(0, bits, texPitch));
    for (std::uint32_t y = 0; y < kPageH; ++y)
        for (std::uint32_t x = 0; x < kPageW; ++x) {
            const std::uint32_t c = texel(x, y);
            std::memcpy(static_cast<std::uint8_t*>(bits) + y * texPitch + x * 4, &c, 4);
        }
    page->unlock(0);

    // 'A' the left 8 x 16 texels, 'B' the next 8 x 12 from row 2; 3 pixels
    // of spacing.
    hw3d_test::FontSpec spec;
    spec.name = "picture";
    spec.spacing = 3;
    spec.spaceAdvance = 5;
    spec.lineHeight = 16;
    spec.pages = {1};
    spec.glyphs = {{u'A', 0, 0.0f, 8.0f / kPageW, 0.0f, 1.0f, 16, 8},
                   {u'B', 0, 8.0f / kPageW, 8.0f / kPageW, 2.0f / kPageH, 12.0f / kPageH, 12, 8}};
    font = hw3d_test::importFont(spec, [this](std::uint32_t ref) -> Texture* { return ref == 1 ? page.get() : nullptr; });
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->impl(), nullptr);

    RenderTargetDx* main = m->getRenderTarget();
    main->setClearColor(0xFF000000u);
    m->beginRender();
    main->select(0, true);
    main->clear(CLEAR_COLOUR);
    font->drawString(10, 20, u"A\u00E9B", nullptr);  // é: no glyph, no advance
    m->endRender();
    const auto* out = static_cast<const std::uint8_t*>(main->lockPixels(pitch));
    ASSERT_NE(out, nullptr);
    picture.assign(out, out + static_cast<std::size_t>(pitch) * kSize);
    main->unlockPixels();

    int wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            const std::uint32_t a = texel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) & 0xFFFFFFu;
            if (pixel(10 + x, 20 + y) != a && ++wrong < 5) ADD_FAILURE() << "A at " << x << "," << y;
            if (y < 12) {
                const std::uint32_t b =
                    texel(8u + static_cast<std::uint32_t>(x), 2u + static_cast<std::uint32_t>(y)) & 0xFFFFFFu;
                if (pixel(21 + x, 20 + y) != b && ++wrong < 5) ADD_FAILURE() << "B at " << x << "," << y;
            }
        }
    EXPECT_EQ(wrong, 0);
    for (int y = 20; y < 36; ++y)
        for (int x : {18, 19, 20}) EXPECT_EQ(pixel(x, y), 0u) << "spacing at " << x << "," << y;
    for (int x = 21; x < 29; ++x) EXPECT_EQ(pixel(x, 32), 0u) << "below B's 12 rows at " << x;
    EXPECT_EQ(pixel(9, 25), 0u);
    EXPECT_EQ(pixel(29, 25), 0u);
}

}  // namespace hw3d_font_picture
