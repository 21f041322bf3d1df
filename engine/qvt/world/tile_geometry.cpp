/*
 * Caches the landscape's tiles as vertex blocks and index buffers, and rebuilds a tile's block
 * from the world's heights. One process-wide table set holds it all: CustomIBArray_Init fills it,
 * CustomIBArray_Shutdown empties it, and the accessors index it by tile number.
 * DevirBuildTileGeometry acquires a tile's record, locks its slice of a shared vertex buffer and
 * writes positions and normals; the water stream and the hook then receive the same locked
 * vertices. Index buffers are chosen apart from that: the tile's custom strip, then its custom
 * list, then the default strip grid.
 */
#include "engine/qvt/world/tile_geometry.h"

#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/water_heights.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tile_geometry_impl {

// Ownership: vertexBuffers, gridLists and gridStrips hold what Shutdown must free, and each
// non-null entry of lists and strips holds one reference on its array. The records only borrow
// their terrain buffer from vertexBuffers.
struct tables_s {
    std::array<TileGeometry_t, kTileGeometryRecords> records{};
    std::array<CustomIBArray_c*, kTileGeometryRecords> lists{};
    std::array<CustomIBArray_c*, kTileGeometryRecords> strips{};
    std::vector<RenderVertexBuffer_c*> vertexBuffers;
    hw3d::IndexBuffer* gridLists[4] = {};
    hw3d::IndexBuffer* gridStrips[4] = {};
};

// A function-local static is built on the first call, so the tables exist however early another
// module asks for them.
tables_s& tables() {
    static tables_s t;
    return t;
}

DevirTileGeometryHook_t g_hook = nullptr;

// Maps -1..1 to 0..255 by truncation: 0 gives 127.5 and so 127, 1 gives 255, -1 gives 0.
std::uint32_t pack_component(float c) {
    const float scaled = (c * 0.5f + 0.5f) * 255.0f;
    // The negated test catches NaN, which fails every comparison; converting NaN to an integer
    // would be undefined.
    if (!(scaled > 0.0f)) return 0;  // NaN too
    if (scaled >= 255.0f) return 255;
    return static_cast<std::uint32_t>(scaled);
}

// The caller owns the result. A count of 0 still yields a buffer object, which is never locked.
hw3d::IndexBuffer* make_buffer(const std::uint16_t* indices, std::uint32_t count) {
    hw3d::IndexBuffer* buffer = hw3d::createIndexBuffer(count, false, false);
    if (count != 0)
        if (void* data = buffer->lock(0, count, 0)) {
            std::memcpy(data, indices, count * sizeof(std::uint16_t));
            buffer->unlock();
        }
    return buffer;
}

// False means nothing was written and the caller must make a new buffer. The byte size has to
// match exactly, because draws take their primitive count from elsewhere and stale indices past a
// shorter list would remain in the buffer.
bool refill(hw3d::IndexBuffer* buffer, const std::uint16_t* indices, std::uint32_t count) {
    if (buffer == nullptr || buffer->elementSize() != 2 || buffer->size() != count * 2) return false;
    if (count == 0) return true;
    void* data = buffer->lock(0, count, 0);
    if (data == nullptr) return false;
    std::memcpy(data, indices, count * sizeof(std::uint16_t));
    buffer->unlock();
    return true;
}

// Drops one reference of the table entry and clears it.
void drop(CustomIBArray_c*& entry) {
    // Only the table's own reference goes; an array that someone else holds through AddRef lives
    // on.
    if (entry != nullptr) entry->Release();
    entry = nullptr;
}

void clear_table(std::array<CustomIBArray_c*, kTileGeometryRecords>& table, std::int32_t tile, std::int32_t level) {
    if (tile >= 0) {
        if (tile < kTileGeometryRecords) drop(table[static_cast<std::size_t>(tile)]);
        return;
    }
    // A negative tile sweeps the whole table.
    for (CustomIBArray_c*& entry : table) {
        if (entry == nullptr) continue;
        if (level < 0 || entry->IsEmpty())
            drop(entry);
        else if (level <= 3)
            entry->Set(level, nullptr);
    }
}

