// The ulmgard executable: the game's application object, constructed before
// the entry point runs, and the process entry that hands control to the
// engine.
#include "game/app/application.h"
#include "game/app/own_switches.h"
#include "game/app/window_port.h"
#include "game/sound/audio_install.h"

#include "engine/sound/openal/openal_backend.h"
#include "engine/zv/entry.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9_gl/gl_device.h"
#include "platform/dsound_sdl/sdl_output.h"
#include "platform/win/report.h"
#include "platform/window_sdl/sdl_backend.h"

#include <cstdio>
#include <string>

// SDL's X11 start-up keeps a D-Bus connection buffer for the process's
// life, which the leak checker of sanitizer builds would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {
qx::Application g_application;

// With a display the Direct3D device draws through OpenGL and presents into
// the game's window; headless runs keep the device that draws nothing.
std::unique_ptr<platform::WindowBackend> makeDisplayBackend() {
    auto backend = platform::makeSdlBackend();
    if (backend != nullptr) {
        std::string why;
        if (!platform::d3d9gl::InstallOnWindows(&why))
            platform::report(1, ("no OpenGL renderer, nothing will be drawn: " + why).c_str(), __FILE__, __LINE__,
                             "makeDisplayBackend");
    }
    return backend;
}
}  // namespace

int main(int argc, char** argv) {
    // A bad value of one of our switches ends the run before anything
    // starts, as does the usage text.
    if (const int code = qx::checkOwnSwitches(argc, argv, stdout, stderr); code != qx::kSwitchesOk) return code;
    // The device's call log is for tests reading back what was drawn; a game
    // that kept it would add a line per device call for as long as it runs.
    platform::d3d9null::set_call_log(false);
    // With a display the game runs in an SDL2 window, drawn through OpenGL;
    // start-up falls back to the headless backend without one, or when asked
    // to.
    platform::registerDisplayBackend(&makeDisplayBackend);
    qx::installWindowPort();
    // Sound plays through OpenAL (the null device under ALSOFT_DRIVERS=null);
    // the rule side and the scene reach it through their ports.
    sound::openal::install();
    // Music and movies play through the DirectSound stand-in, mixed into
    // SDL2's audio device when there is one (headless otherwise).
    platform::installDsoundSdlOutput();
    qx::installGameSound();
    const int result = zv::runEntryPoint(argc, argv);
    qx::uninstallGameSound();
    platform::uninstallDsoundSdlOutput();
    platform::d3d9gl::Uninstall();
    return result;
}
