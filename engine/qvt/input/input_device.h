// Input devices of the 3D layer: a keyboard, a mouse and a joystick object
// over DirectInput, read directly by the game's screens, cameras, text fields
// and tools. The keyboard and the mouse are refreshed once per frame by
// InputUpdate (input_module.h); the joystick is read on demand.
//
// Problems are printed to standard output and never end the program.
#pragma once

#include "platform/dinput/dinput.h"

#include <cstdint>

// Base of the device objects: the owned DirectInput device (may be null), the
// device kind (1 keyboard, 2 mouse, 4 joystick), and the exclusive and paused
// flags.
class InputDevice_c {
public:
    enum : std::uint32_t { KIND_KEYBOARD = 1, KIND_MOUSE = 2, KIND_JOYSTICK = 4 };

    InputDevice_c(platform::IDirectInputDevice8W* device, std::uint32_t kind);
    InputDevice_c(const InputDevice_c&) = delete;
    InputDevice_c& operator=(const InputDevice_c&) = delete;

    virtual void Pause();
    virtual void Resume();
    // Unacquires and releases the device.
    virtual ~InputDevice_c();
    // Stores the flag, unacquires the device and sets its cooperative level
    // for the render window; the next failing read acquires it again.
    virtual bool SetExclusive(bool exclusive);
    // The per-frame read (keyboard and mouse).
    virtual void Update();

    // Each is a no-op answering true without a device; a failing call prints
    // its message and answers false.
    bool SetDataFormat(const platform::DIDATAFORMAT* format);
    bool SetBufferSize(std::uint32_t items);
    bool SetCooperativeLevel(platform::DWORD flags);
    bool GetCapabilities(platform::DIDEVCAPS* caps);
    bool Acquire();
    bool Unacquire();

    platform::IDirectInputDevice8W* GetDevice() const { return device_; }
    std::uint32_t GetKind() const { return kind_; }
    bool IsExclusive() const { return exclusive_; }
    bool IsPaused() const { return paused_; }
    // The cooperative level last set (0 before any).
    platform::DWORD GetCooperativeFlags() const { return level_; }

protected:
    platform::IDirectInputDevice8W* device_;
    std::uint32_t kind_;
    bool exclusive_ = false;
    bool paused_ = false;
    platform::DWORD level_ = 0;
};

class InputDeviceKeyboard_c : public InputDevice_c {
public:
    static constexpr int MAX_EVENTS = 1024;
    static constexpr int MAX_TEXT = 2049;

    explicit InputDeviceKeyboard_c(platform::IDirectInputDevice8W* device);

    void Pause() override;
    void Resume() override;
    void Update() override;

    bool IsKeyDown(unsigned dik) const { return dik < 256 && (keyState_[dik] & 0x80) != 0; }
    // The text typed during the last update: characters, and extended codes
    // as the byte 0xE0 followed by a code byte.
    const char* GetText() const { return text_; }
    // Codes: the scan code in the low byte, 0x8000 for a press. A zero ends
    // the list unless it holds MAX_EVENTS codes.
    const std::uint16_t* GetKeyEvents() const { return keyEvents_; }
    // The key events followed by the auto-repeat presses of the same update.
    const std::uint16_t* GetKeyEventsWithRepeat() const { return keyEventsRepeat_; }
    void PushChar(char c);
    // Reads and discards up to 1024 buffered key items; clears Shift, Alt, Ctrl.
    void Flush();
    // Clears both event arrays, the key state and the next repeat times.
    void Clear();

    void SetAutoRepeat(bool on) { autoRepeat_ = on; }
    bool GetAutoRepeat() const { return autoRepeat_; }

    // Appends the text of one key event at `position`; answers the new position.
    int TranslateKey(int position, std::uint16_t code);
    // The character (below 256) or extended code (shifted left by 8) of a key
    // with the current modifiers, 0 for none.
    unsigned LookupText(unsigned dik) const;

protected:
    std::uint8_t keyState_[256] = {};
    char queue_[MAX_TEXT] = {};
    std::uint32_t queueCount_ = 0;
    char text_[MAX_TEXT + 1] = {};
    // One element more than the list holds, always 0: a full list still ends.
    std::uint16_t keyEvents_[MAX_EVENTS + 1] = {};
    std::uint16_t keyEventsRepeat_[MAX_EVENTS + 1] = {};
    double nextRepeat_[256] = {};
    double repeatInterval_ = 0.1;
    bool shift_ = false;
    bool alt_ = false;
    bool ctrl_ = false;
    bool autoRepeat_ = true;
};

