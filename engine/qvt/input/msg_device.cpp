/*
 * Keyboard and mouse devices that are fed by window messages instead of DirectInput. The message
 * callbacks find the single keyboard or mouse object and hand it the message, which it turns into
 * event codes in a queue and a table of held keys or buttons. Once per frame Update moves the
 * queue into the arrays of the base class, where the game reads them, and empties it. The create
 * functions hook the callbacks into the window lists and the destroy functions unhook them, so the
 * two must stay paired.
 */
#include "engine/qvt/input/msg_device.h"

#include "engine/qvt/kernel/fatal_error.h"

#include "engine/display/render_mode.h"
#include "engine/input/window_lists.h"
#include "engine/qvt/input/input_module.h"
#include "engine/zv/application.h"
#include "platform/window/input_view.h"

#include <cstdio>
#include <cstring>

using namespace platform;

namespace {

InputDeviceMsgKeyboard_c* g_msgKeyboard = nullptr;
InputDeviceMsgMouse_c* g_msgMouse = nullptr;
// While true, the main window takes the keyboard focus back if it is lost with a key held; see
// InputMsgKeyboardOnMessage.
bool g_keepFocus = true;

// The high bit is the key's state at this moment; the low bits are masked off.
bool asyncDown(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

HWND appMainWindow() {
    const zv::Application* app = zv::getWinApplication();
    return app ? app->mainWindow : nullptr;
}

}  // namespace

// ---- keyboard ----

InputDeviceMsgKeyboard_c::InputDeviceMsgKeyboard_c() : InputDeviceKeyboard_c(nullptr) {}

// Forgets held keys and pending events without queueing releases, so a reader sees no release code
// for a key that was down. keyState_ is not touched here and follows at the next Update.
void InputDeviceMsgKeyboard_c::Reset() {
    std::memset(msgKeys_, 0, sizeof(msgKeys_));
    keyEvents_[0] = 0;
    keyEventsRepeat_[0] = 0;
    keyQueueCount_ = 0;
    std::fill(std::begin(modifiers_), std::end(modifiers_), false);
    shift_ = alt_ = ctrl_ = false;
}

// Reset alone is not enough: Update does nothing while paused, so without Clear the old keyState_
// would show keys as held for the whole pause.
void InputDeviceMsgKeyboard_c::Pause() {
    Reset();
    Clear();
    paused_ = true;
}

void InputDeviceMsgKeyboard_c::Resume() {
    Reset();
    Clear();
    paused_ = false;
}

void InputDeviceMsgKeyboard_c::activate() { Reset(); }
void InputDeviceMsgKeyboard_c::deactivate() { Reset(); }

// Queues one event for the next Update and records the new state in msgKeys_. Scan code 0x1E is
// stored as 0x801E for a press and 0x001E for a release.
void InputDeviceMsgKeyboard_c::queueKey(unsigned vk, bool press) {
    if (keyQueueCount_ >= QUEUE_SIZE) {
        QXE_LOG(zv::LOG_WARNING, u"InputDeviceMsgKeyboard_c::queueKey", "InputEvent: KEYBOARDEVENT LOST due to buffer overflow");
        return;
    }
    const unsigned dik = virtualKeyToDik(vk);
    // A code of 0 would end the event list early: keys without a scan code
    // are not queued.
    if (dik == 0) return;
    // A held key keeps sending key-down messages. With auto-repeat off, a press of a key already
    // marked as down is dropped; with it on, each one is queued as a further press.
    if (press && msgKeys_[dik] && !autoRepeat_) return;
    keyQueue_[keyQueueCount_++] = static_cast<std::uint16_t>(dik | (press ? 0x8000u : 0u));
    msgKeys_[dik] = press ? 0x80 : 0;
}

void InputDeviceMsgKeyboard_c::OnKeyMessage(UINT message, unsigned vk) {
    bool press;
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)
        press = true;
    else if (message == WM_KEYUP || message == WM_SYSKEYUP)
        press = false;
    else
        return;
    if (paused_) return;
    // The message names only Shift, Ctrl or Alt in general, so both sides are polled and compared
    // with modifiers_. For Ctrl, vk - VK_SHIFT is 1, which gives the keys 0xA2 and 0xA3 and the
    // flags 2 and 3. The flags also keep repeated messages of a held modifier from queueing more
    // presses.
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
        // Left and right keys by polling: Shift 0xA0/0xA1, Ctrl 0xA2/0xA3,
        // Alt 0xA4/0xA5.
        const unsigned first = VK_LSHIFT + 2 * (vk - VK_SHIFT);
        for (unsigned side = 0; side < 2; ++side) {
            const unsigned key = first + side;
            bool& flag = modifiers_[key - VK_LSHIFT];
            const bool down = asyncDown(static_cast<int>(key));
            if (press && down && !flag) {
                queueKey(key, true);
                flag = true;
            } else if (!press && !down && flag) {
                queueKey(key, false);
                flag = false;
            }
        }
        return;
    }
    const bool down = asyncDown(static_cast<int>(vk));
    // Queued only when the polled state agrees with the message: a press handled after the key has
    // come up again is dropped.
    if (press == down) queueKey(vk, press);
}

