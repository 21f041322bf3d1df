/*
 * Holds the per-instance state of a mesh: placement, bounds, opacity, part visibility, lights and
 * material parameters. `Create` finds the mesh, and the constructor takes its own reference and
 * sizes the arrays from the mesh's bones, spheres, bone boxes and parts. Entry 0 of the palette is
 * the world matrix that the bounds, spheres and attach points build on, so `SetTransform` comes
 * before reading them; the world spheres are refreshed only when asked for. Fragment queries
 * combine the instance's own opacity and part table with the shared mesh's materials, and vertex
 * queries read back the mesh's render buffers. Teardown returns the arrays first, then the mesh
 * reference, then the instance's block.
 */
#include "engine/qvt/scene/mesh_instance.h"

#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/memory/pool.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_parts.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"
#include "engine/qvt/scene/skeleton.h"
#include "engine/zv/memory.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

float g_meshGlobalOpacity = 0.75f;

namespace {

// Null without pooling. The data pool is created and dropped together with the instance pool, so
// testing the latter covers both.
std::unique_ptr<PoolGroup_c> g_meshInstancePool;
std::unique_ptr<SizedPool_c> g_meshInstanceData;
// Shared by all instances: a pointer from `GetAttachMatrix` holds its value only until the next
// successful call on any instance, so copy it before asking for a second one.
D3DXMATRIX g_meshAttachMatrix;

// Zero bytes give null, which `MeshInstanceFreeData` accepts, so absent arrays need no special
// case. The memory is raw; callers construct the matrices in it.
void* MeshInstanceAllocData(SizedPool_c* pool, std::size_t bytes) {
    if (bytes == 0) return nullptr;
    return pool != nullptr ? pool->Alloc(static_cast<std::uint32_t>(bytes), true) : zv::allocAligned(16, bytes);
}

// The pool is asked whether it knows the block: a size of 0 means it does not, and the block then
// goes back to the aligned allocator. `pool` must be the one that was current when the block was
// allocated.
void MeshInstanceFreeData(SizedPool_c* pool, void* block) {
    if (block == nullptr) return;
    if (pool != nullptr && pool->SizeOf(block) != 0)
        pool->Free(block, true);
    else
        zv::freeAligned(block);
}

D3DXMATRIX MeshInstanceIdentity() {
    D3DXMATRIX m;
    platform::D3DXMatrixIdentity(&m);
    return m;
}

// Row-vector convention: the translation sits in the fourth row. The fourth column is ignored and
// w is set to 1, so this suits affine matrices only, and a direction needs its translation cleared
// first.
Vec4_t MeshInstanceTransformPoint(const Vec4_t& p, const D3DXMATRIX& m) {
    return Vec4_t{p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
                  p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43, 1.0f};
}

}  // namespace

// Does nothing for a capacity of 0 or less, or when the pools already exist, so a repeated call
// keeps live instances valid.
void MeshInstanceInitPools() {
    const std::int32_t capacity = RenderGetModeRequest().meshInstancePoolSize;
    if (capacity <= 0 || g_meshInstancePool) return;
    g_meshInstancePool = std::make_unique<PoolGroup_c>();
    g_meshInstancePool->Init(static_cast<std::uint32_t>(capacity), sizeof(MeshInstance_c));
    g_meshInstanceData = std::make_unique<SizedPool_c>("meshinstdata");
    g_meshInstanceData->AddClass(64, 16384);
    g_meshInstanceData->AddClass(1024, 8192);
    g_meshInstanceData->AddClass(4096, 512);
    g_meshInstanceData->AddClass(16384, 32);
}

// Call it only when no pooled instance remains: such an instance lies in the instance pool's
// memory and keeps a pointer to the data pool for its destructor.
void MeshInstanceFreePools() {
    g_meshInstanceData.reset();
    g_meshInstancePool.reset();
}

SizedPool_c* MeshInstanceDataPool() { return g_meshInstanceData.get(); }

