/*
 * Keeps the state that collision queries share, and decides which objects a query tests and which
 * contact it keeps. A collision class sits at the index of the scene class it serves, so the class
 * for an object can be found from what that object represents. BeginQuery must come before
 * AcceptHit or AcceptMeshHit, because it sets the origin and best distance they compare against.
 * The nearest contact stays in the class's own hit, which the next query of that class overwrites,
 * so a caller must copy what it wants to keep.
 */
#include "engine/qvt/scene/col_object.h"

#include "engine/qvt/geom/col_settings.h"

#include "engine/qvt/geom/vec.h"

#include <cfloat>

using namespace geom;

namespace col_object_impl {

std::uint32_t g_colQueryNumber = 0;

std::int32_t SceneClassIndex(const char* sceneClassName) {
    return SceneClassRegistry().GetClass(sceneClassName)->GetIndex();
}

// The represented object must not be null here, and a collision class must already be registered
// at the index of its scene class.
ColObjectClass_c* CollisionClassOf(const SceneObject_c* represented) {
    return static_cast<ColObjectClass_c*>(
        ColClassRegistry().GetClassByIndex(represented->objectClass->GetIndex()));
}

}  // namespace col_object_impl

using namespace col_object_impl;

void ColHit_t::Reset() {
    contact.point = Vec4_t{0, 0, 0, 0};
    contact.normal = Vec4_t{0, 0, 1, 1};
    owner = nullptr;
    object = nullptr;
    source = nullptr;
    triangle = kColMeshNone;
}

ColFilter_t ColDefaultFilter() { return ColFilter_t{}; }

void ColPush_t::KeepDeeper(ColPush_t* a, const ColPush_t* b) {
    if (LengthSq(b->push) > LengthSq(a->push)) *a = *b;
}

// A function-local static is built on first use, so collision classes can register during static
// initialisation whatever order the files run in.
ObjectClassRegistrator_c& ColClassRegistry() {
    static ObjectClassRegistrator_c registry;
    return registry;
}

std::uint32_t ColQueryNumber() { return g_colQueryNumber; }
std::uint32_t ColAdvanceQueryNumber() { return ++g_colQueryNumber; }
void ColSetQueryNumber(std::uint32_t value) { g_colQueryNumber = value; }

ColObjectClass_c::ColObjectClass_c(const char* name, const char* sceneClassName)
    : SceneObjectClass_c(name, SceneClassIndex(sceneClassName), &ColClassRegistry()), bestDistance(FLT_MAX) {}

void ColObjectClass_c::BeginQuery(Vec4_t origin) {
    queryOrigin = origin;
    bestDistance = FLT_MAX;
    hit.Reset();
}

void ColObjectClass_c::AcceptHit(const Contact_t& contact, ColObject_c* object) {
    const float d = Length(Sub(contact.point, queryOrigin));
    if (d < bestDistance) {
        bestDistance = d;
        hit.contact = contact;
        hit.owner = object->represented;
        hit.object = object;
        hit.source = nullptr;
        hit.triangle = kColMeshNone;
    }
    object->collisionStamp = g_colQueryNumber;
}

void ColObjectClass_c::AcceptMeshHit(const ColMeshHit_t& meshHit, ColObject_c* object, ColMesh_t* mesh) {
    const float before = bestDistance;
    AcceptHit(meshHit.contact, object);
    // AcceptHit returns nothing, so a drop in bestDistance is the sign that it replaced the hit.
    // Without this test a farther mesh would write its source and triangle onto another object's
    // hit.
    if (bestDistance < before) {
        hit.source = mesh;
        hit.triangle = meshHit.triangle;
    }
}

// The stamp makes an object linked into several tiles count once per query: in query 7 the first
// tile stamps it 7, and the next tile finds 7 and skips it.
bool ColObjectClass_c::Admit(ColObject_c* object, const ColFilter_t* filter) {
    if (object->collisionStamp == g_colQueryNumber) return false;
    object->collisionStamp = g_colQueryNumber;
    if (object->disabled) return false;
    if (object->collisionWord & filter->exclude) return false;
    return (object->collisionWord & filter->include) != 0;
}

ColObject_c::ColObject_c(ColObjectClass_c* cls, SceneObject_c* represented, std::uint32_t collisionWord)
    : SceneObject_c(cls), represented(represented), collisionWord(collisionWord) {
    if (represented != nullptr) represented->AddRef();
}

ColObject_c::~ColObject_c() {
    if (represented != nullptr) represented->ReleaseRef();
}

ColGateCylinder_c::ColGateCylinder_c(SceneObject_c* represented, std::uint32_t collisionWord,
                                     const Cylinder_t& shape, void* pointerWord)
    : ColObject_c(CollisionClassOf(represented), represented, collisionWord | COL_WORD_GATE_CYLINDER),
      word(pointerWord), cylinder(shape) {
    box = &bounds;
    BoundingBox_SetEmpty(&bounds);
}

void ColGateCylinder_c::Release() { this->~ColGateCylinder_c(); }

void ColGateCylinder_c::UpdatePlacement() {
    const float len = Length(cylinder.axis);
    const Vec4_t a = Scale(cylinder.axis, 1.0f / len);
    const float grow = cylinder.radius + 1.0f;
    // The axis is normalised first, so the 5 is in world units. A component of e can be negative:
    // a.x = -1 with radius 0.5 gives -5 + 1.5 = -3.5. That is why both base + e and base - e go
    // through min and max.
    const Vec4_t e{5 * a.x + grow, 5 * a.y + grow, 5 * a.z + grow, 5 * a.w + grow};
    BoundingBox_SetEmpty(&bounds);
    for (const Vec4_t& p : {Add(cylinder.base, e), Sub(cylinder.base, e)}) {
        bounds.min = Vec4_t{std::fmin(bounds.min.x, p.x), std::fmin(bounds.min.y, p.y), std::fmin(bounds.min.z, p.z),
                            std::fmin(bounds.min.w, p.w)};
        bounds.max = Vec4_t{std::fmax(bounds.max.x, p.x), std::fmax(bounds.max.y, p.y), std::fmax(bounds.max.z, p.z),
                            std::fmax(bounds.max.w, p.w)};
    }
}

const ColSurface_t* ColObject_c::GetSurface(std::int32_t kind) {
    return ColSettingsGetSurface(ColSettingsRow::Default, kind);
}
