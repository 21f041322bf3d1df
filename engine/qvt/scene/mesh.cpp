/*
 * Loads, shares, clones and frees meshes. MeshAcquire looks a lowercased name up in a cache; on a
 * miss it opens the file, and Mesh_c::Serialize has the file codec fill render buffers through
 * MeshRenderBuffers_c, then derives the bounds, checks the shadow geometry and may build instanced
 * copies. The bounds come from WalkFragmentVertices, which keeps its locks and position in one
 * global walker, so buffers stay locked until the walk ends. The cache holds plain pointers
 * without a reference: callers own the references, and the destructor takes a mesh out of the
 * cache.
 */
#include "engine/qvt/scene/mesh.h"

#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"
#include "engine/qvt/scene/skeleton.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

constexpr std::size_t kMeshCacheSlots = 4096;

std::unordered_map<std::string, Mesh_c*>& MeshCache() {
    static std::unordered_map<std::string, Mesh_c*> cache;
    return cache;
}

std::uint32_t g_meshIds[128] = {};

// The vertex walker: one walk at a time.
struct MeshWalker {
    Mesh_c* mesh = nullptr;
    const std::uint8_t* indices = nullptr;
    const std::uint8_t* vertices = nullptr;
    RenderVertexBuffer_c* vertexBuffer = nullptr;
    std::int32_t fragment = -1;
    std::uint32_t position = 0;
    std::uint32_t stride = 0;
} g_meshWalker;

// Cache keys pass through here, so names that differ in case share a key, as do names alike in
// their first 255 characters. The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF.
std::string MeshLower(const char* name) {
    std::string s(name, strnlen(name, 255));
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void MeshBoxAdd(BoundingBox_t& b, const Vec4_t& p) {
    b.min.x = std::fmin(b.min.x, p.x), b.min.y = std::fmin(b.min.y, p.y), b.min.z = std::fmin(b.min.z, p.z);
    b.max.x = std::fmax(b.max.x, p.x), b.max.y = std::fmax(b.max.y, p.y), b.max.z = std::fmax(b.max.z, p.z);
}

// Turned inside out so that the first point sets both ends: adding (1, 2, 3) makes min and max (1,
// 2, 3). A box given no point keeps min above max.
BoundingBox_t MeshEmptyBox() {
    return BoundingBox_t{{FLT_MAX, FLT_MAX, FLT_MAX, 1.0f}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 1.0f}};
}

std::uint32_t MeshBufferItems(const RenderVertexBuffer_c* vb) {
    return vb->_itemSize == 0 ? 0 : vb->_dataSize / vb->_itemSize;
}

// Locked render buffers as the file codec's destination.
class MeshRenderBuffers_c : public MeshFileBuffers_i {
public:
    explicit MeshRenderBuffers_c(Mesh_c& mesh) : mesh_(mesh) {}