// Bits 0 and 1 of the flags go on to `MeshLock`; bit 2 stays here and selects the twelve-entry
// palette. With pooling on, an exhausted pool yields null rather than a heap instance.
MeshInstance_c* MeshInstance_c::Create(const char* name, std::uint32_t createFlags) {
    Mesh_c* found = MeshLock(name, createFlags & 3u);
    if (found == nullptr) return nullptr;
    const bool isInstanced = (createFlags & 4u) != 0;
    MeshInstance_c* instance = nullptr;
    if (g_meshInstancePool) {
        void* block = g_meshInstancePool->Alloc(false);
        if (block != nullptr) instance = ::new (block) MeshInstance_c(found, isInstanced);
    } else {
        instance = new MeshInstance_c(found, isInstanced);
    }
    // The constructor has raised its own reference, so the one from the lookup is dropped here. If
    // no instance could be made, this is also what gives the mesh back.
    found->Release();
    return instance;
}

// Leaves the instance at the identity with valid world bounds, before any `SetTransform`. The mesh
// must not be null, as it is read at once.
MeshInstance_c::MeshInstance_c(Mesh_c* m, bool isInstanced) : instanced(isInstanced), mesh(m) {
    SizedPool_c* pool = g_meshInstanceData.get();
    BoundSphere_Reset(&worldSphere);
    worldSphere.radius = mesh->sphere.radius;
    mesh->AddRef();
    BoundingBox_SetEmpty(&worldBox);

    // Never below one entry, because entry 0 carries the world matrix even for a mesh without
    // bones. An instanced instance uses its twelve entries for the copies instead of bones.
    paletteSize_ = instanced ? 12 : std::max(mesh->BoneCount(), 1);
    palette = static_cast<D3DXMATRIX*>(MeshInstanceAllocData(pool, sizeof(D3DXMATRIX) * std::size_t(paletteSize_)));
    const D3DXMATRIX identity = MeshInstanceIdentity();
    // Placement new, since the block is raw memory without constructed matrices.
    for (std::int32_t i = 0; i < paletteSize_; ++i) new (&palette[i]) D3DXMATRIX(identity);

    std::int32_t sphereTotal = 0;
    mesh->GetStaticSpheres(&sphereTotal);
    worldSpheres = MeshAllocBoundSpheres(pool, sphereTotal);

    BoundSphere_TransformScaled(&worldSphere, &mesh->sphere, &palette[0]);
    BoundingBox_Transform(&worldBox, &mesh->box, &palette[0]);
    flags = 0;

    partsMask = mesh->body.partsMask;
    // The number of known parts is fixed at this moment. Parts registered later lie past the
    // table, and `PartEntry` answers for them with a default.
    partEntryCount_ = MeshPartsCount();
    partEntries = MeshAllocIndexArray(pool, partEntryCount_);

    const std::size_t boneBoxes = mesh->body.tables ? mesh->body.tables->boneBoxes.size() : 0;
    if (boneBoxes != 0) {
        boneBoxMatrices = static_cast<D3DXMATRIX*>(MeshInstanceAllocData(pool, sizeof(D3DXMATRIX) * boneBoxes));
        for (std::size_t i = 0; i < boneBoxes; ++i) new (&boneBoxMatrices[i]) D3DXMATRIX(identity);
    }
    shaderFlags = (mesh->body.flags & MeshFlag_Tiled) ? 0u : 0x400u;
    // Remembered so that the destructor frees into the pool the arrays came from, or to the
    // aligned allocator when this is null.
    dataPool_ = pool;
}

