// The music manager over the media manager with scripted tracks: playlists
// from a parameter-block file, the theme draw, cross-fades, the end of a
// track, stop, volume and the tracks that cannot be opened.
#include "engine/av/manager.h"
#include "engine/av/ogg_track.h"
#include "engine/av/sound_output.h"
#include "platform/dsound/dsound.h"
#include "platform/win/clock.h"
#include "engine/servlib/maths/random.h"
#include "game/core/audio_port.h"
#include "game/sound/audio_install.h"
#include "game/sound/music_manager.h"

#include "tests/engine/av/ogg_fixture.h"
#include "tests/engine/av/script_track.h"
#include "tests/engine/sound/sound_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using avtest::ScriptTrack;
using soundtest::LogCapture;

std::u16string musicText(const zv::FixedString<128>& s) { return s.c_str(); }

class MusicManagerTest : public testing::Test {
protected:
    void SetUp() override {
        servlib::crt_random().seed(11);
        cwd_.write("data/declarations/playlists.txt",
                   "Battle {\n1=battle_a\n}\n"
                   "calm {\n1=calm_a\n1=calm_b\n}\n"
                   "Weights {\nabc=w_a\n2=w_b\n-1=w_c\n1.5=w_d\n}\n"
                   "zero {\n0=z_a\n0=z_b\n}\n"
                   "empty {\n}\n"
                   "broken {\n1=missing\n}\n");
        for (const char* theme : {"battle_a", "calm_a", "calm_b", "w_a", "w_b", "w_c", "w_d", "z_a", "z_b"})
            cwd_.write(std::string("data/music/") + theme + ".ogg", "1");
        ScriptTrack::install();
        ASSERT_TRUE(av::Manager::createWithoutWorker());
        ASSERT_TRUE(qx::MusicManager::create());
        music().loadPlaylists(u"cwd:/data/declarations/playlists.txt");
        music().setVolume(1.0f);
    }
    void TearDown() override {
        qx::MusicManager::destroy();
        av::Manager::destroy();
        av::setTrackMaker(nullptr);
    }
    static qx::MusicManager& music() { return *qx::MusicManager::instance(); }
    static ScriptTrack* track() { return static_cast<ScriptTrack*>(music().track()); }
    // One frame: the media worker's pass, then the music update.
    static void frame() {
        static_cast<av::ManagerImplWin*>(av::Manager::instance())->workerPass();
        music().update();
    }
    // The themes of the tracks the frames start, in order.
    static std::vector<std::u16string> themesOver(int frames) {
        std::vector<std::u16string> themes;
        av::Track* last = music().track();
        for (int i = 0; i < frames; ++i) {
            frame();
            if (music().track() != nullptr && music().track() != last) themes.push_back(musicText(music().currentTheme()));
            last = music().track();
        }
        return themes;
    }

    soundtest::TempCwd cwd_;
};

TEST_F(MusicManagerTest, PlaylistsAreReadWithTheirWeights) {
    const auto& lists = music().playlists();
    ASSERT_EQ(lists.size(), 6u);
    EXPECT_EQ(musicText(lists[0]->name), u"battle");
    EXPECT_EQ(musicText(lists[2]->name), u"weights");
    ASSERT_EQ(lists[2]->themes.size(), 4u);
    EXPECT_EQ(musicText(lists[2]->themes[0].name), u"w_a");
    const float weights[] = {0.0f, 2.0f, -1.0f, 1.5f};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(lists[2]->themes[i].weight, weights[i]) << i;
    EXPECT_FLOAT_EQ(lists[2]->totalWeight, 2.5f);
    struct Case {
        const char16_t* text;
        float weight;
    };
    for (const Case c : {Case{u"12.25", 12.25f}, Case{u"-3", -3.0f}, Case{u"1e3", 0.0f}, Case{u"1.2.3", 0.0f},
                         Case{u" 1", 0.0f}, Case{u"", 0.0f}})
        EXPECT_FLOAT_EQ(qx::musicWeight(c.text), c.weight) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    // A file that cannot be read leaves no playlists.
    music().loadPlaylists(u"cwd:/data/declarations/none.txt");
    EXPECT_TRUE(music().playlists().empty());
}

