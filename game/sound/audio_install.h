// Installs the game's sound behind the port that the rule side calls: the
// core's game_audio_port_c (rule side, session, cut-scenes), forwarding to
// qx::playSound, qx::SoundManager and qx::SoundBase, and its music slots to
// qx::MusicManager (music_manager.h): the core's start loads the playlists
// and applies the player's music volume, the frame updates the music, a
// location plays its playlist, a cut-scene stops the music and plays the
// location's playlist again.
#pragma once

namespace qx {

void installGameSound();
// Puts the headless port back.
void uninstallGameSound();

}  // namespace qx
