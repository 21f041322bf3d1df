/*
 * Draws the live particles of the module's table, building most geometry on the CPU in view space
 * and sending it to the device in blocks. ParticlesRenderScene shows the order a pass needs:
 * begin, view, projection, fog, emitter layer mask, render, end. From there control goes from the
 * visible emitters to each emitter's group lists, and ParticlesRenderEffect picks a drawing
 * routine by the declaration's type. Those routines walk the declaration's own groups, which can
 * belong to several emitters, so the shared render state names the current emitter and PrPasses
 * filters by it. The same state carries the matrices, the fog and the ring positions from one draw
 * to the next.
 */
#include "engine/qvt/particles/particle_render.h"

#include "engine/hw3d/buffers.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/servlib/maths/random.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

using namespace platform;

// Vertices per ring block. 1024 quads fill it and need 1024 * 6 = 6144 indices, the size of the
// quad index buffer. Both ring sizes are whole numbers of blocks: with 16384 particles, 65536 quad
// vertices make 16 blocks and 49152 triangle vertices make 12, so a block does not run past the
// end.
constexpr std::int32_t kPrBlock = 4096;

D3DXMATRIX PrIdentity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// Shader constants take matrices in this form: each register then holds one column of the
// row-vector matrix, and one dot product gives one output component.
D3DXMATRIX PrTranspose(const D3DXMATRIX& m) {
    D3DXMATRIX t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[r][c] = m.m[c][r];
    return t;
}

// p (x, y, z, 1) x m.
void PrTransform(const float p[3], const D3DXMATRIX& m, float out[4]) {
    for (int c = 0; c < 4; ++c) out[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
}

// The mask wraps the angle to one turn of 65536, so callers may add or subtract offsets in
// unsigned arithmetic without caring about overflow.
float PrSin(std::uint32_t a) { return SinTableSin(static_cast<std::int32_t>(a & 0xFFFF)); }
float PrCos(std::uint32_t a) { return SinTableCos(static_cast<std::int32_t>(a & 0xFFFF)); }

// Vertex of the quad and triangle rings. The layout must match kParticleVertexFormat and its 24
// bytes, since it is written straight into locked buffer memory.
struct PrVertex {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};
static_assert(sizeof(PrVertex) == 24);

// Point sprite vertex, written straight into the memory DrawPointSpriteLock gives. The size stays
// in the particle's raw 1/512 units; the scale goes to the shader as a constant.
struct PrSpriteVertex {
    float x, y, z;
    std::int16_t size;
    // Fills the second short so that the colour starts at byte 16; written as 0.
    std::int16_t unused;
    std::uint32_t colour;
};
static_assert(sizeof(PrSpriteVertex) == 20);

// Texture rectangle of one frame: corner and extent. The defaults cover the whole texture.
struct PrCell {
    float u = 0, v = 0, du = 1, dv = 1;
};

// Decides whether a group takes part in the current draw. Groups without an emitter are refused
// here, which is why the drawing callbacks may dereference g.emitter unchecked. A layer mask of 0
// refuses every group, and a null current emitter lets those of all emitters through.
bool PrPasses(const ParticleGroup_t* g) {
    const ParticleRenderState_t& s = ParticleRenderState();
    const Emitter_t* e = g->emitter;
    if (e == nullptr || (e->flags & EMITTER_CULLED) || (e->layerMask & s.layerMask) == 0) return false;
    return s.currentEmitter == nullptr || s.currentEmitter == e;
}

// The emitter's size factor: its scale when its main declaration scales.
float PrScale(const Emitter_t* e) { return e->effect != nullptr && e->effect->scaling ? e->scale : 1.0f; }


// Adds to the statistics. What counts as one differs by kind: a quad or triangle, one copy of a
// point sprite, or one point added to a lightning ribbon.
void PrCountDrawn(std::int32_t n) {
    if (g_particleManager != nullptr) g_particleManager->drawnParticles += n;
}

// The quad or triangle ring: blocks of 4096 vertices in the module's buffer,
// a discarding lock at position 0, no overwriting elsewhere. A block goes to
// the device when a quad brings it to 4096 vertices or a triangle above 4091.
class PrRing {
public:
    // Opens the ring where the last one of its kind stopped and locks a block at once. The module
    // must be running, because the buffers and the capacity are read from it unchecked.
    PrRing(bool quads)
        : quads_(quads),
          per_(quads ? 4 : 3),
          limit_(quads ? kPrBlock : kPrBlock - 4),
          vb_(quads ? g_particleManager->quadVertices : g_particleManager->triangleVertices),
          ib_(quads ? g_particleManager->quadIndices : g_particleManager->triangleIndices),
          capacity_((quads ? 4 : 3) * g_particleManager->maxParticles),
          stored_(quads ? ParticleRenderState().quadRingPos : ParticleRenderState().triangleRingPos) {
        // The saved position equals the capacity after the last block was used, and can exceed it
        // when the table is smaller after a restart. Both cases begin again at 0, where the lock
        // discards.
        base_ = stored_ < capacity_ ? stored_ : 0;
        if (vb_ != nullptr) vb_->SetStreamSource(0, 0);
        hw3d::setIndexBuffer(ib_);
        Lock();
    }
    // Closes the block and draws what it holds, unlocking first because the device must not draw
    // from a locked buffer. The routine's device states must therefore still stand when the ring
    // goes out of scope. The position moves on by a whole block even if few vertices were written:
    // after 40 vertices at 0 the next ring starts at 4096, on vertices this draw does not read, as
    // a no-overwrite lock requires.
    ~PrRing() {
        if (vb_ != nullptr && data_ != nullptr) vb_->Unlock();
        data_ = nullptr;
        if (count_ != 0) Draw();
        stored_ = base_ + kPrBlock;
    }
    // The free vertices of the open block (null when the buffer gave none)
    // and how many whole particles they hold before the block is full.
    PrVertex* Room() const { return data_ != nullptr ? data_ + count_ : nullptr; }
    // Rounded up so that it is at least 1 while the block is open, which keeps the writing loop
    // moving. An empty quad block gives (4096 + 3) / 4 = 1024. An empty triangle block gives (4092
    // + 2) / 3 = 1364, and those 4092 vertices still fit the 4096 locked.
    std::int32_t RoomParticles() const { return (limit_ - count_ + per_ - 1) / per_; }
    // After writing n particles at Room(): a full block goes to the device.
    void Wrote(std::int32_t n) {
        // n must not exceed RoomParticles(), or the writes have already run past the locked range.
        count_ += n * per_;
        if (count_ >= limit_) {
            vb_->Unlock();
            data_ = nullptr;
            Draw();
            base_ += kPrBlock;
            if (base_ >= capacity_) base_ = 0;
            Lock();
        }
    }

private:
    // A failed lock leaves data_ null; Room() then gives null and the writers drop their particles
    // instead of writing.
    void Lock() {
        count_ = 0;
        data_ = vb_ != nullptr ? static_cast<PrVertex*>(
                                     vb_->Lock(base_, kPrBlock, base_ == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE))
                               : nullptr;
    }
    // The block's start goes in as the base vertex, so the one index buffer, numbered from 0,
    // serves every block. Four vertices make two triangles, hence n / 2 for quads; three make one,
    // hence n / 3.
    void Draw() {
        const auto n = static_cast<std::uint32_t>(count_);
        RenderDrawIndexedPrimitive(D3DPT_TRIANGLELIST, base_, 0, n, 0, quads_ ? n / 2 : n / 3);
        PrCountDrawn(count_ / per_);
        count_ = 0;
    }

    bool quads_;
    std::int32_t per_;
    std::int32_t limit_;
    RenderVertexBuffer_c* vb_;
    hw3d::IndexBuffer* ib_;
    std::int32_t capacity_;
    // A reference into the shared render state: the destructor's assignment to it is what the next
    // ring of this kind reads.
    std::int32_t& stored_;
    std::int32_t base_ = 0;
    std::int32_t count_ = 0;
    PrVertex* data_ = nullptr;
};

// An emitter's view transform held by value: the vertex writes cannot alias
// it, so it stays in registers along a group.
struct PrViewRows {
    explicit PrViewRows(const D3DXMATRIX& m) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) rows[r][c] = m.m[r][c];
    }
    void operator()(const float p[3], float out[3]) const {
        for (int c = 0; c < 3; ++c) out[c] = p[0] * rows[0][c] + p[1] * rows[1][c] + p[2] * rows[2][c] + rows[3][c];
    }
    float rows[4][3];
};

