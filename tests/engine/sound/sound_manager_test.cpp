/*
 * Plays sounds through qx::SoundManager on a loopback device and checks how it shares out
 * channels, counts pauses, multiplies volumes and runs arrays. The fixture writes WAV and
 * configuration files into a temporary folder, then brings up the library, the tables and the
 * manager in that order. Time advances by rendering a stretch of audio and then notifying the
 * timers of the same stretch, so seconds here are simulated and results can be off by a tick.
 * Array tests use ArrayRun, which watches an array's clock and cursor and keeps a list of element
 * starts for the checks.
 */
#include "engine/servlib/maths/random.h"
#include "engine/sound/sound_manager.h"
#include "engine/sound/sound_objects.h"
#include "engine/sound/sound_sample.h"
#include "engine/sound/sound_tables.h"
#include "sound_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace soundtest;

namespace {

constexpr std::uint32_t kToneRate = 8000;

// The extra fields come after the defaults, so a repeated key overrides the earlier one: "half"
// ends up with volume 0.5, not 1. The fields must not be empty, or a comma would be left dangling.
std::string infoEntry(const std::string& name, const std::string& fields) {
    return "\"" + name + "\": {\"slot\": \"ui\", \"frequency\": 1, \"volume\": 1, " + fields + "}";
}

class SoundManagerTest : public testing::Test {
protected:
    void SetUp() override {
        // A fixed seed makes each test draw the same random numbers on every run.
        servlib::crt_random().seed(7);
        cwd_.write("data/sounds/ui/tone.wav", toneWave(kToneRate, 4.0f));
        cwd_.write("data/sounds/ui/half.wav", toneWave(kToneRate, 4.0f));
        cwd_.write("data/sounds/ui/long.wav", toneWave(kToneRate, 2.5f));
        cwd_.write("data/sounds/ui/short.wav", toneWave(kToneRate, 0.5f));
        cwd_.write("data/declarations/sound_slots.cfg",
                   R"({"slots": {"ui": {}, "voice": {}, "world": {"3D": 1}}})");
        cwd_.write("data/declarations/sound_volumegroups.cfg",
                   R"({"volume_groups": {"music": {}, "effects_3d": {"slot0": "world"}, "ui": {"slot0": "ui"},
                        "voice": {"slot0": "voice"}}})");
        cwd_.write("data/declarations/sound_duckingmatrix.cfg", R"({"ducking_matrix": {"num_groups": 0}})");
        cwd_.write("data/declarations/sound_ducking.cfg", R"({"ducking": {"all": {"slot0": "ui"}}})");
        // An entry of type array finds its elements under its own name plus "_array" in
        // sound_arrays.cfg. "noarray" has no such table, and "stream" has a type that playSound
        // refuses.
        const std::string infos = "{\"sounds\": {" + infoEntry("tone", R"("path": "ui/tone.wav")") + "," +
                                  infoEntry("half", R"("path": "ui/half.wav", "volume": 0.5)") + "," +
                                  infoEntry("long", R"("path": "ui/long.wav")") + "," +
                                  infoEntry("short", R"("path": "ui/short.wav")") + "," +
                                  infoEntry("stream", R"("path": "ui/tone.wav", "type": "stream")") + "," +
                                  infoEntry("round3", R"("type": "array")") + "," +
                                  infoEntry("loop2", R"("type": "array", "looped": "yes")") + "," +
                                  infoEntry("endoff", R"("type": "array")") + "," +
                                  infoEntry("fades", R"("type": "array")") + "," +
                                  infoEntry("gap", R"("type": "array")") + "," +
                                  infoEntry("tiny", R"("type": "array", "looped": "yes")") + "," +
                                  infoEntry("noarray", R"("type": "array")") + "}}";
        cwd_.write("data/declarations/sound_info.cfg", infos);
        // The first element of "gap_array" names a sound that sound_info.cfg doesn't have, and
        // "tiny_array" waits zero seconds between rounds.
        cwd_.write("data/declarations/sound_arrays.cfg", R"({"sound_arrays": {
            "round3_array": {"mode": "round", "sounds": {"0": {"name": "short", "time": 1}, "1": {"name": "short", "time": 1},
                                                         "2": {"name": "short", "time": 1}}},
            "loop2_array": {"mode": "round", "sounds": {"0": {"name": "long", "time": 1}, "1": {"name": "short", "time": 1}}},
            "endoff_array": {"mode": "round", "sounds": {"0": {"name": "short", "time": 0.5, "endoffset": "yes"},
                                                         "1": {"name": "short", "time": 1}}},
            "fades_array": {"mode": "round", "sounds": {"0": {"name": "tone", "time": 10, "fadei": 2, "fadeo": 1}}},
            "gap_array": {"mode": "round", "sounds": {"0": {"name": "nothing", "time": 0.1}, "1": {"name": "short", "time": 1}}},
            "tiny_array": {"mode": "round", "sounds": {"0": {"name": "short", "time": 0}}}}})");
        // The files above must exist before the tables are created, and the library must be up
        // before the manager.
        loopback_ = std::make_unique<Loopback>();
        ASSERT_TRUE(qx::SoundTables::create());
        ASSERT_TRUE(qx::SoundManager::create());
        manager_ = qx::SoundManager::instance();
        // Without this everything rendered would be silent.
        sound::Manager::setVolume(1.0f);
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp, the library last.
        qx::SoundManager::destroy();
        qx::SoundTables::destroy();
        loopback_.reset();
    }

    // Renders dt seconds, then ticks the library and the manager.
    static std::vector<float> step(float dt = 0.1f) {
        // Rendering comes first, so the tick sees the channels as they are at the end of the
        // interval.
        std::vector<float> frames = Loopback::render(Loopback::frames(dt));
        zv::ITimer::notifyAll(dt, 0.0f);
        return frames;
    }
    static const qx::SoundInfo* info(const char16_t* name) { return qx::SoundTables::getSoundInfo(name); }
    // The result is dereferenced unchecked, so the name must be one of the groups in the
    // configuration.
    std::uint32_t group(const char16_t* name) const { return qx::SoundTables::findVolumeGroup(name)->index; }
    // Compares addresses only, so it may be asked about a sound that has already been destroyed.
    bool registered(const qx::SoundBase* sound) const {
        const auto& r = manager_->registered();
        return std::find(r.begin(), r.end(), sound) != r.end();
    }

    // The first member is destroyed last, so the folder outlives the loopback.
    TempCwd cwd_;
    std::unique_ptr<Loopback> loopback_;
    qx::SoundManager* manager_ = nullptr;
};

