/*
 * Runs the input manager end to end on simulated devices. A test adds devices to the InputFeed,
 * calls Manager::init to build the drivers, changes the feed and reads the merged State through
 * pass(). Devices and device faults are set before init, because that is when drivers are
 * registered and their devices prepared. Manager and feed are shared by the whole process, so the
 * fixture resets them around each test. The captured log shows the warnings and errors that return
 * values do not carry.
 */
#include "engine/input/bind.h"
#include "engine/input/driver.h"
#include "engine/input/manager.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/window.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

using namespace input;
using platform::InputFeed;

namespace {

class InputManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        feed().reset();
        zv::setLogLevel(zv::LOG_DEBUG, nullptr);
    }
    void TearDown() override {
        // The manager stops before the feed that its drivers read is emptied.
        Manager::shutdown();
        feed().reset();
    }
    static InputFeed& feed() { return InputFeed::instance(); }
    // One pass of the game's loop: drivers refresh on the new frame, then merge.
    static const State& pass() {
        zv::INewFrame::notifyAll();
        return Manager::getState();
    }

    // As a fixture member it exists before SetUp and outlasts TearDown, so it also catches what
    // Manager::init reports.
    testing_support::LogCapture log;
};

TEST_F(InputManagerTest, RegistersOneDriverPerDeviceAndInitialisesOnce) {
    feed().addKeyboard();
    feed().addMouse();
    feed().addJoystick(platform::JoystickDesc{});
    // The warning prints the device type in decimal: 0x17 is 23. Four devices are present, but
    // this one gets no driver, hence the count of three.
    feed().addOtherDevice(0x17, u"Flight pedals");
    ASSERT_TRUE(Manager::init());
    ASSERT_NE(Manager::impl(), nullptr);
    EXPECT_EQ(Manager::impl()->drivers().size(), 3u);
    EXPECT_EQ(Manager::impl()->getDriver(0)->getType(), Driver::TYPE_KEYBOARD);
    EXPECT_EQ(Manager::impl()->getDriver(3), nullptr);
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"INPUT", u"Undefined DirectInput device 23"));

    // A second init succeeds without rebuilding anything: the same ManagerImpl and its three
    // drivers stay, and only a warning is logged.
    ManagerImpl* first = Manager::impl();
    EXPECT_TRUE(Manager::init());
    EXPECT_EQ(Manager::impl(), first);
    EXPECT_EQ(first->drivers().size(), 3u);
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"INPUT", u"Input Manager already initialized"));

    Driver* kb = first->getDriver(0);
    EXPECT_EQ(std::u16string(kb->getSlotName(0)), u"ESCAPE");
    EXPECT_EQ(std::u16string(kb->getDeviceName()), u"Keyboard");
    EXPECT_EQ(kb->getSlotName(145), nullptr);
    EXPECT_EQ(std::u16string(first->getDriver(1)->getSlotName(SLOT_WHEEL_BACKWARD)), u"z pos back");
    EXPECT_EQ(kb->controlClass(0, 0), 0);
    EXPECT_EQ(kb->controlClass(3, 0), 1);
    EXPECT_EQ(kb->controlClass(5, 0), 3);

    Manager::shutdown();
    EXPECT_EQ(Manager::impl(), nullptr);
    // getState may still be called after shutdown and then gives slots without a kind.
    EXPECT_EQ(Manager::getState()[0].kind, KIND_NONE);
}

TEST_F(InputManagerTest, InitFailsWithoutDirectInputOrEnumeration) {
    feed().faults().createInterface = true;
    EXPECT_FALSE(Manager::init());
    EXPECT_EQ(Manager::impl(), nullptr);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"INPUT", u"Cant register drivers"));

    feed().faults().createInterface = false;
    feed().faults().enumDevices = true;
    EXPECT_FALSE(Manager::init());
    // The code is 0x80004005, E_FAIL, printed as a signed 32-bit number. The count is 1 because
    // the first init failed before it came to enumeration.
    EXPECT_EQ(log.count(u"EnumDevices failed with code -2147467259"), 1);
}

TEST_F(InputManagerTest, DriverWithoutUsableDeviceGivesAnEmptyState) {
    feed().addKeyboard();
    // The fault lasts only while init prepares the device. The driver is registered all the same,
    // but the key pressed later never reaches it: its slots keep their kind with value 0, and the
    // device name is null.
    feed().faults().setDataFormat = true;
    ASSERT_TRUE(Manager::init());
    feed().faults().setDataFormat = false;
    feed().keyDown(platform::DIK_A);
    const State& s = pass();
    EXPECT_EQ(s[keySlot(platform::DIK_A)].kind, KIND_DIGITAL);
    EXPECT_EQ(s[keySlot(platform::DIK_A)].value, 0.0f);
    EXPECT_EQ(Manager::impl()->getDriver(0)->getDeviceName(), nullptr);
}

