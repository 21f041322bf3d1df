/*
 * Gives each material class its parameter table and descriptor, and turns the material's values,
 * the light state and the drawn object's colour and alpha into shader constants and texture
 * stages. The descriptor handed to the base constructor carries the class code that later selects
 * the shaders. For a pass, SetMaterialConstants fills the first registers and SetObjectConstants
 * carries on at the next free one, so a row added to the first block moves the start of the
 * second. SetTextures then binds the stages on its own. Light values are read from the shared
 * FXGetLighting state at upload time, so a change of light shows only after the block that uses it
 * is uploaded again.
 */
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/fx/fx_lit_material_classes.h"
#include "engine/qvt/fx/fx_material_classes.h"
#include "engine/qvt/fx/fx_material_rows.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_shaders.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

using namespace fx_rows;

// ---- the specular family ----

using Spec = FXMaterial_SpecularFamily_c;
// The rows point at members of the family class, so one table serves both K_Specular and Specular.
// The environment members exist in those objects too but have no row here. The row count is
// written separately in each descriptor and has to be changed together with the table.
const FXParamEntry_t kSpecularParams[8] = {
    FX_LIT_PARAM(FXParam_Texture, Spec, "Diffuse map", "texDiffuse", texDiffuse, 1),
    FX_LIT_PARAM(FXParam_Texture, Spec, "Specular map", "texSpecular", texSpecular, 1),
    FX_LIT_PARAM(FXParam_Colour, Spec, "cLuminosity", "cLuminosity", cLuminosity, 1),
    FX_LIT_PARAM(FXParam_Colour, Spec, "cDiffuse", "cDiffuse", cDiffuse, 1),
    FX_LIT_PARAM(FXParam_Colour, Spec, "cSpecular", "cSpecular", cSpecular, 1),
    FX_LIT_PARAM(FXParam_Float, Spec, "fShadowTransp", "fShadowTransp", fShadowTransp, 1),
    FX_LIT_PARAM(FXParam_TexGen, Spec, "tgDiffuse", "tgDiffuse", tgDiffuse, 1),
    FX_LIT_PARAM(FXParam_TexGen, Spec, "tgSpecular", "tgSpecular", tgSpecular, 1),
};
// The eight specular rows plus `texEnv` and `cEnv`, shared by the classes with codes 16, 18, 19
// and 26. `texEnvmask` has no row, since none of those four binds it.
const FXParamEntry_t kSpecularEnvParams[10] = {
    FX_LIT_PARAM(FXParam_Texture, Spec, "Diffuse map", "texDiffuse", texDiffuse, 1),
    FX_LIT_PARAM(FXParam_Texture, Spec, "Specular map", "texSpecular", texSpecular, 1),
    FX_LIT_PARAM(FXParam_Texture, Spec, "Environment map", "texEnv", texEnv, 1),
    FX_LIT_PARAM(FXParam_Colour, Spec, "cLuminosity", "cLuminosity", cLuminosity, 1),
    FX_LIT_PARAM(FXParam_Colour, Spec, "cDiffuse", "cDiffuse", cDiffuse, 1),
    FX_LIT_PARAM(FXParam_Colour, Spec, "cSpecular", "cSpecular", cSpecular, 1),
    FX_LIT_PARAM(FXParam_Colour, Spec, "cEnv", "cEnv", cEnv, 1),
    FX_LIT_PARAM(FXParam_Float, Spec, "fShadowTransp", "fShadowTransp", fShadowTransp, 1),
    FX_LIT_PARAM(FXParam_TexGen, Spec, "tgDiffuse", "tgDiffuse", tgDiffuse, 1),
    FX_LIT_PARAM(FXParam_TexGen, Spec, "tgSpecular", "tgSpecular", tgSpecular, 1),
};
// The environment rows plus `texEnvmask`, which makes eleven; only K_SpecularEnvmask uses this
// table.
const FXParamEntry_t kSpecularEnvmaskParams[11] = {
    FX_LIT_PARAM(FXParam_Texture, Spec, "Diffuse map", "texDiffuse", texDiffuse, 1),
    FX_LIT_PARAM(FXParam_Texture, Spec, "Specular map", "texSpecular", texSpecular, 1),
    FX_LIT_PARAM(FXParam_Texture, Spec, "Environment CUBE MAP", "texEnv", texEnv, 1),
    FX_LIT_PARAM(FXParam_Texture, Spec, "Environment mask map", "texEnvmask", texEnvmask, 1),
    FX_LIT_PARAM(FXParam_Colour, Spec, "cLuminosity", "cLuminosity", cLuminosity, 1),
    FX_LIT_PARAM(FXParam_Colour, Spec, "cDiffuse", "cDiffuse", cDiffuse, 1),
    FX_LIT_PARAM(FXParam_Colour, Spec, "cSpecular", "cSpecular", cSpecular, 1),
    FX_LIT_PARAM(FXParam_Colour, Spec, "cEnv", "cEnv", cEnv, 1),
    FX_LIT_PARAM(FXParam_Float, Spec, "fShadowTransp", "fShadowTransp", fShadowTransp, 1),
    FX_LIT_PARAM(FXParam_TexGen, Spec, "tgDiffuse", "tgDiffuse", tgDiffuse, 1),
    FX_LIT_PARAM(FXParam_TexGen, Spec, "tgSpecular", "tgSpecular", tgSpecular, 1),
};
// The second field is the number of table rows the class uses and the fifth is the class code, the
// value SelectShaders passes on. Two classes can therefore share a table and still get different
// shaders, as codes 15 and 25 do here.
const FXClassDescriptor_t kKSpecularClass = {{1}, 8, kSpecularParams, "k_specular", 15, kLitMeshPasses, 0};
const FXClassDescriptor_t kSpecularClass = {{1}, 8, kSpecularParams, "specular", 25, kLitMeshPasses, 0};
const FXClassDescriptor_t kKSpecularEnvClass = {{1}, 10, kSpecularEnvParams, "k_specularenv", 16, kLitMeshPasses, 0};
const FXClassDescriptor_t kKSpecularEnvSpecmaskClass = {
    {1}, 10, kSpecularEnvParams, "k_specularenvspecmask", 18, kLitMeshPasses, 0};
