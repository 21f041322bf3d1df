// The ramp correction records of "ramp_correction.txt": per ramp id up to six
// variants (one per levels mesh name), each a table of 15 correction vectors
// (three rows of five) that the terrain's normals take along that ramp. The
// core keeps them (ModuleCore_c::ramp_corrections); the landscape reads them
// while it corrects a tile's normals (location_landscape_c::
// correct_tile_normals, landscape_cuts.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game/core/core_owned.h"

class ModuleCore_c;
struct ramp_table_cache_s;
namespace servlib {
class block_par_c;
}

constexpr std::uint32_t RAMP_VARIANTS = 6;
constexpr std::uint32_t RAMP_VECTORS = 15;

// The ramp kinds' step-value rows (D0..D7), two per ramp code 1, 2, 4, 8.
constexpr std::uint32_t RAMP_STEP_ROWS = 8;

struct ramp_correction_table_s {
    float v[RAMP_VECTORS][4] = {};  // x, y, z, 1 (a vector the block lacks stays all zero)
    // Each vector normalised, turned by a step row and packed as the terrain
    // normal it writes; made once as the table is read (pack_corrections),
    // so a tile build only copies them.
    std::uint32_t packed[RAMP_STEP_ROWS][RAMP_VECTORS] = {};
};
// Fills table.packed from table.v.
void pack_corrections(ramp_correction_table_s& table);

// Names looked up by string_view, without a string made per look-up.
struct ramp_name_hash_s {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
template <class Value>
using ramp_name_map_t = std::unordered_map<std::string, Value, ramp_name_hash_s, std::equal_to<>>;

class ramp_correction_object_c {
public:
    explicit ramp_correction_object_c(std::int32_t id_in) : id(id_in) {}
    // The table of a variant name, or null.
    const ramp_correction_table_s* find(std::string_view name) const;

    std::unique_ptr<ramp_correction_table_s> tables[RAMP_VARIANTS];
    std::int32_t id = 0;
    ramp_name_map_t<std::uint32_t> variants;  // variant name -> variant number
};

class ramp_corrections_c final : public core_owned_c {
public:
    // Each block is one variant: its name the levels mesh name, "uid" the
    // ramp id (0 when absent), the values at positions 1..15 the vectors
    // "x;y;z". Blocks of one id share an object, variants numbered in file
    // order; a repeated name replaces its table; a seventh name of one id is
    // refused (reported with file, block and id).
    void load(const servlib::block_par_c& file, const char* file_name);
    // The table for a levels mesh name: its id's object, the name's
    // variant; null when either is missing.
    const ramp_correction_table_s* find(const char* mesh_name) const;
    // find(mesh_name), answered from the cache while it holds this load's
    // answer, else searched and kept there.
    const ramp_correction_table_s* find(const char* mesh_name, ramp_table_cache_s& cache) const;
    // Changes with every load; no two records share one, so a cache of
    // another load (or of records since destroyed) never matches.
    std::uint64_t generation() const { return generation_; }
    const ramp_correction_object_c* object(std::int32_t id) const;
    std::size_t object_count() const { return objects_.size(); }
    // The objects in the order of their ids' first blocks.
    const ramp_correction_object_c* object_at(std::size_t index) const {
        return index < objects_.size() ? objects_[index].get() : nullptr;
    }

private:
    std::vector<std::unique_ptr<ramp_correction_object_c>> objects_;  // file order
    std::unordered_map<std::int32_t, std::size_t> by_id_;
    ramp_name_map_t<std::int32_t> ids_;  // variant name -> ramp id
    // variant name -> its table through its id's object, made at the end of
    // load so a look-up is one search
    ramp_name_map_t<const ramp_correction_table_s*> tables_;
    std::uint64_t generation_ = next_generation();
    static std::uint64_t next_generation();
};

// Reads "ramp_correction.txt" into core.ramp_corrections (no file: no
// records); the core's Initialize runs it through its hook.
void ramp_corrections_load(ModuleCore_c& core);
// The records the core holds, or null.
const ramp_corrections_c* ramp_corrections();

// The tile-build hook the game installs: the current location's landscape
// corrects the tile's normals.
void landscape_tile_geometry_hook(std::int32_t x, std::int32_t y, void* vertices);
