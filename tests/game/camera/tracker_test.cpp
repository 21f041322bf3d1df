/*
 * Follows a tracker run from start to end: GameCameraStartTracker loads a track, lays it over a
 * frame and shows it on a camera of its own. Two clocks drive a run: the controller's Update moves
 * along the track, while the core's log timers count down its lifetime. When the countdown ends,
 * the object to notify is told, or else the tracker returns to the camera that was active before.
 * The tests step the two clocks separately, so each can be checked without the other.
 */
#include "game/camera/tracker.h"

#include "game/camera/game_camera_install.h"
#include "game/core/module_core.h"
#include "tests/game/camera/camera_fixture.h"

#include <cmath>

namespace {

using camtest::key_s;
using camtest::track_bytes;

key_s key_at(float x, float y, float z) {
    key_s k;
    k.p[0] = x, k.p[1] = y, k.p[2] = z;
    return k;
}

// Records the ids it is called with, so a test can see both that the countdown ended and which run
// it belonged to.
class notified_c : public servlib::timer_subscriber_c {
public:
    void on_timer(std::uint32_t id) override { ids.push_back(id); }
    std::vector<std::uint32_t> ids;
};

class TrackerTest : public camtest::CameraTest {
protected:
    void SetUp() override {
        camtest::CameraTest::SetUp();
        // Rate 2, four keys along x: 2 s long.
        add("fly.trk", track_bytes(2, {key_at(0, 0, 0), key_at(1, 0, 0), key_at(2, 0, 0), key_at(3, 0, 0)}));
        // Also 2 s long, two keys at rate 1, but at height 5, so that the eye shows which track is
        // running.
        add("other.trk", track_bytes(1, {key_at(0, 5, 0), key_at(0, 6, 0)}));
    }
    static Camera_c* tracker_camera() {
        Camera_c* camera = CameraFind(kTrackerCameraName);
        // CameraFind hands out a reference, which is given back at once. The returned pointer is
        // only borrowed and serves as long as the camera stays registered.
        if (camera != nullptr) CameraRelease(camera);
        return camera;
    }
    static CamCtl_Tracker_c* tracker() {
        Camera_c* camera = tracker_camera();
        // The cast gives null when the camera carries some other controller.
        return camera != nullptr ? dynamic_cast<CamCtl_Tracker_c*>(camera->GetController()) : nullptr;
    }
    double remaining() const {
        double left = -1.0;
        // Timer 1 of the tracker is the countdown; it is kept by the core, not by the controller.
        core->log_timers.get_remaining(tracker(), 1, left);
        return left;
    }
    static Vec4_t eye() {
        Vec4_t p{};
        CameraGetActive()->GetPosition(&p);
        return p;
    }
};

TEST_F(TrackerTest, FirstStartMakesTheTrackerCameraAndCountsDownTheTrack) {
    camera_track_s frame;
    // Elements 12 to 14 are the position row, so every key of the track is shifted by (10, 20,
    // 30).
    frame.M[12] = 10, frame.M[13] = 20, frame.M[14] = 30;  // translated frame
    EXPECT_FALSE(GameCameraStartTracker("absent.trk", &frame, 0));
    ASSERT_TRUE(GameCameraStartTracker("fly.trk", &frame, 0));
    Camera_c* camera = tracker_camera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(active_name(), kTrackerCameraName);
    EXPECT_EQ(camera->GetNear(), 1.0f);
    EXPECT_EQ(camera->GetFar(), 150.0f);
    EXPECT_EQ(tracker()->previous_camera, "main");
    // Posed at once at key 0 in the frame; the core's look point follows.
    EXPECT_FLOAT_EQ(eye().x, 10);
    EXPECT_FLOAT_EQ(eye().y, 20);
    EXPECT_NE(core->flags & CORE_HERO_SPOT, 0u);
    // The look point is at height 21, one above the eye's 20.
    EXPECT_FLOAT_EQ(core->hero_spot[1], 21);
    // With no lifetime given, the countdown takes the length of the track: four keys at rate 2.
    EXPECT_DOUBLE_EQ(remaining(), 2.0);
    EXPECT_EQ(facts.marks_cleared, 2);  // also for the refused start

    // Half a second on: key 1 (x 1); the countdown returns to "main".
    camera->GetController()->Update(0.5);
    // An update without time makes sure that the pose for the new time is on the camera. Half a
    // second at rate 2 is key 1, so x is 10 + 1.
    camera->GetController()->Update(0.0);
    EXPECT_FLOAT_EQ(eye().x, 11);
    core->log_timers.update(1.0);
    EXPECT_EQ(active_name(), kTrackerCameraName);
    // The steps add up to 2.01 s, just past the 2 s of the track; after the first one the tracker
    // was still showing.
    core->log_timers.update(1.01);
    EXPECT_EQ(active_name(), "main");
}

TEST_F(TrackerTest, TheSameTrackAgainRewindsRecopiesAndRestartsTheCountdown) {
    camera_track_s frame;
    frame.id = 1;
    // A lifetime of its own replaces the track's length: 5 s less the 3 s stepped below leaves 2.
    frame.lifetime = 5.0f;
    ASSERT_TRUE(GameCameraStartTracker("fly.trk", &frame, 0));
    CamCtl_Tracker_c* t = tracker();
    const core_file_buffer_s* data = t->player.data;
    t->Update(0.75);
    core->log_timers.update(3.0);
    EXPECT_NEAR(remaining(), 2.0, 1e-9);
    frame.id = 2;
    // A negative lifetime means the track's own length again.
    frame.lifetime = -1.0f;
    ASSERT_TRUE(GameCameraStartTracker("fly.trk", &frame, 0));
    EXPECT_EQ(tracker(), t);
    // The same buffer as before shows that restarting the same track rewinds it without loading
    // the file again.
    EXPECT_EQ(t->player.data, data);
    EXPECT_EQ(t->player.time, 0.0);
    EXPECT_TRUE(t->player.IsPlaying());
    EXPECT_EQ(t->track.id, 2u);
    EXPECT_DOUBLE_EQ(remaining(), 2.0);  // the track's own length now
    EXPECT_EQ(t->previous_camera, "main");  // not the tracker itself
    // Another track while the tracker shows: a new start on the same camera.
    ASSERT_TRUE(GameCameraStartTracker("other.trk", nullptr, 0));
    EXPECT_EQ(t->player.name, "other.trk");
    EXPECT_EQ(t->previous_camera, "main");
    EXPECT_FLOAT_EQ(eye().y, 5);
    // Back on "main", a later start reuses the camera and remembers "main" again.
    GameCameraStopTracker(nullptr);
    EXPECT_EQ(active_name(), "main");
    // Stopping also removes the countdown, which could otherwise end a later run too early.
    EXPECT_FALSE(core->log_timers.has_subscriber(t));
    ASSERT_TRUE(GameCameraStartTracker("fly.trk", nullptr, 0));
    EXPECT_EQ(tracker(), t);
}

TEST_F(TrackerTest, TheCountdownTellsTheNotifiedObjectOrStops) {
    notified_c listener;
    camera_track_s frame;
    frame.id = 77;
    frame.notify.set_target(&listener);
    ASSERT_TRUE(GameCameraStartTracker("fly.trk", &frame, 0));
    // Only the notified object stops this run.
    notified_c stranger;
    // A run with an object to notify can be stopped only by naming that object, so this call has
    // no effect.
    GameCameraStopTracker(&stranger);
    EXPECT_EQ(active_name(), kTrackerCameraName);
    tracker()->OnTimer(2);  // other ids do nothing
    EXPECT_TRUE(listener.ids.empty());
    core->log_timers.update(2.5);
    // The listener receives the frame's id of 77, not the timer's own number.
    EXPECT_EQ(listener.ids, std::vector<std::uint32_t>{77});
    EXPECT_EQ(active_name(), kTrackerCameraName);  // the listener decides
    GameCameraStopTracker(&listener);
    EXPECT_EQ(active_name(), "main");

    // Finish: the countdown's work at once and no countdown left.
    ASSERT_TRUE(GameCameraStartTracker("fly.trk", nullptr, 0));
    GameCameraTrackerFinish();
    EXPECT_EQ(active_name(), "main");
    EXPECT_FALSE(core->log_timers.has_subscriber(tracker()));
    // A notified object that dies takes its reference with it: the tracker stops itself.
    {
        notified_c brief;
        frame.notify.set_target(&brief);
        ASSERT_TRUE(GameCameraStartTracker("fly.trk", &frame, 0));
    }
    core->log_timers.update(2.5);
    EXPECT_EQ(active_name(), "main");
}

TEST_F(TrackerTest, UiHoldRequestShowsTheFirstPoseUntilFollowing) {
    facts.with_ui = true;
    // Flag 0x1000 asks the tracker to hold, and it answers by setting 0x2000. The run then starts
    // on its first pose and does not play.
    facts.ui.flag_word = 0x1000;
    ASSERT_TRUE(GameCameraStartTracker("fly.trk", nullptr, 0));
    EXPECT_NE(facts.ui.flag_word & 0x2000, 0u);
    CamCtl_Tracker_c* t = tracker();
    EXPECT_FALSE(t->player.IsPlaying());
    t->Update(0.5);
    t->Update(0.5);
    EXPECT_FLOAT_EQ(eye().x, 0);
    // Held time is not counted, so after two updates the run still stands at its beginning.
    EXPECT_EQ(t->elapsed, 0.0);
    GameCameraTrackerStartFollowing();
    t->Update(0.5);
    t->Update(0.0);
    EXPECT_FLOAT_EQ(eye().x, 1);
    GameCameraTrackerStopFollowing();
    EXPECT_FALSE(t->player.IsPlaying());
    // The following switches touch only an active tracker camera.
    GameCameraStopTracker(nullptr);
    GameCameraTrackerStartFollowing();
    EXPECT_FALSE(t->player.IsPlaying());
}

TEST_F(TrackerTest, EasingMovesTheFrameTowardTheTargetPoint) {
    // Ten equal keys last 10 s and do not move, so whatever the eye does comes from the easing of
    // the frame.
    add("still.trk", track_bytes(1, std::vector<key_s>(10)));
    // The weight is (1 - cos(pi * (elapsed - t0) / (t1 - t0))) / 2. One second into 0 to 4 it is
    // 0.146, which puts x at 1.17 of 8. Easing is off when the times are equal or one of them is
    // negative.
    struct row_s {
        float t0, t1;
        double elapsed;
        bool ease;
        float x;  // the frame's x (from 0 toward V.x = 8)
    } rows[] = {
        {0, 4, 2.0, true, 4.0f},   // midway: weight 0.5
        {0, 4, 1.0, true, 8.0f * (1.0f - std::cos(3.14159265f / 4)) / 2},
        {0, 4, 4.5, true, 8.0f},   // beyond t1: pinned to V
        {2, 4, 1.0, true, 0.0f},   // before t0: the frame itself
        {3, 3, 2.0, false, 0.0f},  // t0 = t1: no easing
        {-1, 4, 5.0, false, 0.0f},
        {1, -1, 5.0, false, 0.0f},
    };
    for (const row_s& row : rows) {
        camera_track_s frame;
        frame.t0 = row.t0, frame.t1 = row.t1;
        frame.V[0] = 8, frame.V[1] = 0, frame.V[2] = 0;
        ASSERT_TRUE(GameCameraStartTracker("still.trk", &frame, 0));
        CamCtl_Tracker_c* t = tracker();
        EXPECT_EQ(t->ease, row.ease) << row.t0 << " " << row.t1;
        // Set directly, as stepping there would also move the track and the timers.
        t->elapsed = row.elapsed;
        t->Update(0.0);
        EXPECT_NEAR(eye().x, row.x, 1e-4f) << row.t0 << " " << row.t1 << " " << row.elapsed;
        EXPECT_NEAR(core->hero_spot[0], row.x, 1e-4f);
    }
}

TEST_F(TrackerTest, FlyingNumbersAndDroppedTracks) {
    camera_track_s frame;
    frame.show_flying_numbers = true;
    ASSERT_TRUE(GameCameraStartTracker("fly.trk", &frame, 0));
    // Read after the start, so that only the update below is counted.
    const int before = facts.flying;
    tracker()->Update(0.1);
    EXPECT_EQ(facts.flying, before + 1);
    // Taking over the camera's own state drops the track altogether, name included.
    tracker()->SyncFromCamera();
    EXPECT_FALSE(tracker()->player.IsPlaying());
    EXPECT_TRUE(tracker()->player.name.empty());
}

TEST_F(TrackerTest, ThePortReachesTheTracker) {
    game_camera_install();
    // The refused start must leave the port ready for the next one.
    EXPECT_FALSE(game_camera_port().start_tracker("absent.trk", nullptr, 0));
    EXPECT_TRUE(game_camera_port().start_tracker("fly.trk", nullptr, 0));
    game_camera_port().tracker_stop_following();
    EXPECT_FALSE(tracker()->player.IsPlaying());
    game_camera_port().tracker_start_following();
    EXPECT_TRUE(tracker()->player.IsPlaying());
    game_camera_port().stop_tracker(nullptr);
    EXPECT_EQ(active_name(), "main");
    game_camera_uninstall();
}

TEST_F(TrackerTest, NoActiveCameraStartsNothing) {
    CameraClearSlots();
    EXPECT_FALSE(GameCameraStartTracker("fly.trk", nullptr, 0));
    // The refusal comes before the tracker's camera is made, so nothing is left behind.
    EXPECT_EQ(tracker_camera(), nullptr);
}

using TrackerDeathTest = TrackerTest;

TEST_F(TrackerDeathTest, ATrackerCameraWithAnotherControllerIsFatal) {
    // In this style the child process runs the test again from its beginning, SetUp included,
    // instead of continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // It has the tracker's name but no tracker controller, so the start finds it and cannot use
    // it.
    auto* impostor = new Camera_c(kTrackerCameraName);
    ASSERT_TRUE(CameraAdd(impostor));
    EXPECT_DEATH(GameCameraStartTracker("fly.trk", nullptr, 0), "NULL pointer conversion: camera");
}

}  // namespace
