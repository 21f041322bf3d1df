// Camera tracks: recorded camera flights in ".ct" files (frames of a
// rotation, a position and optionally a field of view, played at a fixed
// rate), loaded once into a store by name, locked by the players that use
// them and freed together when the camera module shuts down. A player walks
// a locked track through time and gives the camera's world matrix and
// projection for any moment.
//
// The file: u32 tag (0x00010000: 28-byte frames; 0x00010001: 32-byte frames
// with a field of view), u32 frames per second, u32 frame count, frames.
// (The game's own 0x1111 tracks are another format with a reader of their
// own.)
#pragma once

#include "engine/qvt/geom/records.h"
#include "engine/qvt/kernel/files/path.h"

#include <cstdint>
#include <vector>

struct CameraTrackFrame_t {
    float rotation[4];  // quaternion x, y, z, w
    float position[3];
    float fov;  // 0 for files without one
};
static_assert(sizeof(CameraTrackFrame_t) == 32);

constexpr std::uint32_t kCameraTrackTagPlain = 0x00010000;
constexpr std::uint32_t kCameraTrackTagFov = 0x00010001;

struct CameraTrack_t {
    std::vector<CameraTrackFrame_t> frames;
    std::uint32_t lockCount = 1;
    std::uint32_t fps = 0;
    Path_c path;
    std::uint8_t hasFov = 0;
};

// Loads the track (the file is the name with ".ct" appended when it has no
// extension) unless the store has it. Refusals are printed and store nothing.
bool CameraTrackPrefetch(const char* name);
// One more lock, loading on demand; null when it cannot be loaded.
CameraTrack_t* CameraTrackLock(const char* name);
void CameraTrackUnlock(CameraTrack_t* track);
// Load on demand; 0 / false when the track cannot be loaded.
std::uint32_t CameraTrackGetFPS(const char* name);
bool CameraTrackHasFov(const char* name);
// Frees every track (the camera module's shutdown).
void CameraTrackFreeAll();

struct CameraTrackPlayer_t {
    float fps = 35.0f;
    double time = 0.0;
    CameraTrack_t* track = nullptr;
    std::uint8_t loop = 1;
    std::uint8_t playing = 0;
    std::uint8_t hasFov = 0;

    CameraTrackPlayer_t() = default;
    ~CameraTrackPlayer_t() { Close(); }
    CameraTrackPlayer_t(const CameraTrackPlayer_t&) = delete;
    CameraTrackPlayer_t& operator=(const CameraTrackPlayer_t&) = delete;

    bool Open(const char* name);
    void Close();
    // False without a track or frames.
    bool Play();
    bool Stop();
    void Rewind() { time = 0.0; }
    void SetFPS(float value) { fps = value; }
    void SetLoop(std::uint8_t value) { loop = value; }
    bool IsStopped() const { return !playing; }
    bool IsPlaying() const;
    // The largest double while looping.
    double GetDuration() const;
    // Moves the time while playing; a track without loop stops at its end.
    void Advance(double dt);
    // Interpolates the frames around the time (always wrapping round the
    // track); nothing without frames.
    void Evaluate(D3DXMATRIX* projection, D3DXMATRIX* world) const;
};
