// Scatter objects: animated mesh objects that their animation moves. Each
// frame the motion of the animation's root bone (bone 1) since the last
// frame becomes a world-space push; the object's first collision sphere
// slides through the current collision world by it, the result is held
// inside the scene world, and the object moves by what is left. With a
// ground offset the object also follows the ground: its height becomes the
// landscape's height under it plus the offset. The push logic is the small
// base RootBone_Pusher_c, whose push the scatter implements.
#pragma once

#include "engine/qvt/scene/scene_mesh_object.h"

#include <cstdint>

class Serializer_c;
class Serializeable_c;

class RootBone_Pusher_c {
public:
    explicit RootBone_Pusher_c(std::int32_t enableCount);
    virtual ~RootBone_Pusher_c() = default;

    // Moves whatever the pusher drives by the world-space vector.
    virtual void Push(const Vec4_t& push) = 0;
    // The factory "RootBone_Pusher_c"; objects that are pushers answer
    // their own.
    virtual Serializer_c* GetSerializer();

    // true adds 1 to the enable count, false takes 1 (it may go below 0).
    void Enable(bool on) { enableCount += on ? 1 : -1; }
    bool IsEnabled() const { return enableCount > 0; }
    void SetGroundOffset(float offset) { groundOffset = offset; }
    void SetLastRootPosition(const Vec4_t& position) { lastRootPosition = position; }

    // Nothing without an animation, with an enable count of 0 or with dt 0.
    // The first advance takes the root bone's position as its reference and
    // pushes by it; later ones push by the root's motion since the last one,
    // turned by the world matrix. With a ground offset the push's height
    // brings the object to the ground under it (a trace of 512 units up and
    // down against land objects) plus the offset; no ground: no push, and
    // the reference stays.
    void Advance(double dt, const D3DXMATRIX& world, Animation_c* animation);

    // "RootBone_Pusher_c", enable count, last root position, ground offset
    // (not the first flag or the last push).
    void SerializePusher(Serializeable_c& archive);

    std::int32_t enableCount;
    bool first = true;
    Vec4_t lastRootPosition{0, 0, 0, 0};
    float groundOffset = 0.0f;
    Vec4_t lastPush{0, 0, 0, 0};
};

class SceneScatters_c : public SceneAnimMesh_c, public RootBone_Pusher_c {
public:
    // Takes over the instance's reference (a skinned mesh of at least two
    // bones); class "scatter"; enable count 1; the reference position is
    // the negated translation of bone 1's matrix.
    SceneScatters_c(MeshInstance_c* instance, float groundOffset);

    // The factory "SceneScatters_c", for both bases.
    Serializer_c* GetSerializer() override;
    // Once: a collision object of the mesh (with or without a collision
    // mesh), in the current collision world when there is one.
    void CreateCollision() override;
    // Stores dt, advances the pusher with the current animation, then the
    // animation.
    void Update(double dt) override;
    // The first collision sphere slides by the push (the object and its
    // collision object left out of the queries), the result is cut at the
    // scene world's extent, and the object moves by it.
    void Push(const Vec4_t& push) override;

    // Label, mesh name, the pusher body, then the animated body. Reading
    // into no object makes one from the name (ground offset 0); a mesh that
    // cannot be had damages the archive.
    static void SerializeBody(Serializeable_c& archive, SceneScatters_c** object);

    float lastTimeStep = 0.0f;
};

// "scatter", class flags 0x2 and its bit in the class flag word; draws as
// the "mesh" class does.
class SceneObjectClass_Scatters_c : public SceneObjectClass_Mesh_c {
public:
    SceneObjectClass_Scatters_c();
};

// A scatter object around a new instance of the mesh; null when the mesh
// cannot be had or has no root bone (fewer than two bones).
SceneScatters_c* SceneScattersCreate(const char* meshName, float groundOffset, std::uint32_t instanceFlags);

// How far, from 0 to 1, the object can move along the vector before one of
// its collision spheres meets something in the current collision world (the
// object and its collision object left out); 1 without spheres.
float SceneMoveFraction(SceneStaticMesh_c* object, const Vec4_t& move);
