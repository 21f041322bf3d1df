/*
 * Fills shader constant registers and binds textures for the diffuse mesh materials and for the
 * depth, shadow and solid ones, and holds the parameter tables that describe them. Each final
 * class hands its descriptor to its family's constructor; the descriptor's code later picks the
 * shaders, and its entries reach the texture slots that construction and cloning fill. In the
 * diffuse family the material rows come first and the object rows follow in the very next
 * registers, so the row count of the first upload fixes the start of the second. The uploads and
 * texture binds happen only when FXPassGate accepts the pass, and lighting values are read afresh
 * at each upload.
 */
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material_classes.h"
#include "engine/qvt/fx/fx_material_rows.h"
#include "engine/qvt/fx/fx_mesh_material_classes.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/render/render_shaders.h"

namespace {

using namespace fx_rows;

// ---- descriptors ----

using Dif = FXMaterial_DiffuseFamily_c;
// Expands to two entries, so a table that uses it is one longer than its visible lines suggest.
// The accessors cast to the family class, not to a final class, which lets several classes share
// one table; a table must serve only materials derived from that family.
#define FX_DIF_COMMON                                                                  \
    FX_LIT_PARAM(FXParam_Colour, Dif, "cLuminosity", "cLuminosity", cLuminosity, 1), \
        FX_LIT_PARAM(FXParam_Colour, Dif, "cDiffuse", "cDiffuse", cDiffuse, 1)
#define FX_DIF_TEXDIFFUSE FX_LIT_PARAM(FXParam_Texture, Dif, "Diffuse map", "texDiffuse", texDiffuse, 1)
#define FX_DIF_SHADOW FX_LIT_PARAM(FXParam_Float, Dif, "fShadowTransp", "fShadowTransp", fShadowTransp, 1)
#define FX_DIF_TG FX_LIT_PARAM(FXParam_TexGen, Dif, "tgDiffuse", "tgDiffuse", tgDiffuse, 1)

// Five entries: the diffuse map, two from FX_DIF_COMMON, the shadow value and the generator. The
// array size and the count in each descriptor that uses the table must change together with the
// entries.
const FXParamEntry_t kDiffusePlainParams[5] = {FX_DIF_TEXDIFFUSE, FX_DIF_COMMON, FX_DIF_SHADOW, FX_DIF_TG};
// The five plain entries plus three. The two vectors carry editable 0, while the landscape slot
// carries 1.
const FXParamEntry_t kDiffuseClipParams[8] = {
    FX_DIF_TEXDIFFUSE,
    FX_DIF_COMMON,
    FX_DIF_SHADOW,
    FX_DIF_TG,
    FX_LIT_PARAM(FXParam_Vector, Dif, "vClipBounds", "vClipBounds", vClipBounds, 0),
    FX_LIT_PARAM(FXParam_Vector, Dif, "vTex0", "vTex0", vTex0, 0),
    FX_LIT_PARAM(FXParam_Texture, Dif, "texLandscape", "texLandscape", texLandscape, 1),
};
const FXParamEntry_t kLevelsSpecialParams[7] = {
    FX_DIF_TEXDIFFUSE,
    FX_DIF_COMMON,
    FX_DIF_SHADOW,
    FX_DIF_TG,
    FX_LIT_PARAM(FXParam_Vector, Dif, "vTex0", "vTex0", vTex0, 0),
    FX_LIT_PARAM(FXParam_Texture, Dif, "texLandscape", "texLandscape", texLandscape, 1),
};
// A slot must be listed here to be set up and cloned, since LitInitSlots and LitTakeOverSlots walk
// the descriptor and not the members. Leaving out texEnv would leave that slot without the default
// texture and drop it from clones.
const FXParamEntry_t kDiffuseEnvParams[7] = {
    FX_DIF_TEXDIFFUSE,
    FX_LIT_PARAM(FXParam_Texture, Dif, "Environment map", "texEnv", texEnv, 1),
    FX_DIF_COMMON,
    FX_LIT_PARAM(FXParam_Colour, Dif, "cEnv", "cEnv", cEnv, 1),
    FX_DIF_SHADOW,
    FX_DIF_TG,
};
// Shared by the K_DiffuseLumi and K_DiffuseMaskLumi descriptors, so an entry added here reaches
// both classes and both counts need raising.
const FXParamEntry_t kDiffuseLumiParams[7] = {
    FX_DIF_TEXDIFFUSE,
    FX_LIT_PARAM(FXParam_Texture, Dif, "Lumi map", "texLumiMap", texLumiMap, 1),
    FX_DIF_COMMON,
    FX_DIF_SHADOW,
    FX_DIF_TG,
    FX_LIT_PARAM(FXParam_TexGen, Dif, "tgLumiMap", "tgLumiMap", tgLumiMap, 1),
};
#undef FX_DIF_COMMON
#undef FX_DIF_TEXDIFFUSE
#undef FX_DIF_SHADOW
#undef FX_DIF_TG

// The three plain classes share one table and differ only in name and code. The code selects the
// shaders in SelectShaders, so it has to agree with the shader tables.
const FXClassDescriptor_t kDiffuseClass = {{1}, 5, kDiffusePlainParams, "diffuse", 1, nullptr, 0};
const FXClassDescriptor_t kKDiffuseClass = {{1}, 5, kDiffusePlainParams, "k_diffuse", 7, nullptr, 0};
const FXClassDescriptor_t kKTreeLeafClass = {{1}, 5, kDiffusePlainParams, "k_treeleaf", 21, nullptr, 0};
const FXClassDescriptor_t kKDiffuseClipClass = {{1}, 8, kDiffuseClipParams, "k_diffuseclip", 8, nullptr, 0};
const FXClassDescriptor_t kKLevelsSpecialClass = {{1}, 7, kLevelsSpecialParams, "k_levelsspecial", 13, nullptr, 0};
const FXClassDescriptor_t kDiffuseEnvClass = {{1}, 7, kDiffuseEnvParams, "diffuseenv", 2, nullptr, 0};
const FXClassDescriptor_t kKDiffuseLumiClass = {{1}, 7, kDiffuseLumiParams, "k_diffuselumi", 9, nullptr, 0};
const FXClassDescriptor_t kKDiffuseMaskLumiClass = {
    {1}, 7, kDiffuseLumiParams, "k_diffusemasklumi", 10, nullptr, 0};

using Cov = FXMaterial_CoverageFamily_c;
// The order matters: depth and Shadow use only the first two entries through their count of 2, and
// Solid uses three. An entry put before fScale would shift that cut and expose the wrong
// parameters.
const FXParamEntry_t kCoverageParams[3] = {
    FX_LIT_PARAM(FXParam_Texture, Cov, "Diffuse map", "texDiffuse", texDiffuse, 1),
    FX_LIT_PARAM(FXParam_Colour, Cov, "cColor", "cColor", cColor, 0),
    FX_LIT_PARAM(FXParam_Vector, Cov, "fScale", "fScale", fScale, 0),
};
const FXClassDescriptor_t kDepthClass = {{1}, 2, kCoverageParams, "depth", 0, nullptr, 0};
const FXClassDescriptor_t kShadowClass = {{1}, 2, kCoverageParams, "shadow", 23, nullptr, 0};
const FXClassDescriptor_t kSolidClass = {{1}, 3, kCoverageParams, "solid", 24, nullptr, 0};

// The water values row: level, second value, 0, 0.
void DifWaterRow(float out[4]) {
    const FXLighting_t& l = FXGetLighting();
    LitRow(out, l.waterConstant0, l.waterConstant1, 0.0f, 0.0f);
}

// (cLuminosity + ambient x cDiffuse) x C.
void DifAmbientLumi(const FXMaterial_DiffuseFamily_c& m, const float* c, float out[4]) {
    // Works on four components, w included, and does not clamp. With luminosity 0.6, ambient 0.5,
    // cDiffuse 0.6 and C 0.5 the result is (0.6 + 0.5 x 0.6) x 0.5 = 0.45.
    const float* ambient = LitV(FXGetLighting().ambientColour);
    for (int i = 0; i < 4; ++i) out[i] = (m.cLuminosity[i] + ambient[i] * m.cDiffuse[i]) * c[i];
}

}  // namespace

