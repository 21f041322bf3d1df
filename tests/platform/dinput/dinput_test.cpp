/*
 * Feeds scripted keyboard, mouse and joystick events through the platform's DirectInput 8
 * interface and checks what a caller gets back: device lists, state snapshots, buffered items and
 * result codes. The feed is one shared instance, so the fixture resets it around every test that
 * uses it, and a test adds its devices to the feed before it enumerates or creates them. An event
 * then runs from a feed call to the acquired device, which hands it out through GetDeviceState or
 * GetDeviceData. Fault switches on the feed make chosen calls fail, so that the error paths are
 * covered too.
 */
#include "platform/dinput/dinput.h"
#include "platform/dinput/input_feed.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

// Owns the interface and the devices of one test. A test that calls di_->CreateDevice itself must
// push the result to devices_, since TearDown releases just what is listed there.
class DInputTest : public ::testing::Test {
protected:
    // The feed outlives a test, so it is cleared before anything is created. If the ASSERT fails,
    // GoogleTest skips the test body, which is why the tests use di_ without a null check.
    void SetUp() override {
        feed().reset();
        ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, reinterpret_cast<void**>(&di_),
                                     nullptr),
                  DI_OK);
    }
    // Runs even when SetUp failed, hence the check of di_. The devices go before the interface
    // that made them, and the final reset keeps held keys from reaching the next test.
    void TearDown() override {
        for (auto* d : devices_) d->Release();
        if (di_) di_->Release();
        feed().reset();
    }
    static InputFeed& feed() { return InputFeed::instance(); }

    // Makes a device ready for reading. The order matters: Acquire is refused without a data
    // format, and the format cannot be changed once the device is acquired. A device is listed for
    // release before its setup, so a failed step does not leak it. Returns null if creation
    // failed.
    IDirectInputDevice8W* create(const GUID& guid, const DIDATAFORMAT& format, DWORD bufferSize) {
        IDirectInputDevice8W* d = nullptr;
        EXPECT_EQ(di_->CreateDevice(guid, &d, nullptr), DI_OK);
        if (!d) return nullptr;
        devices_.push_back(d);
        EXPECT_EQ(d->SetDataFormat(&format), DI_OK);
        EXPECT_EQ(d->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
        if (bufferSize) {
            // DIPH_DEVICE with object 0 applies the size to the whole device. A bufferSize of 0
            // skips this step and leaves the device unbuffered, so that GetDeviceData answers
            // DIERR_NOTBUFFERED.
            DIPROPDWORD p{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, bufferSize};
            EXPECT_EQ(d->SetProperty(DIPROP::BUFFERSIZE, &p.diph), DI_OK);
        }
        EXPECT_EQ(d->Acquire(), DI_OK);
        return d;
    }

    // Takes up to max items out of the device's buffer. The count goes in as the room available
    // and comes back as the number delivered, so asking for 10 when 3 are waiting returns a vector
    // of 3. The result code goes to hr unchecked, because an overflow still delivers items.
    std::vector<DIDEVICEOBJECTDATA> read(IDirectInputDevice8W* d, DWORD max, HRESULT* hr = nullptr) {
        std::vector<DIDEVICEOBJECTDATA> items(max);
        DWORD n = max;
        HRESULT r = d->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), items.data(), &n, 0);
        if (hr) *hr = r;
        items.resize(n);
        return items;
    }

    IDirectInput8W* di_ = nullptr;
    std::vector<IDirectInputDevice8W*> devices_;
};

// The index is a position in the list of names, not the scan code. DIK_ESCAPE is code 1 at index 0
// and DIK_0 is code 11 at index 10, but gaps in the codes widen the distance later on:
// DIK_MEDIASELECT is code 237 at index 143.
TEST(NamedKeys, NumberThe144NamedKeysInScanCodeOrder) {
    ASSERT_EQ(namedKeys().size(), 144u);
    EXPECT_EQ(namedKeyIndex(DIK_ESCAPE), 0);
    EXPECT_EQ(namedKeyIndex(DIK_0), 10);
    EXPECT_EQ(namedKeyIndex(DIK_MEDIASELECT), 143);
    EXPECT_STREQ(namedKeys()[143].name, "DIK_MEDIASELECT");
    // A code without a name gives -1, so the result must be checked before it is used to index
    // namedKeys().
    EXPECT_EQ(namedKeyIndex(0), -1);
    EXPECT_EQ(namedKeyIndex(0x54), -1);  // between DIK_DECIMAL and DIK_OEM_102
    EXPECT_EQ(namedKeyIndex(256), -1);
}

