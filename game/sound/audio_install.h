// Installs the game's sound behind the ports that lower layers call: the
// core's game_audio_port_c (rule side, session, cut-scenes) and the scene's
// SceneSoundPort (sound emitters). Both forward to qx::playSound,
// qx::SoundManager, qx::SoundBase and qx::SoundTables. The music slots of the
// audio port keep their headless default until the music manager installs
// its own.
#pragma once

namespace qx {

void installGameSound();
// Puts the headless ports back.
void uninstallGameSound();

}  // namespace qx
