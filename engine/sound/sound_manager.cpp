/*
 * Creates, mixes and retires game sounds on top of a pool of playback channels. A sound is looked
 * up by name in the tables, built for its slot as flat or 3D, entered in a registry and then
 * started. A periodic timer step advances the group fades, deletes finished fire-and-forget
 * sounds, updates the rest and pushes volumes and the listener to the sound library. Registry
 * entries are nulled rather than erased, so deleting a sound never shifts the others during a
 * loop. The manager singleton must be created before sounds can be made or played.
 */
#include "engine/sound/sound_manager.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/servlib/maths/random.h"
#include "engine/sound/manager.h"
#include "engine/sound/sound_objects.h"
#include "engine/sound/sound_sample.h"
#include "engine/sound/sound_tables.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx {

namespace {

// A function-local static is built on first use, so it is ready whatever the order in which other
// source files initialise their globals.
std::unique_ptr<SoundManager>& managerSingleton() {
    static std::unique_ptr<SoundManager> manager;
    return manager;
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

float randomFraction() {
    return static_cast<float>(servlib::crt_random().next()) / 32767.0f;
}

// Rounds to the nearest step, so both ends can be reached but each gets half the share of an inner
// value. With lo 2, hi 5 and a fraction of 0.5, 3 * 0.5 = 1.5 rounds to 2 and the result is 4.
std::int32_t randomInt(std::int32_t lo, std::int32_t hi) {
    const float r = randomFraction();
    return lo + static_cast<std::int32_t>(std::lround(static_cast<float>(hi - lo) * r));
}

// ---------------------------------------------------------------------------

void SoundFade::fadeTo(float value, float time) {
    if (time == 0.0f) {
        current = target = value;
        remaining = 0.0f;
        return;
    }
    // A running fade to the same value that ends soon enough is kept: with 0.3 s left, a new
    // request for 0.5 s changes nothing. Repeated requests therefore do not keep restarting the
    // fade and putting off its end.
    if (target == value && remaining > 0.0f && remaining <= time) return;
    // Already at the wanted value: any fade towards another value is cancelled here.
    if (value == current) {
        target = value;
        remaining = 0.0f;
        return;
    }
    // The fade starts from the present level, even in the middle of another fade, so the volume
    // does not jump. Going from 1.0 to 0.2 in 4 s gives a rate of -0.2 per second.
    target = value;
    remaining = time;
    rate = (value - current) / time;
}

// Returns true only while the fade still has time left, so the step that completes it already
// returns false.
bool SoundFade::advance(float dt) {
    if (remaining <= 0.0f) return false;
    if (dt >= remaining) {
        // The last step assigns the target itself, so rounding errors summed over many steps
        // cannot leave the level slightly off.
        current = target;
        remaining = 0.0f;
        return false;
    }
    remaining -= dt;
    current += rate * dt;
    return remaining > 0.0f;
}

// ---------------------------------------------------------------------------

bool SoundChannel::init(const SoundSlot* forSlot) {
    // Whether the channel is 3D is fixed here from the slot, and a null slot gives a non-3D one.
    // On failure channel stays null, which the searches for a free channel count as available.
    slot = forSlot;
    channel = sound::Manager::createChannel(forSlot != nullptr && forSlot->is3D, false);
    if (channel == nullptr) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"qx::SoundChannel::init", u"can't create channel");
        return false;
    }
    if (forSlot != nullptr && forSlot->is3D) channel->setMinMaxDistance(0.0f, 100.0f);
    return true;
}

// Clearing the pointer makes a second call harmless and marks the place as free.
void SoundChannel::release() {
    if (channel != nullptr) sound::Manager::deleteChannel(channel);
    channel = nullptr;
}

// ---------------------------------------------------------------------------

bool SoundManager::create() {
    if (!managerSingleton()) managerSingleton() = std::make_unique<SoundManager>();
    return true;
}

void SoundManager::destroy() {
    // The singleton stays reachable while the manager dies: the arrays it
    // deletes destroy their element sounds through it.
    std::unique_ptr<SoundManager>& manager = managerSingleton();
    if (!manager) return;
    // The object is deleted while the pointer still holds it; release() then only forgets the
    // pointer, so it is not deleted twice.
    delete manager.get();
    (void)manager.release();
}

SoundManager* SoundManager::instance() { return managerSingleton().get(); }

SoundManager::SoundManager() : zv::ITimer(u"qx::SoundManager") {
    registered_.reserve(256);
    // The group counts are read once, so the tables must be filled before the manager is created.
    // A group index beyond these arrays is skipped by setGroupLevel() and counts as 1.0 in
    // effectiveVolume().
    duckingLevels_.assign(SoundTables::getDuckingGroupCount(), SoundFade{});
    volumeLevels_.assign(SoundTables::getVolumeGroupCount(), SoundFade{});
    sound::Manager::setVolume(g_cl_volume_master);
    setGroupLevel(u"music", clamp01(g_cl_volume_music));
    // The voice group follows the effects volume, as every later change of
    // it (setEffectsVolume) does.
    setGroupLevel(u"voice", clamp01(g_cl_volume_effects));
    setGroupLevel(u"effects_3d", clamp01(g_cl_volume_effects));
    setGroupLevel(u"ui", clamp01(g_cl_volume_ui));
}

