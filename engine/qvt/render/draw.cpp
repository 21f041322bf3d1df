/*
 * Collects vertices in a CPU-side array and streams them to the device through dynamic vertex
 * buffers, with a separate streamed path for point sprites. DrawBegin opens a primitive, the
 * vertex calls append to the array, and DrawEnd or DrawEnsureRoom hands it to DrawBuffer, which
 * sets the texture stages, copies the vertices and draws. Point sprites skip the array:
 * DrawPointSprite sets the states, DrawPointSpriteLock returns buffer memory to fill, and
 * DrawPointSpriteSubmit draws it. Both paths share one DrawState, and DrawCreateBuffers has to run
 * before either can put anything on screen.
 */
#include "engine/qvt/render/draw.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/state_cache.h"

#include <cstring>

using namespace platform;

namespace {

// The layout must match DrawVertex_t field by field: 12 bytes of position, 4 of colour and 8 of
// texture coordinates make its 24.
constexpr DWORD kBatchFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kPointSpriteFVF = D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_DIFFUSE;
constexpr DWORD kTextureTransformDisable = 0;  // D3DTTFF_DISABLE

// Colour and texture coordinates are copied into each vertex as it is appended, while texture,
// combiner and filter are read only when a batch is drawn. The positions count vertices, not
// bytes, because they also serve as the start vertex of the draw call.
struct DrawState {
    DrawVertex_t batch[kDrawBatchVertices] = {};
    std::int32_t count = 0;
    // Holds a D3DPRIMITIVETYPE while a primitive is open. Those values start at 1, so the two
    // negative markers cannot collide with them.
    std::int32_t primitive = kDrawNoScene;
    std::uint32_t colour = 0;
    float u = 0.0f, v = 0.0f;
    RenderTextureObject_c* texture = nullptr;
    std::int32_t combiner = 2;
    bool filtered = true;
    bool keepVertexProcessing = false;
    RenderVertexBuffer_c* buffers[2] = {};
    std::int32_t bufferIndex = 0;
    std::int32_t writePosition = 0;
    RenderVertexBuffer_c* sprites[kDrawPointSpriteBuffers] = {};
    std::int32_t spriteRing = 0;
    std::int32_t spritePosition = 0;
};

DrawState& drawState() {
    static DrawState s;
    return s;
}

// Stamps the current colour and texture coordinates on the vertex, so both must be set before the
// position is given. The array holds kDrawBatchVertices entries and the index is not tested here;
// room has to be ensured beforehand.
void appendDrawVertex(float x, float y, float z) {
    DrawState& s = drawState();
    s.batch[s.count++] = DrawVertex_t{x, y, z, s.colour, s.u, s.v};
}

// The stage-0 arguments, stage 1 off and the filter: what a batch and a
// point sprite both set before their combiner.
void prepareDrawStages(bool textureTransform) {
    RenderSetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    RenderSetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    RenderSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    RenderSetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // Disabling stage 1 ends the texture cascade there, so only the result of stage 0 reaches the
    // blend.
    RenderSetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    RenderSetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    if (textureTransform) RenderSetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, kTextureTransformDisable);
    if (drawState().filtered) RenderSetTextureFilter(0, g_r_filter);
    else RenderSetPointFilter(0);
}

// Stage-0 operations of a combiner; false for an unhandled one.
bool setCombinerOps(std::int32_t c) {
    DWORD colour, alpha;
    switch (c) {
        // Argument 1 is the texture and argument 2 the diffuse colour, as prepareDrawStages sets
        // them, so this case shows the vertex colour alone.
        case 0: colour = alpha = D3DTOP_SELECTARG2; break;
        case 1: colour = alpha = D3DTOP_SELECTARG1; break;
        case 2: colour = alpha = D3DTOP_MODULATE; break;
        case 3: colour = D3DTOP_MODULATE2X; alpha = D3DTOP_MODULATE; break;
        default: return false;
    }
    RenderSetTextureStageState(0, D3DTSS_COLOROP, colour);
    RenderSetTextureStageState(0, D3DTSS_ALPHAOP, alpha);
    return true;
}

// The combiner in force: the current one with a texture (bound to stage 0),
// 0 without.
std::int32_t bindDrawTexture() {
    DrawState& s = drawState();
    if (!s.texture) return 0;
    s.texture->SetTexture(0);
    return s.combiner;
}

