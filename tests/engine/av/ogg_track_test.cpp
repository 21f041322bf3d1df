// Ogg tracks on files the tests write: Vorbis decoded into the headless
// DirectSound ring against libvorbisfile's own decode, duration and seeking,
// the rewinding play, the refused and the empty files, the picture-only mode.
#include "engine/av/manager.h"
#include "engine/av/ogg_track.h"
#include "engine/av/sound_output.h"
#include "platform/dsound/dsound.h"
#include "platform/win/clock.h"

#include "tests/engine/av/ogg_fixture.h"
#include "tests/engine/sound/sound_files.h"

#include <vorbis/vorbisfile.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using avtest::OggSpec;

// Everything here runs on the virtual clock and a recording sound device, with the worker passes
// made by hand, so a result does not depend on the speed of the machine.
class OggTrackTest : public testing::Test {
protected:
    void SetUp() override {
        platform::useVirtualClock(true);
        // The device must be available before the manager is created, because the manager settles
        // the kind of output then; the last timer test relies on the same rule.
        platform::dsoundSetAvailable(true);
        platform::dsoundSetRecording(true);
        // With no test maker set, the manager makes its own Ogg tracks, which is what the cast in
        // open counts on.
        av::setTrackMaker(nullptr);
        ASSERT_TRUE(av::Manager::createWithoutWorker());
    }
    void TearDown() override {
        // The manager goes first, while the clock and the device are still in the state its tracks
        // ran with.
        av::Manager::destroy();
        platform::dsoundSetRecording(false);
        platform::useVirtualClock(false);
    }
    // Returns the real path, which libvorbisfile needs; open takes the bare name and adds the
    // cwd:/ prefix itself.
    std::string write(const std::string& name, const std::string& bytes) {
        cwd_.write(name, bytes);
        return cwd_.at(name);
    }
    static av::ManagerImplWinData* open(const std::string& name, std::int32_t mode = 1) {
        zv::FixedString<260> path(u"cwd:/");
        // Widens one char at a time, which is right for ASCII names only.
        for (char c : name) path.append(static_cast<char16_t>(c));
        return static_cast<av::ManagerImplWinData*>(av::Manager::createTrack(path, mode));
    }
    // Worker passes 10 ms apart until the track has ended and its output
    // stopped (at most the passes given).
    static void playOut(av::ManagerImplWinData* track, int passes) {
        auto* impl = static_cast<av::ManagerImplWin*>(av::Manager::instance());
        // Both conditions are needed: a track can be ended while its last samples are still in the
        // ring, and stopping then would lose the tail of the recording. A pass is 10,000,000 ns,
        // so 300 passes cover 3 seconds of virtual time.
        for (int i = 0; i < passes; ++i) {
            impl->workerPass();
            if (track->getState() == av::TRACK_ENDED && !track->output()->isPlaying()) return;
            platform::advanceVirtualClock(10'000'000ull);
        }
    }
    // Valid only for a track that plays through DirectSound. On the timer output the cast would be
    // wrong.
    static platform::IDirectSoundBuffer8* ring(av::ManagerImplWinData* track) {
        return static_cast<av::SoundBuffer8*>(track->output())->buffer();
    }

    // As a member it is destroyed after TearDown, so the directory outlasts the manager and the
    // files its tracks hold open.
    soundtest::TempCwd cwd_;
};

// libvorbisfile's decode of a file: interleaved 16-bit samples.
std::vector<std::int16_t> referenceDecode(const std::string& path, double* seconds) {
    OggVorbis_File vf;
    std::vector<std::int16_t> out;
    // A file that does not open gives an empty result and leaves seconds alone, so callers start
    // it at 0.
    if (ov_fopen(path.c_str(), &vf) != 0) return out;
    if (seconds != nullptr) *seconds = ov_time_total(&vf, -1);
    char buffer[4096];
    int section = 0;
    for (;;) {
        // The arguments ask for little-endian, 2 bytes per sample, signed, which matches what the
        // ring records.
        const long got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &section);
        // Zero is the end of the file and a negative value an error; both end the loop with what
        // was decoded so far.
        if (got <= 0) break;
        const auto* samples = reinterpret_cast<const std::int16_t*>(buffer);
        // The count is in bytes, so half of it is the number of 16-bit samples over all channels.
        out.insert(out.end(), samples, samples + got / 2);
    }
    ov_clear(&vf);
    return out;
}

