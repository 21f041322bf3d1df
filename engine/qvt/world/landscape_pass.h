// The landscape pass: the visible terrain tiles of one camera record drawn
// with the landscape material. The colour pass (0) lights each tile with up
// to twelve omni lights (groups of four in the permutation's bits 8-9), fog
// and one texture layer; the shadow-map pass (pass bit 0x1, the frame uses 9)
// draws with the landscape-shadow material, without lights, fog or layers.
// Pass bit 0x8 draws without fog.
//
// Lights keep a selection state across the tiles of a pass and into the next
// pass (modes[0] this pass, modes[1] the pass before: 0 not considered, 1
// considered and not chosen, 2 chosen), stamped with the scene's world query
// number, which each pass raises once; a light not considered in the
// previous pass starts again from 0. The ranking offers each light with the
// world origin as reference point.
//
// Other names: `DevirDrawLandscape` is the landscape pass; the light
// ranking's `SceneLightListReset` / `Offer` / `Get` are
// `SceneResetLightCandidates`, `SceneAddLightCandidate`,
// `SceneGetLightCandidates`.
#pragma once

#include <cstdint>

class DevirLandObject_c;
class FXMaterial_c;
class SceneTile_c;
struct SceneCameraInfo_t;

enum : std::uint32_t {
    DEVIR_LAND_SHADOW_PASS = 0x1,
    DEVIR_LAND_NO_FOG = 0x8,
};

// Makes the landscape material of the code (height scale 16, flags 0x101),
// finds its six vTex, texLayer and texBump parameters; the landscape-shadow
// material (height scale 16, flag 0x1) the first time only. The module's
// start calls it with 12.
void DevirLandscapeMaterialInit(std::int32_t code);
// Both materials released (the module's shutdown: the render layer ends
// every render object with the device).
void DevirLandscapeMaterialsRelease();
// The landscape textures' second textures go; the texBump indices are found
// again.
void DevirReloadBumpParams();
// The two materials (null before the first init).
FXMaterial_c* DevirLandscapeMaterial();
FXMaterial_c* DevirLandscapeShadowMaterial();
// The indices of vTex<i>, texLayer<i>, texBump<i> in the landscape material
// (-1 where it has none).
std::int32_t DevirLandscapeParamIndex(const char* kind, std::int32_t i);

// The whole pass over the record's visible tiles.
void DevirDrawLandscape(SceneCameraInfo_t* camera, FXMaterial_c* material, std::uint32_t pass);
// One tile: culled when its land object's box lies behind one plane of the
// view volume (its lock given back); else the draw hook, the geometry (built
// when stale), the lights, the fog, the layer and the draws of every pass of
// the material.
void DevirDrawLandTile(SceneTile_c* tile, SceneCameraInfo_t* camera, FXMaterial_c* material, std::uint32_t pass);
// Each visible tile's level of detail: by the distance from the camera to
// its land object's box centre (0 below 96, 1 below 160, 2 below 224, else
// 3), or 0.
void DevirSelectTileLods(SceneCameraInfo_t* camera, bool byDistance);
// vTex0, texLayer0 and texBump0 for the land object's landscape texture: 1
// with a layer texture of its own, 0 with the flat normal texture in both.
std::int32_t DevirSetTileTextureLayer(FXMaterial_c* material, const DevirLandObject_c* land);

// Called for every tile that passes the view test, before it is drawn
// (default nothing; null restores it).
using DevirTileDrawHook_t = void (*)(SceneTile_c* tile, DevirLandObject_c* land, SceneCameraInfo_t* camera);
void DevirSetTileDrawHook(DevirTileDrawHook_t hook);

// The light stamp of the pass before (the world query number it ended on).
std::uint32_t DevirLandscapePreviousStamp();
