// sound::Channel and sound::Object: one source of the sound library with the
// small list of sounds it can play, and one block of decoded sound data. The
// back-end (engine/sound/openal) implements both; the stub the library runs
// on without a back-end implements them as silent records.
#pragma once

#include "engine/servlib/text/fixed_string.h"
#include "engine/zv/auto_list.h"

#include <cstdint>
#include <vector>

namespace sound {

class Object {
public:
    virtual ~Object() = default;
    // Fills the object from a RIFF/WAVE PCM file; false when it cannot.
    virtual bool load(const zv::FixedString<260>& fileName) = 0;
    // Samples of all channels together (data bytes / bytes per sample).
    virtual std::uint32_t getSampleCount() const = 0;
    virtual std::uint32_t getFrequency() const = 0;

    float volume = 1.0f;
    bool loop = false;
};

// Every channel joins one global list when constructed and leaves it when
// destroyed; the manager's tick and the global reverb walk that list under
// the library lock (sound/lock.h).
class Channel : public zv::AutoListNodeOf<Channel> {
public:
    ~Channel() override = default;

    virtual bool addSound(Object* object, std::int32_t& index) = 0;
    virtual bool addSound(const zv::FixedString<260>& fileName, std::int32_t& index) = 0;
    virtual bool removeSound(std::int32_t index) = 0;
    virtual Object* getSound(std::int32_t index) = 0;
    virtual bool hasSoundIndex(std::int32_t index) = 0;  // always false
    virtual bool playSound(std::int32_t index) = 0;
    virtual std::int32_t stop() = 0;
    virtual std::int32_t pause() = 0;
    virtual std::int32_t resume() = 0;
    virtual bool isPlaying() = 0;
    virtual void setVolume(float gain) = 0;
    virtual void setFadeInTime(float seconds) = 0;
    virtual void setPosition(const float position[4]) = 0;
    virtual void setVelocity(const float velocity[4]) = 0;
    virtual void setDirection(const float direction[4]) = 0;
    virtual void setMinMaxDistance(float reference, float maximum) = 0;
    virtual void setPitch(float pitch) = 0;
    // Logs that the back-end has no effects; the OpenAL channel forwards to
    // sound::Manager::applyEffect.
    virtual void applyEffect(std::int32_t first, std::int32_t second);
    virtual void update() = 0;
    virtual std::int32_t getSoundCount() = 0;
    virtual std::int32_t getSampleOffset() = 0;

    // The channel the next walk step goes to.
    Channel* nextChannel() const { return static_cast<Channel*>(nextNode()); }
    static Channel* firstChannel() { return static_cast<Channel*>(list().head()); }
};

// Puts the object into the first empty entry, or appends it; its index.
std::int32_t placeSound(std::vector<Object*>& sounds, Object* object);

}  // namespace sound
