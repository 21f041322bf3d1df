#include "game/arena/arena_spawn.h"

#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/location/game_location.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"

#include "engine/qvt/kernel/fatal_error.h"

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
    atom_c::compose_transform(m, position, scale, 0.0f, 0.0f, angle);
    atom->set_placement(scale, 0.0f, 0.0f, angle);
    atom->set_location(nullptr);
    arena->insert_atom(atom, m);
    arena_port().add_spawned_atom(arena, atom);
    atom->start(0);
    atom->set_location(arena);
    return atom;
}