    // When reading, a buffer is created before it is locked; when writing, the mesh's existing one
    // is locked. Null tells the codec that there is no buffer or, for vertices, that it holds
    // fewer than count items.
    void* Lock(MeshBufferKind kind, std::uint32_t block, std::uint32_t count, std::uint32_t stride) override {
        const bool reading = reading_;
        switch (kind) {
            case MeshBufferKind::Vertices: {
                RenderVertexBuffer_c*& vb = Vertex(block);
                if (reading) {
                    // The format of fragment 0 stands for the whole buffer, so the fragments must
                    // have been read before the first vertex buffer is asked for.
                    const VertexFormat_t* f = VertexFormatGet(mesh_.body.fragments[0].format);
                    vb = RenderCreateVertexBuffer(static_cast<std::int32_t>(count), static_cast<std::int32_t>(stride),
                                                  f->bufferFormat, false, false);
                }
                if (vb == nullptr || MeshBufferItems(vb) < count) return nullptr;
                return vb->Lock(0, static_cast<std::int32_t>(count), 0);
            }
            case MeshBufferKind::ShadowVertices:
                if (reading)
                    mesh_.shadowVertexBuffer = RenderCreateVertexBuffer(static_cast<std::int32_t>(count), 12, 0x2, false, false);
                if (mesh_.shadowVertexBuffer == nullptr) return nullptr;
                return mesh_.shadowVertexBuffer->Lock(0, static_cast<std::int32_t>(count), 0);
            case MeshBufferKind::Indices:
            case MeshBufferKind::ShadowIndices: {
                hw3d::IndexBuffer*& ib = kind == MeshBufferKind::Indices ? mesh_.indexBuffer : mesh_.shadowIndexBuffer;
                if (reading) ib = hw3d::createIndexBuffer(count, false, false);
                if (ib == nullptr) return nullptr;
                return ib->lock(0, count, 0);
            }
        }
        return nullptr;
    }
    void Unlock(MeshBufferKind kind, std::uint32_t block) override {
        switch (kind) {
            case MeshBufferKind::Vertices: Vertex(block)->Unlock(); break;
            case MeshBufferKind::ShadowVertices: mesh_.shadowVertexBuffer->Unlock(); break;
            case MeshBufferKind::Indices: mesh_.indexBuffer->unlock(); break;
            case MeshBufferKind::ShadowIndices: mesh_.shadowIndexBuffer->unlock(); break;
        }
    }
    bool reading_ = true;

private:
    // Gives a reference so that Lock can store a new buffer in the slot. For tiled meshes the list
    // grows on demand: asking for block 2 of an empty list makes three null slots. Growing can
    // move the list, so the reference must not be kept over a later call.
    RenderVertexBuffer_c*& Vertex(std::uint32_t block) {
        if (!(mesh_.body.flags & MeshFlag_Tiled)) return mesh_.vertexBuffer;
        if (mesh_.blockBuffers.size() <= block) mesh_.blockBuffers.resize(block + 1, nullptr);
        return mesh_.blockBuffers[block];
    }
    Mesh_c& mesh_;
};

}  // namespace

std::uint32_t IdBitmap_Alloc(std::uint32_t* bitmap) {
    for (std::uint32_t w = 0; w < 128; ++w) {
        // A full word is passed over because __builtin_ctz(0) is undefined. Otherwise the lowest
        // clear bit is taken: with word 0 full and word 1 at 0x7, bit 3 is free and the id is 1 ·
        // 32 + 3 = 35.
        if (bitmap[w] == 0xFFFFFFFFu) continue;
        const std::uint32_t bit = static_cast<std::uint32_t>(__builtin_ctz(~bitmap[w]));
        bitmap[w] |= 1u << bit;
        return w * 32 + bit;
    }
    return 0;
}

void IdBitmap_Free(std::uint32_t* bitmap, std::uint32_t id) {
    if (id < 128 * 32) bitmap[id / 32] &= ~(1u << (id % 32));
}

void MeshAttachPoint_t::GetMatrix(D3DXMATRIX* out) const {
    D3DXMATRIX s, r, t;
    platform::D3DXMatrixScaling(&s, scale, scale, scale);
    platform::D3DXMatrixRotationYawPitchRoll(&r, rotation[0], rotation[1], rotation[2]);
    platform::D3DXMatrixTranslation(&t, position[0], position[1], position[2]);
    MatrixMultiply(out, &s, &r);
    MatrixMultiply(out, out, &t);
}

Mesh_c::Mesh_c() : id(IdBitmap_Alloc(g_meshIds)), box(MeshEmptyBox()) { BoundSphere_Reset(&sphere); }

Mesh_c::~Mesh_c() {
    dying = true;
    // A walk left open on this mesh holds locks on its buffers, so it is ended before they are
    // released.
    if (g_meshWalker.mesh == this) WalkFragmentVertices(-1, false);
    // Id 0 is shared once the pool ran out; it stays taken.
    if (id != 0) IdBitmap_Free(g_meshIds, id);
    ReleaseResources();
    // A clone shares its source's file, and the cache entry under that name is not the clone's, so
    // clones leave the cache alone. The comparison with this covers a mesh that was not entered
    // because its key was taken.
    if (!(body.flags & MeshFlag_CloneTables) && file != nullptr) {
        auto& cache = MeshCache();
        const auto it = cache.find(MeshLower(file->GetName()));
        if (it != cache.end() && it->second == this) cache.erase(it);
    }
    if (parent != nullptr) parent->Release();
    if (colMesh != nullptr) colMesh->ReleaseRef();
}

