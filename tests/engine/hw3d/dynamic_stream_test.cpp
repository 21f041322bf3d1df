/*
 * Follows vertices from a stream's begin, lock and end to the device. The batches go into one
 * shared dynamic buffer, whose write cursor decides whether a batch is appended or starts the
 * buffer afresh; several tests set that cursor by hand to reach a given case. Results are compared
 * as text with the null device's call log, or read back from the buffer. Vertex declarations and
 * the commands that run a frame are covered at the end.
 */
#include "engine/hw3d/buffers.h"
#include "engine/hw3d/dynamic_stream.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/vertex_declaration.h"
#include "tests/engine/hw3d/null_device_support.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

// A prefix ending in a buffer's name picks that buffer's calls, while "Draw" alone takes in
// indexed and plain draws alike.
std::vector<std::string> callsFrom(std::size_t first, const std::string& prefix) {
    std::vector<std::string> out;
    const auto& log = null::call_log();
    for (std::size_t i = first; i < log.size(); ++i)
        if (log[i].rfind(prefix, 0) == 0) out.push_back(log[i]);
    return out;
}

class DynamicStreams : public ::testing::Test {
protected:
    void SetUp() override {
        m = hw3d_test::startStandalone(64, 64);
        ASSERT_NE(m, nullptr);
        buffer = m->dynamicBuffer();
        ASSERT_NE(buffer, nullptr);
        name = null::name_of(buffer->buffer());
    }
    void TearDown() override { Manager::term(); }
    // Must match the null device's wording to the letter, flags in hex, since whole lines are
    // compared.
    std::string lockLine(std::uint32_t offset, std::uint32_t size, std::uint32_t flags) const {
        char text[96];
        std::snprintf(text, sizeof text, "Lock(%s, %u, %u, 0x%x)", name.c_str(), offset, size, flags);
        return text;
    }
    ManagerImpWinDx9* m = nullptr;
    VertexBufferDx* buffer = nullptr;
    std::string name;
};