const FXClassDescriptor_t kKSpecularEnvSpecmaskUvanimClass = {
    {1}, 10, kSpecularEnvParams, "k_specularenvspecmask_uvanim", 19, kLitMeshPasses, 0};
const FXClassDescriptor_t kSpecularEnvClass = {{1}, 10, kSpecularEnvParams, "specularenv", 26, kLitMeshPasses, 0};
// The one descriptor here with 2 in its first field and kLitTwoPasses as its pass table; both go
// with the two branches in the class's setters below.
const FXClassDescriptor_t kKSpecularEnvmaskClass = {
    {2}, 11, kSpecularEnvmaskParams, "k_specularenvmask", 17, kLitTwoPasses, 0};

// ---- the bump-mapped classes ----

using Bump = FXMaterial_BumpFamily_c;
// Shared by K_BumpOmni and K_BumpSpecular. The mixed texture has its own row beside its two source
// slots, because the draw code binds `texMixed` and not the sources.
const FXParamEntry_t kMixedBumpParams[10] = {
    FX_LIT_PARAM(FXParam_Texture, Bump, "Diffuse map", "texDiffuse", texDiffuse, 1),
    FX_LIT_PARAM(FXParam_Texture, Bump, "texMixed", "texMixed", texMixed, 0),
    FX_LIT_PARAM(FXParam_Texture, Bump, "Bump map", "texBump", texBump, 1),
    FX_LIT_PARAM(FXParam_Texture, Bump, "Specular map", "texSpecular", texSpecular, 1),
    FX_LIT_PARAM(FXParam_Colour, Bump, "cLuminosity", "cLuminosity", cLuminosity, 1),
    FX_LIT_PARAM(FXParam_Colour, Bump, "cDiffuse", "cDiffuse", cDiffuse, 1),
    FX_LIT_PARAM(FXParam_Colour, Bump, "cSpecular", "cSpecular", cSpecular, 1),
    FX_LIT_PARAM(FXParam_Float, Bump, "fShadowTransp", "fShadowTransp", fShadowTransp, 1),
    FX_LIT_PARAM(FXParam_TexGen, Bump, "tgDiffuse", "tgDiffuse", tgDiffuse, 1),
    FX_LIT_PARAM(FXParam_TexGen, Bump, "tgMixed", "tgMixed", tgMixed, 1),
};
// A normal map takes the place of the mixed texture and its sources, yet the second generator is
// still `tgMixed`: its rows are uploaded for this class as well.
const FXParamEntry_t kDiffuseOmniBumpParams[8] = {
    FX_LIT_PARAM(FXParam_Texture, Bump, "Diffuse map", "texDiffuse", texDiffuse, 1),
    FX_LIT_PARAM(FXParam_Texture, Bump, "Normal map", "texNormal", texNormal, 1),
    FX_LIT_PARAM(FXParam_Colour, Bump, "cLuminosity", "cLuminosity", cLuminosity, 1),
    FX_LIT_PARAM(FXParam_Colour, Bump, "cDiffuse", "cDiffuse", cDiffuse, 1),
    FX_LIT_PARAM(FXParam_Colour, Bump, "cSpecular", "cSpecular", cSpecular, 1),
    FX_LIT_PARAM(FXParam_TexGen, Bump, "tgDiffuse", "tgDiffuse", tgDiffuse, 1),
    FX_LIT_PARAM(FXParam_TexGen, Bump, "tgMixed", "tgMixed", tgMixed, 1),
    FX_LIT_PARAM(FXParam_Float, Bump, "fShadowTransp", "fShadowTransp", fShadowTransp, 1),
};
const FXClassDescriptor_t kKBumpOmniClass = {{1}, 10, kMixedBumpParams, "k_bumpomni", 5, kLitMeshPasses, 0};
const FXClassDescriptor_t kKBumpSpecularClass = {{1}, 10, kMixedBumpParams, "k_bumpspecular", 6, kLitMeshPasses, 0};
const FXClassDescriptor_t kKDiffuseOmniBumpClass = {
    {1}, 8, kDiffuseOmniBumpParams, "k_diffuseomnibump", 11, kLitMeshPasses, 0};

