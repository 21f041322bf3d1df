/*
 * Turns keyboard, mouse and joystick input into the fields of four virtual pads. The console
 * command makes a binding for a named source type, aims it at one pad field through a member
 * pointer and hands it to the pad, which owns it. Update on a pad runs Apply on its bindings; each
 * reads its device from the input module, passes the value through ApplyDigital or ApplyAnalog,
 * and the pad then clamps the result. InputCreateFakepads has to run before pads can be bound or
 * fetched.
 */
#include "engine/qvt/input/fakepad.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/module.h"
#include "platform/dinput/dik.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

std::unique_ptr<InputDeviceFakepad_c> g_pads[InputDeviceFakepad_c::COUNT];
// Checked by the console command, which stays registered after InputDestroyFakepads and must not
// touch the empty g_pads then.
bool g_padsExist = false;
bool g_clockStarted = false;
double g_lastUpdate = 0;

using Pad = InputDeviceFakepad_c;

struct FloatField {
    const char* name;
    float Pad::*field;
};
// Serves both name lookup in fakepad_bind and Clamp, so a float field added here becomes bindable
// and range-limited together.
constexpr FloatField kFloatFields[] = {
    {"fAnalog1X", &Pad::fAnalog1X}, {"fAnalog1Y", &Pad::fAnalog1Y}, {"fAnalog2X", &Pad::fAnalog2X},
    {"fAnalog2Y", &Pad::fAnalog2Y}, {"fA", &Pad::fA},               {"fB", &Pad::fB},
    {"fC", &Pad::fC},               {"fX", &Pad::fX},               {"fY", &Pad::fY},
    {"fZ", &Pad::fZ},
};

std::unique_ptr<FakepadObject_c> makeBinding(const char* type) {
    struct Maker {
        const char* name;
        std::unique_ptr<FakepadObject_c> (*make)();
    };
    static const Maker makers[] = {
        {"KeyboardKey", [] { return std::unique_ptr<FakepadObject_c>(new FakepadObjectKeyboardKey_c); }},
        {"MouseButton", [] { return std::unique_ptr<FakepadObject_c>(new FakepadObjectMouseButton_c); }},
        {"JoystickDigitalButton",
         [] { return std::unique_ptr<FakepadObject_c>(new FakepadObjectJoystickDigitalButton_c); }},
        {"JoystickAxis", [] { return std::unique_ptr<FakepadObject_c>(new FakepadObjectJoystickAxis_c); }},
        {"JoystickAnalogButton",
         [] { return std::unique_ptr<FakepadObject_c>(new FakepadObjectJoystickAnalogButton_c); }},
        {"MouseAxis", [] { return std::unique_ptr<FakepadObject_c>(new FakepadObjectMouseAxis_c); }},
    };
    for (const auto& m : makers)
        if (strcasecmp(type, m.name) == 0) return m.make();
    return nullptr;
}

// A key name ("DIK_SPACE", any case) gives its scan code; other text is read
// as a signed decimal integer, 0 when it is none.
std::int32_t sourceNumber(const char* text) {
    for (const auto& key : platform::namedKeys())
        if (strcasecmp(text, key.name) == 0) return key.dik;
    return static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
}

// out must hold 256 bytes: at most 255 characters are copied, then the terminator. A null in gives
// an empty string.
void copyCut(char* out, const char* in) {
    const std::size_t n = in ? strnlen(in, 255) : 0;
    std::memcpy(out, in ? in : "", n);
    out[n] = 0;
}

class ConCmd_Fakepad_Bind_c : public ConsoleCommand_c {
public:
    ConCmd_Fakepad_Bind_c() : ConsoleCommand_c("fakepad_bind", "sssnn") {
        description_ =
            "fakepad_bind /// <fakepad object> <bind object type> <bind object number> <scale> <fakepad number>";
    }

    void Execute(const ConsoleArgs_c& args, bool&) override {
        if (!g_padsExist) {
            ConsolePrint("fakepad_bind: fakepads are not initialised");
            return;
        }
        char target[256], type[256], number[256];
        copyCut(target, args.GetString(0));
        copyCut(type, args.GetString(1));
        copyCut(number, args.GetString(2));
        const float scale = args.GetFloat(3);
        // Fractions are cut towards zero before the range check, so 3.9 means pad 3 and -0.5 means
        // pad 0.
        const int padIndex = static_cast<int>(std::trunc(args.GetFloat(4)));
        // The pad array has four entries: other numbers are refused.
        if (padIndex < 0 || padIndex >= InputDeviceFakepad_c::COUNT) {
            ConsolePrint("fakepad_bind: fakepad number %d is not in 0 to 3", padIndex);
            return;
        }
        auto binding = makeBinding(type);
        if (!binding) {
            ConsolePrint("fakepad_bind: unknown real object type");
            return;
        }
        InputDeviceFakepad_c* pad = g_pads[padIndex].get();
        // The raw pointer stays valid after the move below, because the pad's list takes over the
        // same object.
        FakepadObject_c* b = binding.get();
        b->source = sourceNumber(number);
        b->pad = pad;
        b->scale = scale;
        pad->AddBinding(std::move(binding));
        for (const auto& f : kFloatFields)
            if (strcasecmp(target, f.name) == 0) {
                b->floatTarget = f.field;
                // ApplyDigital adds only changes of current to the field, so it starts from the
                // field's present value.
                b->current = pad->*f.field;
                b->remaining = 0;
                return;
            }
        if (strcasecmp(target, "iDigitX") == 0) b->intTarget = &Pad::iDigitX;
        else if (strcasecmp(target, "iDigitY") == 0) b->intTarget = &Pad::iDigitY;
        else if (strcasecmp(target, "bStart") == 0) b->byteTarget = &Pad::bStart;
        else if (strcasecmp(target, "bStop") == 0) b->byteTarget = &Pad::bStop;
    }
};

}  // namespace

