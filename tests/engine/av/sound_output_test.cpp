// The sound outputs of the tracks on the headless DirectSound stand-in and
// the virtual clock: the ring's played count across wraps, positions, the
// volume curve, the free-frame margin of add, the faded reset, the timer
// output and the sound manager without a device.
#include "engine/av/sound_output.h"
#include "platform/dsound/dsound.h"
#include "platform/win/clock.h"

#include "tests/engine/sound/sound_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// At 10000 frames a second a millisecond is 10 frames, so the expected counts below follow from
// the clock advances: 290 ms is 2900 frames.
constexpr std::uint32_t kSoRate = 10000;
constexpr std::uint32_t kSoFrames = 3000;  // 0.3 s

void SoAdvanceMs(std::uint64_t ms) { platform::advanceVirtualClock(ms * 1000000ull); }

class SoundOutputTest : public testing::Test {
protected:
    void SetUp() override {
        platform::useVirtualClock(true);
        platform::dsoundSetAvailable(true);
        platform::dsoundSetRecording(true);
        manager_ = av::SoundManager8::init();
        ASSERT_NE(manager_, nullptr);
        buffer_ = manager_->createBuffer(kSoRate, kSoFrames, 1);
        ASSERT_NE(buffer_, nullptr);
    }
    void TearDown() override {
        manager_->deleteBuffer(buffer_);
        manager_->shutdown();
        platform::dsoundSetRecording(false);
        platform::useVirtualClock(false);
    }
    // Frames of one constant sample.
    static std::vector<std::int16_t> level(std::uint32_t frames, std::int16_t value) {
        return std::vector<std::int16_t>(frames, value);
    }
    bool add(const std::vector<std::int16_t>& frames) {
        return buffer_->add(frames.data(), static_cast<std::uint32_t>(frames.size() * 2));
    }
    // Copies the ring in memory order, not play order, so an index is a frame's write count modulo
    // 3000.
    std::vector<std::int16_t> ring() {
        void* whole = nullptr;
        platform::DWORD bytes = 0;
        buffer_->buffer()->Lock(0, 0, &whole, &bytes, nullptr, nullptr, platform::DSBLOCK_ENTIREBUFFER);
        std::vector<std::int16_t> out(bytes / 2);
        std::memcpy(out.data(), whole, bytes);
        return out;
    }

    av::SoundManager8* manager_ = nullptr;
    av::SoundBuffer8* buffer_ = nullptr;
};

TEST_F(SoundOutputTest, PlayedCountsAcrossManyWraps) {
    EXPECT_EQ(buffer_->rampLength(), 400);
    const std::vector<std::int16_t> silence = ring();
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](std::int16_t s) { return s == 0; }));
    buffer_->play();
    std::int64_t expected = 0;
    for (int i = 0; i < 40; ++i) {
        // A play cursor tells the place in the ring but not how often it went round, so a gap of
        // 300 ms or more between reads could hide a whole wrap. The 40 steps add up to 92000
        // frames, more than 30 rounds.
        SoAdvanceMs(i % 2 == 0 ? 290 : 170);  // under one ring length between reads
        expected += (i % 2 == 0 ? 2900 : 1700);
        ASSERT_EQ(buffer_->getPlayed(), expected) << i;
    }
    buffer_->pause();
    SoAdvanceMs(100);
    EXPECT_EQ(buffer_->getPlayed(), expected);
    // Setting the position moves both counts to 1234, and playing counts on from there: 100 ms
    // later it is 2234.
    buffer_->setPosition(1234);
    EXPECT_EQ(buffer_->getPlayed(), 1234);
    EXPECT_EQ(buffer_->getWritten(), 1234);
    buffer_->play();
    SoAdvanceMs(100);
    EXPECT_EQ(buffer_->getPlayed(), 1234 + 1000);
}

TEST_F(SoundOutputTest, VolumeFollowsTheCurveAndClamps) {
    struct Case {
        std::int32_t percent;
        std::int32_t hundredths;
    };
    // Percentages outside 0 to 100 act like the nearer end: 150 gives full volume and -5 gives
    // silence, which DirectSound writes as -10000 hundredths of a decibel.
    for (const Case c : {Case{100, 0}, Case{0, -10000}, Case{150, 0}, Case{-5, -10000}}) {
        buffer_->setVolume(c.percent);
        // DirectSound volumes are 0 or below, so a GetVolume that wrote nothing would leave a 1
        // that matches no case.
        platform::LONG v = 1;
        buffer_->buffer()->GetVolume(&v);
        EXPECT_EQ(v, c.hundredths) << c.percent;
    }
    // Loudness rises with the percent.
    EXPECT_LT(av::SoundBuffer8::attenuation(10), av::SoundBuffer8::attenuation(50));
    EXPECT_LT(av::SoundBuffer8::attenuation(50), av::SoundBuffer8::attenuation(90));
}

