/*
 * Checks the keyboard and mouse devices that are fed by window messages instead of DirectInput,
 * along with the key code tables they rely on. Input goes from the Feed functions into the message
 * queue, pump() hands it to the input lists, the devices' callbacks queue it, and InputUpdate
 * publishes it as events, text and state. A test therefore needs both pump() and InputUpdate
 * before it looks at the results. Some tests call the devices directly to fill their queues.
 */
#include "engine/input/window_lists.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/input/msg_device.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/backend.h"
#include "platform/window/input_view.h"
#include "platform/win/clock.h"

#include "tests/engine/qvt/kernel/qxe_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// Starts the input module on window messages, with a scripted keyboard and
// mouse whose messages go through the message queue to the input lists as
// the game's window procedure sends them.
class MsgDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        selectWindowBackend(true);
        feed().reset();
        useVirtualClock(true);
        InputModuleState() = InputModuleState_s{};
        // Has to come before Initialize, which picks the message devices by this switch.
        InputSetUseWindowMessages(true);
        feed().addKeyboard();
        feed().addMouse(u"Mouse", 5);
        feed().setClientSize(800, 600);
        ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
        ASSERT_NE(InputGetMsgKeyboard(), nullptr);
        // The general getters must return these same objects; the casts to the base class make
        // both sides the same pointer type.
        ASSERT_EQ(static_cast<InputDeviceKeyboard_c*>(InputGetMsgKeyboard()), InputGetKeyboard());
        ASSERT_EQ(static_cast<InputDeviceMouse_c*>(InputGetMsgMouse()), InputGetMouse());
    }
    void TearDown() override {
        // Drains messages a test left behind while their receivers still exist, so they cannot
        // turn up in the next test.
        pump();
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        InputSetUseWindowMessages(false);
        useVirtualClock(false);
        feed().reset();
    }
    static InputFeed& feed() { return InputFeed::instance(); }

    // Delivers the queued messages to the lists.
    static void pump() {
        MSG msg{};
        // A null window takes messages for any window of this thread, and PM_REMOVE empties the
        // queue as it goes.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            const zv::MessageData_s data{msg.message, msg.wParam, msg.lParam};
            input::AllMessagesList().Call(&data);
            if (msg.message == WM_CHAR) input::CharacterList().Call(static_cast<char>(msg.wParam));
            // WM_CHAR lies numerically between WM_KEYDOWN and WM_SYSKEYUP, so the range test would
            // let it through as a key message unless it is excluded.
            if (msg.message >= WM_KEYDOWN && msg.message <= WM_SYSKEYUP && msg.message != WM_CHAR)
                input::KeyMessageList().Call(&data);
            // This range also contains WM_MOUSEWHEEL and the X button messages.
            if (msg.message >= WM_MOUSEMOVE && msg.message <= WM_XBUTTONUP) input::MouseMessageList().Call(&data);
        }
    }
    // Reads up to the closing 0 with no bound, so it relies on the message keyboard keeping one
    // even when its list is full.
    static std::vector<std::uint16_t> keyEvents() {
        std::vector<std::uint16_t> out;
        for (const std::uint16_t* e = InputGetKeyboard()->GetKeyEvents(); *e; ++e) out.push_back(*e);
        return out;
    }
    static std::vector<std::uint32_t> buttonEvents() {
        std::vector<std::uint32_t> out;
        for (const std::uint32_t* e = InputGetMouse()->GetButtonEvents(); *e; ++e) out.push_back(*e);
        return out;
    }
};

TEST(VirtualKeyTable, MapsKeysToScanCodesAndBack) {
    struct Case {
        unsigned vk, dik;
    };
    // Virtual key in hex, scan code in decimal: 0x41 is A, with scan code 30.
    const Case cases[] = {{0x08, 14}, {0x0D, 28}, {0x20, 57}, {0x31, 2}, {0x39, 10}, {0x30, 11}, {0x41, 30},
                          {0x5A, 44}, {0x70, 59}, {0x79, 68}, {0x7B, 88}, {0xA1, 54}, {0xA5, 184}, {0xE2, 86},
                          {0x25, 203}, {0x6F, 181}};
    for (const auto& c : cases) {
        EXPECT_EQ(virtualKeyToDik(c.vk), c.dik) << std::hex << c.vk;
        // 0xA0 to 0xA5 are the left and right forms of Shift, Ctrl and Alt. The way back gives the
        // general key instead, as with 42 and VK_SHIFT below, so these do not round-trip.
        if (c.vk < 0xA0 || c.vk > 0xA5) {
            EXPECT_EQ(dikToVirtualKey(c.dik), c.vk) << std::hex << c.vk;
        }
    }
    // VK_SHIFT names no particular side and so has no single scan code; 0 means no mapping.
    EXPECT_EQ(virtualKeyToDik(VK_SHIFT), 0);
    EXPECT_EQ(virtualKeyToDik(0x5E), 0);
    EXPECT_EQ(dikToVirtualKey(42), unsigned(VK_SHIFT));
    EXPECT_EQ(dikToVirtualKey(157), unsigned(VK_CONTROL));
    EXPECT_EQ(dikToVirtualKey(76), 0x65u);
}

