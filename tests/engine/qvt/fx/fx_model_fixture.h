// Material classes of the parameter model made for the tests: one entry of
// each kind 0-6 (and a mixed-target and a mixed-source slot), under three
// descriptors (a plain class, the levels' special class with its omni-light
// register blocks, the tree-leaf class) and a fourth whose names and kinds
// differ for assignment across classes.
#pragma once

#include "engine/qvt/fx/fx_material.h"

#include <vector>

namespace fx_test {

// One concrete material holds a plain member for every parameter, and static entry tables reach
// those members through accessor functions. The descriptor given at construction picks the table,
// so the same object layout can appear under different class names, parameter names and kinds.
// Factories build a material on a fixed descriptor, and the registration function connects them to
// their class names. Accessors cast the base reference without a check, so these descriptors may
// be used with this material type alone.
class FxModelMaterial_c : public FXMaterial_c {
public:
    // The two slots get their texture kinds here because the parameter entries call all the maps
    // plain textures. texDiffuse keeps its default kind.
    explicit FxModelMaterial_c(const FXClassDescriptor_t* descriptor) : FXMaterial_c(descriptor) {
        texTarget.kind = 1;
        texMixed.kind = 2;
        texMixed.targetId = 17;
    }
    // The copy starts on the same descriptor, so Assign works between equal tables. The caller
    // owns the new object.
    FXMaterial_c* Clone() const override {
        auto* m = new FxModelMaterial_c(descriptor);
        m->Assign(*this);
        return m;
    }
    // Ids are kept in call order, repeats included, so a test can check how often and with what
    // the hook ran.
    void OnTargetTexture(std::int32_t id) override { targets.push_back(id); }

    bool lit = true;
    std::int32_t passes = 3;
    float gloss = 0.5f;
    float offset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float tint[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    FXTexGen_t tgDiffuse;
    FXMap_t texDiffuse;
    FXMap_t texTarget;
    FXMap_t texMixed;
    std::vector<std::int32_t> targets;
};

inline FxModelMaterial_c& FxModel(FXMaterial_c& m) { return static_cast<FxModelMaterial_c&>(m); }

// The lambda captures nothing, so it converts to a plain function pointer. For an array member
// such as offset it gives the address of the array, which is also that of its first float.
#define FX_TEST_ENTRY(kind, label, name, member)                                                               \
    FXParamEntry_t {                                                                                          \
        kind, label, name, [](FXMaterial_c& m) -> void* { return &FxModel(m).member; }, 1, {0, 0, 0, 0}, \
            {1, 1, 1, 1}                                                                                      \
    }

// The order here is the parameter index. A descriptor that uses the table must give its length,
// nine, because the array has no end marker.
inline const FXParamEntry_t* FxModelEntries() {
    static const FXParamEntry_t entries[] = {
        FX_TEST_ENTRY(FXParam_Bool, "Lit", "bLit", lit),
        FX_TEST_ENTRY(FXParam_Int, "Passes", "iPasses", passes),
        FX_TEST_ENTRY(FXParam_Float, "Gloss", "fGloss", gloss),
        FX_TEST_ENTRY(FXParam_Vector, "Offset", "vOffset", offset),
        FX_TEST_ENTRY(FXParam_Colour, "Tint", "cTint", tint),
        FX_TEST_ENTRY(FXParam_TexGen, "Diffuse mapping", "tgDiffuse", tgDiffuse),
        FX_TEST_ENTRY(FXParam_Texture, "Diffuse map", "texDiffuse", texDiffuse),
        FX_TEST_ENTRY(FXParam_Texture, "Target", "texTarget", texTarget),
        FX_TEST_ENTRY(FXParam_Texture, "Mixed", "texMixed", texMixed),
    };
    return entries;
}

// Another class's view of the same members: fGloss matches by kind and name,
// "ctint" only by kind, cTint only by name, texDiffuse both.
inline const FXParamEntry_t* FxOtherEntries() {
    static const FXParamEntry_t entries[] = {
        FX_TEST_ENTRY(FXParam_Float, "Gloss", "fGloss", gloss),
        FX_TEST_ENTRY(FXParam_Colour, "Tint", "ctint", tint),
        FX_TEST_ENTRY(FXParam_Vector, "Offset", "cTint", offset),
        FX_TEST_ENTRY(FXParam_Texture, "Diffuse map", "texDiffuse", texDiffuse),
        FX_TEST_ENTRY(FXParam_Texture, "Mixed", "texMixed", texMixed),
    };
    return entries;
}

#undef FX_TEST_ENTRY

// A null name ends a pass's rows and a null pointer ends the list of passes. The blocks adjoin: 24
// registers from 29 fill 29 to 52, and the ranges take 53 to 55.
inline const FXPassConstant_t* const* FxOmniTables() {
    static const FXPassConstant_t pass0[] = {{"g_vOmni", 29, 24}, {"g_vOmniRanges", 53, 3}, {nullptr, 0, 0}};
    static const FXPassConstant_t* const tables[] = {pass0, nullptr};
    return tables;
}

// The function-local static gives one descriptor with a fixed address, so materials can hold the
// pointer for the whole run.
inline const FXClassDescriptor_t& FxModelDescriptor() {
    static const FXClassDescriptor_t d{{1}, 9, FxModelEntries(), "k_fxmodel", 1, nullptr, 0};
    return d;
}
inline const FXClassDescriptor_t& FxSpecialDescriptor() {
    static const FXClassDescriptor_t d{{1}, 9, FxModelEntries(), "k_fxspecial", 13, FxOmniTables(), 0};
    return d;
}
inline const FXClassDescriptor_t& FxLeafDescriptor() {
    static const FXClassDescriptor_t d{{2}, 9, FxModelEntries(), "k_fxleaf", 21, nullptr, 0};
    return d;
}
// The count is 5 to match the shorter table. Its cTint entry reaches offset, so a value assigned
// by that name would not land in tint.
inline const FXClassDescriptor_t& FxOtherDescriptor() {
    static const FXClassDescriptor_t d{{1}, 5, FxOtherEntries(), "k_fxother", 2, nullptr, 0};
    return d;
}

inline FXMaterial_c* FxCreateModel() { return new FxModelMaterial_c(&FxModelDescriptor()); }
inline FXMaterial_c* FxCreateSpecial() { return new FxModelMaterial_c(&FxSpecialDescriptor()); }
inline FXMaterial_c* FxCreateLeaf() { return new FxModelMaterial_c(&FxLeafDescriptor()); }
inline FXMaterial_c* FxCreateOther() { return new FxModelMaterial_c(&FxOtherDescriptor()); }

// The strings must equal the class names in the descriptors. Call it with false under the same
// four names to hand back null factories.
inline void FxRegisterModelClasses(bool on) {
    FXMaterialRegisterClass("k_fxmodel", on ? &FxCreateModel : nullptr);
    FXMaterialRegisterClass("k_fxspecial", on ? &FxCreateSpecial : nullptr);
    FXMaterialRegisterClass("k_fxleaf", on ? &FxCreateLeaf : nullptr);
    FXMaterialRegisterClass("k_fxother", on ? &FxCreateOther : nullptr);
}

}  // namespace fx_test
