// The scene's port to the game's sound manager and sound tables, which live
// above the scene. The scene's sound emitters reach them only through these
// operations, named after the operations of the sound layer they stand for;
// the sound layer installs its port at start-up. Without one (headless, or
// no sound layer) no sound name has a row, so no emitter is ever made.
//
// The sound-table row, the sound slot and the sound object are the sound
// layer's own types; the scene holds them only by pointer.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

namespace qx {

struct SoundSlot;
struct SoundInfo;
class SoundBase;

// The fields of a sound-table row that the emitters read.
struct SoundInfoFields {
    const SoundSlot* slot = nullptr;  // a row without a slot cannot be played
    float distanceMin = 0.0f;
    float distanceMax = 0.0f;
    float distanceAudiable = 0.0f;  // beyond it an emitter stays silent
    bool looped = false;
};

class SceneSoundPort {
public:
    virtual ~SceneSoundPort() = default;

    // qx::SoundTables::getSoundInfo: the row of a sound name, or null.
    virtual const SoundInfo* getSoundInfo(const char16_t* name);
    virtual SoundInfoFields getInfoFields(const SoundInfo* info);
    // qx::SoundManager::createSound: a prepared, paused sound, or null.
    virtual SoundBase* createSound(const SoundInfo* info, bool creationFlag);
    // qx::playSound (sound, fireAndForget): registers and starts it.
    virtual void playSound(SoundBase* sound, bool fireAndForget);
    // qx::SoundManager::destroySound: unregisters and deletes it.
    virtual bool destroySound(SoundBase* sound);
    // qx::SoundManager::getListenerPosition: x, y, z.
    virtual const float* getListenerPosition();

    // qx::SoundBase's operations.
    virtual void pause(SoundBase* sound, bool flag);
    virtual bool isPlaying(SoundBase* sound);
    virtual void setFrequency(SoundBase* sound, float factor);
    virtual void set3DPosition(SoundBase* sound, const Vec4_t& position, const Vec4_t& velocity);
    virtual void setMinMaxDistance(SoundBase* sound, float minimum, float maximum);
    // qx::SoundFade::fadeTo on the sound's own fade (time 0 sets at once).
    virtual void fadeTo(SoundBase* sound, float value, float time);
};

}  // namespace qx

// The installed port (never null: the headless one until a sound layer
// installs its own). The port is not owned; null puts the headless one back.
qx::SceneSoundPort& SceneGetSoundPort();
void SceneSetSoundPort(qx::SceneSoundPort* port);