// ---- the unlit classes ----

using Unlit = FXMaterial_UnlitFamily_c;
// `fogInfo` has to stay the last row: K_Texture and D_DarkShadow_Flame use this table with a count
// of 3 and so stop before it, while K_SkyDiffuse uses all 4.
const FXParamEntry_t kUnlitParams[4] = {
    FX_LIT_PARAM(FXParam_Texture, Unlit, "Diffuse map", "texDiffuse", texDiffuse, 1),
    FX_LIT_PARAM(FXParam_TexGen, Unlit, "tgDiffuse", "tgDiffuse", tgDiffuse, 1),
    FX_LIT_PARAM(FXParam_Colour, Unlit, "cDiffuse", "cDiffuse", cDiffuse, 1),
    FX_LIT_PARAM(FXParam_Vector, Unlit, "fogInfo", "fogInfo", fogInfo, 0),
};
const FXClassDescriptor_t kKTextureClass = {{1}, 3, kUnlitParams, "k_texture", 20, kLitMeshPasses, 0};
const FXClassDescriptor_t kDarkShadowFlameClass = {{1}, 3, kUnlitParams, "d_darkshadow_flame", 29, kLitMeshPasses, 0};
const FXClassDescriptor_t kKSkyDiffuseClass = {{1}, 4, kUnlitParams, "k_skydiffuse", 14, kLitMeshPasses, 0};

}  // namespace

// ---- the specular family ----------------------------------------------------------------

FXMaterial_SpecularFamily_c::FXMaterial_SpecularFamily_c(const FXClassDescriptor_t* d) : FXMaterial_c(d) {
    // Done once in the family constructor, so the member classes need no slot set-up of their own
    // and their constructors only choose a descriptor.
    LitInitSlots(*this);
}

void FXMaterial_SpecularFamily_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    // The code comes from the descriptor and not from the C++ type, so one body serves the whole
    // family. There is no pass gate here: the pass goes on unchanged.
    FXSelectShaders(descriptor->code, pass, permutation);
}

void FXMaterial_SpecularFamily_c::CopyMembers(FXMaterial_SpecularFamily_c& to) const { LitTakeOverSlots(to, *this); }

// Takes four registers, which is why the object blocks of the callers start at c27. Within each
// generator row1 goes ahead of row0; swapping them would exchange the two texture coordinates.
void FXMaterial_SpecularFamily_c::UploadGeneratorRows() const {
    alignas(16) float vs[4][4];
    LitCopy(vs[0], tgDiffuse.row1);
    LitCopy(vs[1], tgDiffuse.row0);
    LitCopy(vs[2], tgSpecular.row1);
    LitCopy(vs[3], tgSpecular.row0);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 4);
}

// With fShadowTransp = 0.5 and a shadow strength of 1, s is 0.25 and the row is 0, 1, 0.75, 0.25.
// The default fShadowTransp of 0 gives 0, 1, 1, 0 whatever the strength. The last two values add
// up to 1, and nothing is clamped here, so an fShadowTransp above 2 at full strength would make
// the third one negative.
void FXMaterial_SpecularFamily_c::ShadowRow(float out[4]) const {
    const float s = fShadowTransp * FXGetLighting().shadowStrength * 0.5f;
    LitRow(out, 0.0f, 1.0f, 1.0f - s, s);
}

void FXMaterial_SpecularFamily_c::SpecularTerm(const FXObjectParams_t& o, float out[4]) const {
    LitMul(out, cSpecular, LitV(FXGetLighting().lightColour), LitV(o.tint));
    // Written after the product so that w holds the draw alpha and not a colour product; an alpha
    // of 255 gives 1.
    out[3] = LitAlpha(o.alpha);
}

// Pixel block c0 is the environment colour and c1 the shadow row. K_Specular has the shadow row at
// c0 instead, so the object block here starts one register later, at c2.
void FXMaterial_SpecularFamily_c::SetEnvMaterialConstants() const {
    LitAnnounce();
    UploadGeneratorRows();
    alignas(16) float ps[2][4];
    LitCopy(ps[0], cEnv);
    ShadowRow(ps[1]);
    RenderSetPixelShaderConstantF(0, &ps[0][0], 2);
}

// The vertex block c27-c29 holds C x cDiffuse, then the ambient and the light product. The pixel
// block c2-c5 holds luminosity, the specular term with the alpha, then the same two products in
// the opposite order, light before ambient.
void FXMaterial_SpecularFamily_c::SetEnvObjectConstants(const FXObjectParams_t& o) const {
    const FXLighting_t& l = FXGetLighting();
    const float* c = LitV(o.tint);
    alignas(16) float vs[3][4];
    LitMul(vs[0], c, cDiffuse);
    LitMul(vs[1], LitV(l.ambientColour), cDiffuse, c);
    LitMul(vs[2], LitV(l.lightColour), cDiffuse, c);
    RenderSetVertexShaderConstantF(27, &vs[0][0], 3);
    alignas(16) float ps[4][4];
    LitMul(ps[0], cLuminosity, c);
    SpecularTerm(o, ps[1]);
    // Reuses the vertex rows, so these copies have to come after the products above. For one
    // component with light 1, cDiffuse 0.6 and C 0.5, both stages get 0.3.
    LitCopy(ps[2], vs[2]);
    LitCopy(ps[3], vs[1]);
    RenderSetPixelShaderConstantF(2, &ps[0][0], 4);
}

