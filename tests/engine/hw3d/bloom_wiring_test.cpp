// The manager's off-screen rendering on the null device: initRender makes an
// A16B16G16R16F scene target (a plain surface when multisampled) and the
// bloom bound to it and the main target; frames render into the scene
// target until endRender runs the bloom, which clears the HDR flag; the
// manager makes monochrome filters for its callers.
#include "engine/hw3d/manager.h"
#include "engine/hw3d/post_effect.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

namespace hw3d_bloom_wiring {

using namespace hw3d;
namespace null = platform::d3d9null;

ManagerImpWinDx9* startOffscreen(std::uint16_t size, std::uint16_t multiSample) {
    return hw3d_test::startStandalone(size, size, 0, 1, multiSample);
}

class BloomWiring : public ::testing::Test {
protected:
    void TearDown() override {
        if (ManagerImpWinDx9* m = ManagerImpWinDx9::instance(); m && m->inFrame) m->endRender();
        Manager::term();
    }
};

TEST_F(BloomWiring, OffScreenRenderingMakesTheSceneTargetAndItsBloom) {
    struct Case {
        std::uint16_t multiSample;
        bool sceneTexture;
    } cases[] = {{0, true}, {4, false}};
    for (const Case& c : cases) {
        ManagerImpWinDx9* m = startOffscreen(100, c.multiSample);
        ASSERT_NE(m, nullptr) << c.multiSample;
        RenderTargetDx* scene = m->offscreenTarget();
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(scene->getFormat(), FORMAT_RT_A16B16G16R16F);
        EXPECT_EQ(scene->getWidth(), 100u);
        EXPECT_EQ(scene->getColorTexture() != nullptr, c.sceneTexture) << c.multiSample;
        PosteffectBloomDx* bloom = m->getPosteffectBloom();
        ASSERT_NE(bloom, nullptr);
        EXPECT_EQ(Manager::getPosteffectBloom(), bloom);
        EXPECT_EQ(bloom->half().getWidth(), 50u);
        EXPECT_EQ(bloom->quarterA().getWidth(), 25u);
        // A multisampled surface is copied into a texture before sampling.
        EXPECT_EQ(bloom->copy().getColorTexture() != nullptr, !c.sceneTexture) << c.multiSample;
        EXPECT_EQ(Manager::getRenderTarget(), scene);
        Manager::term();
    }
    // Without off-screen rendering: neither, and the main target.
    ManagerImpWinDx9* m = hw3d_test::startStandalone(64, 64);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->offscreenTarget(), nullptr);
    EXPECT_EQ(Manager::getPosteffectBloom(), nullptr);
    EXPECT_EQ(Manager::getRenderTarget(), &m->mainTarget());
}

TEST_F(BloomWiring, TheFrameDrawsIntoTheSceneUntilEndRenderRunsTheBloom) {
    ManagerImpWinDx9* m = startOffscreen(64, 0);
    ASSERT_NE(m, nullptr);
    RenderTargetDx* scene = m->offscreenTarget();
    m->beginRender();
    EXPECT_TRUE(m->hdrPending);
    EXPECT_EQ(m->getRenderTarget(), scene);
    scene->select(0, true);
    scene->clear(CLEAR_COLOUR);
    m->mainTarget().clear(CLEAR_COLOUR);
    null::call_log().clear();
    m->endRender();
    EXPECT_FALSE(m->hdrPending);
    // Bright pass, downsample, four blur passes, tone mapping, the added halo.
    EXPECT_EQ(null::count_calls("DrawPrimitive("), 8);
    EXPECT_EQ(m->getRenderTarget(), scene);  // between frames: the scene again

    // A bloom run inside the frame hands the rest of it to the main target,
    // and endRender does not run it twice.
    m->beginRender();
    m->mainTarget().clear(CLEAR_COLOUR);
    m->getPosteffectBloom()->render();
    EXPECT_FALSE(m->hdrPending);
    EXPECT_EQ(m->getRenderTarget(), &m->mainTarget());
    null::call_log().clear();
    m->endRender();
    EXPECT_EQ(null::count_calls("DrawPrimitive("), 0);
}

TEST_F(BloomWiring, TheManagerMakesMonochromeFiltersOfItsMainTargetsSize) {
    ManagerImpWinDx9* m = hw3d_test::startStandalone(48, 32);
    ASSERT_NE(m, nullptr);
    std::unique_ptr<PosteffectMonochromeDx> mono = m->createPosteffectMonochrome();
    ASSERT_NE(mono, nullptr);
    EXPECT_TRUE(mono->ready());
    m->beginRender();
    m->mainTarget().clear(CLEAR_COLOUR);
    null::call_log().clear();
    mono->render();
    EXPECT_EQ(null::count_calls("StretchRect("), 1);
    EXPECT_EQ(null::count_calls("DrawPrimitive("), 1);
    m->endRender();
    mono.reset();
}

}  // namespace hw3d_bloom_wiring
