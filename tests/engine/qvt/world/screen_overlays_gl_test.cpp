// The screen overlays through the OpenGL renderer (Mesa's llvmpipe without a
// window system) on a 256 x 192 picture of coloured bands: a full fade
// blackens everything; bars of 0.1 with fade 0 blacken the top and bottom
// tenth and leave the middle as it was; a white flash in front of the
// camera lightens the centre; a distortion trail over the screen copy shows
// the copy shifted under its strip and leaves the rest equal. The letterbox picture is compared with the
// reference kept beside this test (made again only with ULM_UPDATE_GOLDEN=1).
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/scene_run.h"
#include "engine/qvt/world/screen_overlays.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "platform/d3d9_gl/gl_device.h"
#include "platform/image/png_reader.h"
#include "tests/support/golden_picture.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace screen_overlays_gl_test {

namespace d3d9gl = platform::d3d9gl;
using namespace platform;

constexpr std::uint32_t kOverlayW = 256, kOverlayH = 192;

int OverlayDistance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) {
        const int c = std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255));
        d = c > d ? c : d;
    }
    return d;
}

class ScreenOverlaysGlTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        RenderTest::SetUp();
        ASSERT_TRUE(start(static_cast<std::int32_t>(kOverlayW), static_cast<std::int32_t>(kOverlayH), true));
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), D3D_OK);
        D3DSURFACE_DESC desc{};
        back_->GetDesc(&desc);
        width_ = desc.Width;
        ASSERT_GE(desc.Width, kOverlayW);
        ASSERT_GE(desc.Height, kOverlayH);
        fullHeight_ = desc.Height;
        DrawCreateBuffers();
        DevirResetScreenOverlays();
        DevirSetFrameStep(0.0, false);
    }
    void TearDown() override {
        if (!d3d9gl::Installed()) return;
        DevirResetScreenOverlays();
        CameraResetAll();
        if (back_ != nullptr) {
            back_->Release();
            DrawReleaseBuffers();
        }
        RenderTest::TearDown();
        d3d9gl::Uninstall();
    }
    // Eight vertical bands of colour over the whole target.
    void Bands() {
        RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        DrawBeginScene();
        DrawResetStates();
        RenderSetRenderState(D3DRS_ZENABLE, 0);
        DrawSetCullMode(D3DCULL_NONE);
        DrawSetAlphaFunc(D3DCMP_ALWAYS);
        static const std::uint32_t kColours[8] = {0xFF3060A0u, 0xFFA03060u, 0xFF60A030u, 0xFF808080u,
                                                  0xFF204080u, 0xFFC0A020u, 0xFF20C0C0u, 0xFF402010u};
        DrawBegin(D3DPT_TRIANGLELIST);
        for (int i = 0; i < 8; ++i) {
            const float x0 = -1.0f + 0.25f * static_cast<float>(i), x1 = x0 + 0.25f;
            DrawSetColor(kColours[i]);
            const float corners[6][2] = {{x0, -1}, {x1, -1}, {x0, 1}, {x0, 1}, {x1, -1}, {x1, 1}};
            for (const auto& c : corners) DrawVertex3f(c[0], c[1], 0.5f);
        }
        DrawEnd();
        RenderSetRenderState(D3DRS_ZENABLE, 1);
        DrawEndScene();
    }
    // The top-left 256 x 192 pixels as 0x00RRGGBB.
    std::vector<std::uint32_t> Picture() {
        const auto bytes = d3d9null::read_back(back_);
        std::vector<std::uint32_t> out;
        for (std::uint32_t y = 0; y < kOverlayH; ++y)
            for (std::uint32_t x = 0; x < kOverlayW; ++x) {
                std::uint32_t t;
                std::memcpy(&t, &bytes[(static_cast<std::size_t>(y) * width_ + x) * 4], 4);
                out.push_back(t & 0x00FFFFFFu);
            }
        return out;
    }

    IDirect3DSurface9* back_ = nullptr;
    UINT width_ = 0;
    UINT fullHeight_ = 0;
};