// Order matters: managed sounds are detached and deleted while the channels still exist, then the
// channels go, then leftover sounds, and the shared samples last. Each entry is nulled before its
// delete, so a nested destroySound() cannot meet the dying sound again.
SoundManager::~SoundManager() {
    for (SoundBase*& sound : registered_) {
        if (sound == nullptr || !sound->managed()) continue;
        SoundBase* doomed = sound;
        sound = nullptr;
        doomed->detach();
        delete doomed;
    }
    for (auto& place : channels_) {
        if (!place) continue;
        place->release();
        place.reset();
    }
    // Element sounds an array left behind (never managed) would point at
    // the released channels.
    for (SoundBase*& sound : registered_) {
        if (sound == nullptr) continue;
        SoundBase* doomed = sound;
        sound = nullptr;
        doomed->detach();
        delete doomed;
    }
    SoundSample::destroyAll();
}

void SoundManager::setGroupLevel(const char16_t* name, float value) {
    SoundVolumeGroup* group = SoundTables::findVolumeGroup(name);
    if (group == nullptr || group->index >= volumeLevels_.size()) return;
    // A time of zero makes the level jump at once instead of fading.
    volumeLevels_[group->index].fadeTo(value, 0.0f);
}

SoundBase* SoundManager::createSound(const SoundInfo* info, bool fastAnimation) {
    const char16_t* function = u"qx::SoundManager::createSound";
    if (info == nullptr) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"invalid arguments");
        return nullptr;
    }
    SoundManager* manager = instance();
    if (manager == nullptr) return nullptr;
    // Gives up before a sample is opened or a sound allocated when every channel is playing. A
    // place not yet filled counts as free.
    bool allBusy = true;
    for (auto& place : manager->channels_)
        if (!place || place->channel == nullptr || !place->channel->isPlaying()) {
            allBusy = false;
            break;
        }
    if (allBusy) return nullptr;
    if (info->slot == nullptr) return nullptr;
    SoundBase* made = nullptr;
    switch (info->type) {
    case SOUND_TYPE_SOUND: {
        SoundSample* sample = SoundSample::open(info, fastAnimation);
        if (sample == nullptr) return nullptr;
        if (info->slot->is3D) made = new SoundWave3D(sample);
        else made = new SoundWave(sample);
        break;
    }
    case SOUND_TYPE_STREAM:
        ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"unsupported sound type");
        return nullptr;
    case SOUND_TYPE_ARRAY: {
        const SoundArray* array = SoundTables::getSoundArray(info->path.c_str());
        if (array == nullptr) {
            ZV_LOG(zv::LOG_ERROR, u"QXE", function,
                   u"sound array table not found for '" << info->name.c_str() << u"'");
            return nullptr;
        }
        if (info->slot->is3D) made = new SoundWaveArray3D(info, array);
        else made = new SoundWaveArray(info, array);
        break;
    }
    default:
        return nullptr;
    }
    made->play();
    return made;
}

SoundBase* SoundManager::createSoundByName(const char16_t* name) {
    const char16_t* function = u"qx::SoundManager::createSoundByName";
    if (name == nullptr || *name == 0) {
        ZV_LOG(zv::LOG_WARNING, u"QXE", function, u"invalid sound name");
        return nullptr;
    }
    const SoundInfo* info = SoundTables::getSoundInfo(name);
    if (info == nullptr) {
        ZV_LOG(zv::LOG_WARNING, u"QXE", function, u"sample info not found [" << name << u"]");
        return nullptr;
    }
    return createSound(info, false);
}

// Multiplies independent factors: ducking 0.5, group 0.8 and own volume 1.0 give 0.4. A sound
// without info, or with a group index out of range, gets a neutral 1.0 for that factor.
float SoundManager::effectiveVolume(const SoundBase& sound) const {
    const SoundInfo* info = sound.info();
    const float ducking = info != nullptr && info->duckingGroup < duckingLevels_.size()
                              ? duckingLevels_[info->duckingGroup].current
                              : 1.0f;
    const float group = info != nullptr && info->volumeGroup < volumeLevels_.size()
                            ? volumeLevels_[info->volumeGroup].current
                            : 1.0f;
    const float own = sound.fade.current * sound.volume();
    return ducking * group * own;
}

bool SoundManager::registerSound(SoundBase* sound) {
    if (sound == nullptr) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"qx::SoundManager::registerSound", u"invalid sound pointer");
        return false;
    }
    // A managed sound gets its mixed volume now rather than at the next timer step.
    if (sound->managed()) sound->_setVolume(effectiveVolume(*sound));
    for (SoundBase*& place : registered_)
        if (place == nullptr) {
            place = sound;
            return true;
        }
    registered_.push_back(sound);
    return true;
}

bool SoundManager::destroySound(SoundBase* sound) {
    SoundManager* manager = instance();
    if (manager == nullptr || sound == nullptr) return false;
    // The search runs through the whole registry, so no entry keeps pointing at the deleted sound
    // even if it was registered twice.
    for (SoundBase*& place : manager->registered_)
        if (place == sound) place = nullptr;
    delete sound;
    return true;
}

