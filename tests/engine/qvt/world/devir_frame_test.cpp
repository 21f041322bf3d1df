// The world frame's hooks on the null device: a view cleared to its colour
// (unless asked not to) with the draw events run inside it, into the screen
// or a target of its own; the view state; the end-of-frame sleep.
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/scene_run.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace null = platform::d3d9null;

namespace {

// Draw events are plain function pointers with no user data, so what an event sees goes into
// static members. They outlive a single test, which is why a test sets passes to 0 before it
// counts.
class DevirFrameTest : public render_test::RenderTest {
protected:
    void TearDown() override {
        // The lists and buffers go before the base class's TearDown runs. Events left in the list
        // would be run by the next test's frames.
        DevirOnWater().ReleaseList();
        SceneRunEndFrame();
        // The sleep test leaves 25 here; -1 is the value at which DevirEndFrame does not sleep.
        g_cl_sleep = -1;
        // The screen's quads and buffers belong to this device.
        DrawReleaseBuffers();
        ScreenReleaseBuffers();
        render_test::RenderTest::TearDown();
    }
    static inline int passes = 0;
    static inline std::size_t clearsBeforePass = 0;
    static void pass() {
        ++passes;
        // Records how many clears the log held when the event ran. A count of 1 shows that the
        // clear came first; a clear issued after the event would leave 0 here.
        clearsBeforePass = static_cast<std::size_t>(null::count_calls("Clear("));
    }
};

TEST_F(DevirFrameTest, AViewIsClearedThenItsDrawEventsRun) {
    ASSERT_TRUE(start(800, 600, true));
    DevirOnWater().Add(&pass);
    passes = 0;
    // Emptied after start, so that clears made while setting up are not counted.
    null::call_log().clear();
    DevirRenderFrame(0x8000012, 0xFFFF8000u, nullptr, nullptr, nullptr);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(clearsBeforePass, 1u);
    // 0x7 is Direct3D's colour, depth and stencil flags together. The text stops after the colour,
    // so the depth and stencil values are left open.
    EXPECT_EQ(null::count_calls("Clear(0, 0x7, 0xffff8000"), 1);

    // Without the initial clear the events still run.
    null::call_log().clear();
    DevirRenderFrame(0x8000012 | DEVIR_FRAME_NO_CLEAR, 0xFFFF8000u, nullptr, nullptr, nullptr);
    // The count goes on from the first frame: 2 means the event ran once more without being added
    // again, so a frame does not use up the list.
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(null::count_calls("Clear(0, 0x7"), 0);
}

TEST_F(DevirFrameTest, AViewIntoATargetBindsTheScreenAgainAfterwards) {
    ASSERT_TRUE(start(800, 600, true));
    RenderTarget_c* target = RenderCreateScreenTarget(1.0f, 1.0f, platform::D3DFMT_A8R8G8B8, false);
    ASSERT_NE(target, nullptr);
    RenderTarget_c* during = nullptr;
    // A lambda without captures converts to a function pointer but cannot reach a local variable,
    // so it writes to during through this static pointer.
    static RenderTarget_c** seen;
    seen = &during;
    DevirOnWater().Add([] { *seen = RenderGetColorTarget(); });
    DevirRenderFrame(0x8000012, 0, target, nullptr, nullptr);
    EXPECT_EQ(during, target);
    EXPECT_NE(RenderGetColorTarget(), target);
    RenderReleaseObject(target);
}

TEST_F(DevirFrameTest, BeginFrameResetsTheViewAndKeepsRoomForTheRenderList) {
    platform::D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, 1.0f, 2.0f, 3.0f);
    DevirSetViewMatrix(m);
    DevirSetProjectionMatrix(m);
    // Direct3D matrices keep the translation in the fourth row, so _42 is the y shift of 2.
    EXPECT_EQ(DevirGetView().view._42, 2.0f);
    DevirBeginFrame();
    platform::D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    EXPECT_EQ(std::memcmp(&DevirGetView().view, &identity, sizeof identity), 0);
    EXPECT_EQ(std::memcmp(&DevirGetView().projection, &identity, sizeof identity), 0);
    EXPECT_GE(DevirFrameListCapacity(), 1024u);
    EXPECT_EQ(DevirFrameListCount(), 0u);
    // The same step of 0.04 s is passed twice: with 0 as second argument it stays 0.04, with 1 it
    // is cut to 1/30, about 0.0333.
    DevirAdvanceScene(0.04f, 0.0f);
    EXPECT_FLOAT_EQ(DevirGetFrameStep(), 0.04f);
    DevirAdvanceScene(0.04f, 1.0f);
    EXPECT_FLOAT_EQ(DevirGetFrameStep(), 1.0f / 30.0f) << "clamped";
}

TEST_F(DevirFrameTest, EndFrameSleepsClSleepWhenNotNegative) {
    struct Case {
        std::int32_t sleep;
        std::uint32_t advancedMs;
    };
    for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{25, 25}}) {
        g_cl_sleep = c.sleep;
        const platform::DWORD before = platform::timeGetTime();
        DevirEndFrame();
        // An exact comparison, so the clock must not move by itself between the two reads.
        EXPECT_EQ(platform::timeGetTime() - before, c.advancedMs) << c.sleep;
    }
}

}  // namespace

namespace {

TEST(DevirViewState, TheViewMatrixGivesTheEyeAndTheViewDirection) {
    // The view state is global and outlives the test, so it is saved here and put back at the end.
    const DevirView_t saved = DevirGetView();
    platform::D3DXMATRIX view;
    // The target differs from the eye by +10 in z alone, so the view direction must come out as
    // (0, 0, 1).
    const platform::D3DXVECTOR3 eye{10.0f, 20.0f, 30.0f}, at{10.0f, 20.0f, 40.0f}, up{0.0f, 1.0f, 0.0f};
    platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    DevirSetViewMatrix(view);
    float position[4], forward[4];
    DevirGetEyePosition(position);
    DevirGetViewDirection(forward);
    EXPECT_NEAR(position[0], 10.0f, 1e-4);
    EXPECT_NEAR(position[1], 20.0f, 1e-4);
    EXPECT_NEAR(position[2], 30.0f, 1e-4);
    EXPECT_NEAR(forward[2], 1.0f, 1e-5);
    EXPECT_NEAR(forward[0], 0.0f, 1e-5);
    EXPECT_EQ(position[3], 1.0f);
    platform::D3DVIEWPORT9 viewport{1, 2, 300, 200, 0.0f, 1.0f};
    DevirSetViewport(&viewport);
    EXPECT_EQ(DevirGetView().hasViewport, 1);
    EXPECT_EQ(DevirGetView().viewport.Width, 300u);
    // A null viewport is a valid argument: it takes the flag back to 0, and readers must test
    // hasViewport before using the stored rectangle.
    DevirSetViewport(nullptr);
    EXPECT_EQ(DevirGetView().hasViewport, 0);
    DevirSetView(saved);
}

}  // namespace