TEST_F(MusicManagerTest, PlayThemeFindsTheTrimmedLowerCaseName) {
    EXPECT_FALSE(music().playTheme(u"nothing"));
    EXPECT_EQ(music().track(), nullptr);
    EXPECT_TRUE(music().stopped());
    ASSERT_TRUE(music().playTheme(u" Battle "));
    ASSERT_NE(track(), nullptr);
    EXPECT_EQ(musicText(music().currentTheme()), u"battle_a");
    EXPECT_EQ(music().playlistIndex(), 0);
    EXPECT_EQ(track()->mode, 1);
    EXPECT_EQ(track()->getState(), av::TRACK_PLAYING);
    EXPECT_EQ(track()->volume, 0);  // fading in from silence
    EXPECT_FALSE(music().stopped());
    // An empty name pauses the music.
    EXPECT_FALSE(music().playTheme(u""));
    EXPECT_TRUE(music().stopped());
    EXPECT_EQ(track()->getState(), av::TRACK_PAUSED);
}

TEST_F(MusicManagerTest, OneThemeRepeatsAndTwoAlternate) {
    ASSERT_TRUE(music().playTheme(u"battle"));
    EXPECT_EQ(themesOver(300), (std::vector<std::u16string>{u"battle_a", u"battle_a", u"battle_a", u"battle_a"}));
    ASSERT_TRUE(music().playTheme(u"calm"));
    const std::vector<std::u16string> calm = themesOver(400);
    ASSERT_GE(calm.size(), 4u);
    for (std::size_t i = 1; i < calm.size(); ++i) EXPECT_NE(calm[i], calm[i - 1]) << i;
    EXPECT_EQ(calm.size(), 6u);
}

TEST_F(MusicManagerTest, AskingThePlayingPlaylistDrawsAnotherTheme) {
    ASSERT_TRUE(music().playTheme(u"calm"));
    const std::u16string first = musicText(music().currentTheme());
    for (int i = 0; i < 20; ++i) frame();  // fully faded in
    EXPECT_FLOAT_EQ(music().fade().current, 1.0f);
    ASSERT_TRUE(music().playTheme(u"calm"));
    EXPECT_NE(musicText(music().requestedTheme()), first);
    EXPECT_FLOAT_EQ(music().fade().target, 0.0f);
    // The request waits for the fade-out, then plays.
    const std::vector<std::u16string> next = themesOver(25);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(next[0], first);
}

