// Sounds and music as the rule side and the session reach them: the game's
// sound library installs its object at start-up, whose slots forward to the
// sound and music managers. The headless default plays nothing.
#pragma once

// A playing sound, as the installed port knows it.
class game_sound_c;

class game_audio_port_c {
public:
    virtual ~game_audio_port_c() = default;
    // Plays a sound file; null when no sound results.
    virtual game_sound_c* play_sound(const char16_t* file) {
        (void)file;
        return nullptr;
    }
    // Makes, registers and starts a sound that nobody holds: the sound
    // manager lets it go when it ends.
    virtual void play_sound_detached(const char16_t* file) { (void)file; }
    virtual bool sound_playing(const game_sound_c* sound) {
        (void)sound;
        return false;
    }
    virtual void pause_sound(game_sound_c* sound, bool paused) { (void)sound, (void)paused; }
    virtual void destroy_sound(game_sound_c* sound) { (void)sound; }
    // The length of a sound file in seconds; 0 when it is not known.
    virtual float sound_seconds(const char16_t* file) {
        (void)file;
        return 0.0f;
    }
    // Fades the music out over the seconds.
    virtual void stop_music(float fade_seconds) { (void)fade_seconds; }
    // Plays the theme of the current location again.
    virtual void play_location_theme() {}
    // The music manager's step of each frame.
    virtual void update_music(float dt) { (void)dt; }
    // The music manager reads its playlists from the playlists declaration
    // file (the core's start, before the game UI starts).
    virtual void load_playlists() {}
    // Where the player hears from: position, forward, up and a zero vector
    // (each x, y, z, 0).
    virtual void set_listener(const float position[4], const float forward[4], const float up[4],
                              const float zero[4]) {
        (void)position, (void)forward, (void)up, (void)zero;
    }
    // Plays the theme of the named playlist; an empty name stops the music.
    virtual void play_theme(const char* playlist) { (void)playlist; }
    // The master volume of every sound and the music, 0..1.
    virtual void set_master_volume(float volume) { (void)volume; }
    // The sound effects' volume and the music's, 0..1 (the options' switches
    // off give 0).
    virtual void set_effects_volume(float volume) { (void)volume; }
    virtual void set_music_volume(float volume) { (void)volume; }
};

game_audio_port_c& game_audio_port();
// The installer keeps ownership; null restores the default.
void set_game_audio_port(game_audio_port_c* port);
