/*
 * Implements the full-screen pass materials as thin objects: a static descriptor names the class,
 * its code and its parameters, and the virtual methods serve a draw in separate steps for shaders,
 * constants and textures. The shader step passes the descriptor's code to the shared table lookup,
 * while the constant and texture steps first ask FXPassGate and do nothing when it refuses the
 * pass. Textures come from the screen module inside the bind, so the objects here store no buffer
 * pointer. A clone is a new object of the same class that goes through Assign and then receives
 * the vectors declared in its class.
 */
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material_classes.h"
#include "engine/qvt/fx/fx_material_rows.h"
#include "engine/qvt/fx/fx_postprocess_material_classes.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"

#include <cstring>

namespace {

using PostBase = FXMaterial_PostProcessBase_c;
using BlurXY = FXMaterial_SMVariance_BlurXY_c;

// The accessor reaches the member through cls, so an entry fits just materials of that class or
// ones derived from it.
#define FX_POST_VECTOR(cls, name, member)                                                                    \
    FXParamEntry_t {                                                                                         \
        FXParam_Vector, name, name, [](FXMaterial_c& m) -> void* { return &fx_rows::LitAs<cls>(m).member; }, \
            1, {0.0f, 0.0f, 0.0f, 0.0f}, { 1.0f, 1.0f, 1.0f, 1.0f }                                          \
    }

// Both HDR descriptors point at this one table, which works because the three vectors live in
// their common base class.
const FXParamEntry_t kPostProcessParams[3] = {
    FX_POST_VECTOR(PostBase, "var_ycorrection", var_ycorrection),
    FX_POST_VECTOR(PostBase, "var_uvoffset", var_uvoffset),
    FX_POST_VECTOR(PostBase, "var_darkening", var_darkening),
};
const FXParamEntry_t kBlurParams[1] = {
    FX_POST_VECTOR(BlurXY, "var_smsize", var_smsize),
};
#undef FX_POST_VECTOR

// The 3 is the length of the parameter table and has to follow it when entries are added. Code 27
// must equal the code in the family table's row for the same name, since SelectShaders finds the
// shaders by it.
const FXClassDescriptor_t kPostProcessHDRClass = {{1}, 3, kPostProcessParams, "postprocess_hdr", 27, nullptr, 0};
const FXClassDescriptor_t kPostProcessHDRBlendClass = {
    {1}, 3, kPostProcessParams, "postprocess_hdrblend", 28, nullptr, 0};
const FXClassDescriptor_t kBlurXYClass = {{1}, 1, kBlurParams, "smvariance_blurxy", 30, nullptr, 0};

}  // namespace

void FXMaterial_PostProcessBase_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    FXSelectShaders(descriptor->code, pass, permutation);
}

void FXMaterial_PostProcessBase_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXAnnounceRegisters(-1, -1, -1);
    // Both vectors go up in one call of two registers, so they must lie next to each other in this
    // order: vs[0] lands in c23 and vs[1] in c24.
    alignas(16) float vs[2][4];
    std::memcpy(vs[0], var_ycorrection, sizeof vs[0]);
    std::memcpy(vs[1], var_uvoffset, sizeof vs[1]);
    RenderSetVertexShaderConstantF(23, &vs[0][0], 2);
    alignas(16) float ps[4];
    std::memcpy(ps, var_darkening, sizeof ps);
    RenderSetPixelShaderConstantF(0, ps, 1);
}

void FXMaterial_PostProcessBase_c::CopyMembers(FXMaterial_PostProcessBase_c& to) const {
    std::memcpy(to.var_ycorrection, var_ycorrection, sizeof var_ycorrection);
    std::memcpy(to.var_uvoffset, var_uvoffset, sizeof var_uvoffset);
    std::memcpy(to.var_darkening, var_darkening, sizeof var_darkening);
}

FXMaterial_PostProcess_HDR_c::FXMaterial_PostProcess_HDR_c() : FXMaterial_PostProcessBase_c(&kPostProcessHDRClass) {}

FXMaterial_c* FXMaterial_PostProcess_HDR_c::Clone() const {
    auto* m = new FXMaterial_PostProcess_HDR_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

void FXMaterial_PostProcess_HDR_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 0, ScreenGetHDRBloomTexture());
}

FXMaterial_PostProcess_HDRBlend_c::FXMaterial_PostProcess_HDRBlend_c()
    : FXMaterial_PostProcessBase_c(&kPostProcessHDRBlendClass) {}

FXMaterial_c* FXMaterial_PostProcess_HDRBlend_c::Clone() const {
    auto* m = new FXMaterial_PostProcess_HDRBlend_c;
    m->Assign(*this);
    CopyMembers(*m);
    return m;
}

void FXMaterial_PostProcess_HDRBlend_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 1, ScreenGetHDRBuffer());
    FXBindMaterialTexture(*this, 0, ScreenGetHDRBloomTexture());
}

FXMaterial_SMVariance_BlurXY_c::FXMaterial_SMVariance_BlurXY_c() : FXMaterial_c(&kBlurXYClass) {}

FXMaterial_c* FXMaterial_SMVariance_BlurXY_c::Clone() const {
    auto* m = new FXMaterial_SMVariance_BlurXY_c;
    m->Assign(*this);
    // A vector added to this class needs its own copy here, or clones would start with its zero
    // default.
    std::memcpy(m->var_smsize, var_smsize, sizeof var_smsize);
    return m;
}

void FXMaterial_SMVariance_BlurXY_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    FXSelectShaders(descriptor->code, pass, permutation);
}

void FXMaterial_SMVariance_BlurXY_c::SetMaterialConstants(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXAnnounceRegisters(-1, -1, -1);
    alignas(16) float ps[4];
    std::memcpy(ps, var_smsize, sizeof ps);
    RenderSetPixelShaderConstantF(0, ps, 1);
}

void FXMaterial_SMVariance_BlurXY_c::SetTextures(std::int32_t pass) {
    if (!FXPassGate(pass)) return;
    FXBindMaterialTexture(*this, 0, ScreenGetSurface(SCREEN_SHADOW));
}
