// Scene cameras: the state machine in its four modes, the view override,
// the name table, targets and the class update.
#include "engine/qvt/camera/scene_camera.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_module.h"

#include "tests/engine/qvt/scene/heap_light_world.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Carries the fatal error's text out of the code under test as an exception, so CannotBeStored can
// catch it and compare the message.
struct SceneCameraFatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Installed by SetUp as the unwind hook. It leaves by throwing, so the code that raised the fatal
// error does not go on.
void SceneCameraTestThrow(const char* text) { throw SceneCameraFatal(text); }

// A global because the warning callback is a plain function with no way to reach the fixture.
// SetUp empties it, so each test sees only its own warnings.
std::vector<std::string> g_sceneCameraWarnings;
void SceneCameraTestWarning(const char* text) { g_sceneCameraWarnings.push_back(text); }

// A camera that records its hooks; Advance answers `advance`.
class HookCamera_c : public SceneCamera_c {
public:
    HookCamera_c(const char* name, double time, std::int32_t mode, float duration)
        : SceneCamera_c(name, time, mode), duration_(duration) {}
    // No test here sets `advance` to false, so for this camera a phase ends when its timer runs
    // out and not by an early refusal.
    bool Advance(double dt) override {
        events.push_back("advance " + Num(dt));
        return advance;
    }
    bool OnActivate() override {
        events.push_back("activate");
        return acceptActivate;
    }
    bool OnDeactivate() override {
        events.push_back("deactivate");
        return acceptDeactivate;
    }
    float GetDuration() override { return duration_; }
    void OnFadeIn(double d) override { events.push_back("fadein " + Num(d)); }
    void OnFadeOut(double d) override { events.push_back("fadeout " + Num(d)); }
    void OnStopNow() override { events.push_back("stopnow"); }
    void OnTail(double d) override { events.push_back("tail " + Num(d)); }
    void OnReset() override { events.push_back("reset"); }
    void OnStart(double d) override { events.push_back("start " + Num(d)); }

    // Shortens numbers so the expected lists stay readable. std::to_string gives six decimals:
    // "0.500000" becomes "0.5", and "1.000000" is cut to "1." and then loses its point. The point
    // also stops the zero stripping, so 0 gives "0" and not an empty string.
    static std::string Num(double v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    }

    // One log for all hooks, so a comparison checks their order as well as which of them ran.
    std::vector<std::string> events;
    bool advance = true;
    bool acceptActivate = true;
    bool acceptDeactivate = true;

private:
    float duration_;
};

using SceneCameraWorld_c = scene_test::HeapLightWorld;

// A plain placeable object to aim at.
class SceneCameraProp_c : public SceneSpotlitObject_c {
public:
    SceneCameraProp_c() : SceneSpotlitObject_c(SceneClassRegistry().GetClass("camprop")) {}
};

// Gives each test a fresh class registry and camera state, with fatal errors turned into
// exceptions and warnings collected. All of these are global, so TearDown has to undo them even
// though SetUp also starts by clearing.
class SceneCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        SceneClassRegistry().DeleteAll();
        // The pointer is kept for the class-update test, which needs the class index and
        // UpdateClass. It must not be used after DeleteAll.
        cameraClass_ = new SceneObjectClass_Camera_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new SceneSpotlitClass_c("camprop", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        CameraResetAll();
        FatalErrorHooks hooks;
        hooks.unwind = &SceneCameraTestThrow;
        SetFatalErrorHooks(hooks);
        g_sceneCameraWarnings.clear();
        WarningCallbacks().Add(&SceneCameraTestWarning);
    }
    void TearDown() override {
        WarningCallbacks().Remove(&SceneCameraTestWarning);
        // Default hooks go back in, so a fatal error in a later suite does not end up in this
        // file's throwing function.
        SetFatalErrorHooks(FatalErrorHooks{});
        SceneClassRegistry().DeleteAll();
        CameraResetAll();
    }

    // Whether someone holds the view override now (probes and gives it back).
    static bool OverrideLent() {
        // The lock gives null while someone else holds the override. A lock that succeeds has to
        // be returned at once, or the probe itself would be the holder the next time it is asked.
        CameraMatrices_t* probe = CameraLockViewOverride();
        if (probe == nullptr) return true;
        CameraUnlockViewOverride(probe);
        return false;
    }

    SceneObjectClass_Camera_c* cameraClass_ = nullptr;
};

