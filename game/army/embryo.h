// embryo_c: the definition of a generator of map content. An embryo rolls
// what a map object will hold (pregenerate, into a pregeneration record),
// and makes the object on a location (spawn). Kinds are made through the
// embryo-factory column of the atom kind registry (army, box, castle, npc,
// each kind's library fills its row) or are built in (the structural kinds
// "!container", "!auto" and, from storage only, "!wrapper":
// embryo_structural.h).
//
// Embryos live in the core module's definitions (read once from
// "embryos.txt", looked up by uid), inside saved objects (world records,
// pregeneration records) in their storage form, and inline in structural
// kinds.
//
// Text form: a parameter-block sub-block named by the uid with "class",
// "chance" (absent 100, empty or no number 0) and the kind's keys. Storage
// form: a folder named by the uid with the kind's items first, then
// "chance", "uid", "wuid" (unsigned) and, for registry kinds, "class".
//
// Generation draws from one 32-bit state (servlib::rand_below's step):
// pregenerate from the state of its context; other routines from the
// current generation state, which is an override set by embryo_rng_push
// (a pointer and a depth: an inner pop leaves the innermost pointer in
// force; the last pop clears it) or else the core module's random_state.
//
// (Other places call ModuleCore_c::find_embryo_by_id find_embryo_definition.)
#pragma once

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace servlib {
class block_par_c;
}

class atom_c;
class client_c;
class game_location_c;
class pregen_c;
struct embryo_world_record_s;
struct embryo_instance_s;
struct embryo_shop_block_s;

// The first argument of pregenerate (and the load context of pregeneration
// records): the random state to draw from, and the world record's
// difficulty word.
struct embryo_generation_context_s {
    std::uint32_t* state = nullptr;
    std::uint32_t difficulty = 0;
};

// Pregeneration flag: apply the embryo's own chance first.
constexpr std::uint32_t kEmbryoApplyChance = 2;

class embryo_c {
public:
    // Kind codes: the atom registry's row, or kStructural (the kind writes
    // its own "class"); kNoClass or more writes no registry class.
    static constexpr std::uint32_t kArmy = 3;
    static constexpr std::uint32_t kBox = 4;
    static constexpr std::uint32_t kCastle = 5;
    static constexpr std::uint32_t kNpc = 6;
    static constexpr std::uint32_t kNoClass = 17;
    static constexpr std::uint32_t kStructural = 18;

    embryo_c(std::uint32_t uid, std::uint32_t wuid) : uid(uid), wuid(wuid) {}
    virtual ~embryo_c() = default;
    embryo_c(const embryo_c&) = delete;
    embryo_c& operator=(const embryo_c&) = delete;

    // The kind's own items (keys); answers the kind code.
    virtual std::uint32_t save(servlib::storage_folder_c& folder) const = 0;
    virtual std::uint32_t save_text(servlib::block_par_c& block) const = 0;
    // A new record of what the object holds, or null when nothing is
    // generated this time.
    virtual std::unique_ptr<pregen_c> pregenerate(const embryo_generation_context_s& context,
                                                  servlib::storage_folder_c& pregen_folder, std::uint32_t flags,
                                                  const char* record_name) = 0;
    virtual void bind_spawn_point(embryo_world_record_s& record, pregen_c* pregen, embryo_instance_s& point) = 0;
    virtual client_c* spawn(embryo_world_record_s& record, pregen_c* pregen, game_location_c& location,
                            embryo_instance_s& point) = 0;
    // Base: "chance" (100 when absent), "uid" and "wuid" when present.
    virtual void init(const servlib::storage_folder_c& folder);
    // Base: "chance" of the text form.
    virtual void init_text(const servlib::block_par_c& block);
    virtual bool accepts(std::uint32_t request_flags) const {
        (void)request_flags;
        return false;
    }
    virtual void update_assortment(embryo_shop_block_s& shop, atom_c* atom) {
        (void)shop;
        (void)atom;
    }
    virtual void init_assortment(embryo_shop_block_s& shop, pregen_c* pregen) {
        (void)shop;
        (void)pregen;
    }
    // The army embryo that makes this embryo's army, or null.
    virtual embryo_c* get_army_embryo() = 0;

