#include "engine/qvt/fx/fx_draw.h"

#include "engine/qvt/fx/fx_instance.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"

#include <algorithm>
#include <cmath>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct FxGlobals_t {
    D3DXMATRIX view;
    D3DXMATRIX projection;
    D3DXMATRIX viewProj;
    FXLighting_t lighting;
    Vec4_t camera{0.0f, 0.0f, 0.0f, 1.0f};
    FogParams_t fog;
    std::uint32_t fogBits = 0;
    float scalars[2] = {1.0f, 1.0f};
    std::int32_t shadowMode = 0;
    RenderTextureObject_c* shadowMap = nullptr;
    D3DXMATRIX shadowMatrix;
    FxGlobals_t() {
        platform::D3DXMatrixIdentity(&view);
        platform::D3DXMatrixIdentity(&projection);
        platform::D3DXMatrixIdentity(&viewProj);
        platform::D3DXMatrixIdentity(&shadowMatrix);
    }
};

FxGlobals_t& FxGlobals() {
    static FxGlobals_t g;
    return g;
}

// The recorder runs on every frame of a running game, where nobody reads
// it: past its limit (far above one busy frame's lines) it drops its older
// half, so it never grows without end.
void FxAppend(std::string line) {
    std::vector<std::string>& log = FXCallLog();
    if (log.size() >= kFXCallLogLimit)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(kFXCallLogLimit / 2));
    log.push_back(std::move(line));
}

void FxRecord(const char* format, ...) __attribute__((format(printf, 1, 2)));
void FxRecord(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    FxAppend(line);
}

// The auxiliary materials: what the drawing sets on them is all they hold
// until the material layer's own classes exist.
template <int kCode>
class FxAuxMaterial_c : public FXMaterial_c {
public:
    const char* GetClassName() const override {
        return kCode == FXMaterialCode_Depth          ? "FXMaterial_depth_c"
               : kCode == FXMaterialCode_Shadow       ? "FXMaterial_Shadow_c"
               : kCode == FXMaterialCode_AlphaDecal   ? "FXMaterial_K_AlphaDecal_c"
               : kCode == FXMaterialCode_AlphaDecalHF ? "FXMaterial_K_AlphaDecalHF_c"
                                                      : "FXMaterial_Solid_c";
    }
    FXMaterial_c* Clone() const override {
        auto* m = new FxAuxMaterial_c<kCode>;
        m->AssignBase(*this);
        std::memcpy(m->textures, textures, sizeof textures);
        std::memcpy(m->params, params, sizeof params);
        return m;
    }
};

}  // namespace

// ---- material drawing steps ------------------------------------------------------------

void FXMaterial_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    FXPublishedRegisters() = FXRegisters_t{};
    FxRecord("SelectShaders(%s, %d, 0x%x)", name[0] != 0 ? name : GetClassName(), pass, permutation);
}

void FXMaterial_c::SetMaterialConstants(std::int32_t pass) {
    FxRecord("SetMaterialConstants(%s, %d)", name[0] != 0 ? name : GetClassName(), pass);
}

void FXMaterial_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& p) {
    FxRecord("SetObjectConstants(%s, %d, centre %g %g %g, tint %g %g %g %g, alpha %u)",
             name[0] != 0 ? name : GetClassName(), pass, double(p.centre.x), double(p.centre.y),
             double(p.centre.z), double(p.tint.x), double(p.tint.y), double(p.tint.z), double(p.tint.w), p.alpha);
}

void FXMaterial_c::SetTextures(std::int32_t pass) {
    FxRecord("SetTextures(%s, %d)", name[0] != 0 ? name : GetClassName(), pass);
}

void FXMaterial_c::CommonSetup(std::int32_t pass, std::uint32_t a) {
    FxRecord("CommonSetup(%s, %d, %u)", name[0] != 0 ? name : GetClassName(), pass, a);
}

void FXMaterial_c::BindPass(std::int32_t pass, std::uint32_t permutation, const FXObjectParams_t& params) {
    SelectShaders(pass, permutation);
    SetMaterialConstants(pass);
    SetObjectConstants(pass, params);
    SetTextures(pass);
    CommonSetup(pass, params.alpha);
}

void FXMaterial_c::SetParamFloat(const char* param, float value) {
    FxRecord("SetParamFloat(%s, %s, %g)", name[0] != 0 ? name : GetClassName(), param, double(value));
}

void FXMaterial_c::SetParamTexture(const char* constant, RenderTextureObject_c* texture) {
    FxRecord("SetParamTexture(%s, %s, %u)", name[0] != 0 ? name : GetClassName(), constant,
             texture != nullptr ? texture->id() : 0u);
}

void FXMaterial_c::SetConstantArray(const char* param, std::int32_t first, const float* data, std::int32_t vectors) {
    std::string values;
    char one[64];
    for (std::int32_t i = 0; i < vectors * 4; ++i) {
        std::snprintf(one, sizeof one, i == 0 ? "%g" : " %g", double(data[i]));
        values += one;
    }
    // Whole arrays outgrow the recorder's line.
    FxAppend(std::string("SetConstantArray(") + (name[0] != 0 ? name : GetClassName()) + ", " + param + ", " +
                          std::to_string(first) + ", " + values + ")");
}