TEST_F(MsgDeviceTest, ThreeViewsOfOneKeyAgree) {
    FeedKey(nullptr, 30, true);  // A
    // The asynchronous state changes as soon as the key is fed, before the message is pumped; the
    // device follows after pump() and InputUpdate.
    EXPECT_NE(GetAsyncKeyState(0x41) & 0x8000, 0);
    pump();
    InputUpdate();
    EXPECT_TRUE(InputGetKeyboard()->IsKeyDown(30));
    EXPECT_EQ(keyEvents(), (std::vector<std::uint16_t>{0x8000 | 30}));
    EXPECT_STREQ(InputGetKeyboard()->GetText(), "a");
    FeedKey(nullptr, 30, false);
    EXPECT_EQ(GetAsyncKeyState(0x41), 0);
    pump();
    InputUpdate();
    EXPECT_FALSE(InputGetKeyboard()->IsKeyDown(30));
    EXPECT_EQ(keyEvents(), (std::vector<std::uint16_t>{30}));
}

TEST_F(MsgDeviceTest, RussianLayoutTakesTextFromCharacterMessages) {
    feed().setKeyboardLayout(0x0419);
    FeedKey(nullptr, 30, true);
    // The character deliberately differs from the key (30 is A), so "q" in the text can only have
    // come from the character message.
    FeedChar(nullptr, u'q');
    pump();
    InputUpdate();
    EXPECT_STREQ(InputGetKeyboard()->GetText(), "q");
    EXPECT_EQ(keyEvents(), (std::vector<std::uint16_t>{0x8000 | 30}));
    InputUpdate();
    EXPECT_STREQ(InputGetKeyboard()->GetText(), "");
}

TEST_F(MsgDeviceTest, BothShiftKeysArePolledApart) {
    // 42 is left Shift and 54 right Shift. Windows puts VK_SHIFT in the key message for either
    // one, so the virtual key alone cannot tell them apart.
    FeedKey(nullptr, 42, true);
    FeedKey(nullptr, 54, true);
    pump();
    InputUpdate();
    EXPECT_EQ(keyEvents(), (std::vector<std::uint16_t>{0x8000 | 42, 0x8000 | 54}));
    EXPECT_TRUE(InputGetKeyboard()->IsKeyDown(42));
    EXPECT_TRUE(InputGetKeyboard()->IsKeyDown(54));
    FeedKey(nullptr, 54, false);
    pump();
    InputUpdate();
    EXPECT_EQ(keyEvents(), (std::vector<std::uint16_t>{54}));
    EXPECT_TRUE(InputGetKeyboard()->IsKeyDown(42));
}

TEST_F(MsgDeviceTest, RepeatedPressesFollowTheAutoRepeatSwitch) {
    FeedKey(nullptr, 57, true);
    FeedKey(nullptr, 57, true);  // the window's repeated key-down
    pump();
    InputUpdate();
    EXPECT_EQ(keyEvents().size(), 2u);
    InputGetKeyboard()->SetAutoRepeat(false);
    // The key is still down from the first part, so with auto-repeat off this press counts as a
    // repeat and is dropped.
    FeedKey(nullptr, 57, true);
    pump();
    InputUpdate();
    EXPECT_TRUE(keyEvents().empty());
}

TEST_F(MsgDeviceTest, KeyQueueDropsPastItsLimit) {
    auto* k = InputGetMsgKeyboard();
    qxetest::Capture();
    // 1030 presses against a limit of 1024 leave 6 over, and each of those prints its own message,
    // counted below.
    for (int i = 0; i < 1030; ++i) {
        feed().keyDown(30);
        k->OnKeyMessage(WM_KEYDOWN, 0x41);
    }
    const std::string printed = qxetest::Captured();
    EXPECT_EQ(k->GetQueueCount(), 1024u);
    std::size_t lost = 0;
    for (std::size_t p = 0; (p = printed.find("InputEvent: KEYBOARDEVENT LOST due to buffer overflow", p)) !=
                            std::string::npos;
         ++p)
        ++lost;
    EXPECT_EQ(lost, 6u);
    InputUpdate();
    EXPECT_EQ(k->GetKeyEvents()[1023], 0x8000 | 30);
    // The slot after the last of 1024 events reads 0, which is what stops keyEvents() on a full
    // list.
    EXPECT_EQ(k->GetKeyEvents()[1024], 0);
    EXPECT_EQ(k->GetQueueCount(), 0u);
}

