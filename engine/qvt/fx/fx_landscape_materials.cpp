/*
 * Implements the landscape, landscape shadow and alpha decal materials, together with the small
 * helpers for pass gating, register publishing and texture slots. Static descriptor tables tie
 * parameter names to class members; at draw time the materials combine those members with the
 * global lighting and upload them as fixed blocks of shader registers. Vertex blocks start at c23,
 * just after the instance transforms, and pixel blocks at c0. Shaders have to be selected before
 * the constants are set, since selecting publishes the mesh register layout that these materials
 * then replace.
 */
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material_classes.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"

#include <cstring>
#include <limits>

// ---- the common pattern ----------------------------------------------------------------

bool FXPassGate(std::int32_t pass) { return pass + FXGetShaderProfile() == 0; }

// Overwrites the layout that selecting shaders published (48, 30 and 46 by default). The materials
// here pass -1 three times, which tells readers of the registers that the bound program has none
// of these constants.
void FXAnnounceRegisters(std::int32_t bones, std::int32_t lights, std::int32_t ranges) {
    FXPublishedRegisters() = FXRegisters_t{bones, lights, ranges};
}

void FXBindMaterialTexture(const FXMaterial_c& m, std::int32_t stage, RenderTextureObject_c* texture) {
    // Clamp wins when both addressing flags are set, and a material with neither wraps.
    const std::int32_t mode = (m.flags & FXFlag_Clamp) ? 3 : (m.flags & FXFlag_Mirror) ? 2 : 1;
    FXBindTexture(stage, texture, mode, (m.flags & FXFlag_Unfiltered) == 0);
}

// Gives a slot the shared default texture, so a material whose texture was never assigned still
// has one to bind.
void FXMapInitDefault(FXMap_t& slot) { slot.Set(FXGetDefaultTexture()); }

// Copies the name and texture of one slot into another; the source stays as it was. The two must
// be different slots, because the target is cleared before the source is read.
void FXMapTakeOver(FXMap_t& to, const FXMap_t& from) {
    to.Clear();
    to.nameRef = from.nameRef;
    to.Set(from.texture);
}

