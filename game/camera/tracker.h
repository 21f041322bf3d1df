// The tracker camera: the engine camera "_cam_tracker_", made on the first
// start and kept, whose controller plays one camera track in the frame of a
// camera_track_s (an attacker, a scripted point), optionally easing that
// frame toward a second point, and hands the view back to the camera that
// was active before when its countdown runs out.
//
// (Other places call GameCameraStopTracker GameCameraTrackerRelease.)
#pragma once

#include "engine/qvt/camera/camera_controller.h"
#include "game/camera/track_player.h"
#include "game/core/game_camera_port.h"
#include "game/core/log_timer.h"

#include <cstdint>
#include <string>

constexpr const char* kTrackerCameraName = "_cam_tracker_";

class CamCtl_Tracker_c : public CamCtl_c, public log_timer_subscriber_c {
public:
    // The flag is kept and never read.
    explicit CamCtl_Tracker_c(std::uint32_t flag);
    // Leaves every countdown list (the hook target's destruction).
    ~CamCtl_Tracker_c() override;

    void Update(double dt) override;
    // The track is dropped.
    void SyncFromCamera() override;
    // Countdown 1: the notified object's countdown callback with the
    // track's id, else the tracker is stopped.
    void on_timer(std::uint32_t id) override;
    void OnTimer(std::uint32_t id) { on_timer(id); }
    // A tracker run is not kept in saves: nothing to write.
    bool save_pending(servlib::storage_folder_c& folder) override;
    // From the start: elapsed 0, rewound and playing, posed at once.
    void Restart();

    camera_track_s track;
    camera_track_player_c player;
    double elapsed = 0.0;
    std::string previous_camera;
    bool ease = false;
    std::uint32_t flag;
};

// The tracker camera's controller while that camera is active, else null.
// A tracker camera with another controller is fatal.
CamCtl_Tracker_c* GameCameraActiveTracker();
// Starts or restarts the tracker on the named track in the frame (none: the
// identity); false when nothing started.
bool GameCameraStartTracker(const char* name, const camera_track_s* frame, std::uint32_t flag);
void GameCameraTrackerStopFollowing();
void GameCameraTrackerStartFollowing();
void GameCameraTrackerRestart();
// Ends the run at once: the countdown's work, then no countdown left.
void GameCameraTrackerFinish();
// Back to the previous camera, when no object is given or it is the
// tracker's notified object.
void GameCameraStopTracker(const void* object);
