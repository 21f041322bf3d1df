// The keyboard and mouse of the input module built from window messages
// instead of DirectInput. The input module makes them in place of the
// DirectInput keyboard and mouse when its use-window-messages switch is on
// before it starts. They offer the accessors of their bases, so every reader
// works unchanged: window-message callbacks queue events between frames and
// Update moves them into the base's arrays.
//
// Diagnostics are printed to standard output.
#pragma once

#include "engine/qvt/input/input_device.h"
#include "engine/zv/events.h"

#include <cstdint>

class InputDeviceMsgKeyboard_c : public InputDeviceKeyboard_c, public zv::IActiveApp {
public:
    static constexpr std::uint32_t QUEUE_SIZE = 1024;

    InputDeviceMsgKeyboard_c();

    void Pause() override;
    void Resume() override;
    void Update() override;
    void activate() override;
    void deactivate() override;

    // A key message: WM_KEYDOWN / WM_SYSKEYDOWN press, WM_KEYUP / WM_SYSKEYUP
    // release, with its virtual key.
    void OnKeyMessage(platform::UINT message, unsigned vk);
    // Clears the key table, the events, the queue, the modifier flags and
    // Shift, Alt and Ctrl.
    void Reset();

    std::uint32_t GetQueueCount() const { return keyQueueCount_; }
    bool IsMessageKeyDown(unsigned dik) const { return dik < 256 && msgKeys_[dik] == 0x80; }

private:
    void queueKey(unsigned vk, bool press);

    std::uint8_t msgKeys_[256] = {};
    std::uint16_t keyQueue_[QUEUE_SIZE] = {};
    std::uint32_t keyQueueCount_ = 0;
    // Left and right Shift, Ctrl, Alt, in virtual-key order.
    bool modifiers_[6] = {};
};

class InputDeviceMsgMouse_c : public InputDeviceMouse_c, public zv::IActiveApp {
public:
    static constexpr std::uint32_t QUEUE_SIZE = 1024;

    InputDeviceMsgMouse_c();

    void Pause() override;
    void Resume() override;
    void Update() override;
    void activate() override;
    void deactivate() override;

    // A mouse message with its wParam.
    void OnMessage(platform::UINT message, platform::WPARAM wParam);
    // Queues a press or release of button 0 to 4 with the capture rule.
    void PushButton(int button, bool down);

    std::uint32_t GetQueueCount() const { return queueCount_; }
    std::int32_t GetWheelSum() const { return wheelSum_; }

private:
    void resetButtons();

    std::uint32_t queue_[QUEUE_SIZE] = {};
    std::uint32_t queueCount_ = 0;
    std::int32_t wheelSum_ = 0;
    // Left, right, middle, X1, X2: 0x80 while down.
    std::uint8_t buttons_[5] = {};
};

// Makes the keyboard (singleton, reset, its three list callbacks).
InputDeviceMsgKeyboard_c* InputCreateMsgKeyboard();
void InputDestroyMsgKeyboard();
InputDeviceMsgMouse_c* InputCreateMsgMouse();
void InputDestroyMsgMouse();
InputDeviceMsgKeyboard_c* InputGetMsgKeyboard();
InputDeviceMsgMouse_c* InputGetMsgMouse();

// The list callbacks.
void InputMsgKeyboardOnKeyMessage(const zv::MessageData_s* message);
void InputMsgKeyboardOnMessage(const zv::MessageData_s* message);
void InputMsgKeyboardReset();
void InputMsgMouseOnMessage(const zv::MessageData_s* message);
void InputMsgMousePushButton(int button, bool down);

// Whether a lost focus is taken back while a key is down (on by default).
bool InputGetKeepFocus();
void InputSetKeepFocus(bool keep);
