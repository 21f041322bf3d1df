// The atom kind registry: 17 rows in a fixed order, {class text, atom
// factory}; the row index is the kind index an atom keeps and the index of
// the location's per-kind list. Each kind's library fills its row's factory
// when it is installed; a row without a factory makes atom_c::create report
// the class as unknown.
#pragma once

#include <cstdint>
#include <memory>

struct atom_create_params_s;
class atom_c;
class embryo_c;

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

// The embryo-factory column: a content kind's embryo made with (uid, wuid).
// The army library walks the rows in order for an embryo's class; a row
// without a factory is no embryo class. Each kind's library fills its row.
using embryo_factory_t = std::unique_ptr<embryo_c> (*)(std::uint32_t uid, std::uint32_t wuid);
embryo_factory_t atom_kind_embryo_factory(std::uint32_t kind);
// Installs a row's embryo factory (null empties it); returns the previous one.
embryo_factory_t atom_register_embryo_factory(std::uint32_t kind, embryo_factory_t factory);