TEST_F(InputManagerTest, KeyboardAndMouseFillTheMergedStatePerPass) {
    feed().addKeyboard();
    feed().addMouse();
    ASSERT_TRUE(Manager::init());
    feed().setCursor(100, 50);
    feed().keyDown(platform::DIK_SPACE);
    feed().mouseButton(0, true);
    // Relative movement adds to the cursor position: 100 + 7 = 107 and 50 - 2 = 48.
    feed().mouseMove(7, -2);
    // One notch is 120 and counts 0.1, so three notches within one pass add up to 0.3.
    for (int i = 0; i < 3; ++i) feed().mouseWheel(120);
    State s = pass();
    EXPECT_EQ(s[keySlot(platform::DIK_SPACE)].kind, KIND_DIGITAL);
    EXPECT_EQ(s[keySlot(platform::DIK_SPACE)].value, 1.0f);
    EXPECT_EQ(s[SLOT_MOUSE_LEFT].value, 1.0f);
    EXPECT_EQ(s[SLOT_MOUSE_X].kind, KIND_AXIS);
    EXPECT_EQ(s[SLOT_MOUSE_X].value, 107.0f);
    EXPECT_EQ(s[SLOT_MOUSE_Y].value, 48.0f);
    EXPECT_NEAR(s[SLOT_WHEEL_FORWARD].value, 0.3f, 1e-6);
    EXPECT_EQ(s[SLOT_WHEEL_BACKWARD].value, 0.0f);
    EXPECT_EQ(s[144].kind, KIND_NONE);

    feed().keyUp(platform::DIK_SPACE);
    // A backward notch shows as a positive 0.1 in its own slot. Wheel values last for one pass,
    // unlike buttons: the forward slot is back at 0 here, and the pass after this one clears the
    // backward slot too.
    feed().mouseWheel(-120);
    s = pass();
    EXPECT_EQ(s[keySlot(platform::DIK_SPACE)].value, 0.0f);
    EXPECT_EQ(s[SLOT_MOUSE_LEFT].value, 1.0f);  // still held
    EXPECT_EQ(s[SLOT_WHEEL_FORWARD].value, 0.0f);
    EXPECT_NEAR(s[SLOT_WHEEL_BACKWARD].value, 0.1f, 1e-6);
    EXPECT_EQ(pass()[SLOT_WHEEL_BACKWARD].value, 0.0f);

    auto stats = Manager::impl()->getDriver(0)->getStatistics();
    EXPECT_EQ(stats.events, 1u);  // the space bar, down in one frame
}

TEST_F(InputManagerTest, TwoMiceMergeToTheLargerValue) {
    feed().addMouse(u"First");
    feed().addMouse(u"Second");
    ASSERT_TRUE(Manager::init());
    // Only the second mouse, index 1, has the button down, yet it shows in the merged state. X
    // stays at 20 and is not summed over the two mice.
    feed().mouseButton(1, true, 1);
    feed().setCursor(20, 30);
    const State& s = pass();
    EXPECT_EQ(s[SLOT_MOUSE_RIGHT].value, 1.0f);
    EXPECT_EQ(s[SLOT_MOUSE_X].value, 20.0f);
}

