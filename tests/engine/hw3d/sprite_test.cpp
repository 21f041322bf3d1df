/*
 * Draws sprites through a manager on the null Direct3D 9 device and checks the vertices they leave
 * in the dynamic vertex buffer. Most tests fill a record, call one draw method and read the four
 * vertices back with lastQuad(), which sees the latest batch, so each draw is checked before the
 * next one is made. Expected corners and texture coordinates are literals or come from a rotation
 * computed in the test. Other tests cover the 2D matrix product, the primitive counters and a
 * manager bound to a device it did not create.
 */
#include "engine/hw3d/buffers.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/sprite.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

// Mirrors the byte layout of one sprite vertex, 24 bytes in all. lastQuad() copies raw buffer
// bytes over it, so the order and size of the fields must match what the sprite code writes.
struct SpriteVertexOut {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};

// Owns at most one test texture and reads vertices back from the manager's dynamic buffer.
class Sprites : public hw3d_test::StandaloneFrameTest {
protected:
    // The texture is released before the base teardown runs, so it never outlives what the base
    // takes down.
    void TearDown() override {
        texture.reset();
        StandaloneFrameTest::TearDown();
    }
    // The four vertices of the last strip, from its batch's start.
    std::vector<SpriteVertexOut> lastQuad() const {
        // start() serves as a byte offset into the copied buffer, and 4 x 24 = 96 bytes are taken
        // from there. A strip must already have been drawn, or the bytes mean nothing.
        VertexBufferDx* b = m->dynamicBuffer();
        const auto bytes = null::read_back(b->buffer());
        std::vector<SpriteVertexOut> v(4);
        std::memcpy(v.data(), bytes.data() + m->dynamicStream(0).start(), 4 * sizeof(SpriteVertexOut));
        return v;
    }
    // The fixture keeps ownership and the caller gets a plain pointer. A second call in the same
    // test destroys the first texture, so a record still pointing at it must not be drawn again.
    Texture* makeTexture(std::uint32_t w, std::uint32_t h) {
        texture = std::make_unique<TextureDx>();
        EXPECT_TRUE(texture->init(w, h, 1));
        // The size is set by hand after init(); the texel forms are expected to divide their
        // source rectangle by the texture's size.
        texture->width = w;
        texture->height = h;
        return texture.get();
    }
    std::unique_ptr<TextureDx> texture;
};

// Corners come in strip order: top left, bottom left, top right, bottom right, with y growing
// downwards. Positions get a tolerance for the rotation arithmetic, while the depth must be
// exactly 0.5.
void expectCorners(const std::vector<SpriteVertexOut>& v, const float want[4][2], const char* what) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(v[i].x, want[i][0], 1e-4f) << what << " corner " << i;
        EXPECT_NEAR(v[i].y, want[i][1], 1e-4f) << what << " corner " << i;
        EXPECT_EQ(v[i].z, 0.5f) << what;
    }
}

// Uses the same corner order as expectCorners, with a tolerance ten times tighter because the
// values lie around 0 to 1.
void expectUV(const std::vector<SpriteVertexOut>& v, const float want[4][2], const char* what) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(v[i].u, want[i][0], 1e-5f) << what << " corner " << i;
        EXPECT_NEAR(v[i].v, want[i][1], 1e-5f) << what << " corner " << i;
    }
}

