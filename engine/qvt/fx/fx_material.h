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
#include "engine/servlib/maths/random.h"

#include <cstddef>

#include <cstdint>

class RenderTextureObject_c;
class Serializeable_c;
struct FXObjectParams_t;

// A texture as the draw sort sees it: a 12-bit identifier (stable within a
// frame) and flags (bit 0: the texture has alpha). A texture slot keeps one
// for its bound texture; classes without a descriptor take one directly.
struct FXTexture_t {
    std::uint16_t id = 0;
    std::uint8_t flags = 0;
};

enum : std::uint32_t {
    FXFlag_TwoSided = 0x1,
    FXFlag_CastsShadows = 0x2,
    FXFlag_NoDepthWrite = 0x4,
    FXFlag_Unfiltered = 0x8,
    FXFlag_AlphaTestVariant = 0x10,
    FXFlag_TexGenAnimated = 0x20,
    FXFlag_NoHighlight = 0x40,
    FXFlag_Clamp = 0x100,
    FXFlag_NoShadowReceive = 0x200,
    FXFlag_AlphaAnimated = 0x400,
    FXFlag_Mirror = 0x800,
    FXFlag_Animated = FXFlag_TexGenAnimated | FXFlag_AlphaAnimated,
};

// Parameter kinds of the class descriptors and of the archive's records.
enum : std::int32_t {
    FXParam_Bool = 0,
    FXParam_Int = 1,
    FXParam_Float = 2,
    FXParam_Vector = 3,
    FXParam_Colour = 4,
    FXParam_TexGen = 5,
    FXParam_Texture = 6,
};

// The texture-coordinate generator (parameter kind 5). Old mesh files hold
// it raw, so its 80-byte layout is fixed: the 12 bytes after the time keep
// the rows 16-byte aligned.
struct FXTexGen_t {
    float time = 0.0f;
    std::uint8_t reserved[12] = {};
    float row0[4] = {1.0f / 2048.0f, 0.0f, 0.0f, 0.0f};
    float row1[4] = {0.0f, 1.0f / 2048.0f, 0.0f, 0.0f};
    std::int32_t type = 0;  // 0 scroll and scale, 1 rotate, else none
    float speedu = 0.0f;
    float speedv = 0.0f;
    float scaleu = 1.0f;
    float scalev = 1.0f;
    float rotcenteru = 0.0f;
    float rotcenterv = 0.0f;
    float rotspeed = 0.0f;  // radians per second
};
static_assert(sizeof(FXTexGen_t) == 80);
static_assert(offsetof(FXTexGen_t, row0) == 16 && offsetof(FXTexGen_t, type) == 48 &&
              offsetof(FXTexGen_t, rotspeed) == 76);

// A texture slot (parameter kind 6). The texture is a counted reference.
// Kind 0 file texture, 1 mixed target (also from a file), 2 mixed source:
// filled at run time, never loaded from a file.
class FXMap_t {
public:
    FXMap_t() = default;
    virtual ~FXMap_t();
    FXMap_t(const FXMap_t&) = delete;
    FXMap_t& operator=(const FXMap_t&) = delete;

    // Takes a reference to the texture before dropping the old one.
    void Set(RenderTextureObject_c* texture);
    // Drops the texture and the name reference, clears the route.
    void Clear();

    const char* nameRef = nullptr;  // shared text naming the slot, or null
    RenderTextureObject_c* texture = nullptr;
    std::int32_t kind = 0;
    std::int32_t targetId = 0;
    std::uint32_t route = 0;
    FXTexture_t view;  // the bound texture as the draw sort sees it
};
// The slot's name: the name reference, else the texture's file name, else
// "" (never null).
const char* FXMapGetName(const FXMap_t* map);

class FXMaterial_c;

// One parameter of a class descriptor. The value is reached through an
// accessor of the class (never an offset into a polymorphic object).
struct FXParamEntry_t {
    std::int32_t kind;
    const char* label;
    const char* name;
    void* (*value)(FXMaterial_c& material);
    std::uint8_t editable;
    float min[4];
    float max[4];
};

// A named block of vertex registers a pass uploads (the omni lights).
struct FXPassConstant_t {
    const char* name;  // null ends a table
    std::int32_t firstRegister;
    std::int32_t count;
};

// One static record per class, shared by its materials.
struct FXClassDescriptor_t {
    std::int32_t passCount[1];  // per shader profile (profile 0)
    std::int32_t paramCount;
    const FXParamEntry_t* params;
    const char* className;
    std::int32_t code;
    // Per profile + pass: the pass's register blocks, or null.
    const FXPassConstant_t* const* passConstants;
    std::uint32_t classFlags;
};

// Other names: the parameter kind accessor GetParamKind is GetParamType;
// Apply is BindPass, BindTextures SetTextures and SetRenderStates
// CommonSetup (the mesh drawing's names); SetParamTextureByName is
// SetParamTexture(name, texture); operator= is Assign.
//
// A class built on a descriptor is a material of the parameter model: its
// drawing steps set real states. A class without one (the tools' plain
// class, the auxiliary stand-ins, test classes) answers its parameters
// through the virtual accessors and records its drawing steps in
// FXCallLog().
class FXMaterial_c : public hw3d::RenderObject {
public:
    explicit FXMaterial_c(const FXClassDescriptor_t* descriptor = nullptr);
    ~FXMaterial_c() override;

