// The SDL2 backend of the input feed: SDL keyboard, mouse and joystick events
// become feed events, so DirectInput devices read what SDL reports. It watches
// SDL's event queue (it does not take events from it), so the window layer,
// which pumps and reads the same queue, and DirectInput always agree.
#pragma once

#include "platform/win/win_types.h"

#include <cstdint>

namespace platform {

// The DirectInput scan code of an SDL scancode, 0 for keys DirectInput has no
// code for.
std::uint8_t dikFromSdlScancode(int scancode);

// Starts the backend: adds the system keyboard and mouse and every joystick
// SDL knows to the feed (which it resets first) and starts watching events.
// SDL's video subsystem must be up; the joystick subsystem is started here.
// False when SDL cannot be used.
bool startSdlInput();
// Stops watching and closes the joysticks; the feed keeps its devices.
void stopSdlInput();

}  // namespace platform