TEST_F(Sprites, TexelFormTakesTheSourceRectangleOverTheTextureSize) {
    SpritePixelsRecord r;
    r.x = 10;
    r.y = 20;
    r.w = 64;
    r.h = 64;
    r.texture = makeTexture(256, 128);
    r.sourceX = 64;
    r.sourceY = 0;
    r.sourceW = 64;
    r.sourceH = 64;
    r.colour = 0x80402010u;  // bytes red 0x10, green 0x20, blue 0x40, alpha 0x80
    m->drawSpritePixels(r);
    const auto v = lastQuad();
    // On the 256 x 128 texture the block runs from u = 64/256 = 0.25 to 128/256 = 0.5, and from v
    // = 0 to 64/128 = 0.5.
    const float uv[4][2] = {{0.25f, 0}, {0.25f, 0.5f}, {0.5f, 0}, {0.5f, 0.5f}};
    expectUV(v, uv, "texel form");
    const float corners[4][2] = {{10, 20}, {10, 84}, {74, 20}, {74, 84}};
    expectCorners(v, corners, "texel form");
    // The record holds red in its lowest byte and the vertex holds blue there, so red and blue
    // change places: 0x80402010 becomes 0x80102040. Alpha and green stay where they are.
    for (const auto& c : v) EXPECT_EQ(c.colour, 0x80102040u);
    // Without a texture the whole (0, 0, 1, 1).
    r.texture = nullptr;
    // The source rectangle is still set in the record, but with no texture there is no size to
    // divide by and it must be ignored.
    m->drawSpritePixels(r);
    const float whole[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    expectUV(lastQuad(), whole, "no texture");
}

TEST_F(Sprites, RotatedSpritesTurnTheirCornersAboutTheCentre) {
    SpriteRecord r;
    r.x = 10;
    r.y = 10;
    r.w = 40;
    r.h = 20;
    // colour[3] keeps the record's default, which the expected 0xFFFF0000 below requires to be
    // 0xFF.
    r.colour[0] = 0xFF;
    r.colour[1] = r.colour[2] = 0;
    for (const float degrees : {0.0f, 30.0f, -90.0f}) {
        r.angle = degrees * 3.14159265f / 180.0f;
        m->drawSpriteRotated(r);
        const auto v = lastQuad();
        // Angle 0 is also compared with plain literals, so a mistake shared by the test's rotation
        // and the sprite code would still show.
        if (degrees == 0.0f) {
            const float axis[4][2] = {{10, 10}, {10, 30}, {50, 10}, {50, 30}};
            expectCorners(v, axis, "angle 0");
        }
        // The test's own rotation of the half extents about (30, 20).
        const double a = static_cast<double>(degrees) * 3.14159265358979 / 180.0;
        const double offsets[4][2] = {{-20, -10}, {-20, 10}, {20, -10}, {20, 10}};
        float want[4][2];
        // Traced for 30° and the first corner, offset (-20, -10): x = 30 - 17.32 + 5 = 17.68 and y
        // = 20 - 10 - 8.66 = 1.34.
        for (int i = 0; i < 4; ++i) {
            want[i][0] = static_cast<float>(30 + offsets[i][0] * std::cos(a) - offsets[i][1] * std::sin(a));
            want[i][1] = static_cast<float>(20 + offsets[i][0] * std::sin(a) + offsets[i][1] * std::cos(a));
        }
        expectCorners(v, want, "rotated");
        // The rotation moves the positions alone; each corner keeps the texture coordinate it has
        // at angle 0.
        const float whole[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        expectUV(v, whole, "rotated without texture");
        EXPECT_EQ(v[0].colour, 0xFFFF0000u);
    }
}

TEST_F(Sprites, RotatedUVTurnsTheTextureRectangleAboutItsCentre) {
    SpriteRecord r;
    r.x = 0;
    r.y = 0;
    r.w = 16;
    r.h = 16;
    r.texture = makeTexture(64, 64);
    r.u = 0.5f;
    r.v = 0.25f;
    r.du = 0.25f;
    r.dv = 0.5f;
    r.angle = 3.14159265f / 2;
    m->drawSpriteRotatedUV(r);
    const auto v = lastQuad();
    // Here the angle must leave the positions alone: the quad stays upright and the texture
    // rectangle turns inside it.
    const float corners[4][2] = {{0, 0}, {0, 16}, {16, 0}, {16, 16}};
    expectCorners(v, corners, "rotated uv");
    // Centre (0.625, 0.5); (ou, ov) → (ou·cos + ov·sin, −ou·sin + ov·cos) =
    // (ov, −ou) at 90°.
    const float uv[4][2] = {{0.625f - 0.25f, 0.5f + 0.125f},
                            {0.625f + 0.25f, 0.5f + 0.125f},
                            {0.625f - 0.25f, 0.5f - 0.125f},
                            {0.625f + 0.25f, 0.5f - 0.125f}};
    expectUV(v, uv, "rotated uv");
    // The texel form converts and does the same.
    SpritePixelsRecord p;
    // The same rectangle in texels of the 64 x 64 texture: 32/64 = 0.5, 16/64 = 0.25, 16/64 = 0.25
    // and 32/64 = 0.5. The expected coordinates can therefore be reused unchanged.
    p.w = p.h = 16;
    p.texture = r.texture;
    p.sourceX = 32;
    p.sourceY = 16;
    p.sourceW = 16;
    p.sourceH = 32;
    p.angle = r.angle;
    m->drawSpritePixelsRotatedUV(p);
    expectUV(lastQuad(), uv, "texel rotated uv");
}

TEST_F(Sprites, MultiplyMatrix2DAppliesTheRightOperandFirst) {
    // The first four elements are the 2 x 2 part and the last two the translation. The result is
    // the middle argument.
    const float translate[6] = {1, 0, 0, 1, 5, 7};
    const float scale[6] = {2, 0, 0, 3, 0, 0};
    float ts[6], st[6];
    multiplyMatrix2D(translate, ts, scale);  // scale, then translate
    multiplyMatrix2D(scale, st, translate);  // translate, then scale
    // Scaling first leaves the translation at (5, 7); translating first has it scaled too, to (2 x
    // 5, 3 x 7) = (10, 21). Small whole numbers are exact in float, so equality can be tested.
    const float wantTs[6] = {2, 0, 0, 3, 5, 7}, wantSt[6] = {2, 0, 0, 3, 10, 21};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ts[i], wantTs[i]) << i;
        EXPECT_EQ(st[i], wantSt[i]) << i;
    }
}

