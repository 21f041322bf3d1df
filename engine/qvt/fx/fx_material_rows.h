// Helpers the mesh material classes share to fill register rows, to declare
// their parameter entries, and to make and clone their texture slots.
// C and A in the classes are the drawn object's colour and draw alpha
// (0..255); products are component by component.
#pragma once

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/fx/fx_material_classes.h"

#include <cstring>

namespace fx_rows {

template <class M>
M& LitAs(FXMaterial_c& m) {
    return static_cast<M&>(m);
}

inline void LitRow(float out[4], float x, float y, float z, float w) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}
inline void LitCopy(float out[4], const float in[4]) { std::memcpy(out, in, 4 * sizeof(float)); }
inline void LitMul(float out[4], const float a[4], const float b[4]) {
    for (int i = 0; i < 4; ++i) out[i] = a[i] * b[i];
}
inline void LitMul(float out[4], const float a[4], const float b[4], const float c[4]) {
    for (int i = 0; i < 4; ++i) out[i] = a[i] * b[i] * c[i];
}
inline const float* LitV(const Vec4_t& v) { return &v.x; }
// The draw alpha as a fraction (converted as an unsigned 32-bit value).
inline float LitAlpha(std::uint32_t alpha) { return static_cast<float>(alpha) / 255.0f; }

// Bone palette 48, omni lights 30, omni ranges 46.
inline void LitAnnounce() { FXAnnounceRegisters(48, 30, 46); }

// The omni lights and their ranges the mesh drawing writes.
inline constexpr FXPassConstant_t kLitMeshPass[] = {{"g_vOmni", 30, 16}, {"g_vOmniRanges", 46, 2}, {nullptr, -1, -1}};
inline constexpr const FXPassConstant_t* kLitMeshPasses[] = {kLitMeshPass};
inline constexpr const FXPassConstant_t* kLitTwoPasses[] = {kLitMeshPass, nullptr};

// Every texture slot of the descriptor starts with the default texture.
inline void LitInitSlots(FXMaterial_c& m) {
    for (std::int32_t i = 0; i < m.GetParamCount(); ++i)
        if (FXMap_t* slot = m.GetParamTextureSlot(i)) FXMapInitDefault(*slot);
}

// Every texture slot of the descriptor takes over the source's.
inline void LitTakeOverSlots(FXMaterial_c& to, const FXMaterial_c& from) {
    auto& source = const_cast<FXMaterial_c&>(from);
    for (std::int32_t i = 0; i < to.GetParamCount(); ++i) {
        FXMap_t* a = to.GetParamTextureSlot(i);
        const FXMap_t* b = source.GetParamTextureSlot(i);
        if (a != nullptr && b != nullptr) FXMapTakeOver(*a, *b);
    }
}

// A new material of the class, assigned from the source, its slots taken over.
template <class M>
FXMaterial_c* LitClone(const M& self) {
    auto* m = new M;
    m->Assign(self);
    LitTakeOverSlots(*m, self);
    return m;
}

}  // namespace fx_rows

// A parameter entry reaching a member of class `cls`; minimum 0, maximum 1.
#define FX_LIT_PARAM(kind, cls, label, name, member, editable)                                                   \
    FXParamEntry_t {                                                                                             \
        kind, label, name, [](FXMaterial_c& m) -> void* { return &fx_rows::LitAs<cls>(m).member; }, editable, \
            {0.0f, 0.0f, 0.0f, 0.0f}, { 1.0f, 1.0f, 1.0f, 1.0f }                                                 \
    }
