/*
 * Keeps the per-sample water data of the current world in one static state: surface heights packed
 * to bytes, flow coordinates, a coarse coverage grid and the boxes of the skirt around the world.
 * Setting heights or flow coordinates refills the arrays and flags the tile records, and
 * DevirBuildTileWaterStream later turns the arrays into the 8-byte water vertices of one record.
 * Heights must be set before a stream can be built, since that call also creates the stream
 * buffers; flow is optional. The coverage grid and the skirt are built by their own calls and do
 * not depend on the height bytes.
 */
#include "engine/qvt/world/water_heights.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/world/devir_heights.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/tile_geometry.h"
#include "engine/qvt/world/water.h"
#include "engine/qvt/world/water_shore.h"

namespace {

struct water_heights_s {
    // One byte per sample, row by row, tilesX * 16 to a row. A sample is recovered as byte / scale
    // + offset, and a sixteenth of that is the height.
    std::vector<std::uint8_t> bytes;
    // The world size the bytes were made for. The stream builder indexes with this size, not with
    // that of the current world.
    std::int32_t tilesX = 0;
    std::int32_t tilesZ = 0;
    float offset = 0.0f;
    float scale = 1.0f;
    // One entry per tile, row by row, in final height units.
    std::vector<WaterHeightRange_t> ranges;
    // Two 16-bit coordinates per sample in one integer: the column direction in the upper half,
    // the row direction in the lower.
    std::vector<std::int32_t> flow;
    // Remembered apart from tilesX and tilesZ because heights and flow are set by separate calls
    // and may be sized at different times.
    std::int32_t flowTilesX = 0;
    std::int32_t flowTilesZ = 0;
    std::vector<float> flowVectors;
    // The coverage grid: rows of width bytes.
    std::vector<std::unique_ptr<std::uint8_t[]>> coverage;
    // Counted in cells of 8 x 8 samples, not in samples or tiles.
    std::int32_t coverageWidth = 0;
    std::int32_t coverageHeight = 0;
    WaterSkirtPiece_t skirt[kWaterSkirtPieces] = {};
};

water_heights_s& heights_state() {
    static water_heights_s state;
    return state;
}

// The water's growth rule: 1024 first, then doubling until the need fits.
std::size_t water_heights_capacity(std::size_t current, std::size_t need) {
    // With nothing allocated, a need of 5000 goes 1024, 2048, 4096, 8192; from a capacity of 3000
    // the same need gives 6000.
    std::size_t capacity = current == 0 ? 1024 : current;
    while (capacity < need) capacity *= 2;
    return capacity;
}

// Fresh storage of the grown capacity, count entries.
template <typename T>
void water_heights_realloc(std::vector<T>& v, std::size_t count) {
    std::vector<T> fresh;
    fresh.reserve(water_heights_capacity(v.capacity(), count));
    fresh.resize(count);
    v.swap(fresh);
}

template <typename T>
void water_heights_free(std::vector<T>& v) {
    // Swapping with an empty temporary gives the memory back, which clear() would not; the growth
    // rule then starts again at 1024.
    std::vector<T>().swap(v);
}

void water_heights_world(std::int32_t& tilesX, std::int32_t& tilesZ) {
    const DevirWorld_c* world = DevirWorld_c::Current();
    // Without a world both counts are 0, so sizes derived from them are 0 and the loops over
    // samples do nothing.
    tilesX = world != nullptr ? std::max(world->TilesX(), 0) : 0;
    tilesZ = world != nullptr ? std::max(world->TilesZ(), 0) : 0;
}

// One entry per sample of the current world: storage made again when the
// world's size differs from the one remembered (or there is none), kept
// otherwise. Answers the count and the world's tile counts.
template <typename T>
std::size_t water_heights_fit(std::vector<T>& v, std::int32_t& keptX, std::int32_t& keptZ, std::int32_t& tilesX,
                              std::int32_t& tilesZ) {
    water_heights_world(tilesX, tilesZ);
    const std::size_t count = static_cast<std::size_t>(tilesX) * static_cast<std::size_t>(tilesZ) * 256u;
    // An empty vector counts as a mismatch because freeing the storage does not reset the
    // remembered size.
    if (tilesX != keptX || tilesZ != keptZ || v.empty()) {
        keptX = tilesX;
        keptZ = tilesZ;
        water_heights_realloc(v, count);
    }
    v.resize(count);
    return count;
}

void water_heights_mark_all() {
    // Flags every record, since any tile's vertices may depend on the samples that just changed.
    for (std::int32_t i = 0; i < kTileGeometryRecords; ++i) CustomIBArray_Record(i)->needsRebuild = 1;
}

// A float to an integer without undefined behaviour: truncated, NaN to 0,
// held to the 64-bit range.
std::int64_t water_heights_trunc64(float v) {
    if (!(v == v)) return 0;
    // Just under 2^63 (about 9.223e18), so the casts below stay inside the range of the integer.
    constexpr float limit = 9.2e18f;
    if (v >= limit) return static_cast<std::int64_t>(limit);
    if (v <= -limit) return -static_cast<std::int64_t>(limit);
    return static_cast<std::int64_t>(v);
}

std::uint8_t water_heights_low_byte(float c) {
    // Negative components wrap instead of clamping: 1.0 gives 255, 0.5 gives 127, -0.5 gives -127
    // and so 129, and -1.0 gives -255 and so 1.
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(water_heights_trunc64(c * 255.0f)) & 0xFFu);
}

