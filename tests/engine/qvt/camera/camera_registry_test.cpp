/*
 * Exercises the camera registry and its slots through free functions: adding, finding, fading
 * between and deleting cameras, then composing the occupied slots into one view and projection.
 * Tests register cameras with Add, fill slots through CameraActivate or by writing the slot
 * record, step time with CameraUpdate and read the slots back. Slots written by hand carry speed
 * 0, so those composition tests depend on the weights alone and not on a fade. Registry, slots and
 * current camera are global state, so the tests count on starting with an empty table.
 */
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/kernel/module.h"

#include "camera_test_util.h"

#include <cmath>
#include <cstring>

using namespace camera_test;

namespace {


using CameraRegistryTest = CameraModuleTest;

TEST_F(CameraRegistryTest, AddingATakenNameDeletesTheOfferedCamera) {
    Camera_c* first = Add("hero");
    EXPECT_FALSE(CameraAdd(new Camera_c("hero")));  // deleted: ASan reports a leak otherwise
    // The first owner keeps the name and its place, and the refused camera leaves no second entry
    // behind.
    EXPECT_EQ(CameraGetRegistered(0), first);
    EXPECT_EQ(CameraGetRegistered(1), nullptr);
    // An empty name cannot enter the table either.
    EXPECT_FALSE(CameraAdd(new Camera_c("")));
}

TEST_F(CameraRegistryTest, FindLocksReleaseUnlocksAndNewCamerasGoToTheHead) {
    Camera_c* a = Add("a");
    Camera_c* b = Add("b");
    // Index 0 is the newest camera, so an add shifts the older ones: a stood at 0 until b came.
    EXPECT_EQ(CameraGetRegistered(0), b);
    EXPECT_EQ(CameraGetRegistered(1), a);
    EXPECT_EQ(CameraFind("a"), a);
    EXPECT_EQ(CameraFind("a"), a);
    // A successful find takes one lock, and the caller owes a CameraRelease for it. Two finds give
    // 2, one release brings 1, and releasing null changes nothing.
    EXPECT_EQ(a->GetLockCount(), 2);
    CameraRelease(a);
    CameraRelease(nullptr);
    EXPECT_EQ(a->GetLockCount(), 1);
    EXPECT_EQ(CameraFind("missing"), nullptr);
    EXPECT_EQ(CameraFind(nullptr), nullptr);
}

TEST_F(CameraRegistryTest, ActivationCutsOrFades) {
    Camera_c* a = Add("a");
    Camera_c* b = Add("b");
    // A duration of 0 is a cut: the slot has weight 1 and speed 0 at once, without waiting for an
    // update.
    ASSERT_TRUE(CameraActivate("a", 0.0));
    EXPECT_EQ(CameraGetCurrent(), a);
    int occupied = 0;
    for (int i = 0; i < kCameraSlotCount; ++i) occupied += CameraGetSlot(i)->camera != nullptr;
    EXPECT_EQ(occupied, 1);
    EXPECT_EQ(CameraGetSlot(0)->camera, a);
    EXPECT_EQ(CameraGetSlot(0)->weight, 1.0f);
    EXPECT_EQ(CameraGetSlot(0)->speed, 0.0f);

    // A two-second fade starts b at weight 0 and gains 1 / 2 = 0.5 per second, while a's slot gets
    // a negative speed of at least that size.
    ASSERT_TRUE(CameraActivate("b", 2.0));
    // Current is the camera activated last, even at weight 0; active, checked further down, is the
    // one that weighs most.
    EXPECT_EQ(CameraGetCurrent(), b);
    EXPECT_EQ(CameraGetSlot(1)->camera, b);
    EXPECT_EQ(CameraGetSlot(1)->weight, 0.0f);
    EXPECT_EQ(CameraGetSlot(1)->speed, 0.5f);
    EXPECT_LE(CameraGetSlot(0)->speed, -0.5f);

    // Half way through: both show; b takes over at the end and a's slot frees.
    CameraUpdate(1.0);
    EXPECT_FLOAT_EQ(CameraGetSlot(0)->weight, 0.5f);
    EXPECT_FLOAT_EQ(CameraGetSlot(1)->weight, 0.5f);
    EXPECT_EQ(CameraGetActive(), a);  // a tie goes to the lower slot
    CameraUpdate(1.0);
    EXPECT_EQ(CameraGetSlot(0)->camera, a);  // exactly 0 stays
    EXPECT_EQ(CameraGetSlot(0)->weight, 0.0f);
    EXPECT_EQ(CameraGetActive(), b);
    // 0 - 0.5 * 0.01 = -0.005 takes a below zero, and b would reach 1.005 but is held at 1.
    CameraUpdate(0.01);
    EXPECT_EQ(CameraGetSlot(0)->camera, nullptr);  // below 0: freed
    EXPECT_EQ(CameraGetSlot(1)->weight, 1.0f);     // capped

    char name[32];
    CameraGetActiveName(name);
    EXPECT_STREQ(name, "b");
    // A failed activation, by unknown name or null, must leave the current camera as it was.
    EXPECT_FALSE(CameraActivate("nobody", 1.0));
    EXPECT_FALSE(CameraActivate(nullptr, 1.0));
    EXPECT_EQ(CameraGetCurrent(), b);
}

TEST_F(CameraRegistryTest, ActivationWithEverySlotTakenReusesTheLightest) {
    char name[8];
    for (int i = 0; i < kCameraSlotCount; ++i) {
        std::snprintf(name, sizeof name, "c%d", i);
        Add(name);
        ASSERT_TRUE(CameraActivate(name, 1.0));
    }
    // The weights run from 0.9 in slot 0 down to 0.9 - 0.7 = 0.2 in slot 7, so exactly one slot is
    // the lightest.
    for (int i = 0; i < kCameraSlotCount; ++i) CameraGetSlot(i)->weight = 0.9f - 0.1f * i;
    Camera_c* extra = Add("extra");
    ASSERT_TRUE(CameraActivate("extra", 1.0));
    EXPECT_EQ(CameraGetSlot(7)->camera, extra);
    // The newcomer starts its own fade from 0 and does not inherit the 0.2 of the camera it
    // replaced.
    EXPECT_EQ(CameraGetSlot(7)->weight, 0.0f);
    EXPECT_EQ(CameraGetSlot(7)->speed, 1.0f);
}

TEST_F(CameraRegistryTest, ActiveIsTheHeaviestSlotAndNullWithoutOne) {
    EXPECT_EQ(CameraGetActive(), nullptr);
    // Filled beforehand, so the test notices if the call leaves the buffer alone instead of
    // writing an empty string.
    char name[32] = "x";
    CameraGetActiveName(name);
    EXPECT_STREQ(name, "");
    Camera_c* a = Add("a");
    Camera_c* b = Add("b");
    *CameraGetSlot(3) = {a, 0.5f, 0.0f};
    *CameraGetSlot(5) = {b, 0.5f, 0.0f};
    // Both weigh 0.5, and the tie goes to slot 3 over slot 5 until slot 5 is raised to 0.6.
    EXPECT_EQ(CameraGetActive(), a);
    CameraGetSlot(5)->weight = 0.6f;
    EXPECT_EQ(CameraGetActive(), b);
    EXPECT_EQ(CameraFindSlot(b), CameraGetSlot(5));
    EXPECT_EQ(CameraFindFreeSlot(), CameraGetSlot(0));
    CameraClearSlots();
    EXPECT_EQ(CameraGetActive(), nullptr);
}

double g_fakeClock = 0.0;
double FakeClock() { return g_fakeClock; }

// A negative time step makes CameraUpdate measure the elapsed time itself through
// TimeSourceSeconds, which here is a clock the test moves by hand.
TEST_F(CameraRegistryTest, MeasuredUpdateStartsWithOneSecond) {
    const TimeSourceFn saved = TimeSourceSeconds;
    TimeSourceSeconds = &FakeClock;
    // Initialize empties the registry, so the camera has to be added after it.
    ASSERT_TRUE(ModuleCamera_c::Instance()->Initialize());
    Camera_c* a = Add("a");
    a->SetFov(0.0f, 10.0);  // fades by (pi/2) / 10 per second
    const float start = a->FovFader().value;
    g_fakeClock = 500.0;
    CameraUpdate(-1.0);
    // The first measured step counts as one second although the clock already reads 500. Otherwise
    // the ten-second fade would be over in a single update.
    EXPECT_FLOAT_EQ(a->FovFader().value, start - start / 10.0f);
    g_fakeClock = 502.0;
    CameraUpdate(-1.0);
    // 502 - 500 = 2 more seconds, so 3 of the 10 have passed.
    EXPECT_FLOAT_EQ(a->FovFader().value, start - 3.0f * start / 10.0f);
    g_fakeClock = 501.0;  // a clock going back moves nothing
    CameraUpdate(-1.0);
    EXPECT_FLOAT_EQ(a->FovFader().value, start - 3.0f * start / 10.0f);
    TimeSourceSeconds = saved;
    ModuleCamera_c::Instance()->Shutdown();
}

TEST_F(CameraRegistryTest, DeleteFreesTheSlotAndForgetsCurrentAndInputCamera) {
    Camera_c* a = Add("a");
    Add("b");
    ASSERT_TRUE(CameraActivate("a", 0.0));
    CameraSetInputCamera(a);
    // The slot, the current camera and the input camera all refer to a here. Deletion has to clear
    // all three, or a later update would follow a dangling pointer.
    CameraDelete(a);
    EXPECT_EQ(CameraGetSlot(0)->camera, nullptr);
    EXPECT_EQ(CameraGetCurrent(), nullptr);
    EXPECT_EQ(CameraGetInputCamera(), nullptr);
    EXPECT_EQ(CameraFind("a"), nullptr);
    // The name is free again.
    Camera_c* again = Add("a");
    EXPECT_EQ(CameraFind("a"), again);
}

TEST_F(CameraRegistryTest, ModuleStartsAndStopsEmpty) {
    // Registered before Initialize, so the empty table below shows that starting clears it, not
    // just stopping.
    Add("a");
    ModuleCamera_c* module = ModuleCamera_c::Instance();
    ASSERT_TRUE(module->Initialize());
    EXPECT_EQ(CameraGetRegistered(0), nullptr);
    EXPECT_STREQ(module->GetName(), "ModuleCamera_c");
    Add("b");
    module->Shutdown();
    EXPECT_EQ(CameraGetRegistered(0), nullptr);
    EXPECT_FALSE(module->IsInitialized());
}

// ---- composition --------------------------------------------------------------------

using CameraComposeTest = CameraModuleTest;

TEST_F(CameraComposeTest, OneSlotNeedsMoreThanAThousandth) {
    Camera_c* a = Add("a", {1, 2, 3}, {0, 0, 1});
    *CameraGetSlot(2) = {a, 0.001f, 0.0f};
    // The limit is exclusive: 0.001 composes nothing and yields null, 0.0011 is enough.
    EXPECT_EQ(CameraComposeFrame(), nullptr);
    CameraGetSlot(2)->weight = 0.0011f;
    const CameraMatrices_t* m = CameraComposeFrame();
    ASSERT_NE(m, nullptr);
    D3DXMATRIX view;
    a->GetViewMatrix(&view);
    // With one camera the view is passed on bit for bit, so no tolerance is used.
    EXPECT_EQ(std::memcmp(m->view.f, view.f, sizeof view.f), 0);
    ExpectMatrixNear(m->projection,
                     FromGlm(glm::perspectiveLH_ZO(kPi / 2, 4.0f / 3.0f, 0.15f, 300.0f)), 1e-5f);
    D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    D3DXMATRIX product;
    // World is the inverse of view, hence the product is the identity up to rounding.
    platform::D3DXMatrixMultiply(&product, &m->view, &m->world);
    ExpectMatrixNear(product, identity, 1e-5f);
}

// Eye and orientation of a composed view.
void EyeAndRotation(const D3DXMATRIX& view, glm::vec3* eye, glm::quat* q) {
    // Inverting a view gives the camera's placement in the world: its last column is the eye, its
    // upper 3x3 part the orientation.
    const glm::mat4 world = glm::inverse(ToGlm(view));
    *eye = glm::vec3(world[3]);
    *q = glm::quat_cast(glm::mat3(world));
}

void ExpectSameRotation(const glm::quat& a, const glm::quat& b) {
    // q and -q are the same rotation, so the sign of the dot product is dropped before comparing
    // with 1.
    EXPECT_NEAR(std::fabs(glm::dot(a, b)), 1.0f, 1e-5f);
}

TEST_F(CameraComposeTest, TwoEqualSlotsBlendHalfWay) {
    Camera_c* a = Add("a", {0, 0, 0}, {0, 0, 1});
    Camera_c* b = Add("b", {10, 4, -2}, {1, 0, 0});
    *CameraGetSlot(0) = {a, 0.5f, 0.0f};
    *CameraGetSlot(1) = {b, 0.5f, 0.0f};
    const CameraMatrices_t* m = CameraComposeFrame();
    ASSERT_NE(m, nullptr);
    glm::vec3 eye, eyeA, eyeB;
    glm::quat q, qa, qb;
    EyeAndRotation(m->view, &eye, &q);
    D3DXMATRIX va, vb;
    a->GetViewMatrix(&va);
    b->GetViewMatrix(&vb);
    EyeAndRotation(va, &eyeA, &qa);
    EyeAndRotation(vb, &eyeB, &qb);
    EXPECT_NEAR(glm::distance(eye, (eyeA + eyeB) * 0.5f), 0.0f, 1e-5f);
    ExpectSameRotation(q, glm::slerp(qa, qb, 0.5f));
}

// The share of the light camera is 0.2 / (1.0 + 0.2) = 1/6, which puts the eye at (12, 0, 6) / 6 =
// (2, 0, 1) in either slot order.
TEST_F(CameraComposeTest, LighterCameraPullsOneSixthWhicheverPlaceItHolds) {
    Camera_c* heavy = Add("heavy", {0, 0, 0}, {0, 0, 1});
    Camera_c* light = Add("light", {12, 0, 6}, {0, 0, -1});
    for (bool heavyFirst : {true, false}) {
        // This empties the slots but keeps the cameras, which the second pass uses again.
        CameraClearSlots();
        if (heavyFirst) {
            *CameraGetSlot(0) = {heavy, 1.0f, 0.0f};
            *CameraGetSlot(1) = {light, 0.2f, 0.0f};
        } else {
            *CameraGetSlot(0) = {light, 0.2f, 0.0f};
            *CameraGetSlot(1) = {heavy, 1.0f, 0.0f};
        }
        const CameraMatrices_t* m = CameraComposeFrame();
        ASSERT_NE(m, nullptr);
        glm::vec3 eye;
        glm::quat q;
        EyeAndRotation(m->view, &eye, &q);
        EXPECT_NEAR(glm::distance(eye, glm::vec3(2, 0, 1)), 0.0f, 1e-4f) << heavyFirst;
    }
}

TEST_F(CameraComposeTest, FovAmplificationWidensTheHalfAngleBySevenAndAHalfDegrees) {
    Camera_c* a = Add("a");
    ASSERT_TRUE(CameraActivate("a", 0.0));
    g_r_fovamp = 1.0f;
    const CameraMatrices_t* m = CameraComposeFrame();
    ASSERT_NE(m, nullptr);
    // _22 is the cotangent of half the vertical angle, so the arctangent of its inverse gives that
    // half back: 45 + 7.5 = 52.5 degrees.
    EXPECT_NEAR(std::atan(1.0f / m->projection._22), kPi / 4 + kPi / 24, 1e-5f);
    EXPECT_NEAR(m->projection._11 / m->projection._22, 1.0f / a->GetAspect(), 1e-5f);
    g_r_fovamp = 5.0f;  // clamped to 1
    EXPECT_NEAR(std::atan(1.0f / CameraComposeFrame()->projection._22), kPi / 4 + kPi / 24, 1e-5f);
}

TEST_F(CameraComposeTest, ShiftMovesTheImageInDeviceCoordinates) {
    Camera_c* a = Add("a");
    ASSERT_TRUE(CameraActivate("a", 0.0));
    // Copied by value, so the comparison holds even if the next compose writes into the same
    // record.
    const D3DXMATRIX plain = CameraComposeFrame()->projection;
    const float shift[2] = {0.5f, 0.0f};
    a->SetProjectionShift(shift, 0.0001);
    // The shift is faded too, here over 0.0001 seconds; the updates bring it to its target, which
    // is checked exactly before composing.
    a->Update(1.0);
    a->Update(1.0);
    ASSERT_EQ(a->GetProjectionShift()[0], 0.5f);
    const D3DXMATRIX shifted = CameraComposeFrame()->projection;
    for (const glm::vec4 p : {glm::vec4(1, 2, 5, 1), glm::vec4(-3, 0.5f, 40, 1)}) {
        platform::D3DXVECTOR4 in{p.x, p.y, p.z, p.w}, o0, o1;
        platform::D3DXVec4Transform(&o0, &in, &plain);
        platform::D3DXVec4Transform(&o1, &in, &shifted);
        // The shift is added in proportion to w, so after the division by w near and far points
        // move by the same 0.5.
        EXPECT_NEAR(o1.x, o0.x + 0.5f * o0.w, 1e-4f);
        EXPECT_NEAR(o1.y, o0.y, 1e-5f);
        EXPECT_NEAR(o1.x / o1.w, o0.x / o0.w + 0.5f, 1e-5f);
    }
}

TEST_F(CameraComposeTest, OrthographicUsesTheZoomAsWidth) {
    Camera_c* a = Add("a");
    a->SetOrthographic(true);
    a->SetZoom(8.0f, 0.0);
    ASSERT_TRUE(CameraActivate("a", 0.0));
    // Width 8 at an aspect of 4/3 gives height 6, hence the bounds of 4 and 3 to either side.
    ExpectMatrixNear(CameraComposeFrame()->projection,
                     FromGlm(glm::orthoLH_ZO(-4.0f, 4.0f, -3.0f, 3.0f, 0.15f, 300.0f)), 1e-5f);
    a->SetZoom(0.25f, 0.0);  // raised to 1
    ExpectMatrixNear(CameraComposeFrame()->projection,
                     FromGlm(glm::orthoLH_ZO(-0.5f, 0.5f, -0.375f, 0.375f, 0.15f, 300.0f)), 1e-5f);
}

TEST_F(CameraComposeTest, LockedOverrideWins) {
    CameraMatrices_t* record = CameraLockViewOverride();
    ASSERT_NE(record, nullptr);
    // The override has one holder at a time; a second lock gets null until the first is undone.
    EXPECT_EQ(CameraLockViewOverride(), nullptr);
    EXPECT_EQ(CameraComposeFrame(), record);  // no slot occupied
    CameraMatrices_t other;
    // Unlocking takes the very pointer the lock returned. A foreign record is refused and the
    // override stays in force.
    EXPECT_FALSE(CameraUnlockViewOverride(&other));
    EXPECT_EQ(CameraComposeFrame(), record);
    EXPECT_TRUE(CameraUnlockViewOverride(record));
    EXPECT_EQ(CameraComposeFrame(), nullptr);
}

TEST_F(CameraComposeTest, ResetRecordIsTheIdentityViewAndTheDefaultPerspective) {
    CameraMatrices_t record;
    g_r_aspect = 1.25f;
    CameraMatrices_t::Reset(&record);
    EXPECT_TRUE(platform::D3DXMatrixIsIdentity(&record.view));
    EXPECT_TRUE(platform::D3DXMatrixIsIdentity(&record.world));
    // The aspect comes from g_r_aspect, but the angle is pi/3, not the pi/2 a new camera composes
    // with.
    ExpectMatrixNear(record.projection, FromGlm(glm::perspectiveLH_ZO(kPi / 3, 1.25f, 0.15f, 300.0f)), 1e-5f);
}

}  // namespace
