/*
 * Tests the loading of camera track files, the store that keeps tracks by name, and the player
 * that runs over them. The fixture writes small binary files into a fresh temporary directory and
 * registers them, after which they are found by bare name. Load errors are read from captured
 * standard output, while look-up warnings arrive through a callback and gather in a global list.
 * Player tests move time with Advance, or set it directly before Evaluate and compare the matrices
 * with GLM.
 */
#include "engine/qvt/camera/camera_track.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"

#include "camera_test_util.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace camera_test;

namespace {

// Global because the callback is a plain function without context; SetUp empties it for each test.
std::vector<std::string> g_trackWarnings;
void CollectTrackWarning(const char* text) { g_trackWarnings.push_back(text); }

// Frame i: turned i * 0.2 rad about y, standing at (2 + i, 0, 0), field of
// view 0.5 + 0.1 i.
struct TrackFrame {
    // Stored x, y, z, w, whereas the glm::quat constructor takes w first. The struct holds eight
    // floats with fov last, so its first 28 bytes are a complete frame without a field of view.
    float q[4];
    float p[3];
    float fov;
};
TrackFrame MakeFrame(int i) {
    const float a = i * 0.2f;
    // A quaternion holds the sine and cosine of half the angle, hence a / 2.
    return {{0.0f, std::sin(a / 2), 0.0f, std::cos(a / 2)}, {2.0f + i, 0.0f, 0.0f}, 0.5f + 0.1f * i};
}

class CameraTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "cameratrack_XXXXXX";
        // mkdtemp overwrites the X's in place, so from here on dir_ holds the real directory name.
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        WarningCallbacks().Add(&CollectTrackWarning);
        g_trackWarnings.clear();
        // Evaluate builds its projection with this aspect, and the expected matrices below use the
        // same 4/3.
        g_r_aspect = 4.0f / 3.0f;
    }
    void TearDown() override {
        // Tracks, callback and registered files must all go, since tests reuse names such as
        // "intro" and would otherwise find each other's data.
        CameraTrackFreeAll();
        WarningCallbacks().Remove(&CollectTrackWarning);
        FileRemoveAll();
        std::filesystem::remove_all(dir_);
    }

    // Writes a ".ct" image: `frames` frames of the tag's size, plus `extra`
    // trailing bytes; `count` overrides the stored frame count.
    void Write(const char* name, std::uint32_t tag, std::uint32_t fps, int frames, int extra = 0,
               std::int64_t count = -1) {
        std::vector<char> bytes;
        auto put = [&bytes](const void* p, std::size_t n) {
            bytes.insert(bytes.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
        };
        // The parameter is 64 bits wide so that -1 can mean "not given" while every 32-bit count
        // can still be passed.
        const std::uint32_t n = count >= 0 ? static_cast<std::uint32_t>(count) : static_cast<std::uint32_t>(frames);
        // The header is three 32-bit values, 12 bytes in all: tag, frame rate and frame count.
        put(&tag, 4);
        put(&fps, 4);
        put(&n, 4);
        for (int i = 0; i < frames; ++i) {
            const TrackFrame f = MakeFrame(i);
            // Frames with a field of view take 32 bytes; the others stop before fov and take 28.
            put(&f, tag == kCameraTrackTagFov ? 32 : 28);
        }
        bytes.resize(bytes.size() + extra);
        WriteBytes(name, bytes);
    }
    void WriteBytes(const char* name, const std::vector<char>& bytes) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before it is registered.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(FileAddOneFile(path.c_str()));
    }
    static std::string Prefetch(const char* name, bool expected) {
        // Captures must not overlap, so each one is ended before the helper returns.
        testing::internal::CaptureStdout();
        EXPECT_EQ(CameraTrackPrefetch(name), expected) << name;
        return testing::internal::GetCapturedStdout();
    }

    std::string dir_;
};

TEST_F(CameraTrackTest, ValidFilesLoad) {
    Write("empty.ct", kCameraTrackTagPlain, 30, 0);
    Write("plain.ct", kCameraTrackTagPlain, 25, 3);
    Write("withfov.ct", kCameraTrackTagFov, 35, 2);
    for (const char* name : {"empty", "plain", "withfov"}) EXPECT_EQ(Prefetch(name, true), "");

    CameraTrack_t* empty = CameraTrackLock("empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->frames.empty());
    CameraTrackPlayer_t player;
    // A track without frames is valid and can be opened, but Play refuses it.
    ASSERT_TRUE(player.Open("empty"));
    EXPECT_FALSE(player.Play());
    EXPECT_FALSE(player.IsPlaying());

    CameraTrack_t* plain = CameraTrackLock("plain");
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->frames.size(), 3u);
    EXPECT_EQ(plain->frames[2].position[0], 4.0f);
    // A plain file carries no field of view, so the loaded frames hold 0 there.
    EXPECT_EQ(plain->frames[1].fov, 0.0f);
    EXPECT_EQ(plain->hasFov, 0);
    EXPECT_EQ(plain->fps, 25u);
    EXPECT_EQ(plain->lockCount, 2u);  // 1 from loading, 1 from the lock
    EXPECT_STREQ(plain->path.Get(), "plain.ct");
    EXPECT_EQ(CameraTrackGetFPS("withfov"), 35u);
    EXPECT_TRUE(CameraTrackHasFov("withfov"));
    EXPECT_FLOAT_EQ(CameraTrackLock("withfov")->frames[1].fov, 0.6f);
    EXPECT_TRUE(g_trackWarnings.empty());
}

