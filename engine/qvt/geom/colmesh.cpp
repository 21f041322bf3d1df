/*
 * Loads, checks, saves and caches collision meshes, and derives their triangle batches and
 * neighbour table. A load goes from the name cache to the file, through ReadMesh with its checks,
 * then to the batches and into the cache. Parts own their nodes and vertices but point into one
 * triangle block owned by the mesh, so the block must outlive their use of it. Nodes are linked by
 * index in the file and by pointer in memory. Triangle numbers in the neighbour table run through
 * the whole mesh, part after part.
 */
#include "engine/qvt/geom/colmesh.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/text/string_hash.h"
#include "engine/zv/memory.h"

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace colmesh_file {

using MeshCache_t = StringHash_T<4096, ColMesh_t*>;

MeshCache_t& MeshCache() {
    // Built on first use, so code that runs during static initialisation can reach it too.
    static MeshCache_t cache;
    return cache;
}

std::int32_t g_queryNodes = 0;
std::int32_t g_queryTriangles = 0;

template <class T>
T* AllocArray(std::size_t count) {
    // A null result means failure only for a nonzero count, which is why callers test both. The
    // memory is raw: no constructors run.
    if (count == 0) return nullptr;
    return static_cast<T*>(zv::allocAligned(16, count * sizeof(T)));
}

void FreeParts(ColMesh_t* mesh) {
    // Slots are set to null as they are freed, so ClearMesh can run again on the same mesh, as it
    // does when a refused mesh is later destroyed.
    for (ColMeshPart_t*& part : mesh->parts) {
        ColMeshPartFree(part);
        part = nullptr;
    }
}

void ClearMesh(ColMesh_t* mesh) {
    // Leaves an empty mesh ready to be read into. The name is kept, because the destructor needs
    // it for the cache lookup before it gets here.
    FreeParts(mesh);
    zv::freeAligned(mesh->triangleBlock);
    zv::freeAligned(mesh->adjacency);
    mesh->triangleBlock = nullptr;
    mesh->adjacency = nullptr;
    mesh->totalTriangles = 0;
    mesh->extraVector0 = Vec4_t{0, 0, 0, 0};
    mesh->extraVector1 = Vec4_t{0, 0, 0, 0};
}

// Child and triangle-list indices of a node as the file holds them.
struct NodeLinks_t {
    // -1 stands for no link. ReadMesh fills these four straight from 16 file bytes, so their order
    // and size are part of the format.
    std::int32_t front, back, spanning, list;
};

// Bytes a node takes in a file of this version.
std::uint64_t NodeBytes(std::uint32_t version) { return version >= 0x20002u ? 48u + 8u + 60u + 96u : 48u; }

// Refuses the file: one warning naming it, the archive's error flag set, and
// the mesh emptied.
bool Refuse(Serializeable_c& archive, ColMesh_t* mesh, const char* format, ...) ULM_PRINTF(3, 4);
// The result is false so that a caller can end with "return Refuse(...)". ClearMesh frees the
// parts, so a caller must not touch a part afterwards; the message is formatted before that, while
// its arguments still exist.
bool Refuse(Serializeable_c& archive, ColMesh_t* mesh, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Warning("Collision mesh '%s' refused: %s.", archive.GetName(), text);
    archive.SetError();
    ClearMesh(mesh);
    return false;
}

// Checks one part's indices against its own counts.
bool CheckPart(Serializeable_c& archive, ColMesh_t* mesh, std::int32_t slot, const ColMeshPart_t& part,
               const std::vector<NodeLinks_t>& links) {
    for (std::int32_t i = 0; i < part.triangleCount; ++i) {
        const ColMeshTri_t& t = part.triangles[i];
        if (t.index0 >= part.vertexCount || t.index1 >= part.vertexCount || t.index2 >= part.vertexCount)
            return Refuse(archive, mesh, "triangle %d of slot %d uses a vertex beyond the part's %d", i, slot,
                          part.vertexCount);
    }
    // Every node is the child of at most one node and the root of none, so
    // what the root reaches is a tree.
    std::vector<std::uint8_t> parents(static_cast<std::size_t>(part.nodeCount), 0);
    // Node 0 is the root. Without these checks a damaged file could link a node back to its
    // ancestor, and a walk down the tree would not end.
    for (std::int32_t i = 0; i < part.nodeCount; ++i) {
        const NodeLinks_t& l = links[static_cast<std::size_t>(i)];
        for (std::int32_t child : {l.front, l.back, l.spanning}) {
            if (child == -1) continue;
            if (child < 0 || child >= part.nodeCount)
                return Refuse(archive, mesh, "node %d of slot %d has child %d of %d nodes", i, slot, child,
                              part.nodeCount);
            // The count is tested before it is raised: the first node naming child 3 finds 0 and
            // passes, a second one finds 1 and is refused.
            if (child == 0 || parents[static_cast<std::size_t>(child)]++ != 0)
                return Refuse(archive, mesh, "node %d of slot %d is reached twice in the tree", child, slot);
        }
        if (l.list == -1) continue;
        if (l.list < 0 || l.list >= part.triangleCount)
            return Refuse(archive, mesh, "node %d of slot %d starts at triangle %d of %d", i, slot, l.list,
                          part.triangleCount);
        // followCount counts the triangles after the first, so a list at 10 with followCount 3
        // covers 10 to 13 and needs a part of at least 14. It is read from the triangle itself,
        // hence the range check on l.list before it.
        const std::int32_t n = part.triangles[l.list].followCount + 1;
        if (l.list + n > part.triangleCount)
            return Refuse(archive, mesh, "node %d of slot %d lists %d triangles from %d, beyond the part's %d", i,
                          slot, n, l.list, part.triangleCount);
    }
    return true;
}

void LinkNodes(ColMeshPart_t& part, const std::vector<NodeLinks_t>& links) {
    // Negative indices become null. The others are used unchecked, so CheckPart must have passed
    // the part first.
    auto node = [&](std::int32_t i) { return i < 0 ? nullptr : part.nodes + i; };
    for (std::int32_t i = 0; i < part.nodeCount; ++i) {
        const NodeLinks_t& l = links[static_cast<std::size_t>(i)];
        ColMeshNode_t& n = part.nodes[i];
        n.front = node(l.front);
        n.back = node(l.back);
        n.spanning = node(l.spanning);
        n.triangleList = l.list < 0 ? nullptr : part.triangles + l.list;
    }
}

bool ReadMesh(Serializeable_c& a, ColMesh_t* mesh) {
    // Emptying first keeps a mesh that is read into twice from leaking its old parts or tripping
    // the duplicate slot test.
    ClearMesh(mesh);
    if (!a.Label("ColMesh_t")) {
        a.SetError();
        return false;
    }
    const std::uint32_t version = a.GetVersion();
    // From 0x20001 the file opens with the total triangle count and can carry a neighbour table;
    // from 0x20002 nodes add clip planes and the mesh two extra vectors.
    const bool v21 = version >= 0x20001u, v22 = version >= 0x20002u;
    auto truncated = [&] { return Refuse(a, mesh, "the file ends early"); };

    std::uint32_t total = 0;
    if (v21) {
        if (!a.Serialize(&total, 4)) return truncated();
        // Counts are held against a limit and the bytes left before memory is asked for, so a
        // damaged count is refused instead of causing a huge allocation.
        if (total > kColMeshMaxTriangles) return Refuse(a, mesh, "%u triangles (at most %u)", total, kColMeshMaxTriangles);
        if (std::uint64_t{total} * 8u > a.BytesLeft()) return truncated();
        mesh->triangleBlock = AllocArray<ColMeshTri_t>(total);
        if (total != 0 && mesh->triangleBlock == nullptr) return Refuse(a, mesh, "no memory for %u triangles", total);
    }
    std::int32_t partCount = 0;
    if (!a.Serialize(&partCount, 4)) return truncated();
    if (partCount < 0 || partCount > kColMeshSlots) return Refuse(a, mesh, "%d parts (at most 7)", partCount);

    std::vector<ColMeshTri_t> ownTriangles[kColMeshSlots];  // version 2.0: gathered after the parts
    std::vector<NodeLinks_t> links[kColMeshSlots];
    // Triangles placed so far, which is also where the next part starts in the shared block.
    std::uint32_t offset = 0;
    for (std::int32_t p = 0; p < partCount; ++p) {
        std::int32_t slot = -1, counts[3] = {0, 0, 0};
        if (!a.Serialize(&slot, 4) || !a.Serialize(counts, 12)) return truncated();
        if (slot < 0 || slot >= kColMeshSlots) return Refuse(a, mesh, "part %d has slot %d (0 to 6)", p, slot);
        // A second part in the slot would overwrite the pointer to the first and leak it.
        if (mesh->parts[slot] != nullptr) return Refuse(a, mesh, "slot %d holds two parts", slot);
        const std::int32_t tc = counts[0], nc = counts[1], vc = counts[2];
        if (tc < 0 || nc < 0 || vc < 0) return Refuse(a, mesh, "slot %d has a negative count", slot);
        if (vc > kColMeshMaxVertices)
            return Refuse(a, mesh, "slot %d has %d vertices (at most %d)", slot, vc, kColMeshMaxVertices);
        // Worked out in 64 bits, as the counts can reach 2^31 - 1. With 100 triangles, 10 nodes
        // and 60 vertices the newest version needs 800 + 10 * 212 + 720 = 3640 bytes.
        const std::uint64_t body = std::uint64_t(tc) * 8u + std::uint64_t(nc) * NodeBytes(version) + std::uint64_t(vc) * 12u;
        if (body > a.BytesLeft()) return truncated();
        // Keeps the part inside triangleBlock, which was sized from the total at the head of the
        // file.
        if (v21 && offset + std::uint64_t(tc) > total)
            return Refuse(a, mesh, "the parts hold more triangles than the %u counted", total);
        if (!v21 && offset + std::uint64_t(tc) > kColMeshMaxTriangles)
            return Refuse(a, mesh, "more than %u triangles", kColMeshMaxTriangles);

        auto* part = new ColMeshPart_t;
        // Attached to the mesh at once, so that a later refusal frees it through ClearMesh.
        mesh->parts[slot] = part;
        part->triangleCount = tc;
        part->nodeCount = nc;
        part->vertexCount = vc;
        if (v21) {
            part->triangles = mesh->triangleBlock + offset;
        } else {
            // This older layout has no total up front, so the block cannot be sized yet. The part
            // borrows the vector's memory until the triangles are gathered below; the vectors die
            // with this function.
            ownTriangles[slot].resize(static_cast<std::size_t>(tc));
            part->triangles = ownTriangles[slot].data();
        }
        offset += static_cast<std::uint32_t>(tc);
        a.Serialize(part->triangles, static_cast<std::uint32_t>(tc) * 8u);

        part->nodes = AllocArray<ColMeshNode_t>(static_cast<std::size_t>(nc));
        // Version 2.0 vertex arrays carry one spare vertex.
        const std::size_t vertexSlots = static_cast<std::size_t>(vc) + (v21 ? 0u : 1u);
        part->vertices = AllocArray<ColMeshVertex_t>(vertexSlots);
        if ((nc != 0 && part->nodes == nullptr) || (vertexSlots != 0 && part->vertices == nullptr)) {
            if (part->nodes == nullptr) part->nodeCount = 0;
            return Refuse(a, mesh, "no memory for slot %d", slot);
        }
        // AllocArray ran no constructors. These zero the clip planes, which older files do not
        // supply; ColMeshLoad looks for such zero planes and warns.
        for (std::int32_t i = 0; i < nc; ++i) new (part->nodes + i) ColMeshNode_t;
        links[slot].resize(static_cast<std::size_t>(nc));
        for (std::int32_t i = 0; i < nc; ++i) {
            ColMeshNode_t& n = part->nodes[i];
            a.Serialize(&n.plane, 16);
            a.Serialize(&n.sphere.centre, 12);
            n.sphere.centre.w = 0.0f;
            a.Serialize(&n.sphere.radius, 4);
            a.Serialize(&links[slot][static_cast<std::size_t>(i)], 16);
            if (v22) {
                a.Serialize(nullptr, 8);   // reserved
                a.Serialize(nullptr, 60);  // oriented box
                a.Serialize(n.clipPlanes, 96);
            }
        }
        // Zeroing the whole array also gives the spare vertex, which the file does not fill, a
        // defined value.
        if (vertexSlots != 0) std::memset(part->vertices, 0, vertexSlots * sizeof(ColMeshVertex_t));
        a.Serialize(part->vertices, static_cast<std::uint32_t>(vc) * 12u);
        // The reads of this part are not tested one by one; their errors are collected here,
        // before CheckPart would judge data that never arrived.
        if (a.HasError()) return truncated();
        if (!CheckPart(a, mesh, slot, *part, links[slot])) return false;
    }

    if (!v21) {
        total = offset;
        mesh->triangleBlock = AllocArray<ColMeshTri_t>(total);
        if (total != 0 && mesh->triangleBlock == nullptr) return Refuse(a, mesh, "no memory for %u triangles", total);
        std::uint32_t at = 0;
        // Gathered by ascending slot, not in file order, which matches how ColMeshPartBase counts.
        for (std::int32_t slot = 0; slot < kColMeshSlots; ++slot) {
            ColMeshPart_t* part = mesh->parts[slot];
            if (part == nullptr) continue;
            if (part->triangleCount != 0)
                std::memcpy(mesh->triangleBlock + at, part->triangles, std::size_t(part->triangleCount) * 8u);
            // Moves the part off the temporary vector. LinkNodes must run after this, or the nodes
            // would keep pointers into freed memory.
            part->triangles = mesh->triangleBlock + at;
            at += static_cast<std::uint32_t>(part->triangleCount);
        }
    } else {
        // The loop refused parts that exceed the total; this refuses those that fall short and
        // would leave the end of the block unset.
        if (offset != total) return Refuse(a, mesh, "the parts hold %u triangles, the file counts %u", offset, total);
        std::uint8_t hasAdjacency = 0;
        if (!a.Serialize(&hasAdjacency, 1)) return truncated();
        // A mesh without triangles has no table to read even when the flag is 1.
        if (hasAdjacency == 1 && total != 0) {
            if (std::uint64_t{total} * 8u > a.BytesLeft()) return truncated();
            mesh->adjacency = AllocArray<ColMeshAdjacency_t>(total);
            if (mesh->adjacency == nullptr) return Refuse(a, mesh, "no memory for the adjacency table");
            if (!a.Serialize(mesh->adjacency, total * 8u)) return truncated();
            for (std::uint32_t i = 0; i < total; ++i) {
                const ColMeshAdjacency_t& e = mesh->adjacency[i];
                // Neighbours are numbered across the whole mesh, so the limit is total and not the
                // count of one part.
                for (std::uint16_t n : e.edge)
                    if (n != kColMeshNone && n >= total)
                        return Refuse(a, mesh, "triangle %u has neighbour %u of %u", i, unsigned(n), total);
                if (e.slot >= kColMeshSlots) return Refuse(a, mesh, "triangle %u has slot %u", i, unsigned(e.slot));
            }
        }
    }
    if (v22) {
        // extraVector1 comes first in the file; WriteMesh keeps the same order.
        a.Serialize(&mesh->extraVector1, 16);
        a.Serialize(&mesh->extraVector0, 16);
    }
    if (a.HasError()) return truncated();
    // Links are set last, when the triangles are at their final addresses and the file has passed
    // the checks above.
    for (std::int32_t slot = 0; slot < kColMeshSlots; ++slot)
        if (mesh->parts[slot] != nullptr) LinkNodes(*mesh->parts[slot], links[slot]);
    mesh->totalTriangles = total;
    return true;
}

// Writes raw bytes of a record the archive does not change.
void Put(Serializeable_c& a, const void* data, std::uint32_t bytes) { a.Serialize(const_cast<void*>(data), bytes); }

std::int32_t IndexOf(const ColMeshNode_t* node, const ColMeshNode_t* nodes) {
    // Undoes LinkNodes. The node must lie in the given array, or the pointer difference means
    // nothing.
    return node == nullptr ? -1 : static_cast<std::int32_t>(node - nodes);
}

void WriteMesh(Serializeable_c& a, const ColMesh_t* mesh) {
    // The order and sizes here must mirror ReadMesh field for field. Write errors are not tested
    // along the way; ColMeshSave asks the archive at the end.
    a.Label("ColMesh_t");
    const std::uint32_t version = a.GetVersion();
    const bool v21 = version >= 0x20001u, v22 = version >= 0x20002u;
    std::uint32_t total = 0;
    std::int32_t partCount = 0;
    // The totals are counted from the parts, because ReadMesh refuses a file whose stated total
    // differs from their sum.
    for (const ColMeshPart_t* part : mesh->parts)
        if (part != nullptr) {
            total += static_cast<std::uint32_t>(part->triangleCount);
            ++partCount;
        }
    if (v21) Put(a, &total, 4);
    Put(a, &partCount, 4);
    // Filler for fields the node does not keep; it must be at least as long as the largest single
    // write from it, 60 bytes.
    static const std::uint8_t zeros[68] = {};
    for (std::int32_t slot = 0; slot < kColMeshSlots; ++slot) {
        const ColMeshPart_t* part = mesh->parts[slot];
        if (part == nullptr) continue;
        const std::int32_t head[4] = {slot, part->triangleCount, part->nodeCount, part->vertexCount};
        Put(a, head, 16);
        Put(a, part->triangles, static_cast<std::uint32_t>(part->triangleCount) * 8u);
        for (std::int32_t i = 0; i < part->nodeCount; ++i) {
            const ColMeshNode_t& n = part->nodes[i];
            Put(a, &n.plane, 16);
            Put(a, &n.sphere.centre, 12);
            Put(a, &n.sphere.radius, 4);
            const std::int32_t l[4] = {IndexOf(n.front, part->nodes), IndexOf(n.back, part->nodes),
                                       IndexOf(n.spanning, part->nodes),
                                       n.triangleList ? static_cast<std::int32_t>(n.triangleList - part->triangles) : -1};
            Put(a, l, 16);
            if (v22) {
                Put(a, zeros, 8);   // reserved
                Put(a, zeros, 60);  // oriented box: readers ignore it, the node keeps none
                Put(a, n.clipPlanes, 96);
            }
        }
        Put(a, part->vertices, static_cast<std::uint32_t>(part->vertexCount) * 12u);
    }
    if (v21) {
        const std::uint8_t hasAdjacency = mesh->adjacency != nullptr ? 1 : 0;
        Put(a, &hasAdjacency, 1);
        // The table must have one entry per triangle. After adding or removing triangles, run
        // ColMeshBuildAdjacency before saving.
        if (hasAdjacency) Put(a, mesh->adjacency, total * 8u);
    }
    if (v22) {
        Put(a, &mesh->extraVector1, 16);
        Put(a, &mesh->extraVector0, 16);
    }
}

// Corner positions of one triangle in single precision.
void Corners(const ColMeshPart_t& part, const ColMeshTri_t& t, float out[3][3]) {
    for (int j = 0; j < 3; ++j) {
        const ColMeshVertex_t v = part.Corner(t, j);
        out[j][0] = v.x;
        out[j][1] = v.y;
        out[j][2] = v.z;
    }
}

bool SamePoint(const float* p, const float* q) {
    const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    // Compares squared lengths, so points up to about 0.01 apart match: offsets of 0.005 on all
    // three axes give 0.000075 and match, 0.006 gives 0.000108 and does not.
    return dx * dx + dy * dy + dz * dz <= 0.0001f;
}

void BuildNodeBatches(const ColMeshPart_t& part, ColMeshNode_t& node) {
    // Old batches go first, so this can be run again after the part has changed.
    zv::freeAligned(node.batches);
    node.batches = nullptr;
    const std::int32_t n = node.TriangleCount();
    if (n == 0) return;
    // Rounds up to batches of eight: 17 triangles give 16 / 8 + 1 = 3 batches, the last with 17 -
    // 16 = 1 triangle.
    const std::int32_t count = (n - 1) / 8 + 1;
    node.batches = AllocArray<ColMeshBatch_t>(static_cast<std::size_t>(count));
    if (node.batches == nullptr) return;  // the allocator has reported it; queries skip the node
    for (std::int32_t b = 0; b < count; ++b) {
        ColMeshBatch_t& batch = node.batches[b];
        const ColMeshTri_t* tris = node.triangleList + b * 8;
        const std::int32_t k_end = b + 1 < count ? 8 : n - b * 8;
        // A corner or edge is skipped when an earlier triangle of the same
        // batch has it (either direction for edges); marks never carry from
        // one batch to the next.
        std::uint16_t seen[8][3];
        Vec4_t points[24];
        std::uint32_t vertexMask = 0, edgeMask = 0;
        for (std::int32_t k = 0; k < k_end; ++k) {
            const std::uint16_t v[3] = {tris[k].index0, tris[k].index1, tris[k].index2};
            const std::uint16_t e[3][2] = {{v[0], v[1]}, {v[1], v[2]}, {v[0], v[2]}};
            for (int j = 0; j < 3; ++j) {
                bool corner = false, edge = false;
                // Sharing is judged by vertex index, not position, so two vertices at the same
                // place count as different. Only entries below k are read, which is why seen needs
                // no clearing.
                for (std::int32_t q = 0; q < k; ++q) {
                    const std::uint16_t* s = seen[q];
                    corner |= s[0] == v[j] || s[1] == v[j] || s[2] == v[j];
                    const std::uint16_t se[3][2] = {{s[0], s[1]}, {s[1], s[2]}, {s[0], s[2]}};
                    for (const auto& pair : se)
                        edge |= (pair[0] == e[j][0] && pair[1] == e[j][1]) || (pair[0] == e[j][1] && pair[1] == e[j][0]);
                }
                // Bit 3 * k + j belongs to corner or edge j of triangle k. After triangle (0, 1,
                // 2), triangle (2, 1, 3) repeats corners 2 and 1 and the edge between them, so
                // vertexMask gets bits 3 and 4 and edgeMask bit 3.
                if (corner) vertexMask |= 1u << (3 * k + j);
                if (edge) edgeMask |= 1u << (3 * k + j);
                const ColMeshVertex_t p = part.vertices[v[j]];
                points[3 * k + j] = Vec4_t{p.x, p.y, p.z, 1.0f};
            }
            std::memcpy(seen[k], v, sizeof v);
        }
        platform::D3DXVECTOR3 centre{};
        float radius = 0.0f;
        // The stride is that of a Vec4_t, so x, y and z are read and w is stepped over. Three
        // points per triangle go in, repeats included.
        platform::D3DXComputeBoundingSphere(reinterpret_cast<const platform::D3DXVECTOR3*>(points),
                                            static_cast<platform::DWORD>(3 * k_end), sizeof(Vec4_t), &centre,
                                            &radius);
        batch.sphere.centre = Vec4_t{centre.x, centre.y, centre.z, 0.0f};
        batch.sphere.radius = radius;
        batch.vertexSkipMask = vertexMask;
        batch.edgeSkipMask = edgeMask;
    }
}

}  // namespace colmesh_file

