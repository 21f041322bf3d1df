/*
 * Checks the input module with its keyboard, mouse and joystick devices against a scripted feed in
 * place of hardware. A test attaches devices, initialises the module through start(), queues input
 * in the feed, and calls InputUpdate to turn what is queued into events, text and state; the
 * joystick is read when its getters are called. Time comes from a virtual clock, so key repeat is
 * exact. Module state, feed and clock are shared by the process and are reset around each test.
 */
#include "engine/display/render_mode.h"
#include "engine/input/window_lists.h"
#include "engine/qvt/input/input_module.h"
#include "platform/dinput/input_feed.h"
#include "platform/win/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

class InputModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        feed().reset();
        useVirtualClock(true);
        // The state outlives a test, so it is overwritten with defaults before the module starts;
        // otherwise screen sizes or offsets left by one test could reach the next.
        InputModuleState() = InputModuleState_s{};
    }
    void TearDown() override {
        // Several tests shut the module down themselves or never get it initialised, hence the
        // check.
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        useVirtualClock(false);
        feed().reset();
    }
    static InputFeed& feed() { return InputFeed::instance(); }
    static void advance(double seconds) { advanceVirtualClock(static_cast<std::uint64_t>(seconds * 1e9)); }

    // The feed must be filled before Initialize, which creates devices for what it finds attached.
    // A joystick is added by the test itself before this call.
    void start(bool keyboard = true, bool mouse = true) {
        if (keyboard) feed().addKeyboard();
        if (mouse) feed().addMouse(u"Mouse", 5);
        feed().setClientSize(800, 600);
        ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
    }

    // Copies events up to the first 0 or to MAX_EVENTS. The bound matters because a completely
    // full array carries no closing 0.
    static std::vector<std::uint16_t> events(const std::uint16_t* list) {
        std::vector<std::uint16_t> out;
        for (int i = 0; i < InputDeviceKeyboard_c::MAX_EVENTS && list[i]; ++i) out.push_back(list[i]);
        return out;
    }
    static std::string text() { return InputGetKeyboard()->GetText(); }
    // Press and release are both queued before the next InputUpdate, so a single update delivers
    // the two events.
    static void tap(unsigned dik) {
        feed().keyDown(dik);
        feed().keyUp(dik);
    }
};

TEST_F(InputModuleTest, MakesOneDeviceOfEachKindThatExists) {
    start();
    EXPECT_NE(InputGetKeyboard(), nullptr);
    EXPECT_NE(InputGetMouse(), nullptr);
    EXPECT_EQ(InputGetJoystick(), nullptr);  // no game controller attached
    // The types are bits of a mask, so one call can count several kinds; 0xFF below covers all
    // eight low bits.
    EXPECT_EQ(InputCountDevices(INPUT_TYPE_KEYBOARD | INPUT_TYPE_MOUSE), 2);
    EXPECT_EQ(InputCountDevices(INPUT_TYPE_JOYSTICK), 0);
    EXPECT_EQ(InputCreateDevice(8, nullptr), nullptr);
    ModuleInput_c::Instance()->Shutdown();
    EXPECT_EQ(InputGetKeyboard(), nullptr);
    EXPECT_EQ(InputCountDevices(0xFF), 0);
}

// Only the system devices that are attached are created: a feed without
// them (a headless run) starts the module quietly with none.
TEST_F(InputModuleTest, CreatesOnlyTheAttachedSystemDevices) {
    const struct {
        bool keyboard, mouse;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "keyboard " << c.keyboard << ", mouse " << c.mouse);
        // Each case starts from an empty feed, and the shutdown at the end of the loop lets
        // start() initialise again; without the reset, devices of earlier cases would still be
        // attached.
        feed().reset();
        // Capture begins before start() so that a message printed for a missing device would fail
        // the case.
        testing::internal::CaptureStdout();
        start(c.keyboard, c.mouse);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(InputGetKeyboard() != nullptr, c.keyboard);
        EXPECT_EQ(InputGetMouse() != nullptr, c.mouse);
        EXPECT_EQ(InputCountDevices(INPUT_TYPE_KEYBOARD), c.keyboard ? 1 : 0);
        EXPECT_EQ(InputCountDevices(INPUT_TYPE_MOUSE), c.mouse ? 1 : 0);
        ModuleInput_c::Instance()->Shutdown();
    }
}

