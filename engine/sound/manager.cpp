#include "engine/sound/manager.h"

#include "engine/sound/lock.h"
#include "engine/sound/wave_file.h"
#include "engine/zv/log.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace sound {

std::recursive_mutex& libraryLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::int32_t placeSound(std::vector<Object*>& sounds, Object* object) {
    for (std::size_t i = 0; i < sounds.size(); ++i)
        if (sounds[i] == nullptr) {
            sounds[i] = object;
            return static_cast<std::int32_t>(i);
        }
    sounds.push_back(object);
    return static_cast<std::int32_t>(sounds.size() - 1);
}

void Channel::applyEffect(std::int32_t, std::int32_t) {
    ZV_LOG(zv::LOG_WARNING, u"SOUND", u"sound::Channel::applyEffect",
           u"Reverb effect doesn't supported with the current middleware");
}

ManagerImpl::~ManagerImpl() {
    LibraryGuard guard(libraryLock());
    while (Channel* first = Channel::firstChannel()) delete first;
}

void ManagerImpl::setPosition(const float position[4]) {
    LibraryGuard guard(libraryLock());
    std::memcpy(position_, position, sizeof position_);
}

void ManagerImpl::setVelocity(const float velocity[4]) {
    LibraryGuard guard(libraryLock());
    std::memcpy(velocity_, velocity, sizeof velocity_);
}

void ManagerImpl::setOrientation(const float at[4], const float up[4]) {
    LibraryGuard guard(libraryLock());
    std::memcpy(at_, at, sizeof at_);
    std::memcpy(up_, up, sizeof up_);
}

namespace {

// The library without a back-end: objects never load, channels keep their
// sound lists and never play.
class StubObject final : public Object {
public:
    bool load(const zv::FixedString<260>&) override { return false; }
    std::uint32_t getSampleCount() const override { return 0; }
    std::uint32_t getFrequency() const override { return 0; }
};

class StubChannel final : public Channel {
public:
    bool addSound(Object* object, std::int32_t& index) override {
        index = placeSound(sounds_, object);
        return true;
    }
    bool addSound(const zv::FixedString<260>&, std::int32_t&) override { return false; }
    bool removeSound(std::int32_t index) override {
        if (static_cast<std::uint32_t>(index) < sounds_.size()) sounds_[static_cast<std::size_t>(index)] = nullptr;
        return true;
    }
    Object* getSound(std::int32_t index) override {
        return static_cast<std::uint32_t>(index) < sounds_.size() ? sounds_[static_cast<std::size_t>(index)]
                                                                  : nullptr;
    }
    bool hasSoundIndex(std::int32_t) override { return false; }
    bool playSound(std::int32_t index) override { return static_cast<std::uint32_t>(index) < sounds_.size(); }
    std::int32_t stop() override { return 0; }
    std::int32_t pause() override { return 0; }
    std::int32_t resume() override { return 0; }
    bool isPlaying() override { return false; }
    void setVolume(float) override {}
    void setFadeInTime(float) override {}
    void setPosition(const float*) override {}
    void setVelocity(const float*) override {}
    void setDirection(const float*) override {}
    void setMinMaxDistance(float, float) override {}
    void setPitch(float) override {}
    void update() override {}
    std::int32_t getSoundCount() override { return static_cast<std::int32_t>(sounds_.size()); }
    std::int32_t getSampleOffset() override { return 0; }

private:
    std::vector<Object*> sounds_;
};

class StubManager final : public ManagerImpl {
public:
    Channel* createChannel(bool, bool) override {
        LibraryGuard guard(libraryLock());
        return new StubChannel;
    }
    void deleteChannel(Channel* channel) override {
        LibraryGuard guard(libraryLock());
        delete channel;
    }
    Object* createObject() override { return new StubObject; }
    void deleteObject(Object* object) override { delete object; }
    std::int32_t createSound(Channel* channel, const zv::FixedString<260>&) override {
        if (channel == nullptr)
            ZV_LOG(zv::LOG_ERROR, u"SOUND", u"sound::Manager::createSound", u"invalid parameters");
        return -1;
    }
    std::int32_t createSound(Channel* channel, Object* object) override {
        if (channel == nullptr) {
            ZV_LOG(zv::LOG_ERROR, u"SOUND", u"sound::Manager::createSound", u"invalid parameters");
            return -1;
        }
        std::int32_t index = -1;
        return channel->addSound(object, index) ? index : -1;
    }
    void deleteSound(Channel* channel, std::int32_t index) override {
        if (channel == nullptr) {
            ZV_LOG(zv::LOG_ERROR, u"SOUND", u"sound::Manager::deleteSound", u"invalid parameters");
            return;
        }
        channel->removeSound(index);
    }
    void applyGlobalEffect(const ReverbParams*, bool) override {}
    void applyEffect(Channel*, std::int32_t, std::int32_t) override {}
    void setVolume(float volume) override { volume_ = volume; }
    float getVolume() override { return volume_; }
    void setDistanceModel(std::int32_t model, bool) override {
        if (model < 0 || model > 2)
            ZV_LOG(zv::LOG_WARNING, u"SOUND", u"sound::Manager::setDistanceModel", u"Unsupported distance model");
    }

private:
    float volume_ = 0.0f;
};

ManagerFactory& factory() {
    static ManagerFactory f;
    return f;
}

std::unique_ptr<ManagerImpl>& current() {
    static std::unique_ptr<ManagerImpl> impl;
    return impl;
}

constexpr const char16_t* kNotInitialized = u"Sound library not initialized";

}  // namespace

