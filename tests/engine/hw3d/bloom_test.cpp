// The bloom post effect: its target sizes and blur weights on the null
// device, and its pictures on the OpenGL renderer (Mesa's llvmpipe): a
// uniform image below the bright range passes unchanged through an identity
// tone range; a small block above it gains a halo symmetric about it,
// brightest at it and nothing far away: over an A8R8G8B8 scene with a block
// of 1.0 and a bright range of 0.5 … 1.0, and over the manager's own
// A16B16G16R16F scene with the default range 1 … 4 and a block of 4.0.
#include "engine/hw3d/manager.h"
#include "engine/hw3d/post_effect.h"
#include "tests/engine/hw3d/gl_standalone_support.h"
#include "tests/engine/hw3d/null_device_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hw3d_bloom {

using namespace platform;
using namespace hw3d;

TEST(BloomWeights, TheNineNormalisedTaps) {
    float w[9];
    MaterialBlur::blurWeights(w);
    const float want[9] = {0.0678f, 0.0954f, 0.1218f, 0.1410f, 0.1481f, 0.1410f, 0.1218f, 0.0954f, 0.0678f};
    float sum = 0;
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(w[i], want[i], 1e-4f) << i;
        sum += w[i];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

class BloomTargets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(hw3d_test::startStandalone(64, 64), nullptr); }
    void TearDown() override { Manager::term(); }
};

TEST_F(BloomTargets, HalfAndQuarterRoundOddSizesDown) {
    struct Case {
        std::uint32_t w, h;
    };
    for (const Case c : {Case{101, 75}, Case{128, 128}, Case{13, 5}}) {
        RenderTargetDx source;
        ASSERT_TRUE(source.initTexture(c.w, c.h, FORMAT_RT_A8R8G8B8, 0, false));
        PosteffectBloomDx bloom;
        ASSERT_TRUE(bloom.init(&source, Manager::getRenderTarget())) << c.w << "x" << c.h;
        EXPECT_EQ(bloom.half().getWidth(), c.w >> 1);
        EXPECT_EQ(bloom.half().getHeight(), c.h >> 1);
        EXPECT_EQ(bloom.quarterA().getWidth(), c.w >> 2);
        EXPECT_EQ(bloom.quarterB().getHeight(), c.h >> 2);
        // A source with its own colour texture needs no copy.
        EXPECT_EQ(bloom.copy().getColorTexture(), nullptr);
    }
}

TEST_F(BloomTargets, AFailedQuarterReleasesHalfAndKeepsTheCopy) {
    // 7 x 3: the quarters would be 1 x 0. A plain surface source needs the copy.
    RenderTargetDx source;
    ASSERT_TRUE(source.initSurface(7, 3, FORMAT_RT_A8R8G8B8, 0, 0));
    ASSERT_EQ(source.getColorTexture(), nullptr);
    PosteffectBloomDx bloom;
    EXPECT_FALSE(bloom.init(&source, Manager::getRenderTarget()));
    EXPECT_NE(bloom.copy().getColorTexture(), nullptr);
    EXPECT_EQ(bloom.half().getColorTexture(), nullptr);
    EXPECT_EQ(bloom.half().colourSurface(), nullptr);
    EXPECT_EQ(bloom.quarterA().getColorTexture(), nullptr);
}

constexpr int kSize = 128;