TEST(PrimitiveCount, ByTypeAndVertexCount) {
    struct Case {
        std::uint32_t type, vertices, primitives;
    };
    // Vertices that don't complete a primitive are dropped: 7 in a triangle list make 2. Strips
    // and fans too short for one give 0, where a plain unsigned subtraction, 0 − 1, would wrap.
    // Types 7 and 99 lie outside D3D's 1 to 6.
    const Case cases[] = {{D3DPT_POINTLIST, 5, 5},     {D3DPT_LINELIST, 5, 2},      {D3DPT_LINESTRIP, 0, 0},
                          {D3DPT_LINESTRIP, 4, 3},     {D3DPT_TRIANGLELIST, 7, 2},  {D3DPT_TRIANGLESTRIP, 2, 0},
                          {D3DPT_TRIANGLESTRIP, 3, 1}, {D3DPT_TRIANGLESTRIP, 4, 2}, {D3DPT_TRIANGLEFAN, 0, 0},
                          {D3DPT_TRIANGLEFAN, 6, 4},   {7, 8, 0},                   {99, 8, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(primitiveCount(c.type, c.vertices), c.primitives) << c.type << " with " << c.vertices;
}

TEST_F(DynamicStreams, ABatchThatDoesNotFitStrictlyBehindTheCursorDiscards) {
    DynamicStream& s = m->dynamicStream(0);
    ASSERT_EQ(s.declaration()->stride(), 24u);
    constexpr std::uint32_t size = ManagerImpWinDx9::kDynamicBufferSize;
    struct Case {
        std::uint32_t left;
        bool discards;
    };
    // Four vertices take 96 bytes.
    for (const Case c : {Case{90, true}, Case{96, true}, Case{97, false}, Case{4000, false}}) {
        // Leaves exactly `left` bytes behind the cursor. At 96 the batch would just fill the
        // buffer, and that already counts as not fitting.
        buffer->writeCursor = size - c.left;
        const std::size_t mark = null::call_log().size();
        s.begin(D3DPT_TRIANGLESTRIP);
        ASSERT_NE(s.lock(4), nullptr);
        s.end();
        const auto locks = callsFrom(mark, "Lock(" + name);
        ASSERT_EQ(locks.size(), 1u) << c.left;
        if (c.discards) {
            EXPECT_EQ(locks[0], lockLine(0, size, D3DLOCK_DISCARD)) << c.left;
            EXPECT_EQ(s.start(), 0u);
            EXPECT_EQ(buffer->writeCursor, 96u);
        } else {
            // The lock covers all the room left, but the cursor moves by what was asked for: with
            // 97 left, 97 bytes are locked and the cursor stops one byte short of the buffer's
            // end. NOOVERWRITE promises that earlier vertices, which the device may still be
            // reading, are left alone.
            EXPECT_EQ(locks[0], lockLine(size - c.left, c.left, D3DLOCK_NOOVERWRITE)) << c.left;
            EXPECT_EQ(s.start(), size - c.left);
            EXPECT_EQ(buffer->writeCursor, size - c.left + 96);
        }
        EXPECT_EQ(s.count(), 4u);
        // The strip is drawn from the batch's offset.
        const auto draws = callsFrom(mark, "DrawPrimitive(");
        ASSERT_EQ(draws.size(), 1u);
        // The start vertex is 0 because the batch's byte offset goes into SetStreamSource, so that
        // offset need not be a multiple of 24.
        EXPECT_EQ(draws[0], "DrawPrimitive(5, 0, 2)");
        // Searched from the start of the log, so the check holds even if a binding already in
        // force is not repeated; the first two cases both bind offset 0.
        const auto binds = callsFrom(0, "SetStreamSource(0, " + name);
        ASSERT_FALSE(binds.empty());
        EXPECT_EQ(binds.back(), "SetStreamSource(0, " + name + ", " + std::to_string(s.start()) + ", 24)");
    }
}

TEST_F(DynamicStreams, ALockThatOutgrowsTheRoomHandsTheBatchOverFirst) {
    DynamicStream& s = m->dynamicStream(0);
    constexpr std::uint32_t size = ManagerImpWinDx9::kDynamicBufferSize;
    // Room for 10 vertices, 240 bytes. The first 6 take 144; 6 more would need 288, so the batch
    // is split and the new part begins with a discard. Each part holds 6 vertices, 2 triangles.
    buffer->writeCursor = size - 24 * 10;
    const std::size_t mark = null::call_log().size();
    s.begin(D3DPT_TRIANGLELIST);
    ASSERT_NE(s.lock(6), nullptr);  // fits behind the cursor
    ASSERT_NE(s.lock(6), nullptr);  // 12 do not: the first 6 are drawn
    s.end();
    EXPECT_EQ(callsFrom(mark, "DrawPrimitive("),
              (std::vector<std::string>{"DrawPrimitive(4, 0, 2)", "DrawPrimitive(4, 0, 2)"}));
    EXPECT_EQ(callsFrom(mark, "Lock(" + name),
              (std::vector<std::string>{lockLine(size - 240, 240, D3DLOCK_NOOVERWRITE),
                                        lockLine(0, size, D3DLOCK_DISCARD)}));
}

TEST_F(DynamicStreams, LongQuadListsAreDrawnInRunsOfTheIndexBuffersQuads) {
    DynamicStream& s = m->dynamicStream(0);
    buffer->writeCursor = 0;
    const std::size_t mark = null::call_log().size();
    s.begin(kPrimitiveQuadListStream);
    // 2052 vertices are 513 quads, one more than a run holds. The second run raises the base
    // vertex to 2048 and so can use the same indices for its single quad.
    ASSERT_NE(s.lock(2052), nullptr);
    s.end();
    EXPECT_EQ(callsFrom(mark, "DrawIndexedPrimitive("),
              (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 2048, 0, 1024)",
                                        "DrawIndexedPrimitive(4, 2048, 0, 4, 0, 2)"}));
    // An empty quad list draws nothing.
    const std::size_t again = null::call_log().size();
    s.begin(kPrimitiveQuadListStream);
    s.end();
    EXPECT_TRUE(callsFrom(again, "Draw").empty());
}

TEST_F(DynamicStreams, SubBatchesOfTypeZeroAreDrawnInOrder) {
    DynamicStream& s = m->dynamicStream(2);
    ASSERT_EQ(s.declaration()->stride(), 16u);
    const std::size_t mark = null::call_log().size();
    // With type 0 the stream has no primitive type of its own; each sub-batch names a type, a
    // first vertex and a vertex count. Vertices 4 and 5 as a strip make one line starting at 4.
    s.begin(0);
    ASSERT_NE(s.lock(6), nullptr);
    s.addSubBatch(D3DPT_LINELIST, 0, 4);
    s.addSubBatch(D3DPT_LINESTRIP, 4, 2);
    s.end();
    EXPECT_EQ(callsFrom(mark, "DrawPrimitive("),
              (std::vector<std::string>{"DrawPrimitive(2, 0, 2)", "DrawPrimitive(3, 4, 1)"}));
}

TEST_F(DynamicStreams, AFailedLockSkipsTheWriteAndTheDraw) {
    const std::size_t mark = null::call_log().size();
    // The failure is good for one Lock. Both checks below count from the same mark, so the single
    // line expected last belongs to the second quad.
    null::fail_next("Lock", D3DERR_INVALIDCALL);
    m->drawQuad(0, 0, 8, 8, 0xFFFFFFFFu, 0, 0, 1, 1);
    EXPECT_TRUE(callsFrom(mark, "Draw").empty());
    // The next quad draws.
    m->drawQuad(0, 0, 8, 8, 0xFFFFFFFFu, 0, 0, 1, 1);
    EXPECT_EQ(callsFrom(mark, "DrawPrimitive("), std::vector<std::string>{"DrawPrimitive(5, 0, 2)"});
}

