// Particle drawing on the null device: the vertices the kinds write into the
// ring, the batches and locks in the device's call log, the shader constants
// in the constant cache, and the draw order of emitters.
#include "engine/qvt/particles/particle_render.h"

#include "engine/hw3d/shaders_manager.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_modifiers.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/particles/perlin.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_resources.h"
#include "tests/engine/qvt/particles/plain_particle.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The 24-byte vertex of the quad, triangle and ribbon buffers: three floats, a packed 32-bit
// colour and two texture coordinates, with no padding. The helpers cast locked buffer memory
// straight to this type, so the order and sizes must match what the renderer writes. The lock of
// 98304 bytes in BatchesOfTheRing is 4096 of these.
struct PrtVertex {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};

// The 20-byte vertex of the point sprite buffer, read by the same kind of cast. It holds one
// 16-bit size and no texture coordinates.
struct PrtSprite {
    float x, y, z;
    std::int16_t size;
    // Spells out the two bytes that put the colour at offset 16.
    std::int16_t unused;
    std::uint32_t colour;
};

// Keeps one registered declaration, one emitter and an open begin/end pair ready for each test. A
// test body only has to adjust the declaration, add particles and call ParticlesRenderEmitter,
// then look at the buffers, the call log or the constant cache.
class ParticleRenderTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(start(640, 480, true));
        DrawCreateBuffers();
        savedPicmip_ = g_r_picmip;
        g_r_picmip = 1;
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleSinCos_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
        declaration_ = ParticleDeclaration_New();
        std::strcpy(declaration_->name, "drawn");
        ASSERT_TRUE(ParticleDeclaration_Register(declaration_));
        declaration_->layer = 0x2;
        emitter_ = Emitter_t::Create();
        ParticleEffect_SetDeclaration(emitter_, declaration_);
        ParticleEffect_SetLayerMask(emitter_, 2);
        // The ring positions live in shared render state and move on with each draw. Starting them
        // at 0 is what lets the tests read the first batch at vertex 0 and the following ones at
        // 4096 and 8192.
        ParticleRenderState().quadRingPos = ParticleRenderState().triangleRingPos = 0;
        ParticlesRenderBegin();
        ParticlesSetViewMatrix(nullptr);
        ParticlesSetProjectionMatrix(nullptr);
        ParticlesSetFog(nullptr);
        // The emitter's own mask was set to 2 above; the two masks must share a bit or
        // ParticlesRenderEmitter draws nothing.
        ParticlesSetRenderLayerMask(2);
        // Drops the calls logged during the setup, so that searches and counts see just what the
        // test itself causes.
        calls().clear();
    }
    // Undoes SetUp in reverse: the open render pass is ended while the particle module is still
    // up, and the draw buffers go before the device under them.
    void TearDown() override {
        ParticlesRenderEnd();
        ModuleParticles_c::Instance()->Shutdown();
        ModuleSinCos_c::Instance()->Shutdown();
        ModuleConsole_c::Instance()->Shutdown();
        g_r_picmip = savedPicmip_;
        DrawReleaseBuffers();
        RenderTest::TearDown();
    }
    Particle_t* Add(float x, float y, float z) {
        return particles_test::AddPlainParticle(emitter_, declaration_, x, y, z);
    }
    // The vertices the last quad or triangle draw wrote at the ring's start.
    static std::vector<PrtVertex> Written(bool quads, std::int32_t first, std::int32_t n) {
        // Quads and triangles have separate buffers and ring positions, so the caller must say
        // which kind it drew; first and n count vertices, not bytes.
        RenderVertexBuffer_c* vb = quads ? g_particleManager->quadVertices : g_particleManager->triangleVertices;
        const auto* v = static_cast<const PrtVertex*>(vb->Lock(first, n, platform::D3DLOCK_READONLY));
        // The vertices are copied out while the lock is held, because the pointer must not be used
        // after Unlock.
        std::vector<PrtVertex> out(v, v + n);
        vb->Unlock();
        return out;
    }
    // The vertices of the last "DrawPrimitive(<type>, start, n)" from the
    // buffer it drew (n vertices of a point list, n + 2 of a strip).
    template <class V>
    static std::vector<V> LastDrawn(int type, RenderVertexBuffer_c* vb) {
        // The number is the Direct3D primitive type: 1 is a point list, 5 a triangle strip.
        const std::string head = "DrawPrimitive(" + std::to_string(type) + ", ";
        unsigned start = 0, n = 0;
        bool seen = false;
        // The loop runs to the end of the log without a break, so a later matching call overwrites
        // an earlier one and the last draw wins.
        for (const std::string& l : calls())
            if (l.rfind(head, 0) == 0) seen = std::sscanf(l.c_str() + head.size(), "%u, %u", &start, &n) == 2;
        EXPECT_TRUE(seen) << head;
        // EXPECT_TRUE does not stop the test, so a missing draw gives an empty vector here;
        // callers assert the size before they index into it.
        if (!seen || vb == nullptr) return {};
        // The log gives primitives, not vertices. A strip of 2 triangles has 2 + 2 = 4 vertices,
        // while a point list has one vertex for each point.
        const unsigned count = type == 5 ? n + 2 : n;
        const auto* v = static_cast<const V*>(vb->Lock(start, count, platform::D3DLOCK_READONLY));
        std::vector<V> out(v, v + count);
        vb->Unlock();
        return out;
    }
    // Finds indexed draws, which quads and triangles use. Ribbons and point sprites go through
    // DrawPrimitive and are looked up with find or LastDrawn instead.
    static std::vector<std::string> Draws() {
        std::vector<std::string> out;
        for (const std::string& l : calls())
            if (l.rfind("DrawIndexedPrimitive(", 0) == 0) out.push_back(l);
        return out;
    }
    // Points at the x of vertex constant r inside the cache, so indices 0 to 3 give x, y, z and w.
    // The downcast needs the running shader manager to be the D3D9 one.
    static const float* Register(std::uint32_t r) {
        auto* cache = static_cast<hw3d2::ShadersManagerD3D9*>(hw3d2::ShadersManager::instance());
        return &cache->cached(hw3d2::ShadersManager::kVertexBlock, r).x;
    }

    Effect_t* declaration_ = nullptr;
    Emitter_t* emitter_ = nullptr;
    std::int32_t savedPicmip_ = 0;
};

