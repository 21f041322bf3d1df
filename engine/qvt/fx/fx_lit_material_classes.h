// The lit mesh classes beyond plain diffuse, and the unlit ones:
//
// - the specular family (a diffuse and a specular texture, each with its own
//   texture-coordinate generator): FXMaterial_K_Specular_c (code 15),
//   FXMaterial_Specular_c (25), the environment members
//   FXMaterial_K_SpecularEnv_c (16), FXMaterial_K_SpecularEnvSpecmask_c (18,
//   with the water tint), FXMaterial_K_SpecularEnvSpecmask_uvanim_c (19),
//   FXMaterial_SpecularEnv_c (26), and FXMaterial_K_SpecularEnvmask_c (17),
//   the one class with two passes: pass 0 the lit surface, pass 1 the
//   environment reflection through the environment mask;
// - the bump-mapped classes (per-pixel normals): FXMaterial_K_BumpOmni_c (5),
//   FXMaterial_K_BumpSpecular_c (6), FXMaterial_K_DiffuseOmniBump_c (11);
// - the unlit classes (a texture times a colour, no sun):
//   FXMaterial_K_Texture_c (20), FXMaterial_D_DarkShadow_Flame_c (29) and the
//   sky mesh's FXMaterial_K_SkyDiffuse_c (14).
//
// Every one announces the mesh registers 48, 30, 46 (bone palette, omni
// lights, omni ranges). C and A below are the drawn object's colour and draw
// alpha (0..255); products are component by component.
//
// The bump classes' mixed texture `texMixed` is loaded by name like any
// file slot: nothing composes it from its source slots (`texBump`,
// `texSpecular`), which keep only their names.
#pragma once

#include "engine/qvt/fx/fx_material.h"

// ---- the specular family ----

class FXMaterial_SpecularFamily_c : public FXMaterial_c {
public:
    void SelectShaders(std::int32_t pass, std::uint32_t permutation) override;

