// The shader-material base FXMaterial_c: the fields every material shares
// (alpha test, blending, layer, flags, name, the two reserved words, alpha and
// its noise record), reference counting on the render-object list, cloning,
// and the archive form materials take inside mesh files. Concrete material
// classes register a factory under their class name; `FXMaterialSerialize`
// stores the class name first and creates the material from it on reading.
//
// The two reserved words carry no meaning for the material; the mesh-part
// assignment stores a material's part index and part variant in them.
#pragma once

#include "engine/hw3d/render_object.h"

#include <cstdint>

class RenderTextureObject_c;
class Serializeable_c;
struct FXObjectParams_t;

// A texture as the materials and the draw sort see it: a 12-bit identifier
// (stable within a frame) and flags (bit 0: the texture has alpha).
struct FXTexture_t {
    std::uint16_t id = 0;
    std::uint8_t flags = 0;
};

enum : std::uint32_t {
    FXFlag_TwoSided = 0x1,
    FXFlag_CastsShadows = 0x2,
    FXFlag_NoHighlight = 0x40,
};

// Parameter kinds of the archive's parameter records.
enum : std::int32_t {
    FXParam_Bool = 0,
    FXParam_Int = 1,
    FXParam_Float = 2,
    FXParam_Vector = 3,
    FXParam_Colour = 4,
    FXParam_TexGen = 5,
    FXParam_Texture = 6,
};

class FXMaterial_c : public hw3d::RenderObject {
public:
    FXMaterial_c();
    ~FXMaterial_c() override;

    void deviceLost(bool) override {}
    void deviceReset() override {}

    // The class name the factory knows the class by (e.g. "k_diffuse").
    virtual const char* GetClassName() const = 0;
    // A new material of the same class with the same settings (one
    // reference).
    virtual FXMaterial_c* Clone() const = 0;
    // The material's own fields and parameter records (everything of the
    // archive form after the class name). The context is not read. False
    // when the archive reports an error.
    virtual bool Serialize(Serializeable_c& archive, std::int32_t context);

    // The class's parameters, in the order the archive stores them.
    virtual std::int32_t GetParamCount() const { return 0; }
    virtual const char* GetParamName(std::int32_t) const { return ""; }
    virtual std::int32_t GetParamKind(std::int32_t) const { return FXParam_Int; }
    // The value of parameter i in its archive form.
    virtual void SerializeParamValue(Serializeable_c&, std::int32_t) {}

    // Drawing. Until the concrete materials exist these are the whole
    // material as the mesh drawing sees it: one pass, the register layout
    // of the mesh programs published when shaders are selected, and every
    // step recorded in FXCallLog().
    // The number of shader passes in the current render pass (never 0).
    virtual std::int32_t GetPassCount() const { return 1; }
    virtual void SelectShaders(std::int32_t pass, std::uint32_t permutation);
    virtual void SetMaterialConstants(std::int32_t pass);
    virtual void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& params);
    virtual void SetTextures(std::int32_t pass);
    virtual void CommonSetup(std::int32_t pass, std::uint32_t alpha);
    // The five steps above in that order (alpha from the block).
    virtual void BindPass(std::int32_t pass, std::uint32_t permutation, const FXObjectParams_t& params);
    // The main texture parameter's texture, or null.
    virtual const FXTexture_t* GetMainTexture() const { return textures[0]; }
    virtual void SetTextureParam(std::int32_t index, const FXTexture_t* texture);
    // Four floats of parameter `index` (0..3), or null.
    virtual float* GetParamFloat4(std::int32_t index);
    // The index of the named parameter, -1 when the class has none.
    virtual std::int32_t GetConstantIndex(const char* constant) const;
    // Copies four floats into the named vector or colour parameter (the
    // call is recorded; a name the class lacks changes nothing).
    virtual void SetParamFloat4(const char* constant, const float value[4]);
    // Sets the named texture constant (a name the class lacks changes
    // nothing). Until the shader programs exist the call is recorded in
    // FXCallLog() with the texture's id (0 for none).
    virtual void SetParamTexture(const char* constant, RenderTextureObject_c* texture);
    // A named float and an array of float4 from element `first` of the
    // material's shader constants. Until the shader programs exist each is
    // recorded in FXCallLog() with its values.
    virtual void SetParamFloat(const char* constant, float value);
    virtual void SetConstantArray(const char* constant, std::int32_t first, const float* data, std::int32_t vectors);
    // Shader entry flags (bit 0: needs the object centre, bit 1: needs the
    // inverse world matrix) and the 5-bit sort class.
    virtual std::uint32_t GetShaderEntryFlags() const { return 0; }
    virtual std::uint32_t GetSortClass() const { return 0; }

    // Copies the shared fields (not the reference count).
    void AssignBase(const FXMaterial_c& source);
    // Drops one reference; destroys the material at 0.
    void Release();

    std::int32_t alphacut = 128;
    std::int32_t blend = 0;
    std::int32_t layer = 0;
    std::uint32_t flags = 0;
    char name[256] = {};
    // Reserved words: the mesh-part assignment keeps the part index in the
    // first and the part variant in the second.
    std::uint32_t partIndex = 0;
    std::uint32_t partVariant = 0;
    std::int32_t alpha = 255;
    // min, max, noiseamp, periodmin, periodmax, phase, period
    float alphaNoise[7] = {0.0f, 1.0f, 0.2f, 1.0f, 2.0f, 0.0f, 0.1f};
    // Texture parameters (0 the main texture) and float4 parameters.
    const FXTexture_t* textures[4] = {nullptr, nullptr, nullptr, nullptr};
    float params[4][4] = {};
};

using FXMaterialFactory = FXMaterial_c* (*)();

// Registers (or, with a null factory, removes) the factory of a class name.
void FXMaterialRegisterClass(const char* className, FXMaterialFactory factory);
// A new material of the named class, or null for an unknown name.
FXMaterial_c* FXMaterialCreateByName(const char* className);
// Live materials of every class (what tests use to see nothing leaks).
std::int64_t FXMaterialLiveCount();

// One material record: archives of version 4.5 or lower read and write
// nothing (false). Otherwise the class name, then the material's body; on
// reading the material is created for that class name and stored through the
// pointer. An unknown class name is damage (the archive's error flag is set).
bool FXMaterialSerialize(Serializeable_c& archive, FXMaterial_c** material, std::int32_t context);
