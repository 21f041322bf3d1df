// Texture quality: per-texture records read at start-up from "texquality.sub"
// (rules per folder) and "textures.sub" (rules per texture), the five
// quality classes with the mip levels each skips, and the pending class that
// the game sets while it creates its objects' textures.
//
// Other names: RenderSetTextureCategory / RenderClearTextureCategory are
// RenderSetLoadQualityClass / RenderClearLoadQualityClass.
#pragma once

#include <cstdint>

struct TextureQuality_t {
    std::uint8_t threshold = 3;  // compared with "r_picmip"
    std::uint8_t cutLow = 1;     // extra levels dropped when "r_picmip" is 2
    std::uint8_t alpha = 0;      // alpha-tested by the shader materials
    std::uint8_t isExplicit = 0; // 1 from "textures.sub", 0 from a folder rule
    std::uint8_t reserved = 0;
    std::uint32_t format = 0;    // D3DFORMAT of the "format" column; read, not used at creation
};
static_assert(sizeof(TextureQuality_t) == 12);

// Reads both tables (the last step of RenderInit). An unknown name in a
// "format" column is fatal.
void TextureQualityLoadTables();
// Empties the records (tests; a new start-up).
void TextureQualityClearTables();

// The record of a texture name (its first 63 characters); a name starting
// "dxt_" without a record of its own takes the record of the rest.
const TextureQuality_t* RenderFindTextureQuality(const char* name);

// Quality classes 0 … 4: levels to skip, and the changed flags that make the
// next device loss drop the class's textures.
std::int32_t RenderGetTextureQuality(std::int32_t qualityClass);
// True when the level changed; the class's changed flag becomes that answer.
bool RenderSetTextureQuality(std::int32_t qualityClass, std::int32_t level);
void RenderClearTextureQualityChanged(std::int32_t qualityClass);
bool RenderTextureQualityChanged(std::int32_t qualityClass);

// While set, every texture (re-)created takes this class.
void RenderSetLoadQualityClass(std::int32_t qualityClass);
void RenderClearLoadQualityClass();
// The pending class, or -1 when none is set.
std::int32_t RenderPendingLoadQualityClass();