using namespace colmesh_file;

ColMeshNode_t::ColMeshNode_t() : plane{0, 0, 0, 0}, clipPlanes{} { BoundSphere_Reset(&sphere); }

ColMesh_t::ColMesh_t() = default;

ColMesh_t::~ColMesh_t() {
    // A mesh without a name was not cached under one. The value is compared as well, because the
    // entry of this name may belong to another mesh, which must stay findable.
    if (name.Get()[0] != 0) {
        MeshCache_t::slot_s* slot = MeshCache().find(name.Get());
        if (slot != nullptr && slot->value == this) MeshCache().remove(name.Get());
    }
    ClearMesh(this);
}

void ColMeshPartFree(ColMeshPart_t* part) {
    if (part == nullptr) return;
    // The batches hang off the nodes and have to be freed before them. The triangles are left
    // alone, since they belong to the mesh's triangleBlock.
    for (std::int32_t i = 0; i < part->nodeCount; ++i) zv::freeAligned(part->nodes[i].batches);
    zv::freeAligned(part->nodes);
    zv::freeAligned(part->vertices);
    delete part;
}

Serializeable_c& ColMeshSerialize(Serializeable_c& archive, ColMesh_t* mesh) {
    // The result of ReadMesh is dropped; a caller learns of a failure from the archive's HasError.
    if (archive.IsReading())
        ReadMesh(archive, mesh);
    else
        WriteMesh(archive, mesh);
    return archive;
}

