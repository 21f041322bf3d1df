// Connects the arena's engine port (game/arena/arena_engine_port.h) with the
// engine: a battle's water transition moves the engine water's level, and
// the scripts' angles measure from the current camera's eye, and a unit's
// look changes the materials of its models' mesh instances. Only the
// application links the arena and the engine world.
#pragma once

class arena_engine_port_c;

namespace qx {

// The port answering from the engine (one for the process).
arena_engine_port_c& engineArenaPort();
// Installs engineArenaPort as the arena's port; uninstall returns the arena
// to its headless default.
void installArenaEnginePort();
void uninstallArenaEnginePort();

}  // namespace qx
