// Atoms a battle spawns onto its arena at a place: a unit's effect object,
// a thrown object's remains. They join the arena's list of spawned atoms,
// which the battle removes when it ends.
#pragma once

class atom_c;

// Spawns an atom of the named class onto the current location, which must
// be a battle arena (anything else is a fatal error): the next atom id of
// the location, the class's main "spawnscale" as its scale (1 without one),
// turned by the angle about the vertical and placed at the position; it is
// inserted into the location, listed with the arena's spawned atoms and
// started. An empty name or a class the atom data lacks spawns nothing
// (null), on any location.
atom_c* spawn_scaled_atom(const char* class_name, const float position[3], float angle);
