// Shore-wave strips on small made-up landscapes: a bowl crossing the water
// level and a flat tile with single samples set at and below it; the vertex
// packing, the index groups and the absence of a world.
#include "tests/engine/qvt/world/water_fixture.h"

#include "engine/servlib/maths/random.h"

#include <cmath>
#include <numeric>

namespace water_shore_test {

// Builds shore strips from a small landscape and reads them back from the vertex buffer. A test
// sets heights, adjusts params, then calls Build; Vertices comes last because it reads whatever
// that build left.
class WaterShoreTest : public water_fixture::WaterWorldTest {
protected:
    void SetUp() override {
        WaterWorldTest::SetUp();
        // A fixed seed makes draws from the shared generator repeat, whichever tests ran before.
        servlib::crt_random().seed(7);
    }
    // A 2 x 2-tile bowl, 0 at its centre (16, 16), rising 0.5 a unit.
    static void Bowl() {
        // At kLevel the water line is a circle of radius 4.03 / 0.5 = 8.06 round the corner where
        // the four tiles meet, so it passes through each of them.
        UseWorld(2, 2);
        SetHeights([](std::int32_t x, std::int32_t z) {
            return 0.5f * std::hypot(static_cast<float>(x - 16), static_cast<float>(z - 16));
        });
    }
    // The params member keeps its other fields between calls, so a threshold or speed set
    // beforehand takes part in this build and in later ones.
    void Build(float level) {
        params.fWaterLevel = level;
        WaterSetParams(&params, true, false);
    }
    // The three layers lie one after another, so vertex i of layer k is at k *
    // WaterShoreLayerVertices() + i. Needs a build that made a buffer.
    static std::vector<WaterShoreVertex_t> Vertices() {
        return Read<WaterShoreVertex_t>(WaterShoreVertexBuffer(), 0, 3 * WaterShoreLayerVertices());
    }
    // 4.03 x 16 = 64.48, not a whole step, so no sample sits exactly on the level and the
    // corner-on-level case stays out of the bowl tests.
    static constexpr float kLevel = 4.03f;  // between samples' sixteenths
};

TEST_F(WaterShoreTest, ABowlGetsThreeEqualLayersOnTheWaterSide) {
    Bowl();
    Build(kLevel);
    const std::int32_t n = WaterShoreLayerVertices();
    ASSERT_GT(n, 0);
    ASSERT_NE(WaterShoreVertexBuffer(), nullptr);
    EXPECT_EQ(WaterShoreVertexBuffer()->_dataSize, static_cast<std::uint32_t>(3 * n * 8));
    const std::vector<std::int32_t>& starts = WaterShoreWaveStarts();
    const std::vector<std::int32_t>& counts = WaterShoreWaveCounts();
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), n);
    // Tiles are built from the last row and column back.
    EXPECT_EQ(starts[3], 0);
    EXPECT_EQ(starts[2], counts[3]);
    EXPECT_EQ(starts[1], counts[3] + counts[2]);
    EXPECT_EQ(starts[0], counts[3] + counts[2] + counts[1]);
    EXPECT_EQ(WaterShoreLargestTileCount(), *std::max_element(counts.begin(), counts.end()));

    const std::vector<WaterShoreVertex_t> v = Vertices();
    const float widths[3] = {2.5f, 1.75f, 1.0f};
    for (std::int32_t tile = 0; tile < 4; ++tile) {
        // A segment takes six vertices, so a tile's count is a multiple of six.
        ASSERT_EQ(counts[static_cast<std::size_t>(tile)] % 6, 0);
        ASSERT_GT(counts[static_cast<std::size_t>(tile)], 0);
        // The bowl's centre in the tile's own units.
        const float cx = 16.0f - 16.0f * static_cast<float>(tile % 2), cz = 16.0f - 16.0f * static_cast<float>(tile / 2);
        for (std::int32_t s = 0; s < counts[static_cast<std::size_t>(tile)]; s += 6) {
            const std::size_t at = static_cast<std::size_t>(starts[static_cast<std::size_t>(tile)] + s);
            for (int layer = 0; layer < 3; ++layer) {
                // The same segment in another layer is n vertices further on, n being the total
                // over the four tiles, not this tile's count.
                const WaterShoreVertex_t* q = &v[at + static_cast<std::size_t>(layer * n)];
                SCOPED_TRACE(testing::Message() << "tile " << tile << " segment " << s / 6 << " layer " << layer);
                // Every layer starts on the same lengthened segment.
                ASSERT_EQ(q[0].x, v[at].x);
                ASSERT_EQ(q[0].z, v[at].z);
                ASSERT_EQ(q[1].x, v[at + 1].x);
                EXPECT_EQ(q[0].u, 0);
                EXPECT_EQ(q[1].u, 32);
                EXPECT_EQ(q[0].opacity, 0);
                EXPECT_EQ(q[2].opacity, 127);  // 0.5 x facing 1
                EXPECT_EQ(q[4].opacity, 0);
                // The outer edge lies one foam width out, towards the water.
                const float ox = static_cast<float>(q[4].x - q[0].x) / 1024.0f;
                const float oz = static_cast<float>(q[4].z - q[0].z) / 1024.0f;
                // Positions are stored in 1/1024 units, so the tolerance allows about four steps
                // for the truncation of both ends.
                EXPECT_NEAR(std::hypot(ox, oz), widths[layer], 0.004f);
                const float sx = static_cast<float>(q[0].x) / 1024.0f, sz = static_cast<float>(q[0].z) / 1024.0f;
                // A positive dot product with the direction to the bowl's centre, its lowest
                // point, means the foam widens towards the water.
                EXPECT_GT(ox * (cx - sx) + oz * (cz - sz), 0.0f);
            }
        }
    }
}