TEST_F(SoundManagerTest, WithEveryChannelPlayingNothingMoreStartsAndNothingIsLogged) {
    std::vector<qx::SoundBase*> playing;
    for (std::uint32_t i = 0; i < qx::SoundManager::kChannelCount; ++i) {
        // False leaves the sound with the caller; true makes it fire-and-forget, and the manager
        // disposes of it.
        qx::SoundBase* s = qx::playSound(u"tone", false);
        ASSERT_NE(s, nullptr) << i;
        playing.push_back(s);
    }
    step();
    for (qx::SoundBase* s : playing) ASSERT_TRUE(s->isPlaying());
    // Starts after the pool is full, so it sees only what the two refused requests log.
    LogCapture log;
    EXPECT_EQ(qx::SoundManager::createSound(info(u"tone"), false), nullptr);
    EXPECT_EQ(qx::playSound(u"tone", true), nullptr);
    EXPECT_TRUE(log.records.empty());
    // A paused sound's channel is handed on, and the paused sound lets go of it.
    qx::SoundChannel* freed = playing[5]->channel();
    // With every other channel playing, the paused one is the only one that can be handed on.
    playing[5]->pause(true);
    qx::SoundBase* next = qx::playSound(u"tone", false);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->channel(), freed);
    EXPECT_EQ(playing[5]->channel(), nullptr);
    playing[5]->stop();  // reaches no channel: the new sound plays on
    EXPECT_TRUE(log.has(u"null channel"));
    step();
    EXPECT_TRUE(next->isPlaying());
}