// ---- bindings ----

void FakepadObject_c::ApplyAnalog(float v) {
    if (!pad) return;
    // The threshold applies to the raw value, before scale: 101 gives 1, 100 gives 0 and -101
    // gives -1. The sign of scale plays no part here, unlike in ApplyDigital.
    if (intTarget) pad->*intTarget = v > 100 ? 1 : (v < -100 ? -1 : 0);
    if (floatTarget) pad->*floatTarget = scale * v;
    if (byteTarget) pad->*byteTarget = (v > 100 || v < -100) ? 1 : 0;
}

void FakepadObject_c::ApplyDigital(bool pressed, double dt) {
    if (!pad) return;
    if (byteTarget) pad->*byteTarget = pressed ? 1 : 0;
    if (intTarget) pad->*intTarget = !pressed ? 0 : (scale > 0 ? 1 : -1);
    if (!floatTarget) return;
    const float previous = current;
    // The sign of scale picks the end of the range to head for, and its size is the time constant.
    // A scale of 0 counts as negative and jumps there at once.
    targetValue = !pressed ? 0.0f : (scale > 0 ? 32767.0f : -32768.0f);
    const float t = std::fabs(scale);
    if (t > 0) {
        // The time is restarted on each call, so the step shrinks as current nears the target.
        // With scale 0.5 and dt 0.1, a press from 0 gives a rate of 65534 and moves current to
        // 6553.4; the next call moves it by 5242.72 to about 11796.
        remaining = t;
        rate = (targetValue - current) / t;
    } else {
        current = targetValue;
        remaining = 0;
    }
    if (remaining > 0) {
        if (dt >= remaining) {
            current = targetValue;
            remaining = 0;
        } else {
            remaining -= dt;
            current += static_cast<float>(dt) * rate;
        }
    }
    // Adding the change instead of storing current lets several digital bindings on one field sum
    // up.
    pad->*floatTarget += current - previous;
}

void FakepadObjectKeyboardKey_c::Apply(double dt) {
    if (InputDeviceKeyboard_c* k = InputGetKeyboard()) ApplyDigital(k->IsKeyDown(static_cast<unsigned>(source) & 0xFF), dt);
}

void FakepadObjectMouseButton_c::Apply(double dt) {
    // The remainder keeps the shift within the 32-bit mask, also for a negative source: -1 becomes
    // 31. Without a mouse the target keeps its last value.
    if (InputDeviceMouse_c* m = InputGetMouse()) ApplyDigital((m->GetButtons() >> (static_cast<unsigned>(source) % 32)) & 1, dt);
}

void FakepadObjectJoystickDigitalButton_c::Apply(double dt) {
    if (InputDeviceJoystick_c* j = InputGetJoystick())
        ApplyDigital((j->GetButtons() >> (static_cast<unsigned>(source) % 32)) & 1, dt);
}

void FakepadObjectJoystickAxis_c::Apply(double) {
    // Moves the middle of the axis to zero: a reading of 32768 becomes 0 and 65535 becomes 32767.
    if (InputDeviceJoystick_c* j = InputGetJoystick()) ApplyAnalog(j->GetAxis(source) - 32768.0f);
}

void FakepadObjectJoystickAnalogButton_c::Apply(double) {
    if (InputDeviceJoystick_c* j = InputGetJoystick()) ApplyAnalog(j->GetAnalogButton(source));
}

void FakepadObjectMouseAxis_c::Apply(double) {
    InputDeviceMouse_c* m = InputGetMouse();
    if (!m) return;
    float v = 0;
    // Positions 320 and 240 read as 0. A source number other than 0 to 2 applies a steady 0.
    switch (source) {
    case 0: v = static_cast<float>(m->GetAccumulated().x - 320.0f); break;
    case 1: v = static_cast<float>(m->GetAccumulated().y - 240.0f); break;
    case 2: v = m->GetWheel(); break;
    default: break;
    }
    ApplyAnalog(v);
}

// ---- pads ----

void InputDeviceFakepad_c::Update() {
    const double now = TimerGetSeconds();
    // The first update gets a dt of 0, so ramps do not jump by the whole timer value.
    if (!g_clockStarted) {
        g_clockStarted = true;
        g_lastUpdate = now;
    }
    const double dt = now - g_lastUpdate;
    g_lastUpdate = now;
    // Where two analog bindings drive the same field, the older one runs later and its value
    // stays.
    for (const auto& b : bindings_) b->Apply(dt);
    Clamp();
}

void InputDeviceFakepad_c::Clamp() {
    for (const auto& f : kFloatFields) this->*f.field = std::clamp(this->*f.field, -32768.0f, 32767.0f);
    iDigitX = std::clamp(iDigitX, -1, 1);
    iDigitY = std::clamp(iDigitY, -1, 1);
}

void InputDeviceFakepad_c::AddBinding(std::unique_ptr<FakepadObject_c> binding) {
    if (binding) bindings_.push_front(std::move(binding));
}

void InputCreateFakepads() {
    // Calling this again replaces the pads and so drops their bindings, while the check below
    // keeps the command from being registered twice.
    for (auto& p : g_pads) p = std::make_unique<InputDeviceFakepad_c>();
    g_padsExist = true;
    if (!ConsoleFindCommand("fakepad_bind")) ConsoleCommand_c::Register(new ConCmd_Fakepad_Bind_c, false);
}

void InputDestroyFakepads() {
    for (auto& p : g_pads) p.reset();
    g_padsExist = false;
}

InputDeviceFakepad_c* InputGetFakepad(int index) {
    return index >= 0 && index < InputDeviceFakepad_c::COUNT ? g_pads[index].get() : nullptr;
}
