/*
 * Draws mesh instances through Direct3D 9, fragment by fragment, using the materials' shaders.
 * MeshDrawBegin sets the common render states and opens the scene; MeshDrawEnd turns the clip
 * plane off and closes it. Between them, each instance is bound first (clip plane, buffers, vertex
 * format, constants), then its fragments are drawn, and MeshDrawFragment issues the draw call once
 * a pass has chosen its shaders. In shadow mode the fragments go through one shared shadow
 * material instead of their own. g_meshDraw carries the mode, the bound block buffer and the last
 * lit instance from call to call, so the binding order matters.
 */
#include "engine/qvt/scene/mesh_draw.h"

#include "engine/hw3d/buffers.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_light.h"

#include <bit>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

// Draw state kept between calls. It mirrors what was last sent to the device, so redundant binds
// and light uploads can be skipped.
struct MeshDrawState_t {
    bool clipPlaneActive = false;
    bool shadowMode = false;
    // Compared by address only and never dereferenced here. MeshDrawBegin and MeshDrawEnd clear
    // it, which forces the next lit draw to upload its lights.
    const MeshInstance_c* lastLit = nullptr;
    bool instanceBound = false;
    // Index into the bound mesh's blockBuffers, with -1 for none. The same number means a
    // different buffer in another mesh.
    std::int32_t currentVertexBuffer = -1;
    // The three shared materials stay null until MeshDrawCreateMaterials runs and become null
    // again after MeshDrawReleaseMaterials.
    FXMaterial_c* shadow = nullptr;
    FXMaterial_c* depth = nullptr;
    FXMaterial_c* solid = nullptr;
} g_meshDraw;

// Copies the bit pattern instead of converting the value, because D3D9 takes float sampler states
// as a DWORD: 1.0f becomes 0x3F800000, not 1.
std::uint32_t MeshDrawFloatBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// MeshDrawBindInstance repeats this test to choose the index buffer. The two must agree, or the
// fragments' index ranges would be applied to the wrong geometry. A mesh without shadow geometry
// casts its shadow from the main fragments.
const std::vector<MeshFragment_t>& MeshDrawFragmentList(const Mesh_c* mesh, bool shadowMode) {
    return shadowMode && mesh->body.hasShadow && mesh->shadowIndexBuffer != nullptr ? mesh->body.shadowFragments
                                                                                    : mesh->body.fragments;
}

