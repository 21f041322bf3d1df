// The monochrome post effect on the OpenGL renderer (Mesa's llvmpipe) at
// 64 x 64: over three coloured bands, amount 0 with a white tint gives the
// luminance grey in every channel, amount 1 the image unchanged; with the
// HDR scene still pending it warns and goes on.
#include "engine/hw3d/manager.h"
#include "engine/hw3d/post_effect.h"
#include "tests/engine/hw3d/gl_standalone_support.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hw3d_monochrome_picture {

using namespace platform;
using namespace hw3d;

constexpr int kSize = 64;
// Bands of 16 rows: (red, green, blue) bytes.
constexpr std::uint8_t kBands[3][3] = {{200, 100, 50}, {10, 240, 30}, {90, 20, 250}};

class Hw3dMonochromeGl : public hw3d_test::GlStandaloneTest {
protected:
    void SetUp() override {
        startGl(kSize);
        if (!started()) return;
        mono = std::make_unique<PosteffectMonochromeDx>();
        ASSERT_TRUE(mono->ready());
    }
    void releaseObjects() override { mono.reset(); }
    // The bands, then the effect; the picture read back.
    void frame(float amount, const float* tint) {
        RenderTargetDx* main = m->getRenderTarget();
        main->setClearColor(0xFF000000u);
        m->beginRender();
        // (Each frame starts without a pending HDR scene on this manager.)
        if (hdrScene) m->hdrPending = true;
        main->select(0, true);
        main->clear(CLEAR_COLOUR);
        for (int b = 0; b < 3; ++b) {
            SpritePixelsRecord r;
            r.y = static_cast<std::int16_t>(16 * b);
            r.w = kSize;
            r.h = 16;
            r.alpha = ManagerImpWinDx9::A0;
            r.colour = kBands[b][0] | kBands[b][1] << 8 | kBands[b][2] << 16 | 0xFF000000u;
            m->drawSpritePixels(r);
        }
        mono->setAmount(amount);
        mono->setColor(tint);
        mono->render();
        m->endRender();
        std::uint32_t pitch = 0;
        const auto* bits = static_cast<const std::uint8_t*>(main->lockPixels(pitch));
        ASSERT_NE(bits, nullptr);
        // (red, green, blue) of each band's middle pixel and a row below.
        for (int b = 0; b < 4; ++b) {
            const std::uint8_t* p = bits + static_cast<std::size_t>(16 * b + 8) * pitch + 32 * 4;
            seen[b][0] = p[2];
            seen[b][1] = p[1];
            seen[b][2] = p[0];
        }
        main->unlockPixels();
    }

    std::unique_ptr<PosteffectMonochromeDx> mono;
    bool hdrScene = false;
    int seen[4][3] = {};
    testing_support::LogCapture log;
};

TEST_F(Hw3dMonochromeGl, AmountZeroGivesTheLuminanceGreyAndOneTheImage) {
    const float white[4] = {1, 1, 1, 1};
    frame(0.0f, white);
    for (int b = 0; b < 3; ++b) {
        const double grey = 0.299 * kBands[b][0] + 0.587 * kBands[b][1] + 0.114 * kBands[b][2];
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_LE(std::abs(seen[b][ch] - grey), 1.0) << "band " << b << " channel " << ch << " grey " << grey;
    }
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(seen[3][ch], 0);  // the black below stays black
    frame(1.0f, white);
    for (int b = 0; b < 3; ++b)
        for (int ch = 0; ch < 3; ++ch) EXPECT_LE(std::abs(seen[b][ch] - kBands[b][ch]), 1) << b << "," << ch;
    EXPECT_TRUE(log.records.empty());
}

TEST_F(Hw3dMonochromeGl, WithTheHdrScenePendingItWarnsAndGoesOn) {
    hdrScene = true;
    const float red[4] = {1, 0, 0, 1};
    frame(0.0f, red);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D",
                        u"PosteffectMonochromeDx работает при HDR только после применения tonemapping."));
    // A red tint keeps only the red channel's grey.
    const double grey = 0.299 * kBands[0][0] + 0.587 * kBands[0][1] + 0.114 * kBands[0][2];
    EXPECT_LE(std::abs(seen[0][0] - grey), 1.0);
    EXPECT_EQ(seen[0][1], 0);
    EXPECT_EQ(seen[0][2], 0);
}

TEST(MonochromeMatrix, RowsBlendTintedLuminanceAndIdentity) {
    const float tint[4] = {0.5f, 1.0f, 0.25f, 1.0f};
    float rows[12];
    PosteffectMonochromeDx::colourMatrix(0.25f, tint, rows);
    const float l[3] = {0.299f, 0.587f, 0.114f};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(rows[4 * r + k], 0.75f * tint[r] * l[k] + (r == k ? 0.25f : 0.0f)) << r << "," << k;
        EXPECT_EQ(rows[4 * r + 3], 0.0f);
    }
}

}  // namespace hw3d_monochrome_picture
