// One placed copy of a loaded mesh: its world transform and bone palette,
// world bounds and static spheres, opacity and tint, the mesh parts and
// variants it shows, up to eight lights, an optional clip plane and material
// override, and what the mesh drawing reads per instance. Instances and their
// arrays come from two pools when the render settings enable pooling
// (`MeshInstanceInitPools`), so that thousands can come and go per game
// without touching the general heap.
//
// An instance holds one reference of its mesh and gives it back when it is
// destroyed, so a mesh leaves the mesh cache with its last instance.
//
// Other names: `SetOpacity` is `SetAlpha`; `GetLocatorMatrix` is
// `GetAttachMatrix`; `set_override_material` is `SetMaterialOverride`;
// `GetAttachPoint` is `GetAttachMatrixUnskinned`; `GetTransform` is
// `GetPaletteEntry`(0); `SetInstanceTransform` is `SetPaletteEntry`;
// `GetHitSpheres` is `GetStaticSpheres`; `SceneLightMultiplier` is the global
// mesh opacity (`g_meshGlobalOpacity`); `SkeletonEvaluate` is
// `Skeleton_c::BuildPalette`.
#pragma once

#include "engine/hw3d/render_object.h"
#include "engine/qvt/fx/fx_instance.h"
#include "engine/qvt/geom/records.h"

#include <cstdint>

class Animation_c;
class FXMaterial_c;
class Mesh_c;
class SceneLight_c;
class SizedPool_c;
struct MeshFragment_t;
struct SkeletonBone_t;

// A parameter the instance applies to its mesh's first material while it is
// drawn: entries whose phase matches `updateMaterial`'s are applied.
class MeshMaterialParam_c {
public:
    virtual ~MeshMaterialParam_c() = default;
    virtual void Apply(FXMaterial_c* material, std::int32_t value) = 0;
    std::uint32_t phase = 0;
};

constexpr std::int32_t kMeshInstanceLights = 8;

class MeshInstance_c : public hw3d::RenderObject, public FXInstance_i {
public:
    // A new instance of the mesh `MeshLock`(name, flags) finds (flag 1: a
    // missing mesh is fatal, flag 2: a private copy; flag 4: an instanced
    // instance of twelve copies); null without a mesh.
    static MeshInstance_c* Create(const char* name, std::uint32_t flags);

    // Holds a reference of the mesh (raised here).
    MeshInstance_c(Mesh_c* mesh, bool instanced);
    // Gives the arrays back, deletes the material parameters, releases the
    // override and drops the mesh reference.
    ~MeshInstance_c() override;

    void deviceLost(bool) override {}
    void deviceReset() override {}
    // Destroys the instance; its block goes back to the instance pool.
    void release() override;
    // Drops one reference; destroys the instance at zero.
    void Release();

    // Entry 0 = world (identity for null); bounds through `boundsMatrix` when
    // given, else through the new entry 0.
    void SetTransform(const D3DXMATRIX* world, const D3DXMATRIX* boundsMatrix);
    void SetPaletteEntry(std::int32_t index, const D3DXMATRIX* matrix);
    D3DXMATRIX* GetPaletteEntry(std::int32_t index) { return &palette[index]; }
    // Bones 1 .. count-1 from the animation (identity without one or
    // without a skeleton), then the world box from the animation's box (an
    // empty animation box is dropped) or the mesh's.
    void UpdatePalette(Animation_c* animation);
    const SkeletonBone_t* GetBoneByIndex(std::int32_t index) const;
    std::int32_t GetBoneCount() const;

    const BoundingBox_t* GetBoundingBox() const { return &worldBox; }
    const BoundingBox_t* GetLocalBox() const;
    void GetEntryBox(BoundingBox_t* out, std::int32_t index) const;
    // The world box from every vertex, transformed by entry 0 (unskinned).
    const BoundingBox_t* ComputeExactBox();
    // World spheres: all kinds; attacker + attacker-receiver; attacker-
    // receiver + receiver. Null and 0 without spheres.
    const BoundSphere_t* GetStaticSpheres(std::int32_t* count);
    const BoundSphere_t* GetAttackerSpheres(std::int32_t* count);
    const BoundSphere_t* GetReceiverSpheres(std::int32_t* count);
    void UpdateSpheres();

    // The one static matrix, overwritten by each call; null when the attach
    // point has no bone (bone field below 1) or the index is outside 0..8.
    const D3DXMATRIX* GetAttachMatrix(std::int32_t index);
    // The attach matrix's translation, else the world box's centre.
    void GetAttachPosition(Vec4_t* out, std::int32_t index);
    bool GetAttachMatrixUnskinned(std::int32_t index, D3DXMATRIX* out) const;

    void SetAlpha(float a);
    void SetFade(float f);
    // At most 8; the rest of the slots cleared; light groups in the shader
    // flags.
    void SetLights(std::int32_t count, const SceneLight_c* const* lights);
    // Releases the previous override; takes no reference of the new one.
    void SetMaterialOverride(FXMaterial_c* material);
    std::uint32_t GetPartsMask() const { return partsMask; }

