// qx::SoundManager: the game's one sound manager. Game code plays a sound by
// name (qx::playSound); the manager finds its info in the sound tables, makes
// the sound object (sound_objects.h), gives it a channel of the sound library
// from a pool of 128 and, every timer tick, advances the fades, sets each
// sound's volume from its volume and ducking groups, reclaims finished
// fire-and-forget sounds and hands the listener to the library.
//
// Other names of these operations: qx::SoundManager::startSound and
// qx::SoundManager::playSound are qx::playSound; qx::VolumeFader::fadeTo is
// qx::SoundFade::fadeTo; qx::SoundManager::stopSounds is destroySounds.
#pragma once

#include "engine/zv/events.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace sound {
class Channel;
}

namespace qx {

struct SoundInfo;
struct SoundSlot;
class SoundBase;

struct SoundFade {
    float current = 1.0f;
    float target = 1.0f;
    float remaining = 0.0f;
    float rate = 0.0f;

    // Time 0 sets the level at once; the same target with no more time left
    // keeps the running fade.
    void fadeTo(float value, float time);
    // False once no fade runs.
    bool advance(float dt);
    bool isFadingOut() const { return current - target >= 0.01f; }
};

class SoundChannel {
public:
    bool init(const SoundSlot* slot);
    void release();

    sound::Channel* channel = nullptr;
    const SoundSlot* slot = nullptr;
    // The sound the pool last gave this channel to; a sound whose channel is
    // re-issued is detached from it.
    SoundBase* owner = nullptr;
};

class SoundManager : public zv::IActiveApp, public zv::ITimer {
public:
    static constexpr std::uint32_t kChannelCount = 128;

    // Made after the sound library and the sound tables; true always.
    static bool create();
    static void destroy();
    static SoundManager* instance();

    SoundManager();
    ~SoundManager() override;

    static SoundBase* createSound(const SoundInfo* info, bool fastAnimation);
    static SoundBase* createSoundByName(const char16_t* name);
    bool registerSound(SoundBase* sound);
    static bool destroySound(SoundBase* sound);
    bool destroySounds(bool onlyFireAndForget);
    void pauseAll(bool pause);
    SoundChannel* getFreeChannel(const SoundSlot* slot);
    void setListener(const float position[4], const float forward[4], const float up[4], const float velocity[4]);
    const float* getListenerPosition() const { return listener_[0]; }
    void setMasterVolume(float volume);
    void setEffectsVolume(float volume);

    void activate() override { pauseAll(false); }
    void deactivate() override { pauseAll(true); }
    void onTimer(float dt, float second) override;

    std::int32_t pauseCount() const { return pauseCount_; }
    const std::vector<SoundFade>& volumeLevels() const { return volumeLevels_; }
    std::vector<SoundFade>& volumeLevels() { return volumeLevels_; }
    const std::vector<SoundBase*>& registered() const { return registered_; }
    SoundChannel* channelAt(std::uint32_t index) { return channels_[index].get(); }
    // The volume the tick gives a managed sound.
    float effectiveVolume(const SoundBase& sound) const;

private:
    void setGroupLevel(const char16_t* name, float value);

    std::array<std::unique_ptr<SoundChannel>, kChannelCount> channels_;
    std::vector<SoundBase*> registered_;
    std::vector<SoundFade> duckingLevels_;
    float listener_[4][4] = {};
    std::int32_t pauseCount_ = 0;
    std::vector<SoundFade> volumeLevels_;
};

// Makes the named sound, marks it fire-and-forget when asked, registers and
// starts it. A fire-and-forget sound must not be kept by the caller.
SoundBase* playSound(const char16_t* name, bool fireAndForget);
void playSound(SoundBase* sound, bool fireAndForget);

// lo + (hi − lo) × r rounded to the nearest integer, r drawn from the
// process-wide generator.
std::int32_t randomInt(std::int32_t lo, std::int32_t hi);
// A uniform fraction 0..1 of the process-wide generator (value / 32767).
float randomFraction();

}  // namespace qx
