/*
 * Implements the placeable mesh objects of the scene: static meshes with attachments and
 * collision, animated meshes built on them, and instanced meshes that draw many copies through one
 * mesh instance. Moving a mesh object passes its transform to the mesh instance, takes the world
 * box back from it and then carries the attached objects along. Reference counts tie the parts
 * together: an object owns its mesh instance and holds references to its collision mesh and
 * attachments. Reading can create the object from the stored mesh name, so the name has to come
 * before the other fields.
 */
#include "engine/qvt/scene/scene_mesh_object.h"

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation_blend.h"
#include "engine/qvt/geom/vec.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/col_mesh_class.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_module.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace scene_mesh_object_impl {

SceneObjectClass_c* ClassOrNamed(SceneObjectClass_c* cls, const char* name) {
    return cls != nullptr ? cls : SceneClassRegistry().GetClass(name);
}

bool ClassNamed(const SceneObject_c* object, const char* name) {
    return std::strcmp(object->objectClass->GetName(), name) == 0;
}

// Cuts a longer name to kNameBytes - 1 characters, ends it with a zero and takes null as an empty
// name.
void CopyName(char (&out)[SceneStaticMesh_c::kNameBytes], const char* text) {
    std::snprintf(out, sizeof out, "%s", text != nullptr ? text : "");
}

// The factories read into no object by making one from the stored mesh
// name, so they are written out rather than taken from the template.
class StaticMeshSerializer_c : public Serializer_c {
public:
    StaticMeshSerializer_c() : Serializer_c("SceneStaticMesh_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        // The void pointer holds a SceneObject_c address, so the casts go through that type both
        // on the way in and on the way out.
        SceneStaticMesh_c* mesh =
            *object != nullptr ? static_cast<SceneStaticMesh_c*>(static_cast<SceneObject_c*>(*object)) : nullptr;
        SceneStaticMesh_c::SerializeBody(archive, &mesh);
        *object = mesh != nullptr ? static_cast<SceneObject_c*>(mesh) : nullptr;
    }
};

class AnimMeshSerializer_c : public Serializer_c {
public:
    AnimMeshSerializer_c() : Serializer_c("SceneAnimMesh_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        SceneAnimMesh_c* mesh =
            *object != nullptr ? static_cast<SceneAnimMesh_c*>(static_cast<SceneObject_c*>(*object)) : nullptr;
        SceneAnimMesh_c::SerializeBody(archive, &mesh);
        *object = mesh != nullptr ? static_cast<SceneObject_c*>(mesh) : nullptr;
    }
};

StaticMeshSerializer_c g_staticMeshSerializer;
AnimMeshSerializer_c g_animMeshSerializer;
SceneObjectSerializer_T<SceneInstancedMesh_c> g_instancedMeshSerializer("SceneInstancedMesh_c");

}  // namespace scene_mesh_object_impl

using namespace scene_mesh_object_impl;

// Kind 0 is the static mesh and 1 the animated one; any other value gives the instanced mesh
// serializer.
Serializer_c* SceneMeshObjectFactory(std::int32_t kind) {
    return kind == 0 ? static_cast<Serializer_c*>(&g_staticMeshSerializer)
           : kind == 1 ? static_cast<Serializer_c*>(&g_animMeshSerializer)
                       : static_cast<Serializer_c*>(&g_instancedMeshSerializer);
}

// Walks the attachments depth first with a stack of its own and answers true as well when from is
// itself the target. SerializeBody calls it before storing an attachment, which keeps the
// ring-free state the walk relies on.
static bool SceneMeshHolds(SceneSpotlitObject_c* from, const SceneObject_c* target) {
    // Holdings read so far form no ring (each attachment is checked when it
    // is read), so the walk ends.
    std::vector<SceneSpotlitObject_c*> open{from};
    while (!open.empty()) {
        SceneSpotlitObject_c* object = open.back();
        open.pop_back();
        if (object == target) return true;
        // Static meshes and the animated ones derived from them have attachment slots; other
        // objects end their branch here.
        if (auto* mesh = dynamic_cast<SceneStaticMesh_c*>(object))
            for (SceneSpotlitObject_c* a : mesh->attachments)
                if (a != nullptr) open.push_back(a);
    }
    return false;
}