TEST_F(DInputTest, EnumeratesByClassAndAttachment) {
    feed().addKeyboard();
    feed().addMouse();
    JoystickDesc pad;
    pad.gamepad = true;
    feed().addJoystick(pad);
    JoystickDesc unplugged;
    unplugged.attached = false;
    feed().addJoystick(unplugged);
    feed().addOtherDevice(0x17, u"Wheel");

    // Collects the device types in the order they are reported. The callback is a plain function
    // pointer and cannot capture, so the vector travels through the ref argument.
    // GET_DIDEVICE_TYPE keeps the low byte and drops the subtype.
    auto count = [&](DWORD cls, DWORD flags) {
        std::vector<DWORD> types;
        EXPECT_EQ(di_->EnumDevices(cls,
                                   [](const DIDEVICEINSTANCEW* d, void* ref) {
                                       static_cast<std::vector<DWORD>*>(ref)->push_back(GET_DIDEVICE_TYPE(d->dwDevType));
                                       return DIENUM_CONTINUE;
                                   },
                                   &types, flags),
                  DI_OK);
        return types;
    };
    EXPECT_EQ(count(DI8DEVCLASS_ALL, DIEDFL_ALLDEVICES),
              (std::vector<DWORD>{DI8DEVTYPE_KEYBOARD, DI8DEVTYPE_MOUSE, DI8DEVTYPE_GAMEPAD, DI8DEVTYPE_JOYSTICK, 0x17}));
    // The attached-only flag drops the unplugged joystick, and the class drops the keyboard, the
    // mouse and the device of type 0x17.
    EXPECT_EQ(count(DI8DEVCLASS_GAMECTRL, DIEDFL_ATTACHEDONLY), (std::vector<DWORD>{DI8DEVTYPE_GAMEPAD}));
    EXPECT_EQ(count(DI8DEVCLASS_POINTER, DIEDFL_ALLDEVICES), (std::vector<DWORD>{DI8DEVTYPE_MOUSE}));

    feed().faults().enumDevices = true;
    EXPECT_TRUE(FAILED(di_->EnumDevices(DI8DEVCLASS_ALL, [](const DIDEVICEINSTANCEW*, void*) { return DIENUM_CONTINUE; },
                                        nullptr, 0)));
}

TEST_F(DInputTest, KeyboardStateAndBufferedItemsFollowTheFeed) {
    feed().addKeyboard();
    // A buffer of four items is small enough for the six presses further down to overflow it.
    auto* kb = create(GUID_SysKeyboard, c_dfDIKeyboard, 4);
    ASSERT_NE(kb, nullptr);
    feed().keyDown(DIK_A);
    feed().keyDown(DIK_A);  // no repeat at this level
    feed().keyDown(DIK_LSHIFT);
    feed().keyUp(DIK_A);

    // Reading the state takes nothing out of the buffer: the three items are still there for the
    // read that follows.
    BYTE keys[256];
    ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[DIK_A], 0);
    EXPECT_EQ(keys[DIK_LSHIFT], 0x80);

    // Four feed calls give three items, since the repeated press of A adds none: A down, left
    // shift down, A up. Bit 0x80 in dwData marks a press and 0 a release.
    auto items = read(kb, 10);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].dwOfs, DIK_A);
    EXPECT_EQ(items[0].dwData, 0x80u);
    EXPECT_EQ(items[1].dwOfs, DIK_LSHIFT);
    EXPECT_EQ(items[2].dwOfs, DIK_A);
    EXPECT_EQ(items[2].dwData, 0u);
    EXPECT_TRUE(read(kb, 10).empty());

    // A full buffer keeps the oldest items and reports the overflow once.
    for (unsigned k = DIK_1; k <= DIK_6; ++k) feed().keyDown(k);
    // Six presses meet four slots, so DIK_1 to DIK_4 are delivered and the last two are lost.
    // DI_BUFFEROVERFLOW is a success code, so a caller testing just for failure would not notice
    // the loss.
    HRESULT hr;
    items = read(kb, 10, &hr);
    EXPECT_EQ(hr, DI_BUFFEROVERFLOW);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].dwOfs, DIK_1);
    read(kb, 10, &hr);
    EXPECT_EQ(hr, DI_OK);

    // DIPH_BYOFFSET picks the key by its offset in the data format, which for the keyboard format
    // equals its DIK code. The name comes back without the DIK_ prefix.
    DIPROPSTRING name{{sizeof(DIPROPSTRING), sizeof(DIPROPHEADER), DIK_RETURN, DIPH_BYOFFSET}, {}};
    ASSERT_EQ(kb->GetProperty(DIPROP::KEYNAME, &name.diph), DI_OK);
    EXPECT_EQ(std::u16string(name.wsz), u"RETURN");
}

