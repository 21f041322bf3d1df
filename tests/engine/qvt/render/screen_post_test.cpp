// The screen post passes on the null device: what the texture copy, the
// refraction composite, the glow chain and the front copy ask of the device,
// read from its call log, and the glow's calls into the mesh queue through
// the render port.
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/screen_post.h"
#include "engine/qvt/render/state_cache.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace screen_post_test {

// What the mesh queue was asked, with the pixel constants c0 … c3 at the
// time the glow objects were drawn.
struct MeshLog {
    std::vector<std::string> calls;
    float constants[16] = {};
    RenderTextureObject_c* stages[4] = {};
};
MeshLog& meshLog() {
    static MeshLog log;
    return log;
}

class ScreenPostTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(start(800, 600, true));
        ScreenInit();
        meshLog() = MeshLog{};
        RenderPort port = render_test::recordingPort();
        port.meshDrawBegin = [] { meshLog().calls.push_back("MeshDrawBegin"); };
        port.meshDrawGlowObjects = [](bool black) {
            meshLog().calls.push_back(black ? "glow objects black" : "glow objects");
            const float* c = null::shader_constants(g_pD3DDevice, true);
            std::copy(c, c + 16, meshLog().constants);
            for (int i = 0; i < 4; ++i) meshLog().stages[i] = RenderGetBoundTexture(i);
        };
        port.meshDrawEnd = [] { meshLog().calls.push_back("MeshDrawEnd"); };
        RenderSetPort(port);
    }
    void TearDown() override {
        g_r_fsaa = 0;
        ScreenReleaseBuffers();
        ScreenCreateBuffers(0);
        ScreenReleaseBuffers();
        RenderTest::TearDown();
    }
    void Frame(std::uint32_t groups) {
        ScreenCreateBuffers(groups);
        ScreenBeginFrame();
        calls().clear();
    }
    static std::string nameOf(RenderTarget_c* t) { return null::name_of(t->texture()); }
    static std::string surfaceOf(RenderTarget_c* t) {
        t->PrepareSurface();
        return null::name_of(t->GetSurface());
    }
    static std::vector<int> all(const std::string& prefix) {
        std::vector<int> at;
        for (int i = find(prefix); i >= 0; i = find(prefix, i + 1)) at.push_back(i);
        return at;
    }
};

TEST_F(ScreenPostTest, TheCopyClearsToBlackAndDrawsTheTextureBuffer) {
    Frame(SCREEN_GROUP_FRONT_COPY);
    RenderTarget_c* texture = ScreenGetSurface(SCREEN_TEXTURE_BUFFER);
    ASSERT_NE(texture, nullptr);
    ScreenPostProcess(0, nullptr, nullptr);
    const int target = find("SetRenderTarget(0, " + surfaceOf(RenderPeekBackBuffer()) + ")");
    const int clear = find("Clear(0, 0x1, 0xff000000)");
    const int bind = find("SetTexture(0, " + nameOf(texture) + ")");
    const int draw = find("DrawPrimitive(4, 0, 2)");
    ASSERT_GE(target, 0);
    EXPECT_LT(target, clear);
    EXPECT_LT(clear, bind);
    EXPECT_LT(bind, draw);
    EXPECT_EQ(all("DrawPrimitive(").size(), 1u);
    EXPECT_GE(find("CreatePixelShader(program 4"), 0);
    EXPECT_GE(find("SetRenderState(7, 0x0)"), clear);  // ZENABLE off for the copy
    EXPECT_GT(find("SetRenderState(7, 0x1)"), draw);   // and on after it
    // Without a texture buffer nothing is drawn; SCREEN_BACK never is.
    Frame(SCREEN_GROUP_GLOW);
    ScreenPostProcess(0, nullptr, nullptr);
    EXPECT_EQ(find("DrawPrimitive("), -1);
    EXPECT_EQ(find("Clear("), -1);
    calls().clear();
    ScreenCopy(SCREEN_BACK, nullptr, nullptr);
    EXPECT_TRUE(calls().empty());
}

TEST_F(ScreenPostTest, RefractionBendsTheCopyThroughTheBumpStage) {
    Frame(SCREEN_GROUP_DISTORTION);
    ScreenPostProcess(SCREEN_POST_REFRACTION, nullptr, nullptr);
    const int bumpOp = find("SetTextureStageState(0, 1, 0x16)");
    ASSERT_GE(bumpOp, 0);
    EXPECT_GE(find("SetTextureStageState(0, 7, 0x40800000)"), 0);   // BUMPENVMAT00 = 4.0
    EXPECT_GE(find("SetTextureStageState(0, 10, 0x40800000)"), 0);  // BUMPENVMAT11 = 4.0
    const int distortion = find("SetTexture(0, " + nameOf(ScreenGetSurface(SCREEN_DISTORTION)) + ")");
    const int texture = find("SetTexture(1, " + nameOf(ScreenGetSurface(SCREEN_TEXTURE_BUFFER)) + ")");
    EXPECT_GT(distortion, bumpOp);
    EXPECT_GT(texture, bumpOp);
    // The composite alone: a copy after it would wipe the bent picture out.
    const auto draws = all("DrawPrimitive(4, 0, 2)");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_GT(draws[0], texture);
    // The refraction flag without a distortion buffer: the copy alone.
    Frame(SCREEN_GROUP_FRONT_COPY);
    ScreenPostProcess(SCREEN_POST_REFRACTION, nullptr, nullptr);
    EXPECT_EQ(all("DrawPrimitive(").size(), 1u);
    EXPECT_EQ(find("SetTextureStageState(0, 1, 0x16)"), -1);
}

