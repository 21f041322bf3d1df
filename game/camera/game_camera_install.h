// Installs the game cameras behind the core's camera port (start-up) and
// takes them away again (shutdown).
#pragma once

void game_camera_install();
void game_camera_uninstall();
