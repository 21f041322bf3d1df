/*
 * Answers ray, moving-sphere, box and sphere-push queries against a collision mesh, and holds the
 * plane tests they are built on. A mesh query loops over the selected slots and hands each part to
 * one tree walk, giving it three callbacks: reject a subtree, classify the query against a split
 * plane, and test a node's own triangles. The callbacks share the query's locals by reference, so
 * a ray or sweep that hits something shortens itself and the rest of the walk, later parts
 * included, prunes against the shorter reach. All walks use one static stack, and node and test
 * counts add up over the parts of a query.
 */
#include "engine/qvt/geom/colmesh_queries.h"

#include "engine/qvt/geom/overlap.h"
#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/geom/swept_sphere.h"
#include "engine/qvt/geom/vec.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace geom;

namespace colmesh_query_impl {

// The w of p is not read; the point is taken to have w = 1, so centres and sums of vectors can be
// passed whatever their w holds.
float PlaneDistance(const Vec4_t& plane, const Vec4_t& p) { return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w; }

// The band is tested before the sign, so a distance of -0.00005 is on the plane, not behind it.
// Each class is a single bit, which lets callers OR the classes of several points.
std::uint32_t PointClass(float d) {
    if (std::fabs(d) < 0.0001f) return kPlaneOn;
    return d < 0.0f ? kPlaneBehind : kPlaneFront;
}

// Classifies a whole sweep: 7 when the centre crosses the plane or either end is nearer than r,
// otherwise the one side the sweep keeps to. With r = 1, distances 5 and -3 give 7, while 5 and 2
// give front.
std::uint32_t SweepClass(const Vec4_t& plane, const Vec4_t& c, float r, const Vec4_t& move) {
    const float d0 = PlaneDistance(plane, c), d1 = PlaneDistance(plane, Add(c, move));
    if ((d0 < 0.0f && d1 > 0.0f) || (d0 > 0.0f && d1 < 0.0f) || std::fabs(d0) < r || std::fabs(d1) < r) return 7;
    return d0 < 0.0f ? kPlaneBehind : kPlaneFront;
}

// The comparison is strict, so a sphere that just touches the plane counts as lying on one side of
// it.
std::uint32_t SphereClass(const Vec4_t& plane, const Vec4_t& c, float r) {
    const float t = PlaneDistance(plane, c);
    if (std::fabs(t) < r) return 7;
    return t > 0.0f ? kPlaneFront : kPlaneBehind;
}

// Both ends must be outside the same plane: then everything between them is too. Ends outside two
// different planes prove nothing, since the path may still cut through the box, so that case is
// kept.
bool SweptOutside(const Vec4_t planes[6], const Vec4_t& c, float r, const Vec4_t& move) {
    const Vec4_t end = Add(c, move);
    for (int k = 0; k < 6; ++k)
        if (PlaneDistance(planes[k], c) - r > 0.0f && PlaneDistance(planes[k], end) - r > 0.0f) return true;
    return false;
}

// D from the moving sphere's centre to the still one's; L = 3 R^2.
bool PairRejects(const Vec4_t& d, const Vec4_t& m, float l) {
    // dm is the offset left after the full move. If either end is already within the limit there
    // is nothing to reject.
    const Vec4_t dm = Sub(d, m);
    if (LengthSq(d) <= l || LengthSq(dm) <= l) return false;
    // Three ways to stay clear: the move leads away from the still sphere, the still sphere is
    // still ahead when the move ends, or the line of motion passes too far to the side (the
    // squared cross product is the squared side distance times the squared move length). With d =
    // (10,0,0), m = (4,0,0) and l = 3, dm is (6,0,0) and the second case rejects. A zero move
    // fails all three and is not rejected.
    return Dot(d, m) < 0.0f || Dot(dm, m) > 0.0f || LengthSq(Cross(d, m)) > LengthSq(m) * l;
}

// Looks only at the first plane of the root: all zero there means that the whole part is culled by
// node spheres instead.
bool HasClipPlanes(const ColMeshPart_t& part) {
    if (part.nodeCount < 1) return false;  // a part without a tree has nothing to test
    const Vec4_t& p = part.nodes[0].clipPlanes[0];
    return p.x != 0.0f || p.y != 0.0f || p.z != 0.0f || p.w != 0.0f;
}

Vec4_t CornerPoint(const ColMeshPart_t& part, const ColMeshTri_t& t, int j) {
    const ColMeshVertex_t v = part.Corner(t, j);
    return Vec4_t{v.x, v.y, v.z, 1.0f};
}

Triangle_t TriangleOf(const ColMeshPart_t& part, const ColMeshTri_t& t) {
    return Triangle_t{CornerPoint(part, t, 0), CornerPoint(part, t, 1), CornerPoint(part, t, 2)};
}

// The descent stack, kept between queries so that a query allocates nothing
// once it has grown to the deepest tree met.
std::vector<const ColMeshNode_t*>& DescentStack() {
    // The stack is built on the first call and then shared by every walk, which is one reason why
    // queries must not run on two threads at once.
    static std::vector<const ColMeshNode_t*> stack = [] {
        std::vector<const ColMeshNode_t*> s;
        s.reserve(256);
        return s;
    }();
    return stack;
}

// Walks a part's tree in the order: the node's own triangles, the back
// subtree, the front subtree, the spanning subtree. Interior nodes are
// classified (and counted); a leaf tests its triangles only. True when any
// visited node's triangles reported.
template <class Reject, class Classify, class Triangles>
bool WalkPart(const ColMeshPart_t& part, std::int32_t& nodes, Reject reject, Classify classify, Triangles triangles) {
    if (part.nodeCount < 1) return false;
    std::vector<const ColMeshNode_t*>& stack = DescentStack();
    // The walk pops only what it pushed above this mark. The loop has no early exit, so the stack
    // is back at this size when it ends; leaving from inside would strand nodes in the shared
    // stack.
    const std::size_t base = stack.size();
    stack.push_back(part.nodes);
    bool any = false;
    while (stack.size() > base) {
        const ColMeshNode_t* n = stack.back();
        stack.pop_back();
        // Rejection is decided when a node is popped, not when it is pushed, so it sees any
        // shortening made by triangles tested in between. Rejected nodes are not counted.
        if (reject(*n)) continue;
        bool own = true;
        if (n->front != nullptr || n->back != nullptr || n->spanning != nullptr) {
            ++nodes;
            const std::uint32_t side = classify(*n);
            // A pure side goes down that side only and a pure on-plane class down neither. Any
            // mix, such as 3, 5 or 7, goes down both.
            const bool back = side == kPlaneBehind || (side != kPlaneFront && side != kPlaneOn);
            const bool front = side == kPlaneFront || (side != kPlaneBehind && side != kPlaneOn);
            // The node's own triangles are taken to lie in its split plane, so a query wholly to
            // one side cannot reach them. A leaf skips this and keeps own true.
            own = side != kPlaneBehind && side != kPlaneFront;
            // Pushed in reverse of the visiting order, because the last one pushed is popped
            // first. The spanning subtree is visited whatever the side, as its triangles reach
            // across the plane.
            if (n->spanning != nullptr) stack.push_back(n->spanning);
            if (front && n->front != nullptr) stack.push_back(n->front);
            if (back && n->back != nullptr) stack.push_back(n->back);
        }
        // A report does not end the walk: a later node may hold a nearer contact.
        if (own && n->triangleList != nullptr && triangles(*n)) any = true;
    }
    return any;
}

// The shift binds tighter than the mask, so this reads bit slot of mask. A selected but empty slot
// is passed over.
bool Selected(std::uint32_t mask, std::int32_t slot, const ColMesh_t* mesh) {
    return (mask >> slot & 1u) != 0 && mesh->parts[slot] != nullptr;
}

}  // namespace colmesh_query_impl