TEST_F(ParticleRenderTest, QuadCornersAndCells) {
    Add(1.0f, 2.0f, 10.0f);
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    ASSERT_EQ(Draws().size(), 1u);
    const std::vector<PrtVertex> v = Written(true, 0, 4);
    // One over the square root of 2: a corner 1.0 from the centre along the diagonal lies this far
    // away on each axis.
    const float k = 0.70710677f;
    EXPECT_FLOAT_EQ(v[0].x, 1.0f - k);
    EXPECT_FLOAT_EQ(v[0].y, 2.0f - k);
    EXPECT_EQ(v[0].u, 1.0f);
    EXPECT_EQ(v[0].v, 1.0f);
    EXPECT_FLOAT_EQ(v[2].x, 1.0f + k);
    EXPECT_FLOAT_EQ(v[2].y, 2.0f + k);
    EXPECT_EQ(v[2].u, 0.0f);
    EXPECT_EQ(v[2].v, 0.0f);
    EXPECT_EQ(v[1].z, 10.0f);
    EXPECT_NEAR(std::hypot(v[2].x - 1.0f, v[2].y - 2.0f), 1.0f, 1e-6) << "corners 1.0 from the centre";
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);

    // A grid of 4 per side: frame 5 is cell (1, 1).
    declaration_->layer |= 0x40;
    declaration_->framesDim = 4;
    // The emitter holds a single particle, so the index in particleHead leads to the one added
    // above.
    g_particleManager->particles[emitter_->particleHead].frame = 5;
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    // Even a single quad uses up a whole block of 4096 vertices, so the second draw starts there.
    // Frame 5 of 4 per side is column 5 % 4 = 1 and row 5 / 4 = 1, a cell from 0.25 to 0.5; vertex
    // 2 holds its low corner and vertex 0 its high one.
    const std::vector<PrtVertex> cell = Written(true, 4096, 4);
    EXPECT_EQ(cell[2].u, 0.25f);
    EXPECT_EQ(cell[2].v, 0.25f);
    EXPECT_EQ(cell[0].u, 0.5f);
    // No frames per side with a frame flag: one cell.
    declaration_->framesDim = 0;
    // The frame flag 0x40 is still set, so this draw takes the grid path with a zero side; u = 1
    // at vertex 0 shows the cell spanning the full texture.
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    EXPECT_EQ(Written(true, 8192, 4)[0].u, 1.0f);
}