// ---- the diffuse family -----------------------------------------------------------------

FXMaterial_DiffuseFamily_c::FXMaterial_DiffuseFamily_c(const FXClassDescriptor_t* d) : FXMaterial_c(d) {
    // Runs in the constructor body, when the family's own slots already exist, so the accessors
    // reach constructed members. Only slots named by the descriptor get the default texture.
    LitInitSlots(*this);
}

void FXMaterial_DiffuseFamily_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    FXSelectShaders(descriptor->code, pass, permutation);
}

float FXMaterial_DiffuseFamily_c::ShadowShare() const {
    // With both factors in 0..1 the share stays in 0..0.5. For example, fShadowTransp 1 and
    // strength 0.8 give s = 0.4, and the callers upload the pair 1 - s, s as 0.6, 0.4, which sums
    // to 1.
    return fShadowTransp * FXGetLighting().shadowStrength * 0.5f;
}

void FXMaterial_DiffuseFamily_c::UploadPlainPixelRows() const {
    const FXLighting_t& l = FXGetLighting();
    const float s = ShadowShare();
    alignas(16) float ps[4][4];
    LitCopy(ps[0], LitV(l.objectShadow));
    LitCopy(ps[1], LitV(l.waterDeep));
    LitRow(ps[2], 1.0f, 1.0f, 1.0f, 1.0f);
    LitRow(ps[3], 0.4f, 0.6f, 1.0f - s, s);
    // Fills c0 to c3, so the callers' object rows start at c4. A fifth row here would be
    // overwritten by them.
    RenderSetPixelShaderConstantF(0, &ps[0][0], 4);
}