// The frame cells of a declaration: the flag and frames per side read once
// (a frame flag without frames per side acts as one frame per side);
// a frame's row is found without an integer division ((k + 0.5) / n lies
// inside the same whole number as k / n for k < 256).
struct PrCells {
    explicit PrCells(const Effect_t& d) {
        const std::int32_t frames = d.framesDim >= 1 ? d.framesDim : 1;
        n = static_cast<float>(frames);
        inverse = 1.0f / n;
        // 1 is a square grid of cells, 2 a single row of full-height cells (the glyph
        // declarations), 0 the whole texture. Flag 0x40 wins when both are set.
        mode = (d.layer & 0x40) ? 1 : (d.layer & 0x1000) ? 2 : 0;
    }
    // With 4 frames per side, frame 5 gives row floor(5.5 * 0.25) = 1 and column 5 - 4 = 1, so u =
    // v = 0.25 and du = dv = 0.25. In mode 2 the row is dropped and v keeps 0..1.
    PrCell operator()(std::uint8_t frame) const {
        PrCell c;
        if (mode == 0) return c;
        const float k = static_cast<float>(frame);
        const float row = std::floor((k + 0.5f) * inverse);
        c.du = inverse;
        c.u = (k - row * n) * inverse;
        if (mode == 1) {
            c.dv = inverse;
            c.v = row * inverse;
        }
        return c;
    }
    float n = 1.0f, inverse = 1.0f;
    int mode = 0;
};

// blend[2] is the destination factor handed to DrawSetBlend; 5 and 6 are source alpha and inverse
// source alpha. Declarations with either get the no-fog constants.
bool PrFogOn(const Effect_t& d) { return d.blend[2] != 5 && d.blend[2] != 6; }

// The start every kind but point sprites shares.
void PrCommonStart(const Effect_t& d, DWORD address, bool stages) {
    DrawSetTextureAddress(static_cast<std::int32_t>(address), static_cast<std::int32_t>(address),
                          static_cast<std::int32_t>(address));
    ParticleRenderState().shaderView = PrIdentity();
    ParticlesSetShaderConstants(0.0f, false, PrFogOn(d), (d.layer & 0x100) != 0, false);
    if (!stages) return;
    if (d.texture != nullptr) {
        d.texture->SetTexture(0);
        if (g_r_particle_usebilinear) RenderSetTextureFilter(0, 0);
    }
    // Stage 0 multiplies texture and vertex colour, for colour and alpha alike, and stage 1 ends
    // the chain, so stages set up by earlier drawing add nothing.
    GfxDevice_SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    GfxDevice_SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    GfxDevice_SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    GfxDevice_SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    GfxDevice_SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    GfxDevice_SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    GfxDevice_SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    GfxDevice_SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    GfxDevice_SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
}

// The next pointer is read after f returns, so f must not free the group or move it to another
// list.
template <class F>
void PrForGroups(const Effect_t& d, F&& f) {
    for (ParticleGroup_t* g = d.groups; g != nullptr; g = g->nextInEffect)
        if (PrPasses(g)) f(*g);
}

// Clearing the lowest set bit each turn visits a mask of 10110 as slots 1, 2 and 4. A return
// inside f skips the rest of that one particle and does not end the walk.
template <class F>
void PrForParticles(const ParticleGroup_t& g, F&& f) {
    for (std::uint32_t mask = g.liveMask; mask != 0; mask &= mask - 1)
        f(g_particleManager->particles[g.first + std::countr_zero(mask)]);
}

// Every particle of the declaration that passes the filters gets its room
// on the ring: make(group) gives the group's writer, called as
// write(particle, vertices) for each live particle in ascending bit order.
template <class Make>
void PrEachOnRing(const Effect_t& d, PrRing& ring, std::int32_t per, Make&& make) {
    PrForGroups(d, [&](const ParticleGroup_t& g) {
        // Made once a group and kept while the group is split over blocks, so a writer may carry
        // state from one particle to the next, as the glyph cursor does.
        auto write = make(g);
        const Particle_t* base = g_particleManager->particles + g.first;
        std::uint32_t mask = g.liveMask;
        while (mask != 0) {
            PrVertex* v = ring.Room();
            // No buffer memory: the rest of this group is dropped.
            if (v == nullptr) return;
            const std::int32_t room = ring.RoomParticles();
            std::int32_t n = 0;
            // A group may straddle two blocks: with 32 live and room for 10, ten are written,
            // Wrote() sends the full block and opens the next, and the loop goes on with the other
            // 22.
            for (; mask != 0 && n < room; mask &= mask - 1, ++n) write(base[std::countr_zero(mask)], v + n * per);
            ring.Wrote(n);
        }
    });
}

