// The layer's shader materials. A material holds a vertex and a pixel
// shader instance of the shader library and binds the variant their define
// values select (apply); it finds its instances, constants and defines once
// (restore), at the first frame after it was made: every new material waits
// on the pending-restore list until the manager's beginRender restores it.
// A material whose shader file is missing logs "<class>::restore() failed"
// and keeps null instances: it binds null shaders and uploads nothing.
#pragma once

#include "engine/hw3d/shader_library.h"
#include "engine/hw3d/texture.h"
#include "engine/zv/list.h"

#include <cstdint>
#include <memory>

namespace hw3d {

// Words 1 to 4 of a mesh's texture set.
struct TextureSet {
    Texture* diffuse = nullptr;
    Texture* bump = nullptr;
    Texture* reflection = nullptr;
    Texture* lightmap = nullptr;
};

// What the object materials read of a mesh's material.
struct ObjectMaterialRecord {
    float ambient[4] = {1, 1, 1, 1};
    float diffuse[4] = {1, 1, 1, 1};
    float specular[4] = {0, 0, 0, 1};
    std::uint8_t alpha = 255;
    float power = 1.0f;
    float reflection = 0.0f;
    std::uint8_t alphaTest = 0;
    std::uint8_t forcedBlend = 0;
    const TextureSet* textures = nullptr;  // null: nothing is drawn
};

// A light: type (0 ambient, 1 directional, 2 and 3 positioned), its view and
// projection matrices, colours, falloff kind with radius and outer radius,
// and an optional light texture.
struct LightRecord {
    std::uint32_t type = 1;
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float ambient[4] = {0, 0, 0, 1};
    float diffuse[4] = {0, 0, 0, 1};
    float specular[4] = {0, 0, 0, 1};
    std::uint32_t falloff = 2;
    float radius = 1.0f;
    float outerRadius = 10.0f;
    Texture* texture = nullptr;
};

// A light as the drawing code hands it on: its record.
struct LightContext {
    const LightRecord* light = nullptr;
};

// A light context as the manager hands it out; setLight attaches the
// record the context lights by.
class ILightHwData {
public:
    virtual ~ILightHwData() = default;
    virtual void setLight(const LightRecord* light) = 0;
    virtual const LightContext* context() const = 0;
};

class ILightHwDataDx final : public ILightHwData {
public:
    void setLight(const LightRecord* light) override { context_.light = light; }
    const LightContext* context() const override { return &context_; }

private:
    LightContext context_;
};

class Material : public zv::ListNode<Material> {
public:
    Material();
    virtual ~Material();
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    // Binds the selected variants, each only when it is not bound already.
    virtual void apply();
    virtual void restore() = 0;
    // Restores and unlinks every waiting material, oldest first.
    static void restoreAll();
    static zv::List& pendingList();

    ShaderInstance* vertexInstance() const { return vs_.get(); }
    ShaderInstance* pixelInstance() const { return ps_.get(); }

protected:
    // A new instance of the library's file, or null.
    static std::unique_ptr<ShaderInstance> instance(const char16_t* file);
    static void uploadVertex(const ShaderConstantHandle& h, const float* data, std::int32_t registers = -1);
    static void uploadPixel(const ShaderConstantHandle& h, const float* data, std::int32_t registers = -1);
    static void failed(const char16_t* function, const char16_t* text);

