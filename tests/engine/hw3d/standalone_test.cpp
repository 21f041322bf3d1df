/*
 * Runs the manager's whole life on the null Direct3D 9 device: creation, refusal of modes and old
 * hardware, device loss, mode changes and teardown. Each test starts from Manager::init() in the
 * fixture and then calls init() and initRender(), in that order, before it uses the device. The
 * null device supplies the faults, such as a lost device, a refused Reset or poor capabilities.
 * Results are read from return values, captured log records, reference counts and a virtual clock
 * that measures the waits between reset attempts.
 */
#include "engine/hw3d/focus.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/hw3d/manager.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"
#include "platform/dinput/input_feed.h"
#include "platform/win/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

// Callbacks in the order they arrive, shared by the probes and emptied in SetUp. The order
// matters, because "lost" has to come before "reset".
std::vector<std::string> g_focus;

// Constructing a probe is all the test does to receive the callbacks; it is never handed to the
// manager by hand. It must stay alive while the device is lost and reset.
struct FocusProbe : IHW3DFocus {
    void onDeviceLost(bool all) override { g_focus.push_back(all ? "lost all" : "lost"); }
    void onDeviceReset() override { g_focus.push_back("reset"); }
};

// Brings up a manager without a device; each test decides when, and with which parameters, the
// device is made. The log capture is a member, so it exists before SetUp runs and also sees
// messages from there.
class Hw3dStandalone : public ::testing::Test {
protected:
    void SetUp() override {
        zv::setLogLevel(zv::LOG_DEBUG, nullptr);
        null::reset();
        g_focus.clear();
        // With the virtual clock the reset loop's seconds pass without real waiting and can be
        // compared exactly.
        platform::useVirtualClock(true);
        param.width = param.width2 = 128;
        param.height = param.height2 = 128;
        param.colorFormat = 1;
        param.depthFormat = 4;
        ASSERT_TRUE(Manager::init(128, 128));
        m = ManagerImpWinDx9::instance();
    }
    void TearDown() override {
        // Some tests have already called term() themselves, so a second call must do no harm. The
        // device count afterwards catches a reference leaked by whichever test ran.
        Manager::term();
        platform::useVirtualClock(false);
        EXPECT_EQ(null::live_devices(), 0);
    }
    // Only differences between two readings are used, in milliseconds.
    std::uint32_t now() { return platform::timeGetTime(); }

    initHw3dParam param;
    ManagerImpWinDx9* m = nullptr;
    testing_support::LogCapture log;
};