// Lays out each group's particles as a centred line of characters, sized in screen space so that
// their height does not shrink with distance. Each position is projected, the corners are placed
// around it there, and they are taken back to view space, since the shader projects the ring's
// vertices like any other.
void PrGlyphs(const Effect_t& d, PrRing& ring) {
    const ParticleRenderState_t& s = ParticleRenderState();
    D3DXMATRIX q = s.projectionMatrix;
    // Drops the sideways shift of an off-centre projection. The real projection still applies it
    // when the block is drawn; left in here, it would enter the layout too.
    q._31 = q._32 = 0.0f;
    D3DXMATRIX qi;
    MatrixInverse(&qi, &q);
    const PrCells cells(d);
    const float aspect = s.aspect, spacing = d.letterSpacing;
    PrEachOnRing(d, ring, 4, [&](const ParticleGroup_t& g) {
        const PrViewRows view(g.emitter->worldView);
        // The cursor is the distance from the line's centre back to the next left edge, and it
        // starts anew with each group. With a text width of 1, glyphs 0.2 wide and spacing 0.05,
        // the left edges lie at -0.5, -0.25 and 0 from the projected position.
        return [&, view, cursor = g.emitter->textWidth * 0.5f](const Particle_t& p, PrVertex* v) mutable {
            float pv[3], clip[4];
            view(p.position, pv);
            PrTransform(pv, q, clip);
            const float w = clip[3];
            const float x = clip[0] / w, y = clip[1] / w;
            const float left = x - cursor;
            const float h = static_cast<float>(p.sizeX) / 512.0f;
            // h is half the glyph's height, since the corners go from y - h to y + h, while width
            // is the full width.
            const float width = h * aspect;
            cursor -= spacing + width;
            const float corners[4][2] = {{left, y - h}, {left + width, y - h}, {left + width, y + h}, {left, y + h}};
            const PrCell c = cells(p.frame);
            const float uv[4][2] = {{c.u, c.v + c.dv}, {c.u + c.du, c.v + c.dv}, {c.u + c.du, c.v}, {c.u, c.v}};
            const std::uint32_t colour = ParticlePackColour(p.colour);
            for (int i = 0; i < 4; ++i) {
                float back[4];
                // Multiplying by w undoes the perspective division. Clip z may be 0 here: in a
                // usual perspective matrix without the shift, x and y do not depend on it, and the
                // vertex takes its depth from pv[2].
                const float in[4] = {corners[i][0] * w, corners[i][1] * w, 0.0f, w};
                for (int k = 0; k < 4; ++k)
                    back[k] = in[0] * qi.m[0][k] + in[1] * qi.m[1][k] + in[2] * qi.m[2][k] + in[3] * qi.m[3][k];
                v[i] = PrVertex{back[0], back[1], pv[2], colour, uv[i][0], uv[i][1]};
            }
        };
    });
}

// The lightning kind's ribbons: process-wide vertex arrays, and per draw
// each ribbon's vertex count, length so far and last point (held apart from
// the arrays, so the vertex writes do not make the compiler reload them).
constexpr std::int32_t kPrRibbonVertices = 8190;
using PrRibbonVertices = DrawVertex_t[kPrRibbonVertices];
// Allocated at the first lightning draw and kept until the process ends. The four arrays are
// shared, so one lightning draw must have sent its ribbons before another begins.
PrRibbonVertices* PrRibbons() {
    static auto* ribbons = new PrRibbonVertices[4];
    return ribbons;
}
struct PrStrand {
    std::int32_t count = 0;
    float length = 0.0f;
    float last[3] = {};
};

// Sends one ribbon (a strip of fewer than 3 vertices yields no triangle) and
// starts it again from its last point.
void PrDrawStrand(PrStrand& strand, const DrawVertex_t* vertices) {
    if (strand.count >= 3) DrawBuffer(D3DPT_TRIANGLESTRIP, vertices, strand.count);
    strand.count = 0;
}

// The states particles draw with: texture x diffuse, no culling, depth test
// without writes, alpha test above 0.01.
void PrParticleStates() {
    DrawSetCombiner(2);
    DrawSetCullMode(D3DCULL_NONE);
    DrawSetZFunc(D3DCMP_LESS);
    DrawSetZWrite(false);
    DrawSetAlphaFunc(D3DCMP_GREATER);
    DrawSetAlphaRef(0.01f);
}

D3DXMATRIX PrMul(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    D3DXMATRIX out;
    D3DXMatrixMultiply(&out, &a, &b);
    return out;
}

}  // namespace

// Created at first use and kept until the process ends, so matrices and ring positions outlive the
// particle module's restarts. The matrices start as identity, which keeps a draw before any setter
// well defined.
ParticleRenderState_t& ParticleRenderState() {
    static ParticleRenderState_t* state = [] {
        auto* s = new ParticleRenderState_t;
        s->viewMatrix = s->projectionMatrix = s->shaderView = s->shaderProjection = PrIdentity();
        return s;
    }();
    return *state;
}

// Opens the pass and needs ParticlesRenderEnd to close it. The view and world transforms are
// cleared because vertices reach the device already transformed.
void ParticlesRenderBegin() {
    DrawBeginScene();
    DrawResetStates();
    PrParticleStates();
    DrawSetTransform(D3DTS_VIEW, nullptr);
    DrawSetTransform(D3DTS_WORLD, nullptr);
    ParticleRenderState().shaderView = PrIdentity();
}

// Null means identity. The emitters' own view matrices are not touched here;
// ParticlesRenderEmitter computes them again from the new view.
void ParticlesSetViewMatrix(const D3DXMATRIX* view) {
    ParticleRenderState_t& s = ParticleRenderState();
    s.viewMatrix = view != nullptr ? *view : PrIdentity();
    s.shaderView = PrTranspose(s.viewMatrix);
}

void ParticlesSetProjectionMatrix(const D3DXMATRIX* projection) {
    ParticleRenderState_t& s = ParticleRenderState();
    s.projectionMatrix = projection != nullptr ? *projection : PrIdentity();
    s.shaderProjection = PrTranspose(s.projectionMatrix);
    DrawSetTransform(D3DTS_PROJECTION, &s.projectionMatrix);
}

void ParticlesSetFog(const FogParams_t* fog) {
    ParticleRenderState_t& s = ParticleRenderState();
    if (fog != nullptr) s.fog = *fog;
    // Mode 4 is no particle curve: the particles' copy goes back to no fog.
    if (fog == nullptr || s.fog.mode == 4) s.fog.SetDefaults();
}

// Tested against the emitters' layer masks. It is separate from the mask given to ParticlesRender,
// which is tested against the flags of the declarations.
void ParticlesSetRenderLayerMask(std::uint32_t mask) { ParticleRenderState().layerMask = mask; }

void ParticlesRenderEnd() {
    // With a mask of 0 PrPasses refuses every group, so nothing draws until the next pass sets a
    // mask.
    ParticleRenderState().layerMask = 0;
    DrawEndScene();
}