// The array is made on first use with a reference count of 1, which belongs to the table. A
// negative level passes the check and reaches SetIndices, where it means all four levels.
bool set_table(std::array<CustomIBArray_c*, kTileGeometryRecords>& table, std::int32_t tile, std::int32_t level,
               const std::uint16_t* indices, std::uint32_t count) {
    if (tile < 0 || tile >= kTileGeometryRecords || level > 3 || (indices == nullptr && count != 0)) return false;
    CustomIBArray_c*& entry = table[static_cast<std::size_t>(tile)];
    if (entry == nullptr) entry = new CustomIBArray_c();
    entry->SetIndices(level, indices, count);
    return true;
}

}  // namespace tile_geometry_impl

using tile_geometry_impl::tables;

std::uint32_t PackNormalColor(float x, float y, float z) {
    using tile_geometry_impl::pack_component;
    // Flat ground, (0, 1, 0), packs as 127, 255, 127. The top byte stays 0 because each component
    // is at most 255.
    return (pack_component(x) << 16) | (pack_component(y) << 8) | pack_component(z);
}

void DevirSetTileGeometryHook(DevirTileGeometryHook_t hook) { tile_geometry_impl::g_hook = hook; }

void DevirTileGeometryHook(std::int32_t x, std::int32_t y, void* vertices) {
    if (tile_geometry_impl::g_hook != nullptr) tile_geometry_impl::g_hook(x, y, vertices);
}

// ---- the index buffer arrays ------------------------------------------------------------

CustomIBArray_c::~CustomIBArray_c() {
    for (hw3d::IndexBuffer*& buffer : buffers_) {
        delete buffer;
        buffer = nullptr;
    }
}

// The array must come from new, since the last release deletes it. The literal 0 is returned
// because refCount_ no longer exists after the delete.
std::int32_t CustomIBArray_c::Release() {
    if (--refCount_ > 0) return refCount_;
    delete this;
    return 0;
}

hw3d::IndexBuffer* CustomIBArray_c::Get(std::int32_t level) const {
    return level >= 0 && level < 4 ? buffers_[level] : nullptr;
}

// Takes ownership of the buffer in every case, so the caller must not delete it afterwards, even
// when the level is refused.
void CustomIBArray_c::Set(std::int32_t level, hw3d::IndexBuffer* buffer) {
    if (level > 3) {
        delete buffer;
        return;
    }
    if (level >= 0) {
        // Setting the buffer a slot already holds must not delete it, hence the comparison.
        if (buffers_[level] != buffer) delete buffers_[level];
        buffers_[level] = buffer;
        return;
    }
    if (buffers_[0] != buffer) delete buffers_[0];
    buffers_[0] = buffer;
    // Each slot gets its own clone because the destructor deletes the four slots separately; one
    // shared pointer would be deleted four times. The buffer passed must not already sit in slots
    // 1..3, which are deleted before the cloning.
    for (int i = 1; i < 4; ++i) {
        delete buffers_[i];
        buffers_[i] = buffer != nullptr ? buffer->clone() : nullptr;
    }
}

void CustomIBArray_c::SetIndices(std::int32_t level, const std::uint16_t* indices, std::uint32_t count) {
    using namespace tile_geometry_impl;
    if (level > 3) return;
    // A negative level widens the range to slots 0..3; otherwise first and last are the same slot.
    const int first = level < 0 ? 0 : level, last = level < 0 ? 3 : level;
    for (int i = first; i <= last; ++i) {
        // A refilled slot keeps its buffer object, so pointers obtained from Get stay valid. When
        // the count changes, the old object is deleted and such pointers dangle.
        if (refill(buffers_[i], indices, count)) continue;
        delete buffers_[i];
        buffers_[i] = make_buffer(indices, count);
    }
}

bool CustomIBArray_c::IsEmpty() const {
    for (const hw3d::IndexBuffer* buffer : buffers_)
        if (buffer != nullptr) return false;
    return true;
}

// Vertex index is 17 x row + column, with a the row and b the column, so the values run 0..288. At
// level 3 the step is 8 and n is 2: the first quad gives 0, 8, 136 and 8, 136, 144, and the whole
// list has 24 indices. Coarser levels skip vertices of the same block, so the vertex data never
// changes with the level.
std::vector<std::uint16_t> CustomIBArray_BuildListIB(std::int32_t level) {
    const std::int32_t s = 1 << level, n = 16 >> level;
    std::vector<std::uint16_t> out;
    out.reserve(static_cast<std::size_t>(n * n * 6));
    const auto v = [](std::int32_t a, std::int32_t b) { return static_cast<std::uint16_t>(17 * a + b); };
    for (std::int32_t b = 0; b < 16; b += s)
        for (std::int32_t a = 0; a < 16; a += s) {
            out.insert(out.end(), {v(a, b), v(a, b + s), v(a + s, b)});
            out.insert(out.end(), {v(a, b + s), v(a + s, b), v(a + s, b + s)});
        }
    return out;
}

