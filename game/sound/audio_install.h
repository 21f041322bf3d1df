// Installs the game's sound behind the port that the rule side calls: the
// core's game_audio_port_c (rule side, session, cut-scenes), forwarding to
// qx::playSound, qx::SoundManager and qx::SoundBase. The music slots of the
// audio port keep their headless default until the music manager installs
// its own.
#pragma once

namespace qx {

void installGameSound();
// Puts the headless port back.
void uninstallGameSound();

}  // namespace qx
