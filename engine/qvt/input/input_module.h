// The 3D layer's input module: one DirectInput 8 interface, the list of
// attached devices, and at most one keyboard, one mouse and one joystick
// object as module-wide singletons. InputUpdate refreshes the keyboard and
// the mouse once per frame; the game's frame callback calls it before
// anything of the frame reads input.
//
// Independent of the base engine's input manager (engine/input), which opens
// its own DirectInput interface.
#pragma once

#include "engine/qvt/input/input_device.h"
#include "engine/qvt/kernel/module.h"

#include <cstdint>

struct RenderMode_t;

// Module-wide values besides the devices.
struct InputModuleState_s {
    std::int32_t screenWidth = 640;   // size used for the mouse's edge flags
    std::int32_t screenHeight = 480;
    std::int32_t renderOffsetX = 0;   // half the window size less the render area
    std::int32_t renderOffsetY = 0;
    bool lastWindowed = true;         // last windowed state the render layer reported
    bool useWindowMessages = false;   // devices fed from window messages instead
    bool mouseCapture = true;
    bool russianLayout = false;       // character source: window messages
};
InputModuleState_s& InputModuleState();

class ModuleInput_c : public Module_c {
public:
    ModuleInput_c() : Module_c("ModuleInput_c") {}
    static ModuleInput_c* Instance();
    bool Initialize() override;
    void Shutdown() override;
    Module_c* const* Dependencies() override;
};

// The singletons; each may be null.
InputDeviceKeyboard_c* InputGetKeyboard();
InputDeviceMouse_c* InputGetMouse();
InputDeviceJoystick_c* InputGetJoystick();

// Per frame: reads the keyboard layout, then updates the mouse and the keyboard.
void InputUpdate();
bool InputIsRussianLayout();
// Fixes the feed's keyboard layout to the game language's: Russian (0x0419)
// for "rus", so that Cyrillic can be typed, US English (0x0409) for any other.
void InputSetLanguageLayout(const char* language);
bool InputGetUseWindowMessages();
void InputSetUseWindowMessages(bool use);
bool InputGetMouseCapture();
void InputSetMouseCapture(bool capture);
// Pause or resume the mouse, then the keyboard.
void InputPauseDevices();
void InputResumeDevices();

// Device types of the device list (bit masks).
enum : std::uint32_t { INPUT_TYPE_KEYBOARD = 1, INPUT_TYPE_MOUSE = 2, INPUT_TYPE_JOYSTICK = 4 };
int InputCountDevices(std::uint32_t typeMask);
using InputDeviceFactory = InputDevice_c* (*)(std::uint32_t type, platform::IDirectInputDevice8W* device);
// Creates device objects for the listed devices of the mask, at most
// `maximum`, through the factory (InputCreateDevice when null); answers the
// number stored in `out`.
int InputCreateDevices(std::uint32_t typeMask, InputDevice_c** out, int maximum, InputDeviceFactory factory);
InputDevice_c* InputCreateDevice(std::uint32_t type, platform::IDirectInputDevice8W* device);

// Callbacks the module puts on the render layer's windowed-mode event, the
// window-size list and the character list.
void InputOnRenderMode(const RenderMode_t* mode);
void InputOnWindowResize();
void InputPushCharToKeyboard(char c);