struct water_vec3_s {
    float x, y, z;
};

water_vec3_s water_heights_cross(const water_vec3_s& a, const water_vec3_s& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

water_vec3_s water_heights_unit(const water_vec3_s& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero vector has no direction and comes back as zero instead of being divided by 0; the
    // negated test also catches a NaN length.
    if (!(length > 0.0f)) return {0.0f, 0.0f, 0.0f};
    return {v.x / length, v.y / length, v.z / length};
}

}  // namespace

// Packs the samples into bytes over their own range, derives the height range of each tile, makes
// missing stream buffers and flags all records. Null drops the bytes and the buffers instead. The
// samples must hold 256 values per tile of the current world, laid out row by row across the whole
// world.
void WaterSetSurfaceHeights(const std::int16_t* samples) {
    water_heights_s& s = heights_state();
    if (samples == nullptr) {
        water_heights_free(s.bytes);
        // Records sharing one stream buffer hold one reference between them.
        RenderVertexBuffer_c* run = nullptr;
        for (std::int32_t i = 0; i < kTileGeometryRecords; ++i) {
            TileGeometry_t* record = CustomIBArray_Record(i);
            if (record->water == nullptr) {
                run = nullptr;
                continue;
            }
            // Only the first record of a run releases the buffer; the others just drop their
            // pointer. This relies on sharing records being neighbours, which is how the creation
            // loop below hands buffers out.
            if (record->water != run) {
                run = record->water;
                RenderReleaseObject(run);
            }
            record->water = nullptr;
            record->needsRebuild = 1;
        }
        return;
    }
    std::int32_t tilesX = 0, tilesZ = 0;
    const std::size_t count = water_heights_fit(s.bytes, s.tilesX, s.tilesZ, tilesX, tilesZ);

    // The maximum starts at 0, so a world with only negative samples is still scaled over the
    // range up to 0.
    std::int32_t minimum = 32767, maximum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        minimum = std::min<std::int32_t>(minimum, samples[i]);
        maximum = std::max<std::int32_t>(maximum, samples[i]);
    }
    // Samples from 100 to 610 give scale 255 / 510 = 0.5 and offset 100: sample 300 becomes byte
    // 100, and 100 / 0.5 + 100 is 300 again. When all samples are equal the span would be 0, so a
    // fixed scale avoids the division; every byte is then 0 and decodes to the offset.
    s.scale = minimum == maximum ? 255.0f : 255.0f / static_cast<float>(maximum - minimum);
    s.offset = static_cast<float>(minimum);
    for (std::size_t i = 0; i < count; ++i) {
        const float b = static_cast<float>(samples[i] - minimum) * s.scale;
        s.bytes[i] = static_cast<std::uint8_t>(std::clamp(b, 0.0f, 255.0f));
    }

    s.ranges.clear();
    s.ranges.reserve(water_heights_capacity(s.ranges.capacity(), count / 256u));
    const std::size_t pitch = static_cast<std::size_t>(tilesX) * 16u;
    for (std::int32_t z = 0; z < tilesZ; ++z)
        for (std::int32_t x = 0; x < tilesX; ++x) {
            // Starts inverted so that the first sample read replaces both ends.
            WaterHeightRange_t range{FLT_MAX, -FLT_MAX};
            for (std::size_t j = 0; j < 16; ++j) {
                const std::uint8_t* row = &s.bytes[(static_cast<std::size_t>(z) * 16u + j) * pitch +
                                                    static_cast<std::size_t>(x) * 16u];
                for (std::size_t i = 0; i < 16; ++i) {
                    // Decodes the stored byte, not the source sample, so the range matches the
                    // heights the stream builder computes with the same formula. Sample 300 stands
                    // for a height of 18.75.
                    const float h = (static_cast<float>(row[i]) / s.scale + s.offset) * 0.0625f;
                    range.minimum = std::min(range.minimum, h);
                    range.maximum = std::max(range.maximum, h);
                }
            }
            s.ranges.push_back(range);
        }

    // One stream buffer per shared terrain buffer, as many vertices as it.
    for (std::int32_t i = 0; i < kTileGeometryRecords;) {
        TileGeometry_t* record = CustomIBArray_Record(i);
        RenderVertexBuffer_c* terrain = record->terrain;
        // Finds the end of the run of neighbouring records that share this terrain buffer, so that
        // they also share one water buffer and firstVertex is valid in both.
        std::int32_t end = i + 1;
        while (end < kTileGeometryRecords && CustomIBArray_Record(end)->terrain == terrain) ++end;
        // Records that already have a stream keep it and are only flagged for a rebuild. The item
        // size test keeps the division below from dividing by 0.
        if (record->water == nullptr && terrain != nullptr && terrain->_itemSize != 0) {
            const auto vertices = static_cast<std::int32_t>(terrain->_dataSize / terrain->_itemSize);
            RenderVertexBuffer_c* water = RenderCreateVertexBuffer(vertices, 8, 0, false, false);
            for (std::int32_t k = i; k < end; ++k) CustomIBArray_Record(k)->water = water;
        }
        i = end;
    }
    water_heights_mark_all();
}

