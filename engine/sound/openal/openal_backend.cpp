#include "engine/sound/openal/openal_backend.h"

#include "engine/fileadv/import.h"
#include "engine/sound/channel.h"
#include "engine/sound/lock.h"
#include "engine/sound/manager.h"
#include "engine/sound/wave_file.h"
#include "engine/zv/events.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"

#include <AL/efx.h>

#include <cstring>
#include <vector>

namespace sound {

namespace {

constexpr ALuint kNoBuffer = 0xFFFFFFFFu;

// The engine's space is left-handed (z away from the viewer), OpenAL's
// right-handed: every point and vector crosses over as (x, y, −z), the
// listener's as well as the sources'.
void toOpenAL(const float v[4], ALfloat out[3]) {
    out[0] = v[0];
    out[1] = v[1];
    out[2] = -v[2];
}

class ObjectOpenAL final : public Object {
public:
    ~ObjectOpenAL() override {
        if (buffer_ != kNoBuffer) alDeleteBuffers(1, &buffer_);
    }

    bool load(const zv::FixedString<260>& fileName) override {
        std::uint16_t channels = 0, bits = 0;
        std::uint32_t frequency = 0, size = 0;
        void* data = nullptr;
        if (!LoadWaveFile(fileName, channels, frequency, bits, size, data)) return false;
        ALenum format = 0;
        if (channels == 1 && bits == 8) format = AL_FORMAT_MONO8;
        else if (channels == 1 && bits == 16) format = AL_FORMAT_MONO16;
        else if (channels == 2 && bits == 8) format = AL_FORMAT_STEREO8;
        else if (channels == 2 && bits == 16) format = AL_FORMAT_STEREO16;
        if (format == 0) {
            zv::freeAligned(data);
            return false;
        }
        sampleCount_ = size / (bits / 8u);
        frequency_ = frequency;
        alGetError();
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        if (alGetError() != AL_NO_ERROR) {
            zv::freeAligned(data);
            return false;
        }
        alBufferData(buffer, format, data, static_cast<ALsizei>(size), static_cast<ALsizei>(frequency));
        zv::freeAligned(data);
        if (alGetError() != AL_NO_ERROR) {
            alDeleteBuffers(1, &buffer);
            return false;
        }
        if (buffer_ != kNoBuffer) alDeleteBuffers(1, &buffer_);
        buffer_ = buffer;
        return true;
    }

    std::uint32_t getSampleCount() const override { return sampleCount_; }
    std::uint32_t getFrequency() const override { return frequency_; }
    ALuint buffer() const { return buffer_; }

private:
    ALuint buffer_ = kNoBuffer;
    std::uint32_t sampleCount_ = 0;
    std::uint32_t frequency_ = 0;
};

class ChannelOpenAL final : public Channel {
public:
    ChannelOpenAL(bool positional, bool excluded) : positional_(positional), excluded_(excluded) {
        LibraryGuard guard(libraryLock());
        alGenSources(1, &source_);
        alSourcei(source_, AL_SOURCE_RELATIVE, positional ? AL_FALSE : AL_TRUE);
    }

    ~ChannelOpenAL() override {
        LibraryGuard guard(libraryLock());
        alSourceStop(source_);
        alDeleteSources(1, &source_);
    }

    bool addSound(Object* object, std::int32_t& index) override {
        LibraryGuard guard(libraryLock());
        index = placeSound(sounds_, object);
        return true;
    }

    bool addSound(const zv::FixedString<260>& fileName, std::int32_t& index) override {
        auto* object = new ObjectOpenAL;
        if (!object->load(fileName)) {
            delete object;
            return false;
        }
        LibraryGuard guard(libraryLock());
        sounds_.push_back(object);
        index = static_cast<std::int32_t>(sounds_.size() - 1);
        return true;
    }

    bool removeSound(std::int32_t index) override {
        LibraryGuard guard(libraryLock());
        if (static_cast<std::uint32_t>(index) < sounds_.size()) sounds_[static_cast<std::size_t>(index)] = nullptr;
        return true;
    }

    Object* getSound(std::int32_t index) override {
        LibraryGuard guard(libraryLock());
        return static_cast<std::uint32_t>(index) < sounds_.size() ? sounds_[static_cast<std::size_t>(index)]
                                                                  : nullptr;
    }

