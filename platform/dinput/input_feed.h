// The input feed: the attached input devices, their current state and the
// events that change it. DirectInput device objects (dinput.h) read it: the
// device state is the feed's state, the buffered data is the feed's events
// since the device object was acquired. The SDL2 backend (sdl_input.h) fills
// it from SDL events; tests fill it directly through the same calls, which is
// the scripted backend.
#pragma once

#include "platform/dinput/dinput.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// What a joystick or game pad offers.
struct JoystickDesc {
    std::u16string name = u"Joystick";
    bool gamepad = false;          // reported as DI8DEVTYPE_GAMEPAD
    int axes = 2;                  // X, Y, Z, Rx, Ry, Rz in that order (0 to 6)
    int sliders = 0;               // 0 to 2
    int buttons = 4;               // 0 to 128
    int povs = 0;                  // 0 to 4
    std::vector<std::u16string> effects;  // force-feedback effect names
    bool attached = true;
};

// Set-up failures a test can force, to reach the callers' error paths. Each
// stays in force until cleared (InputFeed::reset clears all).
struct InputFaults {
    bool createInterface = false;
    bool enumDevices = false;
    bool createDevice = false;
    bool setDataFormat = false;
    bool setCooperativeLevel = false;
    bool setProperty = false;
    bool getCapabilities = false;
    bool enumObjects = false;
    bool enumEffects = false;
    // When not S_OK, every Acquire answers it (as a device that cannot be had).
    HRESULT acquireResult = S_OK;
};

class DeviceObject;

class InputFeed {
public:
    static InputFeed& instance();

    // Removes every device and device state, clears the faults and puts the
    // application in the foreground. Device objects still alive keep working
    // but see no further input.
    void reset();

    // Devices; each returns the device's index among devices of its kind.
    int addKeyboard(std::u16string name = u"Keyboard");
    int addMouse(std::u16string name = u"Mouse", int buttons = 3);
    int addJoystick(const JoystickDesc& desc);
    // A device of another type, which nothing reads (type: low byte of dwDevType).
    void addOtherDevice(DWORD devType, std::u16string name);
    int keyboardCount() const;
    int mouseCount() const;
    int joystickCount() const;

    // Whether the application's window is in the foreground. Losing it
    // unacquires every foreground device object (their next read answers
    // DIERR_INPUTLOST) and keeps foreground ones from being acquired again.
    void setForeground(bool foreground);
    bool foreground() const;

    // Keyboard events (keyboard -1: the first keyboard).
    void keyDown(unsigned dik, int keyboard = -1);
    void keyUp(unsigned dik, int keyboard = -1);
    bool isKeyDown(unsigned dik) const;  // on any keyboard
    // A number that changes whenever any key's state may have changed (a
    // press, a release, a reset): an answer drawn from isKeyDown holds for
    // as long as this number stays the same.
    std::uint32_t keyStateVersion() const { return keyVersion_.load(std::memory_order_acquire); }
    // The word behind keyStateVersion, for a reader that keeps its address
    // (the feed lives as long as the program).
    const std::atomic<std::uint32_t>& keyStateVersionWord() const { return keyVersion_; }

    // Mouse events: relative movement, a button (0 left, 1 right, 2 middle,
    // 3 and 4 the extra buttons), wheel movement in DirectInput units (120 a
    // notch, positive forward).
    void mouseMove(LONG dx, LONG dy, int mouse = -1);
    void mouseButton(int button, bool down, int mouse = -1);
    void mouseWheel(LONG delta, int mouse = -1);

    // Joystick events. Axis 0-5 is X, Y, Z, Rx, Ry, Rz, 6-7 the sliders, with
    // values 0 to 65535 (32767 the centre). A point of view is in hundredths
    // of a degree clockwise from up, 0xFFFFFFFF when centred.
    void joystickAxis(int joystick, int axis, LONG value);
    void joystickButton(int joystick, int button, bool down);
    void joystickPov(int joystick, int pov, DWORD value);

    // The system pointer, in client coordinates of the window the feed
    // follows (the main window). Relative mouse movement moves it too; the
    // SDL2 backend sets it from the window's own pointer position.
    struct Point {
        LONG x;
        LONG y;
    };
    Point cursor() const;
    void setCursor(LONG x, LONG y);
    // Moves the system pointer on the application's request: with the SDL2
    // backend the real pointer is warped there as well.
    void moveCursor(LONG x, LONG y);
    using CursorMover = void (*)(LONG x, LONG y);
    void setCursorMover(CursorMover mover);
    // Client-area size of the followed window (0 x 0 until it is known).
    Point clientSize() const;
    void setClientSize(LONG width, LONG height);
    // Active keyboard layout of the input thread (language id in the low
    // word; 0x0409 US English by default, 0x0419 Russian).
    DWORD keyboardLayout() const;
    void setKeyboardLayout(DWORD layout);
    // A layout the application fixes (that of its language): while it is
    // not 0, keyboardLayout answers it whatever the system's layout is.
    void pinKeyboardLayout(DWORD layout);

    InputFaults& faults();

    // Used by the DirectInput stand-in.
    struct Physical;
    std::vector<Physical>& physicalDevices();
    std::recursive_mutex& mutex() const;
    void attach(DeviceObject* object);
    void detach(DeviceObject* object);

private:
    InputFeed();
    int physicalIndex(DWORD type, int index) const;
    void dispatch(int physical, DWORD offset, DWORD data);

    struct State;
    State* state_;
    // Bumped after every change of the keys' state (never goes back, not
    // even at a reset).
    std::atomic<std::uint32_t> keyVersion_{0};
};

struct InputFeed::Physical {
    GUID instance;
    DWORD devType;  // DI8DEVTYPE_* in the low byte
    std::u16string name;
    bool attached = true;
    JoystickDesc joystick;    // for joysticks
    int mouseButtons = 3;     // for mice
    BYTE keys[256] = {};      // keyboards: 0x80 while down
    BYTE buttons[8] = {};     // mice: 0x80 while down
    DIJOYSTATE2 joy{};        // joysticks: current state
};

}  // namespace platform