ColMesh_t* ColMeshLoad(const char* name) {
    // A null name asks for a new, empty mesh that is not cached; an empty name gives null, as does
    // a file that cannot be opened or is refused.
    if (name == nullptr) return new ColMesh_t;
    if (name[0] == 0) return nullptr;
    // Checked before the lookup, so that a name is not cut short when it is stored in the mesh.
    if (std::strlen(name) >= FixedString_c::kSize) {
        Warning("Collision mesh name '%s' is longer than %u characters.", name, FixedString_c::kSize - 1);
        return nullptr;
    }
    if (MeshCache_t::slot_s* slot = MeshCache().find(name); slot != nullptr && slot->value != nullptr) {
        // A cache hit adds a reference, so callers must release once per successful load, not once
        // per name.
        slot->value->AddRef();
        return slot->value;
    }
    File_c* file = FileOpenByName(name);
    if (file == nullptr) return nullptr;
    // The archive is given the file's own data pointer, so it is closed before the file.
    Readable_c archive(file->GetData(), file->GetSize(), file->GetName(), kColMeshVersion);
    ColMesh_t* mesh = nullptr;
    if (archive.Open()) {
        mesh = new ColMesh_t;
        ColMeshSerialize(archive, mesh);
        if (archive.HasError()) {
            // The refused mesh has no name yet, so its destructor leaves the cache alone.
            mesh->Release();
            mesh = nullptr;
        }
    }
    archive.Close();
    FileClose(file);
    if (mesh == nullptr) return nullptr;
    mesh->name.Set(name);
    for (const ColMeshPart_t* part : mesh->parts) {
        if (part == nullptr || part->nodeCount == 0) continue;
        // Just the first plane of each part's root node is tested, as a sign for the whole part.
        // The mesh is used all the same.
        const Vec4_t& p = part->nodes[0].clipPlanes[0];
        if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f && p.w == 0.0f)
            std::printf("warning: cms %s has no clip planes at nodes, needs to be re-exported\n", name);
    }
    std::fflush(stdout);
    // Done before the mesh is cached, so that a later cache hit finds its batches built.
    ColMeshBuildBatches(mesh);
    // A full table is no failure: the caller still gets the mesh, but the next load of this name
    // reads the file again. No reference is added for the cache.
    if (MeshCache().insert(mesh, mesh->name.Get()) != MeshCache_t::inserted)
        Warning("Collision mesh '%s' could not be cached (the table is full).", name);
    return mesh;
}