// Stage 0 takes the current shadow texture from the engine at bind time; the other three stages
// come from the material's own slots. K_SpecularEnvmask adds stage 4 on top of these.
void FXMaterial_SpecularFamily_c::BindEnvTextures() const {
    FXBindMaterialTexture(*this, 1, texSpecular.texture);
    FXBindMaterialTexture(*this, 3, texDiffuse.texture);
    FXBindMaterialTexture(*this, 0, FXGetShadowTexture());
    FXBindMaterialTexture(*this, 2, texEnv.texture);
}

// ---- K_Specular and Specular ----

FXMaterial_K_Specular_c::FXMaterial_K_Specular_c() : FXMaterial_SpecularFamily_c(&kKSpecularClass) {}
// Lets Specular derive from this class with its own descriptor, and so with its own code and
// shaders, while it inherits the material constants and the textures.
FXMaterial_K_Specular_c::FXMaterial_K_Specular_c(const FXClassDescriptor_t* d) : FXMaterial_SpecularFamily_c(d) {}

// Assign runs first and CopyMembers then moves the source's texture names and textures into the
// new object's slots. The result is a new heap object that passes to the caller.
FXMaterial_c* FXMaterial_K_Specular_c::Clone() const {
    auto* m = new FXMaterial_K_Specular_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

// Vertex c23-c26 come from the generators and pixel c0 is the shadow row. Specular inherits this
// body, so a change of layout here must also suit its object block.
void FXMaterial_K_Specular_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    UploadGeneratorRows();
    alignas(16) float ps[4];
    ShadowRow(ps);
    RenderSetPixelShaderConstantF(0, ps, 1);
}

// The same products as in SetEnvObjectConstants, but the pixel block starts at c1, because only
// the shadow row lies before it; c1-c4 are luminosity, specular term, light and ambient.
void FXMaterial_K_Specular_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (!FXPassGate(pass)) return;
    const FXLighting_t& l = FXGetLighting();
    const float* c = LitV(o.tint);
    alignas(16) float vs[3][4];
    LitMul(vs[0], c, cDiffuse);
    LitMul(vs[1], LitV(l.ambientColour), cDiffuse, c);
    LitMul(vs[2], LitV(l.lightColour), cDiffuse, c);
    RenderSetVertexShaderConstantF(27, &vs[0][0], 3);
    alignas(16) float ps[4][4];
    LitMul(ps[0], cLuminosity, c);
    SpecularTerm(o, ps[1]);
    LitCopy(ps[2], vs[2]);
    LitCopy(ps[3], vs[1]);
    RenderSetPixelShaderConstantF(1, &ps[0][0], 4);
}

void FXMaterial_K_Specular_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 1, texSpecular.texture);
    FXBindMaterialTexture(*this, 3, texDiffuse.texture);
    FXBindMaterialTexture(*this, 0, FXGetShadowTexture());
}

FXMaterial_Specular_c::FXMaterial_Specular_c() : FXMaterial_K_Specular_c(&kSpecularClass) {}

FXMaterial_c* FXMaterial_Specular_c::Clone() const {
    auto* m = new FXMaterial_Specular_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

// Only two vertex rows go up, c27 and c28, and c28 holds the light product where K_Specular has
// the ambient one. The ambient product is computed for the pixel block alone. There c3 is ambient
// and c4 light, the reverse of K_Specular, so the two classes' shaders can't be exchanged.
void FXMaterial_Specular_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (!FXPassGate(pass)) return;
    const FXLighting_t& l = FXGetLighting();
    const float* c = LitV(o.tint);
    alignas(16) float vs[2][4];
    LitMul(vs[0], c, cDiffuse);
    LitMul(vs[1], LitV(l.lightColour), cDiffuse, c);
    RenderSetVertexShaderConstantF(27, &vs[0][0], 2);
    alignas(16) float ps[4][4];
    LitMul(ps[0], cLuminosity, c);
    SpecularTerm(o, ps[1]);
    LitMul(ps[2], LitV(l.ambientColour), cDiffuse, c);
    LitCopy(ps[3], vs[1]);
    RenderSetPixelShaderConstantF(1, &ps[0][0], 4);
}

// ---- the environment members ----

void FXMaterial_SpecularEnvBase_c::SetMaterialConstants(std::int32_t pass) {
    // The three setters of this base only add the pass gate to the family helpers. The helpers
    // don't test the pass themselves, since K_SpecularEnvmask calls them behind its own branch.
    if (FXPassGate(pass)) SetEnvMaterialConstants();
}

void FXMaterial_SpecularEnvBase_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (FXPassGate(pass)) SetEnvObjectConstants(o);
}

void FXMaterial_SpecularEnvBase_c::SetTextures(std::int32_t pass) {
    if (FXPassGate(pass)) BindEnvTextures();
}