void FXMaterial_c::SetTextureParam(std::int32_t index, const FXTexture_t* texture) {
    if (index >= 0 && index < 4) textures[index] = texture;
}

float* FXMaterial_c::GetParamFloat4(std::int32_t index) { return index >= 0 && index < 4 ? params[index] : nullptr; }

std::int32_t FXMaterial_c::GetConstantIndex(const char* constant) const {
    for (std::int32_t i = 0; i < GetParamCount(); ++i)
        if (std::strcmp(GetParamName(i), constant) == 0) return i;
    return -1;
}

void FXMaterial_c::SetParamFloat4(const char* constant, const float value[4]) {
    FxRecord("SetParamFloat4(%s, %s, %g %g %g %g)", name[0] != 0 ? name : GetClassName(), constant, value[0],
             value[1], value[2], value[3]);
    // The float4 slots follow the class's vector and colour parameters in
    // order; a name the class does not have sets nothing.
    std::int32_t slot = 0;
    for (std::int32_t i = 0; i < GetParamCount(); ++i) {
        const std::int32_t kind = GetParamKind(i);
        if (kind != FXParam_Vector && kind != FXParam_Colour) continue;
        if (std::strcmp(GetParamName(i), constant) == 0) {
            if (float* slotValue = GetParamFloat4(slot)) std::memcpy(slotValue, value, sizeof(float) * 4);
            return;
        }
        ++slot;
    }
}

// ---- globals -------------------------------------------------------------------------

FXRegisters_t& FXPublishedRegisters() {
    static FXRegisters_t registers;
    return registers;
}

FXMaterial_c* FXMaterialCreate(std::int32_t code) {
    // A class registered under the kind's name (the material classes, or a
    // program's own) is made in place of the stand-in.
    const char* name = code == FXMaterialCode_Depth          ? "FXMaterial_depth_c"
                       : code == FXMaterialCode_Shadow       ? "FXMaterial_Shadow_c"
                       : code == FXMaterialCode_AlphaDecal   ? "FXMaterial_K_AlphaDecal_c"
                       : code == FXMaterialCode_AlphaDecalHF ? "FXMaterial_K_AlphaDecalHF_c"
                       : code == FXMaterialCode_Solid        ? "FXMaterial_Solid_c"
                                                             : nullptr;
    if (name != nullptr)
        if (FXMaterial_c* registered = FXMaterialCreateByName(name)) return registered;
    switch (code) {
        case FXMaterialCode_Depth: return new FxAuxMaterial_c<FXMaterialCode_Depth>;
        case FXMaterialCode_Shadow: return new FxAuxMaterial_c<FXMaterialCode_Shadow>;
        case FXMaterialCode_AlphaDecal: return new FxAuxMaterial_c<FXMaterialCode_AlphaDecal>;
        case FXMaterialCode_AlphaDecalHF: return new FxAuxMaterial_c<FXMaterialCode_AlphaDecalHF>;
        case FXMaterialCode_Solid: return new FxAuxMaterial_c<FXMaterialCode_Solid>;
        default: return nullptr;
    }
}

void FXMaterialSetFlags(FXMaterial_c* material, std::uint32_t flags) {
    if (material != nullptr) material->flags = flags;
}

std::uint32_t FXGetPermutation(const FXMaterial_c*, const FXInstance_i* instance) {
    const std::uint32_t meshFlags = instance->FXMeshFlags();
    const std::uint32_t kind = instance->FXInstanced() && (meshFlags & 0x8u) ? 5u : (meshFlags & 0x1u) ? 1u : 0u;
    return (instance->FXShaderFlags() & ~7u) | FxGlobals().fogBits | kind;
}

namespace {

// A matrix as four float4 rows of its transpose: a program gets the
// transformed point as four dot products with the registers.
void FxTransposedRows(const D3DXMATRIX& m, float* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[4 * r + c] = m.m[c][r];
}

}  // namespace

void FXSetObjectConstants() {
    FxRecord("FXSetObjectConstants");
    float rows[16];
    FxTransposedRows(FxGlobals().viewProj, rows);
    RenderSetVertexShaderConstantF(kFXRegisterViewProj, rows, 4);
}

void FXSetInstanceConstants(const FXInstance_i* instance, bool shadowMode) {
    const bool copies = instance->FXInstanced() && (instance->FXMeshFlags() & 0x8u);
    FxRecord("FXSetInstanceConstants(%d, %d)", instance->FXInstanced() ? instance->FXPaletteEntriesUsed() : 1,
             shadowMode ? 1 : 0);
    const D3DXMATRIX* palette = instance->FXPalette();
    if (!copies) {
        float rows[16];
        FxTransposedRows(palette[0], rows);
        RenderSetVertexShaderConstantF(kFXRegisterWorld, rows, 4);
        return;
    }
    // The copies that passed culling, packed to the front in mask order:
    // the k-th copy of the buffers reads the k-th matrix.
    float rows[12 * 16];
    std::uint32_t n = 0;
    const std::uint32_t mask = instance->FXEntryMask();
    const std::int32_t used = std::min(instance->FXPaletteEntriesUsed(), 12);
    for (std::int32_t i = 0; i < used; ++i)
        if (mask & (1u << i)) FxTransposedRows(palette[i], rows + 16 * n++);
    if (n != 0) RenderSetVertexShaderConstantF(kFXRegisterCopies, rows, 4 * n);
}

