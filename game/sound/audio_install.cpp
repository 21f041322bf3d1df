#include "game/sound/audio_install.h"

#include "engine/qvt/scene/sound_port.h"
#include "engine/sound/sound_manager.h"
#include "engine/sound/sound_objects.h"
#include "engine/sound/sound_tables.h"
#include "game/core/audio_port.h"

namespace qx {

namespace {

// The core names a playing sound only by an opaque pointer: it is the
// sound manager's own object.
SoundBase* asSound(game_sound_c* sound) { return reinterpret_cast<SoundBase*>(sound); }
const SoundBase* asSound(const game_sound_c* sound) { return reinterpret_cast<const SoundBase*>(sound); }
game_sound_c* asGameSound(SoundBase* sound) { return reinterpret_cast<game_sound_c*>(sound); }

class GameAudioPort final : public game_audio_port_c {
public:
    game_sound_c* play_sound(const char16_t* file) override { return asGameSound(playSound(file, false)); }
    void play_sound_detached(const char16_t* file) override { playSound(file, true); }
    bool sound_playing(const game_sound_c* sound) override {
        return sound != nullptr && const_cast<SoundBase*>(asSound(sound))->isPlaying();
    }
    void pause_sound(game_sound_c* sound, bool paused) override {
        if (sound != nullptr) asSound(sound)->pause(paused);
    }
    void destroy_sound(game_sound_c* sound) override { SoundManager::destroySound(asSound(sound)); }
    void set_listener(const float position[4], const float forward[4], const float up[4],
                      const float zero[4]) override {
        if (SoundManager* manager = SoundManager::instance()) manager->setListener(position, forward, up, zero);
    }
    void set_master_volume(float volume) override {
        if (SoundManager* manager = SoundManager::instance()) manager->setMasterVolume(volume);
    }
};

class SceneSoundPortImpl final : public SceneSoundPort {
public:
    const SoundInfo* getSoundInfo(const char16_t* name) override { return SoundTables::getSoundInfo(name); }
    SoundInfoFields getInfoFields(const SoundInfo* info) override {
        SoundInfoFields fields;
        if (info == nullptr) return fields;
        fields.slot = info->slot;
        fields.distanceMin = info->distanceMin;
        fields.distanceMax = info->distanceMax;
        fields.distanceAudiable = info->distanceAudiable;
        fields.looped = info->looped;
        return fields;
    }
    SoundBase* createSound(const SoundInfo* info, bool creationFlag) override {
        return SoundManager::createSound(info, creationFlag);
    }
    void playSound(SoundBase* sound, bool fireAndForget) override { qx::playSound(sound, fireAndForget); }
    bool destroySound(SoundBase* sound) override { return SoundManager::destroySound(sound); }
    const float* getListenerPosition() override {
        static const float origin[3] = {0.0f, 0.0f, 0.0f};
        SoundManager* manager = SoundManager::instance();
        return manager != nullptr ? manager->getListenerPosition() : origin;
    }
    void pause(SoundBase* sound, bool flag) override {
        if (sound != nullptr) sound->pause(flag);
    }
    bool isPlaying(SoundBase* sound) override { return sound != nullptr && sound->isPlaying(); }
    void setFrequency(SoundBase* sound, float factor) override {
        if (sound != nullptr) sound->setFrequency(factor);
    }
    void set3DPosition(SoundBase* sound, const Vec4_t& position, const Vec4_t& velocity) override {
        if (sound == nullptr) return;
        const float p[4] = {position.x, position.y, position.z, position.w};
        const float v[4] = {velocity.x, velocity.y, velocity.z, velocity.w};
        sound->set3DPosition(p, v);
    }
    void setMinMaxDistance(SoundBase* sound, float minimum, float maximum) override {
        if (sound != nullptr) sound->setMinMaxDistance(minimum, maximum);
    }
    void fadeTo(SoundBase* sound, float value, float time) override {
        if (sound != nullptr) sound->fade.fadeTo(value, time);
    }
};

GameAudioPort g_gameAudioPort;
SceneSoundPortImpl g_sceneSoundPort;

}  // namespace

void installGameSound() {
    set_game_audio_port(&g_gameAudioPort);
    SceneSetSoundPort(&g_sceneSoundPort);
}

void uninstallGameSound() {
    set_game_audio_port(nullptr);
    SceneSetSoundPort(nullptr);
}

}  // namespace qx