// Takes over the caller's reference to the instance, which the destructor releases. The instance
// must not be null, since its mesh is read at once. The box is the mesh's own, not yet
// transformed, until UpdatePlacement runs.
SceneStaticMesh_c::SceneStaticMesh_c(MeshInstance_c* meshInstance, SceneObjectClass_c* cls)
    : SceneSpotlitObject_c(ClassOrNamed(cls, "staticmesh")), instance(meshInstance) {
    ownBox = instance->mesh->box;
    box = &ownBox;
    collisionWord = 1;
}

SceneStaticMesh_c::~SceneStaticMesh_c() {
    for (SceneSpotlitObject_c*& a : attachments) {
        if (a != nullptr) a->ReleaseRef();
        a = nullptr;
    }
    instance->Release();
    if (colMesh != nullptr) colMesh->ReleaseRef();
}

// The instance gets the transform first because the bounding box and the attach matrices are then
// read from it. The box is refreshed before the base class runs, so the base does not work from
// the old one.
void SceneStaticMesh_c::UpdatePlacement() {
    instance->SetTransform(&world, nullptr);
    ownBox = *instance->GetBoundingBox();
    SceneSpotlitObject_c::UpdatePlacement();
    for (std::int32_t i = 0; i < kAttachSlots; ++i) {
        if (attachments[i] == nullptr) continue;
        const D3DXMATRIX* at = instance->GetAttachMatrix(i);
        // Without a matrix for its attach point, the attached object stays where it is.
        if (at == nullptr) continue;
        attachments[i]->SetTransform(at);
        if (g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(attachments[i]);
    }
}

void SceneStaticMesh_c::CreateCollision() {
    // A second call keeps the one collision object.
    if (g_currentColWorld == nullptr || colMesh == nullptr || collision != nullptr) return;
    // A mesh class that no collision class serves has nothing to collide
    // with (its collision object would have no class to answer queries).
    if (ColClassRegistry().GetClassByIndex(objectClass->GetIndex()) == nullptr) return;
    auto* object = new ColMeshObject_c(this, colMesh, instance, collisionWord);
    if (objectFlags & SceneFlag_Collision) object->collisionWord |= COL_WORD_OBJECT_FLAG_40;
    object->disabled = collisionByte;
    collision = object;
    // The world takes over a reference of its own; ours stays in `collision`.
    object->AddRef();
    g_currentColWorld->AddObject(object);
    // Runs the placement again now that the collision object exists and is in the collision world.
    UpdatePlacement();
}

// The collision world lets go of the object while our reference still keeps it alive. Clearing the
// pointer matters too, because CreateCollision returns early while it is set.
void SceneStaticMesh_c::DestroyCollision() {
    if (collision == nullptr) return;
    if (g_currentColWorld != nullptr) g_currentColWorld->UnlinkObject(collision);
    collision->ReleaseRef();
    collision = nullptr;
}

Serializer_c* SceneStaticMesh_c::GetSerializer() { return &g_staticMeshSerializer; }

// Writes or reads the mesh name, box, collision mesh name, attachments and base fields in that
// order. When reading with no object given, the stored name decides which mesh the new object
// gets; an object passed in keeps its mesh.
void SceneStaticMesh_c::SerializeBody(Serializeable_c& archive, SceneStaticMesh_c** object) {
    SceneReadScope_c scope(archive.IsReading());
    // The label stands twice at the head of the block, so both calls are needed to stay in step
    // with stored data.
    if (!archive.Label("SceneStaticMesh_c") || !archive.Label("SceneStaticMesh_c")) return;
    char name[kNameBytes] = {};
    if (archive.IsReading() && *object == nullptr) {
        if (!archive.SerializeString(name, sizeof name)) return;
        *object = SceneMeshObjectCreate(name, 0, nullptr);
        if (*object == nullptr) {
            archive.Damaged("SceneStaticMesh_c: no mesh '%s' for an object in '%s'", name, archive.GetName());
            return;
        }
        SceneObjectCreatedWhileReading(static_cast<SceneObject_c*>(*object));
        scope.KeepForCaller(*object);
    } else if (ClassNamed(*object, "staticmesh")) {
        if (!archive.IsReading()) CopyName(name, (*object)->instance->GetMeshName());
        archive.SerializeString(name, sizeof name);
    }
    SceneStaticMesh_c* mesh = *object;
    archive.Serialize(&mesh->ownBox, sizeof mesh->ownBox);
    char colName[kNameBytes] = {};
    if (!archive.IsReading() && mesh->colMesh != nullptr) CopyName(colName, mesh->colMesh->name.Get());
    // An empty name means no collision mesh was stored. If the named mesh cannot be loaded, the
    // object keeps the one it has, as the old reference is dropped only after a successful load.
    if (archive.SerializeString(colName, sizeof colName) && archive.IsReading() && colName[0] != 0) {
        if (ColMesh_t* loaded = ColMeshLoad(colName)) {
            if (mesh->colMesh != nullptr) mesh->colMesh->ReleaseRef();
            mesh->colMesh = loaded;
        }
    }
    Serializer_c::SerializeRegisteredPointer(archive, &mesh->ownBox);
    for (SceneSpotlitObject_c*& slot : mesh->attachments) {
        // The reference is read into a local, so the slot stays unchanged until the type and ring
        // checks have passed.
        SceneObject_c* attached = slot;
        SceneSerializeObjectRef(archive, &attached);
        if (!archive.IsReading()) continue;
        if (archive.HasError()) return;
        auto* placeable = dynamic_cast<SceneSpotlitObject_c*>(attached);
        if (attached != nullptr && placeable == nullptr) {
            archive.Damaged("SceneStaticMesh_c: an attachment that is not a placeable object in '%s'",
                            archive.GetName());
            return;
        }
        // An object that holds itself, directly or through what it holds,
        // would never be freed.
        if (placeable != nullptr && SceneMeshHolds(placeable, mesh)) {
            archive.Damaged("SceneStaticMesh_c: an attachment that holds its own holder in '%s'", archive.GetName());
            return;
        }
        // The slot already holds a reference to this object, so the counts must not change.
        if (placeable == slot) continue;
        // The slot's own reference (the read keeps its reference until it ends).
        if (placeable != nullptr) placeable->AddRef();
        if (slot != nullptr) slot->ReleaseRef();
        slot = placeable;
    }
    mesh->SceneSpotlitObject_c::Serialize(archive);
}

void SceneStaticMesh_c::GetCenter(Vec4_t* out) { *out = geom::Scale(geom::Add(ownBox.min, ownBox.max), 0.5f); }

// Half the box diagonal, so a sphere around the centre reaches the corners: a box with sides 2, 4
// and 4 has a diagonal of 6 and a radius of 3.
float SceneStaticMesh_c::GetRadius() { return 0.5f * geom::Length(geom::Sub(ownBox.max, ownBox.min)); }

// The checks come before the reference is taken, so a refusal changes nothing. It refuses a point
// out of range, a null object, an occupied slot and a point for which the instance has no matrix.
// On success the slot holds a reference of its own and the object moves to the attach point at
// once.
bool SceneStaticMesh_c::AttachObject(std::int32_t point, SceneSpotlitObject_c* object) {
    if (point < 0 || point >= kAttachSlots || object == nullptr || attachments[point] != nullptr) return false;
    const D3DXMATRIX* at = instance->GetAttachMatrix(point);
    if (at == nullptr) return false;
    object->AddRef();
    attachments[point] = object;
    object->SetTransform(at);
    if (g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(object);
    return true;
}

SceneSpotlitObject_c* SceneStaticMesh_c::GetAttached(std::int32_t point) const {
    return point >= 0 && point < kAttachSlots ? attachments[point] : nullptr;
}

// Frees the first slot that holds the object. The null test keeps a null argument from matching an
// empty slot.
bool SceneStaticMesh_c::DetachObject(SceneSpotlitObject_c* object) {
    for (std::int32_t i = 0; i < kAttachSlots; ++i)
        if (object != nullptr && attachments[i] == object) return DetachSlot(i);
    return false;
}

bool SceneStaticMesh_c::DetachSlot(std::int32_t point) {
    if (point < 0 || point >= kAttachSlots || attachments[point] == nullptr) return false;
    SceneSpotlitObject_c* object = attachments[point];
    // The slot is cleared before the release, which may destroy the object, so it does not point
    // to freed memory in the meantime.
    attachments[point] = nullptr;
    object->ReleaseRef();
    return true;
}

// A mesh that cannot be loaded leaves the object as it was. Otherwise the object keeps the
// reference that loading gave it.
void SceneStaticMesh_c::SetCollisionMesh(const char* name, bool rebuild) {
    ColMesh_t* loaded = ColMeshLoad(name);
    if (loaded == nullptr) return;
    if (colMesh != nullptr) colMesh->ReleaseRef();
    colMesh = loaded;
    if (rebuild) {
        // The old collision object was built from the previous mesh and has to go first, since
        // CreateCollision does nothing while one exists.
        DestroyCollision();
        CreateCollision();
    }
}

// The collision mesh is loaded on the first request and kept in the shared Mesh_c, so later
// objects with that mesh reuse it. A mesh named "crate" looks for "collision_crate.cms".
void SceneStaticMesh_c::UseMeshCollisionFile(bool rebuild) {
    Mesh_c* mesh = instance->mesh;
    if (mesh == nullptr || !mesh->hasCollisionFile) return;
    if (mesh->colMesh == nullptr) {
        char base[260];
        mesh->GetName(base);
        mesh->colMesh = ColMeshLoad(("collision_" + std::string(base) + ".cms").c_str());
    }
    // A collision file that cannot be read leaves the object's own mesh.
    if (mesh->colMesh == nullptr) return;
    // The object needs its own reference beside the one the mesh keeps. It is taken before the old
    // one is released because both may be the same collision mesh.
    mesh->colMesh->AddRef();
    if (colMesh != nullptr) colMesh->ReleaseRef();
    colMesh = mesh->colMesh;
    if (rebuild) {
        DestroyCollision();
        CreateCollision();
    }
}

void SceneStaticMesh_c::ClearCollisionMesh() {
    if (colMesh != nullptr) colMesh->ReleaseRef();
    colMesh = nullptr;
    DestroyCollision();
}

// The class is resolved here, so the base constructor's "staticmesh" default does not apply.
SceneAnimMesh_c::SceneAnimMesh_c(MeshInstance_c* meshInstance, SceneObjectClass_c* cls)
    : SceneStaticMesh_c(meshInstance, ClassOrNamed(cls, "mesh")) {}

SceneAnimMesh_c::~SceneAnimMesh_c() {
    // A held animation is not released here; only the pointer to it is dropped.
    if (animation != nullptr && !animation->locked) animation->Release();
    animation = nullptr;
}

Serializer_c* SceneAnimMesh_c::GetSerializer() { return &g_animMeshSerializer; }

// The name comes first because it may have to create the object, then the animation, which needs
// that object, and last the static mesh part. That part is handed an existing object and so does
// not create a second one.
void SceneAnimMesh_c::SerializeBody(Serializeable_c& archive, SceneAnimMesh_c** object) {
    SceneReadScope_c scope(archive.IsReading());
    if (!archive.Label("SceneAnimMesh_c")) return;
    char name[kNameBytes] = {};
    if (archive.IsReading() && *object == nullptr) {
        if (!archive.SerializeString(name, sizeof name)) return;
        *object = SceneAnimMeshCreate(name, 0, nullptr);
        if (*object == nullptr) {
            archive.Damaged("SceneAnimMesh_c: no mesh '%s' for an object in '%s'", name, archive.GetName());
            return;
        }
        SceneObjectCreatedWhileReading(static_cast<SceneObject_c*>(*object));
        scope.KeepForCaller(*object);
    } else if (ClassNamed(*object, "mesh")) {
        if (!archive.IsReading()) CopyName(name, (*object)->instance->GetMeshName());
        archive.SerializeString(name, sizeof name);
    }
    SerializeAnimationRef(archive, &(*object)->animation);
    if (archive.HasError()) return;
    SceneStaticMesh_c* base = *object;
    SceneStaticMesh_c::SerializeBody(archive, &base);
}

// The animation advances even while the object is not visible, so it is at the right point when
// the object shows again. The bone palette is brought up to date for visible objects alone.
void SceneAnimMesh_c::Update(double dt) {
    if (animation == nullptr) return;
    animation->Advance(dt);
    if (objectFlags & SceneFlag_Visible) instance->UpdatePalette(animation);
}

// Takes over the caller's reference to next once the lock test has passed: it is kept on success
// and released when the bone counts differ. A null next drops the current animation and answers
// false. Passing the current animation again does not release it first.
bool SceneAnimMesh_c::SetAnimation(Animation_c* next, float frameRate, bool keepState) {
    if (animation != nullptr && animation->locked) return false;
    if (animation != nullptr && animation != next) {
        animation->Release();
        animation = nullptr;
    }
    if (next == nullptr) return false;
    if (next->GetBoneCount() != instance->GetBoneCount()) {
        char base[260];
        instance->GetMeshBaseName(base);
        std::printf("WARNING: trying to set invalid animation '%s', %i bones for mesh '%s', %i bones.\n",
                    next->GetName(), next->GetBoneCount(), base, instance->GetBoneCount());
        std::fflush(stdout);
        // next may be the animation already set, and the release below would leave that pointer
        // dangling.
        if (animation == next) animation = nullptr;
        next->Release();
        return false;
    }
    animation = next;
    // With keepState the animation goes on with the playback mode and frame rate it already has.
    if (!keepState) {
        animation->SetPlaybackMode(1);
        animation->SetFrameRate(frameRate);
    }
    // Applies the new pose at once, whether or not the object is visible; Update would do so later
    // and only for a visible one.
    instance->UpdatePalette(animation);
    return true;
}

// While held, the animation cannot be replaced through SetAnimation, and the destructor does not
// release it.
void SceneAnimMesh_c::SetAnimationHold(bool hold, float value) {
    if (animation == nullptr) return;
    animation->locked = hold ? 1 : 0;
    animation->lockTime = value;
}

SceneObjectClass_Mesh_c::SceneObjectClass_Mesh_c(const char* name)
    : SceneSpotlitClass_c(name, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
    flags_ = 0x4E;
}

// The cast is unchecked, so objects of this class must be SceneStaticMesh_c or derived from it.
// Lights are set up per object right before its draw call.
void SceneObjectClass_Mesh_c::DrawObjects(std::uint32_t, SceneCameraInfo_t*, SceneObject_c** objects,
                                          std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        auto* object = static_cast<SceneStaticMesh_c*>(objects[i]);
        if (object->objectFlags & SceneFlag_Hidden) continue;
        Vec4_t centre;
        object->GetCenter(&centre);
        SceneSetupMeshLights(object, object->instance, centre, object->instance->GetBoundingBox());
        object->instance->Draw(0, 0);
    }
}

SceneObjectClass_InstancedMesh_c::SceneObjectClass_InstancedMesh_c()
    : SceneSpotlitClass_c("instancedmesh", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
    flags_ = 0x1002;
}

void SceneObjectClass_InstancedMesh_c::DrawObjects(std::uint32_t, SceneCameraInfo_t*, SceneObject_c** objects,
                                                   std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        auto* object = static_cast<SceneInstancedMesh_c*>(objects[i]);
        // An instanced object has no mesh instance until its first copy is added or read.
        if ((object->objectFlags & SceneFlag_Hidden) || object->instance == nullptr) continue;
        const Vec4_t centre = geom::Scale(geom::Add(object->ownBox.min, object->ownBox.max), 0.5f);
        SceneSetupMeshLights(object, object->instance, centre, &object->ownBox);
        object->instance->Draw(0, 0);
    }
}

