/*
 * Makes the scene objects that draw motionless atoms and landscape pieces, and passes a collision
 * mesh on to debug drawing. The two single-mesh makers share one template, which loads the mesh
 * instance, wraps it in an object of the scene class found by name and settles its collision mesh.
 * The instanced mesh starts empty and grows through add_instance, which keeps its owner list in
 * step with the copies.
 */
#include "game/location/atom_mesh_objects.h"

#include <cstring>

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "game/atoms/atom.h"
#include "game/core/debug_draw.h"
#include "game/location/game_render_classes.h"

namespace atom_mesh_objects_impl {

// The mesh instance in texture category 4, and the object around it with
// its collision mesh; null when the mesh cannot be had.
template <class T>
T* make_static_object(const char* mesh, const char* collision_mesh, atom_c* owner, const char* class_name) {
    // The quality class is meant for this one load, so it is cleared before the null check and the
    // early return cannot leave it set.
    RenderSetLoadQualityClass(4);
    MeshInstance_c* instance = MeshInstance_c::Create(mesh != nullptr ? mesh : "", 0);
    RenderClearLoadQualityClass();
    if (instance == nullptr) return nullptr;
    T* object = new T(instance, SceneClassRegistry().GetClass(class_name), owner);
    if (collision_mesh == nullptr)
        object->UseMeshCollisionFile(false);
    else if (collision_mesh[0] != '\0')
        object->SetCollisionMesh(collision_mesh, false);
    return object;
}

}  // namespace atom_mesh_objects_impl

atom_engine_staticmesh_c::atom_engine_staticmesh_c(MeshInstance_c* instance, SceneObjectClass_c* cls,
                                                   atom_c* owner_atom)
    : SceneStaticMesh_c(instance, cls), owner(owner_atom) {}

void atom_engine_staticmesh_c::Update(double) {
    // An object may have been made without an owner; it then has nothing to refresh.
    if (owner != nullptr) owner->update_info();
}

bool atom_engine_instmesh_c::add_instance(atom_c* owner, const char* mesh_part, const D3DXMATRIX& matrix) {
    // The copy is added first: when it is refused, owners stays untouched, so owners[i] keeps
    // naming the atom of copy i.
    if (!AddInstance(mesh_part != nullptr ? mesh_part : "", &matrix, false)) return false;
    // Asks for 13 more places when full; after the 12 reserved by the constructor the requests are
    // for 25, then 38.
    if (owners.size() == owners.capacity()) owners.reserve(owners.size() + 13);
    owners.push_back(owner);
    return true;
}

atom_engine_staticmesh_c* create_atom_staticmesh(const char* mesh, const char* collision_mesh, atom_c* owner,
                                                 bool camera_collision) {
    return atom_mesh_objects_impl::make_static_object<atom_engine_staticmesh_c>(
        mesh, collision_mesh, owner, camera_collision ? "scamcoll" : "smesh");
}

engine_static_land_object_c* create_land_object(const char* mesh, const char* collision_mesh, atom_c* owner) {
    return atom_mesh_objects_impl::make_static_object<engine_static_land_object_c>(mesh, collision_mesh, owner,
                                                                                   "land");
}

atom_engine_instmesh_c* create_atom_instmesh() {
    auto* object = new atom_engine_instmesh_c;
    // The engine's class of the same name is found first by name.
    if (instmesh_class_c* game_class = game_instmesh_class()) object->objectClass = game_class;
    return object;
}

void draw_collision_mesh(const ColMesh_t* mesh, const float world[16]) {
    if (mesh == nullptr || world == nullptr) return;
    debug_tri_list_s lists[kColMeshSlots];
    for (std::int32_t slot = 0; slot < kColMeshSlots; ++slot) {
        const ColMeshPart_t* part = mesh->parts[slot];
        if (part == nullptr || part->triangles == nullptr || part->vertices == nullptr) continue;
        lists[slot].triangles = part->triangles;
        lists[slot].stride = sizeof(ColMeshTri_t);
        lists[slot].count = part->triangleCount;
        lists[slot].vertices = &part->vertices[0].x;
        lists[slot].vertex_count = part->vertexCount;
    }
    debug_matrix_s matrix;
    // Copies as many bytes as matrix.m holds. The [16] of the parameter is not enforced by the
    // language, so the caller must pass a full matrix.
    std::memcpy(matrix.m, world, sizeof matrix.m);
    debug_draw_colmesh(matrix, lists, kColMeshSlots);
}