TEST_F(InputModuleTest, EnumerationFailureLeavesTheModuleUninitialised) {
    feed().addKeyboard();
    // The injected fault makes enumeration fail even though a keyboard is attached, so the null
    // keyboard below results from the failure and not from an empty feed.
    feed().faults().enumDevices = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ModuleInput_c::Instance()->Initialize());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to enum input devices\n");
    EXPECT_EQ(InputGetKeyboard(), nullptr);
    EXPECT_FALSE(ModuleInput_c::Instance()->IsInitialized());
}

TEST_F(InputModuleTest, KeyTextWithModifiers) {
    start();
    // Keys without a plain character give two bytes, 0xE0 and a code. With Ctrl or Alt, A gives
    // its scan code 0x1E; F1 gives 0x3B alone but 0x54 with Shift. The arrow key gives no text at
    // all.
    struct Case {
        std::vector<unsigned> held;
        unsigned key;
        std::string text;
    } cases[] = {
        {{}, DIK_A, "a"},
        {{DIK_LSHIFT}, DIK_A, "A"},
        {{DIK_LCONTROL}, DIK_A, "\xE0\x1E"},
        {{DIK_LMENU}, DIK_A, "\xE0\x1E"},
        {{}, DIK_F1, "\xE0\x3B"},
        {{DIK_RSHIFT}, DIK_F1, "\xE0\x54"},
        {{DIK_RCONTROL}, DIK_F10, "\xE0\x67"},
        {{DIK_RMENU}, DIK_1, "\xE0\x78"},
        {{}, DIK_NUMPAD7, "7"},
        {{}, DIK_DECIMAL, "\xE0\x53"},
        {{}, DIK_LEFT, ""},
    };
    for (const auto& c : cases) {
        for (unsigned m : c.held) feed().keyDown(m);
        tap(c.key);
        // The modifiers are up again before InputUpdate runs, so the expected text comes out only
        // if modifiers are followed event by event; the final key state would turn Shift+A into
        // "a".
        for (unsigned m : c.held) feed().keyUp(m);
        InputUpdate();
        EXPECT_EQ(text(), c.text) << "key " << c.key;
        auto e = events(InputGetKeyboard()->GetKeyEvents());
        // Down and up for each held key plus the pair for the key itself. With one modifier the
        // order is modifier down, key down, key up, modifier up, so the key's pair sits at indexes
        // 1 and 2.
        ASSERT_EQ(e.size(), 2 * c.held.size() + 2);
        EXPECT_EQ(e[c.held.size()], c.key | 0x8000u);
        EXPECT_EQ(e[c.held.size() + 1], c.key);
    }
}

TEST_F(InputModuleTest, HeldKeyRepeatsAfterTheDelayAndAtTheInterval) {
    start();
    feed().keyDown(DIK_B);
    InputUpdate();
    EXPECT_EQ(text(), "b");
    EXPECT_TRUE(InputGetKeyboard()->IsKeyDown(DIK_B));
    // Time since the press runs 0.3, 0.55, 0.65, so the first repeat falls between the last two.
    // After that a gap of 0.05 is too short and 0.11 is enough. The 0.2 step still gives a single
    // repeat, and a step of 0 gives none.
    struct Step {
        double advance;
        bool repeats;
    } steps[] = {{0.3, false}, {0.25, false}, {0.1, true}, {0.05, false}, {0.06, true}, {0.2, true}, {0.0, false}};
    for (const auto& s : steps) {
        advance(s.advance);
        InputUpdate();
        auto withRepeat = events(InputGetKeyboard()->GetKeyEventsWithRepeat());
        // Repeats show up only in the list with repeats and in the text; the plain event list
        // holds real presses and releases.
        EXPECT_TRUE(events(InputGetKeyboard()->GetKeyEvents()).empty());
        EXPECT_EQ(withRepeat, s.repeats ? std::vector<std::uint16_t>{DIK_B | 0x8000} : std::vector<std::uint16_t>{});
        EXPECT_EQ(text(), s.repeats ? "b" : "");
    }
    feed().keyUp(DIK_B);
    InputUpdate();
    EXPECT_EQ(events(InputGetKeyboard()->GetKeyEvents()), std::vector<std::uint16_t>{DIK_B});
    EXPECT_EQ(text(), "");

    // A key already down when the device is read repeats at once.
    InputGetKeyboard()->Clear();
    feed().keyDown(DIK_C);
    InputGetKeyboard()->Flush();
    InputUpdate();
    EXPECT_EQ(events(InputGetKeyboard()->GetKeyEventsWithRepeat()), std::vector<std::uint16_t>{DIK_C | 0x8000});
}

