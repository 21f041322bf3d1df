/*
 * Tests the flying, turntable, following and editor controllers, then stores all six and loads
 * them back. Drive takes a new controller, Key, Hold and the Feed set up input, and Frame passes
 * mouse movement and a time step. Results are read from the controller's own fields or from its
 * camera. Some controllers set the camera at once, while others send it fades that need
 * CameraUpdate before the camera arrives. The stored-form test finds each controller again through
 * the name of its camera.
 */
#include "engine/qvt/camera/camera_editor.h"
#include "engine/qvt/camera/camera_follow.h"
#include "engine/qvt/camera/camera_freeflight.h"
#include "engine/qvt/kernel/data/serializer.h"

#include "camera_input_fixture.h"

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace camera_test;
using namespace platform;

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// Gives the angle in radians and ignores a.w. The clamp is needed because rounding can push the
// dot product slightly past 1, where acos gives NaN. Neither vector may be zero, since both are
// normalised.
float Angle(const Vec4_t& a, const glm::vec3& b) {
    const glm::vec3 u = glm::normalize(glm::vec3(a.x, a.y, a.z));
    return std::acos(std::clamp(glm::dot(u, glm::normalize(b)), -1.0f, 1.0f));
}

// ---- free flight ------------------------------------------------------------------

using FreeFlightTest = CameraInputTest;

TEST_F(FreeFlightTest, FreeCameraTurnsWithTheLeftButtonAndFliesWithTheOthers) {
    auto* free = Drive(new CamCtl_FreeCamera_c);
    free->SetSpeed(2.0f);
    Hold(1, true);
    Hold(2, true);  // right and middle: the right one wins
    // Speed 2 for 0.5 s moves 1 forward. The middle button alone then takes the same distance
    // back.
    Frame(0, 0, 0.5);
    EXPECT_NEAR(free->position.z, 1.0f, 1e-6f);
    Hold(1, false);
    Frame(0, 0, 0.5);  // middle alone flies back
    EXPECT_NEAR(free->position.z, 0.0f, 1e-6f);
    Hold(2, false);
    Hold(0, true);
    // 30 counts over 0.25 s give 7.5 rad, which wraps to about 1.217; -5 counts give -1.25.
    Frame(30, -5, 0.25);
    EXPECT_FLOAT_EQ(free->yaw, std::fmod(7.5f, kTwoPi));
    EXPECT_FLOAT_EQ(free->pitch, -1.25f);
    // The camera follows in 0.1 s fades.
    Hold(0, false);
    // The released button takes effect with this input update, before the camera is moved.
    InputUpdate();
    CameraUpdate(0.2);
    D3DXMATRIX r;
    D3DXMatrixRotationYawPitchRoll(&r, free->yaw, free->pitch, 0.0f);
    // The third row of the matrix is where the rotation takes +z, the forward direction that the
    // camera should face.
    EXPECT_NEAR(Angle(free->GetCamera()->DirectionFader().value, {r._31, r._32, r._33}), 0.0f, 1e-5f);
}

TEST_F(FreeFlightTest, UtilityMoveAndTurnFactors) {
    auto* util = Drive(new CamCtl_Utility_c);
    struct Case {
        std::vector<unsigned> held;
        float move;  // distance of W in 0.5 s
        float turn;  // yaw of the right arrow in 0.5 s
    };
    // Shift multiplies moving and turning by 4 and wins over Control, which multiplies both by
    // 0.1. Alt leaves moving alone and multiplies turning by 0.15. Shift with Alt therefore turns
    // 0.5 * 4 * 0.15 = 0.3.
    for (const Case& c : {Case{{}, 0.5f, 0.5f}, Case{{DIK_LSHIFT, DIK_LCONTROL}, 2.0f, 2.0f},
                          Case{{DIK_RCONTROL}, 0.05f, 0.05f}, Case{{DIK_LMENU}, 0.5f, 0.075f},
                          Case{{DIK_RSHIFT, DIK_RMENU}, 2.0f, 0.3f}}) {
        // One controller serves all cases, so position and yaw start from zero and the modifier
        // keys are released at the end of each round.
        util->position = {0, 0, 0, 0};
        util->yaw = 0.0f;
        for (unsigned k : c.held) Key(k, true);
        Key(DIK_W, true);
        Frame(0, 0, 0.5);
        Key(DIK_W, false);
        EXPECT_NEAR(util->position.z, c.move, 1e-6f);
        Key(DIK_RIGHT, true);
        Frame(0, 0, 0.5);
        Key(DIK_RIGHT, false);
        EXPECT_NEAR(util->yaw, c.turn, 1e-6f);
        for (unsigned k : c.held) Key(k, false);
    }
}

