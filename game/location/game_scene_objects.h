// The animated meshes of atoms (the static, land and instanced ones are in
// atom_mesh_objects.h), each pointing back to its owner atom and belonging to
// a named scene class of the game (registered by game_render_classes.h).
//
// The atom's flags word carries the drawing bits the render classes use; a
// mesh object's clip slot selects its row of the game camera's clip
// distances (0: never clipped).
#pragma once

#include "engine/qvt/scene/scene_mesh_object.h"
#include "game/location/atom_mesh_objects.h"

#include <cstdint>
#include <vector>

class atom_c;

// Flags-word bit of an atom whose bone palette must follow its animation.
constexpr std::uint32_t ATOM_PALETTE_DIRTY = 0x40000;
// State-flags bit: the clip rule skipped the atom's mesh this frame.
constexpr std::uint32_t ATOM_STATE_CLIPPED = 0x40000;

class atom_engine_animmesh_c : public SceneAnimMesh_c {
public:
    atom_engine_animmesh_c(MeshInstance_c* instance, SceneObjectClass_c* cls, atom_c* owner);
    // The owner's update_info (the atom advances the animation itself).
    void Update(double dt) override;

    // Advances the animation by dt; past the last frame it stops there, the
    // owner gets ATOM_ANIM_FINISHED and loses its animation reason on the
    // active list; the owner's palette is marked dirty. The owner must be an
    // animated atom (fatal otherwise). before/after: the times around it.
    void advance_animation(double dt, float* before, float* after);
    // last - first + 1; 1 without animation.
    std::int32_t anim_frame_count() const;
    // Current time - first frame; 0 without animation.
    float anim_time_in_range() const;
    // (time - first) / (last - first + 1); 0 without animation.
    float anim_progress() const;
    void anim_jump_to_end();
    // A random time first + (last - first) * r / 32767, r the next value of
    // the C runtime's generator (servlib::crt_random).
    void anim_random_frame();

    atom_c* owner;
    std::int32_t clip_slot = 0;
    // Whether the model shows its own look (a boat's empty look: 0 while
    // it carries a rider, whose aboard look shows instead).
    std::uint8_t display = 1;
};

// Kinds of the animated atom meshes: the scene class each selects.
enum : std::int32_t {
    ATOM_ANIMMESH_BRIDGE = 0,
    ATOM_ANIMMESH_PLATFORM = 1,
    ATOM_ANIMMESH_AMESH = 2,
    ATOM_ANIMMESH_ACAMCOLL = 3,
};

// Creation, null when the mesh cannot be had (the texture category is held
// while the mesh loads). collision: null takes the mesh's own collision file,
// "" none, else that collision mesh. A mesh that asks to be re-exported is
// reported ("Please, reexport mesh: %s") and used.
// kind 0..3 ("bridge", "platform", "amesh", "acamcoll"), else null; texture
// category 3 with an owner and texture_flag, else 4.
atom_engine_animmesh_c* create_atom_animmesh(const char* mesh, const char* collision, atom_c* owner, std::int32_t kind,
                                             bool texture_flag);