TEST_F(InputModuleTest, RussianLayoutTakesTextFromCharacterMessages) {
    start();
    // 0x0419 is the Windows language identifier for Russian, and 0x0409 below is US English.
    feed().setKeyboardLayout(0x0419);
    InputUpdate();
    ASSERT_TRUE(InputIsRussianLayout());
    input::CharacterList().Call('\xE4');  // the window's character messages
    input::CharacterList().Call('\xE0');
    // The tap yields its two key events but adds no letter, which shows that text here comes
    // solely from the character messages.
    tap(DIK_L);
    InputUpdate();
    EXPECT_EQ(text(), "\xE4\xE0");
    EXPECT_EQ(events(InputGetKeyboard()->GetKeyEvents()), (std::vector<std::uint16_t>{DIK_L | 0x8000, DIK_L}));
    // Text lasts for one update; with no new characters the next one leaves it empty.
    InputUpdate();
    EXPECT_EQ(text(), "");

    feed().setKeyboardLayout(0x0409);
    input::CharacterList().Call('x');  // dropped outside the Russian layout
    InputUpdate();
    EXPECT_EQ(text(), "");
}

TEST_F(InputModuleTest, FullEventArraysHaveNoTerminator) {
    start();
    for (int i = 0; i < 600; ++i) tap(DIK_SPACE);  // 1200 items
    InputUpdate();
    const std::uint16_t* e = InputGetKeyboard()->GetKeyEvents();
    // The first 1024 items are kept, alternating down and up from index 0, so odd index 1023 is a
    // release and 1022 a press.
    EXPECT_EQ(e[1023], DIK_SPACE);
    EXPECT_EQ(e[1022], DIK_SPACE | 0x8000);
    // Half of the 1024 items are presses, and each gives one space.
    EXPECT_EQ(text().size(), 512u);
    InputUpdate();  // the 176 items past the device's buffer of 1024 were lost
    EXPECT_TRUE(events(InputGetKeyboard()->GetKeyEvents()).empty());
}

TEST_F(InputModuleTest, PausedDevicesKeepKeyStateButProduceNoEvents) {
    start();
    InputPauseDevices();
    EXPECT_TRUE(InputGetKeyboard()->IsPaused());
    feed().keyDown(DIK_Q);
    feed().mouseButton(0, true);
    feed().mouseMove(10, 10);
    InputUpdate();
    EXPECT_TRUE(InputGetKeyboard()->IsKeyDown(DIK_Q));
    EXPECT_TRUE(events(InputGetKeyboard()->GetKeyEvents()).empty());
    EXPECT_EQ(text(), "");
    EXPECT_EQ(InputGetMouse()->GetButtonEvents()[0], 0u);
    EXPECT_EQ(InputGetMouse()->GetAccumulated().x, 0.0f);
    InputResumeDevices();
    feed().keyUp(DIK_Q);
    InputUpdate();
    EXPECT_FALSE(InputGetKeyboard()->IsKeyDown(DIK_Q));
    // The press made during the pause is not delivered afterwards; the release alone appears.
    EXPECT_EQ(events(InputGetKeyboard()->GetKeyEvents()), std::vector<std::uint16_t>{DIK_Q});
}