// An equilateral triangle with corners 2.0 from its centre has an inscribed circle of radius 1.0,
// the distance at which a quad of the same size has its corners. The texture coordinates therefore
// run past 0..1 on both sides, from -0.5 to 1.5 around the middle 0.5.
TEST_F(ParticleRenderTest, TrianglesCircumscribeTheirSize) {
    declaration_->type = 1;
    Add(0.0f, 0.0f, 5.0f);
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    const std::vector<PrtVertex> v = Written(false, 0, 3);
    for (const PrtVertex& c : v) EXPECT_NEAR(std::hypot(c.x, c.y), 2.0f, 1e-3) << "corners 2.0 from the centre";
    EXPECT_EQ(v[0].u, -0.5f);
    EXPECT_EQ(v[1].u, 0.5f);
    EXPECT_EQ(v[2].u, 1.5f);
}

TEST_F(ParticleRenderTest, BatchesOfTheRing) {
    for (int i = 0; i < 1025; ++i) Add(static_cast<float>(i), 0.0f, 10.0f);
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    std::vector<std::string> d = Draws();
    ASSERT_EQ(d.size(), 2u);
    // The arguments are type, base vertex, lowest index, vertex count, first index and triangle
    // count: 1024 quads make 4096 vertices and 2048 triangles.
    EXPECT_EQ(d[0], "DrawIndexedPrimitive(4, 0, 0, 4096, 0, 2048)") << "1024 quads fill one batch";
    EXPECT_EQ(d[1], "DrawIndexedPrimitive(4, 4096, 0, 4, 0, 2)") << "the 1025th opens the next block";
    // Two blocks of 4096 are used up, although the second holds only 4 vertices.
    EXPECT_EQ(ParticleRenderState().quadRingPos, 8192);
    EXPECT_EQ(g_particleManager->drawnParticles, 1025);

    // At capacity the ring restarts at 0 with a discarding lock.
    ParticleRenderState().quadRingPos = 4 * g_particleManager->maxParticles;
    calls().clear();
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    const int lock = find("Lock(");
    ASSERT_GE(lock, 0);
    // The lock starts at offset 0 and covers 4096 vertices of 24 bytes, which is 98304. The flags
    // 0x2800 are D3DLOCK_DISCARD (0x2000) and D3DLOCK_NOSYSLOCK (0x800); discarding lets the ring
    // start over without waiting for draws that still use the old contents.
    EXPECT_NE(calls()[static_cast<std::size_t>(lock)].find(", 0, 98304, 0x2800)"), std::string::npos)
        << calls()[static_cast<std::size_t>(lock)];
    EXPECT_EQ(Draws()[0], "DrawIndexedPrimitive(4, 0, 0, 4096, 0, 2048)");

    // Triangles: 1364 fill one batch.
    ParticleEffect_ReleaseGroups(emitter_, true);
    declaration_->type = 1;
    for (int i = 0; i < 1365; ++i) Add(static_cast<float>(i), 0.0f, 10.0f);
    calls().clear();
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    d = Draws();
    ASSERT_EQ(d.size(), 2u);
    // 1364 triangles take 4092 vertices. The next batch still starts at 4096, so the last four
    // vertices of the block stay unused.
    EXPECT_EQ(d[0], "DrawIndexedPrimitive(4, 0, 0, 4092, 0, 1364)");
    EXPECT_EQ(d[1], "DrawIndexedPrimitive(4, 4096, 0, 3, 0, 1)");
}

