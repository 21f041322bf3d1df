/*
 * Draws 2D sprites as four-vertex strips, from records that give the texture rectangle either in
 * texture coordinates or in texels. A draw call first checks that the immediate-drawing objects
 * exist, then sets the alpha and depth words, applies a material and sends the quad through
 * dynamic stream 0. Upright sprites end in drawQuad(), rotated ones in drawStrip(); rotation turns
 * either the corners on screen or the texture coordinates. The texel form is converted to texture
 * coordinates and then takes the same route. prepareStandard3D() only sets up state and a
 * material, and leaves the drawing to its caller.
 */
#include "engine/hw3d/sprite.h"

#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"

#include <cmath>
#include <cstring>

namespace hw3d {

using namespace platform;

namespace {

// The layout must match the declaration stream 0 was initialised with: position, packed colour,
// one texture coordinate pair. Reordering fields here would make the device read wrong data.
struct SpriteVertex {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};

// Goes through memory bytes rather than shifts, since the word is defined by its byte order. Bytes
// 0x10, 0x20, 0x30, 0x40 (red, green, blue, alpha) give 0x40102030.
std::uint32_t d3dColourOfWord(std::uint32_t word) {
    std::uint8_t rgba[4];
    std::memcpy(rgba, &word, 4);
    return d3dColourOf(rgba);
}

std::uint32_t wordOf(const std::uint8_t rgba[4]) {
    std::uint32_t word = 0;
    std::memcpy(&word, rgba, 4);
    return word;
}

// The texel form's texture rectangle.
void texelRectangle(const SpritePixelsRecord& r, float out[4]) {
    // Without a texture, or with a zero dimension, the whole 0 to 1 range is used, which also
    // avoids a division by zero.
    if (!r.texture || r.texture->width == 0 || r.texture->height == 0) {
        out[0] = out[1] = 0;
        out[2] = out[3] = 1;
        return;
    }
    // For a 256 by 128 texture, a source rectangle at (64, 32) of 128 by 64 texels becomes (0.25,
    // 0.25) with extent (0.5, 0.5).
    const auto tw = static_cast<float>(r.texture->width), th = static_cast<float>(r.texture->height);
    out[0] = static_cast<float>(r.sourceX) / tw;
    out[1] = static_cast<float>(r.sourceY) / th;
    out[2] = static_cast<float>(r.sourceW) / tw;
    out[3] = static_cast<float>(r.sourceH) / th;
}

}  // namespace

void multiplyMatrix2D(const float* a, float* out, const float* b) {
    // The product is built in a local array first, so out may be the same array as a or b.
    const float r[6] = {a[0] * b[0] + a[2] * b[1],        a[1] * b[0] + a[3] * b[1],
                        a[0] * b[2] + a[2] * b[3],        a[1] * b[2] + a[3] * b[3],
                        a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5]};
    std::memcpy(out, r, sizeof r);
}

bool ManagerImpWinDx9::canDrawImmediate() {
    if (dynamicBuffer_ && dynamicStreams_[0].declaration()) return true;
    // The flag limits the warning to one log entry, however many sprites are then refused.
    if (!immediateMissingLogged_) {
        immediateMissingLogged_ = true;
        ZV_LOG(zv::LOG_WARNING, u"HW3D", u"hw3d::ManagerImpWinDx9::drawSprite",
               u"no immediate drawing: the render objects are made by initRender");
    }
    return false;
}

// Corners and texture coordinates run top-left, bottom-left, top-right, bottom-right, the order in
// which a triangle strip covers the quad with two triangles. If the lock yields null nothing is
// written, but end() still closes the begin().
void ManagerImpWinDx9::drawStrip(const float corners[4][2], const float uv[4][2], std::uint32_t colour) {
    DynamicStream& s = dynamicStreams_[0];
    s.begin(D3DPT_TRIANGLESTRIP);
    if (auto* out = static_cast<SpriteVertex*>(s.lock(4))) {
        SpriteVertex v[4];
        for (int i = 0; i < 4; ++i) v[i] = SpriteVertex{corners[i][0], corners[i][1], 0.5f, colour, uv[i][0], uv[i][1]};
        std::memcpy(out, v, sizeof v);
    }
    s.end();
}