bool WaterHasSurfaceHeights() { return !heights_state().bytes.empty(); }
// This and the other reference getters expose the live storage: the next set, clear or release
// call may replace or free the elements, so pointers to them must not be kept.
const std::vector<std::uint8_t>& WaterHeightBytes() { return heights_state().bytes; }
float WaterHeightOffset() { return heights_state().offset; }
float WaterHeightScale() { return heights_state().scale; }
std::int32_t WaterHeightTilesX() { return heights_state().tilesX; }
std::int32_t WaterHeightTilesZ() { return heights_state().tilesZ; }
const std::vector<WaterHeightRange_t>& WaterTileHeightRanges() { return heights_state().ranges; }
// Drops only the ranges; the height bytes stay, so WaterHasSurfaceHeights still answers true.
void WaterClearTileHeightRanges() { water_heights_free(heights_state().ranges); }

// Writes one 8-byte vertex per terrain vertex: three normal bytes, the height byte and two 16-bit
// flow coordinates. The vertex x and y are used as sample indices over the whole world. It returns
// without writing when there are no heights, no stream buffer or no lock.
void DevirBuildTileWaterStream(TileGeometry_t* record, const TerrainVertex_t* vertices) {
    const water_heights_s& s = heights_state();
    if (s.bytes.empty() || record == nullptr || record->water == nullptr || vertices == nullptr) return;
    const std::int32_t width = s.tilesX * 16, depth = s.tilesZ * 16;
    if (width <= 0 || depth <= 0) return;
    auto* out = static_cast<std::uint8_t*>(
        record->water->Lock(static_cast<std::int32_t>(record->firstVertex), kTileVertexCount, 0));
    if (out == nullptr) return;
    // Flow is used only when it covers exactly the samples of the height bytes; otherwise indexing
    // it with their width could read the wrong sample or run past its end.
    const bool withFlow = s.flow.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(depth);
    const auto at = [&](std::int32_t x, std::int32_t y) {
        // At the world's edge a missing neighbour becomes the edge sample itself, so the slope on
        // that side is 0.
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, depth - 1);
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    };
    const auto height = [&](std::int32_t x, std::int32_t y) {
        return (static_cast<float>(s.bytes[at(x, y)]) / s.scale + s.offset) * 0.0625f;
    };
    for (std::int32_t v = 0; v < kTileVertexCount; ++v, out += 8) {
        const std::int32_t x = std::min<std::int32_t>(vertices[v].x, width - 1);
        const std::int32_t y = std::min<std::int32_t>(vertices[v].y, depth - 1);
        const float c = height(x, y);
        // Four unit vectors run from the vertex to its neighbours, one sample away. The cross
        // products of adjacent pairs are the normals of the four faces around it.
        const water_vec3_s left = water_heights_unit({0.0f, height(x - 1, y) - c, -1.0f});
        const water_vec3_s right = water_heights_unit({0.0f, height(x + 1, y) - c, 1.0f});
        const water_vec3_s up = water_heights_unit({-1.0f, height(x, y - 1) - c, 0.0f});
        const water_vec3_s down = water_heights_unit({1.0f, height(x, y + 1) - c, 0.0f});
        const water_vec3_s a = water_heights_cross(up, left), b = water_heights_cross(left, down),
                           d = water_heights_cross(down, right), e = water_heights_cross(right, up);
        // In this winding the cross products point down, so their sum is negated. On flat water
        // each has y = -1, the sum is -4, and the result is (0, 1, 0), stored as 0, 255, 0.
        const water_vec3_s n =
            water_heights_unit({-(a.x + b.x + d.x + e.x), -(a.y + b.y + d.y + e.y), -(a.z + b.z + d.z + e.z)});
        // The first component follows the rows (y), the third the columns (x).
        out[0] = water_heights_low_byte(n.x);
        out[1] = water_heights_low_byte(n.y);
        out[2] = water_heights_low_byte(n.z);
        out[3] = s.bytes[at(x, y)];
        std::uint16_t flow[2];
        if (withFlow) {
            const auto packed = static_cast<std::uint32_t>(s.flow[at(x, y)]);
            flow[0] = static_cast<std::uint16_t>(packed >> 16);
            flow[1] = static_cast<std::uint16_t>(packed & 0xFFFFu);
        } else {
            // Without flow the coordinates are the plain sample grid at 128 units per sample, the
            // same scale WaterSetFlowCoordinates uses. Only the low 16 bits are kept: x = 600
            // gives 76800, stored as 11264.
            flow[0] = static_cast<std::uint16_t>(x * 128);
            flow[1] = static_cast<std::uint16_t>(y * 128);
        }
        std::memcpy(out + 4, flow, sizeof flow);
    }
    record->water->Unlock();
}

