// The water's height bytes, tile ranges and stream buffers, the coverage
// grid, the packed flow coordinates and the world-edge skirt, on the null
// device.
#include "engine/qvt/world/devir_module.h"
#include "tests/engine/qvt/world/water_fixture.h"

#include <cmath>
#include <cstring>
#include <set>

using namespace platform;
namespace null = platform::d3d9null;

namespace water_heights_test {

// Checks how the water's data is prepared for the device: surface samples packed into bytes with a
// scale and an offset, per-tile ranges, flow coordinates, the coverage grid and the skirt around
// the world. A test first makes a world current, because its size fixes how many samples the
// setters read. The setters keep the packed data and mark the tile geometry records for
// rebuilding; building a tile then writes the water stream next to its terrain vertices. Results
// are read through accessors, buffer locks and the null device's counts.
class WaterHeightsTest : public water_fixture::WaterWorldTest {
protected:
    // One value for every sample of the current world, so it has to be called after UseWorld, and
    // again when the world's size changes.
    static std::vector<std::int16_t> Samples(std::int16_t value) {
        const DevirWorld_c* world = DevirWorld_c::Current();
        return std::vector<std::int16_t>(static_cast<std::size_t>(world->HeightsWidth() * world->HeightsDepth()),
                                         value);
    }
    // Several records can share one buffer. The set folds them together, so its size is the number
    // of distinct buffers.
    static std::set<RenderVertexBuffer_c*> StreamBuffers() {
        std::set<RenderVertexBuffer_c*> out;
        for (std::int32_t i = 0; i < kTileGeometryRecords; ++i)
            if (CustomIBArray_Record(i)->water != nullptr) out.insert(CustomIBArray_Record(i)->water);
        return out;
    }
    static bool AllMarked() {
        for (std::int32_t i = 0; i < kTileGeometryRecords; ++i)
            if (CustomIBArray_Record(i)->needsRebuild == 0) return false;
        return true;
    }
    // Tests run this before the setter whose marks AllMarked then checks.
    static void AcquireAll() {
        for (std::int32_t i = 0; i < kTileGeometryRecords; ++i) CustomIBArray_AcquireTile(i);
    }
};

TEST_F(WaterHeightsTest, EqualSamplesAreAllZeroBytesAtScale255) {
    UseWorld(3, 2);
    const std::vector<std::int16_t> samples = Samples(800);
    WaterSetSurfaceHeights(samples.data());
    ASSERT_TRUE(WaterHasSurfaceHeights());
    ASSERT_EQ(WaterHeightBytes().size(), 6u * 256u);
    // With no span between lowest and highest there is nothing to divide 255 by, and the scale
    // comes out as a plain 255. Each byte is then (800 - 800) x 255 = 0.
    EXPECT_EQ(WaterHeightScale(), 255.0f);
    EXPECT_EQ(WaterHeightOffset(), 800.0f);
    for (std::uint8_t b : WaterHeightBytes()) ASSERT_EQ(b, 0);
    ASSERT_EQ(WaterTileHeightRanges().size(), 6u);
    for (const WaterHeightRange_t& r : WaterTileHeightRanges()) {
        // Decoded from the bytes: 0 / 255 + 800 = 800 raw units, and 800 / 16 = 50 world units.
        EXPECT_EQ(r.minimum, 50.0f);
        EXPECT_EQ(r.maximum, 50.0f);
    }
}

TEST_F(WaterHeightsTest, NegativeSamplesSpanFromTheLowestUpToZero) {
    DevirWorld_c* world = UseWorld(2, 1);
    // Tile 0 from -128 to -64 (raw units), tile 1 from -64 to -32.
    std::vector<std::int16_t> samples = Samples(0);
    // Columns 15 and 16, on either side of the tile border, are both -64. This makes tile 0's
    // maximum and tile 1's minimum the same byte, 127.
    for (std::int32_t z = 0; z < 16; ++z)
        for (std::int32_t x = 0; x < 32; ++x)
            samples[static_cast<std::size_t>(z * 32 + x)] =
                static_cast<std::int16_t>(x < 16 ? (x == 15 ? -64 : -128) : (x == 16 ? -64 : -32));
    WaterSetSurfaceHeights(samples.data());
    // The largest stays at 0: the bytes span -128 .. 0.
    const float scale = 255.0f / 128.0f;
    EXPECT_EQ(WaterHeightOffset(), -128.0f);
    EXPECT_EQ(WaterHeightScale(), scale);
    EXPECT_EQ(WaterHeightBytes()[0], 0);
    // (-64 + 128) x 255 / 128 = 127.5, and the fraction is dropped and not rounded. Sample 31 goes
    // the same way: 96 x 255 / 128 = 191.25.
    EXPECT_EQ(WaterHeightBytes()[15], 127);  // 127.5 cut
    EXPECT_EQ(WaterHeightBytes()[31], 191);  // 191.25 cut
    // The ranges come from the cut bytes and not from the samples. Byte 127 decodes to about
    // -4.016 where the sample was -4.0, so a range matches what is drawn and not the exact input.
    const auto decoded = [&](float b) { return (b / scale - 128.0f) / 16.0f; };
    ASSERT_EQ(WaterTileHeightRanges().size(), 2u);
    EXPECT_FLOAT_EQ(WaterTileHeightRanges()[0].minimum, -8.0f);
    EXPECT_FLOAT_EQ(WaterTileHeightRanges()[0].maximum, decoded(127.0f));
    EXPECT_FLOAT_EQ(WaterTileHeightRanges()[1].minimum, decoded(127.0f));
    EXPECT_FLOAT_EQ(WaterTileHeightRanges()[1].maximum, decoded(191.0f));
    EXPECT_EQ(world->TilesX(), WaterHeightTilesX());
}

TEST_F(WaterHeightsTest, TheSameWorldSizeKeepsTheBytesAResizedOneReallocates) {
    UseWorld(2, 2);
    std::vector<std::int16_t> samples = Samples(10);
    WaterSetSurfaceHeights(samples.data());
    const std::uint8_t* first = WaterHeightBytes().data();
    EXPECT_EQ(WaterHeightBytes().capacity(), 1024u);
    // Samples now run from 10 to 90, so this one packs to (90 - 10) x 255 / 80 = 255.
    samples[5] = 90;
    WaterSetSurfaceHeights(samples.data());
    // The same address shows that the bytes were rewritten in place.
    EXPECT_EQ(WaterHeightBytes().data(), first);
    EXPECT_EQ(WaterHeightBytes()[5], 255);

    UseWorld(3, 3);
    // Built again because the vector must match the new world: 48 x 48 samples instead of 32 x 32.
    samples = Samples(10);
    WaterSetSurfaceHeights(samples.data());
    EXPECT_EQ(WaterHeightBytes().size(), 9u * 256u);
    EXPECT_EQ(WaterHeightBytes().capacity(), 4096u);  // 1024 doubled past 2304
    EXPECT_EQ(WaterHeightTilesX(), 3);
    EXPECT_EQ(WaterTileHeightRanges().size(), 9u);
}

TEST_F(WaterHeightsTest, OneStreamBufferPerSharedTerrainBufferAndNullDropsThem) {
    UseWorld(2, 2);
    const std::vector<std::int16_t> samples = Samples(10);
    AcquireAll();
    // Cleared after the records are acquired, so only buffers made by the setter are counted.
    null::call_log().clear();
    WaterSetSurfaceHeights(samples.data());
    const std::set<RenderVertexBuffer_c*> buffers = StreamBuffers();
    ASSERT_EQ(buffers.size(), CustomIBArray_VertexBuffers().size());
    EXPECT_EQ(null::count_calls("CreateVertexBuffer"), static_cast<int>(buffers.size()));
    for (std::int32_t i = 0; i < kTileGeometryRecords; ++i) {
        const TileGeometry_t* r = CustomIBArray_Record(i);
        ASSERT_NE(r->water, nullptr) << i;
        EXPECT_EQ(r->water->_itemSize, 8u);
        // Both buffers hold the same number of vertices, because one vertex index reads the
        // terrain and the water stream together.
        EXPECT_EQ(r->water->_dataSize / 8u, r->terrain->_dataSize / r->terrain->_itemSize);
    }
    EXPECT_TRUE(AllMarked());

    // Samples again: the buffers stay, the records are marked again.
    AcquireAll();
    null::call_log().clear();
    WaterSetSurfaceHeights(samples.data());
    // Compares the pointers themselves, so a buffer that was dropped and made again would be
    // noticed along with the creation count below.
    EXPECT_EQ(StreamBuffers(), buffers);
    EXPECT_EQ(null::count_calls("CreateVertexBuffer"), 0);
    EXPECT_TRUE(AllMarked());

    // Counted while the stream buffers still exist, so the null call has to lower it by exactly
    // their number, and a second null call must not lower it further.
    const int live = null::live_resources(D3DPOOL_DEFAULT);
    AcquireAll();
    WaterSetSurfaceHeights(nullptr);
    EXPECT_FALSE(WaterHasSurfaceHeights());
    EXPECT_TRUE(StreamBuffers().empty());
    EXPECT_TRUE(AllMarked());
    EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), live - static_cast<int>(buffers.size()));
    WaterSetSurfaceHeights(nullptr);  // nothing left to drop
    EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), live - static_cast<int>(buffers.size()));
}