TEST_F(SoundManagerTest, PausesNestAndResumeOnlyAtTheLastMatchingCall) {
    qx::SoundBase* s = qx::playSound(u"tone", false);
    ASSERT_NE(s, nullptr);
    step();
    ASSERT_TRUE(s->isPlaying());
    manager_->pauseAll(true);
    manager_->pauseAll(true);
    // Two pauses and one resume leave a count of 1, so the sound stays silent.
    manager_->pauseAll(false);
    step();
    EXPECT_FALSE(s->isPlaying());
    EXPECT_EQ(manager_->pauseCount(), 1);
    manager_->pauseAll(false);
    step();
    EXPECT_TRUE(s->isPlaying());
    // A resume too many leaves the count at zero. If it went to -1, the next pause would have no
    // effect.
    manager_->pauseAll(false);
    EXPECT_EQ(manager_->pauseCount(), 0);
    EXPECT_TRUE(s->isPlaying());
    // Deactivation counts with the player's pause.
    manager_->deactivate();
    manager_->pauseAll(true);
    // Deactivation and pause make 2, activation brings it down to 1, and only the last call
    // reaches 0.
    manager_->activate();
    EXPECT_FALSE(s->isPlaying());
    manager_->pauseAll(false);
    EXPECT_TRUE(s->isPlaying());
}

TEST_F(SoundManagerTest, PausedFireAndForgetSoundsAreReclaimedByTheNextTick) {
    qx::SoundBase* kept = qx::playSound(u"tone", false);
    qx::SoundBase* loose = qx::playSound(u"half", true);
    ASSERT_NE(loose, nullptr);
    step();
    EXPECT_TRUE(registered(loose));
    manager_->pauseAll(true);
    step();
    // The pointer may be dangling by now; it is only compared, not followed.
    EXPECT_FALSE(registered(loose));
    EXPECT_TRUE(registered(kept));
    manager_->pauseAll(false);
}

TEST_F(SoundManagerTest, EffectsVolumeIsClampedAndSetsItsThreeGroups) {
    // Read before any change, to show afterwards that the effects volume leaves the music group
    // alone.
    const float music = manager_->volumeLevels()[group(u"music")].current;
    EXPECT_FLOAT_EQ(music, 0.9f);  // cl_volume_music's default
    struct Case {
        float given, expected;
    };
    for (const Case c : {Case{1.5f, 1.0f}, Case{-1.0f, 0.0f}, Case{0.3f, 0.3f}}) {
        // Values are limited to 0..1: 1.5 becomes 1, -1 becomes 0 and 0.3 passes through.
        manager_->setEffectsVolume(c.given);
        for (const char16_t* name : {u"effects_3d", u"ui", u"voice"})
            EXPECT_FLOAT_EQ(manager_->volumeLevels()[group(name)].current, c.expected) << c.given;
        EXPECT_FLOAT_EQ(manager_->volumeLevels()[group(u"music")].current, music);
    }
}

TEST_F(SoundManagerTest, RefusedNamesAndTypesAreReported) {
    struct Case {
        const char16_t* name;
        const char16_t* message;
    };
    // In order: an empty name, a known sound of an unsupported type, a name without an entry, and
    // an array entry without its table.
    for (const Case c : {Case{u"", u"invalid sound name"}, Case{u"stream", u"unsupported sound type"},
                         Case{u"ghost", u"sample info not found [ghost]"},
                         Case{u"noarray", u"sound array table not found for 'noarray'"}}) {
        LogCapture log;
        EXPECT_EQ(qx::playSound(c.name, false), nullptr) << std::string(c.name, c.name + 3);
        EXPECT_TRUE(log.has(c.message));
    }
}