TEST_F(Hw3dStandalone, InitAndInitRenderMakeTheDeviceAndItsObjects) {
    ASSERT_TRUE(m->init());
    // The constant count is already known after init(), before initRender() is called.
    EXPECT_EQ(m->vertexShaderConstants(), null::default_caps().MaxVertexShaderConst);
    ASSERT_TRUE(m->initRender(param));
    IDirect3DDevice9* device = m->device();
    ASSERT_NE(device, nullptr);
    // The manager's, the constant cache's, the quad index buffer's and the debug
    // sphere's index buffer's.
    EXPECT_EQ(null::ref_count(device), 4u);
    EXPECT_TRUE(m->supportsDF16());
    EXPECT_FALSE(m->supportsNullTargetD16());
    EXPECT_TRUE(m->presentParameters().Windowed);
    EXPECT_EQ(m->presentParameters().AutoDepthStencilFormat, D3DFMT_D24S8);
    // 0x80000000 is D3DPRESENT_INTERVAL_IMMEDIATE: presenting does not wait for the vertical
    // blank.
    EXPECT_EQ(m->presentParameters().PresentationInterval, 0x80000000u);
    RenderTargetDx* main = m->getRenderTarget();
    EXPECT_EQ(main->getWidth(), 128u);
    EXPECT_NE(main->depthSurface(), nullptr);
    EXPECT_EQ(main->getFormat(), FORMAT_RT_A8R8G8B8);
    // The white texture: level 0 all 0xFF, one level as far as sampling goes.
    const TextureDx* white = Manager::getWhiteTexture();
    ASSERT_NE(white, nullptr);
    ASSERT_NE(white->d3dTexture(), nullptr);
    EXPECT_EQ(white->levels, 1u);
    EXPECT_GT(white->d3dTexture()->GetLevelCount(), 1u);
    IDirect3DSurface9* level0 = nullptr;
    // GetSurfaceLevel adds a reference that the test has to give back, or the surface would keep
    // the device alive and the count after term() would not reach zero.
    ASSERT_EQ(static_cast<IDirect3DTexture9*>(white->d3dTexture())->GetSurfaceLevel(0, &level0), D3D_OK);
    const auto bytes = null::read_back(level0);
    level0->Release();
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(64, 0xFF));
    EXPECT_NE(m->quadIndexBuffer(), nullptr);
    // The light data holds the manager's own record: a directional light with
    // black colours, radius 1 and outer radius 10.
    const LightContext* light = &m->defaultLight();
    ASSERT_NE(light, nullptr);
    // The context points at the manager's own record instead of holding a copy, so the address
    // itself is compared.
    EXPECT_EQ(light->light, &m->defaultLightRecord());
    EXPECT_EQ(light->light->type, 1u);
    EXPECT_EQ(light->light->falloff, 2u);
    EXPECT_EQ(light->light->outerRadius, 10.0f);
    EXPECT_EQ(light->light->diffuse[3], 1.0f);
    // Light data made for a caller gets a context of its own with no light in it, so filling it
    // cannot disturb the default light.
    auto fresh = m->createLightHwData();
    EXPECT_EQ(fresh->context()->light, nullptr);
    EXPECT_NE(fresh->context(), light);
    // Declarations made for the caller are not the manager's listed ones.
    const VertexDeclaration::Record table[] = {{0, 1, 0, 0}, {12, 5, 8, 0}, {0xFFFFFFFFu, 0, 0, 0}};
    auto declaration = m->createVertexDeclaration(table);
    EXPECT_EQ(declaration->stride(), 16u);
    EXPECT_EQ(declaration->elementCount(), 2u);
    EXPECT_EQ(m->createEmptyVertexDeclaration()->elementCount(), 0u);
    // Through the base, the statistics are the manager's own.
    m->previousCounters[0] = 5;
    m->previousCounters[1] = 7;
    EXPECT_EQ(static_cast<ManagerImp&>(*m).getStatistics().primitives, 12u);
    // A shadow-map target with a 'DF16' depth texture.
    auto shadow = m->createRenderTarget(32, 32, FORMAT_RT_NONE, DEPTH_TEXTURE);
    ASSERT_NE(shadow, nullptr);
    D3DSURFACE_DESC desc{};
    shadow->depthSurface()->GetDesc(&desc);
    // The format follows from the DF16 support checked above; the target has no colour format,
    // just a depth texture.
    EXPECT_EQ(desc.Format, D3DFMT_DF16);
    auto cube = m->createCubeRenderTarget(16, FORMAT_RT_A8R8G8B8, DEPTH_NONE);
    ASSERT_NE(cube, nullptr);
    EXPECT_TRUE(cube->isCube());
    // A format value the manager does not accept gives a null pointer, so callers have to check
    // the result.
    EXPECT_EQ(m->createRenderTarget(8, 8, 5, DEPTH_NONE), nullptr);
    // Both targets are given up before term(), because the checks after it want no live device and
    // no complaint about leftover textures.
    shadow.reset();
    cube.reset();
    // Teardown gives back both references once: the device goes.
    Manager::term();
    EXPECT_EQ(null::live_devices(), 0);
    EXPECT_FALSE(log.has(zv::LOG_ERROR, u"HW3D", u"Texture list not empty. See log.\n"));
}

