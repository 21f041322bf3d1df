/*
 * Owns the screen-sized render targets, the shadow and glow buffers and the ready-made quads used
 * to draw over the screen, all kept in g_screen. ScreenCreateBuffers compares the requested group
 * bits with the previous ones, drops what is no longer wanted and creates what is missing.
 * ScreenBeginFrame rebuilds the quads when the view size or antialiasing key has changed.
 * ScreenSetTarget turns a buffer id into a colour and depth pair and binds it. After
 * ScreenReleaseBuffers, ScreenCreateBuffers has to run again before the group buffers exist.
 */
#include "engine/qvt/render/screen.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"

#include <cmath>

using namespace platform;

namespace {

// A null pointer means that the object does not exist at present, and the create functions rely on
// this to decide what to make. The -1 start values match no real view size, so the first
// ScreenBeginFrame builds the quads.
struct ScreenState {
    std::uint32_t groups = 0;
    // Set to -1 when the shadow group is dropped. ScreenCreateBuffers then makes no shadow buffers
    // until ScreenSetShadowMapSize gives a new size.
    std::int32_t shadowSize = 1024;
    std::int32_t lastViewWidth = -1;
    std::int32_t lastViewHeight = -1;
    std::int32_t lastKey = -1;
    bool frontCopyMade = false;

    RenderTarget_c* texture = nullptr;
    RenderTarget_c* distortion = nullptr;
    RenderTarget_c* shadow = nullptr;
    RenderTarget_c* shadowDepth = nullptr;
    RenderTarget_c* glow = nullptr;
    RenderTarget_c* frontCopy = nullptr;
    RenderTarget_c* depthA = nullptr;
    RenderTarget_c* depthB = nullptr;
    RenderTarget_c* depthColour = nullptr;
    RenderTarget_c* hdrA = nullptr;
    RenderTarget_c* hdrB = nullptr;
    RenderTarget_c* glowChain[4] = {};
    hw3d::RenderObject* hdrMaterials[2] = {};

    RenderVertexBuffer_c* screenQuad = nullptr;
    RenderVertexBuffer_c* glowQuad = nullptr;
    RenderVertexBuffer_c* glowQuadUncentred = nullptr;
    RenderVertexBuffer_c* sampleQuads[4] = {};
};

ScreenState g_screen;

// Shared by the glow chain targets and the sample quads, so quad i always fits target i.
constexpr std::int32_t kGlowChainSizes[4] = {256, 256, 128, 128};
// Positions are already in screen pixels, so no vertex transform applies, and four texture
// coordinate pairs follow. This has to agree with the layout of ScreenQuadVertex_t.
constexpr DWORD kQuadFVF = D3DFVF_XYZRHW | D3DFVF_TEX4;

// Serves the vertex buffers and materials. Render targets pick the overload below, since a plain
// function wins over a template for the same argument type.
template <class T>
void dropScreenObject(T*& slot) {
    if (slot) RenderReleaseObject(slot);
    slot = nullptr;
}

// A buffer still bound as a target is unbound first and the default targets
// come back: the device keeps no reference of its own, so it would otherwise
// go on drawing into the freed buffer.
void dropScreenObject(RenderTarget_c*& slot) {
    // Tested for both roles, because a depth buffer being dropped may be bound too. This must come
    // before the release.
    if (slot && (slot == RenderGetColorTarget() || slot == RenderGetDepthTarget()))
        RenderSetTargets(RenderPeekBackBuffer(), RenderPeekBackDepthBuffer());
    if (slot) RenderReleaseObject(slot);
    slot = nullptr;
}

// Mode 2 asks for multisampled targets at normal size; the other non-zero modes change the target
// size through ScreenGetScale instead.
bool multisampledBuffers() { return g_r_fsaa == 2; }

void releaseShadowPair() {
    dropScreenObject(g_screen.shadow);
    dropScreenObject(g_screen.shadowDepth);
}

// Expects both slots to be empty, as it overwrites them. Colour and depth get the same size
// because they are bound together.
void createShadowPair() {
    const std::int32_t s = g_screen.shadowSize;
    g_screen.shadowDepth = RenderCreateTarget(s, s, D3DFMT_D16, true, false);
    g_screen.shadow = RenderCreateTarget(s, s, D3DFMT_R32F, false, false);
}

void releaseGlow() {
    dropScreenObject(g_screen.glow);
    for (auto& t : g_screen.glowChain) dropScreenObject(t);
}

void releaseHdr() {
    for (auto& m : g_screen.hdrMaterials) dropScreenObject(m);
    dropScreenObject(g_screen.hdrA);
    dropScreenObject(g_screen.hdrB);
}

void releaseDepthGroup() {
    dropScreenObject(g_screen.depthA);
    dropScreenObject(g_screen.depthB);
    dropScreenObject(g_screen.depthColour);
}

// A locked six-vertex quad buffer in the slot, or null.
ScreenQuadVertex_t* newLockedQuad(RenderVertexBuffer_c** slot) {
    // Any earlier buffer in the slot is replaced, so pointers fetched before a rebuild must not be
    // kept.
    dropScreenObject(*slot);
    *slot = RenderCreateVertexBuffer(6, sizeof(ScreenQuadVertex_t), kQuadFVF, false, false);
    if (!*slot) return nullptr;
    // When this is not null, the caller must fill all six vertices and unlock the buffer.
    return static_cast<ScreenQuadVertex_t*>((*slot)->Lock(0, 6, 0));
}

}  // namespace