// Single passes through start delay (1), fade-in (2), hold (3), fade-out (4) and tail (5) back to
// idle (0). Trailing leaves out the delay, Leading the tail, and Middle both. State 3 appears
// twice in each row because the 2 s hold takes two updates of 1 s.
TEST_F(SceneCameraTest, ModesRunTheirPhasesInOrder) {
    // Time 1 for every duration, play length 4: the hold is 4 - (1 + 1) = 2 s.
    struct Case {
        std::int32_t mode;
        std::vector<std::int32_t> states;  // after Start, then after each Update(1)
        // True exactly for states 2, 3 and 4: the view is taken on entering the fade-in and given
        // back when the fade-out ends, so neither the delay nor the tail holds it.
        std::vector<bool> held;
    };
    const Case cases[] = {
        {SceneCameraMode_Single, {1, 2, 3, 3, 4, 5, 0}, {false, true, true, true, true, false, false}},
        {SceneCameraMode_Trailing, {2, 3, 3, 4, 5, 0}, {true, true, true, true, false, false}},
        {SceneCameraMode_Middle, {2, 3, 3, 4, 0}, {true, true, true, true, false}},
        {SceneCameraMode_Leading, {1, 2, 3, 3, 4, 0}, {false, true, true, true, true, false}},
    };
    for (const Case& c : cases) {
        auto* camera = new HookCamera_c("phases", 1.0, c.mode, 4.0f);
        ASSERT_TRUE(camera->Start()) << "mode " << c.mode;
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            // Step 0 checks the state that Start itself leaves, before time has passed.
            if (i > 0) camera->Update(1.0);
            EXPECT_EQ(camera->GetState(), c.states[i]) << "mode " << c.mode << " step " << i;
            EXPECT_EQ(camera->IsViewHeld(), c.held[i]) << "mode " << c.mode << " step " << i;
            // Asks the global override as well as the camera, so a camera that only believes it
            // holds the view would fail.
            EXPECT_EQ(OverrideLent(), c.held[i]) << "mode " << c.mode << " step " << i;
        }
        // Destroying the camera frees the name "phases" for the next mode's camera.
        camera->ReleaseRef();
    }
}

// Update 1 ends the delay, update 2 the fade-in, updates 3 to 6 the hold, update 7 the fade-out
// and update 8 the tail. A phase's opening hook is called by the update that ends the phase before
// it, so "fadeout" comes right after the hold's last "advance".
TEST_F(SceneCameraTest, HooksOfASingleRun) {
    auto* camera = new HookCamera_c("hooks", 0.5, SceneCameraMode_Single, 3.0f);
    ASSERT_TRUE(camera->Start());
    // Eight updates complete the run. The other four show that an idle camera calls no hooks.
    for (int i = 0; i < 12; ++i) camera->Update(0.5);
    const std::vector<std::string> expected = {
        "start 0.5", "activate", "fadein 0.5",  // waiting, then the override
        "advance 0.5",                           // fade-in
        "advance 0.5", "advance 0.5", "advance 0.5", "advance 0.5",  // hold of 3 - 1 = 2 s
        "fadeout 0.5", "advance 0.5", "deactivate", "tail 0.5",
        "reset"};  // after the tail the view is no longer held: nothing is asked
    EXPECT_EQ(camera->events, expected);
    EXPECT_EQ(camera->GetState(), SceneCameraState_Idle);
    camera->ReleaseRef();
}