TEST_F(MsgDeviceTest, PausedKeyboardIgnoresMessagesAndDeactivationResets) {
    InputPauseDevices();
    FeedKey(nullptr, 30, true);
    pump();
    EXPECT_EQ(InputGetMsgKeyboard()->GetQueueCount(), 0u);
    InputResumeDevices();
    FeedKey(nullptr, 30, false);
    FeedKey(nullptr, 31, true);
    pump();
    // The release of 30 is queued although its press was ignored during the pause; with the press
    // of 31 that makes two.
    EXPECT_EQ(InputGetMsgKeyboard()->GetQueueCount(), 2u);
    zv::IActiveApp::notifyDeactivate();
    zv::IActiveApp::notifyActivate();
    EXPECT_EQ(InputGetMsgKeyboard()->GetQueueCount(), 0u);
    // Key 31 was never released, but losing and regaining activation clears the held state as well
    // as the queue.
    EXPECT_FALSE(InputGetMsgKeyboard()->IsMessageKeyDown(31));
}

TEST_F(MsgDeviceTest, MouseButtonsWheelAndPosition) {
    feed().setCursor(100, 50);
    FeedMouseButton(nullptr, 0, true);
    FeedMouseButton(nullptr, 4, true);  // X button 2
    FeedMouseWheel(nullptr, 240);
    FeedMouseWheel(nullptr, -120);
    pump();
    InputUpdate();
    auto* m = InputGetMouse();
    // Presses are button index + 1 and releases index + 9, as with the DirectInput mouse.
    EXPECT_EQ(buttonEvents(), (std::vector<std::uint32_t>{1, 5}));
    // Bits 0 and 4 are set: 1 + 16 = 0x11.
    EXPECT_EQ(m->GetButtons(), 0x11u);
    // Wheel messages between two updates add up: 240 - 120 = 120.
    EXPECT_EQ(m->GetWheel(), 120.0f);
    EXPECT_EQ(m->GetAccumulated().x, 100.0f);
    EXPECT_EQ(m->GetAccumulated().y, 50.0f);
    feed().setCursor(130, 40);
    FeedMouseButton(nullptr, 0, false);
    pump();
    InputUpdate();
    EXPECT_EQ(buttonEvents(), (std::vector<std::uint32_t>{9}));
    // The delta is the change in cursor position since the last update: 130 - 100 = 30 and 40 - 50
    // = -10.
    EXPECT_EQ(m->GetDelta().x, 30.0f);
    EXPECT_EQ(m->GetDelta().y, -10.0f);
    EXPECT_EQ(m->GetButtons(), 0x10u);
}

TEST_F(MsgDeviceTest, CaptureHeldUntilTheLastButtonGoesUp) {
    // Not a real window; the handle is just stored and compared.
    const HWND window = reinterpret_cast<HWND>(0x1234);
    FeedMouseButton(nullptr, 0, true);
    FeedMouseButton(nullptr, 1, true);
    pump();
    SetCapture(window);  // stands for the render window the press captured to
    FeedMouseButton(nullptr, 0, false);
    pump();
    EXPECT_EQ(GetCapture(), window);  // the right button is still down
    FeedMouseButton(nullptr, 1, false);
    pump();
    EXPECT_EQ(GetCapture(), nullptr);
    InputUpdate();
    // Nothing was updated during the steps above, so all four changes arrive together in their
    // original order.
    EXPECT_EQ(buttonEvents(), (std::vector<std::uint32_t>{1, 2, 9, 10}));

    InputSetMouseCapture(false);
    FeedMouseButton(nullptr, 0, true);
    pump();
    SetCapture(window);
    FeedMouseButton(nullptr, 0, false);
    pump();
    EXPECT_EQ(GetCapture(), window);  // the switch is off: the capture is left alone
    ReleaseCapture();
    // Puts the switch back on, since neither SetUp nor TearDown sets it.
    InputSetMouseCapture(true);
}

TEST_F(MsgDeviceTest, MouseQueueDropsPastItsLimit) {
    qxetest::Capture();
    // Pushes straight into the mouse queue, alternating press and release; the last of the 1025
    // finds it full.
    for (int i = 0; i < 1025; ++i) InputMsgMousePushButton(0, i % 2 == 0);
    EXPECT_NE(qxetest::Captured().find("InputEvent: MOUSEEVENT LOST due to buffer overflow"),
              std::string::npos);
    EXPECT_EQ(InputGetMsgMouse()->GetQueueCount(), 1024u);
    InputUpdate();
    // One fewer than the queue held: the published list reaches its closing 0 after 1023 events.
    EXPECT_EQ(buttonEvents().size(), 1023u);
}

TEST_F(MsgDeviceTest, ShutdownTakesTheCallbacksOffTheirLists) {
    // TearDown checks IsInitialized, so shutting down here does not lead to a second shutdown.
    ModuleInput_c::Instance()->Shutdown();
    EXPECT_EQ(InputGetMsgKeyboard(), nullptr);
    EXPECT_EQ(InputGetMsgMouse(), nullptr);
    EXPECT_EQ(InputGetKeyboard(), nullptr);
    EXPECT_TRUE(input::KeyMessageList().empty());
    EXPECT_TRUE(input::MouseMessageList().empty());
    EXPECT_TRUE(input::AllMessagesList().empty());
    FeedKey(nullptr, 30, true);
    pump();  // nothing left to receive it
}

}  // namespace