void WaterFreeCoverageGrid() {
    water_heights_s& s = heights_state();
    water_heights_free(s.coverage);
    s.coverageWidth = s.coverageHeight = 0;
}

// Counts, for each cell of 8 x 8 terrain samples, how many lie at or below the level. The old grid
// is freed first, so the call can be repeated for a new level.
void WaterBuildCoverageGrid(float level) {
    WaterFreeCoverageGrid();
    water_heights_s& s = heights_state();
    std::int32_t tilesX = 0, tilesZ = 0;
    water_heights_world(tilesX, tilesZ);
    s.coverageWidth = (tilesX * DevirWorld_c::kTileSize) >> 3;
    s.coverageHeight = (tilesZ * DevirWorld_c::kTileSize) >> 3;
    s.coverage.reserve(static_cast<std::size_t>(s.coverageHeight));
    for (std::int32_t cz = 0; cz < s.coverageHeight; ++cz) {
        auto row = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(s.coverageWidth));
        for (std::int32_t cx = 0; cx < s.coverageWidth; ++cx) {
            std::int32_t wet = 0;
            for (std::int32_t j = 0; j < 8; ++j)
                for (std::int32_t i = 0; i < 8; ++i)
                    if (DevirGetSampleHeight(8 * cx + i, 8 * cz + j) <= level) ++wet;
            // Maps 0 to 64 wet samples onto 0 to 255: 64 gives 255, 32 gives 127 and 1 gives 3.
            row[static_cast<std::size_t>(cx)] = static_cast<std::uint8_t>((wet * 255) >> 6);
        }
        s.coverage.push_back(std::move(row));
    }
}