// The fog factor is linear in the squared distance: c9 holds slope, offset, lower and upper bound.
// For 999 to 1000 the slope is -1 / (1000² - 999²) = -1/1999 and the offset 1000000/1999, about
// 500.25, which gives 1 at 999 and 0 at 1000. These large terms cancel, hence the tolerance of
// 1e-3.
TEST_F(ParticleRenderTest, FogFadesBySquaredDistance) {
    FogParams_t fog;
    fog.mode = 1;
    fog.nearDistance = 999.0f;
    fog.farDistance = 1000.0f;
    fog.limit = 0.0f;
    ParticlesSetFog(&fog);
    ParticlesSetShaderConstants(0.0f, false, true, false, false);
    const float* c9 = Register(9);
    const auto factor = [c9](float d) { return std::clamp(c9[0] * d * d + c9[1], c9[2], c9[3]); };
    EXPECT_NEAR(factor(999.0f), 1.0f, 1e-3);
    EXPECT_NEAR(factor(1000.0f), 0.0f, 1e-3);
    EXPECT_EQ(factor(2000.0f), 0.0f);

    // Mode 4 and null mean no fog: (0, 0, 1, 1).
    for (const bool null : {false, true}) {
        fog.mode = 4;
        ParticlesSetFog(null ? nullptr : &fog);
        EXPECT_EQ(ParticleRenderState().fog.mode, 0u);
        ParticlesSetShaderConstants(0.0f, false, true, false, false);
        // With slope and offset 0 the sum is 0 at any distance, and the lower bound of 1 lifts it
        // to 1, so nothing fades.
        EXPECT_EQ(Register(9)[0], 0.0f);
        EXPECT_EQ(Register(9)[1], 0.0f);
        EXPECT_EQ(Register(9)[2], 1.0f);
    }
    // A blend onto the source alpha asks for no fog.
    ParticlesSetFog(&(fog.mode = 1, fog));
    // 5 is source alpha as the destination factor. With the fog set above, the offset would be
    // about 500.25 if this draw used it.
    declaration_->blend[2] = 5;
    Add(0, 0, 10);
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    EXPECT_EQ(Register(9)[1], 0.0f);
}

TEST_F(ParticleRenderTest, TheEndClearsTheLayerMask) {
    Add(0, 0, 10);
    // Ends the pass SetUp opened and begins another, so the End in TearDown still has its Begin.
    ParticlesRenderEnd();
    ParticlesRenderBegin();
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    EXPECT_TRUE(Draws().empty()) << "no layer mask: nothing draws";
    ParticlesSetRenderLayerMask(1);
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    EXPECT_TRUE(Draws().empty()) << "the emitter's mask shares no bit";
    ParticlesSetRenderLayerMask(2);
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    // The same emitter now draws, so the two empty results came from the mask and not from a lack
    // of particles.
    EXPECT_EQ(Draws().size(), 1u);
}