class InputDeviceMouse_c : public InputDevice_c {
public:
    static constexpr int MAX_BUTTON_EVENTS = 1024;  // including the terminator

    explicit InputDeviceMouse_c(platform::IDirectInputDevice8W* device);

    void Pause() override;
    void Resume() override;
    bool SetExclusive(bool exclusive) override;
    void Update() override;

    struct Vec2 {
        float x;
        float y;
    };
    struct Point {
        std::int32_t x;
        std::int32_t y;
    };

    Vec2 GetDelta() const { return {x_ - prevX_, y_ - prevY_}; }
    Vec2 GetAccumulated() const { return {x_, y_}; }
    Point GetPosition() const { return position_; }
    Point QueryCursorPosition();
    std::uint32_t GetButtons() const;
    // Codes of the last update, 0-terminated: press of button b is b + 1,
    // release b + 9.
    const std::uint32_t* GetButtonEvents() const { return buttonEvents_; }
    bool HasButtonEvent(std::uint32_t code) const;
    float GetWheel() const { return wheel_; }
    float GetWheelDelta() const { return wheel_ - prevWheel_; }
    int GetButtonCount();
    void SetPosition(float x, float y);
    void ClearEvents() { buttonEvents_[0] = 0; }
    // Edge flags: top, bottom, left, right.
    const bool* GetEdges() const { return edges_; }

    void PollState();
    void ReadEvents();
    void UpdateEdges();

protected:
    platform::DIMOUSESTATE2 state_{};
    float x_ = 0, y_ = 0, wheel_ = 0;
    float prevX_ = 0, prevY_ = 0, prevWheel_ = 0;
    Point position_{0, 0};
    bool edges_[4] = {};
    std::uint32_t buttonEvents_[MAX_BUTTON_EVENTS] = {};
};

class InputDeviceJoystick_c : public InputDevice_c {
public:
    static constexpr int MAX_AXES = 8;
    static constexpr int MAX_ANALOG = 16;
    static constexpr int MAX_BUTTONS = 16;
    static constexpr int MAX_EFFECTS = 32;

    struct Effect {
        platform::GUID guid;
        platform::DWORD type;
        platform::DWORD staticParams;
        platform::DWORD dynamicParams;
        char16_t name[256];
    };

    explicit InputDeviceJoystick_c(platform::IDirectInputDevice8W* device);

    // The shared state block after a fresh read, or null when the read failed.
    const platform::DIJOYSTATE2* GetState();
    float GetAxis(int i);
    float GetAnalogButton(int i);
    std::uint32_t GetButtons();
    int GetButtonCount() const { return buttonCount_; }

    int GetAxisCount() const { return axisCount_; }
    int GetAnalogCount() const { return analogCount_; }
    std::int32_t GetAxisOffset(int i) const { return i >= 0 && i < MAX_AXES ? axisOffset_[i] : -1; }
    std::int32_t GetAnalogOffset(int i) const { return i >= 0 && i < MAX_ANALOG ? analogOffset_[i] : -1; }
    std::int32_t GetButtonOffset(int i) const { return i >= 0 && i < MAX_BUTTONS ? buttonOffset_[i] : -1; }
    int GetEffectCount() const { return effectCount_; }
    const Effect& GetEffect(int i) const { return effects_[i]; }

private:
    static platform::BOOL EnumObjectsCallback(const platform::DIDEVICEOBJECTINSTANCEW* object, void* ref);
    static platform::BOOL EnumEffectsCallback(const platform::DIEFFECTINFOW* effect, void* ref);
    bool Read();
    float ValueAt(std::int32_t offset);

    int axisCount_ = 0;
    int analogCount_ = 0;
    int buttonCount_ = 0;
    std::int32_t axisOffset_[MAX_AXES];
    std::int32_t analogOffset_[MAX_ANALOG];
    std::int32_t buttonOffset_[MAX_BUTTONS];
    bool sliderUsed_ = false;
    int effectCount_ = 0;
    Effect effects_[MAX_EFFECTS] = {};
};