std::int32_t WaterCoverageWidth() { return heights_state().coverageWidth; }
std::int32_t WaterCoverageHeight() { return heights_state().coverageHeight; }

// Answers the wet share from 0 to 1. Cells outside the grid count as dry, and so does every cell
// while no grid is built, as its size is then 0.
float WaterCoverageCell(std::uint32_t column, std::uint32_t row) {
    const water_heights_s& s = heights_state();
    if (column >= static_cast<std::uint32_t>(s.coverageWidth) || row >= static_cast<std::uint32_t>(s.coverageHeight))
        return 0.0f;
    return static_cast<float>(s.coverage[row][column]) / 255.0f;
}

// Blends the four cells around the position. A cell's value applies at its low corner, not its
// centre: x = 12 gives u = 1.5, halfway between columns 1 and 2. Past the last column or row the
// result fades to 0, because the outer cells read as 0.
float WaterSampleCoverageGrid(float x, float z) {
    const float u = x / 8.0f, v = z / 8.0f;
    if (!std::isfinite(u) || !std::isfinite(v)) return 0.0f;
    const float x0 = std::floor(u), x1 = std::ceil(u), z0 = std::floor(v), z1 = std::ceil(v);
    const auto cell = [](float cx, float cz) {
        // Converting a negative or too large float to an unsigned integer is undefined, so such
        // cells are answered here before the cast.
        if (cx < 0.0f || cz < 0.0f || cx >= 4294967295.0f || cz >= 4294967295.0f) return 0.0f;
        return WaterCoverageCell(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cz));
    };
    const float fu = u - x0, fv = v - z0;
    const float top = cell(x0, z0) + (cell(x1, z0) - cell(x0, z0)) * fu;
    const float bottom = cell(x0, z1) + (cell(x1, z1) - cell(x0, z1)) * fu;
    return top + (bottom - top) * fv;
}