TEST_F(SoundManagerTest, DestroyingFireAndForgetSoundsKeepsTheRestAndLetsTheAudioEnd) {
    qx::SoundBase* loose = qx::playSound(u"half", true);  // the first channel of the pool
    qx::SoundBase* kept = qx::playSound(u"tone", false);
    ASSERT_TRUE(kept && loose);
    // Kept because the sound is about to be destroyed while its channel must still be examined.
    qx::SoundChannel* looseChannel = loose->channel();
    step();
    // True limits the destruction to fire-and-forget sounds.
    EXPECT_TRUE(manager_->destroySounds(true));
    EXPECT_FALSE(registered(loose));
    EXPECT_TRUE(registered(kept));
    step();
    EXPECT_TRUE(kept->isPlaying());
    ASSERT_NE(looseChannel->channel, nullptr);
    EXPECT_TRUE(looseChannel->channel->isPlaying());  // detached, not stopped
    // Once that audio has ended its channel serves the next sound.
    for (int i = 0; i < 40; ++i) step();
    // Forty steps of 0.1 s on top of those before outlast the 4 s recording.
    EXPECT_FALSE(looseChannel->channel->isPlaying());
    qx::SoundBase* next = qx::playSound(u"half", false);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->channel(), looseChannel);
    step();
    EXPECT_TRUE(next->isPlaying());
}

TEST_F(SoundManagerTest, GroupAndOwnVolumesMultiply) {
    auto level = [&](const char16_t* name, float groupLevel) {
        // A fade over zero seconds sets the group level at once.
        manager_->volumeLevels()[group(u"ui")].fadeTo(groupLevel, 0.0f);
        qx::SoundBase* s = qx::playSound(name, false);
        EXPECT_NE(s, nullptr);
        step();
        // The start and a short settling time are rendered first, so the measured 0.2 s hold a
        // steady tone.
        step(0.05f);
        const double r = rms(step(0.2f));
        qx::SoundManager::destroySound(s);
        step();
        return r;
    };
    const double full = level(u"tone", 1.0f);
    const double quarter = level(u"half", 0.5f);
    // Guards the division below and rules out a comparison of two silences.
    ASSERT_GT(full, 0.01);
    // Both files hold the same tone, so the ratio depends on the volumes alone: 0.5 for the group
    // times 0.5 for the sound is 0.25, with 1 % allowed.
    EXPECT_NEAR(quarter / full, 0.25, 0.0025);
}

// ---------------------------------------------------------------------------

TEST_F(SoundManagerTest, APreparedSoundIsNotPlayingAndFrequencyScalesItsDuration) {
    // Creating only prepares the sound: a tick doesn't start it, playSound does.
    qx::SoundBase* s = qx::SoundManager::createSound(info(u"tone"), false);
    ASSERT_NE(s, nullptr);
    step();
    EXPECT_FALSE(s->isPlaying());
    EXPECT_FLOAT_EQ(s->getDuration(), 4.0f);
    // Twice the frequency plays the 4 s recording in 2 s.
    s->setFrequency(2.0f);
    EXPECT_FLOAT_EQ(s->getDuration(), 2.0f);
    qx::playSound(s, false);
    step();
    EXPECT_TRUE(s->isPlaying());
    EXPECT_TRUE(qx::SoundManager::destroySound(s));
}

// Ticks an array sound and records when each new element sound starts. A
// start is told by the array's clock going back to zero, not by the new
// element's address: the allocator may hand a new sound the place of the
// one just freed.
struct Start {
    float time;
    std::int32_t element;
    const qx::SoundBase* sound;
};