TEST_F(CameraTrackTest, BrokenFilesArePrintedAndStoreNothing) {
    // Three plain frames need 12 + 3 * 28 = 96 bytes; the extra one makes 97, and the length must
    // match exactly.
    Write("long.ct", kCameraTrackTagPlain, 25, 3, 1);
    // 12 + 32 N in 32 bits would wrap round to this very file length.
    Write("huge.ct", kCameraTrackTagFov, 25, 1, 0, (1 << 27) + 1);
    Write("tag.ct", 0x00010002, 25, 1);
    // One byte less than the header.
    WriteBytes("short.ct", std::vector<char>(11, 0));
    struct Case {
        const char* name;
        const char* text;
    };
    for (const Case& c : {Case{"long", "'long.ct' is broken (wrong file length)\n"},
                          Case{"huge", "'huge.ct' is broken (wrong file length)\n"},
                          Case{"tag", "'tag.ct' unknown cameratrack format\n"},
                          Case{"short", "short.ct is broken (too short)\n"},
                          Case{"missing", "Can't open 'missing.ct'\n"}}) {
        EXPECT_EQ(Prefetch(c.name, false), c.text);
        // Nothing stored: the next look-up tries again and fails again.
        g_trackWarnings.clear();
        // A failed look-up loads again and can print the load error again, so that output is
        // captured and dropped.
        testing::internal::CaptureStdout();
        EXPECT_EQ(CameraTrackLock(c.name), nullptr);
        EXPECT_EQ(CameraTrackGetFPS(c.name), 0u);
        EXPECT_FALSE(CameraTrackHasFov(c.name));
        testing::internal::GetCapturedStdout();
        const std::string name = c.name;
        // Warnings are kept in call order, so those from the lock come first. at() throws if one
        // is missing instead of reading past the end.
        EXPECT_EQ(g_trackWarnings.at(0), "Trying to load unprefetched camera track [" + name + "].");
        EXPECT_EQ(g_trackWarnings.at(1), "CameraTrackLock: Can't load cameratrack [" + name + "]!");
        EXPECT_EQ(g_trackWarnings.at(2), "Camera track not found. [" + name + "]");
        EXPECT_EQ(g_trackWarnings.at(4), "CameraTrackGetFPS: Can't load cameratrack [" + name + "]!");
    }
}

TEST_F(CameraTrackTest, NamesFindTheirFilesAndASecondPrefetchKeepsTheFirst) {
    Write("intro.ct", kCameraTrackTagPlain, 25, 2);
    EXPECT_EQ(Prefetch("intro", true), "");
    CameraTrack_t* first = CameraTrackLock("intro");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(g_trackWarnings.empty());  // found without loading again
    EXPECT_EQ(Prefetch("intro", true), "Trying to prefetch already prefetched camera track [intro].\n");
    EXPECT_EQ(CameraTrackLock("intro"), first);
    CameraTrackUnlock(first);
    // Loading counts 1 and the two locks make 3, so one unlock leaves 2. The repeated prefetch
    // added nothing.
    EXPECT_EQ(first->lockCount, 2u);
    // A name with its extension is its own entry over the same file.
    EXPECT_EQ(Prefetch("intro.ct", true), "");
    EXPECT_NE(CameraTrackLock("intro.ct"), first);
    // A lock of a name never prefetched loads it, with a warning.
    Write("late.ct", kCameraTrackTagPlain, 25, 2);
    EXPECT_NE(CameraTrackLock("late"), nullptr);
    ASSERT_EQ(g_trackWarnings.size(), 1u);
    EXPECT_EQ(g_trackWarnings[0], "Trying to load unprefetched camera track [late].");
}

TEST_F(CameraTrackTest, PlayerStopsAtTheEndUnlessLooping) {
    // 70 frames at 35 per second last 2.0 s.
    Write("seventy.ct", kCameraTrackTagPlain, 35, 70);
    CameraTrackPlayer_t player;
    ASSERT_TRUE(player.Open("seventy"));
    EXPECT_EQ(player.fps, 35.0f);
    player.SetLoop(0);
    EXPECT_DOUBLE_EQ(player.GetDuration(), 2.0);
    ASSERT_TRUE(player.Play());
    // These steps reach 1.5 s, frame 52.5, still short of the end.
    for (int i = 0; i < 3; ++i) {
        player.Advance(0.5);
        EXPECT_TRUE(player.IsPlaying()) << i;
    }
    player.Advance(0.5);  // 2.0 s: frame 70
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(player.IsStopped());

    player.Rewind();
    player.SetLoop(1);
    // A looping track has no end, so its duration is the largest double.
    EXPECT_EQ(player.GetDuration(), DBL_MAX);
    ASSERT_TRUE(player.Play());
    // 5 s in all, two and a half times round the track.
    for (int i = 0; i < 10; ++i) player.Advance(0.5);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_TRUE(player.Stop());
    EXPECT_FALSE(player.IsPlaying());

    // Kept aside because Close clears player.track. The lock held since loading keeps the track
    // alive for the check after it.
    CameraTrack_t* track = player.track;
    const std::uint32_t locks = track->lockCount;
    player.Close();
    EXPECT_EQ(track->lockCount, locks - 1);
    EXPECT_EQ(player.track, nullptr);
    EXPECT_FALSE(player.Play());
}

