// The collision objects of meshes and their collision class. A mesh object
// (static, animated or scatter) is represented in the collision world by a
// ColMeshObject_c: the mesh instance and, when the mesh has one, its
// collision mesh. The mesh class answers the four collision queries with
// the geometry each object has: the collision mesh in the object's own
// space, a box for box objects, or the instance's collision spheres for
// skinned meshes without a collision mesh.
#pragma once

#include "engine/qvt/scene/col_object.h"

class MeshInstance_c;

class ColMeshObject_c : public ColObject_c {
public:
    // Takes the collision class at the represented object's class index;
    // holds a reference of the collision mesh (when given) and of the
    // instance; the bounds start as the represented object's box.
    ColMeshObject_c(SceneObject_c* represented, ColMesh_t* mesh, MeshInstance_c* instance,
                    std::uint32_t collisionWord);
    ~ColMeshObject_c() override;

    // Copies the represented object's box again.
    void UpdatePlacement() override;
    // The "default" row without a collision mesh, the "colmesh" row with one.
    const ColSurface_t* GetSurface(std::int32_t kind) override;

    ColMesh_t* colMesh = nullptr;
    BoundingBox_t bounds;
    MeshInstance_c* instance = nullptr;
};

class ColObjectClass_Mesh_c : public ColObjectClass_c {
public:
    ColObjectClass_Mesh_c(const char* name, const char* sceneClassName);

    bool TraceSegment(ScenePlacementCell_t* first, const ColFilter_t* filter, Vec4_t start, Vec4_t end) override;
    bool SweepSphere(ScenePlacementCell_t* first, const ColFilter_t* filter, const BoundSphere_t* sphere,
                     Vec4_t motion) override;
    bool OverlapBox(ScenePlacementCell_t* first, const ColFilter_t* query, const BoundingBox_t* box) override;
    // Leaves the class's query state alone.
    bool OverlapSphere(ScenePlacementCell_t* first, const ColFilter_t* filter, const BoundSphere_t* sphere,
                       ColPush_t* out) override;
};

// Empties the collision class registry and makes the engine's three mesh
// classes: "colmesh" for "mesh", "staticcolmesh" for "staticmesh" and
// "colscatter" for "scatter" (each scene class must be registered).
void ColClassesRegister();
// Nothing to undo: the classes stay until the next registration.
void ColClassesUnregister();