// Drives one array sound and logs its element starts. Time adds up over successive runUntil calls,
// so a test can stop, check and go on.
class ArrayRun {
public:
    explicit ArrayRun(const char16_t* name) {
        sound = qx::playSound(name, false);
        // EXPECT, because the ASSERT macros return from the function and can't be used in a
        // constructor.
        EXPECT_NE(sound, nullptr);
        array = dynamic_cast<qx::SoundWaveArray*>(sound);
    }
    // Runs until the time; false once the array has finished.
    void runUntil(float until, float dt = 0.1f) {
        // The time given is absolute, counted from construction. The small margin absorbs the
        // rounding of repeated float additions, which could otherwise cost an extra step.
        while (time < until - 1e-4f) {
            SoundManagerTest_step(dt);
            time += dt;
            // Until a start has been recorded every tick counts as a possible one, so an array
            // whose first element has no sound is watched until one appears.
            const bool started = starts.empty() ? true : array->elapsed() < lastElapsed;
            lastElapsed = array->elapsed();
            // The cursor can stand past the last element once the array is through, so it is
            // checked before it is used as an index.
            if (started && array->cursor() < array->order().size()) {
                const auto& entry = array->order()[array->cursor()];
                // Elements without a sound take up time but are not recorded.
                if (entry.sound != nullptr) starts.push_back({time, entry.index, entry.sound});
            }
            // Set once, at the first tick that finds the array silent; a negative value means it
            // is still running.
            if (!sound->isPlaying() && finishedAt < 0) finishedAt = time;
        }
    }
    static void SoundManagerTest_step(float dt) {
        Loopback::render(Loopback::frames(dt));
        zv::ITimer::notifyAll(dt, 0.0f);
    }

    // Both pointers refer to the same object; array is null if the name isn't an array sound, so
    // runUntil needs an array name.
    qx::SoundBase* sound = nullptr;
    qx::SoundWaveArray* array = nullptr;
    std::vector<Start> starts;
    float lastElapsed = 0.0f;
    float time = 0.0f;
    float finishedAt = -1.0f;
};