// A key is down while any keyboard holds it: a repeated press on one
// keyboard counts once, the other keyboard's release leaves it down, and a
// reset lets every key go.
TEST_F(DInputTest, AKeyIsDownWhileAnyKeyboardHoldsIt) {
    feed().addKeyboard(u"First");
    feed().addKeyboard(u"Second");
    // The second argument picks the keyboard in the order they were added, from 0. If the repeated
    // press counted twice, the single release on keyboard 0 below would leave the key down.
    feed().keyDown(DIK_D, 0);
    feed().keyDown(DIK_D, 0);
    feed().keyDown(DIK_D, 1);
    EXPECT_TRUE(feed().isKeyDown(DIK_D));
    feed().keyUp(DIK_D, 1);
    EXPECT_TRUE(feed().isKeyDown(DIK_D));
    feed().keyUp(DIK_D, 0);
    EXPECT_FALSE(feed().isKeyDown(DIK_D));
    feed().keyUp(DIK_D, 0);  // a release of a key not held changes nothing
    // Had the stray release taken a count below zero, this press would merely bring it back to
    // zero and the key would read as up.
    feed().keyDown(DIK_D, 1);
    EXPECT_TRUE(feed().isKeyDown(DIK_D));
    EXPECT_FALSE(feed().isKeyDown(DIK_3));
    EXPECT_FALSE(feed().isKeyDown(256));
    feed().keyDown(DIK_3, 0);
    feed().reset();
    EXPECT_FALSE(feed().isKeyDown(DIK_D));
    EXPECT_FALSE(feed().isKeyDown(DIK_3));
    // After a reset the keys count again from nothing.
    feed().addKeyboard();
    feed().keyDown(DIK_3);
    feed().keyUp(DIK_3);
    EXPECT_FALSE(feed().isKeyDown(DIK_3));
}

// The key-state version moves with every change of what isKeyDown answers
// (and at a reset), never for steps that change none.
TEST_F(DInputTest, TheKeyStateVersionMovesWithEveryKeyChange) {
    feed().addKeyboard(u"First");
    feed().addKeyboard(u"Second");
    feed().addMouse();
    // One step of the table: its label for a failure message, the feed calls it makes, and whether
    // the version must differ afterwards.
    struct step_s {
        const char* what;
        void (*run)(platform::InputFeed&);
        bool moves;
    };
    // The steps share one feed and build on each other, so their order matters: D is held on the
    // first keyboard, then on both, then on the first again. The version follows each keyboard's
    // own keys, so the press on the second one moves it although D was already down.
    const step_s steps[] = {
        {"press", [](platform::InputFeed& f) { f.keyDown(DIK_D, 0); }, true},
        {"press of a held key", [](platform::InputFeed& f) { f.keyDown(DIK_D, 0); }, false},
        {"press on the second keyboard", [](platform::InputFeed& f) { f.keyDown(DIK_D, 1); }, true},
        {"release", [](platform::InputFeed& f) { f.keyUp(DIK_D, 1); }, true},
        {"release of a key not held", [](platform::InputFeed& f) { f.keyUp(DIK_3, 0); }, false},
        {"mouse", [](platform::InputFeed& f) { f.mouseButton(0, true); f.mouseMove(3, 4); }, false},
        {"reset", [](platform::InputFeed& f) { f.reset(); }, true},
    };
    for (const step_s& step : steps) {
        const std::uint32_t before = feed().keyStateVersion();
        step.run(feed());
        // Only a difference is asked for, so the version may move by any amount in one step.
        EXPECT_EQ(feed().keyStateVersion() != before, step.moves) << step.what;
    }
}

TEST_F(DInputTest, ForegroundLossUnacquiresUntilTheWindowComesBack) {
    feed().addKeyboard();
    auto* kb = create(GUID_SysKeyboard, c_dfDIKeyboard, 8);
    BYTE keys[256];
    feed().setForeground(false);
    // The loss is reported once. The first read gets DIERR_INPUTLOST, and later reads get
    // DIERR_NOTACQUIRED until Acquire succeeds, which it cannot do while the window is in the
    // background.
    EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_INPUTLOST);
    EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
    EXPECT_EQ(kb->Acquire(), DIERR_OTHERAPPHASPRIO);
    feed().keyDown(DIK_Q);  // not seen by an unacquired device
    feed().setForeground(true);
    EXPECT_EQ(kb->Acquire(), DI_OK);
    // S_FALSE is a success code meaning the device was already acquired, so comparing with DI_OK
    // alone would take it for a failure.
    EXPECT_EQ(kb->Acquire(), S_FALSE);
    EXPECT_TRUE(read(kb, 8).empty());
    ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[DIK_Q], 0x80);  // state shows a key held across the switch

    // A background device keeps its acquisition.
    IDirectInputDevice8W* bg = nullptr;
    // Set up by hand instead of through create(), because the checks need the moments between the
    // steps.
    ASSERT_EQ(di_->CreateDevice(GUID_SysKeyboard, &bg, nullptr), DI_OK);
    devices_.push_back(bg);
    EXPECT_EQ(bg->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
    ASSERT_EQ(bg->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(bg->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND | DISCL_NOWINKEY), DI_OK);
    ASSERT_EQ(bg->Acquire(), DI_OK);
    EXPECT_EQ(bg->SetDataFormat(&c_dfDIKeyboard), DIERR_ACQUIRED);
    feed().setForeground(false);
    EXPECT_EQ(bg->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(bg->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_BACKGROUND), DIERR_UNSUPPORTED);
}

