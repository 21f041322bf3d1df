/*
 * Draws the full-screen passes that turn a frame's buffers into the final picture.
 * ScreenPostProcess runs them on one target in a fixed order: the refraction composite, the copy
 * of the texture buffer, then the glow, leaving out those whose buffers are missing. The passes
 * draw with quads made by ScreenBeginFrame, so that call must come first. Device state carries
 * over from one pass to the next, so a pass must set the blend, stage and shader states it relies
 * on. ScreenCopyFrontBuffer stands apart and is held to one copy by the front-copy-made flag.
 */
#include "engine/qvt/render/screen_post.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/state_cache.h"

#include <cstring>

using namespace platform;

namespace {

// Set by the first ScreenPostProcess that finds a texture buffer, so the front-copy group is
// checked, and its warning given, at most once until ScreenForgetFrontCopyCheck.
bool g_frontCopyChecked = false;

// Must match ScreenQuadVertex_t: four position floats and four coordinate pairs, 16 + 32 = 48
// bytes. XYZRHW positions are already in pixels, so the device applies no transform to them.
constexpr DWORD kPostQuadFVF = D3DFVF_XYZRHW | D3DFVF_TEX4;
constexpr std::int32_t kPostBlurShader = 2;
constexpr std::int32_t kPostTextureShader = 4;
constexpr std::int32_t kPostAnaglyphShader = 25;

// Stage states take a 32-bit integer even where the device reads a float, so the bits are handed
// over unchanged: 4.0f becomes 0x40800000, where a plain cast would give 4.
std::uint32_t floatBits(float f) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The four weights each repeated in x, y, z and w of c0 … c3.
void setWeightConstants(const float weights[4]) {
    float data[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) data[i * 4 + j] = weights[i];
    // The count is in registers of four floats, so 4 covers all 16 values; with the glow weights
    // c0 holds 0.36 four times and c1 0.40.
    RenderSetPixelShaderConstantF(0, data, 4);
}

// The quad as stream 0 and its two triangles; nothing without a quad
// (the frame's quads are made by ScreenBeginFrame).
void drawQuad(RenderVertexBuffer_c* quad) {
    if (quad == nullptr) return;
    quad->SetStreamSource(0, 0);
    RenderDrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
}

// Samplers 0 … 3 clamped, magnified and minified with the filter, mips by
// point.
void setClampedSamplers(std::uint32_t filter) {
    for (std::uint32_t s = 0; s < 4; ++s) {
        RenderSetSamplerState(s, D3DSAMP_MAGFILTER, filter);
        RenderSetSamplerState(s, D3DSAMP_MINFILTER, filter);
        RenderSetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
        RenderSetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        RenderSetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        RenderSetSamplerState(s, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
    }
}

// A full-screen pass into the target: its scene opened, no pixel shader,
// the post states with linear filters.
void beginPostPass(RenderTarget_c* target) {
    // The caller must close the scene with RenderEndScene. With the pixel shader cleared, the
    // texture stages decide the colour until the caller sets a shader.
    RenderSetTargets(target, RenderPeekBackDepthBuffer());
    RenderBeginScene();
    RenderClearPixelShader();
    ScreenSetPostStates(true);
}

// One stage's colour and alpha operations with their first arguments.
void setStageOps(std::uint32_t stage, std::uint32_t colourOp, std::uint32_t alphaOp, std::uint32_t arg1) {
    RenderSetTextureStageState(stage, D3DTSS_COLOROP, colourOp);
    RenderSetTextureStageState(stage, D3DTSS_COLORARG1, arg1);
    RenderSetTextureStageState(stage, D3DTSS_ALPHAOP, alphaOp);
    if (alphaOp != D3DTOP_DISABLE) RenderSetTextureStageState(stage, D3DTSS_ALPHAARG1, arg1);
}

// Stage 0 reads an offset pair from the distortion buffer, multiplies it by the bump matrix and
// shifts the coordinates with which stage 1 samples the picture. The matrix is 4 on its diagonal
// and 0 elsewhere, so an offset of (0.01, -0.02) moves the sample by (0.04, -0.08) in texture
// coordinates. The bump stage affects only the stage after it, so distortion must sit on stage 0
// and the picture on stage 1.
void refractionComposite(RenderTarget_c* target, RenderTarget_c* distortion, RenderTarget_c* texture) {
    beginPostPass(target);
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    RenderSetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    RenderSetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    setStageOps(0, D3DTOP_BUMPENVMAP, D3DTOP_DISABLE, D3DTA_TEXTURE);
    RenderSetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    setStageOps(1, D3DTOP_SELECTARG1, D3DTOP_DISABLE, D3DTA_TEXTURE);
    // Ends the stage chain; an operation left in stage 2 by an earlier draw would otherwise run on
    // the result.
    RenderSetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    RenderSetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    RenderSetTextureStageState(0, D3DTSS_BUMPENVMAT00, floatBits(4.0f));
    RenderSetTextureStageState(0, D3DTSS_BUMPENVMAT01, floatBits(0.0f));
    RenderSetTextureStageState(0, D3DTSS_BUMPENVMAT10, floatBits(0.0f));
    RenderSetTextureStageState(0, D3DTSS_BUMPENVMAT11, floatBits(4.0f));
    RenderSetTextureStageState(0, D3DTSS_BUMPENVLSCALE, floatBits(0.0f));
    RenderSetTextureStageState(0, D3DTSS_BUMPENVLOFFSET, floatBits(0.0f));
    distortion->SetTexture(0);
    texture->SetTexture(1);
    RenderSetFVF(kPostQuadFVF);
    drawQuad(ScreenGetQuad());
    RenderEndScene();
}

void glowPass(RenderTarget_c* target, RenderTarget_c* glow) {
    // Resolved first because the chain samples the buffer as a texture. The order of levels is
    // fixed, since each reads the one before: glow into target 0, 0 into 1, 1 into 2, 2 into 3.
    if (g_r_fsaa != 0) glow->Resolve();
    for (std::int32_t i = 0; i < 4; ++i)
        ScreenDownsample(ScreenGetGlowChain(i), i == 0 ? glow : ScreenGetGlowChain(i - 1), ScreenGetSampleQuad(i),
                         kScreenDownsampleWeights);

    // The chain recombined into the glow buffer.
    beginPostPass(glow);
    GfxDevice_SetRenderState(D3DRS_FOGENABLE, 0);
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    for (std::int32_t i = 0; i < 4; ++i)
        if (RenderTarget_c* level = ScreenGetGlowChain(i)) level->SetTexture(i);
    // c0 to c3 still hold the downsample weights, which sum to 1, so they must be loaded again;
    // the glow weights sum to 1.26.
    setWeightConstants(kScreenGlowWeights);
    RenderSetBuiltinShader(kPostBlurShader);
    RenderVertexBuffer_c* uncentred = ScreenGetGlowQuad(true);
    RenderSetFVF(kPostQuadFVF);
    drawQuad(uncentred != nullptr ? uncentred : ScreenGetGlowQuad(false));
    RenderEndScene();

    // The glowing objects again, in black, so they do not glow over
    // themselves.
    RenderSetTargets(glow, RenderPeekBackDepthBuffer());
    const RenderPort& port = RenderGetPort();
    port.meshDrawBegin();
    port.meshDrawGlowObjects(true);
    port.meshDrawEnd();
    if (g_r_fsaa == 2) glow->Resolve();

    // Added onto the target; stage 0 passes the glow texture through so the
    // pass does not depend on the stages the passes before it left.
    beginPostPass(target);
    GfxDevice_SetRenderState(D3DRS_FOGENABLE, 0);
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    RenderSetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    RenderSetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    // One times the source plus one times the target: 0.2 of glow over 0.3 gives 0.5, and black
    // glow texels leave the target unchanged.
    RenderSetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    RenderSetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    setStageOps(0, D3DTOP_SELECTARG1, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
    setStageOps(1, D3DTOP_DISABLE, D3DTOP_DISABLE, D3DTA_TEXTURE);
    glow->SetTexture(0);
    RenderSetFVF(kPostQuadFVF);
    drawQuad(ScreenGetGlowQuad(false));
    RenderEndScene();
}

}  // namespace

void ScreenForgetFrontCopyCheck() { g_frontCopyChecked = false; }

void ScreenSetPostStates(bool linear) {
    if (g_r_fsaa == 1) linear = true;
    setClampedSamplers(linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    for (std::uint32_t s = 0; s < 4; ++s) RenderSetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    // The quad passes at any depth and leaves the depth buffer untouched. Nothing here restores
    // these states, so a later draw that needs depth writes, a depth test or culling must set them
    // again.
    RenderSetRenderState(D3DRS_ZWRITEENABLE, 0);
    RenderSetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    RenderSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
}

// With flags 5 and all buffers present, the composite draws the picture, the plain copy is skipped
// and the glow is added; with flags 4 the copy draws it instead. Fog is turned off here for the
// composite and the copy, which do not set it themselves.
void ScreenPostProcess(std::uint32_t flags, RenderTarget_c* target, RenderTarget_c* rightEye) {
    if (target == nullptr) target = RenderPeekBackBuffer();
    GfxDevice_SetRenderState(D3DRS_FOGENABLE, 0);
    RenderTarget_c* texture = ScreenGetSurface(SCREEN_TEXTURE_BUFFER);
    RenderTarget_c* distortion = ScreenGetSurface(SCREEN_DISTORTION);
    const bool refracted = (flags & SCREEN_POST_REFRACTION) && distortion != nullptr && texture != nullptr;
    if (refracted) refractionComposite(target, distortion, texture);
    if (texture != nullptr) {
        // The composite already put the texture buffer, bent, on the target:
        // a plain copy over it would wipe the refraction out. The red-cyan
        // copy still runs (it needs the right eye's picture).
        if (!refracted || rightEye != nullptr) ScreenCopy(SCREEN_TEXTURE_BUFFER, target, rightEye);
        if (!g_frontCopyChecked) {
            g_frontCopyChecked = true;
            if ((ScreenGetBufferGroups() & SCREEN_GROUP_FRONT_COPY) == 0)
                Warning("PERFORMANCE WARNING: refraction requested (was drawing to texture buffer) but not actually "
                        "used.");
        }
    }
    // The glow has to come last: ScreenCopy clears the target and would wipe out anything added
    // before it.
    RenderTarget_c* glow = ScreenGetSurface(SCREEN_GLOW);
    if ((flags & SCREEN_POST_GLOW) && glow != nullptr) glowPass(target, glow);
}

void ScreenCopy(std::uint32_t id, RenderTarget_c* target, RenderTarget_c* rightEye) {
    if (id == SCREEN_BACK) return;
    if (target == nullptr) target = RenderPeekBackBuffer();
    RenderSetTargets(target, RenderPeekBackDepthBuffer());
    RenderClear(D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    RenderBeginScene();
    RenderClearPixelShader();
    ScreenSetPostStates(false);
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    RenderSetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    RenderSetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    RenderSetRenderState(D3DRS_ZENABLE, 0);
    if (rightEye != nullptr) {
        RenderSetBuiltinShader(kPostAnaglyphShader);
        if (g_r_fsaa != 0) rightEye->Resolve();
        rightEye->SetTexture(1);
        // Both eyes' pictures are converted from sRGB when read and back when written, so the
        // shader mixes them in linear light. The three states are undone after the draw, or later
        // passes would be converted too.
        GfxDevice_SetRenderState(D3DRS_SRGBWRITEENABLE, 1);
        RenderSetSamplerState(0, D3DSAMP_SRGBTEXTURE, 1);
        RenderSetSamplerState(1, D3DSAMP_SRGBTEXTURE, 1);
    } else {
        RenderSetBuiltinShader(kPostTextureShader);
    }
    // Without this buffer nothing is drawn and the target stays black from the clear.
    if (RenderTarget_c* source = ScreenGetSurface(id)) {
        if (g_r_fsaa != 0) source->Resolve();
        source->SetTexture(0);
        RenderSetFVF(kPostQuadFVF);
        drawQuad(ScreenGetQuad());
    }
    if (rightEye != nullptr) {
        GfxDevice_SetRenderState(D3DRS_SRGBWRITEENABLE, 0);
        RenderSetSamplerState(0, D3DSAMP_SRGBTEXTURE, 0);
        RenderSetSamplerState(1, D3DSAMP_SRGBTEXTURE, 0);
    }
    RenderClearPixelShader();
    RenderEndScene();
    RenderSetRenderState(D3DRS_ZENABLE, 1);
}

void ScreenCopyFrontBuffer(RenderTarget_c* source) {
    if (ScreenFrontCopyMade()) return;
    if (source == nullptr) source = ScreenGetSurface(SCREEN_TEXTURE_BUFFER);
    RenderTarget_c* front = ScreenGetSurface(SCREEN_FRONT_COPY);
    // Leaves before the flag is set, so a later call can still make the copy.
    if (source == nullptr || front == nullptr || g_pD3DDevice == nullptr) return;
    // The source may be the target in use, so the default pair is bound during the copy and this
    // pair put back afterwards.
    RenderTarget_c* colour = RenderGetColorTarget();
    RenderTarget_c* depth = RenderGetDepthTarget();
    RenderSetTargets(RenderPeekBackBuffer(), RenderPeekBackDepthBuffer());
    RenderSetRenderState(D3DRS_COLORWRITEENABLE, 15);
    source->PrepareSurface();
    front->PrepareSurface();
    const HRESULT hr = g_pD3DDevice->StretchRect(source->GetSurface(), nullptr, front->GetSurface(), nullptr,
                                                 D3DTEXF_LINEAR);
    if (hr != D3D_OK)
        RenderDXAssert("g_pD3DDevice->StretchRect ( textureBuffer->GetSurface(), NULL, ScreenGetSurface ( "
                       "SCREEN_FRONT_COPY )->GetSurface (), NULL, D3DTEXF_LINEAR )",
                       __FILE__, __LINE__, hr, -1, -1);
    source->ReleaseSurface();
    front->ReleaseSurface();
    RenderSetTargets(colour, depth);
    ScreenMarkFrontCopyMade();
}

void ScreenDownsample(RenderTarget_c* dest, RenderTarget_c* source, RenderVertexBuffer_c* quad,
                      const float weights[4]) {
    if (dest == nullptr || source == nullptr) return;
    // One source on all four samplers lets the quad's four coordinate sets read four neighbouring
    // points in a single draw. With weights of 0.25, samples of 1, 1, 0 and 0 give 0.5.
    for (std::int32_t s = 0; s < 4; ++s) source->SetTexture(s);
    setClampedSamplers(D3DTEXF_LINEAR);
    RenderSetTargets(dest, nullptr);
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    // 15 is 1 + 2 + 4 + 8, red, green, blue and alpha; a narrower mask left by an earlier draw
    // would drop channels.
    RenderSetRenderState(D3DRS_COLORWRITEENABLE, 15);
    RenderSetRenderState(D3DRS_ZWRITEENABLE, 0);
    RenderSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    RenderSetRenderState(D3DRS_FOGENABLE, 0);
    RenderSetTransform(D3DTS_VIEW, nullptr);
    RenderSetTransform(D3DTS_PROJECTION, nullptr);
    RenderSetTransform(D3DTS_WORLD, nullptr);
    setWeightConstants(weights);
    RenderSetBuiltinShader(kPostBlurShader);
    RenderSetFVF(kPostQuadFVF);
    RenderBeginScene();
    drawQuad(quad);
    RenderEndScene();
    // Only depth writing is turned back on; the culling, fog, sampler and shader settings stay as
    // this pass left them.
    RenderSetRenderState(D3DRS_ZWRITEENABLE, 1);
}