// The caller picks first registers that follow its own material rows: 26 after three vertex rows,
// 27 after four. Three rows from 27 end at c29, the last register below the omni lights at c30, so
// neither block can grow without moving the other or the lights.
void FXMaterial_DiffuseFamily_c::UploadPlainObjectRows(const FXObjectParams_t& o, std::uint32_t vsFirst,
                                                       std::uint32_t psFirst, float alphaRowY,
                                                       float alphaRowZ) const {
    const FXLighting_t& l = FXGetLighting();
    const float* c = LitV(o.tint);
    alignas(16) float vs[3][4];
    LitMul(vs[0], c, cDiffuse);
    LitMul(vs[1], LitV(l.ambientColour), cDiffuse, c);
    LitMul(vs[2], LitV(l.lightColour), cDiffuse, c);
    RenderSetVertexShaderConstantF(vsFirst, &vs[0][0], 3);
    alignas(16) float ps[4][4];
    LitMul(ps[0], cLuminosity, c);
    // The alpha lands in w as a fraction: a draw alpha of 128 gives about 0.502, and 255 gives 1.
    LitRow(ps[1], 1.2f, alphaRowY, alphaRowZ, LitAlpha(o.alpha));
    // The pixel rows reuse the vertex products but in the opposite order, light before ambient.
    // Keep the swap, because the rows are placed by position alone.
    LitCopy(ps[2], vs[2]);
    LitCopy(ps[3], vs[1]);
    RenderSetPixelShaderConstantF(psFirst, &ps[0][0], 4);
}

// ---- Diffuse, K_Diffuse, K_TreeLeaf ----

void FXMaterial_PlainDiffuse_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    alignas(16) float vs[3][4];
    DifWaterRow(vs[0]);
    // The generator rows go up in reverse, row1 at c24 and row0 at c25; the other diffuse classes
    // keep the same row1-before-row0 order.
    LitCopy(vs[1], tgDiffuse.row1);
    LitCopy(vs[2], tgDiffuse.row0);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 3);
    UploadPlainPixelRows();
}

void FXMaterial_PlainDiffuse_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (FXPassGate(pass)) UploadPlainObjectRows(o, 26, 4, 0.0f, 0.0f);
}