    std::unique_ptr<ShaderInstance> ps_;
    std::unique_ptr<ShaderInstance> vs_;
};

// 2D materials: the "fixed.vsl" vertex shader and the pixel offset vOffset
// = (1/w, −1/h, −0.5 − 0.5/w, 0.5 + 0.5/h) of the selected target.
class MaterialBase2D : public Material {
public:
    void apply() override;
    void restore() override;

protected:
    ShaderConstantHandle vOffset_;
};

class MaterialStandart2D : public MaterialBase2D {
public:
    void restore() override;
    // Binds t (or nothing) to stage 0; TEXTURE0 follows.
    void setTexture(Texture* t);

protected:
    std::int32_t psColorOperation_ = -1, vsColorOperation_ = -1, psTexture0_ = -1, vsTexture0_ = -1;
};

class MaterialStandart2DColor : public MaterialStandart2D {
public:
    void restore() override;
    void setColor(std::uint32_t colour);

private:
    ShaderConstantHandle tfactor_;
    std::int32_t tfactorDefine_ = -1;
};

// The colour matrix filter: "fixed.vsl" with TEXTURE0 on and
// "monochrome.psl", whose three rows `correct` map the texel's colour.
class MaterialMonochrome : public MaterialBase2D {
public:
    void restore() override;
    // Three float4 rows (red, green, blue outputs).
    void setCorrect(const float* rows);

private:
    ShaderConstantHandle correct_;
};

// Colour correction of the bloom's bright pass: texel × mulColor −
// minColor ("bloom_div_and_color_correction.psl").
class MaterialBloomDivAndColorCorrection : public MaterialBase2D {
public:
    void restore() override;
    void setColors(const float* minColor, const float* mulColor);

private:
    ShaderConstantHandle minColor_, mulColor_;
};

// The bloom's tone mapping: the same correction program.
class MaterialTonemapping : public MaterialBloomDivAndColorCorrection {};

// A separable nine-tap blur ("blur.psl", HORIZONTAL_BLUR).
class MaterialBlur : public MaterialBase2D {
public:
    void restore() override;
    // The nine normalised weights exp(−((i − 4)·0.25)² / 1.28).
    static void blurWeights(float out[9]);
    // Binds the texture to stage 0 and uploads the weights and the offsets
    // (i − 4)/n, n the texture's width when horizontal, else its height.
    void setup(Texture* texture);
    bool horizontal = false;

private:
    ShaderConstantHandle weights_, offsets_;
    std::int32_t horizontalDefine_ = -1;
};

class MaterialStandart3D : public Material {
public:
    void restore() override;
    void setDiffuse(std::uint32_t colour, bool colourInVertex);
    void setDiffuse(float r, float g, float b, float a, bool colourInVertex);
    // M with its fourth column (0, 0, 0, 1), times the view-projection.
    void setWorld(const float* m);
    // t, or the white texture, at stage 0.
    void setTexture(Texture* t);

private:
    ShaderConstantHandle mWVP_, vDiffuse_;
    std::int32_t colourInVertex_ = -1;
};

class MaterialObject3D : public Material {
public:
    static constexpr std::int32_t kMaxBones = 20;
    // At most 20 bone matrices (more are refused); SKIN is `skin` only for
    // more than one matrix.
    virtual void setBones(const float* matrices, std::int32_t count, std::int32_t skin) = 0;
    virtual void setObject(const ObjectMaterialRecord* m, const LightContext* light, bool vertexColour) = 0;

protected:
    // The 4 x 3 forms of the matrices (3 registers each); false past 20.
    static bool bones4x3(const float* matrices, std::int32_t count, float* out);
    std::int32_t vsSkin_ = -1;
};

class MaterialLight3D : public MaterialObject3D {
public:
    void restore() override;
    void setBones(const float* matrices, std::int32_t count, std::int32_t skin) override;
    void setObject(const ObjectMaterialRecord* m, const LightContext* light, bool vertexColour) override;
    void setAmbientCube(const float* colours24);