TEST_F(CameraTrackTest, EvaluateInterpolatesRoundTheTrack) {
    Write("four.ct", kCameraTrackTagFov, 10, 4);
    Write("plain4.ct", kCameraTrackTagPlain, 10, 4);
    CameraTrackPlayer_t player;
    ASSERT_TRUE(player.Open("four"));
    D3DXMATRIX proj, world;
    // Frame 2 has a field of view of 0.5 + 0.1 * 2 = 0.7.
    const glm::mat4 persp = glm::perspectiveLH_ZO(0.7f, 4.0f / 3.0f, 1.0f, 80.0f);

    player.time = 0.2;  // exactly frame 2
    player.Evaluate(&proj, &world);
    const TrackFrame f2 = MakeFrame(2);
    const glm::mat4 expected2 = glm::translate(glm::mat4(1), glm::vec3(4, 0, 0)) *
                                glm::mat4_cast(glm::quat(f2.q[3], f2.q[0], f2.q[1], f2.q[2]));
    ExpectMatrixNear(world, FromGlm(expected2), 1e-5f);
    ExpectMatrixNear(proj, FromGlm(persp), 1e-5f);

    // 0.35 s at 10 frames per second is frame 3.5. Position x lies midway between 5 and 2, at 3.5,
    // and the field of view midway between 0.8 and 0.5, at 0.65.
    player.time = 0.35;  // halfway from the last frame (3) to the first (0)
    player.Evaluate(&proj, &world);
    const TrackFrame f3 = MakeFrame(3), f0 = MakeFrame(0);
    const glm::quat q = glm::slerp(glm::quat(f3.q[3], f3.q[0], f3.q[1], f3.q[2]),
                                   glm::quat(f0.q[3], f0.q[0], f0.q[1], f0.q[2]), 0.5f);
    ExpectMatrixNear(world, FromGlm(glm::translate(glm::mat4(1), glm::vec3(3.5f, 0, 0)) * glm::mat4_cast(q)), 1e-4f);
    ExpectMatrixNear(proj, FromGlm(glm::perspectiveLH_ZO(0.65f, 4.0f / 3.0f, 1.0f, 80.0f)), 1e-4f);

    // Without the flag the projection is always pi/3.
    CameraTrackPlayer_t plain;
    ASSERT_TRUE(plain.Open("plain4"));
    // Frame 1.5, between two frames, to show that interpolation does not affect the fixed
    // projection.
    plain.time = 0.15;
    plain.Evaluate(&proj, &world);
    ExpectMatrixNear(proj, FromGlm(glm::perspectiveLH_ZO(1.0471975803375244f, 4.0f / 3.0f, 1.0f, 80.0f)), 1e-5f);
}

}  // namespace

// Freeing every track empties the store in place: each name loads anew (no
// "already prefetched" line, with the file as it is now), again and again.
TEST_F(CameraTrackTest, FreeAllForgetsEveryTrackAndTheStoreFillsAgain) {
    // Four names over three files: "intro" and "intro.ct" are separate entries that read the same
    // file.
    const char* const names[] = {"intro", "intro.ct", "outro", "a_rather_long_track_name_of_the_final_battle"};
    for (const char* name : {"intro.ct", "outro.ct", "a_rather_long_track_name_of_the_final_battle.ct"})
        Write(name, kCameraTrackTagPlain, 25, 2);
    // Both rates differ from the 25 first written and from each other, so a track surviving from
    // an earlier load would show in the rate check.
    for (std::uint32_t fps : {30u, 12u}) {
        for (const char* name : names) EXPECT_EQ(Prefetch(name, true), "") << name;
        for (const char* name : names) EXPECT_NE(Prefetch(name, true).find("already prefetched"), std::string::npos) << name;
        CameraTrackFreeAll();
        for (const char* name : {"intro.ct", "outro.ct", "a_rather_long_track_name_of_the_final_battle.ct"}) {
            // The old registration is removed before Write registers the same path with new
            // contents.
            FileRemove(FileFind(name));
            Write(name, kCameraTrackTagPlain, fps, 3);
        }
        for (const char* name : names) {
            EXPECT_EQ(Prefetch(name, true), "") << name;
            EXPECT_EQ(CameraTrackGetFPS(name), fps) << name;
        }
        CameraTrackFreeAll();
    }
    // Each rate look-up followed a prefetch of the same name, so none had to load a track itself
    // and warn.
    EXPECT_TRUE(g_trackWarnings.empty());
}
