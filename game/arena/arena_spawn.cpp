/*
 * Puts battle atoms and particle effects into the running game. An atom is built from its class
 * data, inserted into the current arena, listed with the arena's spawned atoms and then started.
 * Effects go down one path: an arenaselect entry gives a name and a height, the position becomes a
 * matrix, and the matrix form turns it with the board if asked and sets up the emitter. The port's
 * methods wrap that last step for callers that keep a handle, so each successful spawn there needs
 * one matching stop.
 */
#include "game/arena/arena_spawn.h"

#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/location/game_location.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/servlib/files/path.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <cstring>

namespace arena_spawn_impl {

// The current location when it is a battle arena; anything else means a
// battle-only caller is broken.
game_location_c* current_arena_or_fatal() {
    // A missing core, session or location becomes null here and ends in the same fatal error as a
    // location without the arena flag.
    game_location_c* arena = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    if (arena == nullptr || (arena->flags & LOCATION_ARENA) == 0) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return arena;
}

}  // namespace arena_spawn_impl

atom_c* spawn_scaled_atom(const char* class_name, const float position[3], float angle) {
    if (class_name == nullptr || *class_name == 0 || g_core == nullptr) return nullptr;
    servlib::storage_folder_c* definition = g_core->find_atom_data(class_name);
    if (definition == nullptr) return nullptr;
    game_location_c* arena = g_core->session ? g_core->session->current_location() : nullptr;
    // Battles alone spawn these: off an arena the caller is broken.
    if (arena == nullptr || (arena->flags & LOCATION_ARENA) == 0) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    atom_c* atom = atom_c::create(arena, arena->new_uid(), servlib::str_c(class_name), definition, nullptr, nullptr, nullptr);
    if (atom == nullptr) return nullptr;
    const float scale = atom->get_main_float("spawnscale", 1.0f);
    float m[16];
    // The matrix and the stored placement take the same scale and angle, so a change to one has to
    // be made to the other.
    atom_c::compose_transform(m, position, scale, 0.0f, 0.0f, angle);
    atom->set_placement(scale, 0.0f, 0.0f, angle);
    atom->set_location(nullptr);
    arena->insert_atom(atom, m);
    arena_port().add_spawned_atom(arena, atom);
    atom->start(0);
    atom->set_location(arena);
    return atom;
}

SceneParticleSystem_c* spawn_scene_fx(const char* name, const float transform[16], bool unrotated, bool arena_aligned) {
    D3DXMATRIX m;
    std::memcpy(m.m, transform, sizeof m.m);
    if (unrotated && arena_aligned) {
        game_location_c* arena = arena_spawn_impl::current_arena_or_fatal();
        D3DXMATRIX turn;
        platform::D3DXMatrixRotationY(&turn, arena_port().board_rotation(arena));
        const D3DXMATRIX given = m;
        // With row vectors the left matrix acts first, so the effect turns about its own origin
        // and keeps its place. A transform that only moves to (5, 0, 0) still ends there; in the
        // other order a quarter turn would swing it to (0, 0, -5).
        platform::D3DXMatrixMultiply(&m, &turn, &given);
    }
    SceneParticleSystem_c* system = SceneParticleSystemSpawn(name, &m);
    if (system == nullptr) return nullptr;
    if (Emitter_t* effect = system->GetEffect()) {
        ParticleEffect_SetActive(effect, true);
        ParticleEffect_ResetTime(effect);
        if (effect->effect != nullptr && (effect->effect->layer & 0x200u) != 0) system->SetState(true);
        effect->flags |= EMITTER_ALWAYS_VISIBLE;
        if (unrotated) ParticleEffect_SetDrawOrder(effect, 1000);
    }
    return system;
}

SceneParticleSystem_c* spawn_scene_fx_at(const char* name, const float position[3], bool arena_aligned, float rotation) {
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, position[0], position[1], position[2]);
    // The test is for exact equality, so a rotation of 0 still counts as rotated: the effect then
    // gets no board turn, even with arena_aligned, and no draw order of 1000.
    const bool unrotated = rotation == SCENE_FX_NO_ROTATION;
    if (!unrotated) {
        D3DXMATRIX turn;
        platform::D3DXMatrixRotationY(&turn, rotation);
        const D3DXMATRIX moved = m;
        platform::D3DXMatrixMultiply(&m, &turn, &moved);
    }
    return spawn_scene_fx(name, &m.m[0][0], unrotated, arena_aligned);
}

SceneParticleSystem_c* spawn_arenaselect_fx(const char* key, const float position[3]) {
    servlib::str_c effect;
    float height = 0.0f;
    if (!arena_port().get_arenaselect_entry(key, effect, height) || effect.length() == 0) return nullptr;
    // The height goes onto the second coordinate: (2, 1, 3) with a height of 0.5 spawns at (2,
    // 1.5, 3).
    const float raised[3] = {position[0], position[1] + height, position[2]};
    return spawn_scene_fx_at(effect.c_str(), raised, true);
}

void* arena_effects_port_c::spawn_scene_fx(const char* name, const float matrix[16], bool unrotated,
                                           bool arena_aligned) {
    // The leading :: picks the free function; without it the name would find this method and call
    // itself without end.
    SceneParticleSystem_c* system = ::spawn_scene_fx(name, matrix, unrotated, arena_aligned);
    // The caller's handle stays valid even when the effect ends and the
    // world lets go of it first.
    if (system != nullptr) system->AddRef();
    return system;
}

void arena_effects_port_c::stop_scene_fx(void* effect) {
    if (effect == nullptr) return;
    auto* system = static_cast<SceneParticleSystem_c*>(effect);
    // The flag is read and the object removed while the handle's reference is still held; after
    // the release below the caller must not use the handle again.
    if ((system->objectFlags & SceneFlag_Disabled) == 0 && g_currentSceneWorld != nullptr)
        g_currentSceneWorld->RemoveObject(system);
    system->ReleaseRef();
}