TEST_F(ScreenOverlaysGlTest, AFullFadeMakesTheNextFrameBlack) {
    Bands();
    int litBefore = 0;
    for (std::uint32_t p : Picture()) litBefore += p != 0;
    ASSERT_EQ(litBefore, static_cast<int>(kOverlayW * kOverlayH));
    DevirSetScreenFade(0xFF000000u, 1.0f, 0.0);
    DevirDrawScreenFade();
    const std::vector<std::uint32_t> seen = Picture();
    int lit = 0;
    for (std::uint32_t p : seen) lit += p != 0;
    EXPECT_EQ(lit, 0);
}

TEST_F(ScreenOverlaysGlTest, BarsOfATenthBlackenTopAndBottomAndLeaveTheMiddle) {
    ASSERT_EQ(fullHeight_, kOverlayH) << "the bars are a tenth of the target's height";
    Bands();
    const std::vector<std::uint32_t> before = Picture();
    DevirSetLetterbox(0.1f, 0.0);
    DevirDrawScreenFade();
    const std::vector<std::uint32_t> seen = Picture();
    // 19.2 rows each: rows 0-18 and 173-191 covered; the edge rows skipped.
    int barsLit = 0, middleChanged = 0;
    for (std::uint32_t y = 0; y < kOverlayH; ++y)
        for (std::uint32_t x = 0; x < kOverlayW; ++x) {
            const std::size_t i = y * kOverlayW + x;
            if (y <= 18 || y >= 173) barsLit += seen[i] != 0;
            if (y >= 20 && y <= 171) middleChanged += OverlayDistance(seen[i], before[i]) > 1;
        }
    EXPECT_EQ(barsLit, 0);
    EXPECT_EQ(middleChanged, 0) << "the transparent fade quad leaves the picture";

    golden_picture::expect_like(golden_picture::source_path("tests/engine/qvt/world/golden/letterbox_256x192.png"), seen,
                                kOverlayW, kOverlayH);
}

TEST_F(ScreenOverlaysGlTest, AWhiteFlashLightensTheCentre) {
    ASSERT_TRUE(CameraAdd(new Camera_c("flash")));
    ASSERT_TRUE(CameraActivate("flash", 0.0));
    CameraUpdate(0.0);
    Camera_c* camera = CameraGetCurrent();
    ASSERT_NE(camera, nullptr);
    Vec4_t p{}, f{};
    camera->GetCurrentPosition(&p);
    camera->GetForward(&f);
    DevirView_t view;
    const D3DXVECTOR3 eye{p.x, p.y, p.z}, at{p.x + f.x, p.y + f.y, p.z + f.z}, up{0.0f, 1.0f, 0.0f};
    D3DXMatrixLookAtLH(&view.view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&view.projection, 1.0f, static_cast<float>(kOverlayW) / kOverlayH, 0.1f, 100.0f);
    DevirSetView(view);

    Bands();
    const std::vector<std::uint32_t> before = Picture();
    AdsrEnvelope_t env(1.0f, 1.0f);
    AdsrEnvelope_SetTimes(env, 0.0, 0.0, 10.0, 0.0);
    DevirStartFlash(env, 0xFFFFFFFFu);
    DevirSetFrameStep(0.5, false);
    DevirDrawScreenFlash();
    const std::vector<std::uint32_t> seen = Picture();
    const std::size_t centre = (kOverlayH / 2) * kOverlayW + kOverlayW / 2;
    EXPECT_NE(before[centre], 0xFFFFFFu);
    EXPECT_EQ(OverlayDistance(seen[centre], 0xFFFFFFu), 0) << std::hex << seen[centre] << " from " << before[centre];
}

