// Immediate drawing on the null device: batches, buffer switching, the
// combiners, the states and the point-sprite ring.
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/state_cache.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

using namespace platform;
namespace null = platform::d3d9null;

namespace {

// Drives immediate drawing against the null device and checks the text of the calls it logs, since
// nothing is rasterised there. A test sets state, sends vertices through triangles() or the draw
// functions directly, then picks its calls out of the shared log with lines(), in the order they
// were made. The draw state and the state caches outlive a batch, so tests that count state calls
// reset the caches and clear the log first.
class DrawTest : public render_test::ImmediateDrawTest {
protected:
    // The texture, combiner and point-sprite mode are set through free functions and would carry
    // over into the next test, so they are put back before the base fixture goes down.
    void TearDown() override {
        DrawSetTexture(nullptr);
        DrawSetCombiner(2);
        DrawSetPointSpriteMode(false);
        ImmediateDrawTest::TearDown();
    }
    // rfind with position 0 is a starts-with test. The matches are copied, so a result stays valid
    // after the log is cleared.
    static std::vector<std::string> lines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : null::call_log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // The count is not rounded to a multiple of three, which lets a test leave a triangle
    // unfinished.
    static void triangles(int vertices) {
        DrawBegin(D3DPT_TRIANGLELIST);
        for (int i = 0; i < vertices; ++i) DrawVertex3f(static_cast<float>(i), 0.0f, 0.0f);
        DrawEnd();
    }
};

TEST_F(DrawTest, ABatchDrawsWholePrimitivesOnly) {
    // The alpha argument replaces the colour's top byte: 128 is 0x80, so 0xAB gives way to 0x80.
    DrawSetColorAlpha(128, 0xAB123456u);
    EXPECT_EQ(DrawGetColor(), 0x80123456u);
    triangles(7);
    // Seven vertices hold two whole triangles; the arguments are the primitive type, the start
    // vertex and the primitive count.
    EXPECT_EQ(lines("DrawPrimitive"), std::vector<std::string>{"DrawPrimitive(4, 0, 2)"});
    EXPECT_EQ(DrawGetWritePosition(), 7);  // the seventh vertex was copied
    EXPECT_EQ(DrawGetPrimitive(), kDrawNoPrimitive);
    // 0x142 is D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, which makes 24 bytes a vertex.
    EXPECT_EQ(null::count_calls("SetFVF(0x142)"), 1);
}

TEST_F(DrawTest, BatchesFillABufferThenSwitchWithADiscard) {
    // 3000 vertices of 24 bytes take 72000 bytes. Two batches share a buffer under NOOVERWRITE
    // (0x1000); the third moves to another one with DISCARD (0x2000). NOSYSLOCK (0x800) is set in
    // all three.
    for (int i = 0; i < 3; ++i) triangles(3000);
    const auto locks = lines("Lock(");
    ASSERT_EQ(locks.size(), 3u);
    EXPECT_NE(locks[0].find(", 0, 72000, 0x1800)"), std::string::npos) << locks[0];
    EXPECT_NE(locks[1].find(", 72000, 72000, 0x1800)"), std::string::npos) << locks[1];
    EXPECT_NE(locks[2].find(", 0, 72000, 0x2800)"), std::string::npos) << locks[2];
    // The text before the first comma names the buffer, so this shows that the third batch went to
    // a different one.
    EXPECT_NE(locks[0].substr(0, locks[0].find(',')), locks[2].substr(0, locks[2].find(',')));
    EXPECT_EQ(DrawGetBufferIndex(), 1);
    EXPECT_EQ(lines("DrawPrimitive"), (std::vector<std::string>{"DrawPrimitive(4, 0, 1000)", "DrawPrimitive(4, 3000, 1000)",
                                                                "DrawPrimitive(4, 0, 1000)"}));
}

TEST_F(DrawTest, RoomChecks) {
    DrawBegin(D3DPT_LINELIST);
    for (int i = 0; i < 10; ++i) DrawVertex3f(0, 0, 0);
    // DrawHasRoom wants the total to stay below the limit, while DrawEnsureRoom accepts a batch
    // that is exactly full. With 10 vertices pending, a request for the limit less 10 is refused
    // by the first but causes no flush in the second.
    EXPECT_TRUE(DrawHasRoom(kDrawBatchVertices - 11));
    EXPECT_FALSE(DrawHasRoom(kDrawBatchVertices - 10));
    DrawEnsureRoom(kDrawBatchVertices - 10);
    EXPECT_EQ(DrawGetCount(), 10);
    EXPECT_TRUE(lines("DrawPrimitive").empty());
    DrawEnsureRoom(kDrawBatchVertices - 9);
    EXPECT_EQ(DrawGetCount(), 0);
    EXPECT_EQ(lines("DrawPrimitive"), std::vector<std::string>{"DrawPrimitive(2, 0, 5)"});
    EXPECT_EQ(DrawGetPrimitive(), D3DPT_LINELIST);  // still open
}

TEST_F(DrawTest, CombinersWithAndWithoutATexture) {
    struct Case {
        std::int32_t combiner;
        bool texture;
        const char* colourOp;  // stage 0 COLOROP line, or null for no stage state at all
    };
    const Case cases[] = {
        {3, false, "SetTextureStageState(0, 1, 0x3)"},  // acts as 0: SELECTARG2
        {5, false, "SetTextureStageState(0, 1, 0x3)"},
        {3, true, "SetTextureStageState(0, 1, 0x5)"},
        {1, true, "SetTextureStageState(0, 1, 0x2)"},
        {4, true, nullptr},
    };
    RenderTexture_c* texture = RenderCreateTexture(4, 4, D3DFMT_A8R8G8B8, nullptr, D3DPOOL_MANAGED, 0, 1);
    ASSERT_NE(texture, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.combiner << (c.texture ? " with texture" : ""));
        // With the caches warm, a state equal to the previous case's would not reach the device:
        // the first two cases both expect 0x3. The log is cleared last so that the resets leave
        // nothing in it.
        GfxDeviceResetCache();
        RenderClearBindingCaches();
        null::call_log().clear();
        DrawSetTexture(c.texture ? texture : nullptr);
        DrawSetCombiner(c.combiner);
        triangles(3);
        if (!c.colourOp) {
            EXPECT_TRUE(lines("SetTextureStageState").empty());
            EXPECT_TRUE(lines("SetSamplerState").empty());
            EXPECT_TRUE(lines("SetTexture(").empty());
        } else {
            EXPECT_EQ(null::count_calls(c.colourOp), 1);
            EXPECT_EQ(lines("SetTexture(").size(), c.texture ? 1u : 0u);
        }
    }
    // Combiner 5 passed above without a texture, because the untextured path does not look at it;
    // with a texture it is fatal. Combiner 4 is accepted for batches but not for point sprites.
    DrawSetCombiner(5);
    DrawSetTexture(texture);
    EXPECT_DEATH(triangles(3), "Unhandled draw texture combiner type in DrawBuffer\\(\\)\\.");
    DrawSetCombiner(4);
    EXPECT_DEATH(DrawPointSprite(), "Unhandled draw texture combiner type in DrawPointSprite\\(\\)\\.");
    DrawSetTexture(nullptr);
    DrawVertex3f(0, 0, 0);
    DrawVertex3f(0, 0, 0);
    const DrawVertex_t two[2] = {};
    EXPECT_DEATH(DrawBuffer(static_cast<D3DPRIMITIVETYPE>(9), two, 2), "Unknown primitive type '9' in DrawBuffer\\(\\)");
    RenderReleaseObject(texture);
}