// Turns a vertex count into the primitive count that the draw call expects. Lists divide and
// ignore a remainder, so 8 vertices of a triangle list give 2 triangles; strips and fans share
// vertices, so 8 of them give 6.
std::int32_t primitivesOf(D3DPRIMITIVETYPE type, std::int32_t count) {
    switch (type) {
        case D3DPT_POINTLIST: return count;
        case D3DPT_LINELIST: return count / 2;
        case D3DPT_LINESTRIP: return count - 1;
        case D3DPT_TRIANGLELIST: return count / 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN: return count - 2;
        default: FatalError("Unknown primitive type '%d' in DrawBuffer()", static_cast<int>(type));
    }
}

template <class T>
void dropDrawBuffer(T*& slot) {
    if (slot) RenderReleaseObject(slot);
    slot = nullptr;
}

}  // namespace

void DrawBeginScene() {
    DrawState& s = drawState();
    s.primitive = kDrawNoPrimitive;
    s.count = 0;
    RenderBeginScene();
    RenderClearPixelShader();
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    RenderSetRenderState(D3DRS_ALPHATESTENABLE, 1);
    // A vertex layout kept for an earlier scene does not carry over; batches set their own again
    // until DrawSetPointSpriteMode says otherwise.
    s.keepVertexProcessing = false;
}

void DrawEndScene() {
    DrawState& s = drawState();
    // The marker is also the initial value, so a call before any scene, or a second one in a row,
    // does not reach the device.
    if (s.primitive == kDrawNoScene) return;
    RenderEndScene();
    s.primitive = kDrawNoScene;
}

void DrawBegin(D3DPRIMITIVETYPE type) {
    drawState().primitive = static_cast<std::int32_t>(type);
    drawState().count = 0;
}

void DrawEnd() {
    DrawState& s = drawState();
    // An empty primitive draws nothing but is still closed below.
    if (s.count > 0) DrawBuffer(static_cast<D3DPRIMITIVETYPE>(s.primitive), s.batch, s.count);
    s.count = 0;
    s.primitive = kDrawNoPrimitive;
}

bool DrawHasRoom(std::int32_t n) { return drawState().count + n < kDrawBatchVertices; }

// Ask for the vertices of a whole primitive at once, so that a list is not split inside one. With
// 8190 vertices of a triangle list waiting and n = 3, 8193 exceeds 8192: the 2730 finished
// triangles are drawn and the next one starts at index 0.
void DrawEnsureRoom(std::int32_t n) {
    DrawState& s = drawState();
    if (s.count + n <= kDrawBatchVertices) return;
    if (s.count > 0) DrawBuffer(static_cast<D3DPRIMITIVETYPE>(s.primitive), s.batch, s.count);
    s.count = 0;
}

void DrawBuffer(D3DPRIMITIVETYPE type, const DrawVertex_t* vertices, std::int32_t count) {
    if (count <= 0) return;
    const std::int32_t primitives = primitivesOf(type, count);
    DrawState& s = drawState();
    // Combiner 4 leaves texture, filter and stage operations exactly as the caller set them on the
    // device.
    if (s.combiner != 4) {
        const std::int32_t c = bindDrawTexture();
        prepareDrawStages(true);
        if (!setCombinerOps(c)) FatalError("Unhandled draw texture combiner type in DrawBuffer().");
    }
    if (!s.keepVertexProcessing) RenderSetFVF(kBatchFVF);
    RenderVertexBuffer_c* vb = s.buffers[s.bufferIndex];
    void* data = nullptr;
    // Within a buffer the position only moves forward, which keeps the promise of
    // D3DLOCK_NOOVERWRITE that vertices the GPU may still be reading stay untouched.
    if (s.writePosition + count <= kDrawBatchVertices) {
        if (vb) data = vb->Lock(s.writePosition, count, D3DLOCK_NOOVERWRITE);
    } else {
        // At position 8000 a batch of 300 would end at 8300, past 8192, so it goes whole to the
        // start of the other buffer. The discard lets the driver supply fresh memory instead of
        // waiting for earlier draws.
        s.bufferIndex ^= 1;
        s.writePosition = 0;
        vb = s.buffers[s.bufferIndex];
        if (vb) data = vb->Lock(0, count, D3DLOCK_DISCARD);
    }
    // With no buffer or a failed lock the batch is dropped without an error, and the write
    // position does not advance.
    if (!data) return;
    std::memcpy(data, vertices, sizeof(DrawVertex_t) * static_cast<std::size_t>(count));
    vb->Unlock();
    vb->SetStreamSource(0, 0);
    RenderDrawPrimitive(type, static_cast<std::uint32_t>(s.writePosition), static_cast<std::uint32_t>(primitives));
    s.writePosition += count;
}

void DrawVertex3f(float x, float y, float z) { appendDrawVertex(x, y, z); }
void DrawVertex3v(const float* p) { appendDrawVertex(p[0], p[1], p[2]); }
void DrawVertex4v(D3DXVECTOR4 p) { appendDrawVertex(p.x, p.y, p.z); }
void DrawVertex2v(const float* p) { appendDrawVertex(p[0], p[1], 0.0f); }