// Each row zigzags between its upper vertex and the lower vertex one step to the right. That
// leaves the row's lower left triangle open, which the last six indices fill after doubled indices
// have made degenerate triangles leading back to the row's start. At level 3 the first row is 0,
// 144, 8, 152, then 16, 16, 0, 0, 144, 136; the next row starts at 136 again, which joins the two
// without a visible triangle.
std::vector<std::uint16_t> CustomIBArray_BuildStripIB(std::int32_t level) {
    const std::int32_t s = 1 << level, n = 16 >> level;
    std::vector<std::uint16_t> out;
    // Each of the n rows emits 2n + 6 indices: 608 at level 0, 20 at level 3.
    out.reserve(static_cast<std::size_t>(2 * n * (n + 3)));
    const auto u = [](std::int32_t i) { return static_cast<std::uint16_t>(i); };
    for (std::int32_t r = 0; r < n * s; r += s) {
        for (std::int32_t c = 0; c < n * s; c += s) out.insert(out.end(), {u(17 * r + c), u(17 * (r + s) + c + s)});
        out.insert(out.end(), {u(17 * r + n * s), u(17 * r + n * s), u(17 * r), u(17 * r), u(17 * (r + s) + s),
                               u(17 * (r + s))});
    }
    return out;
}

// Overwrites the tables without releasing what they hold, so a second call needs
// CustomIBArray_Shutdown before it.
void CustomIBArray_Init() {
    auto& t = tables();
    for (auto& entry : t.lists) entry = nullptr;
    for (auto& entry : t.strips) entry = nullptr;
    // The shared buffers: as many whole tile blocks as fit, the last one
    // holding what remains.
    std::int32_t remaining = kTileGeometryRecords * kTileVertexCount;
    t.vertexBuffers.clear();
    t.vertexBuffers.reserve(1024);
    while (remaining > 0) {
        const std::int32_t count = std::min(remaining, kTileBufferVertices);
        t.vertexBuffers.push_back(RenderCreateVertexBuffer(count, kTileVertexStride, 0, false, false));
        remaining -= count;
    }
    std::size_t buffer = 0;
    std::uint32_t next = 0;
    for (TileGeometry_t& record : t.records) {
        // A tile's block never straddles two buffers. Tile 301 starts at 86989 and ends exactly at
        // the limit of 87278; tile 302 starts the next buffer at 0.
        if (next + kTileVertexCount > static_cast<std::uint32_t>(kTileBufferVertices)) {
            ++buffer;
            next = 0;
        }
        record.terrain = buffer < t.vertexBuffers.size() ? t.vertexBuffers[buffer] : nullptr;
        record.water = nullptr;
        record.firstVertex = next;
        next += kTileVertexCount;
    }
    for (std::int32_t level = 0; level < 4; ++level) {
        const std::vector<std::uint16_t> list = CustomIBArray_BuildListIB(level);
        const std::vector<std::uint16_t> strip = CustomIBArray_BuildStripIB(level);
        t.gridLists[level] = tile_geometry_impl::make_buffer(list.data(), static_cast<std::uint32_t>(list.size()));
        t.gridStrips[level] = tile_geometry_impl::make_buffer(strip.data(), static_cast<std::uint32_t>(strip.size()));
    }
}