bool ColMeshSave(const ColMesh_t* mesh, const char* path) {
    Writeable_c archive(path, kColMeshVersion);
    if (!archive.Open()) return false;
    // The cast is needed because reading and writing share one entry; for an archive that writes,
    // the mesh goes to WriteMesh, which takes it as const.
    ColMeshSerialize(archive, const_cast<ColMesh_t*>(mesh));
    const bool ok = !archive.HasError();
    // Close stands first so that it runs even after a write error.
    return archive.Close() && ok;
}

bool ColMeshIsLoaded(const char* name) {
    const MeshCache_t::slot_s* slot = MeshCache().find(name);
    return slot != nullptr && slot->value != nullptr;
}

void ColMeshGetQueryStats(std::int32_t* nodes, std::int32_t* triangles) {
    // Either pointer may be null when that count is not wanted.
    if (nodes != nullptr) *nodes = g_queryNodes;
    if (triangles != nullptr) *triangles = g_queryTriangles;
}

void ColMeshSetQueryStats(std::int32_t nodes, std::int32_t triangles) {
    g_queryNodes = nodes;
    g_queryTriangles = triangles;
}

void ColMeshBuildBatches(ColMesh_t* mesh) {
    // Batches are derived from the triangles and vertices, so run this again after changing
    // either.
    for (const ColMeshPart_t* part : mesh->parts) {
        if (part == nullptr) continue;
        for (std::int32_t i = 0; i < part->nodeCount; ++i) BuildNodeBatches(*part, part->nodes[i]);
    }
}

