/*
 * Turns the motion of an animated mesh's root bone into movement of the object itself. Update
 * passes the world matrix to Advance, which works out a world-space push and hands it to Push;
 * Push slides the first attacker sphere through the collision world, clamps the result to the
 * scene world and writes the new matrix. Collision queries run under a ScatterExclusion, so the
 * object does not meet itself. Saving and reading go through the two factory objects to
 * SerializePusher and SerializeBody.
 */
#include "engine/qvt/scene/scene_scatters.h"

#include "engine/qvt/geom/vec.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/col_mesh_class.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_slide.h"
#include "engine/qvt/scene/skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace geom;

namespace scene_scatters_impl {

// Only the 3 x 3 part: a direction.
Vec4_t TurnedBy(const D3DXMATRIX& m, const Vec4_t& v) {
    return Vec4_t{v.x * m._11 + v.y * m._21 + v.z * m._31, v.x * m._12 + v.y * m._22 + v.z * m._32,
                  v.x * m._13 + v.y * m._23 + v.z * m._33, 0.0f};
}

// While it lives, the object and its collision object are left out of the
// collision queries (collision bytes 1); both bytes come back after.
class ScatterExclusion {
public:
    // Saves the old bytes instead of assuming 0, so an object that was already left out stays left
    // out when the guard ends.
    explicit ScatterExclusion(SceneStaticMesh_c* object)
        : object_(object), collision_(static_cast<ColObject_c*>(object->collision)),
          objectByte_(object->collisionByte), collisionByte_(collision_ != nullptr ? collision_->disabled : 0) {
        object_->collisionByte = 1;
        if (collision_ != nullptr) collision_->disabled = 1;
    }
    ~ScatterExclusion() {
        object_->collisionByte = objectByte_;
        if (collision_ != nullptr) collision_->disabled = collisionByte_;
    }
    ScatterExclusion(const ScatterExclusion&) = delete;
    ScatterExclusion& operator=(const ScatterExclusion&) = delete;

private:
    // Keep collision_ ahead of collisionByte_: members are initialised in declaration order, and
    // the initialiser of collisionByte_ reads collision_.
    SceneStaticMesh_c* object_;
    ColObject_c* collision_;
    std::uint8_t objectByte_;
    std::uint8_t collisionByte_;
};

class PusherSerializer_c : public Serializer_c {
public:
    PusherSerializer_c() : Serializer_c("RootBone_Pusher_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        // A pusher is always part of another object: none can be made here.
        if (*object == nullptr) {
            archive.Damaged("RootBone_Pusher_c: a pusher without its object in '%s'", archive.GetName());
            return;
        }
        // The void pointer has to be a RootBone_Pusher_c address. In a SceneScatters_c that base
        // comes second, so its address differs from the one ScattersSerializer_c works with.
        static_cast<RootBone_Pusher_c*>(*object)->SerializePusher(archive);
    }
};

class ScattersSerializer_c : public Serializer_c {
public:
    ScattersSerializer_c() : Serializer_c("SceneScatters_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        // The void pointer stands for a SceneObject_c, so the cast goes through that type in both
        // directions.
        SceneScatters_c* scatter =
            *object != nullptr ? static_cast<SceneScatters_c*>(static_cast<SceneObject_c*>(*object)) : nullptr;
        SceneScatters_c::SerializeBody(archive, &scatter);
        *object = scatter != nullptr ? static_cast<SceneObject_c*>(scatter) : nullptr;
    }
};

PusherSerializer_c g_pusherSerializer;
ScattersSerializer_c g_scattersSerializer;

}  // namespace scene_scatters_impl

using namespace scene_scatters_impl;

// Pusher.

RootBone_Pusher_c::RootBone_Pusher_c(std::int32_t count) : enableCount(count) {}

Serializer_c* RootBone_Pusher_c::GetSerializer() { return &g_pusherSerializer; }

