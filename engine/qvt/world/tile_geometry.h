// Terrain tile geometry as far as the location code uses it so far: the
// packed vertex normal of the terrain vertex format, the replaceable hook the
// tile build calls with a tile's 17 x 17 vertex records before it unlocks
// them, and the per-tile custom triangle lists that replace a tile's default
// grid (kept as index lists; the index buffers the landscape pass draws from
// are made from them once the terrain pass exists).
#pragma once

#include <cstdint>
#include <vector>

// Tile geometry records exist for tile indices below this (index = tiles per
// row x tile row + tile column).
constexpr std::int32_t kTileGeometryRecords = 1024;
// A tile's vertex block: 17 x 17 records of 12 bytes, the third 32-bit word
// the packed normal.
constexpr std::int32_t kTileVertexCount = 289;
constexpr std::int32_t kTileVertexStride = 12;

// Each component c to clamp(trunc((c x 0.5 + 0.5) x 255), 0, 255):
// (0 << 24) | (x << 16) | (y << 8) | z.
std::uint32_t PackNormalColor(float x, float y, float z);

// The hook the tile build calls (tile column, tile row, the locked vertex
// records). The default does nothing; a null argument restores it.
using DevirTileGeometryHook_t = void (*)(std::int32_t x, std::int32_t y, void* vertices);
void DevirSetTileGeometryHook(DevirTileGeometryHook_t hook);
void DevirTileGeometryHook(std::int32_t x, std::int32_t y, void* vertices);

// The tile's custom list: level -1 sets all four levels of detail to the
// same indices, 0..3 one of them. Tile indices outside 0..1023 and null
// indices with a count are refused (false).
bool CustomIBArray_SetTileIndices(std::int32_t tile, std::int32_t level, const std::uint16_t* indices,
                                  std::uint32_t count);
// tile >= 0: drops that tile's lists, whatever the level. tile < 0 with
// level < 0: every tile's. tile < 0 with level >= 0: that level of every
// tile, a tile left without any list dropped.
void CustomIBArray_ClearTileIndices(std::int32_t tile, std::int32_t level);
// The tile's custom list of a level (0..3), or null when it has none.
const std::vector<std::uint16_t>* CustomIBArray_GetTileIndices(std::int32_t tile, std::int32_t level);