using namespace colmesh_query_impl;

bool ColMeshIntersectRay(ColMeshHit_t* out, const Ray_t* ray, const ColMesh_t* mesh, std::uint32_t partMask,
                         float length) {
    const Vec4_t start = ray->origin;
    // end moves closer with each hit. The callbacks hold it by reference, so culling, side choice
    // and triangle tests all work on the shortened segment.
    Vec4_t end = Add(ray->origin, Scale(ray->direction, length));
    out->contact.point = end;
    out->triangle = kColMeshNone;
    std::int32_t nodes = 0, tests = 0;
    bool hit = false;
    for (std::int32_t slot = 0; slot < kColMeshSlots; ++slot) {
        if (!Selected(partMask, slot, mesh)) continue;
        const ColMeshPart_t& part = *mesh->parts[slot];
        const bool clip = HasClipPlanes(part);
        const std::int32_t base = ColMeshPartBase(mesh, slot);
        // The non-short-circuit |= matters: with || the walk of later parts would be skipped after
        // the first hit, and a nearer triangle there would be missed.
        hit |= WalkPart(
            part, nodes,
            [&](const ColMeshNode_t& n) {
                // The sphere fallback tests the ray itself rather than the shortened segment, so
                // earlier hits prune nothing in a part without clip planes.
                return clip ? ClipPlanes_SegmentOutside(n.clipPlanes, &start, &end)
                            : Ray_SphereDistance(&n.sphere, ray) == -1.0f;
            },
            [&](const ColMeshNode_t& n) { return Plane_ClassifySegment(&n.plane, &start, &end); },
            [&](const ColMeshNode_t& n) {
                bool found = false;
                const std::int32_t count = n.TriangleCount();
                for (std::int32_t k = 0; k < count; ++k) {
                    ++tests;
                    const Triangle_t t = TriangleOf(part, n.triangleList[k]);
                    Contact_t c;
                    if (!Segment_TriangleContact(&c, start, end, &t, nullptr)) continue;
                    // Later triangles can now only report contacts up to this point, so the last
                    // one written is the nearest. A ray of length 10 that hits at 6 goes on as a
                    // segment of length 6.
                    end = c.point;
                    out->contact = c;
                    // The node's list points into the part's triangle array, so the pointer
                    // difference is its offset there. With base 100, a list starting at 20 and k =
                    // 3, the index is 123.
                    out->triangle = static_cast<std::uint16_t>(base + (n.triangleList - part.triangles) + k);
                    found = true;
                }
                return found;
            });
    }
    // Stored with or without a hit, unlike in the other three queries, which leave the old counts
    // when they find nothing.
    ColMeshSetQueryStats(nodes, tests);
    return hit;
}

