// Meshes as placeable objects of the scene world. A static mesh object
// holds a mesh instance and keeps its box in step with it; it carries up to
// nine objects at the mesh's attach points and, when it has a collision
// mesh, a collision object in the current collision world. An animated mesh
// object also plays one animation on its (skinned) mesh. Their classes draw
// the visible objects through the mesh render queues. The game's own object
// kinds derive from these.
#pragma once

#include "engine/qvt/scene/spotlit.h"

#include <cstdint>

class Animation_c;
class ColMesh_t;
class MeshInstance_c;

// What callers ask a mesh object for its current animation.
class SceneAnimated_i {
public:
    virtual ~SceneAnimated_i() = default;
    virtual Animation_c* GetAnimation() = 0;
};

class SceneStaticMesh_c : public SceneSpotlitObject_c, public SceneAnimated_i {
public:
    static constexpr std::int32_t kAttachSlots = 9;
    static constexpr std::uint32_t kNameBytes = 260;

    // Takes over the instance's reference; class null means "staticmesh".
    // The box starts as the mesh's box; the collision word is 1.
    SceneStaticMesh_c(MeshInstance_c* instance, SceneObjectClass_c* cls);
    // Releases the attachments, the instance and the collision mesh; the
    // collision object goes with the base.
    ~SceneStaticMesh_c() override;

    // The instance takes the world matrix, the box becomes its world box,
    // then the base placement; each attachment is placed at its attach
    // point and moved in the current scene world.
    void UpdatePlacement() override;
    // Only with a current collision world, a collision mesh and a collision
    // class serving the object's class: a collision object of this mesh,
    // added to the collision world and placed.
    void CreateCollision() override;
    void DestroyCollision() override;
    Serializer_c* GetSerializer() override;
    const BoundingBox_t* GetBoundingBox() override { return &ownBox; }
    // The box centre: where the scene chooses the object's lights from.
    virtual void GetCenter(Vec4_t* out);
    virtual float GetRadius();
    Animation_c* GetAnimation() override { return nullptr; }

    // True when the instance has the attach point and its slot is free;
    // the object is then held and placed there.
    bool AttachObject(std::int32_t point, SceneSpotlitObject_c* object);
    SceneSpotlitObject_c* GetAttached(std::int32_t point) const;
    bool DetachObject(SceneSpotlitObject_c* object);
    bool DetachSlot(std::int32_t point);

    // A collision mesh by name; nothing changes when none is found. With
    // rebuild the collision object is made again.
    void SetCollisionMesh(const char* name, bool rebuild);
    // The mesh's own collision file ("collision_<base name>.cms"), loaded
    // into the mesh on first use and shared by its objects.
    void UseMeshCollisionFile(bool rebuild);
    void ClearCollisionMesh();

    // The stored body. Reading into no object reads the mesh name and makes
    // the object with SceneMeshObjectCreate; otherwise the name is stored
    // only for objects of the class "staticmesh". A mesh that cannot be had
    // damages the archive (the rest of the body could not be read).
    static void SerializeBody(Serializeable_c& archive, SceneStaticMesh_c** object);

    SceneSpotlitObject_c* attachments[kAttachSlots] = {};
    MeshInstance_c* instance;
    BoundingBox_t ownBox;
    ColMesh_t* colMesh = nullptr;
};

class SceneAnimMesh_c : public SceneStaticMesh_c {
public:
    // Class null means "mesh"; no animation.
    SceneAnimMesh_c(MeshInstance_c* instance, SceneObjectClass_c* cls);
    // Releases the animation unless it is held.
    ~SceneAnimMesh_c() override;

    // Advances the animation; the palette follows only while the object is
    // listed visible.
    void Update(double dt) override;
    Serializer_c* GetSerializer() override;
    Animation_c* GetAnimation() override { return animation; }

    // False while the current animation is held, for null, and for an
    // animation whose bone count is not the instance's (printed and the
    // animation released). Unless keepState the animation restarts at the
    // rate.
    bool SetAnimation(Animation_c* next, float frameRate, bool keepState);
    // A held animation is neither replaced nor released by this object.
    void SetAnimationHold(bool hold, float value);

    // The animated body, then the static body of the same object; the name
    // is stored for objects of the class "mesh".
    static void SerializeBody(Serializeable_c& archive, SceneAnimMesh_c** object);

    Animation_c* animation = nullptr;
};

// Up to twelve copies of one mesh drawn through one instanced mesh
// instance, one palette entry per copy.
class SceneInstancedMesh_c : public SceneSpotlitObject_c {
public:
    static constexpr std::int32_t kMaxCopies = 12;

    // Class "instancedmesh", no instance, no copies, an empty box.
    SceneInstancedMesh_c();
    ~SceneInstancedMesh_c() override;

    // The union of the mesh's boxes under the copies' palette entries;
    // nothing without a copy. The base placement is not run.
    void UpdatePlacement() override;
    Serializer_c* GetSerializer() override;
    const BoundingBox_t* GetBoundingBox() override { return &ownBox; }

    // Adds a copy at the matrix; the first call makes the instance of the
    // mesh (later names are ignored). With snapToGround the copy stands on
    // the ground height where the world provides one. False, nothing
    // changed, for a thirteenth copy or a mesh that cannot be had.
    bool AddInstance(const char* meshName, const D3DXMATRIX* matrix, bool snapToGround);

    // Label, box, copy count, mesh name, one matrix per copy, the
    // placeable body. A count outside 0..12 or a mesh that cannot be had
    // damages the archive.
    void Serialize(Serializeable_c& archive);

    BoundingBox_t ownBox;
    MeshInstance_c* instance = nullptr;
    std::int32_t copyCount = 0;

private:
    // The copies ownBox was last made from, and ownBox as made then: while
    // both still hold, a new copy only widens the box by its own entry
    // (the same box a full pass gives: the union is taken in copy order).
    std::int32_t boxedCopies_ = -1;
    BoundingBox_t boxedBox_{};
};
SceneInstancedMesh_c* SceneInstancedMeshCreate();

class SceneObjectClass_Mesh_c : public SceneSpotlitClass_c {
public:
    explicit SceneObjectClass_Mesh_c(const char* name = "mesh");
    // Each object not hidden chooses its lights and queues its instance.
    void DrawObjects(std::uint32_t word, SceneCameraInfo_t* camera, SceneObject_c** objects,
                     std::int32_t count) override;
};

class SceneObjectClass_StaticMesh_c : public SceneObjectClass_Mesh_c {
public:
    explicit SceneObjectClass_StaticMesh_c(const char* name = "staticmesh");
};

class SceneObjectClass_InstancedMesh_c : public SceneSpotlitClass_c {
public:
    SceneObjectClass_InstancedMesh_c();
    void DrawObjects(std::uint32_t word, SceneCameraInfo_t* camera, SceneObject_c** objects,
                     std::int32_t count) override;
};

// An animated mesh object around a new instance of the mesh; null when the
// mesh cannot be had.
SceneAnimMesh_c* SceneAnimMeshCreate(const char* meshName, std::uint32_t flags, SceneObjectClass_c* cls);
// An animated mesh object when the mesh has static spheres, else a static
// one; null when the mesh cannot be had.
SceneStaticMesh_c* SceneMeshObjectCreate(const char* meshName, std::uint32_t flags, SceneObjectClass_c* cls);