TEST_F(ParticleRenderTest, AGlyphStripIsCentredOnItsPoint) {
    declaration_->layer |= 0x1000;
    declaration_->framesDim = 16;
    declaration_->letterSpacing = 0.1f;
    declaration_->emissionRate = 0.0f;
    ParticleRenderState().aspect = 1.0f;
    g_r_aspect = 1.0f;
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, 0.25f, 0.0f, 0.5f);
    ParticleEffect_SetTransform(emitter_, &at);
    ParticleSpawnText(emitter_, "12-");
    ASSERT_EQ(emitter_->particleCount, 3);
    EXPECT_FLOAT_EQ(emitter_->textWidth, 3.0f + 2 * 0.1f);
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    // Three glyphs of 4 vertices, 1.0 wide and 1.1 apart, make 3.2 in all and so reach 1.6 to
    // either side of x = 0.25. Within a glyph, vertex 0 is on the left with the low u and vertex 1
    // on the right, unlike the camera-facing quads, where vertex 0 has u = 1.
    const std::vector<PrtVertex> v = Written(true, 0, 12);
    EXPECT_FLOAT_EQ(v[0].x, 0.25f - 1.6f) << "the first glyph's left edge";
    EXPECT_FLOAT_EQ(v[9].x, 0.25f + 1.6f) << "the last glyph's right edge";
    EXPECT_FLOAT_EQ(v[4].x, 0.25f - 1.6f + 1.1f);
    EXPECT_EQ(v[0].u, 0.0f);
    EXPECT_EQ(v[5].u, 2.0f / 16.0f) << "'2' is frame 1";
    EXPECT_EQ(v[8].u, 10.0f / 16.0f) << "'-' is frame 10";
}

TEST_F(ParticleRenderTest, PointSpriteCopies) {
    declaration_->type = 2;
    Add(0, 0, 10);
    struct Row {
        float boost;
        std::int32_t drawn;
    };
    // renderBoost is the number of copies drawn for each particle: 0 draws none, and 300 is held
    // to 256. drawnParticles counts copies and adds up over draws, so it is zeroed for every row.
    for (const Row r : {Row{0.0f, 0}, Row{3.0f, 3}, Row{300.0f, 256}}) {
        declaration_->renderBoost = r.boost;
        g_particleManager->drawnParticles = 0;
        ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
        EXPECT_EQ(g_particleManager->drawnParticles, r.drawn) << r.boost;
    }
    // Jitter 0 stacks the copies on the particle; any other jitter spreads
    // them inside the jitter box, the same way every frame.
    declaration_->renderBoost = 4.0f;
    // The ring index is asked for at each call, after the draw, so the lambda reads the buffer the
    // latest sprites went into.
    const auto sprites = [] { return LastDrawn<PrtSprite>(1, DrawGetPointSpriteBuffer(DrawGetPointSpriteRing())); };
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    std::vector<PrtSprite> stacked = sprites();
    ASSERT_EQ(stacked.size(), 4u);
    for (const PrtSprite& c : stacked) {
        EXPECT_EQ(c.x, 0.0f);
        EXPECT_EQ(c.y, 0.0f);
        EXPECT_EQ(c.z, 10.0f);
        EXPECT_EQ(c.size, 512);
        EXPECT_EQ(c.colour, 0xFFFFFFFFu);
    }
    declaration_->renderPosJitter = 0.5f;
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    const std::vector<PrtSprite> spread = sprites();
    ASSERT_EQ(spread.size(), 4u);
    for (const PrtSprite& c : spread) {
        EXPECT_LE(std::abs(c.x), 0.5f);
        EXPECT_LE(std::abs(c.z - 10.0f), 0.5f);
    }
    EXPECT_NE(spread[0].x, spread[1].x) << "the copies spread";
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    const std::vector<PrtSprite> again = sprites();
    ASSERT_EQ(again.size(), 4u);
    // Exact equality is meant: the offsets must be repeatable from one draw to the next, not
    // merely close.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(again[i].y, spread[i].y) << "no flicker: " << i;
    declaration_->renderPosJitter = 0.0f;

    // 129 copies of 32 particles need more than one lock: every write stays
    // inside one (ASan watches the buffers).
    for (int i = 0; i < 31; ++i) Add(static_cast<float>(i), 0, 10);
    // With the particle added at the start there are 32, so 200 copies each make 6400 vertices, or
    // 128000 bytes.
    declaration_->renderBoost = 200.0f;
    g_particleManager->drawnParticles = 0;
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    EXPECT_EQ(g_particleManager->drawnParticles, 32 * 200);
}

