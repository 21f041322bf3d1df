/*
 * Sets up, refreshes and tears down the 3D layer's singleton devices. ModuleInput_c::Initialize
 * takes one of two paths: with useWindowMessages set it borrows the keyboard and mouse kept by
 * msg_device.cpp, otherwise it opens DirectInput, fills g_devices with records and turns some of
 * them into objects. g_state passes the render offsets and the layout on to the message devices,
 * so the render-mode and resize callbacks have to keep it current. Shutdown gives each device back
 * in the way it was obtained.
 */
#include "engine/qvt/input/input_module.h"

#include "engine/display/render_mode.h"
#include "engine/input/window_lists.h"
#include "engine/qvt/input/fakepad.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/input/msg_device.h"
#include "engine/zv/application.h"
#include "platform/dinput/input_feed.h"

#include <cstdio>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

// One attached device: the INPUT_TYPE_ bit that type masks are tested against, and the instance
// GUID that CreateDevice needs to open it.
struct DeviceRecord {
    std::uint32_t type;
    GUID instance;
};

ModuleInput_c g_module;
InputModuleState_s g_state;
IDirectInput8W* g_directInput = nullptr;
InputDeviceKeyboard_c* g_keyboard = nullptr;
InputDeviceMouse_c* g_mouse = nullptr;
InputDeviceJoystick_c* g_joystick = nullptr;
std::vector<DeviceRecord> g_devices;

void say(const char* text) { std::printf("%s\n", text); }

void appendDevice(std::uint32_t type, const GUID& instance) {
    // Room for 64 records at first, then doubling.
    if (g_devices.capacity() == 0) g_devices.reserve(64);
    if (g_devices.size() == g_devices.capacity()) g_devices.reserve(g_devices.capacity() * 2);
    g_devices.push_back({type, instance});
}

BOOL enumDevicesCallback(const DIDEVICEINSTANCEW* instance, void*) {
    // dwDevType also holds a subtype, so the macro first cuts it down to the main type. Joysticks
    // and gamepads are recorded under one type; a controller of another main type, such as a
    // wheel, matches no case and stays off the list.
    switch (GET_DIDEVICE_TYPE(instance->dwDevType)) {
    case DI8DEVTYPE_MOUSE: appendDevice(INPUT_TYPE_MOUSE, instance->guidInstance); break;
    case DI8DEVTYPE_KEYBOARD: appendDevice(INPUT_TYPE_KEYBOARD, instance->guidInstance); break;
    case DI8DEVTYPE_JOYSTICK:
    case DI8DEVTYPE_GAMEPAD: appendDevice(INPUT_TYPE_JOYSTICK, instance->guidInstance); break;
    default: break;
    }
    return DIENUM_CONTINUE;
}

// Which of the system mouse and keyboard are attached: only those are
// created (a headless run's feed has neither, and asking for them would only
// fail).
struct SystemDevices {
    bool mouse = false;
    bool keyboard = false;
};

// Keeps enumerating after a match, because the mouse and the keyboard are reported in separate
// calls and in no fixed order.
BOOL findSystemDevices(const DIDEVICEINSTANCEW* instance, void* ref) {
    auto* found = static_cast<SystemDevices*>(ref);
    if (instance->guidInstance == GUID_SysMouse) found->mouse = true;
    if (instance->guidInstance == GUID_SysKeyboard) found->keyboard = true;
    return DIENUM_CONTINUE;
}

// Screen size from the render window, and the render offset through the
// display-size adjustment.
void readScreenSize() {
    // The feed follows the render window, whose client area starts at the
    // screen origin here, so its right and bottom edges are its size.
    const auto size = InputFeed::instance().clientSize();
    g_state.screenWidth = size.x;
    g_state.screenHeight = size.y;
    std::int32_t w = size.x, h = size.y;
    Render_AdjustDisplaySize(&w, &h);
    // Half of the unused size lies before the picture: a 1024 by 768 window adjusted to 1024 by
    // 576 gives the offsets 0 and 96.
    g_state.renderOffsetX = (g_state.screenWidth - w) / 2;
    g_state.renderOffsetY = (g_state.screenHeight - h) / 2;
}

// The cast is unchecked, so T must be the class InputCreateDevice builds for this type. If several
// records match, the first one that can be opened wins; if none can, nothing is stored and the
// answer stays null.
template <typename T>
T* createOne(std::uint32_t type) {
    InputDevice_c* device = nullptr;
    InputCreateDevices(type, &device, 1, nullptr);
    return static_cast<T*>(device);
}

}  // namespace