// The arrays, parameters and override go first and the mesh reference last. The parameters are
// deleted even when their pointer array is borrowed; the flag spares only the array itself.
MeshInstance_c::~MeshInstance_c() {
    dying = true;
    MeshInstanceFreeData(dataPool_, boneBoxMatrices);
    MeshInstanceFreeData(dataPool_, palette);
    MeshInstanceFreeData(dataPool_, worldSpheres);
    MeshInstanceFreeData(dataPool_, partEntries);
    boneBoxMatrices = palette = nullptr;
    worldSpheres = nullptr;
    partEntries = nullptr;
    delete clipPlane;
    clipPlane = nullptr;
    for (std::int32_t i = 0; i < materialParamCount; ++i) delete materialParams[i];
    materialParamCount = 0;
    if (materialOverride != nullptr) materialOverride->Release();
    materialOverride = nullptr;
    if (!materialParamsBorrowed) delete[] materialParams;
    materialParams = nullptr;
    // The instance's reference of its mesh goes with it, so a mesh leaves
    // the cache with its last instance.
    if (mesh != nullptr) mesh->Release();
    mesh = nullptr;
}

// The block's address decides how it was allocated. A pooled instance has its destructor run by
// hand before the block is freed, because the pool handles raw memory; plain `delete` serves the
// others.
void MeshInstance_c::release() {
    if (g_meshInstancePool && g_meshInstancePool->Contains(this)) {
        PoolGroup_c* pool = g_meshInstancePool.get();
        this->~MeshInstance_c();
        pool->Free(this, false);
    } else {
        delete this;
    }
}

void MeshInstance_c::Release() {
    // At a count of zero nothing is dropped, so an extra call neither lowers the count further nor
    // destroys the instance again.
    if (refCount() == 0) return;
    if (dropRef() == 0) release();
}

std::uint32_t MeshInstance_c::FXMeshFlags() const { return mesh->body.flags; }
float MeshInstance_c::FXPositionScale() const { return mesh->body.packScale; }

// ---- transform and animation ----------------------------------------------------------

void MeshInstance_c::SetTransform(const D3DXMATRIX* world, const D3DXMATRIX* boundsMatrix) {
    // Entry 0 is written before the bounds because they fall back on it. A separate bounds matrix
    // affects only the world sphere and box; the static spheres are later computed from entry 0.
    palette[0] = world != nullptr ? *world : MeshInstanceIdentity();
    const D3DXMATRIX* m = boundsMatrix != nullptr ? boundsMatrix : &palette[0];
    BoundSphere_TransformScaled(&worldSphere, &mesh->sphere, m);
    BoundingBox_Transform(&worldBox, GetLocalBox(), m);
    // Marks the world spheres stale; `UpdateSpheres` recomputes them at the next query, so moving
    // an instance several times costs no sphere work in between.
    flags &= static_cast<std::uint8_t>(~(MeshInstanceFlag_SpheresValid | MeshInstanceFlag_Reserved));
}

void MeshInstance_c::SetPaletteEntry(std::int32_t index, const D3DXMATRIX* matrix) {
    // The limit of 32 protects `entryMask`, which has one bit per entry: shifting a 32-bit value
    // by 32 or more is undefined.
    if (index < 0 || index >= paletteSize_ || index >= 32) {
        QXE_LOG(zv::LOG_ERROR, u"rmesh", "SetPaletteEntry: entry %d outside the palette of %d ('%s')", index,
                paletteSize_, GetMeshName());
        return;
    }
    palette[index] = *matrix;
    // A high-water mark, not a count of entries set: setting only entry 5 makes it 6, while
    // `entryMask` gains just bit 5.
    paletteEntriesUsed = std::max(paletteEntriesUsed, index + 1);
    entryMask |= 1u << index;
}

void MeshInstance_c::UpdatePalette(Animation_c* animation) {
    const std::int32_t bones = std::min(mesh->BoneCount(), paletteSize_);
    // The old box is dropped first, so a call without an animation, or with one whose box is
    // empty, returns `GetLocalBox` to the mesh's own box.
    hasAnimationBox_ = false;
    animationBox = nullptr;
    if (animation != nullptr && mesh->body.skeleton && bones > 0) {
        mesh->body.skeleton->BuildPalette(animation, palette);
        if (const BoundingBox_t* b = animation->GetBox(); b != nullptr && !BoundingBox_IsEmpty(b)) {
            animationBoxCopy_ = *b;
            hasAnimationBox_ = true;
            animationBox = &animationBoxCopy_;
        }
    } else {
        const D3DXMATRIX identity = MeshInstanceIdentity();
        // Starts at 1 because entry 0 holds the world matrix, which must survive losing the
        // animation.
        for (std::int32_t i = 1; i < bones; ++i) palette[i] = identity;
    }
    // Uses entry 0 as it stands now, so set the transform first when both change in a frame. This
    // also replaces a box computed through a separate bounds matrix.
    BoundingBox_Transform(&worldBox, GetLocalBox(), &palette[0]);
}