    FXMap_t texDiffuse;
    FXMap_t texSpecular;
    FXMap_t texEnv;      // the environment members only (a cube texture)
    FXMap_t texEnvmask;  // K_SpecularEnvmask only
    float cLuminosity[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    float cDiffuse[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    float cSpecular[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    float cEnv[4] = {0.6f, 0.6f, 0.6f, 0.6f};  // the environment members only
    float fShadowTransp = 0.0f;
    FXTexGen_t tgDiffuse;
    FXTexGen_t tgSpecular;

protected:
    explicit FXMaterial_SpecularFamily_c(const FXClassDescriptor_t* descriptor);
    // The member copy of the clone: every texture slot of the descriptor
    // takes over the source's name and texture.
    void CopyMembers(FXMaterial_SpecularFamily_c& to) const;
    // vs c23-c26: the two generators' rows (v then u), diffuse first.
    void UploadGeneratorRows() const;
    // 0, 1, 1 - s, s with s = fShadowTransp x shadow strength x 0.5.
    void ShadowRow(float out[4]) const;
    // x, y, z = cSpecular x light colour x C, w = A / 255.
    void SpecularTerm(const FXObjectParams_t& object, float out[4]) const;
    // The environment members' blocks and stages (K_SpecularEnvmask's pass 0).
    void SetEnvMaterialConstants() const;
    void SetEnvObjectConstants(const FXObjectParams_t& object) const;
    void BindEnvTextures() const;
};

class FXMaterial_K_Specular_c : public FXMaterial_SpecularFamily_c {
public:
    FXMaterial_K_Specular_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
    void SetTextures(std::int32_t pass) override;

protected:
    explicit FXMaterial_K_Specular_c(const FXClassDescriptor_t* descriptor);
};

// K_Specular with the ambient and light rows exchanged.
class FXMaterial_Specular_c final : public FXMaterial_K_Specular_c {
public:
    FXMaterial_Specular_c();
    FXMaterial_c* Clone() const override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
};

// K_SpecularEnv, K_SpecularEnvSpecmask_uvanim and SpecularEnv: one body.
class FXMaterial_SpecularEnvBase_c : public FXMaterial_SpecularFamily_c {
public:
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
    void SetTextures(std::int32_t pass) override;

protected:
    using FXMaterial_SpecularFamily_c::FXMaterial_SpecularFamily_c;
};

class FXMaterial_K_SpecularEnv_c final : public FXMaterial_SpecularEnvBase_c {
public:
    FXMaterial_K_SpecularEnv_c();
    FXMaterial_c* Clone() const override;
};

class FXMaterial_K_SpecularEnvSpecmask_uvanim_c final : public FXMaterial_SpecularEnvBase_c {
public:
    FXMaterial_K_SpecularEnvSpecmask_uvanim_c();
    FXMaterial_c* Clone() const override;
};

class FXMaterial_SpecularEnv_c final : public FXMaterial_SpecularEnvBase_c {
public:
    FXMaterial_SpecularEnv_c();
    FXMaterial_c* Clone() const override;
};

// The environment member with the water tint: the water values at vs c23,
// one generator (the diffuse one), the deep-water colour at ps c1.
class FXMaterial_K_SpecularEnvSpecmask_c final : public FXMaterial_SpecularFamily_c {
public:
    FXMaterial_K_SpecularEnvSpecmask_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
    void SetTextures(std::int32_t pass) override;
};

// Two passes: k = pass + 2 x shader profile selects pass 0 (k = 0), pass 1
// (k = 1) or nothing.
class FXMaterial_K_SpecularEnvmask_c final : public FXMaterial_SpecularFamily_c {
public:
    FXMaterial_K_SpecularEnvmask_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
    void SetTextures(std::int32_t pass) override;
};

// ---- the bump-mapped classes ----

class FXMaterial_BumpFamily_c : public FXMaterial_c {
public:
    void SelectShaders(std::int32_t pass, std::uint32_t permutation) override;

    FXMap_t texDiffuse;
    FXMap_t texMixed;     // K_BumpOmni, K_BumpSpecular: kind 1 (mixed target)
    FXMap_t texBump;      // kind 2 (mixed source), target 1
    FXMap_t texSpecular;  // kind 2 (mixed source), target 1
    FXMap_t texNormal;    // K_DiffuseOmniBump only
    float cLuminosity[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    float cDiffuse[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    float cSpecular[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    float fShadowTransp = 0.0f;
    FXTexGen_t tgDiffuse;
    FXTexGen_t tgMixed;

protected:
    explicit FXMaterial_BumpFamily_c(const FXClassDescriptor_t* descriptor);
    void CopyMembers(FXMaterial_BumpFamily_c& to) const;
    void ShadowRow(float out[4]) const;
};

// The mixed-texture classes' slots: `texMixed` kind 1; `texBump` and
// `texSpecular` without a texture, named "fxdefault.tga" when the file
// registry knows that file, kind 2, target id 1, routes 0xFF020100 and
// 0xFF03FFFF.
class FXMaterial_MixedBump_c : public FXMaterial_BumpFamily_c {
protected:
    explicit FXMaterial_MixedBump_c(const FXClassDescriptor_t* descriptor);
};

class FXMaterial_K_BumpOmni_c final : public FXMaterial_MixedBump_c {
public:
    FXMaterial_K_BumpOmni_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
    void SetTextures(std::int32_t pass) override;
};

class FXMaterial_K_BumpSpecular_c final : public FXMaterial_MixedBump_c {
public:
    FXMaterial_K_BumpSpecular_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
    void SetTextures(std::int32_t pass) override;
};

class FXMaterial_K_DiffuseOmniBump_c final : public FXMaterial_BumpFamily_c {
public:
    FXMaterial_K_DiffuseOmniBump_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
    void SetTextures(std::int32_t pass) override;
};

// The shared text "fxdefault.tga" names in the file registry (a copy that
// outlives the registry), or null when no such file is registered.
const char* FXBumpDefaultNameRef();

// ---- the unlit classes ----

class FXMaterial_UnlitFamily_c : public FXMaterial_c {
public:
    void SelectShaders(std::int32_t pass, std::uint32_t permutation) override;
    // Stage 0 `texDiffuse`.
    void SetTextures(std::int32_t pass) override;

    FXMap_t texDiffuse;
    FXTexGen_t tgDiffuse;
    float cDiffuse[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    float fogInfo[4] = {};  // K_SkyDiffuse only

protected:
    explicit FXMaterial_UnlitFamily_c(const FXClassDescriptor_t* descriptor);
    void CopyMembers(FXMaterial_UnlitFamily_c& to) const;
};

// K_Texture and D_DarkShadow_Flame: one body (vs c23 cDiffuse, c24-c25 the
// generator; ps c0 = 0, 0, 0, A / 255).
class FXMaterial_TextureBase_c : public FXMaterial_UnlitFamily_c {
public:
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;

protected:
    using FXMaterial_UnlitFamily_c::FXMaterial_UnlitFamily_c;
};

class FXMaterial_K_Texture_c final : public FXMaterial_TextureBase_c {
public:
    FXMaterial_K_Texture_c();
    FXMaterial_c* Clone() const override;
};

class FXMaterial_D_DarkShadow_Flame_c final : public FXMaterial_TextureBase_c {
public:
    FXMaterial_D_DarkShadow_Flame_c();
    FXMaterial_c* Clone() const override;
};

// The sky: `fogInfo` at vs c26, the light state's specular colour at ps c0,
// the alpha at ps c1.
class FXMaterial_K_SkyDiffuse_c final : public FXMaterial_UnlitFamily_c {
public:
    FXMaterial_K_SkyDiffuse_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
};