SceneInstancedMesh_c::SceneInstancedMesh_c() : SceneSpotlitObject_c(SceneClassRegistry().GetClass("instancedmesh")) {
    BoundingBox_SetEmpty(&ownBox);
    box = &ownBox;
}

SceneInstancedMesh_c::~SceneInstancedMesh_c() {
    if (instance != nullptr) instance->Release();
}

// Builds the box anew from the boxes of the copies. With no copies it returns early and leaves the
// box as it is.
void SceneInstancedMesh_c::UpdatePlacement() {
    if (copyCount == 0 || instance == nullptr) return;
    BoundingBox_SetEmpty(&ownBox);
    for (std::int32_t i = 0; i < copyCount; ++i) {
        BoundingBox_t entry;
        instance->GetEntryBox(&entry, i);
        BoundingBox_AddBox(&ownBox, &entry);
    }
    ownBox.min.w = 1.0f;
    ownBox.max.w = 1.0f;
    // Records how many copies the box covers and what it looked like. This follows the setting of
    // w because AddInstance compares the two boxes byte by byte.
    boxedCopies_ = copyCount;
    boxedBox_ = ownBox;
}

Serializer_c* SceneInstancedMesh_c::GetSerializer() { return &g_instancedMeshSerializer; }

// The mesh name counts for the first copy only; later copies share the instance made then. When
// kMaxCopies is reached it logs an error and adds nothing.
bool SceneInstancedMesh_c::AddInstance(const char* meshName, const D3DXMATRIX* matrix, bool snapToGround) {
    if (copyCount >= kMaxCopies) {
        QXE_LOG(zv::LOG_ERROR, u"rmesh", "AddInstance: '%s' holds %d copies already", instance->GetMeshName(),
                kMaxCopies);
        return false;
    }
    if (instance == nullptr) {
        instance = MeshInstance_c::Create(meshName, 4);
        if (instance == nullptr) return false;
    }
    D3DXMATRIX placed = *matrix;
    // Replaces the height with that of the ground under the copy's x and z. This works on a copy
    // of the matrix, so the caller's stays unchanged.
    if (snapToGround && g_sceneGroundHeight != nullptr) placed._42 = g_sceneGroundHeight(placed._41, placed._43);
    // True when the box is known to cover the present copies and nobody has changed it since. Then
    // only the new copy's box is added. For 100 copies in a row that reads 100 entry boxes, where
    // a rebuild at each step would read 1 + 2 + ... + 100 = 5050.
    const bool widen = copyCount > 0 && boxedCopies_ == copyCount && std::memcmp(&boxedBox_, &ownBox, sizeof ownBox) == 0;
    // The old count is the new copy's index, and the count must already include it when
    // UpdatePlacement loops over the copies.
    instance->SetPaletteEntry(copyCount++, &placed);
    if (!widen) {
        UpdatePlacement();
        return true;
    }
    BoundingBox_t entry;
    instance->GetEntryBox(&entry, copyCount - 1);
    BoundingBox_AddBox(&ownBox, &entry);
    ownBox.min.w = 1.0f;
    ownBox.max.w = 1.0f;
    boxedCopies_ = copyCount;
    boxedBox_ = ownBox;
    return true;
}