// m is read in full before Push is called: Update passes the object's own world matrix by
// reference, and Push replaces that matrix through SetTransform.
void RootBone_Pusher_c::Advance(double dt, const D3DXMATRIX& m, Animation_c* animation) {
    if (animation == nullptr || enableCount == 0 || dt == 0.0) return;
    BoneTransform_t pose{};
    animation->GetTransform(&pose, 1);
    const Vec4_t root{pose.translation[0], pose.translation[1], pose.translation[2], 0.0f};
    // There is no earlier pose to compare with, so the whole root translation is pushed, without
    // ground following.
    if (first) {
        lastRootPosition = root;
        first = false;
        Push(TurnedBy(m, root));
        return;
    }
    Vec4_t d = TurnedBy(m, Sub(root, lastRootPosition));
    // The height term takes the object from its present height to ground plus offset. With the
    // object at y 100, ground at 90 and an offset of 2 it gives 2 + 90 - 100 = -8, and the root's
    // own vertical motion is added.
    if (groundOffset != 0.0f) {
        auto* world = static_cast<ColWorld_c*>(g_currentColWorld);
        if (world == nullptr) return;
        ColFilter_t filter = ColDefaultFilter();
        filter.classMask = SceneClassRegistry().GetClass("landobject")->GetBit();
        const Vec4_t at{m._41, m._42, m._43, 1.0f};
        ColHit_t hit;
        if (!world->TraceSegment(Vec4_t{at.x, at.y + 512.0f, at.z, 1.0f}, Vec4_t{at.x, at.y - 512.0f, at.z, 1.0f},
                                 &hit, &filter))
            return;
        d.y = groundOffset + hit.contact.point.y - at.y + d.y;
    }
    // Set only once the ground is known. After a return above, the old reference makes the next
    // push include the skipped motion: 3 units missed and 2 new ones give 5.
    lastRootPosition = root;
    Push(d);
    lastPush = d;
}

void RootBone_Pusher_c::SerializePusher(Serializeable_c& archive) {
    if (!archive.Label("RootBone_Pusher_c")) return;
    archive.Serialize(&enableCount, 4);
    archive.Serialize(&lastRootPosition, 16);
    archive.Serialize(&groundOffset, 4);
}

// Scatter objects.

SceneScatters_c::SceneScatters_c(MeshInstance_c* meshInstance, float offset)
    : SceneAnimMesh_c(meshInstance, SceneClassRegistry().GetClass("scatter")), RootBone_Pusher_c(1) {
    groundOffset = offset;
    if (const SkeletonBone_t* root = instance->GetBoneByIndex(1)) {
        const D3DXMATRIX& b = root->offsetMatrix;
        lastRootPosition = Vec4_t{-b._41, -b._42, -b._43, -b._44};
    }
}

Serializer_c* SceneScatters_c::GetSerializer() { return &g_scattersSerializer; }

void SceneScatters_c::CreateCollision() {
    if (collision != nullptr) return;
    auto* object = new ColMeshObject_c(this, colMesh, instance, collisionWord);
    collision = object;
    if (objectFlags & SceneFlag_Collision) object->collisionWord |= COL_WORD_OBJECT_FLAG_40;
    if (g_currentColWorld != nullptr) {
        // The world takes a reference of its own; ours stays in `collision`.
        object->AddRef();
        g_currentColWorld->AddObject(object);
    }
    UpdatePlacement();
}

void SceneScatters_c::Update(double dt) {
    lastTimeStep = static_cast<float>(dt);
    // Runs before the base update, so the push comes from the pose as it stands before this
    // frame's animation step.
    Advance(dt, world, GetAnimation());
    SceneAnimMesh_c::Update(dt);
}