void ManagerImpWinDx9::drawSprite(const SpriteRecord& r) {
    if (!canDrawImmediate()) return;
    setAlphaWord(r.alpha);
    setDepthWord(D0);
    material2DColor_->setTexture(r.texture);
    // Here the tint travels in the material, with its bytes in memory order, so the vertices stay
    // white. The other sprite paths put a D3DCOLOR in the vertices instead.
    material2DColor_->setColor(wordOf(r.colour));
    material2DColor_->apply();
    drawQuad(r.x, r.y, r.w, r.h, 0xFFFFFFFFu, r.u, r.v, r.du, r.dv);
}

void ManagerImpWinDx9::drawRotated(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                   const float rect[4], std::uint32_t colour, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    const float cx = static_cast<float>(x) + static_cast<float>(w) / 2, cy = static_cast<float>(y) + static_cast<float>(h) / 2;
    const float hx = static_cast<float>(w) / 2, hy = static_cast<float>(h) / 2;
    // Corner offsets from the centre, in the strip order drawStrip() expects.
    const float offsets[4][2] = {{-hx, -hy}, {-hx, hy}, {hx, -hy}, {hx, hy}};
    float corners[4][2];
    for (int i = 0; i < 4; ++i) {
        // With y pointing down, a positive angle turns the sprite clockwise. For a 4 by 2 sprite
        // centred at (10, 10) and a quarter turn, the top-left corner (8, 9) has offset (-2, -1)
        // and lands at (11, 8).
        corners[i][0] = cx + offsets[i][0] * c - offsets[i][1] * s;
        corners[i][1] = cy + offsets[i][0] * s + offsets[i][1] * c;
    }
    const float uv[4][2] = {{rect[0], rect[1]},
                            {rect[0], rect[1] + rect[3]},
                            {rect[0] + rect[2], rect[1]},
                            {rect[0] + rect[2], rect[1] + rect[3]}};
    drawStrip(corners, uv, colour);
}

void ManagerImpWinDx9::drawSpriteRotated(const SpriteRecord& r) {
    if (!canDrawImmediate()) return;
    setAlphaWord(r.alpha);
    setDepthWord(D0);
    material2D_->setTexture(r.texture);
    material2D_->apply();
    // An untextured sprite ignores the record's rectangle and takes the full range.
    const float rect[4] = {r.texture ? r.u : 0, r.texture ? r.v : 0, r.texture ? r.du : 1, r.texture ? r.dv : 1};
    drawRotated(r.x, r.y, r.w, r.h, rect, d3dColourOf(r.colour), r.angle);
}

void ManagerImpWinDx9::drawSpriteRotatedUV(const SpriteRecord& r) {
    if (!canDrawImmediate()) return;
    setAlphaWord(r.alpha);
    setDepthWord(D0);
    material2D_->setTexture(r.texture);
    material2D_->apply();
    const float x = static_cast<float>(r.x), y = static_cast<float>(r.y);
    const float w = static_cast<float>(r.w), h = static_cast<float>(r.h);
    const float corners[4][2] = {{x, y}, {x, y + h}, {x + w, y}, {x + w, y + h}};
    // Texture corners rotated about the rectangle's centre: translate to the
    // centre, rotate by (c, s; −s, c), translate back.
    const float cu = r.u + r.du / 2, cv = r.v + r.dv / 2;
    const float c = std::cos(r.angle), s = std::sin(r.angle);
    const float toCentre[6] = {1, 0, 0, 1, -cu, -cv};
    // The coordinates turn the opposite way to the corners in drawRotated(), because sampling at
    // coordinates turned back by the angle makes the picture appear turned forward by it.
    const float rotate[6] = {c, -s, s, c, 0, 0};
    const float back[6] = {1, 0, 0, 1, cu, cv};
    float m[6], full[6];
    // multiplyMatrix2D() applies its last argument first, so the order is toCentre, then rotate,
    // then back. Swapping the operands would turn the picture about another point.
    multiplyMatrix2D(rotate, m, toCentre);
    multiplyMatrix2D(back, full, m);
    const float rect[4][2] = {{r.u, r.v}, {r.u, r.v + r.dv}, {r.u + r.du, r.v}, {r.u + r.du, r.v + r.dv}};
    float uv[4][2];
    for (int i = 0; i < 4; ++i) {
        uv[i][0] = full[0] * rect[i][0] + full[2] * rect[i][1] + full[4];
        uv[i][1] = full[1] * rect[i][0] + full[3] * rect[i][1] + full[5];
    }
    drawStrip(corners, uv, d3dColourOf(r.colour));
}