// Runs one whole pass for emitters in layer bit 2. The layer argument selects declarations by
// their flags, and -1 turns into 0xFFFFFFFF, which lets all of them through. A null camera gives
// identity matrices.
void ParticlesRenderScene(const SceneCameraInfo_t* info, const FogParams_t* fog, std::int32_t layer) {
    ParticlesRenderBegin();
    ParticlesSetViewMatrix(info != nullptr ? &info->view : nullptr);
    ParticlesSetProjectionMatrix(info != nullptr ? &info->projection : nullptr);
    ParticlesSetFog(fog);
    ParticlesSetRenderLayerMask(2);
    ParticlesRender(static_cast<std::uint32_t>(layer));
    ParticlesRenderEnd();
}

// Fills the eleven vertex shader registers: projection in 0 to 3, view in 4 to 7, point scale in
// 8, fog in 9, light in 10. It reads the shared state, so the shader matrices and the fog must be
// set first.
void ParticlesSetShaderConstants(float pointScale, bool pointSprites, bool useFog, bool lit, bool unscaled) {
    const ParticleRenderState_t& s = ParticleRenderState();
    float c[11][4] = {};
    std::memcpy(c[0], &s.shaderProjection, sizeof(float) * 16);
    std::memcpy(c[4], &s.shaderView, sizeof(float) * 16);
    const float ps = unscaled ? 1.0f : pointScale * 327.67f;
    for (float& v : c[8]) v = ps;
    c[9][0] = 0.0f, c[9][1] = 0.0f, c[9][2] = 1.0f, c[9][3] = 1.0f;
    const FogParams_t& f = s.fog;
    // Equal or reversed distances keep the no-fog values; equal ones would divide by zero below.
    if (useFog && f.mode != 0 && f.nearDistance < f.farDistance) {
        const float s2 = f.nearDistance * f.nearDistance, e2 = f.farDistance * f.farDistance, F = f.limit;
        // Slope and offset of a line over squared distance, 1 at the near distance and F at the
        // far one. Near 10, far 20 and F 0.25 give slope -0.75 / 300 = -0.0025 and offset 375 /
        // 300 = 1.25: 1 at 100 and 0.25 at 400.
        c[9][0] = (F - 1.0f) / (e2 - s2);
        c[9][1] = (e2 - F * s2) / (e2 - s2);
        c[9][2] = F;
        c[9][3] = 1.0f;
    }
    c[10][0] = c[10][1] = c[10][2] = c[10][3] = 1.0f;
    if (lit && lightCallback != nullptr) {
        float la[4] = {}, lb[4] = {}, ld[4] = {};
        lightCallback(la, lb, ld);
        const Vec4_t a{la[0], la[1], la[2], la[3]}, b{lb[0], lb[1], lb[2], lb[3]}, d{ld[0], ld[1], ld[2], ld[3]};
        // Particles have no normals, so one light value serves the whole draw, as for a surface
        // facing up. Light straight down has ny = -1: ambient 0.2 and light 0.5 give 0.7. A
        // direction of length zero leaves the ambient alone.
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const float ny = len > 0.0f ? d.y / len : 0.0f;
        c[10][0] = a.x - ny * b.x;
        c[10][1] = a.y - ny * b.y;
        c[10][2] = a.z - ny * b.z;
    }
    RenderSetVertexFormat(pointSprites ? 13 : 14);
    RenderSetBuiltinVertexShader(pointSprites ? 2 : 1);
    RenderSetVertexShaderConstantF(0, &c[0][0], 11);
    // Stays on until PrRestoreTransforms turns it off.
    DrawSetPointSpriteMode(true);
}

// Positive when a comes after b in ascending order: lower drawOrder first, and at equal drawOrder
// the emitter placed higher (larger y translation) first.
int ParticlesCompareEmitters(const Emitter_t* a, const Emitter_t* b) {
    if (a->drawOrder != b->drawOrder) return a->drawOrder > b->drawOrder ? 1 : -1;
    if (b->placement._42 > a->placement._42) return 1;
    if (b->placement._42 < a->placement._42) return -1;
    return 0;
}

namespace {
// With flag 0x4 the particles' positions are already in world space, so the view alone applies;
// otherwise the emitter's world matrix goes first. Callers check that the emitter has a
// declaration.
void PrWorldView(Emitter_t* e) {
    const D3DXMATRIX& view = ParticleRenderState().viewMatrix;
    e->worldView = (e->effect->layer & 0x4) ? view : PrMul(e->world, view);
}
// Point sprites set the view transform to an emitter's own matrix; this puts the camera's back for
// whatever draws next.
void PrRestoreTransforms() {
    const ParticleRenderState_t& s = ParticleRenderState();
    DrawSetTransform(D3DTS_VIEW, &s.viewMatrix);
    DrawSetTransform(D3DTS_PROJECTION, &s.projectionMatrix);
    DrawSetTransform(D3DTS_WORLD, nullptr);
    DrawSetPointSpriteMode(false);
}
}  // namespace

void ParticlesRender(std::uint32_t mask) {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr || m->declarationCount == 0 || ParticleEmitterCount() == 0) return;
    ParticleRenderState().aspect = g_r_aspect;
    // Refreshes every emitter that is not culled, once after each update, whether or not it is in
    // the visible list.
    if (m->matricesDirty) {
        for (Emitter_t* e : ParticleEmitterList())
            if (e->effect != nullptr && !(e->flags & EMITTER_CULLED)) PrWorldView(e);
        m->matricesDirty = 0;
    }
    for (std::int32_t i = 0; i < ParticleVisibleEmitterCount(); ++i) {
        Emitter_t* e = ParticleVisibleEmitter(i);
        if (e->effect != nullptr) ParticlesRenderEmitter(e, mask);
    }
    PrRestoreTransforms();
}

// Each list holds groups of one declaration, so its head group is enough to name what to draw. The
// emitter need not be in the visible list, but PrPasses still refuses a culled one.
void ParticlesRenderEmitter(Emitter_t* e, std::uint32_t mask) {
    if (e == nullptr || e->effect == nullptr || g_particleManager == nullptr) return;
    // Computed again even after the pass in ParticlesRender, since the view may have changed since
    // the last update, for instance for a second camera.
    PrWorldView(e);
    ++g_particleManager->drawnEmitters;
    ParticleRenderState_t& s = ParticleRenderState();
    for (int list = 0; list < Emitter_t::kLists; ++list) {
        const ParticleGroup_t* g = e->lists[list];
        if (g == nullptr || g->effect == nullptr) continue;
        // A full mask also admits a declaration whose flags are all 0, which the bit test would
        // refuse.
        if (mask != 0xFFFFFFFFu && (g->effect->layer & mask) == 0) continue;
        // The declaration's group list spans all its emitters. Without this filter, two emitters
        // sharing a declaration would each draw the particles of both.
        s.currentEmitter = e;
        ParticlesRenderEffect(g->effect);
        s.currentEmitter = nullptr;
    }
    PrRestoreTransforms();
}