    // Copied from the manager at each frame start.
    static bool shadowOffsetSuppression;
    static float shadowStrength;

private:
    ShaderConstantHandle mViewProjection_, mWorld_, vLightDirection_, mShadow_, vCameraPos_;
    ShaderConstantHandle vAmbient_, vDiffuse_, vSpecular_, vReflectionAmount_, vShadowStrength_, vInvMapSize_,
        vMapOffset_, cAmbientCube_;
    std::int32_t vsBump_ = -1, vsReflection_ = -1, vsShadow_ = -1, vsVertexColour_ = -1, vsLightmap_ = -1;
    std::int32_t psBump_ = -1, psReflection_ = -1, psShadow_ = -1, psVertexColour_ = -1, psLightmap_ = -1;
};

class MaterialAddLight3D : public MaterialObject3D {
public:
    void restore() override;
    void setBones(const float* matrices, std::int32_t count, std::int32_t skin) override;
    void setObject(const ObjectMaterialRecord* m, const LightContext* light, bool vertexColour) override;

private:
    ShaderConstantHandle mViewProjection_, mWorld_, vLightPos_, vLightPosProj_, vCameraPos_, vRadiusDir_,
        vLightDirection_, vDiffuse_, vSpecular_;
    std::int32_t vsBump_ = -1, vsFalloff_ = -1, vsLightType_ = -1, vsVertexColour_ = -1;
    std::int32_t psBump_ = -1, psLightTexture_ = -1, psLightType_ = -1, psVertexColour_ = -1;
};

class MaterialShadow3D : public MaterialObject3D {
public:
    void restore() override;
    void setBones(const float* matrices, std::int32_t count, std::int32_t skin) override;
    void setObject(const ObjectMaterialRecord* m, const LightContext* light, bool vertexColour) override;
    void setFp32Color(bool on);

private:
    ShaderConstantHandle mProjection_, mWorldView_, vDiffuse_;
    std::int32_t vsFp32_ = -1, psFp32_ = -1;
};

// Normals of a mesh drawn as lines ("show_normals.vsl", "show_normals.psl"):
// the bones go through the view like a shadow map's (mWorldView, the
// projection's terms in mProjection); stage 0 holds the diffuse texture.
class MaterialShowNormals : public MaterialObject3D {
public:
    void restore() override;
    void setBones(const float* matrices, std::int32_t count, std::int32_t skin) override;
    void setObject(const ObjectMaterialRecord* m, const LightContext* light, bool vertexColour) override;

private:
    ShaderConstantHandle mProjection_, mWorldView_, normalsLen_, vDiffuse_;
};

// Vertex colours shown as they are: "color_normal_2d.vsl" in place of the
// 2D vertex shader (the pixel offset kept), "color_normal_2d.psl".
class MaterialColorNormal2D : public MaterialBase2D {
public:
    void restore() override;
};

// The 2D texture functions of the handheld look ("standart_2d_psp.psl": the
// colour operation, doubling, constants P, E, S) over the 2D vertex shader
// with its texture on.
class MaterialStandart2DPsp : public MaterialBase2D {
public:
    void restore() override;

private:
    ShaderConstantHandle p_, e_, s_;
    std::int32_t psColorOperation_ = -1, psColorDouble_ = -1;
};

// The same texture functions over transformed 3D vertices
// ("standart_3d_psp.vsl": mWVP).
class MaterialStandart3DPsp : public Material {
public:
    void restore() override;

private:
    ShaderConstantHandle mWVP_, p_, e_, s_;
    std::int32_t psColorOperation_ = -1, psColorDouble_ = -1;
};

// A depth texture shown as grey levels ("fixed.vsl", "show_depth_texture.psl"):
// apply uploads zrange = (near, far − near, 1/(far − near), 0) before the 2D
// offset; PLATFORM is 0 for a D16 texture, 1 otherwise.
class MaterialShowZTexture : public MaterialBase2D {
public:
    void restore() override;
    void apply() override;
    void setTexture(Texture* t);
    void setDepthRange(float nearZ, float farZ) {
        near_ = nearZ;
        far_ = farZ;
    }
    float nearZ() const { return near_; }
    float farZ() const { return far_; }

private:
    ShaderConstantHandle zrange_;
    std::int32_t platform_ = -1;
    float near_ = 0.0f, far_ = 1.0f;
};

}  // namespace hw3d