void DrawSetColor(const std::uint32_t& argb) { drawState().colour = argb; }
void DrawSetColorAlpha(std::uint32_t alpha, std::uint32_t rgb) {
    // The alpha bits of rgb are masked off first: alpha 0x80 with rgb 0xFF112233 gives 0x80112233.
    // Bits of alpha above the lowest eight are shifted out.
    drawState().colour = (rgb & 0x00FFFFFFu) | (alpha << 24);
}
void DrawTexCoord(float u, float v) {
    drawState().u = u;
    drawState().v = v;
}
void DrawTexCoordv(const float* uv) { DrawTexCoord(uv[0], uv[1]); }
// Takes effect at the next draw, not at the next vertex: a change between DrawBegin and DrawEnd
// applies to all vertices still waiting in the batch. Only the pointer is kept here, so the
// texture must outlive its use.
void DrawSetTexture(RenderTextureObject_c* texture) { drawState().texture = texture; }
void DrawSetCombiner(std::int32_t type) { drawState().combiner = type; }
void DrawSetTextureFilter(bool filtered) { drawState().filtered = filtered; }
// While this is on, DrawBuffer as well as DrawPointSprite leaves the vertex format alone, so the
// caller must have set a matching one.
void DrawSetPointSpriteMode(bool keepVertexProcessing) { drawState().keepVertexProcessing = keepVertexProcessing; }

void DrawSetTextureAddress(std::int32_t u, std::int32_t v, std::int32_t w) {
    RenderSetSamplerState(0, D3DSAMP_ADDRESSU, static_cast<std::uint32_t>(u));
    RenderSetSamplerState(0, D3DSAMP_ADDRESSV, static_cast<std::uint32_t>(v));
    RenderSetSamplerState(0, D3DSAMP_ADDRESSW, static_cast<std::uint32_t>(w));
}

void DrawSetAlphaFunc(D3DCMPFUNC func) { RenderSetRenderState(D3DRS_ALPHAFUNC, func); }
// For example 0.5 gives 127.5, stored as 127, the value DrawResetStates also uses.
void DrawSetAlphaRef(float ref) { RenderSetRenderState(D3DRS_ALPHAREF, static_cast<std::uint32_t>(ref * 255.0f)); }
void DrawSetBlend(D3DBLEND src, D3DBLEND dst) {
    RenderSetRenderState(D3DRS_SRCBLEND, src);
    RenderSetRenderState(D3DRS_DESTBLEND, dst);
}
void DrawSetBlendOp(D3DBLENDOP op) { RenderSetRenderState(D3DRS_BLENDOP, op); }
void DrawSetCullMode(D3DCULL cull) { RenderSetRenderState(D3DRS_CULLMODE, cull); }
void DrawSetZFunc(D3DCMPFUNC func) { RenderSetRenderState(D3DRS_ZFUNC, func); }
void DrawSetZWrite(bool on) { RenderSetRenderState(D3DRS_ZWRITEENABLE, on ? 1 : 0); }

// Does nothing before the device exists. A failed call is reported through RenderDXAssert; the
// caller gets no result.
void DrawSetTransform(D3DTRANSFORMSTATETYPE iTransform, const D3DXMATRIX* pMtx) {
    if (!g_pD3DDevice) return;
    const D3DMATRIX m = RenderTransformMatrix(pMtx);
    const HRESULT hr = g_pD3DDevice->SetTransform(iTransform, &m);
    if (hr != D3D_OK)
        RenderDXAssert("g_pD3DDevice->SetTransform( iTransform, (const D3DXMATRIX *) pMtx )", "rdraw", 0, hr, -1, -1);
}

// Leaves the current colour, texture coordinates and vertex format mode as they are. Blending and
// alpha testing are switched on by DrawBeginScene, not here; this only sets how they work.
void DrawResetStates() {
    DrawState& s = drawState();
    s.texture = nullptr;
    s.combiner = 2;
    RenderSetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    RenderSetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    RenderSetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    RenderSetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    // Together with D3DCMP_GREATER this lets through pixels with an alpha of 128 or more.
    RenderSetRenderState(D3DRS_ALPHAREF, 127);
    RenderSetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    RenderSetRenderState(D3DRS_ZWRITEENABLE, 1);
    RenderSetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    DrawSetTransform(D3DTS_PROJECTION, nullptr);
    DrawSetTransform(D3DTS_VIEW, nullptr);
    DrawSetTransform(D3DTS_WORLD, nullptr);
    DrawSetTransform(D3DTS_TEXTURE0, nullptr);
    DrawSetTextureAddress(D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP);
    s.filtered = true;
}