void FXMaterial_PlainDiffuse_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 3, texDiffuse.texture);
    FXBindMaterialTexture(*this, 0, FXGetShadowTexture());
}

FXMaterial_Diffuse_c::FXMaterial_Diffuse_c() : FXMaterial_PlainDiffuse_c(&kDiffuseClass) {}
// LitClone takes the new object's type from *this, so each final class needs its own Clone; one in
// a shared base would try to make the base and not the class itself.
FXMaterial_c* FXMaterial_Diffuse_c::Clone() const { return LitClone(*this); }

FXMaterial_K_Diffuse_c::FXMaterial_K_Diffuse_c() : FXMaterial_PlainDiffuse_c(&kKDiffuseClass) {}
FXMaterial_c* FXMaterial_K_Diffuse_c::Clone() const { return LitClone(*this); }

FXMaterial_K_TreeLeaf_c::FXMaterial_K_TreeLeaf_c() : FXMaterial_PlainDiffuse_c(&kKTreeLeafClass) {}
FXMaterial_c* FXMaterial_K_TreeLeaf_c::Clone() const { return LitClone(*this); }

// ---- K_DiffuseClip ----

FXMaterial_K_DiffuseClip_c::FXMaterial_K_DiffuseClip_c() : FXMaterial_DiffuseFamily_c(&kKDiffuseClipClass) {}
FXMaterial_c* FXMaterial_K_DiffuseClip_c::Clone() const { return LitClone(*this); }

void FXMaterial_K_DiffuseClip_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    const FXLighting_t& l = FXGetLighting();
    alignas(16) float vs[4][4];
    // vTex0 sits between the water row and the generator rows, which pushes the generator to c25
    // and c26 and the object rows to c27.
    DifWaterRow(vs[0]);
    LitCopy(vs[1], vTex0);
    LitCopy(vs[2], tgDiffuse.row1);
    LitCopy(vs[3], tgDiffuse.row0);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 4);
    const float s = ShadowShare();
    alignas(16) float ps[6][4];
    // The clip bounds take c0 and move the shadow and water colours one register up from their
    // place in UploadPlainPixelRows, so that helper cannot be used here. Six rows fill c0 to c5,
    // and the object rows follow at c6.
    LitCopy(ps[0], vClipBounds);
    LitCopy(ps[1], LitV(l.objectShadow));
    LitCopy(ps[2], LitV(l.waterDeep));
    LitRow(ps[3], 0.0f, 1.0f, 0.0f, 1.0f);
    LitRow(ps[4], 1.0f, 1.0f, 1.0f, 1.0f);
    LitRow(ps[5], 0.4f, 0.6f, 1.0f - s, s);
    RenderSetPixelShaderConstantF(0, &ps[0][0], 6);
}

void FXMaterial_K_DiffuseClip_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (FXPassGate(pass)) UploadPlainObjectRows(o, 27, 6, 0.0f, 0.0f);
}

void FXMaterial_K_DiffuseClip_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 3, texDiffuse.texture);
    FXBindMaterialTexture(*this, 0, FXGetShadowTexture());
    // The landscape goes to stage 2 here but to stage 1 in K_LevelsSpecial; the two bodies are not
    // interchangeable.
    FXBindMaterialTexture(*this, 2, texLandscape.texture);
}

// ---- K_LevelsSpecial ----

FXMaterial_K_LevelsSpecial_c::FXMaterial_K_LevelsSpecial_c() : FXMaterial_DiffuseFamily_c(&kKLevelsSpecialClass) {}
FXMaterial_c* FXMaterial_K_LevelsSpecial_c::Clone() const { return LitClone(*this); }

void FXMaterial_K_LevelsSpecial_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    alignas(16) float vs[4][4];
    DifWaterRow(vs[0]);
    LitCopy(vs[1], vTex0);
    LitCopy(vs[2], tgDiffuse.row1);
    LitCopy(vs[3], tgDiffuse.row0);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 4);
    UploadPlainPixelRows();
}

