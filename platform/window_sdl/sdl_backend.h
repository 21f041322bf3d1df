// The SDL2 window backend: real windows, SDL's window events as window
// messages, SDL message boxes and cursors. It starts the SDL2 input source
// (sdl_input.h) with itself, so keys and the mouse reach the windows and the
// input feed. Only the program and the tests that need a real window link it.
#pragma once

#include "platform/window/backend.h"

#include <memory>

namespace platform {

// Null when SDL2 cannot open its video subsystem or has no screen (its dummy
// and offscreen drivers).
std::unique_ptr<WindowBackend> makeSdlBackend();
// Registers makeSdlBackend as the display backend selectWindowBackend tries.
void registerSdlBackend();

}  // namespace platform
