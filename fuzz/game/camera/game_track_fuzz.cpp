// Game camera tracks from arbitrary bytes: what the core's check lets
// through is played, looping and not, at times far past the end, with
// every evaluation finite in its key indices (no read beyond the keys).
#include "game/camera/track_player.h"
#include "game/core/module_core.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!CameraTrack_IsValid(data, size)) return 0;
    core_file_buffer_s buffer;
    buffer.data.assign(data, data + size);
    for (bool loop : {false, true}) {
        camera_track_player_c player;
        player.data = &buffer;
        player.SetLoop(loop);
        player.Play();
        D3DXMATRIX m;
        float fov = 0.0f;
        for (double dt : {0.0, 0.013, 1.7, 250.0, 1e9, -3.0}) {
            player.Advance(dt);
            player.Evaluate(&m, &fov);
        }
        player.Duration();
        player.data = nullptr;
    }
    return 0;
}