const SkeletonBone_t* MeshInstance_c::GetBoneByIndex(std::int32_t index) const { return mesh->GetBone(index); }

std::int32_t MeshInstance_c::GetBoneCount() const { return mesh->BoneCount(); }

// ---- bounds -------------------------------------------------------------------------

const BoundingBox_t* MeshInstance_c::GetLocalBox() const { return hasAnimationBox_ ? &animationBoxCopy_ : &mesh->box; }

void MeshInstance_c::GetEntryBox(BoundingBox_t* out, std::int32_t index) const {
    // The index is clamped rather than refused: -1 gives the box of entry 0, and 12 on a
    // twelve-entry palette gives that of entry 11. It starts from the mesh's box, not the
    // animation's.
    BoundingBox_Transform(out, &mesh->box, &palette[std::clamp(index, 0, paletteSize_ - 1)]);
}

// Overwrites `worldBox`, so the tight box stays in force until the next `SetTransform` or
// `UpdatePalette`. It visits the vertices of each fragment, which makes it far dearer than
// transforming the eight corners of a box.
const BoundingBox_t* MeshInstance_c::ComputeExactBox() {
    BoundingBox_SetEmpty(&worldBox);
    for (std::int32_t i = 0; i < mesh->FragmentCount(); ++i) {
        const MeshFragment_t& f = mesh->body.fragments[static_cast<std::size_t>(i)];
        // False starts the walk at the fragment's first vertex and true steps on; null ends it.
        // Let the walk run to its end before starting another.
        for (const std::uint8_t* v = mesh->WalkFragmentVertices(i, false); v != nullptr;
             v = mesh->WalkFragmentVertices(i, true)) {
            const Vec4_t p = VertexGetPosition(f.format, v, mesh->body.packScale);
            platform::D3DXVECTOR4 in{p.x, p.y, p.z, 1.0f}, out;
            platform::D3DXVec4Transform(&out, &in, &palette[0]);
            worldBox.min.x = std::min(worldBox.min.x, out.x), worldBox.max.x = std::max(worldBox.max.x, out.x);
            worldBox.min.y = std::min(worldBox.min.y, out.y), worldBox.max.y = std::max(worldBox.max.y, out.y);
            worldBox.min.z = std::min(worldBox.min.z, out.z), worldBox.max.z = std::max(worldBox.max.z, out.z);
        }
    }
    return &worldBox;
}

void MeshInstance_c::UpdateSpheres() {
    if (flags & MeshInstanceFlag_SpheresValid) return;
    std::int32_t total = 0;
    const BoundSphere_t* local = mesh->GetStaticSpheres(&total);
    const D3DXMATRIX& w = palette[0];
    // The length of the first row stands for the scale on all axes, so the radii are right for
    // uniform scaling. A first row of (0, 2, 0) gives 2, and a radius of 3 becomes 6.
    const float s = std::sqrt(w._11 * w._11 + w._12 * w._12 + w._13 * w._13);
    for (std::int32_t i = 0; i < total && worldSpheres != nullptr; ++i) {
        worldSpheres[i].centre = MeshInstanceTransformPoint(local[i].centre, w);
        worldSpheres[i].radius = local[i].radius * s;
    }
    // Set even when there are no spheres, so that the empty case is not worked out again either.
    flags |= MeshInstanceFlag_SpheresValid;
}

const BoundSphere_t* MeshInstance_c::GetStaticSpheres(std::int32_t* count) {
    std::int32_t total = 0;
    mesh->GetStaticSpheres(&total);
    UpdateSpheres();
    *count = worldSpheres != nullptr ? total : 0;
    return *count != 0 ? worldSpheres : nullptr;
}

