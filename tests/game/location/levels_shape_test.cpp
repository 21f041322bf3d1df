// The levels pieces' arithmetic: step offsets of corner masks and ramp
// codes (both tables, negative steps), quarter turns, 1/16 height steps, the
// nine bone heights over a landscape, bone keys by name and the element
// record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/location/landscape.h"
#include "game/location/levels_shape.h"
#include "tests/game/location/world_fixture.h"

namespace {

class LevelsShapeTest : public worldtest::WorldTest {};

std::string offsets_text(const float o[3][3]) {
    std::string text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) text += ' ';
        for (int j = 0; j < 3; ++j) text += o[i][j] == 0.0f ? '0' : o[i][j] == 1.0f || o[i][j] == -1.0f ? '1' : '?';
    }
    return text;
}

TEST_F(LevelsShapeTest, CornerMasks) {
    struct case_s {
        std::uint32_t mask;
        float h;
        const char* cells;
    } cases[] = {
        {0, 1.0f, "000 000 000"},  {1, 1.0f, "100 000 000"},  {6, 1.0f, "001 000 100"},
        {7, 1.0f, "111 100 100"},  {8, 1.0f, "000 000 001"},  {10, 1.0f, "001 001 001"},
        {15, 1.0f, "111 111 111"}, {0x17, 1.0f, "111 100 100"},  // above 15: the low four bits
        // A negative step passed directly: the landscape's table.
        {1, -1.0f, "110 110 000"}, {6, -1.0f, "011 111 110"}, {9, -1.0f, "110 111 011"},
    };
    for (const case_s& c : cases) {
        levels_shape_s shape{0.0f, c.mask};
        float o[3][3];
        levels_shape_offsets(shape, o, c.h);
        EXPECT_EQ(offsets_text(o), c.cells) << "mask " << c.mask << " h " << c.h;
        EXPECT_EQ(shape.step_height, c.h);
        for (int i = 0; i < 9; ++i) {
            if (o[i / 3][i % 3] != 0.0f) {
                EXPECT_EQ(o[i / 3][i % 3], c.h);
            }
        }
    }
}

// The step-cell bits must name exactly the cells the offsets step, for
// every mask of both tables and the heights the landscape passes (zero of
// either sign, NaN).
TEST_F(LevelsShapeTest, StepCellsAgreeWithOffsets) {
    const float heights[] = {1.0f, 2.5f, -1.0f, -0.25f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
    for (std::uint32_t mask = 0; mask < 0x20; ++mask)
        for (float h : heights) {
            levels_shape_s shape{0.0f, mask};
            float o[3][3];
            levels_shape_offsets(shape, o, h);
            std::uint32_t expected = 0;
            for (int k = 0; k < 9; ++k)
                if (o[k / 3][k % 3] != 0.0f) expected |= 1u << k;
            EXPECT_EQ(levels_step_cells(mask, h), expected) << "mask " << mask << " h " << h;
        }
}

TEST_F(LevelsShapeTest, RampCodes) {
    struct case_s {
        std::uint32_t mask, ramp;
        float h;
        float expected[3][3];
    } cases[] = {
        // Ramp 5 (120 120 120): half a step in column 0, the mean of the row in column 1 and at the centre.
        {0, 5, 1.0f, {{0.5f, 0.25f, 0.0f}, {0.5f, 0.25f, 0.0f}, {0.5f, 0.25f, 0.0f}}},
        // Ramp 3 (111 222 000): the middle row takes the means of its columns, the centre of the edges.
        {0, 3, 2.0f, {{1.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.0f}}},
        // Corner mask and ramp together: mask 1 raises [0][0] first.
        {1, 1, 1.0f, {{1.5f, 0.75f, 0.0f}, {0.75f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}}},
    };
    for (const case_s& c : cases) {
        levels_shape_s shape{0.0f, c.mask | (c.ramp << LEVELS_RAMP_SHIFT)};
        float o[3][3];
        levels_shape_offsets(shape, o, c.h);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_FLOAT_EQ(o[i][j], c.expected[i][j]) << "ramp " << c.ramp << " [" << i << "][" << j << "]";
    }
}

TEST_F(LevelsShapeTest, TurnsAndSteps) {
    struct turn_s {
        float angle;
        std::int32_t q;
    } turns[] = {{0.0f, 0}, {1.5708f, 1}, {3.2f, 2}, {4.71f, 3}, {-1.6f, -1}, {0.78f, 0}, {0.79f, 1}};
    for (const turn_s& t : turns) EXPECT_EQ(levels_quarter_turns(t.angle), t.q) << t.angle;
    EXPECT_EQ(levels_quarter_turns(std::numeric_limits<float>::quiet_NaN()), 0);
    struct step_s {
        float in, out;
    } steps[] = {{1.03f, 1.0f}, {-1.03f, -1.0f}, {1.0625f, 1.0625f}, {0.05f, 0.0f}, {5000.0f, 32767.0f / 16.0f},
                 {-5000.0f, -2048.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const step_s& s : steps) EXPECT_EQ(levels_quantise(s.in), s.out) << s.in;
}

TEST_F(LevelsShapeTest, BoneHeightsOverTheLandscape) {
    location_landscape_c land(nullptr, 1, 1);
    // Vertex (column, row) height = 10 + column + row / 8, around piece (2, 3):
    // columns 4..6, rows 6..8.
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column)
            land.tile(0, 0)->cells[row * 16 + column].height = 10.0f + column + row / 8.0f + 0.01f;
    const auto ground = [](int i, int j) { return levels_quantise(10.0f + (4 + j) + (6 + i) / 8.0f + 0.01f); };
    struct case_s {
        float angle;
        levels_shape_s shape;
    } cases[] = {
        {0.0f, {0.0f, 0}},
        {0.0f, {1.0f, 7}},
        {0.0f, {-1.0f, 7}},  // a negative step: its height positive, the mask inverted (8)
        {1.5708f, {1.0f, 7}},
        {3.2f, {1.0f, 7}},
        {4.71f, {1.0f, 7}},
        {-1.6f, {1.0f, 7}},  // -1 turns nothing
    };
    for (const case_s& c : cases) {
        float heights[3][3];
        const float base = levels_place_heights(land, 2, 3, c.angle, c.shape, heights);
        EXPECT_EQ(base, ground(1, 1));
        levels_shape_s pair = c.shape;
        float h = pair.step_height;
        if (h < 0.0f) {
            h = -h;
            pair.word ^= 0xF;
        }
        float o[3][3];
        levels_shape_offsets(pair, o, h);
        const std::int32_t q = levels_quarter_turns(c.angle);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Where cell (i, j) lands after q quarter turns.
                int ti = i, tj = j;
                for (int k = 0; k < (q >= 1 && q <= 3 ? q : 0); ++k) {
                    const int ni = tj, nj = 2 - ti;
                    ti = ni;
                    tj = nj;
                }
                EXPECT_FLOAT_EQ(heights[ti][tj], ground(i, j) - base - o[i][j])
                    << "angle " << c.angle << " [" << i << "][" << j << "]";
            }
    }
    // The negative step of a piece is the inverted mask: mask 7, h -1 raises
    // what mask 8 raises.
    float minus[3][3], eight[3][3];
    levels_place_heights(land, 2, 3, 0.0f, {-1.0f, 7}, minus);
    levels_place_heights(land, 2, 3, 0.0f, {1.0f, 8}, eight);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(minus[i / 3][i % 3], eight[i / 3][i % 3]);
}