void FXMaterial_K_LevelsSpecial_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    // Four vertex rows precede this block as in K_DiffuseClip, but only four pixel rows, hence 27
    // and 4. The last two arguments make the alpha row 1.2, 2, 1, A / 255, where the other plain
    // uploads have zeros in the middle.
    if (FXPassGate(pass)) UploadPlainObjectRows(o, 27, 4, 2.0f, 1.0f);
}

void FXMaterial_K_LevelsSpecial_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 1, texLandscape.texture);
    FXBindMaterialTexture(*this, 3, texDiffuse.texture);
    FXBindMaterialTexture(*this, 0, FXGetShadowTexture());
}

// ---- the second-map members ----

const FXMap_t& FXMaterial_SecondMapDiffuse_c::SecondMap() const {
    // Chooses by the descriptor's address, not by its code or name. A new class derived from this
    // base gets texLumiMap unless a case is added here.
    return descriptor == &kDiffuseEnvClass ? texEnv : texLumiMap;
}

void FXMaterial_SecondMapDiffuse_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 3, texDiffuse.texture);
    FXBindMaterialTexture(*this, 0, FXGetShadowTexture());
    FXBindMaterialTexture(*this, 2, SecondMap().texture);
}

FXMaterial_DiffuseEnv_c::FXMaterial_DiffuseEnv_c() : FXMaterial_SecondMapDiffuse_c(&kDiffuseEnvClass) {}
FXMaterial_c* FXMaterial_DiffuseEnv_c::Clone() const { return LitClone(*this); }

void FXMaterial_DiffuseEnv_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    alignas(16) float vs[3][4];
    DifWaterRow(vs[0]);
    LitCopy(vs[1], tgDiffuse.row1);
    LitCopy(vs[2], tgDiffuse.row0);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 3);
    const float s = ShadowShare();
    alignas(16) float ps[2][4];
    LitCopy(ps[0], cEnv);
    // Starts with 0, 1 where the other diffuse classes upload 0.4, 0.6. Only two pixel rows are
    // used, so the object row goes to c2.
    LitRow(ps[1], 0.0f, 1.0f, 1.0f - s, s);
    RenderSetPixelShaderConstantF(0, &ps[0][0], 2);
}

void FXMaterial_DiffuseEnv_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (!FXPassGate(pass)) return;
    const float* c = LitV(o.tint);
    alignas(16) float vs[3][4];
    LitMul(vs[0], c, cDiffuse);
    // Luminosity is folded into the vertex ambient row, which is why no separate cLuminosity row
    // goes to the pixel program as in the plain upload.
    DifAmbientLumi(*this, c, vs[1]);
    LitMul(vs[2], LitV(FXGetLighting().lightColour), cDiffuse, c);
    RenderSetVertexShaderConstantF(26, &vs[0][0], 3);
    alignas(16) float ps[4];
    LitRow(ps, 0.0f, 0.0f, 0.0f, LitAlpha(o.alpha));
    RenderSetPixelShaderConstantF(2, ps, 1);
}

// ---- K_DiffuseLumi, K_DiffuseMaskLumi ----

void FXMaterial_LumiDiffuse_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    alignas(16) float vs[5][4];
    // The two generators are interleaved: tgLumiMap.row1, both tgDiffuse rows, then
    // tgLumiMap.row0. No water row is sent, so c23 holds a generator row here, unlike in the other
    // diffuse classes.
    LitCopy(vs[0], tgLumiMap.row1);
    LitCopy(vs[1], tgDiffuse.row1);
    LitCopy(vs[2], tgDiffuse.row0);
    LitCopy(vs[3], tgLumiMap.row0);
    // Light x cDiffuse without the object colour, so it can stay at c27 across objects; C x
    // cDiffuse goes up per object at c28.
    LitMul(vs[4], cDiffuse, LitV(FXGetLighting().lightColour));
    RenderSetVertexShaderConstantF(23, &vs[0][0], 5);
    const float s = ShadowShare();
    alignas(16) float ps[4];
    LitRow(ps, 0.4f, 0.6f, 1.0f - s, s);
    RenderSetPixelShaderConstantF(0, ps, 1);
}