// Sets the declaration's blending and texture, then draws its groups. Called with no current
// emitter, it draws those of every emitter that passes the mask. Unknown types draw as quads.
void ParticlesRenderEffect(Effect_t* d) {
    if (d == nullptr || g_particleManager == nullptr) return;
    DrawSetBlendOp(static_cast<D3DBLENDOP>(d->blend[0]));
    DrawSetBlend(static_cast<D3DBLEND>(d->blend[1]), static_cast<D3DBLEND>(d->blend[2]));
    DrawSetTexture(d->texture);
    DrawSetTextureFilter(g_r_particle_usebilinear);
    switch (d->type) {
    case 1: ParticlesDrawTriangles(d); break;
    case 2: ParticlesDrawPointSprites(d); break;
    case 3: ParticlesDrawLightning(d); break;
    case 4: ParticlesDrawAxisQuads(d); break;
    case 5: ParticlesDrawMeshes(d); break;
    default: ParticlesDrawQuads(d); break;
    }
}

void ParticlesDrawQuads(Effect_t* d) {
    PrCommonStart(*d, D3DTADDRESS_WRAP, true);
    // Made after the states are set: the ring draws full blocks on the way and the last one when
    // it goes out of scope, including at the early return for glyphs.
    PrRing ring(true);
    if (d->layer & 0x1000) {
        PrGlyphs(*d, ring);
        return;
    }
    const PrCells cells(*d);
    // Sizes are in 1/512 units, so at scale 1 a size of 512 gives an edge vector as long as
    // halfDiagonal.
    const float k = ParticleRenderState().halfDiagonal / 512.0f;
    PrEachOnRing(*d, ring, 4, [&](const ParticleGroup_t& g) {
        return [&cells, view = PrViewRows(g.emitter->worldView), f = PrScale(g.emitter) * k](const Particle_t& p,
                                                                                              PrVertex* v) {
            float pv[3];
            view(p.position, pv);
            const float sx = static_cast<float>(p.sizeX) * f, sy = static_cast<float>(p.sizeY) * f;
            const float co = PrCos(p.rotation), si = PrSin(p.rotation);
            // a and b are the quad's x and y axes turned by the rotation. At 16384, a quarter
            // turn, a becomes (0, sx) and b (-sy, 0). Both lie in the view plane, so the quad
            // faces the camera at one depth.
            const float ax = sx * co, ay = sx * si, bx = -sy * si, by = sy * co;
            const PrCell c = cells(p.frame);
            const std::uint32_t colour = ParticlePackColour(p.colour);
            // Corners P - a - b, P - a + b, P + a + b, P + a - b.
            v[0] = PrVertex{pv[0] - ax - bx, pv[1] - ay - by, pv[2], colour, c.u + c.du, c.v + c.dv};
            v[1] = PrVertex{pv[0] - ax + bx, pv[1] - ay + by, pv[2], colour, c.u + c.du, c.v};
            v[2] = PrVertex{pv[0] + ax + bx, pv[1] + ay + by, pv[2], colour, c.u, c.v};
            v[3] = PrVertex{pv[0] + ax - bx, pv[1] + ay - by, pv[2], colour, c.u, c.v + c.dv};
        };
    });
}

// Draws each particle as one triangle around its texture, three vertices instead of four. Clamped
// addressing is needed because the corners lie outside the texture, where wrapping would show
// repeats.
void ParticlesDrawTriangles(Effect_t* d) {
    PrCommonStart(*d, D3DTADDRESS_CLAMP, true);
    PrRing ring(false);
    const PrCells cells(*d);
    PrEachOnRing(*d, ring, 3, [&](const ParticleGroup_t& g) {
        return [&cells, view = PrViewRows(g.emitter->worldView), f = PrScale(g.emitter) * 2.0f / 512.0f](
                   const Particle_t& p, PrVertex* v) {
            float pv[3];
            view(p.position, pv);
            const PrCell c = cells(p.frame);
            const float rx = static_cast<float>(p.sizeX) * f, ry = static_cast<float>(p.sizeY) * f;
            const std::uint32_t t = p.rotation;
            const std::uint32_t colour = ParticlePackColour(p.colour);
            // Corners at -30, 90 and 210 degrees plus the rotation, with each cosine written as a
            // shifted sine. Size 512 at scale 1 gives radius 2. For a whole texture the
            // coordinates are (-0.5, 1), (0.5, -1) and (1.5, 1): the triangle is exactly as wide
            // as the texture at v = 0 and wider below, so the full square fits inside.
            v[0] = PrVertex{pv[0] + rx * PrSin(t + 0x2AAA), pv[1] + ry * PrSin(t - 0x1556), pv[2], colour,
                            c.u - 0.5f, c.v + c.dv};
            v[1] = PrVertex{pv[0] + rx * PrSin(t - 0x8000), pv[1] + ry * PrSin(t + 0x4000), pv[2], colour,
                            c.u + 0.5f, c.v - c.dv};
            v[2] = PrVertex{pv[0] + rx * PrSin(t - 0x2AAB), pv[1] + ry * PrSin(t - 0x6AAB), pv[2], colour,
                            c.u + c.du + 0.5f, c.v + c.dv};
        };
    });
}