// The spheres are stored attackers first, then those that are both, then receivers. With counts 2,
// 1 and 3, this returns spheres 0 to 2.
const BoundSphere_t* MeshInstance_c::GetAttackerSpheres(std::int32_t* count) {
    const std::uint8_t* c = mesh->body.tables ? mesh->body.tables->sphereCounts : nullptr;
    UpdateSpheres();
    *count = (c != nullptr && worldSpheres != nullptr) ? c[0] + c[1] : 0;
    return *count != 0 ? worldSpheres : nullptr;
}

const BoundSphere_t* MeshInstance_c::GetReceiverSpheres(std::int32_t* count) {
    const std::uint8_t* c = mesh->body.tables ? mesh->body.tables->sphereCounts : nullptr;
    UpdateSpheres();
    *count = (c != nullptr && worldSpheres != nullptr) ? c[1] + c[2] : 0;
    // Skips the pure attackers. With counts 2, 1 and 3, it returns four spheres starting at index
    // 2, so sphere 2 appears in both lists.
    return *count != 0 ? worldSpheres + c[0] : nullptr;
}

// ---- attach points ------------------------------------------------------------------

const D3DXMATRIX* MeshInstance_c::GetAttachMatrix(std::int32_t index) {
    if (index < 0 || index >= kMeshAttachPoints) return nullptr;
    const MeshAttachPoint_t& a = mesh->body.attach[index];
    // The signed comparison also treats a field with the top bit set, such as 0xFFFFFFFF, as
    // having no bone.
    if (static_cast<std::int32_t>(a.bone) < 1) return nullptr;
    D3DXMATRIX local;
    a.GetMatrix(&local);
    if (mesh->body.flags & MeshFlag_Skinned) {
        // A bone outside the palette has no matrix to follow.
        if (static_cast<std::int32_t>(a.bone) >= paletteSize_) return nullptr;
        // Order matters with row vectors: the attach point's local matrix first, then its bone,
        // then the world matrix. An unskinned mesh uses the bone field only as a presence mark and
        // skips the middle step.
        MatrixMultiply(&g_meshAttachMatrix, &local, &palette[a.bone]);
        MatrixMultiply(&g_meshAttachMatrix, &g_meshAttachMatrix, &palette[0]);
    } else {
        MatrixMultiply(&g_meshAttachMatrix, &local, &palette[0]);
    }
    return &g_meshAttachMatrix;
}

// Gives a usable position for any index: a bad index or an unused slot falls back to the box
// centre.
void MeshInstance_c::GetAttachPosition(Vec4_t* out, std::int32_t index) {
    if (const D3DXMATRIX* m = GetAttachMatrix(index)) {
        *out = Vec4_t{m->_41, m->_42, m->_43, 1.0f};
        return;
    }
    *out = Vec4_t{(worldBox.min.x + worldBox.max.x) * 0.5f, (worldBox.min.y + worldBox.max.y) * 0.5f,
                  (worldBox.min.z + worldBox.max.z) * 0.5f, 1.0f};
}

// Ignores the bone's matrix even on a skinned mesh, so the result does not follow the animation.
// Writes into the caller's matrix, not the shared one, and leaves it alone when it returns false.
bool MeshInstance_c::GetAttachMatrixUnskinned(std::int32_t index, D3DXMATRIX* out) const {
    if (index < 0 || index >= kMeshAttachPoints) return false;
    const MeshAttachPoint_t& a = mesh->body.attach[index];
    if (static_cast<std::int32_t>(a.bone) < 1) return false;
    D3DXMATRIX local;
    a.GetMatrix(&local);
    MatrixMultiply(out, &local, &palette[0]);
    return true;
}

// ---- appearance ---------------------------------------------------------------------

