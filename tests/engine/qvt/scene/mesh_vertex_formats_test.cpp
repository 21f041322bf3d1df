/*
 * Checks the mapping between the flag word of a mesh file and the engine's format numbers, the
 * layout table behind those numbers, and the functions that decode one vertex. Flags are converted
 * to a format and back, and values with no counterpart must end the process with a message. The
 * table test builds the table first, then compares each row field by field. The accessor test lays
 * out raw vertex bytes by hand and reads them back through a format number.
 */
#include "engine/qvt/scene/mesh_vertex_formats.h"

#include "engine/qvt/kernel/data/serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The spellings differ in letter case alone, so one expected value proves that the hash folds
// case.
TEST(MeshVertexFormats, LabelOfTheHeaderInAnyCase) {
    for (const char* name : {"MeshHeader", "meshheader", "MESHHEADER", "mEsHhEaDeR"})
        EXPECT_EQ(Serializeable_c::LabelHash(name), 0xA34Bu) << name;
}

TEST(MeshVertexFormats, FileFlagsToEngineFormatsAndBack) {
    struct Pair {
        std::uint32_t flags;
        std::int32_t format;
    };
    // The last check ORs in bit 0x2 when the second argument is true: format 0 gives 1 or 3. Where
    // the bit is already set, as in 11, both calls agree.
    const Pair pairs[] = {{0, 9}, {1, 0}, {3, 5}, {5, 1}, {7, 6}, {8, 10}, {9, 4}, {11, 7}};
    for (const Pair& p : pairs) {
        EXPECT_EQ(vfmtToEngine(0xFFFFFFFFu, p.flags), p.format) << p.flags;
        EXPECT_EQ(vfmtToFile(p.format, false), p.flags);
        EXPECT_EQ(vfmtToFile(p.format, true), p.flags | 0x2u);
    }
}

TEST(MeshVertexFormatsDeathTest, UnknownFormatsAreFatal) {
    struct Case {
        std::uint32_t flags;
        const char* message;
    };
    // The message names the bits that are set, with BUMP before COLOR before BONES whatever their
    // values: 10 is 8 + 2 and prints COLOR,BONES. The parentheses and dots are escaped because the
    // text is matched as a regular expression.
    const Case cases[] = {
        {2, "Unknown vertex format '2' \\(known flags: BONES\\) in vfmtToEngine\\."},
        {4, "known flags: BUMP\\)"},
        {6, "known flags: BUMP,BONES\\)"},
        {10, "known flags: COLOR,BONES\\)"},
        {12, "known flags: BUMP,COLOR\\)"},
        {16, "Unknown vertex format '16' \\(known flags: UV2\\) in vfmtToEngine\\."},
    };
    // The statement runs in a child process, so the exit with code 1 does not end the test
    // program.
    for (const Case& c : cases) EXPECT_EXIT(vfmtToEngine(0, c.flags), testing::ExitedWithCode(1), c.message);
    // These formats have rows in the table below but no file flags that stand for them.
    for (int format : {2, 3, 8})
        EXPECT_EXIT(vfmtToFile(format, false), testing::ExitedWithCode(1),
                    "INTERNAL ERROR: Unsupported format '" + std::to_string(format) + "' in vfmtToFile\\.");
}

