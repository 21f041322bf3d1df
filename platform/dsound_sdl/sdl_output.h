// The sound-card output of the DirectSound stand-in: SDL2's audio device
// pulls the mix of the playing rings (stereo float, resampled per ring) in
// blocks of 256 frames, far below the 1024 free frames a ring keeps.
#pragma once

namespace platform {

// Opens the default audio device and makes it the stand-in's output; false
// (the headless output stays) without one.
bool installDsoundSdlOutput();
// Closes it; the headless output again.
void uninstallDsoundSdlOutput();

}  // namespace platform
