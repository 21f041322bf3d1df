// Connects the core's day-phase lookup (game/core/daytime.h) with the scene:
// the lookup reads the scene's day-phase table, and the scene's lights read
// the world's time of day. Only the application links both libraries.
#pragma once

struct scene_light_keys_s;

namespace qx {

// The scene's day-phase table as the core's key table, read afresh on each
// call (the table's hours can be set at any time).
const scene_light_keys_s* sceneLightKeys();
// Installs sceneLightKeys as the core's key source (keeping the other
// sources) and the core's world time of day as the scene's time provider.
void installDaytimeSources();

}  // namespace qx
