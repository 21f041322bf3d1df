/*
 * Drives the hero camera and the arena camera through a simulated keyboard and mouse, and checks
 * them against values worked out by hand. A test sets the fixture's facts and its core, feeds keys
 * or mouse movement, calls InputUpdate so that the input module takes them in, and then runs the
 * controller's Update with a chosen time step. Results are read from the controller's own fields
 * or from the position of its camera. The input module, the feed and the mouse sensitivity are
 * global, so the shared fixture sets them up and puts them back around each test. The last test
 * reaches the same controllers through the game camera port.
 */
#include "game/camera/game_controllers.h"

#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "game/camera/camera_records.h"
#include "game/camera/game_camera_install.h"
#include "game/core/arena_camera_params.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_core.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "platform/dinput/input_feed.h"
#include "tests/game/camera/camera_fixture.h"

#include <cmath>
#include <cstring>

namespace {

// Radians in one degree. The map parameters hold degrees (the lowest pitch is 15), while the
// controllers keep yaw, pitch and field of view in radians, so expected values are multiplied by
// this.
constexpr float kDeg = 0.017453292519943295f;

class ControllerTest : public camtest::CameraTest {
protected:
    // The devices and the client size go into the feed before the input module initialises, and
    // one InputUpdate then runs before the test feeds anything of its own.
    void SetUp() override {
        camtest::CameraTest::SetUp();
        platform::InputFeed::instance().reset();
        platform::InputFeed::instance().addKeyboard();
        platform::InputFeed::instance().addMouse(u"Mouse", 3);
        platform::InputFeed::instance().setClientSize(800, 600);
        ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
        InputUpdate();
        saved_sens_ = g_cl_mouse_sens;
        // Pinned to 1 so that a sensitivity left by other code cannot scale the mouse movement in
        // these tests; TearDown writes the saved value back.
        g_cl_mouse_sens = 1.0f;
        // The hero camera takes its first look-at point from here, which is why tests expect x 10
        // and z 20.
        core->hero_spot[0] = 10, core->hero_spot[1] = 0, core->hero_spot[2] = 20, core->hero_spot[3] = 1;
    }
    // Undoes SetUp in reverse, with the base fixture last. GoogleTest runs this even when the
    // assertion in SetUp failed, hence the check that the input module was initialised at all.
    void TearDown() override {
        g_cl_mouse_sens = saved_sens_;
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        platform::InputFeed::instance().reset();
        camtest::CameraTest::TearDown();
    }
    static platform::InputFeed& feed() { return platform::InputFeed::instance(); }
    // Takes a DirectInput key code, such as 0xC8 for the up arrow. A key stays down until it is
    // released here, and the controllers see either change only after the next InputUpdate.
    static void key(unsigned dik, bool down) { down ? feed().keyDown(dik) : feed().keyUp(dik); }
    // The hero camera on an active camera "default".
    CamCtl_LookAtLocalHero_c* hero_camera() {
        auto* camera = new Camera_c("default");
        // This controller receives its camera at construction, so no SetController call is needed.
        // The tests keep plain pointers to both and never delete them; CameraResetAll clears the
        // cameras between cases.
        auto* hero = new CamCtl_LookAtLocalHero_c(camera);
        EXPECT_TRUE(CameraAdd(camera));
        EXPECT_TRUE(CameraActivate("default", 0.0));
        return hero;
    }
    // Unlike the hero controller, this one is built without a camera and has to be attached with
    // SetController before the camera is added and activated.
    CamCtl_Arena_c* arena_camera() {
        auto* camera = new Camera_c("default");
        auto* arena = new CamCtl_Arena_c;
        camera->SetController(arena);
        EXPECT_TRUE(CameraAdd(camera));
        EXPECT_TRUE(CameraActivate("default", 0.0));
        return arena;
    }
    // The pitch the eye sits at over the look-at point.
    static float eye_pitch(const CamCtl_LookAtLocalHero_c& hero, const float* eye) {
        // Inverts eye height = look-at height + add_height + dist * sin(pitch). With dist 18 and
        // an eye 9 above the raised point, asin(9 / 18) gives 30 degrees, returned in radians. The
        // distance must not be zero.
        return std::asin((eye[1] - hero.look_at.y - hero.params.add_height) / hero.params.dist);
    }
    static Vec4_t camera_position(CamCtl_c& c) {
        Vec4_t p{};
        c.GetCamera()->GetPosition(&p);
        return p;
    }