FXMaterial_K_SpecularEnv_c::FXMaterial_K_SpecularEnv_c() : FXMaterial_SpecularEnvBase_c(&kKSpecularEnvClass) {}
FXMaterial_c* FXMaterial_K_SpecularEnv_c::Clone() const { return LitClone(*this); }

FXMaterial_K_SpecularEnvSpecmask_uvanim_c::FXMaterial_K_SpecularEnvSpecmask_uvanim_c()
    : FXMaterial_SpecularEnvBase_c(&kKSpecularEnvSpecmaskUvanimClass) {}
FXMaterial_c* FXMaterial_K_SpecularEnvSpecmask_uvanim_c::Clone() const { return LitClone(*this); }

FXMaterial_SpecularEnv_c::FXMaterial_SpecularEnv_c() : FXMaterial_SpecularEnvBase_c(&kSpecularEnvClass) {}
FXMaterial_c* FXMaterial_SpecularEnv_c::Clone() const { return LitClone(*this); }

FXMaterial_K_SpecularEnvSpecmask_c::FXMaterial_K_SpecularEnvSpecmask_c()
    : FXMaterial_SpecularFamily_c(&kKSpecularEnvSpecmaskClass) {}
FXMaterial_c* FXMaterial_K_SpecularEnvSpecmask_c::Clone() const { return LitClone(*this); }

// The water row at c23 pushes the diffuse generator to c24-c25, and `tgSpecular` isn't uploaded at
// all, so the shared UploadGeneratorRows can't be used. On the pixel side the deep-water colour
// sits between cEnv at c0 and the shadow row at c2.
void FXMaterial_K_SpecularEnvSpecmask_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    const FXLighting_t& l = FXGetLighting();
    alignas(16) float vs[3][4];
    LitRow(vs[0], l.waterConstant0, l.waterConstant1, 0.0f, 0.0f);
    LitCopy(vs[1], tgDiffuse.row1);
    LitCopy(vs[2], tgDiffuse.row0);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 3);
    alignas(16) float ps[3][4];
    LitCopy(ps[0], cEnv);
    LitCopy(ps[1], LitV(l.waterDeep));
    ShadowRow(ps[2]);
    RenderSetPixelShaderConstantF(0, &ps[0][0], 3);
}

// The same rows as SetEnvObjectConstants at other registers: the vertex block starts at c26, one
// earlier because a generator is missing and the water row added, and the pixel block at c3, one
// later because of the deep-water colour.
void FXMaterial_K_SpecularEnvSpecmask_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (!FXPassGate(pass)) return;
    const FXLighting_t& l = FXGetLighting();
    const float* c = LitV(o.tint);
    alignas(16) float vs[3][4];
    LitMul(vs[0], c, cDiffuse);
    LitMul(vs[1], LitV(l.ambientColour), cDiffuse, c);
    LitMul(vs[2], LitV(l.lightColour), cDiffuse, c);
    RenderSetVertexShaderConstantF(26, &vs[0][0], 3);
    alignas(16) float ps[4][4];
    LitMul(ps[0], cLuminosity, c);
    SpecularTerm(o, ps[1]);
    LitCopy(ps[2], vs[2]);
    LitCopy(ps[3], vs[1]);
    RenderSetPixelShaderConstantF(3, &ps[0][0], 4);
}

void FXMaterial_K_SpecularEnvSpecmask_c::SetTextures(std::int32_t pass) {
    if (FXPassGate(pass)) BindEnvTextures();
}

// ---- K_SpecularEnvmask ----

namespace {
// 0 the lit pass, 1 the reflection pass, anything else nothing.
std::int32_t LitEnvmaskBranch(std::int32_t pass) { return pass + 2 * FXGetShaderProfile(); }
}  // namespace

FXMaterial_K_SpecularEnvmask_c::FXMaterial_K_SpecularEnvmask_c()
    : FXMaterial_SpecularFamily_c(&kKSpecularEnvmaskClass) {}
FXMaterial_c* FXMaterial_K_SpecularEnvmask_c::Clone() const { return LitClone(*this); }

void FXMaterial_K_SpecularEnvmask_c::SetMaterialConstants(std::int32_t pass) {
    switch (LitEnvmaskBranch(pass)) {
        case 0: SetEnvMaterialConstants(); return;
        // The reflection pass needs the generators but uploads no pixel constants; its environment
        // colour travels in the vertex block set per object.
        case 1:
            LitAnnounce();
            UploadGeneratorRows();
            return;
        default: return;
    }
}

void FXMaterial_K_SpecularEnvmask_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    switch (LitEnvmaskBranch(pass)) {
        case 0: SetEnvObjectConstants(o); return;
        // The draw alpha is multiplied into all four components of cEnv, so the reflection fades
        // with the object: at alpha 128 and cEnv 0.6 each component is about 0.3, and at alpha 0
        // the row is zero.
        case 1: {
            const float a = LitAlpha(o.alpha);
            alignas(16) float vs[2][4];
            LitRow(vs[0], cEnv[0] * a, cEnv[1] * a, cEnv[2] * a, cEnv[3] * a);
            float diffuseLight[4];
            // The light product is built in two steps because C comes in last; the result is C x
            // cDiffuse x light colour, the same product the lit pass uploads at c29, here at c28.
            LitMul(diffuseLight, cDiffuse, LitV(FXGetLighting().lightColour));
            LitMul(vs[1], LitV(o.tint), diffuseLight);
            RenderSetVertexShaderConstantF(27, &vs[0][0], 2);
            return;
        }
        default: return;
    }
}