TEST_F(FreeFlightTest, UtilityWithZMovesLevelWhileLookingDown) {
    auto* util = Drive(new CamCtl_Utility_c);
    // Positive pitch looks down in this controller. One second along the view drops by sin 45
    // degrees, about 0.707. With Z held the whole unit goes along z instead of being shortened to
    // 0.707.
    util->pitch = 3.14159265f / 4;  // 45 degrees down
    Key(DIK_W, true);
    Frame(0, 0, 1.0);
    EXPECT_LT(util->position.y, -0.7f);  // along the view
    util->position = {0, 0, 0, 0};
    Key(DIK_Z, true);
    Frame(0, 0, 1.0);
    EXPECT_NEAR(util->position.y, 0.0f, 1e-6f);
    EXPECT_NEAR(util->position.z, 1.0f, 1e-6f);
    Key(DIK_Z, false);
    Key(DIK_W, false);
    // Strafing and rising: A moves left with the default up, E up.
    util->position = {0, 0, 0, 0};
    util->pitch = 0.0f;
    CameraUpdate(1.0);  // the camera's up settles
    Key(DIK_A, true);
    Key(DIK_E, true);
    Frame(0, 0, 1.0);
    EXPECT_NEAR(util->position.x, -1.0f, 1e-5f);
    EXPECT_NEAR(util->position.y, 1.0f, 1e-6f);
}

TEST_F(FreeFlightTest, UtilityMouseLookWorksWithoutAKeyboard) {
    StartInput(false, false);
    ASSERT_EQ(InputGetKeyboard(), nullptr);
    auto* util = Drive(new CamCtl_Utility_c);
    Hold(1, true);
    EXPECT_FALSE(util->IsMouseLook());  // read at the next update
    Frame(10, 4, 0.1);
    EXPECT_TRUE(util->IsMouseLook());
    EXPECT_FLOAT_EQ(util->yaw, 1.0f);
    EXPECT_FLOAT_EQ(util->pitch, 0.4f);
    // A fade still running shows that the update went all the way to the camera and did not stop
    // at the missing keyboard.
    EXPECT_NE(util->GetCamera()->DirectionFader().remaining, 0.0);  // the camera is sent its fade
}

TEST_F(FreeFlightTest, RollingRollsAboutForwardAndTurnsWithTheRightButton) {
    auto* roll = Drive(new CamCtl_Rolling_c);
    Key(DIK_Z, true);
    // Ten steps of 0.1 s roll by 1 rad in total. Small steps let errors add up, so the checks
    // below also make sure that up stays perpendicular to forward and that forward itself does not
    // drift.
    for (int i = 0; i < 10; ++i) Frame(0, 0, 0.1);
    Key(DIK_Z, false);
    EXPECT_NEAR(Angle(roll->up, {0, 1, 0}), 1.0f, 1e-4f);
    EXPECT_NEAR(Angle(roll->forward, {0, 0, 1}), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::dot(glm::vec3(roll->up.x, roll->up.y, roll->up.z), glm::vec3(0, 0, 1)), 0.0f, 1e-6f);
    Key(DIK_X, true);
    for (int i = 0; i < 10; ++i) Frame(0, 0, 0.1);
    Key(DIK_X, false);
    EXPECT_NEAR(Angle(roll->up, {0, 1, 0}), 0.0f, 1e-3f);

    Hold(1, true);
    Frame(5, 0, 0.1);  // drag right
    EXPECT_GT(roll->forward.x, 0.4f);
    EXPECT_NEAR(roll->forward.y, 0.0f, 1e-4f);
    // The sync replaces the forward direction turned by the drag with one straight along +z.
    roll->SyncFromCamera();
    EXPECT_EQ(roll->forward.z, 1.0f);
}

// ---- turntable and follower ---------------------------------------------------------

using FollowTest = CameraInputTest;