// Publishes the events gathered since the last call. Both event arrays get the same codes, because
// repeats already arrive as messages. keyState_ shows the state after the last message, so a key
// pressed and released between two updates leaves two events but does not read as down.
void InputDeviceMsgKeyboard_c::Update() {
    if (paused_) return;
    const bool characters = InputIsRussianLayout();
    // Characters collected under another layout are thrown away each frame, so that they do not
    // surface as text after a switch to the Russian one.
    if (!characters) queueCount_ = 0;
    std::memcpy(keyState_, msgKeys_, sizeof(keyState_));
    int position = 0;
    for (std::uint32_t i = 0; i < keyQueueCount_; ++i) {
        keyEvents_[i] = keyEventsRepeat_[i] = keyQueue_[i];
        position = TranslateKey(position, keyQueue_[i]);
    }
    // In character mode the typed characters replace whatever TranslateKey produced above. text_
    // is one byte longer than queue_, which leaves room for the terminator.
    if (characters) {
        std::memcpy(text_, queue_, queueCount_);
        text_[queueCount_] = 0;
        queueCount_ = 0;
    } else {
        text_[position] = 0;
    }
    // The arrays hold one guard element past QUEUE_SIZE, so a full queue ends too.
    keyEvents_[keyQueueCount_] = 0;
    keyEventsRepeat_[keyQueueCount_] = 0;
    keyQueueCount_ = 0;
}

// ---- mouse ----

InputDeviceMsgMouse_c::InputDeviceMsgMouse_c() : InputDeviceMouse_c(nullptr) {}

// Clears state_ as well as buttons_, since Update, which copies one to the other, does not get
// that far while paused.
void InputDeviceMsgMouse_c::resetButtons() {
    std::fill(std::begin(buttons_), std::end(buttons_), std::uint8_t{0});
    std::fill(std::begin(state_.rgbButtons), std::end(state_.rgbButtons), BYTE{0});
    queueCount_ = 0;
}

void InputDeviceMsgMouse_c::activate() { resetButtons(); }
void InputDeviceMsgMouse_c::deactivate() { resetButtons(); }

void InputDeviceMsgMouse_c::Pause() {
    resetButtons();
    ClearEvents();
    paused_ = true;
}

void InputDeviceMsgMouse_c::Resume() {
    resetButtons();
    ClearEvents();
    paused_ = false;
}

void InputDeviceMsgMouse_c::PushButton(int button, bool down) {
    if (button < 0 || button > 4) return;
    if (queueCount_ >= QUEUE_SIZE) {
        QXE_LOG(zv::LOG_WARNING, u"InputDeviceMsgMouse_c::PushButton", "InputEvent: MOUSEEVENT LOST due to buffer overflow");
        return;
    }
    const bool capture = InputGetMouseCapture();
    if (down) {
        // With the capture set, the button's release reaches the window even if the cursor has
        // left it by then.
        if (capture) SetCapture(Render_GetMainWindow());
        queue_[queueCount_++] = static_cast<std::uint32_t>(button + 1);
        buttons_[button] = 0x80;
    } else {
        // The capture is kept until the last button comes up: with left and right held, releasing
        // the left one leaves it in place. The button itself is skipped because its entry is still
        // set here.
        bool otherDown = false;
        for (int b = 0; b < 5; ++b) otherDown |= b != button && buttons_[b] != 0;
        if (capture && !otherDown) ReleaseCapture();
        queue_[queueCount_++] = static_cast<std::uint32_t>(button + 9);
        buttons_[button] = 0;
    }
}

void InputDeviceMsgMouse_c::OnMessage(UINT message, WPARAM wParam) {
    int button = -1;
    bool down = false;
    switch (message) {
    case WM_LBUTTONDOWN: button = 0, down = true; break;
    case WM_RBUTTONDOWN: button = 1, down = true; break;
    case WM_MBUTTONDOWN: button = 2, down = true; break;
    case WM_LBUTTONUP: button = 0; break;
    case WM_RBUTTONUP: button = 1; break;
    case WM_MBUTTONUP: button = 2; break;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
        // The high word of wParam names the X button that changed.
        down = message == WM_XBUTTONDOWN;
        if (HIWORD(wParam) & XBUTTON1)
            button = 3;
        else if (HIWORD(wParam) & XBUTTON2)
            button = 4;
        break;
    // The high word is signed: 0xFF88 has to count as -120, not 65416. This returns before the
    // paused test, so turns made during a pause are added up and appear in the first Update after
    // Resume.
    case WM_MOUSEWHEEL: wheelSum_ += static_cast<std::int16_t>(HIWORD(wParam)); return;
    default: return;
    }
    if (button < 0 || paused_) return;
    PushButton(button, down);
}