TEST_F(DrawTest, StatesAndScenes) {
    // 1.0 goes first because 0.5 becomes 127 (127.5 cut), the value already set, and would log
    // nothing.
    DrawSetAlphaRef(1.0f);  // the reset left 127
    DrawSetAlphaRef(0.5f);
    EXPECT_EQ(lines("SetRenderState(24"), (std::vector<std::string>{"SetRenderState(24, 0xff)", "SetRenderState(24, 0x7f)"}));
    null::call_log().clear();
    DrawEndScene();
    DrawEndScene();
    EXPECT_EQ(null::count_calls("EndScene"), 1);
    EXPECT_EQ(DrawGetPrimitive(), kDrawNoScene);
    DrawBeginScene();
    EXPECT_EQ(DrawGetPrimitive(), kDrawNoPrimitive);
}

TEST_F(DrawTest, PointSpritesCycleThroughTheRing) {
    DrawPointSprite();
    EXPECT_EQ(null::count_calls("SetFVF(0x62)"), 1);
    // Each pass asks for a whole buffer. The seventeenth lock must name the first one's buffer
    // again, so the ring has come round by then.
    for (int i = 0; i < 17; ++i) {
        DrawPointSpriteVertex_t* v = DrawPointSpriteLock(kDrawPointSpriteVertices);
        ASSERT_NE(v, nullptr) << i;
        v[0] = DrawPointSpriteVertex_t{1, 2, 3, 4, 0xFFFFFFFFu};
        DrawPointSpriteSubmit(kDrawPointSpriteVertices);
        EXPECT_EQ(DrawGetPointSpriteRing(), i % kDrawPointSpriteBuffers) << i;
    }
    // The first lock fits the first buffer; each later one moves on with a discard.
    const auto locks = lines("Lock(");
    ASSERT_EQ(locks.size(), 17u);
    EXPECT_NE(locks[0].find("0x1800)"), std::string::npos) << locks[0];
    EXPECT_NE(locks[16].find("0x2800)"), std::string::npos) << locks[16];
    EXPECT_EQ(locks[16].substr(0, locks[16].find(',')), locks[0].substr(0, locks[0].find(',')));
    EXPECT_EQ(null::count_calls("DrawPrimitive(1, 0, 4096)"), 17);
}

}  // namespace