TEST_F(WaterHeightsTest, TheTileBuildWritesTheWaterStreamBesideTheTerrain) {
    UseWorld(2, 1);
    // Water at 20 units on tile 0, 30 on tile 1.
    std::vector<std::int16_t> samples = Samples(0);
    // 320 and 480 are 20 and 30 units in 1/16 steps. They pack to the two ends of the byte range,
    // 0 and 255.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 32) < 16 ? 320 : 480;
    WaterSetSurfaceHeights(samples.data());
    TileGeometry_t* record = DevirBuildTileGeometry(0, 0);
    ASSERT_NE(record, nullptr);
    // Mirrors one 8-byte item of the water stream. The field depth holds the packed height byte of
    // the water surface.
    struct water_vertex_s {
        std::uint8_t normal[3];
        std::uint8_t depth;
        std::uint16_t flow[2];
    };
    static_assert(sizeof(water_vertex_s) == 8);
    // A tile has 17 x 17 = 289 vertices, one more each way than its samples, so that it meets its
    // neighbour. firstVertex is needed because tiles share a buffer. Row r, column c is vertex 17
    // * r + c.
    const auto vertices = Read<water_vertex_s>(record->water, static_cast<std::int32_t>(record->firstVertex), 289);
    // Inside the tile the water is flat: normal (0, 1, 0) packs as 0, 255, 0.
    const water_vertex_s& inner = vertices[17 * 3 + 4];
    EXPECT_EQ(inner.normal[0], 0);
    EXPECT_EQ(inner.normal[1], 255);
    EXPECT_EQ(inner.normal[2], 0);
    EXPECT_EQ(inner.depth, 0);
    // With no flow coordinates set, the flow is the vertex's own place in the tile at 128 steps to
    // a sample, column first.
    EXPECT_EQ(inner.flow[0], 4 * 128);
    EXPECT_EQ(inner.flow[1], 3 * 128);
    // Column 16 is the next tile's first column: the higher water's byte.
    EXPECT_EQ(vertices[17 * 3 + 16].depth, 255);
    // Column 15 sees the 10-unit step up at +x: the normal leans back to
    // (0, 0.7415, -0.6710); -171 keeps its low byte, 85.
    const water_vertex_s& edge = vertices[17 * 3 + 15];
    EXPECT_EQ(edge.normal[0], 0);
    // 0.7415 x 255 = 189.08, cut to 189.
    EXPECT_EQ(edge.normal[1], 189);
    EXPECT_EQ(edge.normal[2], 85);
}

