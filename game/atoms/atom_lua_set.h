// The "Atom" Lua set: what a script does to its atom, the one on top of the
// Atom context stack (a brain's idle script, a frame event, an executed
// script): play animations and sequences, read and set its script
// parameter text, its uid and definition data, turn a battle piece, switch
// a multistate object's state, ask about the hero's flight and boat. Every
// function but dir_delta runs the Atom guard first; with an empty stack the
// guard shows its box and the function returns no values.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "game/atoms/anim_sequence.h"
#include "game/logic/lua_funcset.h"

// The animation sequence Atom.aseq builds for the Atom record it was called
// on (the record's temporary object: it goes when the record is popped).
class atom_lua_sequence_c final : public lua_context_object_c {
public:
    explicit atom_lua_sequence_c(std::unique_ptr<anim_sequence_s> sequence) : sequence_(std::move(sequence)) {}
    anim_sequence_s& sequence() { return *sequence_; }

private:
    std::unique_ptr<anim_sequence_s> sequence_;
};

// The signed turn from hex direction a to b, in [-3, 3] for directions 0
// to 5 (+3 for opposite directions seen from a < 3, -3 from a >= 3).
std::int32_t atom_dir_delta(std::int32_t a, std::int32_t b);

// Installs the set's bodies (world_install calls it).
void install_atom_lua_set();