// With no start delay in this mode, Start takes the view itself. The zero fade-in time does not
// make it skip ahead: the camera still rests in FadeIn until an Update.
TEST_F(SceneCameraTest, MiddleCameraWithNoTimeTakesTheViewWithinStart) {
    auto* camera = new HookCamera_c("middle", 0.0, SceneCameraMode_Middle, 5.0f);
    ASSERT_TRUE(camera->Start());
    EXPECT_EQ(camera->GetState(), SceneCameraState_FadeIn);
    EXPECT_TRUE(camera->IsViewHeld());
    // The composed frame is the very block of matrices the camera holds, not another one with
    // equal values.
    EXPECT_EQ(CameraComposeFrame(), camera->GetOverride());
    EXPECT_FALSE(camera->Start());  // only from idle
    // Drops the only reference in the middle of a run, without a Stop first.
    camera->ReleaseRef();
    EXPECT_FALSE(OverrideLent());  // destroying gives it back
}

// The hold is 10 - (1 + 1) = 8 s. The start delay and the fade-in are not taken off the length.
TEST_F(SceneCameraTest, ViewCameraHoldsItsLengthLessTheFadeOutAndTail) {
    CameraMatrices_t shown;
    CameraMatrices_t::Reset(&shown);
    // A marker value, to recognise these matrices later in the override.
    shown.view._41 = 7.0f;
    auto* camera = new SceneCameraView_c("view", shown, 10.0f, 1.0, SceneCameraMode_Single);
    ASSERT_TRUE(camera->Start());
    camera->Update(1.0);  // start delay over: fade-in
    ASSERT_EQ(camera->GetState(), SceneCameraState_FadeIn);
    camera->Update(1.0);  // fade-in over
    ASSERT_EQ(camera->GetState(), SceneCameraState_Hold);
    EXPECT_DOUBLE_EQ(camera->GetTimer(), 8.0);
    EXPECT_EQ(camera->GetOverride()->view._41, 7.0f);  // the matrices are shown
    // Leaves 0.5 s of the 8 s, so the hold must go on. The next 0.5 s brings the timer to exactly
    // zero, which is enough to end it.
    camera->Update(7.5);
    EXPECT_EQ(camera->GetState(), SceneCameraState_Hold);
    camera->Update(0.5);
    EXPECT_EQ(camera->GetState(), SceneCameraState_FadeOut);
    camera->Update(1.0);
    EXPECT_EQ(camera->GetState(), SceneCameraState_Tail);
    // The view is free as soon as the tail begins, although the camera is still running.
    EXPECT_FALSE(OverrideLent());
    camera->Update(1.0);
    EXPECT_EQ(camera->GetState(), SceneCameraState_Idle);
    camera->ReleaseRef();
}

// Stop(false) asks for an orderly end: the fade-out and tail still run, and only the hold is cut
// to nothing. The request belongs to the current run and must not carry over into the next Start.
TEST_F(SceneCameraTest, FinishRequestShortensTheHoldOfThisRunOnly) {
    auto* camera = new HookCamera_c("finish", 1.0, SceneCameraMode_Trailing, 10.0f);
    ASSERT_TRUE(camera->Start());
    ASSERT_EQ(camera->GetState(), SceneCameraState_FadeIn);
    EXPECT_TRUE(camera->Stop(false));  // during the fade-in
    // The fade-in runs its full second in spite of the request. The hold is still entered, but
    // with a timer of 0 where it would have had 8.
    camera->Update(1.0);
    EXPECT_EQ(camera->GetState(), SceneCameraState_Hold);
    EXPECT_EQ(camera->GetTimer(), 0.0);
    // A step of no length is enough to leave the hold, since its timer is already 0.
    camera->Update(0.0);
    EXPECT_EQ(camera->GetState(), SceneCameraState_FadeOut);
    // One second for the fade-out and one for the tail.
    camera->Update(1.0);
    camera->Update(1.0);
    ASSERT_EQ(camera->GetState(), SceneCameraState_Idle);

    // The next run holds again for its full time.
    ASSERT_TRUE(camera->Start());
    camera->Update(1.0);
    ASSERT_EQ(camera->GetState(), SceneCameraState_Hold);
    // Back to 10 - (1 + 1) = 8, so the earlier request is gone.
    EXPECT_DOUBLE_EQ(camera->GetTimer(), 8.0);

    // In the hold, a finish request ends it at once.
    camera->Update(3.0);
    // 5 of the 8 s are left here. Stop only sets the timer to 0; the state changes with the next
    // Update.
    EXPECT_TRUE(camera->Stop(false));
    EXPECT_EQ(camera->GetTimer(), 0.0);
    camera->Update(0.0);
    EXPECT_EQ(camera->GetState(), SceneCameraState_FadeOut);
    camera->ReleaseRef();
}