TEST_F(ScreenOverlaysGlTest, ADistortionTrailShiftsThePixelsUnderItAndLeavesTheRest) {
    ScreenInit();
    ScreenCreateBuffers(SCREEN_GROUP_FRONT_COPY);
    ScreenBeginFrame();
    ScreenClearFrontCopyMade();  // as after a present: this frame copies afresh
    RenderUseDefaultTargets();
    ASSERT_NE(ScreenGetSurface(SCREEN_FRONT_COPY), nullptr);
    ASSERT_TRUE(CameraAdd(new Camera_c("trail")));
    ASSERT_TRUE(CameraActivate("trail", 0.0));
    CameraUpdate(0.0);
    // Identity view and projection: the trail's points are clip positions.
    DevirView_t view;
    platform::D3DXMatrixIdentity(&view.view);
    platform::D3DXMatrixIdentity(&view.projection);
    DevirSetView(view);
    DevirLightingKey_t* light = DevirGetLightState();
    ASSERT_NE(light, nullptr);
    const float blue = light->cDiffuse[2];
    light->cDiffuse[2] = 1.0f;  // full strength

    Bands();
    const std::vector<std::uint32_t> before = Picture();
    // One quad over x -0.5 … 0.5, y -0.5 … 0.5: pixels 64 … 191 by 48 … 143.
    DevirTrailNode_t second;
    second.first[0] = 0.5f, second.first[1] = -0.5f, second.first[2] = 0.5f;
    second.second[0] = 0.5f, second.second[1] = 0.5f, second.second[2] = 0.5f;
    second.strength = 1.0f;
    DevirTrailNode_t head;
    head.next = &second;
    head.first[0] = -0.5f, head.first[1] = -0.5f, head.first[2] = 0.5f;
    head.second[0] = -0.5f, head.second[1] = 0.5f, head.second[2] = 0.5f;
    head.strength = 1.0f;
    DevirTrailOwner_c owner;
    ASSERT_TRUE(DevirAddDistortionTrail(&owner, &head));
    DevirDrawDistortionTrails();
    light->cDiffuse[2] = blue;
    EXPECT_EQ(owner.TrailRefs(), 0) << "a drawn trail drops its reference";
    const std::vector<std::uint32_t> seen = Picture();
    ScreenReleaseBuffers();

    // The strip samples the copy a hundredth of the screen to the right and
    // down (about two pixels across the vertical bands, through the
    // half-size copy) and doubles it with its grey: under it, the column left
    // of each band edge already shows the next band; four pixels left of the
    // edge still show their own.
    auto lit = [](std::uint32_t c) {
        std::uint32_t out = 0;
        for (int s = 0; s < 24; s += 8) {
            const std::uint32_t v = ((c >> s) & 255) * 176 * 2 / 255;
            out |= (v > 255 ? 255 : v) << s;
        }
        return out;
    };
    int outsideChanged = 0, shiftedWrong = 0, keptWrong = 0;
    for (std::uint32_t y = 0; y < kOverlayH; ++y)
        for (std::uint32_t x = 0; x < kOverlayW; ++x) {
            const std::size_t i = y * kOverlayW + x;
            const bool inside = x >= 64 && x < 192 && y >= 48 && y < 144;
            const bool edge = x >= 62 && x <= 193 && y >= 46 && y <= 145;
            if (!edge && !inside) outsideChanged += OverlayDistance(seen[i], before[i]) > 1;
            if (!inside || y < 52 || y > 140) continue;
            for (std::uint32_t bandEdge = 96; bandEdge < 192; bandEdge += 32) {
                if (x == bandEdge - 1) shiftedWrong += OverlayDistance(seen[i], lit(before[i + 1])) > 4;
                if (x == bandEdge - 4) keptWrong += OverlayDistance(seen[i], lit(before[i])) > 4;
            }
        }
    EXPECT_EQ(outsideChanged, 0) << "pixels outside the trail changed";
    EXPECT_EQ(shiftedWrong, 0) << "pixels under the trail not taken from their right";
    EXPECT_EQ(keptWrong, 0) << "pixels under the trail away from an edge not kept";
    const std::size_t probe = 100 * kOverlayW + 95;
    EXPECT_NE(seen[probe], lit(before[probe])) << "the trail changed nothing at the band edge";
}

}  // namespace screen_overlays_gl_test