TEST_F(DInputTest, MouseMovementAccumulatesPerDeviceObjectBetweenReads) {
    feed().addMouse(u"Mouse", 5);
    // Two device objects on one mouse: a is buffered and uses the larger format, b is unbuffered.
    // Each keeps its own movement, so reading a leaves b's total alone.
    auto* a = create(GUID_SysMouse, c_dfDIMouse2, 16);
    auto* b = create(GUID_SysMouse, c_dfDIMouse, 0);
    feed().mouseMove(5, -3);
    feed().mouseMove(2, 0);
    feed().mouseWheel(-240);
    feed().mouseButton(1, true);

    DIMOUSESTATE2 s2;
    ASSERT_EQ(a->GetDeviceState(sizeof(s2), &s2), DI_OK);
    // The two moves add up to 5 + 2 = 7 and -3 + 0 = -3. Reading uses the movement up, so the next
    // read of a gives 0.
    EXPECT_EQ(s2.lX, 7);
    EXPECT_EQ(s2.lY, -3);
    EXPECT_EQ(s2.lZ, -240);
    EXPECT_EQ(s2.rgbButtons[1], 0x80);
    ASSERT_EQ(a->GetDeviceState(sizeof(s2), &s2), DI_OK);
    EXPECT_EQ(s2.lX, 0);

    DIMOUSESTATE s;
    // The refused call must not use up b's movement, which the next read still finds as 7.
    EXPECT_EQ(b->GetDeviceState(sizeof(s2), &s2), DIERR_INVALIDPARAM);  // wrong size for its format
    ASSERT_EQ(b->GetDeviceState(sizeof(s), &s), DI_OK);
    EXPECT_EQ(s.lX, 7);
    DWORD n = 4;
    EXPECT_EQ(b->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &n, 0), DIERR_NOTBUFFERED);

    auto items = read(a, 16);
    // The buffer keeps each step instead of the sum: X 5, Y -3, X 2, wheel, button. The second
    // move has no Y part and adds no Y item. Axis values are signed but stored in an unsigned
    // field, hence the cast.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].dwOfs, DIMOFS_X);
    EXPECT_EQ(static_cast<LONG>(items[1].dwData), -3);
    EXPECT_EQ(items[3].dwOfs, DIMOFS_Z);
    EXPECT_EQ(items[4].dwOfs, DIMOFS_BUTTON(1));
    EXPECT_EQ(items[4].dwData, 0x80u);
}