void FXMaterial_LumiDiffuse_c::UploadLumiObjectRows(const FXObjectParams_t& o, bool maskRow) const {
    const float* c = LitV(o.tint);
    alignas(16) float vs[2][4];
    LitMul(vs[0], c, cDiffuse);
    DifAmbientLumi(*this, c, vs[1]);
    // Both rows are computed either way because the pixel block below needs the second. The flag
    // only sets how many reach the vertex program: c28 alone, or c28 and c29 for the mask class.
    RenderSetVertexShaderConstantF(28, &vs[0][0], maskRow ? 2 : 1);
    alignas(16) float ps[2][4];
    LitCopy(ps[0], vs[1]);
    LitRow(ps[1], 0.0f, 0.0f, 0.0f, LitAlpha(o.alpha));
    RenderSetPixelShaderConstantF(1, &ps[0][0], 2);
}

FXMaterial_K_DiffuseLumi_c::FXMaterial_K_DiffuseLumi_c() : FXMaterial_LumiDiffuse_c(&kKDiffuseLumiClass) {}
FXMaterial_c* FXMaterial_K_DiffuseLumi_c::Clone() const { return LitClone(*this); }
void FXMaterial_K_DiffuseLumi_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (FXPassGate(pass)) UploadLumiObjectRows(o, false);
}

FXMaterial_K_DiffuseMaskLumi_c::FXMaterial_K_DiffuseMaskLumi_c() : FXMaterial_LumiDiffuse_c(&kKDiffuseMaskLumiClass) {}
FXMaterial_c* FXMaterial_K_DiffuseMaskLumi_c::Clone() const { return LitClone(*this); }
void FXMaterial_K_DiffuseMaskLumi_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (FXPassGate(pass)) UploadLumiObjectRows(o, true);
}

// ---- depth, Shadow, Solid ---------------------------------------------------------------

FXMaterial_CoverageFamily_c::FXMaterial_CoverageFamily_c(const FXClassDescriptor_t* d) : FXMaterial_c(d) {
    LitInitSlots(*this);
}

void FXMaterial_CoverageFamily_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    FXSelectShaders(descriptor->code, pass, permutation);
}

void FXMaterial_CoverageFamily_c::SetTextures(std::int32_t pass) {
    // The diffuse texture is at stage 0 here, the stage that holds the shadow texture in the
    // diffuse family.
    if (FXPassGate(pass)) FXBindMaterialTexture(*this, 0, texDiffuse.texture);
}

void FXMaterial_AlphaCut_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXAnnounceRegisters(48, -1, -1);
    alignas(16) float ps[4];
    // Scales the byte-range threshold to a fraction in w, in the same way as the draw alpha: 128
    // becomes about 0.502.
    LitRow(ps, 0.0f, 0.0f, 0.0f, static_cast<float>(alphacut) / 255.0f);
    RenderSetPixelShaderConstantF(0, ps, 1);
}

FXMaterial_depth_c::FXMaterial_depth_c() : FXMaterial_AlphaCut_c(&kDepthClass) {}
FXMaterial_c* FXMaterial_depth_c::Clone() const { return LitClone(*this); }

FXMaterial_Shadow_c::FXMaterial_Shadow_c() : FXMaterial_AlphaCut_c(&kShadowClass) {}
FXMaterial_c* FXMaterial_Shadow_c::Clone() const { return LitClone(*this); }

FXMaterial_Solid_c::FXMaterial_Solid_c() : FXMaterial_CoverageFamily_c(&kSolidClass) {}
FXMaterial_c* FXMaterial_Solid_c::Clone() const { return LitClone(*this); }

void FXMaterial_Solid_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXAnnounceRegisters(48, -1, -1);
    alignas(16) float vs[4];
    // fScale starts as zeros, so a Solid material sends a zero scale until the parameter is set.
    // The colour below is sent as it stands, without the object's colour or alpha.
    LitCopy(vs, fScale);
    RenderSetVertexShaderConstantF(23, vs, 1);
    alignas(16) float ps[4];
    LitCopy(ps, cColor);
    RenderSetPixelShaderConstantF(0, ps, 1);
}
