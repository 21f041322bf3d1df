// The ".cms" mesh file: a labelled archive holding the header, the optional
// skeleton, the FX materials, the draw fragments, the raw vertex and index
// data, bone boxes, optional shadow geometry, attach points, static spheres
// and covering boxes.
//
// `MeshFileSerialize` reads or writes the sections of one file. The mesh
// description (`MeshFileBody_t`) is filled or read directly; vertex and index
// data go to (or come from) a destination the caller gives: the mesh resource
// hands out locked render buffers, tools and tests plain memory
// (`MeshFileMemory_c`). Every count is checked against the bytes present
// before anything is allocated or copied; a file that does not hold together
// is refused with a warning naming the file and the value (the archive's
// error flag is set, nothing further is read).
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>
#include <memory>
#include <vector>

class FXMaterial_c;
class Serializeable_c;
class Skeleton_c;

// The mesh format this build reads and writes (4.8).
constexpr std::uint32_t kMeshFileVersion = 0x00040008u;
constexpr std::int32_t kMeshAttachPoints = 9;
// An instanced mesh holds this many copies of its vertices and indices.
constexpr std::uint32_t kMeshInstanceCopies = 12;

// Header flags (the mesh keeps them as the file carries them).
enum : std::uint32_t {
    MeshFlag_Skinned = 0x1,
    MeshFlag_Tiled = 0x2,
    MeshFlag_Strips = 0x4,
    MeshFlag_Instanced = 0x8,
    MeshFlag_PartVariants = 0x10,
    MeshFlag_CloneTables = 0x20,
    MeshFlag_CloneSkeleton = 0x40,
    MeshFlag_Small = 0x80,
    MeshFlag_PatchedBoxes = 0x100,
    MeshFlag_PackScale = 0x20000000,
    MeshFlag_Instanceable = 0x80000000,
};

// One draw range in memory (also the shadow fragments' form).
struct MeshFragment_t {
    std::uint32_t material = 0;
    std::int32_t format = 0;  // engine vertex format
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
    // Untiled: the mesh's vertex count; tiled: the vertex count of the block.
    std::uint32_t vertexEnd = 0;
    BoundingBox_t box{};
    // Untiled: added to each index; tiled: the block's first vertex in the
    // file.
    std::uint32_t firstVertex = 0;
    std::uint32_t vertexBuffer = 0;  // tiled: the block number
    std::uint32_t tileValue = 0;
    std::uint32_t influences = 1;
    std::uint8_t boneMap[16] = {};
};

// One of the nine attach slots, in its file layout.
struct MeshAttachPoint_t {
    // Skinned: the skeleton bone; unskinned: 1 when the record holds a
    // transform other than the identity.
    std::uint32_t bone = 0;
    float position[3] = {0.0f, 0.0f, 0.0f};
    float rotation[3] = {0.0f, 0.0f, 0.0f};  // yaw, pitch, roll
    float scale = 1.0f;

    // S x R x T: uniform scale, yaw-pitch-roll rotation, translation.
    void GetMatrix(D3DXMATRIX* out) const;
};
static_assert(sizeof(MeshAttachPoint_t) == 32);

// Bone box data, kept and copied, not interpreted.
struct MeshBoneBox_t {
    std::uint8_t data[64];
    std::uint32_t word;
};
static_assert(sizeof(MeshBoneBox_t) == 68);

// The file forms of a static sphere, a covering box and a shadow fragment.
struct MeshSphereRecord_t {
    float centre[4];
    float radius;
    std::uint8_t unused[12];
};
static_assert(sizeof(MeshSphereRecord_t) == 32);

struct MeshBoxRecord_t {
    float min[4];
    float max[4];
};
static_assert(sizeof(MeshBoxRecord_t) == 32);

struct MeshShadowFragmentRecord_t {
    std::uint32_t material;
    std::uint32_t format;
    std::uint32_t firstIndex;
    std::uint32_t indexCount;
    std::uint32_t vertexEnd;
    std::uint32_t ignored[3];
    MeshBoxRecord_t box;
    std::uint32_t firstVertex;
    std::uint32_t vertexBuffer;
    std::uint32_t tileValue;
    std::uint32_t influences;
    std::uint8_t boneMap[16];
};
static_assert(sizeof(MeshShadowFragmentRecord_t) == 96);

