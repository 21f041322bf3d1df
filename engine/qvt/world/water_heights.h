// The water's own heights over the landscape: one byte per landscape sample
// (16 x 16 a tile) with one offset and scale for the whole world, the height
// range of every tile, and the second vertex stream of the tile geometry that
// carries them to the shaders. Beside them two grids the water offers: the
// coverage grid (the submerged share of every 8 x 8 block of samples at a
// level) and the packed flow coordinates; and the filling of the world-edge
// skirt.
#pragma once

#include <cstdint>
#include <vector>

struct TileGeometry_t;
struct TerrainVertex_t;

// A raw sample is a signed height in 1/16 units, 16 tilesX x 16 tilesZ of
// them, rows along z. Stores them as bytes: offset = the smallest sample
// (at most 32767), the largest counted from 0, scale = 255 / (largest -
// smallest) (255 when equal), byte = (raw - offset) x scale cut to 0..255.
// Then the per-tile ranges, a water stream buffer for every shared terrain
// buffer that has none, and every tile geometry record marked for a
// rebuild. Null drops the bytes and the stream buffers (their records
// marked). Declared in water.h too.
void WaterSetSurfaceHeights(const std::int16_t* samples);
// True while height bytes are held.
bool WaterHasSurfaceHeights();
// The bytes, the offset (raw units) and the scale (bytes per raw unit; 1
// before the first samples). A byte b is (b / scale + offset) / 16 units high.
const std::vector<std::uint8_t>& WaterHeightBytes();
float WaterHeightOffset();
float WaterHeightScale();
// The world size the bytes were laid out for.
std::int32_t WaterHeightTilesX();
std::int32_t WaterHeightTilesZ();

// The lowest and highest water height of one tile, in world units.
struct WaterHeightRange_t {
    float minimum;
    float maximum;
};
// One per tile, row z then column x.
const std::vector<WaterHeightRange_t>& WaterTileHeightRanges();
void WaterClearTileHeightRanges();

// The tile's water stream from the height bytes, beside its terrain
// vertices (same order): the water normal (y, height, x components, each the
// low byte of trunc(c x 255)), the sample's byte, then the flow coordinates
// (the sample position x 128 without flow coordinates). Nothing without
// height bytes or without a stream buffer on the record.
void DevirBuildTileWaterStream(TileGeometry_t* record, const TerrainVertex_t* vertices);

// The coverage grid: a cell per 8 x 8 block of samples, 0..255 the share of
// its samples at or below the level. Building frees the old grid first.
void WaterBuildCoverageGrid(float level);
void WaterFreeCoverageGrid();
std::int32_t WaterCoverageWidth();
std::int32_t WaterCoverageHeight();
// Bilinear over the cells at (x / 8, z / 8), each cell / 255, cells outside
// the grid 0.
float WaterSampleCoverageGrid(float x, float z);
// One cell / 255; 0 past the grid.
float WaterCoverageCell(std::uint32_t column, std::uint32_t row);

// Keeps a copy of the flow vectors (two floats a sample) and packs the
// positions they trace into the flow coordinates; null drops both.
void WaterSetFlowVectors(const float* vectors);
// Packs positions (p, q), two floats a sample, as trunc(128 q) - trunc(-128
// p) x 65536 (in 64 bits, the low 32 kept) and marks every tile geometry
// record; null drops the packed values and the flow vector copy.
void WaterSetFlowCoordinates(const float* positions);
const std::vector<std::int32_t>& WaterFlowCoordinates();
const std::vector<float>& WaterFlowVectors();

// One piece of the world-edge skirt: its box and its vertices in the skirt
// vertex buffer.
struct WaterSkirtPiece_t {
    float minimum[4];
    float maximum[4];
    std::int32_t firstVertex;
    std::int32_t primitiveCount;  // vertices - 2
};
constexpr std::int32_t kWaterSkirtPieces = 8;
// Fills the skirt vertex buffer (zeroed first) with the eight pieces around
// the world reaching extentX and extentZ samples out, at height (units). A
// world whose pieces would not fit the buffer is logged and nothing is
// written beyond the zeroing.
void WaterFillSkirt(std::int32_t extentX, std::int32_t extentZ, float height);
const WaterSkirtPiece_t* WaterSkirtPieces();

// Frees all of the above (module end).
void WaterReleaseHeights();