TEST_F(FollowTest, TurntableTurnsOnceAPeriod) {
    const Vec4_t centre{1, 2, 3, 1};
    // The last argument is the period in seconds, so three steps of 1 s cover 3/10 of a full turn.
    auto* table = Drive(new CamCtl_Auto_Presentation_c(&centre, 10.0f, 0.3f, 10.0));
    for (int i = 0; i < 3; ++i) Frame(0, 0, 1.0);
    EXPECT_NEAR(table->yaw, 3 * kTwoPi / 10, 1e-5f);
    Vec4_t eye;
    table->GetCamera()->GetCurrentPosition(&eye);  // set at once
    EXPECT_NEAR(glm::distance(V3(eye), glm::vec3(1, 2, 3)), 10.0f, 1e-4f);
    Vec4_t target;
    ASSERT_TRUE(table->GetTarget(&target));
    EXPECT_EQ(target.z, 3.0f);
}

// With answers set to false, QuerySubject returns false and leaves its output as it was. A test
// can then change the pose and see whether the follower takes it in regardless.
struct FollowSubject {
    bool answers = true;
    ObjectPose_t pose{{4, 0, 6, 1}, 0.5f};
};
bool QuerySubject(void* object, ObjectPose_t* out) {
    // The cast is unchecked, so the object handed to the follower must be a FollowSubject.
    auto* s = static_cast<FollowSubject*>(object);
    if (s->answers) *out = s->pose;
    return s->answers;
}

TEST_F(FollowTest, FollowerKeepsItsTargetWhenTheQueryFails) {
    FollowSubject subject;
    auto* follow = Drive(new CamCtl_LookAtObject_c(&subject, &QuerySubject));
    // The pose is already known before the first frame. The base yaw is pi minus the subject's
    // 0.5, about 2.64.
    EXPECT_EQ(follow->target.x, 4.0f);
    EXPECT_FLOAT_EQ(follow->baseYaw, 3.1415927f - 0.5f);
    subject.answers = false;
    subject.pose.position = {9, 9, 9, 1};
    Frame(0, 0);
    EXPECT_EQ(follow->target.x, 4.0f);
    subject.answers = true;
    Frame(0, 0);
    EXPECT_EQ(follow->target.x, 9.0f);
}

TEST_F(FollowTest, SmallHorizontalMovesAreIgnoredAndTheOffsetSwingsBack) {
    FollowSubject subject;
    auto* follow = Drive(new CamCtl_LookAtObject_c(&subject, &QuerySubject));
    Hold(1, true);
    // A movement of 0.04 rad is dropped whole and does not start the idle time either, while 0.06
    // passes in full. The threshold therefore lies between the two and is not subtracted from what
    // passes.
    Frame(4, 0, 0.01);  // 0.04 rad
    EXPECT_EQ(follow->yawOffset.value, 0.0f);
    EXPECT_EQ(follow->idle, 0.0);
    Frame(6, 0, 0.01);  // 0.06 rad turns at once
    EXPECT_FLOAT_EQ(follow->yawOffset.value, 0.06f);
    EXPECT_EQ(follow->idle, 5.0);
    Hold(1, false);
    follow->yawOffset.value = 7.0f;  // as after a long look-around
    // These five seconds use up the idle time. The offset is only wrapped meanwhile, from 7 to
    // about 0.717, so that the swing back takes the short way and not a full turn more.
    for (int i = 0; i < 5; ++i) Frame(0, 0, 1.0);
    const float wrapped = std::fmod(7.0f, kTwoPi);
    EXPECT_FLOAT_EQ(follow->yawOffset.value, wrapped);
    EXPECT_EQ(follow->idle, 0.0);
    Frame(0, 0, 0.25);  // half of the 0.5 s swing
    EXPECT_NEAR(follow->yawOffset.value, wrapped / 2, 1e-5f);
    // The second half of the swing must end at exactly 0, with no rest left over.
    Frame(0, 0, 0.25);
    EXPECT_EQ(follow->yawOffset.value, 0.0f);
}

TEST_F(FollowTest, WheelDistanceLimitsAndThePitchFloor) {
    FollowSubject subject;
    auto* follow = Drive(new CamCtl_LookAtObject_c(&subject, &QuerySubject));
    follow->distance = 10.0f;
    // Wheel forward brings the follower closer, and 1200 is far more than the way to the lower
    // limit of 2.5. The same wheel backward three times over runs into the upper limit of 20.
    Feed().mouseWheel(1200);
    Frame(0, 0, 1.0);
    EXPECT_EQ(follow->distance, 2.5f);
    Feed().mouseWheel(-1200 * 3);
    Frame(0, 0, 1.0);
    EXPECT_EQ(follow->distance, 20.0f);
    // The camera's default field of view of pi/2 forces the pitch.
    Hold(1, true);
    Frame(0, -40, 0.1);
    // pi/2 * 11/12 is 82.5 degrees, about 1.44 rad.
    EXPECT_FLOAT_EQ(follow->pitch, 3.14159265f / 2 * 11 / 12);

    auto* plain = new CamCtl_LookAtObject_c;
    Camera_c* other = Add("plain");
    other->SetController(plain);
    // Without this the follower created first would stay the driven one, and the frame below would
    // not reach the new one.
    CameraSetInputCamera(other);
    plain->distance = 6.0f;
    Frame(0, 0, 0.1);
    // A follower built without arguments does not keep a distance set from outside: one frame
    // takes 6 to 0.
    EXPECT_EQ(plain->distance, 0.0f);
}