void Mesh_c::Release() {
    if (refCount() == 0) return;
    if (dropRef() == 0) release();
}

void Mesh_c::ReleaseResources() {
    for (FXMaterial_c*& m : body.materials)
        if (m != nullptr) {
            m->Release();
            m = nullptr;
        }
    for (RenderVertexBuffer_c*& b : blockBuffers) {
        RenderReleaseObject(b);
        b = nullptr;
    }
    blockBuffers.clear();
    // Vertex buffers can be shared with clones, which add a reference in CloneFrom, so they go
    // through RenderReleaseObject; index buffers belong to one mesh and are deleted outright. The
    // pointers are nulled so that the destructor can follow an earlier call.
    RenderReleaseObject(vertexBuffer);
    vertexBuffer = nullptr;
    RenderReleaseObject(shadowVertexBuffer);
    shadowVertexBuffer = nullptr;
    delete indexBuffer;
    indexBuffer = nullptr;
    delete shadowIndexBuffer;
    shadowIndexBuffer = nullptr;
}

std::int32_t Mesh_c::BoneCount() const { return body.skeleton ? body.skeleton->GetBoneCount() : 0; }

bool Mesh_c::Serialize(Serializeable_c& archive, File_c* f) {
    MeshRenderBuffers_c buffers(*this);
    if (!archive.IsReading()) {
        buffers.reading_ = false;
        // The file holds per-copy counts of an instanced mesh's indices.
        return MeshFileSerialize(archive, body, buffers);
    }
    file = f;
    if (file != nullptr) {
        // GetName reads the file member, so that must be set by now. The name loses its folder and
        // extension: models/crate.ext looks for collision_crate.cms.
        char name[260];
        GetName(name);
        const std::string collision = std::string("collision_") + name + ".cms";
        hasCollisionFile = FileExists(collision.c_str());
    }
    if (!MeshFileSerialize(archive, body, buffers)) return false;

    const std::uint32_t indices = body.indexCount;
    // A strip of n indices gives n - 2 triangles: 100 indices in 3 strips make 94. This is counted
    // before BuildInstances, whose copies and joins do not enter the number.
    triangleCount = static_cast<std::int32_t>((body.flags & MeshFlag_Strips) ? indices - 2 * body.fragments.size()
                                                                             : indices / 3);
    box = MeshEmptyBox();
    for (std::int32_t i = 0; i < FragmentCount(); ++i) {
        MeshFragment_t& frag = body.fragments[static_cast<std::size_t>(i)];
        frag.box = MeshEmptyBox();
        // The bounds cover the vertices that the indices reach, not unused ones in the buffer.
        // This must come before BuildInstances, which writes over the fourth position component
        // and changes the fragments' index ranges. Running the loop to null also releases the
        // walker's locks.
        for (const std::uint8_t* v = WalkFragmentVertices(i, false); v != nullptr; v = WalkFragmentVertices(i, true)) {
            const Vec4_t p = VertexGetPosition(frag.format, v, body.packScale);
            MeshBoxAdd(box, p);
            MeshBoxAdd(frag.box, p);
        }
    }
    sphere.centre = Vec4_t{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                           (box.min.z + box.max.z) * 0.5f, 1.0f};
    const float hx = (box.max.x - box.min.x) * 0.5f, hy = (box.max.y - box.min.y) * 0.5f,
                hz = (box.max.z - box.min.z) * 0.5f;
    // The radius is half the box's diagonal, so the sphere holds the whole box: half sizes 2, 3
    // and 6 give √49 = 7.
    sphere.radius = std::sqrt(hx * hx + hy * hy + hz * hz);
    if (box.max.x - box.min.x < 2.0f && box.max.z - box.min.z < 2.0f) body.flags |= MeshFlag_Small;

    // Shadow geometry is kept only when every shadow fragment lies within
    // the mesh's box.
    if (body.hasShadow) {
        for (const MeshFragment_t& s : body.shadowFragments) {
            const BoundingBox_t& b = s.box;
            if (b.min.x < box.min.x || b.min.y < box.min.y || b.min.z < box.min.z || box.max.x < b.max.x ||
                box.max.y < b.max.y || box.max.z < b.max.z) {
                RenderReleaseObject(shadowVertexBuffer);
                shadowVertexBuffer = nullptr;
                delete shadowIndexBuffer;
                shadowIndexBuffer = nullptr;
                body.shadowFragments.clear();
                body.hasShadow = false;
                // One fragment outside drops the shadow of the whole mesh. The break is required,
                // since the list being looped over has just been cleared.
                break;
            }
        }
    }
    AssignParts();
    if ((body.flags & MeshFlag_Instanceable) &&
        !(body.flags & (MeshFlag_Instanced | MeshFlag_Tiled | MeshFlag_Skinned))) {
        // The visible geometry goes first and decides: if it is refused, the flag stays off and
        // the shadow buffers are left as they are. The result of the shadow pass is not tested, as
        // a mesh may have no shadow buffers.
        if (BuildInstances(false)) {
            BuildInstances(true);
            body.flags |= MeshFlag_Instanced;
        }
    }
    TakeCoveringBoxes();
    return true;
}

