// The SDL2 input source: SDL keyboard, mouse and joystick events become feed
// events through the same feed functions the scripted backend uses
// (platform/window/input_view.h), so DirectInput devices, window messages and
// GetAsyncKeyState read what SDL reports. It watches SDL's event queue as
// events arrive (it does not take them from it); the SDL2 window backend
// starts it with itself.
#pragma once

#include "platform/win/system.h"

#include <cstdint>

namespace platform {

// The DirectInput scan code of an SDL scancode, 0 for keys DirectInput has no
// code for.
std::uint8_t dikFromSdlScancode(int scancode);

// Starts the backend: adds the system keyboard and mouse and every joystick
// SDL knows to the feed (which it resets first) and starts watching events.
// SDL's video subsystem must be up; the joystick subsystem is started here.
// False when SDL cannot be used.
// `windowOf` names the window of an SDL window id, which key and mouse
// messages go to; without it (or for an unknown id) they are posted as thread
// messages.
using SdlWindowResolver = HWND (*)(std::uint32_t windowId);
bool startSdlInput(SdlWindowResolver windowOf = nullptr);
// Stops watching and closes the joysticks; the feed keeps its devices.
void stopSdlInput();

}  // namespace platform
