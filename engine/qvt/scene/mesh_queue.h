// The mesh render queues: `MeshInstance_c::Draw` culls an instance's copies
// and fragments and files one item per fragment into the opaque queue
// (sorted by a state key), the blended queue (grouped per instance, drawn
// back to front, fading instances with their own depth first) and the
// highlight queue (solid-colour redraws and silhouettes). The same queues
// serve the shadow-map pass, where only casters are queued and everything
// draws with the depth material. Fixed arrays: nothing is allocated per
// frame.
//
// Other names: `MeshQueueBegin` is `MeshQueueBeginFrame`, `MeshQueueSetCulling`
// `MeshQueueSetCullVolume`, `MeshQueueFlush` `MeshQueueFlushOpaque`,
// `MeshQueueFlushLate` `MeshQueueFlushBlended`, `MeshQueueFlushGlow` and
// `MeshDrawGlowObjects` `MeshQueueFlushHighlight`; `MeshListBegin…` are the
// same operations.
#pragma once

#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/geom/records.h"

#include <cstdint>

class FXMaterial_c;
class MeshInstance_c;
struct MeshFragment_t;

struct MeshRenderItem_t {
    // Mesh id (bits 0-11), permutation bits 0-12 (bits 12-24), sort class
    // (bits 25-29, 0 in shadow mode).
    std::uint32_t keyLow;
    // The main texture's id (bits 0-11).
    std::uint32_t keyHigh;
    MeshInstance_c* instance;
    const MeshFragment_t* fragment;
    FXMaterial_c* material;
    // Byte 0 layer (4: an opaque material on a fading instance), byte 1
    // alpha, byte 2 the caller's, byte 3 mode (0 normal, 1 highlighted, 2
    // solid colour).
    std::uint32_t packed;
};

struct MeshBlendObject_t {
    MeshInstance_c* instance;
    float distance;
    std::int32_t firstItem;
    std::int32_t fadingCount;
    std::int32_t blendedCount;
};

constexpr std::int32_t kMeshOpaqueItems = 8192;
constexpr std::int32_t kMeshBlendedItems = 2048;
constexpr std::int32_t kMeshHighlightItems = 2048;
constexpr std::int32_t kMeshBlendObjects = 2048;

// Every count to 0 (the object count too), nothing sorted, no cull volume.
void MeshQueueBeginFrame(bool shadowMode);
// The same between two views of one frame, but only the blended objects
// made since then are flushed; their count (the nearly-full signal) stays.
void MeshQueueReset();
void MeshQueueSetCullVolume(const Frustum_t* volume, bool useSphere, const BoundSphere_t* sphere);

// Inside MeshDrawBegin / MeshDrawEnd.
void MeshQueueFlushOpaque();
void MeshQueueFlushBlended(bool sortItems);
void MeshQueueFlushHighlight(bool silhouette);

// The auxiliary materials bound for one fragment: depth (the shadow
// material with the fragment material's texture and alpha cut) and solid
// colour.
void MeshDrawBindDepth(FXMaterial_c* material, std::uint32_t permutation);
void MeshDrawBindSolid(FXMaterial_c* material, std::uint32_t permutation, std::uint32_t colour);

// Culling: an empty box, or one whose eight corners through the matrix lie
// behind one plane of the volume; a box farther from the sphere (carried
// into the copy's space) than its radius scaled by the matrix.
bool MeshQueueBoxOutsideVolume(const BoundingBox_t* box, const Frustum_t* volume, const D3DXMATRIX* matrix);
bool MeshQueueBoxOutsideSphere(const BoundingBox_t* box, const BoundSphere_t* sphere, const D3DXMATRIX* inverse);

// What the queues hold (tests and statistics).
struct MeshQueueCounts_t {
    std::int32_t opaque;
    std::int32_t blended;
    std::int32_t highlight;
    std::int32_t objects;
};
MeshQueueCounts_t MeshQueueGetCounts();
const MeshRenderItem_t* MeshQueueOpaqueItems();
const MeshRenderItem_t* MeshQueueBlendedItems();
const MeshRenderItem_t* MeshQueueHighlightItems();
const MeshBlendObject_t* MeshQueueBlendObjects();
