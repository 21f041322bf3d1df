// Gradient noise: its private generator, the lattice's zeros and period,
// the clamp, and tables that are the same in every run.
#include "engine/qvt/particles/perlin.h"
#include "engine/servlib/maths/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

class PerlinTest : public ::testing::Test {
protected:
    void SetUp() override {
        PerlinRandomSeed(1);
        PerlinInitTables();
    }
};

TEST(PerlinRandomTest, FollowsTheCRuntimeSequenceFromStateOne) {
    PerlinRandomSeed(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478};
    for (int e : expected) EXPECT_EQ(PerlinRandom(), e);
}

TEST(PerlinRandomTest, BuildingTheTablesLeavesTheProcessGeneratorAlone) {
    servlib::crt_random().seed(77);
    PerlinRandomSeed(1);
    PerlinInitTables();
    EXPECT_EQ(servlib::crt_random().state(), 77u);
    EXPECT_NE(PerlinRandomState(), 1u);
}

TEST_F(PerlinTest, WholeCoordinatesGiveZero) {
    const float points[][3] = {{0, 0, 0}, {1, 2, 3}, {-7, 255, 256}, {-4000, 1000, 17}, {123, -45, 6}};
    for (const auto& p : points) {
        EXPECT_EQ(PerlinNoise1(p[0]), 0.0f) << p[0];
        EXPECT_EQ(PerlinNoise2(p), 0.0f) << p[0] << "," << p[1];
        EXPECT_EQ(PerlinNoise3(p), 0.0f) << p[0] << "," << p[1] << "," << p[2];
    }
}

TEST_F(PerlinTest, TheLatticeRepeatsEvery256Cells) {
    const float a[3] = {0.25f, 3.5f, 10.75f};
    const float b[3] = {256.25f, 3.5f + 256.0f, 10.75f + 512.0f};
    EXPECT_EQ(PerlinNoise1(0.25f), PerlinNoise1(256.25f));
    EXPECT_EQ(PerlinNoise2(a), PerlinNoise2(b));
    EXPECT_EQ(PerlinNoise3(a), PerlinNoise3(b));
    // Between the lattice points the noise is not flat.
    EXPECT_NE(PerlinNoise3(a), 0.0f);
    const float c[3] = {1.25f, 3.5f, 10.75f};
    EXPECT_NE(PerlinNoise3(a), PerlinNoise3(c));
}

TEST_F(PerlinTest, StaysWithinHalfAndIsContinuous) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> coord(-1000.0f, 1000.0f);
    float lo = 0, hi = 0;
    for (int i = 0; i < 100000; ++i) {
        const float p[3] = {coord(gen), coord(gen), coord(gen)};
        const float n = PerlinNoise3(p);
        ASSERT_GE(n, -0.5f);
        ASSERT_LE(n, 0.5f);
        lo = std::min(lo, n);
        hi = std::max(hi, n);
        // A step of 1/1000 of a cell moves the value very little.
        const float q[3] = {p[0] + 0.001f, p[1], p[2]};
        ASSERT_NEAR(PerlinNoise3(q), n, 0.02f);
    }
    EXPECT_LT(lo, -0.2f);
    EXPECT_GT(hi, 0.2f);
}

TEST_F(PerlinTest, TablesAreTheSameInEveryRun) {
    const float p[3] = {0.3f, 0.6f, 0.9f};
    const float first[3] = {PerlinNoise1(0.3f), PerlinNoise2(p), PerlinNoise3(p)};
    PerlinRandomSeed(1);
    PerlinInitTables();
    EXPECT_EQ(PerlinNoise1(0.3f), first[0]);
    EXPECT_EQ(PerlinNoise2(p), first[1]);
    EXPECT_EQ(PerlinNoise3(p), first[2]);
    // From another generator state the tables differ.
    PerlinRandomSeed(2);
    PerlinInitTables();
    EXPECT_NE(PerlinNoise3(p), first[2]);
}

TEST_F(PerlinTest, OneCoordinateNoiseFollowsItsTwoGradients) {
    // Near a lattice point the value is the lower gradient times the offset,
    // so noise(n + e) / e is the same slope for small e.
    const float e1 = 0.001f, e2 = 0.002f;
    const float s1 = PerlinNoise1(5.0f + e1) / e1;
    const float s2 = PerlinNoise1(5.0f + e2) / e2;
    EXPECT_NEAR(s1, s2, 0.01f);
    EXPECT_LE(std::fabs(s1), 1.0f);
}

TEST(ModulePerlinTest, InitializeBuildsTheTables) {
    PerlinRandomSeed(1);
    ModulePerlin_c* m = ModulePerlin_c::Instance();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "ModulePerlin_c");
    EXPECT_TRUE(m->Initialize());
    EXPECT_TRUE(m->IsInitialized());
    const float p[3] = {0.3f, 0.6f, 0.9f};
    const float fromModule = PerlinNoise3(p);
    m->Shutdown();
    PerlinRandomSeed(1);
    PerlinInitTables();
    EXPECT_EQ(PerlinNoise3(p), fromModule);
}

}  // namespace