// Start with next false, then call with next true and the same fragment until null comes back.
// Returned pointers stay good while the walk holds its locks. A fragment out of range, such as -1,
// ends the open walk, even one on another mesh.
const std::uint8_t* Mesh_c::WalkFragmentVertices(std::int32_t fragment, bool next) {
    MeshWalker& w = g_meshWalker;
    const auto end = []() -> const std::uint8_t* {
        MeshWalker& walker = g_meshWalker;
        if (walker.mesh != nullptr) {
            walker.mesh->indexBuffer->unlock();
            if (walker.vertexBuffer != nullptr) walker.vertexBuffer->Unlock();
        }
        walker = MeshWalker{};
        return nullptr;
    };
    if (fragment < 0 || fragment >= FragmentCount()) return end();
    const MeshFragment_t& f = body.fragments[static_cast<std::size_t>(fragment)];
    const bool tiled = body.flags & MeshFlag_Tiled;
    if (!next) {
        if (w.mesh != nullptr) end();
        RenderVertexBuffer_c* vb = tiled ? (f.vertexBuffer < blockBuffers.size() ? blockBuffers[f.vertexBuffer] : nullptr)
                                         : vertexBuffer;
        if (indexBuffer == nullptr || vb == nullptr || f.indexCount == 0) return nullptr;
        const std::uint32_t index_count = indexBuffer->size() / 2;
        w.indices = static_cast<const std::uint8_t*>(indexBuffer->lock(0, index_count, platform::D3DLOCK_READONLY));
        w.vertices = static_cast<const std::uint8_t*>(
            vb->Lock(0, static_cast<std::int32_t>(MeshBufferItems(vb)), platform::D3DLOCK_READONLY));
        // The mesh and buffer are recorded before the locks are tested, so that end() can undo a
        // lock that succeeded when the other failed.
        w.mesh = this;
        w.vertexBuffer = vb;
        if (w.indices == nullptr || w.vertices == nullptr) return end();
        w.fragment = fragment;
        w.position = f.firstIndex;
        w.stride = vb->_itemSize;
    } else {
        if (w.mesh != this || w.fragment != fragment) return nullptr;
        ++w.position;
        if (w.position >= f.firstIndex + f.indexCount) return end();
    }
    std::uint16_t index;
    std::memcpy(&index, w.indices + static_cast<std::size_t>(w.position) * 2, 2);
    // A tiled fragment's index points straight into its block's buffer; otherwise firstVertex is
    // added. With firstVertex 100, index 7 and stride 16 the vertex is number 107, at byte 1712.
    const std::size_t vertex = tiled ? index : static_cast<std::size_t>(index) + f.firstVertex;
    return w.vertices + vertex * w.stride;
}