// Without a contact out is left as it was, so callers must go by the result.
bool ColMeshSweepSphere(ColMeshHit_t* out, const BoundSphere_t* sphere, Vec4_t move, const ColMesh_t* mesh,
                        std::uint32_t partMask) {
    const Vec4_t c = sphere->centre;
    const float r = sphere->radius;
    std::int32_t nodes = 0, tests = 0;
    bool any = false;
    for (std::int32_t slot = 0; slot < kColMeshSlots; ++slot) {
        if (!Selected(partMask, slot, mesh)) continue;
        const ColMeshPart_t& part = *mesh->parts[slot];
        const bool clip = HasClipPlanes(part);
        const std::int32_t base = ColMeshPartBase(mesh, slot);
        const bool partHit = WalkPart(
            part, nodes,
            [&](const ColMeshNode_t& n) {
                if (clip) return SweptOutside(n.clipPlanes, c, r, move);
                const float gap = Length(Sub(c, n.sphere.centre)) - r - n.sphere.radius;
                // The gap is that between the two surfaces. Its sign must be checked before
                // squaring: spheres overlapping by 3 give a gap of -3, whose square of 9 would
                // look like a distance to travel.
                return gap >= 0.0f && gap * gap > LengthSq(move);
            },
            [&](const ColMeshNode_t& n) { return SweepClass(n.plane, c, r, move); },
            [&](const ColMeshNode_t& n) {
                bool found = false;
                const std::int32_t count = n.TriangleCount();
                // Runs once per started group of eight: 19 triangles give groups of 8, 8 and 3.
                for (std::int32_t k = 0; k * 8 < count; ++k) {
                    TriBatch_t batch{};
                    if (n.batches != nullptr) {
                        const ColMeshBatch_t& b = n.batches[k];
                        const float big = r + b.sphere.radius;
                        // A batch record exists for each group of eight and can rule it out before
                        // any triangle is read. The move used is the shortened one, and a rejected
                        // batch is not counted as a test.
                        if (PairRejects(Sub(b.sphere.centre, c), move, 3.0f * big * big)) continue;
                        batch.vertexSkipMask = b.vertexSkipMask;
                        batch.edgeSkipMask = b.edgeSkipMask;
                    }
                    ++tests;
                    batch.vertices = part.vertices;
                    batch.count = std::min(8, count - k * 8);
                    batch.triangles = n.triangleList + k * 8;
                    Contact_t ct;
                    const std::int32_t i = SweptSphere_TriBatchContact(&ct, &batch, sphere, move);
                    if (i < 0) continue;
                    out->contact = ct;
                    out->triangle =
                        static_cast<std::uint16_t>(base + (n.triangleList - part.triangles) + k * 8 + i);
                    // At contact the centre lies r along the normal from the contact point, so the
                    // move is cut to end there. From c = (0,0,5) with r = 1 and move (0,0,-10), a
                    // contact at the origin with normal (0,0,1) leaves (0,0,-4).
                    move = Sub(Add(ct.point, Scale(ct.normal, r)), c);
                    found = true;
                }
                return found;
            });
        if (!partHit) continue;
        // Stored after each part that is hit, so parts walked after the last hit are missing from
        // the counts.
        ColMeshSetQueryStats(nodes, tests);
        move = Sub(Add(out->contact.point, Scale(out->contact.normal, r)), c);
        any = true;
    }
    return any;
}