// The object centre a material may ask for: the fragment box's centre
// through the first mapped bone and the world entry.
Vec4_t MeshDrawFragmentCentre(const MeshInstance_c* instance, const MeshFragment_t& f) {
    const BoundingBox_t& b = f.box;
    const Vec4_t c{(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f, 1.0f};
    D3DXMATRIX m;
    const D3DXMATRIX& bone = instance->palette[f.boneMap[0]];
    MatrixMultiply(&m, &bone, &instance->palette[0]);
    return Vec4_t{c.x * m._11 + c.y * m._21 + c.z * m._31 + m._41, c.x * m._12 + c.y * m._22 + c.z * m._32 + m._42,
                  c.x * m._13 + c.y * m._23 + c.z * m._33 + m._43, 1.0f};
}

// One binding sequence per shader pass, each followed by the draw; a
// material without its main texture binds and draws nothing.
void MeshDrawBound(MeshInstance_c* instance, const MeshFragment_t& f, FXMaterial_c* material,
                   FXObjectParams_t& block, std::uint32_t alpha, bool equalDepth) {
    const FXTexture_t* texture = material->GetMainTexture();
    if (texture == nullptr) return;
    const std::uint32_t permutation = MeshDrawPermutation(material, instance, &f);
    // The caller reuses one block for all its fragments, so alpha and centre are both rewritten on
    // every call. The centre costs a matrix product and is worked out only when the material's bit
    // 0 asks for it.
    block.alpha = alpha;
    block.centre = (material->GetShaderEntryFlags() & 1u) ? MeshDrawFragmentCentre(instance, f)
                                                          : Vec4_t{0.0f, 0.0f, 0.0f, 0.0f};
    for (std::int32_t p = 0; p < material->GetPassCount(); ++p) {
        material->SelectShaders(p, permutation);
        material->SetMaterialConstants(p);
        material->SetObjectConstants(p, block);
        material->SetTextures(p);
        material->CommonSetup(p, alpha);
        // 3 is D3DCMP_EQUAL: only pixels at exactly the depth already stored pass. It is set in
        // each pass after CommonSetup, so it has the last word before the draw.
        if (equalDepth) RenderSetRenderState(D3DRS_ZFUNC, 3);
        MeshDrawFragment(instance, &f);
    }
}

// Draws the casters with the shared shadow material, which borrows each fragment's main texture
// and alphacut so that cut-out parts leave holes in the shadow. Without that material nothing is
// drawn.
void MeshDrawShadowFragments(MeshInstance_c* instance) {
    Mesh_c* mesh = instance->mesh;
    FXMaterial_c* shadow = g_meshDraw.shadow;
    if (shadow == nullptr) return;
    FXObjectParams_t block;
    const std::uint32_t c = instance->colour;
    // Red, green and blue come from bits 16-23, 8-15 and 0-7, scaled to 0..1; the top byte is
    // ignored. 0x00FF8000 gives about (1, 0.502, 0).
    block.tint = Vec4_t{float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                        1.0f};
    block.alpha = 255;
    for (const MeshFragment_t& f : MeshDrawFragmentList(mesh, true)) {
        if (f.material >= mesh->body.materials.size()) continue;
        FXMaterial_c* material = mesh->body.materials[f.material];
        if (material == nullptr || !instance->MaterialVisible(material, true) || !(material->flags & FXFlag_CastsShadows))
            continue;
        // These writes change the shared material itself, so they must be redone for every
        // fragment before its constants and textures are sent.
        shadow->SetTextureParam(0, material->GetMainTexture());
        shadow->alphacut = material->alphacut;
        const std::uint32_t permutation = MeshDrawPermutation(shadow, instance, &f);
        shadow->SelectShaders(0, permutation);
        shadow->SetMaterialConstants(0);
        shadow->SetObjectConstants(0, block);
        shadow->SetTextures(0);
        shadow->CommonSetup(0, 255);
        MeshDrawFragment(instance, &f);
    }
}

// Light i takes two registers: 2i holds position and luminance, 2i + 1 holds colour times
// intensity. The ranges are packed four to a register. All 18 registers are written each time, so
// no light of an earlier instance lingers. The arrays have room for eight lights, which
// kMeshInstanceLights must not exceed.
void MeshDrawUploadLights(const MeshInstance_c* instance, const FXRegisters_t& r) {
    float lights[16][4] = {};
    float ranges[8] = {};
    for (int i = 0; i < kMeshInstanceLights; ++i) {
        const SceneLight_c* l = instance->lights[i];
        if (l == nullptr) {
            // An empty slot keeps a black colour and gets 1 in the colour register's w, where a
            // real light leaves 0. Its range is 1.
            lights[2 * i + 1][3] = 1.0f;
            ranges[i] = 1.0f;
            continue;
        }
        const Vec4_t& p = l->ownSphere.centre;
        lights[2 * i][0] = p.x;
        lights[2 * i][1] = p.y;
        lights[2 * i][2] = p.z;
        lights[2 * i][3] = ColourLuminance(l->colour);
        const float intensity = l->description2;
        lights[2 * i + 1][0] = float((l->colour >> 16) & 0xFF) / 255.0f * intensity;
        lights[2 * i + 1][1] = float((l->colour >> 8) & 0xFF) / 255.0f * intensity;
        lights[2 * i + 1][2] = float(l->colour & 0xFF) / 255.0f * intensity;
        // The shader gets the inverse square of the reach: radius 10 with flicker 2 gives 1 / 64 =
        // 0.015625.
        const float reach = l->ownSphere.radius - l->flicker;
        // A light whose flicker eats its whole radius reaches nothing
        // instead of dividing by zero.
        ranges[i] = reach != 0.0f ? 1.0f / (reach * reach) : 0.0f;
    }
    RenderSetVertexShaderConstantF(static_cast<std::uint32_t>(r.lights), &lights[0][0], 16);
    RenderSetVertexShaderConstantF(static_cast<std::uint32_t>(r.lightRanges), ranges, 2);
}

}  // namespace