    void deviceLost(bool) override {}
    void deviceReset() override {}

    // The class name the factory knows the class by (e.g. "k_diffuse").
    virtual const char* GetClassName() const;
    // A new material of the same class with the same settings (one
    // reference).
    virtual FXMaterial_c* Clone() const = 0;
    // The material's own fields and parameter records (everything of the
    // archive form after the class name). The context is not read. False
    // when the archive reports an error.
    virtual bool Serialize(Serializeable_c& archive, std::int32_t context);

    // Texture slots: every slot drops its texture and name reference.
    virtual void ReleaseTextures();
    // False when a texture slot (with mixedSourcesOnly, a kind-2 slot) has
    // no name.
    virtual bool HasTextures(bool mixedSourcesOnly) const;
    virtual void OnTargetTexture(std::int32_t) {}
    // Advances the animated parameters by dt seconds.
    virtual void Update(double dt);

    // The class's parameters, in descriptor order.
    virtual std::int32_t GetParamCount() const;
    virtual std::int32_t GetParamKind(std::int32_t i) const;
    virtual const char* GetParamLabel(std::int32_t i) const;
    virtual const char* GetParamName(std::int32_t i) const;
    // The first parameter whose name equals the text, ignoring ASCII case;
    // -1 when none.
    virtual std::int32_t FindParam(const char* name) const;
    virtual std::uint8_t GetParamFlag(std::int32_t i) const;
    virtual float* GetParamMin(float out[4], std::int32_t i) const;
    virtual float* GetParamMax(float out[4], std::int32_t i) const;
    // The value of parameter i (null for an index outside the descriptor).
    void* GetParamValue(std::int32_t i);
    bool* GetParamBool(std::int32_t i) { return static_cast<bool*>(GetParamValue(i)); }
    std::int32_t* GetParamInt(std::int32_t i) { return static_cast<std::int32_t*>(GetParamValue(i)); }
    float* GetParamFloatValue(std::int32_t i) { return static_cast<float*>(GetParamValue(i)); }
    FXTexGen_t* GetParamTexGen(std::int32_t i) { return static_cast<FXTexGen_t*>(GetParamValue(i)); }
    FXMap_t* GetParamTextureSlot(std::int32_t i);
    // Four floats of parameter i (a class without a descriptor: its float4
    // slot i, 0..3), or null.
    virtual float* GetParamFloat4(std::int32_t index);
    // The value of parameter i in its archive form (base: by its kind).
    virtual void SerializeParamValue(Serializeable_c& archive, std::int32_t i);

    // Texture slot i takes the texture (a reference is added before the old
    // one is dropped, so setting the same texture is safe).
    virtual void SetParamTexture(std::int32_t i, RenderTextureObject_c* texture);
    // A file slot loads the name through FXLockTexture; a mixed-source slot
    // is emptied and, with notify, tells OnTargetTexture its target id.
    virtual void SetParamTextureName(std::int32_t i, const char* textureName, bool notify);
    void SetParamTextureNameByName(const char* name, const char* textureName);
    // Set by name. A name the class lacks changes nothing.
    virtual void SetParamTexture(const char* constant, RenderTextureObject_c* texture);
    void SetParamBool(const char* name, bool value);
    void SetParamInt(const char* name, std::int32_t value);
    virtual void SetParamFloat(const char* constant, float value);
    void SetParamTexGen(const char* name, const FXTexGen_t* value);
    virtual void SetParamFloat4(const char* constant, const float value[4]);
    void SetParamColor(const char* name, const float value[4]);
    // An array of float4 from element `first` of a named shader constant
    // (classes without a descriptor record it).
    virtual void SetConstantArray(const char* constant, std::int32_t first, const float* data, std::int32_t vectors);
    // The index of the named parameter (exact name), -1 when none.
    virtual std::int32_t GetConstantIndex(const char* constant) const;

    // The main texture slot (the first texture parameter), or null.
    FXMap_t* GetMainTextureSlot();
    std::int32_t GetMainTextureIndex() const { return mainTextureIndex; }
    // The main texture as the draw sort sees it, or null without one.
    virtual const FXTexture_t* GetMainTexture() const;
    // Classes without a descriptor: their texture views.
    virtual void SetTextureParam(std::int32_t index, const FXTexture_t* texture);