TEST_F(DInputTest, JoystickReportsItsObjectsAndState) {
    JoystickDesc desc;
    desc.axes = 4;
    desc.sliders = 1;
    desc.buttons = 12;
    desc.povs = 1;
    desc.effects = {u"Constant", u"Ramp"};
    feed().addJoystick(desc);
    DIDEVICEINSTANCEW instance{};
    GUID guid{};
    // Keyboard and mouse have fixed GUIDs, but a joystick's instance GUID has to be found by
    // enumeration. The callback stops at the first device.
    di_->EnumDevices(DI8DEVCLASS_GAMECTRL,
                     [](const DIDEVICEINSTANCEW* d, void* ref) {
                         *static_cast<GUID*>(ref) = d->guidInstance;
                         return DIENUM_STOP;
                     },
                     &guid, 0);
    auto* joy = create(guid, c_dfDIJoystick2, 0);
    ASSERT_NE(joy, nullptr);
    // The caller must fill in dwSize before the call, as with the capabilities below.
    instance.dwSize = sizeof(instance);
    ASSERT_EQ(joy->GetDeviceInfo(&instance), DI_OK);
    EXPECT_EQ(std::u16string(instance.tszInstanceName), u"Joystick");

    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(joy->GetCapabilities(&caps), DI_OK);
    // Sliders count as axes: 4 + 1 = 5.
    EXPECT_EQ(caps.dwAxes, 5u);
    EXPECT_EQ(caps.dwButtons, 12u);
    EXPECT_EQ(caps.dwPOVs, 1u);

    struct Seen { std::vector<DWORD> axes, buttons, povs; } seen;
    ASSERT_EQ(joy->EnumObjects(
                  [](const DIDEVICEOBJECTINSTANCEW* o, void* ref) {
                      auto* s = static_cast<Seen*>(ref);
                      if (o->dwType & DIDFT_AXIS) s->axes.push_back(o->dwOfs);
                      if (o->dwType & DIDFT_BUTTON) s->buttons.push_back(o->dwOfs);
                      if (o->dwType & DIDFT_POV) s->povs.push_back(o->dwOfs);
                      return DIENUM_CONTINUE;
                  },
                  &seen, DIDFT_ALL),
              DI_OK);
    // The offsets are places in DIJOYSTATE2: 0, 4, 8 and 12 are lX, lY, lZ and lRx, 24 is the
    // first slider after the unused lRy and lRz, and 32 is the first hat.
    EXPECT_EQ(seen.axes, (std::vector<DWORD>{0, 4, 8, 12, 24}));
    EXPECT_EQ(seen.buttons.size(), 12u);
    EXPECT_EQ(seen.povs, (std::vector<DWORD>{32}));

    int effects = 0;
    joy->EnumEffects([](const DIEFFECTINFOW*, void* ref) { return ++*static_cast<int*>(ref), DIENUM_CONTINUE; },
                     &effects, DIEFT_ALL);
    EXPECT_EQ(effects, 2);

    // The first argument is the joystick and the second the axis, button or hat on it. An axis
    // never moved, such as lZ, rests at 32767, the middle of 0 to 65535.
    feed().joystickAxis(0, 0, 65535);
    feed().joystickAxis(0, 1, -5);  // clamped to the range
    feed().joystickButton(0, 11, true);
    // Hats report hundredths of a degree clockwise from forward, so 9000 points right. The second
    // hat does not exist here and reads 0xFFFFFFFF, the value for centred.
    feed().joystickPov(0, 0, 9000);
    EXPECT_EQ(joy->Poll(), DI_OK);
    DIJOYSTATE2 js;
    ASSERT_EQ(joy->GetDeviceState(sizeof(js), &js), DI_OK);
    EXPECT_EQ(js.lX, 65535);
    EXPECT_EQ(js.lY, 0);
    EXPECT_EQ(js.lZ, 32767);
    EXPECT_EQ(js.rgbButtons[11], 0x80);
    EXPECT_EQ(js.rgdwPOV[0], 9000u);
    EXPECT_EQ(js.rgdwPOV[1], 0xFFFFFFFFu);
}

TEST_F(DInputTest, FaultsReachTheCaller) {
    feed().addKeyboard();
    IDirectInputDevice8W* d = nullptr;
    // The switches are set and cleared by hand around the calls they affect, so that the ordinary
    // results can be checked in between.
    feed().faults().createDevice = true;
    EXPECT_TRUE(FAILED(di_->CreateDevice(GUID_SysKeyboard, &d, nullptr)));
    EXPECT_EQ(d, nullptr);
    feed().faults().createDevice = false;
    // No mouse was added to the feed, so this fails without a fault switch.
    EXPECT_EQ(di_->CreateDevice(GUID_SysMouse, &d, nullptr), DIERR_DEVICENOTREG);
    ASSERT_EQ(di_->CreateDevice(GUID_SysKeyboard, &d, nullptr), DI_OK);
    devices_.push_back(d);
    feed().faults().setDataFormat = true;
    EXPECT_TRUE(FAILED(d->SetDataFormat(&c_dfDIKeyboard)));
    feed().faults().setDataFormat = false;
    EXPECT_EQ(d->SetDataFormat(&c_dfDIMouse), DIERR_INVALIDPARAM);  // not a keyboard format
    ASSERT_EQ(d->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    // Unlike the on/off switches, this one holds the very code that Acquire returns.
    feed().faults().acquireResult = DIERR_INPUTLOST;
    EXPECT_EQ(d->Acquire(), DIERR_INPUTLOST);

    feed().faults().createInterface = true;
    void* out = nullptr;
    EXPECT_TRUE(FAILED(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &out, nullptr)));
    EXPECT_EQ(out, nullptr);
    feed().faults().createInterface = false;
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8W, &out, nullptr), DIERR_OLDDIRECTINPUTVERSION);
}

}  // namespace
