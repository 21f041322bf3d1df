// The concrete material classes and what they share: the pass gate, the
// vertex-register announcements, the texture-binding rule and the clone's
// member copy. Each class is a fixed list of parameter members described by
// its class descriptor (registry name as class name, FXMaterial_e code, pass
// count, the named vertex-register blocks of its passes).
//
// The terrain classes: FXMaterial_K_Landscape_c (code 12) shades landscape
// tiles (one texture layer, sun, ambient, omni lights, the deep-water tint,
// the sun's shadow map); FXMaterial_LandscapeShadow_c (22) draws landscape
// geometry into the shadow map; FXMaterial_K_AlphaDecal_c (3) and
// FXMaterial_K_AlphaDecalHF_c (4) draw alpha-blended decals lying on the
// terrain. None has per-object constants.
//
// Other names: BindTextures is SetTextures; Apply is BindPass.
#pragma once

#include "engine/qvt/fx/fx_material.h"

// True when pass + shader profile is 0: the only pass that uploads.
bool FXPassGate(std::int32_t pass);
// The three vertex registers the mesh drawing writes for the class's
// shaders (-1: none): bone palette, omni lights, omni ranges.
void FXAnnounceRegisters(std::int32_t bones, std::int32_t lights, std::int32_t ranges);
// Binds a texture of the material: address mode 3 (clamp) with flag 0x100,
// else 2 (mirror) with 0x800, else 1 (wrap); unfiltered with flag 0x8.
void FXBindMaterialTexture(const FXMaterial_c& material, std::int32_t stage, RenderTextureObject_c* texture);
// A new slot's value: the default texture with one more reference.
void FXMapInitDefault(FXMap_t& slot);
// The clone's member copy of a texture slot: drops its own texture, takes
// the source's name reference and texture (one more reference on it).
void FXMapTakeOver(FXMap_t& to, const FXMap_t& from);

class FXMaterial_K_Landscape_c : public FXMaterial_c {
public:
    FXMaterial_K_Landscape_c();
    FXMaterial_c* Clone() const override;
    void SelectShaders(std::int32_t pass, std::uint32_t permutation) override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t, const FXObjectParams_t&) override {}
    void SetTextures(std::int32_t pass) override;

    FXMap_t texLayer[6];
    FXMap_t texClouds;
    FXMap_t texBump[6];
    float fHeightScale = 0.0f;
    float fShadowTransp = 0.0f;
    float fCloudsIntensity = 0.0f;
    float vTex[6][4] = {};
    float vTexClouds[4] = {};
    float vGeo[3][4] = {};
    float cSpecular[4] = {1.0f, 1.0f, 1.0f, 0.3f};
    float fSpecularPower = 4.0f;
};

class FXMaterial_LandscapeShadow_c final : public FXMaterial_c {
public:
    FXMaterial_LandscapeShadow_c();
    FXMaterial_c* Clone() const override;
    void SelectShaders(std::int32_t pass, std::uint32_t permutation) override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t, const FXObjectParams_t&) override {}
    void SetTextures(std::int32_t) override {}

    float fHeightScale = 0.0f;
    float vGeo[3][4] = {};
};

// The two decal classes: the same nine parameters, the same vertex block
// and texture stages; their pixel blocks differ.
class FXMaterial_DecalBase_c : public FXMaterial_c {
public:
    void SelectShaders(std::int32_t pass, std::uint32_t permutation) override;
    void SetObjectConstants(std::int32_t, const FXObjectParams_t&) override {}
    void SetTextures(std::int32_t pass) override;

    FXMap_t texDiffuse;
    float cColor[4] = {};
    float fHeightScale = 0.0f;
    float fShadowTransp = 0.0f;
    float vCameraPos[4] = {};
    float fogCW[4] = {};
    float fogCW2[4] = {};
    float fogColor[4] = {};
    float vTex0[4] = {};

protected:
    explicit FXMaterial_DecalBase_c(const FXClassDescriptor_t* descriptor);
    // Uploads the vertex block (5 rows from c23) after the gate; false when
    // the pass does not upload.
    bool SetVertexBlock(std::int32_t pass);
    void CopyMembers(FXMaterial_DecalBase_c& to) const;
};

class FXMaterial_K_AlphaDecal_c final : public FXMaterial_DecalBase_c {
public:
    FXMaterial_K_AlphaDecal_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
};

class FXMaterial_K_AlphaDecalHF_c final : public FXMaterial_DecalBase_c {
public:
    FXMaterial_K_AlphaDecalHF_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
};