void ScreenGetScale(float* x, float* y) {
    float sx = 1.0f, sy = 1.0f;
    if (g_r_fsaa != 0 && g_r_fsaa != 2) {
        sx = g_r_fsaa_h_sample;
        // The vertical scale is capped by the horizontal one: samples of 2.0 and 1.5 give 2.0 by
        // 1.5, but 1.5 and 2.0 give 1.5 by 1.5.
        sy = std::min(g_r_fsaa_h_sample, g_r_fsaa_v_sample);
    }
    if (x) *x = sx;
    if (y) *y = sy;
}

std::int32_t ScreenGetAntialiasingKey() {
    // Samples in tenths, halves away from zero.
    const auto tenths = static_cast<std::int32_t>(std::lround(static_cast<double>(g_r_fsaa_h_sample) * 10.0));
    // A horizontal sample of 1.5 in mode 1 gives 15. Mode 0 gives 0 whatever the sample, which
    // suits it because no scale is applied then.
    return tenths * g_r_fsaa;
}

// Creates nothing; the quads are built by ScreenBeginFrame when it sees a new view size or key.
void ScreenInit() {
    dropScreenObject(g_screen.glowQuad);
    dropScreenObject(g_screen.glowQuadUncentred);
    for (auto& q : g_screen.sampleQuads) dropScreenObject(q);
}

void ScreenCreateBuffers(std::uint32_t groups) {
    // The HDR group is forced on, so its buffers are made whatever the caller asks for.
    groups |= SCREEN_GROUP_HDR;
    const std::uint32_t old = g_screen.groups;
    // True for a group that was on before and is off now; groups that stay on keep their buffers.
    const auto dropped = [&](std::uint32_t bit) { return (old & bit) && !(groups & bit); };
    if (dropped(SCREEN_GROUP_SHADOW)) {
        releaseShadowPair();
        g_screen.shadowSize = -1;
    }
    if (dropped(SCREEN_GROUP_DISTORTION)) dropScreenObject(g_screen.distortion);
    // The texture buffer serves two groups and goes only when neither remains. Going from both
    // groups to the front copy alone drops the distortion buffer but keeps this one.
    const std::uint32_t textureGroups = SCREEN_GROUP_DISTORTION | SCREEN_GROUP_FRONT_COPY;
    if ((old & textureGroups) && !(groups & textureGroups)) dropScreenObject(g_screen.texture);
    if (dropped(SCREEN_GROUP_GLOW)) releaseGlow();
    if (dropped(SCREEN_GROUP_FRONT_COPY)) dropScreenObject(g_screen.frontCopy);
    g_screen.groups = groups;

    if (!g_screen.hdrA && !g_screen.hdrB) {
        g_screen.hdrA = RenderCreateScreenTarget(0.25f, 0.25f, D3DFMT_A8R8G8B8, false);
        g_screen.hdrB = RenderCreateScreenTarget(0.25f, 0.25f, D3DFMT_A8R8G8B8, false);
        g_screen.hdrMaterials[0] = RenderGetPort().fxMaterialCreate(27);
        g_screen.hdrMaterials[1] = RenderGetPort().fxMaterialCreate(28);
        // The HDR set exists whole or not at all. If one target fails, the other and both
        // materials are released, so the test above holds again and the next call retries.
        if (!g_screen.hdrA || !g_screen.hdrB) releaseHdr();
    }
    if ((groups & SCREEN_GROUP_SHADOW) && !g_screen.shadow && g_screen.shadowSize > 0) createShadowPair();

    float sx = 1.0f, sy = 1.0f;
    ScreenGetScale(&sx, &sy);
    const std::int32_t key = ScreenGetAntialiasingKey();
    // These buffers depend on the scale or the multisample flag, so a new key makes them stale.
    // They must be dropped before the checks below, which create only what is missing. Shadow and
    // HDR buffers have sizes of their own and stay.
    if (key != g_screen.lastKey) {
        dropScreenObject(g_screen.texture);
        dropScreenObject(g_screen.distortion);
        dropScreenObject(g_screen.frontCopy);
        dropScreenObject(g_screen.glow);
        g_screen.lastKey = key;
    }
    if ((groups & textureGroups) && !g_screen.texture)
        g_screen.texture = RenderCreateScreenTarget(sx, sy, D3DFMT_A8R8G8B8, multisampledBuffers());
    if ((groups & SCREEN_GROUP_DISTORTION) && !g_screen.distortion)
        g_screen.distortion = RenderCreateScreenTarget(sx, sy, D3DFMT_X8R8G8B8, false);
    if ((groups & SCREEN_GROUP_FRONT_COPY) && !g_screen.frontCopy)
        g_screen.frontCopy = RenderCreateScreenTarget(0.5f * sx, 0.5f * sy, D3DFMT_X8R8G8B8, false);
    if ((groups & SCREEN_GROUP_GLOW) && !g_screen.glow) {
        // The chain is rebuilt along with the glow buffer, so links left from before are dropped
        // first instead of being overwritten.
        for (auto& t : g_screen.glowChain) dropScreenObject(t);
        g_screen.glow = RenderCreateScreenTarget(sx, sy, D3DFMT_X8R8G8B8, multisampledBuffers());
        for (int i = 0; i < 4; ++i)
            g_screen.glowChain[i] =
                RenderCreateTarget(kGlowChainSizes[i], kGlowChainSizes[i], D3DFMT_X8R8G8B8, false, false);
    }
}

