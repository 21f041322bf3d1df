// The game's sound objects: qx::SoundWave plays one shared sample on one
// channel of the pool (qx::SoundWave3D with a position), qx::SoundWaveArray
// plays the elements of a sound array one after another, each a sound of its
// own (qx::SoundWaveArray3D passes a position on to them). Only
// qx::SoundManager::createSound makes them; the manager's tick updates them.
#pragma once

#include "engine/sound/sound_manager.h"

#include <cstdint>
#include <vector>

namespace qx {

struct SoundArray;
class SoundSample;

class SoundBase {
public:
    explicit SoundBase(const SoundInfo* info);
    virtual ~SoundBase() = default;
    SoundBase(const SoundBase&) = delete;
    SoundBase& operator=(const SoundBase&) = delete;

    virtual void play() = 0;
    virtual void playUnpause() = 0;
    virtual void pause(bool paused) { paused_ = paused; }
    virtual void stop() = 0;
    virtual bool isPlaying() = 0;
    virtual void setFrequency(float factor) { frequency_ = baseFrequency_ * factor; }
    virtual float getDuration() = 0;
    virtual float getPosition() = 0;
    virtual void set3DPosition(const float*, const float*) {}
    virtual void setMinMaxDistance(float, float) {}
    virtual void update(float dt) {
        if (!paused_) fade.advance(dt);
    }
    virtual bool isLooped() = 0;
    virtual void _setVolume(float volume) = 0;

    // Marks the sound so that the manager's tick deletes it once it is not playing.
    void fireAndForget();
    // Leaves the channel without stopping it (what plays there plays on).
    virtual void detach() {
        if (channel_ != nullptr && channel_->owner == this) channel_->owner = nullptr;
        channel_ = nullptr;
        index_ = -1;
    }

    const SoundInfo* info() const { return info_; }
    SoundChannel* channel() const { return channel_; }
    std::int32_t index() const { return index_; }
    bool paused() const { return paused_; }
    float frequency() const { return frequency_; }
    float baseFrequency() const { return baseFrequency_; }
    float volume() const { return volume_; }
    bool managed() const { return managed_; }
    void setManaged(bool managed) { managed_ = managed; }
    bool isFireAndForget() const { return fireAndForget_; }

    SoundFade fade;

protected:
    // The channel when it still serves this sound, else null.
    sound::Channel* liveChannel() const;

    const SoundInfo* info_;
    SoundChannel* channel_ = nullptr;
    float volume_ = 1.0f;
    std::int32_t index_ = -1;
    bool paused_ = false;
    float frequency_ = 1.0f;
    float baseFrequency_ = 1.0f;
    bool managed_ = true;
    bool fireAndForget_ = false;
};

class SoundWave : public SoundBase {
public:
    explicit SoundWave(SoundSample* sample);
    ~SoundWave() override;

    void play() override;
    void playUnpause() override;
    void pause(bool paused) override;
    void stop() override;
    bool isPlaying() override;
    void setFrequency(float factor) override;
    float getDuration() override;
    float getPosition() override;
    bool isLooped() override;
    void _setVolume(float volume) override;

    SoundSample* sample() const { return sample_; }

protected:
    SoundSample* sample_;
};

class SoundWave3D : public SoundWave {
public:
    using SoundWave::SoundWave;
    void play() override;
    void set3DPosition(const float* position, const float* velocity) override;
    void setMinMaxDistance(float minimum, float maximum) override;
};

class SoundWaveArray : public SoundBase {
public:
    SoundWaveArray(const SoundInfo* info, const SoundArray* array);
    ~SoundWaveArray() override;

    void play() override {}
    void playUnpause() override { paused_ = false; }
    void pause(bool paused) override;
    void stop() override;
    bool isPlaying() override { return !finished_; }
    void setFrequency(float factor) override;
    float getDuration() override;
    float getPosition() override { return 0.0f; }
    void update(float dt) override;
    bool isLooped() override { return looped_; }
    void _setVolume(float volume) override;
    virtual void _apply3D(SoundBase*) {}

    struct Entry {
        SoundBase* sound = nullptr;
        std::int32_t index = -1;
    };
    const std::vector<Entry>& order() const { return order_; }
    float wait() const { return wait_; }
    float elapsed() const { return elapsed_; }
    std::uint32_t cursor() const { return cursor_; }

protected:
    void _buildOrder();
    void _playNext();
    void startSoundPlayback();
    // The position after the cursor, or -1 when there is none.
    std::int32_t nextPosition() const;

    const SoundArray* array_;
    std::uint32_t cursor_ = 0;
    float wait_ = 0.0f;
    float elapsed_ = 0.0f;
    bool finished_ = true;
    bool looped_ = false;
    bool zeroLength_ = false;
    float arrayVolume_ = 0.0f;
    std::vector<Entry> order_;
};

class SoundWaveArray3D : public SoundWaveArray {
public:
    SoundWaveArray3D(const SoundInfo* info, const SoundArray* array);
    void set3DPosition(const float* position, const float* velocity) override;
    void setMinMaxDistance(float minimum, float maximum) override;
    void _apply3D(SoundBase* element) override;

private:
    float position_[4] = {};
    float velocity_[4] = {};
    float minDistance_ = 0.0f;
    float maxDistance_ = 0.0f;
};

}  // namespace qx