    bool hasSoundIndex(std::int32_t) override { return false; }

    bool playSound(std::int32_t index) override {
        LibraryGuard guard(libraryLock());
        if (positional_ && !minMaxSet_)
            ZV_LOG(zv::LOG_ERROR, u"SOUND", u"sound::ChannelOpenAL::playSound",
                   u"Please execute setMinMaxDistance first");
        if (static_cast<std::uint32_t>(index) >= sounds_.size() ||
            sounds_[static_cast<std::size_t>(index)] == nullptr) {
            current_ = nullptr;
            return false;
        }
        current_ = sounds_[static_cast<std::size_t>(index)];
        fading_ = fadeIn_ > 0.0f;
        alSourceStop(source_);
        alSourcef(source_, AL_MAX_GAIN, 1.0f);
        alSourcef(source_, AL_ROLLOFF_FACTOR, 0.1f);
        const auto* object = dynamic_cast<const ObjectOpenAL*>(current_);
        alSourcei(source_, AL_BUFFER, static_cast<ALint>(object != nullptr ? object->buffer() : 0));
        alSourcei(source_, AL_LOOPING, current_->loop ? AL_TRUE : AL_FALSE);
        apply();
        alSourcePlay(source_);
        return true;
    }

    std::int32_t stop() override {
        LibraryGuard guard(libraryLock());
        alSourceStop(source_);
        const ALenum error = alGetError();
        current_ = nullptr;
        return error;
    }

    std::int32_t pause() override {
        LibraryGuard guard(libraryLock());
        if (state() == AL_PLAYING) alSourcePause(source_);
        return alGetError();
    }

    std::int32_t resume() override {
        LibraryGuard guard(libraryLock());
        if (state() == AL_PAUSED) alSourcePlay(source_);
        return alGetError();
    }

    bool isPlaying() override {
        LibraryGuard guard(libraryLock());
        return state() == AL_PLAYING;
    }

    void setVolume(float gain) override {
        LibraryGuard guard(libraryLock());
        gain_ = gain;
    }
    void setFadeInTime(float seconds) override {
        LibraryGuard guard(libraryLock());
        fadeIn_ = seconds;
    }
    void setPosition(const float v[4]) override { store(position_, v); }
    void setVelocity(const float v[4]) override { store(velocity_, v); }
    void setDirection(const float v[4]) override { store(direction_, v); }

    void setMinMaxDistance(float reference, float maximum) override {
        LibraryGuard guard(libraryLock());
        alSourcef(source_, AL_REFERENCE_DISTANCE, reference);
        alSourcef(source_, AL_MAX_DISTANCE, maximum);
        minMaxSet_ = true;
    }

    void setPitch(float pitch) override {
        LibraryGuard guard(libraryLock());
        alSourcef(source_, AL_PITCH, pitch);
    }

    void applyEffect(std::int32_t first, std::int32_t second) override {
        Manager::applyEffect(this, first, second);
    }

    void update() override {
        LibraryGuard guard(libraryLock());
        if (current_ != nullptr) apply();
    }

    std::int32_t getSoundCount() override {
        LibraryGuard guard(libraryLock());
        return static_cast<std::int32_t>(sounds_.size());
    }

    std::int32_t getSampleOffset() override {
        LibraryGuard guard(libraryLock());
        ALfloat offset = 0.0f;
        alGetSourcef(source_, AL_SAMPLE_OFFSET, &offset);
        return static_cast<std::int32_t>(offset);
    }

    ALuint source() const { return source_; }
    bool excluded() const { return excluded_; }

private:
    ALint state() {
        ALint value = AL_INITIAL;
        alGetSourcei(source_, AL_SOURCE_STATE, &value);
        return value;
    }

    void store(float* field, const float* v) {
        LibraryGuard guard(libraryLock());
        std::memcpy(field, v, 4 * sizeof(float));
    }