TEST_F(WaterShoreTest, SegmentsBelowTheThresholdAddNothing) {
    Bowl();
    // Level 5 cuts both edges from the lone corner halfway, at (0.05, 0) and (0, 0.05): a length
    // of about 0.071, between the two thresholds tried.
    const WaterShoreCorner_t lone{0.0f, 0.0f, 0.0f}, b{0.1f, 10.0f, 0.0f}, c{0.0f, 10.0f, 0.1f};
    params.fFoamThresh = 0.2f;
    WaterSetParams(&params, false, false);
    EXPECT_FALSE(WaterShoreAddSegment(lone, b, c, 5.0f));  // 0.05 x sqrt 2 long
    params.fFoamThresh = 0.05f;
    WaterSetParams(&params, false, false);
    EXPECT_TRUE(WaterShoreAddSegment(lone, b, c, 5.0f));

    // No segment within a one-unit cell comes near 100, so the build ends empty; the segment added
    // by hand above is not counted either.
    params.fFoamThresh = 100.0f;
    Build(kLevel);
    EXPECT_EQ(WaterShoreLayerVertices(), 0);
    EXPECT_EQ(WaterShoreVertexBuffer(), nullptr);
    EXPECT_EQ(WaterShoreIndexBuffer(), nullptr);
    for (std::int32_t count : WaterShoreWaveCounts()) EXPECT_EQ(count, 0);
}

TEST_F(WaterShoreTest, ACornerOnTheLevelCrossesOnlyWithTheOthersOnBothSides) {
    DevirWorld_c* world = UseWorld(1, 1);
    SetHeights([](std::int32_t x, std::int32_t z) { return x == 0 && z == 0 ? 5.0f : 10.0f; });
    Build(5.0f);
    EXPECT_EQ(WaterShoreLayerVertices(), 0);  // at the level with the rest above

    // Rows hold 16 samples, so index 17 is 1 x 16 + 1.
    world->Heights()[17] = 0;  // (1, 1) under water
    Build(5.0f);
    // Six triangles hold (1, 1): both of cells (0, 0) and (1, 1), one of
    // (1, 0) and of (0, 1).
    ASSERT_EQ(WaterShoreLayerVertices(), 36);
    // The first: (1, 1) alone below, the water line from (0, 0), on the
    // level, to (1, 0.5), lengthened by a tenth each way.
    const std::vector<WaterShoreVertex_t> v = Vertices();
    // A tenth of (1, 0.5) before the start gives (-0.1, -0.05), and x 1024 that is -102.4 and
    // -51.2; the far end (1.1, 0.55) gives 1126.4 and 563.2. The fractions are dropped.
    EXPECT_EQ(v[0].x, -102);
    EXPECT_EQ(v[0].z, -51);
    EXPECT_EQ(v[1].x, 1126);
    EXPECT_EQ(v[1].z, 563);
}