// Sends one vertex a copy and leaves view and projection to the shader, unlike the other kinds.
// The constants hold one emitter's view and scale, so sprites are gathered by emitter, and a
// change of emitter sends what is pending.
void ParticlesDrawPointSprites(Effect_t* d) {
    ParticleRenderState_t& s = ParticleRenderState();
    const bool fogOn = PrFogOn(*d);
    DrawSetTextureAddress(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
    RenderSetRenderState(D3DRS_POINTSPRITEENABLE, 1);
    RenderSetRenderState(D3DRS_POINTSCALEENABLE, 0);
    DrawPointSprite();
    // A boost of 0 gives no copies and an empty lock, so nothing is drawn.
    const std::int32_t copies = std::clamp(static_cast<std::int32_t>(d->renderBoost), 0, 256);
    const std::int32_t list = (d->groupIndex >= 0 && d->groupIndex < Emitter_t::kLists) ? d->groupIndex : 0;
    PrSpriteVertex* data = nullptr;
    std::int32_t count = 0, locked = 0;
    const Emitter_t* previous = nullptr;
    // Forgets the lock even when nothing was written, so each further write needs a new lock
    // first.
    const auto flush = [&] {
        if (data != nullptr && count != 0) {
            DrawPointSpriteSubmit(count);
            PrCountDrawn(count);
        }
        data = nullptr;
        count = 0;
    };
    const auto lock = [&](const Emitter_t& e) {
        // Sized for all the emitter's particles in this list, but held to what one lock can give;
        // the copy loop deals with the rest.
        locked = std::min(e.listCounts[list] * copies, kDrawPointSpriteVertices);
        data = locked > 0 ? reinterpret_cast<PrSpriteVertex*>(DrawPointSpriteLock(locked)) : nullptr;
        count = 0;
    };
    PrForGroups(*d, [&](const ParticleGroup_t& g) {
        const Emitter_t& e = *g.emitter;
        if (&e != previous) {
            // Must come before the constants change, or the previous emitter's sprites would be
            // drawn with this one's view and scale.
            flush();
            lock(e);
            DrawSetTransform(D3DTS_VIEW, &e.worldView);
            s.shaderView = PrTranspose(e.worldView);
            ParticlesSetShaderConstants(e.scale / 512.0f, true, fogOn, (d->layer & 0x100) != 0, (d->layer & 0x1000) != 0);
            previous = &e;
        }
        PrForParticles(g, [&](const Particle_t& p) {
            // The copies' jitter is the same every frame: one seed per slot.
            ParticleFastRandomSeed() = static_cast<std::uint32_t>(ParticleIndex(&p)) * 2654435761u + 1u;
            float pe[4];
            PrTransform(p.position, e.local, pe);
            const std::uint32_t colour = ParticlePackColour(p.colour);
            for (std::int32_t i = 0; i < copies; ++i) {
                // More copies than a lock holds are sent on within the group.
                if (count >= locked) {
                    flush();
                    lock(e);
                    if (data == nullptr) return;
                }
                if (data == nullptr) return;
                const float jx = ParticleFastRandom(-d->renderPosJitter, d->renderPosJitter);
                const float jy = ParticleFastRandom(-d->renderPosJitter, d->renderPosJitter);
                const float jz = ParticleFastRandom(-d->renderPosJitter, d->renderPosJitter);
                data[count++] = PrSpriteVertex{pe[0] + jx, pe[1] + jy, pe[2] + jz, p.sizeX, 0, colour};
            }
        });
        // Sends early when a full group of 32 might not fit. With 4 copies a group needs up to 128
        // vertices.
        if (32 * copies + count >= kDrawPointSpriteVertices) {
            flush();
            lock(e);
        }
    });
    flush();
}

// Joins the particles into one to four ribbons, dealing the points out in turn. With two ribbons
// and points P0 to P4, both start at P0; the first runs through P1 and P3, the second through P2
// and P4. Step flag 1 leaves out points between those used; step flag 2 carries the ribbons on
// from one emitter to the next.
void ParticlesDrawLightning(Effect_t* d) {
    PrCommonStart(*d, D3DTADDRESS_WRAP, false);
    if (d->groups == nullptr || d->groups->emitter == nullptr) return;
    // The process holds four ribbons.
    const std::int32_t ribbons = std::clamp(d->lightningSegments, 1, 4);
    const auto stepFlags = static_cast<std::int32_t>(d->lightningStep);
    const auto minStep = static_cast<std::int32_t>(d->lightningMinStep);
    const auto maxStep = static_cast<std::int32_t>(d->lightningMaxStep);
    const float halfWidth = d->lightningWidth * 0.5f, texScale = d->lightningScale;
    PrRibbonVertices* vertices = PrRibbons();
    PrStrand strand[4];
    std::int32_t next = 0, skip = 0, tally = 0;
    const Emitter_t* previous = nullptr;
    const auto drawAll = [&] {
        // A fresh start for the texture length, while the last points stay, so ribbons that go on
        // after this remain joined.
        for (std::int32_t i = 0; i < ribbons; ++i) {
            PrDrawStrand(strand[i], vertices[i]);
            strand[i].length = 0.0f;
        }
        PrCountDrawn(tally);
        tally = 0;
    };
    const Particle_t* particles = g_particleManager->particles;
    PrForGroups(*d, [&](const ParticleGroup_t& g) {
        const Emitter_t& e = *g.emitter;
        const PrViewRows view(e.worldView);
        const Particle_t* base = particles + g.first;
        // With step flag 2 this holds for the first emitter alone, so later ones continue the same
        // ribbons.
        if (&e != previous && (!(stepFlags & 2) || previous == nullptr)) {
            drawAll();
            float start[3];
            // The start is the highest live slot, the same one the loop below visits first. That
            // particle then lies at distance 0 from the first ribbon and adds no vertices: it
            // serves as the starting point. The group must have a live particle.
            view(base[31 - std::countl_zero(g.liveMask)].position, start);
            for (std::int32_t i = 0; i < ribbons; ++i) std::memcpy(strand[i].last, start, sizeof start);
            next = 0;
            previous = &e;
        }
        for (std::uint32_t mask = g.liveMask; mask != 0;) {
            const int bit = 31 - std::countl_zero(mask);
            mask &= ~(1u << bit);
            const Particle_t& p = base[bit];
            // Counted before the tests below, so unborn particles and those with a negative size
            // use up a skip as well.
            if (skip > 0) {
                --skip;
                continue;
            }
            if (p.sizeX < 0 || p.sizeY < 0 || p.age < 0) continue;
            float pv[3];
            view(p.position, pv);
            PrStrand& rb = strand[next];
            const float dx = pv[0] - rb.last[0], dy = pv[1] - rb.last[1], dz = pv[2] - rb.last[2];
            const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
            // A zero length has no direction and would divide by zero below. The turn does not
            // pass to the next ribbon.
            if (dist == 0.0f) continue;
            // A ribbon near its end is sent first: it goes on from its last point.
            if (rb.count + 2 > kPrRibbonVertices - 64) PrDrawStrand(rb, vertices[next]);
            rb.length += dist;
            // Across the segment in the view plane, half the width long.
            const float k = halfWidth / dist;
            const float nx = -k * dy, ny = k * dx;
            const std::uint32_t colour = ParticlePackColour(p.colour);
            // The texture runs along the ribbon by distance travelled, not by point, so uneven
            // spacing does not stretch it.
            const float v = rb.length * texScale;
            DrawVertex_t* out = vertices[next] + rb.count;
            out[0] = DrawVertex_t{pv[0] + nx, pv[1] + ny, pv[2], colour, 0.0f, v};
            out[1] = DrawVertex_t{pv[0] - nx, pv[1] - ny, pv[2], colour, 1.0f, v};
            rb.count += 2;
            ++tally;
            rb.last[0] = pv[0], rb.last[1] = pv[1], rb.last[2] = pv[2];
            if (stepFlags & 1)
                skip = minStep == maxStep ? minStep : minStep + servlib::crt_random().next() % (maxStep - minStep);
            if (++next >= ribbons) next = 0;
        }
        if (tally + 32 >= kPrRibbonVertices) drawAll();
    });
    drawAll();
}

// Draws quads lying in a fixed plane instead of facing the camera: x = 0, y = 0 or z = 0 of the
// emitter's space for axis types 0 to 2, and for 3 an upright plane turned to the camera's
// heading.
void ParticlesDrawAxisQuads(Effect_t* d) {
    PrCommonStart(*d, D3DTADDRESS_WRAP, true);
    if (d->axisType < 0 || d->axisType > 3) FatalError("[QVParticles] I don't know how to render this");
    PrRing ring(true);
    float yaw = 0, pitch = 0, roll = 0;
    MatrixToYawPitchRoll(&ParticleRenderState().viewMatrix, &yaw, &pitch, &roll);
    D3DXMATRIX heading;
    D3DXMatrixRotationY(&heading, -yaw);
    const PrCells cells(*d);
    const std::int32_t axis = d->axisType;
    PrEachOnRing(*d, ring, 4, [&](const ParticleGroup_t& g) {
        const Emitter_t& e = *g.emitter;
        // The emitter's axes in view space, 0.70710677 long for unit axes:
        // computed once a group.
        const float k = 0.70710677f / (e.scale != 0.0f ? e.scale : 1.0f);
        D3DXMATRIX diag;
        D3DXMatrixScaling(&diag, k, k, k);
        D3DXMATRIX m = PrMul(e.worldView, diag);
        // A direction must not move with the emitter, and PrTransform adds this row to its result.
        m._41 = m._42 = m._43 = 0.0f;
        m._44 = 1.0f;
        return [&, m, view = PrViewRows(e.worldView), f = PrScale(&e) / 512.0f](const Particle_t& p, PrVertex* v) {
            float pv[3];
            view(p.position, pv);
            const float sx = static_cast<float>(p.sizeX) * f, sy = static_cast<float>(p.sizeY) * f;
            const float co = PrCos(p.rotation), si = PrSin(p.rotation);
            const float a[2] = {sx * co, sx * si}, b[2] = {-sy * si, sy * co};
            // The two in-plane vectors in the emitter's space.
            float av[3], bv[3];
            switch (axis) {
            case 0: av[0] = 0, av[1] = a[0], av[2] = a[1], bv[0] = 0, bv[1] = b[0], bv[2] = b[1]; break;
            // Flat: corners a + b, a - b, -a - b, -a + b, the others' order negated.
            case 1: av[0] = -a[0], av[1] = 0, av[2] = -a[1], bv[0] = -b[0], bv[1] = 0, bv[2] = -b[1]; break;
            case 2: av[0] = a[0], av[1] = a[1], av[2] = 0, bv[0] = b[0], bv[1] = b[1], bv[2] = 0; break;
            default: {
                D3DXMATRIX q;
                const D3DXVECTOR3 forward{heading._31, heading._32, heading._33};
                // The table's sine and cosine turned back into an angle, since the axis rotation
                // wants radians.
                D3DXMatrixRotationAxis(&q, &forward, -std::atan2(si, co));
                const D3DXMATRIX yq = PrMul(heading, q);
                av[0] = sx * yq._11, av[1] = sx * yq._12, av[2] = sx * yq._13;
                // Taking q's second row is enough: heading turns about y, so the second row of
                // heading x q equals that of q.
                bv[0] = sy * q._21, bv[1] = sy * q._22, bv[2] = sy * q._23;
                break;
            }
            }
            // M is linear: the corners are P -A -B, P -A +B, P +A +B, P +A -B.
            float am[4], bm[4];
            PrTransform(av, m, am);
            PrTransform(bv, m, bm);
            const PrCell c = cells(p.frame);
            const std::uint32_t colour = ParticlePackColour(p.colour);
            v[0] = PrVertex{pv[0] - am[0] - bm[0], pv[1] - am[1] - bm[1], pv[2] - am[2] - bm[2], colour, c.u + c.du,
                            c.v + c.dv};
            v[1] = PrVertex{pv[0] - am[0] + bm[0], pv[1] - am[1] + bm[1], pv[2] - am[2] + bm[2], colour, c.u + c.du, c.v};
            v[2] = PrVertex{pv[0] + am[0] + bm[0], pv[1] + am[1] + bm[1], pv[2] + am[2] + bm[2], colour, c.u, c.v};
            v[3] = PrVertex{pv[0] + am[0] - bm[0], pv[1] + am[1] - bm[1], pv[2] + am[2] - bm[2], colour, c.u, c.v + c.dv};
        };
    });
}

namespace {

// The rotation that sets a mesh particle's facing, with t as its spin in radians. Types 0 to 2
// spin about a fixed axis. Types 3 and 4 spin about the camera's line of sight, which is the view
// matrix's third column, and then turn by the camera's angles; in these products the left factor
// acts first.
D3DXMATRIX PrMeshOrientation(const Effect_t& d, const Particle_t& p, float t) {
    const D3DXMATRIX& view = ParticleRenderState().viewMatrix;
    D3DXMATRIX o;
    switch (d.axisType) {
    case 0: D3DXMatrixRotationY(&o, t + 1.5707964f); break;
    case 1: D3DXMatrixRotationX(&o, t + 1.5707964f); break;
    case 2: D3DXMatrixRotationZ(&o, t); break;
    case 3: {
        float yaw = 0, pitch = 0, roll = 0;
        MatrixToYawPitchRoll(&view, &yaw, &pitch, &roll);
        const float h = std::atan2(view._41 - p.position[0], view._43 - p.position[2]);
        D3DXMATRIX y, a;
        D3DXMatrixRotationY(&y, -(yaw - h));
        const D3DXVECTOR3 axis{-view._13, -view._23, -view._33};
        D3DXMatrixRotationAxis(&a, &axis, t);
        o = PrMul(a, y);
        break;
    }
    case 4: {
        float yaw = 0, pitch = 0, roll = 0;
        MatrixToYawPitchRoll(&view, &yaw, &pitch, &roll);
        D3DXMATRIX y;
        D3DXMatrixRotationY(&y, -yaw);
        const float u[3] = {view._12, view._22, view._32};
        // (0, 0, -1) x Y is minus Y's third row.
        const float dot = -(y._31 * u[0] + y._32 * u[1] + y._33 * u[2]);
        // acos gives an angle without a sign; the camera's up vector leaning along or against the
        // heading tells which way the pitch goes.
        const float sign = dot > 0.0f ? -1.0f : 1.0f;
        const float len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        // Rounding can push the quotient just past 1, where acos gives no number, hence the clamp.
        const float pAngle = sign * std::acos(len > 0.0f ? std::clamp(u[1] / len, -1.0f, 1.0f) : 1.0f);
        D3DXMATRIX pm, a;
        D3DXMatrixRotationYawPitchRoll(&pm, -yaw, pAngle, 0.0f);
        const D3DXVECTOR3 axis{view._13, view._23, view._33};
        D3DXMatrixRotationAxis(&a, &axis, t);
        o = PrMul(a, pm);
        break;
    }
    default: D3DXMatrixIdentity(&o); break;  // no orientation for other values
    }
    return o;
}

// Rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. The range tests come first, so the
// conversion sees values between 0 and 1.
std::uint32_t PrTintChannel(float c) {
    if (c >= 1.0f) return 255;
    if (c <= 0.0f) return 0;
    return static_cast<std::uint32_t>(c * 255.0f + 0.5f);
}

// Palette entries filled before an instanced mesh is drawn.
constexpr std::int32_t kPrMeshBatch = 11;

// Draws one group's particles as copies of the declaration's mesh. An instanced mesh collects
// world matrices in its palette and draws up to 11 at once; any other is placed and drawn one at a
// time. The mesh instance is shared by the declaration's particles, so its colour and transform
// are overwritten for each.
void ParticlesDrawMeshGroup(const Effect_t& d, const ParticleGroup_t& g) {
    MeshInstance_c* mesh = d.mesh;
    if (mesh == nullptr) return;
    const ParticleRenderState_t& s = ParticleRenderState();
    const bool instanced = mesh->instanced && mesh->mesh != nullptr && (mesh->mesh->body.flags & MeshFlag_Instanced);
    // The instance table: the entries set since the last draw.
    const auto clearTable = [mesh] {
        mesh->paletteEntriesUsed = 0;
        mesh->entryMask = 0;
    };
    if (instanced) clearTable();
    FXBindTexture(0, d.texture, 1, true);
    FXSetViewMatrix(&s.viewMatrix);
    FXSetProjectionMatrix(&s.projectionMatrix);
    Vec4_t ambient{0.2f, 0.2f, 0.2f, 1.0f}, colour{0.5f, 0.5f, 0.5f, 1.0f}, direction{1.0f, -1.0f, 1.0f, 1.0f};
    if (lightCallback != nullptr) {
        float la[4] = {}, lc[4] = {}, ld[4] = {};
        lightCallback(la, lc, ld);
        ambient = Vec4_t{la[0], la[1], la[2], la[3]};
        colour = Vec4_t{lc[0], lc[1], lc[2], lc[3]};
        direction = Vec4_t{ld[0], ld[1], ld[2], ld[3]};
    }
    // The callback fills four components; whatever it gave for w is replaced by 1.
    colour.w = 1.0f;
    ambient.w = 1.0f;
    // The material layer names its arguments (direction, ambient, diffuse).
    FXSetLighting(direction, ambient, colour, 1.0f, nullptr);
    const Emitter_t& e = *g.emitter;
    // Follows this declaration's own scaling flag, where PrScale asks the emitter's main
    // declaration.
    const float scale = d.scaling ? e.scale : 1.0f;
    std::int32_t batch = 0;
    for (std::uint32_t mask = g.liveMask; mask != 0; mask &= mask - 1) {
        const int bit = std::countr_zero(mask);
        const Particle_t& p = g_particleManager->particles[g.first + bit];
        const float t = std::atan2(PrSin(p.rotation), PrCos(p.rotation));
        const D3DXMATRIX o = PrMeshOrientation(d, p, t);
        float w[4] = {p.position[0], p.position[1], p.position[2], 1.0f};
        // The matrices here are in world space, so positions relative to the emitter are placed
        // first; with flag 0x4 they are there already.
        if (!(d.layer & 0x4)) PrTransform(p.position, e.placement, w);
        D3DXMATRIX tr, sc, r;
        D3DXMatrixTranslation(&tr, w[0], w[1], w[2]);
        const float sx = static_cast<float>(p.sizeX) / 512.0f * scale, sy = static_cast<float>(p.sizeY) / 512.0f * scale;
        D3DXMatrixScaling(&sc, sx, sy, sx);
        // The declaration keeps these angles as the bit patterns of floats, so they are
        // reinterpreted; a numeric conversion would give wrong angles.
        D3DXMatrixRotationYawPitchRoll(&r, std::bit_cast<float>(d.rotation[0]), std::bit_cast<float>(d.rotation[1]),
                                       std::bit_cast<float>(d.rotation[2]));
        // Row vectors, so the left factor acts first: size, the declaration's fixed rotation, the
        // particle's orientation, then the move to its place. Another order would stretch the mesh
        // askew or swing it about the origin.
        const D3DXMATRIX world = PrMul(PrMul(PrMul(sc, r), o), tr);
        mesh->colour = (mesh->colour & 0xFF000000u) | PrTintChannel(p.colour[0]) << 16 |
                       PrTintChannel(p.colour[1]) << 8 | PrTintChannel(p.colour[2]);
        mesh->SetAlpha(p.colour[3]);
        if (instanced) {
            mesh->SetPaletteEntry(batch++, &world);
            // 25 live particles give draws of 11 and 11 here and one of 3 after the loop. The
            // table is cleared between draws so that old entries are not drawn again.
            if (batch == kPrMeshBatch) {
                MeshDrawInstanceImmediateNoAnim(mesh, false);
                clearTable();
                batch = 0;
            }
        } else {
            mesh->SetTransform(&world, nullptr);
            // The objects are indexed by slot within the group, like the live mask.
            if (g.objects != nullptr && g.objects[bit] != nullptr)
                mesh->UpdatePalette(static_cast<Animation_c*>(g.objects[bit]));
            MeshDrawInstanceImmediateNoAnim(mesh, false);
        }
    }
    if (batch != 0) MeshDrawInstanceImmediateNoAnim(mesh, false);
    // Mesh drawing leaves its own fog and shader states behind; particles drawn afterwards count
    // on the usual ones.
    RenderSetRenderState(D3DRS_FOGENABLE, 0);
    RenderClearPixelShader();
    PrParticleStates();
}

}  // namespace

void ParticlesDrawMeshes(Effect_t* d) {
    PrCommonStart(*d, D3DTADDRESS_WRAP, true);
    PrForGroups(*d, [&](const ParticleGroup_t& g) {
        ParticlesDrawMeshGroup(*d, g);
        // Blending is not among the states PrParticleStates sets again, so it is turned back on
        // after each group.
        RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        DrawSetAlphaFunc(D3DCMP_GREATER);
        DrawSetAlphaRef(0.01f);
    });
}