TEST_F(Hw3dStandalone, RefusedModesAndOldDevices) {
    ASSERT_TRUE(m->init());
    initHw3dParam sixteen = param;
    // This format is turned down with a report in the log, and no device may be left behind.
    sixteen.colorFormat = 2;
    EXPECT_FALSE(m->initRender(sixteen));
    EXPECT_TRUE(log.has(zv::LOG_REPORT, u"HW3D", u"Windows version support only bitsPerPixel==32."));
    EXPECT_EQ(null::live_devices(), 0);

    // The messages are listed in the order they must appear: vertex shader, pixel shader, then the
    // summary. Both shader versions are checked even when the first one already fails, as the
    // third case shows.
    struct Case {
        DWORD vs, ps;
        std::vector<std::u16string> messages;
    } cases[] = {
        {D3DVS_VERSION(1, 1), D3DPS_VERSION(3, 0), {u"Old vertex shader.", u"checkDevice failed. Old videocard."}},
        {D3DVS_VERSION(3, 0), D3DPS_VERSION(1, 4), {u"Old pixel shader.", u"checkDevice failed. Old videocard."}},
        {D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 1),
         {u"Old vertex shader.", u"Old pixel shader.", u"checkDevice failed. Old videocard."}},
    };
    for (const Case& c : cases) {
        D3DCAPS9 caps = null::default_caps();
        caps.VertexShaderVersion = c.vs;
        caps.PixelShaderVersion = c.ps;
        null::set_caps(caps);
        // Clearing the records keeps the messages of one case out of the next.
        log.records.clear();
        EXPECT_FALSE(m->initRender(param));
        std::vector<std::u16string> got;
        // Fatal records alone are compared, so other messages may come and go without breaking the
        // test.
        for (const auto& r : log.records)
            if (r.level == zv::LOG_FATAL) got.push_back(r.text);
        EXPECT_EQ(got, c.messages);
        EXPECT_EQ(null::live_devices(), 0);  // released
        // The pointer must be cleared along with the release, since the next case calls
        // initRender() on the same manager.
        EXPECT_EQ(m->device(), nullptr);
    }
}

TEST_F(Hw3dStandalone, DeviceLossIsMendedByTheResetLoop) {
    ASSERT_TRUE(m->init());
    ASSERT_TRUE(m->initRender(param));
    FocusProbe probe;
    EXPECT_TRUE(m->handleDeviceLoss());  // nothing lost
    // With 1, the first handleDeviceLoss() still finds the device lost and returns false without
    // telling the probe; the following call gets as far as the reset.
    null::lose_device(1);
    EXPECT_FALSE(m->handleDeviceLoss());  // still lost
    EXPECT_TRUE(g_focus.empty());
    // Not reset yet, and a default-pool target blocks the first two resets.
    auto blocker = std::make_unique<RenderTargetDx>();
    ASSERT_TRUE(blocker->initSurface(8, 8, FORMAT_RT_A8R8G8B8, DEPTH_NONE, 0));
    // This single refusal accounts for the whole second measured below. The target adds no further
    // delay: its surface is released for the reset and made again afterwards.
    null::fail_next("Reset", D3DERR_DEVICELOST);
    const std::uint32_t before = now();
    EXPECT_TRUE(m->handleDeviceLoss());
    EXPECT_EQ(now() - before, 1000u);  // one failed attempt, one second
    // One "lost" and one "reset" arrive although Reset was tried twice, so listeners are not told
    // about each attempt. The plain "lost" means the flag was false.
    EXPECT_EQ(g_focus, (std::vector<std::string>{"lost", "reset"}));
    ASSERT_NE(m->getRenderTarget()->colourSurface(), nullptr);  // the back buffer again
    EXPECT_NE(blocker->colourSurface(), nullptr);  // made again from its parameters

    // Five refusals: the loop gives up after five seconds.
    null::lose_device(0);
    blocker->releaseSurfaces();
    g_focus.clear();
    for (int i = 0; i < 5; ++i) null::fail_next("Reset", D3DERR_DEVICELOST);
    initHw3dParam bigger = param;
    bigger.width = 256;
    const std::uint32_t start = now();
    // fail_next holds one answer: the later attempts succeed unless blocked.
    blocker->initSurface(8, 8, FORMAT_RT_A8R8G8B8, DEPTH_NONE, 0);
    IDirect3DSurface9* held = blocker->colourSurface();
    // Reset fails while a default-pool surface is alive. The extra reference keeps this one alive
    // even after its target lets go, so each attempt is refused: 5 x 1000 ms = 5000 ms.
    held->AddRef();
    EXPECT_FALSE(m->resetMode(bigger));
    EXPECT_EQ(now() - start, 5000u);
    // With the held reference and the target's surfaces gone nothing blocks Reset, and the same
    // manager can still change mode after having given up once.
    held->Release();
    blocker->releaseSurfaces();
    EXPECT_TRUE(m->resetMode(bigger));
    EXPECT_EQ(m->getRenderTarget()->getWidth(), 256u);
}

