// Shore foam and the world-edge skirt buffers. Where the landscape crosses
// the water level, three layers of thin strips lie on the water along the
// crossing line, built once per level into one vertex buffer (layer 0, then
// 1, then 2, each N vertices) with every tile's first vertex and count, and
// one index buffer joining the six-vertex strips of a tile into one triangle
// strip. The skirt buffers hold the water's continuation past the world's
// edges (filled by WaterFillSkirt).
#pragma once

#include <cstdint>

class RenderVertexBuffer_c;
namespace hw3d {
class IndexBuffer;
}

// A shore vertex: position in 1/1024 tile units from the tile's origin,
// opacity, v and u in 1/32.
struct WaterShoreVertex_t {
    std::int16_t x;
    std::int16_t z;
    std::uint8_t opacity;
    std::uint8_t v;
    std::uint8_t u;
    std::uint8_t zero;
};
static_assert(sizeof(WaterShoreVertex_t) == 8);

// A skirt vertex: sample position and height (1/16 units), 1, 4 bytes 0.
struct WaterSkirtVertex_t {
    std::int16_t x;
    std::int16_t y;
    std::int16_t z;
    std::int16_t one;
    std::uint8_t zero[4];
};
static_assert(sizeof(WaterSkirtVertex_t) == 12);

constexpr std::int32_t kWaterSkirtVertices = 16384;
constexpr std::int32_t kWaterSkirtQuads = 2730;

// A terrain triangle's corner: x, height and z in tile units.
struct WaterShoreCorner_t {
    float x;
    float y;
    float z;
};

// Packs x, z (tile units, x 1024 held to the 16-bit range), u, v (x 32) and
// opacity (x 255), each cut to its byte.
void WaterShoreVertex(WaterShoreVertex_t* out, float x, float z, float u, float v, float opacity);
// Rebuilds the shore buffers for the level from the current world's
// heights and the current water block; the old buffers go first. Without a
// world only that; with no crossing nothing is made.
void WaterBuildShoreWaves(float level);
// The lone corner a (alone on its side of the level) first: appends the
// strips of the three layers for the segment where the triangle meets the
// level. False (nothing added) for a segment shorter than fFoamThresh or
// facing away from vTextureSpeed.
bool WaterShoreAddSegment(const WaterShoreCorner_t& a, const WaterShoreCorner_t& b, const WaterShoreCorner_t& c,
                          float level);
// The shore buffers and the vertex count of one layer.
RenderVertexBuffer_c* WaterShoreVertexBuffer();
hw3d::IndexBuffer* WaterShoreIndexBuffer();
std::int32_t WaterShoreLayerVertices();
std::int32_t WaterShoreLargestTileCount();
// Releases the shore buffers and the building arrays.
void WaterReleaseShoreWaves();

// Creates the skirt buffers (16,384 vertices of 12 bytes; 16,384 indices of
// 2,730 quads), lets WaterFillSkirt fill the vertices for a current world
// (reach x, reach z, level - 4) and writes the quads' indices.
void WaterBuildSkirtBuffers(std::int32_t reachX, std::int32_t reachZ);
RenderVertexBuffer_c* WaterSkirtVertexBuffer();
hw3d::IndexBuffer* WaterSkirtIndexBuffer();
void WaterReleaseSkirtBuffers();
// The rectangle (x0, z0) to (x0 + width, z0 + height) cut into n slices
// along its longer side (x when width > height), two vertices a cut, at
// y; answers 2 (n + 1), or 0 for n < 0. out must hold that many.
std::int32_t WaterSkirtStrip(std::int32_t x0, std::int32_t z0, std::int32_t width, std::int32_t height, float y,
                             WaterSkirtVertex_t* out, std::int32_t n);