void FXApplyFogState(bool depthPass) { FxRecord("FXApplyFogState(%d)", depthPass ? 1 : 0); }

void FXSetFog(const FogParams_t* fog) {
    FxGlobals().fog = fog != nullptr ? *fog : FogParams_t{};
    const std::uint32_t mode = FxGlobals().fog.mode;
    FxGlobals().fogBits = mode == 4 ? 0u : mode == 5 ? 0x80u : 0x40u;
    FxRecord("FXSetFog(%u)", mode);
}

std::uint32_t FXGetFogBits() { return FxGlobals().fogBits; }

const D3DXMATRIX* FXGetViewProjMatrix() { return &FxGlobals().viewProj; }
void FXSetViewProjMatrix(const D3DXMATRIX* viewProj) {
    if (viewProj != nullptr)
        FxGlobals().viewProj = *viewProj;
    else
        platform::D3DXMatrixIdentity(&FxGlobals().viewProj);
}

namespace {

void FxRecomputeViewProj() {
    FxGlobals_t& g = FxGlobals();
    platform::D3DXMatrixMultiply(&g.viewProj, &g.view, &g.projection);
    D3DXMATRIX inverse;
    if (platform::D3DXMatrixInverse(&inverse, nullptr, &g.view) != nullptr)
        g.camera = Vec4_t{inverse._41, inverse._42, inverse._43, 1.0f};
}

}  // namespace

const D3DXMATRIX* FXGetViewMatrix() { return &FxGlobals().view; }
const D3DXMATRIX* FXGetProjectionMatrix() { return &FxGlobals().projection; }

void FXSetViewMatrix(const D3DXMATRIX* view) {
    if (view != nullptr)
        FxGlobals().view = *view;
    else
        platform::D3DXMatrixIdentity(&FxGlobals().view);
    FxRecomputeViewProj();
}

void FXSetProjectionMatrix(const D3DXMATRIX* projection) {
    if (projection != nullptr)
        FxGlobals().projection = *projection;
    else
        platform::D3DXMatrixIdentity(&FxGlobals().projection);
    FxRecomputeViewProj();
}

void FXSetLighting(const Vec4_t& direction, const Vec4_t& ambient, const Vec4_t& diffuse, float intensity,
                   const Vec4_t* extra) {
    FXLighting_t& l = FxGlobals().lighting;
    l.direction = direction;
    l.ambient = ambient;
    l.diffuse = diffuse;
    l.intensity = intensity;
    l.extra = extra != nullptr ? *extra : Vec4_t{0.0f, 0.0f, 0.0f, 0.0f};
    FxRecord("FXSetLighting(%g %g %g, %g)", direction.x, direction.y, direction.z, intensity);
}

const FXLighting_t& FXGetLighting() { return FxGlobals().lighting; }

Vec4_t FXGetCameraPosition() { return FxGlobals().camera; }
void FXSetCameraPosition(const Vec4_t& position) { FxGlobals().camera = position; }

void FXSetGlobalScalars(float first, float second) {
    FxGlobals().scalars[0] = first;
    FxGlobals().scalars[1] = second;
    FxRecord("FXSetGlobalScalars(%g, %g)", double(first), double(second));
}

void FXSetShadowMode(std::int32_t mode) { FxGlobals().shadowMode = mode; }
std::int32_t FXGetShadowMode() { return FxGlobals().shadowMode; }

void FXSetShadowMap(RenderTextureObject_c* texture, const float* matrix) {
    FxGlobals_t& g = FxGlobals();
    g.shadowMap = texture;
    if (matrix == nullptr) {
        platform::D3DXMatrixIdentity(&g.shadowMatrix);
        return;
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) g.shadowMatrix.m[r][c] = matrix[c * 4 + r];
}

RenderTextureObject_c* FXGetShadowTexture() { return FxGlobals().shadowMap; }

void FXBindTexture(std::int32_t stage, RenderTextureObject_c* texture, std::int32_t addressMode, bool filtered) {
    FxRecord("FXBindTexture(%d, %s, %d, %d)", stage, texture != nullptr ? "texture" : "null", addressMode,
             filtered ? 1 : 0);
    if (texture != nullptr)
        texture->SetTexture(stage);
    else
        RenderSetTexture(stage, nullptr);
    const auto sampler = static_cast<std::uint32_t>(stage);
    const auto mode = static_cast<std::uint32_t>(addressMode);
    RenderSetSamplerState(sampler, platform::D3DSAMP_ADDRESSU, mode);
    RenderSetSamplerState(sampler, platform::D3DSAMP_ADDRESSV, mode);
    RenderSetSamplerState(sampler, platform::D3DSAMP_ADDRESSW, mode);
}

std::vector<std::string>& FXCallLog() {
    static std::vector<std::string> log;
    return log;
}