std::uint32_t ScreenGetBufferGroups() { return g_screen.groups; }

void ScreenSetShadowMapSize(std::int32_t size) {
    // The old pair is released even if the group is off. The size is then kept for the time
    // ScreenCreateBuffers switches the group on.
    releaseShadowPair();
    g_screen.shadowSize = size;
    if (g_screen.groups & SCREEN_GROUP_SHADOW) createShadowPair();
}

std::int32_t ScreenGetShadowMapSize() { return g_screen.shadowSize; }

void ScreenEnableDepthBuffers(bool on) {
    // The first buffer stands for the whole group. If it is missing, whatever remains of the group
    // is released before all three are made.
    if (on && g_screen.depthA) return;
    releaseDepthGroup();
    if (!on) return;
    g_screen.depthA = RenderCreateScreenTarget(0.5f, 0.5f, D3DFMT_R32F, false);
    g_screen.depthB = RenderCreateScreenTarget(0.5f, 0.5f, D3DFMT_R32F, false);
    g_screen.depthColour = RenderCreateScreenTarget(1.0f, 1.0f, D3DFMT_A8R8G8B8, false);
}

RenderTarget_c* ScreenGetSurface(std::uint32_t id) {
    switch (id) {
        // Falls back to the back buffer when the texture does not exist, so drawing to the screen
        // texture still has a target. SCREEN_TEXTURE_BUFFER returns the bare pointer, for callers
        // that must know whether it exists.
        case SCREEN_TEXTURE: return g_screen.texture ? g_screen.texture : RenderPeekBackBuffer();
        case SCREEN_DISTORTION: return g_screen.distortion;
        case SCREEN_BACK: return RenderPeekBackBuffer();
        case SCREEN_SHADOW:
        case SCREEN_SHADOW2: return g_screen.shadow;
        case SCREEN_GLOW: return g_screen.glow;
        case SCREEN_FRONT_COPY: return g_screen.frontCopy;
        case SCREEN_SHADOW_DEPTH: return g_screen.shadowDepth;
        case SCREEN_TEXTURE_BUFFER: return g_screen.texture;
        case SCREEN_DEPTH_A: return g_screen.depthA;
        case SCREEN_DEPTH_B: return g_screen.depthB;
        case SCREEN_DEPTH_COLOR: return g_screen.depthColour;
        case SCREEN_HDR_A: return g_screen.hdrA;
        case SCREEN_HDR_B: return g_screen.hdrB;
        default: FatalError("Unknown buffer in ScreenGetSurface().");
    }
}

