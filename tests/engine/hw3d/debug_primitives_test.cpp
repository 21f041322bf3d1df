/*
 * Hands debug records and single shapes to a stand-alone manager on the null device and checks
 * what reaches the device. The evidence comes from three places: Draw lines in the call log,
 * vertices read back from the dynamic buffer, and the manager's alpha and depth words. The log
 * keeps growing within a test, so its length is taken as a mark just before a draw and the lines
 * from there on are compared.
 */
#include "engine/hw3d/debug_primitives.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/vertex_buffers.h"
#include "tests/engine/hw3d/null_device_support.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

class DebugPrimitives : public hw3d_test::StandaloneFrameTest {
protected:
    // The draws since `mark`, and the stream-0 strides bound for them.
    std::vector<std::string> drawsFrom(std::size_t mark) const {
        std::vector<std::string> out;
        const auto& log = null::call_log();
        for (std::size_t i = mark; i < log.size(); ++i)
            if (log[i].rfind("Draw", 0) == 0) out.push_back(log[i]);
        return out;
    }
};

const float kA[3] = {0, 0, 0}, kB[3] = {1, 2, 3};

TEST_F(DebugPrimitives, RunsOfRecordsShareOneBatchPerPassAndKind) {
    struct Case {
        const char* name;
        std::vector<DebugPrimitive> records;
        std::vector<std::string> draws;
    };
    // Log lines give type, start vertex and primitive count: 28 line vertices make 14 primitives
    // of type 2, a line list. The indexed form gives type, base vertex, lowest index, vertex
    // count, first index and primitive count, so two quads read as 8 vertices and 4 triangles.
    const Case cases[] = {
        // 2 + 24 + 2 vertices: one 3D line list of 14 lines.
        {"line, box, line",
         {DebugPrimitive::line3D(kA, kB, 0xFF0000FFu), DebugPrimitive::box3D(kA, kB, 0xFF00FF00u),
          DebugPrimitive::line3D(kA, kB, 0xFFFF0000u)},
         {"DrawPrimitive(2, 0, 14)"}},
        // The 3D record breaks the 2D run: two 2D batches, and the 3D one first.
        {"2D, 3D, 2D",
         {DebugPrimitive::line2D(0, 0, 5, 5, 0xFFFFFFFFu), DebugPrimitive::line3D(kA, kB, 0xFFFFFFFFu),
          DebugPrimitive::line2D(1, 1, 6, 6, 0xFFFFFFFFu)},
         {"DrawPrimitive(2, 0, 1)", "DrawPrimitive(2, 0, 1)", "DrawPrimitive(2, 0, 1)"}},
        // Two rectangles: one quad list of 8 vertices.
        {"rectangles",
         {DebugPrimitive::rectangle2D(0, 0, 4, 4, 0xFFFFFFFFu), DebugPrimitive::rectangle2D(8, 8, 12, 12, 0xFFFFFFFFu)},
         {"DrawIndexedPrimitive(4, 0, 0, 8, 0, 4)"}},
        {"unknown types", {DebugPrimitive{{5}}, DebugPrimitive{{99}}}, {}},
    };
    for (const Case& c : cases) {
        const std::size_t mark = null::call_log().size();
        m->drawDebugPrimitives(static_cast<std::int32_t>(c.records.size()), c.records.data());
        EXPECT_EQ(drawsFrom(mark), c.draws) << c.name;
    }
}