TEST_F(ParticleRenderTest, LightningRibbons) {
    declaration_->type = 3;
    declaration_->lightningSegments = 1;
    declaration_->lightningWidth = 0.5f;
    declaration_->lightningScale = 2.0f;
    // Walked from the highest bit down: allocate the last one first.
    Add(0, 2, 10);
    Add(0, 1, 10);
    Add(0, 0, 10);
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    EXPECT_EQ(g_particleManager->drawnParticles, 2) << "the start particle adds nothing";
    const int strip = find("DrawPrimitive(5, ");
    ASSERT_GE(strip, 0);
    // The first DrawPrimitive of any type is the strip itself, so no other unindexed draw came
    // before it.
    EXPECT_EQ(strip, find("DrawPrimitive(")) << "one triangle strip";
    EXPECT_NE(calls()[static_cast<std::size_t>(strip)].find(", 2)"), std::string::npos) << "four vertices, two triangles";
    // Across the segment: x = -width/2 and +width/2; along it v = the
    // ribbon's length so far x scale.
    const std::vector<PrtVertex> rib = LastDrawn<PrtVertex>(5, DrawGetBatchBuffer(DrawGetBufferIndex()));
    ASSERT_EQ(rib.size(), 4u);
    // Columns are x, y, u and v. The walk starts at y = 0, which only sets where the length
    // begins. The point y = 1 is 1 along the ribbon, so v = 1 x 2 = 2; y = 2 gives 4. Half the
    // width of 0.5 puts the edges at x = -0.25 and 0.25.
    const float want[4][5] = {{-0.25f, 1, 0, 2}, {0.25f, 1, 1, 2}, {-0.25f, 2, 0, 4}, {0.25f, 2, 1, 4}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(rib[i].x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(rib[i].y, want[i][1]) << i;
        EXPECT_EQ(rib[i].z, 10.0f) << i;
        EXPECT_EQ(rib[i].u, want[i][2]) << i;
        EXPECT_FLOAT_EQ(rib[i].v, want[i][3]) << i;
        EXPECT_EQ(rib[i].colour, 0xFFFFFFFFu) << i;
    }

    // Two ribbons take the points in turn from the same start: ribbon 0 gets
    // y = 1 and 3 (a strip of two triangles), ribbon 1 only y = 2 (too short
    // to draw).
    ParticleEffect_ReleaseGroups(emitter_, true);
    for (int i = 3; i >= 0; --i) Add(0, static_cast<float>(i), 10);
    declaration_->lightningSegments = 2;
    g_particleManager->drawnParticles = 0;
    calls().clear();
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    // Counts each point after the start, including the one in the ribbon that is too short to
    // draw.
    EXPECT_EQ(g_particleManager->drawnParticles, 3);
    ASSERT_GE(find("DrawPrimitive(5, "), 0);
    EXPECT_NE(calls()[static_cast<std::size_t>(find("DrawPrimitive(5, "))].find(", 2)"), std::string::npos);
    // The search goes on just past the first strip; -1 means there is no second.
    EXPECT_EQ(find("DrawPrimitive(5, ", find("DrawPrimitive(5, ") + 1), -1) << "one ribbon drawn";
    declaration_->lightningSegments = 1;

    // A step of 1 keeps every second particle as a ribbon point.
    ParticleEffect_ReleaseGroups(emitter_, true);
    // The last allocated particle, y = 6, is the start. The walk then skips 5, 3 and 1 and keeps
    // 4, 2 and 0, which makes three points.
    for (int i = 0; i < 7; ++i) Add(0, static_cast<float>(i), 10);
    declaration_->lightningStep = 1.0f;
    declaration_->lightningMinStep = declaration_->lightningMaxStep = 1.0f;
    g_particleManager->drawnParticles = 0;
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    EXPECT_EQ(g_particleManager->drawnParticles, 3) << "start, skip, point, skip, point, skip, point";

    // Segments outside 1..4 are held there (a declared effect starts at 0).
    declaration_->lightningStep = 0.0f;
    for (std::int32_t segments : {0, 9}) {
        declaration_->lightningSegments = segments;
        g_particleManager->drawnParticles = 0;
        ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
        // Seven particles give six points after the start, however they are shared out: one ribbon
        // for 0 and four for 9 both count 6.
        EXPECT_EQ(g_particleManager->drawnParticles, 6) << segments;
    }
}

TEST_F(ParticleRenderTest, AxisQuadsLieInTheirPlane) {
    declaration_->type = 4;
    declaration_->axisType = 1;
    Add(0, 0, 0);
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    const std::vector<PrtVertex> v = Written(true, 0, 4);
    for (const PrtVertex& c : v) EXPECT_NEAR(c.y, 0.0f, 1e-6) << "flat: y stays";
    // Two offsets of 0.7071 at right angles come to 1.0, the same corner distance as for a
    // camera-facing quad, here measured in x and z.
    EXPECT_NEAR(std::hypot(v[0].x, v[0].z), 0.70710677f * std::sqrt(2.0f), 1e-5);
}

// The comparison gives -1 when its first argument draws first, 1 when the second does and 0 for a
// tie. drawOrder decides before height, and height is _42, the y translation of the placement.
TEST_F(ParticleRenderTest, EmitterOrder) {
    Emitter_t* a = Emitter_t::Create();
    Emitter_t* b = Emitter_t::Create();
    a->placement._42 = 1.0f;
    b->placement._42 = 5.0f;
    EXPECT_EQ(ParticlesCompareEmitters(a, b), 1) << "equal keys: the higher draws first";
    EXPECT_EQ(ParticlesCompareEmitters(b, a), -1);
    a->drawOrder = -1;
    EXPECT_EQ(ParticlesCompareEmitters(a, b), -1) << "a smaller key always first";
    b->placement._42 = 1.0f;
    a->drawOrder = 0;
    EXPECT_EQ(ParticlesCompareEmitters(a, b), 0);
}

using ParticleRenderDeathTest = ParticleRenderTest;

// googletest runs suites whose names end in DeathTest before the others, which is why this test
// goes under the alias of the fixture.
TEST_F(ParticleRenderDeathTest, AnUnknownAxisEndsTheApplication) {
    declaration_->type = 4;
    declaration_->axisType = 7;
    Add(0, 0, 0);
    // The statement runs in a child process that must exit with this text on its error output. The
    // state of the parent is untouched, so TearDown runs as usual.
    EXPECT_DEATH(ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu), "I don't know how to render this");
}