TEST_F(WaterShoreTest, ATextureSpeedKeepsOnlyFoamFacingAlongIt) {
    Bowl();
    Build(kLevel);
    const std::int32_t all = WaterShoreLayerVertices();
    // Set after the first build, so that its count serves as the unfiltered total.
    params.vTextureSpeed[0] = 3.0f;
    Build(kLevel);
    const std::int32_t n = WaterShoreLayerVertices();
    ASSERT_GT(n, 0);
    EXPECT_LT(n, all);
    const std::vector<WaterShoreVertex_t> v = Vertices();
    for (std::int32_t s = 0; s < n; s += 6) {
        const WaterShoreVertex_t* q = &v[static_cast<std::size_t>(s)];
        // The x part of the outward direction, as 2.5 is the first layer's width. The loop stays
        // below n and so reads only that layer.
        const float facing = static_cast<float>(q[4].x - q[0].x) / (2.5f * 1024.0f);
        ASSERT_GT(facing, 0.0f) << s;
        // Opacity follows the facing but not the speed's size of 3: a facing of 0.6 gives 76.5,
        // stored as 76.
        EXPECT_NEAR(q[2].opacity, 127.5f * facing, 1.01f) << s;
    }
}

TEST_F(WaterShoreTest, TheIndexBufferJoinsTheStripsOfTheLargestTile) {
    Bowl();
    Build(kLevel);
    const std::int32_t m = WaterShoreLargestTileCount();
    ASSERT_GT(m, 0);
    const std::vector<std::uint16_t> indices = CustomIBArray_ReadIndices(WaterShoreIndexBuffer());
    ASSERT_EQ(indices.size(), static_cast<std::size_t>(2 * m));
    std::vector<std::uint16_t> expected;
    // Eight indices serve six vertices: the doubled first and last ones make triangles without
    // area, which join separate strips into one.
    for (std::int32_t k = 0; k < m; k += 6)
        for (std::int32_t i : {k, k, k + 1, k + 2, k + 3, k + 4, k + 5, k + 5})
            expected.push_back(static_cast<std::uint16_t>(i));
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(8 * m / 6));
    // The buffer has two indices a vertex but the strips take 8 for every 6, so with m = 12 the
    // first 16 of 24 are compared.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), indices.begin()));
}

TEST_F(WaterShoreTest, WithoutAWorldTheOldBuffersGoAndNothingIsMade) {
    Bowl();
    Build(kLevel);
    // Shows there was a buffer to drop, so the null checks below mean something.
    ASSERT_NE(WaterShoreVertexBuffer(), nullptr);
    DevirWorld_c::SetCurrent(nullptr);
    WaterBuildShoreWaves(kLevel);
    EXPECT_EQ(WaterShoreVertexBuffer(), nullptr);
    EXPECT_EQ(WaterShoreIndexBuffer(), nullptr);
    EXPECT_EQ(WaterShoreLayerVertices(), 0);
}

TEST_F(WaterShoreTest, ShoreVerticesPackIntoTheirRanges) {
    struct case_s {
        float x, z, u, v, opacity;
        WaterShoreVertex_t packed;
    };
    // Positions scale by 1024, u and v by 32 and opacity by 255, truncated and held to the field's
    // range: 0.0009 x 1024 = 0.92 gives 0, and u = 9 gives 288, held at 255. The packed bytes run
    // opacity, v, u, then a zero.
    const case_s cases[] = {
        {1.5f, -0.25f, 1.0f, 3.0f, 0.5f, {1536, -256, 127, 96, 32, 0}},
        {40.0f, -40.0f, 0.5f, -1.0f, 2.0f, {32767, -32768, 255, 0, 16, 0}},  // past the 16-bit range
        {0.0009f, 0.0f, 9.0f, 8.0f, 0.0f, {0, 0, 0, 255, 255, 0}},
    };
    for (const case_s& c : cases) {
        // Starting from ones shows up a field left unwritten, the last zero byte included.
        WaterShoreVertex_t out{1, 1, 1, 1, 1, 1};
        WaterShoreVertex(&out, c.x, c.z, c.u, c.v, c.opacity);
        EXPECT_EQ(std::memcmp(&out, &c.packed, sizeof out), 0) << c.x << " " << c.z;
    }
}

}  // namespace water_shore_test