TEST_F(InputModuleTest, MouseMovementWheelButtonsAndEdges) {
    start();
    InputDeviceMouse_c* mouse = InputGetMouse();
    InputUpdate();  // the first read acquires the mouse
    // Starts on the left edge; the move of 5 takes the pointer off it, so the left flag checked
    // below is false.
    feed().setCursor(0, 300);
    feed().mouseMove(5, -3);
    // Windows counts 120 per wheel notch, so this is two notches, and the delta keeps the raw
    // units.
    feed().mouseWheel(240);
    feed().mouseButton(0, true);
    feed().mouseButton(0, false);
    feed().mouseButton(4, true);
    InputUpdate();
    EXPECT_EQ(mouse->GetDelta().x, 5.0f);
    EXPECT_EQ(mouse->GetDelta().y, -3.0f);
    EXPECT_EQ(mouse->GetWheelDelta(), 240.0f);
    // A press is reported as button index + 1 and a release as index + 9: button 0 gives 1 and 9,
    // button 4 gives 5.
    EXPECT_TRUE(mouse->HasButtonEvent(1));
    EXPECT_TRUE(mouse->HasButtonEvent(9));
    EXPECT_TRUE(mouse->HasButtonEvent(5));
    EXPECT_FALSE(mouse->HasButtonEvent(2));
    // The mask holds what is still down after the update. Button 0 went down and up within it, so
    // bit 4 alone remains, while the event list keeps both changes.
    EXPECT_EQ(mouse->GetButtons(), 1u << 4);
    EXPECT_EQ(mouse->GetPosition().x, 5);  // the pointer moved with the mouse
    EXPECT_FALSE(mouse->GetEdges()[2]);
    EXPECT_EQ(mouse->GetButtonCount(), 5);

    // With a client area of 800 by 600 the last pixel is 799, 599. GetEdges orders its flags top,
    // bottom, left, right.
    struct Edge { LONG x, y; bool top, bottom, left, right; } edges[] = {
        {0, 0, true, false, true, false},
        {799, 599, false, true, false, true},
        {400, 300, false, false, false, false},
    };
    for (const auto& e : edges) {
        feed().setCursor(e.x, e.y);
        InputUpdate();
        EXPECT_EQ(mouse->GetEdges()[0], e.top);
        EXPECT_EQ(mouse->GetEdges()[1], e.bottom);
        EXPECT_EQ(mouse->GetEdges()[2], e.left);
        EXPECT_EQ(mouse->GetEdges()[3], e.right);
    }
    mouse->SetPosition(12.7f, 40.2f);
    // The fraction is dropped, not rounded: 12.7 becomes 12.
    EXPECT_EQ(feed().cursor().x, 12);
    EXPECT_EQ(mouse->GetDelta().x, 0.0f);
}