// Weighted sum of the three channels. The weights add up to 1, so white gives 1.0 and pure green
// 0.59; the top byte has no effect.
float ColourLuminance(std::uint32_t colour) {
    return 0.3f * float((colour >> 16) & 0xFF) / 255.0f + 0.59f * float((colour >> 8) & 0xFF) / 255.0f +
           0.11f * float(colour & 0xFF) / 255.0f;
}

// Call before drawing instances, and pair it with MeshDrawEnd, since it begins the scene. Clearing
// lastLit also makes changed lights reach the shader even if the same instance is drawn first
// again.
void MeshDrawBegin() {
    g_meshDraw.lastLit = nullptr;
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    RenderSetRenderState(D3DRS_BLENDOP, 1);
    // Source alpha over inverse source alpha, the usual transparency blend. The alpha test set
    // below passes only alpha greater than 128, so 128 itself is rejected.
    RenderSetRenderState(D3DRS_SRCBLEND, 5);
    RenderSetRenderState(D3DRS_DESTBLEND, 6);
    RenderSetRenderState(D3DRS_ALPHATESTENABLE, 1);
    RenderSetRenderState(D3DRS_ALPHAFUNC, 5);
    RenderSetRenderState(D3DRS_ALPHAREF, 128);
    RenderSetRenderState(D3DRS_ZWRITEENABLE, 1);
    for (std::uint32_t s = 0; s < 4; ++s) {
        RenderSetTextureFilter(static_cast<std::int32_t>(s), g_r_filter);
        RenderSetSamplerState(s, D3DSAMP_ADDRESSU, 1);
        RenderSetSamplerState(s, D3DSAMP_ADDRESSV, 1);
        RenderSetSamplerState(s, D3DSAMP_ADDRESSW, 1);
    }
    // Fixed-function stage 0 multiplies texture by diffuse for both colour and alpha, and stage 1
    // is disabled, which ends the cascade there.
    RenderSetTextureStageState(0, D3DTSS_COLORARG1, 2);
    RenderSetTextureStageState(0, D3DTSS_COLORARG2, 0);
    RenderSetTextureStageState(0, D3DTSS_ALPHAARG1, 2);
    RenderSetTextureStageState(0, D3DTSS_ALPHAARG2, 0);
    RenderSetTextureStageState(0, D3DTSS_COLOROP, 4);
    RenderSetTextureStageState(0, D3DTSS_ALPHAOP, 4);
    RenderSetTextureStageState(1, D3DTSS_COLOROP, 1);
    RenderSetTextureStageState(1, D3DTSS_ALPHAOP, 1);
    RenderBeginScene();
}

void MeshDrawEnd() {
    RenderSetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    g_meshDraw.clipPlaneActive = false;
    // Left enabled, the last instance's clip plane would also cut whatever is drawn next.
    RenderSetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    g_meshDraw.lastLit = nullptr;
    RenderEndScene();
}

void MeshDrawClearBoundFlag() { g_meshDraw.instanceBound = false; }

void MeshDrawCreateMaterials() {
    // Each slot is filled only when null, so repeated calls keep the existing materials instead of
    // leaking them.
    if (g_meshDraw.shadow == nullptr) g_meshDraw.shadow = FXMaterialCreate(FXMaterialCode_Shadow);
    if (g_meshDraw.depth == nullptr) g_meshDraw.depth = FXMaterialCreate(FXMaterialCode_Depth);
    if (g_meshDraw.solid == nullptr) g_meshDraw.solid = FXMaterialCreate(FXMaterialCode_Solid);
}

void MeshDrawReleaseMaterials() {
    // Walks the addresses of the slots, so that nulling *m clears g_meshDraw itself and a later
    // create starts afresh.
    for (FXMaterial_c** m : {&g_meshDraw.shadow, &g_meshDraw.depth, &g_meshDraw.solid}) {
        if (*m != nullptr) (*m)->Release();
        *m = nullptr;
    }
}