TEST_F(SoundOutputTest, AddKeepsAThousandAndTwentyFourFramesFree) {
    // The limit is 3000 - 1024 = 1976 frames. A block of 1977 is refused as a whole: the written
    // count stays 0 and the ring stays silent.
    EXPECT_FALSE(add(level(kSoFrames - 1024 + 1, 100)));
    EXPECT_EQ(buffer_->getWritten(), 0);
    const std::vector<std::int16_t> untouched = ring();
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_TRUE(add(level(kSoFrames - 1024, 100)));
    EXPECT_EQ(buffer_->getWritten(), kSoFrames - 1024);
    EXPECT_FALSE(add(level(1, 100)));
    // Played frames make room again; data wrap round the ring.
    buffer_->play();
    // 100 ms play 1000 frames, so after the next add 2976 - 1000 = 1976 frames are waiting,
    // exactly the limit again.
    SoAdvanceMs(100);
    EXPECT_TRUE(add(level(1000, 200)));
    EXPECT_EQ(buffer_->getWritten(), kSoFrames - 1024 + 1000);
    SoAdvanceMs(100);
    EXPECT_TRUE(add(level(1000, 300)));
    // The third block covers frames 2976 to 3975: 24 of them fill ring places 2976 to 2999 and the
    // other 976 go to places 0 to 975. Place 976 still holds the first block's 100.
    const std::vector<std::int16_t> r = ring();
    EXPECT_EQ(r[kSoFrames - 25], 200);
    EXPECT_EQ(r[kSoFrames - 24], 300);  // the end of the ring
    EXPECT_EQ(r[975], 300);             // and its start, after the wrap
    EXPECT_EQ(r[976], 100);
}

TEST_F(SoundOutputTest, ResetFadesTheTailThenTheNextDataFadeIn) {
    buffer_->reset();  // stopped: nothing happens
    EXPECT_EQ(buffer_->getWritten(), 0);
    ASSERT_TRUE(add(level(1900, 10000)));
    buffer_->setVolume(100);
    buffer_->play();
    SoAdvanceMs(50);
    // Drops the first 500 frames from the recording, so that what is taken after the reset is just
    // the tail.
    buffer_->buffer()->takeRecorded();
    // The reset plays the tail out itself: the test doesn't advance the clock here, yet at least
    // 500 more frames are recorded before the buffer stands still.
    buffer_->reset();
    EXPECT_FALSE(buffer_->isPlaying());
    const std::vector<std::int16_t> tail = buffer_->buffer()->takeRecorded();
    // 10 ms at full level, then the 40 ms ramp down to silence.
    ASSERT_GE(tail.size(), 500u);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(tail[i], 10000) << i;
    for (std::size_t i = 101; i < 500; ++i) ASSERT_LE(tail[i], tail[i - 1]) << i;
    EXPECT_LT(tail[250], 9000);
    EXPECT_LT(tail[499], 50);
    EXPECT_EQ(buffer_->getPlayed(), buffer_->getWritten());
    // The next data fade in over the ramp.
    ASSERT_TRUE(add(level(1000, 10000)));
    buffer_->play();
    // 60 ms are 600 frames, enough to pass the 400-frame ramp and see full level at frame 450.
    SoAdvanceMs(60);
    const std::vector<std::int16_t> next = buffer_->buffer()->takeRecorded();
    ASSERT_GE(next.size(), 600u);
    EXPECT_LT(next[0], 100);
    for (std::size_t i = 1; i < 400; ++i) ASSERT_GE(next[i], next[i - 1]) << i;
    EXPECT_EQ(next[450], 10000);
}

TEST(SoundTimerOutput, CountsMillisecondsAndRefusesWhileAhead) {
    platform::useVirtualClock(true);
    // Needs no sound device: written and played are counted in milliseconds. A block of 3200 bytes
    // is 3200 / 32000 s = 100 ms, and the second one is taken once the played time has caught up
    // with the written time.
    av::SoundBufferTimer timer(8000, 2);  // 32000 bytes a second
    EXPECT_EQ(timer.getUnitsPerSecond(), 1000u);
    const std::vector<std::uint8_t> block(3200, 0);  // 100 ms
    EXPECT_TRUE(timer.add(block.data(), 3200));
    EXPECT_EQ(timer.getWritten(), 100);
    EXPECT_FALSE(timer.add(block.data(), 3200));  // ahead of the clock
    timer.play();
    SoAdvanceMs(100);
    EXPECT_EQ(timer.getPlayed(), 100);
    EXPECT_TRUE(timer.add(block.data(), 3200));
    timer.pause();
    SoAdvanceMs(500);
    EXPECT_EQ(timer.getPlayed(), 100);
    EXPECT_FALSE(timer.isPlaying());
    timer.setPosition(2000);
    EXPECT_EQ(timer.getPlayed(), 2000);
    EXPECT_EQ(timer.getWritten(), 2000);
    platform::useVirtualClock(false);
}

TEST(SoundOutputManager, NoDeviceNoManager) {
    platform::dsoundSetAvailable(false);
    soundtest::LogCapture log;
    EXPECT_EQ(av::SoundManager8::init(), nullptr);
    EXPECT_EQ(log.count(u"DirectSoundCreate8 failed"), 1);
    platform::dsoundSetAvailable(true);
}

}  // namespace