void SceneInstancedMesh_c::Serialize(Serializeable_c& archive) {
    if (!archive.Label("SceneInstancedMesh_c")) return;
    archive.Serialize(&ownBox, sizeof ownBox);
    Serializer_c::SerializeRegisteredPointer(archive, &ownBox);
    std::int32_t count = copyCount;
    if (!archive.Serialize(&count, 4)) return;
    // Checked before the count drives the loop below, so damaged data cannot write past the
    // palette entries.
    if (count < 0 || count > kMaxCopies) {
        archive.Damaged("SceneInstancedMesh_c: %d copies (at most %d) in '%s'", count, kMaxCopies, archive.GetName());
        return;
    }
    char name[SceneStaticMesh_c::kNameBytes] = {};
    if (!archive.IsReading() && instance != nullptr) CopyName(name, instance->GetMeshName());
    if (!archive.SerializeString(name, sizeof name)) return;
    // With a count of 0 the name is still read, to keep the position in the data, but no instance
    // is made.
    if (archive.IsReading() && count > 0) {
        if (instance != nullptr) instance->Release();
        instance = MeshInstance_c::Create(name, 4);
        if (instance == nullptr) {
            archive.Damaged("SceneInstancedMesh_c: no mesh '%s' in '%s'", name, archive.GetName());
            return;
        }
    }
    for (std::int32_t i = 0; i < count; ++i) {
        D3DXMATRIX m;
        if (!archive.IsReading()) m = *instance->GetPaletteEntry(i);
        if (!archive.Serialize(m.f, sizeof m.f)) return;
        if (archive.IsReading()) instance->SetPaletteEntry(i, &m);
    }
    // The count is taken over after the matrices have gone through, so a read that stops midway
    // does not announce copies it has not read.
    copyCount = count;
    // -1 equals no real count, so the next AddInstance rebuilds the box from the copies instead of
    // widening the stored one.
    if (archive.IsReading()) boxedCopies_ = -1;
    SceneSpotlitObject_c::Serialize(archive);
}