// These getters hand out the stored pointer without adding a reference. It is null before creation
// and after MeshDrawReleaseMaterials.
FXMaterial_c* MeshDrawShadowMaterial() { return g_meshDraw.shadow; }
FXMaterial_c* MeshDrawDepthMaterial() { return g_meshDraw.depth; }
FXMaterial_c* MeshDrawSolidMaterial() { return g_meshDraw.solid; }
// The mode of the most recently bound instance; it is not reset after drawing.
bool MeshDrawShadowMode() { return g_meshDraw.shadowMode; }

// For skinned meshes the low three bits are replaced by the fragment's influence count:
// permutation 0x1D with 4 influences gives 0x18 | 4 = 0x1C. Fragments of one mesh may therefore
// need different shaders.
std::uint32_t MeshDrawPermutation(const FXMaterial_c* material, const MeshInstance_c* instance,
                                  const MeshFragment_t* fragment) {
    std::uint32_t permutation = FXGetPermutation(material, instance);
    if (instance->mesh->body.flags & MeshFlag_Skinned) permutation = (permutation & ~7u) | (fragment->influences & 7u);
    return permutation;
}

// Must run before the instance's fragments are drawn, because it records the shadow mode that
// MeshDrawFragment and MeshDrawInstanceFragments read.
void MeshDrawBindInstance(MeshInstance_c* instance, bool shadowMode) {
    g_meshDraw.instanceBound = true;
    if (instance->clipPlane != nullptr) {
        g_meshDraw.clipPlaneActive = true;
        // The value is a bit mask: bit 0 enables plane 0, the one SetClipPlane fills below.
        RenderSetRenderState(D3DRS_CLIPPLANEENABLE, 1);
        // Shaders draw in clip space: the plane goes through the transpose
        // of the inverse view-projection.
        D3DXMATRIX inverse, inverseTransposed;
        D3DXMatrixInverse(&inverse, nullptr, FXGetViewProjMatrix());
        D3DXMatrixTranspose(&inverseTransposed, &inverse);
        const Plane_t& p = *instance->clipPlane;
        const D3DXPLANE world{p.a, p.b, p.c, p.d};
        D3DXPLANE clip;
        D3DXPlaneTransform(&clip, &world, &inverseTransposed);
        if (g_pD3DDevice != nullptr) {
            const float plane[4] = {clip.a, clip.b, clip.c, clip.d};
            g_pD3DDevice->SetClipPlane(0, plane);
        }
    } else if (g_meshDraw.clipPlaneActive) {
        // The previous instance had a plane and this one has none, so clipping is switched off.
        // The flag saves the state change when no plane was active.
        g_meshDraw.clipPlaneActive = false;
        RenderSetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    }
    for (std::uint32_t s = 0; s < 8; ++s) RenderSetSamplerState(s, D3DSAMP_MIPMAPLODBIAS, MeshDrawFloatBits(instance->mipBias));
    g_meshDraw.shadowMode = shadowMode;
    Mesh_c* mesh = instance->mesh;
    const bool shadowGeometry = shadowMode && mesh->body.hasShadow && mesh->shadowIndexBuffer != nullptr;
    if (shadowGeometry) {
        hw3d::setIndexBuffer(mesh->shadowIndexBuffer);
        if (mesh->shadowVertexBuffer != nullptr) mesh->shadowVertexBuffer->SetStreamSource(0, 0);
    } else {
        hw3d::setIndexBuffer(mesh->indexBuffer);
        // Tiled meshes have their vertices in block buffers, which MeshDrawFragment binds as the
        // fragments need them.
        if (!(mesh->body.flags & MeshFlag_Tiled) && mesh->vertexBuffer != nullptr)
            mesh->vertexBuffer->SetStreamSource(0, 0);
        if (mesh->secondVertexBuffer != nullptr) mesh->secondVertexBuffer->SetStreamSource(1, 0);
    }
    const std::vector<MeshFragment_t>& list = MeshDrawFragmentList(mesh, shadowMode);
    // One vertex format serves the whole list; it is taken from the first fragment.
    if (!list.empty()) RenderSetVertexFormat(list.front().format);
    FXSetInstanceConstants(instance, shadowMode);
    // Stream 0 may still hold another mesh's block with the same number. Resetting to -1 makes the
    // first fragment bind its own.
    if (mesh->body.flags & MeshFlag_Tiled) g_meshDraw.currentVertexBuffer = -1;
}