// Decaling reads a lockable A8R8G8B8 texture of the device: a 2 x 2 decal
// over the square (-1, -1)..(1, 1) of the z = 0 plane, its columns running
// down y from 1 and its rows along x from -1.
class DecalingTest : public ParticleRenderTest {
protected:
    void SetUp() override {
        ParticleRenderTest::SetUp();
        // Rows top to bottom: (dark, light) then (red, blue).
        const std::uint32_t texels[4] = {0xFF101010u, 0xFFF0F0F0u, 0x80FF0000u, 0xFF0000FFu};
        texture_ = new RenderTexture_c(2, 2, platform::D3DFMT_A8R8G8B8, 1,
                                       reinterpret_cast<const std::uint8_t*>(texels), platform::D3DPOOL_MANAGED, 0);
        record_.typeId = 32;
        const float words[8] = {0, 0, 0, 1, 1, 0, 0, 0};
        // Copies the bits of the floats into the first eight words. Words 8 and 9 are integers,
        // which Run fills in for each call.
        std::memcpy(record_.words, words, sizeof words);
        record_.texture = texture_;
    }
    // The texture belongs to the device, so it is released before the base class takes the device
    // down.
    void TearDown() override {
        RenderReleaseObject(texture_);
        ParticleRenderTest::TearDown();
    }
    // Grey 0.5 matches no channel of the four texels, so a colour still at 0.5 proves that the
    // particle was left alone. The alpha of 0.3 is no whole number of 255ths, so quantising it
    // shows.
    Particle_t* At(float x, float y) {
        Particle_t* p = Add(x, y, 0);
        p->colour[0] = p->colour[1] = p->colour[2] = 0.5f;
        p->colour[3] = 0.3f;
        return p;
    }
    // Applies the update to one particle directly, without stepping the emitter. The mode and
    // threshold are stored as integers, not as float bits.
    void Run(Particle_t* p, std::int32_t mode, std::int32_t threshold) {
        record_.words[8] = static_cast<std::uint32_t>(mode);
        record_.words[9] = static_cast<std::uint32_t>(threshold);
        ParticleUpdateTypeById(32)->Apply(p, &record_);
    }
    RenderTexture_c* texture_ = nullptr;
    Update_t record_;
};