// Without spheres the push is applied whole. The result of SceneSlideSphere is not needed, since
// it writes `moved` on every path, with zero or just the push-out when the motion is refused.
void SceneScatters_c::Push(const Vec4_t& push) {
    Vec4_t moved = push;
    {
        // The inner block ends the exclusion before the object is moved, so SetTransform and
        // MoveObject see the original bytes.
        ScatterExclusion excluded(this);
        std::int32_t count = 0;
        const BoundSphere_t* spheres = instance->GetAttackerSpheres(&count);
        if (spheres != nullptr && count > 0) {
            ColFilter_t filter = ColDefaultFilter();
            filter.include = 0xFFFFE21Fu;  // the default include word and the gate cylinders
            SceneSlideSphere(&moved, &spheres[0], 1.0f, &filter, 0, 1.0f, nullptr, 3, 4, Vec4_t{0, 0, 0, 0}, push);
        }
    }
    const Vec4_t at{world._41, world._42, world._43, 1.0f};
    Vec4_t to = Add(at, moved);
    if (SceneWorld_c* scene = g_currentSceneWorld) {
        // The x and z limits stop 1 unit short of the far edge, the y limit does not: a count of 8
        // and a size of 512 give 4095 and 4096.
        const float ex = static_cast<float>(scene->CountX() * scene->SizeX() - 1);
        const float ey = static_cast<float>(scene->CountY() * scene->SizeY());
        const float ez = static_cast<float>(scene->CountZ() * scene->SizeZ() - 1);
        to = Vec4_t{std::clamp(to.x, 0.0f, ex), std::clamp(to.y, 0.0f, ey), std::clamp(to.z, 0.0f, ez), 1.0f};
    }
    // Copying the matrix keeps rotation and scale, which SetPosition would drop.
    D3DXMATRIX m = world;
    m._41 = to.x;
    m._42 = to.y;
    m._43 = to.z;
    SetTransform(&m);
    if (g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(this);
}

void SceneScatters_c::SerializeBody(Serializeable_c& archive, SceneScatters_c** object) {
    // Joins the read a factory has begun, or is the outermost one on a direct call. It has to last
    // to the end of the body, because the read's references go when the outermost scope ends.
    SceneReadScope_c scope(archive.IsReading());
    if (!archive.Label("SceneScatters_c")) return;
    char name[kNameBytes] = {};
    if (!archive.IsReading()) std::snprintf(name, sizeof name, "%s", (*object)->instance->GetMeshName());
    if (!archive.SerializeString(name, sizeof name)) return;
    if (archive.IsReading() && *object == nullptr) {
        *object = SceneScattersCreate(name, 0.0f, 0);
        if (*object == nullptr) {
            archive.Damaged("SceneScatters_c: no mesh '%s' with a root bone for an object in '%s'", name,
                            archive.GetName());
            return;
        }
        SceneObjectCreatedWhileReading(static_cast<SceneObject_c*>(*object));
        scope.KeepForCaller(*object);
    }
    SceneScatters_c* scatter = *object;
    scatter->SerializePusher(archive);
    if (archive.HasError()) return;
    SceneAnimMesh_c* animated = scatter;
    SceneAnimMesh_c::SerializeBody(archive, &animated);
}

SceneObjectClass_Scatters_c::SceneObjectClass_Scatters_c() : SceneObjectClass_Mesh_c("scatter") {
    // Flag 0x2 makes the scene run call UpdateObjects2 besides UpdateObjects.
    flags_ = 0x2;
    SceneSetClassFlag(index_);
}

SceneScatters_c* SceneScattersCreate(const char* meshName, float groundOffset, std::uint32_t instanceFlags) {
    MeshInstance_c* instance = MeshInstance_c::Create(meshName, instanceFlags);
    if (instance == nullptr) return nullptr;
    if (instance->GetBoneCount() < 2) {
        // Without bone 1 there is no root motion to push by.
        QXE_LOG(zv::LOG_ERROR, u"SceneScattersCreate", "mesh '%s' has no root bone", meshName);
        // The instance's reference is held here until the constructor takes it over, so a refused
        // instance is given back.
        instance->Release();
        return nullptr;
    }
    return new SceneScatters_c(instance, groundOffset);
}

float SceneMoveFraction(SceneStaticMesh_c* object, const Vec4_t& move) {
    std::int32_t count = 0;
    const BoundSphere_t* spheres = object->instance->GetAttackerSpheres(&count);
    if (spheres == nullptr || count <= 0) return 1.0f;
    const float length = Length(move);
    ScatterExclusion excluded(object);
    auto* world = static_cast<ColWorld_c*>(g_currentColWorld);
    if (world == nullptr) return 1.0f;
    const ColFilter_t filter = ColDefaultFilter();
    float fraction = 1.0f;
    for (std::int32_t i = 0; i < count; ++i) {
        const BoundSphere_t& s = spheres[i];
        ColHit_t hit;
        if (!world->SweepSphere(move, &hit, &filter, &s)) continue;
        // The sphere's centre at contact lies one radius off the contact point along the normal.
        // For radius 1, a move of 10 along x and a wall at 5, the centre stops at 4 and the
        // fraction is 0.4.
        const Vec4_t touching = Add(hit.contact.point, Scale(Unit(hit.contact.normal), s.radius));
        const float distance = Length(Sub(touching, s.centre));
        // A sphere that does not move and touches something cannot move at all.
        const float f = length > 0.0f ? std::clamp(distance / length, 0.0f, 1.0f) : 0.0f;
        fraction = std::min(fraction, f);
    }
    return fraction;
}
