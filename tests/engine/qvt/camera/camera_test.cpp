/*
 * Checks Camera_c by itself and the two limit classes that alter its view matrix. Most camera
 * tests set a target with a fade time, step the clock with Update, then read the fader values or
 * the matrix from GetViewMatrix; a fade time of 0.0 takes effect without an Update. Expected views
 * come from GLM's left-handed look-at, or the view is inverted to get back the eye and axes. The
 * camera reads the globals g_r_aspect and g_currentEngineWorld, so a test must set them before the
 * call that uses them.
 */
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_limits.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_world.h"

#include "camera_test_util.h"

#include <cmath>
#include <string>

using namespace camera_test;

namespace {


TEST(Camera, DefaultsGiveTheIdentityViewAndTheStatedProjection) {
    g_r_aspect = 1.5f;
    Camera_c camera("main");
    D3DXMATRIX view;
    camera.GetViewMatrix(&view);
    EXPECT_TRUE(platform::D3DXMatrixIsIdentity(&view));
    float p[4];
    camera.GetProjectionParams(p);
    EXPECT_EQ(p[0], 300.0f);
    EXPECT_EQ(p[1], 0.15f);
    // Compares the bit pattern, so the default field of view must match to the last bit.
    std::uint32_t fovBits;
    std::memcpy(&fovBits, &p[2], 4);
    EXPECT_EQ(fovBits, 0x3FC90FDBu);
    EXPECT_EQ(p[3], 1.5f);  // taken from r_aspect when made
    EXPECT_EQ(camera.ZoomFader().value, 1.0f);
    EXPECT_STREQ(Camera_c(nullptr).GetName(), "");
}

TEST(Camera, LongNamesKeepThirtyOneCharacters) {
    const std::string name(40, 'k');
    Camera_c camera(name.c_str());
    EXPECT_EQ(std::string(camera.GetName()), name.substr(0, 31));
}

TEST(Camera, PositionIsTheFadeTargetAndCurrentPositionWhereTheEyeIs) {
    Camera_c camera("c");
    // The w of 0 passed in is not kept: target, current position and rate all read back w = 1.
    // After 0.5 s of a 2 s fade a quarter of the way is done, so x is 10 * 0.25 = 2.5 and z is -4
    // * 0.25 = -1, while the rate is 10 / 2 = 5 per second.
    camera.SetPosition({10.0f, 0.0f, -4.0f, 0.0f}, 2.0);
    camera.Update(0.5);
    Vec4_t target, current, rate;
    camera.GetPosition(&target);
    camera.GetCurrentPosition(&current);
    camera.GetPositionRate(&rate);
    EXPECT_EQ(target.x, 10.0f);
    EXPECT_EQ(target.z, -4.0f);
    EXPECT_EQ(target.w, 1.0f);
    EXPECT_FLOAT_EQ(current.x, 2.5f);
    EXPECT_FLOAT_EQ(current.z, -1.0f);
    EXPECT_EQ(current.w, 1.0f);
    EXPECT_FLOAT_EQ(rate.x, 5.0f);
    EXPECT_EQ(rate.w, 1.0f);
}

TEST(Camera, ProjectionShiftEasesFromItsStartToItsTarget) {
    Camera_c camera("c");
    const float target[2] = {0.5f, -1.0f};
    camera.SetProjectionShift(target, 1.0);
    camera.Update(0.5);
    EXPECT_EQ(camera.GetProjectionShift()[0], 0.0f);  // the first update stays at the start
    // Time counts from the first update, so this second one stands at 0.5 of 1.0 s and gives half
    // of each target. The position fade differs: it already moves on its first update.
    camera.Update(0.5);
    EXPECT_FLOAT_EQ(camera.GetProjectionShift()[0], 0.25f);
    EXPECT_FLOAT_EQ(camera.GetProjectionShift()[1], -0.5f);
    camera.Update(0.5);
    EXPECT_EQ(camera.GetProjectionShift()[0], 0.5f);
    EXPECT_EQ(camera.GetProjectionShift()[1], -1.0f);
    // Over: later updates leave it.
    camera.Update(0.5);
    EXPECT_EQ(camera.GetProjectionShift()[0], 0.5f);
}

TEST(Camera, OrientationFadesDirectionAndUpToTheRotationRows) {
    Camera_c camera("c");
    const float yaw = 0.7f, pitch = -0.3f, roll = 0.2f;
    camera.SetOrientation(yaw, pitch, roll, 1.0);
    // One step of the full fade time lands exactly on the target, which lets the checks below use
    // exact equality.
    camera.Update(1.0);
    D3DXMATRIX r;
    platform::D3DXMatrixRotationYawPitchRoll(&r, yaw, pitch, roll);
    const Vec4_t& d = camera.DirectionFader().value;
    const Vec4_t& u = camera.UpFader().value;
    // With row vectors, row 3 of the rotation is the turned z axis, the look direction, and row 2
    // is the turned y axis, the up vector.
    EXPECT_EQ(d.x, r._31);
    EXPECT_EQ(d.y, r._32);
    EXPECT_EQ(d.z, r._33);
    EXPECT_EQ(d.w, 1.0f);
    EXPECT_EQ(u.x, r._21);
    EXPECT_EQ(u.y, r._22);
    EXPECT_EQ(u.z, r._23);
    // The view agrees with GLM's left-handed look-at from the same vectors.
    camera.SetPosition({1, 2, 3, 1}, 0.0);
    D3DXMATRIX view;
    camera.GetViewMatrix(&view);
    ExpectMatrixNear(view, FromGlm(GlmView({1, 2, 3}, {r._31, r._32, r._33}, {r._21, r._22, r._23})), 1e-5f);
}

TEST(Camera, PitchOffsetTiltsTheLookDirection) {
    Camera_c camera("c");  // looking along +z: acos(0) = pi/2
    camera.SetPitchOffset(-0.25f);
    D3DXMATRIX view;
    camera.GetViewMatrix(&view);
    // The offset is added to the angle from the y axis: cos(pi/2 - 0.25) is about 0.247, so a
    // negative offset looks upward. Only y is replaced and z stays 1; the look-at normalizes the
    // result.
    const glm::vec3 n{0.0f, std::cos(kPi / 2 - 0.25f), 1.0f};
    ExpectMatrixNear(view, FromGlm(glm::lookAtLH(glm::vec3(0), n, glm::vec3(0, 1, 0))), 1e-5f);
}

TEST(Camera, ShakeAngleRollsTheViewAndZeroLeavesItBitIdentical) {
    Camera_c camera("c");
    camera.SetPosition({3, 4, -5, 1}, 0.0);
    camera.SetDirection({-1, -0.5f, 2, 1}, 0.0);
    D3DXMATRIX plain, shaken;
    camera.GetViewMatrix(&plain);
    camera.SetShakeAngle(0.0f);
    camera.GetViewMatrix(&shaken);
    EXPECT_EQ(std::memcmp(plain.f, shaken.f, sizeof plain.f), 0);

    camera.SetShakeAngle(0.1f);
    camera.GetViewMatrix(&shaken);
    // The same eye and view axis, the image turned about it.
    D3DXMATRIX wp, ws;
    platform::D3DXMatrixInverse(&wp, nullptr, &plain);
    platform::D3DXMatrixInverse(&ws, nullptr, &shaken);
    // In the inverted view, elements 12 to 14 are the eye and 8 to 10 the view axis; neither may
    // move under a roll.
    for (int i : {12, 13, 14, 8, 9, 10}) EXPECT_NEAR(wp.f[i], ws.f[i], 1e-5f);
    // The dot product of the two unit up rows is the cosine of the angle between them, here the
    // shake angle.
    const float cosUp = wp._21 * ws._21 + wp._22 * ws._22 + wp._23 * ws._23;
    EXPECT_NEAR(cosUp, std::cos(0.1f), 1e-5f);
}

class CameraWorldTest : public ::testing::Test {
protected:
    // The least world that can be made current: sizes and counts only.
    class SizedWorld : public SceneWorld_c {
    public:
        SizedWorld() : SceneWorld_c(16, 16, 16, 4) {}
        SceneTile_c* NewTile(std::int32_t, std::int32_t, std::int32_t) override { return nullptr; }
        void DeleteTile(SceneTile_c*) override {}
        void RemoveObject(SceneObject_c*) override {}
    };
    // Runs even when a test stops early, so no later test finds a world left current.
    void TearDown() override { g_currentEngineWorld = nullptr; }
};

TEST_F(CameraWorldTest, FarBecomesTheDiagonalOfTheCurrentEngineWorld) {
    Camera_c camera("c");
    camera.SetNearFar(0.5f, 123.0f);
    EXPECT_EQ(camera.GetFar(), 123.0f);  // no world
    SizedWorld* world = new SizedWorld;
    world->Setup(100, 1, 50);
    g_currentEngineWorld = world;
    camera.SetNearFar(0.5f, 123.0f);
    EXPECT_EQ(camera.GetNear(), 0.5f);
    // The world spans 100 * 16 = 1600 by 50 * 16 = 800, so far becomes about 1788.9 and the 123
    // passed in is ignored. The middle count of 1 adds nothing to the diagonal.
    EXPECT_FLOAT_EQ(camera.GetFar(), std::sqrt(1600.0f * 1600.0f + 800.0f * 800.0f));
    // Cleared before the reference is given up, so the global does not outlive it.
    g_currentEngineWorld = nullptr;
    world->ReleaseRef();
}

// ---- limits -------------------------------------------------------------------------

D3DXMATRIX ViewAt(glm::vec3 eye, glm::vec3 forward, glm::vec3 up = {0, 1, 0}) {
    return FromGlm(GlmView(eye, forward, up));
}

TEST(CameraLimits, SphereKeepsTheDistanceBetweenTheRadii) {
    const Vec4_t origin{0, 0, 0, 1};
    struct Case {
        float minR, maxR, distance, expected;
    };
    // The last case has its radii the wrong way round: with 10 and 5, a distance of 3 must end at
    // 5, not at 10.
    for (const Case& c : {Case{5, 10, 3, 5}, Case{5, 10, 12, 10}, Case{5, 10, 7, 7}, Case{10, 5, 3, 5}}) {
        CameraLimits_Sphere_c limit(&origin, c.minR, c.maxR);
        // The translation row is what the limit measures.
        D3DXMATRIX view;
        // (0.6, 0, -0.8) has length 1, so the row is exactly as long as the case's distance; 3
        // gives (1.8, 0, -2.4).
        platform::D3DXMatrixTranslation(&view, 0.6f * c.distance, 0.0f, -0.8f * c.distance);
        const D3DXMATRIX before = view;
        limit.ClampView(view);
        EXPECT_NEAR(std::sqrt(view._41 * view._41 + view._42 * view._42 + view._43 * view._43), c.expected, 1e-5f)
            << c.minR << ".." << c.maxR << " at " << c.distance;
        EXPECT_NEAR(view._41 / view._43, before._41 / before._43, 1e-6f);  // same line
        // A distance already in range must leave every bit of the matrix alone.
        if (c.distance == c.expected) {
            EXPECT_EQ(std::memcmp(view.f, before.f, sizeof view.f), 0);
        }
    }
}

TEST(CameraLimits, GameLimitTurnsDownToTheMinimumPitchKeepingTheHeading) {
    // The height band is far wider than the eye's height of 5 over ground at 0, so only the pitch
    // rule can act. The angle is given in degrees and stored in radians.
    CameraLimits_Game_c limit(20.0f, -1000.0f, 1000.0f, [](float, float) { return 0.0f; }, 0.0f);
    EXPECT_FLOAT_EQ(limit.minPitch, 20.0f * kPi / 180.0f);
    const glm::vec3 heading = glm::normalize(glm::vec3(1.0f, 0.0f, 2.0f));
    D3DXMATRIX view = ViewAt({0, 5, 0}, heading);
    limit.ClampView(view);
    const float a = 20.0f * kPi / 180.0f;
    // The unit heading is scaled by cos 20 and lowered by sin 20, which keeps the length at 1 and
    // the compass direction unchanged.
    const glm::vec3 expected = heading * std::cos(a) + glm::vec3(0, -std::sin(a), 0);
    ExpectMatrixNear(view, ViewAt({0, 5, 0}, expected), 1e-5f);

    // Already 30 degrees down: untouched.
    const float b = 30.0f * kPi / 180.0f;
    const glm::vec3 down = heading * std::cos(b) + glm::vec3(0, -std::sin(b), 0);
    view = ViewAt({0, 5, 0}, down);
    const D3DXMATRIX before = view;
    limit.ClampView(view);
    ExpectMatrixNear(view, before, 1e-5f);
}

TEST(CameraLimits, GameLimitKeepsTheEyeInItsBandAboveTheGround) {
    // The band is measured from the ground at 10, so the eye must stay between 12 and 60. Looking
    // 45 degrees down already satisfies the minimum pitch of 0.
    CameraLimits_Game_c limit(0.0f, 2.0f, 50.0f, [](float, float) { return 10.0f; }, 0.0f);
    const glm::vec3 forward = glm::normalize(glm::vec3(0.0f, -1.0f, 1.0f));
    struct Case {
        float y, expected;
    };
    for (const Case& c : {Case{5, 12}, Case{70, 60}, Case{30, 30}}) {
        D3DXMATRIX view = ViewAt({4, c.y, -3}, forward);
        limit.ClampView(view);
        D3DXMATRIX world;
        // The last row of the inverted view is the eye, which shows that only its height was
        // changed.
        platform::D3DXMatrixInverse(&world, nullptr, &view);
        EXPECT_NEAR(world._42, c.expected, 1e-4f) << c.y;
        EXPECT_NEAR(world._41, 4.0f, 1e-4f);
        EXPECT_NEAR(world._43, -3.0f, 1e-4f);
    }
}

TEST(CameraLimits, GameLimitDropsTheRollAndAttachedLimitsRunHeadFirst) {
    Camera_c camera("c");
    camera.SetPosition({0, 20, 0, 1}, 0.0);
    camera.SetDirection({0, -1, 1, 1}, 0.0);
    camera.SetUp({0.3f, 1, 0, 1}, 0.0);  // rolled
    D3DXMATRIX rolled;
    camera.GetViewMatrix(&rolled);
    // Pitch (45 degrees) and height (20) are both within this limit, so any change to the view
    // comes from removing the roll.
    camera.AddLimit(new CameraLimits_Game_c(10.0f, -100.0f, 100.0f, [](float, float) { return 0.0f; }, 0.0f));
    D3DXMATRIX view;
    camera.GetViewMatrix(&view);
    ExpectMatrixNear(view, ViewAt({0, 20, 0}, {0, -1, 1}), 1e-5f);
    // Shows that the roll was visible beforehand; otherwise the match above would prove nothing.
    EXPECT_GT(std::fabs(rolled._12 - view._12), 0.05f);

    // A sphere limit pushed later sits at the head and runs first; the game
    // limit then rebuilds the view from the moved translation row.
    const Vec4_t origin{0, 0, 0, 1};
    camera.AddLimit(new CameraLimits_Sphere_c(&origin, 0.0f, 1.0f));
    ASSERT_EQ(camera.GetLimits().size(), 2u);
    EXPECT_NE(dynamic_cast<CameraLimits_Sphere_c*>(camera.GetLimits()[0]), nullptr);
    camera.GetViewMatrix(&view);
    D3DXMATRIX expected = ViewAt({0, 20, 0}, {0, -1, 1});
    // The same limits applied by hand, sphere first: it shortens the translation row from length
    // 20 to 1, and the game limit then works from that result.
    CameraLimits_Sphere_c(&origin, 0.0f, 1.0f).ClampView(expected);
    CameraLimits_Game_c(10.0f, -100.0f, 100.0f, [](float, float) { return 0.0f; }, 0.0f).ClampView(expected);
    ExpectMatrixNear(view, expected, 1e-5f);
}

}  // namespace
