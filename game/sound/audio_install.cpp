/*
 * Stands between the core's audio port and the sound engine: one port object turns each call into
 * a call on the sound functions, the sound manager or the music manager. Volume, listener and
 * music calls look their manager up each time and do nothing while it does not exist, so the port
 * may be installed before the managers are created. The one state kept here is the name of the
 * last playlist asked for, which lets the location's music be started again without naming it.
 */
#include "game/sound/audio_install.h"

#include "engine/sound/sound_manager.h"
#include "engine/sound/sound_objects.h"
#include "engine/sound/sound_tables.h"
#include "engine/sound/wave_file.h"
#include "engine/zv/memory.h"
#include "engine/zv/text.h"
#include "game/core/audio_port.h"
#include "game/core/settings.h"
#include "game/sound/music_manager.h"

namespace qx {

namespace {

// The core names a playing sound only by an opaque pointer: it is the
// sound manager's own object.
SoundBase* asSound(game_sound_c* sound) { return reinterpret_cast<SoundBase*>(sound); }
const SoundBase* asSound(const game_sound_c* sound) { return reinterpret_cast<const SoundBase*>(sound); }
// The handle given to the core is the same pointer under another type, so null stays null. Only
// pointers made here may go back through asSound.
game_sound_c* asGameSound(SoundBase* sound) { return reinterpret_cast<game_sound_c*>(sound); }

class GameAudioPort final : public game_audio_port_c {
public:
    game_sound_c* play_sound(const char16_t* file) override { return asGameSound(playSound(file, false)); }
    void play_sound_detached(const char16_t* file) override { playSound(file, true); }
    bool sound_playing(const game_sound_c* sound) override {
        // A null handle counts as not playing. The const is cast away just for the call to
        // isPlaying.
        return sound != nullptr && const_cast<SoundBase*>(asSound(sound))->isPlaying();
    }
    void pause_sound(game_sound_c* sound, bool paused) override {
        if (sound != nullptr) asSound(sound)->pause(paused);
    }
    void destroy_sound(game_sound_c* sound) override { SoundManager::destroySound(asSound(sound)); }
    // The length of a sound's wave file (its frames over its rate); 0 for
    // an unknown name, a stream or array, or a file that is no PCM wave.
    float sound_seconds(const char16_t* file) override {
        // A null or empty name never reaches the table and gives 0 like an unknown one.
        const SoundInfo* info = file != nullptr && *file != 0 ? SoundTables::getSoundInfo(file) : nullptr;
        if (info == nullptr || info->type != SOUND_TYPE_SOUND) return 0.0f;
        zv::FixedString<260> full(u"cwd:/data/sounds/");
        full << info->path.c_str();
        std::uint16_t channels = 0, bits = 0;
        std::uint32_t frequency = 0, size = 0;
        void* data = nullptr;
        // The wave is loaded whole just to learn its format and data size, so the samples are
        // freed at once.
        if (!sound::LoadWaveFile(full, channels, frequency, bits, size, data)) return 0.0f;
        zv::freeAligned(data);
        // Bytes of one frame: 16-bit stereo gives 2 × (16 / 8) = 4. Fewer than 8 bits gives 0,
        // which the next test keeps out of the division.
        const std::uint32_t frame = static_cast<std::uint32_t>(channels) * (bits / 8u);
        if (frame == 0 || frequency == 0) return 0.0f;
        // Whole frames over the rate: 88200 bytes of 4-byte frames at 44100 Hz are 22050 frames,
        // so 0.5 seconds. The integer division drops an incomplete last frame.
        return static_cast<float>(size / frame) / static_cast<float>(frequency);
    }
    void set_listener(const float position[4], const float forward[4], const float up[4],
                      const float zero[4]) override {
        if (SoundManager* manager = SoundManager::instance()) manager->setListener(position, forward, up, zero);
    }
    void set_master_volume(float volume) override {
        if (SoundManager* manager = SoundManager::instance()) manager->setMasterVolume(volume);
    }
    void set_effects_volume(float volume) override {
        if (SoundManager* manager = SoundManager::instance()) manager->setEffectsVolume(volume);
    }
    void set_music_volume(float volume) override {
        if (MusicManager* music = MusicManager::instance()) music->setVolume(volume);
    }

    // The music slots, over the music manager.
    void load_playlists() override {
        MusicManager* music = MusicManager::instance();
        if (music == nullptr) return;
        music->loadPlaylists(u"cwd:/data/declarations/playlists.txt");
        // The player's option, as the options screen applies it.
        if (const game_config_c* config = g_game_config())
            music->setVolume(config->cl_music ? config->cl_music_vol : 0.0f);
    }
    void play_theme(const char* playlist) override {
        MusicManager* music = MusicManager::instance();
        // Zero-filled, so a null playlist becomes the empty name, which playTheme takes as a
        // request to pause.
        char16_t wide[128] = {};
        if (playlist != nullptr) zv::ansiToWide(playlist, wide, 128);
        // Remembered before the manager is tested, so play_location_theme can ask for it later
        // even if there was no manager now.
        lastPlaylist_.assign(wide);
        if (music != nullptr) music->playTheme(wide);
    }
    void play_location_theme() override {
        if (MusicManager* music = MusicManager::instance()) music->playTheme(lastPlaylist_.c_str());
    }
    void stop_music(float fade_seconds) override {
        if (MusicManager* music = MusicManager::instance()) music->stop(fade_seconds);
    }
    // The argument is unused: the manager moves its fade by a fixed step per call.
    void update_music(float) override {
        if (MusicManager* music = MusicManager::instance()) music->update();
    }

private:
    // The playlist last asked for: the location's, which a cut-scene's end
    // plays again.
    zv::FixedString<128> lastPlaylist_;
};

// Static, because the core is handed a bare pointer to it and must not delete it.
GameAudioPort g_gameAudioPort;

}  // namespace

void installGameSound() {
    set_game_audio_port(&g_gameAudioPort);
}

void uninstallGameSound() {
    // The port object lives on with its last playlist, so installing again picks up the same
    // state.
    set_game_audio_port(nullptr);
}

}  // namespace qx
