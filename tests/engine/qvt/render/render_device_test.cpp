/*
 * Brings the Direct3D renderer up, changes its mode and shuts it down against a null device that
 * logs the calls it receives. A test first shapes the null adapter (modes, caps, depth formats,
 * forced failures), because startup reads these, then calls start and compares the chosen mode,
 * the index in g_r_screen_resolution and the logged calls with what it expects. The mode index,
 * the device pointer and the null device's settings are globals, so a test that starts twice has
 * to shut down and set them again in between. RenderShutdown leaves one device reference in the
 * shader-constant cache, which hw3d::Manager::term gives back.
 */
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_resources.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include "platform/d3d9/video_memory.h"
#include "platform/font/display_gamma.h"

#include <cmath>

using namespace platform;
using render_test::RenderTest;
namespace null = platform::d3d9null;

namespace {

// An empty request has no size of its own, so the table decides. Sorted and without 320 x 240, the
// table begins with 800 x 600 at index 0 and 1024 x 768 at index 1, which is the index expected
// below.
TEST_F(RenderTest, AnEmptyRequestTakesTheModeTableEntryOf1024x768) {
    // Modes below 640 x 480 and repeats stay out of the table; it is sorted.
    null::set_adapter_modes({{1280, 1024, 60, D3DFMT_X8R8G8B8},
                             {320, 240, 60, D3DFMT_X8R8G8B8},
                             {1024, 768, 60, D3DFMT_X8R8G8B8},
                             {1024, 768, 75, D3DFMT_X8R8G8B8},
                             {800, 600, 60, D3DFMT_X8R8G8B8},
                             {800, 600, 60, D3DFMT_X8R8G8B8}});
    ASSERT_TRUE(start(0, 0, false));
    EXPECT_EQ(g_r_screen_resolution, 1);
    const RenderMode_t* m = RenderGetVideoMode();
    EXPECT_EQ(m->width, 1024);
    EXPECT_EQ(m->height, 768);
    EXPECT_EQ(m->windowed, 0);
    EXPECT_EQ(m->depthFormat, static_cast<std::uint32_t>(D3DFMT_D24S8));
    int listed = 0;
    // The display-mode list is not the table: its count of 20 is reached only with 320 x 240
    // included, as 1280, 320, 1024 at 60, 1024 at 75 and 800 make the five modes.
    for (RenderModeNode_t* n = RenderGetDisplayModes(); n; n = n->next) ++listed;
    EXPECT_EQ(listed, 20);  // five modes (the repeat left out), four depth formats each
}

TEST_F(RenderTest, AnIndexPastTheTableBecomesTheLastAndIsWrittenBack) {
    // The null adapter's default modes give a table ending at index 5, 1920 wide, so 40 is clamped
    // to 5 and the global itself is changed, not just a local copy.
    g_r_screen_resolution = 40;
    ASSERT_TRUE(start(0, 0, false));
    EXPECT_EQ(g_r_screen_resolution, 5);
    EXPECT_EQ(RenderGetVideoMode()->width, 1920);
}

TEST_F(RenderTest, WithoutA1024x768EntryTheNearestIsTaken) {
    // 1152 x 864 is 128 and 96 away from 1024 x 768, while 800 x 600 is 224 and 168 away, so the
    // larger mode wins.
    null::set_adapter_modes({{800, 600, 60, D3DFMT_X8R8G8B8}, {1152, 864, 60, D3DFMT_X8R8G8B8}});
    ASSERT_TRUE(start(0, 0, false));
    EXPECT_EQ(RenderGetVideoMode()->width, 1152);
    RenderShutdown();
    null::set_adapter_modes({{320, 200, 60, D3DFMT_X8R8G8B8}});
    // The first start wrote its choice into the index. Resetting it to -1 lets the second start
    // begin without a stored choice, and with 320 x 200 as the only mode there is no table entry
    // to fall back on.
    g_r_screen_resolution = -1;
    EXPECT_FALSE(start(0, 0, false));
    EXPECT_EQ(log.count(u"no full-screen display mode of 640 x 480 or more"), 1);
}

TEST_F(RenderTest, AFailingRequestWalksDownTheTable) {
    // Each attempt tries hardware, then software vertex processing.
    for (int i = 0; i < 4; ++i) null::fail_next("CreateDevice", D3DERR_NOTAVAILABLE);
    // Four refusals use up two attempts of two calls each, so the third attempt, entry 3,
    // succeeds. Table entries are full-screen modes, which is why windowed ends as 0 although a
    // window was asked for.
    ASSERT_TRUE(start(800, 600, true));
    EXPECT_EQ(g_r_screen_resolution, 3);  // the request, then entry 4, then entry 3
    EXPECT_EQ(RenderGetVideoMode()->width, 1280);
    EXPECT_EQ(RenderGetVideoMode()->height, 720);
    EXPECT_EQ(RenderGetVideoMode()->windowed, 0);
    RenderShutdown();
    // Twelve refusals are six attempts, enough for the request and entries 4 down to 0. Start then
    // gives up, with the index left at the last entry tried.
    for (int i = 0; i < 12; ++i) null::fail_next("CreateDevice", D3DERR_NOTAVAILABLE);
    EXPECT_FALSE(start(800, 600, true));
    EXPECT_EQ(g_r_screen_resolution, 0);
}

TEST_F(RenderTest, NoDepthFormatIsFatal) {
    null::set_depth_formats({});
    // The statement runs in a child process, so the fatal exit leaves this one alive. The message
    // is a regular expression, hence the escaped parentheses and full stop.
    EXPECT_DEATH(start(0, 0, false), "No valid depth/stencil format found in RenderInit\\(\\)\\.");
}

TEST_F(RenderTest, DevicesWithoutNonPowerOfTwoTexturesAreRefused) {
    D3DCAPS9 caps = null::default_caps();
    caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
    null::set_caps(caps);
    EXPECT_FALSE(start(800, 600, true));
    // A refused start still leaves the shader-constant cache holding its device reference.
    // Manager::term has to drop it before the count can reach zero.
    EXPECT_EQ(null::live_devices(), 1);  // only the shader-constant cache still holds one
    hw3d::Manager::term();
    EXPECT_EQ(null::live_devices(), 0);
    // POW2 together with NONPOW2CONDITIONAL means that other sizes work under restrictions, and
    // this is enough for startup to accept the device.
    caps.TextureCaps |= D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    null::set_caps(caps);
    EXPECT_TRUE(start(800, 600, true));
}

TEST_F(RenderTest, MissingBlendFactorsAreRemappedToOne) {
    D3DCAPS9 caps = null::default_caps();
    caps.SrcBlendCaps &= ~D3DPBLENDCAPS_BLENDFACTOR;
    caps.DestBlendCaps &= ~D3DPBLENDCAPS_INVSRCALPHA;
    null::set_caps(caps);
    // The capture begins before start because the unsupported modes are reported during startup.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(start(800, 600, true));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("qx:render - unsupported src blend mode: D3DBLEND_BLENDFACTOR\n"), std::string::npos);
    EXPECT_NE(out.find("qx:render - unsupported dst blend mode: D3DBLEND_INVSRCALPHA\n"), std::string::npos);
    EXPECT_NE(out.find("[Info] Disable FSAA mode from qvt.ini, hsample 2.0, vsample 2.0"), std::string::npos);
    EXPECT_EQ(RenderRemapSrcBlend(D3DBLEND_BLENDFACTOR), D3DBLEND_ONE);
    // Source and destination factors are remapped separately: INVSRCALPHA is missing only as a
    // destination factor, so as a source it passes through unchanged.
    EXPECT_EQ(RenderRemapSrcBlend(D3DBLEND_INVSRCALPHA), D3DBLEND_INVSRCALPHA);
    DWORD dest = 0;
    // Direct3D's own default for the destination blend is ZERO, so reading ONE here shows that
    // startup set this state through the remap.
    g_pD3DDevice->GetRenderState(D3DRS_DESTBLEND, &dest);
    EXPECT_EQ(dest, static_cast<DWORD>(D3DBLEND_ONE));
}

TEST_F(RenderTest, PresentationFollowsVsyncMultisamplingAndAdapter) {
    struct Case {
        bool vsync;
        std::int32_t fsaa;
        bool fourSamples;
        const char* perfHud;
        const char* expected;
    };
    // The second case asks for multisampling on an adapter without four samples and gets ms=0; the
    // third has them and gets ms=4. The last shows that the adapter with the PerfHUD name is
    // picked over adapter 0, with another device type.
    const Case cases[] = {
        {false, 0, false, nullptr, "CreateDevice(0, 1, 0x52) 800x600 ms=0 interval=0x80000000"},
        {true, 2, false, nullptr, "CreateDevice(0, 1, 0x52) 800x600 ms=0 interval=0x0"},
        {false, 2, true, nullptr, "CreateDevice(0, 1, 0x52) 800x600 ms=4 interval=0x80000000"},
        {false, 0, false, "NVIDIA PerfHUD", "CreateDevice(1, 2, 0x52) 800x600 ms=0"},
    };
    for (const Case& c : cases) {
        // The null device is reset before the case's settings are made, so nothing set for one
        // case carries over to the next.
        null::reset();
        null::set_multisample4(c.fourSamples);
        if (c.perfHud) null::set_adapter_identifier(1, c.perfHud);
        // The request is filled in by hand because start takes only a size and a windowed flag,
        // not vsync or multisampling.
        RenderModeRequest_t request;
        request.width = 800;
        request.height = 600;
        request.vsync = c.vsync;
        request.multisample = c.fsaa == 2;
        RenderSetModeRequest(&request);
        ASSERT_TRUE(RenderInit());
        EXPECT_GE(find(c.expected), 0) << c.expected;
        EXPECT_EQ(RenderGetMultisampleType(), c.fourSamples ? D3DMULTISAMPLE_4_SAMPLES : D3DMULTISAMPLE_NONE);
        RenderShutdown();
        // Without this the shader-constant cache would keep the finished case's device alive into
        // the next one.
        hw3d::Manager::term();
    }
}

TEST_F(RenderTest, DeviceReferencesReachZeroExactlyOnce) {
    ASSERT_TRUE(start(800, 600, true));
    IDirect3DDevice9* device = g_pD3DDevice;
    EXPECT_EQ(null::ref_count(device), 2u);  // creation and the shader-constant cache
    RenderShutdown();
    EXPECT_EQ(null::ref_count(device), 1u);
    // The log is searched for the release that reaches zero: none may appear after RenderShutdown
    // and exactly one after term, so an early or a doubled final release shows up here.
    EXPECT_EQ(null::count_calls("Release(" + null::name_of(device) + ") -> 0"), 0);
    hw3d::Manager::term();
    EXPECT_EQ(null::count_calls("Release(" + null::name_of(device) + ") -> 0"), 1);
    EXPECT_EQ(null::live_devices(), 0);
    EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), 0);
}

