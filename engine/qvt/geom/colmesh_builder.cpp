/*
 * Turns loose triangles into a collision part and puts that part into a mesh. AddTriangle welds
 * corners into a shared vertex list, then Build splits the triangles recursively into a temporary
 * tree, flattens it into arrays and fits a sphere and clip planes to each node. The finished part
 * still owns its triangle array: ColMeshAdoptPart moves those triangles into the mesh's block,
 * while ColMeshBuiltPartFree disposes of a part that no mesh took. Flattening shares two running
 * offsets in the generator, and the splitter weights are globals that all generators share.
 */
#include "engine/qvt/geom/colmesh_builder.h"

#include "engine/qvt/geom/principal_axes.h"
#include "engine/zv/memory.h"

#include "platform/d3d9_base/d3dx_math.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using platform::D3DXPLANE;
using platform::D3DXVECTOR3;
using platform::DWORD;

std::int32_t g_spanningWeight = 10;
std::int32_t g_coplanarWeight = 3;

// Squared, so corners closer than 0.01 units merge.
constexpr float kColMeshWeldDistanceSq = 0.0001f;
// A plain distance, since the planes tested here come normalised from D3DXPlaneFromPoints.
constexpr float kColMeshOnPlane = 0.0001f;
// Lists of up to 15 triangles stay whole in one node; 16 or more are split.
constexpr std::int32_t kColMeshLeafBelow = 16;

// Point classes against a plane, ORed over a triangle's corners.
constexpr std::int32_t kBehind = 1;
constexpr std::int32_t kOnPlane = 2;
constexpr std::int32_t kInFront = 4;

std::int32_t ColMeshPointClass(const Vec4_t& plane, float x, float y, float z) {
    const float d = plane.x * x + plane.y * y + plane.z * z + plane.w;
    if (std::fabs(d) < kColMeshOnPlane) return kOnPlane;
    return d < 0.0f ? kBehind : kInFront;
}

// Raw storage with no constructors run, so nodes need placement new afterwards. The 16-byte
// alignment is what the alignas(16) node type requires. Callers check for null.
template <class T>
T* ColMeshBuilderAlloc(std::size_t count) {
    return static_cast<T*>(zv::allocAligned(16, count * sizeof(T)));
}

// The corners of every triangle of a flattened subtree: own list, back
// subtree, front subtree, then the same down the chain of spanning children.
void ColMeshGatherCorners(const ColMeshPart_t& part, const ColMeshNode_t* node, std::vector<Vec4_t>& points) {
    for (; node != nullptr; node = node->spanning) {
        for (std::int32_t k = 0; k < node->TriangleCount(); ++k)
            for (int j = 0; j < 3; ++j) {
                const ColMeshVertex_t v = part.Corner(node->triangleList[k], j);
                points.push_back(Vec4_t{v.x, v.y, v.z, 1.0f});
            }
        ColMeshGatherCorners(part, node->back, points);
        ColMeshGatherCorners(part, node->front, points);
    }
}

// Sphere and clip planes of one node from its subtree's corners.
void ColMeshFitNode(const ColMeshPart_t& part, ColMeshNode_t& node, std::vector<Vec4_t>& points) {
    points.clear();
    ColMeshGatherCorners(part, &node, points);
    D3DXVECTOR3 centre{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    // The stride of a whole Vec4_t makes the call step over each point's w.
    platform::D3DXComputeBoundingSphere(reinterpret_cast<const D3DXVECTOR3*>(points.data()),
                              static_cast<DWORD>(points.size()), sizeof(Vec4_t), &centre, &radius);
    node.sphere.centre = Vec4_t{centre.x, centre.y, centre.z, 0.0f};
    node.sphere.radius = radius;

    OrientedBox_t box{};
    OrientedBox_FitPoints(points.data(), static_cast<std::int32_t>(points.size()), &box);
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < 3; ++i) {
            // Side 0 fills planes 0..2 along the axes, side 1 planes 3..5 against them. With
            // centre 0 and half extent 2 on the x axis this gives (1, 0, 0, -2) and (-1, 0, 0,
            // -2), so a point at x = 1 yields -1 and -3: negative on both means inside.
            const double sign = side == 0 ? 1.0 : -1.0;
            const double ax = box.axis[i][0] * sign, ay = box.axis[i][1] * sign, az = box.axis[i][2] * sign;
            const double length = std::sqrt(ax * ax + ay * ay + az * az);
            const float n[3] = {static_cast<float>(ax / length), static_cast<float>(ay / length),
                                static_cast<float>(az / length)};
            // A point on the face: the half extent is measured along the unit normal, not along
            // the axis as stored.
            const float q[3] = {box.centre[0] + box.half[i] * n[0], box.centre[1] + box.half[i] * n[1],
                                box.centre[2] + box.half[i] * n[2]};
            // Rounding the double result to float can leave the length slightly off 1, so the
            // normal is normalised again before d is derived from it.
            const float again = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            const float m[3] = {n[0] / again, n[1] / again, n[2] / again};
            node.clipPlanes[side * 3 + i] = Vec4_t{m[0], m[1], m[2], -(q[0] * m[0] + q[1] * m[1] + q[2] * m[2])};
        }
}

}  // namespace