TEST_F(SoundManagerTest, ARoundArrayStartsItsElementsOneSecondApartAndFinishes) {
    ArrayRun run(u"round3");
    ASSERT_NE(run.array, nullptr);
    run.runUntil(5.0f);
    ASSERT_EQ(run.starts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(run.starts[i].element, static_cast<std::int32_t>(i));
    for (std::size_t i = 1; i < 3; ++i) {
        const float gap = run.starts[i].time - run.starts[i - 1].time;
        EXPECT_GE(gap, 1.0f - 1e-4f) << i;
        // A wait of 1 s is noticed at a tick, so a start may come up to one 0.1 s step late.
        EXPECT_LE(gap, 1.1f + 1e-4f) << i;
    }
    // After the last element's end (0.5 s) and its wait (1 s).
    EXPECT_GE(run.finishedAt, run.starts[2].time + 1.0f - 1e-4f);
    EXPECT_LE(run.finishedAt, run.starts[2].time + 1.2f + 1e-4f);
    qx::SoundManager::destroySound(run.sound);
}

TEST_F(SoundManagerTest, ALoopedArrayRestartsElementZeroOnlyAfterItsLastRoundEnded) {
    ArrayRun run(u"loop2");
    run.runUntil(8.0f);
    // Rounds take 2.5 to 2.7 s and element 1 follows element 0 by about 1 s, so 8 s hold at least
    // five starts.
    ASSERT_GE(run.starts.size(), 5u);
    for (std::size_t i = 0; i < run.starts.size(); ++i)
        EXPECT_EQ(run.starts[i].element, static_cast<std::int32_t>(i % 2)) << i;
    // Element 0 lasts 2.5 s: each round waits for it past the 2 s of waits.
    for (std::size_t i = 2; i < run.starts.size(); i += 2) {
        // Two places back is the previous start of the same element.
        const float sinceLast = run.starts[i].time - run.starts[i - 2].time;
        EXPECT_GE(sinceLast, 2.5f - 1e-4f) << i;
        EXPECT_LE(sinceLast, 2.7f + 1e-4f) << i;
    }
    // A looped array doesn't finish by itself.
    EXPECT_LT(run.finishedAt, 0.0f);
    qx::SoundManager::destroySound(run.sound);
}

TEST_F(SoundManagerTest, EndOffsetCountsTheWaitFromTheElementsEnd) {
    ArrayRun run(u"endoff");
    run.runUntil(2.0f);
    ASSERT_EQ(run.starts.size(), 2u);
    // Counted from the element's start, the 0.5 s wait would give a gap near 0.5 s instead of 1 s.
    const float gap = run.starts[1].time - run.starts[0].time;
    EXPECT_GE(gap, 1.0f - 1e-4f);  // 0.5 s of sound, then 0.5 s
    EXPECT_LE(gap, 1.1f + 1e-4f);
    qx::SoundManager::destroySound(run.sound);
}

TEST_F(SoundManagerTest, ElementsFadeInAndOutOverTheirTimes) {
    ArrayRun run(u"fades");
    run.runUntil(0.1f);
    ASSERT_EQ(run.starts.size(), 1u);
    // Valid only while the element lives. The last check at 3.6 s comes before the 4 s recording
    // ends.
    const qx::SoundBase* element = run.starts[0].sound;
    EXPECT_NEAR(element->fade.current, 0.0f, 1e-6f);  // started silent
    run.runUntil(1.1f);
    // One second into a two-second fade-in. The tolerance is a little over one tick, which moves
    // the level by 0.05.
    EXPECT_NEAR(element->fade.current, 0.5f, 0.06f);
    run.runUntil(2.4f);
    EXPECT_FLOAT_EQ(element->fade.current, 1.0f);
    // Still before the fade-out, which begins 3 s after the start at 0.1 s.
    run.runUntil(2.9f);
    EXPECT_FLOAT_EQ(element->fade.current, 1.0f);
    // The 4 s element fades out over its last second.
    run.runUntil(3.6f);
    // About half of the one-second fade-out has passed. Each tick moves the level by 0.1, so the
    // band allows two ticks either way.
    EXPECT_LT(element->fade.current, 0.7f);
    EXPECT_GT(element->fade.current, 0.3f);
    qx::SoundManager::destroySound(run.sound);
}

TEST_F(SoundManagerTest, AnElementWithoutASoundLeavesAFifteenSecondGap) {
    ArrayRun run(u"gap");
    run.runUntil(14.8f);
    // The element's own time of 0.1 s plays no part: the array waits 15 s for a sound that can't
    // be made.
    EXPECT_TRUE(run.starts.empty());
    run.runUntil(15.4f);
    ASSERT_EQ(run.starts.size(), 1u);
    EXPECT_EQ(run.starts[0].element, 1);
    EXPECT_GE(run.starts[0].time, 15.0f);
    qx::SoundManager::destroySound(run.sound);
}

TEST_F(SoundManagerTest, ALoopedArrayWithNoWaitWarnsOfItsElement) {
    // Declared before the run, so that a warning logged while the array is being created is caught
    // too.
    LogCapture log;
    ArrayRun run(u"tiny");
    run.runUntil(0.2f);
    // The message names the element, not the array.
    EXPECT_TRUE(log.has(u"sound too short to be heard [short]"));
    qx::SoundManager::destroySound(run.sound);
}

TEST(SoundRandom, RandomIntRoundsIntoItsRange) {
    servlib::crt_random().seed(11);
    bool sawLow = false, sawHigh = false;
    for (int i = 0; i < 200; ++i) {
        // Both bounds belong to the range, and 200 draws over four values are enough to see each
        // end.
        const std::int32_t v = qx::randomInt(3, 6);
        ASSERT_GE(v, 3);
        ASSERT_LE(v, 6);
        sawLow |= v == 3;
        sawHigh |= v == 6;
    }
    EXPECT_TRUE(sawLow && sawHigh);
    servlib::crt_random().seed(11);
    // A separate generator with the same seed gives the number that randomInt is about to draw.
    // Over 0..32767, the generator's full range, scaling leaves it unchanged, so the two must
    // agree.
    const int first = servlib::crt_random_c(11).next();
    EXPECT_EQ(qx::randomInt(0, 32767), first);
}

}  // namespace