TEST_F(ScreenPostTest, GlowDownsamplesRecombinesBlackensAndAdds) {
    Frame(SCREEN_GROUP_GLOW);
    RenderTarget_c* glow = ScreenGetSurface(SCREEN_GLOW);
    ASSERT_NE(glow, nullptr);
    ScreenPostProcess(SCREEN_POST_GLOW, nullptr, nullptr);
    // Four downsamples into the chain with psBlur, one recombination, one
    // additive composite.
    const auto draws = all("DrawPrimitive(4, 0, 2)");
    ASSERT_EQ(draws.size(), 6u);
    EXPECT_GE(find("CreatePixelShader(program 2"), 0);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // A chain target without depth buffer between the draws.
        const int target = find("SetDepthStencilSurface(null)", i == 0 ? 0 : draws[static_cast<std::size_t>(i - 1)]);
        ASSERT_GE(target, 0);
        EXPECT_LT(target, draws[static_cast<std::size_t>(i)]);
        RenderTarget_c* source = i == 0 ? glow : ScreenGetGlowChain(i - 1);
        EXPECT_GE(find("SetTexture(3, " + nameOf(source) + ")", i == 0 ? 0 : draws[static_cast<std::size_t>(i - 1)]),
                  0);
    }
    // The recombination read the chain on stages 0 … 3.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(meshLog().stages[i], ScreenGetGlowChain(i)) << i;
    // The glow objects black over it, between the recombination and the
    // composite, with the glow weights in c0 … c3.
    EXPECT_EQ(meshLog().calls, (std::vector<std::string>{"MeshDrawBegin", "glow objects black", "MeshDrawEnd"}));
    const float weights[4] = {0.36f, 0.40f, 0.20f, 0.30f};
    for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(meshLog().constants[r * 4 + j], weights[r]) << r << " " << j;
    // The composite adds ONE + ONE, the glow passed through stage 0.
    const int blend = find("SetRenderState(27, 0x1)", draws[4]);
    EXPECT_GT(blend, draws[4]);
    EXPECT_GE(find("SetRenderState(19, 0x2)", draws[4]), 0);  // SRCBLEND ONE
    EXPECT_GE(find("SetRenderState(20, 0x2)", draws[4]), 0);  // DESTBLEND ONE
    EXPECT_GE(find("SetTexture(0, " + nameOf(glow) + ")", draws[4]), 0);
    EXPECT_LT(find("SetRenderTarget(0, " + surfaceOf(RenderPeekBackBuffer()) + ")", draws[4]), draws[5]);
}

TEST_F(ScreenPostTest, DownsampleWeightsReachTheBlurProgram) {
    Frame(SCREEN_GROUP_GLOW);
    ScreenDownsample(ScreenGetGlowChain(0), ScreenGetSurface(SCREEN_GLOW), ScreenGetSampleQuad(0),
                     kScreenDownsampleWeights);
    ASSERT_GE(find("DrawPrimitive(4, 0, 2)"), 0);
    const float* c = null::shader_constants(g_pD3DDevice, true);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(c[i], 0.25f) << i;
    EXPECT_GE(find("SetDepthStencilSurface(null)"), 0);
}

TEST_F(ScreenPostTest, TheFrontCopyIsMadeOnceBetweenPresents) {
    Frame(SCREEN_GROUP_FRONT_COPY);
    RenderTarget_c* colour = RenderGetColorTarget();
    ScreenCopyFrontBuffer(nullptr);
    ScreenCopyFrontBuffer(nullptr);
    EXPECT_EQ(all("StretchRect(").size(), 1u);
    EXPECT_EQ(RenderGetColorTarget(), colour);
    EXPECT_TRUE(ScreenFrontCopyMade());
    RenderPresent(nullptr);
    calls().clear();
    ScreenCopyFrontBuffer(nullptr);
    EXPECT_EQ(all("StretchRect(").size(), 1u);
    // Without a front copy there is nothing to copy into.
    ScreenClearFrontCopyMade();
    Frame(SCREEN_GROUP_DISTORTION);
    ScreenCopyFrontBuffer(nullptr);
    EXPECT_EQ(all("StretchRect(").size(), 0u);
}

TEST_F(ScreenPostTest, PostStatesAndTheOneWarning) {
    Frame(SCREEN_GROUP_DISTORTION);
    struct Case {
        std::int32_t fsaa;
        bool linear;
        const char* filter;
    };
    for (const Case& c : {Case{0, false, "0x1"}, Case{0, true, "0x2"}, Case{1, false, "0x2"}, Case{2, false, "0x1"}}) {
        SCOPED_TRACE(c.fsaa);
        g_r_fsaa = c.fsaa;
        GfxDevice_SetSamplerState(2, D3DSAMP_MAGFILTER, 0);
        calls().clear();
        ScreenSetPostStates(c.linear);
        EXPECT_GE(find(std::string("SetSamplerState(2, 5, ") + c.filter + ")"), 0);
    }
    g_r_fsaa = 0;
    // With the front-copy group off at the first copy of the run, the
    // warning is given once.
    ScreenForgetFrontCopyCheck();
    const std::u16string text =
        u"PERFORMANCE WARNING: refraction requested (was drawing to texture buffer) but not actually used.";
    for (int i = 0; i < 3; ++i) ScreenPostProcess(0, nullptr, nullptr);
    EXPECT_EQ(log.count(text), 1);
    ScreenForgetFrontCopyCheck();
    Frame(SCREEN_GROUP_FRONT_COPY);
    ScreenPostProcess(0, nullptr, nullptr);
    Frame(SCREEN_GROUP_DISTORTION);
    ScreenPostProcess(0, nullptr, nullptr);
    EXPECT_EQ(log.count(text), 1);
}

}  // namespace screen_post_test
