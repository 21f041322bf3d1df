/*
 * Checks the camera track format and the player that turns a track into a matrix and a field of
 * view. Tests build a track in memory, store it under a name in the fixture and load it from
 * there. Evaluation is tested by setting the player's time directly, without playing; Play and
 * Advance are tested on their own, since only they move the time. The rate is in keys a second, so
 * key i sits at i / rate seconds, and expected values follow from that by hand.
 */
#include "game/camera/track_player.h"

#include "game/core/module_core.h"
#include "tests/game/camera/camera_fixture.h"

#include <cmath>
#include <limits>

namespace {

using camtest::key_s;
using camtest::track_bytes;
using TrackPlayerTest = camtest::CameraTest;

key_s at(float x, float y, float z, float fov = 1.0f) {
    key_s k;
    k.p[0] = x, k.p[1] = y, k.p[2] = z;
    k.fov = fov;
    return k;
}

// A quaternion holds the sine and cosine of half the angle, so a quarter turn gives 0.7071 in both
// places.
key_s turned(float angle, float fov = 1.0f) {  // about the y axis
    key_s k;
    k.q[1] = std::sin(angle / 2), k.q[3] = std::cos(angle / 2);
    k.fov = fov;
    return k;
}

TEST(CameraTrackValid, NeedsTheMagicARateAndExactlyTheKeys) {
    const std::vector<key_s> two(2);
    // A header of 12 bytes and 32 for each key make 76 bytes for two keys, and the size must match
    // exactly, so 75 and 77 both fail. In the last row 0x8000000 * 32 is 2 to the power of 32,
    // which becomes 0 if the size is computed in 32 bits.
    struct row_s {
        std::string bytes;
        bool valid;
        const char* what;
    } rows[] = {
        {track_bytes(10, two), true, "two keys"},
        {track_bytes(10, {key_s{}}), true, "one key"},
        {track_bytes(10, two) + "x", false, "one byte too many"},
        {track_bytes(10, two).substr(0, 12 + 63), false, "one byte short"},
        {track_bytes(10, {}), false, "a 12-byte header alone"},
        {track_bytes(10, two, 0x1112), false, "another magic"},
        {track_bytes(0, two), false, "rate 0"},
        {track_bytes(10, two, 0x1111, 3), false, "a count beyond the keys"},
        {track_bytes(10, two, 0x1111, 0x8000000), false, "a count that would wrap 32 bits"},
    };
    for (const row_s& row : rows)
        EXPECT_EQ(CameraTrack_IsValid(row.bytes.data(), row.bytes.size()), row.valid) << row.what;
    // The size of 44 would fit a header and one key, so it is the null pointer alone that has to
    // be refused.
    EXPECT_FALSE(CameraTrack_IsValid(nullptr, 44));
}

TEST_F(TrackPlayerTest, PositionsFollowCatmullRomAndFovIsLinear) {
    const float P[4][3] = {{0, 0, 0}, {1, 2, 3}, {4, -1, 2}, {10, 5, -7}};
    std::vector<key_s> keys;
    // Fields of view of 0.5, 0.75, 1.0 and 1.25, one for each key.
    for (int i = 0; i < 4; ++i) keys.push_back(at(P[i][0], P[i][1], P[i][2], 0.5f + 0.25f * i));
    add("flight.trk", track_bytes(4, keys));
    camera_track_player_c player;
    ASSERT_TRUE(player.Load("flight.trk"));
    // Key rate 4: key 1 at 0.25 s; s = 0.5 at 0.375 s.
    player.time = 0.375;
    D3DXMATRIX m;
    float fov = 0.0f;
    // Halfway between keys 1 and 2 the Catmull-Rom weights are -1, 9, 9 and -1 sixteenths. For x
    // that is (0 + 9 + 36 - 10) / 16 = 2.1875. Elements 12 to 14 of the matrix hold the position.
    ASSERT_TRUE(player.Evaluate(&m, &fov));
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(m.f[12 + a], (-P[0][a] + 9 * P[1][a] + 9 * P[2][a] - P[3][a]) / 16, 1e-5f) << a;
    EXPECT_NEAR(fov, 0.5f * 1.0f + 0.5f * 0.75f, 1e-6f);
    // s = 0.25: fov(i2) a quarter, fov(i1) three quarters; s = 0 is key 1 itself.
    player.time = 0.3125;
    ASSERT_TRUE(player.Evaluate(&m, &fov));
    // 0.3125 * 4 = 1.25, a quarter of the way from key 1 to key 2: 0.25 + 0.5625 = 0.8125.
    EXPECT_NEAR(fov, 0.25f * 1.0f + 0.75f * 0.75f, 1e-6f);
    player.time = 0.25;
    ASSERT_TRUE(player.Evaluate(&m, &fov));
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(m.f[12 + a], P[1][a], 1e-6f);
}

TEST_F(TrackPlayerTest, RotationsInterpolateBySquad) {
    // Equal rotations stay constant.
    const key_s same = turned(0.7f);
    add("same.trk", track_bytes(1, {same, same, same, same}));
    platform::D3DXMATRIX expected;
    const platform::D3DXQUATERNION q{same.q[0], same.q[1], same.q[2], same.q[3]};
    platform::D3DXMatrixRotationQuaternion(&expected, &q);
    camera_track_player_c player;
    ASSERT_TRUE(player.Load("same.trk"));
    for (double t : {0.0, 0.3, 1.5, 2.9}) {
        player.time = t;
        D3DXMATRIX m;
        float fov = 0.0f;
        ASSERT_TRUE(player.Evaluate(&m, &fov));
        // The first twelve elements are the three rotation rows; the position row is left out.
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(m.f[i], expected.f[i], 1e-5f) << "t " << t << " element " << i;
    }
    // Turning keys: the curve passes through its keys, and a steady turn
    // (equal steps about one axis) is interpolated at its steady angle.
    add("turn.trk", track_bytes(1, {turned(0.0f), turned(0.4f), turned(0.8f), turned(1.2f)}));
    ASSERT_TRUE(player.Load("turn.trk"));
    // Each time lies on or between keys 1 and 2, where both outer neighbours exist. At 1.25 the
    // angle is 0.4 + 0.25 * 0.4 = 0.5.
    for (const auto& [t, angle] : std::vector<std::pair<double, float>>{{1.0, 0.4f}, {1.5, 0.6f}, {1.25, 0.5f}}) {
        player.time = t;
        D3DXMATRIX m;
        float fov = 0.0f;
        ASSERT_TRUE(player.Evaluate(&m, &fov));
        platform::D3DXMATRIX r;
        platform::D3DXMatrixRotationY(&r, angle);
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(m.f[i], r.f[i], 1e-4f) << "t " << t << " element " << i;
    }
}

TEST_F(TrackPlayerTest, OneKeyIsConstantAndTimesPastTheEndClamp) {
    add("one.trk", track_bytes(5, {at(3, 4, 5, 0.9f)}));
    add("three.trk", track_bytes(2, {at(0, 0, 0), at(1, 0, 0), at(7, 0, 0, 0.3f)}));
    camera_track_player_c player;
    ASSERT_TRUE(player.Load("one.trk"));
    // A single key serves as its own neighbour, so neither looping nor a time far past the end may
    // change the result.
    for (bool loop : {false, true}) {
        player.SetLoop(loop);
        for (double t : {0.0, 0.1, 0.35, 4.0, 1e6}) {
            player.time = t;
            D3DXMATRIX m;
            float fov = 0.0f;
            ASSERT_TRUE(player.Evaluate(&m, &fov));
            EXPECT_FLOAT_EQ(m._41, 3);
            EXPECT_FLOAT_EQ(m._42, 4);
            EXPECT_FLOAT_EQ(m._43, 5);
            EXPECT_FLOAT_EQ(fov, 0.9f);
        }
    }
    ASSERT_TRUE(player.Load("three.trk"));
    // At rate 2 the last key sits at 1.0 s. A time of 1.5 gives index 3, one past the last, and
    // must hold key 2 just as 100 s does.
    for (double t : {1.5, 3.25, 100.0}) {
        player.time = t;
        D3DXMATRIX m;
        float fov = 0.0f;
        ASSERT_TRUE(player.Evaluate(&m, &fov));
        EXPECT_FLOAT_EQ(m._41, 7) << t;
        EXPECT_FLOAT_EQ(fov, 0.3f) << t;
    }
}

TEST_F(TrackPlayerTest, AdvanceStopsAtTheEndOrWrapsWhenLooping) {
    add("three.trk", track_bytes(2, {at(0, 0, 0), at(1, 0, 0), at(7, 0, 0)}));
    camera_track_player_c player;
    // An empty player has nothing to play, and the failed load after it must not be taken for a
    // track.
    EXPECT_FALSE(player.Play());
    EXPECT_FALSE(player.Load("absent.trk"));
    ASSERT_TRUE(player.Load("three.trk"));
    EXPECT_FALSE(player.IsPlaying());
    // Three keys at rate 2 last 3 / 2 s, not 2 / 2: the last key is held for one interval of its
    // own.
    EXPECT_DOUBLE_EQ(player.Duration(), 1.5);
    player.Advance(1.0);  // not playing: the time stays
    EXPECT_EQ(player.time, 0.0);
    ASSERT_TRUE(player.Play());
    player.Advance(1.0);  // floor(2 x 1.0) = 2 < 3
    EXPECT_TRUE(player.IsPlaying());
    player.Advance(0.5);  // floor(2 x 1.5) = 3
    EXPECT_FALSE(player.IsPlaying());
    // Stopping leaves the time at the end, so the track must be rewound before it is played again.
    EXPECT_DOUBLE_EQ(player.time, 1.5);

    player.Rewind();
    player.SetLoop(true);
    ASSERT_TRUE(player.Play());
    // A looping track has no end, which is expressed by the largest double.
    EXPECT_EQ(player.Duration(), std::numeric_limits<double>::max());
    player.Advance(1.0);
    player.Advance(1.25);  // 2.25 wraps to 0.75
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_NEAR(player.time, 0.75, 1e-12);
    // Looping wraps the key indices: just before the end, key 2 blends into key 0.
    player.time = 1.25;  // f = 2.5: i1 = 2, i2 = 0
    D3DXMATRIX m;
    float fov = 0.0f;
    ASSERT_TRUE(player.Evaluate(&m, &fov));
    // The outer neighbours wrap as well: the four keys are 1, 2, 0 and 1, with x of 1, 7, 0 and 1.
    // That gives 61 / 16 = 3.8125.
    EXPECT_NEAR(m._41, (-1.0f + 9 * 7 + 9 * 0 - 1) / 16, 1e-5f);

    // Clearing both stops the player and drops the track, so evaluation fails from here on.
    player.Clear();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(player.Evaluate(&m, &fov));
    EXPECT_TRUE(player.name.empty());
}

TEST_F(TrackPlayerTest, GameUiPauseHoldsAdvance) {
    add("three.trk", track_bytes(2, {at(0, 0, 0), at(1, 0, 0), at(7, 0, 0)}));
    camera_track_player_c player;
    ASSERT_TRUE(player.Load("three.trk"));
    ASSERT_TRUE(player.Play());
    facts.with_ui = true;
    facts.ui.pause_flags = 0x4;
    player.Advance(0.5);
    // A pause holds the time but does not stop the player: once the flags are gone, Advance goes
    // on without another Play.
    EXPECT_EQ(player.time, 0.0);
    facts.ui.pause_flags = 0;
    player.Advance(0.5);
    EXPECT_EQ(player.time, 0.5);
    // Pause flags without a game UI do not count.
    facts.with_ui = false;
    facts.ui.pause_flags = 0x4;
    player.Advance(0.25);
    EXPECT_EQ(player.time, 0.75);
}

TEST_F(TrackPlayerTest, StartPointIsKeyZeroInTheFrame) {
    // The first key is given a rotation on purpose. The start point is its position alone, so this
    // quarter turn must not show in the result.
    key_s first = turned(1.5707964f);
    first.p[0] = 1, first.p[1] = 2, first.p[2] = 3;
    add("start.trk", track_bytes(10, {first, at(9, 9, 9)}));
    D3DXMATRIX frame;
    platform::D3DXMatrixTranslation(&frame, 100, 0, 0);
    Vec4_t out{};
    // The frame only shifts by 100 along x, so (1, 2, 3) becomes (101, 2, 3).
    ASSERT_TRUE(CameraTrackStartPoint("start.trk", frame, &out));
    EXPECT_NEAR(out.x, 101, 1e-4f);
    EXPECT_NEAR(out.y, 2, 1e-4f);
    EXPECT_NEAR(out.z, 3, 1e-4f);
    // A turned frame turns the start point about its origin.
    platform::D3DXMatrixRotationY(&frame, 1.5707964f);
    ASSERT_TRUE(CameraTrackStartPoint("start.trk", frame, &out));
    EXPECT_NEAR(out.x, 3, 1e-4f);  // row vectors: (x, z) becomes (z, -x)
    EXPECT_NEAR(out.z, -1, 1e-4f);
    EXPECT_FALSE(CameraTrackStartPoint("absent.trk", frame, &out));
}

}  // namespace