void ManagerImpWinDx9::prepareTexelSprite(const SpritePixelsRecord& r, float rect[4]) {
    setAlphaWord(r.alpha);
    setDepthWord(D0);
    texelRectangle(r, rect);
    material2D_->setTexture(r.texture);
    material2D_->apply();
}

void ManagerImpWinDx9::drawSpritePixels(const SpritePixelsRecord& r) {
    if (!canDrawImmediate()) return;
    float rect[4];
    prepareTexelSprite(r, rect);
    drawQuad(r.x, r.y, r.w, r.h, d3dColourOfWord(r.colour), rect[0], rect[1], rect[2], rect[3]);
}

void ManagerImpWinDx9::drawSpritePixelsRotated(const SpritePixelsRecord& r) {
    if (!canDrawImmediate()) return;
    float rect[4];
    prepareTexelSprite(r, rect);
    drawRotated(r.x, r.y, r.w, r.h, rect, d3dColourOfWord(r.colour), r.angle);
}

void ManagerImpWinDx9::drawSpritePixelsRotatedUV(const SpritePixelsRecord& r) {
    // No canDrawImmediate() check is needed here, as drawSpriteRotatedUV() makes it before
    // touching any state.
    SpriteRecord t;
    t.x = r.x;
    t.y = r.y;
    t.w = r.w;
    t.h = r.h;
    t.texture = r.texture;
    float rect[4];
    texelRectangle(r, rect);
    t.u = rect[0];
    t.v = rect[1];
    t.du = rect[2];
    t.dv = rect[3];
    t.alpha = r.alpha;
    // Copying the bytes keeps the red, green, blue, alpha order that both records share.
    std::memcpy(t.colour, &r.colour, 4);
    t.angle = r.angle;
    drawSpriteRotatedUV(t);
}

bool ManagerImpWinDx9::prepareStandard3D(Texture* texture, std::uint32_t alpha, std::uint32_t depth) {
    drawCounter = &counters[2];
    setAlphaWord(alpha);
    setDepthWord(depth);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    material3D_->setTexture(texture);
    material3D_->setDiffuse(0xFFFFFFFFu, true);
    material3D_->setWorld(kIdentity);
    material3D_->apply();
    // Read after apply(); false means that the vertex or pixel instance is null, so the caller
    // should not draw with this material.
    return material3D_->vertexInstance() != nullptr && material3D_->pixelInstance() != nullptr;
}

void ManagerImpWinDx9::drawZTexture(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                     Texture* texture, float nearZ, float farZ) {
    if (!canDrawImmediate()) return;
    setAlphaWord(A0);
    setDepthWord(D0);
    showZTexture_->setTexture(texture);
    showZTexture_->setDepthRange(nearZ, farZ);
    showZTexture_->apply();
    drawQuad(x, y, w, h, 0xFFFFFFFFu, 0, 0, 1, 1);
}

}  // namespace hw3d