TEST_F(MusicManagerTest, SwitchingBackWhileFadingOutFadesIn) {
    ASSERT_TRUE(music().switchTheme(zv::FixedString<128>(u"calm_a"), 0.5f, 0.5f));
    for (int i = 0; i < 20; ++i) frame();
    av::Track* loaded = music().track();
    ASSERT_TRUE(music().switchTheme(zv::FixedString<128>(u"calm_b"), 0.5f, 0.5f));
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_TRUE(music().fade().isFadingOut());
    ASSERT_TRUE(music().switchTheme(zv::FixedString<128>(u"calm_a"), 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(music().fade().target, 1.0f);
    EXPECT_TRUE(music().requestedTheme().empty());
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(music().track(), loaded);
    EXPECT_FLOAT_EQ(music().fade().current, 1.0f);
}

TEST_F(MusicManagerTest, AfterStopNothingStartsOrResumes) {
    music().stop();  // no track: nothing changes
    EXPECT_TRUE(music().stopped());
    ASSERT_TRUE(music().playTheme(u"battle"));
    for (int i = 0; i < 10; ++i) frame();
    av::Track* loaded = music().track();
    music().stop();
    EXPECT_TRUE(music().stopped());
    for (int i = 0; i < 200; ++i) frame();
    EXPECT_EQ(music().track(), loaded);
    EXPECT_EQ(track()->getState(), av::TRACK_PAUSED);
    EXPECT_EQ(track()->plays, 1);
    music().pause(false);
    EXPECT_EQ(track()->getState(), av::TRACK_PLAYING);
    music().pause(true);
    EXPECT_EQ(track()->getState(), av::TRACK_PAUSED);
}

// A stop with a fade: the track plays on and goes down over the time (one
// update is 0.025 s), is let go once silent and nothing follows; a theme
// asked for during the fade waits for its end, the same theme turns the fade
// back up, and after the fade the same theme can start again.
TEST_F(MusicManagerTest, AStopWithAFadeLetsTheTrackDieAway) {
    // Long tracks: no end-of-track fade gets in the way.
    cwd_.write("data/music/battle_a.ogg", "100");
    cwd_.write("data/music/calm_a.ogg", "100");
    struct Case {
        const char* what;
        float fade;
        int silentAfter;  // updates until the track is let go; 0: paused at once
    };
    for (const Case c : {Case{"half a second", 0.5f, 20}, Case{"a quarter", 0.25f, 10}, Case{"none", 0.0f, 0},
                         Case{"negative", -1.0f, 0}, Case{"NaN", std::nanf(""), 0}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(music().switchTheme(zv::FixedString<128>(u"battle_a"), 0.5f, 0.5f));
        for (int i = 0; i < 25; ++i) frame();
        ASSERT_NE(track(), nullptr) << "the theme a faded stop let go starts again";
        ASSERT_EQ(track()->volume, 50);
        av::Track* loaded = music().track();
        music().stop(c.fade);
        EXPECT_TRUE(music().stopped());
        if (c.silentAfter == 0) {
            EXPECT_EQ(track()->getState(), av::TRACK_PAUSED);
            for (int i = 0; i < 100; ++i) frame();
            EXPECT_EQ(music().track(), loaded) << "a plain stop keeps the track";
            qx::MusicManager::destroy();
            ASSERT_TRUE(qx::MusicManager::create());
            music().loadPlaylists(u"cwd:/data/declarations/playlists.txt");
            music().setVolume(1.0f);
            continue;
        }
        EXPECT_EQ(track()->getState(), av::TRACK_PLAYING);
        std::int32_t last = track()->volume;
        for (int i = 1; i < c.silentAfter; ++i) {
            frame();
            ASSERT_EQ(music().track(), loaded) << i;
            EXPECT_LT(track()->volume, last) << i;
            last = track()->volume;
        }
        frame();
        EXPECT_EQ(music().track(), nullptr);
        for (int i = 0; i < 100; ++i) frame();
        EXPECT_EQ(music().track(), nullptr) << "nothing follows a stop";
    }
    // The same theme after the fade starts again.
    ASSERT_TRUE(music().switchTheme(zv::FixedString<128>(u"battle_a"), 0.5f, 0.5f));
    ASSERT_NE(track(), nullptr);
    EXPECT_EQ(musicText(music().currentTheme()), u"battle_a");
    for (int i = 0; i < 20; ++i) frame();
    // Another theme asked for during the fade starts when it ends, at once.
    av::Track* old = music().track();
    music().stop(0.5f);
    ASSERT_TRUE(music().switchTheme(zv::FixedString<128>(u"calm_a"), 0.5f, 0.5f));
    EXPECT_FALSE(music().stopped());
    for (int i = 1; i < 20; ++i) frame();
    EXPECT_EQ(music().track(), old);
    frame();
    ASSERT_NE(track(), nullptr);
    EXPECT_NE(music().track(), old);
    EXPECT_EQ(musicText(music().currentTheme()), u"calm_a");
    EXPECT_EQ(track()->getState(), av::TRACK_PLAYING);
    // The same theme during the fade: back up, the track kept.
    for (int i = 0; i < 20; ++i) frame();
    av::Track* calm = music().track();
    music().stop(0.5f);
    for (int i = 0; i < 5; ++i) frame();
    ASSERT_TRUE(music().switchTheme(zv::FixedString<128>(u"calm_a"), 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(music().fade().target, 1.0f);
    for (int i = 0; i < 40; ++i) frame();
    EXPECT_EQ(music().track(), calm);
    EXPECT_EQ(track()->volume, 50);
}

TEST_F(MusicManagerTest, TheVolumeIsHalfTheOption) {
    struct Case {
        float option;
        std::int32_t percent;
    };
    ASSERT_TRUE(music().playTheme(u"battle"));
    for (int i = 0; i < 20; ++i) frame();
    ASSERT_FLOAT_EQ(music().fade().current, 1.0f);
    for (const Case c : {Case{1.0f, 50}, Case{0.5f, 25}, Case{0.0f, 0}, Case{1.6f, 80}}) {
        music().setVolume(c.option);
        frame();
        EXPECT_EQ(track()->volume, c.percent) << c.option;
    }
}

TEST_F(MusicManagerTest, AnUnopenableTrackIsTriedEveryFrame) {
    LogCapture log;
    EXPECT_TRUE(music().playTheme(u"broken"));
    EXPECT_EQ(music().track(), nullptr);
    const std::u16string line = u"can't open track <cwd:/data/music/missing.ogg>";
    EXPECT_EQ(log.count(line), 1);
    EXPECT_EQ(log.level(line), zv::LOG_ERROR);
    frame();
    EXPECT_EQ(log.count(line), 2);
    cwd_.write("data/music/missing.ogg", "1");
    frame();
    EXPECT_NE(music().track(), nullptr);
    EXPECT_EQ(log.count(line), 2);
}

TEST_F(MusicManagerTest, DrawsThatCannotEndGiveNoTheme) {
    LogCapture log;
    // Weights all 0: no theme, and the music reports it instead of drawing on.
    EXPECT_FALSE(music().playTheme(u"zero"));
    qx::MusicPlaylist list;
    list.themes = {{zv::FixedString<128>(u"a"), 1.0f}, {zv::FixedString<128>(u"b"), -5.0f}};
    list.totalWeight = -4.0f;
    EXPECT_EQ(list.getTheme(zv::FixedString<128>(u"a")), nullptr);
    EXPECT_EQ(list.getTheme(zv::FixedString<128>()), &list.themes[0]);
    // No themes: a warning.
    EXPECT_FALSE(music().playTheme(u"empty"));
    EXPECT_EQ(log.count(u"no themes in playlist"), 1);
    // A playlist that runs dry while playing: reported by the next start.
    ASSERT_TRUE(music().playTheme(u"calm"));
    for (int i = 0; i < 20; ++i) frame();
    list.themes.clear();
    music().loadPlaylists(u"cwd:/data/declarations/none.txt");
    themesOver(100);
    EXPECT_GE(log.count(u"invalid playlist index"), 1);
}

TEST_F(MusicManagerTest, TheAudioPortPlaysTheMusic) {
    qx::installGameSound();
    game_audio_port_c& port = game_audio_port();
    qx::MusicManager::destroy();
    ASSERT_TRUE(qx::MusicManager::create());
    port.load_playlists();
    EXPECT_EQ(music().playlists().size(), 6u);
    music().setVolume(1.0f);
    port.play_theme("Battle");
    ASSERT_NE(track(), nullptr);
    for (int i = 0; i < 20; ++i) {
        static_cast<av::ManagerImplWin*>(av::Manager::instance())->workerPass();
        port.update_music(0.016f);
    }
    EXPECT_EQ(track()->volume, 50);
    // The port's fade reaches the manager: the track plays on, fading.
    port.stop_music(0.5f);
    EXPECT_TRUE(music().stopped());
    EXPECT_EQ(track()->getState(), av::TRACK_PLAYING);
    EXPECT_FLOAT_EQ(music().fade().target, 0.0f);
    port.play_location_theme();  // the location's playlist again
    EXPECT_FALSE(music().stopped());
    qx::uninstallGameSound();
}

}  // namespace

namespace {

// The music manager on real Ogg tracks: the theme streams into the
// DirectSound ring, louder as it fades in, and follows itself when it ends.
TEST(MusicOnOggTracks, TheThemeStreamsIntoTheRingAndComesRound) {
    platform::useVirtualClock(true);
    platform::dsoundSetAvailable(true);
    platform::dsoundSetRecording(true);
    soundtest::TempCwd cwd;
    avtest::OggSpec spec;
    spec.seconds = 1.5;
    cwd.write("data/music/theme.ogg", avtest::writeOgg(spec));
    cwd.write("data/declarations/playlists.txt", "main {\n1=theme\n}\n");
    av::setTrackMaker(nullptr);
    ASSERT_TRUE(av::Manager::createWithoutWorker());
    ASSERT_TRUE(qx::MusicManager::create());
    qx::MusicManager& music = *qx::MusicManager::instance();
    music.loadPlaylists(u"cwd:/data/declarations/playlists.txt");
    music.setVolume(2.0f);  // the track at 100 percent once faded in
    ASSERT_TRUE(music.playTheme(u"main"));
    auto* track = static_cast<av::ManagerImplWinData*>(music.track());
    ASSERT_NE(track, nullptr);
    auto* impl = static_cast<av::ManagerImplWin*>(av::Manager::instance());
    // Peak level of what the ring played over some frames.
    const auto frames = [&](int n) {
        int peak = 0;
        for (int i = 0; i < n; ++i) {
            impl->workerPass();
            platform::advanceVirtualClock(10'000'000ull);
            if (music.track() != nullptr) {
                auto* ring = static_cast<av::SoundBuffer8*>(static_cast<av::ManagerImplWinData*>(music.track())->output());
                for (const std::int16_t s : ring->buffer()->takeRecorded()) peak = std::max(peak, std::abs(int{s}));
            }
            music.update();
        }
        return peak;
    };
    const int early = frames(3);
    const int full = frames(30);
    EXPECT_GT(full, 12000);  // a tone at half scale
    EXPECT_LT(early, full / 2);
    // The track ends, fades out and the theme starts again. A new track is
    // told by its position going back, as well as by its address: the
    // allocator may give it the place of the one just let go.
    av::Track* first = music.track();
    float position = first->getPosition();
    int starts = 0;
    for (int i = 0; i < 200; ++i) {
        frames(1);
        av::Track* now = music.track();
        if (now == nullptr) continue;
        const float at = now->getPosition();
        if (now != first || at < position) ++starts;
        first = now;
        position = at;
    }
    EXPECT_EQ(starts, 1);
    qx::MusicManager::destroy();
    av::Manager::destroy();
    platform::dsoundSetRecording(false);
    platform::useVirtualClock(false);
}

}  // namespace
