// The diffuse mesh classes and the coverage classes.
//
// The diffuse family shades lit meshes with one diffuse texture: sun and
// ambient light scaled by the material colours and the drawn object's colour
// and alpha, luminosity, the sun's shadow map, the deep-water tint below the
// water level and an animated texture-coordinate generator:
//   FXMaterial_Diffuse_c (code 1), FXMaterial_K_Diffuse_c (7) and
//   FXMaterial_K_TreeLeaf_c (21), one body;
//   FXMaterial_K_DiffuseClip_c (8) and FXMaterial_K_LevelsSpecial_c (13),
//   which also sample the landscape texture placed by `vTex0`;
//   FXMaterial_DiffuseEnv_c (2) with an environment cube;
//   FXMaterial_K_DiffuseLumi_c (9) and FXMaterial_K_DiffuseMaskLumi_c (10)
//   with a luminosity map and its own generator.
// Every one announces the mesh registers 48, 30, 46.
//
// The coverage classes serve passes that need only coverage or one colour:
// FXMaterial_depth_c (0) and FXMaterial_Shadow_c (23) give their pixel
// programs the alphacut and the diffuse texture; FXMaterial_Solid_c (24)
// draws in `cColor` with the scale vector `fScale`. They announce only the
// bone palette (48, -1, -1) and have no per-object constants.
#pragma once

#include "engine/qvt/fx/fx_material.h"

// ---- the diffuse family ----

class FXMaterial_DiffuseFamily_c : public FXMaterial_c {
public:
    void SelectShaders(std::int32_t pass, std::uint32_t permutation) override;