std::int32_t ColMeshPartBase(const ColMesh_t* mesh, std::int32_t slot) {
    std::int32_t base = 0;
    // With 10 triangles in slot 0, none in slot 1 and 5 in slot 2, the bases of slots 1 and 2 are
    // both 10 and that of slot 3 is 15. A slot past the end gives the total.
    for (std::int32_t s = 0; s < slot && s < kColMeshSlots; ++s)
        if (mesh->parts[s] != nullptr) base += mesh->parts[s]->triangleCount;
    return base;
}

std::uint16_t ColMeshFindNeighbour(const ColMesh_t* mesh, std::int32_t own, const float a[3], const float b[3]) {
    // g numbers triangles across the parts and also advances past the one skipped as own. The
    // search goes by position, so it finds neighbours in other parts, which have their own vertex
    // arrays.
    std::int32_t g = 0;
    for (const ColMeshPart_t* part : mesh->parts) {
        if (part == nullptr) continue;
        for (std::int32_t i = 0; i < part->triangleCount; ++i, ++g) {
            if (g == own) continue;
            float c[3][3];
            Corners(*part, part->triangles[i], c);
            for (int e = 0; e < 3; ++e) {
                const float* p = c[e];
                const float* q = c[(e + 1) % 3];
                // Both directions are tried, as two triangles sharing an edge may run along it
                // either way. The first match wins when more than two meet there.
                if ((SamePoint(a, p) && SamePoint(b, q)) || (SamePoint(a, q) && SamePoint(b, p)))
                    return static_cast<std::uint16_t>(g);
            }
        }
    }
    return kColMeshNone;
}