bool SoundManager::destroySounds(bool onlyFireAndForget) {
    // Walks by index and rereads the size, since deleting an array sound can change other entries
    // through destroySound().
    for (std::size_t i = 0; i < registered_.size(); ++i) {
        SoundBase* sound = registered_[i];
        if (sound == nullptr || !sound->managed()) continue;
        if (onlyFireAndForget && !sound->isFireAndForget()) continue;
        registered_[i] = nullptr;
        sound->detach();
        delete sound;
    }
    return true;
}

// Pauses nest: only the first pause and the last matching resume reach the sounds. After two
// pauses and one resume the count is 1 and nothing resumes yet; a surplus resume is held at 0.
void SoundManager::pauseAll(bool pause) {
    if (pause && pauseCount_ == 0) {
        for (std::size_t i = 0; i < registered_.size(); ++i)
            if (registered_[i] != nullptr) registered_[i]->pause(true);
    } else if (!pause && pauseCount_ == 1) {
        for (std::size_t i = 0; i < registered_.size(); ++i)
            if (registered_[i] != nullptr) registered_[i]->pause(false);
    }
    pauseCount_ += pause ? 1 : -1;
    if (pauseCount_ < 0) pauseCount_ = 0;
}

// Fills empty places on demand and otherwise recycles the first channel that is not playing.
// Returns null when all are playing; a playing sound is never cut off.
SoundChannel* SoundManager::getFreeChannel(const SoundSlot* slot) {
    if (slot == nullptr) {
        ZV_LOG(zv::LOG_WARNING, u"QXE", u"qx::SoundManager::getFreeChannel", u"invalid parameter");
        return nullptr;
    }
    for (auto& place : channels_) {
        if (!place) {
            place = std::make_unique<SoundChannel>();
            place->init(slot);
            return place.get();
        }
        if (place->channel == nullptr || !place->channel->isPlaying()) {
            // The sound the channel served no longer steers it.
            if (place->owner != nullptr) place->owner->detach();
            place->owner = nullptr;
            // The old channel is remade rather than reused because its 3D setting is chosen at
            // creation and the new slot may differ.
            place->release();
            place->init(slot);
            return place.get();
        }
    }
    return nullptr;
}

// Only stores the values; onTimer() hands them to the sound library at its next step.
void SoundManager::setListener(const float position[4], const float forward[4], const float up[4],
                               const float velocity[4]) {
    std::memcpy(listener_[0], position, sizeof listener_[0]);
    std::memcpy(listener_[1], forward, sizeof listener_[1]);
    std::memcpy(listener_[2], up, sizeof listener_[2]);
    std::memcpy(listener_[3], velocity, sizeof listener_[3]);
}

void SoundManager::setMasterVolume(float volume) { sound::Manager::setVolume(volume); }

void SoundManager::setEffectsVolume(float volume) {
    const float v = clamp01(volume);
    setGroupLevel(u"effects_3d", v);
    setGroupLevel(u"ui", v);
    setGroupLevel(u"voice", v);
}

void SoundManager::onTimer(float dt, float) {
    // Fades advance first, so the volumes computed further down already use this step's levels.
    for (SoundFade& level : volumeLevels_) level.advance(dt);
    for (SoundFade& level : duckingLevels_) level.advance(dt);
    for (std::size_t i = 0; i < registered_.size(); ++i) {
        SoundBase* sound = registered_[i];
        if (sound == nullptr || !sound->isFireAndForget() || sound->isPlaying()) continue;
        registered_[i] = nullptr;
        delete sound;
    }
    // The count is taken before the loop, so sounds appended by an update wait for the next step,
    // while the second test covers a registry that became shorter.
    const std::size_t count = registered_.size();
    for (std::size_t i = 0; i < count && i < registered_.size(); ++i) {
        SoundBase* sound = registered_[i];
        if (sound == nullptr) continue;
        sound->update(dt);
        // The update may have ended the sound (an array destroys its elements).
        if (registered_[i] == sound && sound->managed()) sound->_setVolume(effectiveVolume(*sound));
    }
    sound::Manager::setPosition(listener_[0]);
    sound::Manager::setVelocity(listener_[3]);
    sound::Manager::setOrientation(listener_[1], listener_[2]);
}

// ---------------------------------------------------------------------------

SoundBase* playSound(const char16_t* name, bool fireAndForget) {
    SoundBase* sound = SoundManager::createSoundByName(name);
    if (sound == nullptr) return nullptr;
    playSound(sound, fireAndForget);
    return sound;
}

void playSound(SoundBase* sound, bool fireAndForget) {
    SoundManager* manager = SoundManager::instance();
    if (sound == nullptr || manager == nullptr) return;
    if (fireAndForget) sound->fireAndForget();
    // Registering comes before playUnpause(), so a managed sound has its mixed volume set by then.
    // Without a manager the function returns earlier and the sound stays with the caller.
    manager->registerSound(sound);
    sound->playUnpause();
}

}  // namespace qx