// Turns one direction per sample (two floats) into flow coordinates by adding up unit steps from
// the first sample. Null drops only the stored vectors and leaves the coordinates as they are.
void WaterSetFlowVectors(const float* vectors) {
    water_heights_s& s = heights_state();
    water_heights_free(s.flowVectors);
    if (vectors == nullptr) return;
    std::int32_t tilesX = 0, tilesZ = 0;
    water_heights_world(tilesX, tilesZ);
    const std::int32_t width = tilesX * 16, depth = tilesZ * 16;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(depth);
    s.flowVectors.assign(vectors, vectors + count * 2);
    std::vector<float> positions(count * 2);
    for (std::int32_t r = 0; r < depth; ++r)
        for (std::int32_t c = 0; c < width; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c);
            // Start with the plain grid. The first sample anchors the sums, and the last column
            // below the first row is not written by them, so it keeps these values.
            positions[2 * i] = static_cast<float>(c);
            positions[2 * i + 1] = static_cast<float>(r);
        }
    for (std::int32_t r = 0; r + 1 < depth; ++r)
        for (std::int32_t c = 0; c + 1 < width; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c);
            // Only the direction counts, not the length. A vector of (1, 0) steps right by (1, 0)
            // and down by (0, 1), which reproduces the plain grid; a zero vector gives angle 0 and
            // does the same.
            const float a = std::atan2(s.flowVectors[2 * i + 1], s.flowVectors[2 * i]);
            const float ca = std::cos(a), sa = std::sin(a);
            // Only the first row is chained sideways. Each later row is reached from the one above
            // by the perpendicular step, so rows must be walked in order, top to bottom.
            if (r == 0) {
                positions[2 * (i + 1)] = positions[2 * i] + ca;
                positions[2 * (i + 1) + 1] = positions[2 * i + 1] + sa;
            }
            const std::size_t below = i + static_cast<std::size_t>(width);
            positions[2 * below] = positions[2 * i] - sa;
            positions[2 * below + 1] = positions[2 * i + 1] + ca;
        }
    WaterSetFlowCoordinates(positions.data());
}

// Packs a pair of floats per sample into fixed point with 128 units to one and flags all records.
// Null frees both the coordinates and the vectors they may have come from.
void WaterSetFlowCoordinates(const float* positions) {
    water_heights_s& s = heights_state();
    if (positions == nullptr) {
        water_heights_free(s.flow);
        water_heights_free(s.flowVectors);
        return;
    }
    std::int32_t tilesX = 0, tilesZ = 0;
    const std::size_t count = water_heights_fit(s.flow, s.flowTilesX, s.flowTilesZ, tilesX, tilesZ);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t q = water_heights_trunc64(128.0f * positions[2 * i + 1]);
        const std::int64_t p = water_heights_trunc64(-128.0f * positions[2 * i]);
        // Large positions overflow 32 bits: the arithmetic wraps in 64 and
        // the low half is kept.
        const std::uint64_t packed = static_cast<std::uint64_t>(q) - static_cast<std::uint64_t>(p) * 65536u;
        s.flow[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed & 0xFFFFFFFFu));
    }
    water_heights_mark_all();
}

const std::vector<std::int32_t>& WaterFlowCoordinates() { return heights_state().flow; }
const std::vector<float>& WaterFlowVectors() { return heights_state().flowVectors; }

