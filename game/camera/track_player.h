// Camera tracks as the game plays them: a recorded flight of keys (a
// rotation, a position and a field of view each) at a fixed key rate, cached
// by the core module under its file name. The player walks one track through
// time: positions on a uniform Catmull-Rom spline, rotations by spherical
// quadrangle interpolation, the field of view linearly.
//
// The data, little-endian: u32 magic 0x1111, u32 keys per second, u32 key
// count, then 32-byte keys (quaternion x, y, z, w; position x, y, z; field of
// view in radians). CameraTrack_IsValid (game/core/module_core.h) checks it.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>
#include <string>

struct core_file_buffer_s;

struct camera_track_key_s {
    float rotation[4];  // quaternion x, y, z, w
    float position[3];
    float fov;
};
static_assert(sizeof(camera_track_key_s) == 32);

class camera_track_player_c {
public:
    // Forgets the current track; then takes the core's track of that name.
    // False (no track) when there is none.
    bool Load(const char* name);
    // False without a track.
    bool Play();
    bool Stop();
    void Rewind() { time = 0.0; }
    void SetLoop(bool on) { loop = on; }
    // Drops the track: no name, no data, time 0, no loop.
    void Clear();
    bool IsPlaying() const { return data != nullptr && playing; }
    // The track's length in seconds; the largest double while looping.
    double Duration() const;
    // Moves the time while playing and no game-UI pause is set; a track
    // without loop stops once its last key is reached.
    void Advance(double dt);
    // The track's transform and field of view at the time; false (both
    // untouched) without a track.
    bool Evaluate(D3DXMATRIX* out, float* fov) const;

    std::uint32_t rate() const;
    std::uint32_t count() const;
    camera_track_key_s key(std::uint32_t index) const;

    std::string name;
    const core_file_buffer_s* data = nullptr;  // the core's; never freed here
    double time = 0.0;
    bool loop = false;
    bool playing = false;
};

// Where the named track starts when played in the frame `frame` (the
// translation of key 0's transform times the frame); false when no track
// has that name.
bool CameraTrackStartPoint(const char* name, const D3DXMATRIX& frame, Vec4_t* out);
