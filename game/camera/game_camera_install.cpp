#include "game/camera/game_camera_install.h"

#include "game/camera/tracker.h"
#include "game/core/game_camera_port.h"

namespace {

class game_camera_port_impl_c final : public game_camera_port_c {
public:
    bool start_tracker(const char* track, const camera_track_s* frame, std::uint32_t flag) override {
        return GameCameraStartTracker(track, frame, flag);
    }
    void stop_tracker(const void* object) override { GameCameraStopTracker(object); }
    void tracker_stop_following() override { GameCameraTrackerStopFollowing(); }
    void tracker_start_following() override { GameCameraTrackerStartFollowing(); }
};

game_camera_port_impl_c g_game_camera_port;

}  // namespace

void game_camera_install() { set_game_camera_port(&g_game_camera_port); }
void game_camera_uninstall() { set_game_camera_port(nullptr); }