// Drops what CustomIBArray_Init made together with the custom arrays and water buffers added
// since. Pointers from the accessors are invalid afterwards unless the caller holds a reference of
// its own.
void CustomIBArray_Shutdown() {
    auto& t = tables();
    // A water buffer shared by consecutive records is dropped once.
    RenderVertexBuffer_c* previous = nullptr;
    for (TileGeometry_t& record : t.records) {
        // Comparing with the previous record alone is enough only while records sharing a water
        // buffer are adjacent; a null or a different buffer between them would end the run.
        if (record.water != nullptr && record.water != previous) RenderReleaseObject(record.water);
        previous = record.water;
        record.water = nullptr;
    }
    for (RenderVertexBuffer_c* buffer : t.vertexBuffers) RenderReleaseObject(buffer);
    // Swapping with an empty vector also gives back the reserved capacity, which clear() would
    // keep.
    std::vector<RenderVertexBuffer_c*>().swap(t.vertexBuffers);
    for (auto& entry : t.lists) tile_geometry_impl::drop(entry);
    for (auto& entry : t.strips) tile_geometry_impl::drop(entry);
    for (int level = 0; level < 4; ++level) {
        delete t.gridLists[level];
        delete t.gridStrips[level];
        t.gridLists[level] = t.gridStrips[level] = nullptr;
    }
    // With terrain null, CustomIBArray_LockTile answers null, and the raised flag makes
    // CustomIBArray_GetTile do the same, so no caller reaches a released buffer through either.
    for (TileGeometry_t& record : t.records) {
        record.terrain = nullptr;
        record.needsRebuild = 1;
    }
}

const std::vector<RenderVertexBuffer_c*>& CustomIBArray_VertexBuffers() { return tables().vertexBuffers; }

void CustomIBArray_InvalidateTile(std::int32_t tile) {
    if (tile >= 0 && tile < kTileGeometryRecords) tables().records[static_cast<std::size_t>(tile)].needsRebuild = 1;
}

void CustomIBArray_InvalidateAll() {
    for (TileGeometry_t& record : tables().records) record.needsRebuild = 1;
}

void CustomIBArray_ResetFlags() { CustomIBArray_InvalidateAll(); }

TileGeometry_t* CustomIBArray_GetTile(std::int32_t tile) {
    if (tile < 0 || tile >= kTileGeometryRecords) return nullptr;
    TileGeometry_t& record = tables().records[static_cast<std::size_t>(tile)];
    return record.needsRebuild != 0 ? nullptr : &record;
}

TileGeometry_t* CustomIBArray_Record(std::int32_t tile) {
    if (tile < 0 || tile >= kTileGeometryRecords) return nullptr;
    return &tables().records[static_cast<std::size_t>(tile)];
}

// The flag drops before any vertex is written, so the caller has to fill the block at once; from
// here on CustomIBArray_GetTile hands the record out as current.
TileGeometry_t* CustomIBArray_AcquireTile(std::int32_t tile) {
    if (tile < 0 || tile >= kTileGeometryRecords) return nullptr;
    TileGeometry_t& record = tables().records[static_cast<std::size_t>(tile)];
    record.needsRebuild = 0;
    return &record;
}

// Locks only this tile's 289 vertices of the shared buffer. A non-null result must be matched by
// CustomIBArray_UnlockTile.
TerrainVertex_t* CustomIBArray_LockTile(TileGeometry_t* record, std::uint32_t flags) {
    if (record == nullptr || record->terrain == nullptr) return nullptr;
    return static_cast<TerrainVertex_t*>(
        record->terrain->Lock(static_cast<std::int32_t>(record->firstVertex), kTileVertexCount, flags));
}

void CustomIBArray_UnlockTile(TileGeometry_t* record) {
    if (record != nullptr && record->terrain != nullptr) record->terrain->Unlock();
}

// A level outside 0..3 gives null here, unlike CustomIBArray_GetTileIB, which clamps it.
hw3d::IndexBuffer* CustomIBArray_GetGridIB(std::int32_t level, std::int32_t, bool strip) {
    if (level < 0 || level > 3) return nullptr;
    return strip ? tables().gridStrips[level] : tables().gridLists[level];
}

// The lookup is made per level: a tile with a custom list for level 1 only still gets the default
// strip at level 2. The strip flag must go on to the draw, since the two kinds of buffer need
// different primitive types.
hw3d::IndexBuffer* CustomIBArray_GetTileIB(std::int32_t tile, std::int32_t level, bool* strip) {
    auto& t = tables();
    if (tile >= 0 && tile < kTileGeometryRecords && level >= 0 && level < 4) {
        if (CustomIBArray_c* a = t.strips[static_cast<std::size_t>(tile)]; a != nullptr && a->Get(level) != nullptr) {
            if (strip != nullptr) *strip = true;
            return a->Get(level);
        }
        if (CustomIBArray_c* a = t.lists[static_cast<std::size_t>(tile)]; a != nullptr && a->Get(level) != nullptr) {
            if (strip != nullptr) *strip = false;
            return a->Get(level);
        }
    }
    if (strip != nullptr) *strip = true;
    // Clamping keeps an odd level drawable: -1 uses grid 0 and 7 uses grid 3. Such a level has
    // already skipped the custom tables.
    return CustomIBArray_GetGridIB(std::clamp(level, 0, 3), 0, true);
}