TEST_F(OggTrackTest, VorbisMusicPlaysAsTheReferenceDecodesIt) {
    OggSpec spec;
    spec.seconds = 1.0;
    const std::string file = write("music.ogg", avtest::writeOgg(spec));
    av::ManagerImplWinData* track = open("music.ogg");
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(track->hasVorbis());
    EXPECT_FALSE(track->hasTheora());
    // Starting at -1 shows that the call writes zeros for a track without a picture, rather than
    // leaving the values alone.
    std::int32_t w = -1, h = -1;
    EXPECT_EQ(track->getVideoSize(w, h), 0.0f);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(track->getState(), av::TRACK_PAUSED);
    track->setVolume(100);
    ASSERT_TRUE(track->play());
    // One second of sound needs about 100 passes; the limit of 300 leaves room for the output to
    // run dry and still ends the test if it never does.
    playOut(track, 300);
    EXPECT_EQ(track->getState(), av::TRACK_ENDED);
    EXPECT_FALSE(track->output()->isPlaying());
    EXPECT_GT(track->getPosition(), 0.95f);

    double seconds = 0.0;
    const std::vector<std::int16_t> reference = referenceDecode(file, &seconds);
    const std::vector<std::int16_t> played = ring(track)->takeRecorded();
    // One second at 22050 Hz in stereo is about 44100 samples. The floor keeps a failed reference
    // decode from passing as an empty comparison.
    ASSERT_GT(reference.size(), 40000u);
    // The ring may go on past the last decoded sample, so the recording can be longer; only the
    // part the reference covers is compared.
    ASSERT_GE(played.size(), reference.size());
    int worst = 0;
    // The samples are promoted to int before the subtraction, so even opposite extremes do not
    // overflow. The largest difference may be 2 steps of the 16-bit range.
    for (std::size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, std::abs(played[i] - reference[i]));
    EXPECT_LE(worst, 2);

    // play on the finished track rewinds it.
    ASSERT_TRUE(track->play());
    EXPECT_EQ(track->getState(), av::TRACK_PLAYING);
    EXPECT_EQ(track->getPosition(), 0.0f);
    av::Manager::deleteTrack(track);
}

TEST_F(OggTrackTest, DurationAndSeek) {
    OggSpec spec;
    spec.seconds = 3.0;
    const std::string file = write("long.ogg", avtest::writeOgg(spec));
    double seconds = 0.0;
    // Only the length is wanted here; the samples are dropped.
    referenceDecode(file, &seconds);
    av::ManagerImplWinData* track = open("long.ogg");
    ASSERT_NE(track, nullptr);
    const float duration = track->getDuration();
    // The tolerance is 2048 samples, which at 22050 Hz is about 0.093 seconds.
    EXPECT_NEAR(duration, seconds, 2048.0 / spec.rate);  // within one packet
    // Seeking a paused track moves its position at once and leaves it paused.
    ASSERT_TRUE(track->seek(2.0f));
    EXPECT_FLOAT_EQ(track->getPosition(), 2.0f);
    EXPECT_EQ(track->getState(), av::TRACK_PAUSED);
    // resume goes on from there (play would start the track again).
    ASSERT_TRUE(track->resume());
    // 20 passes are at most 0.2 seconds of virtual time, so a position above 2.1 shows that
    // playing went on from 2.0 and did not begin again at 0.
    playOut(track, 20);
    EXPECT_GT(track->getPosition(), 2.1f);
    // The duration itself is already out of range, just like a negative time. A refused seek does
    // not keep the old position usable: the track becomes not ready.
    EXPECT_FALSE(track->seek(duration));
    EXPECT_EQ(track->getState(), av::TRACK_NOT_READY);
    EXPECT_FALSE(track->seek(-1.0f));
    EXPECT_EQ(track->getState(), av::TRACK_NOT_READY);
    av::Manager::deleteTrack(track);
}

TEST_F(OggTrackTest, PictureOnlyModeStaysSilent) {
    write("quiet.ogg", avtest::writeOgg(OggSpec{}));
    av::ManagerImplWinData* track = open("quiet.ogg", av::TRACK_MODE_PICTURE);
    ASSERT_NE(track, nullptr);
    // The volume is set on a live track each time, because setVolume must not bring back the sound
    // that the mode turned off.
    for (const std::int32_t percent : {100, 50, 0}) {
        track->setVolume(percent);
        platform::LONG v = 0;
        ring(track)->GetVolume(&v);
        EXPECT_EQ(v, platform::DSBVOLUME_MIN) << percent;
    }
    av::Manager::deleteTrack(track);
}

