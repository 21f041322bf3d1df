// Atoms a battle spawns onto its arena at a place: a unit's effect object,
// a thrown object's remains. They join the arena's list of spawned atoms,
// which the battle removes when it ends.
#pragma once

#include "game/atoms/arena_port.h"

class atom_c;
class SceneParticleSystem_c;

// Spawns an atom of the named class onto the current location, which must
// be a battle arena (anything else is a fatal error): the next atom id of
// the location, the class's main "spawnscale" as its scale (1 without one),
// turned by the angle about the vertical and placed at the position; it is
// inserted into the location, listed with the arena's spawned atoms and
// started. An empty name or a class the atom data lacks spawns nothing
// (null), on any location.
atom_c* spawn_scaled_atom(const char* class_name, const float position[3], float angle);

// The rotation value that means "not turned": the largest float.
constexpr float SCENE_FX_NO_ROTATION = 3.4028235e38f;

// Starts the named particle file as a scene effect in the current scene
// world at the transform (16 floats, row vectors) and answers it, or null
// when the file is not loaded, the pool is full or there is no scene world.
// With both flags the transform is first turned by the current arena's
// board rotation about the vertical (rotation x transform); the current
// location must then be a battle arena (anything else is a fatal error).
// The effect is shown and its clock starts over; its particle system runs
// when the declaration keeps stepping (0x200); it is always visible, and an
// unrotated effect draws with key 1000.
SceneParticleSystem_c* spawn_scene_fx(const char* name, const float transform[16], bool unrotated, bool arena_aligned);
// The same at a position, turned about the vertical by the rotation first
// unless it is SCENE_FX_NO_ROTATION (then the effect counts as unrotated).
SceneParticleSystem_c* spawn_scene_fx_at(const char* name, const float position[3], bool arena_aligned,
                                         float rotation = SCENE_FX_NO_ROTATION);
// The effect of the "arenaselect" entry (arena_port_c::get_arenaselect_entry)
// at the position raised by the entry's number, unrotated and aligned with
// the arena board; null when the entry is missing or names no effect.
SceneParticleSystem_c* spawn_arenaselect_fx(const char* key, const float position[3]);

// The scene effects of the arena port the arena installs: the world
// objects' effects (arena_port_c::spawn_scene_fx) are spawn_scene_fx's,
// each holding a reference until stop_scene_fx takes the effect out of the
// current scene world (an effect that ended on its own is already out) and
// drops it.
class arena_effects_port_c : public arena_port_c {
public:
    void* spawn_scene_fx(const char* name, const float matrix[16], bool unrotated, bool arena_aligned) override;
    void stop_scene_fx(void* effect) override;
};

// The arena port the arena installs (arena_install): the scene effects
// above, and the board, its cells and the arena's answers from the real
// arena location (arena_location.h).
arena_port_c& arena_effects_port();