namespace {

constexpr float kNoMin[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// 0, 1, 2 and the reciprocal of the height scale (+infinity for a scale of
// 0: the landscape drawing sets 16 before any use).
void FxHeightRow(float scale, float out[4]) {
    // A scale of 16 gives the row (0, 1, 2, 0.0625).
    out[0] = 0.0f;
    out[1] = 1.0f;
    out[2] = 2.0f;
    out[3] = scale == 0.0f ? std::numeric_limits<float>::infinity() : 1.0f / scale;
}

void FxRow(float out[4], float x, float y, float z, float w) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

void FxRow(float out[4], const Vec4_t& v) { FxRow(out, v.x, v.y, v.z, v.w); }

// An unchecked downcast: a parameter table may only be used with materials of the class it names,
// or of a class derived from it.
template <class M>
M& FxAs(FXMaterial_c& m) {
    return static_cast<M&>(m);
}

// Builds one table entry whose captureless lambda finds the member inside whichever material it is
// given. The address comes back as void*, so the compiler cannot notice a kind that disagrees with
// the member's type.
#define FX_PARAM(kind, cls, label, member, editable)                                                     \
    FXParamEntry_t {                                                                                     \
        kind, label, label, [](FXMaterial_c& m) -> void* { return &FxAs<cls>(m).member; }, editable, \
            {0.0f, 0.0f, 0.0f, 0.0f}, { 1.0f, 1.0f, 1.0f, 1.0f }                                         \
    }

// ---- K_Landscape ----

using Landscape = FXMaterial_K_Landscape_c;
// The length is repeated as the count in kLandscapeClass, so both change together. The vGeo labels
// count from 1 but the array from 0: "vGeo1" is vGeo[0].
const FXParamEntry_t kLandscapeParams[28] = {
    FX_PARAM(FXParam_Texture, Landscape, "texLayer0", texLayer[0], 1),
    FX_PARAM(FXParam_Texture, Landscape, "texLayer1", texLayer[1], 1),
    FX_PARAM(FXParam_Texture, Landscape, "texLayer2", texLayer[2], 1),
    FX_PARAM(FXParam_Texture, Landscape, "texLayer3", texLayer[3], 1),
    FX_PARAM(FXParam_Texture, Landscape, "texLayer4", texLayer[4], 1),
    FX_PARAM(FXParam_Texture, Landscape, "texLayer5", texLayer[5], 1),
    FX_PARAM(FXParam_Texture, Landscape, "texClouds", texClouds, 1),
    FX_PARAM(FXParam_Texture, Landscape, "texBump0", texBump[0], 1),
    FX_PARAM(FXParam_Texture, Landscape, "texBump1", texBump[1], 1),
    FX_PARAM(FXParam_Texture, Landscape, "texBump2", texBump[2], 1),
    FX_PARAM(FXParam_Texture, Landscape, "texBump3", texBump[3], 1),
    FX_PARAM(FXParam_Texture, Landscape, "texBump4", texBump[4], 1),
    FX_PARAM(FXParam_Texture, Landscape, "texBump5", texBump[5], 1),
    FX_PARAM(FXParam_Float, Landscape, "fHeightScale", fHeightScale, 0),
    FX_PARAM(FXParam_Float, Landscape, "fShadowTransp", fShadowTransp, 0),
    FX_PARAM(FXParam_Float, Landscape, "fCloudsIntensity", fCloudsIntensity, 0),
    FX_PARAM(FXParam_Vector, Landscape, "vTex0", vTex[0], 0),
    FX_PARAM(FXParam_Vector, Landscape, "vTex1", vTex[1], 0),
    FX_PARAM(FXParam_Vector, Landscape, "vTex2", vTex[2], 0),
    FX_PARAM(FXParam_Vector, Landscape, "vTex3", vTex[3], 0),
    FX_PARAM(FXParam_Vector, Landscape, "vTex4", vTex[4], 0),
    FX_PARAM(FXParam_Vector, Landscape, "vTex5", vTex[5], 0),
    FX_PARAM(FXParam_Vector, Landscape, "vTexClouds", vTexClouds, 0),
    FX_PARAM(FXParam_Vector, Landscape, "vGeo1", vGeo[0], 0),
    FX_PARAM(FXParam_Vector, Landscape, "vGeo2", vGeo[1], 0),
    FX_PARAM(FXParam_Vector, Landscape, "vGeo3", vGeo[2], 0),
    FX_PARAM(FXParam_Vector, Landscape, "cSpecular", cSpecular, 0),
    FX_PARAM(FXParam_Float, Landscape, "fSpecularPower", fSpecularPower, 0),
};
// These registers follow the material's own vertex block: six rows from c23 end at c28, so g_vOmni
// starts at 29, and 29 + 24 = 53 is where g_vOmniRanges starts. Adding a row to the block moves
// both. The null name ends the list.
const FXPassConstant_t kLandscapePass0[] = {{"g_vOmni", 29, 24}, {"g_vOmniRanges", 53, 3}, {nullptr, -1, -1}};
const FXPassConstant_t* const kLandscapePasses[] = {kLandscapePass0};
const FXClassDescriptor_t kLandscapeClass = {{1}, 28, kLandscapeParams, "k_landscape", 12, kLandscapePasses, 0};

// ---- LandscapeShadow ----

using LandShadow = FXMaterial_LandscapeShadow_c;
const FXParamEntry_t kLandShadowParams[4] = {
    FX_PARAM(FXParam_Float, LandShadow, "fHeightScale", fHeightScale, 0),
    FX_PARAM(FXParam_Vector, LandShadow, "vGeo1", vGeo[0], 0),
    FX_PARAM(FXParam_Vector, LandShadow, "vGeo2", vGeo[1], 0),
    FX_PARAM(FXParam_Vector, LandShadow, "vGeo3", vGeo[2], 0),
};
const FXClassDescriptor_t kLandShadowClass = {{1}, 4, kLandShadowParams, "landscapeshadow", 22, nullptr, 0};

// ---- the decals ----

using Decal = FXMaterial_DecalBase_c;
// The accessors cast to the common base class, which lets both decal classes share this one table.
const FXParamEntry_t kDecalParams[9] = {
    FX_PARAM(FXParam_Texture, Decal, "texDiffuse", texDiffuse, 1),
    FX_PARAM(FXParam_Vector, Decal, "cColor", cColor, 0),
    FX_PARAM(FXParam_Float, Decal, "fHeightScale", fHeightScale, 0),
    FX_PARAM(FXParam_Float, Decal, "fShadowTransp", fShadowTransp, 0),
    FX_PARAM(FXParam_Vector, Decal, "vCameraPos", vCameraPos, 0),
    FX_PARAM(FXParam_Vector, Decal, "fogCW", fogCW, 0),
    FX_PARAM(FXParam_Vector, Decal, "fogCW2", fogCW2, 0),
    FX_PARAM(FXParam_Vector, Decal, "fogColor", fogColor, 0),
    FX_PARAM(FXParam_Vector, Decal, "vTex0", vTex0, 0),
};
#undef FX_PARAM
// One less than the landscape's numbers, because the decal vertex block has five rows: 23 + 5 =
// 28, then 28 + 24 = 52.
const FXPassConstant_t kDecalPass0[] = {{"g_vOmni", 28, 24}, {"g_vOmniRanges", 52, 3}, {nullptr, -1, -1}};
const FXPassConstant_t* const kDecalPasses[] = {kDecalPass0};
const FXClassDescriptor_t kAlphaDecalClass = {{1}, 9, kDecalParams, "k_alphadecal", 3, kDecalPasses, 0};
// Differs from the plain decal in shader name and code only; the pass table can be shared because
// both classes upload the same vertex block through SetVertexBlock.
const FXClassDescriptor_t kAlphaDecalHFClass = {{1}, 9, kDecalParams, "k_alphadecalhf", 4, kDecalPasses, 0};

}  // namespace

// ---- K_Landscape ----

FXMaterial_K_Landscape_c::FXMaterial_K_Landscape_c() : FXMaterial_c(&kLandscapeClass) {
    for (FXMap_t& m : texLayer) FXMapInitDefault(m);
    FXMapInitDefault(texClouds);
    for (FXMap_t& m : texBump) FXMapInitDefault(m);
}

// The constructor has already put default textures into the new object, so each of the 13 slots is
// replaced one by one after Assign. A map added to the class needs a line here as well as in the
// constructor.
FXMaterial_c* FXMaterial_K_Landscape_c::Clone() const {
    auto* m = new FXMaterial_K_Landscape_c;
    m->Assign(*this);
    for (int i = 0; i < 6; ++i) FXMapTakeOver(m->texLayer[i], texLayer[i]);
    FXMapTakeOver(m->texClouds, texClouds);
    for (int i = 0; i < 6; ++i) FXMapTakeOver(m->texBump[i], texBump[i]);
    return m;
}

void FXMaterial_K_Landscape_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    FXSelectShaders(descriptor->code, pass, permutation);
}