TEST_F(LevelsShapeTest, BoneKeysByName) {
    const float heights[3][3] = {{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}, {7.0f, 8.0f, 9.0f}};
    struct case_s {
        const char* name;
        bool levels;
        float x, y, z;
    } cases[] = {
        {"11", true, 0.0f, 5.0f, 0.0f},   {"02", true, -1.0f, 1.0f, -1.0f}, {"20", true, 1.0f, 9.0f, 1.0f},
        {"01", true, -1.0f, 4.0f, 0.0f},  {"3A", false, 0, 0, 0},           {"101", false, 0, 0, 0},
        {"1", false, 0, 0, 0},            {"13", false, 0, 0, 0},           {"", false, 0, 0, 0},
    };
    for (const case_s& c : cases) {
        const levels_bone_key_s key = levels_bone_key(c.name, heights);
        EXPECT_EQ(key.rotation[3], c.levels ? 0.0f : 1.0f) << c.name;
        EXPECT_EQ(key.rotation[0], 0.0f);
        EXPECT_EQ(key.translation[0], c.x) << c.name;
        EXPECT_EQ(key.translation[1], c.y) << c.name;
        EXPECT_EQ(key.translation[2], c.z) << c.name;
        EXPECT_EQ(key.translation[3], 1.0f);
    }
    EXPECT_EQ(levels_bone_key(nullptr, heights).rotation[3], 1.0f);
}

TEST_F(LevelsShapeTest, ElementRecords) {
    const std::vector<servlib::str_c> names{servlib::str_c("lev_a"), servlib::str_c("lev_b")};
    servlib::storage_folder_c full("e");
    full.add(new servlib::storage_int_c("x", 4));
    full.add(new servlib::storage_int_c("y", -2));
    full.add(new servlib::storage_float_c("a", 1.5f));
    full.add(new servlib::storage_int_c("ucb", 9));
    full.add(new servlib::storage_int_c("rucb", 3));
    full.add(new servlib::storage_float_c("uch", -0.5f));
    full.add(new servlib::storage_int_c("nam", 1));
    levels_element_s e;
    ASSERT_TRUE(read_levels_element_record(full, names, "loc", e));
    EXPECT_EQ(e.x, 4);
    EXPECT_EQ(e.y, -2);
    EXPECT_EQ(e.angle, 1.5f);
    EXPECT_EQ(e.shape.word, 9u | (3u << 8));
    EXPECT_EQ(e.shape.step_height, -0.5f);
    EXPECT_EQ(e.name_index, 1u);
    // No keys: name 0, a flat piece.
    servlib::storage_folder_c empty("e");
    ASSERT_TRUE(read_levels_element_record(empty, names, "loc", e));
    EXPECT_EQ(e.name_index, 0u);
    EXPECT_EQ(e.shape.step_height, 0.0f);
    EXPECT_EQ(e.shape.word, 0u);
    // "nam" past the names: an error line, no piece.
    servlib::storage_folder_c past("e");
    past.add(new servlib::storage_int_c("nam", 2));
    EXPECT_FALSE(read_levels_element_record(past, names, "loc", e));
    EXPECT_TRUE(warned_with("Location loc: levels element \"nam\" 2 lies past the 2 names"));
}

}  // namespace