TEST_F(RenderTest, AWindowedModeFiresTheEventAndPlacesTheWindowOnScreen) {
    // Static storage lets the lambda below use the vector without a capture. It is cleared because
    // it would outlive one run of a repeated test.
    static std::vector<RenderMode_t> fired;
    fired.clear();
    RenderWindowedEvent().Add([](const RenderMode_t* m) { fired.push_back(*m); });
    ASSERT_TRUE(start(2500, 700, true));  // wider than the screen
    // The listener is removed as soon as start returns, so it isn't called for mode changes in
    // later tests.
    RenderWindowedEvent().ReleaseList();
    ASSERT_GE(fired.size(), 1u);
    EXPECT_EQ(fired[0].width, 1920);
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(r.left, 0);  // the frame would start left of the screen
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE), static_cast<LONG>(WS_EX_WINDOWEDGE));
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1920);
    EXPECT_FALSE(IsWindowVisible(window));  // hidden until the application shows it
}

TEST_F(RenderTest, ChangingTheModeBySize) {
    ASSERT_TRUE(start(800, 600, true));
    // Zero for both sizes keeps the present 800 x 600 and only leaves the window.
    ASSERT_TRUE(RenderChangeVideoMode(0, 0, false));  // nearest full-screen D24S8 mode
    EXPECT_EQ(RenderGetVideoMode()->width, 800);
    EXPECT_EQ(RenderGetVideoMode()->windowed, 0);
    ASSERT_TRUE(RenderChangeVideoMode(300, 200, true));  // too small: 640 x 480
    EXPECT_EQ(RenderGetVideoMode()->width, 640);
    EXPECT_EQ(RenderGetVideoMode()->windowed, 1);
    EXPECT_FALSE(RenderChangeVideoMode(1000, 700, false));  // no such display mode
    // The toggle yields 640, so the refused change to 1000 x 700 above left the current mode
    // untouched.
    RenderWindowModeToggleEvent().Call(false);
    EXPECT_EQ(RenderGetVideoMode()->windowed, 0);
    EXPECT_EQ(RenderGetVideoMode()->width, 640);
}