void FXMaterial_K_Landscape_c::SetMaterialConstants(std::int32_t pass) {
    // The gate passes when pass and shader profile add up to 0: pass 0 with profile 0, pass 1 with
    // profile -1. In other passes nothing is uploaded or published.
    if (!FXPassGate(pass)) return;
    FXAnnounceRegisters(-1, -1, -1);
    const FXLighting_t& l = FXGetLighting();
    alignas(16) float vs[6][4];
    std::memcpy(vs[0], vTex[0], sizeof vs[0]);
    FxRow(vs[1], l.waterConstant0, l.waterConstant1, 0.0f, 0.0f);
    FxRow(vs[2], l.ambientColour);
    std::memcpy(vs[3], vTexClouds, sizeof vs[3]);
    FxHeightRow(fHeightScale, vs[4]);
    FxRow(vs[5], l.lightColour);
    // Six rows fill c23 to c28; the row order above is the register order the vertex program
    // reads.
    RenderSetVertexShaderConstantF(23, &vs[0][0], 6);
    alignas(16) float ps[5][4];
    FxRow(ps[0], l.landscapeShadow);
    FxRow(ps[1], l.waterDeep);
    // Carries the shadow transparency with its complement: 0.3 gives 0.3 and 0.7.
    FxRow(ps[2], fShadowTransp, 1.0f - fShadowTransp, fCloudsIntensity, 0.0f);
    FxHeightRow(fHeightScale, ps[3]);
    FxRow(ps[4], l.lightColour);
    RenderSetPixelShaderConstantF(0, &ps[0][0], 5);
}

void FXMaterial_K_Landscape_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 6, texClouds.texture);
    FXBindMaterialTexture(*this, 0, texLayer[0].texture);
    // Without a shadow map the texture is null and FXBindTexture binds nothing. A shadow map is
    // point sampled whatever the material's filter flag says, but it does take the material's
    // addressing mode.
    FXBindMaterialTexture(*this, 7, FXGetShadowTexture());
}

// ---- LandscapeShadow ----

FXMaterial_LandscapeShadow_c::FXMaterial_LandscapeShadow_c() : FXMaterial_c(&kLandShadowClass) {}

FXMaterial_c* FXMaterial_LandscapeShadow_c::Clone() const {
    auto* m = new FXMaterial_LandscapeShadow_c;
    m->Assign(*this);
    return m;
}

void FXMaterial_LandscapeShadow_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    FXSelectShaders(descriptor->code, pass, permutation);
}

void FXMaterial_LandscapeShadow_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXAnnounceRegisters(-1, -1, -1);
    // Only the height row is needed here, so a single register, c23, is written.
    alignas(16) float row[4];
    FxHeightRow(fHeightScale, row);
    RenderSetVertexShaderConstantF(23, row, 1);
}