class Hw3dBloomGl : public hw3d_test::GlStandaloneTest {
protected:
    void SetUp() override {
        startGl(kSize);
        if (!started()) return;
        scene = std::make_unique<RenderTargetDx>();
        ASSERT_TRUE(scene->initTexture(kSize, kSize, FORMAT_RT_A8R8G8B8, 0, false));
        bloom = std::make_unique<PosteffectBloomDx>();
        ASSERT_TRUE(bloom->init(scene.get(), m->getRenderTarget()));
    }
    void releaseObjects() override {
        bloom.reset();
        marker.reset();
        scene.reset();
    }
    // Clears the scene to `clear`, draws a 4 x 4 white block at (62, 62)
    // when asked, runs the bloom and reads the main target back.
    void frame(std::uint32_t clear, bool block, const float* toneMin, const float* toneMax) {
        m->beginRender();
        RenderTargetDx* main = m->getRenderTarget();
        main->select(0, true);
        main->clear(CLEAR_COLOUR);
        scene->setClearColor(clear);
        scene->select(0, true);
        scene->clear(CLEAR_COLOUR);
        if (block) {
            // White texels through the correction material.
            marker = std::make_unique<MaterialBloomDivAndColorCorrection>();
            Material::restoreAll();
            m->setAlphaWord(ManagerImpWinDx9::A0);
            m->setTexture(0, const_cast<TextureDx*>(Manager::getWhiteTexture()));
            const float zero[4] = {0, 0, 0, 0}, one[4] = {1, 1, 1, 1};
            marker->setColors(zero, one);
            marker->apply();
            m->drawQuad(62, 62, 4, 4, 0xFFFFFFFFu, 0, 0, 1, 1);
        }
        m->hdrPending = true;
        bloom->setToneRange(toneMin, toneMax);
        bloom->render();
        EXPECT_FALSE(m->hdrPending);
        m->endRender();
        std::uint32_t pitch = 0;
        const auto* bits = static_cast<const std::uint8_t*>(main->lockPixels(pitch));
        ASSERT_NE(bits, nullptr);
        green.assign(kSize * kSize, 0);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) green[y * kSize + x] = bits[static_cast<std::size_t>(y) * pitch + x * 4 + 1];
        main->unlockPixels();
    }
    int at(int x, int y) const { return green[y * kSize + x]; }

    std::unique_ptr<RenderTargetDx> scene;
    std::unique_ptr<PosteffectBloomDx> bloom;
    std::unique_ptr<MaterialBloomDivAndColorCorrection> marker;
    std::vector<int> green;
};

TEST_F(Hw3dBloomGl, AUniformImageBelowTheBrightRangePassesUnchanged) {
    const float toneMin[4] = {0, 0, 0, 1}, toneMax[4] = {1, 1, 1, 1};
    frame(0xFF808080u, false, toneMin, toneMax);
    for (int y = 0; y < kSize; y += 9)
        for (int x = 0; x < kSize; x += 9) EXPECT_NEAR(at(x, y), 128, 1) << x << "," << y;
}

TEST_F(Hw3dBloomGl, ABrightBlockGetsASymmetricHalo) {
    const float toneMin[4] = {0, 0, 0, 1}, toneMax[4] = {1, 1, 1, 1};
    const float brightMin[4] = {0.5f, 0.5f, 0.5f, 0}, brightMax[4] = {1, 1, 1, 0};
    bloom->setBrightRange(brightMin, brightMax);
    frame(0xFF000000u, true, toneMin, toneMax);
    EXPECT_EQ(at(63, 63), 255);  // the block itself, tone mapped to white
    // Outside the block: a halo that fades with distance, the same on both
    // sides (the block spans 62 … 65, centred between 63 and 64).
    EXPECT_GT(at(59, 63), 0);
    for (int d = 3; d < 14; ++d) {
        EXPECT_NEAR(at(63 - d, 63), at(64 + d, 63), 3) << "horizontal " << d;
        EXPECT_NEAR(at(63, 63 - d), at(63, 64 + d), 3) << "vertical " << d;
        EXPECT_GE(at(63 - d, 63) + 2, at(63 - d - 1, 63)) << "fades at " << d;
    }
    for (auto [x, y] : {std::pair{5, 5}, {120, 10}, {10, 120}, {63, 10}}) EXPECT_EQ(at(x, y), 0) << x << "," << y;
}