TEST_F(FollowTest, SyncTakesTheCamerasDistanceAndDropsTheOffset) {
    FollowSubject subject;
    subject.pose.position = {0, 0, 0, 1};
    auto* follow = Drive(new CamCtl_LookAtObject_c(&subject, &QuerySubject));
    follow->yawOffset.value = 1.0f;
    follow->idle = 3.0;
    follow->GetCamera()->SetPosition({0, 3, 4, 1}, 0.0);
    follow->SyncFromCamera();
    // From (0, 3, 4) to the subject at the origin is 5. Offset and idle time are cleared as well,
    // so no swing back starts after the sync.
    EXPECT_FLOAT_EQ(follow->distance, 5.0f);
    EXPECT_EQ(follow->yawOffset.value, 0.0f);
    EXPECT_EQ(follow->idle, 0.0);
}

// ---- editor controllers -------------------------------------------------------------

using EditorTest = CameraInputTest;

TEST_F(EditorTest, MayaMovesOnlyWithAlt) {
    auto* maya = Drive(new CamCtl_Maya_c);
    maya->SetPivot({1, 0, 0, 1}, 5.0f);
    maya->countdown = 1.0f;
    EXPECT_TRUE(maya->IsCountdownRunning());
    Hold(0, true);
    // The left button already selects orbiting, but without Alt the angles stay put. The countdown
    // runs regardless, from 1.0 to 0.75, and the eye is placed 5 behind the pivot at x = 1.
    Frame(20, 10, 0.25);
    EXPECT_EQ(maya->yaw, 0.0f);
    EXPECT_EQ(maya->pitch, 0.0f);
    EXPECT_EQ(maya->countdown, 0.75f);
    Vec4_t eye;
    maya->GetCamera()->GetCurrentPosition(&eye);  // still set every frame
    EXPECT_NEAR(eye.z, -5.0f, 1e-5f);
    EXPECT_NEAR(eye.x, 1.0f, 1e-5f);
    EXPECT_EQ(maya->GetButtonMode(), CamCtl_Maya_c::ModeOrbit);

    Key(DIK_LMENU, true);
    Frame(20, 0, 0.25);
    // 20 counts over 0.25 s at half a radian per count and second.
    EXPECT_FLOAT_EQ(maya->yaw, 2.5f);
    // Orbiting far past the pole stops one float step short of it.
    Frame(0, -1000, 0.25);
    // 0x3FC90FDB is the float nearest to pi/2, and this is the one just below it. Stopping there
    // keeps the view from becoming exactly vertical. The other end is the same number with the
    // sign bit set, so the comparison is made on exact values.
    EXPECT_EQ(maya->pitch, std::bit_cast<float>(0x3FC90FDAu));
    Frame(0, 4000, 0.25);
    EXPECT_EQ(maya->pitch, std::bit_cast<float>(0xBFC90FDAu));
}

TEST_F(EditorTest, MayaWheelIsFiveTimesFasterWithShift) {
    auto* maya = Drive(new CamCtl_Maya_c);
    Key(DIK_LMENU, true);
    maya->distance = 10.0f;
    Feed().mouseWheel(120);
    Frame(0, 0, 0.1);
    const float slow = maya->distance - 10.0f;
    // 120 * 0.2 * 0.1 = 2.4, and a forward notch makes the distance larger here. With Shift it is
    // 12.
    EXPECT_FLOAT_EQ(slow, 120 * 0.2f * 0.1f);
    Key(DIK_LSHIFT, true);
    maya->distance = 10.0f;
    Feed().mouseWheel(120);
    Frame(0, 0, 0.1);
    EXPECT_FLOAT_EQ(maya->distance - 10.0f, 5 * slow);
}

