// The cut-scene player: a cut-scene is a global Lua function of the game's
// script state. The player calls it with a phase word ("" at the start,
// "camtrack" when a camera track ends, a sound's phase name or "sound" when
// a sound ends) until it returns true; meanwhile the script starts camera
// tracks and sounds and keeps variables through the "CutScene" set. The game
// UI owns at most one player at a time, through a hook: the player deletes
// itself when the script is done, and the hook empties.
//
// (Other places name cutscene_play UI_Game_c::play_cutscene.)
#pragma once

#include "game/core/log_timer.h"

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <string>
#include <vector>

class game_sound_c;

class cutsceneplayer_c final : public log_timer_subscriber_c {
public:
    cutsceneplayer_c(const char* name, bool fade_music, bool restore_ui);
    ~cutsceneplayer_c() override;
    cutsceneplayer_c(const cutsceneplayer_c&) = delete;
    cutsceneplayer_c& operator=(const cutsceneplayer_c&) = delete;

    // One call of the script with the phase; a true answer deletes the
    // player (hold a hook on it to know).
    void call(const char* phase);
    // A new cut-scene on the same player: variables, sounds and stripe stay.
    void restart(const char* name, bool fade_music, bool restore_ui);
    // Every frame, from the game UI: ended sounds call the script, the
    // pause state reaches the sounds and the tracker.
    void update(bool paused);

    const std::string& name() const { return name_; }
    servlib::storage_folder_c& vars() { return vars_; }
    std::int32_t stripe() const { return stripe_; }
    bool paused() const { return paused_; }
    bool restore_ui() const { return restore_ui_; }
    void set_restore_ui(bool on) { restore_ui_ = on; }
    std::size_t sound_count() const { return sounds_.size(); }

    // The set's work on the top player.
    bool start_camera_track(const char* track, float lifetime, const char* matrix_hex);
    void set_stripe(std::int32_t stripe) { stripe_ = stripe; }
    void start_sound(const char16_t* file, const char* phase);

    // Nothing of a cut-scene goes into the core's save.
    bool save_pending(servlib::storage_folder_c&) override { return false; }

private:
    struct sound_s {
        game_sound_c* sound;
        std::string phase;
    };
    // The camera track's end (id 1).
    void on_timer(std::uint32_t id) override;

    std::string name_;
    servlib::storage_folder_c vars_;
    std::vector<sound_s> sounds_;
    std::int32_t stripe_ = 10;
    bool paused_ = true;
    bool music_faded_ = false;
    bool restore_ui_ = false;
};

// Plays a cut-scene with the game UI's player hook: an existing player
// restarts, else a new one is made, held by the hook and started.
void cutscene_play(servlib::hook_s& holder, const char* name, bool fade_music, bool restore_ui);
// Whether the last start or restart call started a camera track.
bool cutscene_track_started();
// Installs the "CutScene" set's bodies (once, at start-up).
void cutscene_install_lua_set();
