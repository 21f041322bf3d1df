/*
 * Drives the Direct3D 9 manager against a null device that logs its calls as text, then compares
 * that text with what a state change should send. The fixture resets the device state and empties
 * the call log, and tests empty it again after their own preparation, so only the calls under test
 * are counted. Messages go to a separate log capture, which the stream and frame-order tests read.
 * The last test needs no device and feeds time stamps straight to the frame meter.
 */
#include "engine/hw3d/buffers.h"
#include "engine/hw3d/frame_meter.h"
#include "engine/hw3d/manager.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

class Hw3dFrame : public hw3d_test::BoundManagerTest {
protected:
    void SetUp() override {
        BoundManagerTest::SetUp();
        // A fatal assertion only leaves the function it stands in, so a failed base SetUp still
        // returns here; stop before the manager is used.
        if (HasFatalFailure()) return;
        m = ManagerImpWinDx9::instance();
        m->resetDeviceState();
        null::call_log().clear();
    }
    // Copies the log lines that start with the prefix, in call order; the empty default takes the
    // whole log.
    static std::vector<std::string> calls(const std::string& prefix = "") {
        std::vector<std::string> out;
        for (const std::string& line : null::call_log())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    // Spells a call as the null device logs it, state in decimal and value in hex, so expectations
    // compare as strings.
    static std::string rs(D3DRENDERSTATETYPE state, unsigned value) {
        char text[64];
        std::snprintf(text, sizeof text, "SetRenderState(%u, 0x%x)", static_cast<unsigned>(state), value);
        return text;
    }
    ManagerImpWinDx9* m = nullptr;
    testing_support::LogCapture log;
};

// Each row puts one word in force, empties the log, then sets the next word. Whole vectors are
// compared, so an extra call or another order fails too. From A2 to A3 only the destination blend
// differs and one call goes out; A1 to A1 sends none.
TEST_F(Hw3dFrame, AlphaAndDepthWordsSendOnlyWhatChanged) {
    using M = ManagerImpWinDx9;
    struct Case {
        std::uint32_t from, to;
        bool alpha;
        std::vector<std::string> sent;
    } cases[] = {
        {M::A0, M::A2, true, {rs(D3DRS_ALPHATESTENABLE, 1), rs(D3DRS_ALPHAREF, 1), rs(D3DRS_ALPHABLENDENABLE, 1)}},
        {M::A2, M::A0, true, {rs(D3DRS_ALPHATESTENABLE, 0), rs(D3DRS_ALPHABLENDENABLE, 0)}},
        {M::A2, M::A3, true, {rs(D3DRS_DESTBLEND, 2)}},
        {M::A0, M::A4, true, {rs(D3DRS_ALPHABLENDENABLE, 1), rs(D3DRS_SRCBLEND, 2)}},
        {M::A1, M::A1, true, {}},
        {M::D1, M::D3, false, {rs(D3DRS_ZWRITEENABLE, 0), rs(D3DRS_ZFUNC, 3)}},
        {M::D1, M::D2, false, {rs(D3DRS_ZWRITEENABLE, 0)}},
        {M::D2, M::D0, false, {rs(D3DRS_ZFUNC, 8)}},
    };
    for (const Case& c : cases) {
        if (c.alpha)
            m->applyAlphaWord(c.from);
        else
            m->applyDepthWord(c.from);
        null::call_log().clear();
        if (c.alpha)
            m->setAlphaWord(c.to);
        else
            m->setDepthWord(c.to);
        EXPECT_EQ(calls(), c.sent) << std::hex << c.from << " -> " << c.to;
    }
    // A0 after A2 keeps A2's reference in the word: the test is off.
    m->applyAlphaWord(M::A2);
    m->setAlphaWord(M::A0);
    // The low byte holds the alpha reference, 1 as sent for A2 in the first row.
    EXPECT_EQ(m->alphaWord() & 0xFF, 1u);
}

TEST_F(Hw3dFrame, TexturesBindOnceAndSampleByTheirLevels) {
    TextureDx oneLevel, chain;
    ASSERT_TRUE(oneLevel.init(4, 4, 1));
    // Zero levels asks Direct3D for the full chain: 4x4, 2x2 and 1x1.
    ASSERT_TRUE(chain.init(4, 4, 0));
    oneLevel.levels = 1;
    chain.levels = 3;
    oneLevel.mipFilter = chain.mipFilter = D3DTEXF_POINT;
    oneLevel.addressU = D3DTADDRESS_CLAMP;
    m->frameNumber = 7;
    null::call_log().clear();
    m->setTexture(2, &oneLevel);
    const std::string name = null::name_of(oneLevel.d3dTexture());
    // Sampler state 1 is the U address mode (3 is clamp) and 7 the mip filter. Both textures ask
    // for point, but the single level gets 0, none, while the chain below gets 1.
    EXPECT_EQ(calls(), (std::vector<std::string>{"SetTexture(2, " + name + ")", "SetSamplerState(2, 1, 0x3)",
                                                 "SetSamplerState(2, 7, 0x0)"}));
    EXPECT_EQ(oneLevel.lastBoundFrame, 7u);
    null::call_log().clear();
    m->frameNumber = 8;
    // Binding the same texture again sends nothing yet still stamps the frame, which the bound
    // count below relies on.
    m->setTexture(2, &oneLevel);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(oneLevel.lastBoundFrame, 8u);
    m->setTexture(2, &chain);
    EXPECT_EQ(calls(), (std::vector<std::string>{"SetTexture(2, " + null::name_of(chain.d3dTexture()) + ")",
                                                 "SetSamplerState(2, 1, 0x1)", "SetSamplerState(2, 7, 0x1)"}));
    null::call_log().clear();
    m->setTexture(2, nullptr);  // unbinds; the sampler cache stays
    EXPECT_EQ(calls(), (std::vector<std::string>{"SetTexture(2, null)"}));
    const auto stats = m->getStatistics();
    EXPECT_EQ(stats.textures, 2u);
    EXPECT_EQ(stats.boundTextures, 2u);  // both were bound in frame 8
    // Four bytes a texel: 64 for one 4x4 level, and 64 + 16 + 4 for the chain, 148 together.
    EXPECT_EQ(stats.textureBytes, 64u + (64u + 16u + 4u));
}

// Four of the five calls reach the device: the first, the one with a new offset, and both
// unbinding ones. The second repeats buffer and offset, so its new stride alone does not get it
// sent.
TEST_F(Hw3dFrame, StreamsAreFilteredUnlessUnbound) {
    VertexBufferDx buffer;
    ASSERT_TRUE(buffer.init(256, false));
    null::call_log().clear();
    m->setStreamSource(1, &buffer, 0, 16);
    m->setStreamSource(1, &buffer, 0, 32);  // the stride is not cached
    m->setStreamSource(1, &buffer, 16, 16);
    m->setStreamSource(1, nullptr, 0, 16);
    m->setStreamSource(1, nullptr, 0, 16);
    EXPECT_EQ(calls("SetStreamSource").size(), 4u);
    m->setVertexDeclaration(nullptr);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"passing null vertex declaration to implementation"));
}

