// The atom kind registry: 17 rows in a fixed order, {class text, atom
// factory}; the row index is the kind index an atom keeps and the index of
// the location's per-kind list. Each kind's library fills its row's factory
// when it is installed; a row without a factory makes atom_c::create report
// the class as unknown.
#pragma once

#include <cstdint>

struct atom_create_params_s;
class atom_c;

// Allocates the atom and runs the kind's constructor; null only when memory
// runs out.
using atom_factory_t = atom_c* (*)(const atom_create_params_s& params);

// The class text of a kind index 0..16, or null.
const char* atom_kind_name(std::uint32_t kind);
// The kind index of an exact (case-sensitive) class text, or -1.
std::int32_t atom_kind_index(const char* class_text);
// The factory of a kind's row, or null.
atom_factory_t atom_kind_factory(std::uint32_t kind);
// Installs a kind's factory (null empties the row); returns the previous one.
atom_factory_t atom_register_kind(std::uint32_t kind, atom_factory_t factory);
