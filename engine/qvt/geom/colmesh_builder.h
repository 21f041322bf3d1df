// The export side of collision meshes: `ColMeshGenerator_c` turns a triangle
// soup into one collision part in exactly the form the loader reads. Corners
// closer than 0.01 weld into one vertex; triangles with two welded corners
// and repeats of a triangle (in any rotation of its corners; the reversed
// order is another triangle) are dropped. The tree splits by the triangle
// plane that best balances the triangles in front and behind, avoids
// splitting others and gathers coplanar ones; lists below sixteen triangles
// stay leaves. Every node gets the bounding sphere and the six clip planes of
// the oriented box of its subtree's corners.
//
// Building is quadratic in the triangles of a node: it serves tools and
// tests, never the running game.
#pragma once

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/records.h"

#include <cstdint>
#include <memory>
#include <vector>

class ColMeshGenerator_c {
public:
    ColMeshGenerator_c();
    virtual ~ColMeshGenerator_c();
    ColMeshGenerator_c(const ColMeshGenerator_c&) = delete;
    ColMeshGenerator_c& operator=(const ColMeshGenerator_c&) = delete;

    void AddTriangle(Vec4_t a, Vec4_t b, Vec4_t c);
    // The index of the welded vertex. A 65537th distinct vertex cannot be
    // indexed: it is not kept, 0 is answered and the generator refuses to
    // build (TooManyVertices).
    std::uint16_t AddVertex(Vec4_t p);
    // Builds the part once; later calls answer the same part. Null without
    // triangles, with too many vertices, or with more triangles than a mesh
    // can index. The caller takes the part over (ColMeshAdoptPart).
    ColMeshPart_t* Build();
    // Frees the vertices, triangles and the build tree; the part pointer stays.
    void Reset();

    bool TooManyVertices() const { return tooManyVertices_; }
    std::int32_t VertexCount() const { return static_cast<std::int32_t>(vertices_.size()); }
    std::int32_t TriangleCount() const { return static_cast<std::int32_t>(triangles_.size()); }
    const Vec4_t* Vertices() const { return vertices_.data(); }
    const ColMeshTri_t* Triangles() const { return triangles_.data(); }

    // The weights of the splitter score, shared by every generator (defaults
    // 10 and 3); each answers the value set.
    static std::int32_t SetSpanningWeight(std::int32_t weight);
    static std::int32_t SetCoplanarWeight(std::int32_t weight);

    struct Node_t;
    struct Splitter_t {
        std::int32_t position = 0;  // in the list
        std::int32_t behind = 0, front = 0, spanning = 0;
        std::int32_t score = 0;
    };
    // The best splitter of a list of triangle indices (n >= 1).
    Splitter_t ChooseSplitter(const std::vector<std::int32_t>& list) const;

private:
    std::unique_ptr<Node_t> BuildNode(std::vector<std::int32_t> list);
    ColMeshNode_t* Flatten(const Node_t& node);
    Vec4_t PlaneOf(std::int32_t triangle) const;
    std::int32_t ClassOf(std::int32_t triangle, const Vec4_t& plane) const;

    std::vector<Vec4_t> vertices_;
    std::vector<ColMeshTri_t> triangles_;
    ColMeshPart_t* part_ = nullptr;
    std::unique_ptr<Node_t> root_;
    std::int32_t triangleOffset_ = 0;
    std::int32_t nodeIndex_ = 0;
    bool tooManyVertices_ = false;
};

// Puts a part the generator built into a mesh slot: the mesh takes it over,
// its triangles move into the mesh's triangle block (the part's own array is
// freed), a part already in the slot is freed, and the adjacency table, whose
// indices no longer hold, is dropped (ColMeshBuildAdjacency makes it again).
// False, with nothing changed and the part still the caller's, for a slot
// outside 0..6 or when the mesh would hold more triangles than it can index.
bool ColMeshAdoptPart(ColMesh_t* mesh, std::int32_t slot, ColMeshPart_t* part);
// Frees a built part that was never adopted.
void ColMeshBuiltPartFree(ColMeshPart_t* part);
