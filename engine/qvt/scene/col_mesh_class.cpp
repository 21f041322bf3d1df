/*
 * Answers ray, swept sphere, box and sphere queries against the mesh objects on a linked list of
 * placement cells. Each query walks the list through tileNext, drops the objects that Admit turns
 * down, and tests the rest with one kind of geometry: a collision mesh, a box, or the instance's
 * spheres when the mesh is skinned. Collision meshes are tested in object space, so the query
 * shape goes in through the object's inverse matrix and the result comes back through its world
 * matrix. The trace and the sweep gather their result in the class's shared hit state, which
 * BeginQuery must prepare first, while the sphere overlap reports only through its return value
 * and out.
 */
#include "engine/qvt/scene/col_mesh_class.h"

#include "engine/qvt/geom/col_settings.h"
#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/geom/overlap.h"
#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/geom/swept_sphere.h"
#include "engine/qvt/geom/vec.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_file.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_parts.h"
#include "engine/qvt/scene/scene_categories.h"

#include <cfloat>

using namespace geom;

namespace col_mesh_class_impl {

Vec4_t PointBy(const D3DXMATRIX& m, const Vec4_t& p) { return Vec4_TransformPoint(p, &m); }

// The upper 3 × 3 rows over all four columns, not normalised.
Vec4_t DirectionBy(const D3DXMATRIX& m, const Vec4_t& d) {
    // Row vector times matrix, with the translation row m[3] left out so that moving an object
    // does not alter a direction. With a world matrix that scales by 2 and moves by (10, 0, 0),
    // the direction (1, 0, 0) becomes (2, 0, 0), not (12, 0, 0).
    Vec4_t out;
    // Indexing from x relies on Vec4_t keeping its four floats contiguous, in lane order.
    float* o = &out.x;
    for (int c = 0; c < 4; ++c) o[c] = d.x * m.m[0][c] + d.y * m.m[1][c] + d.z * m.m[2][c];
    return out;
}

// A direction to world, divided (all four lanes) by its length over x, y, z.
Vec4_t NormalToWorld(const D3DXMATRIX& world, const Vec4_t& n) {
    const Vec4_t d = DirectionBy(world, n);
    // The world matrix may carry scale, which would otherwise stay in the normal: at scale 2, (0,
    // 1, 0) turns into (0, 2, 0) and is brought back to (0, 1, 0). The direction must not come out
    // with zero length.
    return Scale(d, 1.0f / Length(d));
}

Contact_t ContactToWorld(const D3DXMATRIX& world, const Contact_t& local) {
    return Contact_t{PointBy(world, local.point), NormalToWorld(world, local.normal)};
}

// Every lane divided by the length over x, y, z.
Vec4_t UnitAllLanes(const Vec4_t& d) { return Scale(d, 1.0f / Length(d)); }

// Touching counts.
bool BoxesOverlap(const BoundingBox_t& a, const BoundingBox_t& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// The parts to test come either from the instance's own parts mask, turned into flags, or straight
// from the filter, which then applies the same mask to every object of the query.
std::uint32_t PartMaskFor(const ColFilter_t* filter, const MeshInstance_c* instance) {
    return filter->useInstanceParts ? MeshPartsGetFlags(instance->GetPartsMask()) : filter->partMask;
}

// An instance without a mesh counts as not skinned, so callers need no null check on the mesh
// first.
bool IsSkinned(const MeshInstance_c* instance) {
    return instance->mesh != nullptr && (instance->mesh->body.flags & MeshFlag_Skinned) != 0;
}

// The receiver set when the object and the filter both ask for it, else the
// attacker set.
const BoundSphere_t* ChosenSpheres(MeshInstance_c* instance, std::uint32_t word, const ColFilter_t* filter,
                                   std::int32_t* count) {
    // One side asking is not enough: an object with the receiver bit still answers with its
    // attacker spheres when the filter leaves that bit out. Callers check the returned pointer for
    // null before they use the count.
    if ((word & COL_WORD_RECEIVER_SPHERES) && (filter->include & COL_WORD_RECEIVER_SPHERES))
        return instance->GetReceiverSpheres(count);
    return instance->GetAttackerSpheres(count);
}

// The sphere in the object's space, through a reset record.
BoundSphere_t LocalSphere(const ColMeshObject_c* object, const BoundSphere_t* sphere) {
    BoundSphere_t local;
    BoundSphere_Reset(&local);
    BoundSphere_TransformScaled(&local, sphere, &object->inverse);
    return local;
}

}  // namespace col_mesh_class_impl

using namespace col_mesh_class_impl;

// The represented object must not be null, since its class index picks the collision class before
// the body runs. The collision classes therefore have to be registered before the first object is
// made.
ColMeshObject_c::ColMeshObject_c(SceneObject_c* represented, ColMesh_t* mesh, MeshInstance_c* meshInstance,
                                 std::uint32_t collisionWord)
    : ColObject_c(static_cast<ColObjectClass_c*>(
                      ColClassRegistry().GetClassByIndex(represented->objectClass->GetIndex())),
                  represented, collisionWord),
      colMesh(mesh), instance(meshInstance) {
    if (colMesh != nullptr) colMesh->AddRef();
    if (instance != nullptr) instance->addRef();
    // The base class's box pointer aims at this object's own bounds, so UpdatePlacement only has
    // to overwrite bounds in place. A memberwise copy of the object would still point at the
    // bounds of the original.
    box = &bounds;
    if (represented->box != nullptr)
        bounds = *represented->box;
    else
        BoundingBox_SetEmpty(&bounds);
}

ColMeshObject_c::~ColMeshObject_c() {
    // These releases mirror the constructor's two conditional references, so a null mesh or
    // instance is skipped on both sides.
    if (colMesh != nullptr) colMesh->ReleaseRef();
    if (instance != nullptr) instance->Release();
}

void ColMeshObject_c::UpdatePlacement() {
    // When the represented object has no box, the last bounds are kept rather than emptied.
    if (represented != nullptr && represented->box != nullptr) bounds = *represented->box;
}

const ColSurface_t* ColMeshObject_c::GetSurface(std::int32_t kind) {
    return ColSettingsGetSurface(colMesh != nullptr ? ColSettingsRow::ColMesh : ColSettingsRow::Default, kind);
}

ColObjectClass_Mesh_c::ColObjectClass_Mesh_c(const char* name, const char* sceneClassName)
    : ColObjectClass_c(name, sceneClassName) {}

// The geometry is chosen in order: the box when both the object and the filter carry the box bit,
// then the collision mesh, then the spheres of a skinned mesh. An object that fits none of these
// is passed over. Box and sphere tests use the same world ray, built once before the loop.
bool ColObjectClass_Mesh_c::TraceSegment(ScenePlacementCell_t* first, const ColFilter_t* filter, Vec4_t start,
                                         Vec4_t end) {
    const Vec4_t delta = Sub(end, start);
    const Ray_t worldRay{start, UnitAllLanes(delta)};
    BeginQuery(start);
    for (ScenePlacementCell_t* cell = first; cell != nullptr; cell = cell->tileNext) {
        auto* object = static_cast<ColMeshObject_c*>(cell->object);
        if (!Admit(object, filter)) continue;
        MeshInstance_c* instance = object->instance;
        Contact_t contact;
        if ((object->collisionWord & COL_WORD_BOX) && (filter->include & COL_WORD_BOX)) {
            // With this bit set, the ray is taken into object space and meets the instance's local
            // box, so a turned object is hit on its own turned faces, and the contact has to be
            // brought back to world space. Without it, the world box is used and the contact needs
            // no conversion.
            if (filter->include & 0x80u) {
                const Vec4_t ls = PointBy(object->inverse, start);
                const Vec4_t le = PointBy(object->inverse, end);
                const Ray_t local{ls, UnitAllLanes(Sub(le, ls))};
                if (Ray_BoxContact(&contact, &local, instance->GetLocalBox()))
                    AcceptHit(ContactToWorld(object->world, contact), object);
            } else if (Ray_BoxContact(&contact, &worldRay, instance->GetBoundingBox())) {
                AcceptHit(contact, object);
            }
        } else if (object->colMesh != nullptr) {
            // Both end points are transformed, rather than the direction alone, so that the
            // segment length is measured in object space too. For an object scaled by 2, a world
            // segment of 10 units becomes 5 local units, and a contact at local distance 3 lies
            // within it.
            const Vec4_t ls = PointBy(object->inverse, start);
            const Vec4_t le = PointBy(object->inverse, end);
            const Vec4_t ld = Sub(le, ls);
            const float lengthSq = LengthSq(ld);
            const float length = std::sqrt(lengthSq);
            const Ray_t local{ls, Scale(ld, 1.0f / length)};
            ColMeshHit_t meshHit;
            // The length is passed as the ray's limit, and the contact point is then checked
            // against the segment's end again, in squared form to save a root. Both sides of that
            // comparison are in object space, so it must come before the contact is converted.
            if (ColMeshIntersectRay(&meshHit, &local, object->colMesh, PartMaskFor(filter, instance), length) &&
                LengthSq(Sub(meshHit.contact.point, ls)) <= lengthSq) {
                meshHit.contact = ContactToWorld(object->world, meshHit.contact);
                AcceptMeshHit(meshHit, object, object->colMesh);
            }
        } else if (IsSkinned(instance) && Ray_BoxContact(&contact, &worldRay, instance->GetBoundingBox())) {
            // The instance's world box has already been hit here, which spares the sphere loop for
            // rays that miss the whole mesh. The contact of that box test is not used; each sphere
            // that is hit writes its own.
            std::int32_t count = 0;
            const BoundSphere_t* spheres = ChosenSpheres(instance, object->collisionWord, filter, &count);
            for (std::int32_t i = 0; spheres != nullptr && i < count; ++i)
                if (Ray_SphereContact(&contact, &spheres[i], &worldRay)) AcceptHit(contact, object);
        }
    }
    return hit.owner != nullptr;
}

// The box bit plays no part in the choice here: a collision mesh is swept if there is one,
// otherwise the spheres of a skinned mesh, and other objects are passed over.
bool ColObjectClass_Mesh_c::SweepSphere(ScenePlacementCell_t* first, const ColFilter_t* filter,
                                        const BoundSphere_t* sphere, Vec4_t motion) {
    BeginQuery(sphere->centre);
    for (ScenePlacementCell_t* cell = first; cell != nullptr; cell = cell->tileNext) {
        auto* object = static_cast<ColMeshObject_c*>(cell->object);
        if (!Admit(object, filter)) continue;
        MeshInstance_c* instance = object->instance;
        if (object->colMesh != nullptr) {
            const BoundSphere_t local = LocalSphere(object, sphere);
            // The end position is transformed and the local centre subtracted, so the translation
            // cancels while rotation and scale remain. With an inverse that halves and then adds
            // 10 in x, a centre at x = 4 moving by 2 goes from 12 to 13, a local motion of 1.
            const Vec4_t localMotion = Sub(PointBy(object->inverse, Add(sphere->centre, motion)), local.centre);
            ColMeshHit_t meshHit;
            if (ColMeshSweepSphere(&meshHit, &local, localMotion, object->colMesh, PartMaskFor(filter, instance))) {
                meshHit.contact = ContactToWorld(object->world, meshHit.contact);
                AcceptMeshHit(meshHit, object, object->colMesh);
            }
        } else if (IsSkinned(instance)) {
            std::int32_t count = 0;
            const BoundSphere_t* spheres = ChosenSpheres(instance, object->collisionWord, filter, &count);
            for (std::int32_t i = 0; spheres != nullptr && i < count; ++i) {
                Contact_t contact;
                if (SweptSphere_SphereContact(&contact, sphere, motion, &spheres[i])) AcceptHit(contact, object);
            }
        }
    }
    return hit.owner != nullptr;
}

bool ColObjectClass_Mesh_c::OverlapBox(ScenePlacementCell_t* first, const ColFilter_t* query,
                                       const BoundingBox_t* box) {
    for (ScenePlacementCell_t* cell = first; cell != nullptr; cell = cell->tileNext) {
        auto* object = static_cast<ColMeshObject_c*>(cell->object);
        MeshInstance_c* instance = object->instance;
        // The category exclusion works on the mesh's base name and comes before Admit, so an
        // excluded object is never offered to the filter.
        if (query->exclusionCategory != nullptr) {
            char name[260];
            instance->GetMeshBaseName(name);
            if (SceneMeshCategoryHolds(query->exclusionCategory, name)) continue;
        }
        if (!Admit(object, query)) continue;
        // The candidate is recorded before its test, so when the query returns true, hit names the
        // object that overlapped. After a false result these fields carry no meaning.
        hit.owner = object->represented;
        hit.object = object;
        hit.source = object->colMesh;
        bool overlaps = false;
        // Unlike in the trace, the object's own box bit is enough here; the filter's include bits
        // are not consulted for it.
        if (object->collisionWord & COL_WORD_BOX) {
            overlaps = BoxesOverlap(*box, object->bounds);
        } else if (object->colMesh != nullptr) {
            BoundingBox_t local;
            BoundingBox_Transform(&local, box, &object->inverse);
            overlaps = ColMeshOverlapBox(&local, object->colMesh, PartMaskFor(query, instance));
        } else if (!IsSkinned(instance)) {
            overlaps = BoxesOverlap(*box, *instance->GetBoundingBox());
        } else if (BoxesOverlap(*box, object->bounds)) {
            // The object's bounds have already met the box, so the spheres only refine the answer.
            // The attacker set is used whatever the filter asks, and the loop ends at the first
            // sphere that touches.
            std::int32_t count = 0;
            const BoundSphere_t* spheres = instance->GetAttackerSpheres(&count);
            for (std::int32_t i = 0; spheres != nullptr && i < count && !overlaps; ++i) {
                Contact_t contact;
                overlaps = Frustum_t::IntersectsBounds(&contact, &spheres[i], box);
            }
        }
        if (overlaps) return true;
    }
    return false;
}

// The first object found to overlap ends the search, so out describes that object and not the
// deepest overlap on the whole list. Within one skinned object, however, the longest push among
// its spheres is chosen.
bool ColObjectClass_Mesh_c::OverlapSphere(ScenePlacementCell_t* first, const ColFilter_t* filter,
                                          const BoundSphere_t* sphere, ColPush_t* out) {
    for (ScenePlacementCell_t* cell = first; cell != nullptr; cell = cell->tileNext) {
        auto* object = static_cast<ColMeshObject_c*>(cell->object);
        if (!Admit(object, filter)) continue;
        MeshInstance_c* instance = object->instance;
        if (object->colMesh != nullptr) {
            const BoundSphere_t local = LocalSphere(object, sphere);
            Vec4_t push{0, 0, 0, 0};
            if (ColMeshPushSphere(&local, object->colMesh, PartMaskFor(filter, instance), &push)) {
                if (out != nullptr) {
                    // The push is not normalised, since its length is the distance to move: at a
                    // world scale of 2, a local push of 0.5 becomes 1 in world space.
                    out->push = DirectionBy(object->world, push);
                    out->object = object;
                }
                return true;
            }
            continue;
        }
        Contact_t contact;
        if (!IsSkinned(instance) || !Frustum_t::IntersectsBounds(&contact, sphere, &object->bounds)) continue;
        float deepest = 0.0f;
        std::int32_t count = 0;
        const BoundSphere_t* spheres = instance->GetAttackerSpheres(&count);
        for (std::int32_t i = 0; spheres != nullptr && i < count; ++i) {
            Vec4_t push;
            if (!BoundSphere_Penetration(&push, &spheres[i], sphere)) continue;
            // Without out there is nothing to compare, so the first penetration settles the
            // answer.
            if (out == nullptr) return true;
            const float length = Length(push);
            // For pushes of length 0.2, 0.5 and 0.3, out is written twice and ends with the 0.5
            // one. The strict comparison keeps the earlier of two equal pushes and leaves out
            // untouched by a push of zero length.
            if (length > deepest) {
                out->push = push;
                out->object = object;
                deepest = length;
            }
        }
        // Still zero means that no sphere gave a push with any length, so the search goes on to
        // the next object.
        if (deepest != 0.0f) return true;
    }
    return false;
}

void ColClassesRegister() {
    // The registry is emptied before the new classes are made, so that registering again replaces
    // the earlier set instead of adding to it. The pointers are not kept here; objects find their
    // class through the registry by index.
    ColClassRegistry().DeleteAll();
    new ColObjectClass_Mesh_c("colmesh", "mesh");
    new ColObjectClass_Mesh_c("staticcolmesh", "staticmesh");
    new ColObjectClass_Mesh_c("colscatter", "scatter");
}

void ColClassesUnregister() {}
