/*
 * Plays background music as a small state machine around one loaded track, driven by update(). A
 * request draws a theme from a playlist; if a track is loaded it is faded out first, deleted once
 * silent, and only then does startNext open the requested theme. When a track nears its end the
 * same path runs with no request pending, and startNext draws the follower from the playlist last
 * chosen. The flag stopped_ keeps new tracks from starting, and currentTheme_ outlives its track
 * so that the next draw can avoid it.
 */
#include "game/sound/music_manager.h"

#include "engine/av/manager.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"
#include "game/core/settings.h"

#include <cmath>
#include <cwctype>

namespace qx {

namespace {

// Holds the one manager; empty until create() and again after destroy(), when instance() gives
// null.
std::unique_ptr<MusicManager>& musicSingleton() {
    static std::unique_ptr<MusicManager> manager;
    return manager;
}

// The draws of one theme choice before it gives up: with weights that are
// not positive a draw may never end.
constexpr int kMaxDraws = 4096;

// Exact, case-sensitive comparison: playlist names are lower-cased beforehand, theme names are
// compared as written.
bool sameName(const zv::FixedString<128>& a, const zv::FixedString<128>& b) {
    return a.length() == b.length() && std::u16string_view(a.c_str()) == std::u16string_view(b.c_str());
}

// The range test comes first so that only ASCII reaches iswspace; other Unicode spaces are not
// trimmed.
bool isBlank(char16_t c) { return c < 0x80 && std::iswspace(static_cast<wint_t>(c)); }

// Cut to 127 characters, trimmed of blanks and lower-cased.
zv::FixedString<128> playlistName(const char16_t* text) {
    // The cut comes before the trimming, so leading blanks count towards the 127 characters. Null
    // is treated as empty.
    zv::FixedString<128> cut(text != nullptr ? text : u"");
    const char16_t* s = cut.c_str();
    std::uint32_t first = 0, last = cut.length();
    while (first < last && isBlank(s[first])) ++first;
    while (last > first && isBlank(s[last - 1])) --last;
    zv::FixedString<128> out;
    for (std::uint32_t i = first; i < last; ++i) {
        char16_t c = s[i];
        // Only A to Z are lowered; letters outside ASCII must match as written.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        out.append(c);
    }
    return out;
}

}  // namespace

float musicWeight(const char16_t* text) {
    if (text == nullptr) return 0.0f;
    bool negative = false;
    if (*text == u'-') {
        negative = true;
        ++text;
    }
    double value = 0.0, scale = 0.0;
    // A scale of 0 means no point has been seen yet. For "-2.5" the sign is taken off, 2 goes into
    // value, the point sets scale to 0.1, 5 adds 0.5, and the result is -2.5. A second point fails
    // the digit test and gives 0.
    for (; *text != 0; ++text) {
        if (*text == u'.' && scale == 0.0) {
            scale = 0.1;
            continue;
        }
        if (*text < u'0' || *text > u'9') return 0.0f;
        const int digit = *text - u'0';
        if (scale == 0.0) {
            value = value * 10.0 + digit;
        } else {
            value += digit * scale;
            scale *= 0.1;
        }
    }
    return static_cast<float>(negative ? -value : value);
}

// ---------------------------------------------------------------------------

const MusicTheme* MusicPlaylist::getTheme(const zv::FixedString<128>& current) const {
    if (themes.empty()) {
        ZV_LOG(zv::LOG_WARNING, u"QXE", u"qx::MusicPlaylist::getTheme", u"no themes in playlist");
        return nullptr;
    }
    // Returned whatever its weight and even if it is the current one, so a playlist of one theme
    // repeats.
    if (themes.size() == 1) return &themes[0];
    // Only a theme other than the current one with a positive weight can end
    // the draw; without one there is none.
    bool drawable = false;
    for (const MusicTheme& t : themes)
        if (t.weight > 0.0f && (current.length() == 0 || !sameName(t.name, current))) drawable = true;
    if (!drawable) return nullptr;
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        // The draw walks the themes, taking each weight off x until one exceeds what is left. With
        // weights 1, 3, 2 and x = 2.5, the first leaves 1.5 and the second is taken since 3 > 1.5.
        float x = totalWeight * randomFraction();
        const MusicTheme* taken = nullptr;
        for (const MusicTheme& t : themes) {
            if (t.weight > x) {
                taken = &t;
                break;
            }
            x -= t.weight;
        }
        // Rounding or negative weights can carry x past the last theme; draw again.
        if (taken == nullptr) continue;
        // Drawing again, rather than taking a neighbour, keeps the other themes' chances in
        // proportion to their weights.
        if (current.length() != 0 && sameName(taken->name, current)) continue;
        // Points into the playlist's own vector, so it is valid only until the playlists are
        // loaded again.
        return taken;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------

bool MusicManager::create() {
    // A second call keeps the existing manager with its playlists and track.
    if (!musicSingleton()) musicSingleton() = std::make_unique<MusicManager>();
    return true;
}

void MusicManager::destroy() { musicSingleton().reset(); }

MusicManager* MusicManager::instance() { return musicSingleton().get(); }

MusicManager::MusicManager() = default;

MusicManager::~MusicManager() {
    playlists_.clear();
    // The track belongs to av::Manager and is given back through it, so destroy() must run while
    // that can still delete tracks.
    deleteTrack();
}

void MusicManager::deleteTrack() {
    if (track_ == nullptr) return;
    av::Manager::deleteTrack(track_);
    // Null is what switchTheme and startNext read as "nothing loaded".
    track_ = nullptr;
}

void MusicManager::loadPlaylists(const char16_t* path) {
    playlists_.clear();
    std::uint32_t size = 0;
    void* bytes = zv::FileManager::loadFileMem(path, &size);
    if (bytes == nullptr) return;
    servlib::block_par_c file;
    file.load_from_buffer(bytes, size, false);
    zv::virtualFree(bytes);
    for (servlib::block_par_entry_c* e = file.first_entry(); e != nullptr; e = e->next()) {
        // Each top-level block is a playlist; loose parameters beside them are skipped.
        if (e->kind() != servlib::bp_kind_block || e->block() == nullptr) continue;
        auto playlist = std::make_unique<MusicPlaylist>();
        playlist->name = playlistName(e->name().c_str());
        for (servlib::block_par_entry_c* p = e->block()->first_entry(); p != nullptr; p = p->next()) {
            if (p->kind() != servlib::bp_kind_par || p->value() == nullptr) continue;
            MusicTheme theme;
            theme.name.assign(p->value()->c_str());
            // The parameter's name is the weight and its value the theme: name "2.5" with value
            // "calm" gives the theme calm a weight of 2.5.
            theme.weight = musicWeight(p->name().c_str());
            // Must stay the sum of the weights, since getTheme scales its draw by it.
            playlist->totalWeight += theme.weight;
            playlist->themes.push_back(theme);
        }
        playlists_.push_back(std::move(playlist));
    }
}

bool MusicManager::playTheme(const char16_t* name) {
    if (name == nullptr || *name == 0) {
        if (track_ != nullptr) track_->pause();
        stopped_ = true;
        return false;
    }
    const zv::FixedString<128> wanted = playlistName(name);
    for (std::size_t i = 0; i < playlists_.size(); ++i) {
        if (!sameName(playlists_[i]->name, wanted)) continue;
        const MusicTheme* theme = playlists_[i]->getTheme(currentTheme_);
        // A playlist with nothing to draw is passed over for a later one of the same name.
        if (theme == nullptr) continue;
        // Kept for startNext, which draws the following themes from this playlist.
        playlistIndex_ = static_cast<std::int32_t>(i);
        return switchTheme(theme->name, 0.5f, 0.5f);
    }
    return false;
}

bool MusicManager::switchTheme(const zv::FixedString<128>& theme, float fadeIn, float fadeOut) {
    stopped_ = false;
    if (track_ == nullptr) {
        requestedTheme_ = theme;
        fadeInTime_ = fadeIn;
        fadeOutTime_ = fadeOut;
        startNext();
    } else if (sameName(theme, currentTheme_)) {
        // The wanted theme is already loaded: a running fade-out is turned round, and any other
        // theme waiting is dropped.
        if (fade_.isFadingOut()) fade_.fadeTo(1.0f, fadeInTime_);
        requestedTheme_.clear();
    } else {
        // A fade-out already under way is left to run on, not started afresh; the request just
        // replaces the one waiting.
        if (!fade_.isFadingOut()) fade_.fadeTo(0.0f, fadeOutTime_);
        requestedTheme_ = theme;
    }
    return true;
}

void MusicManager::stop(float fadeSeconds) {
    if (track_ == nullptr) return;
    stopped_ = true;
    // Not a positive time (NaN too): at once.
    if (!(fadeSeconds > 0.0f)) {
        track_->pause();
        return;
    }
    fade_.fadeTo(0.0f, fadeSeconds);
}

void MusicManager::pause(bool pause) {
    if (track_ == nullptr) return;
    if (pause)
        track_->pause();
    else
        track_->resume();
}

void MusicManager::setVolume(float volume) { volume_ = volume * 0.5f; }

std::int32_t MusicManager::trackPercent() const {
    // With the option at 0.5, volume_ is 0.25; halfway through a fade that is 0.5 × 0.25 × 100 =
    // 12.5, so 12.
    return static_cast<std::int32_t>(fade_.current * volume_ * 100.0f);
}

void MusicManager::startNext() {
    const char16_t* function = u"qx::MusicManager::startNext";
    // The name test stands before the draw below, so a one-theme playlist can still draw and start
    // its current theme again.
    if (stopped_ || track_ != nullptr || sameName(requestedTheme_, currentTheme_)) return;
    if (requestedTheme_.length() == 0) {
        // The index is -1 until playTheme has chosen a playlist, and may lie past the end after a
        // shorter file is loaded.
        if (playlistIndex_ < 0 || static_cast<std::size_t>(playlistIndex_) >= playlists_.size()) {
            ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"invalid playlist index");
            return;
        }
        const MusicTheme* theme = playlists_[static_cast<std::size_t>(playlistIndex_)]->getTheme(currentTheme_);
        if (theme == nullptr) {
            ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"can't acquire new music theme from playlist");
            return;
        }
        requestedTheme_ = theme->name;
    }
    deleteTrack();
    zv::FixedString<260> path(u"cwd:/data/music/");
    path << requestedTheme_.c_str() << u".ogg";
    track_ = av::Manager::createTrack(path, 1);
    if (track_ == nullptr) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"can't open track <" << path.c_str() << u">");
        return;
    }
    fade_.fadeTo(1.0f, fadeInTime_);
    // Set before play() so that the track begins at the fade's present level.
    _setTrackVolume();
    track_->play();
    stopped_ = false;
    const game_config_c* config = g_game_config();
    // With music switched off the track is still loaded and made current, but held paused.
    if (config != nullptr && !config->cl_music) track_->pause();
    currentTheme_ = requestedTheme_;
    // Emptied so that the next start draws from the playlist instead of repeating this request.
    requestedTheme_.clear();
}

