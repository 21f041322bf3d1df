// The bone hierarchy of a skinned mesh: the "Skeleton2" block of the mesh
// file (the older "Skeleton" block is still read), the root and the six
// special bones found by name, the per-bone upper-body and arm flags, and the
// skinning palette built from an animation source.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

class Animation_c;
class Serializeable_c;

enum : std::uint32_t {
    BoneFlag_UpperBody = 2,
    BoneFlag_LeftArm = 4,
    BoneFlag_RightArm = 16,
};

struct alignas(16) SkeletonBone_t {
    char name[32];  // lower-cased when read
    std::int32_t parent;
    float extentA[3];
    float extentB[3];
    float sphereCentre[3];
    float sphereRadius;
    std::uint32_t flags;
    D3DXMATRIX offsetMatrix;  // applied to a vertex before the bone's world matrix
};
static_assert(sizeof(SkeletonBone_t) == 144);

// The name of the mesh being loaded, quoted by the skeleton's fatal error;
// the mesh reader sets it.
extern char g_currentMeshName[256];

class Skeleton_c {
public:
    static constexpr std::int32_t kMaxBones = 256;

    Skeleton_c() = default;
    ~Skeleton_c() { Free(); }
    Skeleton_c(const Skeleton_c&) = delete;
    Skeleton_c& operator=(const Skeleton_c&) = delete;

    // Reads or writes the block. Reading allocates the bones and derives the
    // root, the special bones and the flags. A label other than the two is
    // fatal; more than 256 bones, a parent that is not an earlier bone or
    // counts beyond the bytes left are refused (false, a warning naming the
    // file). False when the archive reports an error.
    bool Serialize(Serializeable_c* archive);
    std::int32_t GetBoneCount() const { return boneCount; }
    void Free();
    // n records with empty names and reset spheres.
    void Allocate(std::int32_t n);
    // Same bone count, parents, and offset matrices within 0.03 per element.
    bool IsSameAs(const Skeleton_c* other) const;
    // One matrix per bone into out (16-byte aligned, boneCount entries);
    // entry 0 is left alone. Hidden groups of the animation collapse onto
    // their special bone's world position.
    void BuildPalette(Animation_c* anim, D3DXMATRIX* out) const;
    // Root, special bones and flags from the names (run after reading).
    void DeriveFromNames();

    std::int32_t boneCount = 0;
    SkeletonBone_t* bones = nullptr;
    std::int32_t rootBone = 0;
    // Right upper arm, left upper arm, head, spine1, right thigh, left thigh;
    // entry k answers bit 2^k of an animation's hidden parts.
    std::int32_t specialBones[6] = {-1, -1, -1, -1, -1, -1};
};

// A skinned vertex set for the precomputed animation boxes and the animation
// packer. The packer reads weights on a 0..255 scale and writes each vertex's
// tolerance class (0, 1 or 2) into the word after them.
struct alignas(16) SkinVertex_t {
    float position[3];
    std::int32_t bones[4];
    float weights[4];
    std::int32_t toleranceClass;
};
static_assert(sizeof(SkinVertex_t) == 48);

struct AnimSkin_t {
    const Skeleton_c* skeleton;
    const SkinVertex_t* vertices;
    std::int32_t vertexCount;
};
