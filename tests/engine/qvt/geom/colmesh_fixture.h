// Collision meshes built in memory for tests and benchmarks: parts given as
// vertices, triangles and nodes, laid into one triangle block in slot order
// the way a loaded mesh holds them.
#pragma once

#include "engine/qvt/geom/colmesh.h"
#include "engine/zv/memory.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace colmesh_test {

inline Vec4_t P(float x, float y, float z) { return Vec4_t{x, y, z, 1.0f}; }  // a point
inline Vec4_t M(float x, float y, float z) { return Vec4_t{x, y, z, 0.0f}; }  // a move

// Links are indexes into the same part's nodes vector, with -1 for no child, so a spec can name a
// node that comes later. The links must form a tree, because SubtreeBox follows them without a
// check for loops.
struct NodeSpec {
    std::int32_t first = 0;  // first triangle of the node's list, -1 for none
    std::int32_t count = 0;  // triangles in the list
    std::int32_t front = -1, back = -1, spanning = -1;
    Vec4_t plane{0, 0, 0, 0};
};

// Triangles index this part's own vertices. The slot must be below kColMeshSlots and used by one
// spec, since MakeMesh stores a single part for a slot.
struct PartSpec {
    std::int32_t slot = 0;
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<std::uint16_t, 3>> triangles;
    // Empty: one root node holding every triangle.
    std::vector<NodeSpec> nodes;
};

// The box of every corner of a node's subtree.
inline void SubtreeBox(const ColMeshPart_t& part, const std::vector<NodeSpec>& nodes, std::int32_t i, BoundingBox_t* box) {
    // Emptied first, so the caller may pass an uninitialised box, and a subtree without triangles
    // comes back empty.
    BoundingBox_SetEmpty(box);
    const NodeSpec& ns = nodes[static_cast<std::size_t>(i)];
    // The test on first skips the list of a node that has none, while its children are still
    // visited below.
    for (std::int32_t k = 0; ns.first >= 0 && k < ns.count; ++k)
        for (int j = 0; j < 3; ++j) {
            const ColMeshVertex_t v = part.Corner(part.triangles[ns.first + k], j);
            BoundingBox_AddPoint(box, v.x, v.y, v.z);
        }
    for (std::int32_t child : {ns.front, ns.back, ns.spanning}) {
        if (child < 0) continue;
        BoundingBox_t sub;
        SubtreeBox(part, nodes, child, &sub);
        // A child without triangles has no extent and must not stretch its parent's box.
        if (!BoundingBox_IsEmpty(&sub)) BoundingBox_AddBox(box, &sub);
    }
}

// An empty box returns early and leaves the node's sphere and planes as they were constructed.
inline void SetBounds(ColMeshNode_t& n, const BoundingBox_t& box, bool withClipPlanes) {
    if (BoundingBox_IsEmpty(&box)) return;
    BoundSphere_FromBox(&n.sphere, &box);
    if (!withClipPlanes) return;
    const float mx[3] = {box.max.x, box.max.y, box.max.z};
    const float mn[3] = {box.min.x, box.min.y, box.min.z};
    // A point is inside when all six plane values are at most 0. For a box from 1 to 3 in x the
    // pair is x - 3 and 1 - x, which gives -1 and -1 at x = 2, and 1 and -3 at x = 4.
    for (int a = 0; a < 3; ++a) {
        Vec4_t pos{0, 0, 0, -mx[a]}, neg{0, 0, 0, mn[a]};
        (&pos.x)[a] = 1.0f;
        (&neg.x)[a] = -1.0f;
        // The order is +x, +y, +z, -x, -y, -z.
        n.clipPlanes[a] = pos;
        n.clipPlanes[a + 3] = neg;
    }
}

// Spheres around each node's subtree; clip planes zero unless withClipPlanes, then the six faces of the
// node's axis-aligned box (outward).
inline ColMesh_t* MakeMesh(const std::vector<PartSpec>& specs, bool withClipPlanes = false) {
    // The caller owns the returned mesh and gives it back with ReleaseRef.
    ColMesh_t* mesh = ColMeshLoad(nullptr);
    std::uint32_t total = 0;
    for (const PartSpec& s : specs) total += static_cast<std::uint32_t>(s.triangles.size());
    mesh->totalTriangles = total;
    mesh->triangleBlock = total ? static_cast<ColMeshTri_t*>(zv::allocAligned(16, total * sizeof(ColMeshTri_t))) : nullptr;
    std::uint32_t offset = 0;
    // Walking the slots outside and the specs inside puts the triangles in slot order whatever the
    // order of specs. Triangle numbers in query hits rely on this.
    for (std::int32_t slot = 0; slot < kColMeshSlots; ++slot) {
        for (const PartSpec& s : specs) {
            if (s.slot != slot) continue;
            auto* part = new ColMeshPart_t;
            mesh->parts[slot] = part;
            part->triangles = mesh->triangleBlock + offset;
            part->triangleCount = static_cast<std::int32_t>(s.triangles.size());
            offset += static_cast<std::uint32_t>(s.triangles.size());
            part->vertexCount = static_cast<std::int32_t>(s.vertices.size());
            // The spare vertex keeps the size above zero for a part without vertices.
            part->vertices = static_cast<ColMeshVertex_t*>(zv::allocAligned(16, (s.vertices.size() + 1) * 12));
            for (std::size_t i = 0; i < s.vertices.size(); ++i)
                part->vertices[i] = ColMeshVertex_t{s.vertices[i][0], s.vertices[i][1], s.vertices[i][2]};
            std::vector<NodeSpec> nodes = s.nodes;
            if (nodes.empty()) nodes.push_back(NodeSpec{0, static_cast<std::int32_t>(s.triangles.size())});
            for (std::size_t i = 0; i < s.triangles.size(); ++i)
                part->triangles[i] = ColMeshTri_t{s.triangles[i][0], s.triangles[i][1], s.triangles[i][2], 0};
            part->nodeCount = static_cast<std::int32_t>(nodes.size());
            part->nodes = static_cast<ColMeshNode_t*>(zv::allocAligned(16, nodes.size() * sizeof(ColMeshNode_t)));
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                ColMeshNode_t& n = *new (part->nodes + i) ColMeshNode_t;
                const NodeSpec& ns = nodes[i];
                n.plane = ns.plane;
                // The node array already has its full size, so a link to a node that is
                // constructed later in this loop is a valid address.
                auto link = [&](std::int32_t k) { return k < 0 ? nullptr : part->nodes + k; };
                n.front = link(ns.front);
                n.back = link(ns.back);
                n.spanning = link(ns.spanning);
                // Placed after the links, so a node without triangles keeps its children.
                if (ns.first < 0 || ns.count == 0) continue;
                n.triangleList = part->triangles + ns.first;
                // followCount tells how many triangles of the list come after this one: a list of
                // three gets 2, 1, 0, and 0 marks the last.
                for (std::int32_t k = 0; k < ns.count; ++k)
                    part->triangles[ns.first + k].followCount = static_cast<std::uint16_t>(ns.count - 1 - k);
            }
            // Bounds wait until the triangles and vertices are in place, because SubtreeBox reads
            // the corners through the part.
            std::vector<BoundingBox_t> boxes(nodes.size());
            for (std::size_t i = 0; i < nodes.size(); ++i) SubtreeBox(*part, nodes, static_cast<std::int32_t>(i), &boxes[i]);
            for (std::size_t i = 0; i < nodes.size(); ++i) SetBounds(part->nodes[i], boxes[i], withClipPlanes);
        }
    }
    return mesh;
}

}  // namespace colmesh_test