bool Mesh_c::BuildInstances(bool shadow) {
    RenderVertexBuffer_c*& vb = shadow ? shadowVertexBuffer : vertexBuffer;
    hw3d::IndexBuffer*& ib = shadow ? shadowIndexBuffer : indexBuffer;
    std::vector<MeshFragment_t>& frags = shadow ? body.shadowFragments : body.fragments;
    if (vb == nullptr || ib == nullptr) return false;
    std::uint32_t stride = 12, code = 0x2;
    if (!shadow) {
        const std::int32_t format = body.fragments.empty() ? -1 : body.fragments[0].format;
        // The copies below write a 16-bit value at byte 6 of a vertex, which needs a position of
        // four 16-bit components at its start; formats other than 0, 1 and 2 stop here.
        if (format != 0 && format != 1 && format != 2)
            FatalError("Unsupported vertex format when building instances");
        stride = static_cast<std::uint32_t>(VertexFormatGet(format)->stride);
        code = VertexFormatGet(format)->bufferFormat;
    }
    const std::uint32_t n = MeshBufferItems(vb);
    // Indices are 16 bits wide, so twelve copies must stay within 65536 vertices: 5461 give 65532
    // and pass, 5462 give 65544 and are refused before the buffers are changed.
    if (static_cast<std::uint64_t>(n) * kMeshInstanceCopies > 65536) {
        Warning("Mesh '%s': %u vertices are too many for twelve instanced copies.", GetFileName(), n);
        return false;
    }
    const bool strips = body.flags & MeshFlag_Strips;
    // Vertices: twelve copies, the fourth position component the slot * 4.
    RenderVertexBuffer_c* copies = RenderCreateVertexBuffer(static_cast<std::int32_t>(n * kMeshInstanceCopies),
                                                            static_cast<std::int32_t>(stride), code, false, false);
    auto* dst = static_cast<std::uint8_t*>(copies->Lock(0, static_cast<std::int32_t>(n * kMeshInstanceCopies), 0));
    const auto* src = static_cast<const std::uint8_t*>(vb->Lock(0, static_cast<std::int32_t>(n), platform::D3DLOCK_READONLY));
    for (std::uint32_t k = 0; k < kMeshInstanceCopies && dst != nullptr && src != nullptr; ++k) {
        std::uint8_t* out = dst + static_cast<std::size_t>(k) * n * stride;
        std::memcpy(out, src, static_cast<std::size_t>(n) * stride);
        const std::int16_t w = static_cast<std::int16_t>(k * 4);
        for (std::uint32_t v = 0; v < n; ++v) std::memcpy(out + static_cast<std::size_t>(v) * stride + 6, &w, 2);
    }
    vb->Unlock();
    copies->Unlock();
    RenderReleaseObject(vb);
    vb = copies;

    // Indices: each fragment's twelve copies one after another; strips join
    // the copies with degenerate triangles that keep the winding.
    const std::uint32_t m = ib->size() / 2;
    std::uint64_t total = static_cast<std::uint64_t>(m) * kMeshInstanceCopies;
    if (strips)
        for (const MeshFragment_t& f : frags) total += kMeshInstanceCopies * (3 + (f.indexCount % 2 == 0 ? 1 : 0));
    hw3d::IndexBuffer* out_ib = hw3d::createIndexBuffer(static_cast<std::uint32_t>(total), false, false);
    auto* out = static_cast<std::uint16_t*>(out_ib->lock(0, static_cast<std::uint32_t>(total), 0));
    const auto* in = static_cast<const std::uint8_t*>(ib->lock(0, m, platform::D3DLOCK_READONLY));
    std::uint32_t start = 0;
    for (MeshFragment_t& f : frags) {
        // A strip copy gets its first index twice in front and its last once or twice behind. That
        // makes its length even, so the next copy starts on an even position and keeps its
        // winding. Four indices a b c d become a a a b c d d d, 8 a copy; five also come to 8.
        const std::uint32_t joins = strips ? 3 + (f.indexCount % 2 == 0 ? 1 : 0) : 0;
        const std::uint32_t per_copy = f.indexCount + joins;
        std::uint32_t at = start;
        for (std::uint32_t k = 0; k < kMeshInstanceCopies && out != nullptr && in != nullptr; ++k) {
            // Copy k uses its own n vertices, which follow those of the copies before it: with n =
            // 100, index 7 of copy 3 becomes 307.
            const auto index = [&](std::uint32_t i) {
                std::uint16_t v;
                std::memcpy(&v, in + static_cast<std::size_t>(f.firstIndex + i) * 2, 2);
                return static_cast<std::uint16_t>(v + k * n);
            };
            if (strips && f.indexCount > 0) {
                out[at++] = index(0);
                out[at++] = index(0);
            }
            for (std::uint32_t i = 0; i < f.indexCount; ++i) out[at++] = index(i);
            if (strips && f.indexCount > 0) {
                out[at++] = index(f.indexCount - 1);
                if (f.indexCount % 2 == 0) out[at++] = index(f.indexCount - 1);
            }
        }
        // Changed after the copying, which still reads the source range through these fields.
        // indexCount is now the length of one copy, joins included, and copy k begins at
        // firstIndex + k · indexCount.
        f.indexCount = per_copy;
        f.firstIndex = start;
        start += kMeshInstanceCopies * per_copy;
    }
    ib->unlock();
    out_ib->unlock();
    delete ib;
    ib = out_ib;
    return true;
}