void MusicManager::_setTrackVolume() {
    // update() calls this with the lock already held, so the lock must allow the same thread to
    // enter it again.
    zv::CriticalSectionLock guard(&volumeLock_);
    if (track_ == nullptr) return;
    track_->setVolume(trackPercent());
}

void MusicManager::_checkTrack(bool endedToo) {
    if (track_ == nullptr) return;
    // Silent and no fade running: the track has faded out.
    if (fade_.current < 0.001f && std::fabs(fade_.target - fade_.current) < 0.01f) {
        deleteTrack();
        // Music stopped with a fade has nothing playing any more: the theme
        // it played may be asked for again (a request equal to the current
        // theme would otherwise never start).
        if (stopped_) currentTheme_.clear();
        return;
    }
    // Otherwise every update near the end would start the fade-out over.
    if (fade_.isFadingOut()) return;
    // With a length of 180, a position of 179.75 and a fade-out time of 0.5, 0.25 is left and the
    // fade begins. A length or position of 0 skips this test.
    const float duration = track_->getDuration();
    const float position = track_->getPosition();
    if ((duration > 0.0f && position > 0.0f && fadeOutTime_ >= duration - position) ||
        (endedToo && track_->getState() == 3))
        fade_.fadeTo(0.0f, fadeOutTime_);
}

void MusicManager::update() {
    // A fixed step per call, whatever time has passed, so the pace of fades follows the rate of
    // updates.
    fade_.advance(0.025f);
    {
        zv::CriticalSectionLock guard(&volumeLock_);
        if (track_ != nullptr) {
            // The new level reaches the track before the check, which may delete it.
            _setTrackVolume();
            _checkTrack(false);
            if (!stopped_) startNext();
        }
    }
    // This second pass also runs when no track is loaded, which is how startNext gets another try;
    // it also catches a track that ended before the near-end test fired.
    _checkTrack(true);
    if (!stopped_) startNext();
}

}  // namespace qx