InputModuleState_s& InputModuleState() { return g_state; }

ModuleInput_c* ModuleInput_c::Instance() { return &g_module; }

Module_c* const* ModuleInput_c::Dependencies() {
    static Module_c* const dependencies[] = {ModuleTimer_c::Instance(), nullptr};
    return dependencies;
}

bool ModuleInput_c::Initialize() {
    // They stay on their lists after a shutdown: never add them twice.
    RenderWindowedEvent().Remove(InputOnRenderMode);
    RenderWindowedEvent().Add(InputOnRenderMode);
    input::WindowSizeList().Remove(InputOnWindowResize);
    input::WindowSizeList().Add(InputOnWindowResize);

    // This path opens no DirectInput interface and leaves g_devices empty, so InputCountDevices
    // answers 0 and InputCreateDevices stores nothing.
    if (g_state.useWindowMessages) {
        // Keyboard and mouse from window messages; no joystick.
        readScreenSize();
        g_mouse = InputCreateMsgMouse();
        g_keyboard = InputCreateMsgKeyboard();
        input::CharacterList().Add(InputPushCharToKeyboard);
        InputCreateFakepads();
        return Module_c::Initialize();
    }

    const zv::Application* app = zv::getWinApplication();
    void* out = nullptr;
    if (FAILED(DirectInput8Create(app ? app->instance : nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &out,
                                  nullptr)))
        FatalError("Interface IDirectInput8 not available");
    g_directInput = static_cast<IDirectInput8W*>(out);
    readScreenSize();

    SystemDevices system;
    const bool listed =
        SUCCEEDED(g_directInput->EnumDevices(DI8DEVCLASS_ALL, findSystemDevices, &system, DIEDFL_ATTACHEDONLY));
    if (system.mouse) appendDevice(INPUT_TYPE_MOUSE, GUID_SysMouse);
    if (system.keyboard) appendDevice(INPUT_TYPE_KEYBOARD, GUID_SysKeyboard);
    // Both enumerations have to succeed. On failure the records added so far are dropped with the
    // interface, so that a later Initialize does not list them twice, and Module_c::Initialize is
    // not reached.
    if (!listed ||
        FAILED(g_directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, enumDevicesCallback, nullptr, DIEDFL_ATTACHEDONLY))) {
        say("Failed to enum input devices");
        g_directInput->Release();
        g_directInput = nullptr;
        g_devices.clear();
        return false;
    }
    // createOne needs the open interface and the filled list, so these calls must come after both
    // enumerations.
    g_mouse = createOne<InputDeviceMouse_c>(INPUT_TYPE_MOUSE);
    g_keyboard = createOne<InputDeviceKeyboard_c>(INPUT_TYPE_KEYBOARD);
    g_joystick = createOne<InputDeviceJoystick_c>(INPUT_TYPE_JOYSTICK);
    if (g_keyboard) input::CharacterList().Add(InputPushCharToKeyboard);
    InputCreateFakepads();
    return Module_c::Initialize();
}

// Message devices belong to msg_device.cpp and must go through its destroy functions, which also
// clear its own pointers and unhook its callbacks; a plain delete here would leave those callbacks
// using a dead object. DirectInput devices are owned here and are deleted before the interface is
// released. A null pointer ends up in delete, which ignores it.
void ModuleInput_c::Shutdown() {
    Module_c::Shutdown();
    InputDestroyFakepads();
    input::CharacterList().Remove(InputPushCharToKeyboard);
    if (g_keyboard && g_keyboard == InputGetMsgKeyboard())
        InputDestroyMsgKeyboard();
    else
        delete g_keyboard;
    g_keyboard = nullptr;
    if (g_mouse && g_mouse == InputGetMsgMouse())
        InputDestroyMsgMouse();
    else
        delete g_mouse;
    g_mouse = nullptr;
    delete g_joystick;
    g_joystick = nullptr;
    if (g_directInput) g_directInput->Release();
    g_directInput = nullptr;
    g_devices.clear();
    g_devices.shrink_to_fit();
}

InputDeviceKeyboard_c* InputGetKeyboard() { return g_keyboard; }
InputDeviceMouse_c* InputGetMouse() { return g_mouse; }
InputDeviceJoystick_c* InputGetJoystick() { return g_joystick; }