void InputDeviceMsgMouse_c::Update() {
    // Saved before the paused test, so that movement and wheel deltas read as zero during a pause
    // instead of repeating the last one.
    prevX_ = x_;
    prevY_ = y_;
    prevWheel_ = wheel_;
    if (paused_) return;
    constexpr std::uint32_t kLast = MAX_BUTTON_EVENTS - 1;
    // At most 1023 codes are copied, which keeps the last element for the terminator; any beyond
    // that are dropped with the queue.
    const std::uint32_t n = queueCount_ < kLast ? queueCount_ : kLast;
    for (std::uint32_t i = 0; i < n; ++i) buttonEvents_[i] = queue_[i];
    buttonEvents_[n] = 0;
    queueCount_ = 0;
    POINT cursor{};
    GetCursorPos(&cursor);
    ScreenToClient(Render_GetMainWindow(), &cursor);
    position_ = {cursor.x, cursor.y};
    const auto& s = InputModuleState();
    // position_ stays relative to the client area, while x_ and y_ are relative to the render
    // area. With an offset of 240, a cursor at 300 gives 60 and one at 100 gives -140.
    x_ = static_cast<float>(cursor.x - s.renderOffsetX);
    y_ = static_cast<float>(cursor.y - s.renderOffsetY);
    wheel_ = static_cast<float>(wheelSum_);
    UpdateEdges();
    for (int b = 0; b < 5; ++b) state_.rgbButtons[b] = buttons_[b];
    for (int b = 5; b < 8; ++b) state_.rgbButtons[b] = 0;
}

// ---- module functions ----

InputDeviceMsgKeyboard_c* InputCreateMsgKeyboard() {
    // A second call answers the existing object, so the callbacks are not added to the lists
    // again.
    if (g_msgKeyboard) return g_msgKeyboard;
    g_msgKeyboard = new InputDeviceMsgKeyboard_c;
    g_msgKeyboard->Reset();
    input::KeyMessageList().Add(InputMsgKeyboardOnKeyMessage);
    input::AllMessagesList().Add(InputMsgKeyboardOnMessage);
    input::WindowSizeList().Add(InputMsgKeyboardReset);
    return g_msgKeyboard;
}

void InputDestroyMsgKeyboard() {
    delete g_msgKeyboard;
    g_msgKeyboard = nullptr;
    input::KeyMessageList().Remove(InputMsgKeyboardOnKeyMessage);
    input::AllMessagesList().Remove(InputMsgKeyboardOnMessage);
    input::WindowSizeList().Remove(InputMsgKeyboardReset);
}

InputDeviceMsgMouse_c* InputCreateMsgMouse() {
    if (g_msgMouse) return g_msgMouse;
    g_msgMouse = new InputDeviceMsgMouse_c;
    input::MouseMessageList().Add(InputMsgMouseOnMessage);
    return g_msgMouse;
}

void InputDestroyMsgMouse() {
    delete g_msgMouse;
    g_msgMouse = nullptr;
    input::MouseMessageList().Remove(InputMsgMouseOnMessage);
    // Gives up a capture that a button still held down would otherwise leave behind.
    ReleaseCapture();
}

InputDeviceMsgKeyboard_c* InputGetMsgKeyboard() { return g_msgKeyboard; }
InputDeviceMsgMouse_c* InputGetMsgMouse() { return g_msgMouse; }

void InputMsgKeyboardOnKeyMessage(const zv::MessageData_s* message) {
    if (g_msgKeyboard && message) g_msgKeyboard->OnKeyMessage(message->message, static_cast<unsigned>(message->wParam));
}

// Key releases go to the window with the focus, so losing it with a key down would leave that key
// marked as held; the focus is therefore taken back. A menu loop handles keys itself, so after it
// ends the held keys are no longer reliable and are reset.
void InputMsgKeyboardOnMessage(const zv::MessageData_s* message) {
    if (!g_msgKeyboard || !message) return;
    if (message->message == WM_KILLFOCUS && g_keepFocus) {
        for (unsigned k = 0; k < 256; ++k)
            if (g_msgKeyboard->IsMessageKeyDown(k)) {
                SetFocus(appMainWindow());
                break;
            }
    } else if (message->message == WM_EXITMENULOOP && GetMenu(appMainWindow())) {
        g_msgKeyboard->Reset();
    }
}

void InputMsgKeyboardReset() {
    if (g_msgKeyboard) g_msgKeyboard->Reset();
}

void InputMsgMouseOnMessage(const zv::MessageData_s* message) {
    if (g_msgMouse && message) g_msgMouse->OnMessage(message->message, message->wParam);
}

// Enters a button change without a window message. The paused test is in OnMessage, so a change
// pushed here is queued even during a pause.
void InputMsgMousePushButton(int button, bool down) {
    if (g_msgMouse) g_msgMouse->PushButton(button, down);
}

bool InputGetKeepFocus() { return g_keepFocus; }
void InputSetKeepFocus(bool keep) { g_keepFocus = keep; }