// ---- the decals ----

FXMaterial_DecalBase_c::FXMaterial_DecalBase_c(const FXClassDescriptor_t* d) : FXMaterial_c(d) {
    FXMapInitDefault(texDiffuse);
}

// Serves both decals: the descriptor handed to the constructor carries code 3 or 4, and that picks
// the shaders.
void FXMaterial_DecalBase_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    FXSelectShaders(descriptor->code, pass, permutation);
}

void FXMaterial_DecalBase_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    // The stages differ from the landscape's: here the shadow map sits on stage 0 and the diffuse
    // texture on stage 1.
    FXBindMaterialTexture(*this, 1, texDiffuse.texture);
    FXBindMaterialTexture(*this, 0, FXGetShadowTexture());
}

// Uploads the vertex half common to both decals and answers whether the pass is drawn. The derived
// classes return on false, so the vertex and pixel constants are set together or not at all.
bool FXMaterial_DecalBase_c::SetVertexBlock(std::int32_t pass) {
    if (!FXPassGate(pass)) return false;
    FXAnnounceRegisters(-1, -1, -1);
    const FXLighting_t& l = FXGetLighting();
    alignas(16) float vs[5][4];
    FxRow(vs[0], l.waterConstant0, l.waterConstant1, 0.0f, 0.0f);
    std::memcpy(vs[1], vTex0, sizeof vs[1]);
    FxRow(vs[2], l.ambientColour);
    FxHeightRow(fHeightScale, vs[3]);
    FxRow(vs[4], l.lightColour);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 5);
    return true;
}

// Copies the texture slot for the Clone of either derived class, which calls it after Assign.
void FXMaterial_DecalBase_c::CopyMembers(FXMaterial_DecalBase_c& to) const {
    FXMapTakeOver(to.texDiffuse, texDiffuse);
}

FXMaterial_K_AlphaDecal_c::FXMaterial_K_AlphaDecal_c() : FXMaterial_DecalBase_c(&kAlphaDecalClass) {}

FXMaterial_c* FXMaterial_K_AlphaDecal_c::Clone() const {
    auto* m = new FXMaterial_K_AlphaDecal_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

void FXMaterial_K_AlphaDecal_c::SetMaterialConstants(std::int32_t pass) {
    if (!SetVertexBlock(pass)) return;
    const FXLighting_t& l = FXGetLighting();
    // Seven rows for pixel c0 to c6. The order belongs to this shader alone: cColor is c0 here but
    // c4 in the height fog variant, so the two blocks cannot be merged.
    alignas(16) float ps[7][4];
    std::memcpy(ps[0], cColor, sizeof ps[0]);
    std::memcpy(ps[1], fogCW, sizeof ps[1]);
    FxRow(ps[2], l.landscapeShadow);
    FxRow(ps[3], l.waterDeep);
    FxRow(ps[4], fShadowTransp, 1.0f - fShadowTransp, 0.0f, 0.0f);
    std::memcpy(ps[5], fogColor, sizeof ps[5]);
    std::memcpy(ps[6], vCameraPos, sizeof ps[6]);
    RenderSetPixelShaderConstantF(0, &ps[0][0], 7);
}

FXMaterial_K_AlphaDecalHF_c::FXMaterial_K_AlphaDecalHF_c() : FXMaterial_DecalBase_c(&kAlphaDecalHFClass) {}

FXMaterial_c* FXMaterial_K_AlphaDecalHF_c::Clone() const {
    auto* m = new FXMaterial_K_AlphaDecalHF_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

void FXMaterial_K_AlphaDecalHF_c::SetMaterialConstants(std::int32_t pass) {
    if (!SetVertexBlock(pass)) return;
    const FXLighting_t& l = FXGetLighting();
    // Eight rows for pixel c0 to c7, one more than the plain decal because fogCW2 is added at c3;
    // the shadow and water rows come first here. The count passed to the upload has to match the
    // array.
    alignas(16) float ps[8][4];
    FxRow(ps[0], l.landscapeShadow);
    FxRow(ps[1], l.waterDeep);
    FxRow(ps[2], fShadowTransp, 1.0f - fShadowTransp, 0.0f, 0.0f);
    std::memcpy(ps[3], fogCW2, sizeof ps[3]);
    std::memcpy(ps[4], cColor, sizeof ps[4]);
    std::memcpy(ps[5], fogCW, sizeof ps[5]);
    std::memcpy(ps[6], fogColor, sizeof ps[6]);
    std::memcpy(ps[7], vCameraPos, sizeof ps[7]);
    RenderSetPixelShaderConstantF(0, &ps[0][0], 8);
}
