// The engine water as far as the locations use it so far: the current water
// parameter block, the table of water kinds (a copy of a parameter block
// each), the water kind of every landscape tile of the current engine world,
// the extra texture's name, the forced-surface flag and the water height
// samples. Textures are held by name only and nothing is drawn yet: the
// draw pass and its device objects come with the water module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The current block.
const WaterParams_t* WaterGetParams();
float WaterGetLevel();
// Makes p the current water: the kind table and the per-tile kinds are
// emptied (one -1 per tile of the current engine world); dropHeights drops
// the height samples too. forceRebuild is for the shore waves, not built.
void WaterSetParams(const WaterParams_t* p, bool forceRebuild, bool dropHeights);
// Appends a kind (a copy of p) and answers its index.
std::int32_t WaterAddKind(const WaterParams_t* p);
// The kind of tile number tile (row x tiles in x + column). The caller
// passes a tile of the current world; one beyond the table is ignored here.
void WaterSetTileKind(std::int32_t tile, std::int32_t kind);
// The extra texture by name; an empty name drops it.
void WaterSetExtraTexture(const char* name);
// The forced-surface flag: when set the projected-grid surface is drawn too.
void WaterSetFlag(bool on);
// The water height samples (16 per tile along each axis of the current
// engine world, 1/16 units), or null to drop them.
void WaterSetSurfaceHeights(const std::int16_t* samples);
// Back to the engine defaults; kinds, tile kinds, names and samples dropped.
void WaterShutdown();

// What the water holds, for the draw pass and the tests.
std::int32_t WaterKindCount();
const WaterParams_t* WaterGetKind(std::int32_t kind);
const std::vector<std::int32_t>& WaterTileKinds();
const std::string& WaterExtraTexture();
bool WaterGetFlag();
const std::vector<std::int16_t>& WaterSurfaceHeights();
