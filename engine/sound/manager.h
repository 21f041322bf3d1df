// sound::Manager: the facade of static operations over the one implementation
// of the sound library. Calls made before init (or after shutdown) log a
// Warning on "SOUND" and answer a neutral value.
//
// The implementation comes from the installed back-end factory; without one
// (headless programs and tests that do not render sound) the library runs as
// a stub: channels and objects exist, nothing loads and nothing sounds. The
// OpenAL back-end (engine/sound/openal) installs its factory at start-up.
#pragma once

#include "engine/servlib/text/fixed_string.h"
#include "engine/sound/channel.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace sound {

struct ReverbParams {
    float density = 1.0f;
    float diffusion = 1.0f;
    float gain = 0.32f;
    float gainHF = 0.89f;
    float decayTime = 1.49f;
    float decayHFRatio = 0.83f;
    float reflectionsGain = 0.05f;
    float reflectionsDelay = 0.007f;
    float lateReverbGain = 1.26f;
    float lateReverbDelay = 0.011f;
    float airAbsorptionGainHF = 0.994f;
    float roomRolloffFactor = 0.0f;
    bool decayHFLimit = true;
};

class ManagerImpl {
public:
    ManagerImpl() = default;
    // Deletes every channel still on the global channel list.
    virtual ~ManagerImpl();
    ManagerImpl(const ManagerImpl&) = delete;
    ManagerImpl& operator=(const ManagerImpl&) = delete;

    virtual Channel* createChannel(bool positional, bool excluded) = 0;
    virtual void deleteChannel(Channel* channel) = 0;
    virtual Object* createObject() = 0;
    virtual void deleteObject(Object* object) = 0;
    virtual std::int32_t createSound(Channel* channel, const zv::FixedString<260>& fileName) = 0;
    virtual std::int32_t createSound(Channel* channel, Object* object) = 0;
    virtual void deleteSound(Channel* channel, std::int32_t index) = 0;
    virtual void applyGlobalEffect(const ReverbParams* params, bool enable) = 0;
    virtual void applyEffect(Channel* channel, std::int32_t first, std::int32_t second) = 0;
    virtual void setVolume(float volume) = 0;
    virtual float getVolume() = 0;
    virtual void setDistanceModel(std::int32_t model, bool clamped) = 0;
    virtual void setPosition(const float position[4]);
    virtual void setVelocity(const float velocity[4]);
    virtual void setOrientation(const float at[4], const float up[4]);

    bool initialised() const { return initialised_; }

protected:
    bool initialised_ = false;
    float position_[4] = {0, 0, 0, 0};
    float velocity_[4] = {0, 0, 0, 0};
    float at_[4] = {0, 0, -1, 0};
    float up_[4] = {0, 1, 0, 0};
};

// What init constructs; null when the construction failed.
using ManagerFactory = std::function<std::unique_ptr<ManagerImpl>()>;
// Installs the back-end's factory (an empty one puts the stub back); it takes
// effect at the next init.
void setManagerFactory(ManagerFactory factory);

class Manager {
public:
    Manager() = delete;

    static bool init();
    static void shutdown();
    // The implementation, or null before init.
    static ManagerImpl* impl();

    static Channel* createChannel(bool positional, bool excluded);
    static void deleteChannel(Channel* channel);
    static Object* createObject();
    static void deleteObject(Object* object);
    static std::int32_t createSound(Channel* channel, Object* object);
    static std::int32_t createSound(Channel* channel, const zv::FixedString<260>& fileName);
    static void deleteSound(Channel* channel, std::int32_t index);
    static void applyGlobalEffect(const ReverbParams* params, bool enable);
    static void applyEffect(Channel* channel, std::int32_t first, std::int32_t second);
    static void setDistanceModel(std::int32_t model, bool clamped);
    static void setPosition(const float position[4]);
    static void setVelocity(const float velocity[4]);
    static void setOrientation(const float at[4], const float up[4]);
    static void setVolume(float volume);
    static float getVolume();
};

}  // namespace sound
