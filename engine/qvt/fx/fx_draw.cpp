#include "engine/qvt/fx/fx_draw.h"

#include "engine/qvt/fx/fx_instance.h"
#include "engine/qvt/fx/fx_material.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct FxGlobals_t {
    D3DXMATRIX viewProj;
    Vec4_t camera{0.0f, 0.0f, 0.0f, 1.0f};
    FogParams_t fog;
    std::uint32_t fogBits = 0;
    FxGlobals_t() { platform::D3DXMatrixIdentity(&viewProj); }
};

FxGlobals_t& FxGlobals() {
    static FxGlobals_t g;
    return g;
}

void FxRecord(const char* format, ...) __attribute__((format(printf, 1, 2)));
void FxRecord(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    FXCallLog().emplace_back(line);
}

// The auxiliary materials: what the drawing sets on them is all they hold
// until the material layer's own classes exist.
template <int kCode>
class FxAuxMaterial_c : public FXMaterial_c {
public:
    const char* GetClassName() const override {
        return kCode == FXMaterialCode_Depth ? "FXMaterial_depth_c"
               : kCode == FXMaterialCode_Shadow ? "FXMaterial_Shadow_c"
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

void FXMaterial_c::SetTextureParam(std::int32_t index, const FXTexture_t* texture) {
    if (index >= 0 && index < 4) textures[index] = texture;
}

float* FXMaterial_c::GetParamFloat4(std::int32_t index) { return index >= 0 && index < 4 ? params[index] : nullptr; }

// ---- globals -------------------------------------------------------------------------

FXRegisters_t& FXPublishedRegisters() {
    static FXRegisters_t registers;
    return registers;
}

FXMaterial_c* FXMaterialCreate(std::int32_t code) {
    switch (code) {
        case FXMaterialCode_Depth: return new FxAuxMaterial_c<FXMaterialCode_Depth>;
        case FXMaterialCode_Shadow: return new FxAuxMaterial_c<FXMaterialCode_Shadow>;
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

void FXSetObjectConstants() { FxRecord("FXSetObjectConstants"); }

void FXSetInstanceConstants(const FXInstance_i* instance, bool shadowMode) {
    FxRecord("FXSetInstanceConstants(%d, %d)", instance->FXInstanced() ? instance->FXPaletteEntriesUsed() : 1,
             shadowMode ? 1 : 0);
}

void FXApplyFogState(bool depthPass) { FxRecord("FXApplyFogState(%d)", depthPass ? 1 : 0); }

void FXSetFog(const FogParams_t* fog) {
    FxGlobals().fog = fog != nullptr ? *fog : FogParams_t{};
    const std::uint32_t mode = FxGlobals().fog.mode;
    FxGlobals().fogBits = mode == 4 ? 0u : mode == 5 ? 0x80u : 0x40u;
}

std::uint32_t FXGetFogBits() { return FxGlobals().fogBits; }

const D3DXMATRIX* FXGetViewProjMatrix() { return &FxGlobals().viewProj; }
void FXSetViewProjMatrix(const D3DXMATRIX* viewProj) {
    if (viewProj != nullptr)
        FxGlobals().viewProj = *viewProj;
    else
        platform::D3DXMatrixIdentity(&FxGlobals().viewProj);
}
Vec4_t FXGetCameraPosition() { return FxGlobals().camera; }
void FXSetCameraPosition(const Vec4_t& position) { FxGlobals().camera = position; }

std::vector<std::string>& FXCallLog() {
    static std::vector<std::string> log;
    return log;
}