// The tables a clone shares with its parent.
struct MeshTables_t {
    std::vector<MeshBoneBox_t> boneBoxes;
    // attacker, attacker-receiver, receiver, total
    std::uint8_t sphereCounts[4] = {0, 0, 0, 0};
    std::vector<BoundSphere_t> spheres;
    // Covering boxes: one count per mesh part, the boxes part by part.
    std::vector<std::uint32_t> coverCounts;
    std::vector<BoundingBox_t> coverBoxes;
    // One variant count per mesh part (the part assignment fills it).
    std::vector<std::uint8_t> partVariants;
};

// Everything of a mesh file but its vertex and index data.
struct MeshFileBody_t {
    MeshFileBody_t();
    ~MeshFileBody_t();
    MeshFileBody_t(const MeshFileBody_t&) = delete;
    MeshFileBody_t& operator=(const MeshFileBody_t&) = delete;

    // Releases the materials and forgets everything.
    void Clear();

    std::uint32_t flags = 0;
    float packScale = 512.0f;
    std::uint32_t tileParams[3] = {0, 0, 0};
    std::shared_ptr<Skeleton_c> skeleton;
    // One reference each.
    std::vector<FXMaterial_c*> materials;
    std::vector<MeshFragment_t> fragments;
    // Per copy: an instanced mesh's buffers hold twelve times these.
    std::uint32_t vertexCount = 0;
    std::uint32_t indexCount = 0;
    // The first vertex of each block of a tiled mesh (one block otherwise).
    std::vector<std::uint32_t> blockFirst;
    bool hasShadow = false;
    std::uint32_t shadowIndexCount = 0;
    std::uint32_t shadowVertexCount = 0;
    std::vector<MeshFragment_t> shadowFragments;
    MeshAttachPoint_t attach[kMeshAttachPoints];
    std::shared_ptr<MeshTables_t> tables;
    // Bit p set when some material belongs to mesh part p; decides how many
    // covering-box counts are written.
    std::uint32_t partsMask = 0;
};

enum class MeshBufferKind : std::uint8_t { Vertices, Indices, ShadowVertices, ShadowIndices };

// Where vertex and index data go when reading, and come from when writing.
class MeshFileBuffers_i {
public:
    virtual ~MeshFileBuffers_i() = default;
    // Room for (reading) or the data of (writing) `count` items of `stride`
    // bytes: vertex block `block` (0 for untiled meshes and for the other
    // kinds). Null refuses the file. Writing modifies the bytes in between
    // and restores them before `Unlock`.
    virtual void* Lock(MeshBufferKind kind, std::uint32_t block, std::uint32_t count, std::uint32_t stride) = 0;
    virtual void Unlock(MeshBufferKind kind, std::uint32_t block) = 0;
};

// Plain memory, one byte vector per buffer.
class MeshFileMemory_c : public MeshFileBuffers_i {
public:
    void* Lock(MeshBufferKind kind, std::uint32_t block, std::uint32_t count, std::uint32_t stride) override;
    void Unlock(MeshBufferKind, std::uint32_t) override {}

    std::vector<std::vector<std::uint8_t>> vertexBlocks;
    std::vector<std::uint8_t> indices;  // 16-bit values
    std::vector<std::uint8_t> shadowVertices;
    std::vector<std::uint8_t> shadowIndices;
};

// Index of the highest set bit, -1 for 0.
std::int32_t HighestSetBit(std::uint32_t value);

// Reads (into an empty body) or writes one file after the version word (the
// caller opens the archive). Reading sets the current mesh name from the
// archive's name. False when the file is refused or the archive reports an
// error; the body then holds what was read and the caller drops it.
bool MeshFileSerialize(Serializeable_c& archive, MeshFileBody_t& body, MeshFileBuffers_i& buffers);
