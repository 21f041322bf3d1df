// The mesh resource: a ".cms" file loaded once into render buffers and shared
// by name. Mesh_c holds the vertex and index buffers, the file's body (flags,
// materials, fragments, skeleton, attach points, the tables clones share),
// the bounds computed at load and, for instanceable meshes, the twelve-fold
// copy of its geometry. Clones share the vertex data and tables of their
// parent and own their indices, fragments and materials.
//
// Other names: `CurrentMeshName` is `g_currentMeshName` (skeleton.h).
#pragma once

#include "engine/hw3d/render_object.h"
#include "engine/qvt/scene/mesh_file.h"

#include <cstdint>
#include <vector>

class ColMesh_t;
class File_c;
class RenderVertexBuffer_c;
struct SkeletonBone_t;
namespace hw3d {
class IndexBuffer;
}

class Mesh_c : public hw3d::RenderObject {
public:
    // An id from the mesh id pool, empty box, reset sphere, reset attach
    // points, pack scale 512.
    Mesh_c();
    // Runs when the last reference goes: gives the id back, releases the
    // resources and, unless the tables are shared, forgets the cache entry.
    ~Mesh_c() override;

    void deviceLost(bool) override {}
    void deviceReset() override {}
    // Releases the materials, the vertex, block and shadow vertex buffers
    // and destroys the index buffers.
    virtual void ReleaseResources();

    void AddRef() { addRef(); }
    // Drops one reference; destroys the mesh at zero.
    void Release();

    // Reads (or writes) the whole file body; reading also runs the post-load
    // steps. False when the file is refused.
    bool Serialize(Serializeable_c& archive, File_c* file);
    void CloneFrom(Mesh_c* source);
    // The twelve-fold copy of the main (false) or shadow (true) geometry.
    // False, nothing changed, when the copies would not fit 16-bit indices.
    bool BuildInstances(bool shadow);
    // Walks the vertices named by a fragment's indices: next = false starts
    // (the first index's vertex), true goes on; null after the last one, and
    // for fragment -1 (ends a walk early). One walk at a time.
    const std::uint8_t* WalkFragmentVertices(std::int32_t fragment, bool next);

    const BoundSphere_t* GetStaticSpheres(std::int32_t* total) const;
    const SkeletonBone_t* GetBone(std::int32_t i) const;
    // Number of covering boxes of a mesh part and its first box.
    std::int32_t GetPartBoxes(std::int32_t part, const BoundingBox_t** boxes) const;
    const char* GetFileName() const;
    // The file name without folder and extension ("" without a file).
    void GetName(char (&out)[260]) const;

    // Mesh parts (the parts table): materials' part indexes and variants,
    // the variant counts and flag 0x10; then the patch-box registry's
    // covering boxes, the parts mask and flag 0x100.
    void AssignParts();
    void TakeCoveringBoxes();

    std::int32_t VertexCount() const { return static_cast<std::int32_t>(body.vertexCount); }
    std::int32_t FragmentCount() const { return static_cast<std::int32_t>(body.fragments.size()); }
    std::int32_t BoneCount() const;

    std::uint32_t id;
    std::int32_t triangleCount = 0;
    RenderVertexBuffer_c* vertexBuffer = nullptr;
    RenderVertexBuffer_c* secondVertexBuffer = nullptr;
    std::vector<RenderVertexBuffer_c*> blockBuffers;
    hw3d::IndexBuffer* indexBuffer = nullptr;
    RenderVertexBuffer_c* shadowVertexBuffer = nullptr;
    hw3d::IndexBuffer* shadowIndexBuffer = nullptr;
    MeshFileBody_t body;
    BoundingBox_t box;
    BoundSphere_t sphere;
    bool hasCollisionFile = false;
    ColMesh_t* colMesh = nullptr;
    File_c* file = nullptr;
    Mesh_c* parent = nullptr;
    bool dying = false;
};

// Mesh lookup and load by name (lower-cased). Flags: 1 = fatal when no mesh
// results; 2 = a private clone when the mesh was shared already. The caller
// owns one reference.
Mesh_c* MeshAcquire(const char* name, std::uint32_t flags);
// MeshAcquire after making the name the current mesh name.
Mesh_c* MeshLock(const char* name, std::uint32_t flags);
// Meshes in the cache (what tests use to see what is shared).
std::int32_t MeshCacheCount();

// The lowest clear bit of a 128-word bitmap, which it sets; 0 when full.
std::uint32_t IdBitmap_Alloc(std::uint32_t* bitmap);
void IdBitmap_Free(std::uint32_t* bitmap, std::uint32_t id);