TEST_F(OggTrackTest, RefusedAndEmptyFiles) {
    OggSpec full;
    // The file is well formed and has valid sound as well; its 4:4:4 picture format alone makes
    // the whole track fail.
    full.theora = true;
    full.format = TH_PF_444;
    full.seconds = 0.5;
    write("full.ogg", avtest::writeOgg(full));
    write("empty.ogg", "");
    // Bytes without a single Ogg page are refused with an error, unlike the file with no bytes at
    // all below, which opens as a track with no streams.
    write("junk.ogg", std::string(5000, 'x'));
    soundtest::LogCapture log;
    EXPECT_EQ(open("full.ogg"), nullptr);
    EXPECT_EQ(log.count(u"Unsupported pixel format ti.pixelformat!=OC_PF_420."), 1);
    EXPECT_EQ(open("junk.ogg"), nullptr);
    EXPECT_EQ(log.count(u"Error parsing Theora stream headers; corrupt stream? "), 1);
    // The capture already holds the messages of the two refused files, so silence is measured as
    // no growth from here.
    const std::size_t before = log.records.size();
    av::ManagerImplWinData* empty = open("empty.ogg");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(log.records.size(), before);  // silently
    EXPECT_EQ(empty->getState(), av::TRACK_PAUSED);
    EXPECT_FALSE(empty->hasVorbis());
    EXPECT_FALSE(empty->hasTheora());
    // 1000 units per second means that this output counts milliseconds.
    EXPECT_EQ(empty->output()->getUnitsPerSecond(), 1000u);  // the timer output
    av::Manager::deleteTrack(empty);
}

TEST_F(OggTrackTest, TheoraWithVorbisOpensWithItsPictureSize) {
    OggSpec movie;
    movie.theora = true;
    movie.seconds = 1.0;
    write("movie.ogg", avtest::writeOgg(movie));
    av::ManagerImplWinData* track = open("movie.ogg", av::TRACK_MODE_SOUND);
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(track->hasTheora());
    EXPECT_TRUE(track->hasVorbis());
    std::int32_t w = 0, h = 0;
    EXPECT_FLOAT_EQ(track->getVideoSize(w, h), 1.0f);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_GE(track->currentVideoTime(), 0.0);  // the first frame is decoded
    ASSERT_TRUE(track->play());
    // The track must reach its end with both streams running, so the picture may not hold up the
    // sound or the other way round.
    playOut(track, 300);
    EXPECT_EQ(track->getState(), av::TRACK_ENDED);
    av::Manager::deleteTrack(track);
}

TEST_F(OggTrackTest, WithoutASoundDeviceTheTrackRunsOnTheTimer) {
    // The fixture has already made a manager with a sound device, so that one has to be replaced.
    av::Manager::destroy();
    platform::dsoundSetAvailable(false);
    ASSERT_TRUE(av::Manager::createWithoutWorker());
    // Turned on again before the track is opened: the track still gets the timer, which shows that
    // the choice was made with the manager.
    platform::dsoundSetAvailable(true);
    write("music.ogg", avtest::writeOgg(OggSpec{}));
    av::ManagerImplWinData* track = open("music.ogg");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->output()->getUnitsPerSecond(), 1000u);
    ASSERT_TRUE(track->play());
    // No worker pass runs here. The position follows the clock alone: 250,000,000 ns is 0.25
    // seconds.
    platform::advanceVirtualClock(250'000'000ull);
    EXPECT_FLOAT_EQ(track->getPosition(), 0.25f);
    av::Manager::deleteTrack(track);
}

}  // namespace

#include <theora/theoradec.h>