void MeshInstance_c::SetAlpha(float a) {
    // Written so that NaN fails the comparison and ends up as 0. The conversion then truncates:
    // 0.5 gives 127.5 and is stored as 127 in the top byte, with the tint below it kept.
    const float c = a > 0.0f ? std::min(a, 1.0f) : 0.0f;
    colour = (colour & 0x00FFFFFFu) | (static_cast<std::uint32_t>(c * 255.0f) << 24);
}

void MeshInstance_c::SetFade(float f) { fade = f > 0.0f ? std::min(f, 1.0f) : 0.0f; }

void MeshInstance_c::SetLights(std::int32_t count, const SceneLight_c* const* source) {
    const std::int32_t n = std::clamp(count, 0, kMeshInstanceLights);
    for (std::int32_t i = 0; i < kMeshInstanceLights; ++i) lights[i] = i < n ? source[i] : nullptr;
    // Bits 8 and 9 hold the number of groups of four lights, rounded up: 0 lights give 0, 1 to 4
    // give 1, 5 to 8 give 2. The other shader flags, including the one set for untiled meshes, are
    // preserved.
    shaderFlags = (shaderFlags & ~0x300u) | (static_cast<std::uint32_t>((n + 3) / 4) << 8);
}

// The caller's reference passes to the instance, which releases it at the next override or in the
// destructor. Null just removes the current override.
void MeshInstance_c::SetMaterialOverride(FXMaterial_c* material) {
    if (materialOverride != nullptr) materialOverride->Release();
    materialOverride = material;
}

// At full fade and alpha, the starting global opacity of 0.75 gives 191.25, truncated to 191.
std::uint32_t MeshInstance_c::GetInstanceAlpha() const {
    const float a = fade * g_meshGlobalOpacity * static_cast<float>(colour >> 24);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(a)) & 0xFFu;
}

namespace {

const FXMaterial_c* MeshInstanceMaterial(const Mesh_c* mesh, std::int32_t fragment) {
    const MeshFragment_t& f = mesh->body.fragments[static_cast<std::size_t>(fragment)];
    return mesh->body.materials[f.material];
}

}  // namespace

// Low byte opacity, high byte variant. The default 0x00FF means fully opaque, variant 0.
std::uint32_t MeshInstance_c::PartEntry(std::uint32_t part) const {
    return part < static_cast<std::uint32_t>(partEntryCount_) ? partEntries[part] : 0x00FFu;
}

std::uint32_t MeshInstance_c::GetFragmentAlpha(std::int32_t fragment) const {
    const FXMaterial_c* m = MeshInstanceMaterial(mesh, fragment);
    const std::uint32_t part = PartEntry(m->partIndex) & 0xFFu;
    // Three factors of 0 to 255 are divided by 255 squared to return to a byte; their product, at
    // most 16581375, fits in 32 bits. Instance 191, part 255 and material 128 give 6234240 /
    // 65025, truncated to 95.
    return GetInstanceAlpha() * part * static_cast<std::uint32_t>(m->alpha & 0xFF) / 65025u;
}

bool MeshInstance_c::FragmentNeedsBlend(std::int32_t fragment) const {
    const FXMaterial_c* m = MeshInstanceMaterial(mesh, fragment);
    return GetInstanceAlpha() != 255 || (m->partIndex < 32 && (forcedBlendMask >> m->partIndex) & 1u) ||
           m->blend != 0 || m->alpha != 255;
}

bool MeshInstance_c::FragmentMaterialTranslucent(std::int32_t fragment) const {
    const FXMaterial_c* m = MeshInstanceMaterial(mesh, fragment);
    return m->blend != 0 || m->alpha != 255;
}

bool MeshInstance_c::FragmentVisible(std::int32_t fragment, bool ignoreMask) const {
    return MaterialVisible(MeshInstanceMaterial(mesh, fragment), ignoreMask);
}

bool MeshInstance_c::MaterialVisible(const FXMaterial_c* m, bool ignoreMask) const {
    // Parts from 32 up have no mask bit and are hidden unless the mask is ignored.
    if (!ignoreMask && (m->partIndex >= 32 || !((partsMask >> m->partIndex) & 1u))) return false;
    // The variant must match even when the mask is ignored. An entry of 0x02FF shows only
    // materials of variant 2.
    return m->partVariant == (PartEntry(m->partIndex) >> 8);
}