// Stop(true) skips the fade-out and tail and is idle again when it returns. The same camera is
// then restarted with refusing hooks, to show that a refusal changes who holds the view but not
// whether the phases run.
TEST_F(SceneCameraTest, StopNowAndFailingHooks) {
    auto* camera = new HookCamera_c("stop", 1.0, SceneCameraMode_Middle, 10.0f);
    EXPECT_FALSE(camera->Stop(true));  // idle
    ASSERT_TRUE(camera->Start());
    camera->Update(1.0);
    ASSERT_EQ(camera->GetState(), SceneCameraState_Hold);
    // Drops the hooks of the start and fade-in, so the comparison sees only what Stop calls.
    camera->events.clear();
    EXPECT_TRUE(camera->Stop(true));
    EXPECT_EQ(camera->events, (std::vector<std::string>{"stopnow", "deactivate", "reset"}));
    EXPECT_EQ(camera->GetState(), SceneCameraState_Idle);
    EXPECT_FALSE(OverrideLent());

    // OnActivate refusing gives the override back at once; the phases run.
    camera->acceptActivate = false;
    // Start still succeeds when OnActivate refuses.
    ASSERT_TRUE(camera->Start());
    EXPECT_FALSE(camera->IsViewHeld());
    EXPECT_FALSE(OverrideLent());
    EXPECT_EQ(camera->GetState(), SceneCameraState_FadeIn);

    // OnDeactivate refusing keeps the view through Reset.
    EXPECT_TRUE(camera->Stop(true));
    camera->acceptActivate = true;
    camera->acceptDeactivate = false;
    ASSERT_TRUE(camera->Start());
    // Stop reports success and the run ends even though the view is not given back.
    EXPECT_TRUE(camera->Stop(true));
    EXPECT_TRUE(camera->IsViewHeld());
    EXPECT_TRUE(OverrideLent());
    camera->ReleaseRef();  // the destructor returns it without asking
    EXPECT_FALSE(OverrideLent());
}

// The test itself holds the override, so the camera cannot get it. Start succeeds all the same,
// and the run goes through its states without touching the holder's matrices.
TEST_F(SceneCameraTest, LentOverrideLeavesTheCameraRunningBlind) {
    CameraMatrices_t* lent = CameraLockViewOverride();
    ASSERT_NE(lent, nullptr);
    CameraMatrices_t::Reset(lent);
    // Differs from the 9 in the camera's own matrices, so a write by the camera would show up in
    // the check at the end.
    lent->view._42 = -3.0f;
    CameraMatrices_t shown;
    CameraMatrices_t::Reset(&shown);
    shown.view._42 = 9.0f;
    auto* camera = new SceneCameraView_c("blind", shown, 5.0f, 1.0, SceneCameraMode_Middle);
    ASSERT_TRUE(camera->Start());
    EXPECT_FALSE(camera->IsViewHeld());
    EXPECT_EQ(camera->GetState(), SceneCameraState_FadeIn);
    // Advance answers false without the view: each phase ends at once.
    camera->Update(0.1);
    EXPECT_EQ(camera->GetState(), SceneCameraState_Hold);
    camera->Update(0.1);
    EXPECT_EQ(camera->GetState(), SceneCameraState_FadeOut);
    camera->Update(0.1);
    EXPECT_EQ(camera->GetState(), SceneCameraState_Idle);
    EXPECT_EQ(lent->view._42, -3.0f);
    camera->ReleaseRef();
    // The unlock succeeds only if the test is still the holder, so the camera did not release an
    // override it never had.
    EXPECT_TRUE(CameraUnlockViewOverride(lent));
}