void ColMeshBuildAdjacency(ColMesh_t* mesh) {
    std::uint32_t total = 0;
    for (const ColMeshPart_t* part : mesh->parts)
        if (part != nullptr) total += static_cast<std::uint32_t>(part->triangleCount);
    // The table is reused while its size still fits. With no triangles the allocation gives null
    // and the function ends there.
    if (mesh->adjacency == nullptr || total != mesh->totalTriangles) {
        zv::freeAligned(mesh->adjacency);
        mesh->adjacency = AllocArray<ColMeshAdjacency_t>(total);
        mesh->totalTriangles = total;
        if (mesh->adjacency == nullptr) return;
    }
    // Must count in the same order as ColMeshFindNeighbour, which uses it to skip the triangle
    // itself. Each triangle costs three searches of the whole mesh, so the time grows with the
    // square of the count.
    std::int32_t g = 0;
    for (std::int32_t slot = 0; slot < kColMeshSlots; ++slot) {
        const ColMeshPart_t* part = mesh->parts[slot];
        if (part == nullptr) continue;
        for (std::int32_t i = 0; i < part->triangleCount; ++i, ++g) {
            float c[3][3];
            Corners(*part, part->triangles[i], c);
            ColMeshAdjacency_t& e = mesh->adjacency[g];
            e.edge[0] = ColMeshFindNeighbour(mesh, g, c[0], c[1]);
            e.edge[1] = ColMeshFindNeighbour(mesh, g, c[1], c[2]);
            // Edge j runs from corner j to the next, so the last one closes the loop from corner 2
            // to corner 0.
            e.edge[2] = ColMeshFindNeighbour(mesh, g, c[2], c[0]);
            e.slot = static_cast<std::uint16_t>(slot);
        }
    }
}

void ColMeshCacheReleaseAll() {
    MeshCache_t& cache = MeshCache();
    for (std::uint32_t i = 0; i < MeshCache_t::slot_count; ++i) {
        MeshCache_t::slot_s& slot = cache.slot(i);
        ColMesh_t* mesh = slot.value;
        // The slot is emptied before the reference is dropped: should that destroy the mesh, its
        // destructor searches this same table and must not find the entry.
        slot = MeshCache_t::slot_s{nullptr, nullptr, 0, 0, 0};
        if (mesh != nullptr) mesh->ReleaseRef();
    }
}