bool CustomIBArray_SetTileIndices(std::int32_t tile, std::int32_t level, const std::uint16_t* indices,
                                  std::uint32_t count) {
    // Leaves the tile's strips alone, and a strip of the same level still wins in
    // CustomIBArray_GetTileIB.
    return tile_geometry_impl::set_table(tables().lists, tile, level, indices, count);
}

bool CustomIBArray_SetTileStripIndices(std::int32_t tile, std::int32_t level, const std::uint16_t* indices,
                                       std::uint32_t count) {
    return tile_geometry_impl::set_table(tables().strips, tile, level, indices, count);
}

void CustomIBArray_ClearTileIndices(std::int32_t tile, std::int32_t level) {
    tile_geometry_impl::clear_table(tables().lists, tile, level);
}

void CustomIBArray_ClearTileStripIndices(std::int32_t tile, std::int32_t level) {
    // Once its strip is gone, a tile falls back to its custom list for that level, if it has one,
    // before the default grid.
    tile_geometry_impl::clear_table(tables().strips, tile, level);
}

// The pointer is borrowed; a caller that keeps it past a clear or a shutdown needs its own AddRef.
CustomIBArray_c* CustomIBArray_GetListArray(std::int32_t tile) {
    return tile >= 0 && tile < kTileGeometryRecords ? tables().lists[static_cast<std::size_t>(tile)] : nullptr;
}

CustomIBArray_c* CustomIBArray_GetStripArray(std::int32_t tile) {
    return tile >= 0 && tile < kTileGeometryRecords ? tables().strips[static_cast<std::size_t>(tile)] : nullptr;
}

std::vector<std::uint16_t> CustomIBArray_ReadIndices(hw3d::IndexBuffer* buffer) {
    std::vector<std::uint16_t> out;
    if (buffer == nullptr || buffer->elementSize() != 2) return out;
    // size() counts bytes, two to an index. Without a system copy the result keeps this length and
    // holds zeros.
    out.resize(buffer->size() / 2);
    if (!out.empty() && buffer->shadow() != nullptr) std::memcpy(out.data(), buffer->shadow(), out.size() * 2);
    return out;
}

std::unique_ptr<std::vector<std::uint16_t>> CustomIBArray_GetTileIndices(std::int32_t tile, std::int32_t level) {
    CustomIBArray_c* array = CustomIBArray_GetListArray(tile);
    hw3d::IndexBuffer* buffer = array != nullptr ? array->Get(level) : nullptr;
    // Null means the level has no custom list, whereas an empty vector means it has one with no
    // indices.
    if (buffer == nullptr) return nullptr;
    return std::make_unique<std::vector<std::uint16_t>>(CustomIBArray_ReadIndices(buffer));
}

// ---- the tile build ----------------------------------------------------------------------