TEST_F(Hw3dFrame, FrameSequenceIsReportedAndDoneAnyway) {
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(64, 64, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr),
              D3D_OK);
    // Set before the main target is taken from the back buffer, because the missing-clear message
    // expected below depends on there being a depth buffer.
    device->SetDepthStencilSurface(depth);
    RenderTargetDx* main = m->getRenderTarget();
    main->initFromBackBuffer();
    m->beginRender();
    EXPECT_TRUE(m->inFrame);
    EXPECT_EQ(m->frameNumber, 1u);
    EXPECT_EQ(calls("BeginScene").size(), 1u);
    // The comma closing the prefix keeps state 10, the maximum anisotropy, from matching longer
    // numbers.
    EXPECT_EQ(calls("SetSamplerState(5, 10,").size(), 1u);  // anisotropy for stages 0 to 5
    EXPECT_TRUE(calls("SetSamplerState(6, 10,").empty());
    m->beginRender();  // inside a frame
    EXPECT_EQ(log.count(u"Bad call onRender sequence"), 1);
    m->endRender();  // the back buffer has a depth buffer and nothing cleared it
    EXPECT_EQ(log.count(u"Screen not cleared!"), 1);
    // No frame is open any more, which gives the second sequence message.
    m->endRender();
    m->present();
    EXPECT_EQ(log.count(u"Bad call onRender sequence"), 2);
    log.records.clear();
    m->beginRender();
    // Clearing the colour alone is enough to keep the missing-clear message away.
    main->clear(CLEAR_COLOUR);
    m->endRender();
    m->present();
    EXPECT_TRUE(log.records.empty());
    // The call log was not emptied between the rounds, so the present after the faulty sequence
    // reached the device as well.
    EXPECT_EQ(calls("Present").size(), 2u);
    main->releaseSurfaces();
    depth->Release();
}

TEST(Hw3dFrameMeter, AveragesOverTheLastTwoSeconds) {
    FrameMeter meter;
    meter.update(1000);
    // One stamp makes no interval, so average and longest both answer 1 rather than 0.
    EXPECT_EQ(meter.average(), 1.0f);
    EXPECT_EQ(meter.longest(), 1u);
    // Eleven stamps now span 100 ms in ten intervals, hence 10.
    for (std::uint32_t t = 1010; t <= 1100; t += 10) meter.update(t);
    EXPECT_FLOAT_EQ(meter.average(), 10.0f);
    EXPECT_EQ(meter.longest(), 10u);
    meter.update(1150);  // a long frame
    EXPECT_EQ(meter.longest(), 50u);
    meter.update(3120);  // stamps older than 2,000 ms drop out: 1120 and before
    EXPECT_EQ(meter.stamps(), 2u);
    // Stamps 1150 and 3120 remain, a single interval of 1970 ms.
    EXPECT_FLOAT_EQ(meter.average(), 1970.0f);
    meter.update(6000);  // only the newest is left
    EXPECT_EQ(meter.stamps(), 1u);
    EXPECT_EQ(meter.average(), 1.0f);
    // Wrapping time: the difference is taken unsigned.
    FrameMeter wrap;
    wrap.update(0xFFFFFFF0u);
    wrap.update(0x00000004u);
    // 16 ms up to the wrap and 4 after it.
    EXPECT_FLOAT_EQ(wrap.average(), 20.0f);
    // More than the ring holds within the window: the oldest go.
    FrameMeter busy;
    for (std::uint32_t t = 0; t < 300; ++t) busy.update(t);
    // All 300 stamps lie within two seconds, so only the ring's size drops any: 44 to 299 stay,
    // 255 ms over 255 intervals.
    EXPECT_EQ(busy.stamps(), 256u);
    EXPECT_FLOAT_EQ(busy.average(), 1.0f);
}

}  // namespace