TEST_F(WaterHeightsTest, CoverageCountsSamplesAtTheLevelAndSamplesCellsExactly) {
    UseWorld(1, 1);
    // Cells of 8 x 8 samples: (0, 0) all exactly at the level, (1, 0) its
    // left half below, (0, 1) dry, (1, 1) one sample at the level.
    SetHeights([](std::int32_t x, std::int32_t z) {
        if (z < 8) return x < 8 ? 5.0f : (x < 12 ? 1.0f : 9.0f);
        return x == 8 && z == 8 ? 5.0f : 9.0f;
    });
    // Samples at the level count as covered. A cell's value is its count x 255 >> 6, for 64
    // samples: 64 gives 255, 32 gives 127, and a single one gives 3.
    WaterBuildCoverageGrid(5.0f);
    ASSERT_EQ(WaterCoverageWidth(), 2);
    ASSERT_EQ(WaterCoverageHeight(), 2);
    EXPECT_EQ(WaterCoverageCell(0, 0), 1.0f);
    EXPECT_EQ(WaterCoverageCell(1, 0), 127.0f / 255.0f);  // 32 x 255 >> 6
    EXPECT_EQ(WaterCoverageCell(0, 1), 0.0f);
    EXPECT_EQ(WaterCoverageCell(1, 1), 3.0f / 255.0f);
    // Cells outside the 2 x 2 grid read as 0, which is also what the sampling below blends with at
    // the edges.
    EXPECT_EQ(WaterCoverageCell(2, 0), 0.0f);
    EXPECT_EQ(WaterCoverageCell(0, 2), 0.0f);

    struct case_s {
        float x, z, value;
    };
    // A cell's value sits at its low corner, so x = 8 is exactly cell 1 and x = 4 is half way
    // between cells 0 and 1. Between corners the values are blended linearly in both directions.
    const case_s cases[] = {
        {0.0f, 0.0f, 1.0f},
        {8.0f, 0.0f, 127.0f / 255.0f},
        {8.0f, 8.0f, 3.0f / 255.0f},
        {4.0f, 0.0f, (1.0f + 127.0f / 255.0f) / 2.0f},
        {0.0f, 4.0f, 0.5f},
        {16.0f, 0.0f, 0.0f},   // past the grid
        {-8.0f, 0.0f, 0.0f},
        {-4.0f, 0.0f, 0.5f},   // half way from the outside to cell 0
        {1e30f, 0.0f, 0.0f},
    };
    for (const case_s& c : cases) EXPECT_FLOAT_EQ(WaterSampleCoverageGrid(c.x, c.z), c.value) << c.x << " " << c.z;

    WaterFreeCoverageGrid();
    EXPECT_EQ(WaterCoverageWidth(), 0);
    EXPECT_EQ(WaterCoverageCell(0, 0), 0.0f);
    // The world's clear frees it too.
    WaterBuildCoverageGrid(5.0f);
    ASSERT_NE(WaterCoverageWidth(), 0);
    // Built again just before, so that it is the clear and not the earlier free that empties the
    // grid.
    DevirClearWorld();
    EXPECT_EQ(WaterCoverageWidth(), 0);
}