    void apply() {
        float gain = current_->volume * gain_;
        if (fading_) {
            ALfloat t = 0.0f;
            alGetSourcef(source_, AL_SEC_OFFSET, &t);
            if (fadeIn_ > t) gain = gain * t / fadeIn_;
            else fading_ = false;
        }
        alSourcef(source_, AL_GAIN, gain);
        // The floor of the distance attenuation, a fifth of the sound's own
        // gain. OpenAL Soft clamps the whole source gain to AL_MIN_GAIN, so
        // a fixed floor of 0.2 would keep a fade-in, or a sound at volume 0,
        // from ever going below it.
        alSourcef(source_, AL_MIN_GAIN, 0.2f * gain);
        if (positional_) {
            ALfloat v[3];
            toOpenAL(position_, v);
            alSourcefv(source_, AL_POSITION, v);
            toOpenAL(velocity_, v);
            alSourcefv(source_, AL_VELOCITY, v);
            toOpenAL(direction_, v);
            alSourcefv(source_, AL_DIRECTION, v);
        } else {
            alSourcei(source_, AL_SOURCE_RELATIVE, AL_TRUE);
            alSource3f(source_, AL_POSITION, 0.0f, 0.0f, 0.0f);
            alSource3f(source_, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        }
    }

    std::vector<Object*> sounds_;
    float gain_ = 1.0f;
    float fadeIn_ = 0.0f;
    bool positional_;
    float position_[4] = {0, 0, 0, 0};
    float velocity_[4] = {0, 0, 0, 0};
    float direction_[4] = {0, 1, 0, 0};
    bool excluded_;
    bool minMaxSet_ = false;
    ALuint source_ = 0;
    Object* current_ = nullptr;
    bool fading_ = false;
};

// Sound objects and channels built in place inside binary sections: nothing
// in the game stores such sections, and the stored records are 32-bit
// pointer layouts, so every import is refused.
class InPlaceImport final : public fileadv::IImport {
public:
    explicit InPlaceImport(const char16_t* typeName) : fileadv::IImport(typeName) {}
    bool onImport(const void*, unsigned size) override {
        ZV_LOG(zv::LOG_ERROR, u"SOUND", u"sound::ManagerImplOpenAL::import",
               u"in-place \"" << typeName() << u"\" sections are not supported (" << zv::Dec{size} << u" bytes)");
        return false;
    }
};

struct Efx {
    LPALGENEFFECTS alGenEffects;
    LPALDELETEEFFECTS alDeleteEffects;
    LPALISEFFECT alIsEffect;
    LPALEFFECTI alEffecti;
    LPALEFFECTIV alEffectiv;
    LPALEFFECTF alEffectf;
    LPALEFFECTFV alEffectfv;
    LPALGETEFFECTI alGetEffecti;
    LPALGETEFFECTIV alGetEffectiv;
    LPALGETEFFECTF alGetEffectf;
    LPALGETEFFECTFV alGetEffectfv;
    LPALGENFILTERS alGenFilters;
    LPALGENAUXILIARYEFFECTSLOTS alGenAuxiliaryEffectSlots;
    LPALDELETEAUXILIARYEFFECTSLOTS alDeleteAuxiliaryEffectSlots;
    LPALISAUXILIARYEFFECTSLOT alIsAuxiliaryEffectSlot;
    LPALAUXILIARYEFFECTSLOTI alAuxiliaryEffectSloti;
    LPALAUXILIARYEFFECTSLOTIV alAuxiliaryEffectSlotiv;
    LPALAUXILIARYEFFECTSLOTF alAuxiliaryEffectSlotf;
    LPALAUXILIARYEFFECTSLOTFV alAuxiliaryEffectSlotfv;
    LPALGETAUXILIARYEFFECTSLOTI alGetAuxiliaryEffectSloti;
    LPALGETAUXILIARYEFFECTSLOTIV alGetAuxiliaryEffectSlotiv;
    LPALGETAUXILIARYEFFECTSLOTF alGetAuxiliaryEffectSlotf;
    LPALGETAUXILIARYEFFECTSLOTFV alGetAuxiliaryEffectSlotfv;
};

constexpr const char* kEfxNames[] = {
    "alGenEffects", "alDeleteEffects", "alIsEffect", "alEffecti", "alEffectiv", "alEffectf", "alEffectfv",
    "alGetEffecti", "alGetEffectiv", "alGetEffectf", "alGetEffectfv", "alGenFilters",
    "alGenAuxiliaryEffectSlots", "alDeleteAuxiliaryEffectSlots", "alIsAuxiliaryEffectSlot",
    "alAuxiliaryEffectSloti", "alAuxiliaryEffectSlotiv", "alAuxiliaryEffectSlotf", "alAuxiliaryEffectSlotfv",
    "alGetAuxiliaryEffectSloti", "alGetAuxiliaryEffectSlotiv", "alGetAuxiliaryEffectSlotf",
    "alGetAuxiliaryEffectSlotfv"};
static_assert(sizeof(kEfxNames) / sizeof(kEfxNames[0]) * sizeof(void*) == sizeof(Efx));

class ManagerImplOpenAL final : public ManagerImpl, public zv::ITimer {
public:
    explicit ManagerImplOpenAL(const openal::Options& options)
        : zv::ITimer(u"sound::ManagerImplOpenAL"), objectImport_(u"sound"), channelImport_(u"channel") {
        const char16_t* function = u"sound::ManagerImplOpenAL::ManagerImplOpenAL";
        ZV_LOG(zv::LOG_REPORT, u"SOUND", function, u"openal devices :");
        if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT") == ALC_TRUE) {
            const ALCchar* names = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
            for (const ALCchar* p = names; p != nullptr && *p != 0; p += std::strlen(p) + 1)
                ZV_LOG(zv::LOG_REPORT, u"SOUND", function, u" " << zv::Ansi{p});
        } else {
            ZV_LOG(zv::LOG_REPORT, u"SOUND", function, u"  no devices or no enumeration extension");
        }
        std::vector<ALCint> extra;
        auto open = [&]() -> ALCdevice* {
            extra.clear();
            return options.openDevice ? options.openDevice(extra) : alcOpenDevice(nullptr);
        };
        device_ = open();
        if (device_ == nullptr) {
            ZV_LOG(zv::LOG_ERROR, u"SOUND", function, u"Generic Software Not Found");
            device_ = open();
        }
        if (device_ == nullptr) {
            ZV_LOG(zv::LOG_FATAL, u"SOUND", function, u"Error when opening device");
        } else if (alcIsExtensionPresent(device_, "ALC_EXT_EFX") != ALC_TRUE) {
            ZV_LOG(zv::LOG_WARNING, u"SOUND", function, u"Sound Effects Extension not found, Effects disabled");
            if (makeContext(extra, function)) initialised_ = true;
        } else {
            std::vector<ALCint> attributes = {ALC_MAX_AUXILIARY_SENDS, 4};
            attributes.insert(attributes.end(), extra.begin(), extra.end());
            if (makeContext(attributes, function)) {
                alcGetIntegerv(device_, ALC_MAX_AUXILIARY_SENDS, 1, &maxSends_);
                if (!resolveEfx(options)) {
                    ZV_LOG(zv::LOG_ERROR, u"SOUND", function, u"Error in initialising Effects Extension");
                    alcMakeContextCurrent(nullptr);
                    alcDestroyContext(context_);
                    alcCloseDevice(device_);
                    context_ = nullptr;
                    device_ = nullptr;
                } else {
                    alGetError();
                    generate(efx_.alGenEffects, effects_, effectCount_);
                    generate(efx_.alGenFilters, filters_, filterCount_);
                    generate(efx_.alGenAuxiliaryEffectSlots, slots_, slotCount_);
                    initialised_ = true;
                }
            }
        }
        setDistanceModel(2, true);
    }