void ScreenSetTarget(std::uint32_t id) {
    // All three ids bind the same pair, because the shadow map has its own size and needs the
    // depth buffer made with it.
    if (id == SCREEN_SHADOW || id == SCREEN_SHADOW2 || id == SCREEN_SHADOW_DEPTH) {
        RenderSetTargets(g_screen.shadow, g_screen.shadowDepth);
    } else {
        RenderTarget_c* colour = ScreenGetSurface(id);
        // In the scaled modes the targets differ in size from the back buffer, so they use a
        // separate depth buffer. The back buffer itself keeps its normal one.
        const bool fsaaDepth = g_r_fsaa != 0 && g_r_fsaa != 2 && id != SCREEN_BACK;
        RenderSetTargets(colour, fsaaDepth ? RenderFSAADepthBuffer() : RenderPeekBackDepthBuffer());
    }
    // 15 enables red, green, blue and alpha (1 + 2 + 4 + 8), so a mask left by earlier drawing
    // does not carry over to the new target.
    RenderSetRenderState(D3DRS_COLORWRITEENABLE, 15);
}

RenderTarget_c* ScreenGetHDRBuffer() { return g_screen.hdrA; }
RenderTarget_c* ScreenGetHDRBloomTexture() { return nullptr; }

void ScreenBeginFrame() {
    RenderAcquireDevice();
    const RenderMode_t* mode = RenderGetVideoMode();
    const std::int32_t key = ScreenGetAntialiasingKey();
    if (mode->viewWidth == g_screen.lastViewWidth && mode->viewHeight == g_screen.lastViewHeight &&
        key == g_screen.lastKey)
        return;
    g_screen.lastViewWidth = mode->viewWidth;
    g_screen.lastViewHeight = mode->viewHeight;
    g_screen.lastKey = key;
    const std::int32_t w = mode->viewWidth, h = mode->viewHeight;
    // The first two coordinate sets are shifted by half a texel of the view size. The last two use
    // a size of 1, so they are shifted by 0.5 and run from 0.5 to 1.5.
    ScreenBuildQuad(&g_screen.screenQuad, w, h, w, h, 1, 1, 1, 1, 0.0f, false);
    // The result tells whether the view has borders around it. Only then does a quad without
    // centring differ, so only then is it built.
    if (ScreenBuildQuad(&g_screen.glowQuad, 256, 256, 256, 256, 128, 128, 128, 128, -0.45f, false))
        ScreenBuildQuad(&g_screen.glowQuadUncentred, 256, 256, 256, 256, 128, 128, 128, 128, -0.45f, true);
    // Four x, y pairs, one for each texture coordinate set, pointing at the diagonal neighbours.
    static const float kDiagonals[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
    for (int i = 0; i < 4; ++i)
        ScreenBuildSampleQuad(&g_screen.sampleQuads[i], kGlowChainSizes[i], kGlowChainSizes[i], kDiagonals);
}

void ScreenEndFrame() {}

void ScreenReleaseBuffers() {
    dropScreenObject(g_screen.screenQuad);
    dropScreenObject(g_screen.glowQuad);
    dropScreenObject(g_screen.glowQuadUncentred);
    for (auto& q : g_screen.sampleQuads) dropScreenObject(q);
    releaseHdr();
    dropScreenObject(g_screen.frontCopy);
    dropScreenObject(g_screen.texture);
    dropScreenObject(g_screen.distortion);
    releaseShadowPair();
    dropScreenObject(g_screen.glow);
    releaseDepthGroup();
    for (auto& t : g_screen.glowChain) dropScreenObject(t);
    // Makes the next ScreenBeginFrame see a changed size and build the quads again, even if the
    // video mode is the same. The groups and the shadow size are kept.
    g_screen.lastViewWidth = g_screen.lastViewHeight = -1;
}

bool ScreenBuildQuad(RenderVertexBuffer_c** slot, std::int32_t w0, std::int32_t h0, std::int32_t w1,
                     std::int32_t h1, std::int32_t w2, std::int32_t h2, std::int32_t w3, std::int32_t h3,
                     float offset, bool uncentred) {
    ScreenQuadVertex_t* v = newLockedQuad(slot);
    if (!v) return false;
    const RenderMode_t* mode = RenderGetVideoMode();
    // Half of the unused space goes on each side: a view 720 high in a mode 1024 high starts at
    // (1024 - 720) / 2 = 152 and ends at 872.
    const std::int32_t dx = uncentred ? 0 : (mode->width - mode->viewWidth) / 2;
    const std::int32_t dy = uncentred ? 0 : (mode->height - mode->viewHeight) / 2;
    // Direct3D 9 has pixel centres at whole coordinates but texel centres at halves, so an offset
    // of 0 lines them up exactly. The glow quads pass -0.45, which leaves a shift of 0.05 texel.
    const float b = offset + 0.5f;
    const std::int32_t sizes[4][2] = {{w0, h0}, {w1, h1}, {w2, h2}, {w3, h3}};
    const float left = static_cast<float>(dx), top = static_cast<float>(dy);
    const float right = static_cast<float>(mode->viewWidth + dx), bottom = static_cast<float>(mode->viewHeight + dy);
    // Corners: top-left, top-right, bottom-right, bottom-left.
    const float cx[4] = {left, right, right, left}, cy[4] = {top, top, bottom, bottom};
    const float cu[4] = {0, 1, 1, 0}, cv[4] = {0, 0, 1, 1};
    ScreenQuadVertex_t corners[4];
    for (int c = 0; c < 4; ++c) {
        corners[c] = ScreenQuadVertex_t{cx[c], cy[c], 0.0f, 1.0f, {}};
        for (int k = 0; k < 4; ++k) {
            // With size 256 and b = 0.05 the shift is about 0.0002, so u runs from 0.0002 to
            // 1.0002.
            corners[c].uv[k][0] = b / static_cast<float>(sizes[k][0]) + cu[c];
            corners[c].uv[k][1] = b / static_cast<float>(sizes[k][1]) + cv[c];
        }
    }
    // Two clockwise triangles that share the diagonal from top-left to bottom-right.
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) v[i] = corners[order[i]];
    (*slot)->Unlock();
    // False also when centring was not asked for, because both margins are 0 then. The quad has
    // been built in either case.
    return dx > 0 || dy > 0;
}