TEST_F(WaterHeightsTest, FlowCoordinatesPackAndWrapWithoutOverflow) {
    UseWorld(1, 1);
    std::vector<float> positions(256 * 2, 0.0f);
    // Writes the pair for sample i. The first value ends up in the upper 16 bits and the second in
    // the lower, each times 128.
    const auto set = [&](std::size_t i, float p, float q) {
        positions[2 * i] = p;
        positions[2 * i + 1] = q;
    };
    set(0, 1.0f, 1.0f);
    set(1, 0.0f, -1.5f);
    set(2, 20000.0f, 0.0f);          // past 16,384: the product leaves 32 bits
    set(3, -20000.0f, 3.0f);
    set(4, std::nanf(""), 1e30f);
    AcquireAll();
    WaterSetFlowCoordinates(positions.data());
    const std::vector<std::int32_t>& flow = WaterFlowCoordinates();
    ASSERT_EQ(flow.size(), 256u);
    EXPECT_EQ(flow[0], 128 + 128 * 65536);
    // -1.5 x 128 = -192 from the second value alone, with the sign carried through the whole
    // 32-bit number.
    EXPECT_EQ(flow[1], -192);
    // Compared as unsigned because the product wraps: 2,560,000 leaves 4,096, or 0x1000, in 16
    // bits, and this lands in the upper half as 0x10000000.
    EXPECT_EQ(static_cast<std::uint32_t>(flow[2]), 0x10000000u);  // 2,560,000 x 65,536 mod 2^32
    EXPECT_EQ(static_cast<std::uint32_t>(flow[3]), static_cast<std::uint32_t>(384) - 0x10000000u);
    // Sample 4, with its NaN and 1e30, has no expected value here; its untouched neighbour must
    // still be 0.
    EXPECT_EQ(flow[5], 0);
    EXPECT_TRUE(AllMarked());
    WaterSetFlowCoordinates(nullptr);
    EXPECT_TRUE(WaterFlowCoordinates().empty());
}