TEST_F(EditorTest, MayaSetFromVectorPutsTheEyeThere) {
    auto* maya = Drive(new CamCtl_Maya_c);
    // The vector has length 13, and the eye must land on its tip.
    maya->SetFromVector({3, -4, 12, 0}, 0.0f);
    Frame(0, 0, 0.1);
    Vec4_t eye;
    maya->GetCamera()->GetCurrentPosition(&eye);
    EXPECT_NEAR(glm::distance(V3(eye), glm::vec3(3, -4, 12)), 0.0f, 1e-4f);
    // A zero vector has neither direction nor length, so the distance comes from the second
    // argument alone.
    maya->SetFromVector({0, 0, 0, 0}, 2.0f);
    EXPECT_EQ(maya->distance, 2.0f);
}

TEST_F(EditorTest, MaxWheelDoesNotDollyWhileLookingAround) {
    auto* max = Drive(new CamCtl_Max_c);
    max->distance = 10.0f;
    Hold(1, true);
    Feed().mouseWheel(120);
    Frame(0, 0, 0.1);
    EXPECT_EQ(max->distance, 10.0f);
    EXPECT_TRUE(max->IsMouseLook());
    Hold(1, false);
    Feed().mouseWheel(120);
    Frame(0, 0, 0.1);
    // One notch takes off 0.1 * 120 * 4 = 48, from 10 to -38. Only one is counted: the notch
    // turned while looking around is lost, not kept for later.
    EXPECT_FLOAT_EQ(max->distance, 10.0f - 0.1f * 120 * 4.0f);
}

TEST_F(EditorTest, MaxDollyAndFlightShortenTheOrbitDistanceAsTheEyeMoves) {
    auto* max = Drive(new CamCtl_Max_c);
    max->distance = 10.0f;
    Key(DIK_LCONTROL, true);
    Key(DIK_LMENU, true);
    Hold(2, true);
    Frame(0, -10, 0.1);  // upward
    Hold(2, false);
    Key(DIK_LCONTROL, false);
    Key(DIK_LMENU, false);
    // Eye and distance change together so that the orbit centre stays where it is: 8 + 2 = 10
    // here, and 1 + 9 = 10 after the flight below.
    EXPECT_NEAR(max->eye.z, 8.0f, 1e-5f);
    EXPECT_NEAR(max->distance, 2.0f, 1e-5f);

    max->eye = {0, 0, 0, 0};
    max->distance = 10.0f;
    Key(DIK_W, true);
    Frame(0, 0, 1.0);
    Key(DIK_W, false);
    EXPECT_NEAR(max->eye.z, 1.0f, 1e-6f);
    EXPECT_NEAR(max->distance, 9.0f, 1e-6f);
}

TEST_F(EditorTest, MaxSyncTakesTheCamerasElevation) {
    auto* max = Drive(new CamCtl_Max_c);
    Camera_c* camera = max->GetCamera();
    camera->SetPosition({0, 0, -6, 1}, 0.0);
    // In this controller a view upward gives positive pitch, the opposite of CamCtl_Utility_c,
    // where positive pitch looks down.
    camera->SetDirection({0, 1, 1, 1}, 0.0);  // 45 degrees up
    max->SyncFromCamera();
    EXPECT_FLOAT_EQ(max->distance, 6.0f);
    EXPECT_NEAR(max->pitch, 3.14159265f / 4, 1e-6f);
    EXPECT_NEAR(max->yaw, 0.0f, 1e-6f);
    // The update's rotation turns back into the same direction.
    Frame(0, 0, 0.1);
    EXPECT_NEAR(Angle(camera->DirectionFader().value, {0, 1, 1}), 0.0f, 1e-5f);
}

// ---- stored forms ---------------------------------------------------------------------

class ControllerSetTest : public CameraInputTest {};

// At namespace scope, so that its address is the same when the follower is written and when it is
// read back.
FollowSubject g_storedSubject;