void FXMaterial_K_SpecularEnvmask_c::SetTextures(std::int32_t pass) {
    switch (LitEnvmaskBranch(pass)) {
        case 0:
            // The mask goes to stage 4 because the lit pass already fills stages 0 to 3. The
            // reflection pass has only two textures and puts the mask at stage 1 and the
            // environment at stage 0.
            FXBindMaterialTexture(*this, 4, texEnvmask.texture);
            BindEnvTextures();
            return;
        case 1:
            FXBindMaterialTexture(*this, 1, texEnvmask.texture);
            FXBindMaterialTexture(*this, 0, texEnv.texture);
            return;
        default: return;
    }
}

// ---- the bump-mapped classes ------------------------------------------------------------

const char* FXBumpDefaultNameRef() {
    const File_c* file = FileFind("fxdefault.tga");
    // Without the file the source slots get a null name; nothing is added to the set, so a later
    // call looks the file up again.
    if (file == nullptr) return nullptr;
    // Materials outlive the file registry at shutdown: the text they name is
    // a copy kept for the whole run (one per distinct name).
    static std::mutex mutex;
    // A std::set keeps its elements in place when others are added, so a pointer handed out
    // earlier stays valid. A container that moves its strings, such as a vector, would leave
    // materials with dangling names.
    static std::set<std::string, std::less<>> names;
    std::lock_guard lock(mutex);
    // For a name already in the set, emplace returns the existing element, so repeated calls give
    // the same pointer. The lock covers the insertion, as materials may be built on several
    // threads.
    return names.emplace(file->GetName()).first->c_str();
}

FXMaterial_BumpFamily_c::FXMaterial_BumpFamily_c(const FXClassDescriptor_t* d) : FXMaterial_c(d) {}

void FXMaterial_BumpFamily_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    FXSelectShaders(descriptor->code, pass, permutation);
}

// Which slots are taken over follows the class's descriptor, so the mixed classes and
// K_DiffuseOmniBump can share this although their slots differ.
void FXMaterial_BumpFamily_c::CopyMembers(FXMaterial_BumpFamily_c& to) const { LitTakeOverSlots(to, *this); }

void FXMaterial_BumpFamily_c::ShadowRow(float out[4]) const {
    const float s = fShadowTransp * FXGetLighting().shadowStrength * 0.5f;
    LitRow(out, 0.0f, 1.0f, 1.0f - s, s);
}

// Only the diffuse and mixed slots get the default set-up. The two sources are filled in by hand
// and share name, kind and target; they differ just in `route`. A null name from the registry is
// stored as it is.
FXMaterial_MixedBump_c::FXMaterial_MixedBump_c(const FXClassDescriptor_t* d) : FXMaterial_BumpFamily_c(d) {
    FXMapInitDefault(texDiffuse);
    FXMapInitDefault(texMixed);
    texMixed.kind = 1;
    const char* name = FXBumpDefaultNameRef();
    for (FXMap_t* source : {&texBump, &texSpecular}) {
        source->nameRef = name;
        source->kind = 2;
        source->targetId = 1;
    }
    texBump.route = 0xFF020100u;
    texSpecular.route = 0xFF03FFFFu;
}

// ---- K_BumpOmni ----

FXMaterial_K_BumpOmni_c::FXMaterial_K_BumpOmni_c() : FXMaterial_MixedBump_c(&kKBumpOmniClass) {}

FXMaterial_c* FXMaterial_K_BumpOmni_c::Clone() const {
    auto* m = new FXMaterial_K_BumpOmni_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

// Six vertex rows, c23-c28, with constant rows at c23 and c26 between the generator rows; the row1
// pair comes first and the row0 pair after the ones. cDiffuse and cSpecular go to the pixel shader
// unscaled, without C or the light colour.
void FXMaterial_K_BumpOmni_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    alignas(16) float vs[6][4];
    LitRow(vs[0], 0.0f, 0.0f, 0.0f, 0.0f);
    LitCopy(vs[1], tgDiffuse.row1);
    LitCopy(vs[2], tgMixed.row1);
    LitRow(vs[3], 1.0f, 1.0f, 1.0f, 1.0f);
    LitCopy(vs[4], tgDiffuse.row0);
    LitCopy(vs[5], tgMixed.row0);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 6);
    alignas(16) float ps[4][4];
    LitRow(ps[0], 2.0f, -1.0f, 4.0f, 8.0f);
    LitCopy(ps[1], cDiffuse);
    LitCopy(ps[2], cSpecular);
    ShadowRow(ps[3]);
    RenderSetPixelShaderConstantF(0, &ps[0][0], 4);
}

namespace {
// C x (cLuminosity + cDiffuse x ambient colour).
void LitBumpLumi(const FXMaterial_BumpFamily_c& m, const float* c, float out[4]) {
    const float* ambient = LitV(FXGetLighting().ambientColour);
    for (int i = 0; i < 4; ++i) out[i] = c[i] * (m.cLuminosity[i] + m.cDiffuse[i] * ambient[i]);
}
}  // namespace