void DevirFetchHeights(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t pitch,
                       std::int16_t* out) {
    // Without a current world nothing is written, so out must hold usable values beforehand.
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr || out == nullptr) return;
    const std::int32_t width = world->HeightsWidth(), depth = world->HeightsDepth();
    const std::int32_t tilesX = world->TilesX(), tilesZ = world->TilesZ();
    const auto at = [&](std::int32_t x, std::int32_t y) -> std::int16_t& {
        return out[static_cast<std::size_t>((x - x0) + (y - y0) * pitch)];
    };
    // Division that rounds down for negative samples too: -1 and -16 give tile -1, -17 gives -2.
    // Plain division would put -1 in tile 0.
    const auto floorTile = [](std::int32_t c) { return c >= 0 ? c / 16 : -((15 - c) / 16); };
    // The samples inside the world, tile by tile through the land objects.
    for (std::int32_t ty = floorTile(y0); ty <= floorTile(y1); ++ty)
        for (std::int32_t tx = floorTile(x0); tx <= floorTile(x1); ++tx) {
            if (tx < 0 || ty < 0 || tx >= tilesX || ty >= tilesZ) continue;
            DevirLandObject_c* land = world->LockTileLandObject(tx, ty);
            // A tile without a land object is skipped, and its samples keep what the caller put
            // there.
            if (land == nullptr) continue;
            // Clips the rectangle to the 16 x 16 samples of this tile. The 17th row and column of
            // a tile's vertices belong to its neighbours, so one build reads several tiles.
            const std::int32_t gx0 = std::max(x0, tx * 16), gx1 = std::min(x1, tx * 16 + 15);
            const std::int32_t gy0 = std::max(y0, ty * 16), gy1 = std::min(y1, ty * 16 + 15);
            for (std::int32_t gy = gy0; gy <= gy1; ++gy) {
                const std::int16_t* row = world->HeightRow(static_cast<std::int32_t>(land->originZ) + gy - ty * 16);
                for (std::int32_t gx = gx0; gx <= gx1; ++gx)
                    at(gx, gy) = row[static_cast<std::int32_t>(land->originX) + gx - tx * 16];
            }
            // Unlocked before the next tile is taken, so this function holds at most one land
            // object at a time.
            world->UnlockTileLandObject(land, false);
        }
    // Past the right edge: the first column continues the slope, the later
    // ones repeat it; then past the bottom edge likewise by rows.
    const auto extend = [](std::int32_t a, std::int32_t b) {
        // Equals a + (a - b) / 2, half of the last step: 100 after 80 gives 110. The clamp keeps a
        // steep edge from wrapping around in 16 bits.
        return static_cast<std::int16_t>(std::clamp((3 * a - b) / 2, -32768, 32767));
    };
    const std::int32_t rowEnd = std::min(y1, depth - 1);
    // Two columns are the least that define a slope. Only rows inside the world are extended here;
    // the rows below it come from the next pass.
    if (x1 >= width && width >= 2)
        for (std::int32_t gy = std::max(y0, 0); gy <= rowEnd; ++gy)
            for (std::int32_t gx = std::max(x0, width); gx <= x1; ++gx) {
                const std::int32_t a = gx - 1 >= x0 ? at(gx - 1, gy) : world->HeightRow(gy)[width - 1];
                if (gx == width) {
                    // The two edge samples are taken from out when the rectangle covers them and
                    // from the world when it starts further right.
                    const std::int32_t last = width - 1 >= x0 ? at(width - 1, gy) : world->HeightRow(gy)[width - 1];
                    const std::int32_t before = width - 2 >= x0 ? at(width - 2, gy) : world->HeightRow(gy)[width - 2];
                    at(gx, gy) = extend(last, before);
                } else {
                    at(gx, gy) = static_cast<std::int16_t>(a);
                }
            }
    // Runs after the right edge pass because it also covers the columns past that edge: the corner
    // samples are extended from values that pass has just written.
    if (y1 >= depth && depth >= 2)
        for (std::int32_t gy = std::max(y0, depth); gy <= y1; ++gy)
            for (std::int32_t gx = std::max(x0, 0); gx <= x1; ++gx) {
                const auto sample = [&](std::int32_t sx, std::int32_t sy) -> std::int32_t {
                    if (sy >= y0) return at(sx, sy);
                    return sx < width ? world->HeightRow(sy)[sx] : at(sx, y0);
                };
                if (gy == depth)
                    at(gx, gy) = extend(sample(gx, depth - 1), sample(gx, depth - 2));
                else
                    at(gx, gy) = at(gx, gy - 1);
            }
}