    ~ManagerImplOpenAL() override {
        LibraryGuard guard(libraryLock());
        if (context_ != nullptr) {
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(context_);
            context_ = nullptr;
        }
        if (device_ != nullptr) alcCloseDevice(device_);
        device_ = nullptr;
    }

    // A channel is on the global list from its base's construction to its
    // base's destruction: the whole of both runs under the library lock, so
    // a tick never meets a channel half made or half gone.
    Channel* createChannel(bool positional, bool excluded) override {
        LibraryGuard guard(libraryLock());
        return new ChannelOpenAL(positional, excluded);
    }
    void deleteChannel(Channel* channel) override {
        LibraryGuard guard(libraryLock());
        delete channel;
    }
    Object* createObject() override { return new ObjectOpenAL; }
    void deleteObject(Object* object) override { delete object; }

    std::int32_t createSound(Channel* channel, Object* object) override {
        const char16_t* function = u"sound::Manager::createSound";
        if (channel == nullptr) {
            ZV_LOG(zv::LOG_ERROR, u"SOUND", function, u"invalid parameters");
            return -1;
        }
        std::int32_t index = -1;
        if (!channel->addSound(object, index)) {
            ZV_LOG(zv::LOG_ERROR, u"SOUND", function, u"can't add sample to sound channel");
            return -1;
        }
        return index;
    }

