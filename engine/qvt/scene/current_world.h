// The scene's globals that the world library writes: the current scene
// world and collision world (null after the scene module starts; making an
// engine world current sets them), the scene frame number (advanced once per
// scene update) and the time-of-day provider (the hour of the day, null until
// the engine world installs one).
#pragma once

#include <cstdint>

class SceneLandTiles_i;
class SceneLightWorld_c;
class SceneWorld_c;

extern SceneLightWorld_c* g_currentSceneWorld;
// The collision world is a tile world of collision objects.
extern SceneWorld_c* g_currentColWorld;
// The engine world (the streamed landscape world) as its tile world, whose
// size the cameras read; null when none is loaded. Whoever makes an engine
// world current sets it with the current scene world.
extern SceneWorld_c* g_currentEngineWorld;
extern std::uint32_t g_sceneFrameNumber;
extern float (*g_sceneTimeOfDay)();
// The ground height at world (x, z): the landscape's height query, null
// until the engine world installs it (instanced meshes snap copies to it).
extern float (*g_sceneGroundHeight)(float x, float z);
// What the landscape collider reads of the current engine world (its height
// grid and land tiles, col_land.h); null when none is current.
extern SceneLandTiles_i* g_currentLandTiles;
