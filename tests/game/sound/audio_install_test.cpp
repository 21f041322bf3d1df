/*
 * Drives the game's audio port on top of the real sound manager, with the output going to a
 * loopback. The fixture writes wave files and declaration tables into a temporary working folder,
 * then creates the tables, the manager and the port's installation in that order, and takes them
 * down in reverse. Tests ask the port for sounds by their declared names and move time on with
 * step().
 */
#include "engine/sound/sound_manager.h"
#include "engine/sound/sound_objects.h"
#include "engine/sound/sound_tables.h"
#include "game/core/audio_port.h"
#include "game/sound/audio_install.h"
#include "tests/engine/sound/sound_test_support.h"

#include <gtest/gtest.h>

using namespace soundtest;

namespace {

class GameSoundInstall : public testing::Test {
protected:
    void SetUp() override {
        cwd_.write("data/sounds/ui/tone.wav", toneWave(8000, 2.0f));
        cwd_.write("data/sounds/fx/bang.wav", toneWave(8000, 0.3f));
        cwd_.write("data/sounds/ui/voice.wav", toneWave(11025, 5.0f));
        // Has the RIFF and WAVE marks in place, but the seven bytes after them are too short for
        // even one chunk header, so there is no format or data to measure.
        cwd_.write("data/sounds/ui/broken.wav", "RIFF....WAVEnothing");
        cwd_.write("data/declarations/sound_slots.cfg", R"({"slots": {"ui": {}, "world": {"3D": 1}}})");
        cwd_.write("data/declarations/sound_volumegroups.cfg",
                   R"({"volume_groups": {"ui": {"slot0": "ui"}, "effects_3d": {"slot0": "world"}}})");
        cwd_.write("data/declarations/sound_duckingmatrix.cfg", R"({"ducking_matrix": {"num_groups": 0}})");
        cwd_.write("data/declarations/sound_ducking.cfg", R"({"ducking": {}})");
        cwd_.write("data/declarations/sound_info.cfg", R"({"sounds": {
            "level_up": {"path": "ui/tone.wav", "slot": "ui", "volume": 1, "frequency": 1},
            "voice": {"path": "ui/voice.wav", "slot": "ui", "volume": 1, "frequency": 1},
            "broken": {"path": "ui/broken.wav", "slot": "ui", "volume": 1, "frequency": 1},
            "bang": {"path": "fx/bang.wav", "slot": "world", "volume": 1, "frequency": 1,
                     "distanceMin": 2, "distanceMax": 40, "distanceAudiable": 60, "looped": "yes"}}})");
        cwd_.write("data/declarations/sound_arrays.cfg", R"({"sound_arrays": {}})");
        loopback_ = std::make_unique<Loopback>();
        qx::SoundTables::create();
        qx::SoundManager::create();
        qx::installGameSound();
    }
    void TearDown() override {
        qx::uninstallGameSound();
        qx::SoundManager::destroy();
        qx::SoundTables::destroy();
        // The loopback goes last, after the manager that plays into it.
        loopback_.reset();
    }
    // Renders dt seconds of audio first, then ticks the timers by the same dt, so the tick sees
    // sounds that have already played that far.
    static void step(float dt = 0.1f) {
        Loopback::render(Loopback::frames(dt));
        zv::ITimer::notifyAll(dt, 0.0f);
    }
    TempCwd cwd_;
    std::unique_ptr<Loopback> loopback_;
};

TEST_F(GameSoundInstall, TheCoreAudioPortPlaysThroughTheSoundManager) {
    game_audio_port_c& port = game_audio_port();
    game_sound_c* sound = port.play_sound(u"level_up");
    ASSERT_NE(sound, nullptr);
    step();
    EXPECT_TRUE(port.sound_playing(sound));
    port.pause_sound(sound, true);
    step();
    EXPECT_FALSE(port.sound_playing(sound));
    port.pause_sound(sound, false);
    step();
    EXPECT_TRUE(port.sound_playing(sound));
    // Also keeps this sound out of the live count below, which expects the detached one alone.
    port.destroy_sound(sound);
    EXPECT_EQ(port.play_sound(u"no_such_sound"), nullptr);

    // A detached sound is let go by the tick after it ends.
    port.play_sound_detached(u"level_up");
    const auto live = [] {
        int n = 0;
        // The registered list can hold null entries, so its size would not give the number of live
        // sounds.
        for (const qx::SoundBase* s : qx::SoundManager::instance()->registered()) n += s != nullptr;
        return n;
    };
    EXPECT_EQ(live(), 1);
    // 25 steps of 0.1 s make 2.5 s, enough to outlast the 2 s tone and leave ticks for the
    // clean-up.
    for (int i = 0; i < 25; ++i) step();
    EXPECT_EQ(live(), 0);

    const float position[4] = {3, 4, 5, 0}, forward[4] = {0, 0, 1, 0}, up[4] = {0, 1, 0, 0}, zero[4] = {};
    port.set_listener(position, forward, up, zero);
    EXPECT_FLOAT_EQ(qx::SoundManager::instance()->getListenerPosition()[2], 5.0f);
    port.set_master_volume(0.4f);
    EXPECT_FLOAT_EQ(sound::Manager::getVolume(), 0.4f);
}

}  // namespace

// A sound's length for the intro's timeline: the frames of its wave file
// over the rate; nothing known for an unknown name or a broken file.
TEST_F(GameSoundInstall, ASoundsLengthComesFromItsWaveFile) {
    // The voice file has a rate of 11025 where the others have 8000, so a fixed rate would give a
    // wrong length. The bang is declared as looped and still counts one pass, 2400 / 8000 = 0.3 s.
    const struct {
        const char16_t* name;
        float seconds;
    } cases[] = {{u"voice", 5.0f}, {u"level_up", 2.0f}, {u"bang", 0.3f}, {u"broken", 0.0f}, {u"nobody", 0.0f},
                 {u"", 0.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(game_audio_port().sound_seconds(c.name), c.seconds, 1e-4f)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
}