// A node of the build tree: its plane, its own triangles (the fourth word
// already the count that follows) and its children.
struct ColMeshGenerator_c::Node_t {
    Vec4_t plane{0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<ColMeshTri_t> own;
    std::unique_ptr<Node_t> spanning, back, front;

    // Nodes in this subtree including itself; Build sizes the flat node array with it, and Flatten
    // uses exactly that many.
    std::int32_t Count() const {
        return 1 + (spanning ? spanning->Count() : 0) + (back ? back->Count() : 0) + (front ? front->Count() : 0);
    }
};

ColMeshGenerator_c::ColMeshGenerator_c() = default;

ColMeshGenerator_c::~ColMeshGenerator_c() { Reset(); }

// Takes effect for every generator's next Build, as the weight is not stored per instance. Returns
// the new value.
std::int32_t ColMeshGenerator_c::SetSpanningWeight(std::int32_t weight) { return g_spanningWeight = weight; }
std::int32_t ColMeshGenerator_c::SetCoplanarWeight(std::int32_t weight) { return g_coplanarWeight = weight; }

// Swapping with empty vectors releases their storage, which clear() would keep. part_ is left
// alone: a built part holds copies and does not depend on these vectors.
void ColMeshGenerator_c::Reset() {
    std::vector<Vec4_t>().swap(vertices_);
    std::vector<ColMeshTri_t>().swap(triangles_);
    root_.reset();
    triangleOffset_ = 0;
    nodeIndex_ = 0;
    tooManyVertices_ = false;
}

// Returns the first stored vertex within the weld distance, not the nearest, so the result depends
// on insertion order. With a vertex at x = 0, a new one at x = 0.009 reuses it (0.000081), while x
// = 0.011 is added (0.000121). The search is linear in the number of vertices.
std::uint16_t ColMeshGenerator_c::AddVertex(Vec4_t p) {
    for (std::size_t i = 0; i < vertices_.size(); ++i) {
        const float dx = vertices_[i].x - p.x, dy = vertices_[i].y - p.y, dz = vertices_[i].z - p.z;
        if (dx * dx + dy * dy + dz * dz < kColMeshWeldDistanceSq) return static_cast<std::uint16_t>(i);
    }
    if (vertices_.size() >= static_cast<std::size_t>(kColMeshMaxVertices)) {
        // Index 65535 is the last that fits in u16. The flag stays set until Reset and makes Build
        // return null; the 0 returned is never used, because AddTriangle stops on the flag.
        tooManyVertices_ = true;
        return 0;
    }
    // Grows as the file's arrays do: 1024 first, then doubling.
    if (vertices_.size() == vertices_.capacity()) vertices_.reserve(vertices_.empty() ? 1024 : vertices_.size() * 2);
    vertices_.push_back(p);
    return static_cast<std::uint16_t>(vertices_.size() - 1);
}

void ColMeshGenerator_c::AddTriangle(Vec4_t a, Vec4_t b, Vec4_t c) {
    const std::uint16_t i = AddVertex(a), j = AddVertex(b), k = AddVertex(c);
    if (tooManyVertices_) return;
    // Welding can collapse a thin triangle onto two or fewer vertices; it is dropped here.
    // Vertices it added stay in the list.
    if (i == j || j == k || i == k) return;
    for (const ColMeshTri_t& t : triangles_) {
        // Matches the three rotations with the same winding: after (4, 7, 9), both (7, 9, 4) and
        // (9, 4, 7) are duplicates, but (4, 9, 7) faces the other way and is kept.
        if ((t.index0 == i && t.index1 == j && t.index2 == k) || (t.index0 == j && t.index1 == k && t.index2 == i) ||
            (t.index0 == k && t.index1 == i && t.index2 == j))
            return;
    }
    if (triangles_.size() == triangles_.capacity())
        triangles_.reserve(triangles_.empty() ? 1024 : triangles_.size() * 2);
    // The followCount of 1 is a placeholder; BuildNode sets the real one once the triangle's node
    // is known.
    triangles_.push_back(ColMeshTri_t{i, j, k, 1});
}

Vec4_t ColMeshGenerator_c::PlaneOf(std::int32_t triangle) const {
    const ColMeshTri_t& t = triangles_[static_cast<std::size_t>(triangle)];
    const Vec4_t& a = vertices_[t.index0];
    const Vec4_t& b = vertices_[t.index1];
    const Vec4_t& c = vertices_[t.index2];
    const D3DXVECTOR3 p0{a.x, a.y, a.z}, p1{b.x, b.y, b.z}, p2{c.x, c.y, c.z};
    D3DXPLANE plane;
    platform::D3DXPlaneFromPoints(&plane, &p0, &p1, &p2);
    return Vec4_t{plane.a, plane.b, plane.c, plane.d};
}

// ORs the classes of the three corners. A result of 5 or 7 crosses the plane, 4 or 6 lies in
// front, 1 or 3 behind, and 2 alone is coplanar, so corners touching the plane do not make a
// triangle spanning.
std::int32_t ColMeshGenerator_c::ClassOf(std::int32_t triangle, const Vec4_t& plane) const {
    const ColMeshTri_t& t = triangles_[static_cast<std::size_t>(triangle)];
    std::int32_t bits = 0;
    for (const std::uint16_t index : {t.index0, t.index1, t.index2}) {
        const Vec4_t& v = vertices_[index];
        bits |= ColMeshPointClass(plane, v.x, v.y, v.z);
    }
    return bits;
}

// Tries the plane of every triangle in the list against all the others, so the cost grows with the
// square of the list length. Lowest score wins, and on a tie the earlier candidate stays.
ColMeshGenerator_c::Splitter_t ColMeshGenerator_c::ChooseSplitter(const std::vector<std::int32_t>& list) const {
    const auto n = static_cast<std::int32_t>(list.size());
    Splitter_t best;
    bool chosen = false;
    for (std::int32_t c = 0; c < n; ++c) {
        const Vec4_t plane = PlaneOf(list[static_cast<std::size_t>(c)]);
        Splitter_t s;
        s.position = c;
        for (std::int32_t o = 0; o < n; ++o) {
            if (o == c) continue;
            const std::int32_t bits = ClassOf(list[static_cast<std::size_t>(o)], plane);
            if ((bits & kBehind) && (bits & kInFront))
                ++s.spanning;
            else if (bits & kBehind)
                ++s.behind;
            else if (bits & kInFront)
                ++s.front;
        }
        // Includes the candidate itself, which the loop skipped, so it is at least 1.
        const std::int32_t coplanar = n - s.behind - s.front - s.spanning;
        // Rewards balance and coplanar triangles, and punishes crossing ones. With the default
        // weights, 20 triangles with 10 in front, 5 behind, 2 spanning and 3 coplanar score 5 + 20
        // - 9 = 16.
        s.score = std::abs(s.front - s.behind) + g_spanningWeight * s.spanning - g_coplanarWeight * coplanar;
        if (!chosen || s.score < best.score) {
            best = s;
            chosen = true;
        }
    }
    return best;
}

// Needs a non-empty list, since the splitter is read from it; the recursive calls are guarded for
// that. Each triangle ends up in exactly one node.
std::unique_ptr<ColMeshGenerator_c::Node_t> ColMeshGenerator_c::BuildNode(std::vector<std::int32_t> list) {
    const Splitter_t splitter = ChooseSplitter(list);
    auto node = std::make_unique<Node_t>();
    const std::int32_t splitterTriangle = list[static_cast<std::size_t>(splitter.position)];
    node->plane = PlaneOf(splitterTriangle);
    std::vector<std::int32_t> own;
    // A leaf keeps all its triangles whatever their side, yet still carries the best splitter's
    // plane.
    if (list.size() < static_cast<std::size_t>(kColMeshLeafBelow)) {
        own = std::move(list);
    } else {
        std::vector<std::int32_t> spanning, back, front;
        for (const std::int32_t t : list) {
            // The splitter is forced onto its own plane, because rounding could class its corners
            // off it. This keeps at least one triangle here, so every child list is shorter than
            // its parent's and the recursion ends.
            const std::int32_t bits = t == splitterTriangle ? kOnPlane : ClassOf(t, node->plane);
            if ((bits & kBehind) && (bits & kInFront))
                spanning.push_back(t);
            else if (bits & kBehind)
                back.push_back(t);
            else if (bits & kInFront)
                front.push_back(t);
            else
                own.push_back(t);
        }
        // Frees this level's index list before descending, so that deep trees do not hold every
        // ancestor's list.
        std::vector<std::int32_t>().swap(list);
        if (!spanning.empty()) node->spanning = BuildNode(std::move(spanning));
        if (!back.empty()) node->back = BuildNode(std::move(back));
        if (!front.empty()) node->front = BuildNode(std::move(front));
    }
    const auto length = static_cast<std::int32_t>(own.size());
    node->own.reserve(own.size());
    for (std::int32_t k = 0; k < length; ++k) {
        ColMeshTri_t& t = triangles_[static_cast<std::size_t>(own[static_cast<std::size_t>(k)])];
        // Counts down to 0 at the end of the list: three triangles get 2, 1, 0. Build's limit of
        // 0xFFFF triangles keeps the first value within u16.
        t.followCount = static_cast<std::uint16_t>(length - 1 - k);
        node->own.push_back(t);
    }
    return node;
}

// Copies the tree in the order node, spanning, back, front. A node takes its slot before its
// children do, which puts the root at index 0, and its own triangles stay contiguous as
// followCount requires. part_ must be set and both offsets zeroed beforehand.
ColMeshNode_t* ColMeshGenerator_c::Flatten(const Node_t& node) {
    ColMeshNode_t* out = part_->nodes + nodeIndex_++;
    out->plane = node.plane;
    BoundSphere_Zero(&out->sphere);
    if (!node.own.empty()) {
        out->triangleList = part_->triangles + triangleOffset_;
        std::memcpy(out->triangleList, node.own.data(), node.own.size() * sizeof(ColMeshTri_t));
        triangleOffset_ += static_cast<std::int32_t>(node.own.size());
    }
    out->spanning = node.spanning ? Flatten(*node.spanning) : nullptr;
    out->back = node.back ? Flatten(*node.back) : nullptr;
    out->front = node.front ? Flatten(*node.front) : nullptr;
    return out;
}

ColMeshPart_t* ColMeshGenerator_c::Build() {
    // Once a part is built, further calls return that same part, and triangles added since are not
    // in it.
    if (part_ != nullptr) return part_;
    if (triangles_.empty() || vertices_.empty() || tooManyVertices_) return nullptr;
    if (triangles_.size() > kColMeshMaxTriangles) return nullptr;  // a mesh indexes at most 0xFFFF

    std::vector<std::int32_t> all(triangles_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int32_t>(i);
    root_ = BuildNode(std::move(all));

    auto part = std::make_unique<ColMeshPart_t>();
    part->nodeCount = root_->Count();
    part->triangleCount = static_cast<std::int32_t>(triangles_.size());
    part->vertexCount = static_cast<std::int32_t>(vertices_.size());
    part->nodes = ColMeshBuilderAlloc<ColMeshNode_t>(static_cast<std::size_t>(part->nodeCount));
    part->triangles = ColMeshBuilderAlloc<ColMeshTri_t>(triangles_.size());
    part->vertices = ColMeshBuilderAlloc<ColMeshVertex_t>(vertices_.size() + 1);  // one spare, never read
    if (part->nodes == nullptr || part->triangles == nullptr || part->vertices == nullptr) {
        // The unique_ptr deletes only the record; its arrays are raw pointers and are released by
        // hand.
        zv::freeAligned(part->nodes);
        zv::freeAligned(part->triangles);
        zv::freeAligned(part->vertices);
        root_.reset();
        return nullptr;
    }
    // The storage is raw, so the constructors must run before Flatten assigns to the nodes.
    for (std::int32_t i = 0; i < part->nodeCount; ++i) new (part->nodes + i) ColMeshNode_t;
    for (std::size_t i = 0; i < vertices_.size(); ++i)
        part->vertices[i] = ColMeshVertex_t{vertices_[i].x, vertices_[i].y, vertices_[i].z};
    part->vertices[vertices_.size()] = ColMeshVertex_t{0.0f, 0.0f, 0.0f};

    part_ = part.release();
    nodeIndex_ = 0;
    triangleOffset_ = 0;
    Flatten(*root_);

    std::vector<Vec4_t> scratch;
    // The root gathers every triangle, three corners each, so this capacity suffices for all nodes
    // without regrowth.
    scratch.reserve(triangles_.size() * 3);
    // Runs only after Flatten has finished, because each fit walks the node's children and
    // triangle lists.
    for (std::int32_t i = 0; i < part_->nodeCount; ++i) ColMeshFitNode(*part_, part_->nodes[i], scratch);
    return part_;
}

// Puts a built part into a slot, replacing any part there. On true the mesh owns the part; on
// false the mesh is unchanged and the part remains the caller's. Everything that can refuse comes
// before the first change.
bool ColMeshAdoptPart(ColMesh_t* mesh, std::int32_t slot, ColMeshPart_t* part) {
    if (mesh == nullptr || part == nullptr || slot < 0 || slot >= kColMeshSlots) return false;
    if (mesh->parts[slot] == part) return true;  // adopted already
    std::uint64_t total = static_cast<std::uint64_t>(part->triangleCount);
    for (std::int32_t s = 0; s < kColMeshSlots; ++s)
        if (s != slot && mesh->parts[s] != nullptr) total += static_cast<std::uint64_t>(mesh->parts[s]->triangleCount);
    // With 65535 triangles the highest index is 65534, so 0xFFFF stays free to mean none.
    if (total > kColMeshMaxTriangles) return false;

    ColMeshTri_t* block = total != 0 ? ColMeshBuilderAlloc<ColMeshTri_t>(static_cast<std::size_t>(total)) : nullptr;
    if (total != 0 && block == nullptr) return false;
    // Remembered because the loop below repoints part->triangles into the new block, and the old
    // array still has to be freed.
    ColMeshTri_t* const adopted = part->triangles;
    ColMeshPartFree(mesh->parts[slot]);
    mesh->parts[slot] = part;
    // Every part's triangles move into the new block, in slot order, and its
    // nodes' lists follow them.
    std::uint32_t at = 0;
    for (ColMeshPart_t* p : mesh->parts) {
        if (p == nullptr) continue;
        ColMeshTri_t* moved = block + at;
        if (p->triangleCount != 0) std::memcpy(moved, p->triangles, std::size_t(p->triangleCount) * sizeof(ColMeshTri_t));
        for (std::int32_t i = 0; i < p->nodeCount; ++i)
            if (p->nodes[i].triangleList != nullptr)
                p->nodes[i].triangleList = moved + (p->nodes[i].triangleList - p->triangles);
        p->triangles = moved;
        at += static_cast<std::uint32_t>(p->triangleCount);
    }
    // The old arrays are freed only now, since the loop copies from them.
    zv::freeAligned(adopted);
    zv::freeAligned(mesh->triangleBlock);
    mesh->triangleBlock = block;
    mesh->totalTriangles = at;
    // The table is keyed by mesh-wide index, and a new part shifts the indices of all later slots.
    // ColMeshBuildAdjacency has to run again before neighbours are needed.
    zv::freeAligned(mesh->adjacency);
    mesh->adjacency = nullptr;
    return true;
}

// For a part that was never adopted, whose triangle array is its own. After adoption its triangles
// point into the mesh's block, so this must not be called on it.
void ColMeshBuiltPartFree(ColMeshPart_t* part) {
    if (part == nullptr) return;
    zv::freeAligned(part->triangles);
    ColMeshPartFree(part);
}