    // The opacity byte of the instance: fade × global opacity × alpha byte.
    std::uint32_t GetInstanceAlpha() const;
    std::uint32_t GetFragmentAlpha(std::int32_t fragment) const;
    bool FragmentNeedsBlend(std::int32_t fragment) const;
    bool FragmentMaterialTranslucent(std::int32_t fragment) const;
    bool FragmentVisible(std::int32_t fragment, bool ignoreMask) const;
    // The same test for a material (shadow fragments name materials too).
    bool MaterialVisible(const FXMaterial_c* material, bool ignoreMask) const;

    // Files one render item per visible fragment into the mesh render
    // queues (mesh_queue.h) after culling the copies; modeWord is 0 or
    // (colour & 0xFFFFFF) | mode << 24 (1 highlight, 2 solid colour);
    // distance 0 lets the queue measure it. False at once for an opacity
    // byte of 4 or less or when no copy survives; true exactly when the
    // blended objects reach 2047 (one below the table's size).
    bool Draw(std::uint32_t modeWord, std::int32_t distance);

    // Applies the material parameters of the phase to the mesh's first
    // material.
    void updateMaterial(std::uint32_t phase, std::int32_t value);
    // Takes ownership of the parameter.
    void AddMaterialParam(MeshMaterialParam_c* param);
    // Deletes every material parameter; the array stays for the next ones.
    void ClearParams();

    const char* GetMeshName() const;
    void GetMeshBaseName(char (&out)[260]) const;
    // A vertex named by a position in the mesh's index buffer, blended by
    // its bones for a skinned mesh (object space otherwise). False, out
    // untouched, for a position outside every fragment.
    bool GetVertexPosition(Vec4_t* out, std::uint32_t indexPosition) const;
    bool GetVertexNormal(Vec4_t* out, std::uint32_t indexPosition) const;

    // FXInstance_i.
    const D3DXMATRIX* FXPalette() const override { return palette; }
    std::int32_t FXPaletteEntriesUsed() const override { return paletteEntriesUsed; }
    std::uint32_t FXEntryMask() const override { return entryMask; }
    std::uint32_t FXShaderFlags() const override { return shaderFlags; }
    std::uint32_t FXMeshFlags() const override;
    std::uint32_t FXColour() const override { return colour; }
    bool FXInstanced() const override { return instanced; }
    float FXPositionScale() const override;

    D3DXMATRIX* palette = nullptr;
    BoundSphere_t worldSphere;
    BoundingBox_t worldBox;
    const BoundingBox_t* animationBox = nullptr;
    BoundSphere_t* worldSpheres = nullptr;
    D3DXMATRIX* boneBoxMatrices = nullptr;
    std::uint32_t partsMask = 0;
    std::uint32_t forcedBlendMask = 0;
    std::uint16_t* partEntries = nullptr;
    float fade = 1.0f;
    std::uint32_t highlightColour = 0;
    MeshMaterialParam_c** materialParams = nullptr;
    std::int32_t materialParamCount = 0;
    std::int32_t materialParamCapacity = 0;
    bool materialParamsBorrowed = false;
    std::int32_t layerCount = 1;
    std::uint32_t colour = 0xFFFFFFFFu;
    float mipBias = 0.0f;
    std::uint32_t shaderFlags = 0;
    const SceneLight_c* lights[kMeshInstanceLights] = {};
    std::uint8_t flags = 0;
    bool instanced = false;
    std::int32_t paletteEntriesUsed = 1;
    std::uint32_t entryMask = 1;
    Plane_t* clipPlane = nullptr;
    Mesh_c* mesh = nullptr;
    FXMaterial_c* materialOverride = nullptr;
    bool dying = false;

private:
    const MeshFragment_t* FragmentAtIndex(std::uint32_t indexPosition) const;
    const std::uint8_t* ReadVertex(const MeshFragment_t& f, std::uint32_t indexPosition, std::uint8_t* copy) const;
    void BlendMatrix(const MeshFragment_t& f, const std::uint8_t* vertex, D3DXMATRIX* out) const;
    // Opacity (low byte) and variant (high byte) of a part; 255 and 0 for a
    // part the table did not know when the instance was made.
    std::uint32_t PartEntry(std::uint32_t part) const;
    std::int32_t paletteSize_ = 1;
    std::int32_t partEntryCount_ = 0;
    SizedPool_c* dataPool_ = nullptr;
    // The animation's box is copied: the animation may go before the
    // instance does.
    BoundingBox_t animationBoxCopy_;
    bool hasAnimationBox_ = false;
};

enum : std::uint8_t {
    MeshInstanceFlag_SpheresValid = 0x1,
    MeshInstanceFlag_Reserved = 0x2,
};

// The global mesh opacity: multiplies every instance's opacity (0.75 at
// start; the game sets 1.0 when a game starts or loads).
extern float g_meshGlobalOpacity;

// Pools from the render settings (capacity 0: none; instances and arrays
// then come from 16-byte aligned allocations). Freed at render shutdown.
void MeshInstanceInitPools();
void MeshInstanceFreePools();
// The data pool "meshinstdata" (null without pooling).
SizedPool_c* MeshInstanceDataPool();