TEST_F(InputManagerTest, JoystickAxisHalvesButtonsAndHat) {
    platform::JoystickDesc desc;
    desc.axes = 6;
    desc.buttons = 12;
    desc.povs = 1;
    feed().addJoystick(desc);
    ASSERT_TRUE(Manager::init());
    // Each axis is split at 32767 into two slots running from 0 to 1. Above the centre the divisor
    // is 32768, so 65535 gives 1.0 and 49151 gives 16384 / 32768 = 0.5. Below it the divisor is
    // -32767, so 0 gives 1.0 and 16384 gives about 0.49998.
    struct Case { int axis; platform::LONG raw; int pos; float posValue; float negValue; } cases[] = {
        {0, 32767, SLOT_JOY_X_POS, 0.0f, 0.0f},
        {0, 0, SLOT_JOY_X_POS, 0.0f, 1.0f},
        {0, 65535, SLOT_JOY_X_POS, 1.0f, 0.0f},
        {1, 49151, SLOT_JOY_Y_POS, 0.5f, 0.0f},
        {5, 16384, SLOT_JOY_X_POS + 10, 0.0f, (16384.0f - 32767.0f) / -32767.0f},
    };
    for (const auto& c : cases) {
        feed().joystickAxis(0, c.axis, c.raw);
        const State& s = pass();
        EXPECT_EQ(s[c.pos].kind, KIND_ANALOG);
        EXPECT_NEAR(s[c.pos].value, c.posValue, 1e-6) << c.axis << " " << c.raw;
        // The negative half sits right after the positive one. With two slots per axis, axis 5
        // starts at SLOT_JOY_X_POS + 10.
        EXPECT_NEAR(s[c.pos + 1].value, c.negValue, 1e-6) << c.axis << " " << c.raw;
    }
    feed().joystickButton(0, 9, true);
    feed().joystickButton(0, 11, true);
    // DirectInput gives hat angles in hundredths of a degree, clockwise from up. 135 degrees lies
    // between right and down, so both slots are set.
    feed().joystickPov(0, 0, 13500);
    State s = pass();
    EXPECT_EQ(s[SLOT_JOY_BUTTON0 + 9].value, 1.0f);
    EXPECT_EQ(s[SLOT_JOY_BUTTON0 + 10].kind, KIND_NONE);  // only buttons 0 to 9 have slots
    EXPECT_EQ(s[SLOT_JOY_HAT_RIGHT].value, 1.0f);
    EXPECT_EQ(s[SLOT_JOY_HAT_DOWN].value, 1.0f);
    EXPECT_EQ(s[SLOT_JOY_HAT_UP].value, 0.0f);
    // All bits set is the DirectInput value for a centred hat.
    feed().joystickPov(0, 0, 0xFFFFFFFFu);
    s = pass();
    EXPECT_EQ(s[SLOT_JOY_HAT_RIGHT].value, 0.0f);
}

TEST_F(InputManagerTest, LostForegroundStopsUpdatesUntilItReturns) {
    feed().addKeyboard();
    ASSERT_TRUE(Manager::init());
    feed().keyDown(platform::DIK_W);
    EXPECT_EQ(pass()[keySlot(platform::DIK_W)].value, 1.0f);
    feed().setForeground(false);
    feed().keyUp(platform::DIK_W);
    EXPECT_EQ(pass()[keySlot(platform::DIK_W)].value, 1.0f);  // no read while in the background
    // Coming back costs one pass, so a key released in the background shows as released only in
    // the second pass.
    feed().setForeground(true);
    pass();  // the failed read re-acquires
    EXPECT_EQ(pass()[keySlot(platform::DIK_W)].value, 0.0f);
}

TEST_F(InputManagerTest, ListenersAndCharacters) {
    struct Listener : IInput {
        std::vector<std::string> calls;
        void onAttach(int slot) override { calls.push_back("attach " + std::to_string(slot)); }
        void onDetach(int slot) override { calls.push_back("detach " + std::to_string(slot)); }
        void onInput(const State&, int slot) override { calls.push_back("input " + std::to_string(slot)); }
    };
    Listener a, b;
    Manager::setInput(&a, 3);
    Manager::setInput(&a, 3);  // already there: nothing
    Manager::setInput(&b, 5);
    State s;
    s.clear();
    // Slot -1 reaches both listeners, 5 only the one attached there, and 16 neither of them.
    Manager::dispatch(s, -1);
    Manager::dispatch(s, 5);
    Manager::dispatch(s, 16);
    // Taking an occupied slot detaches the listener that held it. The newcomer also keeps slot 5,
    // since one listener may sit in several slots.
    Manager::setInput(&b, 3);
    EXPECT_EQ(a.calls, (std::vector<std::string>{"attach 3", "input -1", "detach 3"}));
    EXPECT_EQ(b.calls, (std::vector<std::string>{"attach 5", "input -1", "input 5", "attach 3"}));
    {
        Listener c;
        Manager::setInput(&c, 7);
    }
    EXPECT_EQ(Manager::getInput(7), nullptr);  // a destroyed listener leaves its slot
    Manager::setInput(nullptr, 3);
    Manager::setInput(nullptr, 5);

    // Nothing here registers this object: constructing an IChar is enough for it to receive
    // characters.
    struct Chars : IChar {
        std::vector<std::uint32_t> seen;
        void onChar(std::uint32_t c) override { seen.push_back(c); }
    } chars;
    feed().addKeyboard();
    ASSERT_TRUE(Manager::init());
    zv::WindowMessage m{nullptr, platform::WM_CHAR, 'x', 0};
    platform::LRESULT result = 0;
    zv::IWindowMsg::dispatch(&m, &result);
    EXPECT_EQ(chars.seen, (std::vector<std::uint32_t>{'x'}));
}

}  // namespace
