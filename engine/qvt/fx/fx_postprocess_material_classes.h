// The full-screen pass materials: FXMaterial_PostProcess_HDR_c (code 27)
// and FXMaterial_PostProcess_HDRBlend_c (28) draw the HDR bloom and blend it
// back into the picture; FXMaterial_SMVariance_BlurXY_c (30) blurs the
// variance shadow map. Their textures are not parameters: the screen
// buffers are looked up at every bind, so a buffer the device made again
// (reset, new video mode) is used at the next draw. No per-object constants.
#pragma once

#include "engine/qvt/fx/fx_material.h"

// The HDR pair's shared body: vs c23 `var_ycorrection`, c24 `var_uvoffset`,
// ps c0 `var_darkening`.
class FXMaterial_PostProcessBase_c : public FXMaterial_c {
public:
    void SelectShaders(std::int32_t pass, std::uint32_t permutation) override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t, const FXObjectParams_t&) override {}

    float var_ycorrection[4] = {};
    float var_uvoffset[4] = {};
    float var_darkening[4] = {};

protected:
    using FXMaterial_c::FXMaterial_c;
    void CopyMembers(FXMaterial_PostProcessBase_c& to) const;
};

// Stage 0: the bloom texture.
class FXMaterial_PostProcess_HDR_c final : public FXMaterial_PostProcessBase_c {
public:
    FXMaterial_PostProcess_HDR_c();
    FXMaterial_c* Clone() const override;
    void SetTextures(std::int32_t pass) override;
};

// Stage 1: the HDR buffer; then stage 0: the bloom texture.
class FXMaterial_PostProcess_HDRBlend_c final : public FXMaterial_PostProcessBase_c {
public:
    FXMaterial_PostProcess_HDRBlend_c();
    FXMaterial_c* Clone() const override;
    void SetTextures(std::int32_t pass) override;
};

// ps c0 `var_smsize`; stage 0: screen buffer 8 (the shadow map).
class FXMaterial_SMVariance_BlurXY_c final : public FXMaterial_c {
public:
    FXMaterial_SMVariance_BlurXY_c();
    FXMaterial_c* Clone() const override;
    void SelectShaders(std::int32_t pass, std::uint32_t permutation) override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t, const FXObjectParams_t&) override {}
    void SetTextures(std::int32_t pass) override;

    float var_smsize[4] = {};
};