// Vertex c29 and pixel c4-c5 follow straight after the material block's six and four rows. The
// alpha has a row of its own, since the w of the luminosity row is taken by the sum.
void FXMaterial_K_BumpOmni_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (!FXPassGate(pass)) return;
    const float* c = LitV(o.tint);
    alignas(16) float vs[4];
    LitMul(vs, c, cDiffuse);
    RenderSetVertexShaderConstantF(29, vs, 1);
    alignas(16) float ps[2][4];
    LitBumpLumi(*this, c, ps[0]);
    LitRow(ps[1], 0.0f, 0.0f, 0.0f, LitAlpha(o.alpha));
    RenderSetPixelShaderConstantF(4, &ps[0][0], 2);
}

// Diffuse is at stage 1 and mixed at stage 3, the reverse of K_BumpSpecular. The shadow texture
// and the normalization map come from the engine and not from material slots.
void FXMaterial_K_BumpOmni_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 1, texDiffuse.texture);
    FXBindMaterialTexture(*this, 3, texMixed.texture);
    FXBindMaterialTexture(*this, 0, FXGetShadowTexture());
    FXBindMaterialTexture(*this, 2, FXGetNormalizationMap());
}

// ---- K_BumpSpecular ----

FXMaterial_K_BumpSpecular_c::FXMaterial_K_BumpSpecular_c() : FXMaterial_MixedBump_c(&kKBumpSpecularClass) {}

FXMaterial_c* FXMaterial_K_BumpSpecular_c::Clone() const {
    auto* m = new FXMaterial_K_BumpSpecular_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

// The generator rows are interleaved, both row1 and then both row0, unlike the specular family,
// which keeps each generator together. The pixel block has no material colours; they go up per
// object, already multiplied by the light.
void FXMaterial_K_BumpSpecular_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    alignas(16) float vs[4][4];
    LitCopy(vs[0], tgDiffuse.row1);
    LitCopy(vs[1], tgMixed.row1);
    LitCopy(vs[2], tgDiffuse.row0);
    LitCopy(vs[3], tgMixed.row0);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 4);
    alignas(16) float ps[3][4];
    LitRow(ps[0], -2.0f, 2.0f, 1.0f, 1.0f);
    LitRow(ps[1], 1.0f, 1.0f, 1.0f, 1.2f);
    ShadowRow(ps[2]);
    RenderSetPixelShaderConstantF(0, &ps[0][0], 3);
}

// The ambient and luminosity sum is computed once and sent to both stages, as vertex c28 and pixel
// c3. Pixel c4 is the diffuse light product and c5 the specular one.
void FXMaterial_K_BumpSpecular_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (!FXPassGate(pass)) return;
    const float* c = LitV(o.tint);
    const float* light = LitV(FXGetLighting().lightColour);
    alignas(16) float vs[2][4];
    LitMul(vs[0], c, cDiffuse);
    LitBumpLumi(*this, c, vs[1]);
    RenderSetVertexShaderConstantF(27, &vs[0][0], 2);
    alignas(16) float ps[3][4];
    LitCopy(ps[0], vs[1]);
    LitMul(ps[1], cDiffuse, light, c);
    // Replaces the product's fourth component, so it has to come after LitMul. Here the alpha
    // travels with the diffuse row at c4, not with the specular one as in the specular family.
    ps[1][3] = LitAlpha(o.alpha);
    LitMul(ps[2], cSpecular, light, c);
    RenderSetPixelShaderConstantF(3, &ps[0][0], 3);
}

void FXMaterial_K_BumpSpecular_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 1, texMixed.texture);
    FXBindMaterialTexture(*this, 3, texDiffuse.texture);
    FXBindMaterialTexture(*this, 0, FXGetShadowTexture());
    FXBindMaterialTexture(*this, 2, FXGetNormalizationMap());
}

// ---- K_DiffuseOmniBump ----

FXMaterial_K_DiffuseOmniBump_c::FXMaterial_K_DiffuseOmniBump_c() : FXMaterial_BumpFamily_c(&kKDiffuseOmniBumpClass) {
    FXMapInitDefault(texDiffuse);
    FXMapInitDefault(texNormal);
}

FXMaterial_c* FXMaterial_K_DiffuseOmniBump_c::Clone() const {
    auto* m = new FXMaterial_K_DiffuseOmniBump_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

// Nearly the vertex layout of K_BumpOmni, but the row of ones and the diffuse row0 have changed
// places: c26 is the generator row and c27 the ones. The pixel block is two rows longer, with
// cDiffuse at c3, cSpecular at c4 and the shadow row at c5.
void FXMaterial_K_DiffuseOmniBump_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    alignas(16) float vs[6][4];
    LitRow(vs[0], 0.0f, 0.0f, 0.0f, 0.0f);
    LitCopy(vs[1], tgDiffuse.row1);
    LitCopy(vs[2], tgMixed.row1);
    LitCopy(vs[3], tgDiffuse.row0);
    LitRow(vs[4], 1.0f, 1.0f, 1.0f, 1.0f);
    LitCopy(vs[5], tgMixed.row0);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 6);
    alignas(16) float ps[6][4];
    LitRow(ps[0], 0.299f, 0.587f, 0.114f, 0.0f);
    LitRow(ps[1], 2.0f, -1.0f, 4.0f, 8.0f);
    LitRow(ps[2], 3.0f, 4.0f, 2.0f, 0.0f);
    LitCopy(ps[3], cDiffuse);
    LitCopy(ps[4], cSpecular);
    ShadowRow(ps[5]);
    RenderSetPixelShaderConstantF(0, &ps[0][0], 6);
}