void InputUpdate() {
    // The low word of the layout value is the language identifier: 0x04190419 gives 0x0419. This
    // has to precede the keyboard's update, because the message keyboard takes its text from typed
    // characters when the flag is set and from key codes otherwise.
    g_state.russianLayout = (InputFeed::instance().keyboardLayout() & 0xFFFF) == 0x0419;
    if (g_mouse) g_mouse->Update();
    if (g_keyboard) g_keyboard->Update();
}

bool InputIsRussianLayout() { return g_state.russianLayout; }

void InputSetLanguageLayout(const char* language) {
    const bool russian = language != nullptr && std::strcmp(language, "rus") == 0;
    InputFeed::instance().pinKeyboardLayout(russian ? 0x0419 : 0x0409);
}
bool InputGetUseWindowMessages() { return g_state.useWindowMessages; }
// Initialize reads the flag when it picks a path; changing it later does not replace devices that
// already exist.
void InputSetUseWindowMessages(bool use) { g_state.useWindowMessages = use; }
bool InputGetMouseCapture() { return g_state.mouseCapture; }
void InputSetMouseCapture(bool capture) { g_state.mouseCapture = capture; }

void InputPauseDevices() {
    if (g_mouse) g_mouse->Pause();
    if (g_keyboard) g_keyboard->Pause();
}

void InputResumeDevices() {
    if (g_mouse) g_mouse->Resume();
    if (g_keyboard) g_keyboard->Resume();
}

int InputCountDevices(std::uint32_t typeMask) {
    int n = 0;
    // Each match adds 1, so mask 3 counts keyboards and mice together. Records are counted,
    // whether or not an object was made for them.
    for (const auto& d : g_devices) n += (d.type & typeMask) != 0;
    return n;
}

InputDevice_c* InputCreateDevice(std::uint32_t type, IDirectInputDevice8W* device) {
    switch (type) {
    case INPUT_TYPE_KEYBOARD: return new InputDeviceKeyboard_c(device);
    case INPUT_TYPE_MOUSE: return new InputDeviceMouse_c(device);
    case INPUT_TYPE_JOYSTICK: return new InputDeviceJoystick_c(device);
    default: say("Unknown device type"); return nullptr;
    }
}

// Walks the records in list order and skips a device that cannot be opened, so `out` is filled
// without gaps. The caller owns the stored objects.
int InputCreateDevices(std::uint32_t typeMask, InputDevice_c** out, int maximum, InputDeviceFactory factory) {
    if (!g_directInput || !out) return 0;
    int stored = 0;
    for (const auto& record : g_devices) {
        if (stored >= maximum) break;
        if (!(record.type & typeMask)) continue;
        IDirectInputDevice8W* device = nullptr;
        if (FAILED(g_directInput->CreateDevice(record.instance, &device, nullptr)) || !device) {
            say("Failed to create direct input device");
            continue;
        }
        InputDevice_c* object = factory ? factory(record.type, device) : InputCreateDevice(record.type, device);
        // A stored object takes over the device reference, which the base destructor releases.
        // When the factory answers null nobody holds that reference, so it is released here.
        if (object)
            out[stored++] = object;
        else
            device->Release();
    }
    return stored;
}

void InputOnRenderMode(const RenderMode_t* mode) {
    if (!mode) return;
    const bool windowed = mode->windowed != 0;
    // The cooperative level is touched only when the mode really changes, since SetExclusive
    // unacquires the device. lastWindowed starts as true, so a first report of windowed mode
    // leaves the devices alone.
    if (windowed != g_state.lastWindowed) {
        g_state.lastWindowed = windowed;
        if (g_keyboard) g_keyboard->SetExclusive(!windowed);
        if (g_joystick) g_joystick->SetExclusive(!windowed);
        if (g_mouse) g_mouse->SetExclusive(!windowed);
    }
    // Size and offsets are refreshed on every report, as the resolution can change without a mode
    // switch. A width of 1920 with a view width of 1440 gives an offset of 240.
    g_state.screenWidth = mode->width;
    g_state.screenHeight = mode->height;
    g_state.renderOffsetX = (mode->width - mode->viewWidth) / 2;
    g_state.renderOffsetY = (mode->height - mode->viewHeight) / 2;
}

void InputOnWindowResize() { readScreenSize(); }

void InputPushCharToKeyboard(char c) {
    if (g_keyboard) g_keyboard->PushChar(c);
}