// Call it before DrawPointSpriteSubmit, which sets no states itself. There is no exemption for
// combiner 4 as in DrawBuffer, so with a texture set the combiner must be 0 to 3.
void DrawPointSprite() {
    const std::int32_t c = bindDrawTexture();
    prepareDrawStages(false);
    if (!setCombinerOps(c)) FatalError("Unhandled draw texture combiner type in DrawPointSprite().");
    if (!drawState().keepVertexProcessing) RenderSetFVF(kPointSpriteFVF);
}

// The position is not advanced here but in DrawPointSpriteSubmit, which must follow before the
// next lock. A null result means there is nothing to fill or submit.
DrawPointSpriteVertex_t* DrawPointSpriteLock(std::int32_t n) {
    DrawState& s = drawState();
    if (n < 0 || n > kDrawPointSpriteVertices) return nullptr;
    if (s.spritePosition + n <= kDrawPointSpriteVertices) {
        RenderVertexBuffer_c* vb = s.sprites[s.spriteRing];
        return vb ? static_cast<DrawPointSpriteVertex_t*>(vb->Lock(s.spritePosition, n, D3DLOCK_NOOVERWRITE)) : nullptr;
    }
    // At position 4000 a request for 100 would end at 4100, past 4096, so the next buffer is taken
    // from its start; after the last one the ring returns to buffer 0.
    s.spriteRing = (s.spriteRing + 1) % kDrawPointSpriteBuffers;
    s.spritePosition = 0;
    RenderVertexBuffer_c* vb = s.sprites[s.spriteRing];
    return vb ? static_cast<DrawPointSpriteVertex_t*>(vb->Lock(0, n, D3DLOCK_DISCARD)) : nullptr;
}

// Relies on the ring index and position still being those of the lock. n may be smaller than the
// count locked; the next lock then continues right behind the vertices drawn.
void DrawPointSpriteSubmit(std::int32_t n) {
    DrawState& s = drawState();
    if (n == 0) return;
    RenderVertexBuffer_c* vb = s.sprites[s.spriteRing];
    if (!vb) return;
    vb->Unlock();
    vb->SetStreamSource(0, 0);
    RenderDrawPrimitive(D3DPT_POINTLIST, static_cast<std::uint32_t>(s.spritePosition), static_cast<std::uint32_t>(n));
    s.spritePosition += n;
}

// Fills only empty slots, so buffers that already exist are kept, while the write positions always
// start over.
void DrawCreateBuffers() {
    DrawState& s = drawState();
    for (auto& b : s.buffers)
        if (!b) b = RenderCreateVertexBuffer(kDrawBatchVertices, sizeof(DrawVertex_t), kBatchFVF, true, false);
    for (auto& b : s.sprites)
        if (!b)
            b = RenderCreateVertexBuffer(kDrawPointSpriteVertices, sizeof(DrawPointSpriteVertex_t), kPointSpriteFVF,
                                         true, true);
    s.bufferIndex = 0;
    s.spriteRing = 0;
    s.writePosition = 0;
    s.spritePosition = 0;
}

// Each slot is set to null after its release, so a repeated call is harmless and DrawCreateBuffers
// can build the buffers anew.
void DrawReleaseBuffers() {
    DrawState& s = drawState();
    for (auto& b : s.sprites) dropDrawBuffer(b);
    for (auto& b : s.buffers) dropDrawBuffer(b);
}

// Judges by the first batch buffer alone, not by the second one or the sprite ring.
bool DrawBuffersCreated() { return drawState().buffers[0] != nullptr; }

std::int32_t DrawGetPrimitive() { return drawState().primitive; }
std::int32_t DrawGetCount() { return drawState().count; }
// Points into the live array, so later vertices overwrite what it shows; only the first
// DrawGetCount entries belong to the open batch.
const DrawVertex_t* DrawGetBatch() { return drawState().batch; }
std::uint32_t DrawGetColor() { return drawState().colour; }
std::int32_t DrawGetBufferIndex() { return drawState().bufferIndex; }
std::int32_t DrawGetWritePosition() { return drawState().writePosition; }
RenderVertexBuffer_c* DrawGetBatchBuffer(std::int32_t index) {
    return index == 0 || index == 1 ? drawState().buffers[index] : nullptr;
}

std::int32_t DrawGetPointSpriteRing() { return drawState().spriteRing; }

RenderVertexBuffer_c* DrawGetPointSpriteBuffer(std::int32_t index) {
    return index >= 0 && index < kDrawPointSpriteBuffers ? drawState().sprites[index] : nullptr;
}