    FXMap_t texDiffuse;
    FXMap_t texEnv;        // DiffuseEnv (a cube texture)
    FXMap_t texLumiMap;    // K_DiffuseLumi, K_DiffuseMaskLumi
    FXMap_t texLandscape;  // K_DiffuseClip, K_LevelsSpecial
    float cLuminosity[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    float cDiffuse[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    float cEnv[4] = {0.6f, 0.6f, 0.6f, 0.6f};  // DiffuseEnv
    float fShadowTransp = 0.0f;
    FXTexGen_t tgDiffuse;
    FXTexGen_t tgLumiMap;       // the luminosity members
    float vClipBounds[4] = {};  // K_DiffuseClip
    float vTex0[4] = {};        // K_DiffuseClip, K_LevelsSpecial

protected:
    explicit FXMaterial_DiffuseFamily_c(const FXClassDescriptor_t* descriptor);
    // s = fShadowTransp x shadow strength x 0.5.
    float ShadowShare() const;
    // ps c0-c3: object-shadow colour, deep-water colour, 1, 1, 1, 1 and
    // 0.4, 0.6, 1 - s, s.
    void UploadPlainPixelRows() const;
    // The plain member's seven object rows (vs: C x cDiffuse, ambient x
    // cDiffuse x C, light x cDiffuse x C; ps: cLuminosity x C, 1.2, 0, 0,
    // A / 255, light row, ambient row) at the given first registers.
    void UploadPlainObjectRows(const FXObjectParams_t& object, std::uint32_t vsFirst, std::uint32_t psFirst,
                               float alphaRowY, float alphaRowZ) const;
};

// Diffuse, K_Diffuse, K_TreeLeaf: one body.
class FXMaterial_PlainDiffuse_c : public FXMaterial_DiffuseFamily_c {
public:
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
    void SetTextures(std::int32_t pass) override;

protected:
    using FXMaterial_DiffuseFamily_c::FXMaterial_DiffuseFamily_c;
};

class FXMaterial_Diffuse_c final : public FXMaterial_PlainDiffuse_c {
public:
    FXMaterial_Diffuse_c();
    FXMaterial_c* Clone() const override;
};

class FXMaterial_K_Diffuse_c final : public FXMaterial_PlainDiffuse_c {
public:
    FXMaterial_K_Diffuse_c();
    FXMaterial_c* Clone() const override;
};

class FXMaterial_K_TreeLeaf_c final : public FXMaterial_PlainDiffuse_c {
public:
    FXMaterial_K_TreeLeaf_c();
    FXMaterial_c* Clone() const override;
};

class FXMaterial_K_DiffuseClip_c final : public FXMaterial_DiffuseFamily_c {
public:
    FXMaterial_K_DiffuseClip_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
    void SetTextures(std::int32_t pass) override;
};

class FXMaterial_K_LevelsSpecial_c final : public FXMaterial_DiffuseFamily_c {
public:
    FXMaterial_K_LevelsSpecial_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
    void SetTextures(std::int32_t pass) override;
};

// DiffuseEnv and the luminosity members bind their second texture slot at
// stage 2 (one body).
class FXMaterial_SecondMapDiffuse_c : public FXMaterial_DiffuseFamily_c {
public:
    void SetTextures(std::int32_t pass) override;

protected:
    using FXMaterial_DiffuseFamily_c::FXMaterial_DiffuseFamily_c;
    const FXMap_t& SecondMap() const;
};

class FXMaterial_DiffuseEnv_c final : public FXMaterial_SecondMapDiffuse_c {
public:
    FXMaterial_DiffuseEnv_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
};

// K_DiffuseLumi and K_DiffuseMaskLumi share the material constants; the
// mask member uploads one vertex row more (vs c29).
class FXMaterial_LumiDiffuse_c : public FXMaterial_SecondMapDiffuse_c {
public:
    void SetMaterialConstants(std::int32_t pass) override;

protected:
    using FXMaterial_SecondMapDiffuse_c::FXMaterial_SecondMapDiffuse_c;
    void UploadLumiObjectRows(const FXObjectParams_t& object, bool maskRow) const;
};

class FXMaterial_K_DiffuseLumi_c final : public FXMaterial_LumiDiffuse_c {
public:
    FXMaterial_K_DiffuseLumi_c();
    FXMaterial_c* Clone() const override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
};

class FXMaterial_K_DiffuseMaskLumi_c final : public FXMaterial_LumiDiffuse_c {
public:
    FXMaterial_K_DiffuseMaskLumi_c();
    FXMaterial_c* Clone() const override;
    void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& object) override;
};

// ---- depth, shadow, solid ----

class FXMaterial_CoverageFamily_c : public FXMaterial_c {
public:
    void SelectShaders(std::int32_t pass, std::uint32_t permutation) override;
    void SetObjectConstants(std::int32_t, const FXObjectParams_t&) override {}
    // Stage 0 `texDiffuse`.
    void SetTextures(std::int32_t pass) override;

    FXMap_t texDiffuse;
    float cColor[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    float fScale[4] = {};  // Solid only

protected:
    explicit FXMaterial_CoverageFamily_c(const FXClassDescriptor_t* descriptor);
};

// depth and Shadow: ps c0 = 0, 0, 0, alphacut / 255 (one body).
class FXMaterial_AlphaCut_c : public FXMaterial_CoverageFamily_c {
public:
    void SetMaterialConstants(std::int32_t pass) override;

protected:
    using FXMaterial_CoverageFamily_c::FXMaterial_CoverageFamily_c;
};

class FXMaterial_depth_c final : public FXMaterial_AlphaCut_c {
public:
    FXMaterial_depth_c();
    FXMaterial_c* Clone() const override;
};

class FXMaterial_Shadow_c final : public FXMaterial_AlphaCut_c {
public:
    FXMaterial_Shadow_c();
    FXMaterial_c* Clone() const override;
};

// vs c23 `fScale`, ps c0 `cColor`.
class FXMaterial_Solid_c final : public FXMaterial_CoverageFamily_c {
public:
    FXMaterial_Solid_c();
    FXMaterial_c* Clone() const override;
    void SetMaterialConstants(std::int32_t pass) override;
};