// Uploads the fragment's sixteen bone slots as three registers each, 48 in all: slot 2 fills rows
// 6 to 8. Vertices refer to these slots, and boneMap turns a slot into a palette index. Returns
// false, uploading nothing, when the current shader has no bone registers.
bool MeshDrawBindSkin(MeshInstance_c* instance, const MeshFragment_t* fragment) {
    const std::int32_t reg = FXPublishedRegisters().bones;
    if (reg == -1) {
        QXE_LOG(zv::LOG_ERROR, u"_bindSkin", "current vertex shader does not support skinning");
        return false;
    }
    const std::int32_t paletteSize = std::max(instance->mesh->BoneCount(), 1);
    float rows[48][4];
    for (int k = 0; k < 16; ++k) {
        const std::int32_t bone = fragment->boneMap[k];
        float* r = rows[3 * k];
        // Entry 0 is the instance's world entry, not a bone, so a slot mapped to it gets the
        // identity, as does an index past the palette. With a bone count of 20, indices 1 to 19
        // are read from the palette.
        if (bone == 0 || bone >= paletteSize) {
            const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
            std::memcpy(r, identity, sizeof identity);
            continue;
        }
        // The first three rows of the transpose: columns 0-2 of the
        // matrix, the translation in w.
        const D3DXMATRIX& m = instance->palette[bone];
        for (int c = 0; c < 3; ++c)
            for (int e = 0; e < 4; ++e) r[4 * c + e] = m.m[e][c];
    }
    RenderSetVertexShaderConstantF(static_cast<std::uint32_t>(reg), &rows[0][0], 48);
    return true;
}

// Expects the instance to be bound and the pass's shaders selected, because the register numbers
// it reads depend on the current shader.
void MeshDrawFragment(MeshInstance_c* instance, const MeshFragment_t* fragment) {
    Mesh_c* mesh = instance->mesh;
    const std::uint32_t meshFlags = mesh->body.flags;
    const bool tiled = meshFlags & MeshFlag_Tiled;
    if (tiled && static_cast<std::int32_t>(fragment->vertexBuffer) != g_meshDraw.currentVertexBuffer) {
        if (fragment->vertexBuffer < mesh->blockBuffers.size() && mesh->blockBuffers[fragment->vertexBuffer] != nullptr)
            mesh->blockBuffers[fragment->vertexBuffer]->SetStreamSource(0, 0);
        g_meshDraw.currentVertexBuffer = static_cast<std::int32_t>(fragment->vertexBuffer);
    }
    const FXRegisters_t registers = FXPublishedRegisters();
    // A register of -1 means the shader takes no such constant. Lights are sent once for
    // consecutive draws of one instance, so all its fragments and passes share a single upload.
    if (!g_meshDraw.shadowMode && registers.lights != -1 && registers.lightRanges != -1 &&
        instance != g_meshDraw.lastLit) {
        g_meshDraw.lastLit = instance;
        MeshDrawUploadLights(instance, registers);
    }
    if (meshFlags & MeshFlag_Skinned) MeshDrawBindSkin(instance, fragment);
    std::uint32_t count = 1, stride = 1;
    // Twelve copies exist only in an instanced mesh's buffers.
    if (instance->instanced && (meshFlags & MeshFlag_Instanced)) {
        // One copy is drawn per set bit: mask 1011 in binary gives 3, so a 36-index fragment draws
        // 108 indices. An empty mask draws nothing.
        count = static_cast<std::uint32_t>(std::popcount(instance->entryMask));
        if (count == 0) return;
        stride = kMeshInstanceCopies;
    }
    const bool strips = meshFlags & MeshFlag_Strips;
    const std::uint32_t indices = fragment->indexCount * count;
    // Also keeps the unsigned indices - 2 below from wrapping around.
    if (indices < 3) return;
    // Each strip index after the second adds a triangle, so 10 indices give 8 primitives; a list
    // of 12 gives 4.
    const std::uint32_t primitives = strips ? indices - 2 : indices / 3;
    const std::uint32_t base = tiled ? 0 : fragment->firstVertex;
    // The vertex range spans all the copies, however many are drawn: vertices 100 to 140 give 40 *
    // 12 = 480. An end at or below the base gives 0 instead of wrapping.
    const std::uint32_t range = (fragment->vertexEnd > base ? fragment->vertexEnd - base : 0) * stride;
    RenderDrawIndexedPrimitive(strips ? D3DPT_TRIANGLESTRIP : D3DPT_TRIANGLELIST, static_cast<std::int32_t>(base), 0,
                               range, fragment->firstIndex, primitives);
}

