// The ulmgard executable: the game's application object, constructed before
// the entry point runs, and the process entry that hands control to the
// engine.
#include "game/app/application.h"
#include "game/app/window_port.h"

#include "engine/zv/entry.h"
#include "platform/window_sdl/sdl_backend.h"

namespace {
qx::Application g_application;
}

int main(int argc, char** argv) {
    // With a display the game runs in an SDL2 window; start-up falls back to
    // the headless backend without one, or when asked to.
    platform::registerSdlBackend();
    qx::installWindowPort();
    return zv::runEntryPoint(argc, argv);
}