// Fills all 289 vertices, row by row, in the order the index buffers expect. The tile's land
// object stays locked throughout, while DevirFetchHeights takes and returns its own lock on the
// same tile.
void DevirBuildTileVertices(std::int32_t x, std::int32_t y, TerrainVertex_t* out) {
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr || out == nullptr) return;
    DevirLandObject_c* land = world->LockTileLandObject(x, y);
    // The 17 x 17 samples plus a border of one on each side, so that edge vertices have four
    // neighbours as well. The zeros matter: samples left of or above the world are not fetched,
    // and the normals there are worked out against height 0.
    std::int16_t h[19 * 19] = {};
    DevirFetchHeights(16 * x - 1, 16 * y - 1, 16 * x + 17, 16 * y + 17, 19, h);
    const std::int32_t maxX = world->HeightsWidth() - 1, maxY = world->HeightsDepth() - 1;
    const auto unit = [](float dx, float dh, float dz, float v[3]) {
        // Never zero, since each call passes 1 or -1 for dx or dz.
        const float len = std::sqrt(dx * dx + dh * dh + dz * dz);
        v[0] = dx / len;
        v[1] = dh / len;
        v[2] = dz / len;
    };
    const auto cross = [](const float a[3], const float b[3], float out3[3]) {
        // Adds to out3 instead of overwriting it, so four calls sum the faces around a vertex; n
        // must start at zero.
        out3[0] += a[1] * b[2] - a[2] * b[1];
        out3[1] += a[2] * b[0] - a[0] * b[2];
        out3[2] += a[0] * b[1] - a[1] * b[0];
    };
    for (std::int32_t j = 0; j <= 16; ++j)
        for (std::int32_t i = 0; i <= 16; ++i) {
            // Skips the border: vertex (0, 0) is sample 20, with neighbours 19 and 21 beside it, 1
            // above and 39 below.
            const std::int32_t k = (j + 1) * 19 + i + 1;
            const std::int16_t s = h[k];
            TerrainVertex_t& v = out[j * 17 + i];
            // In a world 64 samples wide, the last tile's column 16 would be 64 and is clamped to
            // 63, the same position as column 15.
            v.x = static_cast<std::uint16_t>(std::min(16 * x + i, maxX));
            v.height = s;
            v.y = static_cast<std::uint16_t>(std::min(16 * y + j, maxY));
            v.one = 1;
            // Heights are sixteenths of the sample spacing, so a raw 24 is 1.5.
            const float c = static_cast<float>(s) * 0.0625f;
            float L[3], U[3], R[3], D[3];
            unit(-1.0f, static_cast<float>(h[k - 1]) * 0.0625f - c, 0.0f, L);
            unit(0.0f, static_cast<float>(h[k - 19]) * 0.0625f - c, -1.0f, U);
            unit(1.0f, static_cast<float>(h[k + 1]) * 0.0625f - c, 0.0f, R);
            unit(0.0f, static_cast<float>(h[k + 19]) * 0.0625f - c, 1.0f, D);
            float n[3] = {0.0f, 0.0f, 0.0f};
            // Going round as left, up, right, down makes each cross product point downwards. On
            // flat ground each is (0, -1, 0) and the sum is (0, -4, 0), which the negation below
            // turns into (0, 1, 0). Changing the order of one pair would cancel part of the sum.
            cross(L, U, n);
            cross(U, R, n);
            cross(R, D, n);
            cross(D, L, n);
            const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            v.normal = len > 0.0f ? PackNormalColor(-n[0] / len, -n[1] / len, -n[2] / len) : PackNormalColor(0, 1, 0);
        }
    if (land != nullptr) world->UnlockTileLandObject(land, false);
}

TileGeometry_t* DevirBuildTileGeometry(std::int32_t x, std::int32_t y) {
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr || x < 0 || y < 0 || x >= world->TilesX() || y >= world->TilesZ()) return nullptr;
    // With 20 tiles per row, tile (3, 2) is record 43. An index of 1024 or more gets no record,
    // and the null passes through the lock to the return below.
    TileGeometry_t* record = CustomIBArray_AcquireTile(world->TilesX() * y + x);
    TerrainVertex_t* vertices = CustomIBArray_LockTile(record, 0);
    if (vertices == nullptr) return nullptr;
    DevirBuildTileVertices(x, y, vertices);
    // The water stream comes before the hook, so it is handed the vertices as built, without the
    // hook's changes. Both need the block still locked.
    DevirBuildTileWaterStream(record, vertices);
    DevirTileGeometryHook(x, y, vertices);
    CustomIBArray_UnlockTile(record);
    return record;
}

// The indices in the buffers are local to a tile, 0..288, and firstVertex shifts them to its
// block; 16-bit indices alone could not reach all 87278 vertices of a shared buffer. The primitive
// count must fit the current index buffer: at level 0 the default list has 1536 indices and 512
// triangles, the default strip 608 indices and 606 triangles, degenerate ones included.
void DevirDrawTileGeometry(bool strip, std::uint32_t firstVertex, std::uint32_t primitiveCount) {
    RenderDrawIndexedPrimitive(strip ? platform::D3DPT_TRIANGLESTRIP : platform::D3DPT_TRIANGLELIST,
                               static_cast<std::int32_t>(firstVertex), 0, kTileVertexCount, 0, primitiveCount);
}
