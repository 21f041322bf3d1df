// Screen buffers by group and id, the antialiasing scale and key, target
// selection and the full-screen quads, on the null device.
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform;
namespace null = platform::d3d9null;

namespace {

using render_test::RenderTest;

// Checks which screen buffers exist, how large they are and what is bound, by setting groups and
// settings and asking the screen and render layers for the result. A test that needs a device
// starts it first, then creates buffers, and selects targets last. Buffer groups, shadow map size
// and antialiasing settings are global state shared by the tests, so the teardown puts groups and
// size back, and the base fixture resets the settings at the next setup.
class ScreenTest : public RenderTest {
protected:
    // The screen buffers go before the base teardown shuts the device down. The shadow map size is
    // put back because a test may leave it at 512, and the first test expects 1024 without setting
    // it.
    void TearDown() override {
        ScreenReleaseBuffers();
        ScreenCreateBuffers(0);  // back to the HDR group alone for the next test
        ScreenReleaseBuffers();
        ScreenSetShadowMapSize(1024);
        RenderTest::TearDown();
    }
    // Copies the quad's six vertices, two triangles, out of the null device's buffer. The buffer
    // must hold at least six, since the copy does not check the length read back.
    static std::vector<ScreenQuadVertex_t> quadVertices(RenderVertexBuffer_c* quad) {
        const auto bytes = null::read_back(quad->m_pBuffer);
        std::vector<ScreenQuadVertex_t> v(6);
        std::memcpy(v.data(), bytes.data(), sizeof(ScreenQuadVertex_t) * 6);
        return v;
    }
};

TEST_F(ScreenTest, GroupsCreateAndReleaseTheirBuffers) {
    ASSERT_TRUE(start(800, 600, true));
    ScreenCreateBuffers(0);
    // The HDR group, 16, is on although no group was asked for.
    EXPECT_EQ(ScreenGetBufferGroups(), 16u);
    EXPECT_NE(ScreenGetSurface(SCREEN_HDR_A), nullptr);
    EXPECT_NE(ScreenGetSurface(SCREEN_HDR_B), nullptr);
    EXPECT_EQ(ScreenGetHDRBuffer(), ScreenGetSurface(SCREEN_HDR_A));
    EXPECT_EQ(ScreenGetHDRBloomTexture(), nullptr);

    ScreenCreateBuffers(14);
    ASSERT_NE(ScreenGetSurface(SCREEN_SHADOW), nullptr);
    EXPECT_EQ(ScreenGetSurface(SCREEN_SHADOW)->width(), 1024);
    EXPECT_EQ(ScreenGetSurface(SCREEN_SHADOW_DEPTH)->format(), D3DFMT_D16);
    EXPECT_EQ(ScreenGetSurface(SCREEN_SHADOW2), ScreenGetSurface(SCREEN_SHADOW));
    EXPECT_NE(ScreenGetSurface(SCREEN_GLOW), nullptr);
    EXPECT_EQ(ScreenGetGlowChain(2)->width(), 128);

    // 14 is 8 + 4 + 2 and 12 is 8 + 4, so this turns off bit 2, the shadow group. Its buffers go
    // and the map size becomes -1.
    ScreenCreateBuffers(12);
    EXPECT_EQ(ScreenGetSurface(SCREEN_SHADOW), nullptr);
    EXPECT_EQ(ScreenGetSurface(SCREEN_SHADOW_DEPTH), nullptr);
    EXPECT_EQ(ScreenGetShadowMapSize(), -1);
    // Asking for the group again makes no shadow map while the size is -1. Setting a size then
    // creates it at once, without another ScreenCreateBuffers.
    ScreenCreateBuffers(14);
    EXPECT_EQ(ScreenGetSurface(SCREEN_SHADOW), nullptr);
    ScreenSetShadowMapSize(512);
    ASSERT_NE(ScreenGetSurface(SCREEN_SHADOW), nullptr);
    EXPECT_EQ(ScreenGetSurface(SCREEN_SHADOW)->width(), 512);
}

TEST_F(ScreenTest, TheTextureBufferFallsBackToTheBackBuffer) {
    ASSERT_TRUE(start(800, 600, true));
    ScreenCreateBuffers(SCREEN_GROUP_FRONT_COPY);
    RenderTarget_c* texture = ScreenGetSurface(SCREEN_TEXTURE_BUFFER);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(ScreenGetSurface(SCREEN_TEXTURE), texture);
    EXPECT_NE(texture, RenderPeekBackBuffer());
    // Leaving out the front copy group drops the texture buffer. SCREEN_TEXTURE_BUFFER then gives
    // null, while SCREEN_TEXTURE resolves to the back buffer.
    ScreenCreateBuffers(SCREEN_GROUP_GLOW);
    EXPECT_EQ(ScreenGetSurface(SCREEN_TEXTURE_BUFFER), nullptr);
    EXPECT_EQ(ScreenGetSurface(SCREEN_TEXTURE), RenderPeekBackBuffer());
    EXPECT_EQ(ScreenGetSurface(SCREEN_BACK), RenderPeekBackBuffer());
    // The death test runs the call in a child process, so its fatal exit does not end this run.
    // The message is a regular expression, hence the escaped brackets and dots.
    EXPECT_DEATH(ScreenGetSurface(3), "Unknown buffer in ScreenGetSurface\\(\\)\\.");
}

// Needs no device, as scale and key come from the settings. In mode 1 a vertical factor above the
// horizontal one is cut to it: 2 x 3 gives 2 x 2, but 3 x 2 stays. The key holds the horizontal
// factor in tenths, rounded: 2.04 gives 20, 2.06 gives 21. Modes 0 and 2 leave the scale at 1.
TEST_F(ScreenTest, AntialiasingScaleAndKey) {
    struct Case {
        std::int32_t fsaa;
        float h, v;
        float sx, sy;
        std::int32_t key;
    };
    const Case cases[] = {
        {1, 2.0f, 3.0f, 2.0f, 2.0f, 20}, {1, 3.0f, 2.0f, 3.0f, 2.0f, 30}, {1, 2.04f, 2.0f, 2.04f, 2.0f, 20},
        {1, 2.06f, 2.0f, 2.06f, 2.0f, 21}, {0, 3.0f, 2.0f, 1.0f, 1.0f, 0},  {2, 2.0f, 2.0f, 1.0f, 1.0f, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fsaa << " " << c.h << " " << c.v);
        g_r_fsaa = c.fsaa;
        g_r_fsaa_h_sample = c.h;
        g_r_fsaa_v_sample = c.v;
        float sx = 0, sy = 0;
        ScreenGetScale(&sx, &sy);
        EXPECT_FLOAT_EQ(sx, c.sx);
        EXPECT_FLOAT_EQ(sy, c.sy);
        EXPECT_EQ(ScreenGetAntialiasingKey(), c.key);
    }
    g_r_fsaa = 0;
}

TEST_F(ScreenTest, ScreenSizedBuffersTakeTheScale) {
    ASSERT_TRUE(start(800, 600, true));
    g_r_fsaa = 1;
    g_r_fsaa_h_sample = 3.0f;
    g_r_fsaa_v_sample = 2.0f;
    ScreenCreateBuffers(SCREEN_GROUP_FRONT_COPY | SCREEN_GROUP_DISTORTION);
    RenderTarget_c* texture = ScreenGetSurface(SCREEN_TEXTURE_BUFFER);
    ASSERT_NE(texture, nullptr);
    EXPECT_FLOAT_EQ(texture->m_scaleX, 3.0f);
    EXPECT_FLOAT_EQ(texture->m_scaleY, 2.0f);
    // The front copy takes half the scale: 3 / 2 = 1.5 and 2 / 2 = 1.
    EXPECT_FLOAT_EQ(ScreenGetSurface(SCREEN_FRONT_COPY)->m_scaleX, 1.5f);
    EXPECT_FLOAT_EQ(ScreenGetSurface(SCREEN_FRONT_COPY)->m_scaleY, 1.0f);
    // A new key makes the screen-sized buffers again.
    g_r_fsaa_h_sample = 2.0f;
    // The groups are the same as before; the key alone changes, from 30 to 20.
    ScreenCreateBuffers(SCREEN_GROUP_FRONT_COPY | SCREEN_GROUP_DISTORTION);
    EXPECT_FLOAT_EQ(ScreenGetSurface(SCREEN_TEXTURE_BUFFER)->m_scaleX, 2.0f);
    g_r_fsaa = 0;
}

TEST_F(ScreenTest, TargetsPairTheFittingDepthBuffer) {
    // Set before the start, because the antialiasing depth buffer is expected as soon as the
    // device is up. Direct3D 9 needs a depth buffer at least as large as its colour target, so the
    // scaled texture buffer cannot use the back buffer's.
    g_r_fsaa = 1;
    ASSERT_TRUE(start(0, 0, false));  // the mode table keeps "r_fsaa"
    ASSERT_NE(RenderFSAADepthBuffer(), nullptr);
    ScreenCreateBuffers(SCREEN_GROUP_FRONT_COPY);
    ScreenSetTarget(SCREEN_TEXTURE);
    EXPECT_EQ(RenderGetColorTarget(), ScreenGetSurface(SCREEN_TEXTURE_BUFFER));
    EXPECT_EQ(RenderGetDepthTarget(), RenderFSAADepthBuffer());
    ScreenSetTarget(SCREEN_BACK);
    EXPECT_EQ(RenderGetColorTarget(), RenderPeekBackBuffer());
    EXPECT_EQ(RenderGetDepthTarget(), RenderPeekBackDepthBuffer());
    g_r_fsaa = 0;
}

TEST_F(ScreenTest, AViewCentredInALargerBackBuffer) {
    ASSERT_TRUE(start(1280, 800, true));
    RenderMode_t* mode = RenderGetVideoMode();
    ASSERT_EQ(mode->width, 1280);
    ASSERT_EQ(mode->height, 800);
    // The view is shrunk before ScreenBeginFrame, whose quads are read below. The margins are
    // (1280 - 1024) / 2 = 128 and (800 - 768) / 2 = 16, so the far corner is at 1152, 784.
    mode->viewWidth = 1024;
    mode->viewHeight = 768;
    ScreenBeginFrame();
    ASSERT_NE(ScreenGetQuad(), nullptr);
    const auto v = quadVertices(ScreenGetQuad());
    EXPECT_EQ(v[0].x, 128.0f);
    EXPECT_EQ(v[0].y, 16.0f);
    EXPECT_EQ(v[2].x, 1152.0f);
    EXPECT_EQ(v[2].y, 784.0f);
    EXPECT_EQ(v[5].x, 128.0f);
    EXPECT_EQ(v[5].y, 784.0f);
    // Half a texel is added because Direct3D 9 puts pixel centres on whole coordinates and texel
    // centres half a texel in.
    EXPECT_FLOAT_EQ(v[0].uv[0][0], 0.5f / 1024.0f);
    EXPECT_FLOAT_EQ(v[2].uv[1][1], 1.0f + 0.5f / 768.0f);
    EXPECT_EQ(v[0].rhw, 1.0f);
    // The glow quad is offset too, so the uncentred one is built at the origin.
    ASSERT_NE(ScreenGetGlowQuad(true), nullptr);
    const auto g = quadVertices(ScreenGetGlowQuad(true));
    EXPECT_EQ(g[0].x, 0.0f);
    EXPECT_FLOAT_EQ(g[0].uv[2][0], 0.05f / 128.0f);
    // Sample quads: corner 3 first, with the diagonal offsets per set.
    const auto s = quadVertices(ScreenGetSampleQuad(2));
    EXPECT_EQ(s[0].x, 128.0f);
    EXPECT_EQ(s[0].y, 128.0f);
    // Relative to the usual half texel, set 0 is moved one texel back (0.5 - 1 = -0.5) and set 3
    // one texel on (0.5 + 1 = 1.5).
    EXPECT_FLOAT_EQ(s[0].uv[0][0], 1.0f - 0.5f / 128.0f);
    EXPECT_FLOAT_EQ(s[2].uv[3][1], 1.5f / 128.0f);
}

// A buffer bound as a target when its group is released or made again: the
// device draws into the back buffer afterwards, never into the dead buffer.
TEST_F(ScreenTest, ABoundBufferIsUnboundBeforeItsGroupDropsIt) {
    struct Case {
        const char* name;
        std::uint32_t groups;
        std::uint32_t bound;
        void (*drop)();
    };
    const Case cases[] = {
        {"group no longer asked for", SCREEN_GROUP_FRONT_COPY, SCREEN_TEXTURE, [] { ScreenCreateBuffers(0); }},
        {"new antialiasing key", SCREEN_GROUP_DISTORTION, SCREEN_DISTORTION,
         [] {
             // Turning antialiasing on moves the key from 0 to 20, with the factor of 2 from the
             // setup, so the same group is made again.
             g_r_fsaa = 1;
             ScreenCreateBuffers(SCREEN_GROUP_DISTORTION);
             g_r_fsaa = 0;
         }},
        {"new shadow map size", SCREEN_GROUP_SHADOW, SCREEN_SHADOW, [] { ScreenSetShadowMapSize(512); }},
        {"all buffers released", SCREEN_GROUP_GLOW, SCREEN_GLOW, [] { ScreenReleaseBuffers(); }},
        {"HDR buffers released", 0, SCREEN_HDR_A, [] { ScreenReleaseBuffers(); }},
        {"depth group off", 0, SCREEN_DEPTH_A, [] { ScreenEnableDepthBuffers(false); }},
    };
    ASSERT_TRUE(start(800, 600, true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is set before the groups, since a size of -1 left by a dropped shadow group
        // would keep the shadow map from being made.
        ScreenSetShadowMapSize(1024);
        ScreenCreateBuffers(c.groups);
        ScreenEnableDepthBuffers(true);
        ASSERT_NE(ScreenGetSurface(c.bound), nullptr);
        ScreenSetTarget(c.bound);
        // Makes sure the buffer really was bound; otherwise the checks after the drop would prove
        // nothing.
        ASSERT_EQ(RenderGetColorTarget(), ScreenGetSurface(c.bound));
        c.drop();
        EXPECT_EQ(RenderGetColorTarget(), RenderPeekBackBuffer());
        EXPECT_EQ(RenderGetDepthTarget(), RenderPeekBackDepthBuffer());
        // Asks the device itself, as the render layer's own record could be right while the device
        // still held the old surface. Both getters add a reference, which is released after the
        // comparison.
        IDirect3DSurface9* onDevice = nullptr;
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &onDevice), D3D_OK);
        EXPECT_EQ(onDevice, RenderPeekBackBuffer()->GetSurface());
        onDevice->Release();
        ASSERT_EQ(g_pD3DDevice->GetDepthStencilSurface(&onDevice), D3D_OK);
        EXPECT_EQ(onDevice, RenderPeekBackDepthBuffer()->GetSurface());
        onDevice->Release();
        // Clearing and drawing go to whatever the device holds.
        RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060u, 1.0f, 0);
        // Selecting a target must still work after the drop, whether SCREEN_TEXTURE is a texture
        // buffer or falls back to the back buffer.
        ScreenSetTarget(SCREEN_TEXTURE);
        RenderClear(D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        ScreenReleaseBuffers();
        ScreenEnableDepthBuffers(false);
    }
}

}  // namespace
