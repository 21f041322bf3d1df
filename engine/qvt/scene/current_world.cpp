/*
 * Defines the scene's shared globals, with pointers null and the frame number zero until other
 * code writes them.
 */
#include "engine/qvt/scene/current_world.h"

SceneLightWorld_c* g_currentSceneWorld = nullptr;
SceneWorld_c* g_currentColWorld = nullptr;
SceneWorld_c* g_currentEngineWorld = nullptr;
std::uint32_t g_sceneFrameNumber = 0;
float (*g_sceneTimeOfDay)() = nullptr;
float (*g_sceneGroundHeight)(float, float) = nullptr;
SceneLandTiles_i* g_currentLandTiles = nullptr;
