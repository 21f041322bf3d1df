#include "engine/qvt/scene/scene_mesh_object.h"

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/vec.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/col_mesh_class.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_module.h"

#include <cstdio>
#include <string>

namespace scene_mesh_object_impl {

SceneObjectClass_c* ClassOrNamed(SceneObjectClass_c* cls, const char* name) {
    return cls != nullptr ? cls : SceneClassRegistry().GetClass(name);
}

}  // namespace scene_mesh_object_impl

using namespace scene_mesh_object_impl;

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

void SceneStaticMesh_c::UpdatePlacement() {
    instance->SetTransform(&world, nullptr);
    ownBox = *instance->GetBoundingBox();
    SceneSpotlitObject_c::UpdatePlacement();
    for (std::int32_t i = 0; i < kAttachSlots; ++i) {
        if (attachments[i] == nullptr) continue;
        const D3DXMATRIX* at = instance->GetAttachMatrix(i);
        if (at == nullptr) continue;
        attachments[i]->SetTransform(at);
        if (g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(attachments[i]);
    }
}

void SceneStaticMesh_c::CreateCollision() {
    // A second call keeps the one collision object.
    if (g_currentColWorld == nullptr || colMesh == nullptr || collision != nullptr) return;
    auto* object = new ColMeshObject_c(this, colMesh, instance, collisionWord);
    if (objectFlags & SceneFlag_Collision) object->collisionWord |= COL_WORD_OBJECT_FLAG_40;
    object->disabled = collisionByte;
    collision = object;
    // The world takes over a reference of its own; ours stays in `collision`.
    object->AddRef();
    g_currentColWorld->AddObject(object);
    UpdatePlacement();
}

void SceneStaticMesh_c::DestroyCollision() {
    if (collision == nullptr) return;
    if (g_currentColWorld != nullptr) g_currentColWorld->UnlinkObject(collision);
    collision->ReleaseRef();
    collision = nullptr;
}

void SceneStaticMesh_c::GetCenter(Vec4_t* out) { *out = geom::Scale(geom::Add(ownBox.min, ownBox.max), 0.5f); }

float SceneStaticMesh_c::GetRadius() { return 0.5f * geom::Length(geom::Sub(ownBox.max, ownBox.min)); }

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

bool SceneStaticMesh_c::DetachObject(SceneSpotlitObject_c* object) {
    for (std::int32_t i = 0; i < kAttachSlots; ++i)
        if (object != nullptr && attachments[i] == object) return DetachSlot(i);
    return false;
}

bool SceneStaticMesh_c::DetachSlot(std::int32_t point) {
    if (point < 0 || point >= kAttachSlots || attachments[point] == nullptr) return false;
    SceneSpotlitObject_c* object = attachments[point];
    attachments[point] = nullptr;
    object->ReleaseRef();
    return true;
}

void SceneStaticMesh_c::SetCollisionMesh(const char* name, bool rebuild) {
    ColMesh_t* loaded = ColMeshLoad(name);
    if (loaded == nullptr) return;
    if (colMesh != nullptr) colMesh->ReleaseRef();
    colMesh = loaded;
    if (rebuild) {
        DestroyCollision();
        CreateCollision();
    }
}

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

SceneAnimMesh_c::SceneAnimMesh_c(MeshInstance_c* meshInstance, SceneObjectClass_c* cls)
    : SceneStaticMesh_c(meshInstance, ClassOrNamed(cls, "mesh")) {}

SceneAnimMesh_c::~SceneAnimMesh_c() {
    if (animation != nullptr && !animation->locked) animation->Release();
    animation = nullptr;
}

void SceneAnimMesh_c::Update(double dt) {
    if (animation == nullptr) return;
    animation->Advance(dt);
    if (objectFlags & SceneFlag_Visible) instance->UpdatePalette(animation);
}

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
        if (animation == next) animation = nullptr;
        next->Release();
        return false;
    }
    animation = next;
    if (!keepState) {
        animation->SetPlaybackMode(1);
        animation->SetFrameRate(frameRate);
    }
    instance->UpdatePalette(animation);
    return true;
}

void SceneAnimMesh_c::SetAnimationHold(bool hold, float value) {
    if (animation == nullptr) return;
    animation->locked = hold ? 1 : 0;
    animation->lockTime = value;
}

SceneObjectClass_Mesh_c::SceneObjectClass_Mesh_c(const char* name)
    : SceneSpotlitClass_c(name, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
    flags_ = 0x4E;
}

void SceneObjectClass_Mesh_c::DrawObjects(std::uint32_t, SceneCameraInfo_t*, SceneObject_c** objects,
                                          std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        auto* object = static_cast<SceneStaticMesh_c*>(objects[i]);
        if (object->objectFlags & SceneFlag_Hidden) continue;
        Vec4_t centre;
        object->GetCenter(&centre);
        SceneSetupMeshLights(object, object->instance, centre, &object->ownBox);
        object->instance->Draw(0, 0);
    }
}

SceneObjectClass_StaticMesh_c::SceneObjectClass_StaticMesh_c(const char* name) : SceneObjectClass_Mesh_c(name) {
    flags_ = 0x4C;
}

SceneAnimMesh_c* SceneAnimMeshCreate(const char* meshName, std::uint32_t flags, SceneObjectClass_c* cls) {
    MeshInstance_c* instance = MeshInstance_c::Create(meshName, flags);
    return instance != nullptr ? new SceneAnimMesh_c(instance, cls) : nullptr;
}

SceneStaticMesh_c* SceneMeshObjectCreate(const char* meshName, std::uint32_t flags, SceneObjectClass_c* cls) {
    MeshInstance_c* instance = MeshInstance_c::Create(meshName, flags);
    if (instance == nullptr) return nullptr;
    std::int32_t spheres = 0;
    instance->GetStaticSpheres(&spheres);
    if (spheres > 0) return new SceneAnimMesh_c(instance, cls);
    return new SceneStaticMesh_c(instance, cls);
}