    std::int32_t createSound(Channel* channel, const zv::FixedString<260>& fileName) override {
        if (channel == nullptr) {
            ZV_LOG(zv::LOG_ERROR, u"SOUND", u"sound::Manager::createSound", u"invalid parameters");
            return -1;
        }
        auto* object = new ObjectOpenAL;
        if (!object->load(fileName)) {
            ZV_LOG(zv::LOG_ERROR, u"SOUND", u"sound::Manager::createSound", u"can't open sample");
            delete object;
            return -1;
        }
        return createSound(channel, object);
    }

    void deleteSound(Channel* channel, std::int32_t index) override {
        if (channel == nullptr) {
            ZV_LOG(zv::LOG_ERROR, u"SOUND", u"sound::Manager::deleteSound", u"invalid parameters");
            return;
        }
        channel->removeSound(index);
    }

    void applyGlobalEffect(const ReverbParams* params, bool enable) override {
        LibraryGuard guard(libraryLock());
        for (int e = 0; e < effectCount_; ++e) {
            const ALuint effect = effects_[e];
            alGetError();
            ALint type = AL_EFFECT_NULL;
            efx_.alGetEffecti(effect, AL_EFFECT_TYPE, &type);
            if (alGetError() != AL_NO_ERROR) continue;
            if (type == AL_EFFECT_NULL) {
                if (!enable) continue;
                efx_.alEffecti(effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
                if (alGetError() != AL_NO_ERROR) return;
            } else if (type != AL_EFFECT_REVERB) {
                continue;
            }
            if (enable && params != nullptr) {
                const float values[12] = {params->density, params->diffusion, params->gain,
                                          params->gainHF, params->decayTime, params->decayHFRatio,
                                          params->reflectionsGain, params->reflectionsDelay,
                                          params->lateReverbGain, params->lateReverbDelay,
                                          params->airAbsorptionGainHF, params->roomRolloffFactor};
                for (int p = 0; p < 12; ++p) efx_.alEffectf(effect, AL_REVERB_DENSITY + p, values[p]);
                efx_.alEffecti(effect, AL_REVERB_DECAY_HFLIMIT, params->decayHFLimit ? AL_TRUE : AL_FALSE);
            }
            for (int s = 0; s < slotCount_; ++s) {
                const ALuint slot = slots_[s];
                // What the slot holds is kept here: OpenAL Soft answers
                // AL_EFFECTSLOT_EFFECT queries with an error, which would
                // leave every slot unused.
                ALint held = static_cast<ALint>(slotEffects_[s]);
                if (held == 0 && enable) {
                    alGetError();
                    efx_.alAuxiliaryEffectSloti(slot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect));
                    if (alGetError() != AL_NO_ERROR) return;
                    slotEffects_[s] = effect;
                    held = static_cast<ALint>(effect);
                }
                if (held != static_cast<ALint>(effect)) continue;
                for (Channel* c = Channel::firstChannel(); c != nullptr; c = c->nextChannel()) {
                    auto* channel = dynamic_cast<ChannelOpenAL*>(c);
                    if (channel == nullptr || channel->excluded()) continue;
                    alSource3i(channel->source(), AL_AUXILIARY_SEND_FILTER,
                               enable ? static_cast<ALint>(slot) : 0, 0, AL_FILTER_NULL);
                    if (alGetError() != AL_NO_ERROR) return;
                }
                if (!enable) {
                    efx_.alAuxiliaryEffectSloti(slot, AL_EFFECTSLOT_EFFECT, 0);
                    slotEffects_[s] = 0;
                }
            }
        }
    }

    void applyEffect(Channel*, std::int32_t, std::int32_t) override {}

