/*
 * Checks the software pad that turns keyboard and joystick input into gamepad fields. A test
 * scripts devices through the shared feed, binds them with the fakepad_bind console command, moves
 * the virtual clock, and reads a pad's fields after InputUpdate and the pad's Update. The feed,
 * clock, console and input module are process-wide, so the fixture resets them around each test.
 * Devices have to be in the feed before the input module initialises.
 */
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/input/fakepad.h"
#include "engine/qvt/input/input_module.h"
#include "platform/dinput/input_feed.h"
#include "platform/win/clock.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace {

class FakepadTest : public ::testing::Test {
protected:
    void SetUp() override {
        feed().reset();
        useVirtualClock(true);
        InputModuleState() = InputModuleState_s{};
        ConsoleResetTables();
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
    }
    // The clamp test never starts the input module and other tests do, hence the check before its
    // shutdown.
    void TearDown() override {
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        ModuleConsole_c::Instance()->Shutdown();
        useVirtualClock(false);
        feed().reset();
    }
    static InputFeed& feed() { return InputFeed::instance(); }
    // The virtual clock counts whole nanoseconds, so 0.1 becomes 100000000; the unsigned cast
    // rules out negative steps.
    static void advance(double seconds) { advanceVirtualClock(static_cast<std::uint64_t>(seconds * 1e9)); }

    void start(bool joystick = false) {
        feed().addKeyboard();
        feed().addMouse(u"Mouse", 5);
        if (joystick) feed().addJoystick(JoystickDesc{});
        feed().setClientSize(800, 600);
        ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
        // Acquire the devices with a first read.
        InputUpdate();
        if (joystick) InputGetJoystick()->GetState();
    }
    static std::string run(const char* line) {
        testing::internal::CaptureStdout();
        ConsoleParseAndExec(line);
        return testing::internal::GetCapturedStdout();
    }
    // One frame: input, then pad 0 after `dt` seconds.
    static InputDeviceFakepad_c& frame(double dt) {
        advance(dt);
        InputUpdate();
        InputDeviceFakepad_c& pad = *InputGetFakepad(0);
        pad.Update();
        return pad;
    }
};

TEST_F(FakepadTest, TwoKeysDriveOneAxisWithTheirLag) {
    start();
    // The arguments are target field, source type, source object, scale and pad number.
    run("fakepad_bind fAnalog1X KeyboardKey DIK_RIGHT 0.25 0");
    run("fakepad_bind fanalog1x keyboardkey dik_left -0.25 0");
    EXPECT_EQ(InputGetFakepad(0)->Bindings().size(), 2u);
    frame(0);  // starts the shared clock
    feed().keyDown(DIK_RIGHT);
    // Each update covers dt / 0.25 of the way left to the target.
    EXPECT_NEAR(frame(0.1).fAnalog1X, 32767.0f * 0.4f, 1.0f);
    // 0.4 was covered before, and 0.4 of the remaining 0.6 adds 0.24, giving 0.64.
    EXPECT_NEAR(frame(0.1).fAnalog1X, 32767.0f * 0.64f, 1.0f);
    // 0.3 / 0.25 is 1.2, yet the value stops at the target instead of overshooting.
    EXPECT_NEAR(frame(0.3).fAnalog1X, 32767.0f, 1.0f);
    feed().keyDown(DIK_LEFT);
    // The two targets add up: 32767 + -32768 = -1.
    EXPECT_NEAR(frame(0.3).fAnalog1X, -1.0f, 1.5f);  // both held: near 0
    feed().keyUp(DIK_LEFT);
    feed().keyUp(DIK_RIGHT);
    EXPECT_NEAR(frame(0.3).fAnalog1X, 0.0f, 1.5f);
}