// Leading is accepted before Start. After it, the change is refused and the mode stays as it was.
TEST_F(SceneCameraTest, ModeChangesOnlyWhileIdle) {
    auto* camera = new HookCamera_c("mode", 1.0, SceneCameraMode_Single, 4.0f);
    EXPECT_TRUE(camera->SetMode(SceneCameraMode_Leading));
    ASSERT_TRUE(camera->Start());
    EXPECT_FALSE(camera->SetMode(SceneCameraMode_Middle));
    EXPECT_EQ(camera->GetMode(), SceneCameraMode_Leading);
    camera->ReleaseRef();
}

// Only a whole name counts, in upper or lower case. A trailing space, a prefix such as "lead", an
// empty text and null all fall back to 0, the same value as "single".
TEST_F(SceneCameraTest, ParseModeIgnoresCase) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"single", 0}, {"trailing", 1}, {"middle", 2}, {"leading", 3}, {"LEADING", 3}, {"Middle", 2},
        {"leading ", 0}, {"", 0}, {"lead", 0}, {nullptr, 0},
    };
    for (const auto& [text, mode] : cases) EXPECT_EQ(SceneCameraParseMode(text), mode) << (text ? text : "null");
    // A text far longer than the mode names also falls back to 0.
    const std::string longText(300, 'a');
    EXPECT_EQ(SceneCameraParseMode(longText.c_str()), 0);
}

// A second camera of the same name is still created and usable, but it stays out of the table and
// a warning is given.
TEST_F(SceneCameraTest, NameTableKeepsTheFirstCameraOfAName) {
    auto* first = new HookCamera_c("intro", 1.0, 0, 1.0f);
    EXPECT_TRUE(g_sceneCameraWarnings.empty());
    auto* second = new HookCamera_c("intro", 1.0, 0, 1.0f);
    ASSERT_EQ(g_sceneCameraWarnings.size(), 1u);
    EXPECT_EQ(g_sceneCameraWarnings[0], "Can't add scene camera 'intro'");
    EXPECT_EQ(SceneCameraFind("intro"), first);

    // Destroying the refused one leaves the first findable.
    second->ReleaseRef();
    EXPECT_EQ(SceneCameraFind("intro"), first);
    first->ReleaseRef();
    EXPECT_EQ(SceneCameraFind("intro"), nullptr);

    // The name is free again.
    auto* again = new HookCamera_c("intro", 1.0, 0, 1.0f);
    EXPECT_EQ(SceneCameraFind("intro"), again);
    EXPECT_EQ(SceneCameraFind("outro"), nullptr);
    again->ReleaseRef();

    // Without a name: an empty one, which cannot be found.
    auto* nameless = new HookCamera_c(nullptr, 1.0, 0, 1.0f);
    EXPECT_STREQ(nameless->GetName(), "");
    EXPECT_EQ(g_sceneCameraWarnings.back(), "Can't add scene camera ''");
    EXPECT_EQ(SceneCameraFind(""), nullptr);
    nameless->ReleaseRef();

    // Long names are cut at 255 characters and found so.
    const std::string longName(300, 'n');
    // The camera's own name is cut from 300 to 255 characters, so the table and GetName agree on
    // the shorter form.
    auto* longOne = new HookCamera_c(longName.c_str(), 1.0, 0, 1.0f);
    EXPECT_EQ(std::string(longOne->GetName()), longName.substr(0, 255));
    EXPECT_EQ(SceneCameraFind(longName.substr(0, 255).c_str()), longOne);
    longOne->ReleaseRef();
}

// The camera outlives its class here. Its destructor then looks for a table entry that is already
// gone, and must cope with that.
TEST_F(SceneCameraTest, DeletingTheClassEmptiesTheTable) {
    auto* camera = new HookCamera_c("kept", 1.0, 0, 1.0f);
    ASSERT_EQ(SceneCameraFind("kept"), camera);
    SceneClassRegistry().DeleteAll();
    EXPECT_EQ(SceneCameraFind("kept"), nullptr);
    camera->ReleaseRef();  // finds nothing to clear
}