    void setVolume(float volume) override {
        LibraryGuard guard(libraryLock());
        volume_ = volume;
    }
    float getVolume() override {
        LibraryGuard guard(libraryLock());
        return volume_;
    }

    void setDistanceModel(std::int32_t model, bool clamped) override {
        static constexpr ALenum plain[3] = {AL_INVERSE_DISTANCE, AL_LINEAR_DISTANCE, AL_EXPONENT_DISTANCE};
        static constexpr ALenum withClamp[3] = {AL_INVERSE_DISTANCE_CLAMPED, AL_LINEAR_DISTANCE_CLAMPED,
                                                AL_EXPONENT_DISTANCE_CLAMPED};
        if (model < 0 || model > 2) {
            ZV_LOG(zv::LOG_WARNING, u"SOUND", u"sound::Manager::setDistanceModel", u"Unsupported distance model");
            return;
        }
        LibraryGuard guard(libraryLock());
        alDistanceModel(clamped ? withClamp[model] : plain[model]);
    }

    void onTimer(float, float) override {
        LibraryGuard guard(libraryLock());
        for (Channel* c = Channel::firstChannel(); c != nullptr; c = c->nextChannel()) c->update();
        alListenerf(AL_GAIN, volume_);
        ALfloat position[3];
        toOpenAL(position_, position);
        alListenerfv(AL_POSITION, position);
        ALfloat orientation[6];
        toOpenAL(at_, orientation);
        toOpenAL(up_, orientation + 3);
        alListenerfv(AL_ORIENTATION, orientation);
    }

    openal::State state() const {
        openal::State s;
        s.device = device_;
        s.context = context_;
        s.effectCount = effectCount_;
        s.filterCount = filterCount_;
        s.slotCount = slotCount_;
        std::memcpy(s.effects, effects_, sizeof effects_);
        std::memcpy(s.slots, slots_, sizeof slots_);
        s.maxSends = maxSends_;
        return s;
    }

private:
    // Creates the context with the attribute pairs and makes it current; on
    // failure the device is closed.
    bool makeContext(std::vector<ALCint> attributes, const char16_t* function) {
        attributes.push_back(0);
        attributes.push_back(0);
        context_ = alcCreateContext(device_, attributes.data());
        if (context_ == nullptr) {
            ZV_LOG(zv::LOG_ERROR, u"SOUND", function, u"Error when creating context");
            alcCloseDevice(device_);
            device_ = nullptr;
            return false;
        }
        alcMakeContextCurrent(context_);
        return true;
    }

    bool resolveEfx(const openal::Options& options) {
        void* table[sizeof(kEfxNames) / sizeof(kEfxNames[0])];
        std::size_t i = 0;
        for (const char* name : kEfxNames) {
            void* p = options.resolve ? options.resolve(name) : alGetProcAddress(name);
            if (p == nullptr) return false;
            table[i++] = p;
        }
        std::memcpy(&efx_, table, sizeof efx_);
        return true;
    }

    template <typename Gen>
    static void generate(Gen gen, ALuint (&names)[4], int& count) {
        count = 0;
        for (int i = 0; i < 4; ++i) {
            gen(1, &names[i]);
            if (alGetError() != AL_NO_ERROR) break;
            ++count;
        }
    }

    InPlaceImport objectImport_;
    InPlaceImport channelImport_;
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    Efx efx_{};
    ALuint slots_[4] = {};
    ALuint slotEffects_[4] = {};
    int slotCount_ = 0;
    ALuint effects_[4] = {};
    int effectCount_ = 0;
    ALuint filters_[4] = {};
    int filterCount_ = 0;
    ALCint maxSends_ = 0;
    float volume_ = 0.0f;
};

}  // namespace

namespace openal {

void install(Options options) {
    setManagerFactory([options]() -> std::unique_ptr<ManagerImpl> { return std::make_unique<ManagerImplOpenAL>(options); });
}

void uninstall() { setManagerFactory({}); }

State state() {
    auto* impl = dynamic_cast<ManagerImplOpenAL*>(Manager::impl());
    return impl != nullptr ? impl->state() : State{};
}

ALuint sourceOf(const Channel* channel) {
    auto* c = dynamic_cast<const ChannelOpenAL*>(channel);
    return c != nullptr ? c->source() : 0;
}

}  // namespace openal

}  // namespace sound
