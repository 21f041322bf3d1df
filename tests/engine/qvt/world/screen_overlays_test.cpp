// The screen overlays on the null device: the faders' target rule, nested
// letterbox requests, the frame hook advancing both, the flash gate and the
// trail registry's owner references.
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/scene_run.h"
#include "engine/qvt/world/screen_overlays.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace screen_overlays_test {

namespace null = platform::d3d9null;

// These tests drive the overlay calls directly and check them in two ways: through the fader,
// counter and reference values the module reports, and through the draw calls the null device
// writes to its log. The overlay state, the frame step, the cameras and that log are shared by the
// whole process, so the fixture resets them around each overlay test. Order matters within a test:
// state is set first, the frame step next, and the log is cleared before a second draw is counted.
TEST(DevirFaderTest, TargetRuleAndAdvance) {
    DevirFader_t f;
    DevirFaderSetTarget(f, 1.0f, 2.0);
    EXPECT_FLOAT_EQ(f.rate, 0.5f);
    DevirFaderAdvance(f, 0.5);
    EXPECT_FLOAT_EQ(f.current, 0.25f);
    EXPECT_DOUBLE_EQ(f.remaining, 1.5);

    // Same target, equal or longer time: nothing changes.
    for (double t : {1.5, 4.0}) {
        // Only the 4.0 pass can expose a wrongly restarted move: 0.75 left over 4 seconds would
        // give a rate of 0.1875, while over 1.5 it gives 0.5 again.
        DevirFaderSetTarget(f, 1.0f, t);
        EXPECT_DOUBLE_EQ(f.remaining, 1.5) << t;
        EXPECT_FLOAT_EQ(f.rate, 0.5f) << t;
    }
    // Same target, shorter time: the move restarts from where it is.
    DevirFaderSetTarget(f, 1.0f, 0.25);
    EXPECT_DOUBLE_EQ(f.remaining, 0.25);
    EXPECT_FLOAT_EQ(f.rate, 3.0f);
    // A step past the end lands on the target exactly.
    DevirFaderAdvance(f, 1.0);
    EXPECT_FLOAT_EQ(f.current, 1.0f);
    EXPECT_EQ(f.remaining, 0.0);
    // No time: a jump.
    DevirFaderSetTarget(f, 0.3f, 0.0);
    EXPECT_FLOAT_EQ(f.current, 0.3f);
    EXPECT_FLOAT_EQ(f.target, 0.3f);
}

class ScreenOverlayTest : public render_test::ImmediateDrawTest {
protected:
    // The base fixture's scene is ended here, and TearDown begins one again before the base
    // tear-down runs. The log is cleared last so that calls made during set-up don't count as
    // draws.
    void SetUp() override {
        ImmediateDrawTest::SetUp();
        DrawEndScene();
        DevirResetScreenOverlays();
        DevirSetFrameStep(0.0, false);
        null::call_log().clear();
    }
    void TearDown() override {
        DevirResetScreenOverlays();
        CameraResetAll();
        DevirSetFrameStep(0.0, false);
        DrawBeginScene();
        ImmediateDrawTest::TearDown();
    }
    // Counts draw calls, not triangles; rfind with position 0 is a starts-with test.
    static int draws() {
        int n = 0;
        for (const auto& l : null::call_log())
            if (l.rfind("DrawPrimitive", 0) == 0) ++n;
        return n;
    }
    // An ASSERT here leaves only this helper, so after a failure the calling test still runs on.
    static void addCamera() {
        ASSERT_TRUE(CameraAdd(new Camera_c("overlay")));
        ASSERT_TRUE(CameraActivate("overlay", 0.0));
        CameraUpdate(0.0);
        ASSERT_NE(CameraGetCurrent(), nullptr);
    }
};

TEST_F(ScreenOverlayTest, NestedLetterboxRequestsKeepTheBarsUntilTheLastRelease) {
    DevirSetLetterbox(0.1f, 0.0);
    DevirSetLetterbox(0.1f, 0.0);
    EXPECT_EQ(DevirLetterboxRequests(), 2u);
    DevirSetLetterbox(0.0f, 0.0);
    EXPECT_EQ(DevirLetterboxRequests(), 1u);
    EXPECT_FLOAT_EQ(DevirLetterboxFader().current, 0.1f) << "one request still holds the bars";
    // The last release takes one second, so the bars fall from 0.1 at 0.1 per second: 0.05 after
    // the first half-second step and 0 after the second.
    DevirSetLetterbox(0.0f, 1.0);
    EXPECT_EQ(DevirLetterboxRequests(), 0u);
    EXPECT_FLOAT_EQ(DevirLetterboxFader().target, 0.0f);
    // The frame hook advances the bars by the frame step.
    DevirAdvanceScene(0.5f, 0.0f);
    EXPECT_NEAR(DevirLetterboxFader().current, 0.05f, 1e-6f);
    DevirAdvanceScene(0.5f, 0.0f);
    EXPECT_FLOAT_EQ(DevirLetterboxFader().current, 0.0f);
    // A release with no request left keeps the counter at zero.
    DevirSetLetterbox(-1.0f, 0.0);
    EXPECT_EQ(DevirLetterboxRequests(), 0u);
}