// The target material belongs to the mesh, so what a parameter changes is seen by other instances
// sharing that mesh. A null parameter is logged and skipped, and the rest are still applied.
void MeshInstance_c::updateMaterial(std::uint32_t phase, std::int32_t value) {
    FXMaterial_c* first = mesh->body.materials.empty() ? nullptr : mesh->body.materials[0];
    for (std::int32_t i = 0; i < materialParamCount; ++i) {
        MeshMaterialParam_c* p = materialParams[i];
        if (p == nullptr) {
            QXE_LOG(zv::LOG_ERROR, u"MeshInstance_c::updateMaterial", "material parameter is null");
            continue;
        }
        if (p->phase != phase) continue;
        if (first == nullptr) {
            QXE_LOG(zv::LOG_ERROR, u"MeshInstance_c::updateMaterial", "mesh material is null");
            continue;
        }
        p->Apply(first, value);
    }
}

void MeshInstance_c::ClearParams() {
    for (std::int32_t i = 0; i < materialParamCount; ++i) delete materialParams[i];
    materialParamCount = 0;
}

void MeshInstance_c::AddMaterialParam(MeshMaterialParam_c* param) {
    if (materialParamCount == materialParamCapacity) {
        // Capacity goes 0, 4, 8, 16 and so on, so adding parameters one at a time seldom
        // reallocates.
        const std::int32_t capacity = std::max(4, materialParamCapacity * 2);
        auto** grown = new MeshMaterialParam_c*[static_cast<std::size_t>(capacity)];
        std::copy(materialParams, materialParams + materialParamCount, grown);
        // A borrowed array is left to its owner. After this growth the instance owns the new
        // array, hence the cleared flag below.
        if (!materialParamsBorrowed) delete[] materialParams;
        materialParams = grown;
        materialParamCapacity = capacity;
        materialParamsBorrowed = false;
    }
    materialParams[materialParamCount++] = param;
}

// ---- queries ------------------------------------------------------------------------

const char* MeshInstance_c::GetMeshName() const { return mesh != nullptr ? mesh->GetFileName() : ""; }

// The output is made an empty string first, so it is terminated even without a mesh.
void MeshInstance_c::GetMeshBaseName(char (&out)[260]) const {
    out[0] = 0;
    if (mesh != nullptr) mesh->GetName(out);
}

// Finds the fragment whose index range covers the position. The first comparison keeps the
// unsigned subtraction from wrapping: with first index 300 and 60 indices, 359 is inside and 360
// is not.
const MeshFragment_t* MeshInstance_c::FragmentAtIndex(std::uint32_t position) const {
    for (const MeshFragment_t& f : mesh->body.fragments)
        if (position >= f.firstIndex && position - f.firstIndex < f.indexCount) return &f;
    return nullptr;
}

// Follows a position through the index buffer to its vertex and copies that out, so the buffers
// are unlocked again before the caller decodes it. Null means a missing buffer, a failed lock or
// an index outside the buffer. `copy` must hold 128 bytes.
const std::uint8_t* MeshInstance_c::ReadVertex(const MeshFragment_t& f, std::uint32_t position,
                                               std::uint8_t* copy) const {
    hw3d::IndexBuffer* ib = mesh->indexBuffer;
    const bool tiled = mesh->body.flags & MeshFlag_Tiled;
    RenderVertexBuffer_c* vb = tiled ? (f.vertexBuffer < mesh->blockBuffers.size() ? mesh->blockBuffers[f.vertexBuffer]
                                                                                    : nullptr)
                                     : mesh->vertexBuffer;
    // Indices are 16 bits wide, so the byte size is halved to get their number.
    if (ib == nullptr || vb == nullptr || position >= ib->size() / 2) return nullptr;
    const auto* ip = static_cast<const std::uint16_t*>(ib->lock(position, 1, platform::D3DLOCK_READONLY));
    if (ip == nullptr) return nullptr;
    const std::uint32_t index = *ip;
    ib->unlock();
    // A tiled mesh has one vertex buffer per block and its indices already count from the block's
    // start. Untiled fragments share one buffer and need their first vertex added: index 10 with
    // first vertex 500 reads vertex 510.
    const std::uint32_t vertex = tiled ? index : index + f.firstVertex;
    // The item size is tested for zero before the division, and its limit of 128 matches the
    // callers' local arrays.
    if (vb->_itemSize == 0 || vertex >= vb->_dataSize / vb->_itemSize || vb->_itemSize > 128) return nullptr;
    const auto* vp =
        static_cast<const std::uint8_t*>(vb->Lock(static_cast<std::int32_t>(vertex), 1, platform::D3DLOCK_READONLY));
    if (vp == nullptr) return nullptr;
    std::memcpy(copy, vp, vb->_itemSize);
    vb->Unlock();
    return copy;
}

