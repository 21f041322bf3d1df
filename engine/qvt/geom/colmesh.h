// Collision meshes: the collision geometry of a static mesh, shared by name.
//
// A mesh has seven part slots (mask bit i selects slot i: roof, indoor,
// outdoor, floor_indoor, floor_outdoor, transparent, landscape). Each part is
// a triangle soup of its own with a tree of nodes over it: every node splits
// its triangles into those wholly in front of its plane, wholly behind it and
// those that cross it, and carries a bounding sphere and six clip planes (the
// faces of an oriented box around its subtree). The triangles of all parts
// lie one part after another in one block; a record's position in the block
// is its mesh-wide index.
//
// Files are archives of the engine serializer, versions 2.0 to 2.2. Their
// counts and indices are checked before anything is built; a file that does
// not hold together is refused with a warning naming it, and nothing of it is
// kept or cached.
#pragma once

#include "engine/qvt/geom/records.h"
#include "engine/qvt/kernel/files/path.h"
#include "engine/qvt/kernel/memory/com_object.h"

#include <cstdint>

class Serializeable_c;

constexpr std::int32_t kColMeshSlots = 7;
constexpr std::uint32_t kColMeshVersion = 0x00020002u;  // 2.2, what ColMeshSave writes
constexpr std::uint16_t kColMeshNone = 0xFFFF;          // no triangle
// Mesh-wide triangle indices are u16 and 0xFFFF means none; a part's vertex
// indices are u16.
constexpr std::uint32_t kColMeshMaxTriangles = 0xFFFF;
constexpr std::int32_t kColMeshMaxVertices = 65536;

// Corners 0, 1, 2 as indices into the part's vertices; followCount is the
// number of records after this one in the same node list.
struct ColMeshTri_t {
    std::uint16_t index0, index1, index2;
    std::uint16_t followCount;
};
static_assert(sizeof(ColMeshTri_t) == 8);

// The triangles sharing edge 0 (corners 0-1), 1 (1-2) and 2 (2-0), kColMeshNone
// when none, and the slot of the triangle's own part.
struct ColMeshAdjacency_t {
    std::uint16_t edge[3];
    std::uint16_t slot;
};
static_assert(sizeof(ColMeshAdjacency_t) == 8);

// Up to eight consecutive triangles of a node. Bit 3k + j of a mask is corner
// j (or edge j) of the batch's k-th triangle, set when an earlier triangle of
// the same batch already has that corner (or edge), so that a sweep tests
// each shared feature once.
struct alignas(16) ColMeshBatch_t {
    BoundSphere_t sphere;
    std::uint32_t vertexSkipMask;
    std::uint32_t edgeSkipMask;
};

struct ColMeshVertex_t {
    float x, y, z;
};
static_assert(sizeof(ColMeshVertex_t) == 12);

struct alignas(16) ColMeshNode_t {
    Vec4_t plane;  // split plane (a, b, c, d)
    BoundSphere_t sphere;
    ColMeshNode_t* front = nullptr;
    ColMeshNode_t* back = nullptr;
    ColMeshNode_t* spanning = nullptr;
    // The node's first triangle; its list runs followCount + 1 records.
    ColMeshTri_t* triangleList = nullptr;
    ColMeshBatch_t* batches = nullptr;  // TriangleCount() / 8 rounded up, after ColMeshBuildBatches
    // Outward planes: 0..2 on the positive side of the box's axes, 3..5 on the
    // negative side; all zero when the file has none.
    Vec4_t clipPlanes[6];

    ColMeshNode_t();
    std::int32_t TriangleCount() const { return triangleList ? triangleList->followCount + 1 : 0; }
    std::int32_t BatchCount() const { return (TriangleCount() + 7) / 8; }
};

struct ColMeshPart_t {
    ColMeshTri_t* triangles = nullptr;  // inside the mesh's triangle block
    std::int32_t triangleCount = 0;
    ColMeshNode_t* nodes = nullptr;  // node 0 is the root
    std::int32_t nodeCount = 0;
    ColMeshVertex_t* vertices = nullptr;
    std::int32_t vertexCount = 0;
    std::uint32_t reserved[2] = {0, 0};

    ColMeshVertex_t Corner(const ColMeshTri_t& t, int j) const {
        return vertices[j == 0 ? t.index0 : j == 1 ? t.index1 : t.index2];
    }
};

class ColMesh_t : public ComObject_c {
public:
    ColMesh_t();
    // Forgets the cache entry under its name (when it is this mesh's), frees
    // the adjacency table, the triangle block and every part.
    ~ColMesh_t() override;

    void AddRef() { ++refCount; }
    // Drops one reference; the last one destroys the mesh.
    void ReleaseRef() {
        if (--refCount == 0) Release();
    }

    std::int32_t refCount = 1;
    Path_c name;  // the name it was loaded under, also its cache key
    std::uint32_t totalTriangles = 0;
    ColMeshTri_t* triangleBlock = nullptr;
    ColMeshAdjacency_t* adjacency = nullptr;
    Vec4_t extraVector0{0, 0, 0, 0};
    Vec4_t extraVector1{0, 0, 0, 0};
    ColMeshPart_t* parts[kColMeshSlots] = {};
};

// Cached load by name: a cached mesh gains a reference; otherwise the file is
// read, checked and cached with one reference. Null for an empty name, a
// missing file or a refused one (nothing cached: a later call tries again).
// A null name gives a new empty mesh that is not cached.
ColMesh_t* ColMeshLoad(const char* name);
// Writes the mesh as a version 2.2 file; false when the file cannot be written.
bool ColMeshSave(const ColMesh_t* mesh, const char* path);
// Reads or writes the mesh in the archive's version (2.0, 2.1 or 2.2). A read
// that is refused leaves the mesh empty and the archive's error flag set.
Serializeable_c& ColMeshSerialize(Serializeable_c& archive, ColMesh_t* mesh);
bool ColMeshIsLoaded(const char* name);

// The node and triangle counts stored by the last query that stored them.
void ColMeshGetQueryStats(std::int32_t* nodes, std::int32_t* triangles);
void ColMeshSetQueryStats(std::int32_t nodes, std::int32_t triangles);

// Derives the batches of every node of every part (replacing earlier ones).
void ColMeshBuildBatches(ColMesh_t* mesh);
// Fills the adjacency table, allocating it when the mesh has none.
void ColMeshBuildAdjacency(ColMesh_t* mesh);
// The first other triangle (parts in slot order, triangles in block order)
// with an edge a-b in either direction, corners equal within a squared
// distance of 0.0001; kColMeshNone when none.
std::uint16_t ColMeshFindNeighbour(const ColMesh_t* mesh, std::int32_t own, const float a[3], const float b[3]);
// Frees a part's nodes with their batches, its vertices and the record (the
// triangles belong to the mesh's block).
void ColMeshPartFree(ColMeshPart_t* part);

// Mesh-wide index of a part's first triangle (the counts of the earlier
// slots' parts).
std::int32_t ColMeshPartBase(const ColMesh_t* mesh, std::int32_t slot);

// Drops one reference of every cached mesh (destroying those that reach
// zero) and empties the cache: the geometry module's shutdown.
void ColMeshCacheReleaseAll();