bool ColMeshOverlapBox(const BoundingBox_t* box, const ColMesh_t* mesh, std::uint32_t partMask) {
    BoundSphere_t around;
    around.centre = Scale(Add(box->min, box->max), 0.5f);
    // Half the diagonal, so that the sphere holds the whole box: sides of 2, 4 and 4 give radius
    // 3. Nodes are culled with this sphere even in parts that have clip planes.
    around.radius = 0.5f * Length(Sub(box->max, box->min));
    std::int32_t nodes = 0, tests = 0;
    for (std::int32_t slot = 0; slot < kColMeshSlots; ++slot) {
        if (!Selected(partMask, slot, mesh)) continue;
        const ColMeshPart_t& part = *mesh->parts[slot];
        const bool partHit = WalkPart(
            part, nodes,
            [&](const ColMeshNode_t& n) {
                Contact_t ignored;
                return !BoundSphere_Overlap(&ignored, &around, &n.sphere);
            },
            [&](const ColMeshNode_t& n) { return Plane_ClassifyBox(&n.plane, box); },
            [&](const ColMeshNode_t& n) {
                const std::int32_t count = n.TriangleCount();
                for (std::int32_t k = 0; k < count; ++k) {
                    ++tests;
                    const Triangle_t t = TriangleOf(part, n.triangleList[k]);
                    // Ends this node's list only; the walk still visits the part's remaining
                    // nodes, and the later parts are then skipped.
                    if (Triangle_BoxOverlap(box, &t)) return true;
                }
                return false;
            });
        if (partHit) {
            ColMeshSetQueryStats(nodes, tests);
            return true;
        }
    }
    return false;
}

bool ColMeshPushSphere(const BoundSphere_t* sphere, const ColMesh_t* mesh, std::uint32_t partMask, Vec4_t* out) {
    const Vec4_t c = sphere->centre;
    const float r = sphere->radius;
    std::int32_t nodes = 0, tests = 0;
    bool any = false;
    Vec4_t kept{0, 0, 0, 0};
    std::int32_t keptNodes = 0, keptTests = 0;
    for (std::int32_t slot = 0; slot < kColMeshSlots; ++slot) {
        if (!Selected(partMask, slot, mesh)) continue;
        const ColMeshPart_t& part = *mesh->parts[slot];
        const bool clip = HasClipPlanes(part);
        Vec4_t partPush{0, 0, 0, 0};
        std::int32_t partNodes = 0, partTests = 0;
        const bool partHit = WalkPart(
            part, nodes,
            [&](const ColMeshNode_t& n) {
                if (clip) return ClipPlanes_SphereOutside(n.clipPlanes, sphere);
                return Length(Sub(c, n.sphere.centre)) > r + n.sphere.radius;
            },
            [&](const ColMeshNode_t& n) { return SphereClass(n.plane, c, r); },
            [&](const ColMeshNode_t& n) {
                const std::int32_t count = n.TriangleCount();
                Vec4_t best{0, 0, 0, 0};
                float bestSq = 0.0f;
                for (std::int32_t k = 0; k < count; k += 4) {
                    // Counts groups of up to four triangles, not single ones.
                    ++tests;
                    Triangle_t four[4];
                    const std::int32_t m = std::min(4, count - k);
                    for (std::int32_t i = 0; i < m; ++i) four[i] = TriangleOf(part, n.triangleList[k + i]);
                    Vec4_t push;
                    if (!BoundSphere_TriangleListPenetration(sphere, four, m, &push)) continue;
                    // best starts at length zero and the test is strict, so a push of no length is
                    // never kept.
                    if (LengthSq(push) > bestSq) {
                        bestSq = LengthSq(push);
                        best = push;
                    }
                }
                if (!(bestSq > 0.0f)) return false;
                partPush = best;
                // The running counts are copied along with the push, so the stored figures
                // describe the work done up to the node that gave it.
                partNodes = nodes;
                partTests = tests;
                return true;
            });
        // The first part with a push is taken as it is; after that only a longer one replaces it,
        // so on equal lengths the lower slot wins.
        if (partHit && (!any || LengthSq(partPush) > LengthSq(kept))) {
            kept = partPush;
            keptNodes = partNodes;
            keptTests = partTests;
            any = true;
        }
    }
    if (!any) return false;
    ColMeshSetQueryStats(keptNodes, keptTests);
    *out = kept;
    return true;
}

