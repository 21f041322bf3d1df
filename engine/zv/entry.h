// The process entry point of the engine. The executable's main() hands argc
// and argv to runEntryPoint, which records the command line, chooses the
// window backend (headless with "--headless" or without a display), routes
// the platform layer's reports into the log, and runs WinMain with the
// application object that the game's static initialiser constructed.
#pragma once

#include "platform/window/window.h"

namespace zv {

int runEntryPoint(int argc, char** argv);

// The start-up and shutdown sequence: memory manager, command line, base
// stages, the application's onMainLoop, shutdown stages. A failed stage ends
// the process through onFatalError with
// "Application initialization failed (<stage>)".
int WinMain(platform::HINSTANCE instance, platform::HINSTANCE previous, const char16_t* commandLine,
            int showMode);

// Start-up stage 2 initialises the file manager and the shutdown stage shuts
// it down. Tests replace the pair to force a failing stage.
using StageInit = bool (*)();
using StageShutdown = void (*)();
void setFileManagerStage(StageInit init, StageShutdown shutdown);

}  // namespace zv
