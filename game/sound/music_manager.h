// qx::MusicManager: the game's background music, one Ogg Vorbis track at a
// time from "cwd:/data/music/", streamed by the media manager (av::Manager).
// Music comes in playlists, read from a parameter-block file: a playlist is
// a named, weighted set of themes (track names). Asking for a playlist
// (playTheme) cross-fades to a theme drawn from it; when a track ends it
// fades out and another theme of the same playlist follows, never the same
// one twice in a row. The volume is the player's music option, halved; music
// does not pass through the sound manager or its volume groups.
//
// Other names: qx::MusicManager::playTrack is switchTheme.
#pragma once

#include "engine/servlib/text/fixed_string.h"
#include "engine/sound/sound_manager.h"
#include "engine/zv/sync.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace av {
class Track;
}

namespace qx {

struct MusicTheme {
    zv::FixedString<128> name;  // the track name as written
    float weight = 0.0f;
};

struct MusicPlaylist {
    zv::FixedString<128> name;  // trimmed and lower-cased
    std::vector<MusicTheme> themes;
    float totalWeight = 0.0f;

    // A weighted draw that never gives the current theme (when not empty);
    // one theme is given even when current. None ("no themes in playlist"
    // without themes) when no other theme can be drawn.
    const MusicTheme* getTheme(const zv::FixedString<128>& current) const;
};

class MusicManager {
public:
    static bool create();
    static void destroy();
    static MusicManager* instance();

    MusicManager();
    ~MusicManager();
    MusicManager(const MusicManager&) = delete;
    MusicManager& operator=(const MusicManager&) = delete;

    // Replaces the playlists with those of a parameter-block file (none when
    // it cannot be read).
    void loadPlaylists(const char16_t* path);
    // A null or empty name pauses the track and stops the music (false).
    // Otherwise the first playlist of the trimmed, lower-cased name that
    // gives a theme is drawn from: switchTheme (theme, 0.5, 0.5).
    bool playTheme(const char16_t* name);
    bool switchTheme(const zv::FixedString<128>& theme, float fadeIn, float fadeOut);
    // Stops the music: no new track starts until a theme is asked for.
    // Without a fade time the loaded track is paused at once and stays
    // loaded; with one it plays on while it fades to silence over that
    // time and is then let go (a theme asked for meanwhile waits for the
    // fade, the same theme turns it back up).
    void stop(float fadeSeconds = 0.0f);
    void pause(bool pause);
    // The player's option: volume × 0.5, not clamped.
    void setVolume(float volume);
    // Once per frame.
    void update();
    // Starts the next track when none is loaded.
    void startNext();

    const std::vector<std::unique_ptr<MusicPlaylist>>& playlists() const { return playlists_; }
    const zv::FixedString<128>& currentTheme() const { return currentTheme_; }
    const zv::FixedString<128>& requestedTheme() const { return requestedTheme_; }
    std::int32_t playlistIndex() const { return playlistIndex_; }
    float volume() const { return volume_; }
    av::Track* track() const { return track_; }
    const SoundFade& fade() const { return fade_; }
    bool stopped() const { return stopped_; }
    // The track's volume in percent: fade level × volume × 100, truncated.
    std::int32_t trackPercent() const;

private:
    void _setTrackVolume();
    // The checks after a volume update: a silent track whose fade has ended
    // is deleted; a track in its last fadeOutTime seconds, or ended (with
    // endedToo), starts its fade-out.
    void _checkTrack(bool endedToo);
    void deleteTrack();

    std::vector<std::unique_ptr<MusicPlaylist>> playlists_;
    zv::FixedString<128> currentTheme_;
    zv::FixedString<128> requestedTheme_;
    std::int32_t playlistIndex_ = -1;
    float volume_ = 0.0f;
    av::Track* track_ = nullptr;
    SoundFade fade_{0.0f, 0.0f, 0.0f, 0.0f};
    float fadeInTime_ = 1.0f;
    float fadeOutTime_ = 1.0f;
    bool stopped_ = true;
    zv::CriticalSection volumeLock_{"track.volume"};
};

// The playlist file's weight: an optional "-", digits, "." before the
// decimals; any other character makes it 0.
float musicWeight(const char16_t* text);

}  // namespace qx