TEST_F(WaterHeightsTest, FlowVectorsTraceThePositionsTheyPack) {
    UseWorld(1, 1);
    // Along +x everywhere: each position is its own sample.
    std::vector<float> vectors(256 * 2);
    for (std::size_t i = 0; i < 256; ++i) {
        vectors[2 * i] = 1.0f;
        vectors[2 * i + 1] = 0.0f;
    }
    // Takes two floats per sample, a direction, and derives the flow coordinates from them, so
    // both arrays are filled by this one call.
    WaterSetFlowVectors(vectors.data());
    ASSERT_EQ(WaterFlowVectors().size(), 512u);
    // Column in the upper half, row in the lower: row 1, column 2 is expected as 128 + 256 *
    // 65536.
    for (std::int32_t r = 0; r < 16; ++r)
        for (std::int32_t c = 0; c < 16; ++c)
            ASSERT_EQ(WaterFlowCoordinates()[static_cast<std::size_t>(r * 16 + c)], 128 * r + 128 * c * 65536);

    // Along +z: the first row walks down z, the next row steps to -x.
    for (std::size_t i = 0; i < 256; ++i) {
        vectors[2 * i] = 0.0f;
        vectors[2 * i + 1] = 1.0f;
    }
    WaterSetFlowVectors(vectors.data());
    EXPECT_EQ(WaterFlowCoordinates()[1], 128);             // (0, 1)
    EXPECT_EQ(WaterFlowCoordinates()[16], -128 * 65536);   // (-1, 0)
    WaterSetFlowVectors(nullptr);
    EXPECT_TRUE(WaterFlowVectors().empty());
    EXPECT_FALSE(WaterFlowCoordinates().empty());  // only the null coordinates drop them
    WaterSetFlowCoordinates(nullptr);
    EXPECT_TRUE(WaterFlowCoordinates().empty());
}

TEST_F(WaterHeightsTest, TheSkirtHasEightPiecesAroundTheWorld) {
    UseWorld(2, 3);
    // The level enters through the block, so it has to be set before the skirt is built.
    params.fWaterLevel = 20.0f;
    WaterSetParams(&params, false, false);
    WaterBuildSkirtBuffers(50, 50);
    // The world is 2 x 3 tiles of 16 samples, and the border reaches 50 units out on each side.
    const std::int32_t W = 32, H = 48, E = 50, F = 50;
    struct piece_s {
        float x0, x1, z0, z1;
        std::int32_t vertices;
    };
    // A side piece has a pair of vertices at every sample along the world, 2 * (32 + 1) = 66 for
    // width 32. A corner has just its four ends. Together they make 344 vertices.
    const piece_s expected[8] = {
        {0, W, -F, 0, 2 * (W + 1)},     {-E, 0, 0, H, 2 * (H + 1)}, {W, W + E, 0, H, 2 * (H + 1)},
        {0, W, H, H + F, 2 * (W + 1)},  {-E, 0, H, H + F, 4},       {W, W + E, H, H + F, 4},
        {-E, 0, -F, 0, 4},              {W, W + E, -F, 0, 4},
    };
    std::int32_t first = 0;
    for (int k = 0; k < 8; ++k) {
        const WaterSkirtPiece_t& p = WaterSkirtPieces()[k];
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(p.minimum[0], expected[k].x0);
        EXPECT_EQ(p.maximum[0], expected[k].x1);
        EXPECT_EQ(p.minimum[2], expected[k].z0);
        EXPECT_EQ(p.maximum[2], expected[k].z1);
        // The box spans from 16, where this skirt's vertices lie, to the level of 20, widened by
        // 0.1 at both ends.
        EXPECT_FLOAT_EQ(p.minimum[1], 15.9f);
        EXPECT_FLOAT_EQ(p.maximum[1], 20.1f);
        EXPECT_EQ(p.minimum[3], 1.0f);
        EXPECT_EQ(p.firstVertex, first);
        // Each piece is a strip, in which n vertices make n - 2 triangles.
        EXPECT_EQ(p.primitiveCount, expected[k].vertices - 2);
        // Pieces lie back to back in one buffer, so each has to start where the one before ended.
        first += expected[k].vertices;
    }
    const auto vertices = Read<WaterSkirtVertex_t>(WaterSkirtVertexBuffer(), 0, kWaterSkirtVertices);
    // Piece 1 runs along x at z 0 and -50, at 16 x 16 in 1/16 units.
    EXPECT_EQ(vertices[0].x, 0);
    EXPECT_EQ(vertices[0].z, 0);
    EXPECT_EQ(vertices[1].z, -50);
    EXPECT_EQ(vertices[0].y, 256);
    EXPECT_EQ(vertices[0].one, 1);
    EXPECT_EQ(vertices[2].x, 1);
    // The last of piece 1's 66 vertices, at the world's far edge.
    EXPECT_EQ(vertices[65].x, 32);
    // Piece 3 starts one sample in from the far x edge.
    const WaterSkirtVertex_t& third = vertices[static_cast<std::size_t>(WaterSkirtPieces()[2].firstVertex)];
    EXPECT_EQ(third.x, W - 1);
    // Past the last piece the buffer stays zeroed.
    EXPECT_EQ(vertices[static_cast<std::size_t>(first)].one, 0);
    const auto quads = CustomIBArray_ReadIndices(WaterSkirtIndexBuffer());
    ASSERT_EQ(quads.size(), 16384u);
    // Each group of six indices is two triangles over four consecutive vertices. 16,384 indices
    // hold 2,730 whole groups, and the four left over are not checked.
    for (std::uint32_t i = 0; i < 2730; ++i) {
        const std::uint16_t quad[6] = {static_cast<std::uint16_t>(2 * i), static_cast<std::uint16_t>(2 * i + 1),
                                       static_cast<std::uint16_t>(2 * i + 2), static_cast<std::uint16_t>(2 * i + 1),
                                       static_cast<std::uint16_t>(2 * i + 2), static_cast<std::uint16_t>(2 * i + 3)};
        ASSERT_EQ(std::memcmp(&quads[6 * i], quad, sizeof quad), 0) << i;
    }
}

