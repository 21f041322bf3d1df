// How a battle unit looks: its scale, half size and back, the diffuse
// texture of its meshes, and the atoms that follow it.

#include <cstring>
#include <string>

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_engine_port.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/core/achtung.h"

namespace {

// Changes how a unit's atom looks and keeps the things attached to it in place. The scale methods
// rewrite the atom's scale and then run update_attachments, because carried atoms are placed from
// the atom's matrix and have to be placed again when it changes. make_small and make_big work as a
// pair through the small flag and saved_scale. set_diffuse_texture reaches the meshes through the
// engine port, whose mesh answers here are empty for an atom that is not animated.
constexpr const char* k_appearance_source = "unit_appearance.cpp";

// The atom's scale becomes s, its other transform parts kept.
void appearance_scale(atom_c& atom, float s) { atom.set_transform_parts(2, nullptr, s, 0.0f, 0.0f, 0.0f); }

}  // namespace

// ---- the headless engine answers ------------------------------------------------------------

std::int32_t arena_engine_port_c::mesh_count(atom_c* atom) {
    auto* animated = dynamic_cast<atom_animated_c*>(atom);
    return animated != nullptr ? animated->model_count() : 0;
}

std::int32_t arena_engine_port_c::current_mesh(atom_c* atom) {
    auto* animated = dynamic_cast<atom_animated_c*>(atom);
    return animated != nullptr ? animated->current_model() : -1;
}

// The index goes to model() unchecked; set_diffuse_texture compares it with mesh_count before it
// calls this.
void* arena_engine_port_c::mesh_instance(atom_c* atom, std::int32_t index) {
    auto* animated = dynamic_cast<atom_animated_c*>(atom);
    return animated != nullptr ? static_cast<void*>(animated->model(index)) : nullptr;
}

// ---- scale ---------------------------------------------------------------------------------------

void client_arena_actor_c::set_scale(float s) {
    if (atom == nullptr) return;
    appearance_scale(*atom, s);
    update_attachments();
}

void client_arena_actor_c::make_small() {
    if (logic_params == nullptr || atom == nullptr) return;
    // The flag stops a second halving: from scale 1.2 the first call saves 1.2 and sets 0.6, and a
    // repeat without this test would save 0.6 and lose the scale that make_big has to restore.
    if ((logic_params->unit_flags & UNIT_FLAG_SMALL) != 0) return;
    logic_params->unit_flags |= UNIT_FLAG_SMALL;
    saved_scale = atom->scale();
    appearance_scale(*atom, saved_scale * 0.5f);
    update_attachments();
}

void client_arena_actor_c::make_big() {
    if (logic_params == nullptr || atom == nullptr) return;
    // saved_scale is filled by make_small, so a unit that is not small has nothing to restore.
    if ((logic_params->unit_flags & UNIT_FLAG_SMALL) == 0) return;
    logic_params->unit_flags &= ~UNIT_FLAG_SMALL;
    appearance_scale(*atom, saved_scale);
    update_attachments();
}

// ---- texture -------------------------------------------------------------------------------------

void client_arena_actor_c::set_diffuse_texture(const char* name, std::int32_t material, std::int32_t mesh) {
    auto* animated = dynamic_cast<atom_animated_c*>(atom);
    if (animated == nullptr) FatalError("NULL pointer conversion: %s:%i", k_appearance_source, __LINE__);
    arena_engine_port_c& port = arena_engine_port();
    // Mesh -1 stands for the current mesh. For an atom without one the port can answer -1 as well,
    // which fails the range test below and is reported instead of reaching mesh_instance.
    const std::int32_t index = mesh == -1 ? port.current_mesh(atom) : mesh;
    void* instance = index >= 0 && index < port.mesh_count(atom) ? port.mesh_instance(atom, index) : nullptr;
    if (instance == nullptr) {
        DAchtung("set_diffuse_texture: atom <%s> has no mesh %d", atom->name().c_str(), static_cast<int>(index));
        return;
    }
    const std::string texture = name != nullptr ? name : "";
    // An empty or null name takes the override off the mesh, whatever material was asked for.
    if (texture.empty()) {
        port.set_material_override(instance, nullptr);
    } else if (material != -1) {
        // A given material has its texture replaced in place; material -1 makes a new material and
        // sets it as the mesh's override instead.
        if (material < 0 || material >= port.mesh_material_count(instance)) {
            DAchtung("set_diffuse_texture: atom <%s> has no material %d", atom->name().c_str(),
                     static_cast<int>(material));
            return;
        }
        if (void* entry = port.mesh_material(instance, material))
            port.material_set_texture(entry, "texDiffuse", texture.c_str());
    } else if (void* made = port.material_create(1)) {
        static constexpr float k_white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        port.material_set_texture(made, "texDiffuse", texture.c_str());
        port.material_set_color(made, "cDiffuse", k_white);
        port.set_material_override(instance, made);
    }
    diffuse_texture = texture;
}

// ---- attachments ---------------------------------------------------------------------------------

void client_arena_actor_c::update_attachments() {
    if (atom == nullptr) return;
    D3DXMATRIX m;
    std::memcpy(&m, atom->get_matrix(), sizeof m);
    for (servlib::hook_s& hook : attached_atoms) {
        atom_c* carried = hook.get<atom_c>();
        // A hook may have lost its atom, and the unit's own atom must not be placed relative to
        // itself.
        if (carried == nullptr || carried == atom) continue;
        D3DXMATRIX at;
        // The carried atom's name is also the name of its attach point; without such a point it
        // takes the unit's own matrix.
        if (!atom->find_attach_point(carried->name(), &at.m[0][0], &m.m[0][0])) at = m;
        carried->set_transform_matrix(&at.m[0][0]);
        carried->update_attachments();
    }
    auto* piece = dynamic_cast<client_chesspiece_c*>(this);
    atom_c* marker = piece != nullptr ? piece->armour.get<atom_c>() : nullptr;
    if (marker == nullptr || marker == atom) return;
    if (auto* marker_client = dynamic_cast<client_c*>(marker->client()))
        std::memcpy(marker_client->position, position, sizeof position);
    D3DXMATRIX raised;
    D3DXMATRIX up;
    std::memset(&up, 0, sizeof up);
    // Only five cells are assigned below, so the other eleven must be zeroed first. The result is
    // an identity that shifts by 0.1 along y, which keeps the marker off the unit's own origin.
    up.m[0][0] = up.m[1][1] = up.m[2][2] = up.m[3][3] = 1.0f;
    up.m[3][1] = 0.1f;
    MatrixMultiply(&raised, &up, &m);
    marker->set_transform_matrix(&raised.m[0][0]);
    marker->update_attachments();
}