// Fills the vertex buffer with the strips around the world, four sides and four corners, and
// records a bounding box and a vertex range for each. extentX and extentZ are how far the skirt
// reaches beyond the world.
void WaterFillSkirt(std::int32_t extentX, std::int32_t extentZ, float height) {
    water_heights_s& s = heights_state();
    RenderVertexBuffer_c* buffer = WaterSkirtVertexBuffer();
    if (buffer == nullptr) return;
    auto* vertices = static_cast<WaterSkirtVertex_t*>(buffer->Lock(0, kWaterSkirtVertices, 0));
    if (vertices == nullptr) return;
    std::memset(vertices, 0, sizeof(WaterSkirtVertex_t) * kWaterSkirtVertices);
    std::int32_t tilesX = 0, tilesZ = 0;
    water_heights_world(tilesX, tilesZ);
    const std::int32_t W = 16 * tilesX, H = 16 * tilesZ, E = extentX, F = extentZ;
    const float h16 = height * 16.0f;
    // The box reaches from just below the skirt to just above the water level, so it has some
    // thickness even when both heights are equal.
    const float low = height - 0.1f, high = WaterGetLevel() + 0.1f;
    struct piece_s {
        std::int32_t x0, z0, width, depth, slices;
        std::int32_t fromX, toX, fromZ, toZ;
    };
    // Sides have one slice per sample along the world's edge, corners a single one. Strips on the
    // far sides start at the last sample, W - 1 or H - 1, and the corners that start at W or H are
    // one shorter, so both end at the same place: W - 1 + E equals W + E - 1.
    const piece_s pieces[kWaterSkirtPieces] = {
        {0, 0, W, -F, W, 0, W, 0, -F},
        {0, 0, -E, H, H, 0, -E, 0, H},
        {W - 1, 0, E, H - 1, H, W, W + E, 0, H},
        {0, H - 1, W, F, W, 0, W, H, H + F},
        {0, H, -E, F - 1, 1, 0, -E, H, H + F},
        {W, H - 1, E - 1, F, 1, W, W + E, H, H + F},
        {0, 0, -E, -F, 1, 0, -E, 0, -F},
        {W, 0, E - 1, -F, 1, W, W + E, 0, -F},
    };
    // Each strip takes two vertices per slice line, one line more than it has slices. In total
    // that is 4W + 4H + 24, so a world of 64 x 64 tiles (W = H = 1024) needs 8216.
    std::int64_t needed = 0;
    for (const piece_s& p : pieces) needed += p.slices < 0 ? 0 : 2 * (static_cast<std::int64_t>(p.slices) + 1);
    if (needed > kWaterSkirtVertices) {
        QXE_LOG(zv::LOG_ERROR, u"WaterFillSkirt", "world of %d x %d tiles: its skirt needs %lld vertices of %d",
                tilesX, tilesZ, static_cast<long long>(needed), kWaterSkirtVertices);
        // Zeroed records have a primitive count of 0, so no piece keeps a range from an earlier
        // fill. The buffer must still be unlocked on this way out.
        std::memset(s.skirt, 0, sizeof s.skirt);
        buffer->Unlock();
        return;
    }
    std::int32_t next = 0;
    for (std::int32_t k = 0; k < kWaterSkirtPieces; ++k) {
        const piece_s& p = pieces[k];
        const std::int32_t written = WaterSkirtStrip(p.x0, p.z0, p.width, p.depth, h16, vertices + next, p.slices);
        WaterSkirtPiece_t& record = s.skirt[k];
        // Boxes hold their corners in order whichever way the piece runs.
        record.minimum[0] = static_cast<float>(std::min(p.fromX, p.toX));
        record.minimum[1] = low;
        record.minimum[2] = static_cast<float>(std::min(p.fromZ, p.toZ));
        record.minimum[3] = 1.0f;
        record.maximum[0] = static_cast<float>(std::max(p.fromX, p.toX));
        record.maximum[1] = high;
        record.maximum[2] = static_cast<float>(std::max(p.fromZ, p.toZ));
        record.maximum[3] = 1.0f;
        record.firstVertex = next;
        // A triangle strip of n vertices has n - 2 triangles.
        record.primitiveCount = written - 2;
        next += written;
    }
    buffer->Unlock();
}

const WaterSkirtPiece_t* WaterSkirtPieces() { return heights_state().skirt; }

// Gives back the stream buffers, heights, flow, ranges and coverage grid, and resets the
// remembered sizes so that the next set call sizes everything anew. The scale returns to 1, not 0,
// because decoding divides by it.
void WaterReleaseHeights() {
    water_heights_s& s = heights_state();
    WaterSetSurfaceHeights(nullptr);
    WaterSetFlowCoordinates(nullptr);
    water_heights_free(s.ranges);
    WaterFreeCoverageGrid();
    s.tilesX = s.tilesZ = 0;
    s.flowTilesX = s.flowTilesZ = 0;
    s.offset = 0.0f;
    s.scale = 1.0f;
}