TEST_F(FakepadTest, ScaleZeroJumpsAndTargetsOfEveryKind) {
    start();
    run("fakepad_bind fA KeyboardKey \"57\" 0 1");  // 57 is DIK_SPACE
    run("fakepad_bind iDigitX KeyboardKey DIK_SPACE -1 1");
    run("fakepad_bind bStart KeyboardKey DIK_SPACE 1 1");
    run("fakepad_bind nothing KeyboardKey DIK_SPACE 1 1");
    // The binding to the unknown field "nothing" is still stored and counted; it just drives no
    // field.
    ASSERT_EQ(InputGetFakepad(1)->Bindings().size(), 4u);
    feed().keyDown(DIK_SPACE);
    advance(0.01);
    InputUpdate();
    // Pad 1 is updated by hand because frame() drives pad 0.
    InputDeviceFakepad_c& pad = *InputGetFakepad(1);
    pad.Update();
    EXPECT_EQ(pad.fA, -32768.0f);  // a scale that is not above 0 drives toward -32768
    EXPECT_EQ(pad.iDigitX, -1);
    EXPECT_EQ(pad.bStart, 1);
    EXPECT_EQ(pad.fB, 0.0f);
}

TEST_F(FakepadTest, JoystickAxisGivesTheDirectionPad) {
    start(true);
    run("fakepad_bind iDigitY JoystickAxis \"1\" 1 0");
    run("fakepad_bind fAnalog2X JoystickAxis \"0\" 0.5 0");
    // Axes rest at 32768, so this is a deflection of +150; the later steps are -50, which is too
    // small to count, and -101, which does.
    feed().joystickAxis(0, 1, 32768 + 150);
    feed().joystickAxis(0, 0, 32768 - 1000);
    EXPECT_EQ(frame(0.02).iDigitY, 1);
    // -1000 * 0.5 = -500, reached within one 0.02 s frame, so the scale acts as a factor here and
    // not as a lag.
    EXPECT_EQ(InputGetFakepad(0)->fAnalog2X, -500.0f);
    feed().joystickAxis(0, 1, 32768 - 50);
    EXPECT_EQ(frame(0.02).iDigitY, 0);
    feed().joystickAxis(0, 1, 32768 - 101);
    EXPECT_EQ(frame(0.02).iDigitY, -1);
}

TEST_F(FakepadTest, WithoutAJoystickItsBindingsChangeNothing) {
    start(false);
    run("fakepad_bind fB JoystickDigitalButton \"0\" 0 0");
    InputGetFakepad(0)->fB = 123.0f;
    EXPECT_EQ(frame(0.1).fB, 123.0f);
}

TEST_F(FakepadTest, RefusedBindingsAddNothing) {
    start();
    ModuleInput_c::Instance()->Shutdown();
    EXPECT_EQ(InputGetFakepad(0), nullptr);
    EXPECT_NE(run("fakepad_bind fA KeyboardKey DIK_A 1 0").find("not initialised"), std::string::npos);
    // The pads exist again from here on, so the next two refusals come from the arguments
    // themselves.
    ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
    EXPECT_NE(run("fakepad_bind fA Trackball \"1\" 1 0").find("fakepad_bind: unknown real object type"),
              std::string::npos);
    EXPECT_NE(run("fakepad_bind fA KeyboardKey DIK_A 1 4").find("not in 0 to 3"), std::string::npos);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(InputGetFakepad(i)->Bindings().empty());
}

TEST_F(FakepadTest, ClampKeepsFieldsInRange) {
    // Clamp needs no module or devices, so a free-standing pad will do.
    InputDeviceFakepad_c pad;
    pad.fAnalog1Y = 40000;
    pad.fZ = -50000;
    pad.iDigitX = 5;
    pad.iDigitY = -7;
    pad.Clamp();
    EXPECT_EQ(pad.fAnalog1Y, 32767.0f);
    EXPECT_EQ(pad.fZ, -32768.0f);
    EXPECT_EQ(pad.iDigitX, 1);
    EXPECT_EQ(pad.iDigitY, -1);
}

}  // namespace