// Outside shadow mode the order is opaque fragments, then those with translucent materials, then
// the remaining ones that need blending. The opaque step is skipped entirely unless the instance
// alpha is 255.
void MeshDrawInstanceFragments(MeshInstance_c* instance) {
    if (g_meshDraw.shadowMode) {
        MeshDrawShadowFragments(instance);
        return;
    }
    Mesh_c* mesh = instance->mesh;
    const std::uint32_t a = instance->GetInstanceAlpha();
    const std::int32_t n = mesh->FragmentCount();
    FXObjectParams_t block;
    const auto material = [mesh](std::int32_t i) {
        return mesh->body.materials[mesh->body.fragments[static_cast<std::size_t>(i)].material];
    };
    const auto fragment = [mesh](std::int32_t i) -> const MeshFragment_t& {
        return mesh->body.fragments[static_cast<std::size_t>(i)];
    };
    if (a == 255)
        for (std::int32_t i = 0; i < n; ++i)
            if (instance->FragmentVisible(i, false) && !instance->FragmentNeedsBlend(i))
                MeshDrawBound(instance, fragment(i), material(i), block, 255, false);
    for (std::int32_t i = 0; i < n; ++i)
        if (instance->FragmentVisible(i, false) && instance->FragmentMaterialTranslucent(i))
            MeshDrawBound(instance, fragment(i), material(i), block, instance->GetFragmentAlpha(i), false);
    // Two runs keep a fading mesh from showing its own inner surfaces. The first masks out colour
    // and leaves only depth; the second draws colour where depth is equal, so just the nearest
    // surface blends. All fragments finish the first run before any starts the second, so they
    // also hide one another. Ending on 15 turns all four colour channels back on, even when no
    // fragment qualified.
    for (int run = 0; run < 2; ++run) {
        RenderSetRenderState(D3DRS_COLORWRITEENABLE, run == 0 ? 0u : 15u);
        for (std::int32_t i = 0; i < n; ++i)
            if (instance->FragmentVisible(i, false) && instance->FragmentNeedsBlend(i) &&
                !instance->FragmentMaterialTranslucent(i))
                MeshDrawBound(instance, fragment(i), material(i), block, instance->GetFragmentAlpha(i), run == 1);
    }
}

// The palette must be updated before binding and drawing, which read it. A null animation keeps
// the pose the palette already holds.
void MeshDrawInstanceImmediate(MeshInstance_c* instance, Animation_c* animation, bool shadowMode) {
    if (animation != nullptr) instance->UpdatePalette(animation);
    MeshDrawInstanceImmediateNoAnim(instance, shadowMode);
}

// Binds and draws one instance at once. It does not set the states of MeshDrawBegin or open a
// scene, so that remains the caller's part.
void MeshDrawInstanceImmediateNoAnim(MeshInstance_c* instance, bool shadowMode) {
    FXSetObjectConstants();
    FXApplyFogState(shadowMode);
    MeshDrawBindInstance(instance, shadowMode);
    MeshDrawInstanceFragments(instance);
    g_meshDraw.instanceBound = false;
}