TEST_F(DecalingTest, TheTexelUnderTheParticleColoursIt) {
    // (-0.5, 0.5) is u 0.25, v 0.25: column 0, row 0 (dark, lum 16).
    Particle_t* p = At(-0.5f, 0.5f);
    Run(p, 0, 0);
    EXPECT_FLOAT_EQ(p->colour[0], 16 * 0.0039215689f);
    // 0.3 x 255 = 76.5 goes up to 77, and 77/255 is about 0.302. The texel's own alpha of 255 is
    // not taken over.
    EXPECT_FLOAT_EQ(p->colour[3], 77 * 0.0039215689f) << "the alpha survives, quantised to 8 bits";

    // Mode 1 keeps the colour where the texel is darker than the threshold.
    Particle_t* dark = At(-0.5f, 0.5f);
    Run(dark, 1, 100);
    EXPECT_EQ(dark->colour[0], 0.5f);
    // y = -0.5 gives u = (1 + 0.5) / 2 = 0.75, column 1, and x = -0.5 gives v = 0.25, row 0: the
    // light texel. Its 240 is not below the threshold of 100, so the colour is replaced.
    Particle_t* light = At(-0.5f, -0.5f);
    Run(light, 1, 100);
    EXPECT_FLOAT_EQ(light->colour[0], 240 * 0.0039215689f);

    // Mode 2 by one draw of the process generator: 257 is above every draw.
    Particle_t* never = At(0.5f, -0.5f);
    Run(never, 2, 257);
    EXPECT_EQ(never->colour[0], 0.5f);
    // A threshold of 0 is below no draw, so the colour is taken whatever the generator gives.
    // Testing the two extremes keeps the random mode predictable.
    Particle_t* always = At(0.5f, -0.5f);
    Run(always, 2, 0);
    EXPECT_EQ(always->colour[2], 1.0f) << "row 1, column 1: blue";

    // Outside [0, 1) nothing changes, the right edge included.
    for (const float x : {-1.5f, 1.0f, 3.0f}) {
        // v is (x + 1) / 2, so the three positions give -0.25, 1.0 and 2.0, while y = 0.5 keeps u
        // inside at 0.25. A v of exactly 1.0 would be row 2 of a texture with rows 0 and 1.
        Particle_t* out = At(x, 0.5f);
        Run(out, 0, 0);
        EXPECT_EQ(out->colour[0], 0.5f) << x;
    }
}

TEST_F(DecalingTest, AFailedLockIsReportedAndReadsNothing) {
    Particle_t* p = At(-0.5f, 0.5f);
    // Makes the next LockRect fail, so it is set after the particle is ready and right before Run.
    // Clearing the log below ensures that the message found comes from this run.
    platform::d3d9null::fail_next("LockRect", platform::D3DERR_INVALIDCALL);
    log.records.clear();
    Run(p, 0, 0);
    EXPECT_EQ(p->colour[0], 0.5f) << "the particle stays as it was";
    bool reported = false;
    for (const auto& r : log.records) reported |= r.text.find(u"pexec(588)") != std::u16string::npos;
    EXPECT_TRUE(reported);
    EXPECT_EQ(find("UnlockRect"), -1) << "nothing locked, nothing unlocked";
}

}  // namespace