TEST_F(WaterHeightsTest, TheLongestWorldsSkirtFillsTheBufferAndALongerWorldIsRefused) {
    DevirWorld_c* world = UseWorld(1, 254);
    ASSERT_EQ(world->TilesZ(), 254);
    WaterBuildSkirtBuffers(50, 50);
    const WaterSkirtPiece_t& last = WaterSkirtPieces()[7];
    // The last piece is a corner of 2 triangles, so adding 2 gives the end of the data. For a
    // world of W x H samples the total is 4 * (W + H) + 24, here 4 * (16 + 4064) + 24 = 16,344.
    EXPECT_EQ(last.firstVertex + last.primitiveCount + 2, 4 * (16 + 16 * 254) + 24);
    EXPECT_LE(last.firstVertex + last.primitiveCount + 2, kWaterSkirtVertices);

    // Started after the accepted world was made, so it captures only what the refused one logs.
    testing_support::LogCapture log;
    DevirWorld_c* longer = UseWorld(1, 255);
    // A refused size still leaves a usable world, of a single tile.
    EXPECT_EQ(longer->TilesX(), 1);
    EXPECT_EQ(longer->TilesZ(), 1);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"world of 1 x 255 tiles refused: more than 255 tiles across"));
}

TEST_F(WaterHeightsTest, SkirtStripsSliceTheLongerSide) {
    WaterSkirtVertex_t out[8] = {};
    // n slices give 2 * (n + 1) vertices, so -1 gives none and 0 gives a single pair.
    EXPECT_EQ(WaterSkirtStrip(0, 0, 4, 4, 1.0f, out, -1), 0);
    EXPECT_EQ(out[0].one, 0);  // nothing written
    EXPECT_EQ(WaterSkirtStrip(3, 5, 4, 2, 7.9f, out, 0), 2);
    EXPECT_EQ(out[0].x, 3);
    EXPECT_EQ(out[1].z, 7);
    // The height 7.9 is cut to a whole number.
    EXPECT_EQ(out[1].y, 7);
    // Width not above height: slices along z; negative sizes run backwards.
    ASSERT_EQ(WaterSkirtStrip(0, 0, -5, 3, -2.5f, out, 3), 8);
    // The sizes are compared with their signs, so -5 is not above 3 and the slices go along z: 3 /
    // 3 = 1 for each. The 8 vertices fill out exactly.
    EXPECT_EQ(out[2].z, 1);
    EXPECT_EQ(out[3].x, -5);
    EXPECT_EQ(out[6].z, 3);
    // -2.5 is cut towards zero, not down to -3.
    EXPECT_EQ(out[6].y, -2);
    // 5 is above -3, so the slices run along x this time, and the second vertex of each pair lies
    // at z -3.
    ASSERT_EQ(WaterSkirtStrip(0, 0, 5, -3, 0.0f, out, 2), 6);
    EXPECT_EQ(out[2].x, 2);  // 2.5 cut
    EXPECT_EQ(out[3].z, -3);
}

}  // namespace water_heights_test