void Mesh_c::CloneFrom(Mesh_c* source) {
    triangleCount = source->triangleCount;
    box = source->box;
    sphere = source->sphere;
    body.flags = source->body.flags;
    body.packScale = source->body.packScale;
    std::memcpy(body.tileParams, source->body.tileParams, sizeof body.tileParams);
    body.vertexCount = source->body.vertexCount;
    body.indexCount = source->body.indexCount;
    body.blockFirst = source->body.blockFirst;
    body.hasShadow = source->body.hasShadow;
    body.shadowIndexCount = source->body.shadowIndexCount;
    body.shadowVertexCount = source->body.shadowVertexCount;
    body.partsMask = source->body.partsMask;
    std::memcpy(body.attach, source->body.attach, sizeof body.attach);
    hasCollisionFile = source->hasCollisionFile;
    // Shared: skeleton, tables, file, vertex data.
    body.skeleton = source->body.skeleton;
    body.tables = source->body.tables;
    file = source->file;
    vertexBuffer = source->vertexBuffer;
    if (vertexBuffer != nullptr) vertexBuffer->addRef();
    shadowVertexBuffer = source->shadowVertexBuffer;
    if (shadowVertexBuffer != nullptr) shadowVertexBuffer->addRef();
    // Own: indices, fragments, materials.
    indexBuffer = source->indexBuffer != nullptr ? source->indexBuffer->clone() : nullptr;
    shadowIndexBuffer = source->shadowIndexBuffer != nullptr ? source->shadowIndexBuffer->clone() : nullptr;
    body.fragments = source->body.fragments;
    body.shadowFragments = source->body.shadowFragments;
    body.materials.clear();
    for (FXMaterial_c* m : source->body.materials) body.materials.push_back(m != nullptr ? m->Clone() : nullptr);
    // Keeps the source alive for as long as the clone exists; the clone's destructor gives the
    // reference back through parent.
    source->AddRef();
    parent = source;
    body.flags |= MeshFlag_CloneTables | MeshFlag_CloneSkeleton;
}

const BoundSphere_t* Mesh_c::GetStaticSpheres(std::int32_t* total) const {
    *total = body.tables->sphereCounts[3];
    return body.tables->spheres.empty() ? nullptr : body.tables->spheres.data();
}

const SkeletonBone_t* Mesh_c::GetBone(std::int32_t i) const {
    if (!body.skeleton || i < 0 || i >= body.skeleton->GetBoneCount()) return nullptr;
    return &body.skeleton->bones[i];
}