TEST_F(ScreenOverlayTest, FadeDrawsOnlyWhenSomethingShows) {
    DevirDrawScreenFade();
    EXPECT_EQ(draws(), 0) << "start values draw nothing";
    DevirSetScreenFade(0x00123456u, 0.5f, 0.0);
    EXPECT_EQ(DevirScreenFadeColour(), 0x00123456u);
    DevirDrawScreenFade();
    ASSERT_EQ(draws(), 1);
    // The fade quad alone: two triangles.
    int found = 0;
    // Primitive type 4 is a triangle list; the arguments are type, start vertex and triangle
    // count.
    for (const auto& l : null::call_log())
        if (l == "DrawPrimitive(4, 0, 2)") ++found;
    EXPECT_EQ(found, 1);
    // Bars too: two more triangles each.
    null::call_log().clear();
    DevirSetLetterbox(0.1f, 0.0);
    DevirDrawScreenFade();
    found = 0;
    // Fade and both bars share one call: 2 + 2 * 2 = 6 triangles. The start vertex is left out of
    // the match.
    for (const auto& l : null::call_log())
        if (l.rfind("DrawPrimitive(4, ", 0) == 0 && l.find(", 6)") != std::string::npos) ++found;
    EXPECT_EQ(found, 1);
}

TEST_F(ScreenOverlayTest, AFlashDrawsWhileItsEnvelopeRunsAndNotAfter) {
    addCamera();
    AdsrEnvelope_t env(1.0f, 1.0f);
    AdsrEnvelope_SetTimes(env, 0.0, 0.0, 1.0, 0.0);
    DevirStartFlash(env, 0xFFFFFFFFu);
    DevirSetFrameStep(0.25, false);
    DevirDrawScreenFlash();
    EXPECT_EQ(draws(), 2) << "two triangles while sustaining";
    null::call_log().clear();
    // Drawing the flash also advances its envelope by the frame step: 0.25 + 1.0 passes the
    // one-second sustain, and the phase turns off before anything is drawn.
    DevirSetFrameStep(1.0, false);
    DevirDrawScreenFlash();
    EXPECT_EQ(AdsrEnvelope_GetPhase(DevirFlashEnvelope()), ADSR_PHASE_OFF);
    EXPECT_EQ(draws(), 0) << "an ended envelope draws nothing";
}

// Envelope and step match the test above, leaving the camera as the only difference. SetUp doesn't
// clear cameras, so this relies on the CameraResetAll in TearDown.
TEST_F(ScreenOverlayTest, AFlashWithoutACameraDrawsNothing) {
    AdsrEnvelope_t env(1.0f, 1.0f);
    AdsrEnvelope_SetTimes(env, 0.0, 0.0, 1.0, 0.0);
    DevirStartFlash(env, 0xFFFFFFFFu);
    DevirSetFrameStep(0.25, false);
    DevirDrawScreenFlash();
    EXPECT_EQ(draws(), 0);
}

// The override only counts and frees nothing, which lets the tests keep owners on the stack.
struct CountedOwner : DevirTrailOwner_c {
    int unreferenced = 0;
    void OnUnreferenced() override { ++unreferenced; }
};

TEST_F(ScreenOverlayTest, TrailRegistryHoldsOwnersForOneFrame) {
    CountedOwner owner;
    DevirTrailNode_t node;
    // Adding the same owner and node again is not merged: each entry takes its own reference.
    for (int i = 0; i < kDevirMaxTrails; ++i) ASSERT_TRUE(DevirAddDistortionTrail(&owner, &node));
    EXPECT_EQ(owner.TrailRefs(), kDevirMaxTrails);
    CountedOwner late;
    EXPECT_FALSE(DevirAddDistortionTrail(&late, &node)) << "the 257th is ignored";
    EXPECT_EQ(late.TrailRefs(), 0) << "and takes no reference";
    EXPECT_EQ(DevirDistortionTrailCount(), kDevirMaxTrails);

    DevirClearDistortionTrails();
    EXPECT_EQ(owner.TrailRefs(), 0);
    // The hook fires once, when the count reaches zero, not once per dropped reference.
    EXPECT_EQ(owner.unreferenced, 1);
    EXPECT_EQ(DevirDistortionTrailCount(), 0);
}

TEST_F(ScreenOverlayTest, DrawingTrailsDropsTheirReferences) {
    addCamera();
    CountedOwner owner;
    owner.AddTrailRef();  // the owner's own
    DevirTrailNode_t second;
    second.strength = 1.0f;
    DevirTrailNode_t head;
    head.strength = 1.0f;
    head.next = &second;
    ASSERT_TRUE(DevirAddDistortionTrail(&owner, &head));
    ASSERT_TRUE(DevirAddDistortionTrail(&owner, &second));
    EXPECT_EQ(owner.TrailRefs(), 3);
    // Drawing empties the registry, so a trail must be added again for each frame. Two of the
    // three references go, and the owner's own keeps the hook from firing.
    DevirDrawDistortionTrails();
    EXPECT_EQ(owner.TrailRefs(), 1);
    EXPECT_EQ(owner.unreferenced, 0);
    EXPECT_EQ(DevirDistortionTrailCount(), 0);
    // One strip per trail: four vertices each (a one-node trail repeats its pair).
    int strips = 0;
    // Type 5 is a triangle strip, where four vertices make two triangles.
    for (const auto& l : null::call_log())
        if (l.rfind("DrawPrimitive(5, ", 0) == 0 && l.find(", 2)") != std::string::npos) ++strips;
    EXPECT_EQ(strips, 2);
}

}  // namespace screen_overlays_test