std::uint32_t Plane_ClassifyPoint2D(const Vec4_t* plane, float x, float y) {
    return PointClass(PlaneDistance(*plane, Vec4_t{x, y, 0.0f, 1.0f}));
}

std::uint32_t Plane_ClassifyTriangle(const Vec4_t* plane, const Vec4_t* a, const Vec4_t* b, const Vec4_t* c) {
    return PointClass(PlaneDistance(*plane, *a)) | PointClass(PlaneDistance(*plane, *b)) |
           PointClass(PlaneDistance(*plane, *c));
}

std::uint32_t Plane_ClassifyBox(const Vec4_t* plane, const BoundingBox_t* box) {
    std::uint32_t cls = 0;
    // The bits of i choose max or min per axis: corner 5 takes max x, min y and max z. A box with
    // corners on both sides gets at least 5, which sends the walk down both subtrees.
    for (int i = 0; i < 8; ++i)
        cls |= PointClass(PlaneDistance(*plane, Point(i & 1 ? box->max.x : box->min.x, i & 2 ? box->max.y : box->min.y,
                                                      i & 4 ? box->max.z : box->min.z)));
    return cls;
}

// Only the two ends are classified. A segment through the plane gives 5, with no on-plane bit, and
// the walk treats that as a mix.
std::uint32_t Plane_ClassifySegment(const Vec4_t* plane, const Vec4_t* start, const Vec4_t* end) {
    return PointClass(PlaneDistance(*plane, *start)) | PointClass(PlaneDistance(*plane, *end));
}

std::uint32_t Plane_ClassifySphere(const Vec4_t* plane, const BoundSphere_t* sphere) {
    return SphereClass(*plane, sphere->centre, sphere->radius);
}

std::uint32_t Plane_ClassifySweptSphere2D(const Vec4_t* plane, const BoundSphere_t* sphere, float x, float y) {
    return SweepClass(*plane, sphere->centre, sphere->radius, Vec4_t{x, y, 0.0f, 0.0f});
}

// A segment is outside only when one plane has both ends strictly in front, so an end lying
// exactly on a plane keeps it. False is no proof that the segment meets the box.
bool ClipPlanes_SegmentOutside(const Vec4_t planes[6], const Vec4_t* start, const Vec4_t* end) {
    for (int k = 0; k < 6; ++k)
        if (PlaneDistance(planes[k], *start) > 0.0f && PlaneDistance(planes[k], *end) > 0.0f) return true;
    return false;
}

bool ClipPlanes_SphereOutside(const Vec4_t planes[6], const BoundSphere_t* sphere) {
    for (int k = 0; k < 6; ++k)
        if (PlaneDistance(planes[k], sphere->centre) - sphere->radius > 0.0f) return true;
    return false;
}

bool ClipPlanes_SweptSphere2DOutside(const Vec4_t planes[6], const BoundSphere_t* sphere, float x, float y) {
    return SweptOutside(planes, sphere->centre, sphere->radius, Vec4_t{x, y, 0.0f, 0.0f});
}

std::int32_t SweptSpherePair_Reject(const BoundSphere_t* a, const BoundSphere_t* b, float x, float y) {
    const float big = a->radius + b->radius;
    // The offset must run from the moving sphere b to the still sphere a, hence a minus b;
    // swapped, the direction tests would reject approaching spheres.
    return PairRejects(Sub(a->centre, b->centre), Vec4_t{x, y, 0.0f, 0.0f}, 3.0f * big * big) ? 1 : 0;
}

Vec4_t Vec4_LengthSq3(const Vec4_t* v) {
    // The w is left out, so (1,2,2,7) gives 9 in all four lanes.
    const float l = v->x * v->x + v->y * v->y + v->z * v->z;
    return Vec4_t{l, l, l, l};
}
