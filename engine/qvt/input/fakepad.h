// Fakepads: four virtual game pads of the input module, each a fixed record
// of analog sticks, a digital direction pad, analog buttons and two digital
// buttons, filled from the keyboard, mouse and joystick through bindings made
// by the console command "fakepad_bind". A caller runs Update on a pad once
// per frame and reads its fields directly; nothing in the game does.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

class InputDeviceFakepad_c;

// A binding: one source driving one field of one pad with a scale.
class FakepadObject_c {
public:
    FakepadObject_c() = default;
    virtual ~FakepadObject_c() = default;
    FakepadObject_c(const FakepadObject_c&) = delete;
    FakepadObject_c& operator=(const FakepadObject_c&) = delete;

    // Reads the source and drives the target (frame time in seconds).
    virtual void Apply(double dt) = 0;

    // An analog value: sets the target outright.
    void ApplyAnalog(float v);
    // A digital source: a float target follows a first-order lag whose time
    // constant is the absolute scale in seconds.
    void ApplyDigital(bool pressed, double dt);

    float InputDeviceFakepad_c::*floatTarget = nullptr;
    std::uint8_t InputDeviceFakepad_c::*byteTarget = nullptr;
    std::int32_t InputDeviceFakepad_c::*intTarget = nullptr;
    InputDeviceFakepad_c* pad = nullptr;
    std::int32_t source = 0;
    float scale = 0;
    float current = 0;
    float rate = 0;
    float targetValue = 0;
    double remaining = 0;
};

class FakepadObjectKeyboardKey_c : public FakepadObject_c {
public:
    void Apply(double dt) override;
};
class FakepadObjectMouseButton_c : public FakepadObject_c {
public:
    void Apply(double dt) override;
};
class FakepadObjectJoystickDigitalButton_c : public FakepadObject_c {
public:
    void Apply(double dt) override;
};
class FakepadObjectJoystickAxis_c : public FakepadObject_c {
public:
    void Apply(double dt) override;
};
class FakepadObjectJoystickAnalogButton_c : public FakepadObject_c {
public:
    void Apply(double dt) override;
};
class FakepadObjectMouseAxis_c : public FakepadObject_c {
public:
    void Apply(double dt) override;
};

class InputDeviceFakepad_c {
public:
    static constexpr int COUNT = 4;

    InputDeviceFakepad_c() = default;
    virtual ~InputDeviceFakepad_c() = default;
    InputDeviceFakepad_c(const InputDeviceFakepad_c&) = delete;
    InputDeviceFakepad_c& operator=(const InputDeviceFakepad_c&) = delete;

    // Applies every binding from the newest with the time since the previous
    // update of any pad, then clamps.
    void Update();
    // Floats to -32768..32767, the direction pad to -1..1.
    void Clamp();
    // Puts the binding at the head of the list; the pad owns it.
    void AddBinding(std::unique_ptr<FakepadObject_c> binding);
    const std::list<std::unique_ptr<FakepadObject_c>>& Bindings() const { return bindings_; }

    float fAnalog1X = 0, fAnalog1Y = 0, fAnalog2X = 0, fAnalog2Y = 0;
    std::int32_t iDigitX = 0, iDigitY = 0;
    float fA = 0, fB = 0, fC = 0, fX = 0, fY = 0, fZ = 0;
    std::uint8_t bStart = 0, bStop = 0;

private:
    std::list<std::unique_ptr<FakepadObject_c>> bindings_;
};

// Creates the four pads and registers "fakepad_bind".
void InputCreateFakepads();
// Deletes the pads with their bindings.
void InputDestroyFakepads();
// Pad 0 to 3, null when the pads do not exist.
InputDeviceFakepad_c* InputGetFakepad(int index);