TEST(MeshVertexFormats, TableRows) {
    // Offsets are in bytes from the start of the vertex, and -1 marks an attribute the format does
    // not have.
    struct Row {
        int format, stride;
        std::uint32_t code;
        int normal, bones, weights, tex, extra;
        VertexDecoder decoder;
    };
    using D = VertexDecoder;
    const Row rows[] = {
        {0, 16, 0x200, 8, -1, -1, 12, -1, D::Static},  {1, 24, 0x300, 8, -1, -1, 20, -1, D::Static},
        {2, 24, 0x300, 8, -1, -1, 20, -1, D::Static},  {3, 12, 0x2, 0, -1, -1, 8, -1, D::Static},
        {4, 20, 0x202, 8, -1, -1, 12, 16, D::Static},  {5, 24, 0x300, 8, 16, 20, 12, -1, D::Skinned},
        {6, 32, 0x400, 8, 24, 28, 20, -1, D::Skinned}, {7, 28, 0x202, 8, 16, 20, 12, 24, D::Skinned},
        {8, 20, 0x102, 0, 16, 12, 8, -1, D::Skinned},  {9, 20, 0x202, 12, -1, -1, 16, -1, D::Float},
        {10, 24, 0x300, 12, -1, -1, 16, 20, D::Float}, {17, 12, 0x2, 0, -1, -1, -1, -1, D::Float},
    };
    // The table has to be built before any row is looked up.
    VertexFormatsInit();
    for (const Row& r : rows) {
        const VertexFormat_t* f = VertexFormatGet(r.format);
        // Stops here on a missing row, since the checks below dereference the pointer.
        ASSERT_NE(f, nullptr) << r.format;
        EXPECT_EQ(f->stride, r.stride) << r.format;
        EXPECT_EQ(f->bufferFormat, r.code) << r.format;
        EXPECT_EQ(f->normalOffset, r.normal) << r.format;
        EXPECT_EQ(f->boneIndexOffset, r.bones) << r.format;
        EXPECT_EQ(f->boneWeightOffset, r.weights) << r.format;
        EXPECT_EQ(f->texcoordOffset, r.tex) << r.format;
        EXPECT_EQ(f->extraOffset, r.extra) << r.format;
        EXPECT_EQ(f->decoder, r.decoder) << r.format;
    }
    // Numbers below, between and above the used rows must give null, not a neighbouring row.
    for (int empty : {-1, 11, 12, 13, 14, 15, 16, 18}) EXPECT_EQ(VertexFormatGet(empty), nullptr) << empty;
}

TEST(MeshVertexFormats, Accessors) {
    // Format 5 (skinned): packed position, normal word, texcoords, bones, weights.
    std::uint8_t v[24] = {};
    // Skinned decoding with scale 512 gives 256 / 512 = 0.5, -512 / 512 = -1 and 1024 / 512 = 2.
    const std::int16_t pos[4] = {256, -512, 1024, 512};
    std::memcpy(v, pos, 8);
    // A byte of 0 decodes to -1 and 255 to 1. The fourth byte, 7, takes no part in the result.
    const std::uint8_t normal[4] = {0, 255, 255, 7};  // x from byte 2, y byte 1, z byte 0
    std::memcpy(v + 8, normal, 4);
    // Stored indices are three times the bone number: 3, 6 and 45 become 1, 2 and 15, and 2 rounds
    // down to 0.
    const std::uint8_t bones[4] = {3, 6, 45, 2};
    std::memcpy(v + 16, bones, 4);
    const std::uint8_t weights[4] = {200, 55, 0, 0};
    std::memcpy(v + 20, weights, 4);

    Vec4_t p = VertexGetPosition(5, v, 512.0f);  // skinned: c / s
    EXPECT_FLOAT_EQ(p.x, 0.5f);
    EXPECT_FLOAT_EQ(p.y, -1.0f);
    EXPECT_FLOAT_EQ(p.z, 2.0f);
    EXPECT_EQ(p.w, 1.0f);
    // The same bytes under the static rule: 2 * 256 / 512 - 1 = 0, then -3 and 3.
    p = VertexGetPosition(0, v, 512.0f);  // static: 2c / s - 1
    EXPECT_FLOAT_EQ(p.x, 0.0f);
    EXPECT_FLOAT_EQ(p.y, -3.0f);
    EXPECT_FLOAT_EQ(p.z, 3.0f);
    const Vec4_t n = VertexGetNormal(5, v);
    EXPECT_FLOAT_EQ(n.x, 1.0f);
    EXPECT_FLOAT_EQ(n.y, 1.0f);
    EXPECT_FLOAT_EQ(n.z, -1.0f);
    const std::uint32_t idx = VertexGetBoneIndices(5, v);
    std::uint8_t got[4];
    // Copying the word back to bytes checks the indices in memory order, whatever the byte order
    // of the machine.
    std::memcpy(got, &idx, 4);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 2);
    EXPECT_EQ(got[2], 15);
    EXPECT_EQ(got[3], 0);
    // The result points into the vertex itself, and is null for a format without weights.
    EXPECT_EQ(VertexGetBoneWeights(5, v), v + 20);
    EXPECT_EQ(VertexGetBoneWeights(0, v), nullptr);

    // Float positions as stored.
    std::uint8_t f[20] = {};
    const float xyz[3] = {1.5f, -2.25f, 1e4f};
    std::memcpy(f, xyz, 12);
    // The scale of 512 must have no effect on a float format, so the values are compared exactly.
    p = VertexGetPosition(9, f, 512.0f);
    EXPECT_EQ(p.x, 1.5f);
    EXPECT_EQ(p.y, -2.25f);
    EXPECT_EQ(p.z, 1e4f);
}
