// Terrain tile geometry: every landscape tile is drawn from a cached block of
// 17 x 17 vertices in shared vertex buffers, with one of four levels of
// detail chosen by index buffers. Here live the per-tile geometry records
// (one per tile index, tile index = tiles per row x tile row + tile column),
// the terrain vertex format and the water stream beside it, the default grid
// index buffers of the four levels, and the per-tile custom index buffers
// that replace a tile's default grid (the location installs them from its
// tile data).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class RenderVertexBuffer_c;
namespace hw3d {
class IndexBuffer;
}

// Tile geometry records exist for tile indices below this.
constexpr std::int32_t kTileGeometryRecords = 1024;
// A tile's vertex block: 17 x 17 terrain vertices of 12 bytes.
constexpr std::int32_t kTileVertexCount = 289;
constexpr std::int32_t kTileVertexStride = 12;
// Vertices a shared vertex buffer holds (302 tiles).
constexpr std::int32_t kTileBufferVertices = 87278;
// The terrain vertex format code of the render device.
constexpr std::uint32_t kTileVertexFormat = 12;

// One terrain vertex: global sample position (clamped to the world), height
// sample (1/16 units), 1, and the packed normal.
struct TerrainVertex_t {
    std::uint16_t x;
    std::int16_t height;
    std::uint16_t y;
    std::uint16_t one;
    std::uint32_t normal;
};
static_assert(sizeof(TerrainVertex_t) == kTileVertexStride);

struct TileGeometry_t {
    RenderVertexBuffer_c* terrain = nullptr;  // shared, not owned
    RenderVertexBuffer_c* water = nullptr;    // given by the water code
    std::uint32_t firstVertex = 0;            // in both buffers
    std::uint8_t needsRebuild = 0;
};

// Each component c to clamp(trunc((c x 0.5 + 0.5) x 255), 0, 255):
// (0 << 24) | (x << 16) | (y << 8) | z.
std::uint32_t PackNormalColor(float x, float y, float z);

// The hook the tile build calls (tile column, tile row, the locked vertex
// records). The default does nothing; a null argument restores it.
using DevirTileGeometryHook_t = void (*)(std::int32_t x, std::int32_t y, void* vertices);
void DevirSetTileGeometryHook(DevirTileGeometryHook_t hook);
void DevirTileGeometryHook(std::int32_t x, std::int32_t y, void* vertices);

// The four index buffers of a tile's levels of detail, reference counted.
class CustomIBArray_c {
public:
    CustomIBArray_c() = default;
    virtual ~CustomIBArray_c();
    CustomIBArray_c(const CustomIBArray_c&) = delete;
    CustomIBArray_c& operator=(const CustomIBArray_c&) = delete;

    std::int32_t AddRef() { return ++refCount_; }
    std::int32_t GetRefCount() const { return refCount_; }
    static void Destroy(CustomIBArray_c* array) { delete array; }
    // Deletes the array at 0 (and answers 0).
    std::int32_t Release();
    hw3d::IndexBuffer* Get(std::int32_t level) const;
    // level >= 0: the slot's old buffer goes, the buffer takes its place. A
    // negative level: slot 0 takes the buffer and slots 1..3 copies of it
    // (none for null).
    void Set(std::int32_t level, hw3d::IndexBuffer* buffer);
    // A new buffer of the indices for Set, except that a slot whose buffer
    // has the same count is refilled in place (a tile rebuilt every frame
    // allocates nothing once its buffers exist).
    void SetIndices(std::int32_t level, const std::uint16_t* indices, std::uint32_t count);
    bool IsEmpty() const;

private:
    hw3d::IndexBuffer* buffers_[4] = {};
    std::int32_t refCount_ = 1;
};

// The shared vertex buffers (4: 302, 302, 302 and 118 tiles), the records'
// first vertices and the default grids of the four levels. Module start.
void CustomIBArray_Init();
// Everything back: buffers released, arrays dropped, every record marked.
void CustomIBArray_Shutdown();
// The shared vertex buffers made by CustomIBArray_Init.
const std::vector<RenderVertexBuffer_c*>& CustomIBArray_VertexBuffers();