SceneInstancedMesh_c* SceneInstancedMeshCreate() { return new SceneInstancedMesh_c; }

SceneObjectClass_StaticMesh_c::SceneObjectClass_StaticMesh_c(const char* name) : SceneObjectClass_Mesh_c(name) {
    // The base constructor has already set 0x4E; this value differs from it by the missing bit
    // 0x02.
    flags_ = 0x4C;
}

SceneAnimMesh_c* SceneAnimMeshCreate(const char* meshName, std::uint32_t flags, SceneObjectClass_c* cls) {
    MeshInstance_c* instance = MeshInstance_c::Create(meshName, flags);
    return instance != nullptr ? new SceneAnimMesh_c(instance, cls) : nullptr;
}

// An instance that reports static spheres becomes an animated mesh object, another a plain static
// one. With a null class they fall into "mesh" and "staticmesh". The result is null when the mesh
// instance cannot be made.
SceneStaticMesh_c* SceneMeshObjectCreate(const char* meshName, std::uint32_t flags, SceneObjectClass_c* cls) {
    MeshInstance_c* instance = MeshInstance_c::Create(meshName, flags);
    if (instance == nullptr) return nullptr;
    std::int32_t spheres = 0;
    instance->GetStaticSpheres(&spheres);
    if (spheres > 0) return new SceneAnimMesh_c(instance, cls);
    return new SceneStaticMesh_c(instance, cls);
}
