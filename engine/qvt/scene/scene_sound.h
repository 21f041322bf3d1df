// The scene's sound emitters. A SceneSound_c is a positional sound source:
// a placeable object that owns at most one sound of the game's sound manager
// (qx::SoundManager of engine/sound, with its rows from qx::SoundTables),
// starts it when the listener
// comes within hearing distance, drops it when the listener leaves, restarts
// looped sounds, fades its volume, follows the objects it is attached to
// (sound-link cells) or the frame's camera, and leaves the scene when it is
// finished. The class updates one fifth of the emitters per frame (each
// with the time gathered since its last update) and camera-bound ones every
// frame.
//
// Emitters have no stored form: a stored world leaves them out.
//
// Other names: callers also know `IsLooped` as `is_looping` and `FadeTo` as
// `FadeVolume`.
#pragma once

#include "engine/qvt/scene/spotlit.h"

#include <cstdint>

namespace qx {
struct SoundInfo;
class SoundBase;
}  // namespace qx

enum : std::uint8_t {
    SoundMode_Stop = 0x1,
    SoundMode_Camera = 0x2,
    SoundMode_BoxRelative = 0x4,
};

enum : std::int32_t {
    SoundState_Start = 0,      // start requested
    SoundState_Created = 1,    // created, or playing after a plain start
    SoundState_Restart = 2,    // a looped sound left out of range
    SoundState_Retry = 3,      // a looped sound failed to start: wait the delay
    SoundState_Stopped = 4,    // a looped sound stopped playing: wait the delay left
    SoundState_Done = 5,       // a one-shot sound that did not start
};

class SceneObjectClass_Sound_c : public SceneSpotlitClass_c {
public:
    // Class "sound", flags 0x422 (never in the tile grid).
    SceneObjectClass_Sound_c(std::int32_t index, ObjectClassRegistrator_c* registry);
    // The round-robin update of the emitters of one world.
    void UpdateClass(double dt, SceneLink_t* first) override;
};

class SceneSound_c : public SceneSpotlitObject_c {
public:
    static constexpr double kRetryDelay = 10.0;

    // Class "sound" by name; the distances from the row (the defaults 1, 5
    // and 7 without one). An emitter without a row plays nothing.
    explicit SceneSound_c(const qx::SoundInfo* info = nullptr, std::uint32_t number = 0,
                          std::uint8_t creationFlag = 0);
    // Destroys the sound and unlinks every followed object.
    ~SceneSound_c() override;

    // The placeable base, then the sphere centre = position + source offset,
    // which the sound gets too (with zero velocity).
    void UpdatePlacement() override;
    // None: stored worlds leave emitters out.
    Serializer_c* GetSerializer() override;
    // One emitter's update with the time given: hearing range, the sound's
    // upkeep, and removal from the current scene world when finished.
    void Update(double dt) override;

    // Starts the sound when in hearing range.
    bool Play();
    // Destroys the sound; state 0 (start requested).
    void StopSound();
    // The emitter leaves the world once it is no longer active; the sound
    // plays on until then.
    void RequestStop();
    // The emitter is finished once its volume falls below 0.001.
    void SetFinished();
    void FadeTo(float target, float time);
    void SetDistances(float minimum, float maximum, float hearing);
    void SetPitch(float factor);
    void Pause(bool flag);
    // The two modes exclude each other: setting either clears both first.
    void SetBoundToCamera(bool flag);
    void SetBoxRelative(bool flag, const Vec4_t& offset);
    // Links the emitter to an object through a sound-link cell (false, with
    // one error logged, when none is left: nothing is linked) and places it
    // at once when the object is in the current scene world.
    bool AttachTo(SceneSpotlitObject_c* object);
    // Returns every cell of the emitter to the pool.
    void DetachAll();

    // Playing, or without a sound waiting to restart (states 2, 3 and 4).
    bool IsActive();
    // Bound to the camera, or the listener strictly within hearing distance.
    bool IsInHearingRange();
    // Not in range: state 2 (looped) or 5. In range: a new sound set up and
    // started; a failed creation waits 10 s (looped) or gives up (state 5).
    // True while the emitter is still alive (state other than 5).
    bool StartSound(bool inRange);
    // The upkeep with a sound; true when the emitter is finished.
    bool UpdateWithSound(bool inRange, double dt);
    // The upkeep without a sound (in range); true when finished.
    bool UpdateWithoutSound(bool inRange, double dt);
    // A stop request met, or follows the frame camera (false).
    bool CheckRemoval();

    bool IsLooped() const;
    void GetDistances(float* minimum, float* maximum, float* hearing) const;
    bool IsBoundToCamera() const { return modeFlags & SoundMode_Camera; }
    bool IsBoxRelative() const { return modeFlags & SoundMode_BoxRelative; }
    const Vec4_t& GetBoxOffset() const { return boxOffset; }
    std::uint32_t GetNumber() const { return number; }
    const qx::SoundInfo* GetInfo() const { return info; }
    void AddGatheredTime(double dt) { gathered += dt; }
    void ResetGatheredTime() { gathered = 0.0; }
    double GetGatheredTime() const { return gathered; }
    std::int32_t GetState() const { return state; }
    float GetVolume() const { return volume; }
    qx::SoundBase* GetSound() const { return sound; }

    SceneSoundLink_t* followed = nullptr;
    Vec4_t sourceOffset{0, 0, 0, 0};
    float minDistance = 1.0f;
    float maxDistance = 5.0f;
    float hearingDistance = 7.0f;
    float pitch = 1.0f;
    std::uint8_t fadeOutAndFinish = 0;
    float reserved = 1.0f;  // kept in the record; the emitter never reads it
    float volume = 1.0f;
    float volumeRate = 0.0f;
    float targetVolume = 1.0f;
    double fadeTimeLeft = 0.0;
    std::uint32_t number;
    double gathered = 0.0;
    const qx::SoundInfo* info;
    qx::SoundBase* sound = nullptr;
    BoundSphere_t ownSphere{};
    double restartDelay = 0.0;
    std::int32_t state = SoundState_Created;
    std::uint8_t modeFlags = 0;
    Vec4_t boxOffset{0, 0, 0, 0};
    std::uint8_t creationFlag;

private:
    void FadeStep(double dt);
    Vec4_t SourcePosition() const;
};

// Unlinks one cell from both its lists and returns it to the pool.
void SceneSoundLinkRelease(SceneSoundLink_t* cell);

// An emitter for a sound name (8-bit: converted, at most 255 characters),
// for a wide name with a creation flag, or for a sound-table row. Errors
// ("invalid sound name", "no sound info for '<name>'", "invalid arguments")
// are logged on "QXE" and give null. The caller adds the emitter to the
// current scene world and starts it.
SceneSound_c* SceneSpawnSoundEmitter(const char* name);
SceneSound_c* SceneSpawnSoundEmitter(const char16_t* name, std::uint8_t creationFlag);
SceneSound_c* SceneSpawnSoundEmitter(const qx::SoundInfo* info, std::uint8_t creationFlag);

// Takes every emitter of a class list out of the current scene world.
void SceneDisableSoundList(SceneLink_t* first);

// The round-robin phase (0..4) the next class update serves.
std::uint32_t SceneSoundFramePhase();
// The frame camera's world matrix the emitters bound to the camera follow,
// as the last class update found it (null: no camera showed).
const D3DXMATRIX* SceneSoundCamera();