// The manager rendering off screen: its 128 x 128 A16B16G16R16F scene
// holds values past 1, and its bloom runs with the default bright range.
class Hw3dBloomHdrGl : public hw3d_test::GlStandaloneTest {
protected:
    void SetUp() override {
        startGl(kSize, true);
        if (!started()) return;
        ASSERT_NE(m->offscreenTarget(), nullptr);
        ASSERT_EQ(m->offscreenTarget()->getFormat(), FORMAT_RT_A16B16G16R16F);
        ASSERT_NE(m->getPosteffectBloom(), nullptr);
        level = std::make_unique<MaterialBloomDivAndColorCorrection>();
    }
    void releaseObjects() override { level.reset(); }
    // White texels times `value` over (x, y, w, h) of the selected target.
    void fill(int x, int y, int w, int h, float value) {
        const float zero[4] = {0, 0, 0, 0}, times[4] = {value, value, value, 1};
        m->setAlphaWord(ManagerImpWinDx9::A0);
        m->setTexture(0, const_cast<TextureDx*>(Manager::getWhiteTexture()));
        level->setColors(zero, times);
        level->apply();
        m->drawQuad(x, y, w, h, 0xFFFFFFFFu, 0, 0, 1, 1);
    }
    // The scene: `background` everywhere and, when `block` > 0, a 4 x 4
    // block of that value at (62, 62); the default bright range and the
    // identity tone range; the main target's green read back.
    void frame(float background, float block) {
        m->beginRender();
        Material::restoreAll();
        ASSERT_TRUE(m->hdrPending);
        m->mainTarget().select(0, true);
        m->mainTarget().clear(CLEAR_COLOUR);
        RenderTargetDx* scene = m->getRenderTarget();
        ASSERT_EQ(scene, m->offscreenTarget());
        scene->setClearColor(0xFF000000u);
        scene->select(0, true);
        scene->clear(CLEAR_COLOUR | CLEAR_DEPTH);
        if (background > 0) fill(0, 0, kSize, kSize, background);
        if (block > 0) fill(62, 62, 4, 4, block);
        const float brightMin[4] = {1, 1, 1, 0}, brightMax[4] = {4, 4, 4, 0};
        const float toneMin[4] = {0, 0, 0, 1}, toneMax[4] = {1, 1, 1, 1};
        PosteffectBloomDx* bloom = m->getPosteffectBloom();
        bloom->setBrightRange(brightMin, brightMax);
        bloom->setToneRange(toneMin, toneMax);
        bloom->render();
        EXPECT_FALSE(m->hdrPending);
        m->endRender();
        std::uint32_t pitch = 0;
        const auto* bits = static_cast<const std::uint8_t*>(m->mainTarget().lockPixels(pitch));
        ASSERT_NE(bits, nullptr);
        green.assign(kSize * kSize, 0);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) green[y * kSize + x] = bits[static_cast<std::size_t>(y) * pitch + x * 4 + 1];
        m->mainTarget().unlockPixels();
    }
    int at(int x, int y) const { return green[y * kSize + x]; }

    std::unique_ptr<MaterialBloomDivAndColorCorrection> level;
    std::vector<int> green;
};

TEST_F(Hw3dBloomHdrGl, AUniformHalfPassesUnchanged) {
    frame(0.5f, 0.0f);
    for (int y = 0; y < kSize; y += 9)
        for (int x = 0; x < kSize; x += 9) EXPECT_NEAR(at(x, y), 127.5, 1.0) << x << "," << y;
}

TEST_F(Hw3dBloomHdrGl, ABlockOfFourGetsAHaloAndOneOfOneNone) {
    frame(0.0f, 4.0f);
    EXPECT_EQ(at(63, 63), 255);  // the block, tone mapped to white
    int brightest = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (x < 62 || x > 65 || y < 62 || y > 65) brightest = std::max(brightest, at(x, y));
    EXPECT_GT(at(59, 63), 0);
    // Brightest next to the block, the same on both sides, fading outwards.
    EXPECT_GE(at(61, 63) + 2, brightest);
    for (int d = 3; d < 16; ++d) {
        EXPECT_NEAR(at(63 - d, 63), at(64 + d, 63), 3) << "horizontal " << d;
        EXPECT_NEAR(at(63, 63 - d), at(63, 64 + d), 3) << "vertical " << d;
        EXPECT_GE(at(63 - d, 63) + 2, at(63 - d - 1, 63)) << "fades at " << d;
    }
    for (auto [x, y] : {std::pair{5, 5}, {120, 10}, {10, 120}, {63, 10}}) EXPECT_EQ(at(x, y), 0) << x << "," << y;

    // At the bright range's floor a block adds nothing around it.
    frame(0.0f, 1.0f);
    EXPECT_EQ(at(63, 63), 255);
    for (int d = 3; d < 16; ++d) EXPECT_EQ(at(63 - d, 63), 0) << d;
}

}  // namespace hw3d_bloom