TEST_F(Hw3dStandalone, TermReportsLeftoverBuffersOnceAndAnisotropyIsHeld) {
    ASSERT_TRUE(m->init());
    ASSERT_TRUE(m->initRender(param));
    // The request is held between 1 and the device's maximum, and the value actually used is
    // returned: 0 gives 1, and 64 gives the capability's limit.
    EXPECT_EQ(m->setAnisotropy(0), 1);
    EXPECT_EQ(m->setAnisotropy(64), static_cast<std::int32_t>(null::default_caps().MaxAnisotropy));
    // Neither buffer is destroyed by the test. term() has to report the two in a single message
    // and still let the device go.
    IndexBuffer* a = createIndexBuffer(6, false, false);
    IndexBuffer* b = createIndexBuffer(6, true, false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Manager::term();
    EXPECT_EQ(log.count(u"render buffers not cleared properly"), 1);
    EXPECT_EQ(null::live_devices(), 0);
}

}  // namespace

TEST_F(Hw3dStandalone, TheFirstPresentAfterInitRenderChecksTheWindowSizeOnce) {
    // Matches the start of the text alone, so a message with unexpected sizes is counted too; the
    // exact wording is compared separately.
    const auto mismatches = [this] {
        int n = 0;
        for (const auto& r : log.records) n += r.text.starts_with(u"Bad main window size");
        return n;
    };
    struct Case {
        LONG width, height;
        const char16_t* text;  // null: no message
    };
    // The texts are compared whole, so their missing and doubled spaces must match the logged
    // message. In the second case the window is 100 wide against a render width of 128; in the
    // third only the height differs.
    const Case cases[] = {
        {128, 128, nullptr},
        {100, 128, u"Bad main window sizerenderX=128  hwndX=100 renderY=128  hwndY=128"},
        {128, 90, u"Bad main window sizerenderX=128  hwndX=128 renderY=128  hwndY=90"},
    };
    for (const Case& c : cases) {
        // The size is checked once after initRender(), so a used manager would stay silent. The
        // first case takes the manager made in SetUp, recognised by the address of its array
        // element.
        if (&c != cases) {  // a fresh manager for every case
            Manager::term();
            ASSERT_TRUE(Manager::init(128, 128));
            m = ManagerImpWinDx9::instance();
        }
        InputFeed::instance().setClientSize(c.width, c.height);
        ASSERT_TRUE(m->init());
        ASSERT_TRUE(m->initRender(param));
        // Messages from start-up are dropped, so what is counted comes from the two present()
        // calls.
        log.records.clear();
        m->present();
        m->present();  // checked once only
        EXPECT_EQ(mismatches(), c.text ? 1 : 0) << c.width << "x" << c.height;
        if (c.text) EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", c.text));
    }
    // The input feed is a singleton; without this the last case's 128 x 90 would carry over into
    // later tests.
    InputFeed::instance().setClientSize(0, 0);
}