    // Drawing. The number of shader passes in the current render pass
    // (never 0).
    virtual std::int32_t GetPassCount() const;
    std::int32_t GetClassCode() const;
    std::uint32_t GetClassFlags() const;
    virtual void SelectShaders(std::int32_t pass, std::uint32_t permutation);
    virtual void SetMaterialConstants(std::int32_t pass);
    virtual void SetObjectConstants(std::int32_t pass, const FXObjectParams_t& params);
    virtual void SetTextures(std::int32_t pass);
    // The render states of a pass at a draw alpha 0..255: cull, depth test
    // and writes, alpha test, blending, fog.
    virtual void CommonSetup(std::int32_t pass, std::uint32_t alpha);
    // The five steps above in that order (alpha from the block).
    virtual void BindPass(std::int32_t pass, std::uint32_t permutation, const FXObjectParams_t& params);
    // Uploads a pass's named register block; nothing without tables.
    virtual void SetVertexConstants(std::int32_t entry, std::int32_t pass, const float* data);
    // By exact name; false when the class has no such block.
    virtual bool SetVertexConstantsByName(const char* name, std::int32_t pass, const float* data);
    // Shader entry flags (bit 0: needs the object centre, bit 1: needs the
    // inverse world matrix) and the 5-bit sort class.
    virtual std::uint32_t GetShaderEntryFlags() const { return 0; }
    virtual std::uint32_t GetSortClass() const { return 0; }

    // Sets the flags, keeping the animated-material list in step with the
    // bits 0x420.
    void SetFlags(std::uint32_t newFlags);
    // Assignment: the parameters (same descriptor: each in turn; different
    // descriptors: by kind and exact name), then the shared fields, the
    // flags through SetFlags. The reference count stays.
    FXMaterial_c& Assign(const FXMaterial_c& source);
    // Copies the shared fields (not the reference count, not the
    // parameters); the flags through SetFlags.
    void AssignBase(const FXMaterial_c& source);
    // Drops one reference; destroys the material at 0.
    void Release();

    const FXClassDescriptor_t* Descriptor() const { return descriptor; }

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
    // Classes without a descriptor: texture views (0 the main texture) and
    // float4 slots.
    const FXTexture_t* textures[4] = {nullptr, nullptr, nullptr, nullptr};
    float params[4][4] = {};

protected:
    const FXClassDescriptor_t* descriptor;
    std::int32_t mainTextureIndex = -1;
};

// Copies parameter si of the source into parameter di of the destination by
// the destination's kind; texture slots copy by name.
void FXMaterialCopyParam(FXMaterial_c& destination, std::int32_t di, FXMaterial_c& source, std::int32_t si,
                         bool notify);

// The animated-material list: materials whose flags hold 0x20 or 0x400, in
// the order they entered. It starts with room for 768 and grows past that.
void FXMaterialsUpdate(double dt);
// Puts the layer into the render port's material slots: FXDetectDevice,
// FXInit, FXShutdown, FXMaterialsUpdate, FXGetShaderProfile (the profile
// last detected; until a device is detected, the port's) and
// FXMaterialCreate. The other slots stay as installed.
void FXInstallRenderPort();
std::int32_t FXAnimatedCount();
FXMaterial_c* FXAnimatedAt(std::int32_t index);
void FXAnimatedClear();
// The alpha noise step: advances the record by dt and answers the alpha
// 0..255.
std::int32_t FXNoiseAlphaStep(float noise[7], double dt);
// The texture-coordinate generator step.
void FXTexGenStep(FXTexGen_t& generator, double dt);
// The noise's random source: the process-wide C-runtime sequence (0..32767).
servlib::crt_random_c& FXRandom();

// Texture lookup: "none" (any case) and null give the default texture;
// else "dxt_" + name, then name, through the render layer's cache; a name
// neither finds warns naming the mesh loaded last and gives the default
// texture. The caller owns one reference (null only when no default
// texture is set).
RenderTextureObject_c* FXLockTexture(const char* name);
// The texture slots' fallback, made at FX start-up (a reference is taken;
// null drops it).
void FXSetDefaultTexture(RenderTextureObject_c* texture);
RenderTextureObject_c* FXGetDefaultTexture();

// What the scene above provides: the mesh opacity multiplier (0.75 until
// installed) and the name of the mesh loaded last ("").
struct FXSceneProviders_t {
    float (*meshOpacity)() = nullptr;
    const char* (*currentMeshName)() = nullptr;
};
void FXSetSceneProviders(const FXSceneProviders_t& providers);
float FXSceneLightMultiplier();
const char* FXCurrentMeshName();

using FXMaterialFactory = FXMaterial_c* (*)();

// Registers (or, with a null factory, removes) the factory of a class name.
void FXMaterialRegisterClass(const char* className, FXMaterialFactory factory);
// The factory registered under a class name, or null.
FXMaterialFactory FXMaterialRegisteredFactory(const char* className);
// A new material of the named class: a registered class, else the layer's
// class of that family name ("k_landscape", through FXMaterialCreate); null
// for an unknown name or a class not built yet.
FXMaterial_c* FXMaterialCreateByName(const char* className);
// The layer's own class of an FXMaterial_e code (one reference), or null for
// a class not built yet.
FXMaterial_c* FXMaterialCreateClass(std::int32_t code);
// Live materials of every class (what tests use to see nothing leaks).
std::int64_t FXMaterialLiveCount();

// One material record: archives of version 4.5 or lower read and write
// nothing (false). Otherwise the class name, then the material's body; on
// reading the material is created for that class name and stored through the
// pointer. An unknown class name is damage (the archive's error flag is set,
// nothing is created, false).
bool FXMaterialSerialize(Serializeable_c& archive, FXMaterial_c** material, std::int32_t context);