TEST_F(ControllerSetTest, EveryControllerWithAFactoryRoundTrips) {
    Serializer_c::ClearPointerTable();
    // The follower holds a function pointer and an object pointer, whose addresses mean nothing in
    // a file. Both are registered before writing and stay registered until reading is done; only
    // then are the static pointers cleared.
    Serializer_c::RegisterStaticPointer(reinterpret_cast<void*>(&QuerySubject), "");
    Serializer_c::RegisterStaticPointer(&g_storedSubject, "");
    auto* free = new CamCtl_FreeCamera_c;
    free->yaw = 0.25f;
    free->position = {1, 2, 3, 0};
    auto* util = new CamCtl_Utility_c;
    util->pitch = -0.5f;
    const Vec4_t centre{1, 1, 1, 1};
    auto* table = new CamCtl_Auto_Presentation_c(&centre, 7.0f, 0.2f, 4.0);
    auto* follow = new CamCtl_LookAtObject_c(&g_storedSubject, &QuerySubject);
    follow->idle = 2.5;
    follow->yawOffset.value = 0.75f;
    auto* maya = new CamCtl_Maya_c;
    maya->syncYaw = 1.5f;
    auto* max = new CamCtl_Max_c;
    max->pan = {0.5f, -0.5f, 0, 0};
    max->SetSpeed(3.0f);
    CamCtl_c* all[] = {free, util, table, follow, maya, max};
    const char* names[] = {"free", "util", "table", "follow", "maya", "max"};
    // The two arrays run in parallel: each controller is looked up later by its camera's name, so
    // their order must match.
    for (int i = 0; i < 6; ++i) Add(names[i])->SetController(all[i]);

    const std::string dir = testing::TempDir() + "/controller_set.bin";
    {
        // The block ends the writer's life before the file is opened for reading.
        Writeable_c out(dir.c_str(), 0x00010000);
        ASSERT_TRUE(out.Open());
        // The graph header goes before the cameras, and the reader below makes the same two calls
        // in the same order. One function serves both directions, so a changed order must change
        // on both sides.
        Serializer_c::SerializeGraphHeader(out, true);
        CameraSerialize(out);
        ASSERT_FALSE(out.HasError());
        ASSERT_TRUE(out.Close());
    }
    std::ifstream in(dir, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(dir);
    Readable_c reader(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "controllers.bin", 0x00010000);
    ASSERT_TRUE(reader.Open());
    Serializer_c::SerializeGraphHeader(reader, true);
    CameraSerialize(reader);
    ASSERT_FALSE(reader.HasError());
    Serializer_c::ClearStaticPointers();

    auto* free2 = dynamic_cast<CamCtl_FreeCamera_c*>(CameraFind("free")->GetController());
    ASSERT_NE(free2, nullptr);
    EXPECT_EQ(dynamic_cast<CamCtl_Utility_c*>(free2), nullptr);
    EXPECT_EQ(free2->yaw, 0.25f);
    EXPECT_EQ(free2->position.z, 3.0f);
    auto* util2 = dynamic_cast<CamCtl_Utility_c*>(CameraFind("util")->GetController());
    ASSERT_NE(util2, nullptr);
    EXPECT_EQ(util2->pitch, -0.5f);
    auto* table2 = dynamic_cast<CamCtl_Auto_Presentation_c*>(CameraFind("table")->GetController());
    ASSERT_NE(table2, nullptr);
    EXPECT_EQ(table2->distance, 7.0f);
    // The turntable was built with a period of 4 s but keeps an angular speed, 2 pi / 4 or about
    // 1.571 rad/s.
    EXPECT_FLOAT_EQ(table2->angularSpeed, kTwoPi / 4);
    auto* follow2 = dynamic_cast<CamCtl_LookAtObject_c*>(CameraFind("follow")->GetController());
    ASSERT_NE(follow2, nullptr);
    // Both pointers must come back as the very addresses registered above, or the loaded follower
    // would have nothing to ask.
    EXPECT_EQ(follow2->query, &QuerySubject);
    EXPECT_EQ(follow2->object, &g_storedSubject);
    EXPECT_EQ(follow2->idle, 2.5);
    EXPECT_EQ(follow2->yawOffset.value, 0.75f);
    // The test never sets this limit; 20 is the value the follower had from its constructor.
    EXPECT_EQ(follow2->maxDistance, 20.0f);
    auto* maya2 = dynamic_cast<CamCtl_Maya_c*>(CameraFind("maya")->GetController());
    ASSERT_NE(maya2, nullptr);
    EXPECT_EQ(maya2->syncYaw, 1.5f);
    auto* max2 = dynamic_cast<CamCtl_Max_c*>(CameraFind("max")->GetController());
    ASSERT_NE(max2, nullptr);
    EXPECT_EQ(max2->pan.y, -0.5f);
    EXPECT_EQ(max2->GetSpeed(), 3.0f);
    // The link back to the camera must be there after loading too, since controllers reach their
    // camera through it.
    EXPECT_EQ(max2->GetCamera(), CameraFind("max"));
}

}  // namespace
