// The engine water: the current water parameter block, the table of water
// kinds (a parameter block and its cube, bump and bump2 textures each), the
// water kind of every landscape tile of the current engine world, the
// textures the current block names, the device objects the draw pass needs
// (full-screen quad, fallback target, two-stream vertex declaration), the
// forced-surface, water-changed and scene-drawn flags, the water height
// samples and the object class "water". All state is module-wide: there is
// one current water.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/qvt/scene/spotlit.h"

class RenderTextureObject_c;
class RenderTarget_c;
class RenderVertexBuffer_c;
class RenderFormatDeclaration_c;
class Serializeable_c;
// The water parameter block. The constructor sets the engine's defaults;
// texts are zero-terminated and hold at most 255 characters.
struct WaterParams_t {
    WaterParams_t();

    float fWaterLevel;
    float fTextureRot;
    char sMapFoam[3][256];
    char sMapCube[256];
    char sMapBump[256];
    char sMapBump2[256];
    char sEnvMap_0[256];
    char sEnvMap_1[256];
    float vTextureScale[2];
    float vBumpScale[2];
    float vTextureSpeed[2];
    float fBumpScale;
    float vWaterDir[2];
    float vWaterDir2[2];
    float fRefrScale;
    float fFresnelBias;
    float fFresnelScale;
    float fDepthAlpha;
    float fFresnelAlpha;
    float fDepthScale;
    float vTint[4];
    float fWaterSpeed;
    float fWaterSpeed2;
    float fFoamBias;
    float fFoamMargin;
    float fFoamThresh;
    float fFoamOpacity;
    float fFoamVScale;
    float fFoamWidth[3];
    float fFoamJitter[3];
    float fFoamVSpeed[3];
    double fSwashInterim;
    float fSwashInterim_Deviation;
    char sSwashEffect[256];
    std::uint8_t bRefraction;
};

// Copies text into one of the block's fixed texts, cut to 255 characters
// and terminated (null gives the empty text).
void WaterCopyName(char (&field)[256], const char* text);

// The scene object class of the water object: registered as "water" by
// WaterInit, class flag word 2; it draws nothing itself.
class SceneObjectClass_Water_c : public SceneSpotlitClass_c {
public:
    SceneObjectClass_Water_c(std::int32_t index, ObjectClassRegistrator_c* registry);
};

// The current block.
const WaterParams_t* WaterGetParams();
float WaterGetLevel();
// Sets only the current block's level (a battle's water transition moves it
// every frame): kinds, textures and shore waves stay as they are.
void WaterSetLevel(float level);

// Module start: Fresnel texture, the quad buffer, the 512 x 512 fallback
// target, shore waves for the current level, the vertex declaration, skirt
// buffers and the class "water". The shutdown releases all of it and resets
// the current block to the defaults.
void WaterInit();
void WaterShutdown();

// Makes p the current water. Kinds and per-tile kinds are emptied (one -1
// per tile of the current engine world); dropHeights drops the height
// samples. Texture names are lower-cased in place in p and in the current
// block; a foam name whose texture is missing is loaded again, the other
// names only when they change. The shore waves are rebuilt when forced or
// when a value they depend on changed; the water-changed flag is set when the
// level changed while the cube texture and the fallback target exist.
void WaterSetParams(WaterParams_t* p, bool forceRebuild, bool dropHeights);
// Appends a kind (a copy of p and its cube, bump and bump2 textures) and
// answers its index.
std::int32_t WaterAddKind(const WaterParams_t* p);
// The kind of tile number tile (row x tiles in x + column). A tile outside
// the per-tile table or a kind neither -1 nor in the kind table is logged
// and nothing is written.
void WaterSetTileKind(std::int32_t tile, std::int32_t kind);
// The extra texture by name; an empty name drops it.
void WaterSetExtraTexture(const char* name);
// The forced-surface flag: when set the projected-grid surface is drawn too.
void WaterSetFlag(bool on);
// Whether this frame's landscape block ran; shore foam is drawn only then.
void WaterSetSceneDrawn(bool drawn);
bool WaterGetSceneDrawn();
// True when the cube texture and the fallback target both exist.
bool WaterIsReady();
// The water quality: 1 or 2 as given, any other level 1. A running water's
// surface is rebuilt for it; a stopped one only keeps it for WaterInit.
void WaterSetQuality(std::int32_t level);
std::int32_t WaterGetQuality();
// Set by WaterSetParams, read and cleared by the water scene object.
bool WaterIsChanged();
void WaterClearChanged();
// Writes the current block as the "Water" block, or reads one into a block
// with the defaults and applies it (no forced rebuild, height samples
// dropped).
void WaterSerialize(Serializeable_c& archive);

// The water height samples (16 per tile along each axis of the current
// engine world, 1/16 units), or null to drop them (water_heights.h).
void WaterSetSurfaceHeights(const std::int16_t* samples);

// Shore waves and skirt buffers are built by water_shore.h; a hook set here
// takes a build's place (the per-tile shore arrays are then only sized).
struct WaterBuildHooks_t {
    void (*buildShoreWaves)(float level) = nullptr;
    void (*buildSkirtBuffers)(std::int32_t a, std::int32_t b) = nullptr;
};
WaterBuildHooks_t& WaterGetBuildHooks();
// The shore-wave per-tile start and count arrays.
std::vector<std::int32_t>& WaterShoreWaveStarts();
std::vector<std::int32_t>& WaterShoreWaveCounts();

// The textures of the current water (null where none loaded).
struct WaterTextures_t {
    RenderTextureObject_c* foam[3] = {};
    RenderTextureObject_c* cube = nullptr;
    RenderTextureObject_c* bump = nullptr;
    RenderTextureObject_c* bump2 = nullptr;
    RenderTextureObject_c* env0 = nullptr;
    RenderTextureObject_c* env1 = nullptr;
    RenderTextureObject_c* extra = nullptr;
    RenderTextureObject_c* fresnel = nullptr;
};
const WaterTextures_t& WaterGetTextures();
RenderTarget_c* WaterFallbackTarget();
RenderVertexBuffer_c* WaterQuadBuffer();
RenderFormatDeclaration_c* WaterVertexDeclaration();

// What the water holds, for the draw pass and the tests.
std::int32_t WaterKindCount();
const WaterParams_t* WaterGetKind(std::int32_t kind);
// The kind's cube, bump and bump2 textures (null for a kind not held).
RenderTextureObject_c* const* WaterGetKindTextures(std::int32_t kind);
const std::vector<std::int32_t>& WaterTileKinds();
const std::string& WaterExtraTexture();
bool WaterGetFlag();