std::int32_t Mesh_c::GetPartBoxes(std::int32_t part, const BoundingBox_t** boxes) const {
    *boxes = nullptr;
    const MeshTables_t& t = *body.tables;
    if (t.coverBoxes.empty() || part < 0 || part > HighestSetBit(body.partsMask) ||
        static_cast<std::size_t>(part) >= t.coverCounts.size() || t.coverCounts[static_cast<std::size_t>(part)] == 0)
        return 0;
    std::size_t first = 0;
    // The boxes lie part after part in one array, so the counts before this part add up to its
    // start: with counts 2, 0, 3, part 2 starts at box 2 and has 3, while part 1 gives 0 and a
    // null pointer.
    for (std::int32_t p = 0; p < part; ++p) first += t.coverCounts[static_cast<std::size_t>(p)];
    if (first >= t.coverBoxes.size()) return 0;
    *boxes = &t.coverBoxes[first];
    return static_cast<std::int32_t>(t.coverCounts[static_cast<std::size_t>(part)]);
}

const char* Mesh_c::GetFileName() const { return file != nullptr ? file->GetName() : ""; }

void Mesh_c::GetName(char (&out)[260]) const {
    out[0] = 0;
    if (file == nullptr) return;
    std::string name = file->GetName();
    // The folder goes first so that a dot in it is not taken for the extension. The cut is at the
    // last dot, so a/b.c/crate.v2.ext gives crate.v2.
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    std::snprintf(out, sizeof out, "%s", name.c_str());
}

Mesh_c* MeshAcquire(const char* name, std::uint32_t flags) {
    if (name == nullptr || name[0] == 0) return nullptr;
    const std::string key = MeshLower(name);
    auto& cache = MeshCache();
    Mesh_c* mesh = nullptr;
    bool shared = false;
    const auto it = cache.find(key);
    if (it != cache.end()) {
        mesh = it->second;
        mesh->AddRef();
        shared = true;
    } else if (File_c* f = FileOpenByName(name)) {
        Readable_c archive(f->GetData(), f->GetSize(), f->GetName(), kMeshFileVersion);
        // The new mesh and the open file are given back however the load
        // ends (a fatal stop may unwind through here).
        struct LoadGuard {
            File_c* file;
            Mesh_c* mesh = nullptr;
            ~LoadGuard() {
                if (mesh != nullptr) {
                    mesh->file = nullptr;
                    mesh->Release();
                }
                FileClose(file);
            }
        } guard{f};
        if (f->GetData() != nullptr && archive.Open()) {
            guard.mesh = new Mesh_c;
            if (guard.mesh->Serialize(archive, f) && !archive.HasError()) {
                mesh = guard.mesh;
                guard.mesh = nullptr;
                // The key is the name the opened file reports, not the one asked for. When the
                // cache is full or the key is taken, the mesh is still returned, but it is not the
                // one later requests find.
                if (cache.size() < kMeshCacheSlots) cache.emplace(MeshLower(f->GetName()), mesh);
            }
        }
    }
    if (mesh == nullptr) {
        if (flags & 1) FatalError("Can't lock mesh '%s'.", key.c_str());
        return nullptr;
    }
    // Flag 2 asks for a separate copy, but a mesh loaded by this very call is handed out as it is,
    // without cloning.
    if ((flags & 2) && shared) {
        auto* clone = new Mesh_c;
        clone->CloneFrom(mesh);
        // CloneFrom took its own reference on the source, so the one taken at the cache lookup is
        // given back.
        mesh->Release();
        return clone;
    }
    return mesh;
}

Mesh_c* MeshLock(const char* name, std::uint32_t flags) {
    // The name as far as it fits, always terminated (what "%s" through
    // snprintf gives, without the formatter on every instance made).
    const char* text = name != nullptr ? name : "";
    const std::size_t length = strnlen(text, sizeof g_currentMeshName - 1);
    std::memcpy(g_currentMeshName, text, length);
    g_currentMeshName[length] = '\0';
    return MeshAcquire(name, flags);
}

// Clones, and meshes loaded while the cache was full, are not counted.
std::int32_t MeshCacheCount() { return static_cast<std::int32_t>(MeshCache().size()); }
