// The "Atom" Lua set: what a script does to its atom, the one on top of the
// Atom context stack (a brain's idle script, a frame event, an executed
// script): play animations and sequences, read and set its script
// parameter text, its uid and definition data, turn a battle piece, switch
// a multistate object's state, ask about the hero's flight and boat. Every
// function but dir_delta runs the Atom guard first; with an empty stack the
// guard shows its box and the function returns no values.
#pragma once

#include <cstdint>

// The signed turn from hex direction a to b, in [-3, 3] for directions 0
// to 5 (+3 for opposite directions seen from a < 3, -3 from a >= 3).
std::int32_t atom_dir_delta(std::int32_t a, std::int32_t b);

// Installs the set's bodies (world_install calls it).
void install_atom_lua_set();