void setManagerFactory(ManagerFactory f) { factory() = std::move(f); }

bool Manager::init() {
    if (current()) return true;
    std::unique_ptr<ManagerImpl> made = factory() ? factory()() : std::make_unique<StubManager>();
    if (!made) {
        ZV_LOG(zv::LOG_ERROR, u"SOUND", u"sound::Manager::init", u"Can't create manager");
        return false;
    }
    current() = std::move(made);
    if (!current()->initialised())
        ZV_LOG(zv::LOG_ERROR, u"SOUND", u"sound::Manager::init", u"Can't initialize manager, working as stub");
    return true;
}

void Manager::shutdown() { current().reset(); }

ManagerImpl* Manager::impl() { return current().get(); }

#define SOUND_FACADE_GUARD(name, result)                                                   \
    ManagerImpl* impl = current().get();                                                    \
    if (impl == nullptr) {                                                                  \
        ZV_LOG(zv::LOG_WARNING, u"SOUND", u"sound::Manager::" name, kNotInitialized);      \
        return result;                                                                      \
    }

Channel* Manager::createChannel(bool positional, bool excluded) {
    SOUND_FACADE_GUARD(u"createChannel", nullptr)
    return impl->createChannel(positional, excluded);
}

void Manager::deleteChannel(Channel* channel) {
    SOUND_FACADE_GUARD(u"deleteChannel", )
    impl->deleteChannel(channel);
}

Object* Manager::createObject() {
    SOUND_FACADE_GUARD(u"createObject", nullptr)
    return impl->createObject();
}

void Manager::deleteObject(Object* object) {
    SOUND_FACADE_GUARD(u"deleteObject", )
    impl->deleteObject(object);
}

std::int32_t Manager::createSound(Channel* channel, Object* object) {
    SOUND_FACADE_GUARD(u"createSound", -1)
    return impl->createSound(channel, object);
}

std::int32_t Manager::createSound(Channel* channel, const zv::FixedString<260>& fileName) {
    SOUND_FACADE_GUARD(u"createSound", -1)
    return impl->createSound(channel, fileName);
}

void Manager::deleteSound(Channel* channel, std::int32_t index) {
    SOUND_FACADE_GUARD(u"deleteSound", )
    impl->deleteSound(channel, index);
}

void Manager::applyGlobalEffect(const ReverbParams* params, bool enable) {
    SOUND_FACADE_GUARD(u"applyGlobalEffect", )
    impl->applyGlobalEffect(params, enable);
}

void Manager::applyEffect(Channel* channel, std::int32_t first, std::int32_t second) {
    SOUND_FACADE_GUARD(u"applyEffect", )
    impl->applyEffect(channel, first, second);
}

void Manager::setDistanceModel(std::int32_t model, bool clamped) {
    SOUND_FACADE_GUARD(u"setDistanceModel", )
    impl->setDistanceModel(model, clamped);
}

void Manager::setPosition(const float position[4]) {
    SOUND_FACADE_GUARD(u"setPosition", )
    impl->setPosition(position);
}

void Manager::setVelocity(const float velocity[4]) {
    SOUND_FACADE_GUARD(u"setVelocity", )
    impl->setVelocity(velocity);
}

void Manager::setOrientation(const float at[4], const float up[4]) {
    SOUND_FACADE_GUARD(u"setOrientation", )
    impl->setOrientation(at, up);
}

void Manager::setVolume(float volume) {
    ManagerImpl* impl = current().get();
    if (impl == nullptr) {
        ZV_LOG(zv::LOG_WARNING, u"SOUND", u"sound::Manager::setVolume", u"sound library not initialized");
        return;
    }
    impl->setVolume(volume);
}

float Manager::getVolume() {
    ManagerImpl* impl = current().get();
    if (impl == nullptr) {
        ZV_LOG(zv::LOG_WARNING, u"SOUND", u"sound::Manager::getVolume", u"sound library not initialized");
        return 0.0f;
    }
    return impl->getVolume();
}

#undef SOUND_FACADE_GUARD

}  // namespace sound
