// The default camera and audio ports and their installation.
#include "game/core/audio_port.h"
#include "game/core/game_camera_port.h"

namespace {

game_camera_port_c g_default_camera_port;
// Starts at the default port and never becomes null, so game_camera_port can dereference it
// without a test.
game_camera_port_c* g_camera_port = &g_default_camera_port;
game_audio_port_c g_default_audio_port;
game_audio_port_c* g_audio_port = &g_default_audio_port;

}  // namespace

std::uint32_t& camera_track_counter() {
    // Callers get a reference to this one counter, so a change by one is seen by all.
    static std::uint32_t counter = 0;
    return counter;
}

game_camera_port_c& game_camera_port() { return *g_camera_port; }

void set_game_camera_port(game_camera_port_c* port) {
    // Null brings the default back. The port is not owned here and must outlive its installation.
    g_camera_port = port != nullptr ? port : &g_default_camera_port;
}

game_audio_port_c& game_audio_port() { return *g_audio_port; }

void set_game_audio_port(game_audio_port_c* port) { g_audio_port = port != nullptr ? port : &g_default_audio_port; }