TEST_F(RenderTest, DXAssertReportsTheResultText) {
    struct Case {
        HRESULT hr;
        std::u16string text;
    };
    // Known codes print their name and text, others the code in hexadecimal and as a signed
    // decimal: 0x88760999 has its top bit set and so comes out negative. 0x1234 isn't a failure
    // code but is reported all the same.
    const Case cases[] = {
        {D3DERR_OUTOFVIDEOMEMORY, u"r.cpp(12) : DXAssert() failed, D3DERR_OUTOFVIDEOMEMORY (Out of video memory)"},
        {E_INVALIDARG,
         u"r.cpp(12) : DXAssert() failed, E_INVALIDARG (An invalid parameter was passed to the returning function)"},
        {0x1234, u"r.cpp(12) : DXAssert() failed, code=0x00001234 (4660)"},
        {static_cast<HRESULT>(0x88760999u), u"r.cpp(12) : DXAssert() failed, code=0x88760999 (-2005530215)"},
    };
    for (const Case& c : cases) {
        log.records.clear();
        RenderDXAssert("call", "r.cpp", 12, c.hr, -1, -1);
        EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", c.text)) << c.hr;
    }
}

TEST_F(RenderTest, GammaRampFollowsTheCurveAndSmallChangesDoNothing) {
    ASSERT_TRUE(start(0, 0, false));  // full screen: the ramp goes to the device
    const int before = null::count_calls("SetGammaRamp");
    // A step of 0.005 from the gamma in force is too small to count, so no ramp is sent.
    RenderApplyGamma(false, 1.005f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(null::count_calls("SetGammaRamp"), before);
    RenderApplyGamma(false, 1.5f, 0.5f, -2.0f, 0.0f);
    EXPECT_EQ(null::count_calls("SetGammaRamp"), before + 1);
    // The values are the same as in the call before; the true flag alone makes the ramp go out
    // again.
    RenderApplyGamma(true, 1.5f, 0.5f, -2.0f, 0.0f);
    EXPECT_EQ(null::count_calls("SetGammaRamp"), before + 2);
    const D3DGAMMARAMP ramp = null::device_gamma_ramp();
    for (int i : {0, 1, 64, 128, 254, 255}) {
        // Each channel's gamma is the base plus its own offset: red 1.5 + 0.5 = 2.0, blue 1.5 + 0
        // = 1.5. Green would be 1.5 - 2.0 = -0.5 and is held at 0.5. For red, entry 64 is the
        // square root of 64/255 times 65535, cut to 32831.
        EXPECT_EQ(ramp.red[i], static_cast<WORD>(std::pow(i / 255.0, 1.0 / 2.0) * 65535.0)) << i;
        EXPECT_EQ(ramp.green[i], static_cast<WORD>(std::pow(i / 255.0, 1.0 / 0.5) * 65535.0)) << i;
        EXPECT_EQ(ramp.blue[i], static_cast<WORD>(std::pow(i / 255.0, 1.0 / 1.5) * 65535.0)) << i;
    }
    // In a window the desktop takes it.
    ASSERT_TRUE(RenderChangeVideoMode(800, 600, true));
    RenderApplyGamma(true, 2.0f, 0.0f, 0.0f, 0.0f);
    WORD desktop[3 * 256];
    HDC dc = GetDC(window);
    GetDeviceGammaRamp(dc, desktop);
    ReleaseDC(window, dc);
    // The ramp is three runs of 256 words, red first, so index 128 is the middle of the red curve.
    EXPECT_EQ(desktop[128], static_cast<WORD>(std::pow(128 / 255.0, 0.5) * 65535.0));
}

TEST_F(RenderTest, VideoMemoryFromTheControllers) {
    // The shift turns megabytes into bytes. The largest controller counts, not the sum: 64 and 512
    // give 512, not 576.
    SetVideoControllerMemory(S_OK, {64ull << 20, 512ull << 20});
    EXPECT_EQ(RenderVideoMemoryMB(), 512);
    SetVideoControllerMemory(S_OK, {});
    EXPECT_EQ(RenderVideoMemoryMB(), 0);
    SetVideoControllerMemory(E_FAIL, {});
    // A failed query answers 128, unlike a query that succeeds but finds no controller, which
    // answers 0.
    EXPECT_EQ(RenderVideoMemoryMB(), 128);
    // The controller list is global to the platform layer, so the test ends by leaving a plausible
    // one in place.
    SetVideoControllerMemory(S_OK, {256ull << 20});
}

}  // namespace