TEST_F(DynamicStreams, DrawQuadWritesTheFourCornersInStripOrder) {
    buffer->writeCursor = 0;
    m->drawQuad(3, 4, 10, 20, 0x80FF0000u, 0.25f, 0.5f, 0.5f, 0.25f);
    const auto bytes = null::read_back(buffer->buffer());
    struct V {
        float x, y, z;
        std::uint32_t c;
        float u, v;
    } v[4];
    std::memcpy(v, bytes.data(), sizeof v);
    // Width, height and the texture extents are added to the top-left corner: 3 + 10 = 13, 4 + 20
    // = 24, 0.25 + 0.5 = 0.75 and 0.5 + 0.25 = 0.75.
    const float want[4][4] = {{3, 4, 0.25f, 0.5f}, {3, 24, 0.25f, 0.75f}, {13, 4, 0.75f, 0.5f}, {13, 24, 0.75f, 0.75f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].x, want[i][0]) << i;
        EXPECT_EQ(v[i].y, want[i][1]) << i;
        EXPECT_EQ(v[i].z, 0.5f) << i;
        EXPECT_EQ(v[i].c, 0x80FF0000u) << i;
        EXPECT_EQ(v[i].u, want[i][2]) << i;
        EXPECT_EQ(v[i].v, want[i][3]) << i;
    }
}

TEST_F(DynamicStreams, StandardDeclarationsHaveTheirStridesAndAreFoundByContent) {
    const std::pair<ManagerImpWinDx9::StandardDeclaration, std::uint32_t> standard[] = {
        {ManagerImpWinDx9::DeclPositionColour, 16},        {ManagerImpWinDx9::DeclPositionNormalTexture, 32},
        {ManagerImpWinDx9::DeclPositionTexture, 20},       {ManagerImpWinDx9::DeclPositionColourTexture, 24},
        {ManagerImpWinDx9::DeclPositionColourTexture2, 32}};
    for (const auto& [which, stride] : standard) {
        ASSERT_NE(m->standardDeclaration(which), nullptr);
        EXPECT_EQ(m->standardDeclaration(which)->stride(), stride) << which;
        EXPECT_NE(m->standardDeclaration(which)->d3d(), nullptr) << which;
    }
    // Mesh declarations 8u + 4c + 2s + t: 32 bytes, +8 second set, +4
    // colour, +8 skin, +24 tangent frame.
    const std::pair<std::uint32_t, std::uint32_t> mesh[] = {{0, 32}, {1, 56}, {2, 40}, {4, 36}, {8, 40}, {15, 76}};
    // Each bit of the index adds one part: 15 gives 32 + 8 + 4 + 8 + 24 = 76.
    for (const auto& [index, stride] : mesh) EXPECT_EQ(m->meshDeclaration(index)->stride(), stride) << index;
    // Skinning comes last: weights then indices.
    const VertexDeclaration* skinned = m->meshDeclaration(15);
    EXPECT_EQ(skinned->element(skinned->elementCount() - 2).usage, 1u);
    EXPECT_EQ(skinned->element(skinned->elementCount() - 1).usage, 2u);
    EXPECT_EQ(m->meshDeclaration(16), nullptr);

    VertexDeclaration same;
    same.addElement(1, 0, 0);
    same.addElement(5, 8, 0);
    same.addElement(0, 4, 0);
    // Found by comparing elements, as `same` is a separate object; a layout that matches none
    // gives null.
    EXPECT_EQ(m->findDeclaration(same), m->standardDeclaration(ManagerImpWinDx9::DeclPositionColourTexture));
    VertexDeclaration other;
    other.addElement(1, 0, 0);
    other.addElement(0, 4, 1);
    EXPECT_EQ(m->findDeclaration(other), nullptr);
}

TEST_F(DynamicStreams, RenderCommandsDriveTheFrameUnlessTheCallerDoes) {
    EXPECT_TRUE(m->hasRenderCommands());
    const std::size_t mark = null::call_log().size();
    zv::SubscriberList& list = IRender::list();
    list.begin(zv::SubscriberList::Forward);
    while (zv::EventBase* e = list.next()) static_cast<IRender*>(e)->render();
    list.end();
    std::vector<std::string> frame;
    for (std::size_t i = mark; i < null::call_log().size(); ++i) {
        const std::string& l = null::call_log()[i];
        if (l == "BeginScene" || l == "EndScene" || l == "Present") frame.push_back(l);
    }
    EXPECT_EQ(frame, (std::vector<std::string>{"BeginScene", "EndScene", "Present"}));
    // m and buffer must not be used from here on; the second manager is reached through own, and
    // TearDown ends it.
    Manager::term();

    ASSERT_TRUE(Manager::init(64, 64));
    ManagerImpWinDx9* own = ManagerImpWinDx9::instance();
    // The flag is set before init and initRender run, and no render commands exist after them.
    own->flags = ManagerImpWinDx9::kCallerDrivesFrame;
    initHw3dParam param;
    param.width = param.height = 64;
    param.colorFormat = 1;
    ASSERT_TRUE(own->init());
    ASSERT_TRUE(own->initRender(param));
    EXPECT_FALSE(own->hasRenderCommands());
}

}  // namespace