TEST_F(Sprites, DrawSpriteUsesWhiteVerticesAndTheAlphaWordAndDepthD0) {
    SpriteRecord r;
    r.w = r.h = 8;
    r.alpha = ManagerImpWinDx9::A2;
    // A colour that differs from white shows that drawSprite does not put the record colour into
    // the vertices, unlike drawSpriteRotated above.
    r.colour[0] = 10;
    m->drawSprite(r);
    for (const auto& c : lastQuad()) EXPECT_EQ(c.colour, 0xFFFFFFFFu);
    EXPECT_EQ(m->alphaWord(), ManagerImpWinDx9::A2);
    EXPECT_EQ(m->depthWord(), ManagerImpWinDx9::D0);
}

TEST_F(Sprites, PrepareStandard3DCountsOnTheThirdCounter) {
    EXPECT_TRUE(m->prepareStandard3D(nullptr, ManagerImpWinDx9::A0, ManagerImpWinDx9::D1));
    // drawCounter points at the counter that draws add to, so the quad below adds its two
    // triangles to counters[2] and leaves counters[0] at zero.
    EXPECT_EQ(m->drawCounter, &m->counters[2]);
    EXPECT_EQ(m->depthWord(), ManagerImpWinDx9::D1);
    m->drawQuad(0, 0, 4, 4, 0xFFFFFFFFu, 0, 0, 1, 1);
    EXPECT_EQ(m->counters[2], 2u);
    EXPECT_EQ(m->counters[0], 0u);
    // The choice of counter does not outlast the frame: once the next one has begun, draws count
    // on counters[0] again.
    m->endRender();
    m->present();
    m->beginRender();
    EXPECT_EQ(m->drawCounter, &m->counters[0]);
}

TEST(SpritesBound, AManagerBoundToTheLayersDeviceDrawsNoSpritesAndSaysSoOnce) {
    platform::IDirect3D9* d3d = nullptr;
    platform::IDirect3DDevice9* device = nullptr;
    hw3d_test::createNullDevice(d3d, device);
    ASSERT_TRUE(Manager::init_d3d9(d3d, device));
    // The capture and the call mark are taken after the binding, so messages and device calls made
    // while setting up are not counted.
    testing_support::LogCapture log;
    const std::size_t mark = null::call_log().size();
    SpriteRecord r;
    r.w = r.h = 4;
    ManagerImpWinDx9::instance()->drawSprite(r);
    // The free function goes the same way: nothing drawn, nothing said again.
    Manager::drawSprite(0, 0, 4, 4, nullptr, 0xFFFFFFFFu, 0, 0, 0, 1, 1);
    ManagerImpWinDx9::instance()->drawSpritePixelsRotatedUV(SpritePixelsRecord{});
    // rfind with position 0 tests for a prefix, so a call whose name starts with "Draw" fails the
    // test; other device calls are allowed.
    for (std::size_t i = mark; i < null::call_log().size(); ++i)
        EXPECT_NE(null::call_log()[i].rfind("Draw", 0), 0u) << null::call_log()[i];
    // Three refused draws through different entry points share one message.
    EXPECT_EQ(log.records.size(), 1u);
    // The manager is ended while the test still holds its own references to the device and the
    // interface, which it then gives back itself.
    Manager::term();
    device->Release();
    d3d->Release();
}

}  // namespace