void CustomIBArray_InvalidateTile(std::int32_t tile);
void CustomIBArray_InvalidateAll();
void CustomIBArray_ResetFlags();
// The record, or null when it needs rebuilding (or there is none).
TileGeometry_t* CustomIBArray_GetTile(std::int32_t tile);
// The record whatever its flag (null outside 0..1023): for the water code,
// which hangs its stream buffers on the records.
TileGeometry_t* CustomIBArray_Record(std::int32_t tile);
// Clears the flag and answers the record (null outside 0..1023).
TileGeometry_t* CustomIBArray_AcquireTile(std::int32_t tile);
// The record's 289 terrain vertices, locked; null without a buffer.
TerrainVertex_t* CustomIBArray_LockTile(TileGeometry_t* record, std::uint32_t flags);
void CustomIBArray_UnlockTile(TileGeometry_t* record);

// The default grid of a level: its strip or its list.
hw3d::IndexBuffer* CustomIBArray_GetGridIB(std::int32_t level, std::int32_t ignored, bool strip);
// The tile's strip buffer of the level (strip true), else its list buffer
// (false), else the default strip grid (true).
hw3d::IndexBuffer* CustomIBArray_GetTileIB(std::int32_t tile, std::int32_t level, bool* strip);
// The tile's custom list: level -1 sets all four levels of detail, 0..3 one
// of them. Tile indices outside 0..1023, levels above 3 and null indices
// with a count are refused (false).
bool CustomIBArray_SetTileIndices(std::int32_t tile, std::int32_t level, const std::uint16_t* indices,
                                  std::uint32_t count);
bool CustomIBArray_SetTileStripIndices(std::int32_t tile, std::int32_t level, const std::uint16_t* indices,
                                       std::uint32_t count);
// tile >= 0: drops that tile's list array, whatever the level. tile < 0 with
// level < 0: every tile's. tile < 0 with level >= 0: arrays already empty
// are dropped, the others lose that level.
void CustomIBArray_ClearTileIndices(std::int32_t tile, std::int32_t level);
void CustomIBArray_ClearTileStripIndices(std::int32_t tile, std::int32_t level);
// The list arrays and the strip arrays of a tile (null when none).
CustomIBArray_c* CustomIBArray_GetListArray(std::int32_t tile);
CustomIBArray_c* CustomIBArray_GetStripArray(std::int32_t tile);
// A copy of the tile's custom list of a level (0..3) read back from its
// buffer, or null when it has none (tests and tools).
std::unique_ptr<std::vector<std::uint16_t>> CustomIBArray_GetTileIndices(std::int32_t tile, std::int32_t level);
// The indices of a buffer (read back from its system copy).
std::vector<std::uint16_t> CustomIBArray_ReadIndices(hw3d::IndexBuffer* buffer);

// The tile's 17 x 17 vertices from the current world's heights: positions
// clamped to the world, normals from the four neighbours (flat ground
// packs 0x007FFF7F). Samples past the right or bottom edge continue the
// last slope for one sample and repeat it beyond.
void DevirBuildTileVertices(std::int32_t x, std::int32_t y, TerrainVertex_t* out);
// The global sample rectangle x0..x1, y0..y1 (inclusive) into out with the
// pitch; samples outside the world above or left stay as they are.
void DevirFetchHeights(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t pitch,
                       std::int16_t* out);
// Acquires the tile's record, builds its vertices into it, runs the hook and
// answers it; null when the tile has no record or no buffer.
TileGeometry_t* DevirBuildTileGeometry(std::int32_t x, std::int32_t y);
// One tile's draw from the current index buffer: a strip or a list.
void DevirDrawTileGeometry(bool strip, std::uint32_t firstVertex, std::uint32_t primitiveCount);

// The default grids: n x n quads of step 1 << level, n = 16 >> level.
std::vector<std::uint16_t> CustomIBArray_BuildListIB(std::int32_t level);
std::vector<std::uint16_t> CustomIBArray_BuildStripIB(std::int32_t level);