TEST_F(SceneCameraTest, CannotBeStored) {
    auto* camera = new HookCamera_c("stored", 1.0, 0, 1.0f);
    try {
        // The hook throws out of this call, so the next line is reached only if no fatal error was
        // raised.
        camera->GetSerializer();
        ADD_FAILURE() << "no fatal error";
    } catch (const SceneCameraFatal& e) {
        EXPECT_STREQ(e.what(), "SceneCamera_c can't be serialized");
    }
    camera->ReleaseRef();
}

// The camera holds a counted reference to its target: the prop goes from 1 to 2, and back to 1
// when the target is cleared or the camera is destroyed. The target's position lands in the fourth
// row of the camera's world matrix.
TEST_F(SceneCameraTest, TargetIsHeldAndGivesThePosition) {
    auto* prop = new SceneCameraProp_c;
    prop->SetPosition(Vec4_t{3.0f, 4.0f, 5.0f, 1.0f});
    auto* camera = new HookCamera_c("aim", 1.0, 0, 1.0f);
    camera->SetTarget(prop);
    EXPECT_EQ(prop->refCount, 2);
    EXPECT_EQ(camera->GetTarget(), prop);
    EXPECT_EQ(camera->world._41, 3.0f);
    EXPECT_EQ(camera->world._42, 4.0f);
    EXPECT_EQ(camera->world._43, 5.0f);
    camera->SetTarget(nullptr);
    EXPECT_EQ(prop->refCount, 1);
    EXPECT_EQ(camera->GetTarget(), nullptr);
    camera->SetTarget(prop);
    camera->ReleaseRef();  // drops the target's reference too
    EXPECT_EQ(prop->refCount, 1);
    prop->ReleaseRef();
}

// One call steps both cameras by 1 s. The Single camera leaves its delay and the Middle one its
// fade-in, which shows that the whole list is walked and not just its head.
TEST_F(SceneCameraTest, ClassUpdateRunsEveryCameraOfTheWorld) {
    auto* world = new SceneCameraWorld_c;
    world->Setup(4, 1, 4);
    auto* a = new HookCamera_c("a", 1.0, SceneCameraMode_Single, 4.0f);
    auto* b = new HookCamera_c("b", 1.0, SceneCameraMode_Middle, 4.0f);
    world->AddObject(a);
    world->AddObject(b);
    ASSERT_TRUE(a->Start());
    ASSERT_TRUE(b->Start());
    cameraClass_->UpdateClass(1.0, world->ClassListHead(cameraClass_->GetIndex()));
    EXPECT_EQ(a->GetState(), SceneCameraState_FadeIn);  // start delay over
    EXPECT_EQ(b->GetState(), SceneCameraState_Hold);    // fade-in over
    // The update leaves the reference counts as they were. The test does not release a and b
    // itself; their references go with the world.
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(b->refCount, 1);
    world->Clear();
    world->ReleaseRef();
}

// Initialize puts a function into the scene's port that gives the world matrix of the current
// override, or null when there is none. Shutdown takes it out again.
TEST_F(SceneCameraTest, CameraModuleGivesTheSceneTheFrameCamera) {
    const ScenePort_t saved = SceneGetPort();
    ASSERT_TRUE(ModuleCamera_c::Instance()->Initialize());
    const auto frameWorld = SceneGetPort().frameCameraWorld;
    ASSERT_NE(frameWorld, nullptr);
    EXPECT_EQ(frameWorld(), nullptr);  // no camera shows
    CameraMatrices_t* lent = CameraLockViewOverride();
    ASSERT_NE(lent, nullptr);
    // The address inside the lent block is expected, not a copy of the matrix.
    EXPECT_EQ(frameWorld(), &lent->world);
    CameraUnlockViewOverride(lent);
    ModuleCamera_c::Instance()->Shutdown();
    EXPECT_EQ(SceneGetPort().frameCameraWorld, nullptr);
    // The port is global, so the one found at the start is put back for other tests.
    SceneSetPort(saved);
}

}  // namespace