// Sums the palette matrices of the vertex's bones, each scaled by its weight. An unskinned mesh
// yields the identity, which leaves the vertex in object space.
void MeshInstance_c::BlendMatrix(const MeshFragment_t& f, const std::uint8_t* vertex, D3DXMATRIX* out) const {
    if (!(mesh->body.flags & MeshFlag_Skinned)) {
        *out = MeshInstanceIdentity();
        return;
    }
    std::memset(out, 0, sizeof *out);
    const std::uint32_t indices = VertexGetBoneIndices(f.format, vertex);
    const std::uint8_t* weights = VertexGetBoneWeights(f.format, vertex);
    // Bone indices are packed one per byte, lowest first, and name slots of the fragment's bone
    // map rather than palette entries. With indices 0x0301, influence 0 uses slot 1 and influence
    // 1 slot 3; weights 204 and 51 count as 0.8 and 0.2. Skipped influences are not made up for by
    // the others.
    for (std::uint32_t j = 0; j < f.influences && j < 4; ++j) {
        const std::uint32_t w = weights[j];
        const std::uint32_t k = (indices >> (8 * j)) & 0xFFu;
        if (w == 0 || k >= 16) continue;
        const std::int32_t entry = f.boneMap[k];
        if (entry >= paletteSize_) continue;
        const float s = static_cast<float>(w) / 255.0f;
        for (int e = 0; e < 16; ++e) out->f[e] += s * palette[entry].f[e];
    }
}

bool MeshInstance_c::GetVertexPosition(Vec4_t* out, std::uint32_t position) const {
    const MeshFragment_t* f = FragmentAtIndex(position);
    std::uint8_t copy[128];
    const std::uint8_t* v = f != nullptr ? ReadVertex(*f, position, copy) : nullptr;
    if (v == nullptr) return false;
    const Vec4_t p = VertexGetPosition(f->format, v, mesh->body.packScale);
    D3DXMATRIX b;
    BlendMatrix(*f, v, &b);
    *out = MeshInstanceTransformPoint(p, b);
    return true;
}

bool MeshInstance_c::GetVertexNormal(Vec4_t* out, std::uint32_t position) const {
    const MeshFragment_t* f = FragmentAtIndex(position);
    std::uint8_t copy[128];
    const std::uint8_t* v = f != nullptr ? ReadVertex(*f, position, copy) : nullptr;
    if (v == nullptr) return false;
    const Vec4_t n = VertexGetNormal(f->format, v);
    D3DXMATRIX b;
    BlendMatrix(*f, v, &b);
    // A normal is a direction, and the point transform would otherwise add the bones' translation
    // to it.
    b._41 = b._42 = b._43 = 0.0f;
    Vec4_t r = MeshInstanceTransformPoint(n, b);
    r.w = n.w;
    const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    // Blending and scaled bones change the length, so it is brought back to 1. A zero vector is
    // returned as it is, to avoid dividing by zero.
    if (len > 0.0f) r = Vec4_t{r.x / len, r.y / len, r.z / len, r.w / len};
    *out = r;
    return true;
}