void ScreenBuildSampleQuad(RenderVertexBuffer_c** slot, std::int32_t width, std::int32_t height,
                           const float offsets[8]) {
    ScreenQuadVertex_t* v = newLockedQuad(slot);
    if (!v) return;
    ScreenQuadVertex_t corners[4];
    for (int c = 0; c < 4; ++c) {
        // Corners are numbered by row here, unlike in ScreenBuildQuad: 0 top-left, 1 top-right, 2
        // bottom-left, 3 bottom-right.
        const bool odd = (c & 1) != 0, low = c >= 2;
        corners[c] = ScreenQuadVertex_t{odd ? static_cast<float>(width) : 0.0f,
                                        low ? static_cast<float>(height) : 0.0f, 0.0f, 1.0f, {}};
        for (int k = 0; k < 4; ++k) {
            // Each set is moved by its own offset in texels plus the half-texel correction. At
            // width 256 an offset of -1 gives -0.5 / 256, and +1 gives 1.5 / 256.
            corners[c].uv[k][0] = (offsets[2 * k] + 0.5f) / static_cast<float>(width) + (odd ? 1.0f : 0.0f);
            corners[c].uv[k][1] = (offsets[2 * k + 1] + 0.5f) / static_cast<float>(height) + (low ? 1.0f : 0.0f);
        }
    }
    // The two triangles wind in opposite directions, so the whole quad shows only with culling
    // off.
    const int order[6] = {3, 1, 0, 0, 3, 2};
    for (int i = 0; i < 6; ++i) v[i] = corners[order[i]];
    (*slot)->Unlock();
}

RenderVertexBuffer_c* ScreenGetQuad() { return g_screen.screenQuad; }
// The uncentred quad can be null, as it is built only when the view has borders.
RenderVertexBuffer_c* ScreenGetGlowQuad(bool uncentred) {
    return uncentred ? g_screen.glowQuadUncentred : g_screen.glowQuad;
}
RenderVertexBuffer_c* ScreenGetSampleQuad(std::int32_t index) {
    return index >= 0 && index < 4 ? g_screen.sampleQuads[index] : nullptr;
}
RenderTarget_c* ScreenGetGlowChain(std::int32_t index) {
    return index >= 0 && index < 4 ? g_screen.glowChain[index] : nullptr;
}

// The begin and end of a frame leave this flag alone, so callers must clear it themselves.
void ScreenClearFrontCopyMade() { g_screen.frontCopyMade = false; }
void ScreenMarkFrontCopyMade() { g_screen.frontCopyMade = true; }
bool ScreenFrontCopyMade() { return g_screen.frontCopyMade; }
