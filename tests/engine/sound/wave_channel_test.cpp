/*
 * Tests the WAV reader with files built byte by byte, then sound objects and channels on a
 * loopback device. Reader tests write a file into a temporary folder, load it through readWave()
 * and compare the format, the data and the logged errors. Channel tests load a generated tone,
 * change a channel, send a timer tick so that the change reaches the OpenAL source, and then read
 * the source or measure rendered samples. Audio time advances only when a test renders, so ticks
 * and rendered blocks have to be kept in step by hand.
 */
#include "engine/sound/channel.h"
#include "engine/sound/manager.h"
#include "engine/sound/openal/openal_backend.h"
#include "engine/sound/wave_file.h"
#include "engine/zv/events.h"
#include "engine/zv/memory.h"
#include "sound_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace soundtest;

namespace {

struct WaveResult {
    bool ok = false;
    std::uint16_t channels = 0, bits = 0;
    std::uint32_t rate = 0, size = 0;
    std::string data;
};

// On success the reader hands over a buffer that the caller must release with zv::freeAligned. The
// bytes are copied out with their explicit size, since samples may contain zeros, and the buffer
// is freed at once, so tests need no cleanup.
WaveResult readWave(const std::string& file) {
    WaveResult r;
    void* data = nullptr;
    const std::u16string name = u"cwd:/" + wide(file);
    r.ok = sound::LoadWaveFile(zv::FixedString<260>(name.c_str()), r.channels, r.rate, r.bits, r.size, data);
    if (r.ok) {
        r.data.assign(static_cast<const char*>(data), r.size);
        zv::freeAligned(data);
    }
    return r;
}

// Eight bytes without a zero among them, so the constructor from a literal takes them all. They
// make whole frames in each format the tests pair them with, such as two of 16-bit stereo.
const std::string kPcm = "\x01\x02\x03\x04\x05\x06\x07\x08";

TEST(WaveReader, RefusesBrokenFilesNamingTheFile) {
    TempCwd cwd;
    struct Case {
        const char* file;
        std::string bytes;
        const char16_t* message;  // null: false without a message
    };
    const std::string fmt = chunk("fmt ", fmtBody(1, 1, 22050, 16));
    // Tag 0xFFFE marks the extensible format. The extra size of 22 and its 22 bytes make a chunk
    // of 16 + 2 + 22 = 40 bytes, well formed in length, so the tag is what gets it refused.
    std::string extensible = fmtBody(0xFFFE, 2, 44100, 24);
    put16(extensible, 22);
    extensible += std::string(22, '\0');
    // Most entries damage one thing in an otherwise good file. "AVI " replaces the form type at
    // offset 8, after the RIFF tag and size. The cut file keeps the 12-byte RIFF header, the
    // 8-byte chunk header and 10 of the 16 format bytes. In order.wav the data comes before the
    // format, which the reader does not accept.
    const Case cases[] = {
        {"order.wav", riff(chunk("data", kPcm) + fmt), u"File has invalid format. File - "},
        {"riff.wav", "RIFX" + riff(fmt).substr(4), u"File has invalid RIFF_MAGIC. File - "},
        {"wave.wav", riff(fmt).replace(8, 4, "AVI "), u"File has invalid WAVE_MAGIC. File - "},
        {"short.wav", riff(chunk("fmt ", fmtBody(1, 1, 22050, 16).substr(0, 14)) + chunk("data", kPcm)),
         u"File has corrapted or truncated data. File - "},
        {"extensible.wav", riff(chunk("fmt ", extensible) + chunk("data", kPcm)), u"File has not PCM format. File - "},
        {"float.wav", riff(chunk("fmt ", fmtBody(3, 1, 22050, 32)) + chunk("data", kPcm)),
         u"File has not PCM format. File - "},
        {"nodata.wav", riff(fmt + chunk("LIST", "INFOabcd")), nullptr},
        {"empty.wav", riff(""), nullptr},
        {"cut.wav", riff(fmt).substr(0, 12 + 8 + 10), u"File has corrapted or truncated data. File - "},
    };
    for (const Case& c : cases) {
        cwd.write(c.file, c.bytes);
        LogCapture log;
        EXPECT_FALSE(readWave(c.file).ok) << c.file;
        // A file that ends without a data chunk fails silently. The loop moves on here because the
        // checks below index the first record.
        if (c.message == nullptr) {
            EXPECT_TRUE(log.records.empty()) << c.file;
            continue;
        }
        ASSERT_EQ(log.records.size(), 1u) << c.file;
        EXPECT_EQ(log.records[0].text, c.message + (u"cwd:/" + wide(c.file))) << c.file;
        EXPECT_EQ(log.records[0].level, zv::LOG_ERROR) << c.file;
        EXPECT_EQ(log.records[0].function, u"sound::LoadWaveFile") << c.file;
    }
    LogCapture log;
    // A missing file has no bytes to write, so it stands outside the table.
    EXPECT_FALSE(readWave("missing.wav").ok);
    EXPECT_TRUE(log.has(u"File can't be found. File - cwd:/missing.wav"));
}

TEST(WaveReader, ReadsTheChunksItMustSkip) {
    TempCwd cwd;
    std::string fmt18 = fmtBody(1, 2, 44100, 16);
    // A zero extra size lengthens the 16-byte format body to 18 bytes.
    put16(fmt18, 0);
    struct Case {
        const char* file;
        std::string bytes;
        std::uint16_t channels;
        std::uint32_t rate;
    };
    // The LIST text holds zero bytes, so its length is given: 4 for INFO, 4 for ISFT, 4 for the
    // size 14, and 14 for the version text with its terminator, 26 in all. The note chunk has 3
    // bytes and one pad byte; a reader that ignored the pad would look for the next chunk one byte
    // too early.
    const Case cases[] = {
        // The 18-byte form with its extra size field.
        {"fmt18.wav", riff(chunk("fmt ", fmt18) + chunk("data", kPcm)), 2, 44100},
        // A LIST chunk (as ffmpeg writes) before the data.
        {"list.wav", riff(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("LIST", std::string("INFOISFT\x0e\0\0\0Lavf58.76.100\0", 26)) +
                              chunk("data", kPcm)),
         1, 8000},
        // An odd chunk with its pad byte, as RIFF writes it.
        {"odd.wav", riff(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("note", "abc") + std::string(1, '\0') +
                             chunk("data", kPcm)),
         1, 8000},
        // Chunks after the data are not looked at.
        {"after.wav", riff(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("data", kPcm) + "garbage"), 1, 8000},
    };
    for (const Case& c : cases) {
        cwd.write(c.file, c.bytes);
        LogCapture log;
        const WaveResult r = readWave(c.file);
        ASSERT_TRUE(r.ok) << c.file;
        EXPECT_EQ(r.channels, c.channels) << c.file;
        EXPECT_EQ(r.rate, c.rate) << c.file;
        // Equality with kPcm shows that each skipped chunk was passed by its exact length and that
        // nothing after the data was taken in.
        EXPECT_EQ(r.data, kPcm) << c.file;
        EXPECT_TRUE(log.records.empty()) << c.file;
    }
}

// Files sox wrote (tests/engine/sound/fixtures/make_fixtures.sh).
std::string soxFixture(const std::string& name) {
    const char* root = std::getenv("ULM_SOURCE_DIR");
    std::ifstream in(std::string(root != nullptr ? root : ".") + "/tests/engine/sound/fixtures/" + name,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WaveReader, ReadsSoxFilesAndRefusesItsExtensibleHeader) {
    TempCwd cwd;
    struct Case {
        const char* file;
        bool loads;
    };
    for (const Case c : {Case{"sox_mono16.wav", true}, Case{"sox_mono24.wav", false}, Case{"sox_quad16.wav", false}}) {
        const std::string bytes = soxFixture(c.file);
        // 44 is the size of the plain header: 12 for RIFF, 8 + 16 for the format chunk and 8 for
        // the data chunk's own header. A larger file is sure to hold more than that.
        ASSERT_GT(bytes.size(), 44u) << c.file;
        cwd.write(c.file, bytes);
        LogCapture log;
        const WaveResult r = readWave(c.file);
        EXPECT_EQ(r.ok, c.loads) << c.file;
        if (c.loads) {
            EXPECT_EQ(r.channels, 1);
            EXPECT_EQ(r.rate, 22050u);
            EXPECT_EQ(r.bits, 16);
            // Everything after the header must be returned as samples.
            EXPECT_EQ(r.size, bytes.size() - 44);
        } else {
            EXPECT_TRUE(log.has(u"File has not PCM format. File - cwd:/" + wide(c.file))) << c.file;
        }
    }
}

TEST(WaveReader, ADataChunkLongerThanTheFileIsCutToWholeFrames) {
    TempCwd cwd;
    // Claims 1000 bytes of 16-bit stereo (4-byte frames); 11 are present.
    std::string body = riff(chunk("fmt ", fmtBody(1, 2, 8000, 16)));
    // The chunk is put together by hand so that its size field can disagree with the bytes that
    // follow.
    body += "data";
    put32(body, 1000);
    body += "0123456789A";
    cwd.write("long.wav", body);
    const WaveResult r = readWave("long.wav");
    ASSERT_TRUE(r.ok);
    // 11 bytes hold two whole 4-byte frames; the last three, "89A", are dropped so that no partial
    // frame reaches the caller.
    EXPECT_EQ(r.size, 8u);
    EXPECT_EQ(r.data, "01234567");
}

TEST(WaveReader, ObjectsRefuseWidthsAndCountsOpenALCannotPlay) {
    TempCwd cwd;
    // 12 bytes are four whole 24-bit frames, and the 16 bytes of the next file are two frames of
    // four channels. The data is therefore complete, and only the width or the channel count can
    // cause the refusal.
    cwd.write("bits24.wav", riff(chunk("fmt ", fmtBody(1, 1, 8000, 24)) + chunk("data", std::string(12, 'x'))));
    cwd.write("quad.wav", riff(chunk("fmt ", fmtBody(1, 4, 8000, 16)) + chunk("data", std::string(16, 'x'))));
    cwd.write("mono8.wav", riff(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("data", std::string(100, '\x80'))));
    cwd.write("stereo16.wav", riff(chunk("fmt ", fmtBody(1, 2, 22050, 16)) + chunk("data", std::string(400, '\0'))));
    Loopback loopback;
    for (const char* file : {"bits24.wav", "quad.wav"}) {
        EXPECT_TRUE(readWave(file).ok) << file;  // the reader takes them
        sound::Object* object = sound::Manager::createObject();
        LogCapture log;
        // The refusal comes from the object, not the reader, and logs nothing: the false result is
        // the caller's only sign.
        EXPECT_FALSE(object->load(zv::FixedString<260>((u"cwd:/" + wide(file)).c_str()))) << file;
        EXPECT_TRUE(log.records.empty()) << file;
        sound::Manager::deleteObject(object);
    }
    struct Case {
        const char* file;
        std::uint32_t samples, rate;
    };
    // The sample count is in frames, not bytes or single values: 100 bytes of 8-bit mono are 100,
    // and 400 bytes of 16-bit stereo are 400 / 4 = 200.
    for (const Case& c : {Case{"mono8.wav", 100, 8000}, Case{"stereo16.wav", 200, 22050}}) {
        sound::Object* object = sound::Manager::createObject();
        EXPECT_TRUE(object->load(zv::FixedString<260>((u"cwd:/" + wide(c.file)).c_str()))) << c.file;
        EXPECT_EQ(object->getSampleCount(), c.samples) << c.file;
        EXPECT_EQ(object->getFrequency(), c.rate) << c.file;
        sound::Manager::deleteObject(object);
    }
}

// ---------------------------------------------------------------------------

class ChannelTest : public testing::Test {
protected:
    void SetUp() override {
        // The tone has the device's rate and lasts 3 s, longer than the 2.6 s that the fade test
        // renders from one channel; a shorter one would end during the checks.
        cwd_.write("tone.wav", toneWave(kRate, 3.0f));
        loopback_ = std::make_unique<Loopback>();
        sound::Manager::setVolume(1.0f);
    }
    void TearDown() override {
        // Channels refer to objects without owning them, so they go first, then the objects, and
        // the library last.
        for (sound::Channel* c : channels_) sound::Manager::deleteChannel(c);
        for (sound::Object* o : objects_) sound::Manager::deleteObject(o);
        loopback_.reset();
    }
    sound::Object* tone() {
        sound::Object* o = sound::Manager::createObject();
        EXPECT_TRUE(o->load(zv::FixedString<260>(u"cwd:/tone.wav")));
        objects_.push_back(o);
        return o;
    }
    sound::Channel* channel(bool positional) {
        sound::Channel* c = sound::Manager::createChannel(positional, false);
        channels_.push_back(c);
        return c;
    }
    // Each tick stands for 0.1 s of engine time. The fade test relies on that number and renders
    // 0.1 s of audio for every tick.
    static void tick() { zv::ITimer::notifyAll(0.1f, 0.0f); }
    // RMS of a rendered block after a tick.
    static double block(float seconds, int side = -1) {
        // The tick comes first because it carries the channel's settings to the source; the block
        // would otherwise be rendered with the old ones.
        tick();
        return rms(Loopback::render(Loopback::frames(seconds)), side);
    }

    TempCwd cwd_;
    std::unique_ptr<Loopback> loopback_;
    std::vector<sound::Channel*> channels_;
    std::vector<sound::Object*> objects_;
};

TEST_F(ChannelTest, FreedEntriesAreReusedOnlyByObjects) {
    sound::Channel* c = channel(false);
    sound::Object* a = tone();
    sound::Object* b = tone();
    std::int32_t index = -1;
    ASSERT_TRUE(c->addSound(a, index));
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(c->addSound(b, index));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(c->removeSound(0));
    EXPECT_EQ(c->getSound(0), nullptr);
    ASSERT_TRUE(c->addSound(b, index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(c->removeSound(0));
    // Entry 0 is free again, but a sound added by file name does not take it and is appended as
    // entry 2. The count of 3 thus includes the empty entry.
    ASSERT_TRUE(c->addSound(zv::FixedString<260>(u"cwd:/tone.wav"), index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(c->getSoundCount(), 3);
    objects_.push_back(c->getSound(2));  // the channel does not own it
    // A failed load must not leave an entry behind.
    EXPECT_FALSE(c->addSound(zv::FixedString<260>(u"cwd:/none.wav"), index));
    EXPECT_EQ(c->getSoundCount(), 3);
}

TEST_F(ChannelTest, PlayingAnIndexOutOfRangeForgetsTheCurrentSound) {
    sound::Channel* c = channel(false);
    std::int32_t index = -1;
    ASSERT_TRUE(c->addSound(tone(), index));
    ASSERT_TRUE(c->playSound(index));
    EXPECT_TRUE(c->isPlaying());
    const ALuint source = sound::openal::sourceOf(c);
    // The call fails and also clears the current sound, which the unchanged gain below makes
    // visible.
    EXPECT_FALSE(c->playSound(-1));
    // With no current sound the tick no longer applies the channel's gain.
    c->setVolume(0.25f);
    tick();
    ALfloat gain = 0.0f;
    alGetSourcef(source, AL_GAIN, &gain);
    // 1 is OpenAL's default gain: the 0.25 stays in the channel until a sound is current again and
    // the next tick applies it.
    EXPECT_FLOAT_EQ(gain, 1.0f);
    ASSERT_TRUE(c->playSound(index));
    tick();
    alGetSourcef(source, AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.25f);
}

TEST_F(ChannelTest, PauseActsOnlyOnAPlayingSourceAndResumeOnlyOnAPausedOne) {
    sound::Channel* c = channel(false);
    const ALuint source = sound::openal::sourceOf(c);
    std::int32_t index = -1;
    ASSERT_TRUE(c->addSound(tone(), index));
    // Asks OpenAL itself, so the test does not depend on what the channel believes its state to
    // be.
    auto state = [&] {
        ALint s = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &s);
        return s;
    };
    // Pausing or resuming in an unsuitable state does nothing and still returns AL_NO_ERROR, so
    // the return value does not tell whether anything changed.
    EXPECT_EQ(c->pause(), AL_NO_ERROR);
    EXPECT_EQ(state(), AL_INITIAL);
    EXPECT_EQ(c->resume(), AL_NO_ERROR);
    EXPECT_EQ(state(), AL_INITIAL);  // resume does not start a source that never played
    ASSERT_TRUE(c->playSound(index));
    EXPECT_EQ(c->stop(), AL_NO_ERROR);
    EXPECT_EQ(c->pause(), AL_NO_ERROR);
    // A pause after a stop must leave the source stopped, or a later resume would start it again.
    EXPECT_EQ(state(), AL_STOPPED);
    ASSERT_TRUE(c->playSound(index));
    EXPECT_EQ(c->pause(), AL_NO_ERROR);
    EXPECT_EQ(state(), AL_PAUSED);
    EXPECT_FALSE(c->isPlaying());
    EXPECT_EQ(c->resume(), AL_NO_ERROR);
    EXPECT_TRUE(c->isPlaying());
}

TEST_F(ChannelTest, AFadeInRisesLinearlyTickByTickThenHolds) {
    sound::Channel* reference = channel(false);
    std::int32_t index = -1;
    ASSERT_TRUE(reference->addSound(tone(), index));
    ASSERT_TRUE(reference->playSound(index));
    Loopback::render(Loopback::frames(0.1f));
    const double full = block(0.1f);
    // With silence, full and every expected level would be 0 and the checks below would pass
    // without testing anything.
    ASSERT_GT(full, 0.01);
    // The reference must be silent before the fading channel plays, or both would add up in the
    // rendered mix.
    reference->stop();

    sound::Channel* c = channel(false);
    ASSERT_TRUE(c->addSound(tone(), index));
    c->setFadeInTime(2.0f);
    ASSERT_TRUE(c->playSound(index));
    Loopback::render(Loopback::frames(0.1f));  // the block at gain 0
    // Each tick sets the gain for the block that follows; OpenAL Soft ramps
    // a gain change over its first few milliseconds, so the level is read
    // after them.
    const std::uint32_t ramp = Loopback::frames(0.05f);
    for (int step = 1; step <= 25; ++step) {
        const double t = 0.1 * step;
        // The gain is t / 2 up to 2 s and 1 after that: step 5 gives 0.5 / 2 = 0.25 of the full
        // level, and steps 20 to 25 check that it holds.
        const double expected = full * std::min(1.0, t / 2.0);
        tick();
        ALfloat offset = 0;
        alGetSourcef(sound::openal::sourceOf(c), AL_SEC_OFFSET, &offset);
        std::vector<float> frames = Loopback::render(Loopback::frames(0.1f));
        // Frames are stereo, so 0.05 s is 2400 frames or 4800 floats. The other half of the block
        // remains for the measurement.
        frames.erase(frames.begin(), frames.begin() + 2 * ramp);
        EXPECT_NEAR(rms(frames), expected, expected * 0.02) << "at " << t << " s, offset " << offset;
    }
}

TEST_F(ChannelTest, PositionsCrossIntoOpenALWithOneConversion) {
    // The listener at (0, 0, 10) of the engine's space, looking along +z.
    const float listener[4] = {0, 0, 10, 0};
    const float at[4] = {0, 0, 1, 0};
    const float up[4] = {0, 1, 0, 0};
    // Here x points right, y up and z ahead. OpenAL is right-handed, where looking along +z with y
    // up puts +x on the left, so one axis has to be flipped. The listener's position, its
    // orientation and the channels must all get the same flip, or the distances or the sides come
    // out wrong.
    sound::Manager::setPosition(listener);
    sound::Manager::setOrientation(at, up);
    // Measures one place with a fresh channel. The first 0.05 s is thrown away to let gain changes
    // settle, and the stop keeps this channel out of the next measurement.
    auto level = [&](const float (&where)[4], int side) {
        sound::Channel* c = channel(true);
        std::int32_t index = -1;
        EXPECT_TRUE(c->addSound(tone(), index));
        c->setMinMaxDistance(1.0f, 100.0f);
        c->setPosition(where);
        EXPECT_TRUE(c->playSound(index));
        tick();
        Loopback::render(Loopback::frames(0.05f));
        const double r = block(0.2f, side);
        c->stop();
        return r;
    };
    // At the reference distance (1 ahead) the clamped model gives the same
    // gain as at the listener itself, with a direction the panning can use.
    const float atReference[4] = {0, 0, 11, 0};
    const float ahead[4] = {0, 0, 12, 0};
    const double near = level(atReference, -1);
    const double far = level(ahead, -1);
    ASSERT_GT(near, 0.01);
    // Doubling the distance from 1 to 2 must scale the level by 2^-0.1, about 0.933. An inverse
    // law with the same factor 0.1 would give 1 / 1.1, about 0.909, which the tolerance rules out.
    EXPECT_NEAR(far / near, std::pow(2.0, -0.1), 0.01);
    const float right[4] = {5, 0, 10, 0};
    const double left = level(right, 0);
    const double rightSide = level(right, 1);
    // A source at +x has to be clearly louder on the right; a missing flip would swap the two
    // sides.
    EXPECT_GT(rightSide, left * 1.5);
}

// One thread ticks without pause while the other creates, sets up, plays and deletes 200 channels,
// half of them positional. A tick can thus fall between any two of these calls, so the library has
// to guard its channels against a deletion during a tick.
TEST_F(ChannelTest, TheLibraryTickMayRunOnAnotherThreadWhileChannelsComeAndGo) {
    sound::Object* object = tone();
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done.load()) zv::ITimer::notifyAll(0.01f, 0.0f);
    });
    for (int i = 0; i < 200; ++i) {
        sound::Channel* c = sound::Manager::createChannel(i % 2 == 0, false);
        std::int32_t index = -1;
        ASSERT_TRUE(c->addSound(object, index));
        c->setMinMaxDistance(1.0f, 50.0f);
        const float where[4] = {static_cast<float>(i), 0, 0, 0};
        c->setPosition(where);
        c->setFadeInTime(0.5f);
        EXPECT_TRUE(c->playSound(index));
        const float listener[4] = {0, 0, static_cast<float>(i), 0};
        sound::Manager::setPosition(listener);
        sound::Manager::deleteChannel(c);
    }
    done = true;
    // The thread uses the local flag by reference, so it must end before the test returns. After
    // the join no tick is running, and the check that no channel is left reads a settled state.
    ticker.join();
    EXPECT_EQ(sound::Channel::firstChannel(), nullptr);
}

}  // namespace