    // The whole storage form: the folder emptied, the kind's items, then
    // "chance", "uid", "wuid" and the registry class.
    void write_storage(servlib::storage_folder_c& folder) const;
    // The whole text form: the block emptied, the kind's keys, "chance" and
    // the registry class.
    void write_text(servlib::block_par_c& block) const;

    std::uint32_t uid = 0;
    std::uint32_t wuid = 0;
    std::uint32_t chance = 100;
};

// The embryo-factory column's function type (the atom kind registry holds
// one per row; game/atoms/atom_registry.h).
using embryo_array_t = std::vector<std::unique_ptr<embryo_c>>;

// ---- factories and arrays -----------------------------------------------------------------
// The embryo of one sub-block named name (its uid text), appended to the
// array; a sub-block without "class", or with a class no kind answers,
// adds nothing (silently). Always true.
bool embryo_create_from_text(embryo_array_t& array, const char16_t* name, const servlib::block_par_c& block);
// Every sub-block of the block, in order (parameters are ignored).
void embryo_create_all_from_text(embryo_array_t& array, const servlib::block_par_c& block);
// The embryo a storage folder describes with uid and wuid as given (they
// override the folder's), or null (no "class", or one no kind answers).
std::unique_ptr<embryo_c> embryo_create_from_storage(const servlib::storage_folder_c& folder, std::uint32_t uid,
                                                     std::uint32_t wuid);
// Cleared, then filled from the parameter-block file through the file
// provider (a missing file: empty).
void embryo_array_load_file(embryo_array_t& array, const char* file_name);
// Cleared, then one embryo per child folder (uid from its name, wuid from
// its "wuid"); non-folders and folders no kind answers are skipped.
void embryo_array_load_storage(embryo_array_t& array, const servlib::storage_folder_c& folder);
void embryo_array_save_text(const embryo_array_t& array, servlib::block_par_c& block);
void embryo_array_save_storage(const embryo_array_t& array, servlib::storage_folder_c& folder);

// ---- generation's random source ------------------------------------------------------------
void embryo_rng_push(std::uint32_t* state);
void embryo_rng_pop();
// The override when one is set, else the core module's random_state (null
// without a core module).
std::uint32_t* embryo_rng_state();
// Pushes a state for a scope.
class embryo_rng_scope_c {
public:
    explicit embryo_rng_scope_c(std::uint32_t* state) { embryo_rng_push(state); }
    ~embryo_rng_scope_c() { embryo_rng_pop(); }
    embryo_rng_scope_c(const embryo_rng_scope_c&) = delete;
    embryo_rng_scope_c& operator=(const embryo_rng_scope_c&) = delete;
};
// Clears the override (its depth too): the process-wide state tests reset.
void embryo_rng_reset();
// A number below 100 from the state.
std::uint32_t embryo_percent_roll(std::uint32_t* state);
// Whether a chance (percent) passes: the roll is below it.
bool embryo_passes_chance(std::uint32_t* state, std::uint32_t chance);
// The index of the first candidate whose running interval holds a number
// below the weights' sum; -1 when the sum is 0.
std::int32_t embryo_weighted_pick(std::uint32_t* state, std::span<const std::uint32_t> weights);

// ---- the record being worked on ---------------------------------------------------------------
// The name of the world record being pregenerated or spawned (error texts
// and the army generation's pick counters name it); empty outside. A copy is
// kept. Process-wide: tests reset it.
const char* embryo_current_name();
void embryo_set_current_name(const char* name);
// Sets the name for a scope (null: empty) and puts the previous one back.
class embryo_generation_name_scope_c {
public:
    explicit embryo_generation_name_scope_c(const char* name);
    ~embryo_generation_name_scope_c();
    embryo_generation_name_scope_c(const embryo_generation_name_scope_c&) = delete;
    embryo_generation_name_scope_c& operator=(const embryo_generation_name_scope_c&) = delete;

private:
    std::string previous_;
};

// ---- the core module's definitions ---------------------------------------------------------
// The global definition of that uid (binary search; the file lists them
// in ascending uid order), or null.
embryo_c* find_embryo_definition(std::uint32_t wuid);
// Makes the core module's embryo library this library's (created once and
// filled from "embryos.txt" whenever the core loads its game data), the
// locations' lists of embryo records this library's records, and boxes keep
// their stored form until the box kind generates.
void army_install_embryos();