TEST_F(DebugPrimitives, BoxEdgesJoinTheCornersAlongOneAxisEach) {
    const DebugPrimitive box = DebugPrimitive::box3D(kA, kB, 0x80FF0000u);  // blue, alpha 0x80
    // Rewinding the cursor puts the box's first vertex at byte 0, where the read-back below
    // starts.
    m->dynamicBuffer()->writeCursor = 0;
    m->drawDebugPrimitives(1, &box);
    const auto bytes = null::read_back(m->dynamicBuffer()->buffer());
    struct V {
        float x, y, z;
        std::uint32_t c;
        float u, v;
    };
    int alongAxis[3] = {0, 0, 0};
    for (int e = 0; e < 12; ++e) {
        V a{}, b{};
        std::memcpy(&a, bytes.data() + (2 * e) * sizeof(V), sizeof(V));
        std::memcpy(&b, bytes.data() + (2 * e + 1) * sizeof(V), sizeof(V));
        // The record holds red in its low byte and blue in bits 16 to 23, D3DCOLOR the reverse:
        // 0x80FF0000 becomes 0x800000FF and alpha keeps its place.
        EXPECT_EQ(a.c, 0x800000FFu);  // as D3DCOLOR
        const bool dx = a.x != b.x, dy = a.y != b.y, dz = a.z != b.z;
        // An edge from (0,0,0) to (0,2,0) sums to 1; a face diagonal would give 2 and a repeated
        // corner 0. Stopping here keeps such pairs out of the tally.
        ASSERT_EQ(dx + dy + dz, 1) << "edge " << e;
        ++alongAxis[dx ? 0 : dy ? 1 : 2];
        for (const V& v : {a, b}) {
            EXPECT_TRUE(v.x == 0 || v.x == 1);
            EXPECT_TRUE(v.y == 0 || v.y == 2);
            EXPECT_TRUE(v.z == 0 || v.z == 3);
        }
    }
    EXPECT_EQ(alongAxis[0], 4);
    EXPECT_EQ(alongAxis[1], 4);
    EXPECT_EQ(alongAxis[2], 4);
}

TEST_F(DebugPrimitives, OpaqueSpheresWriteDepthAndTranslucentOnesBlend) {
    ASSERT_NE(m->debugSphere(), nullptr);
    const float centre[3] = {0, 0, 5};
    struct Case {
        std::uint32_t alpha, alphaWord, depthWord;
    };
    // Alpha 255 counts as opaque and 254, one step below, already as translucent, which pins the
    // boundary.
    for (const Case c : {Case{255, ManagerImpWinDx9::A0, ManagerImpWinDx9::D1},
                         Case{254, ManagerImpWinDx9::A2, ManagerImpWinDx9::D2}}) {
        const DebugPrimitive s = DebugPrimitive::sphere(centre, 2.0f, c.alpha << 24 | 0x00FFFFFFu);
        const std::size_t mark = null::call_log().size();
        m->drawDebugPrimitives(1, &s);
        EXPECT_EQ(m->alphaWord(), ManagerImpWinDx9::A2) << c.alpha;  // the 2D pass follows
        EXPECT_EQ(drawsFrom(mark), std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 162, 0, 320)"});
        // Drawn by itself, the sphere leaves its own state words in force. After the record list
        // they can't be read, since the 2D pass has set A2 for both alphas.
        m->drawSphere(centre, 2.0f, c.alpha << 24);
        // The word in force keeps the fields of a disabled test: compare the
        // alpha-test and blending switches.
        EXPECT_EQ(m->alphaWord() >> 24, c.alphaWord >> 24) << c.alpha;
        EXPECT_EQ(m->depthWord(), c.depthWord) << c.alpha;
    }
}

TEST_F(DebugPrimitives, ALine2DIsOneLineOnTheColourStream) {
    const float a[2] = {1, 2}, b[2] = {30, 40};
    const std::size_t mark = null::call_log().size();
    m->drawLine2D(a, b, 0xFF00FF00u);
    EXPECT_EQ(drawsFrom(mark), std::vector<std::string>{"DrawPrimitive(2, 0, 1)"});
    EXPECT_EQ(m->depthWord(), ManagerImpWinDx9::D0);
    // The stream still tells its last batch's vertex count after the draw.
    EXPECT_EQ(m->dynamicStream(2).count(), 2u);
}

}  // namespace