TEST_F(InputModuleTest, FullScreenModeSwitchesCooperativeLevels) {
    JoystickDesc pad;
    feed().addJoystick(pad);
    start();
    ASSERT_NE(InputGetJoystick(), nullptr);
    // DirectInput cooperative flags: 0x10 no Windows key, 8 background, 4 foreground, 2
    // non-exclusive, 1 exclusive. So 0x1A is background and non-exclusive, 0x16 foreground and
    // non-exclusive, 0x15 foreground and exclusive.
    EXPECT_EQ(InputGetKeyboard()->GetCooperativeFlags(), 0x1Au);
    // Render size, then screen size; the last field is 0 here and 1 for the windowed mode below.
    RenderMode_t fullScreen{1024, 768, 1280, 1024, 0, 0, 60, 0};
    RenderWindowedEvent().Call(&fullScreen);
    EXPECT_EQ(InputGetJoystick()->GetCooperativeFlags(), 0x15u);
    EXPECT_TRUE(InputGetJoystick()->IsExclusive());
    EXPECT_EQ(InputGetKeyboard()->GetCooperativeFlags(), 0x16u);
    EXPECT_EQ(InputGetMouse()->GetCooperativeFlags(), 0x16u);
    EXPECT_FALSE(InputGetMouse()->IsExclusive());
    EXPECT_EQ(InputModuleState().screenWidth, 1280);
    // The picture is centred: (1280 - 1024) / 2 = 128 across and (1024 - 768) / 2 = 128 down.
    EXPECT_EQ(InputModuleState().renderOffsetX, 128);
    EXPECT_EQ(InputModuleState().renderOffsetY, 128);
    RenderMode_t windowed{800, 600, 800, 600, 0, 0, 0, 1};
    RenderWindowedEvent().Call(&windowed);
    EXPECT_EQ(InputGetKeyboard()->GetCooperativeFlags(), 0x1Au);
    // The joystick stays in the foreground when windowed and gives up exclusive access, whereas
    // the keyboard returns to background.
    EXPECT_EQ(InputGetJoystick()->GetCooperativeFlags(), 0x16u);

    feed().setClientSize(1000, 700);
    Render_SetViewSizeHook([](std::int32_t* w, std::int32_t* h) {
        *w = 800;
        *h = 600;
    });
    input::WindowSizeList().Call();
    // The hook is global, so it is taken out before another test can run with it.
    Render_SetViewSizeHook(nullptr);
    EXPECT_EQ(InputModuleState().screenWidth, 1000);
    // Centred again, now from client and view size: (1000 - 800) / 2 = 100 and (700 - 600) / 2 =
    // 50.
    EXPECT_EQ(InputModuleState().renderOffsetX, 100);
    EXPECT_EQ(InputModuleState().renderOffsetY, 50);
}

TEST_F(InputModuleTest, JoystickMapsItsObjectsAndReadsOnDemand) {
    JoystickDesc desc;
    desc.axes = 6;
    desc.sliders = 2;
    desc.buttons = 20;
    // Two effects more than the 32 the joystick keeps, which sets off the overflow message; the
    // letters wrap after Z.
    for (int i = 0; i < 34; ++i) desc.effects.push_back(u"Effect " + std::u16string(1, u'A' + i % 26));
    feed().addJoystick(desc);
    testing::internal::CaptureStdout();
    start();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Direct Input, joystick: EffectList overflow"),
              std::string::npos);
    InputDeviceJoystick_c* joy = InputGetJoystick();
    ASSERT_NE(joy, nullptr);
    EXPECT_EQ(joy->GetEffectCount(), 32);
    EXPECT_EQ(std::u16string(joy->GetEffect(0).name), u"Effect A");
    // X, Y, Z, Rz and the first slider are axes; Rx and Ry analog inputs.
    EXPECT_EQ(joy->GetAxisCount(), 5);
    // Offsets are bytes in DirectInput's DIJOYSTATE: Rz at 20, first slider at 24, Ry at 16,
    // buttons from 48, so button 15 is at 63.
    EXPECT_EQ(joy->GetAxisOffset(3), 20);
    EXPECT_EQ(joy->GetAxisOffset(4), 24);
    EXPECT_EQ(joy->GetAnalogCount(), 2);
    EXPECT_EQ(joy->GetAnalogOffset(1), 16);
    EXPECT_EQ(joy->GetButtonCount(), 16);
    EXPECT_EQ(joy->GetButtonOffset(15), 63);

    EXPECT_EQ(joy->GetState(), nullptr);  // not acquired yet: the failed read acquires
    // The feed numbers axes in device order, where 5 is Rz and 3 is Rx; in the joystick's own
    // lists they are axis 3 and analog input 0.
    feed().joystickAxis(0, 5, 1000);
    feed().joystickAxis(0, 3, 7);
    feed().joystickButton(0, 2, true);
    feed().joystickButton(0, 17, true);  // beyond the mapped buttons
    EXPECT_EQ(joy->GetAxis(3), 1000.0f);
    EXPECT_EQ(joy->GetAnalogButton(0), 7.0f);
    EXPECT_EQ(joy->GetButtons(), 1u << 2);
    EXPECT_EQ(joy->GetAxis(7), 0.0f);  // unmapped
}

}  // namespace