    float saved_sens_ = 1.0f;
};

// ---- the hero camera -----------------------------------------------------------------------

TEST_F(ControllerTest, HeroCameraStartsFromTheParametersAndTheHero) {
    CamCtl_LookAtLocalHero_c* hero = hero_camera();
    EXPECT_FLOAT_EQ(hero->params.dist, 18.0f);
    EXPECT_FLOAT_EQ(hero->pitch, 40.0f * kDeg);
    EXPECT_EQ(hero->yaw, 0.0f);
    EXPECT_FLOAT_EQ(hero->GetCamera()->FovFader().value, 50.0f * kDeg);
    EXPECT_FLOAT_EQ(hero->GetCamera()->GetNear(), 3.0f);
    EXPECT_FLOAT_EQ(hero->look_at.x, 10.0f);
    EXPECT_FLOAT_EQ(hero->look_at.z, 20.0f);
    EXPECT_EQ(hero->GetKind(), 0);
    // This controller refuses a scripted move, whatever the arguments.
    EXPECT_FALSE(hero->MoveTo(nullptr, nullptr, 0.0));
}

TEST_F(ControllerTest, RestoreStateTakesParametersAnglesAndAFieldOfViewAboveOneDegree) {
    CamCtl_LookAtLocalHero_c* hero = hero_camera();
    // The layout is the map parameters first, starting with the distance, then yaw, pitch and
    // field of view in the last three places. The final 0.017 is about 0.97 degrees, just under
    // the limit of one degree, so the camera keeps its 50 degrees.
    float state[15] = {9, 30, 45, 15, 90, 90, 2, 4, 18, 3, 90, 50, 0.7f, 0.4f, 0.017f};
    hero->RestoreState(state);
    EXPECT_EQ(hero->params.dist, 9.0f);
    EXPECT_EQ(hero->params.add_height, 2.0f);
    EXPECT_EQ(hero->yaw, 0.7f);
    EXPECT_EQ(hero->pitch, 0.4f);
    EXPECT_FLOAT_EQ(hero->GetCamera()->FovFader().value, 50.0f * kDeg);  // one degree or less: kept
    // About 34 degrees, well above the limit, so this time the field of view is taken over.
    state[14] = 0.6f;
    hero->RestoreState(state);
    EXPECT_EQ(hero->GetCamera()->FovFader().value, 0.6f);
    // WriteState gives the same 15 floats back.
    std::vector<std::uint8_t> bytes;
    hero->WriteState(bytes);
    ASSERT_EQ(bytes.size(), 60u);
    float back[15];
    std::memcpy(back, bytes.data(), sizeof back);
    // Compared exactly, since saving and restoring must not alter a single float. The array still
    // holds the 0.6 of the second restore in its last place.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(back[i], state[i]) << i;
}

TEST_F(ControllerTest, ZoomNeedsAGameUiAndABuyFormStopsOnlyTheWheel) {
    struct Case {
        bool ui, buy;
        int wheel;
        unsigned key;
        int sign;  // of the change of DIST
    };
    // Without a game UI neither the wheel nor the Home key (0xC7) zooms. With one, a wheel step of
    // +120 brings the camera closer, and an open buy form stops that but leaves Home moving out
    // and End (0xCF) moving in.
    for (const Case& c : {Case{false, false, 120, 0, 0}, Case{false, false, 0, 0xC7, 0}, Case{true, false, 120, 0, -1},
                          Case{true, true, 120, 0, 0}, Case{true, true, 0, 0xC7, +1}, Case{true, true, 0, 0xCF, -1}}) {
        SCOPED_TRACE(::testing::Message() << c.ui << c.buy << c.wheel << c.key);
        facts.with_ui = c.ui;
        facts.buy_form = c.buy;
        CamCtl_LookAtLocalHero_c* hero = hero_camera();
        // Ten lies well inside the default range of 4 to 18, so clamping cannot hide or shorten a
        // change.
        hero->params.dist = 10.0f;
        if (c.wheel != 0) feed().mouseWheel(c.wheel);
        if (c.key != 0) key(c.key, true);
        InputUpdate();
        hero->Update(0.5);
        if (c.key != 0) key(c.key, false);
        // Lets the input module see the release; otherwise the key would still count as held in
        // the next row.
        InputUpdate();
        const float change = hero->params.dist - 10.0f;
        if (c.sign == 0) EXPECT_EQ(change, 0.0f);
        // Keys zoom at 2 units a second, so half a second gives exactly 1: Home goes from 10 to 11
        // and End from 10 to 9. For the wheel only the direction is checked.
        if (c.sign > 0) EXPECT_FLOAT_EQ(change, 2.0f * 0.5f);
        if (c.sign < 0) EXPECT_LT(change, 0.0f);
        if (c.key == 0xCF) EXPECT_FLOAT_EQ(change, -1.0f);
        // Drops this row's camera, as the next row builds its own under the same name.
        CameraResetAll();
    }
}

TEST_F(ControllerTest, DistanceClampsLowerLastAndPitchLimitsFollowTheDistance) {
    CamCtl_LookAtLocalHero_c* hero = hero_camera();
    hero->params.dist_min = 20.0f;  // above DIST_MAX 18
    // With the limits crossed, the order of clamping shows: 30 is first cut to the maximum of 18,
    // then lifted to the minimum of 20. The other order would end at 18.
    hero->SetDistance(30.0f);
    EXPECT_EQ(hero->params.dist, 20.0f);
    hero->Update(0.0);
    EXPECT_EQ(hero->params.dist, 20.0f);

    hero->params = map_camera_params_s{};
    hero->params.dist = hero->params.dist_min;  // t = 0: the DOWN values
    float lo = 0, hi = 0;
    hero->PitchLimits(lo, hi);
    EXPECT_FLOAT_EQ(lo, 15.0f * kDeg);
    EXPECT_FLOAT_EQ(hi, 90.0f * kDeg);
    // Below the lower limit of 15 degrees. PitchLimits only reports the range; it is Update that
    // brings the pitch back into it.
    hero->pitch = 5.0f * kDeg;
    hero->Update(0.0);
    EXPECT_FLOAT_EQ(hero->pitch, 15.0f * kDeg);
    hero->params.dist = hero->params.dist_max;  // t = 1 - 4/18 short of the UP values
    hero->PitchLimits(lo, hi);
    // The blend factor is (dist - dist_min) / dist_max, not divided by the span, so at the far end
    // it is 14 / 18 = 0.778. The lower limit becomes 15 + 0.778 * 30 = 38.3 degrees and never
    // quite reaches 45.
    EXPECT_FLOAT_EQ(lo, (15.0f + (1.0f - 4.0f / 18.0f) * 30.0f) * kDeg);
}

TEST_F(ControllerTest, RightDragTurnsAndAPressOverABlockingFormBlocksUntilReleased) {
    facts.with_ui = true;
    facts.opts.map_camera_sens_x = 0.5f;
    facts.map_form = true;
    CamCtl_LookAtLocalHero_c* hero = hero_camera();
    InputDeviceMouse_c* mouse = InputGetMouse();
    // Moves the mouse, runs one update and returns the change of yaw with the movement the mouse
    // device accumulated. Measuring that movement keeps the test independent of how pixels are
    // scaled, and the zero time step leaves out everything that turns with time.
    const auto drag = [&](int dx) {
        const float before = mouse->GetAccumulated().x;
        feed().mouseMove(dx, 0);
        InputUpdate();
        const float moved = mouse->GetAccumulated().x - before;
        const float yaw0 = hero->yaw;
        hero->Update(0.0);
        return std::pair<float, float>(hero->yaw - yaw0, moved);
    };
    feed().mouseButton(1, true);
    facts.auto_request = true;
    auto [turn, moved] = drag(30);
    EXPECT_NE(moved, 0.0f);
    // The turn is movement times a fixed factor times the player's horizontal sensitivity. An
    // accumulated movement of 30 would give 30 * 0.06666 * 0.5, about 1 radian.
    EXPECT_FLOAT_EQ(turn, moved * 0.06666f * 0.5f);
    EXPECT_FALSE(facts.auto_request);  // rotating clears the automatic turn
    feed().mouseButton(1, false);
    // Runs an update with the button up, so that the controller notices the release and takes the
    // next press as a new one.
    drag(0);

    facts.blocking = true;
    feed().mouseButton(1, true);
    // Whether a drag may turn the camera is settled when the button goes down. This press began
    // over the form, so it stays without effect even after the form has gone, until the button is
    // released.
    EXPECT_EQ(drag(30).first, 0.0f);
    facts.blocking = false;  // the form went, the button is still down
    EXPECT_EQ(drag(30).first, 0.0f);
    feed().mouseButton(1, false);
    drag(0);
    feed().mouseButton(2, true);  // the middle button turns too
    EXPECT_NE(drag(30).first, 0.0f);
    // Unlike the form, this lock also stops a drag that is already under way.
    facts.building_lock = true;
    EXPECT_EQ(drag(30).first, 0.0f);
    feed().mouseButton(2, false);
}

TEST_F(ControllerTest, CollisionRaisesThePitchByBisectionToTheFirstFreePitch) {
    facts.with_ui = true;
    facts.eye_radius = 2.5f;
    CamCtl_LookAtLocalHero_c* hero = hero_camera();
    hero->look_at = {10, 0, 20, 1};
    hero->pitch = 20.0f * kDeg;
    // Stands in for the world: an eye below 30 degrees collides, a higher one is free. It reads
    // the hero's current look-at point and distance through the captured pointer, so the hero must
    // outlive it.
    facts.collides = [hero](const float* eye) { return eye_pitch(*hero, eye) < 30.0f * kDeg; };
    const float limit = 80.0f * kDeg;
    Vec4_t eye = hero->PlaceEye(hero->look_at, limit, true);
    EXPECT_GT(facts.eye_tests, 1);
    // Halving the 60 degrees between 20 and 80 down to 0.1 takes ten steps, as 60 / 1024 is 0.06.
    // The bound of 64 therefore leaves ample room and only catches a search that does not settle.
    EXPECT_LE(facts.eye_tests, 64);
    EXPECT_EQ(facts.last_radius, 2.5f);
    // The search stops with a 0.1-degree interval round the first free
    // pitch; the pitch may hold the interval's next midpoint.
    EXPECT_NEAR(hero->pitch, 30.0f * kDeg, 0.1f * kDeg);
    (void)eye;

    // A limit that collides too: the search ends at the limit's eye.
    facts.collides = [](const float*) { return true; };
    // PlaceEye changes the pitch it starts from, so the start is set again before each search,
    // along with the count of tests.
    hero->pitch = 20.0f * kDeg;
    facts.eye_tests = 0;
    eye = hero->PlaceEye(hero->look_at, limit, true);
    const float at[4] = {eye.x, eye.y, eye.z, eye.w};
    EXPECT_NEAR(eye_pitch(*hero, at), limit, 0.2f * kDeg);
    EXPECT_LE(facts.eye_tests, 64);

    // A free start is tested once and kept.
    facts.collides = [](const float*) { return false; };
    hero->pitch = 20.0f * kDeg;
    facts.eye_tests = 0;
    hero->PlaceEye(hero->look_at, limit, true);
    EXPECT_EQ(facts.eye_tests, 1);
    EXPECT_EQ(hero->pitch, 20.0f * kDeg);
}

TEST_F(ControllerTest, UpdateSearchesOnChangesAndClosedInputNeverRaisesThePitch) {
    facts.with_ui = true;
    CamCtl_LookAtLocalHero_c* hero = hero_camera();
    // The short distance matters: at 18 the lower pitch limit would be 38.3 degrees, already above
    // the colliding zone, and the search would have nothing to do.
    hero->params.dist = hero->params.dist_min;  // pitch limits 15..90 degrees
    hero->pitch = 20.0f * kDeg;
    facts.collides = [hero](const float* eye) { return eye_pitch(*hero, eye) < 30.0f * kDeg; };
    // The hero moved: the look-at point follows and the eye is searched.
    core->hero_spot[0] = 40.0f;
    hero->Update(0.1);
    EXPECT_GT(facts.eye_tests, 0);
    EXPECT_NEAR(hero->pitch, 30.0f * kDeg, 0.1f * kDeg);
    // Only the direction is checked, because the look-at point need not arrive at the new spot of
    // 40 within one step.
    EXPECT_GT(hero->look_at.x, 10.0f);
    Vec4_t eye = camera_position(*hero);
    const float at[4] = {eye.x, eye.y, eye.z, eye.w};
    // The eye placed on the camera and the stored pitch have to agree after the search, not just
    // the pitch alone.
    EXPECT_NEAR(eye_pitch(*hero, at), hero->pitch, 1e-3f);

    facts.locked = true;
    hero->pitch = 20.0f * kDeg;
    core->hero_spot[0] = 80.0f;
    hero->Update(0.1);
    // The eye at 20 degrees still collides, yet the pitch stays: while input is locked the camera
    // follows the hero without the search raising it.
    EXPECT_EQ(hero->pitch, 20.0f * kDeg);
    EXPECT_EQ(core->flags & 0x10, 0x10u);  // no hero atom
}

TEST_F(ControllerTest, AutoTurnAtOnceOrAfterAWaitAtOneRadianASecond) {
    facts.with_ui = true;
    facts.map_form = true;
    facts.mover = true;
    facts.speed = 1.0f;
    CamCtl_LookAtLocalHero_c* hero = hero_camera();
    facts.heading = 1.0f;
    facts.opts.AutoCamera = 1;
    facts.auto_request = true;
    hero->Update(0.1);
    // Mode 1 turns in a single update. The camera belongs behind the hero, at heading plus pi: 1 +
    // 3.14 = 4.14, kept below a full turn.
    EXPECT_FLOAT_EQ(hero->yaw, std::fmod(1.0f + 3.1415927f, 6.2831854820251465f));

    facts.opts.AutoCamera = 2;
    hero->yaw = 0.0f;
    facts.heading = 3.1415927f - 1.0f;  // behind the hero lies at -1
    // Fifteen steps of 0.1 only use up the wait; the sixteenth is the first that may turn.
    for (int i = 0; i < 15; ++i) hero->Update(0.1);
    EXPECT_EQ(hero->yaw, 0.0f);  // 1.5 s of waiting
    hero->Update(0.1);
    // The turn goes the shorter way round, backwards toward -1, at one radian a second, hence -0.1
    // for a step of 0.1.
    EXPECT_NEAR(hero->yaw, -0.1f, 1e-6f);  // at most dt
    // About nine more steps are enough. The bound of 100 ends the loop if the request is never
    // cleared, and the check after it then fails.
    for (int i = 0; i < 100 && facts.auto_request; ++i) hero->Update(0.1);
    EXPECT_FALSE(facts.auto_request);
    EXPECT_LT(std::fabs(hero->yaw + 1.0f), 0.1f);

    // Walking at the camera (more than 120 degrees): the heading itself.
    hero->yaw = 0.0f;
    // Already past the wait, so the next update turns at once.
    hero->auto_timer = 2.0;
    facts.heading = 0.2f;  // behind: 0.2 + pi, a turn of about 3.3
    facts.auto_request = true;
    hero->Update(0.1);
    // The sign tells the two goals apart. Behind the hero lies 3.34, which the shorter way round
    // is a turn of -2.94, about 168 degrees backwards. Beyond 120 degrees the goal is the heading
    // of 0.2 instead, so the yaw must grow.
    EXPECT_GT(hero->yaw, 0.0f);
    EXPECT_LE(hero->yaw, 0.1f + 1e-6f);

    // The mover stops: the request goes.
    facts.speed = 0.0f;
    hero->Update(0.1);
    EXPECT_FALSE(facts.auto_request);
    // AutoCamera 0 resets the wait.
    facts.opts.AutoCamera = 0;
    facts.auto_request = true;
    hero->Update(0.1);
    EXPECT_EQ(hero->auto_timer, 0.0);
}

// ---- the battle camera ---------------------------------------------------------------------

class ArenaCameraTest : public ControllerTest {
protected:
    // Gives an arena camera placed for a battle centred at (100, 0, 100). Bounds and speeds have
    // to be in the parameters before ArenaCameraApply, which hands them to the controller; the
    // small values make the clamps easy to reach.
    CamCtl_Arena_c* placed() {
        CamCtl_Arena_c* arena = arena_camera();
        params.w_bound = 5.0f;
        params.h_bound = 3.0f;
        params.w_speed = 2.0f;
        params.h_speed = 4.0f;
        ArenaCameraApply(params, {100, 0, 100, 1}, arena->GetCamera(), arena, false);
        return arena;
    }
    // Kept in the fixture so that a test can compare the controller with the values it was given,
    // or change some and apply them again.
    arena_camera_params_s params;
};

TEST_F(ArenaCameraTest, ApplySetsHomeValuesAndPlacesTheActiveCamera) {
    CamCtl_Arena_c* arena = placed();
    const Vec4_t d = GameCameraForward(params.yaw, params.pitch);
    // The parameters give a position and a view direction, while the controller works from the
    // point looked at. That point lies dist along the view direction from the position.
    EXPECT_FLOAT_EQ(arena->target.x, 100 + params.pos[0] + params.dist * d.x);
    EXPECT_FLOAT_EQ(arena->target.y, params.pos[1] + params.dist * d.y);
    EXPECT_EQ(arena->home_dist, params.dist);
    EXPECT_EQ(arena->home_yaw, params.yaw);
    EXPECT_EQ(arena->w_speed, 2.0f);
    // The pre variant: the home values are the pre ones.
    params.pre_yaw = 0.1f;
    params.pre_dist = 20.0f;
    ArenaCameraApply(params, {100, 0, 100, 1}, arena->GetCamera(), arena, true);
    EXPECT_EQ(arena->yaw, 0.1f);
    EXPECT_EQ(arena->home_yaw, 0.1f);
    // The allowed yaw range stays centred on the normal yaw although the camera starts from the
    // pre yaw.
    EXPECT_EQ(arena->yaw_centre, params.yaw);
    EXPECT_EQ(arena->dist, 20.0f);
    // Without a camera: the active one is placed, and dist re-derived.
    arena->dist = 1.0f;
    ArenaCameraApply(params, {100, 0, 100, 1}, nullptr, nullptr, false);
    const Vec4_t eye = camera_position(*arena);
    EXPECT_FLOAT_EQ(eye.y, 1024.0f);
    EXPECT_FLOAT_EQ(arena->GetCamera()->FovFader().value, params.fov);
    EXPECT_FLOAT_EQ(arena->GetCamera()->GetNear(), params.z_near);
    const float dx = arena->target.x - eye.x, dy = arena->target.y - eye.y, dz = arena->target.z - eye.z;
    // The distance of 1 set above must be gone, replaced by the true length between the placed eye
    // and the target.
    EXPECT_FLOAT_EQ(arena->dist, std::sqrt(dx * dx + dy * dy + dz * dz));
}

TEST_F(ArenaCameraTest, YawPitchAndDistanceStayInTheirRanges) {
    CamCtl_Arena_c* arena = placed();
    arena->yaw = 1.0f;
    arena->pitch = 2.0f;
    arena->dist = 100.0f;
    // A zero time step clamps without moving anything else. All three values start above their
    // ranges here and below them in the second round.
    arena->Update(0.0);
    EXPECT_FLOAT_EQ(arena->yaw, params.yaw + params.delta_yaw);
    EXPECT_FLOAT_EQ(arena->pitch, params.max_pitch);
    EXPECT_FLOAT_EQ(arena->dist, params.max_dist);
    arena->yaw = -1.0f;
    arena->pitch = -1.0f;
    arena->dist = 0.0f;
    arena->Update(0.0);
    EXPECT_FLOAT_EQ(arena->yaw, params.yaw - params.delta_yaw);
    EXPECT_FLOAT_EQ(arena->pitch, params.min_pitch);
    EXPECT_FLOAT_EQ(arena->dist, params.min_dist);
    facts.opts.cl_uncam = true;
    arena->yaw = 4.0f;
    arena->Update(0.0);
    // With cl_uncam the yaw range is lifted and the angle is only wrapped: 4 lies beyond pi, so a
    // full turn is taken off and -2.28 remains.
    EXPECT_FLOAT_EQ(arena->yaw, 4.0f - 6.2831854820251465f);
}

// A blocking form of the game UI takes the buttons and the wheel from the
// battle camera; without a game UI nothing blocks.
TEST_F(ArenaCameraTest, ABlockingFormTakesTheButtonsAndTheWheel) {
    facts.opts.cl_uncam = true;  // no yaw range in the way
    struct Case {
        bool ui, blocking, moves;
    };
    for (const Case& c : {Case{true, true, false}, Case{true, false, true}, Case{false, true, true}}) {
        SCOPED_TRACE(::testing::Message() << c.ui << c.blocking);
        facts.with_ui = c.ui;
        facts.blocking = c.blocking;
        CamCtl_Arena_c* arena = placed();
        // Settles the freshly placed camera first, so that any later difference comes from the
        // mouse alone.
        arena->Update(0.0);
        const float yaw0 = arena->yaw, dist0 = arena->dist;
        feed().mouseButton(1, true);
        feed().mouseMove(30, 0);
        feed().mouseWheel(120);
        InputUpdate();
        arena->Update(0.01);
        // Released and polled here so that the next row begins with the button up.
        feed().mouseButton(1, false);
        InputUpdate();
        EXPECT_EQ(arena->yaw != yaw0, c.moves);
        EXPECT_EQ(arena->dist != dist0, c.moves);
        CameraResetAll();
    }
}

TEST_F(ArenaCameraTest, ArrowsPanBySpeedWithinTheBoundsAndHomeRestores) {
    CamCtl_Arena_c* arena = placed();
    const Vec4_t start = arena->target;
    // yaw 0: forward on the ground is +z, right is +x.
    key(0xC8, true);
    InputUpdate();
    // The up arrow pans at h_speed: 4 * 0.5 = 2. The second step would reach 4 and is held at 3.
    arena->Update(0.5);
    EXPECT_FLOAT_EQ(arena->target.z, start.z + 2.0f);
    arena->Update(0.5);  // clamped at h_bound 3
    EXPECT_FLOAT_EQ(arena->target.z, start.z + 3.0f);
    key(0xC8, false);
    key(0xCB, true);
    InputUpdate();
    arena->Update(0.5);
    // Sideways panning uses w_speed, 2 * 0.5 = 1, and stays inside its bound of 5.
    EXPECT_FLOAT_EQ(arena->target.x, start.x - 1.0f);
    key(0xCB, false);
    // Speeds of 0: nothing moves.
    arena->w_speed = arena->h_speed = 0.0f;
    key(0xCD, true);
    InputUpdate();
    arena->Update(0.5);
    EXPECT_FLOAT_EQ(arena->target.x, start.x - 1.0f);
    key(0xCD, false);
    // Home, and the eye of the same frame lies on the restored axis.
    arena->yaw = arena->home_yaw + 0.1f;
    key(0xC7, true);
    InputUpdate();
    arena->Update(0.1);
    key(0xC7, false);
    // Exact equality, because Home puts the stored target back instead of panning toward it.
    EXPECT_EQ(arena->target.x, start.x);
    EXPECT_EQ(arena->target.z, start.z);
    const Vec4_t eye = camera_position(*arena);
    const Vec4_t f = GameCameraForward(arena->home_yaw, arena->home_pitch);
    // The eye lies dist behind the target along the view direction. Had the eye been worked out
    // before Home took effect, the leftover 0.1 of yaw would show here.
    EXPECT_NEAR(eye.x, start.x - arena->home_dist * f.x, 1e-3f);
    EXPECT_NEAR(eye.y, start.y - arena->home_dist * f.y, 1e-3f);
    EXPECT_NEAR(eye.z, start.z - arena->home_dist * f.z, 1e-3f);
}

TEST_F(ArenaCameraTest, PanningClampsInBoardAxesUnderARotatedBoard) {
    CamCtl_Arena_c* arena = placed();
    const float a = 0.5f, c = std::cos(a), s = std::sin(a);
    facts.board = true;
    // Row by row 2x2 matrices for a board turned by 0.5 radians. The second is the transpose of
    // the first, which for a rotation is its inverse.
    const float b2w[4] = {c, s, -s, c}, w2b[4] = {c, -s, s, c};
    std::copy(b2w, b2w + 4, facts.board_to_world);
    std::copy(w2b, w2b + 4, facts.world_to_board);
    arena->target.x = arena->centre.x + 50.0f;
    arena->target.z = arena->centre.z + 50.0f;
    arena->Update(0.0);
    const float ox = arena->target.x - arena->centre.x, oz = arena->target.z - arena->centre.z;
    // In board axes the offset of (50, 50) is about (19.9, 67.9), beyond both bounds, so it must
    // end at (5, 3). Clamping in world axes would leave about 2.95 for bx and fail.
    const float bx = w2b[0] * ox + w2b[1] * oz, bz = w2b[2] * ox + w2b[3] * oz;
    EXPECT_NEAR(bx, 5.0f, 1e-4f);
    EXPECT_NEAR(bz, 3.0f, 1e-4f);
}

TEST_F(ArenaCameraTest, APlayingTrackIsLaidOverTheCamera) {
    camtest::key_s k;
    k.p[0] = 1, k.p[1] = 2, k.p[2] = 3;
    add("intro.trk", camtest::track_bytes(1, {k}));
    CamCtl_Arena_c* arena = placed();
    EXPECT_FALSE(arena->PlayTrack("absent.trk", true));
    ASSERT_TRUE(arena->PlayTrack("intro.trk", true));
    arena->Update(0.0);
    D3DXMATRIX c;
    platform::D3DXMatrixRotationYawPitchRoll(&c, arena->yaw, arena->pitch, 0.0f);
    const Vec4_t f = GameCameraForward(arena->yaw, arena->pitch);
    // track x C: the key's offset turned by C, then C's eye.
    const Vec4_t eye = camera_position(*arena);
    for (int j = 0; j < 3; ++j) {
        const float base = (&arena->target.x)[j] - arena->dist * (&f.x)[j];
        // Row vector times matrix: each component of the key's offset scales one row of the
        // camera's rotation. The track has a single key, so the offset is the same at every time.
        const float offset = 1 * c.m[0][j] + 2 * c.m[1][j] + 3 * c.m[2][j];
        EXPECT_NEAR((&eye.x)[j], base + offset, 1e-3f);
    }
}

TEST_F(ArenaCameraTest, MoveToRefusesAndTheFlyingTextsFollowTheArenaForm) {
    CamCtl_Arena_c* arena = placed();
    EXPECT_FALSE(arena->MoveTo(nullptr, nullptr, 0.0));
    EXPECT_EQ(arena->GetKind(), 1);
    arena->Update(0.0);
    EXPECT_EQ(facts.flying, 0);  // no game UI
}

// ---- the port --------------------------------------------------------------------------------

TEST_F(ControllerTest, ThePortReachesTheActiveGameCamera) {
    // The port is shared by the whole program, so the test connects it here and disconnects it at
    // the end.
    game_camera_install();
    float yaw = -1, pitch = -1, distance = -1;
    // No hero or arena camera has been added yet, so both queries must answer false.
    EXPECT_FALSE(game_camera_port().hero_follow_view(yaw, pitch, distance));
    EXPECT_FALSE(game_camera_port().arena_camera_active());
    CamCtl_LookAtLocalHero_c* hero = hero_camera();
    ASSERT_TRUE(game_camera_port().set_hero_follow_view(0.5f, 0.1f, 100.0f));
    ASSERT_TRUE(game_camera_port().hero_follow_view(yaw, pitch, distance));
    EXPECT_EQ(yaw, 0.5f);
    EXPECT_EQ(distance, 18.0f);  // clamped to DIST_MAX
    // 0.1 radians is 5.7 degrees, below the lower limit for this distance. It still reads back
    // unchanged, as only the distance is clamped on setting; the pitch has to wait for Update.
    EXPECT_EQ(pitch, 0.1f);
    const float at[4] = {1, 2, 3, 1};
    EXPECT_TRUE(game_camera_port().aim_hero_camera(nullptr, at));
    EXPECT_EQ(hero->look_at.y, 2.0f);
    std::vector<std::uint8_t> state;
    game_camera_port().save_hero_camera_state(state);
    ASSERT_EQ(state.size(), 60u);
    hero_camera_record_s record;
    // Reading the saved bytes through the record type checks that both agree on the 60-byte
    // layout.
    ASSERT_TRUE(record.read_d1(state.data(), 60));
    EXPECT_EQ(record.yaw, 0.5f);
    EXPECT_FLOAT_EQ(record.fov, 50.0f * kDeg);

    CameraResetAll();
    CamCtl_Arena_c* arena = arena_camera();
    EXPECT_TRUE(game_camera_port().arena_camera_active());
    arena_camera_params_s p;
    const float centre[4] = {5, 0, 5, 1};
    game_camera_port().apply_arena_camera(p, centre);
    EXPECT_EQ(arena->yaw_centre, p.yaw);
    EXPECT_FLOAT_EQ(arena->centre.x, 5.0f + p.pos[0] + p.dist * GameCameraForward(p.yaw, p.pitch).x);
    game_camera_uninstall();
}

}  // namespace