namespace {

// libtheoradec's own decode of a file: the luma plane of every frame (the
// picture's rows, width bytes each).
std::vector<std::vector<std::uint8_t>> referenceLuma(const std::string& bytes, int width, int height) {
    std::vector<std::vector<std::uint8_t>> frames;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes into the sync buffer at once, so when no further page comes out, the
    // input is used up and the loop below can end.
    char* area = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(area, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_stream_state stream;
    bool open = false;
    th_info info;
    th_comment comment;
    th_info_init(&info);
    th_comment_init(&comment);
    th_setup_info* setup = nullptr;
    th_dec_ctx* decoder = nullptr;
    ogg_page page;
    ogg_packet packet;
    while (ogg_sync_pageout(&sync, &page) > 0) {
        // Each beginning page is tried as Theora until one is accepted. A stream of another kind
        // fails the header check and is cleared, so the state is free for the next try.
        if (ogg_page_bos(&page) && !open) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            ogg_stream_pagein(&stream, &page);
            ogg_packet first;
            if (ogg_stream_packetout(&stream, &first) > 0 && th_decode_headerin(&info, &comment, &setup, &first) > 0) {
                open = true;
            } else {
                ogg_stream_clear(&stream);
            }
            continue;
        }
        if (!open) continue;
        // Pages with another serial number are refused by this call, so the Vorbis pages drop out
        // here, including its beginning page when that follows the Theora one.
        ogg_stream_pagein(&stream, &page);
        while (ogg_stream_packetout(&stream, &packet) > 0) {
            if (decoder == nullptr) {
                // The header call gives 0 at the first picture packet without using it up. That
                // same packet must therefore go on to the new decoder, or the first frame would be
                // lost.
                if (th_decode_headerin(&info, &comment, &setup, &packet) > 0) continue;
                decoder = th_decode_alloc(&info, setup);
            }
            // Anything but 0 is skipped, which covers errors and also packets that only repeat the
            // previous frame.
            if (th_decode_packetin(decoder, &packet, nullptr) != 0) continue;
            th_ycbcr_buffer planes;
            th_decode_ycbcr_out(decoder, planes);
            // The planes point into the decoder's own memory, which the next packet changes, so
            // the rows are copied. Going row by row drops the padding between width and stride.
            std::vector<std::uint8_t> luma;
            for (int y = 0; y < height; ++y)
                luma.insert(luma.end(), planes[0].data + y * planes[0].stride,
                            planes[0].data + y * planes[0].stride + width);
            frames.push_back(luma);
        }
    }
    if (decoder != nullptr) th_decode_free(decoder);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    // The stream state is initialised only once a Theora stream was accepted, so it may be cleared
    // only then.
    if (open) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return frames;
}

TEST_F(OggTrackTest, DrawnFramesAreTheReferenceDecodersFrames) {
    OggSpec movie;
    movie.theora = true;
    movie.seconds = 1.0;
    const std::string bytes = avtest::writeOgg(movie);
    write("movie.ogg", bytes);
    const auto reference = referenceLuma(bytes, movie.width, movie.height);
    // One second at 10 frames per second; the indexes below depend on this count.
    ASSERT_EQ(reference.size(), 10u);
    av::ManagerImplWinData* track = open("movie.ogg", av::TRACK_MODE_BOTH);
    ASSERT_NE(track, nullptr);
    ASSERT_TRUE(track->play());
    auto* impl = static_cast<av::ManagerImplWin*>(av::Manager::instance());
    int compared = 0;
    // No frame has a negative time, so the first picture always counts as new.
    double lastTime = -1.0;
    // The limit of 150 passes is 1.5 seconds of virtual time, half as long again as the film.
    for (int pass = 0; pass < 150 && track->getState() == av::TRACK_PLAYING; ++pass) {
        impl->workerPass();
        track->draw(-1, -1, -1, -1);
        const av::TrackPicture& p = track->picture();
        // A frame lasts 100 ms and a pass 10 ms, so the same picture is seen in several passes.
        // Comparing only when the time changes counts each frame once.
        if (p.y != nullptr && track->currentVideoTime() != lastTime) {
            // The time is kept for the next pass and gives the frame number: 0.3 seconds at 10
            // frames per second rounds to 3, which is frame 2.
            lastTime = track->currentVideoTime();
            // A frame's time is its end: frame k ends at (k + 1) / fps.
            const auto k = static_cast<std::size_t>(std::lround(lastTime * movie.fps)) - 1;
            // This also catches a time that rounds to 0, since k is unsigned and would wrap to a
            // huge number.
            ASSERT_LT(k, reference.size());
            EXPECT_EQ(p.lumaWidth, 64);
            std::vector<std::uint8_t> luma;
            for (int y = 0; y < movie.height; ++y) luma.insert(luma.end(), p.y + y * p.lumaStride, p.y + y * p.lumaStride + movie.width);
            EXPECT_EQ(luma, reference[k]) << "frame " << k;
            ++compared;
        }
        platform::advanceVirtualClock(10'000'000ull);
    }
    // Fewer than the 10 frames are asked for, because a frame may be passed over and the loop
    // stops as soon as the track is no longer playing.
    EXPECT_GE(compared, 8);
    av::Manager::deleteTrack(track);
}

}  // namespace