// The same values as K_BumpOmni, but the pixel rows go to c6-c7, behind the six material rows.
void FXMaterial_K_DiffuseOmniBump_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (!FXPassGate(pass)) return;
    const float* c = LitV(o.tint);
    alignas(16) float vs[4];
    LitMul(vs, c, cDiffuse);
    RenderSetVertexShaderConstantF(29, vs, 1);
    alignas(16) float ps[2][4];
    LitBumpLumi(*this, c, ps[0]);
    LitRow(ps[1], 0.0f, 0.0f, 0.0f, LitAlpha(o.alpha));
    RenderSetPixelShaderConstantF(6, &ps[0][0], 2);
}

// Binds two stages only. The shadow texture isn't bound here, although the shadow row is uploaded.
void FXMaterial_K_DiffuseOmniBump_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 1, texDiffuse.texture);
    FXBindMaterialTexture(*this, 0, texNormal.texture);
}

// ---- the unlit classes ------------------------------------------------------------------

FXMaterial_UnlitFamily_c::FXMaterial_UnlitFamily_c(const FXClassDescriptor_t* d) : FXMaterial_c(d) {
    FXMapInitDefault(texDiffuse);
}

void FXMaterial_UnlitFamily_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    FXSelectShaders(descriptor->code, pass, permutation);
}

void FXMaterial_UnlitFamily_c::SetTextures(std::int32_t pass) {
    if (FXPassGate(pass)) FXBindMaterialTexture(*this, 0, texDiffuse.texture);
}

void FXMaterial_UnlitFamily_c::CopyMembers(FXMaterial_UnlitFamily_c& to) const {
    // `texDiffuse` is the family's single texture slot, so it is taken over directly, without a
    // walk over the descriptor.
    FXMapTakeOver(to.texDiffuse, texDiffuse);
}

void FXMaterial_TextureBase_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    alignas(16) float vs[3][4];
    LitCopy(vs[0], cDiffuse);
    LitCopy(vs[1], tgDiffuse.row1);
    LitCopy(vs[2], tgDiffuse.row0);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 3);
}

// The colour C isn't used: an unlit object keeps its material colour whatever its tint, and only
// its alpha reaches the shader.
void FXMaterial_TextureBase_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (!FXPassGate(pass)) return;
    alignas(16) float ps[4];
    LitRow(ps, 0.0f, 0.0f, 0.0f, LitAlpha(o.alpha));
    RenderSetPixelShaderConstantF(0, ps, 1);
}

FXMaterial_K_Texture_c::FXMaterial_K_Texture_c() : FXMaterial_TextureBase_c(&kKTextureClass) {}

FXMaterial_c* FXMaterial_K_Texture_c::Clone() const {
    auto* m = new FXMaterial_K_Texture_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

FXMaterial_D_DarkShadow_Flame_c::FXMaterial_D_DarkShadow_Flame_c() : FXMaterial_TextureBase_c(&kDarkShadowFlameClass) {}

FXMaterial_c* FXMaterial_D_DarkShadow_Flame_c::Clone() const {
    auto* m = new FXMaterial_D_DarkShadow_Flame_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

FXMaterial_K_SkyDiffuse_c::FXMaterial_K_SkyDiffuse_c() : FXMaterial_UnlitFamily_c(&kKSkyDiffuseClass) {}

FXMaterial_c* FXMaterial_K_SkyDiffuse_c::Clone() const {
    auto* m = new FXMaterial_K_SkyDiffuse_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

void FXMaterial_K_SkyDiffuse_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    LitAnnounce();
    alignas(16) float vs[4][4];
    LitCopy(vs[0], cDiffuse);
    LitCopy(vs[1], tgDiffuse.row1);
    LitCopy(vs[2], tgDiffuse.row0);
    LitCopy(vs[3], fogInfo);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 4);
    alignas(16) float ps[4];
    LitCopy(ps, LitV(FXGetLighting().specular));
    // Forces w to 1 after the copy, so the fourth component of the light state's specular colour
    // never reaches the shader.
    ps[3] = 1.0f;
    RenderSetPixelShaderConstantF(0, ps, 1);
}

void FXMaterial_K_SkyDiffuse_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& o) {
    if (!FXPassGate(pass)) return;
    alignas(16) float ps[4];
    LitRow(ps, 0.0f, 0.0f, 0.0f, LitAlpha(o.alpha));
    // At c1 and not at c0 as in the other unlit classes, because the material block keeps the
    // specular colour at c0.
    RenderSetPixelShaderConstantF(1, ps, 1);
}
