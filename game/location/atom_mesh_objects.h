// The scene objects that draw motionless atoms: an atom's own static mesh
// (class "smesh", or "scamcoll" when it also collides with the camera), a
// piece of landscape drawn by the land renderer (class "land"), and the
// instanced mesh that one group of static atoms shares ("instancedmesh",
// one copy per atom, the owners kept in copy order). Each points back to its
// owner atom. Their classes are looked up by name in the scene's class
// registry, where the location's render side registers them (a missing
// class is the registry's fatal error).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/qvt/scene/scene_mesh_object.h"

class atom_c;

class atom_engine_staticmesh_c : public SceneStaticMesh_c {
public:
    atom_engine_staticmesh_c(MeshInstance_c* instance, SceneObjectClass_c* cls, atom_c* owner_atom);
    // Tells the owner to refresh what it shows of itself.
    void Update(double dt) override;

    atom_c* owner = nullptr;
    // The row of the game camera's clip distances (0: never clipped).
    std::int32_t clip_slot = 0;
};

class engine_static_land_object_c : public atom_engine_staticmesh_c {
public:
    using atom_engine_staticmesh_c::atom_engine_staticmesh_c;
};

class atom_engine_instmesh_c : public SceneInstancedMesh_c {
public:
    atom_engine_instmesh_c() { owners.reserve(12); }
    // Appends the owner and adds one copy of the mesh part at the matrix;
    // false (nothing kept) when the mesh takes no further copy.
    bool add_instance(atom_c* owner, const char* mesh_part, const D3DXMATRIX& matrix);

    std::vector<atom_c*> owners;
};

// The atom's own static mesh: collision mesh none given (null) = the mesh's
// own collision file, an empty name = none, another name = that collision
// mesh. Textures load in category 4. Null when the mesh cannot be had.
atom_engine_staticmesh_c* create_atom_staticmesh(const char* mesh, const char* collision_mesh, atom_c* owner,
                                                 bool camera_collision);
engine_static_land_object_c* create_land_object(const char* mesh, const char* collision_mesh, atom_c* owner);
// An empty instanced mesh.
atom_engine_instmesh_c* create_atom_instmesh();

// Debug drawing of a collision mesh under the world matrix: the triangles
// of every part, in the debug tints (nothing without a mesh).
void draw_collision_mesh(const ColMesh_t* mesh, const float world[16]);
